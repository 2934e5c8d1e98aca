/*
 * Hands the outcome of one source item to the client and keeps its list of possible destinations
 * free of duplicates. The list, the hashes beside it and the open table over them change together:
 * hashes_ has one entry per text in the same order, and index_ is either empty (short list,
 * searched by a walk) or points at each held text. The texts are heap blocks held through shared
 * pointers, so a growing or swapped list leaves those pointers valid.
 */
#include "framework/ImportResult.h"

#include <memory>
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
    // S_FALSE passes a SUCCEEDED test, so a caller has to look at the pointer before using it.
    if (possible_.empty()) return S_FALSE;
    return ZRInterfaceCall([&]() -> HRESULT {
        auto* copy = new zr::com::StringElementPolicy::Container(possible_.begin(), possible_.end());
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
    // The copy shares the texts and duplicates only the pointers to them.
    TakePossibleDestinationItemURIs(UriList(uris));
}

void ImportResult::TakePossibleDestinationItemURIs(UriList&& uris, std::vector<size_t>&& hashes) {
    possible_.swap(uris);
    // Only the count is checked; hashes in another order would make lookups in the table miss.
    if (hashes.size() == possible_.size()) {
        hashes_.swap(hashes);
    } else {
        hashes_.clear();
        const zr::framework::NoCaseHash hash;
        for (const zr::kel::WideString& held : possible_) hashes_.push_back(hash(held));
    }
    Reindex();
}

void ImportResult::Reindex() {
    // Emptied first: the old slots point at texts of the replaced list, and an empty table sends
    // lookups to the walk.
    index_.clear();
    if (possible_.size() <= k_Indexed) return;
    // 9 entries need 18 slots, so 16 doubles to 32; that lasts up to 16 entries.
    size_t slots = 16;
    while (slots < 2 * possible_.size()) slots *= 2;
    index_.assign(slots, Slot{0, nullptr});
    auto h = hashes_.begin();
    for (const zr::kel::WideString& held : possible_) Index(held, *h++);
}

// Expects a free slot and a URI not yet in the table. The mask needs a power of two: with 32
// slots, hash 37 starts at slot 5 and moves on past used ones, wrapping at the end.
void ImportResult::Index(const zr::kel::WideString& uri, size_t hash) {
    const size_t mask = index_.size() - 1;
    size_t at = hash & mask;
    while (index_[at].uri != nullptr) at = (at + 1) & mask;
    index_[at] = Slot{hash, &uri};
}

bool ImportResult::HoldsPossibleDestination(const zr::kel::WideString& uri) const {
    // Without a table the hash goes unused, so none is computed.
    if (index_.empty()) return HoldsPossibleDestination(uri, 0);
    return HoldsPossibleDestination(uri, zr::framework::NoCaseHash()(uri));
}

bool ImportResult::HoldsPossibleDestination(const zr::kel::WideString& uri, size_t hash) const {
    if (index_.empty()) {
        for (const zr::kel::WideString& held : possible_) {
            if (held == uri) return true;
        }
        return false;
    }
    const size_t mask = index_.size() - 1;
    // A free slot ends the search, which holds because entries are never removed singly.
    for (size_t at = hash & mask; index_[at].uri != nullptr; at = (at + 1) & mask) {
        if (index_[at].hash == hash && zr::framework::NoCaseEqual()(*index_[at].uri, uri)) return true;
    }
    return false;
}

void ImportResult::AddPossibleDestinationItemURI(const zr::kel::WideString& uri) {
    AddPossibleDestinationItemURI(uri, zr::framework::NoCaseHash()(uri));
}

void ImportResult::AddPossibleDestinationItemURI(const zr::kel::WideString& uri, size_t hash) {
    // Tested before the shared text is made, so a duplicate costs no allocation.
    if (HoldsPossibleDestination(uri, hash)) return;
    AddPossibleDestinationItemURI(std::make_shared<const zr::kel::WideString>(uri), hash);
}

void ImportResult::AddPossibleDestinationItemURI(const UriList::Text& uri, size_t hash) {
    if (HoldsPossibleDestination(*uri, hash)) return;
    hashes_.push_back(hash);
    try {
        possible_.push_back(uri);
    } catch (...) {
        // Keeps hashes_ as long as the list when the append fails.
        hashes_.pop_back();
        throw;
    }
    if (index_.empty()) {
        if (possible_.size() > k_Indexed) Reindex();
    } else if (2 * possible_.size() > index_.size()) {
        // The 17th entry makes 34 > 32, and the rebuild to 64 slots already includes it.
        Reindex();
    } else {
        Index(possible_.back(), hash);
    }
}
