// The scripted optional interfaces of the fixture experts, called directly on a loaded expert:
// which interfaces an expert offers, answers consumed one per call with the last repeating,
// the outputs each answer writes (a missing enumerator apart from an empty one), and the
// arguments the call log keeps. The framework's tests rely on all of this.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExpertManagerSupport.h"
#include "ExpertProbe.h"
#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "property/CvqDynamicPropertyBag.h"
#include "vqSysIIDs.h"

namespace zr {
namespace test {
namespace {

probe::Answer Answer(HRESULT result) {
    probe::Answer a;
    a.result = result;
    return a;
}

class ScriptedExpertTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFixtures();
        WritePluginIni(GoodPlugins());
        ASSERT_EQ(Create(manager_, 1, NameList({"alpha"})), S_OK);
        PluginData* record = RecordOf("createAlphaExpert");
        ASSERT_NE(record, nullptr);
        expert_ = record->Expert();
        ASSERT_NE(expert_, nullptr);
    }

    template <class I>
    ComPtr<I> Ask(REFIID iid) {
        ComPtr<I> p;
        p.Attach(ComQueryInterface<I>(iid, expert_));
        return p;
    }

    ManagerPtr manager_;
    IvqSysExpert* expert_ = nullptr;
};

std::vector<vqSysAttributeTagID> Drain(IvqSysEnumPropertyTag* tags) {
    std::vector<vqSysAttributeTagID> out;
    vqSysAttributeTagID t = 0;
    while (tags->Next(1, &t, nullptr) == S_OK) out.push_back(t);
    return out;
}

TEST_F(ScriptedExpertTest, OffersExactlyTheConfiguredInterfaces) {
    const std::vector<std::pair<const IID*, bool probe::ExpertConfig::*>> interfaces = {
        {&IID_IvqSysExpert2, &probe::ExpertConfig::offersExpert2},
        {&IID_IvqSysExpert3, &probe::ExpertConfig::offersExpert3},
        {&IID_IvqSysExpertFirmware, &probe::ExpertConfig::offersFirmware},
        {&IID_IvqSysExpertFirmware2, &probe::ExpertConfig::offersFirmware2},
        {&IID_IvqSysExpertDiagnostic, &probe::ExpertConfig::offersDiagnostic},
        {&IID_IvqSysExpertDiagnostic2, &probe::ExpertConfig::offersDiagnostic2},
        {&IID_IvqSysExpertCreateDelete, &probe::ExpertConfig::offersCreateDelete},
        {&IID_IvqSysExpertImportExport, &probe::ExpertConfig::offersImportExport},
        {&IID_IvqSysExpertPlugPlay, &probe::ExpertConfig::offersPlugPlay},
    };
    for (const auto& offered : interfaces) {
        probe::Configure("createAlphaExpert", [&](probe::ExpertConfig& c) {
            for (const auto& i : interfaces) c.*(i.second) = false;
            c.*(offered.second) = true;
        });
        for (const auto& i : interfaces) {
            ComPtr<IUnknown> p = Ask<IUnknown>(*i.first);
            EXPECT_EQ(p.Get() != nullptr, i.first == offered.first);
        }
    }
}

TEST_F(ScriptedExpertTest, AnswersAreConsumedInOrderAndTheLastRepeats) {
    probe::Configure("createAlphaExpert", [](probe::ExpertConfig& c) {
        c.offersDiagnostic = true;
        probe::Answer first;
        first.result = E_NOTIMPL;
        probe::Answer second;
        second.result = S_FALSE;
        second.text = u"second";
        c.answers["DiagnosticSelfCalibrate"] = {first, second};
        c.results["DiagnosticSelfTest"] = E_FAIL;  // no script: the configured result
    });
    ComPtr<IvqSysExpertDiagnostic> diag = Ask<IvqSysExpertDiagnostic>(IID_IvqSysExpertDiagnostic);
    ASSERT_NE(diag.Get(), nullptr);

    const std::vector<std::pair<HRESULT, std::u16string>> expected = {
        {E_NOTIMPL, u""}, {S_FALSE, u"second"}, {S_FALSE, u"second"}};
    for (const auto& e : expected) {
        CzrBStr text;
        EXPECT_EQ(diag->DiagnosticSelfCalibrate(u"a1", &text), e.first);
        EXPECT_EQ(text.get() != nullptr ? std::u16string(text.get()) : std::u16string(), e.second);
    }
    EXPECT_EQ(diag->DiagnosticSelfTest(u"a1", static_cast<vqSysSelfTestMode>(2), nullptr), E_FAIL);

    // An item's own script comes first, counted per item.
    probe::Configure("createAlphaExpert", [](probe::ExpertConfig& c) {
        c.itemAnswers["DiagnosticSelfCalibrate"][u"b2"] = {Answer(E_FAIL), Answer(E_ACCESSDENIED)};
    });
    EXPECT_EQ(diag->DiagnosticSelfCalibrate(u"a1", nullptr), E_NOTIMPL);
    EXPECT_EQ(diag->DiagnosticSelfCalibrate(u"b2", nullptr), E_FAIL);
    EXPECT_EQ(diag->DiagnosticSelfCalibrate(u"a1", nullptr), S_FALSE);
    EXPECT_EQ(diag->DiagnosticSelfCalibrate(u"b2", nullptr), E_ACCESSDENIED);
    EXPECT_EQ(diag->DiagnosticSelfCalibrate(u"b2", nullptr), E_ACCESSDENIED);

    // Configuring starts the count over.
    probe::Configure("createAlphaExpert", [](probe::ExpertConfig&) {});
    EXPECT_EQ(diag->DiagnosticSelfCalibrate(u"a1", nullptr), E_NOTIMPL);

    const std::vector<probe::Call> calls = probe::CallsOf("DiagnosticSelfCalibrate", "createAlphaExpert");
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[0].detail, "a1");
    EXPECT_EQ(calls[0].Arg("itemName"), "a1");
    EXPECT_EQ(calls[0].Arg("detailedResult"), "empty");
    EXPECT_EQ(calls[8].Arg("detailedResult"), "null");
    EXPECT_EQ(probe::CallsOf("DiagnosticSelfTest")[0].Arg("mode"), "2");
}

TEST_F(ScriptedExpertTest, WritesTheScriptedOutputs) {
    ComPtr<IvqSysPropertyBag4> bag;
    bag.Attach(CvqDynamicPropertyBag::Create());
    probe::Configure("createAlphaExpert", [&](probe::ExpertConfig& c) {
        c.offersCreateDelete = true;
        c.offersFirmware = true;
        c.offersImportExport = true;
        probe::Answer tags;
        tags.tags = std::vector<uint32_t>{7, 9};
        probe::Answer empty;
        empty.tags = std::vector<uint32_t>{};
        probe::Answer none;  // no enumerator
        c.answers["ValidateCreateNewProperties"] = {tags, empty, none};
        probe::Answer created;
        created.bag = bag.Get();
        created.text = u"made";
        c.answers["CreateNewItem"] = {created};
        probe::Answer deleted;
        deleted.flag = TRUE;
        c.answers["DeleteItem"] = {deleted};
        probe::Answer status;
        status.state = 3;
        status.percent = 40;
        c.answers["CheckFirmwareStatus"] = {status};
        probe::Answer match;
        match.text = u"best";
        match.strings = std::vector<std::u16string>{u"x", u"y"};
        match.createNewModes = 5;
        c.answers["GetMatchingItems"] = {match};
    });

    ComPtr<IvqSysExpertCreateDelete> cd = Ask<IvqSysExpertCreateDelete>(IID_IvqSysExpertCreateDelete);
    ASSERT_NE(cd.Get(), nullptr);
    const int32_t before = probe::LiveEnumerators();
    {
        ComPtr<IvqSysEnumPropertyTag> t1, t2, t3;
        EXPECT_EQ(cd->ValidateCreateNewProperties(bag.Get(), &t1, nullptr), S_OK);
        EXPECT_EQ(cd->ValidateCreateNewProperties(bag.Get(), &t2, nullptr), S_OK);
        EXPECT_EQ(cd->ValidateCreateNewProperties(bag.Get(), &t3, nullptr), S_OK);
        ASSERT_NE(t1.Get(), nullptr);
        ASSERT_NE(t2.Get(), nullptr);
        EXPECT_EQ(t3.Get(), nullptr);
        EXPECT_EQ(Drain(t1.Get()), (std::vector<vqSysAttributeTagID>{7, 9}));
        EXPECT_TRUE(Drain(t2.Get()).empty());
        EXPECT_EQ(probe::LiveEnumerators(), before + 2);
    }
    EXPECT_EQ(probe::LiveEnumerators(), before);

    CzrBStr text;
    ComPtr<IvqSysPropertyBag> made;
    EXPECT_EQ(cd->CreateNewItem(bag.Get(), &text, &made), S_OK);
    EXPECT_EQ(made.Get(), static_cast<IvqSysPropertyBag*>(bag.Get()));
    EXPECT_EQ(std::u16string(text.get()), u"made");
    EXPECT_NE(probe::CallsOf("CreateNewItem")[0].Arg("inputBag"), "null");

    // A flag is written only when the answer sets it; what the flag held on entry is logged.
    BOOL flag = FALSE;
    EXPECT_EQ(cd->DeleteItem(u"a1", static_cast<vqSysDeleteValidationMode>(-1), &flag, nullptr), S_OK);
    EXPECT_EQ(flag, TRUE);
    EXPECT_EQ(cd->DeleteItem(u"a1", static_cast<vqSysDeleteValidationMode>(0), &flag, nullptr), S_OK);
    const std::vector<probe::Call> deletes = probe::CallsOf("DeleteItem");
    EXPECT_EQ(deletes[0].Arg("mode"), "-1");
    EXPECT_EQ(deletes[0].Arg("dependentItemsDeleted"), "0");
    EXPECT_EQ(deletes[1].Arg("dependentItemsDeleted"), "1");
    EXPECT_EQ(deletes[1].Arg("detailedResult"), "null");

    ComPtr<IvqSysExpertFirmware> fw = Ask<IvqSysExpertFirmware>(IID_IvqSysExpertFirmware);
    vqSysFirmwareUpdateStatus state = static_cast<vqSysFirmwareUpdateStatus>(1);
    LONG percent = -1;
    EXPECT_EQ(fw->CheckFirmwareStatus(u"a1", &state, &percent, nullptr), S_OK);
    EXPECT_EQ(state, 3);
    EXPECT_EQ(percent, 40);

    ComPtr<IvqSysExpertImportExport> ie = Ask<IvqSysExpertImportExport>(IID_IvqSysExpertImportExport);
    CzrBStr best;
    ComPtr<IvqSysEnumStringList> possible;
    DWORD modes = 0;
    EXPECT_EQ(ie->GetMatchingItems(nullptr, &best, &possible, &modes), S_OK);
    EXPECT_EQ(std::u16string(best.get()), u"best");
    EXPECT_EQ(modes, 5u);
    ASSERT_NE(possible.Get(), nullptr);
    OLECHAR* item = nullptr;
    ASSERT_EQ(possible->Next(1, &item, nullptr), S_OK);
    EXPECT_EQ(std::u16string(item), u"x");
    ZRSysFreeString(item);
}

TEST_F(ScriptedExpertTest, ScriptedCallsThrowWhereTheAnswerSays) {
    probe::Configure("createAlphaExpert", [](probe::ExpertConfig& c) {
        c.offersFirmware = true;
        probe::Answer fine;
        probe::Answer throws;
        throws.throws = true;
        c.answers["EraseFirmwareAsync"] = {fine, throws};
    });
    ComPtr<IvqSysExpertFirmware> fw = Ask<IvqSysExpertFirmware>(IID_IvqSysExpertFirmware);
    EXPECT_EQ(fw->EraseFirmwareAsync(u"a1", u"token"), S_OK);
    EXPECT_THROW(fw->EraseFirmwareAsync(u"a1", nullptr), std::runtime_error);
    const std::vector<probe::Call> calls = probe::CallsOf("EraseFirmwareAsync");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Arg("requestTokenID"), "token");
    EXPECT_EQ(calls[1].Arg("requestTokenID"), "(null)");
}

}  // namespace
}  // namespace test
}  // namespace zr
