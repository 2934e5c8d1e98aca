// Controller paths ("/c/zr-rt/system", "/c/tmp/", "/zr-rt.ini", expert paths) keep their
// texts everywhere in the module. Only at the system call is an absolute controller path
// placed under the root directory named by ZR_CONTROLLER_ROOT (unset or empty: no mapping).
#ifndef ZR_PLATFORM_CONTROLLERROOT_H
#define ZR_PLATFORM_CONTROLLERROOT_H

#include <string>

namespace zr {
namespace platform {

// The host path for a controller path: root + path for an absolute path when a root is set,
// else the path unchanged. A null path gives the empty text.
std::string MapControllerPath(const char* path);

// The current root, empty when none is set (read at every call, so tests may change it).
std::string ControllerRoot();

}  // namespace platform
}  // namespace zr

#endif  // ZR_PLATFORM_CONTROLLERROOT_H
