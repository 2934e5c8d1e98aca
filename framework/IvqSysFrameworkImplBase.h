// The implementation behind a framework object: one operation per request, taking the request
// already split into its system URL, its expert names and (for operations on one item) the
// experts' item names. The framework object checks the client's arguments, splits the item URI,
// chooses the implementation that serves the URI's target and calls one of these operations.
//
// Not a component interface: no identifier, no reference count; the framework object owns its
// implementation and deletes it. Besides their result, the operations may throw a failure as a
// long, which the framework object catches.
#ifndef ZR_FRAMEWORK_IVQSYSFRAMEWORKIMPLBASE_H
#define ZR_FRAMEWORK_IVQSYSFRAMEWORKIMPLBASE_H

#include <cstdint>
#include <list>

#include "kel/StringBase.h"
#include "kel/Vector.h"
#include "property/CzrSystemUrl.h"
#include "vqSysEnumerators.h"
#include "vqSysExpert.h"
#include "vqSysExpertInfo.h"
#include "vqSysPropertyBag.h"
#include "vqSysPropertyBagCollection.h"

// An enumeration and a record of the client interface that the operations only pass on. Every
// enumeration that crosses an interface is based on int32_t, so this declaration agrees with the
// full definition wherever both are seen.
enum vqSysImportSystemMode : int32_t;
struct vqSysItemImportOption;

class PropertyBagCollection;
class CachedItemUriData;
class NotifyManagerBase;

namespace zr {
namespace framework {

// Expert names and item names of one parsed item URI; parallel lists (item name i belongs to
// expert i).
using NameList = zr::kel::Vector<zr::kel::WideString>;
// The lists the search, expert-list and import operations fill; each is handed to the client
// inside an enumerator that takes it over.
using ItemUriList = std::list<zr::kel::WideString>;
using ExpertInfoList = std::list<IvqSysExpertInfo*>;
using ImportResultList = std::list<IvqSysImportResult*>;

}  // namespace framework
}  // namespace zr

class IvqSysFrameworkImplBase {
public:
    using NameList = zr::framework::NameList;

    // Slots 0 and 1.
    virtual ~IvqSysFrameworkImplBase() = default;

    // 2
    virtual HRESULT SearchForItemsAndProperties(const Halden::CzrSystemUrl& url, const NameList& experts,
                                                vqSysFilterMode mode, IvqSysPropertyBag* filterBag,
                                                PropertyBagCollection* results) = 0;
    // 3
    virtual HRESULT EnumSystemExperts(const Halden::CzrSystemUrl& url, const NameList& experts,
                                      zr::framework::ExpertInfoList& infos) = 0;
    // 4
    virtual HRESULT GetPropertiesOfItem(const Halden::CzrSystemUrl& url, const NameList& experts,
                                        const NameList& items, IvqSysPropertyBag** bag) = 0;
    // 5: the process-wide notification manager, with one reference.
    virtual HRESULT RegisterNotificationCallback(const Halden::CzrSystemUrl& url,
                                                 NotifyManagerBase** manager) = 0;
    // 6
    virtual HRESULT SearchForItemNames(const Halden::CzrSystemUrl& url, const NameList& experts,
                                       zr::framework::ItemUriList& itemUris) = 0;
    // 7
    virtual HRESULT PopulateOrRefreshProperties(const Halden::CzrSystemUrl& url, const NameList& experts,
                                                const NameList& items, IvqSysPropertyBag* bag, DWORD numTags,
                                                const vqSysAttributeTagID* tags,
                                                BOOL allowAsyncNotification) = 0;
    // 8: a bag whose parsed item URI the framework object keeps.
    virtual HRESULT PopulateOrRefreshProperties(CachedItemUriData* uriData, IvqSysPropertyBag* bag,
                                                DWORD numTags, const vqSysAttributeTagID* tags,
                                                BOOL allowAsyncNotification) = 0;
    // 9
    virtual HRESULT PerformDeviceReset(const Halden::CzrSystemUrl& url, const NameList& experts,
                                       const NameList& items, vqSysItemResetMode mode,
                                       BOOL* dependentItemsDeleted, OLECHAR** detailedResult) = 0;
    // 10
    virtual HRESULT DiagnosticSelfTest(const Halden::CzrSystemUrl& url, const NameList& experts,
                                       const NameList& items, vqSysSelfTestMode mode,
                                       OLECHAR** detailedResult) = 0;
    // 11
    virtual HRESULT DiagnosticSelfCalibrate(const Halden::CzrSystemUrl& url, const NameList& experts,
                                            const NameList& items, OLECHAR** detailedResult) = 0;
    // 12
    virtual HRESULT Login(const Halden::CzrSystemUrl& url, const OLECHAR* text1, const OLECHAR* text2) = 0;
    // 13
    virtual HRESULT RenameAlias(const Halden::CzrSystemUrl& url, const NameList& experts,
                                const NameList& items, const OLECHAR* newName, vqSysRenameValidationMode mode,
                                zr::kel::WideString& newItemUri, BOOL* conflict,
                                zr::kel::WideString& conflictItemUri) = 0;
    // 14: the name lists are the operation's own copies (it removes the experts it leaves out).
    virtual HRESULT PersistPropertyChanges(const Halden::CzrSystemUrl& url, NameList experts, NameList items,
                                           IvqSysPropertyBag2* bag, BOOL validateOnly, BOOL flag2,
                                           BOOL* requiresRestart, OLECHAR** detailedResult) = 0;
    // 15
    virtual HRESULT BeginFirmwareChange(const Halden::CzrSystemUrl& url, const NameList& experts,
                                        const NameList& items, BOOL stopTasksAutomatically,
                                        vqSysFirmwareOperation operation, const OLECHAR* imageFileExtension,
                                        DWORD imageTotalLengthInBytes, IvqSysBinaryImage* imageHeader,
                                        OLECHAR** itemUri, OLECHAR** requestTokenID) = 0;
    // 16
    virtual HRESULT UpdateFirmwareImageAsync(const Halden::CzrSystemUrl& url, const NameList& experts,
                                             const NameList& items, const OLECHAR* requestTokenID,
                                             BOOL alwaysOverwrite, const OLECHAR* imageName,
                                             IvqSysBinaryImage* imageContent) = 0;
    // 17
    virtual HRESULT UpdateFirmwareVersionAsync(const Halden::CzrSystemUrl& url, const NameList& experts,
                                               const NameList& items, const OLECHAR* requestTokenID,
                                               BOOL alwaysOverwrite, const OLECHAR* firmwareVersion) = 0;
    // 18
    virtual HRESULT EraseFirmwareAsync(const Halden::CzrSystemUrl& url, const NameList& experts,
                                       const NameList& items, const OLECHAR* requestTokenID) = 0;
    // 19
    virtual HRESULT CheckFirmwareStatus(const Halden::CzrSystemUrl& url, const NameList& experts,
                                        const NameList& items, vqSysFirmwareUpdateStatus* state,
                                        LONG* percentComplete, OLECHAR** detailedResult) = 0;
    // 20
    virtual HRESULT SetPreferredLocale(vqSysLocale locale) = 0;
    // 21: `tags` enumerates the bag's changed tags.
    virtual HRESULT CreateNewItem(const Halden::CzrSystemUrl& url, const NameList& experts,
                                  IvqSysPropertyBag* bag, IvqSysEnumPropertyTag* tags, BOOL validateOnly,
                                  OLECHAR** detailedResult, IvqSysPropertyBag** resultsBag) = 0;
    // 22
    virtual HRESULT DeleteItem(const Halden::CzrSystemUrl& url, const NameList& experts,
                               const NameList& items, vqSysDeleteValidationMode mode,
                               BOOL* dependentItemsDeleted, OLECHAR** detailedResult) = 0;
    // 23
    virtual HRESULT ExportConfiguration(const Halden::CzrSystemUrl& url, const NameList& experts,
                                        PropertyBagCollection* collection) = 0;
    // 24
    virtual HRESULT ImportConfiguration(const Halden::CzrSystemUrl& url, const NameList& experts,
                                        IvqSysEnumPropertyBag* source, IvqSysEnumPropertyBag* destination,
                                        vqSysImportSystemMode mode, ULONG numOptions,
                                        const vqSysItemImportOption* options, BOOL validateOnly,
                                        BOOL* restartNeeded, zr::framework::ImportResultList& results) = 0;

protected:
    IvqSysFrameworkImplBase() = default;
    IvqSysFrameworkImplBase(const IvqSysFrameworkImplBase&) = delete;
    IvqSysFrameworkImplBase& operator=(const IvqSysFrameworkImplBase&) = delete;
};

#endif  // ZR_FRAMEWORK_IVQSYSFRAMEWORKIMPLBASE_H
