/*
 * Answers the expert contract with a fixed identity and no content. The string getters give the
 * caller new copies of constants, and the searches and item requests only check and clear their
 * outputs. No call changes any state, so Initialize and Finalize merely succeed. The factory at
 * the end creates the object with its output cleared beforehand.
 */
#include "experts/CvqSysBusExpert.h"

#include "kel/StringBase.h"
#include "vqSysString.h"

const GUID CvqSysBusExpert::s_productID = {
    0xF537CD1Au, 0x104A, 0x4CFE, {0xB4, 0x12, 0xB5, 0x45, 0xB5, 0x3D, 0xAC, 0xFB}};
const char16_t CvqSysBusExpert::k_ProgrammaticName[] = u"zrsyscfg";
const char16_t CvqSysBusExpert::k_DisplayName[] = ZR_BUS_EXPERT_DISPLAY_NAME;
const char CvqSysBusExpert::k_Version[] = "20.5";

namespace {

// The rule of the three string getters: a new length-prefixed copy owned by the caller.
HRESULT CopyOut(const char16_t* text, OLECHAR** out) {
    if (out == nullptr) return E_POINTER;
    // Kept in a local first, so the caller's pointer is written only on success.
    OLECHAR* copy = ZRSysAllocString(text);
    if (copy == nullptr) return E_OUTOFMEMORY;
    *out = copy;
    return S_OK;
}

}  // namespace

HRESULT CvqSysBusExpert::GetProductID(GUID* id) {
    if (id == nullptr) return E_POINTER;
    *id = s_productID;
    return S_OK;
}

HRESULT CvqSysBusExpert::GetProductDisplayName(OLECHAR** name) {
    return CopyOut(k_DisplayName, name);
}

HRESULT CvqSysBusExpert::GetProductVersion(OLECHAR** version) {
    // Widening the narrow version builds a string object, which may throw; the other getters copy
    // ready char16_t constants and need no such wrapper.
    return ZRInterfaceCall([&]() -> HRESULT {
        if (version == nullptr) return E_POINTER;
        const zr::kel::WideString wide(k_Version);
        return CopyOut(wide.c_str(), version);
    });
}

HRESULT CvqSysBusExpert::GetProgrammaticName(OLECHAR** name) {
    return CopyOut(k_ProgrammaticName, name);
}

HRESULT CvqSysBusExpert::Initialize() {
    return S_OK;
}

HRESULT CvqSysBusExpert::Finalize() {
    return S_OK;
}

HRESULT CvqSysBusExpert::SearchForItemsAndProperties(IvqSysPropertyBagCollection* results) {
    // S_FALSE reports a successful search without results; the collection is left untouched.
    return results != nullptr ? S_FALSE : E_POINTER;
}

HRESULT CvqSysBusExpert::SearchForItemNames(IvqSysEnumStringList** results) {
    if (results == nullptr) return E_POINTER;
    *results = nullptr;
    return S_FALSE;
}

// The name is not looked at: any name, even null, is an unknown item.
HRESULT CvqSysBusExpert::GetPropertiesOfItem(const WCHAR*, IvqSysPropertyBag** bag) {
    if (bag == nullptr) return E_POINTER;
    *bag = nullptr;
    return vqSysErr_ItemNotFound;
}

HRESULT CvqSysBusExpert::PopulateOrRefreshProperties(const WCHAR*, DWORD, const vqSysAttributeTagID*, BOOL,
                                                     IvqSysPropertyBag** bag) {
    if (bag == nullptr) return E_POINTER;
    *bag = nullptr;
    // Refreshing is refused as such, unlike the plain request above, which reports an unknown
    // item.
    return E_NOTIMPL;
}

HRESULT createOstraBusExpert(IvqSysExpert** expert) {
    if (expert == nullptr) return E_POINTER;
    *expert = nullptr;
    return ZRInterfaceCall([&]() -> HRESULT {
        *expert = CreateComObjectOrThrow<CvqSysBusExpert>();
        return S_OK;
    });
}
