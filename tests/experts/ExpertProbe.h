// The probe shared by the fixture experts and the tests: a small shared library that both the
// fixture modules and the test programs link, so that they share one copy of its state. A test
// sets, per factory, how the expert that factory makes behaves (results per method, where it
// throws, which optional interfaces it offers, hooks run inside its calls); the experts read
// that configuration at every call and append every call they receive to one call log. The
// framework never links the probe.
//
// Experts are named in the log by the factory that made them, so two experts of one module
// stay apart even when a test gives them the same programmatic name.
#ifndef ZR_TESTS_EXPERTS_EXPERTPROBE_H
#define ZR_TESTS_EXPERTS_EXPERTPROBE_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vqSysTypes.h"

struct IvqSysExpert;
struct IvqSysFrameworkNotificationHandler;
struct IvqSysPropertyBag;
struct IvqSysEnumStringList;

#define ZR_PROBE_API __attribute__((visibility("default")))

namespace zr {
namespace probe {

// What a factory hands out.
enum class FactoryOutput : int32_t {
    Expert,  // a new expert with one reference (only when the factory's result is a success)
    Null,    // a null pointer
    Junk,    // a pointer to a decoy object whose every call is logged under the name "junk"
};

struct ExpertConfig {
    // Product information.
    std::u16string programmaticName;
    std::u16string displayName;
    std::u16string version;
    GUID productId{};

    // The factory's result and output.
    HRESULT factoryResult = S_OK;
    FactoryOutput factoryOutput = FactoryOutput::Expert;

    // The result of each method, by the method's name ("Initialize", "GetProductVersion",
    // "SetPreferredLocale", ...); a method not listed succeeds with S_OK.
    std::map<std::string, HRESULT> results;
    // Methods (also "Factory") that throw instead of returning: a std::runtime_error, or the
    // long 0x80070005 (E_ACCESSDENIED) when throwLong is set.
    std::set<std::string> throwsIn;
    bool throwLong = false;

    // Whether QueryInterface answers IvqSysExpert2, and IvqSysExpertPlugPlay.
    bool offersExpert2 = true;
    bool offersPlugPlay = false;

    // What SearchForItemsAndProperties answers with: each bag is added to the collection the
    // expert is handed (AddPropertyBag), in order, before the configured result is returned.
    // The test keeps the bags alive.
    std::vector<IvqSysPropertyBag*> searchBags;
    // What SearchForItemNames stores in its output when set (a new enumerator with one
    // reference, made by the test), else null.
    std::function<IvqSysEnumStringList*()> itemNames;

    // What GetPropertiesOfItem and PopulateOrRefreshProperties hand out, by the item name
    // asked for: the bag with a new reference, whatever the configured result (so that a
    // failing expert's bag can be seen to be left alone); an item not listed gets null. The
    // test keeps the bags alive. The call log's detail is the item name, and for a refresh
    // also the tag count and the flag: "item numTags allowAsyncNotification".
    std::map<std::u16string, IvqSysPropertyBag*> itemBags;
    std::map<std::u16string, IvqSysPropertyBag*> refreshBags;

    // Run inside Initialize, before it returns its result (for example to create a framework
    // from inside an expert's initialisation).
    std::function<void()> onInitialize;
    // Run inside Finalize, before it returns its result.
    std::function<void()> onFinalize;

    // The body of a plug-and-play expert's own thread, from which it raises its events:
    // started when the expert is given a notification handler (SetNotificationHandler with a
    // non-null handler), asked to stop (`stopping` becomes true) and joined when the handler is
    // taken back, at Finalize, or at the expert's destruction at the latest.
    struct EventSource {
        const std::atomic<bool>& stopping;
        IvqSysFrameworkNotificationHandler* handler;  // the expert holds a reference
        IvqSysExpert* expert;                         // the expert raising the events
    };
    std::function<void(const EventSource&)> eventThread;

    HRESULT Result(const std::string& method) const {
        auto it = results.find(method);
        return it == results.end() ? S_OK : it->second;
    }
    bool Throws(const std::string& method) const { return throwsIn.count(method) != 0; }
};

// One call an expert (or a factory) received.
struct Call {
    std::string expert;  // the factory's name, or "junk" for the decoy
    std::string method;  // "Factory", "Initialize", ..., "Release", "Destroyed"
    std::string detail;  // what the call was given, where that matters (the locale, ...)
};

// The configuration of the experts made by `factory`: what the test set, else the fixture's
// default for that factory (the fixture factories' defaults are listed in ExpertProbe.cpp).
ZR_PROBE_API ExpertConfig Config(const std::string& factory);
// Changes the configuration of `factory` in place (starting from its default).
ZR_PROBE_API void Configure(const std::string& factory, const std::function<void(ExpertConfig&)>& edit);
// Every configuration back to its default, the call log emptied.
ZR_PROBE_API void Reset();

// Appends a call to the log.
ZR_PROBE_API void Record(const std::string& expert, const std::string& method,
                         const std::string& detail = "");
// A copy of the whole log, in call order.
ZR_PROBE_API std::vector<Call> Calls();
// The methods `expert` received, in call order.
ZR_PROBE_API std::vector<std::string> MethodsOf(const std::string& expert);
// The number of calls of `method` that `expert` received.
ZR_PROBE_API size_t CountOf(const std::string& expert, const std::string& method);

// Live expert objects (made and not yet destroyed) of all factories.
ZR_PROBE_API int32_t LiveExperts();
ZR_PROBE_API void ExpertCreated();
ZR_PROBE_API void ExpertDestroyed();

}  // namespace probe
}  // namespace zr

#endif  // ZR_TESTS_EXPERTS_EXPERTPROBE_H
