/*
 * Prefixes paths that start with a slash with a root directory read from the environment at each
 * call.
 */
#include "platform/ControllerRoot.h"

#include <cstdlib>

namespace zr {
namespace platform {

std::string ControllerRoot() {
    const char* root = std::getenv("ZR_CONTROLLER_ROOT");
    if (root == nullptr) return std::string();
    std::string r(root);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

std::string MapControllerPath(const char* path) {
    if (path == nullptr) return std::string();
    std::string p(path);
    if (p.empty() || p[0] != '/') return p;
    const std::string root = ControllerRoot();
    if (root.empty() || root == "/") return p;
    // The root has lost its trailing slashes, so "/srv/" and "/c/tmp/" give "/srv/c/tmp/".
    return root + p;
}

}  // namespace platform
}  // namespace zr
