// The traced expert calls of SysFrameworkLocal, inline: with the trace off each costs one test
// of the trace mask beside the expert's own call. Included by SysFrameworkLocal.h.
//
// Each names its signature text as it appears in the trace records, its entry arguments
// (after "plugin") and its exit arguments (after "hr"). An argument named "*x" prints what the
// call left in the caller's output x ("(NULL)" for a null output); "importableTags" and
// "delayedTags" print the output pointer itself; "tags[0]" is the first requested tag.
#ifndef ZR_FRAMEWORK_SYSFRAMEWORKLOCALEXPERTCALLS_H
#define ZR_FRAMEWORK_SYSFRAMEWORKLOCALEXPERTCALLS_H

#include "framework/TracedExpertCall.h"

// Forwards single calls to an expert, wrapping each one in TraceExpertCall. A member hands over
// the signature text, the expert's record and three lambdas: one makes the call, one builds the
// entry arguments and one builds the exit arguments. The HRESULT of the wrapped call travels back
// to the operation that asked, and outputs go straight through the caller's pointers. Members that
// take an interface pointer use it as given, while those that take only the record reach the
// expert through ExpertOf. GetPropertiesOfItem alone adds work of its own, reading two names out
// of the returned bag. All are static and keep nothing between calls.
inline HRESULT SysFrameworkLocal::GetImportableTags(PluginData* plugin, IvqSysExpertImportExport* expert,
                                                    const WCHAR* itemName,
                                                    IvqSysEnumPropertyTag** importableTags) {
    using namespace zr::framework;
    // The arguments are wrapped in lambdas so that they are built only when a record is written,
    // which keeps the cost low with the trace off. The lambdas capture by copy, but what they copy
    // is the pointers: the exit lambda therefore sees what the expert stored through them. Copying
    // an interface pointer takes no reference, so the caller must hold the expert interface until
    // the call returns.
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::GetImportableTags(PluginData*, IvqSysExpertImportExport*, const WCHAR*, "
        "IvqSysEnumPropertyTag**)",
        plugin, [=] { return expert->GetImportableTags(itemName, importableTags); },
        [=] { return TraceArgs(TraceArg("itemName", itemName)); },
        [=] { return TraceArgs(TraceArg("importableTags", importableTags)); });
}

// Needs IvqSysExpert3, so the calling operation must already have obtained that interface from the
// expert; no check for null is made here before the pointer is used.
inline HRESULT SysFrameworkLocal::GetDelayedTags(PluginData* plugin, IvqSysExpert3* expert,
                                                 const WCHAR* itemName, IvqSysEnumPropertyTag** delayedTags) {
    using namespace zr::framework;
    // The signature text is written by hand and the compiler does not compare it with the
    // declaration. Whoever changes a parameter must change the text too, or the records will name
    // a signature that no longer exists.
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::GetDelayedTags(PluginData*, IvqSysExpert3*, const WCHAR*, "
        "IvqSysEnumPropertyTag**)",
        plugin, [=] { return expert->GetDelayedTags(itemName, delayedTags); },
        [=] { return TraceArgs(TraceArg("itemName", itemName)); },
        [=] { return TraceArgs(TraceArg("delayedTags", delayedTags)); });
}

// Hands back three results at once. The string and the enumerator are neither copied nor released
// here, so whatever ownership the expert passes out goes directly to the calling operation.
inline HRESULT SysFrameworkLocal::GetMatchingItems(PluginData* plugin, IvqSysExpertImportExport* expert,
                                                   IvqSysPropertyBag2* bagToMatch, OLECHAR** bestMatchItem,
                                                   IvqSysEnumStringList** possibleMatchItems,
                                                   DWORD* supportedCreateNewModes) {
    using namespace zr::framework;
    // The call and the exit arguments need several lines and so have lambdas laid out in blocks;
    // the order of arguments to TraceExpertCall is the same as in the shorter members.
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::GetMatchingItems(PluginData*, IvqSysExpertImportExport*, "
        "IvqSysPropertyBag2*, OLECHAR**, IvqSysEnumStringList**, DWORD*)",
        plugin,
        [=] {
            // The pointers go to the expert exactly as received, including null ones, so whether
            // an output may be omitted is decided by the expert's method and not here.
            return expert->GetMatchingItems(bagToMatch, bestMatchItem, possibleMatchItems,
                                            supportedCreateNewModes);
        },
        [=] { return TraceArgs(TraceArg("bagToMatch", bagToMatch)); },
        [=] {
            // TraceOut is given the address of each output and reads through it, whereas TraceArg
            // takes the value itself. Using TraceArg here would record where the caller's
            // variables are instead of what the expert put in them.
            return TraceArgs(TraceOut("*bestMatchItem", bestMatchItem),
                             TraceOut("*possibleMatchItems", possibleMatchItems),
                             TraceOut("*supportedCreateNewModes", supportedCreateNewModes));
        });
}

// This static overload shares its name with the virtual operation and is told apart by its first
// parameter, a PluginData* instead of a URL. The virtual one accepts lists of experts and items;
// this one deals with one item of one expert.
inline HRESULT SysFrameworkLocal::DeleteItem(PluginData* plugin, IvqSysExpertCreateDelete* expert,
                                             const WCHAR* itemName, vqSysDeleteValidationMode mode,
                                             BOOL* dependentItemsDeleted, OLECHAR** detailedResult) {
    using namespace zr::framework;
    // The full parameter list in the signature text is what distinguishes these records from
    // anything logged for the overload of the same name.
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::DeleteItem(PluginData*, IvqSysExpertCreateDelete*, const WCHAR*, "
        "vqSysDeleteValidationMode, BOOL*, OLECHAR**)",
        plugin, [=] { return expert->DeleteItem(itemName, mode, dependentItemsDeleted, detailedResult); },
        [=] { return TraceArgs(TraceArg("itemName", itemName), TraceArg("mode", mode)); },
        [=] {
            // Both outputs are read after the call even if the expert failed or never wrote them.
            // They must hold a defined value beforehand, because a leftover pointer in
            // *detailedResult would be followed as text when the record is printed.
            return TraceArgs(TraceOut("*dependentItemsDeleted", dependentItemsDeleted),
                             TraceOut("*detailedResult", detailedResult));
        });
}

// Also an overload of a virtual operation, selected by the leading PluginData*. It has no
// validateOnly parameter: checking without creating is a separate expert method, reached through
// ValidateCreateNewProperties.
inline HRESULT SysFrameworkLocal::CreateNewItem(PluginData* plugin, IvqSysExpertCreateDelete* expert,
                                                IvqSysPropertyBag* inputBag, OLECHAR** detailedResult,
                                                IvqSysPropertyBag** resultsBag) {
    using namespace zr::framework;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::CreateNewItem(PluginData*, IvqSysExpertCreateDelete*, "
        "IvqSysPropertyBag*, OLECHAR**, IvqSysPropertyBag**)",
        plugin, [=] { return expert->CreateNewItem(inputBag, detailedResult, resultsBag); },
        [=] { return TraceArgs(TraceArg("inputBag", inputBag)); },
        [=] {
            // A bag the expert stored in *resultsBag stays there whatever the result code, and no
            // reference is added or given back here. The caller has to deal with it on the failure
            // path as well.
            return TraceArgs(TraceOut("*detailedResult", detailedResult),
                             TraceOut("*resultsBag", resultsBag));
        });
}

// The last two parameters stand in the opposite order to the expert's method, so this member
// cannot be treated as a plain pass-through when its arguments are edited.
// ValidatePropertyChanges, by contrast, takes the tags before the detailed result, as its expert
// method does.
inline HRESULT SysFrameworkLocal::ValidateCreateNewProperties(PluginData* plugin,
                                                              IvqSysExpertCreateDelete* expert,
                                                              IvqSysPropertyBag* inputBag,
                                                              OLECHAR** detailedResult,
                                                              IvqSysEnumPropertyTag** validatedTags) {
    using namespace zr::framework;
    // The call lambda is where the two outputs change places. Their types differ (OLECHAR** and
    // IvqSysEnumPropertyTag**), so passing them in the wrong order fails to compile instead of
    // mixing up the results.
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::ValidateCreateNewProperties(PluginData*, IvqSysExpertCreateDelete*, "
        "IvqSysPropertyBag*, OLECHAR**, IvqSysEnumPropertyTag**)",
        plugin, [=] { return expert->ValidateCreateNewProperties(inputBag, validatedTags, detailedResult); },
        [=] { return TraceArgs(TraceArg("inputBag", inputBag)); },
        [=] {
            // The exit record follows this member's own parameter order, detailed result first,
            // and not the order in which the expert receives them.
            return TraceArgs(TraceOut("*detailedResult", detailedResult),
                             TraceOut("*validatedTags", validatedTags));
        });
}

// Takes no request token, unlike the erase and update calls: the item name alone tells the expert
// which status is wanted.
inline HRESULT SysFrameworkLocal::CheckFirmwareStatus(PluginData* plugin, IvqSysExpertFirmware* expert,
                                                      const WCHAR* itemName, vqSysFirmwareUpdateStatus* state,
                                                      LONG* percentComplete, OLECHAR** detailedResult) {
    using namespace zr::framework;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::CheckFirmwareStatus(PluginData*, IvqSysExpertFirmware*, const WCHAR*, "
        "vqSysFirmwareUpdateStatus*, LONG*, OLECHAR**)",
        plugin, [=] { return expert->CheckFirmwareStatus(itemName, state, percentComplete, detailedResult); },
        [=] { return TraceArgs(TraceArg("itemName", itemName)); },
        [=] {
            // The state and the percentage are printed whether or not the expert filled them in,
            // so on a failure the record may show just what the caller had placed there before the
            // call.
            return TraceArgs(TraceOut("*state", state), TraceOut("*percentComplete", percentComplete),
                             TraceOut("*detailedResult", detailedResult));
        });
}

// The token is an input here, so it appears in the entry record. In the two BeginFirmwareChange
// members it is an output and is therefore printed at exit.
inline HRESULT SysFrameworkLocal::EraseFirmwareAsync(PluginData* plugin, IvqSysExpertFirmware* expert,
                                                     const WCHAR* itemName, const WCHAR* requestTokenID) {
    using namespace zr::framework;
    // With no outputs to show, the exit lambda captures nothing and returns an empty argument
    // list; the HRESULT is all the caller and the exit record learn from this call.
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::EraseFirmwareAsync(PluginData*, IvqSysExpertFirmware*, const WCHAR*, "
        "const WCHAR*)",
        plugin, [=] { return expert->EraseFirmwareAsync(itemName, requestTokenID); },
        [=] { return TraceArgs(TraceArg("itemName", itemName), TraceArg("requestTokenID", requestTokenID)); },
        [] { return TraceArgs(); });
}

// Names the firmware by a version text, where UpdateFirmwareImageAsync supplies an image name and
// an image object. Both take the same token and overwrite flag, and both go through
// IvqSysExpertFirmware.
inline HRESULT SysFrameworkLocal::UpdateFirmwareVersionAsync(PluginData* plugin, IvqSysExpertFirmware* expert,
                                                             const WCHAR* itemName,
                                                             const WCHAR* requestTokenID,
                                                             BOOL alwaysOverwrite,
                                                             const WCHAR* firmwareVersion) {
    using namespace zr::framework;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::UpdateFirmwareVersionAsync(PluginData*, IvqSysExpertFirmware*, "
        "const WCHAR*, const WCHAR*, BOOL, const WCHAR*)",
        plugin,
        [=] {
            // Item name, token and version are all const WCHAR*, so the compiler would accept them
            // in a wrong order; check the positions against the expert's method when editing.
            return expert->UpdateFirmwareVersionAsync(itemName, requestTokenID, alwaysOverwrite,
                                                      firmwareVersion);
        },
        [=] {
            return TraceArgs(TraceArg("itemName", itemName), TraceArg("requestTokenID", requestTokenID),
                             TraceArg("alwaysOverwrite", alwaysOverwrite),
                             TraceArg("firmwareVersion", firmwareVersion));
        },
        [] { return TraceArgs(); });
}

// The image object is passed on without an added reference. An expert that goes on using it after
// returning must take its own, as COM's counting rules require of a callee that keeps an interface
// pointer.
inline HRESULT SysFrameworkLocal::UpdateFirmwareImageAsync(PluginData* plugin, IvqSysExpertFirmware* expert,
                                                           const WCHAR* itemName, const WCHAR* requestTokenID,
                                                           BOOL alwaysOverwrite, const WCHAR* imageName,
                                                           IvqSysBinaryImage* imageContent) {
    using namespace zr::framework;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::UpdateFirmwareImageAsync(PluginData*, IvqSysExpertFirmware*, "
        "const WCHAR*, const WCHAR*, BOOL, const WCHAR*, IvqSysBinaryImage*)",
        plugin,
        [=] {
            return expert->UpdateFirmwareImageAsync(itemName, requestTokenID, alwaysOverwrite, imageName,
                                                    imageContent);
        },
        [=] {
            return TraceArgs(TraceArg("itemName", itemName), TraceArg("requestTokenID", requestTokenID),
                             TraceArg("alwaysOverwrite", alwaysOverwrite), TraceArg("imageName", imageName),
                             TraceArg("imageContent", imageContent));
        },
        [] { return TraceArgs(); });
}

// The fuller form, for experts that offer IvqSysExpertFirmware2: it carries the operation, the
// file extension and the image header, none of which BeginFirmwareChange can pass on.
inline HRESULT SysFrameworkLocal::BeginFirmwareChange2(
    PluginData* plugin, IvqSysExpertFirmware2* expert, const WCHAR* itemName, BOOL stopTasksAutomatically,
    vqSysFirmwareOperation operationMode, const WCHAR* imageFileExtension, DWORD imageTotalLengthInBytes,
    IvqSysBinaryImage* imageHeader, OLECHAR** requestTokenID) {
    using namespace zr::framework;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::BeginFirmwareChange2(PluginData*, IvqSysExpertFirmware2*, const WCHAR*, "
        "BOOL, vqSysFirmwareOperation, const WCHAR*, DWORD, IvqSysBinaryImage*, OLECHAR**)",
        plugin,
        [=] {
            return expert->BeginFirmwareChange2(itemName, stopTasksAutomatically, operationMode,
                                                imageFileExtension, imageTotalLengthInBytes, imageHeader,
                                                requestTokenID);
        },
        [=] {
            // All the inputs are recorded at entry, so they are on record even when the expert
            // fails or throws; just the token has to wait for the exit record.
            return TraceArgs(
                TraceArg("itemName", itemName), TraceArg("stopTasksAutomatically", stopTasksAutomatically),
                TraceArg("operationMode", operationMode), TraceArg("imageFileExtension", imageFileExtension),
                TraceArg("imageTotalLengthInBytes", imageTotalLengthInBytes),
                TraceArg("imageHeader", imageHeader));
        },
        [=] { return TraceArgs(TraceOut("*requestTokenID", requestTokenID)); });
}

// The older form on IvqSysExpertFirmware tells the expert just the image length and whether to
// stop tasks. A caller falling back to it must itself handle the operation, extension and header,
// since the expert never sees them.
inline HRESULT SysFrameworkLocal::BeginFirmwareChange(PluginData* plugin, IvqSysExpertFirmware* expert,
                                                      const WCHAR* itemName, BOOL stopTasksAutomatically,
                                                      DWORD imageLengthInBytes, OLECHAR** requestTokenID) {
    using namespace zr::framework;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::BeginFirmwareChange(PluginData*, IvqSysExpertFirmware*, const WCHAR*, "
        "BOOL, DWORD, OLECHAR**)",
        plugin,
        [=] {
            return expert->BeginFirmwareChange(itemName, stopTasksAutomatically, imageLengthInBytes,
                                               requestTokenID);
        },
        [=] {
            return TraceArgs(TraceArg("itemName", itemName),
                             TraceArg("stopTasksAutomatically", stopTasksAutomatically),
                             TraceArg("imageLengthInBytes", imageLengthInBytes));
        },
        [=] { return TraceArgs(TraceOut("*requestTokenID", requestTokenID)); });
}

inline HRESULT SysFrameworkLocal::DiagnosticSelfCalibrate(PluginData* plugin, IvqSysExpertDiagnostic* expert,
                                                          const WCHAR* itemName, OLECHAR** detailedResult) {
    using namespace zr::framework;
    // The detailed result is a string the expert may leave unset, which is why the operations
    // clear the client's variable before coming here; the exit lambda reads it in any case.
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::DiagnosticSelfCalibrate(PluginData*, IvqSysExpertDiagnostic*, "
        "const WCHAR*, OLECHAR**)",
        plugin, [=] { return expert->DiagnosticSelfCalibrate(itemName, detailedResult); },
        [=] { return TraceArgs(TraceArg("itemName", itemName)); },
        [=] { return TraceArgs(TraceOut("*detailedResult", detailedResult)); });
}

// Differs from the calibration call by its mode, which is handed on unexamined: a value the expert
// does not support has to be refused by the expert.
inline HRESULT SysFrameworkLocal::DiagnosticSelfTest(PluginData* plugin, IvqSysExpertDiagnostic* expert,
                                                     const WCHAR* itemName, vqSysSelfTestMode mode,
                                                     OLECHAR** detailedResult) {
    using namespace zr::framework;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::DiagnosticSelfTest(PluginData*, IvqSysExpertDiagnostic*, const WCHAR*, "
        "vqSysSelfTestMode, OLECHAR**)",
        plugin, [=] { return expert->DiagnosticSelfTest(itemName, mode, detailedResult); },
        [=] { return TraceArgs(TraceArg("itemName", itemName), TraceArg("mode", mode)); },
        [=] { return TraceArgs(TraceOut("*detailedResult", detailedResult)); });
}

// Reports dependent items and a detailed text as well as the result code, and takes the mode as
// vqSysItemResetMode, where PerformDeviceReset takes a DWORD.
inline HRESULT SysFrameworkLocal::PerformDeviceReset2(PluginData* plugin, IvqSysExpertDiagnostic2* expert,
                                                      const WCHAR* itemName, vqSysItemResetMode mode,
                                                      BOOL* dependentItemsDeleted, OLECHAR** detailedResult) {
    using namespace zr::framework;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::PerformDeviceReset2(PluginData*, IvqSysExpertDiagnostic2*, "
        "const WCHAR*, vqSysItemResetMode, BOOL*, OLECHAR**)",
        plugin,
        [=] { return expert->PerformDeviceReset2(itemName, mode, dependentItemsDeleted, detailedResult); },
        [=] { return TraceArgs(TraceArg("itemName", itemName), TraceArg("mode", mode)); },
        [=] {
            return TraceArgs(TraceOut("*dependentItemsDeleted", dependentItemsDeleted),
                             TraceOut("*detailedResult", detailedResult));
        });
}

// This form has no outputs, so after it a dependent-items flag or detailed text held by the
// calling operation still has the value that operation gave it, normally the cleared one.
inline HRESULT SysFrameworkLocal::PerformDeviceReset(PluginData* plugin, IvqSysExpertDiagnostic* expert,
                                                     const WCHAR* itemName, DWORD mode) {
    using namespace zr::framework;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::PerformDeviceReset(PluginData*, IvqSysExpertDiagnostic*, const WCHAR*, "
        "DWORD)",
        plugin, [=] { return expert->PerformDeviceReset(itemName, mode); },
        [=] { return TraceArgs(TraceArg("itemName", itemName), TraceArg("mode", mode)); },
        [] { return TraceArgs(); });
}

// Belongs to IvqSysExpertImportExport, not to IvqSysExpert2 as PersistPropertyChanges does. An
// expert may offer one interface without the other, so the caller has to ask for the one matching
// the member it calls.
inline HRESULT SysFrameworkLocal::PersistPropertyChanges2(PluginData* plugin,
                                                          IvqSysExpertImportExport* expert,
                                                          const WCHAR* itemName, IvqSysPropertyBag2* bag,
                                                          BOOL* requiresRestart, OLECHAR** detailedResult) {
    using namespace zr::framework;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::PersistPropertyChanges2(PluginData*, IvqSysExpertImportExport*, "
        "const WCHAR*, IvqSysPropertyBag2*, BOOL*, OLECHAR**)",
        plugin,
        [=] { return expert->PersistPropertyChanges2(itemName, bag, requiresRestart, detailedResult); },
        [=] { return TraceArgs(TraceArg("itemName", itemName)); },
        [=] {
            return TraceArgs(TraceOut("*requiresRestart", requiresRestart),
                             TraceOut("*detailedResult", detailedResult));
        });
}

// Without a detailed result, the HRESULT and the restart flag are all an expert can report through
// this form.
inline HRESULT SysFrameworkLocal::PersistPropertyChanges(PluginData* plugin, IvqSysExpert2* expert,
                                                         const WCHAR* itemName, IvqSysPropertyBag2* bag,
                                                         BOOL* requiresRestart) {
    using namespace zr::framework;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::PersistPropertyChanges(PluginData*, IvqSysExpert2*, const WCHAR*, "
        "IvqSysPropertyBag2*, BOOL*)",
        plugin, [=] { return expert->PersistPropertyChanges(itemName, bag, requiresRestart); },
        [=] { return TraceArgs(TraceArg("itemName", itemName)); },
        [=] { return TraceArgs(TraceOut("*requiresRestart", requiresRestart)); });
}

// Uses the same IvqSysExpert2 interface and bag type as PersistPropertyChanges, so a caller can
// check a bag and then store it through one interface pointer. Nothing here links the two calls:
// the order is up to the caller.
inline HRESULT SysFrameworkLocal::ValidatePropertyChanges(PluginData* plugin, IvqSysExpert2* expert,
                                                          const WCHAR* itemName, IvqSysPropertyBag2* bag,
                                                          IvqSysEnumPropertyTag** validatedTags,
                                                          OLECHAR** detailedResult) {
    using namespace zr::framework;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::ValidatePropertyChanges(PluginData*, IvqSysExpert2*, const WCHAR*, "
        "IvqSysPropertyBag2*, IvqSysEnumPropertyTag**, OLECHAR**)",
        plugin, [=] { return expert->ValidatePropertyChanges(itemName, bag, validatedTags, detailedResult); },
        [=] { return TraceArgs(TraceArg("itemName", itemName)); },
        [=] {
            return TraceArgs(TraceOut("*validatedTags", validatedTags),
                             TraceOut("*detailedResult", detailedResult));
        });
}

// A name conflict is reported through the two outputs beside the result code, so a caller should
// look at *conflictExisted as well as the HRESULT.
inline HRESULT SysFrameworkLocal::RenameAlias(PluginData* plugin, IvqSysExpert2* expert,
                                              const WCHAR* itemName, const WCHAR* newName,
                                              vqSysRenameValidationMode mode, BOOL* conflictExisted,
                                              OLECHAR** conflictChangedName) {
    using namespace zr::framework;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::RenameAlias(PluginData*, IvqSysExpert2*, const WCHAR*, const WCHAR*, "
        "vqSysRenameValidationMode, BOOL*, OLECHAR**)",
        plugin,
        [=] { return expert->RenameAlias(itemName, newName, mode, conflictExisted, conflictChangedName); },
        [=] {
            // The old and the new name are both const WCHAR*; recording them under separate labels
            // makes an accidental swap visible in the entry record.
            return TraceArgs(TraceArg("itemName", itemName), TraceArg("newName", newName),
                             TraceArg("mode", mode));
        },
        [=] {
            return TraceArgs(TraceOut("*conflictExisted", conflictExisted),
                             TraceOut("*conflictChangedName", conflictChangedName));
        });
}

// Concerns the expert as a whole and not one item, so there is no item name to pass or record.
inline HRESULT SysFrameworkLocal::SetPreferredLocale(PluginData* plugin, IvqSysExpert2* expert,
                                                     vqSysLocale locale) {
    using namespace zr::framework;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::SetPreferredLocale(PluginData*, IvqSysExpert2*, vqSysLocale)", plugin,
        [=] { return expert->SetPreferredLocale(locale); },
        [=] { return TraceArgs(TraceArg("locale", locale)); }, [] { return TraceArgs(); });
}

// The expert answers with a bag of its own through the output, while the virtual overload takes a
// bag to be filled. Moving the requested tags across is left to PopulateOrRefreshOnExperts.
inline HRESULT SysFrameworkLocal::PopulateOrRefreshProperties(PluginData* plugin, const WCHAR* itemName,
                                                              DWORD numTags, const vqSysAttributeTagID* tags,
                                                              BOOL allowAsyncNotification,
                                                              IvqSysPropertyBag** bag) {
    using namespace zr::framework;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::PopulateOrRefreshProperties(PluginData*, const WCHAR*, DWORD, "
        "const vqSysAttributeTagID*, BOOL, IvqSysPropertyBag**)",
        plugin,
        [=] {
            // ExpertOf is evaluated inside the lambda, so fetching the expert's pointer from the
            // record happens within the wrapped call too.
            return ExpertOf(plugin)->PopulateOrRefreshProperties(itemName, numTags, tags,
                                                                 allowAsyncNotification, bag);
        },
        [=] {
            // TraceOut serves for an input here because it prints what a pointer refers to. A
            // request for three tags is thus recorded as numTags 3 with the first tag alone; the
            // other two do not appear.
            return TraceArgs(TraceArg("itemName", itemName), TraceArg("numTags", numTags),
                             TraceOut("tags[0]", tags),
                             TraceArg("allowAsyncNotification", allowAsyncNotification));
        },
        [=] { return TraceArgs(TraceOut("*bag", bag)); });
}

inline HRESULT SysFrameworkLocal::GetPropertiesOfItem(PluginData* plugin, const WCHAR* itemName,
                                                      IvqSysPropertyBag** bag, OLECHAR** expertItemName,
                                                      OLECHAR** expertUserAlias) {
    using namespace zr::framework;
    // The names are this member's own outputs: they hold a value only when read below.
    if (expertItemName != nullptr) *expertItemName = nullptr;
    // Clearing comes before the wrapped call, so the names are null also when the expert fails or
    // throws, or when just one of them was asked for and the reading is skipped.
    if (expertUserAlias != nullptr) *expertUserAlias = nullptr;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::GetPropertiesOfItem(PluginData*, const WCHAR*, IvqSysPropertyBag**, "
        "OLECHAR**, OLECHAR**)",
        plugin,
        [=] {
            // The result is kept in a local because a later read may replace it; it is this final
            // value that the exit record and the caller receive.
            HRESULT hr = ExpertOf(plugin)->GetPropertiesOfItem(itemName, bag);
            // Any non-negative result counts as success, S_FALSE included. If the expert returns
            // S_FALSE (1) and the item name is then read with S_OK (0), the caller gets S_OK and
            // the difference is lost. A caller giving one name output or none keeps the expert's
            // own result.
            if (hr >= 0 && expertItemName != nullptr && expertUserAlias != nullptr) {
                // The conditional keeps a null output pointer from being dereferenced;
                // ReadDriverNames turns a null bag into vqSysErr_PropertyNotFound. Reading inside
                // the lambda puts an exception from the bag under the same protection as one from
                // the expert.
                hr = ReadDriverNames(bag != nullptr ? *bag : nullptr, expertItemName, expertUserAlias);
            }
            // When reading the item name fails, the call fails although *bag may hold the expert's
            // bag. It is not released here, so the caller must give it back even on a negative
            // result.
            return hr;
        },
        [=] { return TraceArgs(TraceArg("itemName", itemName)); },
        [=] {
            return TraceArgs(TraceOut("*bag", bag), TraceOut("*expertItemName", expertItemName),
                             TraceOut("*expertUserAlias", expertUserAlias));
        });
}

// The names come back as an enumerator created by the expert, whereas SearchForItemsAndProperties
// has the expert add to a collection the caller supplies.
inline HRESULT SysFrameworkLocal::SearchForItemNames(PluginData* plugin, IvqSysEnumStringList** results) {
    using namespace zr::framework;
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::SearchForItemNames(PluginData*, IvqSysEnumStringList**)", plugin,
        [=] { return ExpertOf(plugin)->SearchForItemNames(results); }, [] { return TraceArgs(); },
        [=] { return TraceArgs(TraceOut("*results", results)); });
}

// The collection belongs to the caller and may already have received some bags when the expert
// fails, so a negative result does not mean that it is empty.
inline HRESULT SysFrameworkLocal::SearchForItemsAndProperties(PluginData* plugin,
                                                              IvqSysPropertyBagCollection* results) {
    using namespace zr::framework;
    // The collection is an input pointer that the call cannot replace, so it is recorded at entry
    // and the exit record has nothing to add to the result code.
    return TraceExpertCall(
        "HRESULT SysFrameworkLocal::SearchForItemsAndProperties(PluginData*, IvqSysPropertyBagCollection*)",
        plugin, [=] { return ExpertOf(plugin)->SearchForItemsAndProperties(results); },
        [=] { return TraceArgs(TraceArg("results", results)); }, [] { return TraceArgs(); });
}

#endif  // ZR_FRAMEWORK_SYSFRAMEWORKLOCALEXPERTCALLS_H
