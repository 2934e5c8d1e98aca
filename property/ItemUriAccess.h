// What the collection and the bag merge need of item URIs: splitting a bag's item URI,
// comparing the systems of two URIs, and restamping a bag's item URI from its driver slots
// for a given system (CvqUriManager and Halden::CzrSystemUrl).
#ifndef ZR_PROPERTY_ITEMURIACCESS_H
#define ZR_PROPERTY_ITEMURIACCESS_H

#include "kel/StringBase.h"
#include "kel/Vector.h"
#include "property/CzrSystemUrl.h"
#include "vqSysPropertyBag.h"

namespace zr {
namespace property {

// An item URI split into its system, its expert names and (when asked for) its item names.
struct ItemUriParts {
    Halden::CzrSystemUrl system;
    zr::kel::Vector<zr::kel::WideString> experts;
    zr::kel::Vector<zr::kel::WideString> items;
};

// Splits `text`. With wantItemNames the item names are read and must pair with the experts;
// without, the item segment is skipped. vqSysErr_InvalidItemUri for a malformed text; memory
// exhaustion is thrown.
HRESULT SplitItemUri(const OLECHAR* text, ItemUriParts* parts, bool wantItemNames);

// The system of an item URI, with the result SplitItemUri gives without item names wanted;
// the expert names are checked but not made. The text is copied into a string each thread
// keeps while it is at most CvqUriManager::k_KeptUriUnits long.
HRESULT ItemUriSystem(const OLECHAR* text, Halden::CzrSystemUrl* system);

// True when both URIs address the same system (host ignoring case, protocol and port).
bool SameSystem(const ItemUriParts& a, const ItemUriParts& b);

// Sorts the bag's driver slots by descending precedence and rewrites its
// vqSysAttrTag_ItemURI from them for the system of `parts`, under the bag's batch lock. Every
// failure is the result (memory exhaustion E_OUTOFMEMORY).
HRESULT RestampItemUri(const ItemUriParts& parts, IvqSysPropertyBag* bag);
HRESULT RestampItemUri(const Halden::CzrSystemUrl& system, IvqSysPropertyBag* bag);

}  // namespace property
}  // namespace zr

#endif  // ZR_PROPERTY_ITEMURIACCESS_H
