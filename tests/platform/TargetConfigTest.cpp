// The system language of the target configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/TargetConfig.h"

namespace zr {
namespace targetcfg {
namespace system {
namespace {

// Reads the system language through a string that already holds other text, and checks that an
// unset or empty environment variable gives "english" while another value is passed on with its
// case unchanged.
std::string Language() {
    // The old text would show up in the result if the call left its output alone.
    std::string name = "stale";
    GetLanguageName(name);
    return name;
}

TEST(TargetConfig, LanguageNameFromTheEnvironmentElseEnglish) {
    ::unsetenv("ZR_SYSTEM_LANGUAGE");
    EXPECT_EQ(Language(), "english");
    ::setenv("ZR_SYSTEM_LANGUAGE", "", 1);
    EXPECT_EQ(Language(), "english");
    ::setenv("ZR_SYSTEM_LANGUAGE", "chineseS", 1);
    EXPECT_EQ(Language(), "chineseS");
    ::setenv("ZR_SYSTEM_LANGUAGE", "Japanese", 1);
    EXPECT_EQ(Language(), "Japanese");
}

}  // namespace
}  // namespace system
}  // namespace targetcfg
}  // namespace zr
