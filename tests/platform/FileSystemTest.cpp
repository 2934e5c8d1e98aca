// The file-system layer: every call that takes a path reaches the host under the root.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/FileSystem.h"
#include "tests/support/FileHelpers.h"

namespace zr {
namespace platform {
namespace {

using testsupport::Host;
using testsupport::HostExists;
using testsupport::HostIsDirectory;
using testsupport::ReadHostFile;

// Writes through the path-taking calls, then looks at the host side with helpers that take the
// same controller path, so a call that missed the root shows up as a missing or different file.
// The first test is one chain: each step uses what the step before left, from creating directories
// to removing them. The other two tests check the mode of a new file and the refusals of a copy.
TEST(FileSystem, EveryPathCallIsMappedUnderTheRoot) {
    ASSERT_FALSE(ControllerRoot().empty());
    EXPECT_EQ(HostPath("/c/tmp/"), ControllerRoot() + "/c/tmp/");

    // The parent comes first, because the host's mkdir makes one level and does not create missing
    // parents.
    ASSERT_EQ(Mkdir("/c", 0777), 0);
    ASSERT_EQ(Mkdir("/c/tmp", 0777), 0);
    EXPECT_TRUE(HostIsDirectory("/c/tmp"));

    const int fd = Open("/c/tmp/f", O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    EXPECT_EQ(ReadHostFile("/c/tmp/f"), "abc");

    struct stat st;
    ASSERT_EQ(Stat("/c/tmp/f", &st), 0);
    EXPECT_EQ(st.st_size, 3);

    FILE* f = FOpen("/c/tmp/f", "a");
    ASSERT_NE(f, nullptr);
    std::fputs("de", f);
    std::fclose(f);
    EXPECT_EQ(ReadHostFile("/c/tmp/f"), "abcde");

    DIR* d = OpenDir("/c/tmp");
    ASSERT_NE(d, nullptr);
    bool seen = false;
    while (const dirent* e = ::readdir(d)) seen = seen || std::string(e->d_name) == "f";
    ::closedir(d);
    EXPECT_TRUE(seen);

    ASSERT_EQ(Copy("/c/tmp/f", "/c/tmp/g"), 0);
    EXPECT_EQ(ReadHostFile("/c/tmp/g"), "abcde");

    ASSERT_EQ(Unlink("/c/tmp/f"), 0);
    ASSERT_EQ(Unlink("/c/tmp/g"), 0);
    EXPECT_FALSE(HostExists("/c/tmp/f"));
    ASSERT_EQ(Rmdir("/c/tmp"), 0);
    EXPECT_FALSE(HostExists("/c/tmp"));
}

TEST(FileSystem, CreatedFilesCanBeOpenedAgainByTheirCreator) {
    const int fd = Open("/created", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat st;
    ASSERT_EQ(::stat(Host("/created").c_str(), &st), 0);
    // The process mask can be read only by setting it, so it is set to zero and put back at once.
    // With a mask of 022, for example, the expected mode is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    const int again = Open("/created", O_RDWR, 0);
    EXPECT_GE(again, 0);
    if (again >= 0) ::close(again);
}

TEST(FileSystem, CopyOntoItselfLeavesTheFile) {
    const int fd = Open("/self", O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "keep", 4), 4);
    ::close(fd);
    errno = 0;
    // The two spellings name one file, so comparing the path texts would not notice it, and
    // opening the target with truncation would empty the source before it was read.
    EXPECT_EQ(Copy("/self", "/./self"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ReadHostFile("/self"), "keep");
    errno = 0;
    EXPECT_EQ(Copy("/missing", "/other"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(HostExists("/other"));
}

}  // namespace
}  // namespace platform
}  // namespace zr
