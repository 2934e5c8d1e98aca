// Merging the bag of an item that another expert reported into the bag already held for it:
// the driver slots of the source are carried over and the item URI rebuilt, the service
// types of both bags united, every other tag merged under an overwrite mode, conflicts
// recorded, and the destination's changed marks handled. Also the automatic choice of the
// overwrite mode and the removal of experts' driver slots from a bag. Two bags of this module
// are read and written in place, any other pair through their interfaces (property/BagAccess.h).
#ifndef ZR_PROPERTY_BAGMERGE_H
#define ZR_PROPERTY_BAGMERGE_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "property/InPlaceList.h"
#include "vqSysPropertyBag.h"
#include "vqSysPropertyBagCollection.h"

namespace zr {
namespace property {

// The tags handled during one merge, in the order they were handled. It decides which source
// tags are still to be merged and which changed marks of the destination are cleared.
class MergedTagList {
public:
    // Adds a tag that may already be listed: a tag listed twice is handled as once, so while
    // the list is short it is not searched for.
    void Add(vqSysAttributeTagID tag) {
        if (!sorted_.empty() || order_.size() >= k_Scanned) {
            AddIfNew(tag);
            return;
        }
        const uint32_t h = FilterHash(tag);
        order_.push_back(tag);
        filter_[h >> 6] |= uint64_t{1} << (h & 63u);
    }
    // Add; false, the list unchanged, when it already holds the tag.
    bool AddIfNew(vqSysAttributeTagID tag) {
        if (sorted_.empty()) {
            // A tag whose bit in the filter is clear is not in the list.
            const uint32_t h = FilterHash(tag);
            uint64_t& word = filter_[h >> 6];
            const uint64_t bit = uint64_t{1} << (h & 63u);
            if ((word & bit) != 0 && std::find(order_.begin(), order_.end(), tag) != order_.end()) return false;
            if (order_.size() < k_Scanned) {
                order_.push_back(tag);
                word |= bit;
                return true;
            }
            // A long list: searched in an ascending copy from now on.
            sorted_.assign(order_.begin(), order_.end());
            std::sort(sorted_.begin(), sorted_.end());
        }
        const auto at = std::lower_bound(sorted_.begin(), sorted_.end(), tag);
        if (at != sorted_.end() && *at == tag) return false;
        order_.reserve(order_.size() + 1);
        sorted_.insert(at, tag);
        order_.push_back(tag);  // room made above: cannot fail
        return true;
    }
    bool Contains(vqSysAttributeTagID tag) const {
        if (!sorted_.empty()) return std::binary_search(sorted_.begin(), sorted_.end(), tag);
        const uint32_t h = FilterHash(tag);
        return (filter_[h >> 6] & (uint64_t{1} << (h & 63u))) != 0 &&
               std::find(order_.begin(), order_.end(), tag) != order_.end();
    }
    // The tags in the order they were added (one given to Add may be there twice).
    const InPlaceList<vqSysAttributeTagID, 32>& Tags() const { return order_; }
    // The listed tags, ascending (a tag given to Add twice may be there twice). Throws
    // std::bad_alloc.
    void CopyAscending(InPlaceList<vqSysAttributeTagID, 32>* tags) const {
        tags->resize(order_.size());
        std::copy(order_.begin(), order_.end(), tags->begin());
        std::sort(tags->begin(), tags->end());
    }

private:
    // A list up to this long is searched from end to end; a typical merge lists fewer tags.
    static constexpr size_t k_Scanned = 64;
    // One of the filter's 256 bits for a tag.
    static uint32_t FilterHash(vqSysAttributeTagID tag) { return (tag * 0x9E3779B1u) >> 24; }

    uint64_t filter_[4] = {};  // the bits of the listed tags, while the list is searched end to end

    InPlaceList<vqSysAttributeTagID, 32> order_;
    std::vector<vqSysAttributeTagID> sorted_;  // the same tags ascending, once the list is long
};

// Merges source into destination. vqSysMergeOverwrite_Automatic is resolved first, as
// SelectAutoOverwriteMode resolves it, while the merge holds the bags' locks. The destination's
// batch lock is held throughout; when both are bags of this module, the source's lock is held
// too (taken after the destination's) and both are read and written in place. When the driver
// slots are merged (slotsDone false), the destination's item URI is written from its slots,
// for the system its URI names.
HRESULT MergeBags(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysMergeOverwriteMode mode,
                  ULONG count, const vqSysAttributeTagID* tags, BOOL slotsDone, BOOL clearAllMarks);

// 1 when the source's slot-0 precedence is at least the destination's, or when both slot-0
// expert names are equal (respecting case); else 2.
vqSysMergeOverwriteMode SelectAutoOverwriteMode(IvqSysPropertyBag* source, IvqSysPropertyBag* destination);

// Copies driver slot s of the source to slot d of the destination, array by array; an array
// element the source lacks is passed over, or, with replaceWhole, deleted from the
// destination so that slot d becomes exactly slot s. Each copied source tag joins `merged`.
// A failing write is thrown.
void TransferDriverProperties(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, uint32_t s,
                              uint32_t d, MergedTagList* merged, bool replaceWhole);

// Unites the service types of both bags into the destination, ascending. Failures thrown.
void MergeServiceTypes(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, ULONG count,
                       const vqSysAttributeTagID* tags, MergedTagList* merged);

// Merges every source tag not yet handled (and within the restriction). Failures thrown.
void MergeRemainingTags(IvqSysPropertyBag* source, IvqSysPropertyBag* destination,
                        vqSysMergeOverwriteMode mode, ULONG count, const vqSysAttributeTagID* tags,
                        MergedTagList* merged);

// Merges one tag by its type in the source. Failures thrown.
void MergeSingleTag(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysAttributeTagID tag,
                    vqSysMergeOverwriteMode mode);

// Copies an Integer or UnsignedInteger tag into a bag that lacks it (the per-tag rule in
// mode 2, without a placeholder value). The source value must be present; failures thrown.
void CopyIntegerTag(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysAttributeTagID tag);
void CopyUnsignedTag(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysAttributeTagID tag);

// Removes the driver slots of the named experts from the bag and rebuilds its item URI.
// Every name must be the expert name (respecting case) of some slot, else
// vqSysErr_ExpertNotFound and the bag unchanged; a slot is removed when its expert name
// equals a given name ignoring case. S_FALSE, the bag unchanged, when no slot would be left.
HRESULT RemoveExpertsFromBag(IvqSysPropertyBag* bag, ULONG count, const OLECHAR* const* names);

}  // namespace property
}  // namespace zr

#endif  // ZR_PROPERTY_BAGMERGE_H
