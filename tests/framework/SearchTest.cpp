// The whole-system questions through the exported entry points, with the fixture experts: the
// search for items and properties (merging the bags of one item, stamping item URIs, leaving
// out what cannot be addressed, the filter, the empty answers), the item-name search and the
// expert list.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "com/CvqSysEnumSTL.h"
#include "framework/SysFramework.h"
#include "tests/experts/ExpertManagerSupport.h"
#include "tests/support/BagFixtures.h"
#include "tests/support/HostStandIn.h"
#include "vqSysAttributeTags.h"

namespace zr {
namespace test {
namespace {

using namespace bagfixtures;

const ::testing::Environment* const g_hosts = ::testing::AddGlobalTestEnvironment(new testsupport::HostStandIn);

struct Framework {
    IvqSysFramework* p = nullptr;
    ~Framework() {
        if (p != nullptr) p->Release();
    }
    IvqSysFramework9* operator->() const { return static_cast<IvqSysFramework9*>(p); }
};

// An expert's bag for one item: its single driver slot, without the item URI (the framework
// writes that), and a vendor.
ComPtr<IvqSysPropertyBag4> ItemBag(const char16_t* expert, const char16_t* item, int guid, LONG precedence,
                                   const char16_t* vendor = u"Vendor") {
    ComPtr<IvqSysPropertyBag4> bag = SlotBag({{expert, item, guid, precedence}});
    bag->DeleteProperty(vqSysAttrTag_ItemURI);
    bag->SetStringProperty(vqSysAttrTag_VendorName, vendor);
    return bag;
}

void Answer(const std::string& factory, const std::vector<IvqSysPropertyBag*>& bags, HRESULT result = S_OK) {
    probe::Configure(factory, [&](probe::ExpertConfig& c) {
        c.searchBags = bags;
        c.results["SearchForItemsAndProperties"] = result;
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

std::vector<std::u16string> Uris(const std::vector<ComPtr<IvqSysPropertyBag>>& bags) {
    std::vector<std::u16string> uris;
    for (const auto& b : bags) uris.push_back(Str(b.Get(), vqSysAttrTag_ItemURI));
    return uris;
}

std::vector<std::u16string> Strings(IvqSysEnumStringList* e) {
    std::vector<std::u16string> out;
    OLECHAR* s = nullptr;
    while (e->Next(1, &s, nullptr) == S_OK) {
        out.emplace_back(s);
        ZRSysFreeString(s);
    }
    return out;
}

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFixtures();
        WritePluginIni(GoodPlugins());
        ASSERT_EQ(zrsysInstantiateFramework(&f_.p), S_OK);
    }

    // Searches; on S_OK the bags of the answer, else none (and no enumerator was handed out).
    HRESULT Search(const WCHAR* uri, std::vector<ComPtr<IvqSysPropertyBag>>* bags,
                   vqSysFilterMode mode = vqSysFilter_AllEqual, IvqSysPropertyBag* filter = nullptr) {
        IvqSysEnumPropertyBag* e = reinterpret_cast<IvqSysEnumPropertyBag*>(1);
        const HRESULT hr = filter == nullptr && mode == vqSysFilter_AllEqual
                               ? f_->SearchForItemsAndProperties(uri, &e)
                               : f_->SearchForItemsAndPropertiesFiltered(uri, mode, filter, &e);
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

TEST_F(SearchTest, BagsOfOneItemMergeIntoOneBagWithOneItemUri) {
    // Alpha and beta report one item (the same slot GUID); alpha reports a second item alone.
    ComPtr<IvqSysPropertyBag4> a1 = ItemBag(u"alpha", u"a1", 1, 10, u"VendorA");
    ComPtr<IvqSysPropertyBag4> a2 = ItemBag(u"alpha", u"a2", 2, 10);
    ComPtr<IvqSysPropertyBag4> b1 = ItemBag(u"beta", u"b1", 1, 5, u"VendorB");
    b1->SetStringProperty(vqSysAttrTag_ModelName, u"ModelB");
    Answer("createAlphaExpert", {a1.Get(), a2.Get()});
    Answer("createBetaExpert", {b1.Get()});

    std::vector<ComPtr<IvqSysPropertyBag>> bags;
    ASSERT_EQ(Search(u"//localhost/alpha,beta", &bags), S_OK);
    ASSERT_EQ(bags.size(), 2u);
    // The answer holds the expert's own objects, stamped by the framework.
    EXPECT_EQ(static_cast<void*>(bags[0].Get()), static_cast<void*>(static_cast<IvqSysPropertyBag*>(a1.Get())));
    EXPECT_EQ(Experts(bags[0].Get()), (std::vector<std::u16string>{u"alpha", u"beta"}));
    EXPECT_EQ(Uris(bags), (std::vector<std::u16string>{UriOf({{u"alpha", u"a1"}, {u"beta", u"b1"}}),
                                                       UriOf({{u"alpha", u"a2"}})}));
    // Automatic merge: the lower precedence of beta keeps alpha's vendor, beta adds its model.
    EXPECT_EQ(Str(bags[0].Get(), vqSysAttrTag_VendorName), u"VendorA");
    EXPECT_EQ(Str(bags[0].Get(), vqSysAttrTag_ModelName), u"ModelB");
    // The bags leave without changed marks.
    for (const auto& bag : bags) {
        ComPtr<IvqSysPropertyBag2> bag2;
        bag2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, bag.Get()));
        ASSERT_NE(bag2.Get(), nullptr);
        EXPECT_TRUE(Marked(bag2.Get()).empty());
    }
    EXPECT_EQ(probe::CountOf("createGammaExpert", "SearchForItemsAndProperties"), 0u);
}

TEST_F(SearchTest, BagsThatCannotBeAddressedAreLeftOutAndTheOthersKept) {
    ComPtr<IvqSysPropertyBag4> first = ItemBag(u"alpha", u"a1", 1, 0);
    ComPtr<IvqSysPropertyBag4> noSlot = NewBag();  // no driver slot: no item URI can be built
    noSlot->SetStringProperty(vqSysAttrTag_VendorName, u"Vendor");
    ComPtr<IvqSysPropertyBag4> badName = ItemBag(u"al/pha", u"a2", 2, 0);  // "/" in an expert name
    ComPtr<IvqSysPropertyBag4> last = ItemBag(u"alpha", u"a3", 3, 0);
    // A bag of another implementation is kept as a framework-owned copy.
    ComPtr<IvqSysPropertyBag4> foreign = ForeignBag::Create(1);
    SetSlots(foreign, {{u"gamma", u"g1", 4, 0}});
    Answer("createAlphaExpert", {first.Get(), noSlot.Get(), badName.Get(), last.Get()});
    Answer("createGammaExpert", {foreign.Get()});

    std::vector<ComPtr<IvqSysPropertyBag>> bags;
    ASSERT_EQ(Search(u"//localhost/alpha,gamma", &bags), S_OK);
    EXPECT_EQ(Uris(bags), (std::vector<std::u16string>{UriOf({{u"alpha", u"a1"}}), UriOf({{u"alpha", u"a3"}}),
                                                       UriOf({{u"gamma", u"g1"}})}));
    ASSERT_EQ(bags.size(), 3u);
    EXPECT_NE(static_cast<void*>(bags[2].Get()), static_cast<void*>(static_cast<IvqSysPropertyBag*>(foreign.Get())));

    // An expert whose every bag is left out answered, though: nothing found.
    Answer("createAlphaExpert", {noSlot.Get()});
    EXPECT_EQ(Search(u"//localhost/alpha", &bags), S_FALSE);
}

TEST_F(SearchTest, BagsFailingTheSchemaAreLeftOutAndTheOthersCompleted) {
    ComPtr<IvqSysPropertyBag4> first = ItemBag(u"alpha", u"a1", 1, 0);
    ComPtr<IvqSysPropertyBag4> missing = ItemBag(u"alpha", u"a2", 2, 0);
    missing->SetBooleanProperty(vqSysAttrTag_HasBusAddress, TRUE);  // asks for a model name
    ComPtr<IvqSysPropertyBag4> mistyped = ItemBag(u"alpha", u"a3", 3, 0);
    mistyped->SetStringProperty(vqSysAttrTag_Double012, u"1.5");
    ComPtr<IvqSysPropertyBag4> last = ItemBag(u"alpha", u"a4", 4, 0);
    Answer("createAlphaExpert", {first.Get(), missing.Get(), mistyped.Get(), last.Get()});

    std::vector<ComPtr<IvqSysPropertyBag>> bags;
    ASSERT_EQ(Search(u"//localhost/alpha", &bags), S_OK);
    EXPECT_EQ(Uris(bags),
              (std::vector<std::u16string>{UriOf({{u"alpha", u"a1"}}), UriOf({{u"alpha", u"a4"}})}));
    // The bags that passed carry the schema's defaults.
    for (const auto& bag : bags) {
        DWORD version = 0;
        EXPECT_EQ(bag->GetUnsignedIntegerProperty(vqSysAttrTag_DriverVersion0, &version), S_OK);
        EXPECT_EQ(version, 0x00010000u);
        BOOL flag = TRUE;
        EXPECT_EQ(bag->GetBooleanProperty(vqSysAttrTag_DriverFlag0, &flag), S_OK);
        EXPECT_EQ(flag, FALSE);
        EXPECT_TRUE(Has(bag.Get(), vqSysAttrTag_ExcludeFromMatching));
    }
}

TEST_F(SearchTest, EmptyAnswersAndErrors) {
    ComPtr<IvqSysPropertyBag4> bag = ItemBag(u"alpha", u"a1", 1, 0);
    struct Case {
        const char* name;
        HRESULT alpha;
        bool alphaThrows;
        HRESULT beta;
        const WCHAR* uri;
        int32_t mode;
        HRESULT expected;
    } cases[] = {
        {"every expert fails", E_FAIL, false, vqSysErr_ItemNotFound, u"//localhost/alpha,beta", 1, E_FAIL},
        {"an exception counts as a failure", S_OK, true, E_FAIL, u"//localhost/alpha,beta", 1, E_FAIL},
        {"every expert answers, nothing found", S_OK, false, S_FALSE, u"//localhost/alpha,beta", 1, S_FALSE},
        {"one fails, one finds nothing", E_FAIL, false, S_OK, u"//localhost/alpha,beta", 1, S_FALSE},
        {"an expert not loaded", S_OK, false, S_OK, u"//localhost/nobody", 1, vqSysErr_ExpertNotFound},
        {"an item segment", S_OK, false, S_OK, u"//localhost/alpha/a1", 1, vqSysErr_InvalidItemUri},
        {"a malformed expert name", S_OK, false, S_OK, u"//localhost/al pha", 1, vqSysErr_InvalidItemUri},
        {"mode 5", S_OK, false, S_OK, u"//localhost/alpha", 5, vqSysErr_InvalidMode},
        {"mode 0", S_OK, false, S_OK, u"//localhost/alpha", 0, vqSysErr_InvalidMode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe::Reset();
        probe::Configure("createAlphaExpert", [&](probe::ExpertConfig& e) {
            e.results["SearchForItemsAndProperties"] = c.alpha;
            if (c.alphaThrows) e.throwsIn.insert("SearchForItemsAndProperties");
        });
        Answer("createBetaExpert", {}, c.beta);
        std::vector<ComPtr<IvqSysPropertyBag>> bags;
        // Mode 2 goes through the filtered entry without a filter bag.
        EXPECT_EQ(Search(c.uri, &bags, static_cast<vqSysFilterMode>(c.mode == 1 ? 2 : c.mode)), c.expected);
    }

    // A name matching no expert beside a loaded one: the loaded one alone is asked.
    probe::Reset();
    Answer("createAlphaExpert", {bag.Get()});
    std::vector<ComPtr<IvqSysPropertyBag>> bags;
    ASSERT_EQ(Search(u"//localhost/alpha,nobody", &bags), S_OK);
    EXPECT_EQ(bags.size(), 1u);

    EXPECT_EQ(f_->SearchForItemsAndProperties(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(f_->SearchForItemsAndPropertiesFiltered(nullptr, vqSysFilter_AllEqual, nullptr, nullptr), E_POINTER);
}

TEST_F(SearchTest, FilterBag) {
    ComPtr<IvqSysPropertyBag4> v1 = ItemBag(u"alpha", u"a1", 1, 0, u"V1");
    ComPtr<IvqSysPropertyBag4> v2 = ItemBag(u"alpha", u"a2", 2, 0, u"V2");
    ComPtr<IvqSysPropertyBag4> v1b = ItemBag(u"beta", u"b1", 3, 0, u"V1");
    Answer("createAlphaExpert", {v1.Get(), v2.Get()});
    Answer("createBetaExpert", {v1b.Get()});
    IvqSysPropertyBag* filter = nullptr;
    ASSERT_EQ(f_->CreateFilterBag(&filter), S_OK);
    ComPtr<IvqSysPropertyBag> filterHolder;
    filterHolder.Attach(filter);
    filter->SetStringProperty(vqSysAttrTag_VendorName, u"V1");

    std::vector<ComPtr<IvqSysPropertyBag>> bags;
    ASSERT_EQ(Search(u"//localhost/alpha,beta", &bags, vqSysFilter_AllEqual, filter), S_OK);
    EXPECT_EQ(Uris(bags), (std::vector<std::u16string>{UriOf({{u"alpha", u"a1"}}), UriOf({{u"beta", u"b1"}})}));
    ASSERT_EQ(Search(u"//localhost/alpha,beta", &bags, vqSysFilter_NoneEqual, filter), S_OK);
    EXPECT_EQ(Uris(bags), (std::vector<std::u16string>{UriOf({{u"alpha", u"a2"}})}));

    // Every item filtered out: nothing found.
    filter->SetStringProperty(vqSysAttrTag_VendorName, u"V2");
    EXPECT_EQ(Search(u"//localhost/alpha", &bags, vqSysFilter_AllEqual, filter), S_OK);
    Answer("createAlphaExpert", {v2.Get()});
    EXPECT_EQ(Search(u"//localhost/alpha", &bags, vqSysFilter_NoneEqual, filter), S_FALSE);
}

TEST_F(SearchTest, AnItemMergedFromSeveralExpertsGetsTheUriOfAllItsSlotsBeforeTheFilter) {
    // Three experts report one item; the last has the highest precedence. The first two also
    // report a second item, which the last does not. The filter asks for the item URI the
    // first item's bag ends with.
    ComPtr<IvqSysPropertyBag4> a = ItemBag(u"alpha", u"a1", 1, 10);
    ComPtr<IvqSysPropertyBag4> b = ItemBag(u"beta", u"b1", 1, 5);
    ComPtr<IvqSysPropertyBag4> c = ItemBag(u"gamma", u"c1", 1, 20);
    ComPtr<IvqSysPropertyBag4> a2 = ItemBag(u"alpha", u"a2", 2, 10);
    ComPtr<IvqSysPropertyBag4> b2 = ItemBag(u"beta", u"b2", 2, 15);
    Answer("createAlphaExpert", {a.Get(), a2.Get()});
    Answer("createBetaExpert", {b.Get(), b2.Get()});
    Answer("createGammaExpert", {c.Get()});
    const std::u16string merged = UriOf({{u"gamma", u"c1"}, {u"alpha", u"a1"}, {u"beta", u"b1"}});

    std::vector<ComPtr<IvqSysPropertyBag>> bags;
    ASSERT_EQ(Search(u"//localhost/alpha,beta,gamma", &bags), S_OK);
    EXPECT_EQ(Uris(bags), (std::vector<std::u16string>{merged, UriOf({{u"beta", u"b2"}, {u"alpha", u"a2"}})}));

    IvqSysPropertyBag* filter = nullptr;
    ASSERT_EQ(f_->CreateFilterBag(&filter), S_OK);
    ComPtr<IvqSysPropertyBag> filterHolder;
    filterHolder.Attach(filter);
    filter->SetStringProperty(vqSysAttrTag_ItemURI, merged.c_str());
    ASSERT_EQ(Search(u"//localhost/alpha,beta,gamma", &bags, vqSysFilter_AllEqual, filter), S_OK);
    EXPECT_EQ(Uris(bags), (std::vector<std::u16string>{merged}));
}

TEST_F(SearchTest, LaterExpertsAreMatchedAgainstTheMergedSlotsInPrecedenceOrder) {
    // The answer's policy lets the first slot whose expert the new bag also names decide. The
    // second expert's merge gives the item a beta slot of higher precedence than its alpha
    // slot, so beta's slot comes first. The last expert disagrees with beta's GUID and agrees
    // with alpha's: read in precedence order its bag is another item; read in the order the
    // slots were merged, the same one.
    ComPtr<IvqSysPropertyBag4> a = SlotBag({{u"alpha", u"a1", 1, 5}});
    ComPtr<IvqSysPropertyBag4> b = SlotBag({{u"beta", u"b1", 2, 20}, {u"alpha", u"a1", 1, 5}});
    ComPtr<IvqSysPropertyBag4> c = SlotBag({{u"beta", u"b1", 3, 20}, {u"alpha", u"a1", 1, 5}, {u"gamma", u"c1", 4, 1}});
    for (IvqSysPropertyBag4* bag : {a.Get(), b.Get(), c.Get()}) bag->DeleteProperty(vqSysAttrTag_ItemURI);
    Answer("createAlphaExpert", {a.Get()});
    Answer("createBetaExpert", {b.Get()});
    Answer("createGammaExpert", {c.Get()});

    std::vector<ComPtr<IvqSysPropertyBag>> bags;
    ASSERT_EQ(Search(u"//localhost/alpha,beta,gamma", &bags), S_OK);
    EXPECT_EQ(Uris(bags), (std::vector<std::u16string>{UriOf({{u"beta", u"b1"}, {u"alpha", u"a1"}}),
                                                       UriOf({{u"beta", u"b1"}, {u"alpha", u"a1"}, {u"gamma", u"c1"}})}));
}

TEST_F(SearchTest, TheDefaultExpertListRestrictsASearchWithoutExpertNames) {
    Framework listed;
    ASSERT_EQ(zrsysInstantiateFramework3(1, nullptr, vqSysFilter_AllEqual, u"beta,gamma", &listed.p), S_OK);
    probe::Reset();
    IvqSysEnumPropertyBag* e = nullptr;
    EXPECT_EQ(listed->SearchForItemsAndProperties(nullptr, &e), S_FALSE);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(probe::CountOf("createAlphaExpert", "SearchForItemsAndProperties"), 0u);
    EXPECT_EQ(probe::CountOf("createBetaExpert", "SearchForItemsAndProperties"), 1u);
    EXPECT_EQ(probe::CountOf("createGammaExpert", "SearchForItemsAndProperties"), 1u);
}

// An enumerator of these names, made anew for every call.
std::function<IvqSysEnumStringList*()> NamesOf(std::vector<std::u16string> names) {
    return [names] {
        auto* list = new std::list<zr::kel::WideString>();
        for (const auto& n : names) list->push_back(zr::kel::WideString(n.c_str()));
        return CvqSysEnumItemNamesSTL::Create(list);
    };
}

void Names(const std::string& factory, std::vector<std::u16string> names, HRESULT result = S_OK) {
    probe::Configure(factory, [&](probe::ExpertConfig& c) {
        c.itemNames = names.empty() ? nullptr : NamesOf(names);
        c.results["SearchForItemNames"] = result;
    });
}

TEST_F(SearchTest, ItemNamesBecomeItemUris) {
    Names("createAlphaExpert", {u"m1", u"a,b"});
    // Names handed back with a failure are still read.
    Names("createBetaExpert", {u"x"}, E_FAIL);
    IvqSysEnumStringList* e = reinterpret_cast<IvqSysEnumStringList*>(1);
    ASSERT_EQ(f_->SearchForItemNames(u"//localhost/alpha,beta", &e), S_OK);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Strings(e), (std::vector<std::u16string>{u"//localhost/alpha/m1", u"//localhost/alpha/a%2Cb",
                                                       u"//localhost/beta/x"}));
    e->Release();

    struct Case {
        const char* name;
        HRESULT alpha, beta;
        const WCHAR* uri;
        HRESULT expected;
    } cases[] = {
        {"no name, an expert answered", S_FALSE, E_FAIL, u"//localhost/alpha,beta", S_FALSE},
        {"no name, no expert answered", E_FAIL, E_NOTIMPL, u"//localhost/alpha,beta", E_FAIL},
        {"an item segment", S_OK, S_OK, u"//localhost/alpha/m1", vqSysErr_InvalidItemUri},
        {"an expert not loaded", S_OK, S_OK, u"//localhost/nobody", vqSysErr_ExpertNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Names("createAlphaExpert", {}, c.alpha);
        Names("createBetaExpert", {}, c.beta);
        e = reinterpret_cast<IvqSysEnumStringList*>(1);
        EXPECT_EQ(f_->SearchForItemNames(c.uri, &e), c.expected);
        EXPECT_EQ(e, nullptr);
    }
    EXPECT_EQ(f_->SearchForItemNames(nullptr, nullptr), E_POINTER);
}

std::vector<std::string> ExpertNames(IvqSysEnumExpertInfo* e) {
    std::vector<std::string> names;
    IvqSysExpertInfo* info = nullptr;
    while (e->Next(1, &info, nullptr) == S_OK) {
        OLECHAR* name = nullptr;
        EXPECT_EQ(info->GetProgrammaticName(&name), S_OK);
        names.push_back(Ascii(zr::kel::WideString(name)));
        ZRSysFreeString(name);
        info->Release();
    }
    return names;
}

TEST_F(SearchTest, EnumSystemExpertsListsTheLoadedExperts) {
    IvqSysEnumExpertInfo* e = nullptr;
    ASSERT_EQ(f_->EnumSystemExperts(nullptr, &e), S_OK);
    EXPECT_EQ(ExpertNames(e), (std::vector<std::string>{"alpha", "beta", "gamma", "delta", "zrsyscfg"}));
    e->Release();
    ASSERT_EQ(f_->EnumSystemExperts(u"//localhost/gamma,nobody,alpha", &e), S_OK);
    EXPECT_EQ(ExpertNames(e), (std::vector<std::string>{"alpha", "gamma"}));  // record order
    e->Release();

    e = reinterpret_cast<IvqSysEnumExpertInfo*>(1);
    EXPECT_EQ(f_->EnumSystemExperts(u"//localhost/nobody", &e), vqSysErr_ExpertNotFound);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(f_->EnumSystemExperts(u"//localhost/alpha/a1", &e), vqSysErr_InvalidItemUri);
    EXPECT_EQ(f_->EnumSystemExperts(nullptr, nullptr), E_POINTER);
}

}  // namespace
}  // namespace test
}  // namespace zr
