// The operations of the local implementation that are not served yet: each answers E_NOTIMPL,
// after clearing the outputs it is handed on from the client. An operation leaves this list
// when it is implemented, keeping the clearing of those outputs as its first step.
#include "framework/SysFrameworkLocal.h"

using Halden::CzrSystemUrl;

// The URL, the name lists and the reset mode are unnamed because nothing reads them: no expert is
// looked up, so a malformed item gets the same answer as a good one.
HRESULT SysFrameworkLocal::PerformDeviceReset(const CzrSystemUrl&, const NameList&, const NameList&,
                                              vqSysItemResetMode, BOOL* dependentItemsDeleted,
                                              OLECHAR** detailedResult) {
    ClearPassedOnOutput(dependentItemsDeleted);
    // A string output left as it came could hold a stale pointer, which a client that frees its
    // outputs even after a failure would then release.
    ClearPassedOnOutput(detailedResult);
    // The failure is returned, not thrown as GetPropertiesOfItem does with a null bag. E_NOTIMPL
    // is 0x80004001, negative as an HRESULT, so a test such as hr >= 0 takes it as a failure.
    return E_NOTIMPL;
}

HRESULT SysFrameworkLocal::DiagnosticSelfTest(const CzrSystemUrl&, const NameList&, const NameList&,
                                              vqSysSelfTestMode, OLECHAR** detailedResult) {
    ClearPassedOnOutput(detailedResult);
    return E_NOTIMPL;
}

HRESULT SysFrameworkLocal::DiagnosticSelfCalibrate(const CzrSystemUrl&, const NameList&, const NameList&,
                                                   OLECHAR** detailedResult) {
    ClearPassedOnOutput(detailedResult);
    return E_NOTIMPL;
}

// Both name lists arrive by value, so code here can change its copies without touching the
// caller's. The bag is neither read nor changed, and the BOOL output keeps its earlier value.
HRESULT SysFrameworkLocal::PersistPropertyChanges(const CzrSystemUrl&, NameList, NameList,
                                                  IvqSysPropertyBag2*, BOOL, BOOL, BOOL*,
                                                  OLECHAR** detailedResult) {
    ClearPassedOnOutput(detailedResult);
    return E_NOTIMPL;
}

HRESULT SysFrameworkLocal::BeginFirmwareChange(const CzrSystemUrl&, const NameList&, const NameList&, BOOL,
                                               vqSysFirmwareOperation, const OLECHAR*, DWORD,
                                               IvqSysBinaryImage*, OLECHAR** itemUri,
                                               OLECHAR** requestTokenID) {
    // Both strings are cleared before the return, so no old request token can pass for that of a
    // newly begun change.
    ClearPassedOnOutput(itemUri);
    ClearPassedOnOutput(requestTokenID);
    return E_NOTIMPL;
}

// There is no output to clear here: the failure comes back at once and no background work is
// started.
HRESULT SysFrameworkLocal::UpdateFirmwareImageAsync(const CzrSystemUrl&, const NameList&, const NameList&,
                                                    const OLECHAR*, BOOL, const OLECHAR*,
                                                    IvqSysBinaryImage*) {
    return E_NOTIMPL;
}

HRESULT SysFrameworkLocal::UpdateFirmwareVersionAsync(const CzrSystemUrl&, const NameList&, const NameList&,
                                                      const OLECHAR*, BOOL, const OLECHAR*) {
    return E_NOTIMPL;
}

HRESULT SysFrameworkLocal::EraseFirmwareAsync(const CzrSystemUrl&, const NameList&, const NameList&,
                                              const OLECHAR*) {
    return E_NOTIMPL;
}

// The status and the LONG output stay as the caller set them; only the string is cleared, so the
// HRESULT must be checked before either is read.
HRESULT SysFrameworkLocal::CheckFirmwareStatus(const CzrSystemUrl&, const NameList&, const NameList&,
                                               vqSysFirmwareUpdateStatus*, LONG*, OLECHAR** detailedResult) {
    ClearPassedOnOutput(detailedResult);
    return E_NOTIMPL;
}

HRESULT SysFrameworkLocal::SetPreferredLocale(vqSysLocale) {
    return E_NOTIMPL;
}

// *resultsBag is read by the operation (a bag the caller left there receives the new item's
// properties), so only the detailed result is cleared.
HRESULT SysFrameworkLocal::CreateNewItem(const CzrSystemUrl&, const NameList&, IvqSysPropertyBag*,
                                         IvqSysEnumPropertyTag*, BOOL, OLECHAR** detailedResult,
                                         IvqSysPropertyBag**) {
    ClearPassedOnOutput(detailedResult);
    return E_NOTIMPL;
}

// Nothing is deleted, and the cleared flag agrees with that for dependent items too.
HRESULT SysFrameworkLocal::DeleteItem(const CzrSystemUrl&, const NameList&, const NameList&,
                                      vqSysDeleteValidationMode, BOOL* dependentItemsDeleted,
                                      OLECHAR** detailedResult) {
    ClearPassedOnOutput(dependentItemsDeleted);
    ClearPassedOnOutput(detailedResult);
    return E_NOTIMPL;
}

