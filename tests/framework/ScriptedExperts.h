// Helpers of the framework tests that script the fixture experts' optional interfaces: a
// framework object over the four good fixture experts, answers built in one expression, the
// experts asked (by short name) in call order, and the texts handed back.
#ifndef ZR_TESTS_FRAMEWORK_SCRIPTEDEXPERTS_H
#define ZR_TESTS_FRAMEWORK_SCRIPTEDEXPERTS_H

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ExpertProbe.h"
#include "com/CzrBStr.h"
#include "tests/experts/ExpertManagerSupport.h"
#include "vqSysFramework.h"

namespace zr {
namespace test {
namespace scripted {

// The factory of a fixture expert by its programmatic name, and the other way round.
inline std::string FactoryOf(const std::string& name) {
    if (name == "alpha") return "createAlphaExpert";
    if (name == "beta") return "createBetaExpert";
    if (name == "gamma") return "createGammaExpert";
    if (name == "delta") return "createDeltaExpert";
    return name;
}

inline std::string NameOf(const std::string& factory) {
    if (factory == "createAlphaExpert") return "alpha";
    if (factory == "createBetaExpert") return "beta";
    if (factory == "createGammaExpert") return "gamma";
    if (factory == "createDeltaExpert") return "delta";
    return factory;
}

// An answer: a result, and optionally the text it writes.
inline probe::Answer Says(HRESULT result, std::optional<std::u16string> text = std::nullopt) {
    probe::Answer a;
    a.result = result;
    a.text = std::move(text);
    return a;
}

// An answer that also sets its flag output.
inline probe::Answer Flags(HRESULT result, BOOL flag, std::optional<std::u16string> text = std::nullopt) {
    probe::Answer a = Says(result, std::move(text));
    a.flag = flag;
    return a;
}

// An answer with a tag enumerator (validated tags, ...).
inline probe::Answer Tags(HRESULT result, std::vector<uint32_t> tags,
                          std::optional<std::u16string> text = std::nullopt) {
    probe::Answer a = Says(result, std::move(text));
    a.tags = std::move(tags);
    return a;
}

// Scripts `method` of the expert called `name`.
inline void Script(const std::string& name, const std::string& method, std::vector<probe::Answer> answers) {
    probe::Configure(FactoryOf(name), [&](probe::ExpertConfig& c) { c.answers[method] = answers; });
}

// The calls of `method`, as "name" or, with an argument name, "name:value", in call order.
inline std::vector<std::string> Asked(const std::string& method, const std::string& arg = "") {
    std::vector<std::string> asked;
    for (const probe::Call& call : probe::CallsOf(method)) {
        asked.push_back(NameOf(call.expert) + (arg.empty() ? "" : ":" + call.Arg(arg)));
    }
    return asked;
}

// A text handed back to the caller, taken over; nullopt for null.
inline std::optional<std::u16string> Take(OLECHAR* text) {
    CzrBStr held(text, true);
    if (held.get() == nullptr) return std::nullopt;
    return std::u16string(held.get(), held.Length());
}

// A framework object over alpha, beta, gamma (module 1) and delta (module 2), and the
// built-in expert; the probe is emptied once it is made.
class ScriptedFrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFixtures();
        WritePluginIni(GoodPlugins());
        ASSERT_EQ(zrsysInstantiateFramework(&framework_), S_OK);
        probe::Reset();
    }
    // The last framework object gone, the experts are finalised and released: an interface
    // the framework asked an expert for and kept would keep the expert alive, and an
    // enumerator an expert handed out and the framework kept would stay counted.
    void TearDown() override {
        if (framework_ != nullptr) framework_->Release();
        framework_ = nullptr;
        EXPECT_EQ(probe::LiveExperts(), 0);
        EXPECT_EQ(probe::LiveEnumerators(), 0);
    }

    IvqSysFramework9* Framework() const { return static_cast<IvqSysFramework9*>(framework_); }

    // Before each row of a table: no script, an empty log.
    static void NewRow() { probe::Reset(); }

    IvqSysFramework* framework_ = nullptr;
};

}  // namespace scripted
}  // namespace test
}  // namespace zr

#endif  // ZR_TESTS_FRAMEWORK_SCRIPTEDEXPERTS_H
