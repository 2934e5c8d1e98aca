// Typed access to bag values and the driver slots of an item's bag: the count
// vqSysAttrTag_NumberOfDrivers and, per expert that reports the item, one element of each of
// the seven slot arrays (element i of an array is its base tag plus i).
#ifndef ZR_PROPERTY_DRIVERSLOTS_H
#define ZR_PROPERTY_DRIVERSLOTS_H

#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "vqSysAttributeTags.h"
#include "vqSysPropertyBag.h"

class CvqDynamicPropertyBag;

namespace zr {
namespace property {

// The elements an array attribute can have: indexes 0 to vqSysAttrTag_MaxArrayIndex. Any
// walk over the elements of an array stops there, since the next tag is another attribute.
constexpr uint32_t k_ArrayElements = vqSysAttrTag_MaxArrayIndex + 1;

constexpr vqSysAttributeTagID ArrayBase(vqSysAttributeTagID tag) {
    return tag & ~vqSysAttrTag_MaxArrayIndex;
}
constexpr uint32_t ArrayIndex(vqSysAttributeTagID tag) {
    return tag & vqSysAttrTag_MaxArrayIndex;
}

// A count read from a bag, as a number of array elements: a negative count is 0 and a count
// beyond the array's elements stops at its last element.
inline uint32_t ElementCount(LONG count) {
    if (count <= 0) return 0;
    return static_cast<uint32_t>(count) > k_ArrayElements ? k_ArrayElements : static_cast<uint32_t>(count);
}

// The slot arrays, in the order a slot is copied.
struct SlotArray {
    vqSysAttributeTagID base;
    vqSysAttributeType type;
};
constexpr SlotArray k_SlotArrays[7] = {
    {vqSysAttrTag_DriverExpertName0, vqSysAttrType_String},
    {vqSysAttrTag_DriverItemId0, vqSysAttrType_String},
    {vqSysAttrTag_DriverUserAlias0, vqSysAttrType_String},
    {vqSysAttrTag_DriverItemGuid0, vqSysAttrType_GUID},
    {vqSysAttrTag_DriverPrecedence0, vqSysAttrType_Integer},
    {vqSysAttrTag_DriverVersion0, vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_DriverFlag0, vqSysAttrType_Boolean},
};

// One value of any attribute type, its string held as a `Text` (a copy of its own, or a view
// of a bag's).
template <class Text>
struct BasicTypedValue {
    vqSysAttributeType type = vqSysAttrType_Boolean;
    BOOL b = 0;
    LONG i = 0;
    DWORD u = 0;
    double d = 0;
    GUID g{};
    Text s;
    vqSysAttrTimestampUTC t{};
};
using TypedValue = BasicTypedValue<CzrBStr>;

// Reads `tag` as `type` (a Timestamp in its UTC form, through IvqSysPropertyBag2 when the bag
// offers it, else converted from the calendar form).
HRESULT ReadTyped(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, vqSysAttributeType type,
                  TypedValue* value);
// Writes the value with the setter of its type (a Timestamp through IvqSysPropertyBag2;
// E_NOINTERFACE when the bag does not offer it). The setter marks the tag changed.
HRESULT WriteTyped(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, const TypedValue& value);

// True when both GUIDs hold the same 16 bytes.
bool IsEqualGuid(const GUID& a, const GUID& b);
bool IsNullGuid(const GUID& g);

// Hash and equality of GUIDs for unordered containers.
struct GuidHash {
    size_t operator()(const GUID& g) const noexcept;
};
struct GuidEqual {
    bool operator()(const GUID& a, const GUID& b) const noexcept { return IsEqualGuid(a, b); }
};

// Ignoring ASCII case; a null text is empty.
bool EqualNoCase(const OLECHAR* a, const OLECHAR* b);
// Respecting case; a null text is empty.
bool EqualExact(const OLECHAR* a, const OLECHAR* b);

}  // namespace property
}  // namespace zr

#endif  // ZR_PROPERTY_DRIVERSLOTS_H
