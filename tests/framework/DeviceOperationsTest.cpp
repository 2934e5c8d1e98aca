// The operations on one item's device through the framework object, against scripted fixture
// experts: for each dispatch rule a table of the named experts' answers, and per row the
// result, who was asked in which order and with what, and what the caller got back (the text
// or token of the expert whose answer stands, the joined texts of a firmware status, the
// flags). Texts that experts write and the framework does not hand on must be freed: the
// tables give several experts texts at once, for AddressSanitizer to judge.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ScriptedExperts.h"
#include "com/ZRComObject.h"
#include "experts/ExpertManager.h"
#include "tests/support/BagFixtures.h"
#include "vqSysIIDs.h"

namespace zr {
namespace test {
namespace {

using namespace scripted;
using Names = std::vector<std::string>;
using Text = std::optional<std::u16string>;

// alpha, beta and gamma, about their items a1, b1 and g1.
const std::u16string k_Uri = bagfixtures::UriOf({{u"alpha", u"a1"}, {u"beta", u"b1"}, {u"gamma", u"g1"}});
const Names k_Experts = {"alpha", "beta", "gamma"};

// One named expert's part in a row: whether it offers the interface, and its answer.
struct Part {
    bool offers = true;
    probe::Answer answer;
};
inline Part Lacks() {
    return Part{false, {}};
}
inline Part Answers(probe::Answer a) {
    return Part{true, std::move(a)};
}

// Scripts `method` of each expert of k_Experts with its part; `offers` switches the interface.
void ScriptRow(const std::vector<Part>& parts, const std::string& method, bool probe::ExpertConfig::*offers) {
    for (size_t i = 0; i < parts.size(); ++i) {
        probe::Configure(FactoryOf(k_Experts[i]), [&](probe::ExpertConfig& c) {
            c.*offers = parts[i].offers;
            c.answers[method] = {parts[i].answer};
        });
    }
}

// --- first taker: self-test, self-calibration, firmware image, version and erase ---

struct FirstTakerOperation {
    const char* method;
    bool probe::ExpertConfig::*offers;
    bool hasText;
    std::function<HRESULT(IvqSysFramework9*, OLECHAR**)> call;
};

class DeviceOperationsTest : public ScriptedFrameworkTest {
protected:
    ComPtr<IvqSysDiagnostic2> Diagnostics() const {
        ComPtr<IvqSysDiagnostic2> d;
        d.Attach(ComQueryInterface<IvqSysDiagnostic2>(IID_IvqSysDiagnostic2, framework_));
        return d;
    }
};

TEST_F(DeviceOperationsTest, FirstTakerEndsAtTheFirstHandlingAnswer) {
    ComPtr<IvqSysDiagnostic2> diagnostics = Diagnostics();
    ASSERT_NE(diagnostics.Get(), nullptr);
    IvqSysDiagnostic2* d = diagnostics.Get();
    const std::vector<FirstTakerOperation> operations = {
        {"DiagnosticSelfTest", &probe::ExpertConfig::offersDiagnostic, true,
         [d](IvqSysFramework9*, OLECHAR** text) {
             return d->DiagnosticSelfTest(k_Uri.c_str(), static_cast<vqSysSelfTestMode>(2), text);
         }},
        {"DiagnosticSelfCalibrate", &probe::ExpertConfig::offersDiagnostic, true,
         [d](IvqSysFramework9*, OLECHAR** text) { return d->DiagnosticSelfCalibrate(k_Uri.c_str(), text); }},
        {"UpdateFirmwareImageAsync", &probe::ExpertConfig::offersFirmware, false,
         [](IvqSysFramework9* f, OLECHAR**) {
             return f->UpdateFirmwareImageAsync(k_Uri.c_str(), u"token", TRUE, u"image.bin", nullptr);
         }},
        {"UpdateFirmwareVersionAsync", &probe::ExpertConfig::offersFirmware, false,
         [](IvqSysFramework9* f, OLECHAR**) {
             return f->UpdateFirmwareVersionAsync(k_Uri.c_str(), u"token", FALSE, u"2.1");
         }},
        {"EraseFirmwareAsync", &probe::ExpertConfig::offersFirmware, false,
         [](IvqSysFramework9* f, OLECHAR**) { return f->EraseFirmwareAsync(k_Uri.c_str(), u"token"); }},
    };
    struct Row {
        std::vector<Part> parts;
        HRESULT result;
        Names asked;
        Text text;  // the caller's, for the operations with a text
    };
    const std::vector<Row> rows = {
        {{Answers(Says(E_NOTIMPL, u"a")), Answers(Says(vqSysErr_ItemNotFound, u"b")),
          Answers(Says(vqSysErr_ItemNotFound, u"g"))},
         vqSysErr_ItemNotFound,
         {"alpha:a1", "beta:b1", "gamma:g1"},
         u"g"},
        {{Answers(Says(vqSysErr_ItemNotFound)), Answers(Says(E_NOTIMPL, u"b")), Answers(Says(E_NOTIMPL))},
         E_NOTIMPL,
         {"alpha:a1", "beta:b1", "gamma:g1"},
         std::nullopt},
        {{Lacks(), Answers(Says(S_FALSE, u"b")), Answers(Says(S_OK, u"g"))}, S_FALSE, {"beta:b1"}, u"b"},
        {{Answers(Says(E_NOTIMPL, u"a")), Answers(Says(S_OK, u"b")), Answers(Says(E_FAIL, u"g"))},
         S_OK,
         {"alpha:a1", "beta:b1"},
         u"b"},
        {{Answers(Says(E_FAIL, u"a")), Answers(Says(S_OK, u"b")), Answers(Says(S_OK))},
         E_FAIL,
         {"alpha:a1"},
         u"a"},
        // The one that takes the request gave no text: the caller gets none, not an earlier one.
        {{Answers(Says(E_NOTIMPL, u"a")), Answers(Says(S_OK)), Answers(Says(S_OK))},
         S_OK,
         {"alpha:a1", "beta:b1"},
         std::nullopt},
        {{Lacks(), Lacks(), Lacks()}, E_NOTIMPL, {}, std::nullopt},
    };
    for (const FirstTakerOperation& op : operations) {
        for (size_t r = 0; r < rows.size(); ++r) {
            SCOPED_TRACE(std::string(op.method) + " row " + std::to_string(r));
            NewRow();
            ScriptRow(rows[r].parts, op.method, op.offers);
            OLECHAR* text = reinterpret_cast<OLECHAR*>(0x5A5A);  // cleared before any expert
            EXPECT_EQ(op.call(Framework(), op.hasText ? &text : nullptr), rows[r].result);
            EXPECT_EQ(Asked(op.method, "itemName"), rows[r].asked);
            if (op.hasText) {
                EXPECT_EQ(Take(text), rows[r].text);
            }
        }
    }

    // What the experts were given.
    NewRow();
    ScriptRow({Answers(Says(S_OK))}, "UpdateFirmwareImageAsync", &probe::ExpertConfig::offersFirmware);
    ScriptRow({Answers(Says(S_OK))}, "UpdateFirmwareVersionAsync", &probe::ExpertConfig::offersFirmware);
    ScriptRow({Answers(Says(S_OK))}, "EraseFirmwareAsync", &probe::ExpertConfig::offersFirmware);
    ScriptRow({Answers(Says(S_OK))}, "DiagnosticSelfTest", &probe::ExpertConfig::offersDiagnostic);
    for (const FirstTakerOperation& op : operations) op.call(Framework(), nullptr);
    const probe::Call image = probe::CallsOf("UpdateFirmwareImageAsync").at(0);
    EXPECT_EQ(image.Arg("requestTokenID"), "token");
    EXPECT_EQ(image.Arg("alwaysOverwrite"), "1");
    EXPECT_EQ(image.Arg("imageName"), "image.bin");
    const probe::Call version = probe::CallsOf("UpdateFirmwareVersionAsync").at(0);
    EXPECT_EQ(version.Arg("alwaysOverwrite"), "0");
    EXPECT_EQ(version.Arg("firmwareVersion"), "2.1");
    EXPECT_EQ(probe::CallsOf("EraseFirmwareAsync").at(0).Arg("requestTokenID"), "token");
    const probe::Call test = probe::CallsOf("DiagnosticSelfTest").at(0);
    EXPECT_EQ(test.Arg("mode"), "2");
    EXPECT_EQ(test.Arg("detailedResult"), "null");  // the caller wanted no text
}

TEST_F(DeviceOperationsTest, ModesOutOfRangeAskNoExpert) {
    ComPtr<IvqSysDiagnostic2> diagnostics = Diagnostics();
    for (const char* name : {"alpha", "beta", "gamma"}) {
        probe::Configure(FactoryOf(name), [](probe::ExpertConfig& c) {
            c.offersDiagnostic = c.offersDiagnostic2 = c.offersFirmware = c.offersFirmware2 = true;
            c.offersCreateDelete = true;
        });
    }
    const std::vector<std::pair<const char*, std::function<HRESULT()>>> calls = {
        {"self-test 3",
         [&] { return diagnostics->DiagnosticSelfTest(k_Uri.c_str(), vqSysSelfTestMode(3), nullptr); }},
        {"self-test -1",
         [&] { return diagnostics->DiagnosticSelfTest(k_Uri.c_str(), vqSysSelfTestMode(-1), nullptr); }},
        {"reset 2",
         [&] {
             return diagnostics->PerformDeviceReset2(k_Uri.c_str(), vqSysItemResetMode(2), nullptr, nullptr);
         }},
        {"reset -1", [&] { return diagnostics->PerformDeviceReset(k_Uri.c_str(), static_cast<DWORD>(-1)); }},
        {"delete 3",
         [&] {
             return Framework()->DeleteItem(k_Uri.c_str(), vqSysDeleteValidationMode(3), nullptr, nullptr);
         }},
        {"delete -2",
         [&] {
             return Framework()->DeleteItem(k_Uri.c_str(), vqSysDeleteValidationMode(-2), nullptr, nullptr);
         }},
        {"firmware operation 4",
         [&] {
             return Framework()->BeginFirmwareChange2(k_Uri.c_str(), FALSE, vqSysFirmwareOperation(4), u"bin",
                                                      10, nullptr, nullptr, nullptr);
         }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(c.second(), vqSysErr_InvalidMode);
    }
    for (const probe::Call& call : probe::Calls())
        ADD_FAILURE() << call.expert << " was asked " << call.method;
}

TEST_F(DeviceOperationsTest, UnknownOrMalformedExpertNamesEndTheOperation) {
    ComPtr<IvqSysDiagnostic2> diagnostics = Diagnostics();
    probe::Configure("createAlphaExpert", [](probe::ExpertConfig& c) { c.offersDiagnostic = true; });
    const std::u16string unknown = bagfixtures::UriOf({{u"alpha", u"a1"}, {u"nobody", u"n1"}});
    OLECHAR* text = nullptr;
    EXPECT_EQ(diagnostics->DiagnosticSelfCalibrate(unknown.c_str(), &text), vqSysErr_ExpertNotFound);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(probe::CallsOf("DiagnosticSelfCalibrate").empty());
}

// --- deletion ---

TEST_F(DeviceOperationsTest, DeletionIsDecidedByTheFirstExpertThatDoesNotDecline) {
    struct Row {
        vqSysDeleteValidationMode mode;
        std::vector<Part> parts;
        HRESULT result;
        Names asked;  // "name:mode"
        BOOL dependents;
        Text text;
    };
    const auto mode = [](int m) { return static_cast<vqSysDeleteValidationMode>(m); };
    const std::vector<Row> rows = {
        // The deciding expert gets the caller's mode, the later ones mode 2 for a 0.
        {mode(0),
         {Answers(Says(S_OK, u"a")), Answers(Says(S_OK, u"b")), Answers(Says(E_FAIL, u"g"))},
         S_OK,
         {"alpha:0", "beta:2", "gamma:2"},
         FALSE,
         u"a"},
        {mode(1),
         {Answers(Says(S_OK, u"a")), Answers(Flags(S_OK, TRUE, u"b")), Answers(Says(E_FAIL))},
         S_OK,
         {"alpha:1", "beta:1", "gamma:1"},
         TRUE,
         u"a"},
        // Validation only: the deciding expert alone, and the flag stays clear.
        {mode(-1), {Answers(Flags(S_OK, TRUE, u"a")), Answers(Says(S_OK))}, S_OK, {"alpha:-1"}, FALSE, u"a"},
        // vqSysErr_ItemNotFound decides too.
        {mode(2),
         {Answers(Says(vqSysErr_ItemNotFound, u"a")), Answers(Says(S_OK, u"b"))},
         vqSysErr_ItemNotFound,
         {"alpha:2"},
         FALSE,
         u"a"},
        // Without the interface an expert is passed over; E_NOTIMPL goes on to the next.
        {mode(0),
         {Lacks(), Answers(Says(E_NOTIMPL, u"b")), Answers(Flags(S_OK, TRUE, u"g"))},
         S_OK,
         {"beta:0", "gamma:0"},
         TRUE,
         u"g"},
        {mode(2),
         {Answers(Says(E_NOTIMPL, u"a")), Answers(Says(E_NOTIMPL)), Lacks()},
         E_NOTIMPL,
         {"alpha:2", "beta:2"},
         FALSE,
         std::nullopt},
        // A deciding failure tells nobody else and sets no flag.
        {mode(1),
         {Answers(Flags(E_FAIL, TRUE, u"a")), Answers(Says(S_OK))},
         E_FAIL,
         {"alpha:1"},
         FALSE,
         u"a"},
        {mode(0), {Lacks(), Lacks(), Lacks()}, vqSysErr_ItemNotFound, {}, FALSE, std::nullopt},
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        NewRow();
        ScriptRow(rows[r].parts, "DeleteItem", &probe::ExpertConfig::offersCreateDelete);
        BOOL dependents = 7;
        OLECHAR* text = nullptr;
        EXPECT_EQ(Framework()->DeleteItem(k_Uri.c_str(), rows[r].mode, &dependents, &text), rows[r].result);
        EXPECT_EQ(Asked("DeleteItem", "mode"), rows[r].asked);
        EXPECT_EQ(dependents, rows[r].dependents);
        EXPECT_EQ(Take(text), rows[r].text);
        // Only the deciding expert is offered a text.
        if (r == 0) {
            EXPECT_EQ(Asked("DeleteItem", "detailedResult"),
                      (Names{"alpha:empty", "beta:null", "gamma:null"}));
        }
    }
}

// --- reset ---

TEST_F(DeviceOperationsTest, ResetKeepsTheFirstHandlingAnswerAndStillAsksTheOthersAfterASuccess) {
    // How an expert takes part: through IvqSysExpertDiagnostic2, the old interface, or neither.
    enum Via { None, Old, New };
    struct ResetPart {
        Via via;
        probe::Answer answer;
    };
    struct Row {
        std::vector<ResetPart> parts;
        HRESULT result;
        Names asked;  // "name:method"
        BOOL dependents;
        Text text;
    };
    const std::vector<Row> rows = {
        {{{New, Says(S_OK, u"a")}, {New, Says(E_FAIL, u"b")}, {New, Says(S_OK, u"g")}},
         S_OK,
         {"alpha:2", "beta:2", "gamma:2"},
         FALSE,
         u"a"},
        {{{New, Says(E_FAIL, u"a")}, {New, Says(S_OK, u"b")}}, E_FAIL, {"alpha:2"}, FALSE, u"a"},
        {{{None, {}}, {Old, Says(E_NOTIMPL)}, {New, Says(vqSysErr_ItemNotFound, u"g")}},
         vqSysErr_ItemNotFound,
         {"beta:1", "gamma:2"},
         FALSE,
         u"g"},
        // The answer that stands is beta's, through the old interface, without a text; the
        // flags of every handling expert count, a failing one's too.
        {{{New, Says(vqSysErr_ItemNotFound, u"a")}, {Old, Says(S_OK)}, {New, Flags(E_FAIL, TRUE, u"g")}},
         S_OK,
         {"alpha:2", "beta:1", "gamma:2"},
         TRUE,
         std::nullopt},
        // A declining expert's flag does not count.
        {{{New, Flags(E_NOTIMPL, TRUE)}, {New, Says(S_FALSE, u"b")}},
         S_FALSE,
         {"alpha:2", "beta:2"},
         FALSE,
         u"b"},
        {{{None, {}}, {None, {}}, {None, {}}}, E_NOTIMPL, {}, FALSE, std::nullopt},
    };
    ComPtr<IvqSysDiagnostic2> diagnostics = Diagnostics();
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        NewRow();
        for (size_t i = 0; i < rows[r].parts.size(); ++i) {
            const ResetPart& part = rows[r].parts[i];
            probe::Configure(FactoryOf(k_Experts[i]), [&](probe::ExpertConfig& c) {
                c.offersDiagnostic = part.via == Old;
                c.offersDiagnostic2 = part.via == New;
                c.answers[part.via == New ? "PerformDeviceReset2" : "PerformDeviceReset"] = {part.answer};
            });
        }
        BOOL dependents = 7;
        OLECHAR* text = nullptr;
        EXPECT_EQ(diagnostics->PerformDeviceReset2(k_Uri.c_str(), vqSysItemResetMode(1), &dependents, &text),
                  rows[r].result);
        Names asked;
        for (const probe::Call& call : probe::Calls()) {
            if (call.method == "PerformDeviceReset2") asked.push_back(NameOf(call.expert) + ":2");
            if (call.method == "PerformDeviceReset") asked.push_back(NameOf(call.expert) + ":1");
            if (call.method.rfind("PerformDeviceReset", 0) == 0) {
                EXPECT_EQ(call.Arg("mode"), "1");
            }
        }
        EXPECT_EQ(asked, rows[r].asked);
        EXPECT_EQ(dependents, rows[r].dependents);
        EXPECT_EQ(Take(text), rows[r].text);
    }
}

// --- firmware status ---

TEST_F(DeviceOperationsTest, FirmwareStatusMergesStatesAndJoinsTheHandlingExpertsTexts) {
    const auto status = [](HRESULT hr, int32_t state, LONG percent, Text text) {
        probe::Answer a = Says(hr, std::move(text));
        a.state = state;
        a.percent = percent;
        return Answers(a);
    };
    probe::Answer throws;
    throws.throws = true;
    struct Row {
        std::vector<Part> parts;
        HRESULT result;
        int32_t state;
        LONG percent;
        std::u16string text;
    };
    const std::vector<Row> rows = {
        // A 2 gives way to a later state, a 1 never replaces; an expert without a text still
        // adds its separator.
        {{status(S_OK, 2, 10, u"A"), status(S_OK, 3, 20, std::nullopt), status(S_OK, 1, 30, u"C")},
         S_OK,
         3,
         20,
         u"A\n\n\n\nC"},
        // The last success stands; a failing expert's state and text count all the same.
        {{status(S_OK, 2, 10, u"A"), status(E_FAIL, 4, 50, u"B")}, S_OK, 4, 50, u"A\n\nB"},
        {{status(E_FAIL, 2, 10, u"F"), status(E_ACCESSDENIED, 5, 60, u"G")},
         E_ACCESSDENIED,
         5,
         60,
         u"F\n\nG"},
        // A declining expert contributes nothing; its text is freed.
        {{status(vqSysErr_ItemNotFound, 3, 70, u"X"), status(E_NOTIMPL, 3, 70, u"Y")}, E_NOTIMPL, 1, -1, u""},
        {{status(E_NOTIMPL, 3, 70, u"X"), status(S_FALSE, 6, 80, u"B"),
          status(vqSysErr_ItemNotFound, 3, 0, u"Z")},
         S_FALSE,
         6,
         80,
         u"B"},
        // An expert that throws answers E_UNEXPECTED, a handling failure, without a text.
        {{status(S_OK, 2, 10, u"A"), Answers(throws)}, S_OK, 2, 10, u"A\n\n"},
        {{Lacks(), Lacks(), Lacks()}, E_NOTIMPL, 1, -1, u""},
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        NewRow();
        ScriptRow(rows[r].parts, "CheckFirmwareStatus", &probe::ExpertConfig::offersFirmware);
        vqSysFirmwareUpdateStatus state{};
        LONG percent = 0;
        OLECHAR* text = nullptr;
        EXPECT_EQ(Framework()->CheckFirmwareStatus(k_Uri.c_str(), &state, &percent, &text), rows[r].result);
        EXPECT_EQ(state, rows[r].state);
        EXPECT_EQ(percent, rows[r].percent);
        EXPECT_EQ(Take(text), Text(rows[r].text));  // an empty text, never null
        // Every expert gets outputs of its own, starting at 1, -1 and no text.
        for (const probe::Call& call : probe::CallsOf("CheckFirmwareStatus")) {
            EXPECT_EQ(call.Arg("state"), "1");
            EXPECT_EQ(call.Arg("percentComplete"), "-1");
            EXPECT_EQ(call.Arg("detailedResult"), "empty");
        }
    }

    // Without outputs for the percentage and the text the experts are asked all the same.
    NewRow();
    ScriptRow({status(S_OK, 3, 5, u"A")}, "CheckFirmwareStatus", &probe::ExpertConfig::offersFirmware);
    vqSysFirmwareUpdateStatus state{};
    EXPECT_EQ(Framework()->CheckFirmwareStatus(k_Uri.c_str(), &state, nullptr, nullptr), S_OK);
    EXPECT_EQ(state, 3);
}

// --- beginning a firmware change ---

TEST_F(DeviceOperationsTest, FirmwareChangeIsTakenByTheFirstSuccessOfTwoPasses) {
    // Each expert's answers through IvqSysExpertFirmware2 (pass 1) and IvqSysExpertFirmware
    // (pass 2); nullopt: it lacks that interface. Every answer writes a token.
    struct FirmwarePart {
        std::optional<HRESULT> pass1;
        std::optional<HRESULT> pass2;
    };
    struct Row {
        std::vector<FirmwarePart> parts;
        HRESULT result;
        Names asked;             // "name:pass"
        std::u16string takenBy;  // "" when nobody took the request
    };
    const std::vector<Row> rows = {
        // alpha lacks the new interface, beta refuses in pass 1 and is not asked again.
        {{{std::nullopt, S_OK}, {E_FAIL, S_OK}}, S_OK, {"beta:1", "alpha:2"}, u"alpha"},
        {{{S_OK, S_OK}, {S_OK, S_OK}}, S_OK, {"alpha:1"}, u"alpha"},
        {{{S_FALSE, S_OK}, {E_FAIL, S_OK}, {std::nullopt, std::nullopt}},
         S_FALSE,
         {"alpha:1", "beta:1"},
         u""},
        // Declining in pass 1 leaves an expert to pass 2.
        {{{vqSysErr_ItemNotFound, E_FAIL}, {E_NOTIMPL, S_OK}},
         S_OK,
         {"alpha:1", "beta:1", "alpha:2", "beta:2"},
         u"beta"},
        {{{vqSysErr_ItemNotFound, E_NOTIMPL}, {std::nullopt, std::nullopt}},
         vqSysErr_ItemNotFound,
         {"alpha:1", "alpha:2"},
         u""},
        {{{E_NOTIMPL, E_ACCESSDENIED}, {E_FAIL, S_OK}, {std::nullopt, S_OK}},
         S_OK,
         {"alpha:1", "beta:1", "alpha:2", "gamma:2"},
         u"gamma"},
        {{{E_NOTIMPL, E_ACCESSDENIED}, {E_FAIL, S_OK}, {std::nullopt, E_NOTIMPL}},
         E_FAIL,
         {"alpha:1", "beta:1", "alpha:2", "gamma:2"},
         u""},
        {{{std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}}, E_NOTIMPL, {}, u""},
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        NewRow();
        for (size_t i = 0; i < rows[r].parts.size(); ++i) {
            const FirmwarePart& part = rows[r].parts[i];
            const std::u16string name(k_Experts[i].begin(), k_Experts[i].end());
            probe::Configure(FactoryOf(k_Experts[i]), [&](probe::ExpertConfig& c) {
                c.offersFirmware2 = part.pass1.has_value();
                c.offersFirmware = part.pass2.has_value();
                c.answers["BeginFirmwareChange2"] = {Says(part.pass1.value_or(S_OK), u"token-" + name)};
                c.answers["BeginFirmwareChange"] = {Says(part.pass2.value_or(S_OK), u"token-" + name)};
            });
        }
        OLECHAR* uri = reinterpret_cast<OLECHAR*>(0x5A5A);
        OLECHAR* token = reinterpret_cast<OLECHAR*>(0x5A5A);
        static IvqSysBinaryImage* const header = reinterpret_cast<IvqSysBinaryImage*>(0x1000);
        EXPECT_EQ(Framework()->BeginFirmwareChange2(k_Uri.c_str(), TRUE, vqSysFirmwareOperation(3), u"bin",
                                                    4096, header, &uri, &token),
                  rows[r].result);
        Names asked;
        for (const probe::Call& call : probe::Calls()) {
            if (call.method == "BeginFirmwareChange2") asked.push_back(NameOf(call.expert) + ":1");
            if (call.method == "BeginFirmwareChange") asked.push_back(NameOf(call.expert) + ":2");
        }
        EXPECT_EQ(asked, rows[r].asked);
        if (rows[r].takenBy.empty()) {
            EXPECT_EQ(Take(uri), std::nullopt);
            EXPECT_EQ(Take(token), std::nullopt);
        } else {
            const std::u16string& who = rows[r].takenBy;
            const std::u16string item = who.substr(0, 1) + u"1";
            EXPECT_EQ(Take(uri), Text(bagfixtures::UriOf({{who.c_str(), item.c_str()}})));
            EXPECT_EQ(Take(token), Text(u"token-" + who));
        }
    }

    // What each pass hands over: the new interface everything, the old one no operation,
    // extension or header, whatever the operation.
    NewRow();
    probe::Configure("createAlphaExpert", [](probe::ExpertConfig& c) {
        c.offersFirmware2 = true;
        c.answers["BeginFirmwareChange2"] = {Says(E_FAIL, u"t")};
    });
    OLECHAR* uri = nullptr;
    OLECHAR* refusedToken = nullptr;
    EXPECT_EQ(
        Framework()->BeginFirmwareChange2(k_Uri.c_str(), TRUE, vqSysFirmwareOperation(3), u"bin", 4096,
                                          reinterpret_cast<IvqSysBinaryImage*>(0x1000), &uri, &refusedToken),
        E_FAIL);
    EXPECT_EQ(uri, nullptr);
    EXPECT_EQ(refusedToken, nullptr);
    const probe::Call pass1 = probe::CallsOf("BeginFirmwareChange2").at(0);
    EXPECT_EQ(pass1.Arg("stopTasksAutomatically"), "1");
    EXPECT_EQ(pass1.Arg("operationMode"), "3");
    EXPECT_EQ(pass1.Arg("imageFileExtension"), "bin");
    EXPECT_EQ(pass1.Arg("imageTotalLengthInBytes"), "4096");
    EXPECT_NE(pass1.Arg("imageHeader"), "null");
    EXPECT_EQ(pass1.Arg("requestTokenID"), "empty");
    NewRow();
    probe::Configure("createAlphaExpert", [](probe::ExpertConfig& c) {
        c.offersFirmware = true;
        c.answers["BeginFirmwareChange"] = {Says(S_OK, u"t")};
    });
    // The old entry point: no item URI output.
    OLECHAR* token = nullptr;
    EXPECT_EQ(Framework()->BeginFirmwareChange(k_Uri.c_str(), FALSE, 77, &token), S_OK);
    EXPECT_EQ(Take(token), Text(u"t"));
    const probe::Call pass2 = probe::CallsOf("BeginFirmwareChange").at(0);
    EXPECT_EQ(pass2.Arg("stopTasksAutomatically"), "0");
    EXPECT_EQ(pass2.Arg("imageLengthInBytes"), "77");
    EXPECT_EQ(pass2.Arg("itemName"), "a1");
}

// --- preferred locale ---

TEST_F(DeviceOperationsTest, LocaleGoesToEveryExpertOfTheProcess) {
    // alpha, beta, gamma, delta in list order; nullopt: no IvqSysExpert2.
    struct Row {
        std::vector<std::optional<HRESULT>> answers;
        HRESULT result;
        Names asked;
    };
    const std::vector<Row> rows = {
        {{E_FAIL, S_OK, E_NOTIMPL, std::nullopt}, S_OK, {"alpha", "beta", "gamma"}},
        {{E_NOTIMPL, E_FAIL, S_FALSE, E_NOTIMPL}, E_FAIL, {"alpha", "beta", "gamma", "delta"}},
        {{std::nullopt, S_FALSE, E_FAIL, S_OK}, S_OK, {"beta", "gamma", "delta"}},
        {{E_NOTIMPL, E_NOTIMPL, std::nullopt, E_NOTIMPL}, E_NOTIMPL, {"alpha", "beta", "delta"}},
        {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, E_NOTIMPL, {}},
    };
    // A framework object that selected alpha alone still reaches every expert.
    IvqSysFramework* alphaOnly = nullptr;
    ASSERT_EQ(zrsysInstantiateFramework3(1, nullptr, static_cast<vqSysFilterMode>(1), u"alpha", &alphaOnly),
              S_OK);
    const Names all = {"alpha", "beta", "gamma", "delta"};
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        NewRow();
        for (size_t i = 0; i < all.size(); ++i) {
            const std::optional<HRESULT> answer = rows[r].answers[i];
            probe::Configure(FactoryOf(all[i]), [&](probe::ExpertConfig& c) {
                c.offersExpert2 = answer.has_value();
                c.answers["SetPreferredLocale"] = {Says(answer.value_or(S_OK))};
            });
        }
        EXPECT_EQ(static_cast<IvqSysFramework9*>(alphaOnly)->SetPreferredLocale(vqSysLocale_Japanese),
                  rows[r].result);
        EXPECT_EQ(Asked("SetPreferredLocale"), rows[r].asked);
        for (const probe::Call& call : probe::CallsOf("SetPreferredLocale"))
            EXPECT_EQ(call.Arg("locale"), "1041");
    }
    alphaOnly->Release();

    // Locale 0 stands for the system default.
    NewRow();
    EXPECT_EQ(Framework()->SetPreferredLocale(vqSysLocale_SystemDefault), S_OK);
    const std::string system = std::to_string(static_cast<int32_t>(ExpertManager::GetDefaultLocale()));
    EXPECT_EQ(Asked("SetPreferredLocale", "locale"),
              (Names{"alpha:" + system, "beta:" + system, "gamma:" + system, "delta:" + system}));
}

}  // namespace
}  // namespace test
}  // namespace zr
