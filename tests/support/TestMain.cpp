// Test entry point: every test process runs under a controller root of its own, a fresh
// temporary directory, so no test ever touches the real root or sees another test's files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class ControllerRoot : public ::testing::Environment {
public:
    void SetUp() override {
        // A death test run in the "threadsafe" style executes this binary again for the
        // statement that is to die; that child works under its parent's root (inherited in the
        // environment) and never reaches TearDown, so it makes no directory of its own.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty() && std::getenv("ZR_CONTROLLER_ROOT") != nullptr) {
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "zrostra-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root_ = pattern;
        ::setenv("ZR_CONTROLLER_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        if (root_.empty()) {
            return;
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

private:
    std::string root_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ControllerRoot);
    return RUN_ALL_TESTS();
}
