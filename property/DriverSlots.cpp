#include "property/DriverSlots.h"

#include <cstring>

#include "kel/StringBase.h"
#include "property/BagAccess.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/CvqPropertyValue.h"

namespace zr {
namespace property {

HRESULT ReadTyped(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, vqSysAttributeType type,
                  TypedValue* value) {
    return ReadValue(ThroughInterface{bag, nullptr}, tag, type, value);
}

HRESULT WriteTyped(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, const TypedValue& value) {
    return WriteValue(ThroughInterface{bag, nullptr}, tag, value);
}

bool EqualNoCase(const OLECHAR* a, const OLECHAR* b) {
    const zr::kel::size_type na = zr::kel::detail::TextLength(a);
    const zr::kel::size_type nb = zr::kel::detail::TextLength(b);
    return zr::kel::CompareNoCase(a != nullptr ? a : u"", na, b != nullptr ? b : u"", nb) == 0;
}

bool EqualExact(const OLECHAR* a, const OLECHAR* b) {
    const zr::kel::size_type na = zr::kel::detail::TextLength(a);
    const zr::kel::size_type nb = zr::kel::detail::TextLength(b);
    return zr::kel::Compare(a != nullptr ? a : u"", na, b != nullptr ? b : u"", nb) == 0;
}

}  // namespace property
}  // namespace zr
