// The configuration export through the exported entry points, with the scripted fixture
// experts: the delayed tags each item's experts name (or the defaults) refreshed, exactly the
// importable tags marked changed, filtered items left out, bags whose completion fails kept,
// and the client's enumeration of the export starting at its first bag.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/SysFramework.h"
#include "framework/SysFrameworkLocal.h"
#include "property/PropertyBagCollection.h"
#include "tests/experts/ExpertManagerSupport.h"
#include "tests/support/BagFixtures.h"
#include "tests/support/FrameworkHolder.h"
#include "tests/support/HostStandIn.h"
#include "vqSysAttributeTags.h"

namespace zr {
namespace test {
namespace {

using namespace bagfixtures;
using TagSet = std::set<vqSysAttributeTagID>;

const ::testing::Environment* const g_hosts =
    ::testing::AddGlobalTestEnvironment(new testsupport::HostStandIn);

constexpr const char* k_Alpha = "createAlphaExpert";
constexpr const char* k_Beta = "createBetaExpert";

using testsupport::Framework;

// An expert's bag for one item: its single driver slot, a vendor and a model, without the
// item URI (the search writes that).
ComPtr<IvqSysPropertyBag4> ItemBag(const char16_t* expert, const char16_t* item, int guid, LONG precedence) {
    ComPtr<IvqSysPropertyBag4> bag = SlotBag({{expert, item, guid, precedence}});
    bag->DeleteProperty(vqSysAttrTag_ItemURI);
    bag->SetStringProperty(vqSysAttrTag_VendorName, u"Vendor");
    bag->SetStringProperty(vqSysAttrTag_ModelName, u"Model");
    return bag;
}

void Reports(const std::string& factory, const std::vector<IvqSysPropertyBag*>& bags, HRESULT result = S_OK) {
    probe::Configure(factory, [&](probe::ExpertConfig& c) {
        c.searchBags = bags;
        c.results["SearchForItemsAndProperties"] = result;
    });
}

// A tag answer: the result and an enumerator over `tags`, or no enumerator.
probe::Answer Named(HRESULT hr, std::vector<uint32_t> tags) {
    probe::Answer a;
    a.result = hr;
    a.tags = std::move(tags);
    return a;
}
probe::Answer NoEnumerator(HRESULT hr) {
    probe::Answer a;
    a.result = hr;
    return a;
}

// Scripts one expert's answer to `method` (GetDelayedTags or GetImportableTags), offering the
// interface it belongs to; no answer: the expert does not offer it.
void Script(const std::string& factory, const char* method, const std::optional<probe::Answer>& answer) {
    probe::Configure(factory, [&](probe::ExpertConfig& c) {
        const bool delayed = std::string(method) == "GetDelayedTags";
        (delayed ? c.offersExpert3 : c.offersImportExport) = answer.has_value();
        if (answer) c.answers[method] = {*answer};
    });
}

std::vector<ComPtr<IvqSysPropertyBag>> Drain(IvqSysEnumPropertyBag* e) {
    std::vector<ComPtr<IvqSysPropertyBag>> bags;
    for (;;) {
        ComPtr<IvqSysPropertyBag> bag;
        if (e->Next(1, &bag, nullptr) != S_OK) break;
        bags.push_back(bag);
    }
    return bags;
}

TagSet MarksOf(IvqSysPropertyBag* bag) {
    ComPtr<IvqSysPropertyBag2> bag2;
    bag2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, bag));
    return bag2.Get() != nullptr ? Marked(bag2.Get()) : TagSet{0xFFFFFFFFu};
}

// The details of the refreshes `factory` received ("item numTags allowAsyncNotification").
std::vector<std::string> Refreshes(const std::string& factory) {
    std::vector<std::string> details;
    for (const probe::Call& call : probe::Calls()) {
        if (call.expert == factory && call.method == "PopulateOrRefreshProperties")
            details.push_back(call.detail);
    }
    return details;
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFixtures();
        WritePluginIni(GoodPlugins());
        ASSERT_EQ(zrsysInstantiateFramework(&f_.p), S_OK);
    }

    // Exports; on S_OK the bags as the client enumerates them from where the framework left
    // the enumeration, else none (and no enumerator was handed out).
    HRESULT Export(const WCHAR* uri, std::vector<ComPtr<IvqSysPropertyBag>>* bags) {
        IvqSysEnumPropertyBag* e = reinterpret_cast<IvqSysEnumPropertyBag*>(1);
        const HRESULT hr = f_->ExportConfiguration(uri, &e);
        bags->clear();
        if (hr != S_OK) {
            EXPECT_EQ(e, nullptr);
            return hr;
        }
        EXPECT_NE(e, nullptr);
        if (e != nullptr) {
            *bags = Drain(e);
            e->Release();
        }
        return hr;
    }

    Framework f_;
};

// --- Delayed tags ----------------------------------------------------------------------------

struct DelayedCase {
    const char* name;
    bool betaReports;                    // beta reports the item too (after alpha)
    std::optional<probe::Answer> alpha;  // GetDelayedTags; none: no IvqSysExpert3
    std::optional<probe::Answer> beta;
    ULONG numTags;     // of the refresh; 0: no refresh
    TagSet refreshed;  // of the tags the refresh answer holds, those that reach the export
};

TEST_F(ExportTest, TheDelayedTagsTheExpertsNameAreRefreshed) {
    const uint32_t k_Named = vqSysAttrTag_Bool014;
    const uint32_t k_Other = vqSysAttrTag_Int069;  // one of the defaults, like UInt040
    const std::vector<DelayedCase> cases = {
        {"an expert naming its delayed tags gets those refreshed",
         false,
         Named(S_OK, {k_Named}),
         {},
         1,
         {k_Named}},
        {"an expert without IvqSysExpert3 wants the defaults",
         false,
         {},
         {},
         15,
         {k_Other, vqSysAttrTag_UInt040}},
        {"with a second expert without IvqSysExpert3: the union with the defaults",
         true,
         Named(S_OK, {k_Named}),
         {},
         16,
         {k_Named, k_Other, vqSysAttrTag_UInt040}},
        {"E_NOTIMPL with an enumerator: its tags and the defaults",
         false,
         Named(E_NOTIMPL, {k_Named}),
         {},
         16,
         {k_Named, k_Other, vqSysAttrTag_UInt040}},
        {"E_NOTIMPL without an enumerator: the defaults",
         false,
         NoEnumerator(E_NOTIMPL),
         {},
         15,
         {k_Other, vqSysAttrTag_UInt040}},
        {"a failure's enumerator still counts", false, Named(E_FAIL, {k_Named}), {}, 1, {k_Named}},
        {"no tag named: no refresh", false, Named(S_OK, {}), {}, 0, {}},
        {"no enumerator: no refresh", false, NoEnumerator(S_OK), {}, 0, {}},
        {"a tag named by two experts, or twice, is asked once",
         true,
         Named(S_OK, {k_Other, k_Named, k_Other}),
         Named(S_OK, {k_Named}),
         2,
         {k_Named, k_Other}},
    };
    for (const DelayedCase& c : cases) {
        SCOPED_TRACE(c.name);
        probe::Reset();
        ComPtr<IvqSysPropertyBag4> a1 = ItemBag(u"alpha", u"a1", 1, 10);
        ComPtr<IvqSysPropertyBag4> b1 = ItemBag(u"beta", u"b1", 1, 5);
        // What alpha answers to a refresh of a1: distinctive values of two named tags, of two
        // defaults, and of a tag nobody names.
        ComPtr<IvqSysPropertyBag4> fresh = NewBag();
        fresh->SetBooleanProperty(vqSysAttrTag_Bool014, TRUE);
        fresh->SetIntegerProperty(vqSysAttrTag_Int069, 6969);
        fresh->SetUnsignedIntegerProperty(vqSysAttrTag_UInt040, 4040);
        fresh->SetStringProperty(vqSysAttrTag_ModelName, u"Refreshed");
        Reports(k_Alpha, {a1.Get()});
        probe::Configure(k_Alpha, [&](probe::ExpertConfig& e) { e.refreshBags[u"a1"] = fresh.Get(); });
        if (c.betaReports) Reports(k_Beta, {b1.Get()});
        Script(k_Alpha, "GetDelayedTags", c.alpha);
        Script(k_Beta, "GetDelayedTags", c.beta);

        std::vector<ComPtr<IvqSysPropertyBag>> bags;
        ASSERT_EQ(Export(c.betaReports ? u"//localhost/alpha,beta" : u"//localhost/alpha", &bags), S_OK);
        ASSERT_EQ(bags.size(), 1u);
        IvqSysPropertyBag* bag = bags[0].Get();

        // Each expert is asked about its own item name.
        for (const probe::Call& call : probe::CallsOf("GetDelayedTags")) {
            EXPECT_EQ(call.Arg("itemName"), call.expert == k_Alpha ? "a1" : "b1");
        }
        const std::vector<std::string> refreshes = Refreshes(k_Alpha);
        if (c.numTags == 0) {
            EXPECT_TRUE(refreshes.empty());
        } else {
            EXPECT_EQ(refreshes, std::vector<std::string>{"a1 " + std::to_string(c.numTags) + " 0"});
        }
        BOOL named = FALSE;
        EXPECT_EQ(SUCCEEDED(bag->GetBooleanProperty(vqSysAttrTag_Bool014, &named)) && named,
                  c.refreshed.count(vqSysAttrTag_Bool014) != 0);
        EXPECT_EQ(Int(bag, vqSysAttrTag_Int069) == 6969, c.refreshed.count(vqSysAttrTag_Int069) != 0);
        DWORD u = 0;
        EXPECT_EQ(SUCCEEDED(bag->GetUnsignedIntegerProperty(vqSysAttrTag_UInt040, &u)) && u == 4040,
                  c.refreshed.count(vqSysAttrTag_UInt040) != 0);
        EXPECT_EQ(Str(bag, vqSysAttrTag_ModelName), u"Model");
        // The refreshed values are not marked: nobody named a tag importable.
        EXPECT_TRUE(MarksOf(bag).empty());
        // Every enumerator an expert handed out was released.
        EXPECT_EQ(probe::LiveEnumerators(), 0);
    }
}

TEST_F(ExportTest, TheDefaultDelayedTagsAreTheFifteenOfTheTable) {
    SysFrameworkLocal local(nullptr, static_cast<vqSysFilterMode>(2), zr::framework::NameList());
    Script(k_Alpha, "GetDelayedTags", NoEnumerator(E_NOTIMPL));
    const SysFrameworkLocal::TagList tags =
        SysFrameworkLocal::CollectDelayedTags(NameList({"alpha"}), NameList({"a1"}));
    const SysFrameworkLocal::TagList expected = {
        vqSysAttrTag_Timestamp011, vqSysAttrTag_Double012, vqSysAttrTag_Timestamp015, vqSysAttrTag_Double016,
        vqSysAttrTag_Timestamp017, vqSysAttrTag_String02D, vqSysAttrTag_Double02E,    vqSysAttrTag_String02F,
        vqSysAttrTag_String03D,    vqSysAttrTag_UInt040,   vqSysAttrTag_Tag059,       vqSysAttrTag_Tag05A,
        vqSysAttrTag_Int069,       vqSysAttrTag_String075, vqSysAttrTag_String0A0,
    };
    EXPECT_EQ(tags, expected);
}

// --- Importable tags --------------------------------------------------------------------------

struct ImportableCase {
    const char* name;
    bool betaReports;
    std::optional<probe::Answer> alpha;  // GetImportableTags; none: no IvqSysExpertImportExport
    std::optional<probe::Answer> beta;
    std::optional<BOOL> driverFlag;  // alpha's vqSysAttrTag_DriverFlag0; none: not set
    TagSet marked;
};

TEST_F(ExportTest, ExactlyTheImportableTagsAreMarkedChanged) {
    const uint32_t k_Vendor = vqSysAttrTag_VendorName;
    const uint32_t k_Model = vqSysAttrTag_ModelName;
    // Lower than both and not in the bag.
    const uint32_t k_Absent = vqSysAttrTag_VendorNumber;
    const std::vector<ImportableCase> cases = {
        {"the tags an expert names", false, Named(S_OK, {k_Model, k_Vendor}), {}, {}, {k_Vendor, k_Model}},
        {"the answer is not looked at", false, Named(E_FAIL, {k_Vendor}), {}, {}, {k_Vendor}},
        {"the union of two experts' tags",
         true,
         Named(S_OK, {k_Vendor}),
         Named(S_OK, {k_Model}),
         {},
         {k_Vendor, k_Model}},
        {"an expert without the interface adds nothing", true, {}, Named(S_OK, {k_Model}), {}, {k_Model}},
        {"a tag the bag lacks is passed over and the higher ones are still marked",
         false,
         Named(S_OK, {k_Absent, k_Vendor, k_Model}),
         {},
         {},
         {k_Vendor, k_Model}},
        {"the alias of a flagged first slot", false, {}, {}, TRUE, {vqSysAttrTag_DriverUserAlias0}},
        {"the alias beside the experts' tags",
         false,
         Named(S_OK, {k_Vendor}),
         {},
         TRUE,
         {k_Vendor, vqSysAttrTag_DriverUserAlias0}},
        {"a clear flag adds nothing", false, {}, {}, FALSE, {}},
        {"no importable tag: no mark at all", false, NoEnumerator(S_OK), {}, {}, {}},
    };
    for (const ImportableCase& c : cases) {
        SCOPED_TRACE(c.name);
        probe::Reset();
        ComPtr<IvqSysPropertyBag4> a1 = ItemBag(u"alpha", u"a1", 1, 10);
        if (c.driverFlag) a1->SetBooleanProperty(vqSysAttrTag_DriverFlag0, *c.driverFlag);
        ComPtr<IvqSysPropertyBag4> b1 = ItemBag(u"beta", u"b1", 1, 5);
        Reports(k_Alpha, {a1.Get()});
        if (c.betaReports) Reports(k_Beta, {b1.Get()});
        // Alpha names a delayed tag whose refresh writes a value (and so a mark) into the bag.
        Script(k_Alpha, "GetDelayedTags", Named(S_OK, {vqSysAttrTag_Bool014}));
        ComPtr<IvqSysPropertyBag4> fresh = NewBag();
        fresh->SetBooleanProperty(vqSysAttrTag_Bool014, TRUE);
        probe::Configure(k_Alpha, [&](probe::ExpertConfig& e) { e.refreshBags[u"a1"] = fresh.Get(); });
        Script(k_Alpha, "GetImportableTags", c.alpha);
        Script(k_Beta, "GetImportableTags", c.beta);

        std::vector<ComPtr<IvqSysPropertyBag>> bags;
        ASSERT_EQ(Export(c.betaReports ? u"//localhost/alpha,beta" : u"//localhost/alpha", &bags), S_OK);
        ASSERT_EQ(bags.size(), 1u);
        EXPECT_TRUE(Has(bags[0].Get(), vqSysAttrTag_Bool014));
        EXPECT_FALSE(Has(bags[0].Get(), k_Absent));
        EXPECT_EQ(MarksOf(bags[0].Get()), c.marked);
        EXPECT_EQ(probe::LiveEnumerators(), 0);
        for (const probe::Call& call : probe::CallsOf("GetImportableTags")) {
            EXPECT_EQ(call.Arg("itemName"), call.expert == k_Alpha ? "a1" : "b1");
        }
    }
}

// Per bag: the delayed tags, their refresh, then the importable tags.
TEST_F(ExportTest, EachBagIsRefreshedBeforeItsImportableTagsAreAsked) {
    ComPtr<IvqSysPropertyBag4> a1 = ItemBag(u"alpha", u"a1", 1, 10);
    ComPtr<IvqSysPropertyBag4> a2 = ItemBag(u"alpha", u"a2", 2, 10);
    Reports(k_Alpha, {a1.Get(), a2.Get()});
    Script(k_Alpha, "GetDelayedTags", Named(S_OK, {vqSysAttrTag_Bool014}));
    Script(k_Alpha, "GetImportableTags", Named(S_OK, {vqSysAttrTag_VendorName}));

    std::vector<ComPtr<IvqSysPropertyBag>> bags;
    ASSERT_EQ(Export(u"//localhost/alpha", &bags), S_OK);
    std::vector<std::string> calls;
    for (const probe::Call& call : probe::Calls()) {
        if (call.method == "GetDelayedTags" || call.method == "GetImportableTags" ||
            call.method == "PopulateOrRefreshProperties") {
            calls.push_back(call.method + " " + call.detail);
        }
    }
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "GetDelayedTags a1", "PopulateOrRefreshProperties a1 1 0", "GetImportableTags a1",
                         "GetDelayedTags a2", "PopulateOrRefreshProperties a2 1 0", "GetImportableTags a2"}));
}

// --- What the export holds -----------------------------------------------------------------

TEST_F(ExportTest, ItemsWhoseInt024IsZeroAreLeftOut) {
    ComPtr<IvqSysPropertyBag4> zero = ItemBag(u"alpha", u"a1", 1, 10);
    zero->SetIntegerProperty(vqSysAttrTag_Int024, 0);
    ComPtr<IvqSysPropertyBag4> one = ItemBag(u"alpha", u"a2", 2, 10);
    one->SetIntegerProperty(vqSysAttrTag_Int024, 1);
    ComPtr<IvqSysPropertyBag4> none = ItemBag(u"alpha", u"a3", 3, 10);
    ComPtr<IvqSysPropertyBag4> zeroToo = ItemBag(u"alpha", u"a4", 4, 10);
    zeroToo->SetIntegerProperty(vqSysAttrTag_Int024, 0);
    Reports(k_Alpha, {zero.Get(), one.Get(), none.Get(), zeroToo.Get()});

    std::vector<ComPtr<IvqSysPropertyBag>> bags;
    ASSERT_EQ(Export(u"//localhost/alpha", &bags), S_OK);
    std::vector<std::u16string> uris;
    for (const auto& bag : bags) uris.push_back(Str(bag.Get(), vqSysAttrTag_ItemURI));
    EXPECT_EQ(uris, (std::vector<std::u16string>{u"//localhost/alpha/a2", u"//localhost/alpha/a3"}));
}

TEST_F(ExportTest, TheClientEnumeratesTheExportFromItsFirstBag) {
    // Nothing is filtered out, so no removal moves the enumeration back to the start.
    ComPtr<IvqSysPropertyBag4> a1 = ItemBag(u"alpha", u"a1", 1, 10);
    ComPtr<IvqSysPropertyBag4> a2 = ItemBag(u"alpha", u"a2", 2, 10);
    Reports(k_Alpha, {a1.Get(), a2.Get()});
    IvqSysEnumPropertyBag* e = nullptr;
    ASSERT_EQ(f_->ExportConfiguration(u"//localhost/alpha", &e), S_OK);
    ASSERT_NE(e, nullptr);
    ComPtr<IvqSysPropertyBag> first;
    ASSERT_EQ(e->Next(1, &first, nullptr), S_OK);
    EXPECT_EQ(static_cast<void*>(first.Get()), static_cast<void*>(static_cast<IvqSysPropertyBag*>(a1.Get())));
    EXPECT_EQ(Drain(e).size(), 1u);
    e->Release();
}

TEST_F(ExportTest, ABagWhoseCompletionFailsStaysWithoutMarksAndTheExportGoesOn) {
    // a1's item URI cannot be read; a2 names an expert that is not loaded; a3 is complete.
    ComPtr<IvqSysPropertyBag4> unreadable = ForeignBag::Create(4, {vqSysAttrTag_ItemURI});
    SetSlots(unreadable.Get(), {{u"alpha", u"a1", 1, 10}});
    unreadable->DeleteProperty(vqSysAttrTag_ItemURI);
    unreadable->SetStringProperty(vqSysAttrTag_VendorName, u"Vendor");
    ComPtr<IvqSysPropertyBag4> ghost = ItemBag(u"ghost", u"a2", 2, 10);
    ComPtr<IvqSysPropertyBag4> a3 = ItemBag(u"alpha", u"a3", 3, 10);
    Reports(k_Alpha, {unreadable.Get(), ghost.Get(), a3.Get()});
    Script(k_Alpha, "GetDelayedTags", Named(S_OK, {vqSysAttrTag_Bool014}));
    Script(k_Alpha, "GetImportableTags", Named(S_OK, {vqSysAttrTag_VendorName}));

    std::vector<ComPtr<IvqSysPropertyBag>> bags;
    ASSERT_EQ(Export(u"//localhost/alpha", &bags), S_OK);
    ASSERT_EQ(bags.size(), 3u);
    // The expert's marks and the item URI's are gone from the bags whose work stopped.
    EXPECT_EQ(MarksOf(bags[0].Get()), TagSet{});
    EXPECT_EQ(MarksOf(bags[1].Get()), TagSet{});
    EXPECT_EQ(MarksOf(bags[2].Get()), TagSet{vqSysAttrTag_VendorName});
    EXPECT_EQ(Str(bags[1].Get(), vqSysAttrTag_ItemURI), u"//localhost/ghost/a2");
    EXPECT_EQ(Refreshes(k_Alpha), std::vector<std::string>{"a3 1 0"});
    EXPECT_EQ(probe::CallsOf("GetDelayedTags").size(), 1u);
    EXPECT_EQ(probe::CallsOf("GetImportableTags").size(), 1u);
}

struct FailureCase {
    const char* name;
    const WCHAR* uri;
    HRESULT alphaSearch;
    bool alphaReports;
    HRESULT result;
};

TEST_F(ExportTest, TheSearchDecidesTheResult) {
    const std::vector<FailureCase> cases = {
        {"an expert that is not loaded", u"//localhost/nosuch", S_OK, true, vqSysErr_ExpertNotFound},
        {"an item URI naming items", u"//localhost/alpha/a1", S_OK, true, vqSysErr_InvalidItemUri},
        {"every expert failing", u"//localhost/alpha", E_ACCESSDENIED, false, E_FAIL},
        {"nothing found", u"//localhost/alpha", S_OK, false, S_FALSE},
        {"a remote system", u"//remotehost/alpha", S_OK, true, E_NOTIMPL},
    };
    ComPtr<IvqSysPropertyBag4> a1 = ItemBag(u"alpha", u"a1", 1, 10);
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        probe::Reset();
        Reports(
            k_Alpha,
            c.alphaReports ? std::vector<IvqSysPropertyBag*>{a1.Get()} : std::vector<IvqSysPropertyBag*>{},
            c.alphaSearch);
        std::vector<ComPtr<IvqSysPropertyBag>> bags;
        EXPECT_EQ(Export(c.uri, &bags), c.result);
        EXPECT_TRUE(probe::CallsOf("GetDelayedTags").empty());
    }
    EXPECT_EQ(f_->ExportConfiguration(u"//localhost/alpha", nullptr), E_POINTER);
}

// --- The local implementation, given a collection -------------------------------------------

class ExportLocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFixtures();
        WritePluginIni(GoodPlugins());
    }
};

// A bag already in the collection whose item URI names two experts and one item: its split
// fails, and the work on it stops there.
TEST_F(ExportLocalTest, ABagWhoseItemUriDoesNotSplitIsLeftAsItWas) {
    SysFrameworkLocal local(nullptr, static_cast<vqSysFilterMode>(2), zr::framework::NameList());
    ComPtr<IvqSysPropertyBagCollection> holder;
    CZRComObject<PropertyBagCollection>* collection = PropertyBagCollection::Create();
    holder.Attach(static_cast<IvqSysPropertyBagCollection*>(collection));
    ComPtr<IvqSysPropertyBag4> odd = NewBag();
    odd->SetStringProperty(vqSysAttrTag_ItemURI, u"//localhost/alpha,beta/a1");
    ASSERT_EQ(holder->AddPropertyBag(odd.Get()), S_OK);
    ComPtr<IvqSysPropertyBag4> a2 = ItemBag(u"alpha", u"a2", 2, 10);
    Reports(k_Alpha, {a2.Get()});
    Script(k_Alpha, "GetDelayedTags", Named(S_OK, {vqSysAttrTag_Bool014}));
    Script(k_Beta, "GetDelayedTags", Named(S_OK, {vqSysAttrTag_Bool014}));

    EXPECT_EQ(local.ExportConfiguration(Halden::CzrSystemUrl(), NameList({"alpha"}), collection), S_OK);
    std::vector<ComPtr<IvqSysPropertyBag>> bags = Drain(static_cast<IvqSysEnumPropertyBag*>(collection));
    ASSERT_EQ(bags.size(), 2u);
    EXPECT_EQ(static_cast<void*>(bags[0].Get()),
              static_cast<void*>(static_cast<IvqSysPropertyBag*>(odd.Get())));
    EXPECT_EQ(Str(odd.Get(), vqSysAttrTag_ItemURI), u"//localhost/alpha,beta/a1");
    EXPECT_TRUE(MarksOf(odd.Get()).empty());
    // Only a2 was completed.
    const std::vector<probe::Call> asked = probe::CallsOf("GetDelayedTags");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Arg("itemName"), "a2");
}

// A bag whose item URI cannot be read: a plain failure stops the work on that bag only, but
// memory exhaustion is no failure of one bag, and the export is not handed out as a success.
TEST_F(ExportLocalTest, AnUnreadableBagStopsOnlyItsOwnWorkUnlessMemoryRanOut) {
    const struct {
        HRESULT readFails;
        HRESULT exported;
    } cases[] = {{E_FAIL, S_OK}, {E_OUTOFMEMORY, E_OUTOFMEMORY}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readFails);
        SysFrameworkLocal local(nullptr, static_cast<vqSysFilterMode>(2), zr::framework::NameList());
        ComPtr<IvqSysPropertyBagCollection> holder;
        CZRComObject<PropertyBagCollection>* collection = PropertyBagCollection::Create();
        holder.Attach(static_cast<IvqSysPropertyBagCollection*>(collection));
        ComPtr<IvqSysPropertyBag4> inner = NewBag();
        inner->SetStringProperty(vqSysAttrTag_ItemURI, u"//localhost/alpha/a9");
        ForeignBag* foreign = nullptr;
        ComPtr<IvqSysPropertyBag4> unreadable = ForeignBag::Over(inner.Get(), 4, &foreign);
        foreign->failure = c.readFails;
        foreign->failGets = {vqSysAttrTag_ItemURI};
        ASSERT_EQ(holder->AddPropertyBag(unreadable.Get()), S_OK);
        ComPtr<IvqSysPropertyBag4> a2 = ItemBag(u"alpha", u"a2", 2, 10);
        Reports(k_Alpha, {a2.Get()});

        HRESULT hr = S_OK;
        try {
            hr = local.ExportConfiguration(Halden::CzrSystemUrl(), NameList({"alpha"}), collection);
        } catch (long thrown) {
            hr = static_cast<HRESULT>(thrown);
        }
        EXPECT_EQ(hr, c.exported);
        EXPECT_TRUE(MarksOf(unreadable.Get()).empty());
    }
}

TEST_F(ExportLocalTest, RemoveFilteredItemsRemovesExactlyTheBagsWithInt024Zero) {
    ComPtr<IvqSysPropertyBagCollection> collection;
    collection.Attach(static_cast<IvqSysPropertyBagCollection*>(PropertyBagCollection::Create()));
    std::vector<ComPtr<IvqSysPropertyBag4>> held;
    for (LONG value : {0, 2, -1, 0}) {
        ComPtr<IvqSysPropertyBag4> bag = NewBag();
        bag->SetIntegerProperty(vqSysAttrTag_Int024, value);
        ASSERT_EQ(collection->AddPropertyBag(bag.Get()), S_OK);
        held.push_back(bag);
    }
    ComPtr<IvqSysPropertyBag4> without = NewBag();
    ASSERT_EQ(collection->AddPropertyBag(without.Get()), S_OK);

    SysFrameworkLocal::RemoveFilteredItems(collection.Get());
    ComPtr<IvqSysEnumPropertyBag> e;
    e.Attach(ComQueryInterface<IvqSysEnumPropertyBag>(IID_IvqSysEnumPropertyBag, collection.Get()));
    std::vector<LONG> left;
    for (const auto& bag : Drain(e.Get())) left.push_back(Int(bag.Get(), vqSysAttrTag_Int024));
    EXPECT_EQ(left, (std::vector<LONG>{2, -1, -999}));

    // Nothing to remove: the collection is left alone.
    SysFrameworkLocal::RemoveFilteredItems(collection.Get());
    e->Reset();
    EXPECT_EQ(Drain(e.Get()).size(), 3u);
}

}  // namespace
}  // namespace test
}  // namespace zr
