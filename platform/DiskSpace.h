// The kernel's query of the free bytes of a file system (an ioctl on an open file), over
// Linux's fstatvfs. Used by the tracer's low-disk check.
#ifndef ZR_PLATFORM_DISKSPACE_H
#define ZR_PLATFORM_DISKSPACE_H

#include <cstdint>

namespace zr {
namespace platform {

// The bytes an unprivileged writer may still use on the file system that holds the open file
// `fd` (blocks available times the fragment size, saturated at 2^64 - 1). 0 on success; -1
// with errno on failure, leaving `bytes` untouched.
int FreeDiskBytes(int fd, uint64_t* bytes);

}  // namespace platform
}  // namespace zr

#endif  // ZR_PLATFORM_DISKSPACE_H
