/*
 * Compares the free-space query with what fstatvfs reports for the same descriptor, then checks
 * its failure result and the hook that replaces it in tests.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/DiskSpace.h"
#include "platform/DiskSpaceTesting.h"

namespace {

using zr::platform::FreeDiskBytes;

TEST(DiskSpace, ReportsTheFileSystemsAvailableBytes) {
    const char* root = std::getenv("ZR_CONTROLLER_ROOT");
    ASSERT_NE(root, nullptr);
    const int fd = ::open(root, O_RDONLY);
    ASSERT_GE(fd, 0);
    struct statvfs st;
    ASSERT_EQ(::fstatvfs(fd, &st), 0);
    uint64_t bytes = 0;
    EXPECT_EQ(FreeDiskBytes(fd, &bytes), 0);
    ::close(fd);
    // Another writer may use the disk in between: equal within a few megabytes.
    const uint64_t expected = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    // 64u << 20 is 67,108,864 bytes. It is added on either side and not subtracted, since an
    // unsigned difference would wrap with less than that free.
    const uint64_t slack = 64u << 20;
    EXPECT_LE(bytes, expected + slack);
    EXPECT_GE(bytes + slack, expected);
}

TEST(DiskSpace, FailsOnAClosedDescriptorLeavingTheOutputAlone) {
    uint64_t bytes = 42;
    errno = 0;
    EXPECT_EQ(FreeDiskBytes(-1, &bytes), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(bytes, 42u);
}

// Starts at a value that no call here passes, so reading 7 later proves that the hook received the
// descriptor.
int g_hookFd = -2;
int FakeQuery(int fd, uint64_t* bytes) {
    g_hookFd = fd;
    *bytes = 12345;
    return 0;
}

TEST(DiskSpace, TheTestHookReplacesTheQueryUntilCleared) {
    zr::platform::testing::SetFreeDiskBytesHook(&FakeQuery);
    uint64_t bytes = 0;
    EXPECT_EQ(FreeDiskBytes(7, &bytes), 0);
    EXPECT_EQ(bytes, 12345u);
    EXPECT_EQ(g_hookFd, 7);
    zr::platform::testing::SetFreeDiskBytesHook(nullptr);
    // The fake returns 0 for any descriptor, so -1 shows that the real query is back.
    EXPECT_EQ(FreeDiskBytes(-1, &bytes), -1);
}

}  // namespace
