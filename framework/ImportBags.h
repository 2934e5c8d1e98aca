// Reading and writing the bags of an import: the item URI (every failure thrown), and the
// attributes whose absence has a meaning of its own (an empty text, a kind of 0, a FALSE
// flag), read with that default when the bag cannot give them.
#ifndef ZR_FRAMEWORK_IMPORTBAGS_H
#define ZR_FRAMEWORK_IMPORTBAGS_H

#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "kel/StringBase.h"
#include "vqSysAttributeTags.h"
#include "vqSysPropertyBag.h"

namespace zr {
namespace framework {
namespace import {

// The text of a string attribute; a failed read is thrown as a long, a null text is empty.
inline zr::kel::WideString ReadString(IvqSysPropertyBag* bag, vqSysAttributeTagID tag) {
    CzrBStr text;
    ThrowIfFailed(bag->GetStringProperty(tag, &text));
    return zr::kel::WideString(text.get());
}

// The bag's vqSysAttrTag_ItemURI; a failed read is thrown.
inline zr::kel::WideString ReadItemUri(IvqSysPropertyBag* bag) {
    return ReadString(bag, vqSysAttrTag_ItemURI);
}

// The text of a string attribute, empty when it cannot be read.
inline zr::kel::WideString StringOr(IvqSysPropertyBag* bag, vqSysAttributeTagID tag) {
    CzrBStr text;
    if (FAILED(bag->GetStringProperty(tag, &text))) return zr::kel::WideString();
    return zr::kel::WideString(text.get());
}

inline DWORD UnsignedOr(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, DWORD absent) {
    DWORD value = 0;
    return SUCCEEDED(bag->GetUnsignedIntegerProperty(tag, &value)) ? value : absent;
}

inline LONG IntegerOr(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, LONG absent) {
    LONG value = 0;
    return SUCCEEDED(bag->GetIntegerProperty(tag, &value)) ? value : absent;
}

inline BOOL BooleanOr(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, BOOL absent) {
    BOOL value = 0;
    return SUCCEEDED(bag->GetBooleanProperty(tag, &value)) ? value : absent;
}

// The exclusion flag of an item (FALSE when absent), as 0 or 1.
inline bool ExcludedFromMatching(IvqSysPropertyBag* bag) {
    return BooleanOr(bag, vqSysAttrTag_ExcludeFromMatching, FALSE) != FALSE;
}

// The index of an item among its bus's items, -1 when absent.
inline LONG ItemIndex(IvqSysPropertyBag* bag) {
    return IntegerOr(bag, vqSysAttrTag_Int00B, -1);
}

// Whether the bag holds at least one changed mark.
inline bool CarriesChanges(IvqSysPropertyBag2* bag) {
    ComPtr<IvqSysEnumPropertyTag> tags;
    return bag->EnumChangedTags(&tags) == S_OK;
}

}  // namespace import
}  // namespace framework
}  // namespace zr

#endif  // ZR_FRAMEWORK_IMPORTBAGS_H
