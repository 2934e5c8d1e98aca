// The module's plain, unmangled entry points.
#include "com/ZRComObject.h"
#include "property/CvqDynamicPropertyBag.h"
#include "vqSysPropertyBag.h"

ZRSYS_API HRESULT zrsysCreatePropertyBag(IvqSysPropertyBag** bag) {
    if (bag == nullptr) return E_POINTER;
    *bag = nullptr;
    return ZRInterfaceCall([&] {
        *bag = CvqDynamicPropertyBag::Create();
        return S_OK;
    });
}
