#include "property/HeldBagIndex.h"

#include <algorithm>
#include <memory>

#include "com/CzrBStr.h"
#include "kel/StringBase.h"
#include "property/BagAccess.h"
#include "vqSysAttributeTags.h"

namespace zr {
namespace property {

// Withdraws the watches, as the bags would otherwise go on reporting to a destroyed index.
HeldBagIndex::~HeldBagIndex() {
    Clear();
}

uint64_t HeldBagIndex::ItemIdHash(const OLECHAR* itemId) noexcept {
    uint64_t h = 1469598103934665603ull;
    if (itemId == nullptr) return h;
    for (const OLECHAR* p = itemId; *p != 0; ++p) h = (h ^ zr::kel::FoldCase(*p)) * 1099511628211ull;
    return h;
}

void HeldBagIndex::ReadIdentity(IvqSysPropertyBag* bag, SlotGuidList* guids,
                                InPlaceList<uint64_t, 2>* itemIds) {
    guids->clear();
    itemIds->clear();
    // The collection's lock is held: the collection, then a bag, is the order of the locks
    // (the road to the bag: property/BagAccess.h).
    const BagAccess access(bag);
    LONG count = 0;
    if (SUCCEEDED(access.GetInteger(vqSysAttrTag_NumberOfDrivers, &count))) {
        const uint32_t n = ElementCount(count);
        for (uint32_t j = 0; j < n; ++j) {
            GUID g{};
            if (FAILED(access.GetGuid(vqSysAttrTag_DriverItemGuid0 + j, &g)) || IsNullGuid(g)) continue;
            guids->Add(g);
        }
    }
    // A comparison of item IDs reads the slots up to the first that cannot be read as a
    // string, whatever the driver count: so does the index.
    for (uint32_t j = 0; j < k_ArrayElements; ++j) {
        CzrBStr copy;
        const OLECHAR* text = nullptr;
        if (FAILED(access.GetText(vqSysAttrTag_DriverItemId0 + j, std::addressof(copy), &text))) break;
        const uint64_t h = ItemIdHash(text);
        if (std::find(itemIds->begin(), itemIds->end(), h) == itemIds->end()) itemIds->push_back(h);
    }
}

void HeldBagIndex::Appended(Entry entry) {
    IvqSysPropertyBag* bag = *entry;
    const uint64_t order = nextOrder_;
    auto inserted = byBag_.try_emplace(bag);
    Held& held = inserted.first->second;
    Record* record = nullptr;
    if (inserted.second) {
        held.first.entry = entry;
        held.first.order = order;
        held.first.watched = false;
        CvqDynamicPropertyBag* own = CvqDynamicPropertyBag::FromInterface(bag);
        if (own != nullptr) {
            // Watch before reading, so that no change after the read goes unseen.
            try {
                own->WatchIdentity(this, bag);
            } catch (...) {
                byBag_.erase(inserted.first);
                throw;
            }
            held.first.watched = true;
        }
        record = &held.first;
    } else {
        held.later.push_back(
            Record{entry, order, SlotGuidList(), InPlaceList<uint64_t, 2>(), held.first.watched});
        record = &held.later.back();
    }
    try {
        if (!record->watched) unwatched_.emplace(order, entry);
        Reindex(*record);
    } catch (...) {
        Erasing(entry);
        throw;
    }
    ++nextOrder_;
}

void HeldBagIndex::Unindex(Record& record) noexcept {
    for (const GUID& g : record.guids) {
        auto range = byGuid_.equal_range(g);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.entry == record.entry) {
                byGuid_.erase(it);
                break;
            }
        }
    }
    record.guids.clear();
    for (const uint64_t h : record.itemIds) {
        auto range = byItemId_.equal_range(h);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.entry == record.entry) {
                byItemId_.erase(it);
                break;
            }
        }
    }
    record.itemIds.clear();
}

void HeldBagIndex::Reindex(Record& record) {
    SlotGuidList guids;
    InPlaceList<uint64_t, 2> itemIds;
    ReadIdentity(*record.entry, &guids, &itemIds);
    if (guids.size() == record.guids.size() && itemIds.size() == record.itemIds.size()) {
        bool same = true;
        for (const GUID& g : guids) same = same && record.guids.Contains(g);
        for (size_t i = 0; i < itemIds.size(); ++i) same = same && itemIds[i] == record.itemIds[i];
        if (same) return;  // indexed as it is
    }
    Unindex(record);
    record.guids = std::move(guids);
    record.itemIds = std::move(itemIds);
    try {
        for (const GUID& g : record.guids) byGuid_.emplace(g, Indexed{record.entry, record.order});
        for (const uint64_t h : record.itemIds) byItemId_.emplace(h, Indexed{record.entry, record.order});
    } catch (...) {
        Unindex(record);
        throw;
    }
}

void HeldBagIndex::ReindexAll(Held& held) {
    Reindex(held.first);
    for (Record& record : held.later) Reindex(record);
}

// The entry must still be readable, since the bag is taken from it.
void HeldBagIndex::Erasing(Entry entry) noexcept {
    IvqSysPropertyBag* bag = *entry;
    auto it = byBag_.find(bag);
    if (it == byBag_.end()) return;
    Held& held = it->second;
    if (held.first.entry != entry) {
        for (auto r = held.later.begin(); r != held.later.end(); ++r) {
            if (r->entry != entry) continue;
            Unindex(*r);
            unwatched_.erase(r->order);
            held.later.erase(r);
            return;
        }
        return;
    }
    Unindex(held.first);
    unwatched_.erase(held.first.order);
    if (!held.later.empty()) {
        // Later records stand in rising order, so the front one is the next earliest: with orders
        // 2, 5 and 9, erasing 2 makes 5 the first.
        held.first = std::move(held.later.front());
        held.later.erase(held.later.begin());
        return;
    }
    // Copied beforehand, because held refers into the element erased next.
    const bool watched = held.first.watched;
    byBag_.erase(it);
    if (watched) CvqDynamicPropertyBag::FromInterface(bag)->UnwatchIdentity(this, bag);
}

void HeldBagIndex::Clear() noexcept {
    for (auto& held : byBag_) {
        if (held.second.first.watched)
            CvqDynamicPropertyBag::FromInterface(held.first)->UnwatchIdentity(this, held.first);
    }
    byBag_.clear();
    byGuid_.clear();
    byItemId_.clear();
    unwatched_.clear();
    std::lock_guard<std::mutex> guard(changedLock_);
    changed_.clear();
    lastNoted_ = nullptr;
    anyChanged_.store(false);
}

bool HeldBagIndex::FirstEntryOf(IvqSysPropertyBag* bag, Entry* entry) const {
    auto it = byBag_.find(bag);
    if (it == byBag_.end()) return false;
    *entry = it->second.first.entry;
    return true;
}

// Touches only the notes, under their own lock, and leaves the index to Refresh. If a note cannot
// be stored, noteLost_ makes the next search read every bag again.
void HeldBagIndex::IdentityChanged(void* cookie) noexcept {
    try {
        std::lock_guard<std::mutex> guard(changedLock_);
        IvqSysPropertyBag* bag = static_cast<IvqSysPropertyBag*>(cookie);
        // A bag usually reports several changes in a row (its count, then a slot GUID).
        if (bag == lastNoted_) return;
        changed_.push_back(bag);
        lastNoted_ = bag;
        anyChanged_.store(true);
    } catch (...) {
        noteLost_.store(true);
    }
}

void HeldBagIndex::Refresh() {
    // Nothing noted since the last search: nothing to read again.
    if (!anyChanged_.load() && !noteLost_.load()) return;
    std::vector<IvqSysPropertyBag*>& changed = refreshing_;
    changed.clear();
    {
        std::lock_guard<std::mutex> guard(changedLock_);
        changed.swap(changed_);
        // Without this reset, the next change of the bag noted last would be taken for a repeat
        // and dropped.
        lastNoted_ = nullptr;
        anyChanged_.store(false);
    }
    // Reset before reading, so that a note lost during the reading counts for the next search.
    const bool all = noteLost_.exchange(false);
    try {
        if (all) {
            for (auto& held : byBag_) ReindexAll(held.second);
            return;
        }
        // Each bag once.
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        // A noted pointer is only looked up at first, so a bag erased since then is not accessed.
        for (IvqSysPropertyBag* bag : changed) {
            auto it = byBag_.find(bag);
            if (it == byBag_.end()) continue;  // no longer held
            ReindexAll(it->second);
        }
    } catch (...) {
        // Keep the notes of the bags not yet read again for the next search.
        if (all) noteLost_.store(true);
        try {
            std::lock_guard<std::mutex> guard(changedLock_);
            changed_.insert(changed_.end(), changed.begin(), changed.end());
            lastNoted_ = nullptr;
            anyChanged_.store(true);
        } catch (...) {
            noteLost_.store(true);
        }
        throw;
    }
}

const std::vector<IvqSysPropertyBag*>& HeldBagIndex::PossibleMatches(const SlotGuidList& guids) {
    Refresh();
    // (list order, bag) of every possible match; a bag found through several GUIDs, or also
    // unwatched, is one entry.
    inOrder_.clear();
    for (const GUID& g : guids) {
        auto range = byGuid_.equal_range(g);
        for (auto it = range.first; it != range.second; ++it)
            inOrder_.emplace_back(it->second.order, *it->second.entry);
    }
    return InListOrder();
}

const std::vector<IvqSysPropertyBag*>& HeldBagIndex::PossibleItemIdMatches(const OLECHAR* itemId) {
    Refresh();
    inOrder_.clear();
    auto range = byItemId_.equal_range(ItemIdHash(itemId));
    for (auto it = range.first; it != range.second; ++it)
        inOrder_.emplace_back(it->second.order, *it->second.entry);
    return InListOrder();
}

const std::vector<IvqSysPropertyBag*>& HeldBagIndex::InListOrder() {
    std::vector<std::pair<uint64_t, IvqSysPropertyBag*>>& inOrder = inOrder_;
    for (const auto& u : unwatched_) inOrder.emplace_back(u.first, *u.second);
    std::sort(inOrder.begin(), inOrder.end(),
              [](const std::pair<uint64_t, IvqSysPropertyBag*>& a, const std::pair<uint64_t, IvqSysPropertyBag*>& b) {
                  return a.first < b.first;
              });
    std::vector<IvqSysPropertyBag*>* bags = &possible_;
    bags->clear();
    for (size_t i = 0; i < inOrder.size(); ++i) {
        if (i > 0 && inOrder[i].first == inOrder[i - 1].first) continue;
        bags->push_back(inOrder[i].second);
    }
    return possible_;
}

}  // namespace property
}  // namespace zr
