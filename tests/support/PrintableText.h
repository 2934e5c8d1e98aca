// Wide text as a test message shows it: printable ASCII as it is, every other unit as \uXXXX.
#ifndef ZR_TESTS_SUPPORT_PRINTABLETEXT_H
#define ZR_TESTS_SUPPORT_PRINTABLETEXT_H

#include <cstdio>
#include <string>

#include "kel/StringBase.h"

namespace zr {
namespace testsupport {

inline std::string Show(const zr::kel::WideString& s) {
    std::string out;
    for (char16_t u : s) {
        if (u >= 0x20 && u < 0x7F) {
            out += static_cast<char>(u);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(u));
            out += buf;
        }
    }
    return out;
}

}  // namespace testsupport
}  // namespace zr

#endif  // ZR_TESTS_SUPPORT_PRINTABLETEXT_H
