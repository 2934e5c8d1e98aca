/*
 * Lists the entries of one directory whose names match a wildcard. FindFilesImpl splits the
 * pattern at its last separator, converts both halves to narrow text for the system calls, and
 * filters each entry by dot name, wildcard and, on request, file type. Matches are appended to the
 * caller's vector in the order readdir gives them. Wildcards work only in the last part of the
 * pattern; in the directory part they are ordinary characters.
 */
#include "kel/osdep/FindFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "kel/Exception.h"
#include "kel/osdep/OSException.h"
#include "kel/osdep/path.h"
#include "platform/FileSystem.h"

namespace zr {
namespace kel {
namespace osdep {

namespace {

constexpr const char* k_FindFilesStamp = "zr/kel/osdep/FindFiles";
constexpr int32_t k_FindFilesOpenLine = 303;

// Closes the directory however the search ends.
class DirectoryHandle {
public:
    // Takes ownership of d, which may be null when the directory could not be opened.
    explicit DirectoryHandle(DIR* d) : d_(d) {}
    ~DirectoryHandle() {
        if (d_ != nullptr) ::closedir(d_);
    }
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    DIR* get() const { return d_; }

private:
    DIR* d_;
};

bool IsDirectoryEntry(const NarrowString& path) {
    struct stat st;
    // An entry whose status cannot be read counts as not being a directory.
    return platform::Stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool MatchWildcardNoCase(const char* pattern, const char* name) {
    const char* p = pattern != nullptr ? pattern : "";
    const char* n = name != nullptr ? name : "";
    // The last star seen and the name position it was tried from: on a mismatch the star
    // takes one more character. Linear in the name per star, never exponential.
    const char* star = nullptr;
    const char* starName = nullptr;
    while (*n != '\0') {
        if (*p == '*') {
            star = ++p;
            starName = n;
        } else if (*p != '\0' && (*p == '?' || CompareNoCase(p, 1, n, 1) == 0)) {
            ++p;
            ++n;
        } else if (star != nullptr) {
            // With "*.cache" and "a.b.cache", the dot matches at offset 1 and then "c" fails
            // against "b". The pattern goes back to its dot and the name to offset 2; the rest
            // matches from offset 3.
            p = star;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    // Whatever is left besides stars needs a character the name no longer has: "a?" fails on "a",
    // while "a*" matches it.
    return *p == '\0';
}

void FindFilesImpl(Vector<WideString>& out, const WideString& pattern, uint32_t options, bool ignoreErrors) {
    const size_type slash = pattern.rfind(u'/');
    const size_type backslash = pattern.rfind(u'\\');
    WideString directory;
    WideString namePattern;
    if (slash == WideString::npos && backslash == WideString::npos) {
        directory = u".";
        namePattern = pattern;
    } else {
        size_type separator = slash;
        // The later separator wins, so "a/b\*.log" searches "a/b". npos is tested separately
        // because it is not a position.
        if (separator == WideString::npos || (backslash != WideString::npos && backslash > separator)) {
            separator = backslash;
        }
        // This return also skips the dot entries that k_FindAppendDotEntries would add.
        if (separator + 1 == pattern.length()) return;
        directory = pattern.substr(0, separator);
        namePattern = pattern.substr(separator + 1);
    }
    const NarrowString narrowDirectory = detail::NarrowPath(directory);
    const NarrowString narrowPattern = detail::NarrowPath(namePattern);

    // A pattern "/name" searches the root directory; its entries are still "/" and the name.
    errno = 0;
    DirectoryHandle dir(platform::OpenDir(narrowDirectory.empty() ? "/" : narrowDirectory.c_str()));
    if (dir.get() == nullptr) {
        if (ignoreErrors) return;
        exception::Throw(PosixError(), k_FindFilesStamp, k_FindFilesOpenLine);
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if ((options & k_FindKeepDotNames) == 0 && name[0] == '.') continue;
        if (!MatchWildcardNoCase(narrowPattern.c_str(), name)) continue;
        const size_type nameLength = static_cast<size_type>(std::strlen(name));
        if ((options & k_FindDirectoriesOnly) != 0) {
            // The check needs the path with its directory, since a bare name would be looked up in
            // the current directory.
            NarrowString full(narrowDirectory);
            full.append("/", 1);
            full.append(name, nameLength);
            if (!IsDirectoryEntry(full)) continue;
        }
        WideString path(directory);
        path.append(1, u'/');
        path += detail::WidePath(name, nameLength);
        if ((options & k_FindDirectoriesOnly) != 0) path.append(1, u'/');
        out.push_back(path);
    }
    if ((options & k_FindAppendDotEntries) != 0) {
        // These two are added whatever the name pattern is, even when no entry matched.
        out.push_back(directory + WideString(u"/."));
        out.push_back(directory + WideString(u"/.."));
    }
}

void FindFiles(Vector<WideString>& out, FindFilesContext& /*context*/, const WideString& pattern) {
    FindFilesImpl(out, pattern, k_FindKeepDotNames, true);
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
