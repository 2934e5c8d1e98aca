// Objects that experts hand back, met by the operations beyond the search: a tag enumerator
// that throws from Next or from its last Release, a created bag that throws, an optional
// interface whose Release throws. Beta misbehaves beside the well-behaved alpha (and gamma);
// the process goes on, and the answer is the one the operation gives when beta's own method
// throws (for a Next or a bag that throws: its answer counts as E_UNEXPECTED) or when nothing
// misbehaves (for a Release that throws). Last, the export over a bag the search kept as the
// expert made it, which throws.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScriptedExperts.h"
#include "com/ZRComObject.h"
#include "tests/support/BagFixtures.h"
#include "tests/support/HostStandIn.h"
#include "trace/ContainedRelease.h"
#include "vqSysAttributeTags.h"

namespace zr {
namespace test {
namespace {

using namespace scripted;
using Parts = std::vector<std::string>;

const ::testing::Environment* const g_hosts =
    ::testing::AddGlobalTestEnvironment(new testsupport::HostStandIn);

constexpr vqSysAttributeTagID k_Vendor = vqSysAttrTag_VendorName;
constexpr vqSysAttributeTagID k_Model = vqSysAttrTag_ModelName;
constexpr vqSysAttributeTagID k_Delayed = vqSysAttrTag_Bool014;

// How beta's answer to one method misbehaves.
enum class Fault {
    None,
    MethodThrows,           // the method itself throws
    TagsNextThrows,         // its tag enumerator hands out one tag, then throws from Next
    TagsLastReleaseThrows,  // its tag enumerator throws from its last Release
    CreatedBagThrows,       // the bag it creates throws from every method but those of IUnknown
    ReleaseThrows,          // every Release of the expert throws, its optional interfaces' too
    ItemBagReleaseThrows,   // the bags GetPropertiesOfItem hands out throw from Release
};

const char* const k_FaultNames[] = {"none",
                                    "method throws",
                                    "Next throws",
                                    "last Release of the tags throws",
                                    "created bag throws",
                                    "interface Release throws",
                                    "item bag Release throws"};

// A bag of another implementation whose every property method throws; or, made with
// `releaseThrows`, one that holds no property and throws from every Release that leaves a
// reference (so that its holder's last one does not).
class ThrowingBag final : public IvqSysPropertyBag {
public:
    explicit ThrowingBag(bool releaseThrows = false) : releaseThrows_(releaseThrows) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IvqSysPropertyBag) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IvqSysPropertyBag*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        if (left != 0 && releaseThrows_) throw 7;
        return left;
    }
    HRESULT EnumProperties(IvqSysEnumPropertyTag**) override { Throw(); }
    HRESULT HasProperty(vqSysAttributeTagID) override { Throw(); }
    HRESULT GetPropertyType(vqSysAttributeTagID, vqSysAttributeType*) override { Throw(); }
    HRESULT DeleteProperty(vqSysAttributeTagID) override { Throw(); }
    HRESULT DeleteAllProperties() override { Throw(); }
    HRESULT SetBooleanProperty(vqSysAttributeTagID, BOOL) override { Throw(); }
    HRESULT SetIntegerProperty(vqSysAttributeTagID, LONG) override { Throw(); }
    HRESULT SetUnsignedIntegerProperty(vqSysAttributeTagID, DWORD) override { Throw(); }
    HRESULT SetDoubleProperty(vqSysAttributeTagID, double) override { Throw(); }
    HRESULT SetGuidProperty(vqSysAttributeTagID, GUID) override { Throw(); }
    HRESULT SetStringProperty(vqSysAttributeTagID, const OLECHAR*) override { Throw(); }
    HRESULT _SetTimestampProperty(vqSysAttributeTagID, const vqSysAttrTimestamp*) override { Throw(); }
    HRESULT GetBooleanProperty(vqSysAttributeTagID, BOOL*) override { Throw(); }
    HRESULT GetIntegerProperty(vqSysAttributeTagID, LONG*) override { Throw(); }
    HRESULT GetUnsignedIntegerProperty(vqSysAttributeTagID, DWORD*) override { Throw(); }
    HRESULT GetDoubleProperty(vqSysAttributeTagID, double*) override { Throw(); }
    HRESULT GetGuidProperty(vqSysAttributeTagID, GUID*) override { Throw(); }
    HRESULT GetStringProperty(vqSysAttributeTagID, OLECHAR**) override { Throw(); }
    HRESULT GetTimestampProperty(vqSysAttributeTagID, vqSysAttrTimestamp*) override { Throw(); }
    HRESULT Clone(IvqSysPropertyBag**) override { Throw(); }

private:
    ~ThrowingBag() = default;
    [[noreturn]] void Throw() const {
        if (releaseThrows_) throw static_cast<long>(vqSysErr_PropertyNotFound);  // only read by mistake
        throw std::runtime_error("created bag throws");
    }
    const bool releaseThrows_;
    std::atomic<ULONG> refs_{1};
};

// What the caller got: the result, and what the operation hands back or did, in words.
struct Outcome {
    HRESULT result;
    Parts parts;
};

// One operation: how alpha, beta and gamma behave when nothing misbehaves, and its call.
struct Operation {
    const char* name;
    std::function<void(const std::string& expert, probe::ExpertConfig&)> behave;
    std::function<Outcome()> run;
};

// One row: beta's answer to `method` misbehaves by `fault`, and what the caller gets.
struct Row {
    const char* operation;
    const char* method;
    Fault fault;
    Outcome expected;
};

probe::Answer Misbehaving(probe::Answer a, Fault fault, IvqSysPropertyBag* throwingBag) {
    if (fault == Fault::MethodThrows) a.throws = true;
    if (fault == Fault::TagsNextThrows) a.tagsFault = probe::EnumeratorFault::NextThrows;
    if (fault == Fault::TagsLastReleaseThrows) a.tagsFault = probe::EnumeratorFault::LastReleaseThrows;
    if (fault == Fault::CreatedBagThrows) a.bag = throwingBag;
    return a;
}

std::string Joined(const std::vector<std::u16string>& names) {
    std::string out;
    for (const std::u16string& n : names) {
        if (!out.empty()) out += ",";
        out += std::string(n.begin(), n.end());
    }
    return out;
}

std::string MarksOf(IvqSysPropertyBag* bag) {
    ComPtr<IvqSysPropertyBag2> bag2;
    bag2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, bag));
    std::string out;
    for (vqSysAttributeTagID tag : bagfixtures::Marked(bag2.Get())) {
        out += tag == k_Vendor ? " vendor" : tag == k_Model ? " model" : " " + std::to_string(tag);
    }
    return out;
}

// The experts asked by `method`, as "method:name", in call order.
Parts AskedBy(const std::string& method) {
    Parts asked;
    for (const std::string& name : Asked(method)) asked.push_back(method + ":" + name);
    return asked;
}

class ExpertObjectOperationsTest : public ScriptedFrameworkTest {
protected:
    // An expert's bag for one item, as created or as found by a search: its driver slot, a
    // vendor and a model, without the item URI. Kept alive until the test ends.
    IvqSysPropertyBag* ItemBag(const char16_t* expert, const char16_t* item, int guid) {
        ComPtr<IvqSysPropertyBag4> bag = bagfixtures::SlotBag({{expert, item, guid, 0}});
        bag->DeleteProperty(vqSysAttrTag_ItemURI);
        bag->SetStringProperty(k_Vendor, u"Vendor");
        bag->SetStringProperty(k_Model, u"Model");
        kept_.push_back(bag);
        return bag.Get();
    }

    std::vector<Operation> Operations() {
        auto tags = [](std::vector<uint32_t> list) { return Tags(S_OK, std::move(list)); };
        return {
            {"CreateNewItem",
             [=](const std::string& e, probe::ExpertConfig& c) {
                 c.offersCreateDelete = true;
                 c.answers["ValidateCreateNewProperties"] = {tags({k_Vendor})};
                 probe::Answer created = Says(S_OK);
                 created.bag = ItemBag(e == "alpha" ? u"alpha" : u"beta", e == "alpha" ? u"a1" : u"b1",
                                       e == "alpha" ? 1 : 2);
                 c.answers["CreateNewItem"] = {created};
             },
             [=] {
                 ComPtr<IvqSysPropertyBag4> bag = bagfixtures::NewBag();
                 bag->SetStringProperty(k_Vendor, u"Vendor");
                 IvqSysPropertyBag* results = nullptr;
                 const HRESULT hr = Framework()->CreateNewItem(u"//localhost/alpha,beta", bag.Get(), FALSE,
                                                               nullptr, &results);
                 Outcome o{
                     hr,
                     {"created by " + (results != nullptr ? Joined(bagfixtures::Experts(results)) : "-")}};
                 if (results != nullptr) results->Release();
                 return o;
             }},
            {"PersistPropertyChanges",
             [=](const std::string&, probe::ExpertConfig& c) {
                 c.answers["ValidatePropertyChanges"] = {tags({k_Vendor})};
                 c.answers["PersistPropertyChanges"] = {Says(S_OK)};
             },
             [=] {
                 ComPtr<IvqSysPropertyBag4> bag = bagfixtures::NewBag();
                 bag->SetStringProperty(vqSysAttrTag_ItemURI, u"//localhost/alpha,beta/a1,b1");
                 bag->ClearChangedTags();
                 bag->SetStringProperty(k_Vendor, u"changed");
                 BOOL restart = FALSE;
                 const HRESULT hr =
                     Framework()->PersistPropertyChanges2(bag.Get(), FALSE, FALSE, &restart, nullptr);
                 return Outcome{hr, AskedBy("PersistPropertyChanges")};
             }},
            {"ExportConfiguration",
             [=](const std::string& e, probe::ExpertConfig& c) {
                 c.offersExpert3 = true;
                 c.offersImportExport = true;
                 c.answers["GetDelayedTags"] = {tags({k_Delayed})};
                 c.answers["GetImportableTags"] = {tags({k_Vendor, k_Model})};
                 if (e == "alpha") c.searchBags = {ItemBag(u"alpha", u"a1", 1)};
                 if (e == "beta") c.searchBags = {ItemBag(u"beta", u"b1", 2)};
             },
             [=] {
                 IvqSysEnumPropertyBag* bags = nullptr;
                 const HRESULT hr = Framework()->ExportConfiguration(u"//localhost/alpha,beta", &bags);
                 Outcome o{hr, AskedBy("PopulateOrRefreshProperties")};
                 for (; bags != nullptr;) {
                     IvqSysPropertyBag* bag = nullptr;
                     if (bags->Next(1, &bag, nullptr) != S_OK) break;
                     o.parts.push_back(Joined(bagfixtures::Experts(bag)) + " marks" + MarksOf(bag));
                     bag->Release();
                 }
                 if (bags != nullptr) bags->Release();
                 return o;
             }},
            {"RenameAlias",
             [=](const std::string& e, probe::ExpertConfig& c) {
                 c.answers["RenameAlias"] = {Says(e == "gamma" ? E_NOTIMPL : S_OK)};
                 // The items are found under their old names after the rename.
                 c.itemBags[e == "alpha" ? u"a1" : u"b1"] = ItemBag(u"x", u"x", 3);
             },
             [=] {
                 OLECHAR* newUri = nullptr;
                 const HRESULT hr =
                     Framework()->RenameAlias(u"//localhost/alpha,beta/a1,b1", u"Motor",
                                              vqSysRenameValidationMode(0), nullptr, nullptr, &newUri);
                 const std::optional<std::u16string> taken = Take(newUri);
                 Parts parts = AskedBy("RenameAlias");
                 parts.push_back("now " + (taken ? std::string(taken->begin(), taken->end()) : "-"));
                 return Outcome{hr, parts};
             }},
            {"DeleteItem",
             [=](const std::string& e, probe::ExpertConfig& c) {
                 c.offersCreateDelete = true;
                 c.answers["DeleteItem"] = {e == "gamma" ? Says(S_OK, u"deleted") : Says(E_NOTIMPL)};
             },
             [=] {
                 OLECHAR* text = nullptr;
                 BOOL dependents = FALSE;
                 const HRESULT hr = Framework()->DeleteItem(u"//localhost/alpha,beta,gamma/a1,b1,g1",
                                                            vqSysDeleteValidationMode(0), &dependents, &text);
                 const std::optional<std::u16string> taken = Take(text);
                 Parts parts = AskedBy("DeleteItem");
                 parts.push_back("text " + (taken ? std::string(taken->begin(), taken->end()) : "-"));
                 return Outcome{hr, parts};
             }},
        };
    }

    // Runs one row: every expert as the operation has it behave, beta's answer to `method`
    // misbehaving. The probe is emptied afterwards, so that nothing throws after the row.
    Outcome RunRow(const Operation& op, const std::string& method, Fault fault) {
        NewRow();
        ComPtr<IvqSysPropertyBag> throwing;
        throwing.Attach(new ThrowingBag);
        ComPtr<IvqSysPropertyBag> releaseThrowing;
        releaseThrowing.Attach(new ThrowingBag(true));
        for (const char* expert : {"alpha", "beta", "gamma"}) {
            probe::Configure(FactoryOf(expert), [&](probe::ExpertConfig& c) {
                op.behave(expert, c);
                if (std::string(expert) != "beta") return;
                if (fault == Fault::ReleaseThrows) c.throwsIn.insert("Release");
                if (fault == Fault::ItemBagReleaseThrows) {
                    for (auto& item : c.itemBags) item.second = releaseThrowing.Get();
                }
                std::vector<probe::Answer>& answers = c.answers[method];
                ASSERT_EQ(answers.size(), 1u) << method;
                answers[0] = Misbehaving(answers[0], fault, throwing.Get());
            });
        }
        const Outcome outcome = op.run();
        probe::Reset();
        return outcome;
    }

    std::vector<ComPtr<IvqSysPropertyBag4>> kept_;
};

TEST_F(ExpertObjectOperationsTest, AMisbehavingObjectCostsOnlyItsExpertsShare) {
    const char* const validate = "ValidateCreateNewProperties";
    const char* const validateChanges = "ValidatePropertyChanges";
    const char* const importable = "GetImportableTags";
    const char* const delayed = "GetDelayedTags";
    const Parts persisted = {"PersistPropertyChanges:alpha", "PersistPropertyChanges:beta"};
    const Parts exported = {"PopulateOrRefreshProperties:alpha", "PopulateOrRefreshProperties:beta",
                            "alpha marks vendor model", "beta marks vendor model"};
    const Parts renamed = {"RenameAlias:alpha", "RenameAlias:beta", "now //localhost/alpha,beta/a1,b1"};
    const Parts deleted = {"DeleteItem:alpha", "DeleteItem:beta", "DeleteItem:gamma", "text deleted"};
    const std::vector<Row> rows = {
        // Creation: an expert whose validation fails is left out, one whose creation fails
        // ends it, what alpha created before staying with the caller.
        {"CreateNewItem", validate, Fault::None, {S_OK, {"created by alpha,beta"}}},
        {"CreateNewItem", validate, Fault::MethodThrows, {S_OK, {"created by alpha"}}},
        {"CreateNewItem", validate, Fault::TagsNextThrows, {S_OK, {"created by alpha"}}},
        {"CreateNewItem", validate, Fault::TagsLastReleaseThrows, {S_OK, {"created by alpha,beta"}}},
        {"CreateNewItem", validate, Fault::ReleaseThrows, {S_OK, {"created by alpha,beta"}}},
        {"CreateNewItem", "CreateNewItem", Fault::MethodThrows, {E_UNEXPECTED, {"created by alpha"}}},
        {"CreateNewItem", "CreateNewItem", Fault::CreatedBagThrows, {E_UNEXPECTED, {"created by alpha"}}},
        // Persisting: a failed validation ends the operation before anything is persisted.
        {"PersistPropertyChanges", validateChanges, Fault::None, {S_OK, persisted}},
        {"PersistPropertyChanges", validateChanges, Fault::MethodThrows, {E_UNEXPECTED, {}}},
        {"PersistPropertyChanges", validateChanges, Fault::TagsNextThrows, {E_UNEXPECTED, {}}},
        {"PersistPropertyChanges", validateChanges, Fault::TagsLastReleaseThrows, {S_OK, persisted}},
        {"PersistPropertyChanges", validateChanges, Fault::ReleaseThrows, {S_OK, persisted}},
        // The export: beta's item loses what beta names, alpha's item is whole.
        {"ExportConfiguration", importable, Fault::None, {S_OK, exported}},
        {"ExportConfiguration",
         importable,
         Fault::MethodThrows,
         {S_OK, {exported[0], exported[1], exported[2], "beta marks"}}},
        {"ExportConfiguration",
         importable,
         Fault::TagsNextThrows,
         {S_OK, {exported[0], exported[1], exported[2], "beta marks"}}},
        {"ExportConfiguration", importable, Fault::TagsLastReleaseThrows, {S_OK, exported}},
        {"ExportConfiguration", importable, Fault::ReleaseThrows, {S_OK, exported}},
        {"ExportConfiguration",
         delayed,
         Fault::MethodThrows,
         {S_OK, {exported[0], exported[2], exported[3]}}},
        {"ExportConfiguration",
         delayed,
         Fault::TagsNextThrows,
         {S_OK, {exported[0], exported[2], exported[3]}}},
        {"ExportConfiguration", delayed, Fault::TagsLastReleaseThrows, {S_OK, exported}},
        // The rename: beta's item is looked up again, and its bag released, after its rename.
        {"RenameAlias", "RenameAlias", Fault::None, {S_OK, renamed}},
        {"RenameAlias", "RenameAlias", Fault::ReleaseThrows, {S_OK, renamed}},
        {"RenameAlias", "RenameAlias", Fault::ItemBagReleaseThrows, {S_OK, renamed}},
        // A device operation: the walk goes on past beta to the expert that takes the request.
        {"DeleteItem", "DeleteItem", Fault::None, {S_OK, deleted}},
        {"DeleteItem", "DeleteItem", Fault::ReleaseThrows, {S_OK, deleted}},
    };
    const std::vector<Operation> operations = Operations();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.operation) + ", " + row.method + ": " +
                     k_FaultNames[static_cast<int>(row.fault)]);
        const auto op = std::find_if(operations.begin(), operations.end(), [&](const Operation& o) {
            return std::string(o.name) == row.operation;
        });
        ASSERT_NE(op, operations.end());
        const Outcome outcome = RunRow(*op, row.method, row.fault);
        EXPECT_EQ(outcome.result, row.expected.result);
        EXPECT_EQ(outcome.parts, row.expected.parts);
    }
}

// The misbehaving-objects module's "marksthrow" expert hands back its own IvqSysPropertyBag4,
// which the search keeps as it is and which throws from ClearChangedTags: the export's
// completion of that bag stops, and every bag goes out.
TEST(ExpertOwnBagExportTest, ABagThatThrowsStopsOnlyItsOwnCompletion) {
    constexpr const char* k_Module = "/c/zr-rt/experts/objectfixture.out";
    probe::Reset();
    InstallFixtureModule("objectfixture.out", k_Module);
    WritePluginIni({Plugin("Steady", "createSteadyExpert", k_Module),
                    Plugin("MarksThrow", "createMarksThrowExpert", k_Module)});
    IvqSysFramework* framework = nullptr;
    ASSERT_EQ(zrsysInstantiateFramework(&framework), S_OK);
    IvqSysEnumPropertyBag* bags = nullptr;
    EXPECT_EQ(static_cast<IvqSysFramework9*>(framework)->ExportConfiguration(u"//localhost/marksthrow,steady",
                                                                             &bags),
              S_OK);
    std::vector<std::u16string> items;
    for (; bags != nullptr;) {
        IvqSysPropertyBag* bag = nullptr;
        if (bags->Next(1, &bag, nullptr) != S_OK) break;
        items.push_back(bagfixtures::Str(bag, vqSysAttrTag_DriverItemId0));
        bag->Release();
    }
    if (bags != nullptr) bags->Release();
    EXPECT_EQ(items, (std::vector<std::u16string>{u"steady1", u"steady2", u"marks1"}));
    framework->Release();
}

// The two containing helpers tell another module's exceptions from this module's failures: one
// call into an object answers E_UNEXPECTED for any exception (a long included, as a traced
// expert call does); work of this module keeps a thrown long as its result and memory
// exhaustion as E_OUTOFMEMORY.
TEST(ContainingHelpersTest, OneCallAndWorkTellExceptionsApart) {
    enum Kind { Answers, ThrowsInt, ThrowsLong, ThrowsBadAlloc };
    struct Case {
        Kind kind;
        HRESULT call;
        HRESULT work;
    };
    const Case cases[] = {
        {Answers, S_FALSE, S_FALSE},
        {ThrowsInt, E_UNEXPECTED, E_UNEXPECTED},
        {ThrowsLong, E_UNEXPECTED, E_ACCESSDENIED},
        {ThrowsBadAlloc, E_UNEXPECTED, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto body = [&]() -> HRESULT {
            if (c.kind == ThrowsInt) throw 7;
            if (c.kind == ThrowsLong) throw static_cast<long>(E_ACCESSDENIED);
            if (c.kind == ThrowsBadAlloc) throw std::bad_alloc();
            return S_FALSE;
        };
        EXPECT_EQ(trace::CallContained(body), c.call);
        EXPECT_EQ(trace::RunContained(body), c.work);
    }
}

}  // namespace
}  // namespace test
}  // namespace zr
