// Loadable modules: path normalisation, loading by controller path, finding functions in
// the kernel's table, unloading (or not) at destruction, and a loader without its entry
// points.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "kel/Exception.h"
#include "kel/osdep/OSException.h"
#include "kel/osdep/SharedLibrary.h"
#include "platform/ControllerRoot.h"
#include "platform/SymbolTableTesting.h"
#include "tests/support/FixtureModules.h"
#include "vqSysTypes.h"
#include "tests/support/StampedThrow.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

using AddFunc = HRESULT (*)(int32_t, int32_t, int32_t*);
using IntFunc = int32_t (*)();

// Takes SharedLibrary through path normalisation, loading, function lookup, unloading and
// destruction, with fixture modules installed under controller paths. Results are read from the
// object itself and, where unloading matters, from the host's own loader through HostHasLoaded.
// Failures are told apart by exception type, message and stamped line. The last test removes the
// loader's entry points from the platform symbol table or sets them to null; the fixture resets
// that table after a test.
std::u16string Text(const WideString& s) {
    return std::u16string(s.begin(), s.end());
}

// Runs f, which must throw E stamped by SharedLibrary at `line`; the caught copy.
template <class E>
E ExpectThrow(const std::function<void()>& f, int32_t line) {
    return testsupport::CatchStamped<E>(f, "zr/kel/osdep/SharedLibrary", line);
}

// These errors carry the system code 0, so only the message and the line tell one cause from
// another.
void ExpectLoaderError(const std::function<void()>& f, int32_t line, const char* message) {
    const PosixError e = ExpectThrow<PosixError>(f, line);
    EXPECT_STREQ(e.what(), message);
    EXPECT_EQ(e.whatcode(), 0);
}

// Whether the host still has the module at a controller path mapped.
bool HostHasLoaded(const char* controllerPath) {
    // RTLD_NOLOAD returns a handle only for a module that is already mapped and never maps one. A
    // handle obtained this way still adds a reference, which has to be closed again or the check
    // itself would keep the module loaded.
    void* h = ::dlopen(platform::MapControllerPath(controllerPath).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    ::dlclose(h);
    return true;
}

class SharedLibraryTest : public ::testing::Test {
protected:
    // The symbol table is shared by the process, so an entry removed by one test must not stay
    // missing.
    void TearDown() override { platform::ResetSymbolsForTesting(); }
};

// Only the part after the last slash is searched for a dot: experts.d/x gains .out in spite of the
// dot in its directory, while x.so stays. An empty file name, from a trailing slash or an empty
// path, is left alone.
TEST(NormaliseLibraryName, AppendsOutOnlyToAFileNameWithoutDot) {
    struct Case {
        const char16_t* path;
        const char16_t* normalised;
    } const cases[] = {
        {u"/flash/experts/myExpert", u"/flash/experts/myExpert.out"},
        {u"/flash/experts/myExpert.out", u"/flash/experts/myExpert.out"},
        {u"/flash/experts.d/x.so", u"/flash/experts.d/x.so"},
        {u"/flash/experts.d/x", u"/flash/experts.d/x.out"},
        {u"myExpert", u"myExpert.out"},
        {u"/flash/experts/", u"/flash/experts/"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(NormaliseLibraryName(WideString(c.path))), c.normalised);
    }
}

TEST_F(SharedLibraryTest, LoadsByControllerPathAndFindsFunctionsOfAnyLoadedModule) {
    test::InstallFixtureModule("loaderfixture2.out", "/c/zr-rt/system/find.out");
    test::InstallFixtureModule("loaderfixture2.out", "/c/zr-rt/system/other.out");
    // The file is installed with .out but requested without it, so the load succeeds only if the
    // normalised path reaches the loader.
    SharedLibrary lib(u"/c/zr-rt/system/find", true, false);
    EXPECT_EQ(Text(lib.path()), u"/c/zr-rt/system/find.out");
    ASSERT_TRUE(lib.isLoaded());

    auto add = reinterpret_cast<AddFunc>(lib.getFunctionPointer("loaderFixtureAdd"));
    int32_t sum = 0;
    // An ASSERT, because the pointer is called next; the cast to AddFunc is unchecked and must
    // match the fixture's signature.
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(lib.getFunctionPointer(WideString(u"loaderFixtureAdd")), reinterpret_cast<void*>(add));

    // The table is the kernel's: a second module's function is found through the first.
    SharedLibrary other(u"/c/zr-rt/system/other.out", true, false);
    ASSERT_TRUE(other.isLoaded());
    // With true as the second argument an unknown name gives null; without it the call throws, as
    // the next test shows.
    EXPECT_NE(lib.getFunctionPointer("loaderFixtureSecondOnly", true), nullptr);
}

TEST_F(SharedLibraryTest, AbsentAndCLibraryNamesAreNotFound) {
    test::InstallFixtureModule("loaderfixture2.out", "/c/zr-rt/system/absent.out");
    SharedLibrary lib(u"/c/zr-rt/system/absent.out", true, false);
    ASSERT_TRUE(lib.isLoaded());
    // strtol and printf do exist in the host process, so a plain search of everything loaded there
    // would find them. The lookup has to leave them out.
    for (const char* name : {"loaderFixtureMissing", "strtol", "printf"}) {
        EXPECT_EQ(lib.getFunctionPointer(name, true), nullptr) << name;
        ExpectLoaderError([&] { lib.getFunctionPointer(name); }, 345,
                          "SharedLibrary::getFunctionPointer failed");
    }
    EXPECT_EQ(lib.getFunctionPointer(WideString(u"strtol"), true), nullptr);
}

TEST_F(SharedLibraryTest, PathIsSetOnceAndAFailedLoadOnlyShowsInIsLoaded) {
    test::InstallFixtureModule("loaderfixture2.out", "/c/zr-rt/system/late.out");
    // An object built with an empty path loads nothing and can still be given its path later,
    // once.
    SharedLibrary late(WideString(), true, false);
    EXPECT_FALSE(late.isLoaded());
    late.load(u"/c/zr-rt/system/late");
    EXPECT_TRUE(late.isLoaded());
    EXPECT_EQ(Text(late.path()), u"/c/zr-rt/system/late.out");
    // A second load throws even for the same path, and the late module loaded before is not
    // affected by this object's refusal to take another.
    ExpectThrow<exception::InvalidOperation>([&] { late.load(u"/c/zr-rt/system/late"); }, 761);

    SharedLibrary missing(u"/c/zr-rt/system/missing", true, false);
    EXPECT_FALSE(missing.isLoaded());
    missing.unload();
    // A failed load uses up the path as well, and unload does not clear it. Trying again therefore
    // takes a new object.
    ExpectThrow<exception::InvalidOperation>([&] { missing.load(u"/c/zr-rt/system/late"); }, 761);
    EXPECT_FALSE(missing.isLoaded());
}

// The path reaches the loader narrowed through the locale: U+00E9 as the byte E9.
TEST_F(SharedLibraryTest, NarrowsThePathThroughTheLocale) {
    // The hex escape ends at the dot, which is no hex digit, so the file name contains the single
    // byte E9.
    test::InstallFixtureModule("loaderfixture2.out", "/c/zr-rt/system/caf\xE9.out");
    SharedLibrary lib(u"/c/zr-rt/system/caf\u00E9", true, false);
    EXPECT_TRUE(lib.isLoaded());
}

// Without the unload-on-destruction flag (as the expert manager creates its modules) the
// module outlives its object: same load, same state.
TEST_F(SharedLibraryTest, ModuleStaysLoadedAfterDestructionWithoutTheFlag) {
    const char* path = "/c/zr-rt/system/stays.out";
    test::InstallFixtureModule("loaderfixture.out", path);
    IntFunc count = nullptr;
    {
        SharedLibrary lib(u"/c/zr-rt/system/stays", false, false);
        ASSERT_TRUE(lib.isLoaded());
        // The pointer is kept beyond the block on purpose: calling it later is valid only because
        // the module stays mapped.
        count = reinterpret_cast<IntFunc>(lib.getFunctionPointer("loaderFixtureCount"));
        EXPECT_EQ(count(), 1);
    }
    EXPECT_TRUE(HostHasLoaded(path));
    // This object loads nothing itself; it serves only to search the table, where the module's
    // functions must still be found.
    SharedLibrary finder(WideString(), false, false);
    EXPECT_EQ(finder.getFunctionPointer("loaderFixtureCount"), reinterpret_cast<void*>(count));
    // The counter goes on from 1 to 2. A module that had been unloaded and loaded afresh would
    // have started again at 1.
    EXPECT_EQ(count(), 2);
}

TEST_F(SharedLibraryTest, ModuleIsUnloadedAtDestructionWithTheFlag) {
    const char* path = "/c/zr-rt/system/goes.out";
    test::InstallFixtureModule("loaderfixture2.out", path);
    {
        SharedLibrary lib(u"/c/zr-rt/system/goes.out", true, false);
        ASSERT_TRUE(lib.isLoaded());
        EXPECT_TRUE(HostHasLoaded(path));
    }
    // Both sides are checked: the host has dropped the mapping, and the lookup below shows that
    // the function has left the table too.
    EXPECT_FALSE(HostHasLoaded(path));
    SharedLibrary finder(WideString(), false, false);
    EXPECT_EQ(finder.getFunctionPointer("loaderFixtureSecondOnly", true), nullptr);

    // The flag governs destruction alone; an explicit unload works without it.
    SharedLibrary lib(u"/c/zr-rt/system/goes.out", false, false);
    lib.unload();
    EXPECT_FALSE(lib.isLoaded());
    EXPECT_FALSE(HostHasLoaded(path));
}

TEST_F(SharedLibraryTest, LoaderWithoutItsEntryPointsThrows) {
    test::InstallFixtureModule("loaderfixture2.out", "/c/zr-rt/system/entry.out");
    const WideString path(u"/c/zr-rt/system/entry.out");

    platform::UndefineSymbolForTesting("VxLoadLibraryFromPath");
    ExpectLoaderError([&] { SharedLibrary lib(path, true, false); }, 299,
                      "SharedLibrary::load got error loading library loader symbol");
    SharedLibrary empty(WideString(), true, false);  // nothing to load, nothing looked up
    platform::DefineSymbolForTesting("VxLoadLibraryFromPath", nullptr);
    ExpectLoaderError([&] { SharedLibrary lib(path, true, false); }, 303,
                      "SharedLibrary::load loaded symbol OK but value was NULL");
    // The real entry points have to be back before the load below can succeed.
    platform::ResetSymbolsForTesting();

    SharedLibrary lib(path, true, false);
    ASSERT_TRUE(lib.isLoaded());
    platform::UndefineSymbolForTesting("VxFreeLibrary");
    ExpectLoaderError([&] { lib.unload(); }, 322,
                      "SharedLibrary::unload got error loading library unloader symbol");
    platform::DefineSymbolForTesting("VxFreeLibrary", nullptr);
    ExpectLoaderError([&] { lib.unload(); }, 326,
                      "SharedLibrary::unload loaded symbol OK but value was NULL");
    // A failed unload leaves the object in its loaded state, so the call can be repeated once the
    // entry point is back, as happens at the end.
    EXPECT_TRUE(lib.isLoaded());
    {
        // Destruction with the flag set must not throw; the module stays loaded.
        SharedLibrary second(path, true, false);
        // VxFreeLibrary is still null when this object is destroyed at the end of the block, so
        // the destructor meets the failure that makes unload throw.
        ASSERT_TRUE(second.isLoaded());
    }
    platform::ResetSymbolsForTesting();
    lib.unload();
    EXPECT_FALSE(lib.isLoaded());
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
