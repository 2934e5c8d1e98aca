// The framework object a client holds, its interfaces, the import result, and the exported
// entry points that create it.
//
// Item URIs. Every method that names a target takes an item URI in one of three forms:
//   system form  "//localhost"                  the local system; "", "localhost" and
//                                               "system://localhost" mean the same
//   expert form  "//localhost/samplehw,sampleio" the same system, asking only the experts named
//                                               (programmatic names, joined by ",")
//   item form    "//localhost/samplehw,sampleio/mod2,dio0"
//                                               one item: each named expert's own item name, in
//                                               the same order, "," and "/" in a name written
//                                               %2C and %2F
// Methods marked [system or experts] take the first two forms and refuse an item form with
// vqSysErr_InvalidItemUri; when they name no expert they ask the experts selected when the
// framework was instantiated (all loaded experts when none was). Methods marked [item] need the
// item form (anything else: vqSysErr_InvalidItemUri) and ask exactly the experts it names.
// Other hosts ("//host", "http://", "https://") and file targets ("zrsysfile:") are recognised
// and answer E_NOTIMPL: only the local system is served. A malformed URI, an empty expert name
// or one holding a character outside 33..127, and item and expert lists of different lengths
// answer vqSysErr_InvalidItemUri.
//
// Results common to every method below, beside those each one lists:
//   E_POINTER            a required pointer is null; the outputs the method fills itself are
//                        checked first and set to null before any work
//   E_NOTIMPL            a remote or file target, or a framework object made without the
//                        create-local flag
//   vqSysErr_ExpertNotFound
//                        an expert the URI names is not loaded, or no expert is loaded at all
//   E_OUTOFMEMORY        memory ran out
//   E_UNEXPECTED         an unexpected exception inside the framework was contained
// S_FALSE is a success that found, added or changed nothing: no output was produced.
//
// Ownership. An interface pointer handed out through an output carries one reference, which the
// caller releases. A string handed out through an OLECHAR** output is a new length-prefixed
// string (vqSysString.h) that the caller frees with ZRSysFreeString. Pointers passed in are
// borrowed for the call; the framework takes a reference of its own to what it keeps. Bags
// handed out by searches and GetPropertiesOfItem carry no changed marks. The enumerator a search
// or an export hands out keeps its framework object alive until it is released.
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

// A caller's instruction for one source item of an import. The texts are borrowed for the call.
struct vqSysItemImportOption {
    // A borrowed pointer: the struct frees nothing, so the caller keeps the text alive at least
    // until ImportConfiguration returns.
    const WCHAR* sourceItemURI;
    const WCHAR* destinationItemURI;  // with vqSysImportItemMode_Existing only
    vqSysImportItemMode mode;
};

// The outcome of an import for one source item. Every getter answers E_POINTER for a null
// output and S_OK otherwise; the strings are new length-prefixed strings and the enumerator
// carries one reference, all owned by the caller.
struct IvqSysImportResult : IUnknown {
    // The source item's URI.
    virtual HRESULT GetSourceItemURI(OLECHAR** uri) = 0;
    // The destination item's URI (existing, or created by the import); empty when there is none.
    virtual HRESULT GetDestinationItemURI(OLECHAR** uri) = 0;
    // The destination items that matching proposed, in the order found.
    virtual HRESULT GetPossibleDestinationItemURIs(IvqSysEnumStringList** uris) = 0;
    // A bit set: 1 vqSysImportItemMode_CreateNew is possible, 2 vqSysImportItemMode_CreateNewExcluded.
    virtual HRESULT GetPossibleCreateNewModes(DWORD* modes) = 0;
    // The text an expert gave for this item; empty when none did.
    virtual HRESULT GetDetailedResult(OLECHAR** text) = 0;
    // How the item was imported and the HRESULT of importing it (S_FALSE: not imported).
    virtual HRESULT GetResult(vqSysImportItemMode* mode, LONG* result) = 0;
};

// The framework: versions 1 to 9 share one table; each version only appends methods. The object
// answers QueryInterface for IvqSysFramework to IvqSysFramework9 with one pointer, and for
// IvqSysFrameworkInternal, IvqSysDiagnostic and IvqSysDiagnostic2. Any number of threads may
// call it at once; every request runs on the caller's thread.
struct IvqSysFramework : IUnknown {
    // SearchForItemsAndPropertiesFiltered with vqSysFilter_AllEqual and no filter bag.
    virtual HRESULT SearchForItemsAndProperties(const WCHAR* itemURI, IvqSysEnumPropertyBag** results) = 0;
    // [system or experts] Every item the experts report, one bag per item: bags of several
    // experts that describe the same item are merged, each carries its item URI
    // (vqSysAttrTag_ItemURI), and an expert's bag that fails validation is left out. With a
    // filterBag, only the bags that match it under `mode` remain. S_OK and *results (the bags,
    // one reference); S_FALSE and no enumerator when nothing was found or everything was
    // filtered out although an expert answered; E_FAIL when no expert answered successfully;
    // vqSysErr_InvalidMode for a mode outside 1..4.
    virtual HRESULT SearchForItemsAndPropertiesFiltered(const WCHAR* itemURI, vqSysFilterMode mode,
                                                        IvqSysPropertyBag* filterBag,
                                                        IvqSysEnumPropertyBag** results) = 0;
    // [system or experts] The item URI of every item, one per expert and item name (not merged).
    // S_OK and *itemURIs; S_FALSE and no enumerator when no expert reported a name though one
    // answered; E_FAIL when none answered; an item name that cannot form a URI fails the call.
    virtual HRESULT SearchForItemNames(const WCHAR* itemURI, IvqSysEnumStringList** itemURIs) = 0;
    // [item] The item's full bag: the named experts are asked from the last to the first and
    // their bags merged (the first-named expert's values win), the item URI rebuilt, the changed
    // marks cleared. S_OK and *bag (one reference); an expert's failure ends the call with it;
    // E_FAIL when an expert's bag names another item (neither its item name nor its alias);
    // vqSysErr_ItemNotFound when no bag came back; a bag failing validation gives the
    // validation's code (vqSysErr_PropertyNotFound, vqSysErr_PropertyTypeMismatch, E_FAIL).
    virtual HRESULT GetPropertiesOfItem(const WCHAR* itemURI, IvqSysPropertyBag** bag) = 0;
    // [system or experts] The loaded experts (the built-in expert "zrsyscfg" among them), in
    // the order of the plug-in INI file, as IvqSysExpertInfo pointers with one reference each.
    // S_OK and *experts; vqSysErr_ExpertNotFound when none is loaded.
    virtual HRESULT EnumSystemExperts(const WCHAR* itemURI, IvqSysEnumExpertInfo** experts) = 0;
    // [system or experts] `target` selects the notifications; `handler` is called for each with
    // `userContext`, synchronously on the reporting expert's thread. One handler per framework
    // object: vqSysErr_CallbackAlreadyRegistered while one is registered. A null handler
    // unregisters (S_OK also when none was registered). The framework keeps a reference to
    // the handler until it is unregistered or the object is destroyed.
    virtual HRESULT RegisterNotificationCallback(const WCHAR* target, IvqSysNotificationHandler* handler,
                                                 void* userContext) = 0;
    // [item, read from the bag's vqSysAttrTag_ItemURI, or cached by
    // BeginCachingPropertyBagUriData] Reads the numTags tags of `tags` afresh from the experts
    // that report the item (the last named first) and writes them into `bag`, which stays the
    // caller's. E_FAIL for numTags 0 or a tag the framework keeps itself (vqSysAttrTag_ItemURI,
    // vqSysAttrTag_NumberOfDrivers, vqSysAttrTag_DriverExpertName0 and its elements).
    // allowAsyncNotification counts only while a callback is registered. The result is the
    // first success, S_FALSE when the experts succeeded without a change, else the first
    // failure other than vqSysErr_ItemNotFound (vqSysErr_ItemNotFound when every expert
    // answered that); vqSysErr_RefreshSoftFailure is a failure code after which the bag may
    // still have been updated.
    virtual HRESULT PopulateOrRefreshProperties(IvqSysPropertyBag* bag, ULONG numTags,
                                                const vqSysAttributeTagID* tags, BOOL allowAsyncNotification) = 0;
    // A new empty bag for a search filter (or any use), one reference; S_OK.
    virtual HRESULT CreateFilterBag(IvqSysPropertyBag** bag) = 0;
};

// Deriving from the previous version keeps entries 0 to 10 in place and adds 11 and 12; each later
// version extends the table in the same way.
struct IvqSysFramework2 : IvqSysFramework {
    // [system] Remote targets are not served: never succeeds. vqSysErr_InvalidItemUri for a
    // local target or one naming experts, E_NOTIMPL for a remote one.
    virtual HRESULT SetRemoteTimeout(const WCHAR* itemURI, ULONG milliseconds) = 0;
    // Passes `locale` (0: the system default, 1033, 1041 or 2052) to every loaded expert of the
    // process that offers IvqSysExpert2. S_OK when any expert answered S_OK, else the first
    // answer, else E_NOTIMPL (no expert takes a locale).
    virtual HRESULT SetPreferredLocale(vqSysLocale locale) = 0;
};

struct IvqSysFramework3 : IvqSysFramework2 {
    // [item] Asks every named expert that offers IvqSysExpert2 to give the item the user alias
    // `newName` (`mode` 0..7, passed on; vqSysErr_InvalidMode otherwise). *newItemURI (required)
    // receives the URI under which the item is found now (an expert may name items by their
    // alias); *conflict and *conflictItemURI (both optional) tell whether an expert renamed
    // another item to resolve a conflict, and that item's URI (empty when none). The strings
    // are the caller's. vqSysErr_ItemNotFound when no named expert renames aliases; the first
    // failing expert's answer when none had succeeded before it; E_FAIL when the renamed item
    // cannot be found by its new name.
    virtual HRESULT RenameAlias(const WCHAR* itemURI, const WCHAR* newName, vqSysRenameValidationMode mode,
                                BOOL* conflict, OLECHAR** conflictItemURI, OLECHAR** newItemURI) = 0;
    // PersistPropertyChanges2 with flag2 0.
    virtual HRESULT PersistPropertyChanges(IvqSysPropertyBag* bag, BOOL validateOnly, BOOL* requiresRestart,
                                           OLECHAR** detailedResult) = 0;
};

struct IvqSysFramework4 : IvqSysFramework3 {
    // [system] The local system keeps no accounts: S_OK for the local target;
    // vqSysErr_InvalidItemUri for a URI naming experts.
    virtual HRESULT Login(const WCHAR* itemURI, const WCHAR* text1, const WCHAR* text2) = 0;
    // The text form of `bag` in *text (the caller's): type 0 the query-string form, 1 the XML
    // form (one "PropertyBag" element). S_OK; vqSysErr_InvalidMode for another type. The text
    // forms are written only: nothing reads them back.
    virtual HRESULT SerializePropertyBag(IvqSysPropertyBag* bag, vqSysBagSerializationType type,
                                         OLECHAR** text) = 0;
    // [system] Remote calls are not made: never succeeds. vqSysErr_InvalidItemUri for a URI
    // naming experts or for the local target with `flag` 0, else E_NOTIMPL.
    virtual HRESULT AbortRemoteCalls(const WCHAR* itemURI, BOOL flag) = 0;
    // [system] Never succeeds: vqSysErr_InvalidItemUri for the local target or a URI naming
    // experts, else E_NOTIMPL.
    virtual HRESULT RestartComplete(const WCHAR* itemURI) = 0;
};

struct IvqSysFramework5 : IvqSysFramework4 {
    // The "ExpertInfo" XML element of an expert's product information in *xml (the caller's);
    // S_OK.
    virtual HRESULT SerializeExpertInfoXml(IvqSysExpertInfo* info, OLECHAR** xml) = 0;
    // The text forms are not read back: E_NOTIMPL (E_POINTER for a null argument), the output
    // null.
    virtual HRESULT DeserializeExpertInfoFromXml(const WCHAR* xml, IvqSysExpertInfo** info) = 0;
    virtual HRESULT DeserializePropertyBagFromXml(const WCHAR* xml, IvqSysPropertyBag** bag) = 0;
};

// Firmware, diagnostics, reset and delete address one item [item] and ask the experts its URI
// names, in order. An expert that lacks the interface the operation needs, or answers E_NOTIMPL
// or vqSysErr_ItemNotFound, does not handle the request; the first expert that handles it
// decides ("first taker"), unless a method says otherwise. With no handling expert the result
// is the last expert's answer (E_NOTIMPL or vqSysErr_ItemNotFound). A mode outside its range
// answers vqSysErr_InvalidMode before any expert is asked. Output texts are written by the
// deciding expert and owned by the caller.
struct IvqSysFramework6 : IvqSysFramework5 {
    // BeginFirmwareChange2 with operation 0, no file extension, no image header and no item URI.
    virtual HRESULT BeginFirmwareChange(const WCHAR* itemURI, BOOL stopTasksAutomatically,
                                        DWORD imageLengthInBytes, OLECHAR** requestTokenID) = 0;
    // [item] First taker. `imageContent` goes to the expert untouched; the framework calls none
    // of its methods.
    virtual HRESULT UpdateFirmwareImageAsync(const WCHAR* itemURI, const WCHAR* requestTokenID,
                                             BOOL alwaysOverwrite, const WCHAR* imageName,
                                             IvqSysBinaryImage* imageContent) = 0;
    // [item] First taker.
    virtual HRESULT UpdateFirmwareVersionAsync(const WCHAR* itemURI, const WCHAR* requestTokenID,
                                               BOOL alwaysOverwrite, const WCHAR* firmwareVersion) = 0;
    // [item] First taker.
    virtual HRESULT EraseFirmwareAsync(const WCHAR* itemURI, const WCHAR* requestTokenID) = 0;
    // [item] Asks every named expert and merges: *state (required) starts at 1 and takes the
    // first state reported (a 2 gives way to any later state other than 1), *percentComplete
    // the same expert's percentage (-1 when none), *detailedResult (optional) the experts'
    // texts joined by "\n\n" (empty, not null, when none). The last success wins, else the last
    // failure; E_NOTIMPL when no expert offers firmware.
    virtual HRESULT CheckFirmwareStatus(const WCHAR* itemURI, vqSysFirmwareUpdateStatus* state,
                                        LONG* percentComplete, OLECHAR** detailedResult) = 0;
    // Remote calls are not served: E_NOTIMPL.
    virtual HRESULT AllowRemoteRpcCalls(BOOL allow) = 0;
};

struct IvqSysFramework7 : IvqSysFramework6 {
    // [item, read from the bag's vqSysAttrTag_ItemURI] Writes the bag's changed properties
    // through the experts that report the item: every named expert first validates, and only
    // when every changed tag was accepted by some expert do the accepting ones persist (unless
    // validateOnly). On success with validateOnly 0 the bag's changed marks are cleared.
    // *requiresRestart (required) is set to 0, then to 1 when an expert needs a restart;
    // *detailedResult (optional) receives the experts' text, owned by the caller. S_OK; S_FALSE
    // when the bag has no changed property (no expert is asked); E_FAIL for a bag without
    // IvqSysPropertyBag2; E_NOTIMPL when no expert accepted; vqSysErr_NoChangesToApply when the
    // experts validated no tag; vqSysErr_PropertyNotAccepted for a changed tag no expert
    // validated; an expert's validation failure (vqSysErr_ValidationRejected1, ...) as it came.
    // `flag2` is not used.
    virtual HRESULT PersistPropertyChanges2(IvqSysPropertyBag* bag, BOOL validateOnly, BOOL flag2,
                                            BOOL* requiresRestart, OLECHAR** detailedResult) = 0;
    // Parses the bag's item URI once and uses it for every later PopulateOrRefreshProperties of
    // this bag pointer, until EndCachingPropertyBagUriData or the object's end. S_OK; S_FALSE
    // when already cached; the bag's own failure when it has no item URI; E_INVALIDARG for a
    // target other than the local system. The framework holds a reference to the bag while it
    // is cached, so that no other bag can take its address.
    virtual HRESULT BeginCachingPropertyBagUriData(IvqSysPropertyBag* bag) = 0;
    // S_OK when the bag's cached URI was dropped, S_FALSE when it was not cached.
    virtual HRESULT EndCachingPropertyBagUriData(IvqSysPropertyBag* bag) = 0;
    // Remote targets are not served: E_NOTIMPL.
    virtual HRESULT CacheTargetURIMapping(const WCHAR* text1, const WCHAR* text2) = 0;
    virtual HRESULT RemoveTargetURIMapping(const WCHAR* text) = 0;
};

struct IvqSysFramework8 : IvqSysFramework7 {
    // [system or experts] Creates an item from the bag's changed properties: every addressed
    // expert offering IvqSysExpertCreateDelete validates first; when every changed tag was
    // accepted, the accepting experts create the item (unless validateOnly) and *resultsBag
    // (required unless validateOnly) receives its bag, item URI set, one reference. S_OK;
    // vqSysErr_NoChangesToApply when no property is marked changed or no expert validated a
    // tag; vqSysErr_PropertyNotAccepted for a vendor or model property present but unmarked, or
    // a changed tag that no expert validated; E_NOTIMPL (or vqSysErr_CreateNotHandled) when no
    // expert creates items; E_INVALIDARG for an empty bag. On a refusal *detailedResult
    // (optional) receives the experts' joined texts; on success the creating experts' text.
    virtual HRESULT CreateNewItem(const WCHAR* itemURI, IvqSysPropertyBag* bag, BOOL validateOnly,
                                  OLECHAR** detailedResult, IvqSysPropertyBag** resultsBag) = 0;
    // [item] The first expert offering IvqSysExpertCreateDelete that answers other than
    // E_NOTIMPL decides (vqSysErr_ItemNotFound included); after its success the later experts
    // are told too (mode 0 becomes 2 for them). `mode` -1..2, passed on; with -1 only the
    // deciding expert is asked. *dependentItemsDeleted (optional) tells whether other items
    // went with it.
    virtual HRESULT DeleteItem(const WCHAR* itemURI, vqSysDeleteValidationMode mode,
                               BOOL* dependentItemsDeleted, OLECHAR** detailedResult) = 0;
};

struct IvqSysFramework9 : IvqSysFramework8 {
    // [system or experts] The configuration: the search's bags, each completed with its delayed
    // properties and with the properties its experts would import marked changed (bags whose
    // vqSysAttrTag_Int024 is 0 are left out). S_OK and *bags (one reference); otherwise the
    // search's answer (S_FALSE and no enumerator when there is nothing to export).
    virtual HRESULT ExportConfiguration(const WCHAR* itemURI, IvqSysEnumPropertyBag** bags) = 0;
    // [system or experts; no expert named: every loaded expert] Imports the bags of `source`
    // (such as an export) into the system: each is matched to an item of `destination` (null:
    // the system's own items, searched now), placed by `mode` and the `options` (numOptions of
    // them; E_INVALIDARG when they are missing or name one source item twice), validated by
    // the experts and, unless validateOnly, applied. *restartNeeded (required) is set to 0, then
    // 1 when an expert needs a restart. *results (optional) receives one IvqSysImportResult per
    // source item, sorted by source item URI ignoring case, also when the import fails. The
    // result is the first failure of the import's steps, or before any failure the last
    // success code other than S_OK; vqSysErr_InvalidMode for a mode outside 0..3;
    // vqSysErr_AmbiguousImportMatch and vqSysErr_NoImportDestination report items that could
    // not be placed.
    virtual HRESULT ImportConfiguration(const WCHAR* itemURI, IvqSysEnumPropertyBag* source,
                                        IvqSysEnumPropertyBag* destination, vqSysImportSystemMode mode,
                                        ULONG numOptions, const vqSysItemImportOption* options,
                                        BOOL validateOnly, BOOL* restartNeeded,
                                        IvqSysEnumImportResult** results) = 0;
    // [item] Begins a firmware change (`operation` 0..3): the named experts are asked through
    // IvqSysExpertFirmware2, then those that lack it through IvqSysExpertFirmware; the first
    // answering S_OK takes the request, writes *requestTokenID and *itemURIOut (optional)
    // receives the item's URI as that expert alone names it. Otherwise the first other handling
    // answer, else E_NOTIMPL. E_INVALIDARG for operation 1 without an image header, before
    // anything else is looked at.
    virtual HRESULT BeginFirmwareChange2(const WCHAR* itemURI, BOOL stopTasksAutomatically,
                                         vqSysFirmwareOperation operation, const WCHAR* imageFileExtension,
                                         DWORD imageTotalLengthInBytes, IvqSysBinaryImage* imageHeader,
                                         OLECHAR** itemURIOut, OLECHAR** requestTokenID) = 0;
};

// The client's user options, kept by the framework object and not used by it.
struct IvqSysFrameworkInternal : IUnknown {
    // Stores a copy of the text (null: empty) and the flag; S_OK.
    virtual HRESULT InitializeUserOptions(const WCHAR* userTarget, BOOL userPropertyRefresh) = 0;
    // A copy of the stored text, owned by the caller; S_OK.
    virtual HRESULT GetUserTarget(OLECHAR** userTarget) = 0;
    // The stored flag; S_OK.
    virtual HRESULT GetUserPropertyRefresh(BOOL* userPropertyRefresh) = 0;
};

// Resets, self-tests and self-calibration of one item (see the firmware methods for the rules).
struct IvqSysDiagnostic : IUnknown {
    // PerformDeviceReset2 with the mode and no outputs.
    virtual HRESULT PerformDeviceReset(const WCHAR* itemURI, DWORD mode) = 0;
    // [item] First taker; `mode` 0..2, passed on.
    virtual HRESULT DiagnosticSelfTest(const WCHAR* itemURI, vqSysSelfTestMode mode, OLECHAR** detailedResult) = 0;
    // [item] First taker.
    virtual HRESULT DiagnosticSelfCalibrate(const WCHAR* itemURI, OLECHAR** detailedResult) = 0;
};

struct IvqSysDiagnostic2 : IvqSysDiagnostic {
    // [item] `mode` 0..1. The first handling answer is the result; after a success the remaining
    // experts are still reset (their answers ignored), after a failure none. Both outputs are
    // optional: *dependentItemsDeleted tells whether other items were reset or removed with it.
    virtual HRESULT PerformDeviceReset2(const WCHAR* itemURI, vqSysItemResetMode mode, BOOL* dependentItemsDeleted,
                                        OLECHAR** detailedResult) = 0;
};

// A new framework object in *framework, with one reference the caller releases; the object
// answers IvqSysFramework to IvqSysFramework9. The first one of a process reads the plug-in
// INI file "/c/zr-rt/system/zrostra.ini" and loads the experts it declares; later ones share
// the loaded experts and load only what is still missing.
//   createLocal  non-zero: serve the local system; 0: an object whose requests all answer
//                E_NOTIMPL (no expert is loaded)
//   remoteTarget must be null: any text, the empty one too, answers E_NOTIMPL
//   mode         which experts the object asks when a request names none: 1 or 2 the experts
//                of expertNames, 3 every expert but those; outside 1..3 vqSysErr_InvalidMode
//   expertNames  programmatic names joined by "," (empty names are skipped); null or empty:
//                every expert
// S_OK; E_POINTER for a null framework pointer; vqSysErr_ExpertNotFound when the INI file is
// missing or declares no expert, no selected expert could be loaded, or (mode 1) a listed
// expert is unknown; E_FAIL when called from an expert's Initialize while the experts are
// being loaded. On failure *framework is null.
ZRSYS_API HRESULT zrsysInstantiateFramework3(int createLocal, const WCHAR* remoteTarget, vqSysFilterMode mode,
                                             const WCHAR* expertNames, IvqSysFramework** framework);
// zrsysInstantiateFramework3(createLocal, remoteTarget, 2, null, framework): every expert.
ZRSYS_API HRESULT zrsysInstantiateFramework2(int createLocal, const WCHAR* remoteTarget,
                                             IvqSysFramework** framework);
// zrsysInstantiateFramework3(1, null, 2, null, framework): the local system, every expert.
ZRSYS_API HRESULT zrsysInstantiateFramework(IvqSysFramework** framework);

// A null-terminated array of nine texts "nZRVersion_<key>=<value>" (keys CompanyName,
// LegalCopyright, ProductName, OriginalFilename, FileDescription, ProductVersion, FileVersion,
// InternalName, Comments), static and read-only: never freed. Never fails.
ZRSYS_API const char* const* nZRVersion_ZROSTRA_FRAMEWORK_getVersionStringArray();

#endif  // ZROSTRA_VQSYSFRAMEWORK_H
