// The elements of an array attribute: element i of an array is its base tag plus i, for i
// from 0 to vqSysAttrTag_MaxArrayIndex. The one count of elements every walk over an array
// stops at, and the reading of a count from a bag as a number of elements.
#ifndef ZR_PROPERTY_ARRAYTAGS_H
#define ZR_PROPERTY_ARRAYTAGS_H

#include <cstdint>

#include "vqSysAttributeTags.h"
#include "vqSysPropertyBag.h"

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
constexpr uint32_t ElementCount(LONG count) {
    if (count <= 0) return 0;
    return static_cast<uint32_t>(count) > k_ArrayElements ? k_ArrayElements : static_cast<uint32_t>(count);
}

}  // namespace property
}  // namespace zr

#endif  // ZR_PROPERTY_ARRAYTAGS_H
