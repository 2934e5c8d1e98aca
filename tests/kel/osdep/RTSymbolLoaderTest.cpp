// The optional kernel functions: absent on this platform, found once defined and looked up
// again.
#include <gtest/gtest.h>

#include "kel/osdep/RTSymbolLoader.h"
#include "kel/osdep/RTSymbolLoaderTesting.h"
#include "platform/SymbolTableTesting.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

// Checks that the loader's function pointers follow the platform symbol table only when the lookup
// is repeated. Tests define fake functions under kernel names, call
// LookUpKernelFunctionsAgainForTesting and compare the accessors with the fakes' addresses. The
// table and the loader are both shared state, so the fixture restores them after a test.
int32_t FakeDeviceCount(void*) {
    return 3;
}
int32_t FakeMac(int32_t, char*, int32_t*) {
    return 0;
}

class RTSymbolLoaderTest : public ::testing::Test {
protected:
    // The table is reset before the lookup; in the reverse order the loader would keep pointers to
    // the fakes.
    void TearDown() override {
        platform::ResetSymbolsForTesting();
        LookUpKernelFunctionsAgainForTesting();
    }
};

TEST_F(RTSymbolLoaderTest, AbsentByDefault) {
    const RTSymbolLoader& loader = RTSymbolLoader::instance();
    EXPECT_EQ(&loader, &RTSymbolLoader::instance());
    EXPECT_EQ(loader.multiByteToWideChar(), nullptr);
    EXPECT_EQ(loader.wideCharToMultiByte(), nullptr);
    EXPECT_EQ(loader.enetGetNetworkDeviceCount(), nullptr);
    EXPECT_EQ(loader.enetGetIPAddressByIndex(), nullptr);
    EXPECT_EQ(loader.enetGetMACAddressByIndex(), nullptr);
}

// The pointers are fixed at start; a change of the table shows only once looked up again.
TEST_F(RTSymbolLoaderTest, DefinedFunctionsAreFoundWhenLookedUpAgain) {
    platform::DefineSymbolForTesting("enetGetNetworkDeviceCount", reinterpret_cast<void*>(&FakeDeviceCount));
    platform::DefineSymbolForTesting("enetGetMACAddressByIndex", reinterpret_cast<void*>(&FakeMac));
    const RTSymbolLoader& loader = RTSymbolLoader::instance();
    // The definitions above are in the table already, but the loader still holds the null from its
    // earlier lookup.
    EXPECT_EQ(loader.enetGetNetworkDeviceCount(), nullptr);

    LookUpKernelFunctionsAgainForTesting();
    // An ASSERT, because the next line calls through this pointer.
    ASSERT_EQ(loader.enetGetNetworkDeviceCount(), &FakeDeviceCount);
    EXPECT_EQ(loader.enetGetNetworkDeviceCount()(nullptr), 3);
    EXPECT_EQ(loader.enetGetMACAddressByIndex(), &FakeMac);
    EXPECT_EQ(loader.enetGetIPAddressByIndex(), nullptr);
    EXPECT_EQ(loader.multiByteToWideChar(), nullptr);

    // A repeated lookup must also overwrite a found pointer with null once its symbol is gone, and
    // leave the other one as it was.
    platform::UndefineSymbolForTesting("enetGetNetworkDeviceCount");
    LookUpKernelFunctionsAgainForTesting();
    EXPECT_EQ(loader.enetGetNetworkDeviceCount(), nullptr);
    EXPECT_EQ(loader.enetGetMACAddressByIndex(), &FakeMac);
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
