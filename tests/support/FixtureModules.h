// The shared objects of tests/experts, built into the tests' binary directory (named by
// ZR_TEST_BINARY_DIR in every test's environment), installed under the test's controller
// root so that they are loaded by controller path.
#ifndef ZR_TESTS_SUPPORT_FIXTUREMODULES_H
#define ZR_TESTS_SUPPORT_FIXTUREMODULES_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/ControllerRoot.h"

namespace zr {
namespace test {

// Copies the built module `file` (such as "loaderfixture.out") to the controller path
// `controllerPath` (such as "/c/zr-rt/system/loaderfixture.out"), creating its directory.
// A file already there is left alone: it may be mapped by a module still loaded.
inline void InstallFixtureModule(const char* file, const char* controllerPath) {
    const char* dir = std::getenv("ZR_TEST_BINARY_DIR");
    ASSERT_NE(dir, nullptr) << "ZR_TEST_BINARY_DIR is not set";
    const std::filesystem::path source = std::filesystem::path(dir) / file;
    const std::filesystem::path target = platform::MapControllerPath(controllerPath);
    std::error_code ec;
    if (std::filesystem::exists(target, ec)) return;
    std::filesystem::create_directories(target.parent_path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    std::filesystem::copy_file(source, target, ec);
    ASSERT_FALSE(ec) << source << ": " << ec.message();
}

}  // namespace test
}  // namespace zr

#endif  // ZR_TESTS_SUPPORT_FIXTUREMODULES_H
