// Recognising that two bags describe one item: the expert-matching policies, which compare
// the GUIDs the experts give the item in their driver slots; the identity templates, small
// bags of an item's bus and link attributes that another bag must match; and the comparator
// that tests a bag against a template under a filter mode (also the search filter). The
// driver slots are read through a BagAccess (property/BagAccess.h: a bag of this module locked
// and read in place, one bag at a time); templates and the comparator use the interfaces.
#ifndef ZR_PROPERTY_ITEMMATCHING_H
#define ZR_PROPERTY_ITEMMATCHING_H

#include <list>
#include <vector>

#include "com/ZRComObject.h"
#include "vqSysPropertyBag.h"
#include "vqSysPropertyBagCollection.h"

namespace zr {
namespace property {

class HeldBagIndex;

// The bags a search runs over: a collection's list (in list order), its matching policy, and
// its index (null: every held bag is read in turn).
struct HeldBags {
    const std::list<IvqSysPropertyBag*>* bags;
    vqSysExpertMatchingPolicy policy;
    HeldBagIndex* index;
};

// The held bag that describes the same item as `bag` (S_OK, *found without a reference of its
// own: the collection holds it), or vqSysErr_ItemNotFound, or the failure met while reading
// `bag` (memory exhaustion E_OUTOFMEMORY). A held bag that cannot be read takes no part in the
// driver-slot decision.
HRESULT FindMatchingBag(const HeldBags& held, IvqSysPropertyBag* bag, IvqSysPropertyBag** found);

// S_OK with *found (no reference) when a driver-slot GUID decides the match; otherwise S_FALSE
// and, when `candidates` is given, the held bags left to the identity templates, in list
// order (no reference taken). Failures reading `bag` are thrown. Without `candidates` and with
// an index, only the bags that share a slot GUID with `bag` are read.
HRESULT FindCandidateBags(const HeldBags& held, IvqSysPropertyBag* bag, IvqSysPropertyBag** found,
                          std::vector<IvqSysPropertyBag*>* candidates);

// The bag's identity templates (at most three, one reference each). Failures thrown.
void BuildIdentityTemplates(std::vector<ComPtr<IvqSysPropertyBag>>* templates, IvqSysPropertyBag* bag);

// S_OK when `bag` matches the template under `mode`, vqSysErr_PropertyTypeMismatch when it
// does not, vqSysErr_InvalidMode for a mode outside 1 to 4 (met only when the template holds a
// tag), E_FAIL for a template tag of an unknown type, or a failure met while reading.
HRESULT MatchBagAgainstTemplate(IvqSysPropertyBag* bag, vqSysFilterMode mode, IvqSysPropertyBag* templ);

// 1 when the bag's value of `tag` (of the given type) equals the template's; for element 0 of
// an array also when some later element of the bag's array equals it. Else 0.
int CompareTag(IvqSysPropertyBag* bag, IvqSysPropertyBag* templ, vqSysAttributeTagID tag,
               vqSysAttributeType type);

// 1 when some driver slot of `a` has an empty expert name or one that no slot of `b` has
// (ignoring case), else 0; a failure reading `a` is answered as its (negative) code.
int HasExpertMissingFrom(IvqSysPropertyBag* a, IvqSysPropertyBag* b);

}  // namespace property
}  // namespace zr

#endif  // ZR_PROPERTY_ITEMMATCHING_H
