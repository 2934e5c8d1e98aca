// The kernel symbol table and module loader stand-ins: what is searched, in which order,
// and loading modules by controller path.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/ControllerRoot.h"
#include "platform/SymbolTable.h"
#include "platform/SymbolTableTesting.h"
#include "tests/support/FixtureModules.h"

namespace zr {
namespace platform {
namespace {

using IdFunc = int32_t (*)();

const char* const k_First = "/c/zr-rt/system/loaderfixture.out";
const char* const k_Second = "/c/zr-rt/system/loaderfixture2.out";

void* Find(const char* name) {
    void* value = nullptr;
    SymbolType type = 0;
    if (symFindByName(name, &value, &type) != k_OK) return nullptr;
    EXPECT_EQ(type, k_SymbolGlobal);
    return value;
}

bool Defined(const char* name) {
    return symFindByName(name, nullptr, nullptr) == k_OK;
}

class SymbolTable : public ::testing::Test {
protected:
    void SetUp() override {
        test::InstallFixtureModule("loaderfixture.out", k_First);
        test::InstallFixtureModule("loaderfixture2.out", k_Second);
        load_ = reinterpret_cast<VxLoadLibraryFromPathFunc>(Find("VxLoadLibraryFromPath"));
        free_ = reinterpret_cast<VxFreeLibraryFunc>(Find("VxFreeLibrary"));
        ASSERT_NE(load_, nullptr);
        ASSERT_NE(free_, nullptr);
    }
    void TearDown() override {
        for (ModuleHandle h : loaded_) free_(h, 0);
        ResetSymbolsForTesting();
    }
    ModuleHandle Load(const char* path) {
        const ModuleHandle h = load_(path, 0);
        if (h != 0) loaded_.push_back(h);
        return h;
    }
    void Free(ModuleHandle h) {
        for (auto it = loaded_.rbegin(); it != loaded_.rend(); ++it) {
            if (*it == h) {
                loaded_.erase(std::next(it).base());
                break;
            }
        }
        EXPECT_EQ(free_(h, 0), k_OK);
    }
    int32_t IdOf(const char* name = "loaderFixtureId") {
        auto f = reinterpret_cast<IdFunc>(Find(name));
        return f == nullptr ? 0 : f();
    }

    VxLoadLibraryFromPathFunc load_ = nullptr;
    VxFreeLibraryFunc free_ = nullptr;
    std::vector<ModuleHandle> loaded_;
};

TEST_F(SymbolTable, HoldsOnlyTheLoaderUntilModulesAreLoaded) {
    for (const char* name : {"MultiByteToWideChar", "WideCharToMultiByte", "enetGetNetworkDeviceCount",
                             "enetGetIPAddressByIndex", "enetGetMACAddressByIndex", "loaderFixtureId", ""}) {
        EXPECT_FALSE(Defined(name)) << name;
    }
    void* value = &value;
    EXPECT_EQ(symFindByName(nullptr, &value, nullptr), k_ERROR);
    EXPECT_EQ(value, &value) << "outputs stay unchanged when nothing is found";
}

// The program, the C library and every other library of the process stay out of reach, also
// once a module that depends on them is loaded.
TEST_F(SymbolTable, NeverSearchesTheWholeProcess) {
    const ModuleHandle h = Load(k_First);
    ASSERT_NE(h, 0u);
    // The host's own lookup on the module reaches the C library it depends on.
    ASSERT_NE(::dlsym(reinterpret_cast<void*>(h), "strtol"), nullptr);
    for (const char* name : {"strtol", "printf", "malloc", "dlopen", "main", "__cxa_finalize"}) {
        EXPECT_FALSE(Defined(name)) << name;
    }
    EXPECT_TRUE(Defined("loaderFixtureAdd"));
}

TEST_F(SymbolTable, LoadsByControllerPathAndFindsTheExports) {
    // Only the mapped path exists: the controller path itself is not a host file.
    ASSERT_EQ(::access(k_First, F_OK), -1);
    const ModuleHandle h = Load(k_First);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(IdOf(), 1);
    EXPECT_FALSE(Defined("loaderFixtureSecondOnly"));

    Free(h);
    EXPECT_FALSE(Defined("loaderFixtureId"));
}

TEST_F(SymbolTable, LoadFailuresGiveZero) {
    EXPECT_EQ(Load("/c/zr-rt/system/missing.out"), 0u);
    EXPECT_EQ(Load(""), 0u) << "the empty path must not designate the program";
    EXPECT_EQ(Load(nullptr), 0u);
    // A bare name is a file of the working directory, not a library on the search path.
    EXPECT_EQ(Load("libc.so.6"), 0u);
    EXPECT_FALSE(Defined("printf"));
    EXPECT_EQ(free_(0, 0), k_ERROR);
    int unrelated = 0;
    EXPECT_EQ(free_(reinterpret_cast<ModuleHandle>(&unrelated), 0), k_ERROR);
}

TEST_F(SymbolTable, SearchesModulesInLoadOrder) {
    const ModuleHandle second = Load(k_Second);
    const ModuleHandle first = Load(k_First);
    ASSERT_NE(second, 0u);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(IdOf(), 2);
    EXPECT_EQ(IdOf("loaderFixtureSecondOnly"), 2);

    // A second load of the first-loaded module and its free leave the order as it was.
    EXPECT_EQ(Load(k_Second), second);
    Free(second);
    EXPECT_EQ(IdOf(), 2);

    Free(second);
    EXPECT_EQ(IdOf(), 1);
    EXPECT_FALSE(Defined("loaderFixtureSecondOnly"));
}

TEST_F(SymbolTable, PlatformSymbolsComeFirstAndCanBeChangedForTests) {
    ASSERT_NE(Load(k_First), 0u);
    static int32_t stand_in = 0;
    DefineSymbolForTesting("loaderFixtureId", &stand_in);
    EXPECT_EQ(Find("loaderFixtureId"), &stand_in);

    DefineSymbolForTesting("MultiByteToWideChar", nullptr);
    void* value = &value;
    EXPECT_EQ(symFindByName("MultiByteToWideChar", &value, nullptr), k_OK);
    EXPECT_EQ(value, nullptr) << "a symbol defined with a null value is found";

    EXPECT_TRUE(UndefineSymbolForTesting("VxFreeLibrary"));
    EXPECT_FALSE(UndefineSymbolForTesting("VxFreeLibrary"));
    EXPECT_FALSE(Defined("VxFreeLibrary"));

    ResetSymbolsForTesting();
    EXPECT_EQ(Find("VxFreeLibrary"), reinterpret_cast<void*>(free_));
    EXPECT_FALSE(Defined("MultiByteToWideChar"));
    EXPECT_EQ(IdOf(), 1) << "loaded modules stay searched after a reset";
}

using SymbolTableConcurrency = SymbolTable;

TEST_F(SymbolTableConcurrency, LoadsFreesAndSearches) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const bool first = t % 2 == 0;
            for (int i = 0; i < 40; ++i) {
                const ModuleHandle h = load_(first ? k_First : k_Second, 0);
                if (h == 0) {
                    ++failures;
                    continue;
                }
                // This thread's own load keeps its module mapped while it calls in. A name
                // both modules export may come from the other one, which another thread may
                // be unloading, so only the module's own function is called.
                auto own = reinterpret_cast<IdFunc>(
                    Find(first ? "loaderFixtureFirstOnly" : "loaderFixtureSecondOnly"));
                if (own == nullptr || own() != (first ? 1 : 2)) ++failures;
                if (!Defined("loaderFixtureAdd") || Defined("printf")) ++failures;
                if (free_(h, 0) != k_OK) ++failures;
            }
        });
    }
    threads.emplace_back([] {
        for (int i = 0; i < 200; ++i) {
            DefineSymbolForTesting("concurrencyProbe", nullptr);
            UndefineSymbolForTesting("concurrencyProbe");
        }
    });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(Defined("loaderFixtureId"));
}

}  // namespace
}  // namespace platform
}  // namespace zr
