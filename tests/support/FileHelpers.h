// Helpers of the file tests: host-side access to the test's controller root, and checks of
// the stamp of a thrown library exception.
#ifndef ZR_TESTS_SUPPORT_FILEHELPERS_H
#define ZR_TESTS_SUPPORT_FILEHELPERS_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "kel/Exception.h"
#include "platform/ControllerRoot.h"
#include "tests/support/StampedThrow.h"

namespace zr {
namespace testsupport {

// The host path of a controller path under this process's root.
inline std::string Host(const std::string& controllerPath) {
    return platform::ControllerRoot() + controllerPath;
}

inline bool HostIsDirectory(const std::string& controllerPath) {
    struct stat st;
    return ::stat(Host(controllerPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline bool HostExists(const std::string& controllerPath) {
    struct stat st;
    return ::stat(Host(controllerPath).c_str(), &st) == 0;
}

inline void WriteHostFile(const std::string& controllerPath, const std::string& content) {
    std::ofstream out(Host(controllerPath), std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << controllerPath;
    out << content;
}

inline std::string ReadHostFile(const std::string& controllerPath) {
    std::ifstream in(Host(controllerPath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
}  // namespace zr

#endif  // ZR_TESTS_SUPPORT_FILEHELPERS_H
