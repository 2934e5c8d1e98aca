// Bags for the property and framework tests: driver-slot builders, readers, and the one bag
// of another implementation, which forwards to a module bag, offers only the interface
// versions asked for, and fails or answers otherwise where its switches say.
#ifndef ZR_TESTS_SUPPORT_BAGFIXTURES_H
#define ZR_TESTS_SUPPORT_BAGFIXTURES_H

#include <atomic>
#include <climits>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "com/CvqSysEnumSTL.h"
#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/CvqPropertyValue.h"
#include "vqSysAttributeTags.h"

namespace bagfixtures {

// Builds property bags for tests and turns their contents back into plain values that a test can
// compare. A list of slots goes through SetSlots, which writes every driver element and the
// matching item URI; the readers then map failed reads to fixed marker values instead of reporting
// errors. ForeignBag owns a module bag and passes its calls on to it, while QueryInterface limits
// the versions it admits to and Fails decides which reads are refused. Writes are not filtered, so
// the inner bag holds the real data even for a tag whose reads fail.
inline GUID G(uint32_t n) {
    return GUID{n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
}

// Attach takes over the reference that Create returns instead of adding another, which would leave
// a count that no one gives back.
inline ComPtr<IvqSysPropertyBag4> NewBag() {
    ComPtr<IvqSysPropertyBag4> bag;
    bag.Attach(CvqDynamicPropertyBag::Create());
    return bag;
}

// One driver slot. guid: 0 writes no GUID element, -1 the null GUID, n > 0 the GUID G(n).
// precedence: INT32_MIN writes no precedence element.
struct Slot {
    // Both texts are borrowed and must outlive the slot. They are appended to a std::u16string in
    // UriOf, so neither may be null.
    const char16_t* expert;
    const char16_t* item;
    // The two defaults differ in effect: a slot given as {u"A", u"1"} writes no GUID element but
    // does write a precedence element holding 0.
    int guid = 0;
    LONG precedence = 0;
};

// Experts and items are joined in two parallel lists: slots A/1 and B/2 give
// "//localhost/A,B/1,2". An empty list gives "//localhost//".
inline std::u16string UriOf(std::initializer_list<Slot> slots) {
    std::u16string experts;
    std::u16string items;
    for (const Slot& s : slots) {
        if (!experts.empty()) {
            experts += u",";
            items += u",";
        }
        experts += s.expert;
        items += s.item;
    }
    return u"//localhost/" + experts + u"/" + items;
}

// Writes the driver count, every slot's expert name, item id, alias (the item id), GUID and
// precedence, and the item URI made from them.
inline void SetSlots(IvqSysPropertyBag* bag, std::initializer_list<Slot> slots) {
    // Nothing is deleted first, so filling a bag again with fewer slots lowers the count but
    // leaves the elements of the higher slots in place.
    bag->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, static_cast<LONG>(slots.size()));
    uint32_t i = 0;
    for (const Slot& s : slots) {
        // The tag of slot i is the slot 0 tag plus i, which relies on each family of driver tags
        // being numbered consecutively.
        bag->SetStringProperty(vqSysAttrTag_DriverExpertName0 + i, s.expert);
        bag->SetStringProperty(vqSysAttrTag_DriverItemId0 + i, s.item);
        bag->SetStringProperty(vqSysAttrTag_DriverUserAlias0 + i, s.item);
        if (s.guid > 0)
            bag->SetGuidProperty(vqSysAttrTag_DriverItemGuid0 + i, G(static_cast<uint32_t>(s.guid)));
        // Writes an element that is present but null, a different state from guid 0, where neither
        // branch runs and the element is absent.
        if (s.guid < 0) bag->SetGuidProperty(vqSysAttrTag_DriverItemGuid0 + i, GUID{});
        if (s.precedence != INT32_MIN)
            bag->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0 + i, s.precedence);
        ++i;
    }
    bag->SetStringProperty(vqSysAttrTag_ItemURI, UriOf(slots).c_str());
}

inline ComPtr<IvqSysPropertyBag4> SlotBag(std::initializer_list<Slot> slots) {
    ComPtr<IvqSysPropertyBag4> bag = NewBag();
    SetSlots(bag, slots);
    return bag;
}

// Any failed read, including the E_FAIL of a ForeignBag, gives "(absent)", while a successful read
// of a null string gives empty text, so a test can tell the two apart.
inline std::u16string Str(IvqSysPropertyBag* bag, vqSysAttributeTagID tag) {
    CzrBStr s;
    if (FAILED(bag->GetStringProperty(tag, &s))) return u"(absent)";
    return s.get() != nullptr ? std::u16string(s.get()) : u"";
}

// Pass another value for absent where -999 could be a real property value; Experts passes 0 so
// that a bag without a driver count has no slots.
inline LONG Int(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, LONG absent = -999) {
    LONG v = 0;
    return SUCCEEDED(bag->GetIntegerProperty(tag, &v)) ? v : absent;
}

// Compared with S_OK exactly, because S_FALSE is also a success code and SUCCEEDED would count it
// as present.
inline bool Has(IvqSysPropertyBag* bag, vqSysAttributeTagID tag) {
    return bag->HasProperty(tag) == S_OK;
}

// The expert names of the bag's slots, in slot order.
inline std::vector<std::u16string> Experts(IvqSysPropertyBag* bag) {
    std::vector<std::u16string> names;
    const LONG n = Int(bag, vqSysAttrTag_NumberOfDrivers, 0);
    // A slot below the count without a readable name still adds "(absent)", so positions in the
    // result match slot numbers.
    for (LONG i = 0; i < n; ++i) names.push_back(Str(bag, vqSysAttrTag_DriverExpertName0 + i));
    return names;
}

// Takes over the caller's reference to the enumerator and releases it at the end, so the caller
// must not use it again. A null enumerator gives an empty set.
inline std::set<vqSysAttributeTagID> Tags(IvqSysEnumPropertyTag* e) {
    std::set<vqSysAttributeTagID> tags;
    vqSysAttributeTagID t = 0;
    while (e != nullptr && e->Next(1, &t, nullptr) == S_OK) tags.insert(t);
    if (e != nullptr) e->Release();
    return tags;
}

inline std::set<vqSysAttributeTagID> Marked(IvqSysPropertyBag2* bag) {
    // Starts as null because the result of EnumChangedTags is not looked at: if the call fails
    // without setting it, Tags returns an empty set.
    IvqSysEnumPropertyTag* e = nullptr;
    bag->EnumChangedTags(&e);
    return Tags(e);
}

// The bag of another implementation of the tests: it forwards every call to a module bag (its
// own, or one it is put over) and offers only the interface versions asked for. Its switches
// make chosen calls fail or answer otherwise than the module bag would, so that every reader
// of bags can be tried against answers of every kind.
class ForeignBag : public IvqSysPropertyBag4 {
public:
    // Answers the identifiers of IvqSysPropertyBag up to version `level` (1 to 4); the type
    // and typed reads of a tag in `failReads` answer E_FAIL.
    static ComPtr<IvqSysPropertyBag4> Create(int level, std::set<vqSysAttributeTagID> failReads = {}) {
        ForeignBag* b = new ForeignBag();
        b->level = level;
        b->failTypes = failReads;
        b->failGets = std::move(failReads);
        ComPtr<IvqSysPropertyBag4> holder;
        holder.Attach(b);
        return holder;
    }
    // The same over a bag the caller holds; `self` receives the object for its switches.
    static ComPtr<IvqSysPropertyBag4> Over(IvqSysPropertyBag* bag, int level, ForeignBag** self = nullptr) {
        ComPtr<IvqSysPropertyBag4> holder = Create(level);
        ForeignBag* b = Of(holder.Get());
        b->inner.Attach(ComQueryInterface<IvqSysPropertyBag4>(IID_IvqSysPropertyBag4, bag));
        if (self != nullptr) *self = b;
        return holder;
    }
    static ForeignBag* Of(IvqSysPropertyBag* bag) {
        return static_cast<ForeignBag*>(static_cast<IvqSysPropertyBag4*>(bag));
    }

    // --- Switches ---
    int level = 4;
    HRESULT failure = E_FAIL;                 // the answer of a call made to fail
    std::set<vqSysAttributeTagID> failTypes;  // GetPropertyType
    std::set<vqSysAttributeTagID> failGets;   // every typed getter
    std::set<vqSysAttributeTagID> failSets;   // every typed setter
    bool failEnum = false;                    // EnumProperties
    // Types reported instead of the module bag's (such as one outside 1 to 7).
    std::map<vqSysAttributeTagID, vqSysAttributeType> types;
    // Booleans handed out as stored here, reported as of type Boolean.
    std::map<vqSysAttributeTagID, BOOL> rawBooleans;
    // SetStringProperty refuses a text that is not a length-prefixed string with E_INVALIDARG.
    bool lengthPrefixedOnly = false;
    // _SetTimestampProperty stores the calendar form converted to UTC; else it is forwarded.
    bool storesCalendar = true;
    // The changed marks are this list, which ClearChangedTags (E_NOTIMPL) leaves alone.
    bool ownMarks = false;
    std::set<vqSysAttributeTagID> marks;
    // The UTC timestamp calls answer E_NOTIMPL.
    bool noUtc = false;

    ComPtr<IvqSysPropertyBag4> inner = NewBag();
    IvqSysPropertyBag4* Inner() { return inner.Get(); }
    void FailReads(std::set<vqSysAttributeTagID> tags) {
        failTypes = tags;
        failGets = std::move(tags);
    }

    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        const ULONG n = --count_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        const bool yes = CZRComObjectRootBase::IsIUnknown(iid) || iid == IID_IvqSysPropertyBag ||
                         (level >= 2 && iid == IID_IvqSysPropertyBag2) ||
                         (level >= 3 && iid == IID_IvqSysPropertyBag3) ||
                         (level >= 4 && iid == IID_IvqSysPropertyBag4);
        if (!yes) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IvqSysPropertyBag4*>(this);
        return S_OK;
    }

    HRESULT EnumProperties(IvqSysEnumPropertyTag** t) override {
        return failEnum ? failure : inner->EnumProperties(t);
    }
    HRESULT HasProperty(vqSysAttributeTagID t) override { return inner->HasProperty(t); }
    HRESULT GetPropertyType(vqSysAttributeTagID t, vqSysAttributeType* v) override {
        const auto type = types.find(t);
        if (type != types.end()) {
            *v = type->second;
            return S_OK;
        }
        if (rawBooleans.count(t) != 0) {
            *v = vqSysAttrType_Boolean;
            return S_OK;
        }
        return failTypes.count(t) != 0 ? failure : inner->GetPropertyType(t, v);
    }
    HRESULT DeleteProperty(vqSysAttributeTagID t) override { return inner->DeleteProperty(t); }
    HRESULT DeleteAllProperties() override { return inner->DeleteAllProperties(); }
    HRESULT SetBooleanProperty(vqSysAttributeTagID t, BOOL v) override {
        return Sets(t) ? inner->SetBooleanProperty(t, v) : failure;
    }
    HRESULT SetIntegerProperty(vqSysAttributeTagID t, LONG v) override {
        return Sets(t) ? inner->SetIntegerProperty(t, v) : failure;
    }
    HRESULT SetUnsignedIntegerProperty(vqSysAttributeTagID t, DWORD v) override {
        return Sets(t) ? inner->SetUnsignedIntegerProperty(t, v) : failure;
    }
    HRESULT SetDoubleProperty(vqSysAttributeTagID t, double v) override {
        return Sets(t) ? inner->SetDoubleProperty(t, v) : failure;
    }
    HRESULT SetGuidProperty(vqSysAttributeTagID t, GUID v) override {
        return Sets(t) ? inner->SetGuidProperty(t, v) : failure;
    }
    HRESULT SetStringProperty(vqSysAttributeTagID t, const OLECHAR* v) override {
        if (lengthPrefixedOnly && v != nullptr && ZRSysStringLen(v) != std::char_traits<char16_t>::length(v))
            return E_INVALIDARG;
        return Sets(t) ? inner->SetStringProperty(t, v) : failure;
    }
    HRESULT _SetTimestampProperty(vqSysAttributeTagID t, const vqSysAttrTimestamp* v) override {
        if (!storesCalendar) return inner->_SetTimestampProperty(t, v);
        vqSysAttrTimestampUTC utc{};
        TimestampToTimestampUTC(v, &utc);
        return inner->SetTimestampPropertyUTC(t, &utc);
    }
    HRESULT GetBooleanProperty(vqSysAttributeTagID t, BOOL* v) override {
        const auto raw = rawBooleans.find(t);
        if (raw != rawBooleans.end()) {
            *v = raw->second;
            return S_OK;
        }
        return Gets(t) ? inner->GetBooleanProperty(t, v) : failure;
    }
    HRESULT GetIntegerProperty(vqSysAttributeTagID t, LONG* v) override {
        return Gets(t) ? inner->GetIntegerProperty(t, v) : failure;
    }
    HRESULT GetUnsignedIntegerProperty(vqSysAttributeTagID t, DWORD* v) override {
        return Gets(t) ? inner->GetUnsignedIntegerProperty(t, v) : failure;
    }
    HRESULT GetDoubleProperty(vqSysAttributeTagID t, double* v) override {
        return Gets(t) ? inner->GetDoubleProperty(t, v) : failure;
    }
    HRESULT GetGuidProperty(vqSysAttributeTagID t, GUID* v) override {
        return Gets(t) ? inner->GetGuidProperty(t, v) : failure;
    }
    HRESULT GetStringProperty(vqSysAttributeTagID t, OLECHAR** v) override {
        return Gets(t) ? inner->GetStringProperty(t, v) : failure;
    }
    HRESULT GetTimestampProperty(vqSysAttributeTagID t, vqSysAttrTimestamp* v) override {
        return Gets(t) ? inner->GetTimestampProperty(t, v) : failure;
    }
    HRESULT Clone(IvqSysPropertyBag** c) override { return inner->Clone(c); }
    HRESULT ClearChangedTags() override { return ownMarks ? E_NOTIMPL : inner->ClearChangedTags(); }
    HRESULT EnumChangedTags(IvqSysEnumPropertyTag** t) override {
        if (!ownMarks) return inner->EnumChangedTags(t);
        *t = CvqSysEnumPropertyTagsSTL::Create(new std::vector<vqSysAttributeTagID>(marks.begin(), marks.end()));
        return S_OK;
    }
    HRESULT GetTimestampPropertyUTC(vqSysAttributeTagID t, vqSysAttrTimestampUTC* v) override {
        if (noUtc) return E_NOTIMPL;
        return Gets(t) ? inner->GetTimestampPropertyUTC(t, v) : failure;
    }
    HRESULT SetTimestampPropertyUTC(vqSysAttributeTagID t, const vqSysAttrTimestampUTC* v) override {
        if (noUtc) return E_NOTIMPL;
        return inner->SetTimestampPropertyUTC(t, v);
    }
    HRESULT AcquireBatchLock() override { return inner->AcquireBatchLock(); }
    HRESULT ReleaseBatchLock() override { return inner->ReleaseBatchLock(); }
    HRESULT ClearChangedTag(vqSysAttributeTagID t, BOOL* left) override {
        return inner->ClearChangedTag(t, left);
    }
    HRESULT SetChangedTag(vqSysAttributeTagID t) override { return inner->SetChangedTag(t); }

private:
    ForeignBag() = default;
    virtual ~ForeignBag() = default;
    bool Gets(vqSysAttributeTagID t) const { return failGets.count(t) == 0; }
    bool Sets(vqSysAttributeTagID t) const { return failSets.count(t) == 0; }

    std::atomic<ULONG> count_{1};
};

}  // namespace bagfixtures

#endif  // ZR_TESTS_SUPPORT_BAGFIXTURES_H
