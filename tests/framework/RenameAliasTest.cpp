// Renaming an item's alias through the exported entry points, with the scripted fixture
// experts: who is asked and with which mode, the result from the experts' answers, the item
// URI the item is found under afterwards (an expert may use the alias as its item name), and
// the conflicting item an expert reports.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "com/CzrBStr.h"
#include "framework/SysFramework.h"
#include "framework/SysFrameworkLocal.h"
#include "tests/experts/ExpertManagerSupport.h"
#include "tests/support/BagFixtures.h"
#include "tests/support/FrameworkHolder.h"
#include "tests/support/HostStandIn.h"
#include "vqSysAttributeTags.h"

namespace zr {
namespace test {
namespace {

using namespace bagfixtures;

const ::testing::Environment* const g_hosts =
    ::testing::AddGlobalTestEnvironment(new testsupport::HostStandIn);

constexpr const char* k_Alpha = "createAlphaExpert";
constexpr const char* k_Beta = "createBetaExpert";
const std::u16string k_Item = u"//localhost/alpha,beta/a1,b1";

using testsupport::Framework;

probe::Answer Says(HRESULT hr) {
    probe::Answer a;
    a.result = hr;
    return a;
}

// An answer reporting that the expert changed the alias of `other` to resolve a clash.
probe::Answer Conflict(HRESULT hr, const char16_t* other) {
    probe::Answer a = Says(hr);
    a.flag = TRUE;
    a.text = other;
    return a;
}

// What an expert reports when asked for an item by `asked`: a bag naming the item `itemId`
// with the alias `alias`.
struct Lookup {
    std::string factory;
    std::u16string asked;
    const char16_t* itemId;
    const char16_t* alias;
};

struct RenameCase {
    const char* name;
    std::u16string uri;
    std::vector<std::pair<std::string, probe::Answer>> answers;  // RenameAlias, per factory
    std::vector<Lookup> lookups;
    HRESULT result;
    // The RenameAlias calls as "factory mode", in order.
    std::vector<std::string> asked;
    std::u16string newUri;  // empty: none handed out
    BOOL conflict = FALSE;
    std::u16string conflictUri = u"";
    std::vector<std::string> withoutExpert2 = {};
    vqSysRenameValidationMode mode = vqSysRenameValidationMode(0);
};

std::vector<std::string> RenameCalls() {
    std::vector<std::string> calls;
    for (const probe::Call& c : probe::CallsOf("RenameAlias")) {
        calls.push_back(c.expert + " " + c.Arg("itemName") + " " + c.Arg("newName") + " " + c.Arg("mode"));
    }
    return calls;
}

class RenameAliasTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFixtures();
        WritePluginIni(GoodPlugins());
        ASSERT_EQ(zrsysInstantiateFramework(&f_.p), S_OK);
    }

    // Scripts the experts as the case says; the lookup bags are kept until the next case.
    void Script(const RenameCase& c) {
        probe::Reset();
        bags_.clear();
        for (const auto& [factory, answer] : c.answers) {
            probe::Configure(factory,
                             [&](probe::ExpertConfig& e) { e.answers["RenameAlias"].push_back(answer); });
        }
        for (const std::string& factory : c.withoutExpert2) {
            probe::Configure(factory, [](probe::ExpertConfig& e) { e.offersExpert2 = false; });
        }
        for (const Lookup& l : c.lookups) {
            ComPtr<IvqSysPropertyBag4> bag = NewBag();
            bag->SetStringProperty(vqSysAttrTag_DriverItemId0, l.itemId);
            if (l.alias != nullptr) bag->SetStringProperty(vqSysAttrTag_DriverUserAlias0, l.alias);
            probe::Configure(l.factory, [&](probe::ExpertConfig& e) { e.itemBags[l.asked] = bag.Get(); });
            bags_.push_back(bag);
        }
    }

    Framework f_;
    std::vector<ComPtr<IvqSysPropertyBag4>> bags_;
};

TEST_F(RenameAliasTest, ResultsModesUrisAndConflictsFollowTheExpertsAnswers) {
    const std::u16string same = k_Item;
    const std::vector<RenameCase> cases = {
        {"both rename: the later expert gets bits 0 and 1 in addition",
         k_Item,
         {{k_Alpha, Says(S_OK)}, {k_Beta, Says(S_OK)}},
         {},
         S_OK,
         {"createAlphaExpert a1 Motor 4", "createBetaExpert b1 Motor 7"},
         same,
         FALSE,
         u"",
         {},
         vqSysRenameValidationMode(4)},
        {"the first success is the result",
         k_Item,
         {{k_Alpha, Says(S_FALSE)}, {k_Beta, Says(S_OK)}},
         {},
         S_FALSE,
         {"createAlphaExpert a1 Motor 0", "createBetaExpert b1 Motor 3"},
         same},
        {"E_NOTIMPL is passed over: the next expert still gets the caller's mode",
         k_Item,
         {{k_Alpha, Says(E_NOTIMPL)}, {k_Beta, Says(S_OK)}},
         {},
         S_OK,
         {"createAlphaExpert a1 Motor 0", "createBetaExpert b1 Motor 0"},
         same},
        {"only E_NOTIMPL answers",
         k_Item,
         {{k_Alpha, Says(E_NOTIMPL)}, {k_Beta, Says(E_NOTIMPL)}},
         {},
         E_NOTIMPL,
         {"createAlphaExpert a1 Motor 0", "createBetaExpert b1 Motor 0"},
         u""},
        {"a failure before any success ends the rename: the later experts are not asked",
         k_Item,
         {{k_Alpha, Says(E_ACCESSDENIED)}, {k_Beta, Says(S_OK)}},
         {},
         E_ACCESSDENIED,
         {"createAlphaExpert a1 Motor 0"},
         u""},
        {"a failure after a success is ignored",
         k_Item,
         {{k_Alpha, Says(S_OK)}, {k_Beta, Says(E_ACCESSDENIED)}},
         {},
         S_OK,
         {"createAlphaExpert a1 Motor 0", "createBetaExpert b1 Motor 3"},
         same},
        {"E_NOTIMPL, then a failure: the failure",
         k_Item,
         {{k_Alpha, Says(E_NOTIMPL)}, {k_Beta, Says(E_ACCESSDENIED)}},
         {},
         E_ACCESSDENIED,
         {"createAlphaExpert a1 Motor 0", "createBetaExpert b1 Motor 0"},
         u""},
        {"no expert offers renaming",
         k_Item,
         {},
         {},
         vqSysErr_ItemNotFound,
         {},
         u"",
         FALSE,
         u"",
         {k_Alpha, k_Beta}},
        {"an expert without renaming is passed over",
         k_Item,
         {{k_Beta, Says(S_OK)}},
         {},
         S_OK,
         {"createBetaExpert b1 Motor 0"},
         same,
         FALSE,
         u"",
         {k_Alpha}},
        {"a conflict on another item is handed out",
         k_Item,
         {{k_Alpha, Conflict(S_OK, u"a7")}, {k_Beta, Says(S_OK)}},
         {},
         S_OK,
         {"createAlphaExpert a1 Motor 0", "createBetaExpert b1 Motor 3"},
         same,
         TRUE,
         u"//localhost/alpha/a7"},
        {"a conflict naming the renamed item itself is none, and its clash answer counts as S_FALSE",
         k_Item,
         {{k_Alpha, Conflict(vqSysErr_AliasConflict, u"a1")}, {k_Beta, Says(S_OK)}},
         {},
         S_FALSE,
         {"createAlphaExpert a1 Motor 0", "createBetaExpert b1 Motor 3"},
         same},
        {"a conflict naming the renamed item in another case is a conflict",
         k_Item,
         {{k_Alpha, Conflict(S_OK, u"A1")}},
         {},
         S_OK,
         {"createAlphaExpert a1 Motor 0", "createBetaExpert b1 Motor 3"},
         same,
         TRUE,
         u"//localhost/alpha/A1"},
        {"a conflict reported with an answer that does not count is not recorded",
         k_Item,
         {{k_Alpha, Conflict(E_NOTIMPL, u"a7")}, {k_Beta, Says(S_OK)}},
         {},
         S_OK,
         {"createAlphaExpert a1 Motor 0", "createBetaExpert b1 Motor 0"},
         same},
        {"a conflict flag without a name is no conflict",
         k_Item,
         {{k_Alpha, Conflict(S_OK, u"")}},
         {},
         S_OK,
         {"createAlphaExpert a1 Motor 0", "createBetaExpert b1 Motor 3"},
         same},
        {"only the first succeeding expert's conflict is handed out, whatever the name order",
         u"//localhost/beta,alpha/b1,a1",
         {{k_Beta, Conflict(S_OK, u"b7")}, {k_Alpha, Conflict(S_OK, u"a7")}},
         {},
         S_OK,
         {"createBetaExpert b1 Motor 0", "createAlphaExpert a1 Motor 3"},
         u"//localhost/beta,alpha/b1,a1",
         TRUE,
         u"//localhost/beta/b7"},
        {"an expert using the alias as its item name is found under the new name",
         k_Item,
         {{k_Alpha, Says(S_OK)}, {k_Beta, Says(S_OK)}},
         {{k_Alpha, u"Motor", u"Motor", u"Motor"}, {k_Beta, u"b1", u"b1", u"Motor"}},
         S_OK,
         {"createAlphaExpert a1 Motor 0", "createBetaExpert b1 Motor 3"},
         u"//localhost/alpha,beta/Motor,b1"},
        {"an item found by the new name as its alias (any case) takes the new name",
         k_Item,
         {{k_Alpha, Says(S_OK)}},
         {{k_Alpha, u"Motor", u"x9", u"MOTOR"}},
         S_OK,
         {"createAlphaExpert a1 Motor 0", "createBetaExpert b1 Motor 3"},
         u"//localhost/alpha,beta/Motor,b1"},
        {"an item still found by its old name keeps it",
         k_Item,
         {{k_Alpha, Says(S_OK)}},
         {{k_Alpha, u"a1", u"a1", u"Motor"}, {k_Alpha, u"Motor", u"Motor", u"Motor"}},
         S_OK,
         {"createAlphaExpert a1 Motor 0", "createBetaExpert b1 Motor 3"},
         same},
        {"an item found by the new name that carries neither that name nor that alias fails",
         k_Item,
         {{k_Alpha, Says(S_OK)}},
         {{k_Alpha, u"Motor", u"x9", u"y9"}},
         E_FAIL,
         {"createAlphaExpert a1 Motor 0"},
         u""},
        {"a mode beyond the three bits is refused before any expert is asked",
         k_Item,
         {{k_Alpha, Says(S_OK)}},
         {},
         vqSysErr_InvalidMode,
         {},
         u"",
         FALSE,
         u"",
         {},
         vqSysRenameValidationMode(8)},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.name);
        Script(c);
        BOOL conflict = 7;
        OLECHAR* conflictUri = nullptr;
        OLECHAR* newUri = reinterpret_cast<OLECHAR*>(1);
        EXPECT_EQ(f_->RenameAlias(c.uri.c_str(), u"Motor", c.mode, &conflict, &conflictUri, &newUri),
                  c.result);
        EXPECT_EQ(RenameCalls(), c.asked);
        if (c.newUri.empty()) {
            // A failure hands nothing out.
            EXPECT_EQ(newUri, nullptr);
            EXPECT_EQ(conflictUri, nullptr);
            EXPECT_EQ(conflict, 7);
            continue;
        }
        ASSERT_NE(newUri, nullptr);
        EXPECT_EQ(std::u16string(newUri), c.newUri);
        EXPECT_EQ(conflict, c.conflict);
        ASSERT_NE(conflictUri, nullptr);
        EXPECT_EQ(std::u16string(conflictUri), c.conflictUri);
        ZRSysFreeString(newUri);
        ZRSysFreeString(conflictUri);
    }
}

TEST_F(RenameAliasTest, RefusesMalformedRequests) {
    OLECHAR* newUri = nullptr;
    EXPECT_EQ(
        f_->RenameAlias(k_Item.c_str(), nullptr, vqSysRenameValidationMode(0), nullptr, nullptr, &newUri),
        E_POINTER);
    EXPECT_EQ(
        f_->RenameAlias(k_Item.c_str(), u"Motor", vqSysRenameValidationMode(0), nullptr, nullptr, nullptr),
        E_POINTER);
    EXPECT_EQ(f_->RenameAlias(u"//localhost/alpha", u"Motor", vqSysRenameValidationMode(0), nullptr, nullptr,
                              &newUri),
              vqSysErr_InvalidItemUri);
    EXPECT_EQ(f_->RenameAlias(u"//localhost/alpha,nosuch/a1,x1", u"Motor", vqSysRenameValidationMode(0),
                              nullptr, nullptr, &newUri),
              vqSysErr_ExpertNotFound);
    EXPECT_EQ(newUri, nullptr);
    EXPECT_TRUE(probe::CallsOf("RenameAlias").empty());
}

// The optional outputs may be left out.
TEST_F(RenameAliasTest, TheConflictOutputsAreOptional) {
    probe::Configure(k_Alpha,
                     [](probe::ExpertConfig& e) { e.answers["RenameAlias"] = {Conflict(S_OK, u"a7")}; });
    OLECHAR* newUri = nullptr;
    ASSERT_EQ(
        f_->RenameAlias(k_Item.c_str(), u"Motor", vqSysRenameValidationMode(0), nullptr, nullptr, &newUri),
        S_OK);
    ASSERT_NE(newUri, nullptr);
    EXPECT_EQ(std::u16string(newUri), k_Item);
    ZRSysFreeString(newUri);
}

// The core shared with the import's alias pass, asked directly.
class RenameAliasOnExpertsTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFixtures();
        WritePluginIni(GoodPlugins());
    }
};

TEST_F(RenameAliasOnExpertsTest, CollectingAllConflictsRecordsEverySucceedingExpert) {
    SysFrameworkLocal local(nullptr, static_cast<vqSysFilterMode>(2), zr::framework::NameList());
    probe::Configure(k_Beta,
                     [](probe::ExpertConfig& e) { e.answers["RenameAlias"] = {Conflict(S_OK, u"b7")}; });
    probe::Configure(k_Alpha,
                     [](probe::ExpertConfig& e) { e.answers["RenameAlias"] = {Conflict(S_OK, u"a7")}; });
    const zr::framework::NameList experts = NameList({"beta", "alpha"});
    const zr::framework::NameList items = NameList({"b1", "a1"});

    for (BOOL all : {FALSE, TRUE}) {
        SCOPED_TRACE(all);
        RenameConflictMap conflicts;
        // An entry the caller left for an expert is replaced.
        conflicts[Wide("ALPHA")] = Wide("old");
        kel::WideString newUri;
        EXPECT_EQ(SysFrameworkLocal::RenameAliasOnExperts(
                      experts, items, u"Motor", vqSysRenameValidationMode(1), newUri, &conflicts, all),
                  S_OK);
        EXPECT_EQ(Ascii(newUri), "//localhost/beta,alpha/b1,a1");
        ASSERT_EQ(conflicts.size(), 2u);
        // Ordered ignoring case: alpha's entry comes first.
        EXPECT_EQ(Ascii(conflicts.begin()->first), "ALPHA");
        EXPECT_EQ(Ascii(conflicts.begin()->second), all ? "a7" : "old");
        EXPECT_EQ(Ascii(conflicts[Wide("beta")]), "b7");
    }
}

TEST_F(RenameAliasOnExpertsTest, WithoutAnyRenamingExpertTheUriKeepsTheNames) {
    SysFrameworkLocal local(nullptr, static_cast<vqSysFilterMode>(2), zr::framework::NameList());
    probe::Configure(k_Alpha, [](probe::ExpertConfig& e) { e.offersExpert2 = false; });
    RenameConflictMap conflicts;
    kel::WideString newUri;
    EXPECT_EQ(SysFrameworkLocal::RenameAliasOnExperts(NameList({"alpha"}), NameList({"a1"}), u"Motor",
                                                      vqSysRenameValidationMode(0), newUri, &conflicts, TRUE),
              vqSysErr_ItemNotFound);
    EXPECT_EQ(Ascii(newUri), "//localhost/alpha/a1");
    EXPECT_TRUE(conflicts.empty());

    // Through the slot: no conflict, and the experts' result.
    BOOL conflict = 7;
    kel::WideString conflictUri;
    EXPECT_EQ(local.RenameAlias(Halden::CzrSystemUrl(), NameList({"alpha"}), NameList({"a1"}), u"Motor",
                                vqSysRenameValidationMode(0), newUri, &conflict, conflictUri),
              vqSysErr_ItemNotFound);
    EXPECT_EQ(conflict, FALSE);
    EXPECT_TRUE(conflictUri.empty());
}

TEST_F(RenameAliasOnExpertsTest, NameListsOfDifferentLengthsAreRefused) {
    SysFrameworkLocal local(nullptr, static_cast<vqSysFilterMode>(2), zr::framework::NameList());
    kel::WideString newUri;
    try {
        SysFrameworkLocal::RenameAliasOnExperts(NameList({"alpha", "beta"}), NameList({"a1"}), u"Motor",
                                                vqSysRenameValidationMode(0), newUri, nullptr, FALSE);
        ADD_FAILURE() << "no failure thrown";
    } catch (long hr) {
        EXPECT_EQ(hr, vqSysErr_InvalidItemUri);
    }
    EXPECT_TRUE(probe::CallsOf("RenameAlias").empty());
}

}  // namespace
}  // namespace test
}  // namespace zr
