#include "property/HeldBagIndex.h"

#include <algorithm>

#include "vqSysAttributeTags.h"

namespace zr {
namespace property {

HeldBagIndex::~HeldBagIndex() {
    Clear();
}

std::vector<GUID> HeldBagIndex::CountedGuids(IvqSysPropertyBag* bag) {
    std::vector<GUID> guids;
    LONG count = 0;
    if (FAILED(bag->GetIntegerProperty(vqSysAttrTag_NumberOfDrivers, &count))) return guids;
    const uint32_t n = ElementCount(count);
    for (uint32_t j = 0; j < n; ++j) {
        GUID g{};
        if (FAILED(bag->GetGuidProperty(vqSysAttrTag_DriverItemGuid0 + j, &g)) || IsNullGuid(g)) continue;
        bool known = false;
        for (const GUID& other : guids) known = known || IsEqualGuid(other, g);
        if (!known) guids.push_back(g);
    }
    return guids;
}

void HeldBagIndex::Appended(Entry entry) {
    IvqSysPropertyBag* bag = *entry;
    auto inserted = records_.emplace(entry, Record{nextOrder_, {}, false});
    Record& record = inserted.first->second;
    try {
        std::vector<Entry>& entries = byBag_[bag];
        entries.push_back(entry);
        if (entries.size() == 1) {
            CvqDynamicPropertyBag* own = CvqDynamicPropertyBag::FromInterface(bag);
            if (own != nullptr) {
                // Watch before reading, so that no change after the read goes unseen.
                own->WatchIdentity(this, bag);
                record.watched = true;
            }
        } else {
            record.watched = records_.at(entries.front()).watched;
        }
        if (!record.watched) unwatched_.emplace(record.order, entry);
        Reindex(entry, record);
    } catch (...) {
        Erasing(entry);
        throw;
    }
    ++nextOrder_;
}

void HeldBagIndex::Unindex(Entry entry, Record& record) noexcept {
    for (const GUID& g : record.guids) {
        auto it = byGuid_.find(g);
        if (it == byGuid_.end()) continue;
        std::vector<Entry>& entries = it->second;
        entries.erase(std::remove(entries.begin(), entries.end(), entry), entries.end());
        if (entries.empty()) byGuid_.erase(it);
    }
    record.guids.clear();
}

void HeldBagIndex::Reindex(Entry entry, Record& record) {
    std::vector<GUID> guids = CountedGuids(*entry);
    Unindex(entry, record);
    for (const GUID& g : guids) byGuid_[g].push_back(entry);
    record.guids.swap(guids);
}

void HeldBagIndex::Erasing(Entry entry) noexcept {
    auto found = records_.find(entry);
    if (found == records_.end()) return;
    Record& record = found->second;
    IvqSysPropertyBag* bag = *entry;
    Unindex(entry, record);
    unwatched_.erase(record.order);
    auto it = byBag_.find(bag);
    if (it != byBag_.end()) {
        std::vector<Entry>& entries = it->second;
        entries.erase(std::remove(entries.begin(), entries.end(), entry), entries.end());
        if (entries.empty()) {
            byBag_.erase(it);
            if (record.watched) CvqDynamicPropertyBag::FromInterface(bag)->UnwatchIdentity(this, bag);
        }
    }
    records_.erase(found);
}

void HeldBagIndex::Clear() noexcept {
    for (auto& held : byBag_) {
        const Record& record = records_.at(held.second.front());
        if (record.watched)
            CvqDynamicPropertyBag::FromInterface(held.first)->UnwatchIdentity(this, held.first);
    }
    byBag_.clear();
    byGuid_.clear();
    unwatched_.clear();
    records_.clear();
    std::lock_guard<std::mutex> guard(changedLock_);
    changed_.clear();
}

bool HeldBagIndex::FirstEntryOf(IvqSysPropertyBag* bag, Entry* entry) const {
    auto it = byBag_.find(bag);
    if (it == byBag_.end() || it->second.empty()) return false;
    *entry = it->second.front();
    return true;
}

void HeldBagIndex::IdentityChanged(void* cookie) noexcept {
    try {
        std::lock_guard<std::mutex> guard(changedLock_);
        changed_.insert(static_cast<IvqSysPropertyBag*>(cookie));
    } catch (...) {
        noteLost_.store(true);
    }
}

void HeldBagIndex::Refresh() {
    std::unordered_set<IvqSysPropertyBag*> changed;
    {
        std::lock_guard<std::mutex> guard(changedLock_);
        changed.swap(changed_);
    }
    const bool all = noteLost_.exchange(false);
    try {
        if (all) {
            for (auto& r : records_) Reindex(r.first, r.second);
            return;
        }
        for (IvqSysPropertyBag* bag : changed) {
            auto it = byBag_.find(bag);
            if (it == byBag_.end()) continue;  // no longer held
            for (Entry entry : it->second) Reindex(entry, records_.at(entry));
        }
    } catch (...) {
        // Keep the notes of the bags not yet read again for the next search.
        if (all) noteLost_.store(true);
        try {
            std::lock_guard<std::mutex> guard(changedLock_);
            changed_.insert(changed.begin(), changed.end());
        } catch (...) {
            noteLost_.store(true);
        }
        throw;
    }
}

void HeldBagIndex::PossibleMatches(const std::vector<GUID>& guids, std::vector<IvqSysPropertyBag*>* bags) {
    Refresh();
    // (list order, bag) of every possible match; a bag found through several GUIDs, or also
    // unwatched, is one entry.
    std::vector<std::pair<uint64_t, IvqSysPropertyBag*>> inOrder;
    for (const GUID& g : guids) {
        auto it = byGuid_.find(g);
        if (it == byGuid_.end()) continue;
        for (const Entry& e : it->second) inOrder.emplace_back(records_.at(e).order, *e);
    }
    for (const auto& u : unwatched_) inOrder.emplace_back(u.first, *u.second);
    std::sort(inOrder.begin(), inOrder.end(),
              [](const std::pair<uint64_t, IvqSysPropertyBag*>& a, const std::pair<uint64_t, IvqSysPropertyBag*>& b) {
                  return a.first < b.first;
              });
    bags->clear();
    for (size_t i = 0; i < inOrder.size(); ++i) {
        if (i > 0 && inOrder[i].first == inOrder[i - 1].first) continue;
        bags->push_back(inOrder[i].second);
    }
}

}  // namespace property
}  // namespace zr
