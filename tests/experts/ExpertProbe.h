// The probe shared by the fixture experts and the tests: a small shared library that both the
// fixture modules and the test programs link, so that they share one copy of its state. A test
// sets, per factory, how the expert that factory makes behaves (results per method, where it
// throws, which optional interfaces it offers, hooks run inside its calls); the experts read
// that configuration at every call and append every call they receive to one call log. The
// framework never links the probe.
//
// Experts are named in the log by the factory that made them, so two experts of one module
// stay apart even when a test gives them the same programmatic name.
//
// The methods of the optional interfaces (and of IvqSysExpert2) answer from a script: a list
// of answers per method, consumed one per call, the last one repeating (see Answer). Each of
// their calls is logged with its arguments by name (Call::args).
#ifndef ZR_TESTS_EXPERTS_EXPERTPROBE_H
#define ZR_TESTS_EXPERTS_EXPERTPROBE_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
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

// How an enumerator a scripted answer hands out misbehaves.
enum class EnumeratorFault : int32_t {
    None,
    NextThrows,         // Next hands out the first element, then throws a std::runtime_error
    LastReleaseThrows,  // the last Release frees it, then throws an int
};

// What a scripted method does in one call: its result, and what it writes into each of its
// outputs that the caller gave (a method writes only the outputs it has):
// - `text`: the text output (detailed result, request token, conflict changed name, best
//   match item); a new length-prefixed copy, or null when not set;
// - `flag`: the flag output (dependent items deleted, requires restart, conflict existed);
//   written only when set, so that a flag the framework shares between experts keeps what an
//   earlier one set;
// - `state` and `percent`: CheckFirmwareStatus's outputs, written only when set;
// - `tags`: the tag enumerator (validated, delayed, importable tags): a new enumerator over
//   the list (one reference), or null when not set; an empty list gives an empty enumerator;
//   `tagsFault` makes it misbehave;
// - `strings`: GetMatchingItems's possible match items, likewise;
// - `createNewModes`: GetMatchingItems's supported create-new modes;
// - `bag`: CreateNewItem's new bag, handed out with a new reference (the test keeps it
//   alive), or null.
// With `writesOutputs` clear the outputs are left as the caller passed them. A method listed in
// ExpertConfig::throwsIn throws at every call, an answer with `throws` at its own.
struct Answer {
    HRESULT result = S_OK;
    std::optional<std::u16string> text;
    std::optional<BOOL> flag;
    std::optional<int32_t> state;
    std::optional<LONG> percent;
    std::optional<std::vector<uint32_t>> tags;  // vqSysAttributeTagID values
    EnumeratorFault tagsFault = EnumeratorFault::None;
    std::optional<std::vector<std::u16string>> strings;
    DWORD createNewModes = 0;
    IvqSysPropertyBag* bag = nullptr;
    bool writesOutputs = true;
    // The call throws instead of answering, as ExpertConfig::throwLong says.
    bool throws = false;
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
    // long 0x80070005 (E_ACCESSDENIED) when throwLong is set. "Release" makes every Release of
    // the expert (through any of its interfaces) throw after counting down, and after freeing
    // the expert at the last.
    std::set<std::string> throwsIn;
    bool throwLong = false;

    // Whether QueryInterface answers IvqSysExpert2, and IvqSysExpertPlugPlay.
    bool offersExpert2 = true;
    bool offersPlugPlay = false;
    // The further optional interfaces, each answered on its own (offering a derived interface
    // does not make QueryInterface answer its base, nor the other way round).
    bool offersExpert3 = false;
    bool offersFirmware = false;
    bool offersFirmware2 = false;
    bool offersDiagnostic = false;
    bool offersDiagnostic2 = false;
    bool offersCreateDelete = false;
    bool offersImportExport = false;

    // The script of the methods of IvqSysExpert2, IvqSysExpert3, IvqSysExpertFirmware(2),
    // IvqSysExpertDiagnostic(2), IvqSysExpertCreateDelete and IvqSysExpertImportExport, by the
    // method's name: call n of the method gets answer n, the last answer serving every later
    // call. A method without a script answers `results` (else S_OK) and writes null, nothing
    // or empty into its outputs as a default Answer does. Configure starts the counting of a
    // factory's calls over.
    std::map<std::string, std::vector<Answer>> answers;
    // Scripts of the methods that take an item name, by method and item: they take precedence
    // over `answers` for that item, and are counted per item (call n about the item gets
    // answer n).
    std::map<std::string, std::map<std::u16string, std::vector<Answer>>> itemAnswers;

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
    // The arguments of a scripted method, by the interface's parameter names: texts as given
    // ("(null)" for a null text), numbers in decimal, interface pointers as "null" or a hex
    // address. Outputs say what the caller handed over: "null" for no output pointer; for a
    // text or interface output "empty" (it points at null) or "holds" (at something already);
    // for a number output (a flag, the firmware state, ...) the value it holds on entry.
    std::map<std::string, std::string> args;

    // One argument; "" when the call has none of that name.
    std::string Arg(const std::string& name) const {
        auto it = args.find(name);
        return it == args.end() ? std::string() : it->second;
    }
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
ZR_PROBE_API void Record(const std::string& expert, const std::string& method, const std::string& detail,
                         const std::map<std::string, std::string>& args);
// The answer of the next call of `method` of the experts of `factory` (about `itemName`, for
// the methods that take one; see ExpertConfig::answers and itemAnswers), counting the call; `throws` is set
// also when the method is listed in ExpertConfig::throwsIn.
ZR_PROBE_API Answer NextAnswer(const std::string& factory, const std::string& method,
                               const char16_t* itemName = nullptr);
// The calls of `method` in call order (by every expert, or by `expert` when given).
ZR_PROBE_API std::vector<Call> CallsOf(const std::string& method, const std::string& expert = "");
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
// Live enumerators that the fixture experts handed out (tags and string lists).
ZR_PROBE_API int32_t LiveEnumerators();
ZR_PROBE_API void EnumeratorCreated();
ZR_PROBE_API void EnumeratorDestroyed();

}  // namespace probe
}  // namespace zr

#endif  // ZR_TESTS_EXPERTS_EXPERTPROBE_H
