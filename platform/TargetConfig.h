// The controller's system settings that the module asks of the target configuration: here,
// the language the controller's user interface runs in.
#ifndef ZR_PLATFORM_TARGETCONFIG_H
#define ZR_PLATFORM_TARGETCONFIG_H

#include <string>

namespace zr {
namespace targetcfg {
namespace system {

// Fills `name` with the system language's name ("english", "japanese", "chineseS", ...): the
// value of the environment variable ZR_SYSTEM_LANGUAGE, or "english" when it is unset or
// empty. Read at every call.
void GetLanguageName(std::string& name);

}  // namespace system
}  // namespace targetcfg
}  // namespace zr

#endif  // ZR_PLATFORM_TARGETCONFIG_H
