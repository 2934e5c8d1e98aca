// Paths: absolute test, joining, file-name part, directory creation and removal, file copy,
// move and delete, the fixed directories - all under this process's controller root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kel/osdep/OSException.h"
#include "kel/osdep/path.h"
#include "platform/FileSystemTesting.h"
#include "tests/support/FileHelpers.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

using exception::AccessDenied;
using exception::FileAlreadyExists;
using exception::InvalidArgument;
using exception::ObjectAlreadyExists;
using testsupport::ExpectThrowStamped;
using testsupport::HostExists;
using testsupport::HostIsDirectory;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

// Widens test literals with detail::WidePath, which here gives each byte the unit of equal value.
// The length comes from strlen, so ascii must be a NUL-terminated string and not null.
WideString W(const char* ascii) {
    return detail::WidePath(ascii, static_cast<size_type>(std::strlen(ascii)));
}
// The std::string result copies the characters before the temporary from NarrowPath is destroyed;
// returning the bare pointer would leave it dangling.
std::string N(const WideString& s) {
    return detail::NarrowPath(s).c_str();
}

// A path is absolute when it starts with '/' or when its first colon is directly followed by '/'.
// Thus "a:/b:c" passes, while "a:b:/c" fails because its first colon is followed by 'b', although
// ":/" comes later. The wide, NarrowString and pointer overloads must agree on each row.
TEST(Path, IsAbsolutePathTable) {
    const struct {
        const char* path;
        bool absolute;
    } cases[] = {
        {"/flash/data", true}, {"host:/dir", true}, {"dev:dir", false}, {"dir/x", false},
        {"", false},           {"/", true},         {"a:/b:c", true},   {"a:b:/c", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsAbsolutePath(W(c.path)), c.absolute) << c.path;
        EXPECT_EQ(IsAbsolutePath(NarrowString(c.path)), c.absolute) << c.path;
        EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
    }
    // The cast gives the null a pointer type and so selects the const char* overload, which
    // answers false for it.
    EXPECT_FALSE(IsAbsolutePath(static_cast<const char*>(nullptr)));
}

// An absolute second path replaces the base whole, also with a device prefix as in "host:/z".
// Otherwise the base gets a '/' unless it is empty or already ends in one, and the path is
// appended: "rel" and "x/y" give "rel/x/y", and an empty path still leaves "/a/".
TEST(Path, CombinePathTable) {
    const struct {
        const char* base;
        const char* path;
        const char* combined;
    } cases[] = {
        {"/flash/data", "x", "/flash/data/x"},
        {"/flash/data/", "x", "/flash/data/x"},
        {"/flash/data", "/y", "/y"},
        {"relative", "/y", "/y"},
        {"/flash/data", "host:/z", "host:/z"},
        {"", "x", "x"},
        {"rel", "x/y", "rel/x/y"},
        {"/c/tmp/", "zrostra", "/c/tmp/zrostra"},
        {"/a", "", "/a/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(N(CombinePath(W(c.base), W(c.path))), c.combined) << c.base << " + " << c.path;
        EXPECT_STREQ(CombinePathA(NarrowString(c.base), NarrowString(c.path)).c_str(), c.combined)
            << c.base << " + " << c.path;
    }
}

TEST(Path, TrailingSlashAndFileNamePart) {
    WideString a = W("/c/tmp");
    EnsureTrailingSlash(a);
    EXPECT_EQ(N(a), "/c/tmp/");
    // Calling it again must not add a second slash.
    EnsureTrailingSlash(a);
    EXPECT_EQ(N(a), "/c/tmp/");
    ExpectThrowStamped<InvalidArgument>(
        [] {
            WideString empty;
            EnsureTrailingSlash(empty);
        },
        "zr/kel/osdep/path", 593);
    ExpectThrowStamped<InvalidArgument>(
        [] {
            WideString empty;
            // The expected stamp equals that of EnsureTrailingSlash above: an empty path is
            // refused by the same check and leaves as an exception, not as a result code.
            EnsureDirectoryExists(empty);
        },
        "zr/kel/osdep/path", 593);

    EXPECT_EQ(N(GetFileNamePart(W("/c/zr-rt/experts/abc.out"))), "abc.out");
    EXPECT_EQ(N(GetFileNamePart(W("abc.out"))), "abc.out");
    EXPECT_EQ(N(GetFileNamePart(W("/c/tmp/"))), "");
}

// Without the kernel's code-page functions a path keeps the units up to 0xFF as bytes and
// every larger unit becomes "?"; bytes come back as the units of the same value.
TEST(Path, PathsReachTheKernelThroughTheLocaleConversion) {
    const WideString wide(u"/c/caf\u00e9/\u20ac");
    EXPECT_STREQ(detail::NarrowPath(wide).c_str(), "/c/caf\xE9/?");
    // The length is passed apart from the text: "/c/caf" is 6 bytes and \xE9 is the seventh.
    const WideString back = detail::WidePath("/c/caf\xE9", 7);
    EXPECT_EQ(back.compare(WideString(u"/c/caf\u00e9")), 0);
    EXPECT_TRUE(detail::NarrowPath(WideString()).empty());
    EXPECT_TRUE(detail::WidePath(nullptr, 0).empty());

    // Such a path names the same file for every call of the unit.
    const WideString dir(u"/caf\u00e9/");
    // U+00E9 reaches the host as the single byte 0xE9, so the directory name has four bytes, not
    // the five of its UTF-8 form.
    CreateDirectories(dir, 0777);
    EXPECT_TRUE(HostIsDirectory("/caf\xE9"));
    EXPECT_TRUE(IsDirectory(dir));
}

TEST(Path, FixedDirectoriesAreControllerTextsMappedUnderTheRoot) {
    EXPECT_EQ(N(GetTempDirectory()), "/c/tmp/");
    EXPECT_EQ(N(GetSystemDirectory()), "/c/zr-rt/system");

    WideString log = CombinePath(GetTempDirectory(), W("zrsyslog"));
    // The call changes log in place by appending the missing slash, so it takes a variable, and a
    // file name can be appended to it afterwards.
    EXPECT_EQ(EnsureDirectoryExists(log), S_OK);
    EXPECT_EQ(N(log), "/c/tmp/zrsyslog/");
    EXPECT_TRUE(IsDirectory(log));
    EXPECT_TRUE(HostIsDirectory("/c/tmp/zrsyslog"));

    // This text has no closing slash. EnsureDirectoryExists still has to create "system" itself,
    // whereas CreateDirectories given the same text would stop at /c/zr-rt.
    WideString system = GetSystemDirectory();
    EXPECT_EQ(EnsureDirectoryExists(system), S_OK);
    EXPECT_TRUE(HostIsDirectory("/c/zr-rt/system"));
    // Already there: still S_OK.
    EXPECT_EQ(EnsureDirectoryExists(system), S_OK);
}

TEST(Path, DirectoryAndFileTests) {
    WideString dir = W("/d/");
    ASSERT_EQ(EnsureDirectoryExists(dir), S_OK);
    WriteHostFile("/d/f", "x");

    EXPECT_TRUE(IsDirectory(W("/d")));
    EXPECT_TRUE(IsDirectory(W("/d/")));
    EXPECT_FALSE(IsDirectory(W("/d/f")));
    EXPECT_FALSE(IsDirectory(W("/d/missing")));
    EXPECT_FALSE(IsDirectory(W("d")));  // relative: never a directory

    EXPECT_TRUE(IsFile(W("/d/f")));
    EXPECT_FALSE(IsFile(W("/d")));
    EXPECT_FALSE(IsFile(W("/d/missing")));
    // IsFile treats a relative path as a caller error and throws, where IsDirectory above just
    // answers false.
    ExpectThrowStamped<InvalidArgument>([] { IsFile(W("d/f")); }, "zr/kel/osdep/path", 1124);
}

TEST(Path, CreateDirectoriesCreatesUpToTheLastSeparator) {
    // Text after the last '/' is left alone, as it may be a file name, so "b" is not made here;
    // the same path with a closing slash makes it below.
    CreateDirectories(W("/flash/data/a/b"), 0777);
    EXPECT_TRUE(HostIsDirectory("/flash/data/a"));
    EXPECT_FALSE(HostExists("/flash/data/a/b"));

    CreateDirectories(W("/flash/data/a/b/"), 0777);
    EXPECT_TRUE(HostIsDirectory("/flash/data/a/b"));

    // Everything there already: nothing to do, no failure.
    CreateDirectories(W("/flash/data/a/b/"), 0777);

    ExpectThrowStamped<InvalidArgument>([] { CreateDirectories(W("flash/x/"), 0777); }, "zr/kel/osdep/path",
                                        728);
    // An empty path counts as not absolute and fails at the same check as the relative one.
    ExpectThrowStamped<InvalidArgument>([] { CreateDirectories(WideString(), 0777); }, "zr/kel/osdep/path",
                                        728);
}

TEST(Path, CreatedDirectoriesAreUsableByTheirCreator) {
    CreateDirectories(W("/m/n/"), 0777);
    struct stat st;
    ASSERT_EQ(::stat(testsupport::Host("/m/n").c_str(), &st), 0);
    // Only the owner bits are compared, because the process umask may clear group and other bits
    // from the requested 0777.
    EXPECT_EQ(st.st_mode & S_IRWXU, static_cast<mode_t>(S_IRWXU));
}

TEST(Path, CreateDirectoryFailures) {
    CreateDirectory(W("/e"), 0777);
    EXPECT_TRUE(HostIsDirectory("/e"));
    ExpectThrowStamped<ObjectAlreadyExists>([] { CreateDirectory(W("/e"), 0777); }, "zr/kel/osdep/path", 608);

    try {
        // CreateDirectory makes a single level, so a missing parent is a failure. The message
        // carries the controller path, not the host path under the test root, and the stamp (610)
        // tells this case from an existing entry (608).
        CreateDirectory(W("/no/parent"), 0777);
        ADD_FAILURE() << "no exception";
    } catch (const AccessDenied& e) {
        EXPECT_STREQ(e.what(), "Access denied: /no/parent");
        EXPECT_EQ(e.line(), 610);
    }

    // A file in the way of a directory on the path.
    WriteHostFile("/blocker", "");
    ExpectThrowStamped<ObjectAlreadyExists>([] { CreateDirectories(W("/blocker/sub/"), 0777); },
                                            "zr/kel/osdep/path", 608);
    WideString blocked = W("/blocker/sub");
    // The same obstacle that made CreateDirectories throw comes back here as a result code, so a
    // caller has to look at the return value.
    EXPECT_EQ(EnsureDirectoryExists(blocked), E_ACCESSDENIED);
}

// Another process makes the directory between the existence test and the mkdir.
void MakeDirectoryFirst(const char* hostPath) {
    ::mkdir(hostPath, 0777);
}
// Another process puts a file there instead.
void MakeFileFirst(const char* hostPath) {
    // O_EXCL makes the open fail when the name is already taken, so an entry that exists is left
    // as it is.
    const int fd = ::open(hostPath, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) ::close(fd);
}

// TearDown runs even when a test body fails or throws, so a hook set by one test cannot disturb
// the mkdir calls of later tests.
class RacingMkdir : public ::testing::Test {
protected:
    void TearDown() override { platform::testing::SetBeforeMkdirHook(nullptr); }
};

TEST_F(RacingMkdir, DirectoryMadeMeanwhileCountsAsCreated) {
    // The hook gets the host path just before each mkdir and makes that directory itself. For
    // "/race/one/two/" the real mkdir therefore finds an existing entry at /race, /race/one and
    // /race/one/two, and each one has to be accepted.
    platform::testing::SetBeforeMkdirHook(&MakeDirectoryFirst);
    CreateDirectories(W("/race/one/two/"), 0777);
    EXPECT_TRUE(HostIsDirectory("/race/one/two"));
    WideString path = W("/race2/x");
    EXPECT_EQ(EnsureDirectoryExists(path), S_OK);
    // CreateDirectory alone still reports the existing entry.
    ExpectThrowStamped<ObjectAlreadyExists>([] { CreateDirectory(W("/race3"), 0777); }, "zr/kel/osdep/path",
                                            608);
}

TEST_F(RacingMkdir, FileMadeMeanwhileIsAFailure) {
    // As in the test above, mkdir finds the name taken, but the entry is now a plain file. The
    // failure has to stand, or the caller would go on with a directory that does not exist.
    platform::testing::SetBeforeMkdirHook(&MakeFileFirst);
    ExpectThrowStamped<ObjectAlreadyExists>([] { CreateDirectories(W("/racefile/"), 0777); },
                                            "zr/kel/osdep/path", 608);
}

// Eight threads create the same 20 trees, each five levels deep counting /tree, so a mkdir can
// meet a directory that another thread made after the existence test. This checks the race with
// real threads instead of the hook.
TEST(PathConcurrency, ManyTasksCreateTheSameTree) {
    constexpr int k_tasks = 8;
    std::atomic<int> failures{0};
    // Holds the threads back until all of them are started; otherwise the first could finish its
    // rounds before the last begins, and little would overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> tasks;
    for (int t = 0; t < k_tasks; ++t) {
        tasks.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            try {
                for (int round = 0; round < 20; ++round) {
                    CreateDirectories(W(("/tree/" + std::to_string(round) + "/a/b/c/").c_str()), 0777);
                }
            } catch (...) {
                // An exception that leaves a thread function ends the process through
                // std::terminate, so it is caught and counted here.
                ++failures;
            }
        });
    }
    go.store(true);
    // The threads use failures and go by reference, so they must be joined before the count is
    // read and before these locals go out of scope.
    for (std::thread& t : tasks) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(HostIsDirectory("/tree/19/a/b/c"));
}

TEST(Path, RemoveDirectory) {
    CreateDirectories(W("/r/s/"), 0777);
    RemoveDirectory(W("/r/s"), false);
    EXPECT_FALSE(HostExists("/r/s"));
    try {
        RemoveDirectory(W("/r/s"), false);
        ADD_FAILURE() << "no exception";
    } catch (const AccessDenied& e) {
        EXPECT_STREQ(e.what(), "Access denied: /r/s");
        EXPECT_EQ(e.line(), 635);
    }
    // With true a missing directory is accepted silently; with false, as above, the same case is
    // AccessDenied.
    RemoveDirectory(W("/r/s"), true);
}

TEST(Path, DeleteFile) {
    CreateDirectories(W("/del/"), 0777);
    WriteHostFile("/del/f", "x");
    DeleteFile(W("/del/f"), false);
    EXPECT_FALSE(HostExists("/del/f"));

    try {
        // Unlike RemoveDirectory, a missing file gives a PosixError, whose whatcode is the errno.
        // The flag works the same way: true, further down, accepts the missing file.
        DeleteFile(W("/del/f"), false);
        ADD_FAILURE() << "no exception";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.whatcode(), ENOENT);
        EXPECT_EQ(e.getErrorCode(), 7);
        EXPECT_EQ(e.line(), 1221);
        EXPECT_STREQ(e.file(), "zr/kel/osdep/path");
    }
    DeleteFile(W("/del/f"), true);
    ExpectThrowStamped<InvalidArgument>([] { DeleteFile(W("del/f"), false); }, "zr/kel/osdep/path", 1188);
}

// Rewrites the source before each test, so a test starts with known bytes even if an earlier one
// moved the file away.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        CreateDirectories(W("/c/tmp/"), 0777);
        WriteHostFile("/c/tmp/src", "source bytes");
    }
};

TEST_F(Files, CopyFile) {
    // With false an existing destination is refused, so /c/tmp/dst must be absent at this point.
    CopyFile(W("/c/tmp/src"), W("/c/tmp/dst"), false);
    EXPECT_EQ(ReadHostFile("/c/tmp/dst"), "source bytes");
    EXPECT_EQ(ReadHostFile("/c/tmp/src"), "source bytes");

    WriteHostFile("/c/tmp/dst", "old");
    ExpectThrowStamped<FileAlreadyExists>([] { CopyFile(W("/c/tmp/src"), W("/c/tmp/dst"), false); },
                                          "zr/kel/osdep/path", 1254);
    // The refusal must come before the destination is opened for writing, so the old bytes are
    // still there.
    EXPECT_EQ(ReadHostFile("/c/tmp/dst"), "old");
    CopyFile(W("/c/tmp/src"), W("/c/tmp/dst"), true);
    EXPECT_EQ(ReadHostFile("/c/tmp/dst"), "source bytes");

    ExpectThrowStamped<InvalidArgument>([] { CopyFile(W("c/tmp/src"), W("/c/tmp/x"), true); },
                                        "zr/kel/osdep/path", 1251);
    ExpectThrowStamped<InvalidArgument>([] { CopyFile(W("/c/tmp/src"), W("x"), true); }, "zr/kel/osdep/path",
                                        1251);
    try {
        // Both paths are absolute, so the argument check passes and the missing source shows up as
        // ENOENT from a later step, with a stamp of its own.
        CopyFile(W("/c/tmp/missing"), W("/c/tmp/x"), true);
        ADD_FAILURE() << "no exception";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.whatcode(), ENOENT);
        EXPECT_EQ(e.line(), 1270);
    }
}

TEST_F(Files, CopyFileOntoItselfKeepsTheFile) {
    // Truncating the destination would empty the source before a byte is read, so both paths must
    // be recognised as one file. Comparing texts is not enough: "/c/tmp//src" below differs in
    // spelling and still names the same file.
    CopyFile(W("/c/tmp/src"), W("/c/tmp/src"), true);
    EXPECT_EQ(ReadHostFile("/c/tmp/src"), "source bytes");
    // Another spelling of the same file.
    CopyFile(W("/c/tmp/src"), W("/c/tmp//src"), true);
    EXPECT_EQ(ReadHostFile("/c/tmp/src"), "source bytes");
    // Without the overwrite flag the existing destination (the source) is refused first.
    ExpectThrowStamped<FileAlreadyExists>([] { CopyFile(W("/c/tmp/src"), W("/c/tmp/src"), false); },
                                          "zr/kel/osdep/path", 1254);
}

TEST_F(Files, PathsCompareRespectingCase) {
    // Names that differ in case only are two files on this file system.
    CopyFile(W("/c/tmp/src"), W("/c/tmp/SRC"), false);
    EXPECT_EQ(ReadHostFile("/c/tmp/SRC"), "source bytes");
    // If the comparison ignored case, this move would look like a move onto itself and do nothing,
    // and SRC would still exist.
    MoveFile(W("/c/tmp/SRC"), W("/c/tmp/Src"));
    EXPECT_FALSE(HostExists("/c/tmp/SRC"));
    EXPECT_EQ(ReadHostFile("/c/tmp/Src"), "source bytes");
}

TEST_F(Files, MoveFile) {
    WriteHostFile("/c/tmp/dst", "old destination");
    // MoveFile has no overwrite flag: an existing destination is replaced.
    MoveFile(W("/c/tmp/src"), W("/c/tmp/dst"));
    EXPECT_FALSE(HostExists("/c/tmp/src"));
    EXPECT_EQ(ReadHostFile("/c/tmp/dst"), "source bytes");

    MoveFile(W("/c/tmp/dst"), W("/c/tmp/fresh"));
    EXPECT_FALSE(HostExists("/c/tmp/dst"));
    EXPECT_EQ(ReadHostFile("/c/tmp/fresh"), "source bytes");

    // A missing source fails before the destination is touched.
    EXPECT_THROW(MoveFile(W("/c/tmp/missing"), W("/c/tmp/fresh")), PosixError);
    EXPECT_EQ(ReadHostFile("/c/tmp/fresh"), "source bytes");
}

TEST_F(Files, MoveFileOntoItselfDoesNothing) {
    MoveFile(W("/c/tmp/src"), W("/c/tmp/src"));
    EXPECT_EQ(ReadHostFile("/c/tmp/src"), "source bytes");
    MoveFile(W("/c/tmp/src"), W("/c/tmp/./src"));
    EXPECT_EQ(ReadHostFile("/c/tmp/src"), "source bytes");
    // A hard link is a second name for the same file, which no comparison of path texts can
    // reveal. It is asserted because the move below needs both names in place.
    ASSERT_EQ(::link(testsupport::Host("/c/tmp/src").c_str(), testsupport::Host("/c/tmp/hardlink").c_str()),
              0);
    // Both names must survive. Deleting the destination first and then renaming would leave one
    // name, and copying onto the link could empty the shared content.
    MoveFile(W("/c/tmp/src"), W("/c/tmp/hardlink"));
    EXPECT_EQ(ReadHostFile("/c/tmp/src"), "source bytes");
    EXPECT_EQ(ReadHostFile("/c/tmp/hardlink"), "source bytes");
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
