// The expert side: the interfaces a plug-in expert implements, the enumerations they carry and
// the type of the factory a plug-in exports.
//
// The object a factory returns serves as both IvqSysExpertInfo and IvqSysExpert; every other
// interface here is optional, asked for with QueryInterface when an operation needs it and
// released after use. An expert sees only its own item names. Every string it hands out
// through an OLECHAR** output is a new length-prefixed string owned by the receiver; every
// interface pointer it hands out carries one reference.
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
    virtual HRESULT Initialize() = 0;
    virtual HRESULT Finalize() = 0;
    // Adds one bag per item of the expert to `results`.
    virtual HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection* results) = 0;
    virtual HRESULT SearchForItemNames(IvqSysEnumStringList** results) = 0;
    virtual HRESULT GetPropertiesOfItem(const WCHAR* itemName, IvqSysPropertyBag** bag) = 0;
    // Reads the numTags tags of `tags` of the item afresh.
    virtual HRESULT PopulateOrRefreshProperties(const WCHAR* itemName, DWORD numTags,
                                                const vqSysAttributeTagID* tags, BOOL allowAsyncNotification,
                                                IvqSysPropertyBag** bag) = 0;
};

struct IvqSysExpert2 : IvqSysExpert {
    virtual HRESULT SetPreferredLocale(vqSysLocale locale) = 0;
    virtual HRESULT RenameAlias(const WCHAR* itemName, const WCHAR* newName, vqSysRenameValidationMode mode,
                                BOOL* conflictExisted, OLECHAR** conflictChangedName) = 0;
    virtual HRESULT ValidatePropertyChanges(const WCHAR* itemName, IvqSysPropertyBag2* bag,
                                            IvqSysEnumPropertyTag** validatedTags,
                                            OLECHAR** detailedResult) = 0;
    virtual HRESULT PersistPropertyChanges(const WCHAR* itemName, IvqSysPropertyBag2* bag,
                                           BOOL* requiresRestart) = 0;
};

struct IvqSysExpert3 : IvqSysExpert2 {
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

// The factory a plug-in exports under the name its INI section gives: a new expert with one
// reference.
using ExpertFactoryFunc = HRESULT (*)(IvqSysExpert** expert);

#endif  // ZROSTRA_VQSYSEXPERT_H
