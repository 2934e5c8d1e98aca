// A length-prefixed string a test received through an output: its text ("(null)" for a null
// string), the string freed.
#ifndef ZR_TESTS_SUPPORT_TAKENTEXT_H
#define ZR_TESTS_SUPPORT_TAKENTEXT_H

#include <string>

#include "vqSysString.h"

namespace zr {
namespace testsupport {

inline std::u16string Take(OLECHAR* s) {
    std::u16string text = s != nullptr ? std::u16string(s) : u"(null)";
    ZRSysFreeString(s);
    return text;
}

}  // namespace testsupport
}  // namespace zr

#endif  // ZR_TESTS_SUPPORT_TAKENTEXT_H
