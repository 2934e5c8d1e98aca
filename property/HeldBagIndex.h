// A collection's index of its held bags: which bag holds which driver-slot GUID, which list
// entries hold a given bag, and the list order of every entry. It lets a search read only the
// held bags that can describe the item it looks for, so that adding a bag costs the same
// whatever the number of bags held.
//
// The index stays exact while bags change behind the collection's back: it watches each of
// this module's bags it holds (CvqDynamicPropertyBag::WatchIdentity) and reads a bag's slots
// again before the next search when the bag reports a change. A bag of another
// implementation cannot be watched; it is read by every search, as without an index.
//
// The collection calls every member under its lock. Only IdentityChanged runs on other
// threads, under the lock of the bag that changed; it takes a leaf lock of its own.
#ifndef ZR_PROPERTY_HELDBAGINDEX_H
#define ZR_PROPERTY_HELDBAGINDEX_H

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "property/CvqDynamicPropertyBag.h"
#include "property/DriverSlots.h"
#include "vqSysPropertyBag.h"

namespace zr {
namespace property {

class HeldBagIndex final : private CvqBagIdentityWatcher {
public:
    // One list entry of the collection, stable while it is held.
    using Entry = std::list<IvqSysPropertyBag*>::iterator;

    HeldBagIndex() = default;
    ~HeldBagIndex();
    HeldBagIndex(const HeldBagIndex&) = delete;
    HeldBagIndex& operator=(const HeldBagIndex&) = delete;

    // The entry just appended at the end of the list. Throws std::bad_alloc, the index then
    // unchanged.
    void Appended(Entry entry);
    // The entry about to be erased from the list.
    void Erasing(Entry entry) noexcept;
    // Every entry is about to be erased.
    void Clear() noexcept;

    // The first entry (in list order) that holds this bag pointer; false when none does.
    bool FirstEntryOf(IvqSysPropertyBag* bag, Entry* entry) const;

    // The held bags that hold one of these GUIDs in a counted driver slot, and every held bag
    // that cannot be watched, in list order.
    void PossibleMatches(const std::vector<GUID>& guids, std::vector<IvqSysPropertyBag*>* bags);

private:
    struct Record {
        uint64_t order;
        std::vector<GUID> guids;
        bool watched;
    };

    void IdentityChanged(void* cookie) noexcept override;
    void Refresh();
    void Reindex(Entry entry, Record& record);
    void Unindex(Entry entry, Record& record) noexcept;
    static std::vector<GUID> CountedGuids(IvqSysPropertyBag* bag);

    struct EntryHash {
        size_t operator()(const Entry& e) const noexcept { return std::hash<const void*>()(&*e); }
    };

    uint64_t nextOrder_ = 0;
    std::unordered_map<Entry, Record, EntryHash> records_;
    std::unordered_map<GUID, std::vector<Entry>, GuidHash, GuidEqual> byGuid_;
    std::unordered_map<IvqSysPropertyBag*, std::vector<Entry>> byBag_;  // each in list order
    std::map<uint64_t, Entry> unwatched_;

    std::mutex changedLock_;  // leaf: guards changed_ only
    std::unordered_set<IvqSysPropertyBag*> changed_;
    std::atomic<bool> noteLost_{false};  // a change could not be noted: read every bag again
};

}  // namespace property
}  // namespace zr

#endif  // ZR_PROPERTY_HELDBAGINDEX_H
