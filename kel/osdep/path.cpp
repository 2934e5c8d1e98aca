/*
 * Tests and joins path texts, and creates, removes, copies and moves what they name. The text
 * operations work on the string alone; whatever touches the disk first narrows the path with
 * detail::NarrowPath and then calls the platform layer, which reports through a return value and
 * errno. Failures that are not ignored become exceptions carrying k_PathStamp and a line constant,
 * while a failed stat merely answers false. The larger operations are sequences of the smaller
 * ones, so a failure midway leaves the earlier steps done.
 */
#include "kel/osdep/path.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "kel/Exception.h"
#include "kel/osdep/AnsiToWide.h"
#include "kel/osdep/OSException.h"
#include "kel/osdep/WideToAnsi.h"
#include "platform/FileSystem.h"

namespace zr {
namespace kel {
namespace osdep {

namespace detail {

// Paths are exchanged with the kernel through the locale conversion (the empty locale name,
// code page 0), into blocks of exactly the converted length.
NarrowString NarrowPath(const WideString& path) {
    if (path.empty()) return NarrowString();
    // Measure, allocate, convert: both calls must get the same range, locale and code page, or the
    // block would not match the text.
    const size_type n = WideToAnsiLength(path.begin(), path.end(), "", 0);
    NarrowString out(n, '\0');
    char* outEnd = out.begin() + n;
    const size_type written = WideToAnsi(path.begin(), path.end(), "", 0, out.begin(), outEnd);
    if (written != n) out.erase(written, NarrowString::npos, 1);
    return out;
}

// The counterpart of NarrowPath; the name is given by its byte count, and a null or empty one
// gives an empty string before any pointer arithmetic.
WideString WidePath(const char* text, size_type n) {
    if (text == nullptr || n == 0) return WideString();
    const size_type units = AnsiToWideLength(text, text + n, "", 0);
    WideString out(units, u'\0');
    char16_t* outEnd = out.begin() + units;
    const size_type written = AnsiToWide(text, text + n, "", 0, out.begin(), outEnd);
    if (written != units) out.erase(written, WideString::npos, 1);
    return out;
}

}  // namespace detail

namespace {

template <class W>
bool IsAbsolute(const W* p, size_type n) {
    // The first colon alone decides, even when the path starts with a slash. In "host:/dir" it is
    // at 4 and the slash at 5, so the path is absolute; "/a:b" is not, and neither is "dev:",
    // where the bound check stops the look past the end.
    for (size_type i = 0; i < n; ++i) {
        if (p[i] == W(':')) return i + 1 < n && p[i + 1] == W('/');
    }
    return n != 0 && p[0] == W('/');
}

template <class S>
S Combine(const S& base, const S& path) {
    // Returning early for an empty base also keeps the index length() - 1 below in range. "/c" and
    // "tmp" give "/c/tmp", as do "/c/" and "tmp"; an empty path gives the base with a trailing
    // slash.
    if (IsAbsolute(path.c_str(), path.length()) || base.empty()) return path;
    S r(base);
    if (base[base.length() - 1] != '/') r.append(1, '/');
    r += path;
    return r;
}

exception::AccessDenied AccessDeniedFor(const NarrowString& narrow) {
    return exception::AccessDenied(std::string("Access denied: ") + narrow.c_str());
}

// Any stat failure gives false, so a missing entry and an unreachable one look alike to the
// callers, and st may be read only after true.
bool StatPath(const WideString& path, struct stat& st) {
    return platform::Stat(detail::NarrowPath(path).c_str(), &st) == 0;
}

// mkdir; 0 or the errno of the failure.
int MakeDirectory(const NarrowString& narrow, uint32_t mode) {
    errno = 0;
    if (platform::Mkdir(narrow.c_str(), static_cast<mode_t>(mode)) == 0) return 0;
    return errno;
}

// EEXIST and the unlisted errors throw the same type; only the line constant tells them apart.
[[noreturn]] void ThrowMakeDirectoryFailure(int error, const NarrowString& narrow) {
    if (error == EEXIST)
        exception::Throw(exception::ObjectAlreadyExists(), k_PathStamp, k_CreateDirectoryExistsLine);
    if (error == ENOENT)
        exception::Throw(AccessDeniedFor(narrow), k_PathStamp, k_CreateDirectoryNoParentLine);
    exception::Throw(exception::ObjectAlreadyExists(), k_PathStamp, k_CreateDirectoryOtherLine);
}

// Two paths naming one file: the same text (respecting case), or two names of one existing
// file (its device and inode).
bool SameFile(const WideString& a, const WideString& b) {
    // Equal texts count as one file even when nothing exists there, and need no stat.
    if (a.compare(b) == 0) return true;
    struct stat sa, sb;
    // Inode numbers are unique only within one device, so both fields must match. The order of the
    // tests keeps sa and sb from being read unless both calls filled them.
    return StatPath(a, sa) && StatPath(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool IsAbsolutePath(const char16_t* path) {
    return path != nullptr && IsAbsolute(path, zr::kel::detail::TextLength(path));
}
bool IsAbsolutePath(const char* path) {
    return path != nullptr && IsAbsolute(path, zr::kel::detail::TextLength(path));
}
bool IsAbsolutePath(const WideString& path) {
    return IsAbsolute(path.c_str(), path.length());
}
bool IsAbsolutePath(const NarrowString& path) {
    return IsAbsolute(path.c_str(), path.length());
}

WideString CombinePath(const WideString& base, const WideString& path) {
    return Combine(base, path);
}
NarrowString CombinePathA(const NarrowString& base, const NarrowString& path) {
    return Combine(base, path);
}

void EnsureTrailingSlash(WideString& path) {
    if (path.empty()) exception::Throw(exception::InvalidArgument(), k_PathStamp, k_EnsureTrailingSlashLine);
    if (path[path.length() - 1] != u'/') path.append(1, u'/');
}

WideString GetFileNamePart(const WideString& path) {
    // "/c/a.txt" has its last slash at 2 and gives "a.txt"; "/c/tmp/" gives an empty name.
    const size_type slash = path.rfind(u'/');
    if (slash == WideString::npos) return path;
    return path.substr(slash + 1);
}

bool IsDirectory(const WideString& path) {
    if (!IsAbsolutePath(path)) return false;
    struct stat st;
    // stat follows symbolic links, so a link to a directory counts as a directory.
    return StatPath(path, st) && (st.st_mode & S_IFMT) == S_IFDIR;
}

bool IsFile(const WideString& path) {
    if (!IsAbsolutePath(path))
        exception::Throw(exception::InvalidArgument(), k_PathStamp, k_IsFileRelativeLine);
    struct stat st;
    return StatPath(path, st) && (st.st_mode & S_IFMT) == S_IFREG;
}

void CreateDirectory(const WideString& path, uint32_t mode) {
    // No test for an absolute path here: a relative one reaches mkdir unmapped and is resolved
    // against the process's working directory.
    const NarrowString narrow = detail::NarrowPath(path);
    if (const int error = MakeDirectory(narrow, mode)) ThrowMakeDirectoryFailure(error, narrow);
}

void CreateDirectories(const WideString& path, uint32_t mode) {
    if (!IsAbsolutePath(path)) {
        exception::Throw(exception::InvalidArgument(), k_PathStamp, k_CreateDirectoriesRelativeLine);
    }
    const size_type last = path.rfind(u'/');
    if (last == WideString::npos) {
        exception::Throw(exception::InvalidArgument(), k_PathStamp, k_CreateDirectoriesEmptyLine);
    }
    // Each round cuts the prefix before the next slash. For "/c/tmp/x" the remainder is "/c/tmp/"
    // and the prefixes are "/c", "/c/tmp" and, when no slash follows, the whole "/c/tmp/", which
    // by then exists. Parents come before children, as mkdir makes one level at a time.
    const WideString remainder = path.substr(0, last + 1);
    for (size_type i = remainder.find(u'/'); i != WideString::npos; i = remainder.find(u'/', i + 1)) {
        const size_type next = remainder.find(u'/', i + 1);
        const WideString prefix = remainder.substr(0, next);
        if (IsDirectory(prefix)) continue;
        const NarrowString narrow = detail::NarrowPath(prefix);
        const int error = MakeDirectory(narrow, mode);
        // Another task or process may have made the directory since the test above.
        if (error == 0 || (error == EEXIST && IsDirectory(prefix))) continue;
        ThrowMakeDirectoryFailure(error, narrow);
    }
}

HRESULT EnsureDirectoryExists(WideString& path) {
    // The slash makes CreateDirectories include the last component. It stays in the caller's
    // string even if creation fails, and since this call is outside the try, an empty path throws
    // instead of returning a code.
    EnsureTrailingSlash(path);
    if (IsDirectory(path)) return S_OK;
    try {
        CreateDirectories(path, 0777);
    } catch (const exception::Exception&) {
        return E_ACCESSDENIED;
    }
    return S_OK;
}

void RemoveDirectory(const WideString& path, bool ignoreErrors) {
    const NarrowString narrow = detail::NarrowPath(path);
    // rmdir removes only empty directories, so one with entries left counts as a failure.
    if (platform::Rmdir(narrow.c_str()) != 0 && !ignoreErrors) {
        exception::Throw(AccessDeniedFor(narrow), k_PathStamp, k_RemoveDirectoryLine);
    }
}

void DeleteFile(const WideString& path, bool ignoreErrors) {
    // With errors ignored, a relative path goes on to unlink instead of throwing.
    if (!ignoreErrors && !IsAbsolutePath(path)) {
        exception::Throw(exception::InvalidArgument(), k_PathStamp, k_DeleteFileRelativeLine);
    }
    const NarrowString narrow = detail::NarrowPath(path);
    errno = 0;
    if (platform::Unlink(narrow.c_str()) != 0 && !ignoreErrors) {
        exception::Throw(PosixError(), k_PathStamp, k_DeleteFileFailedLine);
    }
}

void CopyFile(const WideString& source, const WideString& destination, bool overwrite) {
    if (!IsAbsolutePath(source) || !IsAbsolutePath(destination)) {
        exception::Throw(exception::InvalidArgument(), k_PathStamp, k_CopyFileRelativeLine);
    }
    // This comes before the same-file test, so copying a file onto itself without overwrite
    // throws. Only regular files are caught here; a directory as destination fails later, in the
    // copy.
    if (!overwrite && IsFile(destination)) {
        exception::Throw(exception::FileAlreadyExists(), k_PathStamp, k_CopyFileExistsLine);
    }
    // platform::Copy would refuse this case with EINVAL; returning first makes it a successful
    // no-op.
    if (SameFile(source, destination)) return;
    const NarrowString from = detail::NarrowPath(source);
    const NarrowString to = detail::NarrowPath(destination);
    errno = 0;
    if (platform::Copy(from.c_str(), to.c_str()) != 0) {
        exception::Throw(PosixError(), k_PathStamp, k_CopyFileFailedLine);
    }
}

void MoveFile(const WideString& source, const WideString& destination) {
    // Deleting the destination first would delete the only copy.
    if (SameFile(source, destination)) return;
    // Without a source the copy would fail after the destination is gone: fail first, as
    // that copy would.
    if (!IsFile(source)) {
        errno = ENOENT;
        exception::Throw(PosixError(), k_PathStamp, k_CopyFileFailedLine);
    }
    // The destination must go first, because the copy below does not overwrite. The source goes
    // last, so a failed copy still leaves it, though the old destination is then lost.
    if (IsFile(destination)) DeleteFile(destination, false);
    CopyFile(source, destination, false);
    DeleteFile(source, false);
}

WideString GetTempDirectory() {
    // A controller path text; the platform layer adds the root only at the system call.
    return WideString(u"/c/tmp/");
}
WideString GetSystemDirectory() {
    return WideString(u"/c/zr-rt/system");
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
