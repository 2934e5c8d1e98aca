// The framework object a client holds, its interfaces, the import result, and the exported
// entry points that create it.
#ifndef ZROSTRA_VQSYSFRAMEWORK_H
#define ZROSTRA_VQSYSFRAMEWORK_H

#include "vqSysDiagnostics.h"
#include "vqSysEnumerators.h"
#include "vqSysExpert.h"
#include "vqSysExpertInfo.h"
#include "vqSysNotification.h"
#include "vqSysPropertyBag.h"
#include "vqSysPropertyBagCollection.h"
#include "vqSysUnknown.h"

// The text form of a bag: 0 the query-string form, 1 the XML form.
enum vqSysBagSerializationType : int32_t {
    // The numbers cross the binary interface as plain 32-bit integers, so a value already in use
    // must not be renumbered; a new form needs a new number.
    vqSysBagSerializationType_QueryString = 0,
    vqSysBagSerializationType_Xml = 1,
};

// How an import places a source item.
enum vqSysImportItemMode : int32_t {
    // The mode travels both ways: a caller sets it in vqSysItemImportOption, and
    // IvqSysImportResult::GetResult reports one back for the item.
    vqSysImportItemMode_Existing = 0,
    vqSysImportItemMode_CreateNew = 1,
    vqSysImportItemMode_CreateNewExcluded = 2,
    vqSysImportItemMode_DoNotImport = 3,
    vqSysImportItemMode_Automatic = 4,
    vqSysImportItemMode_AutomaticSkip = 5,
};

// How an import treats source items without an existing destination.
enum vqSysImportSystemMode : int32_t {
    vqSysImportSystemMode_ExistingOnly = 0,
    vqSysImportSystemMode_ExistingOrSkip = 1,
    vqSysImportSystemMode_CreateNew = 2,
    vqSysImportSystemMode_CreateNewOrSkip = 3,
};

// A caller's instruction for one source item of an import.
struct vqSysItemImportOption {
    // A borrowed pointer: the struct frees nothing, so the caller keeps the text alive at least
    // until ImportConfiguration returns.
    const WCHAR* sourceItemURI;
    const WCHAR* destinationItemURI;  // with vqSysImportItemMode_Existing only
    vqSysImportItemMode mode;
};

// The outcome of an import for one source item.
struct IvqSysImportResult : IUnknown {
    virtual HRESULT GetSourceItemURI(OLECHAR** uri) = 0;
    virtual HRESULT GetDestinationItemURI(OLECHAR** uri) = 0;
    virtual HRESULT GetPossibleDestinationItemURIs(IvqSysEnumStringList** uris) = 0;
    virtual HRESULT GetPossibleCreateNewModes(DWORD* modes) = 0;
    virtual HRESULT GetDetailedResult(OLECHAR** text) = 0;
    // Two outcomes to check: the returned HRESULT is about this getter call, while `result`
    // carries the outcome for the source item.
    virtual HRESULT GetResult(vqSysImportItemMode* mode, LONG* result) = 0;
};

// The framework: versions 1 to 9 share one table; each version only appends methods.
struct IvqSysFramework : IUnknown {
    // The order of declarations is the order of the table. After IUnknown's three entries (0 to 2)
    // this method is entry 3 and CreateFilterBag entry 10, so inserting or reordering a method
    // would make existing clients call the wrong one.
    virtual HRESULT SearchForItemsAndProperties(const WCHAR* itemURI, IvqSysEnumPropertyBag** results) = 0;
    virtual HRESULT SearchForItemsAndPropertiesFiltered(const WCHAR* itemURI, vqSysFilterMode mode,
                                                        IvqSysPropertyBag* filterBag,
                                                        IvqSysEnumPropertyBag** results) = 0;
    virtual HRESULT SearchForItemNames(const WCHAR* itemURI, IvqSysEnumStringList** itemURIs) = 0;
    // Clients name an item by URI, whereas IvqSysExpert::GetPropertiesOfItem takes the expert's
    // own item name; the two strings are not interchangeable.
    virtual HRESULT GetPropertiesOfItem(const WCHAR* itemURI, IvqSysPropertyBag** bag) = 0;
    virtual HRESULT EnumSystemExperts(const WCHAR* itemURI, IvqSysEnumExpertInfo** experts) = 0;
    // `userContext` is a bare pointer without a reference count, so what it points to must live as
    // long as the handler may use it.
    virtual HRESULT RegisterNotificationCallback(const WCHAR* target, IvqSysNotificationHandler* handler,
                                                 void* userContext) = 0;
    // There is no output bag, unlike in the expert's method of this name: the caller's bag is the
    // one to work on. `tags` must hold at least `numTags` entries, and an array element is asked
    // for by its own tag, e.g. 0x0101D002 for element 2 of vqSysAttrTag_DriverItemId0
    // (0x0101D000).
    virtual HRESULT PopulateOrRefreshProperties(IvqSysPropertyBag* bag, ULONG numTags,
                                                const vqSysAttributeTagID* tags, BOOL allowAsyncNotification) = 0;
    virtual HRESULT CreateFilterBag(IvqSysPropertyBag** bag) = 0;
};

// Deriving from the previous version keeps entries 0 to 10 in place and adds 11 and 12; each later
// version extends the table in the same way.
struct IvqSysFramework2 : IvqSysFramework {
    virtual HRESULT SetRemoteTimeout(const WCHAR* itemURI, ULONG milliseconds) = 0;
    virtual HRESULT SetPreferredLocale(vqSysLocale locale) = 0;
};

struct IvqSysFramework3 : IvqSysFramework2 {
    // `mode` is a set of three bits: 5 sets the lowest and the highest of them, and 8 is out of
    // range.
    virtual HRESULT RenameAlias(const WCHAR* itemURI, const WCHAR* newName, vqSysRenameValidationMode mode,
                                BOOL* conflict, OLECHAR** conflictItemURI, OLECHAR** newItemURI) = 0;
    // No item URI is passed, so only the bag can tell which item is meant. `validateOnly` covers
    // in one method what an expert splits into ValidatePropertyChanges and PersistPropertyChanges.
    virtual HRESULT PersistPropertyChanges(IvqSysPropertyBag* bag, BOOL validateOnly, BOOL* requiresRestart,
                                           OLECHAR** detailedResult) = 0;
};

struct IvqSysFramework4 : IvqSysFramework3 {
    virtual HRESULT Login(const WCHAR* itemURI, const WCHAR* text1, const WCHAR* text2) = 0;
    // Choose the XML form for text that must become a bag again: DeserializePropertyBagFromXml
    // reads XML, and these interfaces declare no reader for the query-string form.
    virtual HRESULT SerializePropertyBag(IvqSysPropertyBag* bag, vqSysBagSerializationType type,
                                         OLECHAR** text) = 0;
    virtual HRESULT AbortRemoteCalls(const WCHAR* itemURI, BOOL flag) = 0;
    virtual HRESULT RestartComplete(const WCHAR* itemURI) = 0;
};

struct IvqSysFramework5 : IvqSysFramework4 {
    virtual HRESULT SerializeExpertInfoXml(IvqSysExpertInfo* info, OLECHAR** xml) = 0;
    virtual HRESULT DeserializeExpertInfoFromXml(const WCHAR* xml, IvqSysExpertInfo** info) = 0;
    virtual HRESULT DeserializePropertyBagFromXml(const WCHAR* xml, IvqSysPropertyBag** bag) = 0;
};

struct IvqSysFramework6 : IvqSysFramework5 {
    // The token delivered here is an input of the update and erase methods below, so a begin call
    // has to come before them. CheckFirmwareStatus takes no token and goes by the item alone.
    virtual HRESULT BeginFirmwareChange(const WCHAR* itemURI, BOOL stopTasksAutomatically,
                                        DWORD imageLengthInBytes, OLECHAR** requestTokenID) = 0;
    virtual HRESULT UpdateFirmwareImageAsync(const WCHAR* itemURI, const WCHAR* requestTokenID,
                                             BOOL alwaysOverwrite, const WCHAR* imageName,
                                             IvqSysBinaryImage* imageContent) = 0;
    virtual HRESULT UpdateFirmwareVersionAsync(const WCHAR* itemURI, const WCHAR* requestTokenID,
                                               BOOL alwaysOverwrite, const WCHAR* firmwareVersion) = 0;
    virtual HRESULT EraseFirmwareAsync(const WCHAR* itemURI, const WCHAR* requestTokenID) = 0;
    // A state of 1 is ambiguous to the caller, since it is also the answer when no expert
    // reported. If one expert reports 2 and a later one 3, the result is 3.
    virtual HRESULT CheckFirmwareStatus(const WCHAR* itemURI, vqSysFirmwareUpdateStatus* state,
                                        LONG* percentComplete, OLECHAR** detailedResult) = 0;
    virtual HRESULT AllowRemoteRpcCalls(BOOL allow) = 0;
};

struct IvqSysFramework7 : IvqSysFramework6 {
    // A separate method because adding `flag2` to PersistPropertyChanges would change the
    // signature that existing clients call.
    virtual HRESULT PersistPropertyChanges2(IvqSysPropertyBag* bag, BOOL validateOnly, BOOL flag2,
                                            BOOL* requiresRestart, OLECHAR** detailedResult) = 0;
    virtual HRESULT BeginCachingPropertyBagUriData(IvqSysPropertyBag* bag) = 0;
    virtual HRESULT EndCachingPropertyBagUriData(IvqSysPropertyBag* bag) = 0;
    virtual HRESULT CacheTargetURIMapping(const WCHAR* text1, const WCHAR* text2) = 0;
    virtual HRESULT RemoveTargetURIMapping(const WCHAR* text) = 0;
};

struct IvqSysFramework8 : IvqSysFramework7 {
    // The expert's CreateNewItem receives no URI, so `itemURI` is for the framework's own use.
    virtual HRESULT CreateNewItem(const WCHAR* itemURI, IvqSysPropertyBag* bag, BOOL validateOnly,
                                  OLECHAR** detailedResult, IvqSysPropertyBag** resultsBag) = 0;
    // The modes start at -1, so a zero-initialised mode is not the lowest one.
    virtual HRESULT DeleteItem(const WCHAR* itemURI, vqSysDeleteValidationMode mode,
                               BOOL* dependentItemsDeleted, OLECHAR** detailedResult) = 0;
};

struct IvqSysFramework9 : IvqSysFramework8 {
    virtual HRESULT ExportConfiguration(const WCHAR* itemURI, IvqSysEnumPropertyBag** bags) = 0;
    // `options` must hold `numOptions` entries. The two bag enumerators keep a read position, so
    // one that was already read needs Reset before its bags can be delivered again.
    virtual HRESULT ImportConfiguration(const WCHAR* itemURI, IvqSysEnumPropertyBag* source,
                                        IvqSysEnumPropertyBag* destination, vqSysImportSystemMode mode,
                                        ULONG numOptions, const vqSysItemImportOption* options,
                                        BOOL validateOnly, BOOL* restartNeeded,
                                        IvqSysEnumImportResult** results) = 0;
    // `itemURIOut` has no counterpart in the expert's BeginFirmwareChange2, so the framework has
    // to supply it itself.
    virtual HRESULT BeginFirmwareChange2(const WCHAR* itemURI, BOOL stopTasksAutomatically,
                                         vqSysFirmwareOperation operation, const WCHAR* imageFileExtension,
                                         DWORD imageTotalLengthInBytes, IvqSysBinaryImage* imageHeader,
                                         OLECHAR** itemURIOut, OLECHAR** requestTokenID) = 0;
};

// The client's user options.
struct IvqSysFrameworkInternal : IUnknown {
    // This interface derives directly from IUnknown, not from a framework version, so it is
    // reached with QueryInterface and not by a cast.
    virtual HRESULT InitializeUserOptions(const WCHAR* userTarget, BOOL userPropertyRefresh) = 0;
    virtual HRESULT GetUserTarget(OLECHAR** userTarget) = 0;
    virtual HRESULT GetUserPropertyRefresh(BOOL* userPropertyRefresh) = 0;
};

// Resets, self-tests and self-calibration.
struct IvqSysDiagnostic : IUnknown {
    virtual HRESULT PerformDeviceReset(const WCHAR* itemURI, DWORD mode) = 0;
    virtual HRESULT DiagnosticSelfTest(const WCHAR* itemURI, vqSysSelfTestMode mode, OLECHAR** detailedResult) = 0;
    virtual HRESULT DiagnosticSelfCalibrate(const WCHAR* itemURI, OLECHAR** detailedResult) = 0;
};

struct IvqSysDiagnostic2 : IvqSysDiagnostic {
    // `mode` is limited to 0 and 1 here, where PerformDeviceReset takes a plain DWORD.
    virtual HRESULT PerformDeviceReset2(const WCHAR* itemURI, vqSysItemResetMode mode, BOOL* dependentItemsDeleted,
                                        OLECHAR** detailedResult) = 0;
};

// A new framework object with one reference. Mode 3 with a list selects every expert not
// listed; a remote target answers E_NOTIMPL.
ZRSYS_API HRESULT zrsysInstantiateFramework3(int createLocal, const WCHAR* remoteTarget, vqSysFilterMode mode,
                                             const WCHAR* expertNames, IvqSysFramework** framework);
// Takes no expert selection; a caller that must leave experts out needs
// zrsysInstantiateFramework3.
ZRSYS_API HRESULT zrsysInstantiateFramework2(int createLocal, const WCHAR* remoteTarget,
                                             IvqSysFramework** framework);
// The first creation also settles the trace settings, so zrsysInitDiagnosticsByValue has to be
// called before it to have an effect. The pointer delivered is of the first version; later
// versions are asked for with QueryInterface.
ZRSYS_API HRESULT zrsysInstantiateFramework(IvqSysFramework** framework);

// A null-terminated array of nine texts "nZRVersion_<key>=<value>".
ZRSYS_API const char* const* nZRVersion_ZROSTRA_FRAMEWORK_getVersionStringArray();

#endif  // ZROSTRA_VQSYSFRAMEWORK_H
