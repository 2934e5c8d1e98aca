// A collection's index of its held bags: which bag holds which driver-slot GUID, which bag
// holds which driver item ID (compared ignoring ASCII case), which list entries hold a given
// bag, and the list order of every entry. It lets a search read only the held bags that can
// describe the item it looks for, so that adding a bag costs the same whatever the number of
// bags held.
//
// The index stays exact while bags change behind the collection's back: it watches each of
// this module's bags it holds (CvqDynamicPropertyBag::WatchIdentity) and reads a bag's slots
// (GUIDs and item IDs) again before the next search when the bag reports a change. A bag of another
// implementation cannot be watched; it is read by every search, as without an index.
//
// The collection calls every member under its lock. Only IdentityChanged runs on other
// threads, under the lock of the bag that changed; it takes a leaf lock of its own.
#ifndef ZR_PROPERTY_HELDBAGINDEX_H
#define ZR_PROPERTY_HELDBAGINDEX_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "property/CvqDynamicPropertyBag.h"
#include "property/DriverSlots.h"
#include "property/InPlaceList.h"
#include "vqSysPropertyBag.h"

namespace zr {
namespace property {

// The distinct counted slot GUIDs of one bag. A bag has few driver slots: up to three
// GUIDs are held in place (an InPlaceList), more on the heap.
class SlotGuidList {
public:
    size_t size() const { return guids_.size(); }
    bool empty() const { return guids_.empty(); }
    const GUID* begin() const { return guids_.begin(); }
    const GUID* end() const { return guids_.end(); }
    bool Contains(const GUID& g) const {
        for (const GUID& h : guids_) {
            if (IsEqualGuid(h, g)) return true;
        }
        return false;
    }
    // Adds the GUID when not yet held. Throws std::bad_alloc, the list then unchanged.
    void Add(const GUID& g) {
        if (!Contains(g)) guids_.push_back(g);
    }
    void clear() noexcept { guids_.clear(); }

private:
    InPlaceList<GUID, 3> guids_;
};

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
    // The list is the index's own, valid until its next call.
    const std::vector<IvqSysPropertyBag*>& PossibleMatches(const SlotGuidList& guids);
    // The held bags with a driver item ID (in any slot up to the first that cannot be read as
    // a string) equal to `itemId` ignoring ASCII case, perhaps with a few others of the same
    // hash, and every held bag that cannot be watched, in list order. The list is the index's
    // own, valid until its next call.
    const std::vector<IvqSysPropertyBag*>& PossibleItemIdMatches(const OLECHAR* itemId);

    // The hash under which an item ID is indexed: texts equal ignoring ASCII case (null is
    // empty) have one hash.
    static uint64_t ItemIdHash(const OLECHAR* itemId) noexcept;

private:
    struct Record {
        Entry entry;
        uint64_t order;
        SlotGuidList guids;
        InPlaceList<uint64_t, 2> itemIds;  // the hashes of its distinct driver item IDs
        bool watched;
    };
    // The entries holding one bag pointer, in list order: nearly always just one.
    struct Held {
        Record first;
        std::vector<Record> later;
    };
    // One entry holding a GUID, with its list order.
    struct Indexed {
        Entry entry;
        uint64_t order;
    };

    void IdentityChanged(void* cookie) noexcept override;
    void Refresh();
    void ReindexAll(Held& held);
    void Reindex(Record& record);
    void Unindex(Record& record) noexcept;
    static void ReadIdentity(IvqSysPropertyBag* bag, SlotGuidList* guids, InPlaceList<uint64_t, 2>* itemIds);
    // inOrder_ sorted by list order, each entry once, into possible_.
    const std::vector<IvqSysPropertyBag*>& InListOrder();

    uint64_t nextOrder_ = 0;
    std::unordered_map<IvqSysPropertyBag*, Held> byBag_;
    std::unordered_multimap<GUID, Indexed, GuidHash, GuidEqual> byGuid_;
    std::unordered_multimap<uint64_t, Indexed> byItemId_;
    std::map<uint64_t, Entry> unwatched_;
    std::vector<std::pair<uint64_t, IvqSysPropertyBag*>> inOrder_;  // PossibleMatches' work space
    std::vector<IvqSysPropertyBag*> possible_;                      // and its answer

    std::mutex changedLock_;  // leaf: guards changed_ and lastNoted_ only
    // The bags noted since the last search, perhaps more than once; Refresh swaps it with its
    // own work list, so that both keep their room.
    std::vector<IvqSysPropertyBag*> changed_;
    IvqSysPropertyBag* lastNoted_ = nullptr;  // the bag last added to changed_
    std::vector<IvqSysPropertyBag*> refreshing_;  // Refresh's work list (under the collection lock)
    std::atomic<bool> anyChanged_{false};  // changed_ may be non-empty
    std::atomic<bool> noteLost_{false};    // a change could not be noted: read every bag again
};

}  // namespace property
}  // namespace zr

#endif  // ZR_PROPERTY_HELDBAGINDEX_H
