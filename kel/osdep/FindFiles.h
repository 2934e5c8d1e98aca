// Directory search with a wildcard file-name pattern: "dir/*.cache" lists the entries of dir
// whose names match, each as dir, "/" and the name. Names match ignoring letter case.
#ifndef ZR_KEL_OSDEP_FINDFILES_H
#define ZR_KEL_OSDEP_FINDFILES_H

#include <cstdint>

#include "kel/StringBase.h"
#include "kel/Vector.h"

namespace zr {
namespace kel {
namespace osdep {

// Option bits of FindFilesImpl.
constexpr uint32_t k_FindKeepDotNames = 0x1;      // keep names beginning with "." (never "." and "..")
constexpr uint32_t k_FindDirectoriesOnly = 0x2;   // directories only, each with a trailing "/"
constexpr uint32_t k_FindAppendDotEntries = 0x8;  // then dir + "/." and dir + "/.."

// The context of a search; it carries nothing.
struct FindFilesContext {};

// Appends to `out` the entries matching `pattern` (names beginning with "." included); a
// missing directory adds nothing.
void FindFiles(Vector<WideString>& out, FindFilesContext& context, const WideString& pattern);

// The search with option bits. The directory is the text before the pattern's last "/" or
// backslash ("." without either); a pattern ending in a separator finds nothing. A directory
// that cannot be opened throws PosixError unless errors are ignored.
void FindFilesImpl(Vector<WideString>& out, const WideString& pattern, uint32_t options, bool ignoreErrors);

// True when the pattern matches the whole name: "*" any run of characters (also none), "?"
// exactly one, any other character itself ignoring letter case. Null is the empty text.
bool MatchWildcardNoCase(const char* pattern, const char* name);

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_FINDFILES_H
