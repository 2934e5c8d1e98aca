// The expert side: the interfaces a plug-in expert implements, the enumerations they carry and
// the type of the factory a plug-in exports.
//
// The object a factory returns serves as both IvqSysExpertInfo and IvqSysExpert; every other
// interface here is optional, asked for with QueryInterface when an operation needs it and
// released after use. An expert sees only its own item names. Every string it hands out
// through an OLECHAR** output is a new length-prefixed string owned by the receiver; every
// interface pointer it hands out carries one reference. Pointers the framework passes in are
// borrowed for the call: an expert that keeps one takes a reference of its own.
//
// Answers. An expert that does not serve a request answers E_NOTIMPL, or vqSysErr_ItemNotFound
// when the item is not its own; the framework then asks the next expert. Any other answer,
// success or failure, counts as the expert's handling of the request. An exception must not
// leave an expert method: the framework contains it as E_UNEXPECTED.
//
// Threads. The framework calls an expert on its clients' threads, possibly several at once;
// the factory, Initialize and Finalize run under the framework's loading lock, so they must not
// wait for another thread that loads or searches.
#ifndef ZROSTRA_VQSYSEXPERT_H
#define ZROSTRA_VQSYSEXPERT_H

#include "vqSysEnumerators.h"
#include "vqSysExpertInfo.h"
#include "vqSysNotification.h"
#include "vqSysPropertyBag.h"
#include "vqSysUnknown.h"

struct IvqSysPropertyBagCollection;

// A locale identifier; 0 stands for the system default.
enum vqSysLocale : int32_t {
    vqSysLocale_SystemDefault = 0,
    vqSysLocale_English = 1033,
    vqSysLocale_Japanese = 1041,
    vqSysLocale_ChineseSimplified = 2052,
};

// The meaning of the values of the following enumerations belongs to the experts; the framework
// checks the ranges given and passes the values on unchanged.

// How an alias rename is validated: a set of three bits (0 to 7).
enum vqSysRenameValidationMode : int32_t {};
// How an item deletion is validated: -1 to 2.
enum vqSysDeleteValidationMode : int32_t {};
// The kind of self-test: 0 to 2.
enum vqSysSelfTestMode : int32_t {};
// The kind of reset: 0 to 1.
enum vqSysItemResetMode : int32_t {};
// The kind of firmware change begun: 0 to 3.
enum vqSysFirmwareOperation : int32_t {};
// The state of a firmware change. The framework starts from 1 and reports it when no expert
// reported anything; a 2 gives way to any other state that a later expert reports.
enum vqSysFirmwareUpdateStatus : int32_t {};

// A firmware image, handed by a client to an expert untouched: the framework calls none of its
// methods, and it has no identifier in the system.
struct IvqSysBinaryImage : IUnknown {};

struct IvqSysExpert : IvqSysExpertInfo {
    // Called once after the factory, before any request; a failure fails the expert's load (it
    // is released without Finalize and never loaded again while the framework stays loaded).
    virtual HRESULT Initialize() = 0;
    // Called once when the last framework object goes, before the last Release, only when
    // Initialize succeeded. The answer is not used.
    virtual HRESULT Finalize() = 0;
    // Adds one bag per item of the expert to `results` (bags from zrsysCreatePropertyBag; the
    // collection takes its own reference). Each bag carries at least vqSysAttrTag_NumberOfDrivers
    // (Integer, 1) and the expert's slot 0: vqSysAttrTag_DriverItemId0 (its item name) and
    // vqSysAttrTag_DriverPrecedence0 (Integer); a bag the framework's validation refuses is
    // dropped silently. S_OK, or S_FALSE when it has no item; a failure contributes nothing.
    virtual HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection* results) = 0;
    // The expert's item names (S_OK and *results with one reference); the framework makes the
    // item URIs from them.
    virtual HRESULT SearchForItemNames(IvqSysEnumStringList** results) = 0;
    // The full bag of the item `itemName` (its item name or its user alias) in *bag, with one
    // reference; vqSysErr_ItemNotFound when it is not the expert's. The bag names the item in
    // vqSysAttrTag_DriverItemId0 and passes the same validation as a search's bags.
    virtual HRESULT GetPropertiesOfItem(const WCHAR* itemName, IvqSysPropertyBag** bag) = 0;
    // Reads the numTags tags of `tags` of the item afresh into a new bag (*bag, one reference);
    // S_OK, S_FALSE when nothing changed, vqSysErr_RefreshSoftFailure for a partial answer
    // that still counts, vqSysErr_ItemNotFound when it is not the expert's.
    virtual HRESULT PopulateOrRefreshProperties(const WCHAR* itemName, DWORD numTags,
                                                const vqSysAttributeTagID* tags, BOOL allowAsyncNotification,
                                                IvqSysPropertyBag** bag) = 0;
};

struct IvqSysExpert2 : IvqSysExpert {
    // The locale for the expert's texts (1033, 1041 or 2052); called once at load with the
    // system's default, and again when a client sets one.
    virtual HRESULT SetPreferredLocale(vqSysLocale locale) = 0;
    // Gives the item the user alias `newName`. When another item had to change its alias to
    // resolve a conflict, *conflictExisted is TRUE and *conflictChangedName names that item
    // (the framework frees it).
    virtual HRESULT RenameAlias(const WCHAR* itemName, const WCHAR* newName, vqSysRenameValidationMode mode,
                                BOOL* conflictExisted, OLECHAR** conflictChangedName) = 0;
    // Which of the bag's changed tags the expert accepts: S_OK with *validatedTags (one
    // reference) listing them; S_FALSE or E_NOTIMPL when it accepts none; a failure (such as
    // vqSysErr_ValidationRejected1) refuses the whole change. Nothing is written yet.
    virtual HRESULT ValidatePropertyChanges(const WCHAR* itemName, IvqSysPropertyBag2* bag,
                                            IvqSysEnumPropertyTag** validatedTags,
                                            OLECHAR** detailedResult) = 0;
    // Writes the changes it validated; *requiresRestart TRUE when they take effect only after
    // a restart.
    virtual HRESULT PersistPropertyChanges(const WCHAR* itemName, IvqSysPropertyBag2* bag,
                                           BOOL* requiresRestart) = 0;
};

struct IvqSysExpert3 : IvqSysExpert2 {
    // The tags of the item that a search does not fetch and an export refreshes; without this
    // interface the framework uses a default list.
    virtual HRESULT GetDelayedTags(const WCHAR* itemName, IvqSysEnumPropertyTag** delayedTags) = 0;
};

struct IvqSysExpertFirmware : IUnknown {
    virtual HRESULT BeginFirmwareChange(const WCHAR* itemName, BOOL stopTasksAutomatically,
                                        DWORD imageLengthInBytes, OLECHAR** requestTokenID) = 0;
    virtual HRESULT UpdateFirmwareImageAsync(const WCHAR* itemName, const WCHAR* requestTokenID,
                                             BOOL alwaysOverwrite, const WCHAR* imageName,
                                             IvqSysBinaryImage* imageContent) = 0;
    virtual HRESULT UpdateFirmwareVersionAsync(const WCHAR* itemName, const WCHAR* requestTokenID,
                                               BOOL alwaysOverwrite, const WCHAR* firmwareVersion) = 0;
    virtual HRESULT EraseFirmwareAsync(const WCHAR* itemName, const WCHAR* requestTokenID) = 0;
    virtual HRESULT CheckFirmwareStatus(const WCHAR* itemName, vqSysFirmwareUpdateStatus* state,
                                        LONG* percentComplete, OLECHAR** detailedResult) = 0;
};

struct IvqSysExpertFirmware2 : IvqSysExpertFirmware {
    virtual HRESULT BeginFirmwareChange2(const WCHAR* itemName, BOOL stopTasksAutomatically,
                                         vqSysFirmwareOperation operationMode,
                                         const WCHAR* imageFileExtension, DWORD imageTotalLengthInBytes,
                                         IvqSysBinaryImage* imageHeader, OLECHAR** requestTokenID) = 0;
};

struct IvqSysExpertDiagnostic : IUnknown {
    virtual HRESULT PerformDeviceReset(const WCHAR* itemName, DWORD mode) = 0;
    virtual HRESULT DiagnosticSelfTest(const WCHAR* itemName, vqSysSelfTestMode mode,
                                       OLECHAR** detailedResult) = 0;
    virtual HRESULT DiagnosticSelfCalibrate(const WCHAR* itemName, OLECHAR** detailedResult) = 0;
};

struct IvqSysExpertDiagnostic2 : IvqSysExpertDiagnostic {
    virtual HRESULT PerformDeviceReset2(const WCHAR* itemName, vqSysItemResetMode mode,
                                        BOOL* dependentItemsDeleted, OLECHAR** detailedResult) = 0;
};

// Creating and deleting items. ValidateCreateNewProperties answers S_OK with the tags it
// accepts, or vqSysErr_CreateNotHandled (like E_NOTIMPL) when it does not create such items;
// CreateNewItem hands the new item's bag out (one reference), which must pass validation.
struct IvqSysExpertCreateDelete : IUnknown {
    virtual HRESULT ValidateCreateNewProperties(IvqSysPropertyBag* inputBag,
                                                IvqSysEnumPropertyTag** validatedTags,
                                                OLECHAR** detailedResult) = 0;
    virtual HRESULT CreateNewItem(IvqSysPropertyBag* inputBag, OLECHAR** detailedResult,
                                  IvqSysPropertyBag** resultsBag) = 0;
    virtual HRESULT DeleteItem(const WCHAR* itemName, vqSysDeleteValidationMode mode,
                               BOOL* dependentItemsDeleted, OLECHAR** detailedResult) = 0;
};

struct IvqSysExpertImportExport : IUnknown {
    virtual HRESULT GetImportableTags(const WCHAR* itemName, IvqSysEnumPropertyTag** importableTags) = 0;
    // The expert's item that best matches the bag, other candidates, and the create-new modes
    // it supports for an item without a match.
    virtual HRESULT GetMatchingItems(IvqSysPropertyBag2* bagToMatch, OLECHAR** bestMatchItem,
                                     IvqSysEnumStringList** possibleMatchItems,
                                     DWORD* supportedCreateNewModes) = 0;
    virtual HRESULT PersistPropertyChanges2(const WCHAR* itemName, IvqSysPropertyBag2* bag,
                                            BOOL* requiresRestart, OLECHAR** detailedResult) = 0;
};

struct IvqSysExpertPlugPlay : IUnknown {
    // The framework's sink for the expert's reports, or null to stop reporting. The expert
    // keeps a reference of its own to a sink it keeps.
    virtual HRESULT SetNotificationHandler(IvqSysFrameworkNotificationHandler* handler) = 0;
};

// The factory a plug-in exports under the name its INI section gives ("ExpertFactory"): a new
// expert in *expert with one reference, and S_OK. Export it extern "C" with default
// visibility; anything else the module holds may stay hidden. A failure fails the expert's
// load.
using ExpertFactoryFunc = HRESULT (*)(IvqSysExpert** expert);

#endif  // ZROSTRA_VQSYSEXPERT_H
