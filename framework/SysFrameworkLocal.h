// The implementation of the framework for the local system: it turns each request into calls on
// the loaded experts. It holds one counted reference to the process-wide expert manager, and
// nothing else between calls: no lock, no thread, no cache (everything it keeps lives in the
// manager's records). Any number of threads may call it at once; nothing here serialises calls
// into one expert.
//
// Every expert method the framework calls is called through the member of the same name below
// (the traced expert calls), which writes the call's trace records and turns an exception that
// leaves the expert into E_UNEXPECTED. They take the expert's record first, then, for the
// optional interfaces, the interface to call (already asked for by the operation that needs
// it); the calls of IvqSysExpert methods use the record's own expert pointer.
#ifndef ZR_FRAMEWORK_SYSFRAMEWORKLOCAL_H
#define ZR_FRAMEWORK_SYSFRAMEWORKLOCAL_H

#include <list>
#include <map>
#include <set>
#include <vector>

#include "framework/ExpertBagValidation.h"
#include "framework/ExpertManagerAccess.h"
#include "framework/ImportResult.h"
#include "framework/IvqSysFrameworkImplBase.h"
#include "framework/RenameConflictMap.h"
#include "kel/SmartPtr.h"
#include "trace/ContainedRelease.h"
#include "vqSysAttributeTags.h"
#include "vqSysExpert.h"
#include "vqSysFramework.h"
#include "vqSysPropertyBag.h"

class SysFramework;

// The delayed tags of an expert that names none of its own (or answers E_NOTIMPL when asked):
// the values a search does not fetch, which an export refreshes.
inline constexpr vqSysAttributeTagID g_DefaultDelayedTags[15] = {
    vqSysAttrTag_UInt040,      vqSysAttrTag_String03D, vqSysAttrTag_Timestamp015, vqSysAttrTag_Timestamp017,
    vqSysAttrTag_Int069,       vqSysAttrTag_Double016, vqSysAttrTag_String0A0,    vqSysAttrTag_String02D,
    vqSysAttrTag_Timestamp011, vqSysAttrTag_Double012, vqSysAttrTag_String02F,    vqSysAttrTag_String075,
    vqSysAttrTag_Double02E,    vqSysAttrTag_Tag059,    vqSysAttrTag_Tag05A,
};

class SysFrameworkLocal : public IvqSysFrameworkImplBase {
public:
    // Creates or shares the expert manager, which loads the selected experts (mode and names
    // as the framework object was instantiated with). A failure is thrown as a long.
    SysFrameworkLocal(SysFramework* owner, vqSysFilterMode mode, const NameList& expertNames);
    // Gives back the manager reference; the last one finalises and releases the experts.
    ~SysFrameworkLocal() override;

    const zr::kel::SmartPtr<ExpertManager>& manager() const { return manager_; }

    // The form in which the framework keeps a bag an expert handed back: the bag itself with a
    // new reference when it offers IvqSysPropertyBag4, otherwise a new CvqDynamicPropertyBag
    // holding a copy of its values and changed marks (one reference). A failing copy, or a
    // null bag (E_POINTER), is thrown as a long.
    static IvqSysPropertyBag4* AsPropertyBag4(IvqSysPropertyBag* bag);
    // AsPropertyBag4 of the bag a holder has, without a reference more when it can: a bag of
    // this module is in that form already and comes with the holder's reference (the holder
    // is then empty); any other is asked or copied as above, the holder keeping its own.
    static IvqSysPropertyBag4* TakeAsPropertyBag4(zr::trace::ContainedPtr<IvqSysPropertyBag>& bag);

    // The check of every bag an expert hands back against the attribute tag table, with the
    // defaults it writes, the per-slot defaults and the copyable-tag test of the import (see
    // framework/ExpertBagValidation.h).
    static HRESULT ValidateExpertBag(PluginData* expert, IvqSysPropertyBag* bag) {
        return ExpertBagValidation::ValidateExpertBag(expert, bag);
    }
    static void ValidateWellKnownTags1(IvqSysPropertyBag* bag, BOOL hasBusAddress, DWORD busKind,
                                       DWORD version) {
        ExpertBagValidation::ValidateWellKnownTags1(bag, hasBusAddress, busKind, version);
    }
    static HRESULT ValidateIndexedTagTypes(IvqSysPropertyBag* bag) {
        return ExpertBagValidation::ValidateIndexedTagTypes(bag);
    }
    static void ValidateWellKnownTags2(IvqSysPropertyBag* bag) {
        ExpertBagValidation::ValidateWellKnownTags2(bag);
    }
    static bool FillDriverDefaults(PluginData* expert, IvqSysPropertyBag* bag) {
        return ExpertBagValidation::FillDriverDefaults(expert, bag);
    }
    static bool IsCopyableTag(IvqSysPropertyBag* bag, vqSysAttributeTagID tag) {
        return ExpertBagValidation::IsCopyableTag(bag, tag);
    }

    // One expert's part of a search: asks the expert for its bags in a private collection,
    // then merges each bag into the bag of the same item in `results`, or adds it (in the form
    // AsPropertyBag4 gives) with its item URI for the local system. S_OK when something was
    // added or merged, S_FALSE when not, else the expert's failure or the failure met on the
    // way (memory exhaustion as E_OUTOFMEMORY); bags added before a failure stay.
    HRESULT SearchExpertForItems(PluginData* expert, PropertyBagCollection* results);

    // Tags of one item, ascending and distinct.
    using TagList = std::vector<vqSysAttributeTagID>;

    // Asks each named expert that offers IvqSysExpert2, in name order, to rename item name i
    // to `newName` (see SysFrameworkLocalRename.cpp), then writes into `newItemUri` the item
    // URI (local system) under which the item is found now. An expert that changed another
    // item's alias to resolve a conflict enters that item's name under its programmatic name
    // in `conflicts` (may be null): the first expert that succeeded only, or every succeeding
    // expert with `collectAllConflicts`. The result is the first success, else the first
    // failure (returned at once, without the URI), else E_NOTIMPL when an expert answered
    // that, else vqSysErr_ItemNotFound. Thrown as a long: vqSysErr_InvalidMode for a mode
    // above the low three bits, E_POINTER for a null new name, the failures of the expert
    // lookup (also vqSysErr_InvalidItemUri for name lists of different lengths), E_FAIL for
    // an item that, looked up by the new name, carries neither that name nor that alias.
    static HRESULT RenameAliasOnExperts(const NameList& experts, const NameList& items, const OLECHAR* newName,
                                        vqSysRenameValidationMode mode, zr::kel::WideString& newItemUri,
                                        RenameConflictMap* conflicts, BOOL collectAllConflicts);

    // The delayed tags of one item: the tags its experts (named, item name i for expert i)
    // name, and g_DefaultDelayedTags when one of them names none (no IvqSysExpert3, or
    // E_NOTIMPL). The failures of the expert lookup are thrown as a long.
    static TagList CollectDelayedTags(const NameList& experts, const NameList& items);
    // The importable tags of one item: the tags its experts that offer IvqSysExpertImportExport
    // name, and vqSysAttrTag_DriverUserAlias0 when the bag's vqSysAttrTag_DriverFlag0 is set.
    // The failures of the expert lookup are thrown as a long.
    static TagList CollectImportableProperties(const NameList& experts, const NameList& items,
                                               IvqSysPropertyBag4* bag);
    // Removes from the collection the bags whose vqSysAttrTag_Int024 is 0. Failures thrown as
    // a long.
    static void RemoveFilteredItems(IvqSysPropertyBagCollection* collection);

    // The slots of IvqSysFrameworkImplBase.
    HRESULT SearchForItemsAndProperties(const Halden::CzrSystemUrl& url, const NameList& experts,
                                        vqSysFilterMode mode, IvqSysPropertyBag* filterBag,
                                        PropertyBagCollection* results) override;
    HRESULT EnumSystemExperts(const Halden::CzrSystemUrl& url, const NameList& experts,
                              zr::framework::ExpertInfoList& infos) override;
    HRESULT GetPropertiesOfItem(const Halden::CzrSystemUrl& url, const NameList& experts,
                                const NameList& items, IvqSysPropertyBag** bag) override;
    // The process-wide notification manager, with one reference; the URL is not examined.
    HRESULT RegisterNotificationCallback(const Halden::CzrSystemUrl& url,
                                         NotifyManagerBase** manager) override;
    HRESULT SearchForItemNames(const Halden::CzrSystemUrl& url, const NameList& experts,
                               zr::framework::ItemUriList& itemUris) override;
    HRESULT PopulateOrRefreshProperties(const Halden::CzrSystemUrl& url, const NameList& experts,
                                        const NameList& items, IvqSysPropertyBag* bag, DWORD numTags,
                                        const vqSysAttributeTagID* tags,
                                        BOOL allowAsyncNotification) override;
    HRESULT PopulateOrRefreshProperties(CachedItemUriData* uriData, IvqSysPropertyBag* bag, DWORD numTags,
                                        const vqSysAttributeTagID* tags,
                                        BOOL allowAsyncNotification) override;
    HRESULT PerformDeviceReset(const Halden::CzrSystemUrl& url, const NameList& experts,
                               const NameList& items, vqSysItemResetMode mode, BOOL* dependentItemsDeleted,
                               OLECHAR** detailedResult) override;
    HRESULT DiagnosticSelfTest(const Halden::CzrSystemUrl& url, const NameList& experts,
                               const NameList& items, vqSysSelfTestMode mode,
                               OLECHAR** detailedResult) override;
    HRESULT DiagnosticSelfCalibrate(const Halden::CzrSystemUrl& url, const NameList& experts,
                                    const NameList& items, OLECHAR** detailedResult) override;
    // The local system keeps no accounts and nothing depends on a login: S_OK, whatever the
    // texts.
    HRESULT Login(const Halden::CzrSystemUrl& url, const OLECHAR* text1, const OLECHAR* text2) override;
    HRESULT RenameAlias(const Halden::CzrSystemUrl& url, const NameList& experts, const NameList& items,
                        const OLECHAR* newName, vqSysRenameValidationMode mode,
                        zr::kel::WideString& newItemUri, BOOL* conflict,
                        zr::kel::WideString& conflictItemUri) override;
    HRESULT PersistPropertyChanges(const Halden::CzrSystemUrl& url, NameList experts, NameList items,
                                   IvqSysPropertyBag2* bag, BOOL validateOnly, BOOL flag2,
                                   BOOL* requiresRestart, OLECHAR** detailedResult) override;
    HRESULT BeginFirmwareChange(const Halden::CzrSystemUrl& url, const NameList& experts,
                                const NameList& items, BOOL stopTasksAutomatically,
                                vqSysFirmwareOperation operation, const OLECHAR* imageFileExtension,
                                DWORD imageTotalLengthInBytes, IvqSysBinaryImage* imageHeader,
                                OLECHAR** itemUri, OLECHAR** requestTokenID) override;
    HRESULT UpdateFirmwareImageAsync(const Halden::CzrSystemUrl& url, const NameList& experts,
                                     const NameList& items, const OLECHAR* requestTokenID,
                                     BOOL alwaysOverwrite, const OLECHAR* imageName,
                                     IvqSysBinaryImage* imageContent) override;
    HRESULT UpdateFirmwareVersionAsync(const Halden::CzrSystemUrl& url, const NameList& experts,
                                       const NameList& items, const OLECHAR* requestTokenID,
                                       BOOL alwaysOverwrite, const OLECHAR* firmwareVersion) override;
    HRESULT EraseFirmwareAsync(const Halden::CzrSystemUrl& url, const NameList& experts,
                               const NameList& items, const OLECHAR* requestTokenID) override;
    HRESULT CheckFirmwareStatus(const Halden::CzrSystemUrl& url, const NameList& experts,
                                const NameList& items, vqSysFirmwareUpdateStatus* state,
                                LONG* percentComplete, OLECHAR** detailedResult) override;
    HRESULT SetPreferredLocale(vqSysLocale locale) override;
    HRESULT CreateNewItem(const Halden::CzrSystemUrl& url, const NameList& experts, IvqSysPropertyBag* bag,
                          IvqSysEnumPropertyTag* tags, BOOL validateOnly, OLECHAR** detailedResult,
                          IvqSysPropertyBag** resultsBag) override;
    HRESULT DeleteItem(const Halden::CzrSystemUrl& url, const NameList& experts, const NameList& items,
                       vqSysDeleteValidationMode mode, BOOL* dependentItemsDeleted,
                       OLECHAR** detailedResult) override;
    HRESULT ExportConfiguration(const Halden::CzrSystemUrl& url, const NameList& experts,
                                PropertyBagCollection* collection) override;
    HRESULT ImportConfiguration(const Halden::CzrSystemUrl& url, const NameList& experts,
                                IvqSysEnumPropertyBag* source, IvqSysEnumPropertyBag* destination,
                                vqSysImportSystemMode mode, ULONG numOptions,
                                const vqSysItemImportOption* options, BOOL validateOnly, BOOL* restartNeeded,
                                zr::framework::ImportResultList& results) override;

    // The traced expert calls (defined in SysFrameworkLocalExpertCalls.h). Each passes its
    // arguments to the expert method in the order of its own.
    static HRESULT GetImportableTags(PluginData* plugin, IvqSysExpertImportExport* expert,
                                     const WCHAR* itemName, IvqSysEnumPropertyTag** importableTags);
    static HRESULT GetDelayedTags(PluginData* plugin, IvqSysExpert3* expert, const WCHAR* itemName,
                                  IvqSysEnumPropertyTag** delayedTags);
    static HRESULT GetMatchingItems(PluginData* plugin, IvqSysExpertImportExport* expert,
                                    IvqSysPropertyBag2* bagToMatch, OLECHAR** bestMatchItem,
                                    IvqSysEnumStringList** possibleMatchItems,
                                    DWORD* supportedCreateNewModes);
    static HRESULT DeleteItem(PluginData* plugin, IvqSysExpertCreateDelete* expert, const WCHAR* itemName,
                              vqSysDeleteValidationMode mode, BOOL* dependentItemsDeleted,
                              OLECHAR** detailedResult);
    static HRESULT CreateNewItem(PluginData* plugin, IvqSysExpertCreateDelete* expert,
                                 IvqSysPropertyBag* inputBag, OLECHAR** detailedResult,
                                 IvqSysPropertyBag** resultsBag);
    // Calls the expert with (inputBag, validatedTags, detailedResult).
    static HRESULT ValidateCreateNewProperties(PluginData* plugin, IvqSysExpertCreateDelete* expert,
                                               IvqSysPropertyBag* inputBag, OLECHAR** detailedResult,
                                               IvqSysEnumPropertyTag** validatedTags);
    static HRESULT CheckFirmwareStatus(PluginData* plugin, IvqSysExpertFirmware* expert,
                                       const WCHAR* itemName, vqSysFirmwareUpdateStatus* state,
                                       LONG* percentComplete, OLECHAR** detailedResult);
    static HRESULT EraseFirmwareAsync(PluginData* plugin, IvqSysExpertFirmware* expert, const WCHAR* itemName,
                                      const WCHAR* requestTokenID);
    static HRESULT UpdateFirmwareVersionAsync(PluginData* plugin, IvqSysExpertFirmware* expert,
                                              const WCHAR* itemName, const WCHAR* requestTokenID,
                                              BOOL alwaysOverwrite, const WCHAR* firmwareVersion);
    static HRESULT UpdateFirmwareImageAsync(PluginData* plugin, IvqSysExpertFirmware* expert,
                                            const WCHAR* itemName, const WCHAR* requestTokenID,
                                            BOOL alwaysOverwrite, const WCHAR* imageName,
                                            IvqSysBinaryImage* imageContent);
    static HRESULT BeginFirmwareChange2(PluginData* plugin, IvqSysExpertFirmware2* expert,
                                        const WCHAR* itemName, BOOL stopTasksAutomatically,
                                        vqSysFirmwareOperation operationMode, const WCHAR* imageFileExtension,
                                        DWORD imageTotalLengthInBytes, IvqSysBinaryImage* imageHeader,
                                        OLECHAR** requestTokenID);
    static HRESULT BeginFirmwareChange(PluginData* plugin, IvqSysExpertFirmware* expert,
                                       const WCHAR* itemName, BOOL stopTasksAutomatically,
                                       DWORD imageLengthInBytes, OLECHAR** requestTokenID);
    static HRESULT DiagnosticSelfCalibrate(PluginData* plugin, IvqSysExpertDiagnostic* expert,
                                           const WCHAR* itemName, OLECHAR** detailedResult);
    static HRESULT DiagnosticSelfTest(PluginData* plugin, IvqSysExpertDiagnostic* expert,
                                      const WCHAR* itemName, vqSysSelfTestMode mode,
                                      OLECHAR** detailedResult);
    static HRESULT PerformDeviceReset2(PluginData* plugin, IvqSysExpertDiagnostic2* expert,
                                       const WCHAR* itemName, vqSysItemResetMode mode,
                                       BOOL* dependentItemsDeleted, OLECHAR** detailedResult);
    static HRESULT PerformDeviceReset(PluginData* plugin, IvqSysExpertDiagnostic* expert,
                                      const WCHAR* itemName, DWORD mode);
    static HRESULT PersistPropertyChanges2(PluginData* plugin, IvqSysExpertImportExport* expert,
                                           const WCHAR* itemName, IvqSysPropertyBag2* bag,
                                           BOOL* requiresRestart, OLECHAR** detailedResult);
    static HRESULT PersistPropertyChanges(PluginData* plugin, IvqSysExpert2* expert, const WCHAR* itemName,
                                          IvqSysPropertyBag2* bag, BOOL* requiresRestart);
    static HRESULT ValidatePropertyChanges(PluginData* plugin, IvqSysExpert2* expert, const WCHAR* itemName,
                                           IvqSysPropertyBag2* bag, IvqSysEnumPropertyTag** validatedTags,
                                           OLECHAR** detailedResult);
    static HRESULT RenameAlias(PluginData* plugin, IvqSysExpert2* expert, const WCHAR* itemName,
                               const WCHAR* newName, vqSysRenameValidationMode mode, BOOL* conflictExisted,
                               OLECHAR** conflictChangedName);
    static HRESULT SetPreferredLocale(PluginData* plugin, IvqSysExpert2* expert, vqSysLocale locale);
    static HRESULT PopulateOrRefreshProperties(PluginData* plugin, const WCHAR* itemName, DWORD numTags,
                                               const vqSysAttributeTagID* tags, BOOL allowAsyncNotification,
                                               IvqSysPropertyBag** bag);
    // With both name outputs given (either may be null; both start null) and an expert result
    // that is not negative, also reads the returned bag's vqSysAttrTag_DriverItemId0 into
    // *expertItemName (that read's result becomes the result) and its
    // vqSysAttrTag_DriverUserAlias0 into *expertUserAlias (that read's result is ignored).
    static HRESULT GetPropertiesOfItem(PluginData* plugin, const WCHAR* itemName, IvqSysPropertyBag** bag,
                                       OLECHAR** expertItemName, OLECHAR** expertUserAlias);
    static HRESULT SearchForItemNames(PluginData* plugin, IvqSysEnumStringList** results);
    static HRESULT SearchForItemsAndProperties(PluginData* plugin, IvqSysPropertyBagCollection* results);

    // --- The configuration import (SysFrameworkLocalImport*.cpp) ---
    // Everything an import builds lives for one call of ImportConfiguration. Every map and set
    // is keyed by wide strings, ordered (and compared) ignoring case.
    class CvqImportHierarchyItem;  // framework/ImportModel.h
    using ImportNode = zr::kel::SmartPtr<CvqImportHierarchyItem>;
    // Item URI (the bag's vqSysAttrTag_ItemURI) to its node; one map per side.
    using ImportItemMap = std::map<zr::kel::WideString, ImportNode>;
    // The nodes without a parent.
    using ImportRootList = std::vector<ImportNode>;
    // Source item URI to the caller's option record.
    using ImportOptionMap = std::map<zr::kel::WideString, const vqSysItemImportOption*>;
    // The URIs of the destination items no source item has been given yet.
    using UnclaimedDestinationSet = std::set<zr::kel::WideString>;
    // Expert programmatic name to (that expert's item name to destination item URI).
    using DestinationItemIndex =
        std::map<zr::kel::WideString, std::map<zr::kel::WideString, zr::kel::WideString>>;
    // Source item URI to its result.
    using ImportResultMap = std::map<zr::kel::WideString, ComPtr<ImportResult>>;
    // Source item URI to the tags to persist on its destination item.
    using ImportPersistPlan = std::map<zr::kel::WideString, std::set<vqSysAttributeTagID>>;
    using UriList = ImportResult::UriList;

    // Preparation (SysFrameworkLocalImportModel.cpp).
    PropertyBagCollection* BuildDestinationCollection(const Halden::CzrSystemUrl& url,
                                                      const NameList& experts,
                                                      IvqSysEnumPropertyBag* destination);
    static void BuildImportHierarchy(IvqSysEnumPropertyBag* bags, ImportItemMap& items, ImportRootList& roots,
                                     UnclaimedDestinationSet* unclaimed);
    static bool FindBusProvider(const zr::kel::WideString& busName, DWORD busKind,
                                const ImportRootList& nodes, ImportNode& found);
    static DestinationItemIndex CollectDestinationItemNames(PropertyBagCollection* collection);
    static HRESULT ApplyItemImportOptions(const ImportItemMap& sourceItems,
                                          const ImportItemMap& destinationItems,
                                          const ImportOptionMap& options, UnclaimedDestinationSet& unclaimed,
                                          ImportResultMap& results);
    static bool FindImportItemBag(const zr::kel::WideString& uri, const ImportItemMap& items,
                                  IvqSysPropertyBag*& bag);

    // Matching (SysFrameworkLocalImportMatch.cpp). The experts asked are the import's.
    static HRESULT MatchImportItems(const NameList& experts, const DestinationItemIndex& index,
                                    const ImportItemMap& sourceItems, const ImportItemMap& destinationItems,
                                    const ImportOptionMap& options, UnclaimedDestinationSet& unclaimed,
                                    ImportResultMap& results);
    static DWORD FindBestMatchingItem(const NameList& experts, const DestinationItemIndex& index,
                                      const ImportItemMap& destinationItems, IvqSysPropertyBag* sourceBag,
                                      zr::kel::WideString& best, UriList& possible);
    // The destination item index by hash, each URI with its place in URI order, for the
    // experts' answers of one matching step (framework/ImportModel.h).
    class MatchingIndex;
    // `hashes` (may be null) receives the zr::framework::NoCaseHash of each URI appended to
    // `possible`, in its order.
    static DWORD FindBestMatchingItem(const ExpertManager::RecordList& experts, const MatchingIndex& index,
                                      IvqSysPropertyBag* sourceBag, zr::kel::WideString& best,
                                      UriList& possible, std::vector<size_t>* hashes = nullptr);
    static HRESULT AddFallbackCandidates(PropertyBagCollection* collection, const ImportItemMap& sourceItems,
                                         const ImportItemMap& destinationItems,
                                         const ImportOptionMap& options, ImportResultMap& results);
    static bool MatchServiceEntries(IvqSysPropertyBag* a, IvqSysPropertyBag* b);
    static bool AcceptCollectionMatch(IvqSysPropertyBag* source, IvqSysPropertyBag* found);
    static zr::kel::WideString FindMatchingDestinationItem(
        PropertyBagCollection* collection, CvqImportHierarchyItem* source, const ImportItemMap& sourceItems,
        const ImportItemMap& destinationItems, const UriList& candidates, ImportResultMap& results);
    // What one placement walk reads, read once: each node's attributes and result, the
    // competing sources of each candidate, the unclaimed destinations (framework/ImportModel.h).
    // Nothing a walk does changes them before its claims take effect after the walk.
    class PlacementWalk;
    // With `owner`, the candidates are exactly the possible destinations of `owner` that the
    // walk holds unclaimed, in list order (a URI is then found among them by hash).
    static zr::kel::WideString FindMatchingDestinationItem(
        PlacementWalk& walk, CvqImportHierarchyItem* source,
        const std::vector<const zr::kel::WideString*>& candidates, const ImportResult* owner = nullptr);
    static bool CompareImportItems(CvqImportHierarchyItem* source, CvqImportHierarchyItem* destination,
                                   const std::vector<CvqImportHierarchyItem*>& competing,
                                   const std::vector<CvqImportHierarchyItem*>& candidates,
                                   ImportResultMap& results);
    static bool MatchChildItems(CvqImportHierarchyItem* source, CvqImportHierarchyItem* destination,
                                const std::vector<CvqImportHierarchyItem*>& competing,
                                const std::vector<CvqImportHierarchyItem*>& candidates,
                                ImportResultMap& results);
    static bool ChildrenHaveCandidates(CvqImportHierarchyItem* source, CvqImportHierarchyItem* destination,
                                       ImportResultMap& results);

    // Placement and mode decision (SysFrameworkLocalImportPlace.cpp).
    static HRESULT PlaceImportedItems(PropertyBagCollection* collection, const ImportRootList& sourceRoots,
                                      const ImportItemMap& sourceItems, const ImportItemMap& destinationItems,
                                      UnclaimedDestinationSet& unclaimed, ImportResultMap& results,
                                      bool& changed);
    static HRESULT DecideImportModes(vqSysImportSystemMode mode, const ImportItemMap& sourceItems,
                                     UnclaimedDestinationSet& unclaimed, const ImportOptionMap& options,
                                     ImportResultMap& results, bool& changed);

    // The plan and the passes (SysFrameworkLocalImportPasses.cpp).
    static ImportPersistPlan BuildImportPersistPlan(const ImportRootList& sourceRoots,
                                                    ImportItemMap& destinationItems,
                                                    ImportResultMap& results);
    HRESULT CreateImportedItems(const Halden::CzrSystemUrl& url, const NameList& experts,
                                ImportItemMap& sourceItems, const ImportRootList& sourceRoots,
                                BOOL validateOnly, ImportResultMap& results);
    HRESULT PersistImportedProperties(const ImportRootList& destinationRoots, ImportPersistPlan& plan,
                                      BOOL validateOnly, BOOL* restartNeeded, ImportResultMap& results);
    static HRESULT ImportAliases(ImportItemMap& destinationItems, ImportPersistPlan& plan,
                                 DestinationItemIndex& index, ImportResultMap& results);

private:
    // Outputs that the framework object hands on from the client unchanged (detailed results,
    // request tokens, dependent-items flags) may hold anything on entry. Each operation that
    // receives one clears it before it asks any expert, so that an expert that leaves it alone,
    // and the exit record that prints it, see null (or FALSE) rather than what the client's
    // variable happened to hold.
    static void ClearPassedOnOutput(OLECHAR** out) noexcept {
        if (out != nullptr) *out = nullptr;
    }
    static void ClearPassedOnOutput(BOOL* out) noexcept {
        if (out != nullptr) *out = FALSE;
    }

    // A refresh asked of `experts` (in reverse order) for the parallel item names: the
    // experts' answers are folded into one bag, whose requested tags are then written into
    // `bag`. The combined result (see SysFrameworkLocalItems.cpp); failures while writing
    // into the bags are thrown as a long.
    HRESULT PopulateOrRefreshOnExperts(const ExpertManager::RecordList& experts, const NameList& items,
                                       IvqSysPropertyBag* bag, DWORD numTags, const vqSysAttributeTagID* tags,
                                       BOOL allowAsyncNotification);

    // The driver-slot names of a bag an expert returned (see GetPropertiesOfItem).
    static HRESULT ReadDriverNames(IvqSysPropertyBag* bag, OLECHAR** expertItemName,
                                   OLECHAR** expertUserAlias);

    SysFramework* owner_;
    zr::kel::SmartPtr<ExpertManager> manager_;
};

#include "framework/SysFrameworkLocalExpertCalls.h"

#endif  // ZR_FRAMEWORK_SYSFRAMEWORKLOCAL_H
