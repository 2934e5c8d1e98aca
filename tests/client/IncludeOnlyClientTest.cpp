// A client of the library that sees nothing but the public headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vqSysAttributeTags.h"
#include "vqSysEnumerators.h"
#include "vqSysFramework.h"
#include "vqSysPropertyBag.h"
#include "vqSysPropertyBagCollection.h"

namespace {

// Writes one property of each of seven types, reads them all back, and then checks the
// enumeration, the string functions and the reference counts.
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
    // The timestamp setter and getter are called through version 2 of the interface, which is a
    // second reference to be released separately.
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
    // The length counts characters without the terminator: 4 for "name".
    EXPECT_EQ(ZRSysStringLen(s), 4u);
    // The string handed out by GetStringProperty belongs to the caller and must go back through
    // the library's own free function.
    ZRSysFreeString(s);
    EXPECT_EQ(t.Words[3], 3u);

    IvqSysEnumPropertyTag* tags = nullptr;
    ASSERT_EQ(bag->EnumProperties(&tags), S_OK);
    std::vector<vqSysAttributeTagID> seen(8);
    ULONG fetched = 0;
    // Asks for one tag more than the bag holds: a short delivery is S_FALSE with fetched set to 7,
    // not a failure.
    EXPECT_EQ(tags->Next(8, seen.data(), &fetched), S_FALSE);
    EXPECT_EQ(fetched, 7u);
    // The tags were set in ascending order, so these checks hold for insertion order and for
    // sorted order alike.
    EXPECT_EQ(seen[0], 0x01001000u);
    EXPECT_EQ(seen[6], 0x01007000u);
    EXPECT_EQ(tags->Release(), 0u);

    OLECHAR* own = ZRSysAllocString(u"client text");
    EXPECT_EQ(ZRSysStringLen(own), 11u);
    ZRSysFreeString(own);

    // Must come before the last release, which expects the count to reach 0.
    bag2->Release();
    EXPECT_EQ(bag->Release(), 0u);
}

// One item reported by two experts: the collection recognises it by the shared slot GUID and
// merges the second answer into the first.
IvqSysPropertyBag* ItemBag(const char16_t* expert, const char16_t* item, LONG precedence) {
    IvqSysPropertyBag* bag = nullptr;
    EXPECT_EQ(zrsysCreatePropertyBag(&bag), S_OK);
    // The same GUID for every bag made here, whatever its expert and item. This is what makes two
    // such bags count as one item.
    const GUID g = {0x0BADF00Du, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // One driver, so only the tags of slot 0 are filled.
    bag->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, 1);
    bag->SetStringProperty(vqSysAttrTag_DriverExpertName0, expert);
    bag->SetStringProperty(vqSysAttrTag_DriverItemId0, item);
    bag->SetStringProperty(vqSysAttrTag_DriverUserAlias0, item);
    bag->SetGuidProperty(vqSysAttrTag_DriverItemGuid0, g);
    bag->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0, precedence);
    // For alpha and a1 this gives //localhost/alpha/a1, naming the same expert and item as slot 0.
    std::u16string uri = std::u16string(u"//localhost/") + expert + u"/" + item;
    bag->SetStringProperty(vqSysAttrTag_ItemURI, uri.c_str());
    return bag;
}

TEST(IncludeOnlyClient, CollectionThroughTheExport) {
    EXPECT_EQ(zrsysCreatePropertyBagCollection(nullptr), E_POINTER);
    IvqSysPropertyBagCollection* collection = nullptr;
    ASSERT_EQ(zrsysCreatePropertyBagCollection(&collection), S_OK);
    ASSERT_NE(collection, nullptr);

    // The precedences 1 and 2 differ on purpose: they decide the order of experts in the merged
    // URI below.
    IvqSysPropertyBag* first = ItemBag(u"alpha", u"a1", 1);
    IvqSysPropertyBag* second = ItemBag(u"beta", u"b1", 2);
    ASSERT_EQ(collection->AddPropertyBag(first), S_OK);
    // The slot GUID matches the bag already held, so the add is refused and the caller has to find
    // and merge instead.
    EXPECT_EQ(collection->AddPropertyBag(second), E_FAIL);
    IvqSysPropertyBag* found = nullptr;
    BOOL newExpert = FALSE;
    ASSERT_EQ(collection->FindPropertyBag(second, &newExpert, &found), S_OK);
    EXPECT_EQ(found, first);
    EXPECT_EQ(newExpert, TRUE);
    // FALSE selects the automatic overwrite mode. The destination passes the membership check
    // because found is the very pointer that was added.
    EXPECT_EQ(collection->MergePropertyBags(second, found, FALSE), S_OK);
    found->Release();

    OLECHAR* uri = nullptr;
    ASSERT_EQ(first->GetStringProperty(vqSysAttrTag_ItemURI, &uri), S_OK);
    // The merge sorts the driver slots by descending precedence, so beta with 2 comes before alpha
    // with 1, and the item names move along with their experts.
    EXPECT_EQ(std::u16string(uri), u"//localhost/beta,alpha/b1,a1");
    ZRSysFreeString(uri);

    IvqSysPropertyBagCollection4* collection4 = nullptr;
    ASSERT_EQ(
        collection->QueryInterface(IID_IvqSysPropertyBagCollection4, reinterpret_cast<void**>(&collection4)),
        S_OK);
    // 3 lies just past the last policy, so it must be rejected.
    EXPECT_EQ(collection4->SetExpertMatchingPolicy(static_cast<vqSysExpertMatchingPolicy>(3)),
              vqSysErr_InvalidMode);
    collection4->Release();

    IvqSysEnumPropertyBag* bags = nullptr;
    ASSERT_EQ(collection->QueryInterface(IID_IvqSysEnumPropertyBag, reinterpret_cast<void**>(&bags)), S_OK);
    IvqSysPropertyBag* delivered[2] = {};
    ULONG fetched = 0;
    // Two are requested but one arrives: the second bag was merged into the first, not appended.
    EXPECT_EQ(bags->Next(2, delivered, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(delivered[0], first);
    // Next gives each bag out with a reference of its own.
    delivered[0]->Release();
    bags->Release();

    second->Release();
    // The collection goes first, because it still holds a reference to first; only then can the
    // release below reach 0.
    EXPECT_EQ(collection->Release(), 0u);
    EXPECT_EQ(first->Release(), 0u);
}

TEST(IncludeOnlyClient, InstantiatesAndReleasesTheFramework) {
    IvqSysFramework* framework = nullptr;
    // A remote host is refused, and the pointer must still be null afterwards.
    EXPECT_EQ(zrsysInstantiateFramework2(0, u"remote", &framework), E_NOTIMPL);
    EXPECT_EQ(framework, nullptr);
    // No plug-in is declared under this test's root: the local implementation cannot start.
    EXPECT_EQ(zrsysInstantiateFramework(&framework), vqSysErr_ExpertNotFound);
    EXPECT_EQ(framework, nullptr);
    // Without a host name this call succeeds under the same root where the one above failed.
    ASSERT_EQ(zrsysInstantiateFramework2(0, nullptr, &framework), S_OK);
    IvqSysFramework9* latest = nullptr;
    ASSERT_EQ(framework->QueryInterface(IID_IvqSysFramework9, reinterpret_cast<void**>(&latest)), S_OK);
    IvqSysPropertyBag* bag = nullptr;
    ASSERT_EQ(latest->CreateFilterBag(&bag), S_OK);
    EXPECT_EQ(bag->Release(), 0u);
    latest->Release();
    EXPECT_EQ(framework->Release(), 0u);
    const char* const* versions = nZRVersion_ZROSTRA_FRAMEWORK_getVersionStringArray();
    EXPECT_NE(versions[0], nullptr);
}

}  // namespace
