#include "ExpertProbe.h"

#include <mutex>
#include <utility>

namespace zr {
namespace probe {
namespace {

// The id is added to the GUID's first field, so each fixture gets a distinct product id: 10 gives
// 0x7E57000A.
ExpertConfig Good(const char16_t* name, const char16_t* display, uint32_t id) {
    ExpertConfig c;
    c.programmaticName = name;
    c.displayName = display;
    c.version = u"1.0";
    c.productId = GUID{0x7E570000u + id, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};
    return c;
}

// The fixture modules' factories and how their experts behave unless a test says otherwise.
ExpertConfig DefaultFor(const std::string& factory) {
    if (factory == "createAlphaExpert") return Good(u"alpha", u"Alpha fixture expert", 1);
    if (factory == "createBetaExpert") return Good(u"beta", u"Beta fixture expert", 2);
    if (factory == "createGammaExpert") return Good(u"gamma", u"Gamma fixture expert", 3);
    if (factory == "createDeltaExpert") return Good(u"delta", u"Delta fixture expert", 4);
    if (factory == "createFailingFactory") {
        ExpertConfig c = Good(u"failing", u"Failing factory", 5);
        c.factoryResult = E_FAIL;
        c.factoryOutput = FactoryOutput::Null;
        return c;
    }
    if (factory == "createJunkFactory") {
        ExpertConfig c = Good(u"junk", u"Factory failing with junk", 6);
        c.factoryResult = E_FAIL;
        c.factoryOutput = FactoryOutput::Junk;
        return c;
    }
    // Only the output changes here: factoryResult stays S_OK, so this factory reports success yet
    // hands out null, unlike createFailingFactory.
    if (factory == "createNullExpert") {
        ExpertConfig c = Good(u"null", u"Factory answering a null expert", 7);
        c.factoryOutput = FactoryOutput::Null;
        return c;
    }
    if (factory == "createInitFailExpert") {
        ExpertConfig c = Good(u"initfail", u"Initialize failing", 8);
        c.results["Initialize"] = E_FAIL;
        return c;
    }
    if (factory == "createInfoFailExpert") {
        ExpertConfig c = Good(u"infofail", u"Product information failing", 9);
        c.results["GetProductVersion"] = E_NOTIMPL;
        return c;
    }
    if (factory == "createThrowingExpert") {
        ExpertConfig c = Good(u"throwing", u"Throwing expert", 10);
        c.throwsIn.insert("Initialize");
        return c;
    }
    if (factory == "createNestingExpert") return Good(u"nesting", u"Nesting expert", 11);
    if (factory == "createPlugPlayExpert") {
        ExpertConfig c = Good(u"plugplay", u"Plug-and-play expert", 12);
        c.offersPlugPlay = true;
        return c;
    }
    // An unknown factory name is not an error: it gets empty strings, a zero GUID and S_OK
    // results.
    return ExpertConfig();
}

struct State {
    std::mutex mutex;
    std::map<std::string, ExpertConfig> configs;
    // The calls of each scripted method so far, by factory and method.
    std::map<std::string, std::map<std::string, size_t>> answered;
    std::vector<Call> calls;
    std::atomic<int32_t> live{0};
    std::atomic<int32_t> liveEnumerators{0};
};

State& TheState() {
    static State* state = new State;  // never destroyed: experts may call in at exit
    return *state;
}

}  // namespace

// Returns a copy, so the caller can run the configured hooks after the lock is released, and a
// later Configure does not alter what it holds.
ExpertConfig Config(const std::string& factory) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.configs.find(factory);
    if (it != s.configs.end()) return it->second;
    return DefaultFor(factory);
}

void Configure(const std::string& factory, const std::function<void(ExpertConfig&)>& edit) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.configs.find(factory);
    if (it == s.configs.end()) it = s.configs.emplace(factory, DefaultFor(factory)).first;
    edit(it->second);
    s.answered.erase(factory);
}

void Reset() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.configs.clear();
    s.answered.clear();
    s.calls.clear();
}

void Record(const std::string& expert, const std::string& method, const std::string& detail) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back(Call{expert, method, detail, {}});
}

void Record(const std::string& expert, const std::string& method, const std::string& detail,
            const std::map<std::string, std::string>& args) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back(Call{expert, method, detail, args});
}

Answer NextAnswer(const std::string& factory, const std::string& method, const char16_t* itemName) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.configs.find(factory);
    if (it == s.configs.end()) it = s.configs.emplace(factory, DefaultFor(factory)).first;
    const ExpertConfig& config = it->second;

    // The item's own script, else the method's.
    const std::vector<Answer>* script = nullptr;
    std::string counted = method;
    if (itemName != nullptr) {
        auto byMethod = config.itemAnswers.find(method);
        if (byMethod != config.itemAnswers.end()) {
            auto byItem = byMethod->second.find(itemName);
            if (byItem != byMethod->second.end() && !byItem->second.empty()) {
                script = &byItem->second;
                counted += '\0';  // the item's own count
                for (const char16_t* c = itemName; *c != 0; ++c) counted += static_cast<char>(*c);
            }
        }
    }
    if (script == nullptr) {
        auto byMethod = config.answers.find(method);
        if (byMethod != config.answers.end() && !byMethod->second.empty()) script = &byMethod->second;
    }
    const size_t n = s.answered[factory][counted]++;

    Answer answer;
    if (script == nullptr) {
        answer.result = config.Result(method);
    } else {
        answer = (*script)[n < script->size() ? n : script->size() - 1];
    }
    if (config.Throws(method)) answer.throws = true;
    return answer;
}

std::vector<Call> CallsOf(const std::string& method, const std::string& expert) {
    std::vector<Call> calls;
    for (const Call& c : Calls()) {
        if (c.method == method && (expert.empty() || c.expert == expert)) calls.push_back(c);
    }
    return calls;
}

std::vector<Call> Calls() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls;
}

std::vector<std::string> MethodsOf(const std::string& expert) {
    std::vector<std::string> methods;
    for (const Call& c : Calls()) {
        if (c.expert == expert) methods.push_back(c.method);
    }
    return methods;
}

size_t CountOf(const std::string& expert, const std::string& method) {
    size_t n = 0;
    for (const Call& c : Calls()) {
        if (c.expert == expert && c.method == method) ++n;
    }
    return n;
}

int32_t LiveExperts() {
    return TheState().live.load();
}

// Must be paired with one ExpertDestroyed per object, or LiveExperts drifts for the rest of the
// process.
void ExpertCreated() {
    ++TheState().live;
}

void ExpertDestroyed() {
    --TheState().live;
}

int32_t LiveEnumerators() {
    return TheState().liveEnumerators.load();
}

void EnumeratorCreated() {
    ++TheState().liveEnumerators;
}

void EnumeratorDestroyed() {
    --TheState().liveEnumerators;
}

}  // namespace probe
}  // namespace zr
