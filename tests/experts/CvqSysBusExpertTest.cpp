// The built-in expert "zrsyscfg": its factory, its product information, its empty answers and
// the interfaces it does not offer.
#include <gtest/gtest.h>

#include <string>

#include "experts/CvqSysBusExpert.h"
#include "experts/PluginCache.h"
#include "kel/osdep/Mutex.h"
#include "tests/support/FileHelpers.h"
#include "vqSysString.h"

namespace {

// A non-null address with no object behind it. Outputs start with it, so a null found after a call
// must have been written by that call.
OLECHAR* const k_Garbage = reinterpret_cast<OLECHAR*>(0x10);

// Takes the length from the string's count, not from the first zero, so surplus characters after
// the visible text would show up in a comparison. It also frees the string.
std::u16string Take(OLECHAR* s) {
    std::u16string text(s, ZRSysStringLen(s));
    ZRSysFreeString(s);
    return text;
}

// Each test gets a new expert with one reference. TearDown gives that reference back and expects
// 0, so a test that keeps or drops one too many fails there.
class BusExpert : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(createOstraBusExpert(&expert_), S_OK); }
    void TearDown() override {
        // Still null when the factory failed in SetUp.
        if (expert_ != nullptr) {
            EXPECT_EQ(expert_->Release(), 0u);
        }
    }
    IvqSysExpert* expert_ = nullptr;
};

TEST(BusExpertFactory, NullOutputAndOneReference) {
    EXPECT_EQ(createOstraBusExpert(nullptr), E_POINTER);
    // Calling through the pointer type also checks at compile time that the function has the
    // signature expected of an expert factory.
    const ExpertFactoryFunc factory = &createOstraBusExpert;
    IvqSysExpert* expert = reinterpret_cast<IvqSysExpert*>(0x10);
    ASSERT_EQ(factory(&expert), S_OK);
    ASSERT_NE(expert, nullptr);
    // The factory hands over one reference, so the first AddRef yields 2.
    EXPECT_EQ(expert->AddRef(), 2u);
    EXPECT_EQ(expert->Release(), 1u);
    EXPECT_EQ(expert->Release(), 0u);
}

TEST_F(BusExpert, ProductInformation) {
    GUID id = {};
    EXPECT_EQ(expert_->GetProductID(nullptr), E_POINTER);
    ASSERT_EQ(expert_->GetProductID(&id), S_OK);
    // Written out here instead of taken from a shared constant, so a change of the identifier
    // makes the test fail.
    const GUID expected = {0xF537CD1Au, 0x104A, 0x4CFE, {0xB4, 0x12, 0xB5, 0x45, 0xB5, 0x3D, 0xAC, 0xFB}};
    EXPECT_TRUE(id == expected);

    EXPECT_EQ(expert_->GetProgrammaticName(nullptr), E_POINTER);
    EXPECT_EQ(expert_->GetProductVersion(nullptr), E_POINTER);
    EXPECT_EQ(expert_->GetProductDisplayName(nullptr), E_POINTER);
    OLECHAR* text = nullptr;
    // The same variable serves all three calls; Take frees each string before the next call
    // overwrites the pointer.
    ASSERT_EQ(expert_->GetProgrammaticName(&text), S_OK);
    EXPECT_EQ(Take(text), u"zrsyscfg");
    ASSERT_EQ(expert_->GetProductVersion(&text), S_OK);
    EXPECT_EQ(Take(text), u"20.5");  // four characters
    ASSERT_EQ(expert_->GetProductDisplayName(&text), S_OK);
    EXPECT_EQ(Take(text), std::u16string(ZR_BUS_EXPERT_DISPLAY_NAME));

    EXPECT_EQ(expert_->Initialize(), S_OK);
    EXPECT_EQ(expert_->Finalize(), S_OK);
}

TEST_F(BusExpert, NoItems) {
    // The collection is never touched: a pointer to nothing would crash on any call.
    alignas(void*) char nothing[sizeof(void*)] = {};
    // The pointer is not null and so passes the argument check, but zeros stand where an object
    // keeps its table of virtual functions. S_FALSE therefore comes back without a call on it.
    EXPECT_EQ(expert_->SearchForItemsAndProperties(reinterpret_cast<IvqSysPropertyBagCollection*>(nothing)),
              S_FALSE);
    EXPECT_EQ(expert_->SearchForItemsAndProperties(nullptr), E_POINTER);

    IvqSysEnumStringList* names = reinterpret_cast<IvqSysEnumStringList*>(k_Garbage);
    EXPECT_EQ(expert_->SearchForItemNames(nullptr), E_POINTER);
    // S_FALSE counts as success, so a caller must also check the pointer before using the list.
    EXPECT_EQ(expert_->SearchForItemNames(&names), S_FALSE);
    EXPECT_EQ(names, nullptr);

    IvqSysPropertyBag* bag = reinterpret_cast<IvqSysPropertyBag*>(k_Garbage);
    EXPECT_EQ(expert_->GetPropertiesOfItem(u"any", nullptr), E_POINTER);
    EXPECT_EQ(expert_->GetPropertiesOfItem(u"any", &bag), vqSysErr_ItemNotFound);
    EXPECT_EQ(bag, nullptr);

    const vqSysAttributeTagID tags[] = {0x01004000u};
    // The call before left null here; without the garbage value the next check for null would
    // prove nothing.
    bag = reinterpret_cast<IvqSysPropertyBag*>(k_Garbage);
    EXPECT_EQ(expert_->PopulateOrRefreshProperties(u"any", 1, tags, TRUE, nullptr), E_POINTER);
    // Refreshing is answered with E_NOTIMPL, whereas reading the same item above gives
    // vqSysErr_ItemNotFound; both leave a null bag.
    EXPECT_EQ(expert_->PopulateOrRefreshProperties(u"any", 1, tags, TRUE, &bag), E_NOTIMPL);
    EXPECT_EQ(bag, nullptr);
}

TEST_F(BusExpert, OnlyTheExpertInterfaces) {
    void* asExpert = nullptr;
    void* asInfo = nullptr;
    void* asUnknown = nullptr;
    ASSERT_EQ(expert_->QueryInterface(IID_IvqSysExpert, &asExpert), S_OK);
    ASSERT_EQ(expert_->QueryInterface(IID_IvqSysExpertInfo, &asInfo), S_OK);
    ASSERT_EQ(expert_->QueryInterface(IID_IUnknown, &asUnknown), S_OK);
    // All three interfaces lead to the same address, so the pointers can be compared to tell
    // whether two callers hold the same object.
    EXPECT_EQ(asExpert, static_cast<void*>(expert_));
    EXPECT_EQ(asInfo, static_cast<void*>(expert_));
    EXPECT_EQ(asUnknown, static_cast<void*>(expert_));
    // One reference from the factory and three from the queries make 4. Three releases leave the
    // one that TearDown gives back.
    EXPECT_EQ(expert_->Release(), 3u);
    EXPECT_EQ(expert_->Release(), 2u);
    EXPECT_EQ(expert_->Release(), 1u);

    const IID* refused[] = {&IID_IvqSysExpert2,
                            &IID_IvqSysExpert3,
                            &IID_IvqSysExpertFirmware,
                            &IID_IvqSysExpertFirmware2,
                            &IID_IvqSysExpertDiagnostic,
                            &IID_IvqSysExpertDiagnostic2,
                            &IID_IvqSysExpertCreateDelete,
                            &IID_IvqSysExpertImportExport,
                            &IID_IvqSysExpertPlugPlay,
                            &IID_IvqSysFrameworkNotificationHandler};
    for (const IID* iid : refused) {
        // Set anew in each pass, since the null from the pass before would hide an output that was
        // not written.
        void* out = k_Garbage;
        EXPECT_EQ(expert_->QueryInterface(*iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
}

// The built-in record (no module path, factory "(built-in enumerator)") caches the name the
// expert reports.
TEST_F(BusExpert, CacheFileOfTheBuiltInRecordHoldsItsName) {
    const zr::kel::WideString directory = PluginCacheFile::Directory();
    ASSERT_TRUE(PluginCacheFile::CreateDirectory(directory));
    OLECHAR* name = nullptr;
    ASSERT_EQ(expert_->GetProgrammaticName(&name), S_OK);
    // Only the factory name and the programmatic name are filled in; the other fields keep their
    // defaults.
    PluginCacheRecord record;
    record.factoryName = u"(built-in enumerator)";
    record.programmaticName = zr::kel::WideString(name);
    ZRSysFreeString(name);
    // Write takes the mutex as an argument, and it is created here under the name the cache itself
    // defines.
    zr::kel::osdep::Mutex mutex(PluginCacheFile::k_MutexName);
    ASSERT_EQ(PluginCacheFile::Write(directory, record, mutex), 1);

    // Reads the raw file through the host path instead of the cache's own reader, so the stored
    // layout itself is checked. The factory name is part of the file name.
    const std::string bytes = zr::testsupport::ReadHostFile("/c/tmp/zrostra/_32_(built-in enumerator).cache");
    // 28 bytes come before the name and "zrsyscfg" adds 8, one byte for each character: 28 + 8 =
    // 36.
    ASSERT_EQ(bytes.size(), 36u);
    EXPECT_EQ(bytes.substr(28), "zrsyscfg");
}

}  // namespace
