// Creating items and persisting changes through the framework object, against scripted
// fixture experts: tables of the experts' validation answers (who takes part, who is excluded,
// which tags are accepted, what the caller is told), the order of the two passes (every
// expert validates before any applies, only those that validated something apply, nothing is
// applied for validation alone), what the creating experts' bags become, and the texts.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ScriptedExperts.h"
#include "com/ZRComObject.h"
#include "tests/support/BagFixtures.h"
#include "vqSysAttributeTags.h"

namespace zr {
namespace test {
namespace {

using namespace scripted;
using Names = std::vector<std::string>;
using Text = std::optional<std::u16string>;
using bagfixtures::NewBag;

const Names k_Experts = {"alpha", "beta", "gamma"};

// The calls of the two passes in call order, as "method:name" with the method shortened:
// V (validate), C (create), P2 (persist through IvqSysExpertImportExport), P (persist
// through IvqSysExpert2).
Names Passes() {
    Names calls;
    for (const probe::Call& call : probe::Calls()) {
        const std::string& m = call.method;
        const char* shortName = m == "ValidateCreateNewProperties" || m == "ValidatePropertyChanges" ? "V"
                                : m == "CreateNewItem"                                               ? "C"
                                : m == "PersistPropertyChanges2"                                     ? "P2"
                                : m == "PersistPropertyChanges"                                      ? "P"
                                                                : nullptr;
        if (shortName != nullptr) calls.push_back(std::string(shortName) + ":" + NameOf(call.expert));
    }
    return calls;
}

// A bag that an expert hands back for the item it created: its one driver slot and a vendor.
ComPtr<IvqSysPropertyBag4> CreatedBag(const char16_t* expert, const char16_t* item, int guid,
                                      const char16_t* vendor) {
    ComPtr<IvqSysPropertyBag4> bag = bagfixtures::SlotBag({{expert, item, guid, 0}});
    bag->DeleteProperty(vqSysAttrTag_ItemURI);
    bag->SetStringProperty(vqSysAttrTag_VendorName, vendor);
    return bag;
}

probe::Answer Creates(IvqSysPropertyBag* bag, std::optional<std::u16string> text = std::nullopt) {
    probe::Answer a = Says(S_OK, std::move(text));
    a.bag = bag;
    return a;
}

constexpr vqSysAttributeTagID k_Vendor = vqSysAttrTag_VendorName;
constexpr vqSysAttributeTagID k_Model = vqSysAttrTag_ModelName;

class ChangesTest : public ScriptedFrameworkTest {
protected:
    // A client's bag for a new item: a vendor, and a model when asked for, all marked changed.
    static ComPtr<IvqSysPropertyBag4> NewItemBag(bool withModel = false) {
        ComPtr<IvqSysPropertyBag4> bag = NewBag();
        bag->SetStringProperty(vqSysAttrTag_VendorName, u"Vendor");
        bag->SetUnsignedIntegerProperty(vqSysAttrTag_VendorNumber, 7);
        if (withModel) bag->SetStringProperty(vqSysAttrTag_ModelName, u"Model");
        return bag;
    }

    // Scripts each named expert's creation interface: its validation answer (nullopt: it
    // does not offer IvqSysExpertCreateDelete) and its creation answer.
    static void ScriptCreation(const std::vector<std::optional<probe::Answer>>& validations,
                               const std::vector<probe::Answer>& creations = {}) {
        for (size_t i = 0; i < validations.size(); ++i) {
            probe::Configure(FactoryOf(k_Experts[i]), [&](probe::ExpertConfig& c) {
                c.offersCreateDelete = validations[i].has_value();
                if (validations[i]) c.answers["ValidateCreateNewProperties"] = {*validations[i]};
                if (i < creations.size()) c.answers["CreateNewItem"] = {creations[i]};
            });
        }
    }

    HRESULT Create(IvqSysPropertyBag* bag, BOOL validateOnly, OLECHAR** text, IvqSysPropertyBag** results,
                   const std::u16string& uri = u"//localhost/alpha,beta,gamma") {
        return Framework()->CreateNewItem(uri.c_str(), bag, validateOnly, text, results);
    }
};

// --- creation: the validation pass ---

TEST_F(ChangesTest, CreationGoesOnOnlyWhenEveryRequestedTagIsAccepted) {
    const std::optional<probe::Answer> lacks;
    struct Row {
        const char* what;
        std::vector<std::optional<probe::Answer>> validations;
        bool withModel;
        HRESULT result;
        Names passes;
        Text text;  // the caller's
    };
    const std::vector<Row> rows = {
        {"vendor name validated, the number with it; the abstaining expert is excluded",
         {Tags(S_OK, {k_Vendor}), Says(vqSysErr_CreateNotHandled, u"not mine"), lacks},
         false,
         S_OK,
         {"V:alpha", "V:beta", "C:alpha"},
         std::nullopt},
        {"nobody creates",
         {Says(E_NOTIMPL), Says(E_NOTIMPL), lacks},
         false,
         E_NOTIMPL,
         {"V:alpha", "V:beta"},
         std::nullopt},
        {"the last answer of an expert that validated nothing stands",
         {Says(E_FAIL, u"broken"), Says(vqSysErr_CreateNotHandled, u"not mine"), lacks},
         false,
         vqSysErr_CreateNotHandled,
         {"V:alpha", "V:beta"},
         u"broken"},
        {"an abstaining text gives way to a taking-part one",
         {Says(E_NOTIMPL, u"abstains"), Tags(S_OK, {k_Vendor}, u"vendor only"), lacks},
         true,
         vqSysErr_PropertyNotAccepted,
         {"V:alpha", "V:beta"},
         u"vendor only"},
        {"two taking-part texts are joined",
         {Says(E_FAIL, u"A"), Tags(S_OK, {k_Vendor}, u"B"), lacks},
         true,
         vqSysErr_PropertyNotAccepted,
         {"V:alpha", "V:beta"},
         u"A\n\nB"},
        // An expert that validated leaves the total abstaining: a later taking-part answer
        // clears what was joined before it.
        {"a validating expert's text gives way too",
         {Tags(S_OK, {k_Vendor}, u"A"), Tags(S_FALSE, {k_Model}, u"B"), lacks},
         true,
         vqSysErr_PropertyNotAccepted,
         {"V:alpha", "V:beta"},
         u"B"},
        // A success as the total must not pass for a creation: nothing was created.
        {"an excluded expert's S_OK without an enumerator",
         {Says(S_OK, u"fine"), Says(E_NOTIMPL), lacks},
         false,
         vqSysErr_NoChangesToApply,
         {"V:alpha", "V:beta"},
         u"fine"},
        {"validated with an empty enumerator",
         {Tags(S_OK, {}), lacks, lacks},
         false,
         vqSysErr_NoChangesToApply,
         {"V:alpha"},
         std::nullopt},
        {"only S_OK counts tags",
         {Tags(S_FALSE, {k_Vendor}), lacks, lacks},
         false,
         E_NOTIMPL,
         {"V:alpha"},
         std::nullopt},
        {"no expert offers creation", {lacks, lacks, lacks}, false, E_NOTIMPL, {}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        NewRow();
        ComPtr<IvqSysPropertyBag4> created = CreatedBag(u"alpha", u"new1", 1, u"Vendor");
        ScriptCreation(row.validations, {Creates(created.Get())});
        ComPtr<IvqSysPropertyBag4> bag = NewItemBag(row.withModel);
        OLECHAR* text = reinterpret_cast<OLECHAR*>(0x5A5A);
        IvqSysPropertyBag* results = nullptr;
        EXPECT_EQ(Create(bag.Get(), FALSE, &text, &results), row.result);
        EXPECT_EQ(Passes(), row.passes);
        EXPECT_EQ(Take(text), row.text);
        EXPECT_EQ(results != nullptr, SUCCEEDED(row.result));
        if (results != nullptr) results->Release();
        // Each expert validates with outputs of its own, and gets the client's bag.
        for (const probe::Call& call : probe::CallsOf("ValidateCreateNewProperties")) {
            EXPECT_EQ(call.Arg("detailedResult"), "empty");
            EXPECT_EQ(call.Arg("validatedTags"), "empty");
            EXPECT_NE(call.Arg("inputBag"), "null");
        }
    }
}

TEST_F(ChangesTest, CreationValidatedOnlyAsksNobodyToCreate) {
    ScriptCreation({Tags(S_OK, {k_Vendor}, u"would work"), Tags(S_OK, {k_Model})});
    ComPtr<IvqSysPropertyBag4> bag = NewItemBag(true);
    OLECHAR* text = nullptr;
    IvqSysPropertyBag* results = reinterpret_cast<IvqSysPropertyBag*>(0x5A5A);
    EXPECT_EQ(Create(bag.Get(), TRUE, &text, &results), S_OK);
    EXPECT_EQ(Passes(), (Names{"V:alpha", "V:beta"}));
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(results, nullptr);

    // Without a results output at all.
    probe::Reset();
    ScriptCreation({Tags(S_OK, {k_Vendor})});
    bag = NewItemBag();
    EXPECT_EQ(Create(bag.Get(), TRUE, nullptr, nullptr), S_OK);
    EXPECT_EQ(Passes(), (Names{"V:alpha"}));
}

TEST_F(ChangesTest, CreationAsksTheNamedExpertsOnly) {
    ScriptCreation({Tags(S_OK, {k_Vendor}), Tags(S_OK, {k_Vendor})});
    ComPtr<IvqSysPropertyBag4> created = CreatedBag(u"beta", u"b9", 2, u"Vendor");
    probe::Configure("createBetaExpert",
                     [&](probe::ExpertConfig& c) { c.answers["CreateNewItem"] = {Creates(created.Get())}; });
    ComPtr<IvqSysPropertyBag4> bag = NewItemBag();
    IvqSysPropertyBag* results = nullptr;
    EXPECT_EQ(Create(bag.Get(), FALSE, nullptr, &results, u"//localhost/beta"), S_OK);
    EXPECT_EQ(Passes(), (Names{"V:beta", "C:beta"}));
    ASSERT_NE(results, nullptr);
    results->Release();
}

// --- creation: the creating pass ---

TEST_F(ChangesTest, CreatingExpertsBagsBecomeOneResultsBag) {
    ComPtr<IvqSysPropertyBag4> a = CreatedBag(u"alpha", u"a9", 1, u"VendorA");
    ComPtr<IvqSysPropertyBag4> b = CreatedBag(u"beta", u"b9", 1, u"VendorB");
    b->SetStringProperty(vqSysAttrTag_ModelName, u"ModelB");
    ScriptCreation({Tags(S_OK, {k_Vendor}, u"va"), Tags(S_OK, {k_Vendor}, u"vb"), Tags(S_OK, {k_Vendor})},
                   {Creates(a.Get(), u"made a"), Creates(b.Get(), u"made b"), Creates(nullptr)});
    ComPtr<IvqSysPropertyBag4> bag = NewItemBag();
    OLECHAR* text = nullptr;
    IvqSysPropertyBag* out = nullptr;
    ASSERT_EQ(Create(bag.Get(), FALSE, &text, &out), S_OK);
    ComPtr<IvqSysPropertyBag> results;
    results.Attach(out);
    // Every expert validated before the first one created; gamma, which created without
    // handing out a bag, adds nothing.
    EXPECT_EQ(Passes(), (Names{"V:alpha", "V:beta", "V:gamma", "C:alpha", "C:beta", "C:gamma"}));
    // The first creating expert's bag (a bag of this module: the object itself), with the
    // second merged into it and the item URI rebuilt from both slots.
    EXPECT_EQ(static_cast<void*>(results.Get()),
              static_cast<void*>(static_cast<IvqSysPropertyBag*>(a.Get())));
    EXPECT_EQ(bagfixtures::Experts(results.Get()), (std::vector<std::u16string>{u"alpha", u"beta"}));
    EXPECT_EQ(bagfixtures::Str(results.Get(), vqSysAttrTag_ModelName), u"ModelB");
    EXPECT_EQ(bagfixtures::Str(results.Get(), vqSysAttrTag_ItemURI),
              bagfixtures::UriOf({{u"alpha", u"a9"}, {u"beta", u"b9"}}));
    // The last text a creating expert gave; the validation texts and "made a" are freed.
    EXPECT_EQ(Take(text), Text(u"made b"));
    for (const probe::Call& call : probe::CallsOf("CreateNewItem")) {
        EXPECT_EQ(call.Arg("detailedResult"), "empty");
        EXPECT_EQ(call.Arg("resultsBag"), "empty");
    }
}

TEST_F(ChangesTest, CreationMergesIntoTheBagTheCallerLeft) {
    ComPtr<IvqSysPropertyBag4> a = CreatedBag(u"alpha", u"a9", 1, u"VendorA");
    ScriptCreation({Tags(S_OK, {k_Vendor})}, {Creates(a.Get())});
    ComPtr<IvqSysPropertyBag4> left = bagfixtures::SlotBag({{u"beta", u"b9", 2, 0}});
    ComPtr<IvqSysPropertyBag4> bag = NewItemBag();
    IvqSysPropertyBag* results = left.Get();
    ASSERT_EQ(Create(bag.Get(), FALSE, nullptr, &results), S_OK);
    EXPECT_EQ(results, static_cast<IvqSysPropertyBag*>(left.Get()));
    EXPECT_EQ(bagfixtures::Experts(left.Get()).size(), 2u);
}

TEST_F(ChangesTest, AFailingCreationEndsThePassAndKeepsWhatWasMade) {
    ComPtr<IvqSysPropertyBag4> a = CreatedBag(u"alpha", u"a9", 1, u"VendorA");
    // A bag that fails the check of expert bags: a driver version of another type.
    ComPtr<IvqSysPropertyBag4> bad = CreatedBag(u"beta", u"b9", 1, u"VendorB");
    bad->SetIntegerProperty(vqSysAttrTag_DriverVersion0, 1);
    struct Row {
        const char* what;
        probe::Answer beta;
        HRESULT result;
        Text text;
    };
    const std::vector<Row> rows = {
        {"the expert fails", Says(E_FAIL, u"cannot"), E_FAIL, u"cannot"},
        {"the expert fails without a text", Says(E_ACCESSDENIED), E_ACCESSDENIED, u"made a"},
        {"its bag fails the check", Creates(bad.Get(), u"made b"), vqSysErr_PropertyTypeMismatch, u"made b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        NewRow();
        ScriptCreation({Tags(S_OK, {k_Vendor}), Tags(S_OK, {k_Vendor}), Tags(S_OK, {k_Vendor})},
                       {Creates(a.Get(), u"made a"), row.beta, Creates(a.Get())});
        ComPtr<IvqSysPropertyBag4> bag = NewItemBag();
        OLECHAR* text = nullptr;
        IvqSysPropertyBag* results = nullptr;
        EXPECT_EQ(Create(bag.Get(), FALSE, &text, &results), row.result);
        EXPECT_EQ(Passes(), (Names{"V:alpha", "V:beta", "V:gamma", "C:alpha", "C:beta"}));
        EXPECT_EQ(Take(text), row.text);
        // What alpha created was handed out and stays there.
        EXPECT_EQ(results, static_cast<IvqSysPropertyBag*>(a.Get()));
        if (results != nullptr) results->Release();
    }
}

// --- persisting ---

class PersistTest : public ChangesTest {
protected:
    // A client's bag of the item a1 of alpha, b1 of beta and g1 of gamma, with `changed`
    // set and marked.
    static ComPtr<IvqSysPropertyBag4> ItemBag(const std::vector<vqSysAttributeTagID>& changed) {
        ComPtr<IvqSysPropertyBag4> bag = NewBag();
        const std::u16string uri =
            bagfixtures::UriOf({{u"alpha", u"a1"}, {u"beta", u"b1"}, {u"gamma", u"g1"}});
        bag->SetStringProperty(vqSysAttrTag_ItemURI, uri.c_str());
        bag->ClearChangedTags();
        for (vqSysAttributeTagID tag : changed) {
            if (tag == vqSysAttrTag_VendorNumber) {
                bag->SetUnsignedIntegerProperty(tag, 7);
            } else {
                bag->SetStringProperty(tag, u"changed");
            }
        }
        return bag;
    }
};

// One named expert's part: its validation answer (nullopt: no IvqSysExpert2), whether it
// offers IvqSysExpertImportExport and its answer there, and its answer through IvqSysExpert2.
struct PersistPart {
    std::optional<probe::Answer> validate;
    std::optional<probe::Answer> persist2;
    probe::Answer persist;
};

void ScriptPersist(const std::vector<PersistPart>& parts) {
    for (size_t i = 0; i < parts.size(); ++i) {
        probe::Configure(FactoryOf(k_Experts[i]), [&](probe::ExpertConfig& c) {
            c.offersExpert2 = parts[i].validate.has_value();
            c.offersImportExport = parts[i].persist2.has_value();
            if (parts[i].validate) c.answers["ValidatePropertyChanges"] = {*parts[i].validate};
            if (parts[i].persist2) c.answers["PersistPropertyChanges2"] = {*parts[i].persist2};
            c.answers["PersistPropertyChanges"] = {parts[i].persist};
        });
    }
}

TEST_F(PersistTest, ChangesArePersistedByTheExpertsThatValidatedThem) {
    const PersistPart none{std::nullopt, std::nullopt, {}};
    struct Row {
        const char* what;
        std::vector<PersistPart> parts;
        std::vector<vqSysAttributeTagID> changed;
        BOOL validateOnly;
        HRESULT result;
        Names passes;
        BOOL restart;
        Text text;
    };
    const std::vector<Row> rows = {
        {"two experts share the changes; one that validated nothing is left out",
         {{Tags(S_OK, {k_Vendor}), std::nullopt, Flags(S_OK, FALSE)},
          {Tags(S_OK, {k_Model}), std::nullopt, Flags(S_OK, TRUE)},
          {Says(E_NOTIMPL), std::nullopt, {}}},
         {k_Vendor, k_Model},
         FALSE,
         S_OK,
         {"V:alpha", "V:beta", "V:gamma", "P:alpha", "P:beta"},
         TRUE,
         std::nullopt},
        {"validation only",
         {{Tags(S_OK, {k_Vendor}, u"ok"), std::nullopt, {}}, none, none},
         {k_Vendor},
         TRUE,
         S_OK,
         {"V:alpha"},
         FALSE,
         u"ok"},
        {"the import interface first, the old one when it answers E_NOTIMPL",
         {{Tags(S_OK, {k_Vendor}), Says(E_NOTIMPL, u"not here"), Flags(S_OK, TRUE)},
          {Tags(S_OK, {k_Model}, u"vb"), Flags(S_OK, FALSE, u"persisted b"), {}},
          none},
         {k_Vendor, k_Model},
         FALSE,
         S_OK,
         {"V:alpha", "V:beta", "P2:alpha", "P:alpha", "P2:beta"},
         TRUE,
         u"persisted b"},
        {"S_FALSE accepts nothing",
         {{Says(S_FALSE), std::nullopt, {}}, none, none},
         {k_Vendor},
         FALSE,
         vqSysErr_NoChangesToApply,
         {"V:alpha"},
         FALSE,
         std::nullopt},
        {"nobody accepts",
         {{Says(E_NOTIMPL), std::nullopt, {}}, none, none},
         {k_Vendor},
         FALSE,
         E_NOTIMPL,
         {"V:alpha"},
         FALSE,
         std::nullopt},
        {"a validation failure stops at once",
         {{Says(E_FAIL, u"bad"), std::nullopt, {}}, {Tags(S_OK, {k_Vendor}), std::nullopt, {}}, none},
         {k_Vendor},
         FALSE,
         E_FAIL,
         {"V:alpha"},
         FALSE,
         u"bad"},
        // No vendor pairing when persisting.
        {"a changed tag nobody validated",
         {{Tags(S_OK, {k_Vendor}, u"vendor name"), std::nullopt, {}}, none, none},
         {k_Vendor, vqSysAttrTag_VendorNumber},
         FALSE,
         vqSysErr_PropertyNotAccepted,
         {"V:alpha"},
         FALSE,
         u"vendor name"},
        {"a persisting failure ends the pass",
         {{Tags(S_OK, {k_Vendor}), Flags(S_OK, TRUE, u"done a"), {}},
          {Tags(S_OK, {k_Vendor}), Says(E_FAIL, u"failed b"), {}},
          {Tags(S_OK, {k_Vendor}), std::nullopt, {}}},
         {k_Vendor},
         FALSE,
         E_FAIL,
         {"V:alpha", "V:beta", "V:gamma", "P2:alpha", "P2:beta"},
         TRUE,
         u"failed b"},
        {"no expert offers the interface",
         {none, none, none},
         {k_Vendor},
         FALSE,
         E_NOTIMPL,
         {},
         FALSE,
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        NewRow();
        ScriptPersist(row.parts);
        ComPtr<IvqSysPropertyBag4> bag = ItemBag(row.changed);
        BOOL restart = 7;
        OLECHAR* text = reinterpret_cast<OLECHAR*>(0x5A5A);
        EXPECT_EQ(Framework()->PersistPropertyChanges2(bag.Get(), row.validateOnly, FALSE, &restart, &text),
                  row.result);
        EXPECT_EQ(Passes(), row.passes);
        EXPECT_EQ(restart, row.restart);
        EXPECT_EQ(Take(text), row.text);
        // Each expert is asked about its own item, with outputs of its own.
        for (const probe::Call& call : probe::Calls()) {
            if (call.method == "ValidatePropertyChanges" || call.method == "PersistPropertyChanges2") {
                EXPECT_EQ(call.Arg("itemName"), NameOf(call.expert).substr(0, 1) + "1");
                EXPECT_EQ(call.Arg("detailedResult"), "empty");
            }
            if (call.method == "PersistPropertyChanges" || call.method == "PersistPropertyChanges2") {
                EXPECT_EQ(call.Arg("requiresRestart"), "0");
            }
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace zr
