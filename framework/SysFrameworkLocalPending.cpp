// The operations of the local implementation that are not served yet: each answers E_NOTIMPL,
// after clearing the outputs it is handed on from the client. An operation leaves this list
// when it is implemented, keeping the clearing of those outputs as its first step.
#include "framework/SysFrameworkLocal.h"

using Halden::CzrSystemUrl;
using zr::framework::ImportResultList;

HRESULT SysFrameworkLocal::PersistPropertyChanges(const CzrSystemUrl&, NameList, NameList,
                                                  IvqSysPropertyBag2*, BOOL, BOOL, BOOL*,
                                                  OLECHAR** detailedResult) {
    ClearPassedOnOutput(detailedResult);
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

HRESULT SysFrameworkLocal::ImportConfiguration(const CzrSystemUrl&, const NameList&, IvqSysEnumPropertyBag*,
                                               IvqSysEnumPropertyBag*, vqSysImportSystemMode, ULONG,
                                               const vqSysItemImportOption*, BOOL, BOOL*, ImportResultList&) {
    return E_NOTIMPL;
}
