#include "framework/ImportResult.h"

#include <new>

#include "com/CvqSysEnumSTL.h"
#include "vqSysString.h"

CZRComObject<ImportResult>* ImportResult::Create() {
    return CreateComObjectOrThrow<ImportResult>();
}

HRESULT ImportResult::CopyStringOut(const zr::kel::WideString& field, OLECHAR** out) {
    if (out == nullptr) return E_POINTER;
    *out = ZRSysAllocString(field.c_str());
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ImportResult::GetSourceItemURI(OLECHAR** uri) {
    return CopyStringOut(source_, uri);
}

HRESULT ImportResult::GetDestinationItemURI(OLECHAR** uri) {
    return CopyStringOut(destination_, uri);
}

HRESULT ImportResult::GetDetailedResult(OLECHAR** text) {
    return CopyStringOut(detail_, text);
}

HRESULT ImportResult::GetPossibleDestinationItemURIs(IvqSysEnumStringList** uris) {
    if (uris == nullptr) return E_POINTER;
    *uris = nullptr;
    if (possible_.empty()) return S_FALSE;
    return ZRInterfaceCall([&]() -> HRESULT {
        auto* copy = new zr::com::StringElementPolicy::Container(possible_);
        *uris = CvqSysEnumItemNamesSTL::Create(copy);  // takes the copy over
        return S_OK;
    });
}

HRESULT ImportResult::GetPossibleCreateNewModes(DWORD* modes) {
    if (modes == nullptr) return E_POINTER;
    *modes = createNewModes_;
    return S_OK;
}

HRESULT ImportResult::GetResult(vqSysImportItemMode* mode, LONG* result) {
    if (mode == nullptr && result == nullptr) return E_POINTER;
    if (mode != nullptr) *mode = mode_;
    if (result != nullptr) *result = result_;
    return S_OK;
}

void ImportResult::AddPossibleDestinationItemURI(const zr::kel::WideString& uri) {
    for (const zr::kel::WideString& held : possible_) {
        if (held == uri) return;
    }
    possible_.push_back(uri);
}
