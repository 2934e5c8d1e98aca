// The local implementation: construction around the expert manager, the operations answered
// without experts, and the form in which expert bags are kept. The operations that ask the
// experts live beside it.
#include "framework/SysFrameworkLocal.h"

#include "com/ZRComObject.h"
#include "property/CvqDynamicPropertyBag.h"
#include "vqSysAttributeTags.h"

SysFrameworkLocal::SysFrameworkLocal(SysFramework* owner, vqSysFilterMode mode, const NameList& expertNames)
    : owner_(owner) {
    // On a failure the reference the manager call may already have stored is given back as
    // manager_ is destroyed on the way out.
    ThrowIfFailed(ExpertManager::SingletonManager(manager_, mode, expertNames));
}

SysFrameworkLocal::~SysFrameworkLocal() = default;

IvqSysPropertyBag4* SysFrameworkLocal::AsPropertyBag4(IvqSysPropertyBag* bag) {
    if (bag == nullptr) ThrowIfFailed(E_POINTER);
    if (IvqSysPropertyBag4* same = ComQueryInterface<IvqSysPropertyBag4>(IID_IvqSysPropertyBag4, bag)) {
        return same;
    }
    CZRComObject<CvqDynamicPropertyBag>* copy = CvqDynamicPropertyBag::Create();
    const HRESULT hr = copy->CopyProperties(bag);
    if (FAILED(hr)) {
        copy->Release();
        ThrowIfFailed(hr);
    }
    return copy;
}

IvqSysPropertyBag4* SysFrameworkLocal::TakeAsPropertyBag4(zr::trace::ContainedPtr<IvqSysPropertyBag>& bag) {
    if (CvqDynamicPropertyBag* own = CvqDynamicPropertyBag::FromInterface(bag.Get())) {
        bag.Detach();
        return own;
    }
    return AsPropertyBag4(bag.Get());
}

HRESULT SysFrameworkLocal::RegisterNotificationCallback(const Halden::CzrSystemUrl&,
                                                        NotifyManagerBase** manager) {
    if (manager == nullptr) return E_POINTER;
    *manager = nullptr;
    // The notification manager is handed a counted reference of its own to the expert manager.
    zr::kel::SmartPtr<ExpertManager> reference(manager_);
    NotifyManagerLocal* local = nullptr;
    const HRESULT hr = NotifyManagerLocal::GetInstance(reference, &local);
    *manager = local;
    return hr;
}

HRESULT SysFrameworkLocal::Login(const Halden::CzrSystemUrl&, const OLECHAR*, const OLECHAR*) {
    return S_OK;
}

HRESULT SysFrameworkLocal::ReadDriverNames(IvqSysPropertyBag* bag, OLECHAR** expertItemName,
                                           OLECHAR** expertUserAlias) {
    // An expert that succeeds without handing out a bag reports no item: its names cannot be
    // read.
    if (bag == nullptr) return vqSysErr_PropertyNotFound;
    const HRESULT hr = bag->GetStringProperty(vqSysAttrTag_DriverItemId0, expertItemName);
    bag->GetStringProperty(vqSysAttrTag_DriverUserAlias0, expertUserAlias);
    return hr;
}
