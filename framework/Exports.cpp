// The module's plain, unmangled entry points.
#include "com/ZRComObject.h"
#include "experts/ExpertManager.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/PropertyBagCollection.h"
#include "vqSysDiagnostics.h"
#include "vqSysPropertyBag.h"
#include "vqSysPropertyBagCollection.h"

ZRSYS_API HRESULT zrsysCreatePropertyBag(IvqSysPropertyBag** bag) {
    if (bag == nullptr) return E_POINTER;
    *bag = nullptr;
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

ZRSYS_API HRESULT zrsysInitDiagnosticsByValue(const OLECHAR* logDirectory, DWORD lowDiskThreshold,
                                              DWORD severity, DWORD target) {
    return ZRInterfaceCall([&] {
        return ExpertManager::InitializeDiagnosticsByValue(logDirectory, lowDiskThreshold, severity, target);
    });
}

ZRSYS_API HRESULT zrsysGetExpertStatisticsA(const char* programmaticName, DWORD* loadTime, DWORD* initTime) {
    if (programmaticName == nullptr) return E_POINTER;
    return ZRInterfaceCall([&] {
        return ExpertManager::GetExpertStatistics(zr::kel::WideString(programmaticName), loadTime, initTime);
    });
}
