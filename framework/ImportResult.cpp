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

void ImportResult::SetPossibleDestinationItemURIs(const UriList& uris) {
    if (&uris == &possible_) return;
    UriList copy(uris);
    index_.clear();
    possible_.swap(copy);
    if (possible_.size() <= k_Indexed) return;
    const zr::framework::NoCaseHash hash;
    for (const zr::kel::WideString& held : possible_) index_.emplace(hash(held), &held);
}

bool ImportResult::HoldsPossibleDestination(const zr::kel::WideString& uri) const {
    if (index_.empty()) {
        for (const zr::kel::WideString& held : possible_) {
            if (held == uri) return true;
        }
        return false;
    }
    auto range = index_.equal_range(zr::framework::NoCaseHash()(uri));
    for (auto it = range.first; it != range.second; ++it) {
        if (*it->second == uri) return true;
    }
    return false;
}

void ImportResult::AddPossibleDestinationItemURI(const zr::kel::WideString& uri) {
    if (HoldsPossibleDestination(uri)) return;
    possible_.push_back(uri);
    const zr::framework::NoCaseHash hash;
    if (!index_.empty()) {
        index_.emplace(hash(possible_.back()), &possible_.back());
    } else if (possible_.size() > k_Indexed) {
        for (const zr::kel::WideString& held : possible_) index_.emplace(hash(held), &held);
    }
}
