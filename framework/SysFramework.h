// The object a client holds: the framework's public face. For every request that names an
// item URI it checks the caller's outputs, splits the URI, chooses the implementation that
// serves the URI's target (only the local system is served) and calls one operation of it.
#ifndef ZR_FRAMEWORK_SYSFRAMEWORK_H
#define ZR_FRAMEWORK_SYSFRAMEWORK_H

#include <atomic>
#include <map>

#include "com/ZRComObject.h"
#include "framework/CachedItemUriData.h"
#include "framework/IvqSysFrameworkImplBase.h"
#include "kel/SmartPtr.h"
#include "kel/StringBase.h"
#include "kel/Vector.h"
#include "kel/osdep/CriticalSection.h"
#include "property/CzrSystemUrl.h"
#include "vqSysFramework.h"

class NotifyManagerBase;

class SysFramework : public virtual CZRComObjectRoot,
                     public IvqSysFramework9,
                     public IvqSysFrameworkInternal,
                     public IvqSysDiagnostic2 {
public:
    using NameList = zr::framework::NameList;

    SysFramework() = default;
    ~SysFramework();

    ZR_BEGIN_COM_MAP(SysFramework)
    ZR_COM_INTERFACE_ENTRY_IID(IID_IvqSysFramework, IvqSysFramework9)
    ZR_COM_INTERFACE_ENTRY_IID(IID_IvqSysFramework2, IvqSysFramework9)
    ZR_COM_INTERFACE_ENTRY_IID(IID_IvqSysFramework3, IvqSysFramework9)
    ZR_COM_INTERFACE_ENTRY_IID(IID_IvqSysFramework4, IvqSysFramework9)
    ZR_COM_INTERFACE_ENTRY_IID(IID_IvqSysFramework5, IvqSysFramework9)
    ZR_COM_INTERFACE_ENTRY_IID(IID_IvqSysFramework6, IvqSysFramework9)
    ZR_COM_INTERFACE_ENTRY_IID(IID_IvqSysFramework7, IvqSysFramework9)
    ZR_COM_INTERFACE_ENTRY_IID(IID_IvqSysFramework8, IvqSysFramework9)
    ZR_COM_INTERFACE_ENTRY(IvqSysFramework9)
    ZR_COM_INTERFACE_ENTRY(IvqSysFrameworkInternal)
    ZR_COM_INTERFACE_ENTRY_IID(IID_IvqSysDiagnostic, IvqSysDiagnostic2)
    ZR_COM_INTERFACE_ENTRY(IvqSysDiagnostic2)
    ZR_END_COM_MAP()

    // Mode check, expert names (comma-separated, empty tokens dropped), the implementation
    // when createLocal is not 0, and the default expert list. Failures are thrown as a long.
    void Initialize(int createLocal, vqSysFilterMode mode, const WCHAR* expertNames);

    // The default expert list fixed at instantiation (empty: every loaded expert).
    const NameList& DefaultExperts() const { return defaultExperts_; }

    // --- IvqSysFramework .. IvqSysFramework9 ---
    HRESULT SearchForItemsAndProperties(const WCHAR* itemURI, IvqSysEnumPropertyBag** results) override;
    HRESULT SearchForItemsAndPropertiesFiltered(const WCHAR* itemURI, vqSysFilterMode mode,
                                                IvqSysPropertyBag* filterBag,
                                                IvqSysEnumPropertyBag** results) override;
    HRESULT SearchForItemNames(const WCHAR* itemURI, IvqSysEnumStringList** itemURIs) override;
    HRESULT GetPropertiesOfItem(const WCHAR* itemURI, IvqSysPropertyBag** bag) override;
    HRESULT EnumSystemExperts(const WCHAR* itemURI, IvqSysEnumExpertInfo** experts) override;
    HRESULT RegisterNotificationCallback(const WCHAR* target, IvqSysNotificationHandler* handler,
                                         void* userContext) override;
    HRESULT PopulateOrRefreshProperties(IvqSysPropertyBag* bag, ULONG numTags, const vqSysAttributeTagID* tags,
                                        BOOL allowAsyncNotification) override;
    HRESULT CreateFilterBag(IvqSysPropertyBag** bag) override;
    HRESULT SetRemoteTimeout(const WCHAR* itemURI, ULONG milliseconds) override;
    HRESULT SetPreferredLocale(vqSysLocale locale) override;
    HRESULT RenameAlias(const WCHAR* itemURI, const WCHAR* newName, vqSysRenameValidationMode mode, BOOL* conflict,
                        OLECHAR** conflictItemURI, OLECHAR** newItemURI) override;
    HRESULT PersistPropertyChanges(IvqSysPropertyBag* bag, BOOL validateOnly, BOOL* requiresRestart,
                                   OLECHAR** detailedResult) override;
    HRESULT Login(const WCHAR* itemURI, const WCHAR* text1, const WCHAR* text2) override;
    HRESULT SerializePropertyBag(IvqSysPropertyBag* bag, vqSysBagSerializationType type, OLECHAR** text) override;
    HRESULT AbortRemoteCalls(const WCHAR* itemURI, BOOL flag) override;
    HRESULT RestartComplete(const WCHAR* itemURI) override;
    HRESULT SerializeExpertInfoXml(IvqSysExpertInfo* info, OLECHAR** xml) override;
    HRESULT DeserializeExpertInfoFromXml(const WCHAR* xml, IvqSysExpertInfo** info) override;
    HRESULT DeserializePropertyBagFromXml(const WCHAR* xml, IvqSysPropertyBag** bag) override;
    HRESULT BeginFirmwareChange(const WCHAR* itemURI, BOOL stopTasksAutomatically, DWORD imageLengthInBytes,
                                OLECHAR** requestTokenID) override;
    HRESULT UpdateFirmwareImageAsync(const WCHAR* itemURI, const WCHAR* requestTokenID, BOOL alwaysOverwrite,
                                     const WCHAR* imageName, IvqSysBinaryImage* imageContent) override;
    HRESULT UpdateFirmwareVersionAsync(const WCHAR* itemURI, const WCHAR* requestTokenID, BOOL alwaysOverwrite,
                                       const WCHAR* firmwareVersion) override;
    HRESULT EraseFirmwareAsync(const WCHAR* itemURI, const WCHAR* requestTokenID) override;
    HRESULT CheckFirmwareStatus(const WCHAR* itemURI, vqSysFirmwareUpdateStatus* state, LONG* percentComplete,
                                OLECHAR** detailedResult) override;
    HRESULT AllowRemoteRpcCalls(BOOL allow) override;
    HRESULT PersistPropertyChanges2(IvqSysPropertyBag* bag, BOOL validateOnly, BOOL flag2, BOOL* requiresRestart,
                                    OLECHAR** detailedResult) override;
    HRESULT BeginCachingPropertyBagUriData(IvqSysPropertyBag* bag) override;
    HRESULT EndCachingPropertyBagUriData(IvqSysPropertyBag* bag) override;
    HRESULT CacheTargetURIMapping(const WCHAR* text1, const WCHAR* text2) override;
    HRESULT RemoveTargetURIMapping(const WCHAR* text) override;
    HRESULT CreateNewItem(const WCHAR* itemURI, IvqSysPropertyBag* bag, BOOL validateOnly, OLECHAR** detailedResult,
                          IvqSysPropertyBag** resultsBag) override;
    HRESULT DeleteItem(const WCHAR* itemURI, vqSysDeleteValidationMode mode, BOOL* dependentItemsDeleted,
                       OLECHAR** detailedResult) override;
    HRESULT ExportConfiguration(const WCHAR* itemURI, IvqSysEnumPropertyBag** bags) override;
    HRESULT ImportConfiguration(const WCHAR* itemURI, IvqSysEnumPropertyBag* source,
                                IvqSysEnumPropertyBag* destination, vqSysImportSystemMode mode, ULONG numOptions,
                                const vqSysItemImportOption* options, BOOL validateOnly, BOOL* restartNeeded,
                                IvqSysEnumImportResult** results) override;
    HRESULT BeginFirmwareChange2(const WCHAR* itemURI, BOOL stopTasksAutomatically, vqSysFirmwareOperation operation,
                                 const WCHAR* imageFileExtension, DWORD imageTotalLengthInBytes,
                                 IvqSysBinaryImage* imageHeader, OLECHAR** itemURIOut,
                                 OLECHAR** requestTokenID) override;

    // --- IvqSysFrameworkInternal ---
    HRESULT InitializeUserOptions(const WCHAR* userTarget, BOOL userPropertyRefresh) override;
    HRESULT GetUserTarget(OLECHAR** userTarget) override;
    HRESULT GetUserPropertyRefresh(BOOL* userPropertyRefresh) override;

    // --- IvqSysDiagnostic, IvqSysDiagnostic2 ---
    HRESULT PerformDeviceReset(const WCHAR* itemURI, DWORD mode) override;
    HRESULT DiagnosticSelfTest(const WCHAR* itemURI, vqSysSelfTestMode mode, OLECHAR** detailedResult) override;
    HRESULT DiagnosticSelfCalibrate(const WCHAR* itemURI, OLECHAR** detailedResult) override;
    HRESULT PerformDeviceReset2(const WCHAR* itemURI, vqSysItemResetMode mode, BOOL* dependentItemsDeleted,
                                OLECHAR** detailedResult) override;

private:
    // What the front split an item URI into.
    struct Request {
        Halden::CzrSystemUrl url;
        NameList experts;
        NameList items;
    };
    enum class Names { ExpertsOnly, WithItems };

    // Front steps 2 to 4: splits the URI (null: empty) into the request; with `defaults` an
    // empty expert list becomes the default expert list. A failure is thrown.
    void Parse(const WCHAR* itemURI, Names names, bool defaults, Request& request) const;
    // Front step 5: the implementation serving the URL's target; a failure is thrown.
    IvqSysFrameworkImplBase* GetImplementation(const Halden::CzrSystemUrl& url) const;
    // The three methods that never succeed share their front: a URI naming experts is
    // refused; `request` receives the split URI.
    HRESULT NeverSucceedsFront(const WCHAR* itemURI, Request& request) const;

    // Releases the bag references the URI-data cache holds and empties it.
    void EmptyUriDataCache();

    NotifyManagerBase* notifyManager_ = nullptr;
    zr::kel::osdep::CriticalSection registrationLock_;
    // Whether a notification callback is registered: read by refreshes without the
    // registration lock, which is held while handlers are installed or taken back (a handler
    // that refreshes a bag would otherwise wait for the registration that waits for it).
    std::atomic<bool> callbackRegistered_{false};
    // The URI-data cache: each key is the bag pointer a client named, holding one reference
    // while cached, so that a bag released without EndCachingPropertyBagUriData cannot leave
    // its entry to a new bag at the same address. The cache lock guards the map alone.
    mutable zr::kel::osdep::CriticalSection cacheLock_;
    std::map<IvqSysPropertyBag*, zr::kel::SmartPtr<CachedItemUriData>> uriDataCache_;
    NameList defaultExperts_;
    // The user options may be replaced while other threads read them.
    mutable zr::kel::osdep::CriticalSection userOptionsLock_;
    zr::kel::WideString userTarget_;
    BOOL userPropertyRefresh_ = 0;
    IvqSysFrameworkImplBase* implementation_ = nullptr;
};

namespace zr {
namespace framework {

// The local implementation for a new framework object (constructed around the expert
// manager, which loads the selected experts); a failure is thrown as a long.
IvqSysFrameworkImplBase* CreateLocalImplementation(SysFramework* owner, vqSysFilterMode mode,
                                                   const NameList& names);
// Mode 3 with a non-empty list: the programmatic names of every record not failed that the
// list does not exclude, in record order. Any other case: the list unchanged.
NameList DefaultExpertList(vqSysFilterMode mode, const NameList& names);

}  // namespace framework
}  // namespace zr

#endif  // ZR_FRAMEWORK_SYSFRAMEWORK_H
