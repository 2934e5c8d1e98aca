// How this module's steps that read and write many values of a bag reach it: the merge, item
// matching, the held-bag index, validation and item-URI stamping. Each step chooses the road
// once per bag, when it begins, and keeps it for the bag's whole part in the step.
//
// Two roads, with the same answers and effects:
// - In place (InPlace, or BagAccess over a Held view): a bag of this module. The step holds the
//   bag's lock (its batch lock, through a CvqDynamicPropertyBag::Held view, which exists only
//   while the lock is held) for its whole part, and reads and writes the bag's entries without
//   a lock or a copy per call. A string is read as a view of the bag's own text: it lives until
//   the tag is written or deleted, or the view ends, whichever is first; a step that writes a
//   tag whose string it still needs reads it again.
// - Through the interface (ThroughInterface, or BagAccess without a view): a bag of any other
//   implementation, call by call; strings are copies the step owns. Such a bag is not locked,
//   except where the step's own rule takes its batch lock (BagAccess with k_LockAny: the merge's
//   destination, item-URI stamping, the removal of experts), when it offers IvqSysPropertyBag3.
//
// Lock order: a step that reaches two bags takes the destination's lock first, then the
// source's (WithBothRoads); both are then read in place only when both are of this module.
// Only leaf locks are taken under a bag's lock.
//
// The tests that keep the roads equal: the merge's differential test (random pairs of bags
// merged in place and through bags of another implementation over the same values) and the
// search's (random answers of several experts served as bags of this module and of another
// implementation); a change to either road is tried by both.
#ifndef ZR_PROPERTY_BAGACCESS_H
#define ZR_PROPERTY_BAGACCESS_H

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/DriverSlots.h"
#include "property/CvqPropertyValue.h"
#include "property/InPlaceList.h"
#include "vqSysPropertyBag.h"

namespace zr {
namespace property {

// --- The two roads as types, for a step written once for both (the merge) --------------------

// Any bag through its interface. `own` is the bag of this module behind the pointer, or null;
// it is never read in place on this road.
struct ThroughInterface {
    IvqSysPropertyBag* bag;
    CvqDynamicPropertyBag* own;

    static ThroughInterface Of(IvqSysPropertyBag* bag) {
        return ThroughInterface{bag, CvqDynamicPropertyBag::FromInterface(bag)};
    }

    using Text = CzrBStr;
    using TextList = std::vector<CzrBStr>;
    using Value = TypedValue;
    // Whether a string read is a view that a write of its tag ends.
    static constexpr bool k_Views = false;

    IvqSysPropertyBag* Interface() const { return bag; }
    CvqDynamicPropertyBag* Own() const { return own; }
    HRESULT Type(vqSysAttributeTagID t, vqSysAttributeType* v) const { return bag->GetPropertyType(t, v); }
    HRESULT GetBool(vqSysAttributeTagID t, BOOL* v) const { return bag->GetBooleanProperty(t, v); }
    HRESULT SetBool(vqSysAttributeTagID t, BOOL v) const { return bag->SetBooleanProperty(t, v); }
    HRESULT GetInt(vqSysAttributeTagID t, LONG* v) const { return bag->GetIntegerProperty(t, v); }
    HRESULT SetInt(vqSysAttributeTagID t, LONG v) const { return bag->SetIntegerProperty(t, v); }
    HRESULT GetUInt(vqSysAttributeTagID t, DWORD* v) const { return bag->GetUnsignedIntegerProperty(t, v); }
    HRESULT SetUInt(vqSysAttributeTagID t, DWORD v) const { return bag->SetUnsignedIntegerProperty(t, v); }
    HRESULT GetDouble(vqSysAttributeTagID t, double* v) const { return bag->GetDoubleProperty(t, v); }
    HRESULT SetDouble(vqSysAttributeTagID t, double v) const { return bag->SetDoubleProperty(t, v); }
    HRESULT GetGuid(vqSysAttributeTagID t, GUID* v) const { return bag->GetGuidProperty(t, v); }
    HRESULT SetGuid(vqSysAttributeTagID t, GUID v) const { return bag->SetGuidProperty(t, v); }
    HRESULT GetText(vqSysAttributeTagID t, CzrBStr* v) const {
        v->Empty();
        return bag->GetStringProperty(t, &*v);
    }
    HRESULT SetText(vqSysAttributeTagID t, const OLECHAR* v) const {
        return bag->SetStringProperty(t, v != nullptr ? v : u"");
    }
    // A Timestamp in its UTC form: through IvqSysPropertyBag2 when the bag offers it, else
    // converted from the calendar form. Written only through IvqSysPropertyBag2 (else
    // E_NOINTERFACE).
    HRESULT GetUtc(vqSysAttributeTagID t, vqSysAttrTimestampUTC* v) const {
        ComPtr<IvqSysPropertyBag2> bag2;
        bag2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, bag));
        if (bag2.Get() != nullptr) return bag2->GetTimestampPropertyUTC(t, v);
        vqSysAttrTimestamp calendar{};
        const HRESULT hr = bag->GetTimestampProperty(t, &calendar);
        if (SUCCEEDED(hr)) TimestampToTimestampUTC(&calendar, v);
        return hr;
    }
    HRESULT SetUtc(vqSysAttributeTagID t, const vqSysAttrTimestampUTC& v) const {
        ComPtr<IvqSysPropertyBag2> bag2;
        bag2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, bag));
        if (bag2.Get() == nullptr) return E_NOINTERFACE;
        return bag2->SetTimestampPropertyUTC(t, &v);
    }
    // A Timestamp in its calendar form, as IvqSysPropertyBag answers it.
    HRESULT GetCalendar(vqSysAttributeTagID t, vqSysAttrTimestamp* v) const { return bag->GetTimestampProperty(t, v); }
    HRESULT Delete(vqSysAttributeTagID t) const { return bag->DeleteProperty(t); }
    HRESULT Read(vqSysAttributeTagID t, vqSysAttributeType type, TypedValue* v) const;
    HRESULT Write(vqSysAttributeTagID t, const TypedValue& v) const;
};

// Any bag through its interface, a null string written as the null string (a copy of a bag
// keeps it), where ThroughInterface writes the empty one.
struct ThroughInterfaceKeepingNull : ThroughInterface {
    HRESULT SetText(vqSysAttributeTagID t, const OLECHAR* v) const { return bag->SetStringProperty(t, v); }
};

// A string of a bag of this module, read in place.
struct TextView {
    const OLECHAR* text = nullptr;
    const OLECHAR* get() const { return text; }
};

// One value read in place (its string a view).
using InPlaceValue = BasicTypedValue<TextView>;

// A bag of this module in place, through the view that holds its lock.
struct InPlace {
    const CvqDynamicPropertyBag::Held& held;

    using Text = TextView;
    using TextList = InPlaceList<TextView, 8>;
    using Value = InPlaceValue;
    static constexpr bool k_Views = true;

    IvqSysPropertyBag* Interface() const { return held.Interface(); }
    CvqDynamicPropertyBag* Own() const { return &held.Bag(); }
    HRESULT Type(vqSysAttributeTagID t, vqSysAttributeType* v) const { return held.Type(t, v); }
    HRESULT GetBool(vqSysAttributeTagID t, BOOL* v) const { return held.GetBoolean(t, v); }
    HRESULT SetBool(vqSysAttributeTagID t, BOOL v) const { return held.SetBoolean(t, v); }
    HRESULT GetInt(vqSysAttributeTagID t, LONG* v) const { return held.Get(t, v); }
    HRESULT SetInt(vqSysAttributeTagID t, LONG v) const { return held.Set(t, v); }
    HRESULT GetUInt(vqSysAttributeTagID t, DWORD* v) const { return held.Get(t, v); }
    HRESULT SetUInt(vqSysAttributeTagID t, DWORD v) const { return held.Set(t, v); }
    HRESULT GetDouble(vqSysAttributeTagID t, double* v) const { return held.Get(t, v); }
    HRESULT SetDouble(vqSysAttributeTagID t, double v) const { return held.Set(t, v); }
    HRESULT GetGuid(vqSysAttributeTagID t, GUID* v) const { return held.Get(t, v); }
    HRESULT SetGuid(vqSysAttributeTagID t, GUID v) const { return held.Set(t, v); }
    HRESULT GetText(vqSysAttributeTagID t, TextView* v) const {
        v->text = nullptr;
        return held.GetText(t, &v->text);
    }
    HRESULT SetText(vqSysAttributeTagID t, const OLECHAR* v) const { return held.SetText(t, v != nullptr ? v : u""); }
    HRESULT GetUtc(vqSysAttributeTagID t, vqSysAttrTimestampUTC* v) const { return held.Get(t, v); }
    HRESULT SetUtc(vqSysAttributeTagID t, const vqSysAttrTimestampUTC& v) const { return held.Set(t, v); }
    HRESULT Delete(vqSysAttributeTagID t) const { return held.Interface()->DeleteProperty(t); }
    HRESULT Read(vqSysAttributeTagID t, vqSysAttributeType type, InPlaceValue* v) const;
    HRESULT Write(vqSysAttributeTagID t, const InPlaceValue& v) const;
};

// A timestamp in the form the value holds it: UTC (any road) or calendar (through the
// interface).
template <class Road>
HRESULT ReadTime(const Road& road, vqSysAttributeTagID tag, vqSysAttrTimestampUTC* v) {
    return road.GetUtc(tag, v);
}
template <class Road>
HRESULT ReadTime(const Road& road, vqSysAttributeTagID tag, vqSysAttrTimestamp* v) {
    return road.GetCalendar(tag, v);
}

// The one switch on a value's attribute type, for either road: reads `tag` as `type` into
// `v` (its timestamp in the form `v` holds), and writes `v` with the setter of its type (a
// null string as the empty one, except on ThroughInterfaceKeepingNull). Every read or write of
// a value of any type goes through it: the merge's and ReadTyped's, a bag's copy from another
// implementation, item matching's comparison and CvqSerializeHelper's text of a value.
template <class Road, class Value>
HRESULT ReadValue(const Road& road, vqSysAttributeTagID tag, vqSysAttributeType type, Value* v) {
    v->type = type;
    switch (type) {
        case vqSysAttrType_Boolean:
            return road.GetBool(tag, &v->b);
        case vqSysAttrType_Integer:
            return road.GetInt(tag, &v->i);
        case vqSysAttrType_UnsignedInteger:
            return road.GetUInt(tag, &v->u);
        case vqSysAttrType_Double:
            return road.GetDouble(tag, &v->d);
        case vqSysAttrType_GUID:
            return road.GetGuid(tag, &v->g);
        case vqSysAttrType_String:
            return road.GetText(tag, std::addressof(v->s));
        case vqSysAttrType_Timestamp:
            return ReadTime(road, tag, &v->t);
    }
    return E_FAIL;
}
template <class Road>
HRESULT WriteValue(const Road& road, vqSysAttributeTagID tag, const typename Road::Value& v) {
    switch (v.type) {
        case vqSysAttrType_Boolean:
            return road.SetBool(tag, v.b);
        case vqSysAttrType_Integer:
            return road.SetInt(tag, v.i);
        case vqSysAttrType_UnsignedInteger:
            return road.SetUInt(tag, v.u);
        case vqSysAttrType_Double:
            return road.SetDouble(tag, v.d);
        case vqSysAttrType_GUID:
            return road.SetGuid(tag, v.g);
        case vqSysAttrType_String:
            return road.SetText(tag, v.s.get());
        case vqSysAttrType_Timestamp:
            return road.SetUtc(tag, v.t);
    }
    return E_FAIL;
}

inline HRESULT ThroughInterface::Read(vqSysAttributeTagID t, vqSysAttributeType type, TypedValue* v) const {
    return ReadValue(*this, t, type, v);
}
inline HRESULT ThroughInterface::Write(vqSysAttributeTagID t, const TypedValue& v) const {
    return WriteValue(*this, t, v);
}
inline HRESULT InPlace::Read(vqSysAttributeTagID t, vqSysAttributeType type, InPlaceValue* v) const {
    return ReadValue(*this, t, type, v);
}
inline HRESULT InPlace::Write(vqSysAttributeTagID t, const InPlaceValue& v) const {
    return WriteValue(*this, t, v);
}

// --- One bag, its road chosen when the access is made --------------------------------------

// Reads and writes of one bag for the life of the access: a bag of this module through a Held
// view (locked, in place), any other through its interface, unlocked, or with k_LockAny under
// its batch lock when it offers IvqSysPropertyBag3. Each call answers and acts as the
// interface method of its kind.
class BagAccess {
public:
    enum Locking { k_LockOwn, k_LockAny };

    explicit BagAccess(IvqSysPropertyBag* bag, Locking locking = k_LockOwn) : bag_(bag) {
        if (CvqDynamicPropertyBag* own = CvqDynamicPropertyBag::FromInterface(bag)) {
            held_.emplace(*own);
            return;
        }
        if (locking != k_LockAny || bag == nullptr) return;
        bag3_.Attach(ComQueryInterface<IvqSysPropertyBag3>(IID_IvqSysPropertyBag3, bag));
        if (bag3_.Get() != nullptr) locked_ = SUCCEEDED(bag3_->AcquireBatchLock());
    }
    ~BagAccess() {
        if (locked_) bag3_->ReleaseBatchLock();
    }
    BagAccess(const BagAccess&) = delete;
    BagAccess& operator=(const BagAccess&) = delete;

    IvqSysPropertyBag* Bag() const { return bag_; }
    // The in-place view of a bag of this module, its lock held; null for another implementation.
    const CvqDynamicPropertyBag::Held* Held() const { return held_ ? &*held_ : nullptr; }
    // The bag as a bag of this module, locked; null for another implementation.
    CvqDynamicPropertyBag* Own() const { return held_ ? &held_->Bag() : nullptr; }

    HRESULT Type(vqSysAttributeTagID tag, vqSysAttributeType* type) const {
        return held_ ? held_->Type(tag, type) : bag_->GetPropertyType(tag, type);
    }
    HRESULT GetBoolean(vqSysAttributeTagID tag, BOOL* value) const {
        return held_ ? held_->GetBoolean(tag, value) : bag_->GetBooleanProperty(tag, value);
    }
    HRESULT GetInteger(vqSysAttributeTagID tag, LONG* value) const {
        return held_ ? held_->Get(tag, value) : bag_->GetIntegerProperty(tag, value);
    }
    HRESULT GetUnsigned(vqSysAttributeTagID tag, DWORD* value) const {
        return held_ ? held_->Get(tag, value) : bag_->GetUnsignedIntegerProperty(tag, value);
    }
    HRESULT GetGuid(vqSysAttributeTagID tag, GUID* value) const {
        return held_ ? held_->Get(tag, value) : bag_->GetGuidProperty(tag, value);
    }
    // The string: in place for a bag of this module (a view, see the top of this file), else
    // copied into `copy`; null for a null string.
    HRESULT GetText(vqSysAttributeTagID tag, CzrBStr* copy, const OLECHAR** text) const {
        *text = nullptr;
        if (held_) return held_->GetText(tag, text);
        copy->Empty();
        const HRESULT hr = bag_->GetStringProperty(tag, &*copy);
        if (SUCCEEDED(hr)) *text = copy->get();
        return hr;
    }
    HRESULT SetBoolean(vqSysAttributeTagID tag, BOOL value) const {
        return held_ ? held_->SetBoolean(tag, value) : bag_->SetBooleanProperty(tag, value);
    }
    HRESULT SetInteger(vqSysAttributeTagID tag, LONG value) const {
        return held_ ? held_->Set(tag, value) : bag_->SetIntegerProperty(tag, value);
    }
    HRESULT SetUnsigned(vqSysAttributeTagID tag, DWORD value) const {
        return held_ ? held_->Set(tag, value) : bag_->SetUnsignedIntegerProperty(tag, value);
    }
    HRESULT SetGuid(vqSysAttributeTagID tag, GUID value) const {
        return held_ ? held_->Set(tag, value) : bag_->SetGuidProperty(tag, value);
    }
    HRESULT SetText(vqSysAttributeTagID tag, const OLECHAR* value) const {
        return held_ ? held_->SetText(tag, value) : bag_->SetStringProperty(tag, value);
    }
    // SetText of the n units at `text`: copied into a bag of this module as they are, given to
    // any other as a length-prefixed string (E_OUTOFMEMORY when it cannot be made).
    HRESULT SetText(vqSysAttributeTagID tag, const OLECHAR* text, uint32_t n) const {
        if (held_) return held_->SetText(tag, text, n);
        const CzrBStr copy(ZRSysAllocStringLen(text, n), true);
        if (copy.get() == nullptr) return E_OUTOFMEMORY;
        return bag_->SetStringProperty(tag, copy.get());
    }
    // SetText of a length-prefixed string, which a bag of this module takes as its own copy.
    HRESULT TakeText(vqSysAttributeTagID tag, CzrBStr* text) const {
        return held_ ? held_->TakeText(tag, text) : bag_->SetStringProperty(tag, text->get());
    }

private:
    IvqSysPropertyBag* bag_;
    std::optional<CvqDynamicPropertyBag::Held> held_;
    ComPtr<IvqSysPropertyBag3> bag3_;
    bool locked_ = false;
};

// --- Two bags -------------------------------------------------------------------------------

// Calls f(destination road, source road), the roads chosen once: in place for both when both
// are bags of this module (the destination's lock taken first, then the source's, both held
// during f), else through the interface for both, the destination under its batch lock as a
// BagAccess with `locking` takes it.
template <class F>
decltype(auto) WithBothRoads(IvqSysPropertyBag* destination, IvqSysPropertyBag* source, BagAccess::Locking locking,
                             F&& f) {
    const BagAccess access(destination, locking);
    if (const CvqDynamicPropertyBag::Held* held = access.Held()) {
        if (CvqDynamicPropertyBag* ownSource = CvqDynamicPropertyBag::FromInterface(source)) {
            const CvqDynamicPropertyBag::Held sourceHeld(*ownSource);
            return f(InPlace{*held}, InPlace{sourceHeld});
        }
    }
    return f(ThroughInterface{destination, access.Own()}, ThroughInterface::Of(source));
}

}  // namespace property
}  // namespace zr

#endif  // ZR_PROPERTY_BAGACCESS_H
