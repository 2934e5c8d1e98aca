// Hook of the free-space query for tests only (never used by the module itself): it lets a
// test report any free space, or a failing query, without filling a disk.
#ifndef ZR_PLATFORM_DISKSPACETESTING_H
#define ZR_PLATFORM_DISKSPACETESTING_H

#include <cstdint>

namespace zr {
namespace platform {
namespace testing {

// Replaces FreeDiskBytes while set: called with the open descriptor and the output, it
// returns what FreeDiskBytes returns. Null restores the host query.
using FreeDiskBytesHook = int (*)(int fd, uint64_t* bytes);
void SetFreeDiskBytesHook(FreeDiskBytesHook hook);

}  // namespace testing
}  // namespace platform
}  // namespace zr

#endif  // ZR_PLATFORM_DISKSPACETESTING_H
