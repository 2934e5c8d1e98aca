// One named item through the exported entry points, with the fixture experts: its full bag
// (the named experts asked last first, their bags merged with the first-named winning), a
// refresh of chosen properties (the combined-result rules, what reaches the caller's bag) and
// the cache of parsed item URIs.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/SysFramework.h"
#include "tests/experts/ExpertManagerSupport.h"
#include "tests/support/BagFixtures.h"
#include "tests/support/FrameworkHolder.h"
#include "tests/support/HostStandIn.h"
#include "vqSysAttributeTags.h"

namespace zr {
namespace test {
namespace {

using namespace bagfixtures;

// Runs a real framework object against scripted experts and checks both its answers and the calls
// it makes. Each test configures answers through ItemAnswer or RefreshAnswer, calls the framework
// through f_, then inspects the output bag, the calls logged by probe and sometimes a bag's
// reference count. Factory names such as createAlphaExpert select the expert to script, while item
// URIs use its short name, alpha. The log gathers calls until probe::Reset, so a test with several
// phases resets it and configures its answers again. The host environment is registered during
// static initialisation, before the tests run, and googletest owns it.
const ::testing::Environment* const g_hosts =
    ::testing::AddGlobalTestEnvironment(new testsupport::HostStandIn);

using testsupport::Framework;

// An expert's bag for one item: its single driver slot and a vendor, without item URI.
ComPtr<IvqSysPropertyBag4> ItemBag(const char16_t* expert, const char16_t* item, int guid,
                                   const char16_t* vendor) {
    // The item URI is removed so that one found in an answer later must have been written by the
    // framework.
    ComPtr<IvqSysPropertyBag4> bag = SlotBag({{expert, item, guid, 0}});
    bag->DeleteProperty(vqSysAttrTag_ItemURI);
    bag->SetStringProperty(vqSysAttrTag_VendorName, vendor);
    return bag;
}

// A bag holding only a vendor: what an expert may answer to a refresh.
ComPtr<IvqSysPropertyBag4> VendorBag(const char16_t* vendor) {
    ComPtr<IvqSysPropertyBag4> bag = NewBag();
    bag->SetStringProperty(vqSysAttrTag_VendorName, vendor);
    return bag;
}

// The bag is set per item, but the result is kept per method, so it applies to whatever item this
// expert is asked for. A null bag is stored as well, which scripts an expert that reports success
// and hands out nothing.
void ItemAnswer(const std::string& factory, const std::u16string& item, IvqSysPropertyBag* bag,
                HRESULT result = S_OK) {
    probe::Configure(factory, [&](probe::ExpertConfig& c) {
        c.itemBags[item] = bag;
        c.results["GetPropertiesOfItem"] = result;
    });
}

void RefreshAnswer(const std::string& factory, const std::u16string& item, IvqSysPropertyBag* bag,
                   HRESULT result) {
    probe::Configure(factory, [&](probe::ExpertConfig& c) {
        // A null bag leaves the map alone instead of storing null, so a bag configured earlier for
        // the same item would stay in place.
        if (bag != nullptr) c.refreshBags[item] = bag;
        c.results["PopulateOrRefreshProperties"] = result;
    });
}

// The experts (by factory) that received `method`, in call order.
std::vector<std::string> Asked(const std::string& method) {
    // An expert asked twice is listed twice, so comparing the whole list checks order and number
    // of calls together.
    std::vector<std::string> who;
    for (const probe::Call& call : probe::Calls()) {
        if (call.method == method) who.push_back(call.expert);
    }
    return who;
}

// The details of the refreshes `factory` received.
std::vector<std::string> RefreshDetails(const std::string& factory) {
    std::vector<std::string> details;
    for (const probe::Call& call : probe::Calls()) {
        if (call.expert == factory && call.method == "PopulateOrRefreshProperties")
            details.push_back(call.detail);
    }
    return details;
}

// Release returns the count that remains, so the pair reads the count without changing it. The
// number includes the test's own reference and means something only while no other thread uses the
// object.
ULONG RefsOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

class ItemTest : public ::testing::Test {
protected:
    // The plugin list is written before the framework is created, and the log is cleared
    // afterwards so that calls made while starting up do not appear in Asked. If creation fails,
    // the ASSERT keeps googletest from running the test body with a null f_.p.
    void SetUp() override {
        InstallFixtures();
        // Registering a notification callback needs an expert that raises events.
        std::vector<Section> plugins = GoodPlugins();
        plugins.push_back(Plugin("plugplay", "createPlugPlayExpert"));
        WritePluginIni(plugins);
        ASSERT_EQ(zrsysInstantiateFramework(&f_.p), S_OK);
        probe::Reset();
    }

    // A client's bag addressing item a1 of alpha and b1 of beta.
    ComPtr<IvqSysPropertyBag4> ClientBag(std::u16string uri = UriOf({{u"alpha", u"a1"}, {u"beta", u"b1"}})) {
        // The bag carries nothing but the URI, so any other property found in it after a refresh
        // was written by the framework.
        ComPtr<IvqSysPropertyBag4> bag = NewBag();
        bag->SetStringProperty(vqSysAttrTag_ItemURI, uri.c_str());
        return bag;
    }

    // Asks for the vendor name alone by default, the property that VendorBag supplies, and does
    // not allow asynchronous answers.
    HRESULT Refresh(IvqSysPropertyBag* bag, std::vector<vqSysAttributeTagID> tags = {vqSysAttrTag_VendorName},
                    BOOL allow = FALSE) {
        return f_->PopulateOrRefreshProperties(bag, static_cast<ULONG>(tags.size()), tags.data(), allow);
    }

    Framework f_;
};

// Both experts give a vendor but only beta gives a model. The merged bag must show VendorA,
// although alpha answers second, and still keep ModelB, because winning applies per property and
// not per bag.
TEST_F(ItemTest, PropertiesAskTheLastNamedFirstAndTheFirstNamedWins) {
    ComPtr<IvqSysPropertyBag4> a1 = ItemBag(u"alpha", u"a1", 1, u"VendorA");
    ComPtr<IvqSysPropertyBag4> b1 = ItemBag(u"beta", u"b1", 1, u"VendorB");
    b1->SetStringProperty(vqSysAttrTag_ModelName, u"ModelB");
    ItemAnswer("createAlphaExpert", u"a1", a1.Get());
    ItemAnswer("createBetaExpert", u"b1", b1.Get());

    const std::u16string uri = UriOf({{u"alpha", u"a1"}, {u"beta", u"b1"}});
    IvqSysPropertyBag* out = reinterpret_cast<IvqSysPropertyBag*>(1);
    ASSERT_EQ(f_->GetPropertiesOfItem(uri.c_str(), &out), S_OK);
    ComPtr<IvqSysPropertyBag> bag;
    // Attach takes over the reference that the call returned without adding another.
    bag.Attach(out);
    EXPECT_EQ(Asked("GetPropertiesOfItem"),
              (std::vector<std::string>{"createBetaExpert", "createAlphaExpert"}));
    EXPECT_EQ(Str(bag.Get(), vqSysAttrTag_VendorName), u"VendorA");
    EXPECT_EQ(Str(bag.Get(), vqSysAttrTag_ModelName), u"ModelB");
    // One driver slot from each expert: merging must add beta's slot, not overwrite it with
    // alpha's.
    EXPECT_EQ(Experts(bag.Get()).size(), 2u);
    EXPECT_NE(Str(bag.Get(), vqSysAttrTag_ItemURI), u"");
    ComPtr<IvqSysPropertyBag2> bag2;
    bag2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, bag.Get()));
    ASSERT_NE(bag2.Get(), nullptr);
    // The merge writes into a bag, but the client must receive it without changed marks; otherwise
    // those properties would look like edits of its own.
    EXPECT_TRUE(Marked(bag2.Get()).empty());

    // An item found under its alias is the item asked for.
    ComPtr<IvqSysPropertyBag4> aliased = ItemBag(u"alpha", u"other", 1, u"VendorA");
    // The item id is "other" and the alias "A1", while the URI asks for "a1": the match is through
    // the alias and ignores case.
    aliased->SetStringProperty(vqSysAttrTag_DriverUserAlias0, u"A1");
    ItemAnswer("createAlphaExpert", u"a1", aliased.Get());
    const std::u16string single = UriOf({{u"alpha", u"a1"}});
    ASSERT_EQ(f_->GetPropertiesOfItem(single.c_str(), &out), S_OK);
    // Only the result matters here, so the returned reference is dropped at once.
    out->Release();
}

// The call is all or nothing. In the cases that reach the experts beta answers first and
// successfully, then alpha spoils the request, and the client must get the error with a null
// output instead of beta's half of the item.
TEST_F(ItemTest, PropertiesFailures) {
    ComPtr<IvqSysPropertyBag4> good = ItemBag(u"beta", u"b1", 1, u"VendorB");
    ComPtr<IvqSysPropertyBag4> stranger = ItemBag(u"alpha", u"other", 1, u"VendorA");
    // Neither the id "other" nor this alias equals the requested "a1", so the framework must not
    // accept the bag as that item.
    stranger->SetStringProperty(vqSysAttrTag_DriverUserAlias0, u"alias");
    ComPtr<IvqSysPropertyBag4> invalid = ItemBag(u"alpha", u"a1", 1, u"VendorA");
    invalid->SetBooleanProperty(vqSysAttrTag_HasBusAddress, TRUE);  // asks for a model name
    ComPtr<IvqSysPropertyBag4> noId = NewBag();
    noId->SetStringProperty(vqSysAttrTag_VendorName, u"VendorA");
    const std::u16string both = UriOf({{u"alpha", u"a1"}, {u"beta", u"b1"}});
    struct Case {
        const char* name;
        std::u16string uri;
        IvqSysPropertyBag* alphaBag;
        HRESULT alphaResult;
        HRESULT expected;
    } cases[] = {
        {"a later expert fails", both, good.Get(), E_ACCESSDENIED, E_ACCESSDENIED},
        {"an item under another name and alias", both, stranger.Get(), S_OK, E_FAIL},
        {"a bag failing validation", both, invalid.Get(), S_OK, vqSysErr_PropertyNotFound},
        {"a bag without item id", both, noId.Get(), S_OK, vqSysErr_PropertyNotFound},
        {"a success without a bag", both, nullptr, S_OK, vqSysErr_PropertyNotFound},
        {"no item names", u"//localhost/alpha", good.Get(), S_OK, vqSysErr_InvalidItemUri},
        {"an expert not loaded", UriOf({{u"zeta", u"z1"}}), good.Get(), S_OK, vqSysErr_ExpertNotFound},
        {"a remote target", u"//peer.example/alpha/a1", good.Get(), S_OK, E_NOTIMPL},
    };
    ItemAnswer("createBetaExpert", u"b1", good.Get());
    // Taken after beta's answer is configured, so that each case is measured against the same
    // starting count.
    const ULONG goodRefs = RefsOf(good.Get());
    for (const Case& c : cases) {
        ItemAnswer("createAlphaExpert", u"a1", c.alphaBag, c.alphaResult);
        // A non-null start value: the null check below passes only if the framework clears the
        // output itself on failure.
        IvqSysPropertyBag* out = reinterpret_cast<IvqSysPropertyBag*>(1);
        EXPECT_EQ(f_->GetPropertiesOfItem(c.uri.c_str(), &out), c.expected) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
        // The first answer, already taken in, was given back.
        EXPECT_EQ(RefsOf(good.Get()), goodRefs) << c.name;
    }
    EXPECT_EQ(f_->GetPropertiesOfItem(both.c_str(), nullptr), E_POINTER);
}

// Pins how two answers become one result. Any success outranks the failures, and S_FALSE from
// either expert outranks S_OK. A soft failure outranks other failures but yields to a success. If
// everything fails, the first error in asking order counts, except that item not found is reported
// only when no expert gave another error. For example, beta's item not found followed by alpha's
// access denied gives access denied.
TEST_F(ItemTest, RefreshCombinedResults) {
    const HRESULT soft = vqSysErr_RefreshSoftFailure;
    // Beta, named last, is asked first.
    struct Case {
        const char* name;
        HRESULT beta;
        bool betaBag;
        HRESULT alpha;
        bool alphaBag;
        HRESULT expected;
        const char16_t* vendor;  // in the caller's bag afterwards; null: none written
    } cases[] = {
        {"both succeed, the first named wins", S_OK, true, S_OK, true, S_OK, u"VendorA"},
        {"S_FALSE after S_OK", S_OK, true, S_FALSE, true, S_FALSE, u"VendorA"},
        {"S_OK after S_FALSE", S_FALSE, true, S_OK, true, S_FALSE, u"VendorA"},
        {"every expert: item not found", vqSysErr_ItemNotFound, false, vqSysErr_ItemNotFound, false,
         vqSysErr_ItemNotFound, nullptr},
        {"the first failure other than item not found", vqSysErr_ItemNotFound, false, E_ACCESSDENIED, false,
         E_ACCESSDENIED, nullptr},
        {"the first failure in asking order", E_ACCESSDENIED, false, E_FAIL, false, E_ACCESSDENIED, nullptr},
        {"a soft failure's bag is used", soft, true, E_FAIL, false, soft, u"VendorB"},
        {"a plain success replaces a soft failure", soft, true, S_OK, true, S_OK, u"VendorA"},
        {"a failed expert's bag is dropped", E_FAIL, true, S_OK, false, S_OK, nullptr},
        {"a later failed expert's bag is dropped", S_OK, true, E_FAIL, true, S_OK, u"VendorB"},
    };
    for (const Case& c : cases) {
        // Empties the log so that the check of the asking order below sees this case's two calls
        // only.
        probe::Reset();
        // New answers each time: the first bag taken in collects the later ones.
        ComPtr<IvqSysPropertyBag4> fromAlpha = VendorBag(u"VendorA");
        ComPtr<IvqSysPropertyBag4> fromBeta = VendorBag(u"VendorB");
        RefreshAnswer("createBetaExpert", u"b1", c.betaBag ? fromBeta.Get() : nullptr, c.beta);
        RefreshAnswer("createAlphaExpert", u"a1", c.alphaBag ? fromAlpha.Get() : nullptr, c.alpha);
        ComPtr<IvqSysPropertyBag4> bag = ClientBag();
        EXPECT_EQ(Refresh(bag.Get()), c.expected) << c.name;
        // Absence is checked explicitly: in "a failed expert's bag is dropped" the combined result
        // is S_OK, yet beta's VendorB must not reach the client, and alpha supplied no bag.
        if (c.vendor == nullptr) {
            EXPECT_FALSE(Has(bag.Get(), vqSysAttrTag_VendorName)) << c.name;
        } else {
            EXPECT_EQ(Str(bag.Get(), vqSysAttrTag_VendorName), c.vendor) << c.name;
        }
        // Both experts are asked in every case, so neither an early failure nor an early success
        // may end the round.
        EXPECT_EQ(Asked("PopulateOrRefreshProperties"),
                  (std::vector<std::string>{"createBetaExpert", "createAlphaExpert"}))
            << c.name;
    }
}

// The expert answers with more than it was asked for, a model besides the vendor. Only the vendor
// may reach the client's bag, and the soft failure must still come back as the result although its
// data was used.
TEST_F(ItemTest, RefreshWritesOnlyTheRequestedTags) {
    ComPtr<IvqSysPropertyBag4> answer = VendorBag(u"VendorA");
    answer->SetStringProperty(vqSysAttrTag_ModelName, u"ModelA");
    RefreshAnswer("createAlphaExpert", u"a1", answer.Get(), vqSysErr_RefreshSoftFailure);
    ComPtr<IvqSysPropertyBag4> bag = ClientBag(UriOf({{u"alpha", u"a1"}}));
    EXPECT_EQ(Refresh(bag.Get()), vqSysErr_RefreshSoftFailure);
    EXPECT_EQ(Str(bag.Get(), vqSysAttrTag_VendorName), u"VendorA");
    EXPECT_FALSE(Has(bag.Get(), vqSysAttrTag_ModelName));
}

TEST_F(ItemTest, RefreshArgumentsAndTheTagsTheFrameworkKeeps) {
    ComPtr<IvqSysPropertyBag4> bag = ClientBag(UriOf({{u"alpha", u"a1"}}));
    const vqSysAttributeTagID tag = vqSysAttrTag_VendorName;
    EXPECT_EQ(f_->PopulateOrRefreshProperties(nullptr, 1, &tag, FALSE), E_POINTER);
    EXPECT_EQ(f_->PopulateOrRefreshProperties(bag.Get(), 1, nullptr, FALSE), E_POINTER);
    // A count of zero is refused with E_FAIL even though the tag pointer is valid, unlike the null
    // pointers above, which give E_POINTER.
    EXPECT_EQ(f_->PopulateOrRefreshProperties(bag.Get(), 0, &tag, FALSE), E_FAIL);
    // These describe the item's address and its driver slots, which the framework maintains
    // itself. The entry with + 3 shows that expert names beyond the first slot are refused too.
    for (vqSysAttributeTagID kept :
         {vqSysAttrTag_ItemURI, vqSysAttrTag_NumberOfDrivers, vqSysAttrTag_DriverExpertName0,
          vqSysAttributeTagID(vqSysAttrTag_DriverExpertName0 + 3)}) {
        // One such tag refuses the whole request, although the vendor name beside it is
        // acceptable.
        EXPECT_EQ(Refresh(bag.Get(), {vqSysAttrTag_VendorName, kept}), E_FAIL) << std::hex << kept;
    }
    // The refusals come before any expert is called, so bad arguments cannot cause a partial
    // refresh.
    EXPECT_TRUE(Asked("PopulateOrRefreshProperties").empty());

    // An item id is served; with nobody registered to hear, asynchronous answers are not allowed.
    RefreshAnswer("createAlphaExpert", u"a1", nullptr, S_OK);
    // The client passes TRUE, but the recorded detail ends in 0: the framework turned the
    // permission off before it reached the expert. An S_OK without a bag still counts as a
    // success.
    EXPECT_EQ(Refresh(bag.Get(), {vqSysAttributeTagID(vqSysAttrTag_DriverItemId0 + 1)}, TRUE), S_OK);
    EXPECT_EQ(RefreshDetails("createAlphaExpert"), (std::vector<std::string>{"a1 1 0"}));

    // A bag whose item URI is missing or malformed.
    ComPtr<IvqSysPropertyBag4> noUri = NewBag();
    EXPECT_EQ(Refresh(noUri.Get()), vqSysErr_PropertyNotFound);
    ComPtr<IvqSysPropertyBag4> noItems = ClientBag(u"//localhost/alpha");
    // Checks only that the call does not report S_OK, not which code it returns.
    EXPECT_NE(Refresh(noItems.Get()), S_OK);
}

// Lives on the test's stack, hence the constant counts: releasing it must not delete it.
struct Handler : IvqSysNotificationHandler {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT NotifyOstraEvent(void*, vqSysNotifyEventType, IvqSysEnumStringList*) override { return S_OK; }
};

// The same request is sent twice with permission for asynchronous answers. The last figure of the
// detail is 1 while a handler is registered and 0 once it is gone, so the framework decides this
// anew for each call.
TEST_F(ItemTest, RefreshAllowsAsynchronousAnswersOnlyToAListeningClient) {
    Handler handler;
    ASSERT_EQ(f_->RegisterNotificationCallback(nullptr, &handler, nullptr), S_OK);
    ComPtr<IvqSysPropertyBag4> bag = ClientBag(UriOf({{u"alpha", u"a1"}}));
    // The result is not checked because no answer is configured; only what reaches the expert
    // matters.
    Refresh(bag.Get(), {vqSysAttrTag_VendorName}, TRUE);
    // A null handler ends the registration. It also has to end before `handler` leaves scope,
    // since the framework lives longer than this test body.
    ASSERT_EQ(f_->RegisterNotificationCallback(nullptr, nullptr, nullptr), S_OK);
    Refresh(bag.Get(), {vqSysAttrTag_VendorName}, TRUE);
    EXPECT_EQ(RefreshDetails("createAlphaExpert"), (std::vector<std::string>{"a1 1 1", "a1 1 0"}));
}

// For a system attribute, an expert's E_NOTIMPL makes the framework ask that expert for its full
// bag and take the value from there. Here this yields VendorA, which wins over beta's VendorB
// because alpha is named first, just as with an ordinary refresh answer.
TEST_F(ItemTest, RefreshFallsBackToTheFullBagOfAnExpertThatCannotRefreshSystemAttributes) {
    ComPtr<IvqSysPropertyBag4> fromBeta = VendorBag(u"VendorB");
    RefreshAnswer("createBetaExpert", u"b1", fromBeta.Get(), S_OK);
    RefreshAnswer("createAlphaExpert", u"a1", nullptr, E_NOTIMPL);
    ComPtr<IvqSysPropertyBag4> full = ItemBag(u"alpha", u"a1", 1, u"VendorA");
    ItemAnswer("createAlphaExpert", u"a1", full.Get());
    ComPtr<IvqSysPropertyBag4> bag = ClientBag();
    EXPECT_EQ(Refresh(bag.Get()), S_OK);
    // Only alpha is asked for the full bag; beta could refresh and must not be queried again.
    EXPECT_EQ(Asked("GetPropertiesOfItem"), (std::vector<std::string>{"createAlphaExpert"}));
    EXPECT_EQ(Str(bag.Get(), vqSysAttrTag_VendorName), u"VendorA");

    // A tag outside the system attributes gets no fallback.
    probe::Reset();
    RefreshAnswer("createBetaExpert", u"b1", fromBeta.Get(), S_OK);
    RefreshAnswer("createAlphaExpert", u"a1", nullptr, E_NOTIMPL);
    // Beta's success alone makes the result S_OK, so alpha's E_NOTIMPL stays hidden from the
    // client.
    EXPECT_EQ(Refresh(bag.Get(), {0x02000000u}), S_OK);
    EXPECT_TRUE(Asked("GetPropertiesOfItem").empty());
}

// Alpha answers with an alias for slot 0 but does not say whose slot it is. The framework
// completes the answer with the expert name and item id from the requested URI and a driver count
// of 1.
TEST_F(ItemTest, RefreshOfDriverTagsGivesASlotToABagWithout) {
    ComPtr<IvqSysPropertyBag4> answer = NewBag();
    answer->SetStringProperty(vqSysAttrTag_DriverUserAlias0, u"Alias");
    RefreshAnswer("createAlphaExpert", u"a1", answer.Get(), S_OK);
    ComPtr<IvqSysPropertyBag4> bag = ClientBag(UriOf({{u"alpha", u"a1"}}));
    EXPECT_EQ(Refresh(bag.Get(), {vqSysAttrTag_DriverUserAlias0}), S_OK);
    // These look at the expert's own bag, not the client's: the slot is written into the object
    // that the expert handed over.
    EXPECT_EQ(Str(answer.Get(), vqSysAttrTag_DriverExpertName0), u"alpha");
    EXPECT_EQ(Str(answer.Get(), vqSysAttrTag_DriverItemId0), u"a1");
    EXPECT_EQ(Int(answer.Get(), vqSysAttrTag_NumberOfDrivers), 1);
    EXPECT_EQ(Str(bag.Get(), vqSysAttrTag_DriverUserAlias0), u"Alias");
}

// Follows one bag through caching: begin, repeated begin, use, end, repeated end, and finally the
// framework's destruction with an entry still cached. The reference count shows at each stage
// whether the cache holds the bag.
TEST_F(ItemTest, CachedItemUriData) {
    ComPtr<IvqSysPropertyBag4> bag = ClientBag(UriOf({{u"alpha", u"a1"}}));
    const ULONG refs = RefsOf(bag.Get());
    EXPECT_EQ(f_->BeginCachingPropertyBagUriData(nullptr), E_POINTER);
    EXPECT_EQ(f_->EndCachingPropertyBagUriData(nullptr), E_POINTER);
    EXPECT_EQ(f_->BeginCachingPropertyBagUriData(bag.Get()), S_OK);
    // Caching is not counted: a second begin answers S_FALSE and adds no reference, so a single
    // end is enough to remove the entry.
    EXPECT_EQ(f_->BeginCachingPropertyBagUriData(bag.Get()), S_FALSE);
    EXPECT_EQ(RefsOf(bag.Get()), refs + 1);  // the cache holds its key

    // The cached item URI is used, whatever the bag says now.
    bag->SetStringProperty(vqSysAttrTag_ItemURI, UriOf({{u"gamma", u"g1"}}).c_str());
    EXPECT_EQ(Refresh(bag.Get()), S_OK);  // alpha answers S_OK without a bag
    EXPECT_EQ(Asked("PopulateOrRefreshProperties"), (std::vector<std::string>{"createAlphaExpert"}));

    EXPECT_EQ(f_->EndCachingPropertyBagUriData(bag.Get()), S_OK);
    EXPECT_EQ(f_->EndCachingPropertyBagUriData(bag.Get()), S_FALSE);
    EXPECT_EQ(RefsOf(bag.Get()), refs);
    // Removes alpha's earlier call from the log, so the check below sees only the refresh made
    // after caching ended.
    probe::Reset();
    // With the entry gone the URI is read from the bag again, and the request goes to gamma.
    Refresh(bag.Get());
    EXPECT_EQ(Asked("PopulateOrRefreshProperties"), (std::vector<std::string>{"createGammaExpert"}));

    // Only bags of the local system with a readable item URI are cached.
    ComPtr<IvqSysPropertyBag4> noUri = NewBag();
    EXPECT_EQ(f_->BeginCachingPropertyBagUriData(noUri.Get()), vqSysErr_PropertyNotFound);
    ComPtr<IvqSysPropertyBag4> remote = ClientBag(u"//peer.example/alpha/a1");
    EXPECT_EQ(f_->BeginCachingPropertyBagUriData(remote.Get()), E_INVALIDARG);
    ComPtr<IvqSysPropertyBag4> malformed = ClientBag(u"//localhost/al,,pha");
    EXPECT_EQ(f_->BeginCachingPropertyBagUriData(malformed.Get()), vqSysErr_InvalidItemUri);

    // The framework's end gives the cache's references back.
    EXPECT_EQ(f_->BeginCachingPropertyBagUriData(bag.Get()), S_OK);
    f_.p->Release();
    // The reference was given back by hand on the line before, so the destructor of Framework must
    // not release it again.
    f_.p = nullptr;
    EXPECT_EQ(RefsOf(bag.Get()), refs);
}

// Several threads refresh one cached bag for the first time at once while another ends and
// begins its caching: every refresh asks alpha, and nothing is used after it was freed.
TEST_F(ItemTest, ItemCacheConcurrency) {
    ComPtr<IvqSysPropertyBag4> answer = VendorBag(u"VendorA");
    RefreshAnswer("createAlphaExpert", u"a1", answer.Get(), S_OK);
    ComPtr<IvqSysPropertyBag4> bag = ClientBag(UriOf({{u"alpha", u"a1"}}));
    ASSERT_EQ(f_->BeginCachingPropertyBagUriData(bag.Get()), S_OK);
    constexpr int k_Threads = 4;
    constexpr int k_Rounds = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_Threads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < k_Rounds; ++i) EXPECT_EQ(Refresh(bag.Get()), S_OK);
        });
    }
    // One thread alone ends and begins the caching, competing with the refreshes for the same
    // entry. Its last step is a begin, so the bag is still cached when the test body ends and the
    // framework gives that reference back.
    threads.emplace_back([&] {
        for (int i = 0; i < k_Rounds; ++i) {
            f_->EndCachingPropertyBagUriData(bag.Get());
            f_->BeginCachingPropertyBagUriData(bag.Get());
        }
    });
    // The lambdas capture the test's locals by reference, so all threads must finish before those
    // go away, and before the calls are counted.
    for (std::thread& t : threads) t.join();
    // With 4 threads of 50 rounds, exactly 200 calls must be logged: none lost and none repeated.
    EXPECT_EQ(probe::CountOf("createAlphaExpert", "PopulateOrRefreshProperties"),
              static_cast<size_t>(k_Threads * k_Rounds));
}

}  // namespace
}  // namespace test
}  // namespace zr
