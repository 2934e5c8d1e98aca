// The module's plain, unmangled entry points.
#include "com/ZRComObject.h"
#include "framework/SysFramework.h"
#include "experts/ExpertManager.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/PropertyBagCollection.h"
#include "vqSysDiagnostics.h"
#include "vqSysPropertyBag.h"
#include "vqSysFramework.h"
#include "vqSysPropertyBagCollection.h"

ZRSYS_API HRESULT zrsysCreatePropertyBag(IvqSysPropertyBag** bag) {
    if (bag == nullptr) return E_POINTER;
    *bag = nullptr;
    // Creation may throw, so it runs inside ZRInterfaceCall. The output was nulled first and is
    // set only after a successful creation, so after a failure the caller finds null there.
    return ZRInterfaceCall([&] {
        *bag = CvqDynamicPropertyBag::Create();
        return S_OK;
    });
}

ZRSYS_API HRESULT zrsysCreatePropertyBagCollection(IvqSysPropertyBagCollection** collection) {
    if (collection == nullptr) return E_POINTER;
    *collection = nullptr;
    return ZRInterfaceCall([&] {
        *collection = PropertyBagCollection::Create();
        return S_OK;
    });
}

// --- framework instantiation ---

ZRSYS_API HRESULT zrsysInstantiateFramework3(int createLocal, const WCHAR* remoteTarget, vqSysFilterMode mode,
                                             const WCHAR* expertNames, IvqSysFramework** framework) {
    if (framework == nullptr) return E_POINTER;
    *framework = nullptr;
    if (remoteTarget != nullptr) return E_NOTIMPL;  // whatever its text, the empty one included
    return ZRInterfaceCall([&] {
        ComPtr<IvqSysFramework9> holder;
        CZRComObject<SysFramework>* object = CreateComObjectOrThrow<SysFramework>();
        // Attach takes over the creation reference before Initialize can throw, so leaving the
        // scope early releases it. On success Detach passes that same reference to the caller
        // without another AddRef.
        holder.Attach(object);
        object->Initialize(createLocal, mode, expertNames);  // a failure destroys the object
        *framework = holder.Detach();
        return S_OK;
    });
}

ZRSYS_API HRESULT zrsysInstantiateFramework2(int createLocal, const WCHAR* remoteTarget,
                                             IvqSysFramework** framework) {
    if (framework == nullptr) return E_POINTER;
    IvqSysFramework* holder = nullptr;
    // The result goes through a local pointer that starts as null, so *framework is written on
    // every path past the null check. With createLocal 0 no implementation is made, and a request
    // for a local URI later answers E_NOTIMPL.
    const HRESULT hr = zrsysInstantiateFramework3(createLocal, remoteTarget, vqSysFilter_AnyEqual, nullptr, &holder);
    *framework = holder;
    return hr;
}

ZRSYS_API HRESULT zrsysInstantiateFramework(IvqSysFramework** framework) {
    if (framework == nullptr) return E_POINTER;
    IvqSysFramework* holder = nullptr;
    // Equals zrsysInstantiateFramework2 with createLocal 1 and no remote target: a local
    // implementation and no expert names to filter by.
    const HRESULT hr = zrsysInstantiateFramework3(1, nullptr, vqSysFilter_AnyEqual, nullptr, &holder);
    *framework = holder;
    return hr;
}

// --- diagnostics and statistics ---

ZRSYS_API HRESULT zrsysInitDiagnosticsByValue(const OLECHAR* logDirectory, DWORD lowDiskThreshold,
                                              DWORD severity, DWORD target) {
    return ZRInterfaceCall([&] {
        return ExpertManager::InitializeDiagnosticsByValue(logDirectory, lowDiskThreshold, severity, target);
    });
}

ZRSYS_API HRESULT zrsysGetExpertStatisticsA(const char* programmaticName, DWORD* loadTime, DWORD* initTime) {
    if (programmaticName == nullptr) return E_POINTER;
    return ZRInterfaceCall([&] {
        // The narrow name is widened inside the guarded call, so a failure while building the text
        // is handled like one from the lookup itself.
        return ExpertManager::GetExpertStatistics(zr::kel::WideString(programmaticName), loadTime, initTime);
    });
}
