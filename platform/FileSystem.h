// The file-system calls of the controller's kernel, over Linux. Every call that takes a path
// takes a controller path ("/c/tmp/zrostra/x.cache") and maps it under the controller root
// (MapControllerPath) here and nowhere else, so the rest of the module keeps the controller's
// path texts in its strings, traces and comparisons. Results and errno are the host's.
#ifndef ZR_PLATFORM_FILESYSTEM_H
#define ZR_PLATFORM_FILESYSTEM_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace zr {
namespace platform {

// The host path of a controller path (the root mapping), for code that must hand a path to
// a host call of its own.
std::string HostPath(const char* path);

// open(2) with the host's flags; `mode` applies when O_CREAT creates the file.
int Open(const char* path, int flags, mode_t mode);
// stat(2).
int Stat(const char* path, struct stat* st);
// mkdir(2).
int Mkdir(const char* path, mode_t mode);
// rmdir(2).
int Rmdir(const char* path);
// unlink(2).
int Unlink(const char* path);
// opendir(3); null with errno on failure.
DIR* OpenDir(const char* path);
// fopen(3); null with errno on failure.
FILE* FOpen(const char* path, const char* mode);
// The kernel's file copy: the content of `source` into `destination`, which is created
// (mode 0666 before the umask) or truncated. 0 on success; -1 with errno on failure, when a
// destination that was opened may hold part of the data. Copying a file onto itself (the two
// paths name one file) fails with EINVAL and leaves the file untouched.
int Copy(const char* source, const char* destination);

}  // namespace platform
}  // namespace zr

#endif  // ZR_PLATFORM_FILESYSTEM_H
