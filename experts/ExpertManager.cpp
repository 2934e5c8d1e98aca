#include "experts/ExpertManager.h"

#include <new>
#include <string>

#include "com/ZRComObject.h"
#include "experts/CvqSysBusExpert.h"
#include "ini/IniReader.h"
#include "kel/Exception.h"
#include "kel/osdep/path.h"
#include "platform/TargetConfig.h"
#include "trace/TracedCall.h"
#include "trace/vqTracer.h"
#include "vqSysString.h"

using zr::kel::AbsTime;
using zr::kel::NarrowString;
using zr::kel::SmartPtr;
using zr::kel::WideString;
using zr::kel::osdep::CriticalSection;

// Defined first so that they are destroyed last.
CriticalSection ExpertManager::s_lock;
// Held only for short reads and writes of the records, not while expert code runs, so an expert
// may call back into functions that take it.
CriticalSection ExpertManager::s_recordsLock;
// Outlives the managers: the destructor takes the experts out of the records but leaves the
// records, with their names, loaded modules and failure marks.
ExpertManager::PluginList ExpertManager::s_experts;
// A plain pointer without a reference of its own, so it does not keep the manager alive. It is
// read and written under s_lock.
ExpertManager* ExpertManager::s_singleton = nullptr;
WideString ExpertManager::s_cacheDir;
bool ExpertManager::s_diagnosticsInitialized = false;
bool ExpertManager::s_finalizing = false;

namespace {

const GUID k_NullGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

const char k_InitializeExpertSignature[] =
    "HRESULT ExpertManager::InitializeExpert(PluginData&, HRESULT (*)(IvqSysExpert**), OLECHAR**, OLECHAR**, "
    "OLECHAR**, GUID*)";
const char k_FinalizeExpertSignature[] = "HRESULT ExpertManager::FinalizeExpert(PluginData&)";
const char k_CaughtUnexpectedException[] = "Caught unexpected exception!";

using Lock = zr::kel::osdep::CriticalSectionGuard;

// Sets a flag for the lifetime of the object.
class FlagScope {
public:
    // The earlier value is remembered, so the end of a nested scope does not clear a flag that an
    // outer scope still needs.
    explicit FlagScope(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = before_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool before_;
};

// The strings an expert hands out while it is loaded, freed on every way out of the load.
struct ExpertStrings {
    OLECHAR* displayName = nullptr;
    OLECHAR* displayVersion = nullptr;
    OLECHAR* programmaticName = nullptr;

    ExpertStrings() = default;
    ExpertStrings(const ExpertStrings&) = delete;
    ExpertStrings& operator=(const ExpertStrings&) = delete;
    ~ExpertStrings() {
        ZRSysFreeString(displayName);
        ZRSysFreeString(displayVersion);
        ZRSysFreeString(programmaticName);
    }
};

// Frees an INI object on every way out.
class IniObject {
public:
    IniObject() : ini_(IniNew(0)) {}
    ~IniObject() { IniDispose(ini_); }
    IniObject(const IniObject&) = delete;
    IniObject& operator=(const IniObject&) = delete;
    // May be null when the object could not be created; both users test it before reading.
    IniStructForwardReferenceTag* get() const { return ini_; }

private:
    IniStructForwardReferenceTag* ini_;
};

int32_t ModeValue(vqSysFilterMode mode) {
    return static_cast<int32_t>(mode);
}

// Milliseconds from start to end: the difference times 1000, rounded to the nearest integer
// (ties to even), as the low 32 bits of the integer part.
uint32_t ElapsedMilliseconds(const AbsTime& start, const AbsTime& end) {
    // With times 0.0625 seconds apart the product is 62.5, which rounds to 62, the even neighbour.
    AbsTime::Fixed elapsed = end - start;
    elapsed *= AbsTime::Fixed(1000u);
    int32_t status = 0;
    AbsTime::Fixed::RoundToInteger(AbsTime::Fixed::kRoundToNearest, AbsTime::min, AbsTime::max, elapsed,
                                   &status);
    return static_cast<uint32_t>(elapsed.ToInt32());
}

// An exception left expert code: the entry record (when calls are not traced already) and
// the unexpected-exception line, under mask bit 0x1.
void TraceUnexpectedException(const vqTracerX* entry) {
    const uint32_t mask = vqTracer::GetTraceMask();
    if ((mask & vqTracer::k_maskUnexpectedException) == 0) return;
    // With calls traced, the entry record was already written when the call began and would appear
    // twice. SetPreferredLocaleOf passes null because it has no entry record.
    if (entry != nullptr && (mask & vqTracer::k_maskCalls) == 0) vqTracer::TraceRecord(*entry);
    vqTracer::TraceLine(' ', k_CaughtUnexpectedException, false);
}

// A key of the diagnostics INI file, from section "zrostra", else from "AllComponents".
void ReadDiagnosticsKey(IniStructForwardReferenceTag* ini, const char* key, uint32_t& value) {
    // The caller passes value in with its default, which stands when neither section has the key.
    if (IniGetUnsignedInt(ini, "zrostra", key, &value) != 1)
        IniGetUnsignedInt(ini, "AllComponents", key, &value);
}

vqSysLocale ComputeDefaultLocale() {
    std::string language;
    zr::targetcfg::system::GetLanguageName(language);
    const NarrowString name(language.c_str());
    if (name == "japanese") return vqSysLocale_Japanese;
    if (name == "chineseS") return vqSysLocale_ChineseSimplified;
    // Every language other than the two above falls back to English.
    return vqSysLocale_English;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// PluginData

PluginData::PluginData(const WideString& modulePath, const WideString& factoryName, const AbsTime& iniTime)
    : m_module(WideString(), false, false),
      m_modulePath(modulePath),
      m_factoryName(factoryName),
      m_iniTime(iniTime),
      m_productID(k_NullGuid),
      m_failed(false),
      m_initialized(false),
      m_expert(nullptr),
      m_loadTime(0),
      m_initTime(0) {}

PluginData::~PluginData() = default;

bool PluginData::IsBuiltIn() const {
    // The built-in expert has no module, so an empty path together with the reserved factory name
    // marks its record. LoadExpert is told by this to use createOstraBusExpert.
    return m_modulePath.empty() && m_factoryName == ExpertManager::k_BuiltInFactoryName;
}

PluginCacheRecord PluginData::CacheRecord() const {
    PluginCacheRecord record;
    record.modulePath = m_modulePath;
    record.factoryName = m_factoryName;
    {
        // Only the name can change after construction, when a cache file or the expert supplies
        // it; the path, factory name and INI time are fixed and read without the lock.
        Lock lock(ExpertManager::s_recordsLock);
        record.programmaticName = m_programmaticName;
    }
    record.iniTime = m_iniTime;
    return record;
}

WideString PluginData::ProgrammaticName() const {
    Lock lock(ExpertManager::s_recordsLock);
    return m_programmaticName;
}

IvqSysExpert* PluginData::Expert() const {
    Lock lock(ExpertManager::s_recordsLock);
    // No reference is added: the pointer is good only as long as a manager is held, since the
    // destructor takes the expert out and releases it.
    return m_expert;
}

// ---------------------------------------------------------------------------------------------
// Creation, sharing and destruction

void zr::kel::RefCountedReleasePolicy<ExpertManager>::release(ExpertManager* p) noexcept {
    if (p == nullptr) return;
    // The common case, in which other references remain, needs no lock.
    if (p->refCount().decrementIfGreaterThan(1)) return;
    Lock lock(ExpertManager::s_lock);
    // Counted down again under the lock, because SingletonManager may have shared the manager
    // meanwhile. If this task saw a count of 1 and another raised it to 2 before the lock was
    // gained, the count drops to 1 here and the manager lives on.
    if (p->refCount().decrement() == 0) delete p;
}

ExpertManager::ExpertManager()
    : m_cacheMutex(WideString(PluginCacheFile::k_MutexName)),
      m_lastInitTime(AbsTime::min),
      m_cacheDirectoryNew(false) {}

ExpertManager::~ExpertManager() {
    Lock lock(s_lock);
    // Code that the experts run while they are finalised cannot share or create a manager.
    FlagScope finalizing(s_finalizing);
    // A manager whose first initialisation or loading failed was never published, so the pointer
    // need not be its own.
    if (s_singleton == this) s_singleton = nullptr;
    // One record at a time, without copying the list: nothing here allocates.
    for (uint32_t i = 0;; ++i) {
        // A counted pointer keeps the record alive while the lock is released for the call to the
        // expert.
        PluginPtr record;
        IvqSysExpert* expert = nullptr;
        bool initialized = false;
        {
            Lock recordsLock(s_recordsLock);
            if (i >= s_experts.size()) break;
            record = s_experts[i];
            expert = record->m_expert;
            initialized = record->m_initialized;
            // Taken out under the lock, so that other readers find no expert from here on, before
            // Finalize begins.
            record->m_expert = nullptr;
            record->m_initialized = false;
        }
        // Called without s_recordsLock, because the expert's own code runs here and may take any
        // time.
        if (expert != nullptr) FinalizeExpert(*record, expert, initialized);
    }
}

HRESULT ExpertManager::SingletonManager(SmartPtr<ExpertManager>& out, vqSysFilterMode mode,
                                        const NameList& names) {
    static bool s_initializing = false;
    // Other tasks wait here until the holder is done. A flag found set below was therefore set by
    // the calling task itself, further up its own stack.
    Lock lock(s_lock);
    // A nested call on this task: from an expert's Initialize, or from its Finalize.
    if (s_initializing || s_finalizing) return E_FAIL;
    // Declared after the lock, so on failure it is given up while s_lock is still held: a new
    // manager that failed is destroyed, and its experts finalised, before another task can enter.
    SmartPtr<ExpertManager> manager;
    FlagScope initializing(s_initializing);
    return ZRLibraryCall([&]() -> HRESULT {
        HRESULT hr = S_OK;
        if (s_singleton != nullptr) {
            // Adds a reference to the running manager. It cannot be half destroyed, since the last
            // release also needs s_lock.
            manager = SmartPtr<ExpertManager>(s_singleton);
        } else {
            manager = SmartPtr<ExpertManager>(new ExpertManager());
            hr = manager->Initialize();
        }
        // Done for an existing manager too, so a later call with other names can load further
        // experts into it.
        if (SUCCEEDED(hr)) hr = manager->LoadSelectedExperts(mode, names);
        if (SUCCEEDED(hr)) {
            // Published only after success; a failed call leaves both the singleton and the
            // caller's pointer as they were.
            s_singleton = manager.get();
            out = manager;
        }
        return hr;
    });
}

// ---------------------------------------------------------------------------------------------
// The first manager of a module lifetime

HRESULT ExpertManager::Initialize() {
    // Records left by an earlier manager are used again, so neither INI file nor any cached name
    // is read a second time.
    if (!GetExpertList().empty()) return S_OK;

    if (!s_diagnosticsInitialized) StartDiagnostics();

    s_cacheDir = PluginCacheFile::Directory();
    // A directory made just now holds no cache file: none is looked for then.
    m_cacheDirectoryNew =
        PluginCacheFile::PrepareDirectory(s_cacheDir) == PluginCacheFile::DirectoryState::k_Created;

    WideString iniPath = zr::kel::osdep::GetSystemDirectory();
    iniPath += u"/zrostra.ini";
    // The result is not needed, since the list itself is tested at the end: sections read before a
    // faulty one still count, and a missing file shows as an empty list.
    ReadExpertIniFile(NarrowString(iniPath));

    const PluginList records = GetExpertList();
    for (const PluginPtr& record : records) {
        if (m_cacheDirectoryNew) break;
        WideString cached;
        // An empty name is not taken over, because an empty m_programmaticName means "not known
        // yet" to LoadSelectedExperts.
        if (PluginCacheFile::ReadValidName(s_cacheDir, record->CacheRecord(), m_cacheMutex, cached) &&
            !cached.empty()) {
            Lock lock(s_recordsLock);
            record->m_programmaticName = cached;
        }
    }
    // With no record at all the manager fails here, before the built-in expert is considered.
    return records.empty() ? vqSysErr_ExpertNotFound : S_OK;
}

void ExpertManager::StartDiagnostics() {
    using namespace zr::kel::osdep;
    WideString logDirectory = CombinePath(GetTempDirectory(), WideString(u"zrsyslog"));
    const WideString iniPath = CombinePath(GetSystemDirectory(), WideString(u"zrsysdiag.ini"));
    if (!IsDirectory(logDirectory)) {
        WideString withSlash = logDirectory;
        EnsureTrailingSlash(withSlash);
        CreateDirectories(withSlash, 0777);
    }
    // The defaults that hold for keys the file does not set.
    uint32_t severity = 1;
    uint32_t target = 1;
    uint32_t threshold = 0;
    {
        IniObject ini;
        if (ini.get() != nullptr) {
            // A missing or unreadable file leaves every key at its default.
            IniReadFile(ini.get(), NarrowString(iniPath).c_str());
            ReadDiagnosticsKey(ini.get(), "Severity", severity);
            ReadDiagnosticsKey(ini.get(), "Target", target);
            ReadDiagnosticsKey(ini.get(), "LowDiskThreshold", threshold);
        }
    }
    InitializeDiagnostics(logDirectory.c_str(), threshold, severity, target);
}

// Each section becomes one record. S_OK means at least one was appended, S_FALSE an unreadable
// file or nothing to append, and E_FAIL a faulty section, which ends the reading but keeps the
// records before it.
HRESULT ExpertManager::ReadExpertIniFile(const NarrowString& path) {
    IniObject ini;
    if (ini.get() == nullptr) return E_OUTOFMEMORY;
    if (IniReadFile(ini.get(), path.c_str()) != IniStatus_Success) return S_FALSE;
    bool appended = false;
    try {
        // Stored in every record and part of its cache record, so a cached name is checked against
        // the time of the INI file it came from.
        const AbsTime iniTime = zr::kel::osdep::GetFileLastWriteTime(WideString(path));
        const int32_t sections = IniGetNumSections(ini.get());
        // INI sections are counted from 1, so the last index is the count itself.
        for (int32_t i = 1; i <= sections; ++i) {
            const char* section = nullptr;
            if (IniGetSectionName(ini.get(), i, &section) != 1 || section == nullptr)
                throw static_cast<long>(E_FAIL);
            const char* modulePath = nullptr;
            if (IniGetStringPointer(ini.get(), section, "Path", &modulePath) != 1 || modulePath == nullptr) {
                throw static_cast<long>(E_FAIL);
            }
            const char* factory = nullptr;
            if (IniGetStringPointer(ini.get(), section, "ExpertFactory", &factory) != 1 ||
                factory == nullptr) {
                // Filled in only to be refused just below: leaving the key out and writing the
                // default name, in any case, both end in E_FAIL.
                factory = "createOstraExpert";
            }
            // Every plug-in names a factory of its own: the default name is refused.
            if (zr::kel::CompareNoCase(factory, "createOstraExpert") == 0) throw static_cast<long>(E_FAIL);
            // Passed over without an error when the path is exactly this name, ignoring case. Its
            // factory name has already been checked by then.
            if (zr::kel::CompareNoCase(modulePath, "zrSysNetCfg.out") == 0) continue;
            AppendRecord(PluginPtr(new PluginData(WideString(modulePath), WideString(factory), iniTime)));
            appended = true;
        }
    } catch (long e) {
        return static_cast<HRESULT>(e);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return appended ? S_OK : S_FALSE;
}

void ExpertManager::AppendRecord(const PluginPtr& record) {
    // The loading passes walk over copies from GetExpertList, so appending here does not disturb a
    // loop in progress.
    Lock lock(s_recordsLock);
    s_experts.push_back(record);
}

// ---------------------------------------------------------------------------------------------
// Selection and loading

bool ExpertManager::IsExpertSelected(vqSysFilterMode mode, const NameList& names, const WideString& name) {
    // No names means no filter, whatever the mode.
    if (names.empty()) return true;
    bool listed = false;
    for (const WideString& n : names) {
        if (n == name) {
            listed = true;
            break;
        }
    }
    // Modes 1 and 2 take the listed names and mode 3 all others; an unknown mode takes none. With
    // names "a" and "b", the expert "c" is selected only in mode 3. Modes 1 and 2 differ in how
    // LoadSelectedExperts judges the count.
    switch (ModeValue(mode)) {
        case 1:
        case 2:
            return listed;
        case 3:
            return !listed;
        default:
            return false;
    }
}

HRESULT ExpertManager::LoadSelectedExperts(vqSysFilterMode mode, const NameList& names) {
    // An empty list is treated as mode 2, where one loaded expert is enough. Mode 1 would compare
    // the count with zero names and fail as soon as an expert was loaded.
    const int32_t modeValue = names.empty() ? 2 : ModeValue(mode);
    const vqSysFilterMode effective = static_cast<vqSysFilterMode>(modeValue);
    const uint32_t wanted = names.size();
    // Mode 1 needs every name, the others at least one expert. For the names "samplehw" and
    // "other" with only the first found, mode 1 gives vqSysErr_ExpertNotFound and mode 2 S_OK.
    auto result = [&](uint32_t selected) {
        if (modeValue == 1) return selected == wanted ? S_OK : vqSysErr_ExpertNotFound;
        return selected == 0 ? vqSysErr_ExpertNotFound : S_OK;
    };

    if (!names.empty()) {
        // First pass: only the records whose names are known (from the cache or an earlier
        // load), so that a selection by name loads no other module.
        uint32_t selected = 0;
        uint32_t unnamed = 0;
        for (const PluginPtr& record : GetExpertList()) {
            if (record->m_programmaticName.empty()) {
                // A failed record will not reveal its name any more, so it is no reason for the
                // second pass.
                if (!record->m_failed) ++unnamed;
                continue;
            }
            if (!IsExpertSelected(effective, names, record->m_programmaticName)) continue;
            // An expert already loaded counts at once; the others are loaded now.
            if (record->m_expert != nullptr || SUCCEEDED(LoadExpert(*record, record->IsBuiltIn())))
                ++selected;
        }
        // All names are served, so modules of unknown name can stay unloaded. Mode 3 cannot stop
        // here, because an unnamed record may belong to its result.
        if ((modeValue == 1 || modeValue == 2) && selected == wanted) return S_OK;
        // Every name is known: the built-in expert's name is known too, so it is added here
        // exactly as after a full load. The result is then the same whether the names came
        // from cache files or from loading every module.
        if (unnamed == 0) return result(selected + LoadBuiltInExpert(effective, names));
    }

    // Second pass: every record not loaded yet, to learn its name.
    for (const PluginPtr& record : GetExpertList()) {
        // The result is dropped on purpose: one broken plug-in must not stop the others. Its
        // record is marked as failed, and a later attempt returns at once.
        if (record->m_expert == nullptr) LoadExpert(*record, record->IsBuiltIn());
    }
    uint32_t selected = 0;
    for (const PluginPtr& record : GetExpertList()) {
        // Tested again with the name the expert reported, which may differ from the cached one
        // used in the first pass.
        if (record->m_expert != nullptr && IsExpertSelected(effective, names, record->m_programmaticName))
            ++selected;
    }
    return result(selected + LoadBuiltInExpert(effective, names));
}

// Returns what the caller adds to its count: 1 when the built-in expert was loaded by this call,
// otherwise 0. An expert that is listed already has been counted by the caller's loop, so it is
// not counted twice.
uint32_t ExpertManager::LoadBuiltInExpert(vqSysFilterMode mode, const NameList& names) {
    const WideString name(k_BuiltInName);
    if (FindExpert(name) != nullptr || !IsExpertSelected(mode, names, name)) return 0;
    for (const PluginPtr& record : GetExpertList()) {
        if (record->IsBuiltIn()) return 0;  // there already, and failed for good
    }
    PluginPtr record(new PluginData(WideString(), WideString(k_BuiltInFactoryName), AbsTime::min));
    // Its name from its cache file like every record, so that a file already holding it is
    // not written again at every start.
    // In a cache directory this manager made, only the files it wrote itself: not this one.
    WideString cached;
    if (!m_cacheDirectoryNew &&
        PluginCacheFile::ReadValidName(s_cacheDir, record->CacheRecord(), m_cacheMutex, cached)) {
        record->m_programmaticName = cached;
    }
    // Listed before it is loaded, so that a failed record remains and the loop above finds it at
    // the next call.
    AppendRecord(record);
    return SUCCEEDED(LoadExpert(*record, true)) ? 1 : 0;
}

// Takes one record from module to published expert. Failures inside meet at the end, where the
// expert is given back as far as it was set up and the record is marked. Runs under s_lock, held
// by SingletonManager.
HRESULT ExpertManager::LoadExpert(PluginData& record, bool builtIn) {
    // The mark is not cleared again, so a plug-in that failed once is not retried, not even by a
    // later manager.
    if (record.m_failed) return E_FAIL;
    // These live outside the try block, so that the code after the handlers can undo whatever
    // stage was reached.
    IvqSysExpert* expert = nullptr;
    bool initialized = false;
    ExpertStrings strings;
    HRESULT hr = S_OK;
    try {
        ExpertFactoryFunc factory = nullptr;
        if (builtIn) {
            factory = &createOstraBusExpert;
        } else {
            // A module stays loaded in its record when a manager ends. The next manager only
            // creates a new expert from it, and m_loadTime keeps the time of the real load.
            if (!record.m_module.isLoaded()) {
                const AbsTime start = zr::kel::osdep::CurrentSystemTime();
                record.m_module.load(record.m_modulePath);
                record.m_loadTime = ElapsedMilliseconds(start, zr::kel::osdep::CurrentSystemTime());
                // A module that cannot be loaded ends the record's loading: its factory name is
                // not looked up elsewhere.
                if (!record.m_module.isLoaded()) {
                    record.m_failed = true;
                    return E_FAIL;
                }
            }
            factory =
                reinterpret_cast<ExpertFactoryFunc>(record.m_module.getFunctionPointer(record.m_factoryName));
            if (factory == nullptr) throw static_cast<long>(E_FAIL);
        }
        // Fetched before the clock starts, so the one-time computation does not count as
        // initialisation time of the first expert.
        const vqSysLocale locale = GetDefaultLocale();

        const AbsTime start = zr::kel::osdep::CurrentSystemTime();
        GUID productID = k_NullGuid;
        hr = InitializeExpert(record, factory, expert, initialized, &strings.displayName,
                              &strings.displayVersion, &strings.programmaticName, &productID);
        if (FAILED(hr)) throw static_cast<long>(hr);
        const AbsTime end = zr::kel::osdep::CurrentSystemTime();

        // The strings are built before the lock is taken, so an allocation that throws leaves the
        // record's fields unchanged.
        const WideString reported(strings.programmaticName);
        const WideString displayName(strings.displayName);
        const WideString displayVersion(strings.displayVersion);
        // True for a first load without a cached name and after a plug-in changed its name;
        // otherwise the cache file is not written again.
        const bool renamed = reported != record.m_programmaticName;
        {
            Lock lock(s_recordsLock);
            if (renamed) record.m_programmaticName = reported;
            record.m_displayName = displayName;
            record.m_displayVersion = displayVersion;
            record.m_productID = productID;
        }
        // File access happens outside s_recordsLock. A failed write is ignored, since the name is
        // learned again by loading the module.
        if (renamed) WritePluginCache(record.CacheRecord());

        SetPreferredLocaleOf(expert, locale);

        // Published only now, complete: nobody calls an expert that is still being set up.
        {
            Lock lock(s_recordsLock);
            record.m_initTime = ElapsedMilliseconds(start, end);
            record.m_expert = expert;
            record.m_initialized = initialized;
            m_lastInitTime = end;
        }
        return S_OK;
    } catch (long e) {
        hr = static_cast<HRESULT>(e);
    } catch (const zr::kel::exception::Exception&) {
        hr = E_FAIL;
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    // The flag tells how much to undo: an expert whose Initialize failed is only released, one
    // that failed later is finalised first.
    if (expert != nullptr) FinalizeExpert(record, expert, initialized);
    record.m_failed = true;
    return hr;
}

HRESULT ExpertManager::InitializeExpert(PluginData& record, ExpertFactoryFunc factory, IvqSysExpert*& expert,
                                        bool& initialized, OLECHAR** displayName, OLECHAR** displayVersion,
                                        OLECHAR** programmaticName, GUID* productID) {
    using zr::trace::TraceArg;
    using zr::trace::TraceArgs;
    using zr::trace::TraceOut;
    const ExpertName plugin{&record.m_programmaticName, &record.m_modulePath};
    *displayName = nullptr;
    *displayVersion = nullptr;
    *programmaticName = nullptr;
    return zr::trace::TraceCall(
        k_InitializeExpertSignature,
        [&]() -> HRESULT {
            // The factory's output is cleared before the call and used only when the call
            // succeeded with an expert: a failing factory may leave anything there.
            IvqSysExpert* created = nullptr;
            HRESULT hr = factory(&created);
            if (SUCCEEDED(hr) && created == nullptr) hr = E_POINTER;
            if (SUCCEEDED(hr)) expert = created;
            if (SUCCEEDED(hr)) {
                hr = expert->Initialize();
                if (SUCCEEDED(hr)) initialized = true;
            }
            if (SUCCEEDED(hr)) hr = expert->GetProductID(productID);
            // A string output is taken only from a call that succeeded.
            auto text = [&](HRESULT (IvqSysExpertInfo::*get)(OLECHAR**), OLECHAR** out) {
                if (FAILED(hr)) return;
                hr = (expert->*get)(out);
                if (FAILED(hr)) *out = nullptr;
            };
            text(&IvqSysExpertInfo::GetProductDisplayName, displayName);
            text(&IvqSysExpertInfo::GetProgrammaticName, programmaticName);
            text(&IvqSysExpertInfo::GetProductVersion, displayVersion);
            return hr;
        },
        [&] { return TraceArgs(TraceArg("plugin", plugin), TraceArg("factoryFunc", factory)); },
        [&] {
            return TraceArgs(
                TraceOut("*displayName", displayName), TraceOut("*displayVersion", displayVersion),
                TraceOut("*programmaticName", programmaticName), TraceOut("*productID", productID));
        });
}

HRESULT ExpertManager::FinalizeExpert(PluginData& record, IvqSysExpert*& expert, bool& initialized) {
    const ExpertName plugin{&record.m_programmaticName, &record.m_modulePath};
    IvqSysExpert* held = expert;
    const bool finalize = initialized;
    expert = nullptr;
    initialized = false;
    return zr::trace::TraceCall(
        k_FinalizeExpertSignature,
        [&]() -> HRESULT {
            try {
                HRESULT hr = S_OK;
                if (finalize) hr = held->Finalize();
                held->Release();
                return hr;
            } catch (...) {
                // The expert is left as it is: calling it again could only fail the same way.
                record.m_failed = true;
                throw;
            }
        },
        [&] { return zr::trace::TraceArgs(zr::trace::TraceArg("plugin", plugin)); },
        [] { return zr::trace::TraceArgs(); });
}

// Not a traced call. An exception from the expert fails its load like any other, after the
// reference the query gave is returned.
void ExpertManager::SetPreferredLocaleOf(IvqSysExpert* expert, vqSysLocale locale) {
    IvqSysExpert2* expert2 = nullptr;
    try {
        void* queried = nullptr;
        // The interface is optional: an expert without it, such as the built-in one, keeps its own
        // language and loads normally.
        if (SUCCEEDED(expert->QueryInterface(IID_IvqSysExpert2, &queried)) && queried != nullptr) {
            expert2 = static_cast<IvqSysExpert2*>(queried);
            // The returned code is ignored, so an expert may decline the locale; only an exception
            // fails the load.
            expert2->SetPreferredLocale(locale);
            IvqSysExpert2* release = expert2;
            // Cleared before the release, so that an exception from Release does not make the
            // handler below release again.
            expert2 = nullptr;
            release->Release();
        }
    } catch (...) {
        TraceUnexpectedException(nullptr);
        if (expert2 != nullptr) {
            try {
                expert2->Release();
            } catch (...) {
            }
        }
        // Thrown as a long, the form in which LoadExpert receives result codes.
        throw static_cast<long>(E_UNEXPECTED);
    }
}

// ---------------------------------------------------------------------------------------------
// The records

ExpertManager::PluginList ExpertManager::GetExpertList() {
    Lock lock(s_recordsLock);
    // A copy of counted pointers: the caller can loop without the lock, and records appended later
    // do not show up in it.
    return s_experts;
}

// Finds the first record of that name, loaded or not, so callers test m_expert themselves. The
// plain pointer remains usable after the lock, since records are appended here but not removed.
PluginData* ExpertManager::FindExpert(const WideString& name) {
    Lock lock(s_recordsLock);
    for (const PluginPtr& record : s_experts) {
        if (record->m_programmaticName == name) return record.get();
    }
    return nullptr;
}

void ExpertManager::ValidateExpertNames(const NameList& names) {
    for (const WideString& name : names) {
        if (name.empty()) throw static_cast<long>(vqSysErr_InvalidItemUri);
        for (const char16_t unit : name) {
            // Accepts codes 33 to 127, which excludes the space (32), control characters and
            // everything beyond ASCII: "sample hw" is refused.
            if (unit < 33 || unit > 127) throw static_cast<long>(vqSysErr_InvalidItemUri);
        }
    }
}

ExpertManager::RecordList ExpertManager::GetExpertsByName(const NameList& names) {
    ValidateExpertNames(names);
    // Every client thread asking for an item passes through the records lock: the result's
    // room is made before it is taken, so that its hold is the walk of the records alone.
    RecordList result;
    result.reserve(names.size());
    Lock lock(s_recordsLock);
    for (const WideString& name : names) {
        PluginData* record = FindExpert(name);
        if (record == nullptr || record->m_expert == nullptr)
            throw static_cast<long>(vqSysErr_ExpertNotFound);
        result.push_back(record);
    }
    return result;
}

// More lenient than GetExpertsByName: unknown or unloaded names are passed over, and only an empty
// result is an error. The order is that of the records, each at most once, and no names means
// every loaded expert.
ExpertManager::RecordList ExpertManager::GetLoadedExperts(const NameList& names) {
    ValidateExpertNames(names);
    RecordList result;
    {
        Lock lock(s_recordsLock);
        for (const PluginPtr& record : s_experts) {
            if (record->m_expert == nullptr) continue;
            bool wanted = names.empty();
            for (const WideString& name : names) {
                if (name == record->m_programmaticName) {
                    wanted = true;
                    break;
                }
            }
            if (wanted) result.push_back(record.get());
        }
    }
    if (result.empty()) throw static_cast<long>(vqSysErr_ExpertNotFound);
    return result;
}

AbsTime ExpertManager::GetLastInitializationTime() const {
    Lock lock(s_recordsLock);
    return m_lastInitTime;
}

// ---------------------------------------------------------------------------------------------
// Cache files, locale, diagnostics, statistics

int32_t ExpertManager::WritePluginCache(const PluginCacheRecord& record) {
    return PluginCacheFile::Write(s_cacheDir, record, m_cacheMutex);
}

int32_t ExpertManager::ReadPluginCache(PluginCacheRecord& record) {
    return PluginCacheFile::Read(s_cacheDir, record, m_cacheMutex);
}

vqSysLocale ExpertManager::GetDefaultLocale() {
    // Computed once, by the first caller; callers at the same time wait for it.
    static const vqSysLocale s_default = ComputeDefaultLocale();
    return s_default;
}

HRESULT ExpertManager::InitializeDiagnostics(const char16_t* logDirectory, uint32_t lowDiskThreshold,
                                             uint32_t severity, uint32_t target) {
    // Only the first call has an effect. The flag is not locked here, so the caller must hold
    // s_lock: SingletonManager does so for StartDiagnostics, and InitializeDiagnosticsByValue
    // takes it itself.
    if (s_diagnosticsInitialized) return S_FALSE;
    vqTracer::Initialize(severity, target, logDirectory, lowDiskThreshold);
    s_diagnosticsInitialized = true;
    return S_OK;
}

HRESULT ExpertManager::InitializeDiagnosticsByValue(const char16_t* logDirectory, uint32_t lowDiskThreshold,
                                                    uint32_t severity, uint32_t target) {
    Lock lock(s_lock);
    return InitializeDiagnostics(logDirectory, lowDiskThreshold, severity, target);
}

HRESULT ExpertManager::GetExpertStatistics(const WideString& name, uint32_t* loadTime, uint32_t* initTime) {
    if (loadTime == nullptr || initTime == nullptr) return E_POINTER;
    // s_lock and not just the records' lock, because LoadExpert writes m_loadTime under s_lock
    // alone. The call therefore waits for a load in progress. The load time stays 0 for the
    // built-in expert, which has no module.
    Lock lock(s_lock);
    const PluginData* record = FindExpert(name);
    if (record == nullptr) return vqSysErr_ExpertNotFound;
    *loadTime = record->m_loadTime;
    *initTime = record->m_initTime;
    return S_OK;
}
