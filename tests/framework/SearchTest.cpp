// The whole-system questions through the exported entry points, with the fixture experts: the
// search for items and properties (merging the bags of one item, stamping item URIs, leaving
// out what cannot be addressed, the filter, the empty answers), the item-name search and the
// expert list.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <list>
#include <string>
#include <vector>

#include "com/CvqSysEnumSTL.h"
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

const ::testing::Environment* const g_hosts = ::testing::AddGlobalTestEnvironment(new testsupport::HostStandIn);

using testsupport::Framework;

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

// --- The same answers served as bags of this module and of another implementation -------

// Experts' answers drawn at random, each served once as bags of this module (read and written
// in place), once as bags of another implementation offering IvqSysPropertyBag up to a version
// drawn per bag, 2 to 4 (reached through their interfaces, or copied below the fourth), and once
// as bags offering only the first version (copied, their values read through the calendar
// form). Every way must give the same answer: the same item URIs, driver slots in the same
// order, the same values and types, and (where the bags let the marks be read) the same marks.
// The slots share GUIDs and tie in precedence, so that bags meet and merge under both outcomes
// of the automatic mode, and type clashes make merges fail part-way.
class SearchWays : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFixtures();
        WritePluginIni(GoodPlugins());
        local_ = std::make_unique<SysFrameworkLocal>(nullptr, static_cast<vqSysFilterMode>(2), framework::NameList());
    }

    uint32_t Below(uint32_t n) {
        seed_ = seed_ * 1103515245u + 12345u;
        return ((seed_ >> 8) & 0xFFFFu) % n;
    }

    // One property of an expert's bag: written with the setter of its type.
    struct Value {
        vqSysAttributeTagID tag;
        int type;  // 1 to 7
        uint32_t v;
        std::u16string text;
    };
    struct Bag {
        int level;  // of the foreign way: 2 to 4
        std::vector<Value> values;
        std::vector<vqSysAttributeTagID> marks;  // after the marks were cleared; none: left as written
        bool clearMarks;
    };
    using Answers = std::vector<std::vector<Bag>>;  // per expert

    Answers Draw() {
        static const char16_t* const kExperts[] = {u"alpha", u"beta", u"gamma", u"delta"};
        static const char16_t* const kTexts[] = {u"Unknown", u"", u"Rack 2", u"rack 2", u"Rack 3"};
        static const LONG kPrecedences[] = {0, 5, 5, 10};
        Answers answers(3);
        for (uint32_t e = 0; e < 3; ++e) {
            const uint32_t count = 1 + Below(4);
            for (uint32_t b = 0; b < count; ++b) {
                Bag bag;
                bag.level = 2 + static_cast<int>(Below(3));
                const uint32_t slots = Below(5) == 0 ? 2 : 1;
                bag.values.push_back({vqSysAttrTag_NumberOfDrivers, 2, slots, {}});
                for (uint32_t i = 0; i < slots; ++i) {
                    // Slot 0 is the expert's own; a second names another expert. Now and then
                    // the expert name is left to the validation's default.
                    const char16_t* expert = i == 0 ? kExperts[e] : kExperts[Below(4)];
                    if (i > 0 || Below(6) != 0) bag.values.push_back({vqSysAttrTag_DriverExpertName0 + i, 6, 0, expert});
                    const std::u16string item = std::u16string(expert).substr(0, 1) + char16_t(u'0' + Below(3));
                    bag.values.push_back({vqSysAttrTag_DriverItemId0 + i, 6, 0, item});
                    if (Below(2) == 0) bag.values.push_back({vqSysAttrTag_DriverUserAlias0 + i, 6, 0, item + u" alias"});
                    const uint32_t guid = Below(6);  // 0 none, 1 the null GUID, else G(1) or G(2)
                    if (guid > 0) bag.values.push_back({vqSysAttrTag_DriverItemGuid0 + i, 5, guid == 1 ? 0 : 1 + guid % 2, {}});
                    bag.values.push_back(
                        {vqSysAttrTag_DriverPrecedence0 + i, 2, static_cast<uint32_t>(kPrecedences[Below(4)]), {}});
                    if (Below(3) == 0) bag.values.push_back({vqSysAttrTag_DriverVersion0 + i, 3, 0x20000u, {}});
                }
                if (Below(2) == 0) bag.values.push_back({vqSysAttrTag_VendorName, 6, 0, kTexts[Below(5)]});
                if (Below(2) == 0) bag.values.push_back({vqSysAttrTag_ModelName, 6, 0, kTexts[Below(5)]});
                if (Below(3) == 0) {
                    const uint32_t services = 1 + Below(3);
                    bag.values.push_back({vqSysAttrTag_NumberOfServices, 2, services, {}});
                    for (uint32_t i = 0; i < services; ++i)
                        bag.values.push_back({vqSysAttrTag_ServiceType0 + i, 3, Below(5), {}});
                }
                // Tags of another group: tag k holds type k % 7 + 1, now and then another.
                for (uint32_t k = 0; k < 14; ++k) {
                    if (Below(3) == 0) continue;
                    const int type = 1 + static_cast<int>(Below(12) == 0 ? Below(7) : k % 7);
                    const uint32_t v = Below(3);
                    bag.values.push_back({0x7E000000u + (k << 12), type, v, kTexts[(v + k) % 5]});
                }
                bag.clearMarks = Below(2) == 0;
                for (uint32_t k = 0; bag.clearMarks && k < 14; k += 1 + Below(6)) bag.marks.push_back(0x7E000000u + (k << 12));
                answers[e].push_back(std::move(bag));
            }
        }
        return answers;
    }

    static void Write(IvqSysPropertyBag4* bag, const Value& p) {
        switch (p.type) {
            case 1:
                bag->SetBooleanProperty(p.tag, p.v == 0 ? FALSE : TRUE);
                break;
            case 2:
                bag->SetIntegerProperty(p.tag, p.tag >= 0x7E000000u && p.v == 0 ? -1 : static_cast<LONG>(p.v));
                break;
            case 3:
                bag->SetUnsignedIntegerProperty(p.tag, p.v);
                break;
            case 4:
                bag->SetDoubleProperty(p.tag, 0.5 * p.v);
                break;
            case 5:
                bag->SetGuidProperty(p.tag, p.v == 0 ? GUID{} : G(p.v));
                break;
            case 6:
                bag->SetStringProperty(p.tag, p.text.c_str());
                break;
            default: {
                // Whole seconds of January 2001 (or the all-zero value): they survive the
                // calendar form.
                const vqSysAttrTimestampUTC t = {{0, p.v == 0 ? 0u : 3187296000u + 100u * p.v, 0, 0}};
                bag->SetTimestampPropertyUTC(p.tag, &t);
                break;
            }
        }
    }

    // Serves the answers one way (0 this module's bags, 1 the drawn versions, 2 the first
    // version only), searches, and gives the answer as text.
    std::string Serve(const Answers& answers, int way, bool marks) {
        static const char* const kFactories[] = {"createAlphaExpert", "createBetaExpert", "createGammaExpert"};
        std::vector<ComPtr<IvqSysPropertyBag4>> held;
        for (size_t e = 0; e < answers.size(); ++e) {
            std::vector<IvqSysPropertyBag*> served;
            for (const Bag& b : answers[e]) {
                ComPtr<IvqSysPropertyBag4> bag = way == 0 ? NewBag() : ForeignBag::Create(way == 1 ? b.level : 1);
                IvqSysPropertyBag4* inner = way == 0 ? bag.Get() : ForeignBag::Of(bag.Get())->Inner();
                for (const Value& p : b.values) Write(inner, p);
                if (b.clearMarks) inner->ClearChangedTags();
                for (vqSysAttributeTagID tag : b.marks) inner->SetChangedTag(tag);
                served.push_back(bag.Get());
                held.push_back(bag);
            }
            Answer(kFactories[e], served);
        }
        std::string out;
        {
            ComPtr<IvqSysPropertyBagCollection> holder;
            CZRComObject<PropertyBagCollection>* results = PropertyBagCollection::Create();
            holder.Attach(static_cast<IvqSysPropertyBagCollection*>(results));
            HRESULT hr = S_OK;
            try {
                hr = local_->SearchForItemsAndProperties(Halden::CzrSystemUrl(),
                                                         zr::test::NameList({"alpha", "beta", "gamma"}),
                                                         vqSysFilter_AllEqual, nullptr, results);
            } catch (long thrown) {
                hr = thrown;
            }
            out = "result " + std::to_string(hr) + "\n";
            for (const ComPtr<IvqSysPropertyBag>& bag : Drain(static_cast<IvqSysEnumPropertyBag*>(results)))
                out += Dump(bag.Get(), marks) + "\n";
        }
        // With the answer gone, the search has given back every reference it took and taken
        // none of the test's: each served bag is held by the test alone.
        for (const ComPtr<IvqSysPropertyBag4>& bag : held) {
            bag->AddRef();
            EXPECT_EQ(bag->Release(), 1u);
        }
        return out;
    }

    static std::string Dump(IvqSysPropertyBag* bag, bool marks) {
        ComPtr<IvqSysPropertyBag4> bag4;
        bag4.Attach(ComQueryInterface<IvqSysPropertyBag4>(IID_IvqSysPropertyBag4, bag));
        if (bag4.Get() == nullptr) return "(not a fourth version)";
        IvqSysEnumPropertyTag* all = nullptr;
        bag4->EnumProperties(&all);
        const std::set<vqSysAttributeTagID> marked = Marked(bag4.Get());
        std::string out;
        char buffer[96];
        for (vqSysAttributeTagID tag : Tags(all)) {
            vqSysAttributeType type{};
            bag4->GetPropertyType(tag, &type);
            BOOL b = 0;
            LONG i = 0;
            DWORD u = 0;
            double d = 0;
            GUID g{};
            vqSysAttrTimestampUTC t{};
            std::string value;
            switch (type) {
                case vqSysAttrType_Boolean:
                    bag4->GetBooleanProperty(tag, &b);
                    value = std::to_string(b);
                    break;
                case vqSysAttrType_Integer:
                    bag4->GetIntegerProperty(tag, &i);
                    value = std::to_string(i);
                    break;
                case vqSysAttrType_UnsignedInteger:
                    bag4->GetUnsignedIntegerProperty(tag, &u);
                    value = std::to_string(u);
                    break;
                case vqSysAttrType_Double:
                    bag4->GetDoubleProperty(tag, &d);
                    value = std::to_string(d);
                    break;
                case vqSysAttrType_GUID:
                    bag4->GetGuidProperty(tag, &g);
                    std::snprintf(buffer, sizeof buffer, "%08x-%04x-%04x-%02x%02x", g.Data1, g.Data2, g.Data3,
                                  g.Data4[0], g.Data4[7]);
                    value = buffer;
                    break;
                case vqSysAttrType_String: {
                    const std::u16string text = Str(bag4.Get(), tag);
                    value = std::string(text.begin(), text.end());
                    break;
                }
                default:
                    bag4->GetTimestampPropertyUTC(tag, &t);
                    std::snprintf(buffer, sizeof buffer, "%x.%x.%x.%x", t.Words[0], t.Words[1], t.Words[2], t.Words[3]);
                    value = buffer;
                    break;
            }
            std::snprintf(buffer, sizeof buffer, "%08x:%d=", tag, static_cast<int>(type));
            out += buffer + value + (marks && marked.count(tag) != 0 ? "*" : "") + "; ";
        }
        return out;
    }

    std::unique_ptr<SysFrameworkLocal> local_;
    uint32_t seed_ = 20;
};

TEST_F(SearchWays, BagsOfThisModuleAndOfAnotherImplementationGiveTheSameAnswer) {
    int merged = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const Answers answers = Draw();
        const std::string own = Serve(answers, 0, true);
        EXPECT_EQ(own, Serve(answers, 1, true));
        // Bags offering only the first version hand over no marks.
        EXPECT_EQ(Serve(answers, 0, false), Serve(answers, 2, false));
        // Several slots in one answer bag: experts' bags met and merged.
        if (own.find("0101e001") != std::string::npos) ++merged;
        if (HasFailure()) break;
    }
    EXPECT_GT(merged, 100);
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
