// Mapping of controller paths under the test root.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ControllerRoot.h"

namespace zr {
namespace platform {
namespace {

TEST(ControllerRoot, MapsAbsolutePathsOnly) {
    ::setenv("ZR_CONTROLLER_ROOT", "/tmp/root/", 1);
    // The root ends in '/' and the path begins with one; the result keeps a single slash between
    // them.
    EXPECT_EQ(MapControllerPath("/c/zr-rt/system"), "/tmp/root/c/zr-rt/system");
    EXPECT_EQ(MapControllerPath("/zr-rt.ini"), "/tmp/root/zr-rt.ini");
    EXPECT_EQ(MapControllerPath("relative.out"), "relative.out");
    EXPECT_EQ(MapControllerPath(""), "");
    // Null is accepted and gives an empty string, like the empty path.
    EXPECT_EQ(MapControllerPath(nullptr), "");
}

TEST(ControllerRoot, UnsetOrEmptyMeansNoMapping) {
    ::unsetenv("ZR_CONTROLLER_ROOT");
    // The variable has to be looked up again after it changes; a root remembered from an earlier
    // call would still be put in front.
    EXPECT_EQ(MapControllerPath("/c/tmp/"), "/c/tmp/");
    ::setenv("ZR_CONTROLLER_ROOT", "", 1);
    EXPECT_EQ(MapControllerPath("/c/tmp/"), "/c/tmp/");
}

}  // namespace
}  // namespace platform
}  // namespace zr
