#include "property/DriverSlots.h"

#include <cstring>

#include "kel/StringBase.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/CvqPropertyValue.h"

namespace zr {
namespace property {

HRESULT ReadTyped(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, vqSysAttributeType type,
                  TypedValue* value) {
    value->type = type;
    switch (type) {
        case vqSysAttrType_Boolean:
            return bag->GetBooleanProperty(tag, &value->b);
        case vqSysAttrType_Integer:
            return bag->GetIntegerProperty(tag, &value->i);
        case vqSysAttrType_UnsignedInteger:
            return bag->GetUnsignedIntegerProperty(tag, &value->u);
        case vqSysAttrType_Double:
            return bag->GetDoubleProperty(tag, &value->d);
        case vqSysAttrType_GUID:
            return bag->GetGuidProperty(tag, &value->g);
        case vqSysAttrType_String: {
            value->s.Empty();
            return bag->GetStringProperty(tag, &value->s);
        }
        case vqSysAttrType_Timestamp: {
            ComPtr<IvqSysPropertyBag2> bag2;
            bag2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, bag));
            if (bag2.Get() != nullptr) return bag2->GetTimestampPropertyUTC(tag, &value->t);
            vqSysAttrTimestamp calendar{};
            const HRESULT hr = bag->GetTimestampProperty(tag, &calendar);
            if (SUCCEEDED(hr)) TimestampToTimestampUTC(&calendar, &value->t);
            return hr;
        }
    }
    return E_FAIL;
}

HRESULT WriteTyped(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, const TypedValue& value) {
    switch (value.type) {
        case vqSysAttrType_Boolean:
            return bag->SetBooleanProperty(tag, value.b);
        case vqSysAttrType_Integer:
            return bag->SetIntegerProperty(tag, value.i);
        case vqSysAttrType_UnsignedInteger:
            return bag->SetUnsignedIntegerProperty(tag, value.u);
        case vqSysAttrType_Double:
            return bag->SetDoubleProperty(tag, value.d);
        case vqSysAttrType_GUID:
            return bag->SetGuidProperty(tag, value.g);
        case vqSysAttrType_String:
            return bag->SetStringProperty(tag, value.s.get() != nullptr ? value.s.get() : u"");
        case vqSysAttrType_Timestamp: {
            ComPtr<IvqSysPropertyBag2> bag2;
            bag2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, bag));
            if (bag2.Get() == nullptr) return E_NOINTERFACE;
            return bag2->SetTimestampPropertyUTC(tag, &value.t);
        }
    }
    return E_FAIL;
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
