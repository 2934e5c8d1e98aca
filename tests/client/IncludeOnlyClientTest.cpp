// A client of the library that sees nothing but the public headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vqSysEnumerators.h"
#include "vqSysPropertyBag.h"

namespace {

TEST(IncludeOnlyClient, BagOfEveryTypeThroughTheExports) {
    IvqSysPropertyBag* bag = nullptr;
    EXPECT_EQ(zrsysCreatePropertyBag(nullptr), E_POINTER);
    ASSERT_EQ(zrsysCreatePropertyBag(&bag), S_OK);
    ASSERT_NE(bag, nullptr);

    const GUID g = {0xA1B2C3D4u, 0x1122, 0x3344, {0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC}};
    EXPECT_EQ(bag->SetBooleanProperty(0x01001000u, 1), S_OK);
    EXPECT_EQ(bag->SetIntegerProperty(0x01002000u, -3), S_OK);
    EXPECT_EQ(bag->SetUnsignedIntegerProperty(0x01003000u, 7), S_OK);
    EXPECT_EQ(bag->SetDoubleProperty(0x01004000u, 0.25), S_OK);
    EXPECT_EQ(bag->SetGuidProperty(0x01005000u, g), S_OK);
    EXPECT_EQ(bag->SetStringProperty(0x01006000u, u"name"), S_OK);
    IvqSysPropertyBag2* bag2 = nullptr;
    ASSERT_EQ(bag->QueryInterface(IID_IvqSysPropertyBag2, reinterpret_cast<void**>(&bag2)), S_OK);
    const vqSysAttrTimestampUTC ts = {{0, 1, 2, 3}};
    EXPECT_EQ(bag2->SetTimestampPropertyUTC(0x01007000u, &ts), S_OK);

    BOOL b = 0;
    LONG i = 0;
    DWORD u = 0;
    double d = 0;
    GUID gg{};
    OLECHAR* s = nullptr;
    vqSysAttrTimestampUTC t{};
    EXPECT_EQ(bag->GetBooleanProperty(0x01001000u, &b), S_OK);
    EXPECT_EQ(bag->GetIntegerProperty(0x01002000u, &i), S_OK);
    EXPECT_EQ(bag->GetUnsignedIntegerProperty(0x01003000u, &u), S_OK);
    EXPECT_EQ(bag->GetDoubleProperty(0x01004000u, &d), S_OK);
    EXPECT_EQ(bag->GetGuidProperty(0x01005000u, &gg), S_OK);
    EXPECT_EQ(bag->GetStringProperty(0x01006000u, &s), S_OK);
    EXPECT_EQ(bag2->GetTimestampPropertyUTC(0x01007000u, &t), S_OK);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(i, -3);
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(d, 0.25);
    EXPECT_TRUE(gg == g);
    EXPECT_EQ(std::u16string(s), u"name");
    EXPECT_EQ(ZRSysStringLen(s), 4u);
    ZRSysFreeString(s);
    EXPECT_EQ(t.Words[3], 3u);

    IvqSysEnumPropertyTag* tags = nullptr;
    ASSERT_EQ(bag->EnumProperties(&tags), S_OK);
    std::vector<vqSysAttributeTagID> seen(8);
    ULONG fetched = 0;
    EXPECT_EQ(tags->Next(8, seen.data(), &fetched), S_FALSE);
    EXPECT_EQ(fetched, 7u);
    EXPECT_EQ(seen[0], 0x01001000u);
    EXPECT_EQ(seen[6], 0x01007000u);
    EXPECT_EQ(tags->Release(), 0u);

    OLECHAR* own = ZRSysAllocString(u"client text");
    EXPECT_EQ(ZRSysStringLen(own), 11u);
    ZRSysFreeString(own);

    bag2->Release();
    EXPECT_EQ(bag->Release(), 0u);
}

}  // namespace
