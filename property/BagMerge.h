// Merging the bag of an item that another expert reported into the bag already held for it:
// the driver slots of the source are carried over and the item URI rebuilt, the service
// types of both bags united, every other tag merged under an overwrite mode, conflicts
// recorded, and the destination's changed marks handled. Also the automatic choice of the
// overwrite mode and the removal of experts' driver slots from a bag. Bags are read and
// written through their interfaces only.
#ifndef ZR_PROPERTY_BAGMERGE_H
#define ZR_PROPERTY_BAGMERGE_H

#include <algorithm>
#include <vector>

#include "vqSysPropertyBag.h"
#include "vqSysPropertyBagCollection.h"

namespace zr {
namespace property {

// The tags handled during one merge, in the order they were handled. It decides which source
// tags are still to be merged and which changed marks of the destination are cleared.
class MergedTagList {
public:
    void Add(vqSysAttributeTagID tag) { AddIfNew(tag); }
    // Add; false, the list unchanged, when it already holds the tag.
    bool AddIfNew(vqSysAttributeTagID tag) {
        if (order_.capacity() == 0) Reserve();
        const auto at = std::lower_bound(sorted_.begin(), sorted_.end(), tag);
        if (at != sorted_.end() && *at == tag) return false;
        order_.push_back(tag);
        try {
            sorted_.insert(at, tag);
        } catch (...) {
            order_.pop_back();
            throw;
        }
        return true;
    }
    bool Contains(vqSysAttributeTagID tag) const {
        return std::binary_search(sorted_.begin(), sorted_.end(), tag);
    }
    const std::vector<vqSysAttributeTagID>& Tags() const { return order_; }

private:
    // Room for the tags of a typical merge, so that the lists grow once rather than by steps.
    void Reserve() {
        constexpr size_t k_Typical = 32;
        order_.reserve(k_Typical);
        sorted_.reserve(k_Typical);
    }

    std::vector<vqSysAttributeTagID> order_;
    std::vector<vqSysAttributeTagID> sorted_;  // the same tags, ascending
};

// The merge core. count and tags restrict the merge to some tags (count 0: every tag; tags
// may then be null). slotsDone non-zero skips the driver slots. clearAllMarks non-zero clears
// every changed mark of the destination afterwards, else only those of the merged tags. The
// destination's batch lock is held throughout. S_OK, or the first failure (the destination
// keeps what was written before it; the marks are handled in either case).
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
