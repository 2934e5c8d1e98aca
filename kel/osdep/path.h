// Paths of the controller: "/" separates components and a device name with a colon
// ("host:/dir") may stand in front. Paths are wide strings; every kernel call gets the path
// narrowed, through the platform file-system layer (which places it under the controller
// root). Paths compare respecting case.
#ifndef ZR_KEL_OSDEP_PATH_H
#define ZR_KEL_OSDEP_PATH_H

#include <cstdint>

#include "kel/StringBase.h"
#include "vqSysTypes.h"

namespace zr {
namespace kel {
namespace osdep {

constexpr const char* k_PathStamp = "zr/kel/osdep/path";
constexpr int32_t k_EnsureTrailingSlashLine = 593;
constexpr int32_t k_CreateDirectoryExistsLine = 608;
constexpr int32_t k_CreateDirectoryNoParentLine = 610;
constexpr int32_t k_CreateDirectoryOtherLine = 614;
constexpr int32_t k_RemoveDirectoryLine = 635;
constexpr int32_t k_CreateDirectoriesRelativeLine = 728;
constexpr int32_t k_CreateDirectoriesEmptyLine = 755;
constexpr int32_t k_IsFileRelativeLine = 1124;
constexpr int32_t k_DeleteFileRelativeLine = 1188;
constexpr int32_t k_DeleteFileFailedLine = 1221;
constexpr int32_t k_CopyFileRelativeLine = 1251;
constexpr int32_t k_CopyFileExistsLine = 1254;
constexpr int32_t k_CopyFileFailedLine = 1270;

namespace detail {
// The narrow form of a path for the kernel, and the wide form of a name the kernel gave.
// Every path conversion of the file unit goes through these two.
NarrowString NarrowPath(const WideString& path);
WideString WidePath(const char* text, size_type n);
}  // namespace detail

// Without ":" a path is absolute when it starts with "/"; with one, when the character after
// the first ":" is "/" ("host:/dir" is absolute, "dev:dir" is not).
bool IsAbsolutePath(const char16_t* path);
bool IsAbsolutePath(const char* path);
bool IsAbsolutePath(const WideString& path);
bool IsAbsolutePath(const NarrowString& path);

// An absolute path, or an empty base, gives the path unchanged; otherwise the base, "/"
// unless the base already ends in one, then the path.
WideString CombinePath(const WideString& base, const WideString& path);
NarrowString CombinePathA(const NarrowString& base, const NarrowString& path);

// Appends "/" unless the path already ends in one; an empty path throws InvalidArgument.
void EnsureTrailingSlash(WideString& path);

// The text after the last "/" (the whole path when it holds none).
WideString GetFileNamePart(const WideString& path);

// An absolute path naming a directory (false for a relative path).
bool IsDirectory(const WideString& path);
// An absolute path naming a regular file; a relative path throws InvalidArgument.
bool IsFile(const WideString& path);

// mkdir of the path with `mode` (before the umask). Failures: an existing entry throws
// ObjectAlreadyExists, a missing parent AccessDenied ("Access denied: " and the path), any
// other ObjectAlreadyExists.
void CreateDirectory(const WideString& path, uint32_t mode);
// Creates every missing directory of an absolute path up to its last "/" (so the last
// component is created only when the path ends in "/"). A directory that another task or
// process creates meanwhile counts as created.
void CreateDirectories(const WideString& path, uint32_t mode);
// Adds the trailing "/" to the path, then creates it with its parents (mode 0777) unless it
// is a directory already: S_OK, or E_ACCESSDENIED when the creation failed.
HRESULT EnsureDirectoryExists(WideString& path);

// rmdir; a failure throws AccessDenied unless errors are ignored.
void RemoveDirectory(const WideString& path, bool ignoreErrors);
// unlink; unless errors are ignored, a relative path throws InvalidArgument and a failure
// PosixError.
void DeleteFile(const WideString& path, bool ignoreErrors);
// Copies a file between two absolute paths. An existing destination file throws
// FileAlreadyExists unless `overwrite` is set; nothing is copied when both paths name one
// file; a failed copy throws PosixError.
void CopyFile(const WideString& source, const WideString& destination, bool overwrite);
// Deletes an existing destination file, copies the source there and deletes the source.
// Nothing happens when both paths name one file.
void MoveFile(const WideString& source, const WideString& destination);

// "/c/tmp/" and "/c/zr-rt/system" (the second without a trailing separator).
WideString GetTempDirectory();
WideString GetSystemDirectory();

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_PATH_H
