// The configuration import into a system of scripted fixture experts: a configuration taken
// from the system (each item's bag with the values a client changed marked), imported back
// into the same system, into a changed one, with validate-only and applied. The experts'
// matching answers are scripted per call, one call per source item in source URI order.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "framework/SysFramework.h"
#include "tests/experts/ExpertManagerSupport.h"
#include "tests/support/BagFixtures.h"
#include "tests/support/FrameworkHolder.h"
#include "tests/support/TakenText.h"
#include "tests/support/HostStandIn.h"
#include "vqSysAttributeTags.h"

namespace zr {
namespace test {
namespace {

using namespace bagfixtures;
using probe::Answer;

const ::testing::Environment* const g_hosts =
    ::testing::AddGlobalTestEnvironment(new testsupport::HostStandIn);

using testsupport::Framework;

using zr::testsupport::Take;

struct Row {
    std::u16string source;
    std::u16string destination;
    vqSysImportItemMode mode;
    HRESULT result;
    std::u16string detail;
};

bool operator==(const Row& a, const Row& b) {
    return a.source == b.source && a.destination == b.destination && a.mode == b.mode && a.result == b.result;
}

std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << Ascii(kel::WideString(r.source.c_str())) << " -> "
              << Ascii(kel::WideString(r.destination.c_str())) << " mode " << r.mode << " result 0x"
              << std::hex << static_cast<uint32_t>(r.result) << std::dec;
}

std::vector<Row> Rows(IvqSysEnumImportResult* e) {
    std::vector<Row> rows;
    for (;;) {
        IvqSysImportResult* r = nullptr;
        if (e->Next(1, &r, nullptr) != S_OK) break;
        Row row{};
        OLECHAR* s = nullptr;
        r->GetSourceItemURI(&s);
        row.source = Take(s);
        r->GetDestinationItemURI(&s);
        row.destination = Take(s);
        r->GetDetailedResult(&s);
        row.detail = Take(s);
        LONG result = 0;
        r->GetResult(&row.mode, &result);
        row.result = result;
        r->Release();
        rows.push_back(row);
    }
    return rows;
}

ComPtr<IvqSysEnumPropertyBag> Bags(const std::vector<ComPtr<IvqSysPropertyBag4>>& bags) {
    IvqSysPropertyBagCollection* c = nullptr;
    EXPECT_EQ(zrsysCreatePropertyBagCollection(&c), S_OK);
    for (const auto& b : bags) EXPECT_EQ(c->AddPropertyBag(b.Get()), S_OK);
    ComPtr<IvqSysEnumPropertyBag> e;
    e.Attach(ComQueryInterface<IvqSysEnumPropertyBag>(IID_IvqSysEnumPropertyBag, c));
    c->Release();
    return e;
}

std::u16string U(const char16_t* item) {
    return UriOf({{u"alpha", item}});
}

// Answers of GetMatchingItems: the expert's best item (null: none) and the create-new modes.
Answer Match(const char16_t* best, DWORD createNewModes = 0) {
    Answer a;
    if (best != nullptr) a.text = std::u16string(best);
    a.createNewModes = createNewModes;
    return a;
}

Answer Tags(std::vector<uint32_t> tags) {
    Answer a;
    a.tags = std::move(tags);
    return a;
}

constexpr vqSysImportItemMode k_Existing = vqSysImportItemMode_Existing;
constexpr vqSysImportItemMode k_Skip = vqSysImportItemMode_DoNotImport;

class ImportSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFixtures();
        WritePluginIni({Plugin("alpha", "createAlphaExpert"), Plugin("beta", "createBetaExpert")});
        probe::Configure("createAlphaExpert", [](probe::ExpertConfig& c) {
            c.offersImportExport = true;
            c.offersCreateDelete = true;
            // The expert accepts the settings the tests change.
            c.answers["ValidatePropertyChanges"] = {Tags({vqSysAttrTag_String02D})};
        });
        ASSERT_EQ(zrsysInstantiateFramework(&f_.p), S_OK);
    }

    // The system: alpha's items, as its search reports them.
    void System(std::initializer_list<Slot> items) {
        system_.clear();
        for (const Slot& s : items) {
            ComPtr<IvqSysPropertyBag4> bag = ItemBag(s);
            system_.push_back(bag);
        }
        probe::Configure("createAlphaExpert", [&](probe::ExpertConfig& c) {
            c.searchBags.clear();
            for (const auto& b : system_) c.searchBags.push_back(b.Get());
        });
    }

    static ComPtr<IvqSysPropertyBag4> ItemBag(const Slot& s) {
        ComPtr<IvqSysPropertyBag4> bag = SlotBag({s});
        bag->DeleteProperty(vqSysAttrTag_ItemURI);
        bag->SetStringProperty(vqSysAttrTag_VendorName, u"Vendor");
        bag->SetUnsignedIntegerProperty(vqSysAttrTag_ModelNumber, 7);
        bag->SetBooleanProperty(vqSysAttrTag_ExcludeFromMatching, FALSE);
        bag->ClearChangedTags();
        return bag;
    }

    // A configuration item as a client edited it: the item's values, its URI, and each change
    // marked.
    // `setting` (null: none) is the item's changed setting (vqSysAttrTag_String02D).
    static ComPtr<IvqSysPropertyBag4> Source(const Slot& s, const char16_t* setting) {
        ComPtr<IvqSysPropertyBag4> bag = ItemBag(s);
        bag->SetStringProperty(vqSysAttrTag_ItemURI, U(s.item).c_str());
        bag->ClearChangedTags();
        if (setting != nullptr) bag->SetStringProperty(vqSysAttrTag_String02D, setting);
        return bag;
    }

    void Script(const std::string& method, std::vector<Answer> answers,
                const char* factory = "createAlphaExpert") {
        probe::Configure(factory, [&](probe::ExpertConfig& c) { c.answers[method] = answers; });
    }

    HRESULT Import(const std::vector<ComPtr<IvqSysPropertyBag4>>& source, vqSysImportSystemMode mode,
                   BOOL validateOnly, std::vector<Row>* rows,
                   const std::vector<vqSysItemImportOption>& options = {}, BOOL* restart = nullptr,
                   const WCHAR* uri = u"//localhost/alpha") {
        ComPtr<IvqSysEnumPropertyBag> src = Bags(source);
        IvqSysEnumImportResult* e = nullptr;
        BOOL flag = 7;
        const HRESULT hr =
            f_->ImportConfiguration(uri, src.Get(), nullptr, mode, static_cast<ULONG>(options.size()),
                                    options.empty() ? nullptr : options.data(), validateOnly, &flag, &e);
        if (restart != nullptr) *restart = flag;
        rows->clear();
        if (e != nullptr) {
            *rows = Rows(e);
            e->Release();
        }
        return hr;
    }

    size_t Calls(const std::string& method) { return probe::CallsOf(method, "createAlphaExpert").size(); }

    Framework f_;
    std::vector<ComPtr<IvqSysPropertyBag4>> system_;
};

TEST_F(ImportSystemTest, TheSameSystemValidateOnlyPlacesEveryItemOnItselfAndChangesNothing) {
    System({{u"alpha", u"a1", 1, 10}, {u"alpha", u"a2", 2, 10}});
    Script("GetMatchingItems", {Match(u"a1"), Match(u"a2")});
    std::vector<Row> rows;
    // a2's source carries no change.
    EXPECT_EQ(Import({Source({u"alpha", u"a2", 2, 10}, nullptr), Source({u"alpha", u"a1", 1, 10}, u"New")},
                     vqSysImportSystemMode_ExistingOnly, TRUE, &rows),
              S_OK);
    EXPECT_EQ(rows, (std::vector<Row>{{U(u"a1"), U(u"a1"), k_Existing, S_FALSE, u""},
                                      {U(u"a2"), U(u"a2"), k_Existing, S_OK, u""}}));
    // Only matching and validation reached the expert: a1's change was validated, a2 had none.
    EXPECT_EQ(Calls("GetMatchingItems"), 2u);
    const std::vector<probe::Call> validated = probe::CallsOf("ValidatePropertyChanges", "createAlphaExpert");
    ASSERT_EQ(validated.size(), 1u);
    EXPECT_EQ(validated[0].Arg("itemName"), "a1");
    for (const char* applying :
         {"PersistPropertyChanges2", "PersistPropertyChanges", "CreateNewItem", "RenameAlias"}) {
        EXPECT_EQ(Calls(applying), 0u) << applying;
    }
}

TEST_F(ImportSystemTest, ResultsComeSortedBySourceUriIgnoringCase) {
    System({});
    std::vector<Row> rows;
    EXPECT_EQ(Import({Source({u"alpha", u"b", 3, 0}, nullptr), Source({u"alpha", u"C", 4, 0}, nullptr),
                      Source({u"alpha", u"a", 5, 0}, nullptr)},
                     vqSysImportSystemMode_ExistingOrSkip, TRUE, &rows),
              S_OK);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].source, U(u"a"));
    EXPECT_EQ(rows[1].source, U(u"b"));
    EXPECT_EQ(rows[2].source, U(u"C"));
}

// Items the experts do not recognise are placed by the system's comparisons: a shared slot
// GUID (an item moved to another slot, under another name), or the same model and vendor with
// the same position among the roots.
TEST_F(ImportSystemTest, ItemsMovedOrRenamedArePlacedByTheSystemsComparisons) {
    System({{u"alpha", u"a1", 1, 10}, {u"alpha", u"m1", 11, 10}, {u"alpha", u"m2", 12, 10}});
    system_[1]->SetStringProperty(vqSysAttrTag_String007, u"slot1");
    system_[2]->SetStringProperty(vqSysAttrTag_String007, u"slot2");
    // The expert recognises none of them.
    Script("GetMatchingItems", {Match(nullptr)});
    ComPtr<IvqSysPropertyBag4> moved = Source({u"alpha", u"x1", 1, 10}, u"New");
    ComPtr<IvqSysPropertyBag4> n2 = Source({u"alpha", u"n2", 22, 10}, u"New");
    n2->SetStringProperty(vqSysAttrTag_String007, u"slot2");
    n2->ClearChangedTag(vqSysAttrTag_String007, nullptr);
    ComPtr<IvqSysPropertyBag4> n1 = Source({u"alpha", u"n1", 21, 10}, u"New");
    n1->SetStringProperty(vqSysAttrTag_String007, u"slot1");
    n1->ClearChangedTag(vqSysAttrTag_String007, nullptr);
    std::vector<Row> rows;
    EXPECT_EQ(Import({moved, n2, n1}, vqSysImportSystemMode_ExistingOnly, TRUE, &rows), S_OK);
    EXPECT_EQ(rows, (std::vector<Row>{{U(u"n1"), U(u"m1"), k_Existing, S_FALSE, u""},
                                      {U(u"n2"), U(u"m2"), k_Existing, S_FALSE, u""},
                                      {U(u"x1"), U(u"a1"), k_Existing, S_FALSE, u""}}));
}

TEST_F(ImportSystemTest, TwoItemsNamingOneBestMatchAreAmbiguousAndNothingIsApplied) {
    System({{u"alpha", u"a1", 1, 10}});
    Script("GetMatchingItems", {Match(u"a1"), Match(u"a1")});
    std::vector<Row> rows;
    EXPECT_EQ(Import({Source({u"alpha", u"s1", 31, 10}, u"One"), Source({u"alpha", u"s2", 32, 10}, u"Two")},
                     vqSysImportSystemMode_ExistingOnly, FALSE, &rows),
              vqSysErr_AmbiguousImportMatch);
    EXPECT_EQ(rows, (std::vector<Row>{{U(u"s1"), U(u"a1"), k_Existing, vqSysErr_AmbiguousImportMatch, u""},
                                      {U(u"s2"), U(u"a1"), k_Existing, vqSysErr_AmbiguousImportMatch, u""}}));
    EXPECT_EQ(Calls("PersistPropertyChanges2") + Calls("RenameAlias") + Calls("CreateNewItem"), 0u);
}

TEST_F(ImportSystemTest, AnItemMissingFromTheSystemIsReportedOrLeftOutBySystemMode) {
    System({{u"alpha", u"a1", 1, 10}});
    struct Case {
        vqSysImportSystemMode mode;
        bool changes;
        HRESULT hr;
        HRESULT result;
    } cases[] = {
        {vqSysImportSystemMode_ExistingOnly, true, vqSysErr_NoImportDestination,
         vqSysErr_NoImportDestination},
        {vqSysImportSystemMode_ExistingOnly, false, S_OK, S_FALSE},
        {vqSysImportSystemMode_ExistingOrSkip, true, S_OK, S_FALSE},
        // No create-new mode offered.
        {vqSysImportSystemMode_CreateNew, true, vqSysErr_NoImportDestination, vqSysErr_NoImportDestination},
        {vqSysImportSystemMode_CreateNewOrSkip, true, S_OK, S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode) * 10 + c.changes);
        Script("GetMatchingItems", {Match(nullptr)});
        ComPtr<IvqSysPropertyBag4> missing =
            Source({u"alpha", u"gone", 41, 10}, c.changes ? u"New" : nullptr);
        // Another model and vendor: nothing of the system fits it.
        missing->SetUnsignedIntegerProperty(vqSysAttrTag_ModelNumber, 99);
        missing->SetStringProperty(vqSysAttrTag_VendorName, u"Other");
        if (!c.changes) missing->ClearChangedTags();
        std::vector<Row> rows;
        EXPECT_EQ(Import({missing}, c.mode, FALSE, &rows), c.hr);
        EXPECT_EQ(rows, (std::vector<Row>{{U(u"gone"), u"", k_Skip, c.result, u""}}));
    }
}

// The alias pass renames before anything is persisted; an expert that resolves a clash by
// changing the alias of an item the pass renamed before makes that item's result a conflict.
TEST_F(ImportSystemTest, AliasesAreRenamedAndAConflictWithAnEarlierRenameIsReported) {
    System({{u"alpha", u"a1", 1, 10}, {u"alpha", u"a2", 2, 10}});
    Script("GetMatchingItems", {Match(u"a1"), Match(u"a2")});
    Answer clash;
    clash.flag = TRUE;
    clash.text = std::u16string(u"a1");
    Script("RenameAlias", {Answer{}, clash});
    ComPtr<IvqSysPropertyBag4> s1 = Source({u"alpha", u"a1", 1, 10}, nullptr);
    s1->SetStringProperty(vqSysAttrTag_DriverUserAlias0, u"Pump");
    ComPtr<IvqSysPropertyBag4> s2 = Source({u"alpha", u"a2", 2, 10}, nullptr);
    s2->SetStringProperty(vqSysAttrTag_DriverUserAlias0, u"Pump");
    std::vector<Row> rows;
    EXPECT_EQ(Import({s1, s2}, vqSysImportSystemMode_ExistingOnly, FALSE, &rows), vqSysErr_AliasConflict);
    EXPECT_EQ(rows, (std::vector<Row>{{U(u"a1"), U(u"a1"), k_Existing, vqSysErr_AliasConflict, u""},
                                      {U(u"a2"), U(u"a2"), k_Existing, S_OK, u""}}));
    const std::vector<probe::Call> renames = probe::CallsOf("RenameAlias", "createAlphaExpert");
    ASSERT_EQ(renames.size(), 2u);
    EXPECT_EQ(renames[0].Arg("itemName"), "a1");
    EXPECT_EQ(renames[0].Arg("newName"), "Pump");
    EXPECT_EQ(renames[0].Arg("mode"), "1");
    // The alias was the only change: nothing was validated or persisted.
    EXPECT_EQ(Calls("ValidatePropertyChanges") + Calls("PersistPropertyChanges2"), 0u);
}

TEST_F(ImportSystemTest, ARenameThatChangesTheItemUriIsReportedWithTheNewUri) {
    System({{u"alpha", u"a1", 1, 10}});
    Script("GetMatchingItems", {Match(u"a1")});
    // The expert uses the alias as its item name: after the rename the item is found under it.
    ComPtr<IvqSysPropertyBag4> renamed = SlotBag({{u"alpha", u"Pump", 1, 10}});
    probe::Configure("createAlphaExpert", [&](probe::ExpertConfig& c) {
        c.results["GetPropertiesOfItem"] = S_OK;
        c.itemBags[u"Pump"] = renamed.Get();
    });
    ComPtr<IvqSysPropertyBag4> s1 = Source({u"alpha", u"a1", 1, 10}, nullptr);
    s1->SetStringProperty(vqSysAttrTag_DriverUserAlias0, u"Pump");
    std::vector<Row> rows;
    EXPECT_EQ(Import({s1}, vqSysImportSystemMode_ExistingOnly, FALSE, &rows), S_OK);
    EXPECT_EQ(rows, (std::vector<Row>{{U(u"a1"), U(u"Pump"), k_Existing, S_OK, u""}}));
}

TEST_F(ImportSystemTest, TheSameSystemAppliedPersistsTheChangedItemsOnly) {
    System({{u"alpha", u"a1", 1, 10}, {u"alpha", u"a2", 2, 10}});
    Script("GetMatchingItems", {Match(u"a1"), Match(u"a2")});
    Answer restart;
    restart.flag = TRUE;
    Script("PersistPropertyChanges2", {restart});
    std::vector<Row> rows;
    BOOL restartNeeded = FALSE;
    EXPECT_EQ(Import({Source({u"alpha", u"a1", 1, 10}, u"New"), Source({u"alpha", u"a2", 2, 10}, nullptr)},
                     vqSysImportSystemMode_ExistingOnly, FALSE, &rows, {}, &restartNeeded),
              S_OK);
    EXPECT_EQ(rows, (std::vector<Row>{{U(u"a1"), U(u"a1"), k_Existing, S_OK, u""},
                                      {U(u"a2"), U(u"a2"), k_Existing, S_OK, u""}}));
    const std::vector<probe::Call> persisted = probe::CallsOf("PersistPropertyChanges2", "createAlphaExpert");
    ASSERT_EQ(persisted.size(), 1u);
    EXPECT_EQ(persisted[0].Arg("itemName"), "a1");
    EXPECT_TRUE(restartNeeded);
    // The system's item holds the imported value, its bookkeeping unmarked.
    EXPECT_EQ(Str(system_[0].Get(), vqSysAttrTag_String02D), u"New");
}

// An item missing from the system is created when the system mode allows it and the expert
// offers it; its creation is validated first, and the new item's URI is reported.
TEST_F(ImportSystemTest, AMissingItemIsCreatedUnderTheCreatingSystemModes) {
    System({{u"alpha", u"a1", 1, 10}});
    Script("GetMatchingItems", {Match(nullptr, 1)});
    ComPtr<IvqSysPropertyBag4> created = SlotBag({{u"alpha", u"new1", 51, 10}});
    Answer made;
    made.bag = created.Get();
    Script("CreateNewItem", {made});
    Script(
        "ValidateCreateNewProperties",
        {Tags({vqSysAttrTag_String02D, vqSysAttrTag_ConnectsToBusName, vqSysAttrTag_ExcludeFromMatching})});
    ComPtr<IvqSysPropertyBag4> missing = Source({u"alpha", u"gone", 41, 10}, u"New");
    missing->SetUnsignedIntegerProperty(vqSysAttrTag_ModelNumber, 99);
    missing->ClearChangedTag(vqSysAttrTag_ModelNumber, nullptr);

    std::vector<Row> rows;
    EXPECT_EQ(Import({missing}, vqSysImportSystemMode_CreateNew, TRUE, &rows), S_OK);
    EXPECT_EQ(rows, (std::vector<Row>{{U(u"gone"), u"", vqSysImportItemMode_CreateNew, S_FALSE, u""}}));
    EXPECT_EQ(Calls("CreateNewItem"), 0u);

    Script("GetMatchingItems", {Match(nullptr, 1)});
    EXPECT_EQ(Import({missing}, vqSysImportSystemMode_CreateNew, FALSE, &rows), S_OK);
    EXPECT_EQ(rows, (std::vector<Row>{{U(u"gone"), U(u"new1"), vqSysImportItemMode_CreateNew, S_OK, u""}}));
    EXPECT_EQ(Calls("CreateNewItem"), 1u);
    // The source bag's exclusion flag is as it was, unmarked; its bus link (a root: none) is
    // marked for the creation.
    BOOL excluded = TRUE;
    EXPECT_EQ(missing->GetBooleanProperty(vqSysAttrTag_ExcludeFromMatching, &excluded), S_OK);
    EXPECT_FALSE(excluded);
    const std::set<vqSysAttributeTagID> marked = Marked(missing.Get());
    EXPECT_EQ(marked.count(vqSysAttrTag_ExcludeFromMatching), 0u);
    EXPECT_EQ(marked.count(vqSysAttrTag_ConnectsToBusName), 1u);
}

// A failure of the expert in the apply run is the item's result and the import's; the results
// are handed out all the same, and the other items are still applied.
TEST_F(ImportSystemTest, AFailingExpertInTheApplyRunIsReportedOnItsItem) {
    System({{u"alpha", u"a1", 1, 10}, {u"alpha", u"a2", 2, 10}});
    Script("GetMatchingItems", {Match(u"a1"), Match(u"a2")});
    Answer refused;
    refused.result = E_ACCESSDENIED;
    refused.text = std::u16string(u"locked");
    Script("PersistPropertyChanges2", {refused, Answer{}});
    std::vector<Row> rows;
    EXPECT_EQ(Import({Source({u"alpha", u"a1", 1, 10}, u"One"), Source({u"alpha", u"a2", 2, 10}, u"Two")},
                     vqSysImportSystemMode_ExistingOnly, FALSE, &rows),
              E_ACCESSDENIED);
    EXPECT_EQ(rows, (std::vector<Row>{{U(u"a1"), U(u"a1"), k_Existing, E_ACCESSDENIED, u""},
                                      {U(u"a2"), U(u"a2"), k_Existing, S_OK, u""}}));
    EXPECT_EQ(rows[0].detail, u"locked");
    EXPECT_EQ(Calls("PersistPropertyChanges2"), 2u);
}

// A validation that rejects a change keeps the whole import from being applied.
TEST_F(ImportSystemTest, ARejectedValidationStopsTheApplyRun) {
    System({{u"alpha", u"a1", 1, 10}, {u"alpha", u"a2", 2, 10}});
    Script("GetMatchingItems", {Match(u"a1"), Match(u"a2")});
    // a1's change is accepted; a2's is not among the validated tags.
    Script("ValidatePropertyChanges", {Tags({vqSysAttrTag_String02D}), Tags({vqSysAttrTag_VendorName})});
    std::vector<Row> rows;
    EXPECT_EQ(Import({Source({u"alpha", u"a1", 1, 10}, u"One"), Source({u"alpha", u"a2", 2, 10}, u"Two")},
                     vqSysImportSystemMode_ExistingOnly, FALSE, &rows),
              vqSysErr_PropertyNotAccepted);
    EXPECT_EQ(rows, (std::vector<Row>{{U(u"a1"), U(u"a1"), k_Existing, S_FALSE, u""},
                                      {U(u"a2"), U(u"a2"), k_Existing, vqSysErr_PropertyNotAccepted, u""}}));
    EXPECT_EQ(Calls("PersistPropertyChanges2") + Calls("PersistPropertyChanges"), 0u);
}

// An option of mode 0 naming its destination in another letter case imports into that item.
TEST_F(ImportSystemTest, AnOptionsDestinationInAnotherLetterCaseIsTheItemItself) {
    System({{u"alpha", u"a1", 1, 10}});
    const std::u16string source = U(u"s1");
    const std::u16string upper = u"//LOCALHOST/ALPHA/A1";
    std::vector<Row> rows;
    EXPECT_EQ(Import({Source({u"alpha", u"s1", 61, 10}, u"New")}, vqSysImportSystemMode_ExistingOnly, FALSE,
                     &rows, {{source.c_str(), upper.c_str(), vqSysImportItemMode_Existing}}),
              S_OK);
    EXPECT_EQ(rows, (std::vector<Row>{{U(u"s1"), U(u"a1"), k_Existing, S_OK, u""}}));
    EXPECT_EQ(Calls("PersistPropertyChanges2"), 1u);
}

// A child to be created under a parent imported into an existing item hangs on that item's
// bus; one under a created parent hangs on the new parent's bus, set before its creation.
TEST_F(ImportSystemTest, CreatedChildrenHangOnTheirParentsBus) {
    System({{u"alpha", u"rack", 1, 10}});
    system_[0]->SetStringProperty(vqSysAttrTag_ProvidesBusName, u"rackbus");
    system_[0]->ClearChangedTags();
    ComPtr<IvqSysPropertyBag4> rack = Source({u"alpha", u"rack", 1, 10}, nullptr);
    rack->SetStringProperty(vqSysAttrTag_ProvidesBusName, u"srcbus");
    rack->ClearChangedTags();
    ComPtr<IvqSysPropertyBag4> card = Source({u"alpha", u"card", 71, 10}, u"New");
    card->SetStringProperty(vqSysAttrTag_ConnectsToBusName, u"srcbus");
    card->SetUnsignedIntegerProperty(vqSysAttrTag_ModelNumber, 98);
    card->ClearChangedTag(vqSysAttrTag_ConnectsToBusName, nullptr);
    card->ClearChangedTag(vqSysAttrTag_ModelNumber, nullptr);
    // rack is recognised; card is not and may be created.
    Script("GetMatchingItems", {Match(nullptr, 1), Match(u"rack")});
    Script(
        "ValidateCreateNewProperties",
        {Tags({vqSysAttrTag_String02D, vqSysAttrTag_ConnectsToBusName, vqSysAttrTag_ExcludeFromMatching})});
    std::vector<Row> rows;
    EXPECT_EQ(Import({rack, card}, vqSysImportSystemMode_CreateNew, TRUE, &rows), S_OK);
    EXPECT_EQ(rows, (std::vector<Row>{{U(u"card"), u"", vqSysImportItemMode_CreateNew, S_FALSE, u""},
                                      {U(u"rack"), U(u"rack"), k_Existing, S_OK, u""}}));
    EXPECT_EQ(Str(card.Get(), vqSysAttrTag_ConnectsToBusName), u"rackbus");
}

// The whole road: a configuration exported from the system, edited by the client, imported into
// the system after it changed (an item gone, an item put in under another name with the same
// serial number).
TEST_F(ImportSystemTest, AnExportedConfigurationEditedAndImportedIntoTheChangedSystem) {
    System({{u"alpha", u"a1", 1, 10}, {u"alpha", u"a2", 2, 10}, {u"alpha", u"a3", 3, 10}});
    std::vector<ComPtr<IvqSysPropertyBag4>> refreshed;
    probe::Configure("createAlphaExpert", [&](probe::ExpertConfig& c) {
        for (const char16_t* item : {u"a1", u"a2", u"a3"}) {
            refreshed.push_back(NewBag());
            c.refreshBags[item] = refreshed.back().Get();
        }
        c.answers["GetImportableTags"] = {Tags({vqSysAttrTag_String02D})};
    });
    for (auto& bag : system_) bag->SetStringProperty(vqSysAttrTag_String02D, u"old");
    IvqSysEnumPropertyBag* exported = nullptr;
    ASSERT_EQ(f_->ExportConfiguration(u"//localhost/alpha", &exported), S_OK);
    // The client keeps the configuration apart from the system (as a file would).
    std::vector<ComPtr<IvqSysPropertyBag4>> configuration;
    for (;;) {
        ComPtr<IvqSysPropertyBag> bag;
        if (exported->Next(1, &bag, nullptr) != S_OK) break;
        ComPtr<IvqSysPropertyBag4> copy = NewBag();
        ASSERT_EQ(CvqDynamicPropertyBag::FromInterface(copy.Get())->CopyProperties(bag.Get()), S_OK);
        configuration.push_back(copy);
    }
    exported->Release();
    ASSERT_EQ(configuration.size(), 3u);
    EXPECT_EQ(Marked(configuration[0].Get()), (std::set<vqSysAttributeTagID>{vqSysAttrTag_String02D}));
    // The client edits a2's setting.
    configuration[1]->SetStringProperty(vqSysAttrTag_String02D, u"edited");

    // The system changes: a3 is gone, a2 is now reported as "b2" with the same serial number.
    System({{u"alpha", u"a1", 1, 10}, {u"alpha", u"b2", 2, 10}});
    Script("GetMatchingItems", {Match(u"a1"), Match(nullptr), Match(nullptr)});
    std::vector<Row> rows;
    EXPECT_EQ(Import(configuration, vqSysImportSystemMode_ExistingOrSkip, FALSE, &rows), S_OK);
    EXPECT_EQ(rows, (std::vector<Row>{{U(u"a1"), U(u"a1"), k_Existing, S_OK, u""},
                                      {U(u"a2"), U(u"b2"), k_Existing, S_OK, u""},
                                      {U(u"a3"), u"", k_Skip, S_FALSE, u""}}));
    const std::vector<probe::Call> persisted = probe::CallsOf("PersistPropertyChanges2", "createAlphaExpert");
    ASSERT_EQ(persisted.size(), 2u);
    EXPECT_EQ(persisted[0].Arg("itemName"), "a1");
    EXPECT_EQ(persisted[1].Arg("itemName"), "b2");
    EXPECT_EQ(Str(system_[1].Get(), vqSysAttrTag_String02D), u"edited");
}

// A failure thrown in the middle of an import (a source bag to be created that lacks its
// exclusion flag) ends it, and the results gathered so far are still handed out.
TEST_F(ImportSystemTest, AFailureThrownByAStepStillHandsOutTheResults) {
    System({{u"alpha", u"a1", 1, 10}});
    Script("GetMatchingItems", {Match(u"a1"), Match(nullptr, 1)});
    ComPtr<IvqSysPropertyBag4> kept = Source({u"alpha", u"a1", 1, 10}, u"New");
    ComPtr<IvqSysPropertyBag4> bare = Source({u"alpha", u"zz", 81, 10}, u"New");
    bare->DeleteProperty(vqSysAttrTag_ExcludeFromMatching);
    bare->SetUnsignedIntegerProperty(vqSysAttrTag_ModelNumber, 97);
    bare->ClearChangedTag(vqSysAttrTag_ModelNumber, nullptr);
    std::vector<Row> rows;
    EXPECT_EQ(Import({kept, bare}, vqSysImportSystemMode_CreateNew, FALSE, &rows), vqSysErr_PropertyNotFound);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].source, U(u"a1"));
    EXPECT_EQ(rows[1].mode, vqSysImportItemMode_CreateNew);
    EXPECT_EQ(Calls("CreateNewItem") + Calls("PersistPropertyChanges2"), 0u);
}

// Every expert of the import is asked to match, also one that reports no item of the system
// yet: its create-new mode is what lets its items be created.
TEST_F(ImportSystemTest, AnExpertWithoutItemsInTheSystemIsAskedAndItsItemsCreated) {
    System({{u"alpha", u"a1", 1, 10}});
    probe::Configure("createBetaExpert", [](probe::ExpertConfig& c) {
        c.offersImportExport = true;
        c.offersCreateDelete = true;
        c.answers["ValidateCreateNewProperties"] = {
            Tags({vqSysAttrTag_String02D, vqSysAttrTag_ConnectsToBusName, vqSysAttrTag_ExcludeFromMatching})};
    });
    Script("GetMatchingItems", {Match(nullptr)});
    Script("GetMatchingItems", {Match(nullptr, 1)}, "createBetaExpert");
    ComPtr<IvqSysPropertyBag4> item = ItemBag({u"beta", u"b1", 91, 10});
    item->SetStringProperty(vqSysAttrTag_ItemURI, UriOf({{u"beta", u"b1"}}).c_str());
    item->SetUnsignedIntegerProperty(vqSysAttrTag_ModelNumber, 96);
    item->ClearChangedTags();
    item->SetStringProperty(vqSysAttrTag_String02D, u"New");
    std::vector<Row> rows;
    EXPECT_EQ(
        Import({item}, vqSysImportSystemMode_CreateNew, TRUE, &rows, {}, nullptr, u"//localhost/alpha,beta"),
        S_OK);
    EXPECT_EQ(
        rows,
        (std::vector<Row>{{UriOf({{u"beta", u"b1"}}), u"", vqSysImportItemMode_CreateNew, S_FALSE, u""}}));
    EXPECT_EQ(probe::CallsOf("GetMatchingItems", "createBetaExpert").size(), 1u);
}

// In the validation run a persist refusal other than a rejection is dropped; the apply run
// records it.
TEST_F(ImportSystemTest, AValidationFailureThatIsNoRejectionIsDroppedUntilTheApplyRun) {
    System({{u"alpha", u"a1", 1, 10}});
    Answer failing;
    failing.result = E_FAIL;
    Script("ValidatePropertyChanges", {failing});
    std::vector<Row> rows;
    Script("GetMatchingItems", {Match(u"a1")});
    EXPECT_EQ(
        Import({Source({u"alpha", u"a1", 1, 10}, u"New")}, vqSysImportSystemMode_ExistingOnly, TRUE, &rows),
        S_OK);
    EXPECT_EQ(rows, (std::vector<Row>{{U(u"a1"), U(u"a1"), k_Existing, S_FALSE, u""}}));
    Script("GetMatchingItems", {Match(u"a1")});
    EXPECT_EQ(
        Import({Source({u"alpha", u"a1", 1, 10}, u"New")}, vqSysImportSystemMode_ExistingOnly, FALSE, &rows),
        E_FAIL);
    EXPECT_EQ(rows, (std::vector<Row>{{U(u"a1"), U(u"a1"), k_Existing, E_FAIL, u""}}));
}

}  // namespace
}  // namespace test
}  // namespace zr
