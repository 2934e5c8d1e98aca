/*
 * Looks up the system language name in the process environment.
 */
#include "platform/TargetConfig.h"

#include <cstdlib>

namespace zr {
namespace targetcfg {
namespace system {

void GetLanguageName(std::string& name) {
    const char* value = std::getenv("ZR_SYSTEM_LANGUAGE");
    if (value == nullptr || *value == '\0') {
        name = "english";
    } else {
        // Copies the text, so later environment changes leave the caller's string intact.
        name = value;
    }
}

}  // namespace system
}  // namespace targetcfg
}  // namespace zr
