/*
 * Answers the free-space query from fstatvfs, or wholly from a hook while one is set.
 */
#include "platform/DiskSpace.h"

#include <sys/statvfs.h>

#include <atomic>
#include <limits>

#include "platform/DiskSpaceTesting.h"

namespace zr {
namespace platform {

namespace {
std::atomic<testing::FreeDiskBytesHook> g_freeDiskBytesHook{nullptr};
}  // namespace

int FreeDiskBytes(int fd, uint64_t* bytes) {
    // One load serves both the test and the call, so a concurrent reset cannot turn the pointer
    // null in between.
    if (const testing::FreeDiskBytesHook hook = g_freeDiskBytesHook.load(std::memory_order_acquire)) {
        return hook(fd, bytes);
    }
    struct statvfs st;
    if (::fstatvfs(fd, &st) != 0) return -1;
    const uint64_t blocks = st.f_bavail;
    const uint64_t size = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    // Dividing detects overflow before it happens: with 4096-byte units, more than max / 4096
    // blocks would wrap.
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    *bytes = (size != 0 && blocks > max / size) ? max : blocks * size;
    return 0;
}

namespace testing {
void SetFreeDiskBytesHook(FreeDiskBytesHook hook) {
    g_freeDiskBytesHook.store(hook, std::memory_order_release);
}
}  // namespace testing

}  // namespace platform
}  // namespace zr
