// Plug-in cache files: names and place, the exact bytes, reading back, what a damaged file
// gives, validity against the INI file's time, rewriting, and the cache mutex.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "experts/PluginCache.h"
#include "kel/osdep/Mutex.h"
#include "tests/support/FileHelpers.h"
#include "trace/vqTracer.h"

namespace {

using zr::kel::AbsTime;
using zr::kel::WideString;
using zr::testsupport::HostExists;
using zr::testsupport::ReadHostFile;
using zr::testsupport::WriteHostFile;

// The name is built from the last part of the module path, then _32_, the factory name and .cache.
// Tests hand such controller paths to Host() before calling the system directly.
const char* const k_CacheFile = "/c/tmp/zrostra/abc.out_32_createAbc.cache";
// Sixteen different byte values, so a swapped word or byte order shows up in the file comparison.
// The time is stored highest byte first: 0x01020304 becomes 01 02 03 04.
const AbsTime k_Time(0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x0D0E0F10u);
const std::string k_TimeBytes("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16);
// The explicit length is needed because the version holds zero bytes; built from the literal
// alone, the string would end after 05.
const std::string k_Version("\x05\x00\x14\x00", 4);

// Gives a 32-bit count as the file stores it, lowest byte first, unlike the time: Word(7) is 07 00
// 00 00.
std::string Word(uint32_t v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return std::string(b, 4);
}

// Module path and factory name select the cache file, while programmatic name and time are its
// contents. Records that differ only in name therefore share k_CacheFile.
PluginCacheRecord Record(const char16_t* name = u"abc") {
    PluginCacheRecord r;
    r.modulePath = u"/c/zr-rt/experts/abc.out";
    r.factoryName = u"createAbc";
    r.programmaticName = name;
    r.iniTime = k_Time;
    return r;
}

// Holds the directory and the named mutex that each call needs, so the tests below pass only
// records. A failed ASSERT in SetUp keeps the test body from running without a directory.
class PluginCache : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(PluginCacheFile::CreateDirectory(directory_)); }

    int32_t Write(const PluginCacheRecord& r) { return PluginCacheFile::Write(directory_, r, mutex_); }
    int32_t Read(PluginCacheRecord& r) { return PluginCacheFile::Read(directory_, r, mutex_); }

    const WideString directory_ = PluginCacheFile::Directory();
    zr::kel::osdep::Mutex mutex_{PluginCacheFile::k_MutexName};
};

TEST_F(PluginCache, FileNamesInTheCacheDirectory) {
    EXPECT_EQ(directory_.compare(WideString(u"/c/tmp/zrostra/")), 0);
    EXPECT_EQ(PluginCacheFile::FilePath(directory_, Record())
                  .compare(WideString(u"/c/tmp/zrostra/abc.out_32_createAbc.cache")),
              0);
    // With no module path the file name starts directly at _32_; spaces and parentheses in the
    // factory name are kept.
    PluginCacheRecord builtIn;
    builtIn.factoryName = u"(built-in enumerator)";
    EXPECT_EQ(PluginCacheFile::FileName(builtIn).compare(WideString(u"_32_(built-in enumerator).cache")), 0);
    PluginCacheRecord bare = Record();
    // Without a slash the whole module path counts as the file part.
    bare.modulePath = u"plain.out";
    EXPECT_EQ(PluginCacheFile::FileName(bare).compare(WideString(u"plain.out_32_createAbc.cache")), 0);
}

TEST_F(PluginCache, ExactBytesAndRoundTrip) {
    ASSERT_EQ(Write(Record()), 1);
    // The block length covers the name count and the name, here 4 + 3 = 7. With 4 bytes of
    // version, 16 of time and two words of 4, the name starts at offset 28 and the file has 31
    // bytes.
    EXPECT_EQ(ReadHostFile(k_CacheFile), k_Version + k_TimeBytes + Word(7) + Word(3) + "abc");

    // Name and time start out different from the stored ones, so the checks below can pass only if
    // Read fills in both.
    PluginCacheRecord back = Record(u"");
    back.iniTime = AbsTime::min;
    ASSERT_EQ(Read(back), 1);
    EXPECT_EQ(back.programmaticName.compare(WideString(u"abc")), 0);
    EXPECT_TRUE(back.iniTime == k_Time);

    // Beyond ASCII the name travels in UTF-8; an empty name is L = 0 and reads back empty; a
    // name longer than what a file's first read takes is read whole.
    const std::u16string longName(1000, u'n');
    // The first name has 3 characters but takes 2 + 3 + 1 = 6 bytes in UTF-8. The empty name must
    // stay last, after the long one, because the checks after the loop look at what it leaves
    // behind.
    const char16_t* names[] = {u"\u00C4\u20ACx", longName.c_str(), u""};
    for (const char16_t* name : names) {
        ASSERT_EQ(Write(Record(name)), 1);
        PluginCacheRecord r = Record(u"other");
        ASSERT_EQ(Read(r), 1);
        EXPECT_EQ(r.programmaticName.compare(WideString(name)), 0);
    }
    const std::string bytes = ReadHostFile(k_CacheFile);
    // Offset 20 follows version and time. An empty name still has a block, of length 4 for its
    // count alone.
    EXPECT_EQ(bytes.substr(20, 8), Word(4) + Word(0));
    EXPECT_EQ(bytes.substr(28), std::string(1000, 'n')) << "the older tail";
}

// Every damaged file is "no cache": 0, and the record keeps its name and time.
TEST_F(PluginCache, DamagedFilesAreIgnored) {
    // The cases from "no block" on start with this valid head, except "garbage", so it is the
    // block that makes Read refuse them.
    const std::string head = k_Version + k_TimeBytes;
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The lengths are checked against each other and against the file. Block length 7 leaves 3
    // bytes for the name, so a count of 4 fails although "abcd" is there. For 0xFFFFFFFB, adding
    // the 24 bytes before the block in 32 bits would wrap to 19 and look as if it fitted. The two
    // 600-byte cases repeat the checks for a long name.
    const Case cases[] = {
        {"empty", ""},
        {"shorter than the version", std::string("\x05\x00\x14", 3)},
        {"other version", std::string("\x05\x00\x14\x01", 4) + k_TimeBytes + Word(7) + Word(3) + "abc"},
        {"version in the other byte order",
         std::string("\x00\x14\x00\x05", 4) + k_TimeBytes + Word(7) + Word(3) + "abc"},
        {"time cut short", k_Version + k_TimeBytes.substr(0, 10)},
        {"time cut short, a block where it would be", k_Version + Word(4) + Word(0)},
        {"no block", head},
        {"block length cut short", head + std::string("\x07\x00", 2)},
        {"empty block", head + Word(0)},
        {"huge block length", head + Word(0xFFFFFFFBu) + Word(3) + "abc"},
        {"block length past the file", head + Word(0x7FFFFFF0u) + Word(3) + "abc"},
        {"name count past the block", head + Word(7) + Word(4) + "abcd"},
        {"ends inside the name", head + Word(7) + Word(3) + "ab"},
        {"name no valid UTF-8", head + Word(8) + Word(4) + "\xF0\x9F\x98\x80"},
        {"name cut inside a sequence", head + Word(5) + Word(1) + "\xC3"},
        {"garbage", std::string("\x8F\xFF\x00\x12\xFE\x7F\x01\x80\x00\x00\x99", 11)},
        {"long name cut short", head + Word(4 + 600) + Word(600) + std::string(599, 'n')},
        {"long name, count past its block", head + Word(4 + 600) + Word(601) + std::string(601, 'n')},
    };
    for (const Case& c : cases) {
        WriteHostFile(k_CacheFile, c.bytes);
        // Preset values that no case contains, so a record partly filled before the damage is
        // noticed would be caught.
        PluginCacheRecord r = Record(u"kept");
        r.iniTime = AbsTime::max;
        EXPECT_EQ(Read(r), 0) << c.what;
        EXPECT_EQ(r.programmaticName.compare(WideString(u"kept")), 0) << c.what;
        EXPECT_TRUE(r.iniTime == AbsTime::max) << c.what;
    }

    PluginCacheRecord r = Record();
    // The file has to go first, both for the missing-file check and because mkdir fails while the
    // name is taken.
    ASSERT_EQ(::unlink(zr::testsupport::Host(k_CacheFile).c_str()), 0);
    EXPECT_EQ(Read(r), 0) << "missing file";
    ASSERT_EQ(::mkdir(zr::testsupport::Host(k_CacheFile).c_str(), 0777), 0);
    EXPECT_EQ(Read(r), 0) << "a directory of that name";
}

TEST_F(PluginCache, NameValidOnlyForTheIniFilesCurrentTime) {
    // The record's time is the INI file's last write; saving the file again invalidates it.
    const std::string ini = "/c/zr-rt/system/zrostra.ini";
    ASSERT_TRUE(PluginCacheFile::CreateDirectory(WideString(u"/c/zr-rt/system/")));
    WriteHostFile(ini, "[abc]\nPath=/c/zr-rt/experts/abc.out\nExpertFactory=createAbc\n");
    PluginCacheRecord r = Record();
    r.iniTime = zr::kel::osdep::GetFileLastWriteTime(WideString(u"/c/zr-rt/system/zrostra.ini"));
    ASSERT_FALSE(r.iniTime == AbsTime::min);
    ASSERT_EQ(Write(r), 1);

    // The name comes back through the last argument only; the record passed in supplies the file's
    // identity and the expected time, and its own empty name stays empty.
    PluginCacheRecord fresh = r;
    fresh.programmaticName = u"";
    WideString name(u"untouched");
    ASSERT_TRUE(PluginCacheFile::ReadValidName(directory_, fresh, mutex_, name));
    EXPECT_EQ(name.compare(WideString(u"abc")), 0);
    EXPECT_EQ(fresh.programmaticName.length(), 0u);

    // utimes takes the access time first and the modification time second, so the second entry is
    // the one that changes the last write time.
    const struct timeval later[2] = {{1700000000, 0}, {1700000000, 500000}};
    ASSERT_EQ(::utimes(zr::testsupport::Host(ini).c_str(), later), 0);
    fresh.iniTime = zr::kel::osdep::GetFileLastWriteTime(WideString(u"/c/zr-rt/system/zrostra.ini"));
    ASSERT_FALSE(fresh.iniTime == r.iniTime);
    name = u"untouched";
    EXPECT_FALSE(PluginCacheFile::ReadValidName(directory_, fresh, mutex_, name));
    // On a mismatch the output argument keeps its old value.
    EXPECT_EQ(name.compare(WideString(u"untouched")), 0);

    // Every bit of the time counts, the fraction's last one too.
    PluginCacheRecord nearly = r;
    // One step later than the stored time is already enough to refuse the name: the times must be
    // equal, not merely close.
    nearly.iniTime.Increment();
    EXPECT_FALSE(PluginCacheFile::ReadValidName(directory_, nearly, mutex_, name));
}

TEST_F(PluginCache, RewrittenOnlyForADifferentName) {
    PluginCacheRecord r = Record(u"abc");
    ASSERT_EQ(Write(r), 1);
    const std::string before = ReadHostFile(k_CacheFile);

    // Names that differ only in case count as the same, so neither the record nor the file takes
    // over "ABC".
    EXPECT_FALSE(PluginCacheFile::UpdateName(directory_, r, WideString(u"ABC"), mutex_));
    EXPECT_EQ(r.programmaticName.compare(WideString(u"abc")), 0);
    EXPECT_EQ(ReadHostFile(k_CacheFile), before);

    // A real difference changes both the record and the file; the time written is still the one in
    // the record.
    EXPECT_TRUE(PluginCacheFile::UpdateName(directory_, r, WideString(u"abd"), mutex_));
    EXPECT_EQ(r.programmaticName.compare(WideString(u"abd")), 0);
    EXPECT_EQ(ReadHostFile(k_CacheFile), k_Version + k_TimeBytes + Word(7) + Word(3) + "abd");
}

TEST_F(PluginCache, RewriteKeepsTheOlderTail) {
    // Writing starts at the beginning without truncating. "longer-name" gives 28 + 11 = 39 bytes;
    // "abc" then replaces offsets 28 to 30, and the 8 bytes "ger-name" stay from offset 31.
    ASSERT_EQ(Write(Record(u"longer-name")), 1);
    ASSERT_EQ(Write(Record(u"abc")), 1);
    const std::string bytes = ReadHostFile(k_CacheFile);
    ASSERT_EQ(bytes.size(), 28u + 11u);
    EXPECT_EQ(bytes.substr(0, 31), k_Version + k_TimeBytes + Word(7) + Word(3) + "abc");
    EXPECT_EQ(bytes.substr(31), "ger-name");
    PluginCacheRecord r = Record(u"");
    // Read goes by the stored lengths and not by the file size, which is why the leftover bytes do
    // no harm.
    ASSERT_EQ(Read(r), 1);
    EXPECT_EQ(r.programmaticName.compare(WideString(u"abc")), 0);
}

TEST_F(PluginCache, FactoryNameStaysInsideTheDirectory) {
    PluginCacheRecord r = Record();
    // Each slash becomes %2F while the dots stay, so the name remains a single path component.
    // Followed from the cache directory, ../../evil would lead to /c/evil, which is checked below.
    r.factoryName = u"../../evil/x";
    EXPECT_EQ(PluginCacheFile::FileName(r).compare(WideString(u"abc.out_32_..%2F..%2Fevil%2Fx.cache")), 0);
    ASSERT_EQ(Write(r), 1);
    EXPECT_TRUE(HostExists("/c/tmp/zrostra/abc.out_32_..%2F..%2Fevil%2Fx.cache"));
    EXPECT_FALSE(HostExists("/c/evil"));
    PluginCacheRecord back = r;
    back.programmaticName = u"";
    ASSERT_EQ(Read(back), 1);
    EXPECT_EQ(back.programmaticName.compare(WideString(u"abc")), 0);

    // Two factory names never share a file.
    PluginCacheRecord a = Record(), b = Record();
    a.factoryName = u"a/b";
    b.factoryName = u"a%2Fb";
    // Escaping the slash alone would turn a/b into a%2Fb, the same text as the second name, so the
    // percent sign must not pass through unchanged either.
    EXPECT_NE(PluginCacheFile::FileName(a).compare(PluginCacheFile::FileName(b)), 0);
}

// A write that fails is traced under mask bit 0x2 only, with the thread-and-time line.
TEST(PluginCacheTrace, FailedWriteTracedUnderBit2) {
    zr::kel::osdep::Mutex mutex(PluginCacheFile::k_MutexName);
    // Write does not create a missing directory; it returns 0 under either mask, and only the
    // trace output differs.
    const WideString missing(u"/c/tmp/missing/");
    // 0x11 sets bits 0x10 and 0x01 but not 0x2, so nothing may be printed in the first pass.
    for (const uint32_t mask : {0x11u, 0x2u}) {
        vqTracer::Initialize(mask, 4, nullptr, 0);  // standard error only
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(PluginCacheFile::Write(missing, Record(), mutex), 0);
        const std::string out = ::testing::internal::GetCapturedStderr();
        if (mask == 0x11u) {
            EXPECT_EQ(out, "");
            continue;
        }
        const std::string line =
            "  WritePluginCache caught exception No such file or directory with code 7 for file "
            "abc.out_32_createAbc.cache\n";
        // Guards the substr calls below, which throw when the start lies past the end of the
        // string.
        ASSERT_GE(out.size(), line.size());
        EXPECT_EQ(out.substr(0, line.size()), line);
        // Only the fixed start of the second line is compared, since the thread and time after it
        // change from run to run.
        EXPECT_EQ(out.substr(line.size(), 13), "  Thread = 0x");
    }
}

// Made with its missing parents, the directory reports itself as new (it holds no file yet);
// made already, as existing.
TEST(PluginCacheDirectory, CreatedUnderTheControllerRootWithMode0777) {
    using State = PluginCacheFile::DirectoryState;
    // The test needs a root where /c/tmp does not exist yet, so that the parent has to be made as
    // well.
    ASSERT_FALSE(HostExists("/c/tmp"));
    // With a usual mask such as 022 a requested 0777 would arrive as 0755. The old mask is put
    // back before the next ASSERT, which could leave the test early.
    const mode_t old = ::umask(0);
    const State created = PluginCacheFile::PrepareDirectory(PluginCacheFile::Directory());
    ::umask(old);
    ASSERT_EQ(created, State::k_Created);
    struct stat st;
    ASSERT_EQ(::stat(zr::testsupport::Host("/c/tmp/zrostra").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    EXPECT_EQ(PluginCacheFile::PrepareDirectory(PluginCacheFile::Directory()), State::k_Existing);
    EXPECT_TRUE(PluginCacheFile::CreateDirectory(PluginCacheFile::Directory())) << "existing";
    // Removes only the last level and leaves /c/tmp, showing that the state reported is that of
    // the cache directory itself, not of its parents.
    ASSERT_EQ(::rmdir(zr::testsupport::Host("/c/tmp/zrostra").c_str()), 0);
    EXPECT_EQ(PluginCacheFile::PrepareDirectory(PluginCacheFile::Directory()), State::k_Created)
        << "parents there";
}

TEST(PluginCacheDirectory, CannotBeCreated) {
    ASSERT_TRUE(PluginCacheFile::CreateDirectory(WideString(u"/c/tmp/")));
    // A plain file now holds the directory's name, so an existing path alone must not count as
    // success, and nothing can be made below it either.
    WriteHostFile("/c/tmp/zrostra", "a file in the way");
    EXPECT_FALSE(PluginCacheFile::CreateDirectory(PluginCacheFile::Directory()));
    EXPECT_EQ(PluginCacheFile::PrepareDirectory(PluginCacheFile::Directory()),
              PluginCacheFile::DirectoryState::k_Failed);
    EXPECT_EQ(PluginCacheFile::PrepareDirectory(WideString(u"/c/tmp/zrostra/below/")),
              PluginCacheFile::DirectoryState::k_Failed);
    zr::kel::osdep::Mutex mutex(PluginCacheFile::k_MutexName);
    // Without a usable directory, writing and reading both end in the ordinary 0 result.
    EXPECT_EQ(PluginCacheFile::Write(PluginCacheFile::Directory(), Record(), mutex), 0);
    PluginCacheRecord r = Record();
    EXPECT_EQ(PluginCacheFile::Read(PluginCacheFile::Directory(), r, mutex), 0);
}

// Every read and every write waits for the named mutex, whichever object of that name holds it.
TEST(PluginCacheConcurrency, ReadAndWriteWaitForTheCacheMutex) {
    const WideString directory = PluginCacheFile::Directory();
    ASSERT_TRUE(PluginCacheFile::CreateDirectory(directory));
    zr::kel::osdep::Mutex held(PluginCacheFile::k_MutexName);
    // Writing comes first because it creates the file that the second pass must read with result
    // 1.
    for (const bool write : {true, false}) {
        held.lock();
        std::atomic<bool> done{false};
        std::atomic<int32_t> result{-1};
        // The thread opens its own mutex object, so only the shared name can make it wait. It uses
        // this pass's locals by reference, which is valid because join comes before they go out of
        // scope.
        std::thread other([&] {
            zr::kel::osdep::Mutex mine(PluginCacheFile::k_MutexName);
            PluginCacheRecord r = Record();
            result = write ? PluginCacheFile::Write(directory, r, mine)
                           : PluginCacheFile::Read(directory, r, mine);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // EXPECT and not ASSERT: returning here would destroy a thread that is still joinable,
        // which terminates the process, and would skip the unlock.
        EXPECT_FALSE(done.load()) << (write ? "write" : "read") << " did not wait";
        held.unlock();
        other.join();
        // The initial -1 is neither result of a call, so 1 shows that the waiting call went
        // through after the unlock.
        EXPECT_EQ(result.load(), 1) << (write ? "write" : "read");
    }
}

}  // namespace
