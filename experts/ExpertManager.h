// The expert manager: turns the plug-in INI file into one record per expert, loads the
// selected experts (module, factory, initialisation, product information), adds the built-in
// expert "zrsyscfg", keeps the experts' programmatic names in cache files so that a selection
// by name need not load every module, measures load and initialisation times, starts the
// diagnostics trace once, and finalises the experts when the last user lets go.
//
// One manager exists at a time. Every user holds a counted reference (SmartPtr<ExpertManager>)
// and reaches the experts only through the records.
//
// Locks, outer to inner:
//   ExpertManager::s_lock      held while a manager is created, shared or destroyed (INI and
//                              cache reading, every expert factory, Initialize, product
//                              information, Finalize and Release), for the statistics and the
//                              diagnostics start-up. Expert code runs under it at those times.
//                              The last release of a manager is made under it; every other
//                              release takes no lock. Never taken while NotifyManagerBase::s_lock
//                              is held.
//   the records lock           innermost and short: guards the record list and the fields that
//                              loading changes (programmatic name, expert, product information,
//                              times). Never held across expert code or any other lock.
#ifndef ZR_EXPERTS_EXPERTMANAGER_H
#define ZR_EXPERTS_EXPERTMANAGER_H

#include <cstdint>

#include "experts/PluginCache.h"
#include "kel/AbsTime.h"
#include "kel/SmartPtr.h"
#include "kel/StringBase.h"
#include "kel/Vector.h"
#include "kel/osdep/CriticalSection.h"
#include "kel/osdep/Mutex.h"
#include "kel/osdep/SharedLibrary.h"
#include "vqSysExpert.h"
#include "vqSysPropertyBagCollection.h"

class ExpertManager;

namespace zr {
namespace kel {
// The last reference of the manager is given back under ExpertManager::s_lock, so that no
// other task can share a manager whose count reached 0, nor create a new one while the dying
// one still finalises its experts. References that are surely not the last are given back
// without the lock.
template <>
struct RefCountedReleasePolicy<ExpertManager> {
    static void release(ExpertManager* p) noexcept;
};
}  // namespace kel
}  // namespace zr

// One expert: an INI section, or the built-in expert. Records are shared through SmartPtr, are
// only ever appended to the manager's list and stay there until the module unloads; a raw
// PluginData* is therefore valid for the whole module lifetime.
//
// The path, the factory name and the INI time never change. The other fields change only while
// the record has no expert (loading, finalising) and only under ExpertManager::s_lock; the
// programmatic name, the expert pointer and the product information are also written under
// the records lock. A record handed out with its expert (GetLoadedExperts, GetExpertsByName)
// keeps all its fields unchanged while its holder keeps a manager reference; other records are
// read through the accessors, which take the records lock.
class PluginData : public zr::kel::RefCountedThreadSafePolicy, public zr::kel::Noncopyable {
public:
    PluginData(const zr::kel::WideString& modulePath, const zr::kel::WideString& factoryName,
               const zr::kel::AbsTime& iniTime);
    ~PluginData() override;

    // The record of the built-in expert: no module path, the factory "(built-in enumerator)".
    bool IsBuiltIn() const;
    // The fields that its cache file keeps.
    PluginCacheRecord CacheRecord() const;

    // Copies taken under the records lock, for records that may be loading meanwhile.
    zr::kel::WideString ProgrammaticName() const;
    IvqSysExpert* Expert() const;

    // The loaded module; created with no path and without unloading on destruction, loaded on
    // first use and never unloaded.
    zr::kel::osdep::SharedLibrary m_module;
    zr::kel::WideString m_modulePath;        // the INI key "Path" as written; empty for the built-in expert
    zr::kel::WideString m_factoryName;       // the INI key "ExpertFactory"
    zr::kel::WideString m_programmaticName;  // empty until known from a cache file or the expert
    zr::kel::AbsTime m_iniTime;  // last write of the INI file; AbsTime::min for the built-in expert
    zr::kel::WideString m_displayName;
    zr::kel::WideString m_displayVersion;
    GUID m_productID;
    bool m_failed;           // loading failed once: never loaded again in this module lifetime
    bool m_initialized;      // Initialize succeeded and Finalize is still due
    IvqSysExpert* m_expert;  // the factory's one reference; null when not loaded
    uint32_t m_loadTime;     // milliseconds in the module load
    uint32_t m_initTime;     // milliseconds from the factory call to the end of the product information
};

class ExpertManager : public zr::kel::RefCountedThreadSafePolicy, public zr::kel::Noncopyable {
public:
    using PluginPtr = zr::kel::SmartPtr<PluginData>;
    using PluginList = zr::kel::Vector<PluginPtr>;
    using NameList = zr::kel::Vector<zr::kel::WideString>;
    using RecordList = zr::kel::Vector<PluginData*>;

    static constexpr const char16_t* k_BuiltInName = u"zrsyscfg";
    static constexpr const char16_t* k_BuiltInFactoryName = u"(built-in enumerator)";

    // Creates the manager or shares the current one, then loads the experts that `mode` and
    // `names` select (mode 1 or 2: the listed names, 3: all but the listed; an empty list
    // selects every expert). On success `out` holds a reference. E_FAIL for a call made while
    // this task creates, shares or destroys a manager (an expert creating a framework inside
    // its Initialize or Finalize); vqSysErr_ExpertNotFound when no plug-in is declared or the
    // selection cannot be served. A manager created here and not handed out is destroyed
    // before the call returns, finalising what it loaded.
    static HRESULT SingletonManager(zr::kel::SmartPtr<ExpertManager>& out, vqSysFilterMode mode,
                                    const NameList& names);

    // The records of the names, in the order of the names (a name given twice gives its record
    // twice). Throws vqSysErr_InvalidItemUri (as a long) for an empty name or one holding a
    // character outside 33..127, vqSysErr_ExpertNotFound for a name without a loaded expert.
    static RecordList GetExpertsByName(const NameList& names);
    // The records with an expert, in list order, restricted to the names when names are given
    // (names matching no record are ignored). Throws as GetExpertsByName, and
    // vqSysErr_ExpertNotFound for an empty result.
    static RecordList GetLoadedExperts(const NameList& names);
    // A copy of the record list, taken at once: later appends do not show in it.
    static PluginList GetExpertList();
    // Whether `mode` and `names` select the expert called `name` (see SingletonManager).
    static bool IsExpertSelected(vqSysFilterMode mode, const NameList& names,
                                 const zr::kel::WideString& name);
    // The locale of the system language: 1041 for "japanese", 2052 for "chineseS" (ignoring
    // case), else 1033; asked of the target configuration once.
    static vqSysLocale GetDefaultLocale();

    // Starts the tracer with these settings, once per module lifetime: S_OK the first time,
    // S_FALSE afterwards (whichever of this and the first manager comes first decides).
    static HRESULT InitializeDiagnosticsByValue(const char16_t* logDirectory, uint32_t lowDiskThreshold,
                                                uint32_t severity, uint32_t target);
    // The load and initialisation times of the expert called `name`: E_POINTER for a null
    // output, vqSysErr_ExpertNotFound (outputs untouched) when no record has the name.
    static HRESULT GetExpertStatistics(const zr::kel::WideString& name, uint32_t* loadTime,
                                       uint32_t* initTime);

    // The plug-in cache file of a record (see experts/PluginCache.h), under the cache mutex.
    int32_t WritePluginCache(const PluginCacheRecord& record);
    int32_t ReadPluginCache(PluginCacheRecord& record);

    // The time of this manager's last successful expert initialisation (AbsTime::min before
    // any), for noticing new experts.
    zr::kel::AbsTime GetLastInitializationTime() const;

    // See the file comment.
    static zr::kel::osdep::CriticalSection s_lock;

private:
    friend struct zr::kel::RefCountedReleasePolicy<ExpertManager>;
    friend class PluginData;

    ExpertManager();
    ~ExpertManager() override;

    HRESULT Initialize();
    static HRESULT ReadExpertIniFile(const zr::kel::NarrowString& path);
    HRESULT LoadSelectedExperts(vqSysFilterMode mode, const NameList& names);
    uint32_t LoadBuiltInExpert(vqSysFilterMode mode, const NameList& names);
    HRESULT LoadExpert(PluginData& record, bool builtIn);
    static HRESULT InitializeExpert(PluginData& record, ExpertFactoryFunc factory, IvqSysExpert*& expert,
                                    bool& initialized, OLECHAR** displayName, OLECHAR** displayVersion,
                                    OLECHAR** programmaticName, GUID* productID);
    static HRESULT FinalizeExpert(PluginData& record, IvqSysExpert*& expert, bool& initialized);
    static void SetPreferredLocaleOf(IvqSysExpert* expert, vqSysLocale locale);
    static PluginData* FindExpert(const zr::kel::WideString& name);
    static void ValidateExpertNames(const NameList& names);
    static HRESULT InitializeDiagnostics(const char16_t* logDirectory, uint32_t lowDiskThreshold,
                                         uint32_t severity, uint32_t target);
    static void StartDiagnostics();
    static void AppendRecord(const PluginPtr& record);

    zr::kel::osdep::Mutex m_cacheMutex;
    zr::kel::AbsTime m_lastInitTime;  // under the records lock
    // This manager's start made the cache directory, so it held no cache file then (under
    // s_lock).
    bool m_cacheDirectoryNew;

    static PluginList s_experts;            // INI sections in file order, then the built-in expert
    static ExpertManager* s_singleton;      // the current manager, holding no reference
    static zr::kel::WideString s_cacheDir;  // "/c/tmp/zrostra/"
    static bool s_diagnosticsInitialized;
    static bool s_finalizing;  // a manager is being destroyed right now (under s_lock)
    static zr::kel::osdep::CriticalSection s_recordsLock;
};

#endif  // ZR_EXPERTS_EXPERTMANAGER_H
