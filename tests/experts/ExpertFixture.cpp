// The configurable fixture experts: one source built into two modules. Module 1
// (expertfixture.out) exports the factories of the good experts alpha, beta and gamma and of
// the misbehaving ones; module 2 (expertfixture2.out, declared without its ".out" so that the
// suffix rule finds it) exports createDeltaExpert only. Every expert reads its behaviour from
// the probe at every call and logs every call there (ExpertProbe.h). Built from include/ and
// the probe alone; the length-prefixed string functions resolve against the process at load.
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "ExpertProbe.h"
#include "vqSysExpert.h"
#include "vqSysPropertyBagCollection.h"
#include "vqSysString.h"

// C linkage keeps the plain function name as the symbol, so a factory can be looked up by that
// name. Default visibility exports it even if the module is built with hidden symbols.
#define ZR_FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using zr::probe::ExpertConfig;

// The cast matters: a handler for long catches only that exact type, and it is the form in which
// result codes travel as exceptions. The other branch throws an ordinary C++ exception, so a
// caller can be tested against both.
[[noreturn]] void Throw(const ExpertConfig& config, const std::string& who, const char* method) {
    if (config.throwLong) throw static_cast<long>(E_ACCESSDENIED);
    throw std::runtime_error(who + " throws in " + method);
}

// Logs the call, then throws when the configuration says so; else the configured result.
HRESULT Enter(const std::string& who, const char* method, ExpertConfig& config,
              const std::string& detail = "") {
    // Recorded before anything can throw, so a throwing call still appears in the log.
    zr::probe::Record(who, method, detail);
    // Fetched anew for each call, so a test can change the behaviour of a living expert. The
    // caller gets the configuration back through the reference and reads its outputs from it.
    config = zr::probe::Config(who);
    if (config.Throws(method)) Throw(config, who, method);
    return config.Result(method);
}

// A string output: a new length-prefixed copy on success, null otherwise.
HRESULT StringOut(HRESULT hr, const std::u16string& text, OLECHAR** out) {
    // Checked after Enter has run in the caller, so a call with a null output is still logged, and
    // E_POINTER replaces whatever result was configured.
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (FAILED(hr)) return hr;
    *out = ZRSysAllocStringLen(text.data(), static_cast<ULONG>(text.size()));
    // Keeps the configured success code: S_FALSE with a text comes back as S_FALSE and a string.
    return *out == nullptr ? E_OUTOFMEMORY : hr;
}

// The item name of a call as the log shows it (the fixtures' names are ASCII).
std::string Narrow(const WCHAR* text) {
    std::string out;
    // Keeps the low byte of each character, which is exact for ASCII. A null name gives an empty
    // string instead of a crash.
    for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

// The configured bag of an item into a bag output, with a new reference; null when none.
void HandOut(const std::map<std::u16string, IvqSysPropertyBag*>& bags, const WCHAR* itemName,
             IvqSysPropertyBag** out) {
    if (out == nullptr) return;
    // A null name is looked up as the empty name, and an item without an entry gives a null bag.
    auto it = bags.find(itemName != nullptr ? std::u16string(itemName) : std::u16string());
    *out = it != bags.end() ? it->second : nullptr;
    // The new reference belongs to the caller; the configuration's own bag pointer stays valid for
    // later calls.
    if (*out != nullptr) (*out)->AddRef();
}

// The factory name is the key to everything: most methods pass it to Enter, which logs the call,
// may throw, and returns the configured result, and then fill their outputs from the
// configuration. The object starts with one reference for the caller of the factory and deletes
// itself in Release. With a notification handler set it may also run a thread, which has to be
// joined before the object goes away.
class FixtureExpert final : public IvqSysExpert2, public IvqSysExpertPlugPlay {
public:
    explicit FixtureExpert(const std::string& factory) : factory_(factory) { zr::probe::ExpertCreated(); }

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** object) override {
        // Goes to the probe for its configuration but not through Enter, so queries are neither
        // logged nor made to throw.
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        const ExpertConfig config = zr::probe::Config(factory_);
        // These three share one address, which keeps the IUnknown pointer the same for every
        // query. The two interfaces below depend on the configuration, so the same class can play
        // an expert that lacks them.
        if (iid == IID_IUnknown || iid == IID_IvqSysExpertInfo || iid == IID_IvqSysExpert) {
            *object = static_cast<IvqSysExpert*>(this);
        } else if (iid == IID_IvqSysExpert2 && config.offersExpert2) {
            *object = static_cast<IvqSysExpert2*>(this);
        } else if (iid == IID_IvqSysExpertPlugPlay && config.offersPlugPlay) {
            *object = static_cast<IvqSysExpertPlugPlay*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // Must come before the count drops: after the deletion factory_ no longer exists.
        zr::probe::Record(factory_, "Release");
        // The local copy is needed because refs_ cannot be read once the object has deleted
        // itself.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // IvqSysExpertInfo
    HRESULT GetProductID(GUID* id) override {
        ExpertConfig config;
        const HRESULT hr = Enter(factory_, "GetProductID", config);
        if (id == nullptr) return E_POINTER;
        // On failure the caller's identifier is left as it was, unlike the string outputs, which
        // are set to null.
        if (SUCCEEDED(hr)) *id = config.productId;
        return hr;
    }
    HRESULT GetProductDisplayName(OLECHAR** name) override {
        ExpertConfig config;
        const HRESULT hr = Enter(factory_, "GetProductDisplayName", config);
        return StringOut(hr, config.displayName, name);
    }
    HRESULT GetProductVersion(OLECHAR** version) override {
        ExpertConfig config;
        const HRESULT hr = Enter(factory_, "GetProductVersion", config);
        return StringOut(hr, config.version, version);
    }
    HRESULT GetProgrammaticName(OLECHAR** name) override {
        ExpertConfig config;
        const HRESULT hr = Enter(factory_, "GetProgrammaticName", config);
        return StringOut(hr, config.programmaticName, name);
    }

    // IvqSysExpert
    HRESULT Initialize() override {
        ExpertConfig config;
        const HRESULT hr = Enter(factory_, "Initialize", config);
        // Runs even when the configured result is a failure, but not when Enter throws.
        if (config.onInitialize) config.onInitialize();
        return hr;
    }
    HRESULT Finalize() override {
        ExpertConfig config;
        const HRESULT hr = Enter(factory_, "Finalize", config);
        // Joins the event thread first, so the callback below runs when no more events can come
        // from this expert.
        StopEvents();
        if (config.onFinalize) config.onFinalize();
        return hr;
    }
    HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection* results) override {
        ExpertConfig config;
        const HRESULT hr = Enter(factory_, "SearchForItemsAndProperties", config);
        // A null collection is an error only if there are bags to deliver; otherwise the
        // configured result stands.
        if (results == nullptr) return config.searchBags.empty() ? hr : E_POINTER;
        // Bags are added whatever hr says, so a search can deliver results and still report a
        // failure.
        for (IvqSysPropertyBag* bag : config.searchBags) results->AddPropertyBag(bag);
        return hr;
    }
    HRESULT SearchForItemNames(IvqSysEnumStringList** results) override {
        ExpertConfig config;
        const HRESULT hr = Enter(factory_, "SearchForItemNames", config);
        // The configuration holds a function rather than a list, and it is called for each search.
        // Without one the output is null, even with a success code.
        if (results != nullptr) *results = config.itemNames ? config.itemNames() : nullptr;
        return hr;
    }
    HRESULT GetPropertiesOfItem(const WCHAR* itemName, IvqSysPropertyBag** bag) override {
        ExpertConfig config;
        const HRESULT hr = Enter(factory_, "GetPropertiesOfItem", config, Narrow(itemName));
        // Does not depend on hr either: a test can configure a failure that still leaves a bag in
        // the output.
        HandOut(config.itemBags, itemName, bag);
        return hr;
    }
    HRESULT PopulateOrRefreshProperties(const WCHAR* itemName, DWORD numTags, const vqSysAttributeTagID* /*tags*/,
                                        BOOL allowAsyncNotification, IvqSysPropertyBag** bag) override {
        ExpertConfig config;
        // The detail joins name, tag count and flag with spaces: item "disk" with 2 tags and TRUE
        // is logged as "disk 2 1".
        const HRESULT hr =
            Enter(factory_, "PopulateOrRefreshProperties", config,
                  Narrow(itemName) + " " + std::to_string(numTags) + " " + std::to_string(allowAsyncNotification));
        HandOut(config.refreshBags, itemName, bag);
        return hr;
    }

    // IvqSysExpert2
    HRESULT SetPreferredLocale(vqSysLocale locale) override {
        ExpertConfig config;
        return Enter(factory_, "SetPreferredLocale", config, std::to_string(static_cast<int32_t>(locale)));
    }
    HRESULT RenameAlias(const WCHAR* /*itemName*/, const WCHAR* /*newName*/,
                        vqSysRenameValidationMode /*mode*/, BOOL* conflictExisted,
                        OLECHAR** conflictChangedName) override {
        ExpertConfig config;
        const HRESULT hr = Enter(factory_, "RenameAlias", config);
        // Outputs get neutral values on success and failure alike, so the caller never reads what
        // was in them before.
        if (conflictExisted != nullptr) *conflictExisted = FALSE;
        if (conflictChangedName != nullptr) *conflictChangedName = nullptr;
        return hr;
    }
    HRESULT ValidatePropertyChanges(const WCHAR* /*itemName*/, IvqSysPropertyBag2* /*bag*/,
                                    IvqSysEnumPropertyTag** validatedTags,
                                    OLECHAR** detailedResult) override {
        ExpertConfig config;
        const HRESULT hr = Enter(factory_, "ValidatePropertyChanges", config);
        // Null stands for no validated tags, and below for no detailed text, whatever result is
        // configured.
        if (validatedTags != nullptr) *validatedTags = nullptr;
        if (detailedResult != nullptr) *detailedResult = nullptr;
        return hr;
    }
    HRESULT PersistPropertyChanges(const WCHAR* /*itemName*/, IvqSysPropertyBag2* /*bag*/,
                                   BOOL* requiresRestart) override {
        ExpertConfig config;
        const HRESULT hr = Enter(factory_, "PersistPropertyChanges", config);
        if (requiresRestart != nullptr) *requiresRestart = FALSE;
        return hr;
    }

    // IvqSysExpertPlugPlay: a handler starts the expert's own thread, null stops it.
    HRESULT SetNotificationHandler(IvqSysFrameworkNotificationHandler* handler) override {
        ExpertConfig config;
        const HRESULT hr =
            Enter(factory_, "SetNotificationHandler", config, handler == nullptr ? "null" : "handler");
        // The old thread has to be joined first, because assigning to a std::thread that is still
        // joinable ends the program. If the configured result is a failure, the old handler is
        // gone and no new one is set.
        StopEvents();
        if (handler != nullptr && SUCCEEDED(hr)) StartEvents(config, handler);
        return hr;
    }

private:
    // Only its own Release deletes it.
    ~FixtureExpert() {
        // Covers an expert released without Finalize or with a handler still set. Destroying a
        // joinable std::thread would end the program, and the thread uses members of this object.
        StopEvents();
        zr::probe::Record(factory_, "Destroyed");
        zr::probe::ExpertDestroyed();
    }

    // Expects that StopEvents has run before, so that no thread is joinable and handler_ is null.
    void StartEvents(const ExpertConfig& config, IvqSysFrameworkNotificationHandler* handler) {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        // Held until StopEvents, so the handler outlives the thread that calls it.
        handler->AddRef();
        handler_ = handler;
        // Cleared before the thread starts; a value left from an earlier stop would otherwise tell
        // the new thread to quit at once.
        stopping_ = false;
        // Without a configured thread the handler is still kept, and StopEvents releases it.
        if (!config.eventThread) return;
        // A copy, because config is a local variable of the calling method and may be gone while
        // the thread still runs.
        auto body = config.eventThread;
        // Capturing this without a reference works because Finalize, a new handler and the
        // destructor all join the thread first.
        events_ = std::thread([this, body, handler] {
            const ExpertConfig::EventSource source{stopping_, handler, static_cast<IvqSysExpert*>(this)};
            body(source);
        });
    }

    // Can be called repeatedly: without a thread or a handler it only sets the flag. It must not
    // run on the event thread, which cannot join itself, and the body must not call a method that
    // ends up here, since the mutex is held during the join.
    void StopEvents() {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        // Set before the join, which waits without a time limit for the body to return.
        stopping_ = true;
        if (events_.joinable()) events_.join();
        if (handler_ != nullptr) {
            // Only after the join, since the thread may use the handler until its last moment.
            handler_->Release();
            handler_ = nullptr;
        }
    }

    std::string factory_;
    // Atomic, because the event thread receives a pointer to this expert and may count references
    // while other threads do. It starts at 1 for the caller of the factory.
    std::atomic<ULONG> refs_{1};
    // Guards events_ and handler_, so that starting and stopping cannot overlap.
    std::mutex eventsMutex_;
    // Atomic because it changes while the event thread runs, and that thread does not take the
    // mutex.
    std::atomic<bool> stopping_{false};
    std::thread events_;
    IvqSysFrameworkNotificationHandler* handler_ = nullptr;
};

// What a factory that fails "with junk in its output" leaves there: an object nobody should
// call, which logs every call it gets under the name "junk".
class JunkExpert final : public IvqSysExpert {
public:
    HRESULT QueryInterface(REFIID, void**) override { return Junk("QueryInterface"); }
    // Counts nothing and returns the error code as a number, so a caller that treats the result as
    // a reference count gets nonsense, but the log shows the call.
    ULONG AddRef() override { return static_cast<ULONG>(Junk("AddRef")); }
    ULONG Release() override { return static_cast<ULONG>(Junk("Release")); }
    HRESULT GetProductID(GUID*) override { return Junk("GetProductID"); }
    HRESULT GetProductDisplayName(OLECHAR**) override { return Junk("GetProductDisplayName"); }
    HRESULT GetProductVersion(OLECHAR**) override { return Junk("GetProductVersion"); }
    HRESULT GetProgrammaticName(OLECHAR**) override { return Junk("GetProgrammaticName"); }
    HRESULT Initialize() override { return Junk("Initialize"); }
    HRESULT Finalize() override { return Junk("Finalize"); }
    HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection*) override {
        return Junk("SearchForItemsAndProperties");
    }
    HRESULT SearchForItemNames(IvqSysEnumStringList**) override { return Junk("SearchForItemNames"); }
    HRESULT GetPropertiesOfItem(const WCHAR*, IvqSysPropertyBag**) override {
        return Junk("GetPropertiesOfItem");
    }
    HRESULT PopulateOrRefreshProperties(const WCHAR*, DWORD, const vqSysAttributeTagID*, BOOL,
                                        IvqSysPropertyBag**) override {
        return Junk("PopulateOrRefreshProperties");
    }

private:
    static HRESULT Junk(const char* method) {
        // Under one fixed name, whichever factory handed the object out, so an empty "junk" log
        // proves that nobody called it.
        zr::probe::Record("junk", method);
        return E_UNEXPECTED;
    }
};

// One static object that is never deleted, so a stray call reaches valid code and is logged
// instead of crashing.
JunkExpert g_junk;

// Shared body of the exported factories. The call is recorded first, so a factory that throws or
// gets a null output still leaves its entry.
HRESULT Create(const char* factory, IvqSysExpert** out) {
    zr::probe::Record(factory, "Factory");
    const ExpertConfig config = zr::probe::Config(factory);
    // Throws before the output is touched, so the caller's pointer keeps the value it had.
    if (config.Throws("Factory")) Throw(config, factory, "Factory");
    if (out == nullptr) return E_POINTER;
    switch (config.factoryOutput) {
        // An expert is created only if the configured result is a success; with a failure the
        // output is null.
        case zr::probe::FactoryOutput::Expert:
            *out = SUCCEEDED(config.factoryResult) ? new FixtureExpert(factory) : nullptr;
            break;
        case zr::probe::FactoryOutput::Null:
            *out = nullptr;
            break;
        // Independent of the result, so a failure code can come with a pointer that is not null.
        case zr::probe::FactoryOutput::Junk:
            *out = &g_junk;
            break;
    }
    // Returned as configured, even when it does not match the output: a null expert can come with
    // S_OK.
    return config.factoryResult;
}

}  // namespace

// The name is used twice: as the exported symbol and, through #name, as the text under which the
// probe finds the configuration and keeps the log. Renaming a factory therefore also changes the
// key that tests must use.
#define ZR_FIXTURE_FACTORY(name)                         \
    ZR_FIXTURE_EXPORT HRESULT name(IvqSysExpert** out) { \
        return Create(#name, out);                       \
    }

#if ZR_EXPERT_FIXTURE_MODULE == 1
// These factories have the same body and differ only in the name they pass on. What makes one
// fail, throw or offer more interfaces is the configuration the probe returns for that name, not
// code in this module.
ZR_FIXTURE_FACTORY(createAlphaExpert)
ZR_FIXTURE_FACTORY(createBetaExpert)
ZR_FIXTURE_FACTORY(createGammaExpert)
ZR_FIXTURE_FACTORY(createFailingFactory)
ZR_FIXTURE_FACTORY(createJunkFactory)
ZR_FIXTURE_FACTORY(createNullExpert)
ZR_FIXTURE_FACTORY(createInitFailExpert)
ZR_FIXTURE_FACTORY(createInfoFailExpert)
ZR_FIXTURE_FACTORY(createThrowingExpert)
ZR_FIXTURE_FACTORY(createNestingExpert)
ZR_FIXTURE_FACTORY(createPlugPlayExpert)
#else
ZR_FIXTURE_FACTORY(createDeltaExpert)
#endif
