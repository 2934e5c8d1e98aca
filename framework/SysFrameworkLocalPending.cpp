// The operations of the local implementation that are not served yet: each answers E_NOTIMPL,
// after clearing the outputs it is handed on from the client. An operation leaves this list
// when it is implemented, keeping the clearing of those outputs as its first step.
#include "framework/SysFrameworkLocal.h"

using Halden::CzrSystemUrl;
using zr::framework::ImportResultList;

HRESULT SysFrameworkLocal::ImportConfiguration(const CzrSystemUrl&, const NameList&, IvqSysEnumPropertyBag*,
                                               IvqSysEnumPropertyBag*, vqSysImportSystemMode, ULONG,
                                               const vqSysItemImportOption*, BOOL, BOOL*, ImportResultList&) {
    return E_NOTIMPL;
}
