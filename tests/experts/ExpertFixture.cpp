// The configurable fixture experts: one source built into two modules. Module 1
// (expertfixture.out) exports the factories of the good experts alpha, beta and gamma and of
// the misbehaving ones; module 2 (expertfixture2.out, declared without its ".out" so that the
// suffix rule finds it) exports createDeltaExpert only. Every expert reads its behaviour from
// the probe at every call and logs every call there (ExpertProbe.h). One expert class offers
// every optional interface, each answered by QueryInterface as its factory's configuration
// says, and answers their methods from the configured script. Built from include/ and the
// probe alone; the length-prefixed string functions resolve against the process at load.
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ExpertProbe.h"
#include "vqSysExpert.h"
#include "vqSysIIDs.h"
#include "vqSysPropertyBagCollection.h"
#include "vqSysString.h"

// extern "C" keeps the factory name unmangled, so it can be looked up by its plain name, and
// default visibility keeps it exported even when a build hides symbols by default.
#define ZR_FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using zr::probe::Answer;
using zr::probe::ExpertConfig;

// Throws one of two unrelated types. The long is not derived from std::exception, so a handler for
// std::exception misses it and only a handler for long or a catch-all stops it. The cast matters
// because a handler is matched by the thrown type.
[[noreturn]] void Throw(const ExpertConfig& config, const std::string& who, const char* method) {
    if (config.throwLong) throw static_cast<long>(E_ACCESSDENIED);
    // For the factory createAlphaExpert and Initialize the text reads "createAlphaExpert throws in
    // Initialize".
    throw std::runtime_error(who + " throws in " + method);
}

// Logs the call, then throws when the configuration says so; else the configured result.
HRESULT Enter(const std::string& who, const char* method, ExpertConfig& config,
              const std::string& detail = "") {
    // The record comes first, so a call that goes on to throw still shows in the log.
    zr::probe::Record(who, method, detail);
    // The configuration is read anew for each call and left with the caller, which fills its
    // outputs from the same copy that decided the result.
    config = zr::probe::Config(who);
    if (config.Throws(method)) Throw(config, who, method);
    return config.Result(method);
}

// A string output: a new length-prefixed copy on success, null otherwise.
HRESULT StringOut(HRESULT hr, const std::u16string& text, OLECHAR** out) {
    // The callers run Enter before this check, so a call with a null output is still logged and
    // may still throw.
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The output was cleared above, so a failing call hands back null and nothing to free.
    if (FAILED(hr)) return hr;
    *out = ZRSysAllocStringLen(text.data(), static_cast<ULONG>(text.size()));
    // Returns hr rather than S_OK, so a configured success code such as S_FALSE reaches the caller
    // unchanged.
    return *out == nullptr ? E_OUTOFMEMORY : hr;
}

// The item name of a call as the log shows it (the fixtures' names are ASCII).
std::string Narrow(const WCHAR* text) {
    std::string out;
    // A null text gives an empty string. Each unit is cut down to one char, so names outside ASCII
    // would not survive and could look alike in the log.
    for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

// The configured bag of an item into a bag output, with a new reference; null when none.
void HandOut(const std::map<std::u16string, IvqSysPropertyBag*>& bags, const WCHAR* itemName,
             IvqSysPropertyBag** out) {
    if (out == nullptr) return;
    // A null name is looked up as the empty string, because a string must not be built from a null
    // pointer. find adds no entry for an unknown name.
    auto it = bags.find(itemName != nullptr ? std::u16string(itemName) : std::u16string());
    *out = it != bags.end() ? it->second : nullptr;
    // The map holds plain pointers and keeps its own claim on the bag, so the caller needs a
    // reference of its own to release.
    if (*out != nullptr) (*out)->AddRef();
}

// --- the arguments of a scripted call, as the log shows them ---

using Args = std::map<std::string, std::string>;

// Unlike Narrow, this keeps a null text apart from an empty one: null shows as "(null)", an empty
// text as "".
std::string TextArg(const WCHAR* text) {
    return text == nullptr ? std::string("(null)") : Narrow(text);
}

// Shows the address, so that a test can compare it with the pointer it passed in. Null is spelled
// out here because the way %p prints it differs between C libraries.
std::string PointerArg(const void* p) {
    if (p == nullptr) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// A text or interface output: "null", "empty" or "holds".
template <class T>
std::string OutArg(T* const* out) {
    // Reads the output as the caller left it, so the caller must have initialised it. The argument
    // lists are built before the answer is written, so "empty" or "holds" tells the state on entry
    // and not the result.
    if (out == nullptr) return "null";
    return *out == nullptr ? "empty" : "holds";
}

// A number output: "null", or the value it holds.
template <class T>
std::string ValueOutArg(const T* out) {
    // As with OutArg, this is the value before the answer is written. The widening cast lets
    // flags, counters and enumeration values share one number format.
    if (out == nullptr) return "null";
    return std::to_string(static_cast<long long>(*out));
}

// --- the enumerators a scripted answer hands out ---

// Counts itself in the probe's live enumerators; deletes itself at its last Release; misbehaves
// as its fault says.
template <class Interface, const IID* Iid, class Element, class Out>
class FixtureEnum final : public Interface {
public:
    using Fault = zr::probe::EnumeratorFault;

    // The object starts with one reference, which belongs to whoever created it; the Write
    // functions below pass it straight to the caller without another AddRef.
    explicit FixtureEnum(std::vector<Element> items, Fault fault = Fault::None)
        : items_(std::move(items)), fault_(fault) {
        // Paired with the call in the destructor, so the probe's live count returns to its old
        // value once the last reference has gone.
        zr::probe::EnumeratorCreated();
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // Iid is a pointer because a template argument can be the address of a constant but not
        // the GUID structure itself here; the comparison is between the values.
        if (iid != IID_IUnknown && iid != *Iid) return E_NOINTERFACE;
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The result of the atomic decrement is kept in a local, so exactly one thread sees zero,
        // and no member is read after the count has dropped unless this call deletes the object.
        const ULONG left = --refs_;
        if (left != 0) return left;
        // Read before the delete, since fault_ no longer exists afterwards.
        const bool throws = fault_ == Fault::LastReleaseThrows;
        delete this;
        // The throw comes after the deletion: the caller sees an exception, yet the object is gone
        // and already taken off the live count. An int is thrown, which a handler for
        // std::exception does not catch.
        if (throws) throw 7;
        return 0;
    }

    HRESULT Next(ULONG count, Out* out, ULONG* fetched) override {
        if (out == nullptr) return E_POINTER;
        // The fault waits until at least one item has been delivered. With three items, Next(1)
        // returns the first and the following Next(1) throws; an empty list never throws, and
        // after Reset the first call works again.
        if (fault_ == Fault::NextThrows && position_ > 0)
            throw std::runtime_error("enumerator throws in Next");
        ULONG n = 0;
        // Stops at whichever ends first, the request or the list. With three items, Next(2) gives
        // two and S_OK, a second Next(2) gives one and S_FALSE, and a third gives none and
        // S_FALSE.
        for (; n < count && position_ < items_.size(); ++n, ++position_) Copy(items_[position_], &out[n]);
        // The count is optional for any request size. Without it a caller that gets S_FALSE cannot
        // tell how many elements were filled.
        if (fetched != nullptr) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        const size_t left = items_.size() - position_;
        // The step is clamped, so position_ never passes the end and the subtraction above cannot
        // wrap. With three items at position 1, Skip(5) has two left, moves to 3 and returns
        // S_FALSE.
        position_ += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(Interface** copy) override {
        if (copy == nullptr) return E_POINTER;
        *copy = new FixtureEnum(items_, fault_);
        return S_OK;
    }

private:
    // Private, so the delete in Release is the way to destroy the object; one on the stack or a
    // delete from outside does not compile.
    ~FixtureEnum() { zr::probe::EnumeratorDestroyed(); }

    // Next picks between the two Copy overloads by the element type. A tag is a plain number, so
    // nothing has to be freed after it.
    static void Copy(uint32_t tag, vqSysAttributeTagID* out) { *out = tag; }
    // Every delivered string is a fresh allocation that passes to the caller, so fetching the same
    // item again after Reset yields a second, independent copy.
    static void Copy(const std::u16string& text, OLECHAR** out) {
        *out = ZRSysAllocStringLen(text.data(), static_cast<ULONG>(text.size()));
    }

    std::vector<Element> items_;
    const Fault fault_;
    // Index of the next item to deliver, from 0 up to and including items_.size(), where the list
    // is used up.
    size_t position_ = 0;
    std::atomic<ULONG> refs_{1};
};

using TagEnumerator =
    FixtureEnum<IvqSysEnumPropertyTag, &IID_IvqSysEnumPropertyTag, uint32_t, vqSysAttributeTagID>;
using StringEnumerator =
    FixtureEnum<IvqSysEnumStringList, &IID_IvqSysEnumStringList, std::u16string, OLECHAR*>;

// --- the outputs of a scripted answer ---

void WriteText(const zr::probe::Answer& a, OLECHAR** out) {
    // There are three outcomes: an answer that writes no outputs leaves the caller's value
    // untouched, one with a text stores a new copy, and one without a text stores null. The old
    // value is overwritten without being freed.
    if (out == nullptr || !a.writesOutputs) return;
    *out = a.text ? ZRSysAllocStringLen(a.text->data(), static_cast<ULONG>(a.text->size())) : nullptr;
}

// Differs from WriteText when the answer holds no value: a flag has no null to stand for "none",
// so the caller's value stays as it was.
void WriteFlag(const zr::probe::Answer& a, BOOL* out) {
    if (out != nullptr && a.writesOutputs && a.flag) *out = *a.flag;
}

// Each answer with tags creates a new enumerator whose first reference goes to the caller. Its
// fault is set by the answer, so a test can make the enumerator misbehave while the call itself
// succeeds.
void WriteTags(const zr::probe::Answer& a, IvqSysEnumPropertyTag** out) {
    if (out == nullptr || !a.writesOutputs) return;
    *out = a.tags ? new TagEnumerator(*a.tags, a.tagsFault) : nullptr;
}

// The string enumerator is made without a fault, so unlike the tag enumerator it does not
// misbehave.
void WriteStrings(const zr::probe::Answer& a, IvqSysEnumStringList** out) {
    if (out == nullptr || !a.writesOutputs) return;
    *out = a.strings ? new StringEnumerator(*a.strings) : nullptr;
}

// The answer holds a plain pointer to the bag, so the caller is given a reference of its own; a
// missing bag is written as null.
void WriteBag(const zr::probe::Answer& a, IvqSysPropertyBag** out) {
    if (out == nullptr || !a.writesOutputs) return;
    *out = a.bag;
    if (a.bag != nullptr) a.bag->AddRef();
}

// Serves all the interfaces from one object with one reference count. The older methods go through
// Enter and fill their outputs from the ExpertConfig; the others go through Scripted and take
// result and outputs from an Answer. Both look up the probe under factory_. Create hands the
// object out with one reference, SetNotificationHandler may start a thread, and Finalize or the
// destructor ends it.
class FixtureExpert final : public IvqSysExpert3,
                            public IvqSysExpertPlugPlay,
                            public IvqSysExpertFirmware2,
                            public IvqSysExpertDiagnostic2,
                            public IvqSysExpertCreateDelete,
                            public IvqSysExpertImportExport {
public:
    // The factory name is the key for both the log and the configuration, so two experts from the
    // same factory share them.
    explicit FixtureExpert(const std::string& factory) : factory_(factory) { zr::probe::ExpertCreated(); }

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // Read at each query and not at creation, so a test can add or withdraw an interface while
        // the expert lives. Queries are not logged.
        const ExpertConfig config = zr::probe::Config(factory_);
        // The three identifiers lead to the same base and so to the same address. COM compares
        // objects by their IUnknown pointer, which therefore must not depend on the interface the
        // query came through.
        if (iid == IID_IUnknown || iid == IID_IvqSysExpertInfo || iid == IID_IvqSysExpert) {
            *object = static_cast<IvqSysExpert*>(this);
        } else if (iid == IID_IvqSysExpert2 && config.offersExpert2) {
            *object = static_cast<IvqSysExpert2*>(this);
        } else if (iid == IID_IvqSysExpert3 && config.offersExpert3) {
            *object = static_cast<IvqSysExpert3*>(this);
        } else if (iid == IID_IvqSysExpertPlugPlay && config.offersPlugPlay) {
            *object = static_cast<IvqSysExpertPlugPlay*>(this);
        } else if (iid == IID_IvqSysExpertFirmware && config.offersFirmware) {
            *object = static_cast<IvqSysExpertFirmware*>(this);
        } else if (iid == IID_IvqSysExpertFirmware2 && config.offersFirmware2) {
            *object = static_cast<IvqSysExpertFirmware2*>(this);
        } else if (iid == IID_IvqSysExpertDiagnostic && config.offersDiagnostic) {
            *object = static_cast<IvqSysExpertDiagnostic*>(this);
        } else if (iid == IID_IvqSysExpertDiagnostic2 && config.offersDiagnostic2) {
            *object = static_cast<IvqSysExpertDiagnostic2*>(this);
        } else if (iid == IID_IvqSysExpertCreateDelete && config.offersCreateDelete) {
            *object = static_cast<IvqSysExpertCreateDelete*>(this);
        } else if (iid == IID_IvqSysExpertImportExport && config.offersImportExport) {
            *object = static_cast<IvqSysExpertImportExport*>(this);
        } else {
            // Reached for an unknown identifier and for a known one the configuration does not
            // offer; the output is already null and the count is unchanged.
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // Recorded while factory_ still exists. The last release therefore logs "Release" first
        // and then "Destroyed" from the destructor.
        zr::probe::Record(factory_, "Release");
        // Fetched before the decrement, because the name needed for the lookup may be gone
        // afterwards.
        const bool throws = zr::probe::Config(factory_).Throws("Release");
        const ULONG left = --refs_;
        if (left == 0) delete this;
        // The reference has been given back by now, so a caller that catches this must not release
        // again. Only locals are used here, as the object may already be deleted.
        if (throws) throw std::runtime_error("expert throws in Release");
        return left;
    }

    // IvqSysExpertInfo
    HRESULT GetProductID(GUID* id) override {
        // Enter fills this local copy; the other methods that call Enter work the same way.
        ExpertConfig config;
        const HRESULT hr = Enter(factory_, "GetProductID", config);
        if (id == nullptr) return E_POINTER;
        // On failure the caller's GUID stays untouched, whereas the string getters below set their
        // output to null.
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
        // The event thread is joined before the hook runs, so no event from it can overlap
        // onFinalize. If Enter throws, this step is skipped and the thread runs on until a later
        // stop, at the latest in the destructor.
        StopEvents();
        if (config.onFinalize) config.onFinalize();
        return hr;
    }
    HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection* results) override {
        ExpertConfig config;
        const HRESULT hr = Enter(factory_, "SearchForItemsAndProperties", config);
        // A null collection is an error only when there are bags to deliver; with none configured
        // the call returns its configured result.
        if (results == nullptr) return config.searchBags.empty() ? hr : E_POINTER;
        // The bags are added whatever hr says, so a configuration can combine a failure code with
        // delivered results. What AddPropertyBag returns does not affect the result.
        for (IvqSysPropertyBag* bag : config.searchBags) results->AddPropertyBag(bag);
        return hr;
    }
    HRESULT SearchForItemNames(IvqSysEnumStringList** results) override {
        ExpertConfig config;
        const HRESULT hr = Enter(factory_, "SearchForItemNames", config);
        // The configured function is called once per request and its pointer is passed on without
        // an AddRef, so it has to supply the reference the caller receives. The output is written
        // even when hr is a failure.
        if (results != nullptr) *results = config.itemNames ? config.itemNames() : nullptr;
        return hr;
    }
    HRESULT GetPropertiesOfItem(const WCHAR* itemName, IvqSysPropertyBag** bag) override {
        ExpertConfig config;
        const HRESULT hr = Enter(factory_, "GetPropertiesOfItem", config, Narrow(itemName));
        // The bag is handed out independently of hr, so a failing call can still leave a bag that
        // the caller has to release.
        HandOut(config.itemBags, itemName, bag);
        return hr;
    }
    HRESULT PopulateOrRefreshProperties(const WCHAR* itemName, DWORD numTags,
                                        const vqSysAttributeTagID* /*tags*/, BOOL allowAsyncNotification,
                                        IvqSysPropertyBag** bag) override {
        ExpertConfig config;
        // The detail joins item, tag count and flag: for the item "disk", three tags and
        // notification allowed it reads "disk 3 1". The tags themselves are neither logged nor
        // used to filter the bag.
        const HRESULT hr = Enter(
            factory_, "PopulateOrRefreshProperties", config,
            Narrow(itemName) + " " + std::to_string(numTags) + " " + std::to_string(allowAsyncNotification));
        // Taken from a map separate from that of GetPropertiesOfItem, so a test can give the same
        // item different values before and after a refresh.
        HandOut(config.refreshBags, itemName, bag);
        return hr;
    }

    // IvqSysExpert2
    HRESULT SetPreferredLocale(vqSysLocale locale) override {
        const std::string text = std::to_string(static_cast<int32_t>(locale));
        return Scripted("SetPreferredLocale", text, {{"locale", text}}).result;
    }
    HRESULT RenameAlias(const WCHAR* itemName, const WCHAR* newName, vqSysRenameValidationMode mode,
                        BOOL* conflictExisted, OLECHAR** conflictChangedName) override {
        // The braces are evaluated before Scripted runs, so the log shows the outputs as they came
        // in. The item name is passed twice: narrowed for the log, and as given for the choice of
        // the answer.
        const Answer a = Scripted("RenameAlias", Narrow(itemName),
                                  {{"itemName", TextArg(itemName)},
                                   {"newName", TextArg(newName)},
                                   {"mode", std::to_string(mode)},
                                   {"conflictExisted", ValueOutArg(conflictExisted)},
                                   {"conflictChangedName", OutArg(conflictChangedName)}},
                                  itemName);
        // The outputs are written without looking at a.result, so a script can pair a failure code
        // with filled outputs, here and in the other scripted methods.
        WriteFlag(a, conflictExisted);
        WriteText(a, conflictChangedName);
        return a.result;
    }
    HRESULT ValidatePropertyChanges(const WCHAR* itemName, IvqSysPropertyBag2* bag,
                                    IvqSysEnumPropertyTag** validatedTags,
                                    OLECHAR** detailedResult) override {
        const Answer a = Scripted("ValidatePropertyChanges", Narrow(itemName),
                                  {{"itemName", TextArg(itemName)},
                                   {"bag", PointerArg(bag)},
                                   {"validatedTags", OutArg(validatedTags)},
                                   {"detailedResult", OutArg(detailedResult)}},
                                  itemName);
        WriteTags(a, validatedTags);
        WriteText(a, detailedResult);
        return a.result;
    }
    HRESULT PersistPropertyChanges(const WCHAR* itemName, IvqSysPropertyBag2* bag,
                                   BOOL* requiresRestart) override {
        const Answer a = Scripted("PersistPropertyChanges", Narrow(itemName),
                                  {{"itemName", TextArg(itemName)},
                                   {"bag", PointerArg(bag)},
                                   {"requiresRestart", ValueOutArg(requiresRestart)}},
                                  itemName);
        WriteFlag(a, requiresRestart);
        return a.result;
    }

    // IvqSysExpert3
    HRESULT GetDelayedTags(const WCHAR* itemName, IvqSysEnumPropertyTag** delayedTags) override {
        const Answer a =
            Scripted("GetDelayedTags", Narrow(itemName),
                     {{"itemName", TextArg(itemName)}, {"delayedTags", OutArg(delayedTags)}}, itemName);
        WriteTags(a, delayedTags);
        return a.result;
    }

    // IvqSysExpertFirmware
    HRESULT BeginFirmwareChange(const WCHAR* itemName, BOOL stopTasksAutomatically, DWORD imageLengthInBytes,
                                OLECHAR** requestTokenID) override {
        const Answer a = Scripted("BeginFirmwareChange", Narrow(itemName),
                                  {{"itemName", TextArg(itemName)},
                                   {"stopTasksAutomatically", std::to_string(stopTasksAutomatically)},
                                   {"imageLengthInBytes", std::to_string(imageLengthInBytes)},
                                   {"requestTokenID", OutArg(requestTokenID)}},
                                  itemName);
        // The answer has a single text, which goes to whichever string output a method has: here
        // the token, elsewhere a detailed result, a changed name or the best match.
        WriteText(a, requestTokenID);
        return a.result;
    }
    HRESULT UpdateFirmwareImageAsync(const WCHAR* itemName, const WCHAR* requestTokenID, BOOL alwaysOverwrite,
                                     const WCHAR* imageName, IvqSysBinaryImage* imageContent) override {
        // No work is started. The call returns its scripted result at once, and any progress a
        // caller sees comes from the answers scripted for CheckFirmwareStatus.
        return Scripted("UpdateFirmwareImageAsync", Narrow(itemName),
                        {{"itemName", TextArg(itemName)},
                         {"requestTokenID", TextArg(requestTokenID)},
                         {"alwaysOverwrite", std::to_string(alwaysOverwrite)},
                         {"imageName", TextArg(imageName)},
                         {"imageContent", PointerArg(imageContent)}},
                        itemName)
            .result;
    }
    HRESULT UpdateFirmwareVersionAsync(const WCHAR* itemName, const WCHAR* requestTokenID,
                                       BOOL alwaysOverwrite, const WCHAR* firmwareVersion) override {
        return Scripted("UpdateFirmwareVersionAsync", Narrow(itemName),
                        {{"itemName", TextArg(itemName)},
                         {"requestTokenID", TextArg(requestTokenID)},
                         {"alwaysOverwrite", std::to_string(alwaysOverwrite)},
                         {"firmwareVersion", TextArg(firmwareVersion)}},
                        itemName)
            .result;
    }
    HRESULT EraseFirmwareAsync(const WCHAR* itemName, const WCHAR* requestTokenID) override {
        return Scripted("EraseFirmwareAsync", Narrow(itemName),
                        {{"itemName", TextArg(itemName)}, {"requestTokenID", TextArg(requestTokenID)}},
                        itemName)
            .result;
    }
    HRESULT CheckFirmwareStatus(const WCHAR* itemName, vqSysFirmwareUpdateStatus* state,
                                LONG* percentComplete, OLECHAR** detailedResult) override {
        const Answer a = Scripted("CheckFirmwareStatus", Narrow(itemName),
                                  {{"itemName", TextArg(itemName)},
                                   {"state", ValueOutArg(state)},
                                   {"percentComplete", ValueOutArg(percentComplete)},
                                   {"detailedResult", OutArg(detailedResult)}},
                                  itemName);
        // State and percentage are optional one by one: an answer with a state but no percentage
        // changes *state and leaves *percentComplete as the caller set it.
        if (a.writesOutputs) {
            if (state != nullptr && a.state) *state = static_cast<vqSysFirmwareUpdateStatus>(*a.state);
            if (percentComplete != nullptr && a.percent) *percentComplete = *a.percent;
        }
        WriteText(a, detailedResult);
        return a.result;
    }

    // IvqSysExpertFirmware2
    HRESULT BeginFirmwareChange2(const WCHAR* itemName, BOOL stopTasksAutomatically,
                                 vqSysFirmwareOperation operationMode, const WCHAR* imageFileExtension,
                                 DWORD imageTotalLengthInBytes, IvqSysBinaryImage* imageHeader,
                                 OLECHAR** requestTokenID) override {
        const Answer a = Scripted("BeginFirmwareChange2", Narrow(itemName),
                                  {{"itemName", TextArg(itemName)},
                                   {"stopTasksAutomatically", std::to_string(stopTasksAutomatically)},
                                   {"operationMode", std::to_string(operationMode)},
                                   {"imageFileExtension", TextArg(imageFileExtension)},
                                   {"imageTotalLengthInBytes", std::to_string(imageTotalLengthInBytes)},
                                   {"imageHeader", PointerArg(imageHeader)},
                                   {"requestTokenID", OutArg(requestTokenID)}},
                                  itemName);
        WriteText(a, requestTokenID);
        return a.result;
    }

    // IvqSysExpertDiagnostic
    HRESULT PerformDeviceReset(const WCHAR* itemName, DWORD mode) override {
        // The mode is logged and otherwise unused; the result comes from the script.
        return Scripted("PerformDeviceReset", Narrow(itemName),
                        {{"itemName", TextArg(itemName)}, {"mode", std::to_string(mode)}}, itemName)
            .result;
    }
    HRESULT DiagnosticSelfTest(const WCHAR* itemName, vqSysSelfTestMode mode,
                               OLECHAR** detailedResult) override {
        const Answer a = Scripted("DiagnosticSelfTest", Narrow(itemName),
                                  {{"itemName", TextArg(itemName)},
                                   {"mode", std::to_string(mode)},
                                   {"detailedResult", OutArg(detailedResult)}},
                                  itemName);
        WriteText(a, detailedResult);
        return a.result;
    }
    HRESULT DiagnosticSelfCalibrate(const WCHAR* itemName, OLECHAR** detailedResult) override {
        const Answer a =
            Scripted("DiagnosticSelfCalibrate", Narrow(itemName),
                     {{"itemName", TextArg(itemName)}, {"detailedResult", OutArg(detailedResult)}}, itemName);
        WriteText(a, detailedResult);
        return a.result;
    }

    // IvqSysExpertDiagnostic2
    HRESULT PerformDeviceReset2(const WCHAR* itemName, vqSysItemResetMode mode, BOOL* dependentItemsDeleted,
                                OLECHAR** detailedResult) override {
        const Answer a = Scripted("PerformDeviceReset2", Narrow(itemName),
                                  {{"itemName", TextArg(itemName)},
                                   {"mode", std::to_string(mode)},
                                   {"dependentItemsDeleted", ValueOutArg(dependentItemsDeleted)},
                                   {"detailedResult", OutArg(detailedResult)}},
                                  itemName);
        WriteFlag(a, dependentItemsDeleted);
        WriteText(a, detailedResult);
        return a.result;
    }

    // IvqSysExpertCreateDelete
    HRESULT ValidateCreateNewProperties(IvqSysPropertyBag* inputBag, IvqSysEnumPropertyTag** validatedTags,
                                        OLECHAR** detailedResult) override {
        // This call names no item, so the detail is empty and the answer is requested with a null
        // item name.
        const Answer a = Scripted("ValidateCreateNewProperties", "",
                                  {{"inputBag", PointerArg(inputBag)},
                                   {"validatedTags", OutArg(validatedTags)},
                                   {"detailedResult", OutArg(detailedResult)}});
        WriteTags(a, validatedTags);
        WriteText(a, detailedResult);
        return a.result;
    }
    HRESULT CreateNewItem(IvqSysPropertyBag* inputBag, OLECHAR** detailedResult,
                          IvqSysPropertyBag** resultsBag) override {
        const Answer a = Scripted("CreateNewItem", "",
                                  {{"inputBag", PointerArg(inputBag)},
                                   {"detailedResult", OutArg(detailedResult)},
                                   {"resultsBag", OutArg(resultsBag)}});
        WriteText(a, detailedResult);
        // On return the caller owns both outputs: the text is a new allocation and the bag carries
        // an added reference.
        WriteBag(a, resultsBag);
        return a.result;
    }
    HRESULT DeleteItem(const WCHAR* itemName, vqSysDeleteValidationMode mode, BOOL* dependentItemsDeleted,
                       OLECHAR** detailedResult) override {
        const Answer a = Scripted("DeleteItem", Narrow(itemName),
                                  {{"itemName", TextArg(itemName)},
                                   {"mode", std::to_string(mode)},
                                   {"dependentItemsDeleted", ValueOutArg(dependentItemsDeleted)},
                                   {"detailedResult", OutArg(detailedResult)}},
                                  itemName);
        WriteFlag(a, dependentItemsDeleted);
        WriteText(a, detailedResult);
        return a.result;
    }

    // IvqSysExpertImportExport
    HRESULT GetImportableTags(const WCHAR* itemName, IvqSysEnumPropertyTag** importableTags) override {
        const Answer a =
            Scripted("GetImportableTags", Narrow(itemName),
                     {{"itemName", TextArg(itemName)}, {"importableTags", OutArg(importableTags)}}, itemName);
        WriteTags(a, importableTags);
        return a.result;
    }
    HRESULT GetMatchingItems(IvqSysPropertyBag2* bagToMatch, OLECHAR** bestMatchItem,
                             IvqSysEnumStringList** possibleMatchItems,
                             DWORD* supportedCreateNewModes) override {
        const Answer a = Scripted("GetMatchingItems", "",
                                  {{"bagToMatch", PointerArg(bagToMatch)},
                                   {"bestMatchItem", OutArg(bestMatchItem)},
                                   {"possibleMatchItems", OutArg(possibleMatchItems)},
                                   {"supportedCreateNewModes", ValueOutArg(supportedCreateNewModes)}});
        WriteText(a, bestMatchItem);
        WriteStrings(a, possibleMatchItems);
        // The modes have no "not set" state: whenever the answer writes outputs, this number is
        // written too.
        if (supportedCreateNewModes != nullptr && a.writesOutputs)
            *supportedCreateNewModes = a.createNewModes;
        return a.result;
    }
    HRESULT PersistPropertyChanges2(const WCHAR* itemName, IvqSysPropertyBag2* bag, BOOL* requiresRestart,
                                    OLECHAR** detailedResult) override {
        const Answer a = Scripted("PersistPropertyChanges2", Narrow(itemName),
                                  {{"itemName", TextArg(itemName)},
                                   {"bag", PointerArg(bag)},
                                   {"requiresRestart", ValueOutArg(requiresRestart)},
                                   {"detailedResult", OutArg(detailedResult)}},
                                  itemName);
        WriteFlag(a, requiresRestart);
        WriteText(a, detailedResult);
        return a.result;
    }

    // IvqSysExpertPlugPlay: a handler starts the expert's own thread, null stops it.
    HRESULT SetNotificationHandler(IvqSysFrameworkNotificationHandler* handler) override {
        ExpertConfig config;
        // The detail tells apart setting a handler and clearing it, without logging its address.
        const HRESULT hr =
            Enter(factory_, "SetNotificationHandler", config, handler == nullptr ? "null" : "handler");
        // The old thread must end before a new one starts, since assigning to a std::thread that
        // is still joinable terminates the process. This also happens when hr is a failure, which
        // leaves the expert without a handler.
        StopEvents();
        if (handler != nullptr && SUCCEEDED(hr)) StartEvents(config, handler);
        return hr;
    }

private:
    // Logs a call of a scripted method with its arguments, takes its answer, then throws when
    // the configuration or the answer says so.
    Answer Scripted(const char* method, const std::string& detail, const Args& args,
                    const WCHAR* itemName = nullptr) {
        // Logged before the answer is taken, so a call that throws keeps its arguments in the log.
        zr::probe::Record(factory_, method, detail, args);
        // The answer is taken before the throw, so a throwing call uses the script in the same way
        // as one that returns.
        const Answer answer = zr::probe::NextAnswer(factory_, method, itemName);
        // The answer decides whether to throw; the configuration is read here for the kind of
        // exception.
        if (answer.throws) Throw(zr::probe::Config(factory_), factory_, method);
        return answer;
    }

    // Only its own Release deletes it.
    ~FixtureExpert() {
        // Must come first: the thread uses this object, and destroying a std::thread that is still
        // joinable terminates the process. For the same reason the last Release must not come from
        // the event thread, which cannot join itself.
        StopEvents();
        zr::probe::Record(factory_, "Destroyed");
        zr::probe::ExpertDestroyed();
    }

    // Expects StopEvents to have run, so that events_ is not joinable and handler_ holds no
    // reference that would be lost.
    void StartEvents(const ExpertConfig& config, IvqSysFrameworkNotificationHandler* handler) {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        // This reference belongs to handler_ and is given back by StopEvents; it also keeps the
        // handler alive for the thread.
        handler->AddRef();
        handler_ = handler;
        // Cleared before the thread starts, because the preceding StopEvents has left it true and
        // the new thread would take that as a request to end.
        stopping_ = false;
        // Without a configured thread the handler is still held, until the next StopEvents.
        if (!config.eventThread) return;
        // Copied because config is a local of the caller and may be gone while the thread is still
        // running.
        auto body = config.eventThread;
        // The thread holds a bare this and takes no reference to the expert, so it does not keep
        // it alive; the join in the destructor keeps the pointer valid.
        events_ = std::thread([this, body, handler] {
            const ExpertConfig::EventSource source{stopping_, handler, static_cast<IvqSysExpert*>(this)};
            // The function has to return after stopping_ is set, as the join has no time limit,
            // and must catch its own exceptions, since one that leaves a std::thread terminates
            // the process.
            body(source);
        });
    }

    void StopEvents() {
        // Held during the join as well, so the thread's function must not call Finalize or
        // SetNotificationHandler: it would wait for this mutex while this call waits for the
        // thread.
        std::lock_guard<std::mutex> lock(eventsMutex_);
        // Set before the join; the other way round, a thread that runs until it is told to stop
        // would never be joined.
        stopping_ = true;
        // False when no thread was started or it has been joined already, which lets Finalize,
        // SetNotificationHandler and the destructor each call this without tracking the state.
        if (events_.joinable()) events_.join();
        // Released after the join, as the thread may use the handler until its end. Setting the
        // pointer to null keeps a repeated call from releasing it twice.
        if (handler_ != nullptr) {
            handler_->Release();
            handler_ = nullptr;
        }
    }

    std::string factory_;
    std::atomic<ULONG> refs_{1};
    // Guards events_ and handler_ while they are set up and torn down.
    std::mutex eventsMutex_;
    // Atomic because it is set on the thread that stops the events while the event thread may be
    // running.
    std::atomic<bool> stopping_{false};
    std::thread events_;
    IvqSysFrameworkNotificationHandler* handler_ = nullptr;
};

// What a factory that fails "with junk in its output" leaves there: an object nobody should
// call, which logs every call it gets under the name "junk".
class JunkExpert final : public IvqSysExpert {
public:
    // The output pointer is not touched, so a caller that ignores the error keeps whatever it held
    // before.
    HRESULT QueryInterface(REFIID, void**) override { return Junk("QueryInterface"); }
    // There is no count to raise: the error code is returned as if it were one, so the result is a
    // large non-zero number.
    ULONG AddRef() override { return static_cast<ULONG>(Junk("AddRef")); }
    // Deletes nothing, so even a mistaken Release leaves the object usable, and the call shows in
    // the log.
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
        zr::probe::Record("junk", method);
        return E_UNEXPECTED;
    }
};

// One object with static storage for the whole module. It is not reported to the probe as created,
// so it does not disturb the count of live experts.
JunkExpert g_junk;

// The output and the result are configured separately, which allows mismatched pairs such as S_OK
// with null or a failure with a non-null pointer.
HRESULT Create(const char* factory, IvqSysExpert** out) {
    zr::probe::Record(factory, "Factory");
    const ExpertConfig config = zr::probe::Config(factory);
    // Comes before the null check and before any write, so a throwing factory leaves the caller's
    // output as it was.
    if (config.Throws("Factory")) Throw(config, factory, "Factory");
    if (out == nullptr) return E_POINTER;
    switch (config.factoryOutput) {
        // An expert is created only for a success code; with a failing factoryResult this case
        // writes null. The new object's first reference passes to the caller.
        case zr::probe::FactoryOutput::Expert:
            *out = SUCCEEDED(config.factoryResult) ? new FixtureExpert(factory) : nullptr;
            break;
        case zr::probe::FactoryOutput::Null:
            *out = nullptr;
            break;
        // The pointer is written whatever the result is, so a caller that trusts the output
        // instead of the result ends up calling the junk object.
        case zr::probe::FactoryOutput::Junk:
            *out = &g_junk;
            break;
    }
    return config.factoryResult;
}

}  // namespace

// The name serves twice: as the exported symbol and, through #name, as the key for log and
// configuration. ZR_FIXTURE_FACTORY(createAlphaExpert) exports createAlphaExpert, which calls
// Create("createAlphaExpert", out).
#define ZR_FIXTURE_FACTORY(name)                         \
    ZR_FIXTURE_EXPORT HRESULT name(IvqSysExpert** out) { \
        return Create(#name, out);                       \
    }

#if ZR_EXPERT_FIXTURE_MODULE == 1
// These factories differ in nothing but their names. A name such as createThrowingExpert causes no
// behaviour by itself; that comes from the configuration the probe holds under it.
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
