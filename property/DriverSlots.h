// The driver slots of an item's bag: the count vqSysAttrTag_NumberOfDrivers and, per expert
// that reports the item, one element of each of the seven slot arrays (property/ArrayTags.h);
// typed values of any attribute type as the slots' readers hold them; the comparison of slot
// texts. GUIDs as values: property/Guids.h.
#ifndef ZR_PROPERTY_DRIVERSLOTS_H
#define ZR_PROPERTY_DRIVERSLOTS_H

#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "property/ArrayTags.h"
#include "property/Guids.h"
#include "vqSysAttributeTags.h"
#include "vqSysPropertyBag.h"

namespace zr {
namespace property {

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
// of a bag's) and its timestamp as a `Time`: the UTC form that reads and writes keep, or the
// calendar form (vqSysAttrTimestamp) that item matching compares.
template <class Text, class Time = vqSysAttrTimestampUTC>
struct BasicTypedValue {
    vqSysAttributeType type = vqSysAttrType_Boolean;
    BOOL b = 0;
    LONG i = 0;
    DWORD u = 0;
    double d = 0;
    GUID g{};
    Text s;
    Time t{};
};
using TypedValue = BasicTypedValue<CzrBStr>;

// Reads `tag` as `type` (a Timestamp in its UTC form, through IvqSysPropertyBag2 when the bag
// offers it, else converted from the calendar form).
HRESULT ReadTyped(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, vqSysAttributeType type,
                  TypedValue* value);
// Writes the value with the setter of its type (a Timestamp through IvqSysPropertyBag2;
// E_NOINTERFACE when the bag does not offer it). The setter marks the tag changed.
HRESULT WriteTyped(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, const TypedValue& value);

// Ignoring ASCII case; a null text is empty.
bool EqualNoCase(const OLECHAR* a, const OLECHAR* b);
// Respecting case; a null text is empty.
bool EqualExact(const OLECHAR* a, const OLECHAR* b);

}  // namespace property
}  // namespace zr

#endif  // ZR_PROPERTY_DRIVERSLOTS_H
