// Bags for the collection, matching and merge tests: driver-slot builders, readers, and a
// bag of another implementation that forwards to a module bag, offers only the interface
// versions asked for, and can fail the reads of chosen tags.
#ifndef ZR_TESTS_SUPPORT_BAGFIXTURES_H
#define ZR_TESTS_SUPPORT_BAGFIXTURES_H

#include <atomic>
#include <climits>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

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

// A bag of another implementation over a module bag. It answers the identifiers of
// IvqSysPropertyBag up to version `level` (1 to 4), and every read of a tag in `failReads`
// answers E_FAIL. _SetTimestampProperty stores the calendar form converted to UTC.
class ForeignBag : public IvqSysPropertyBag4 {
public:
    static ComPtr<IvqSysPropertyBag4> Create(int level, std::set<vqSysAttributeTagID> failReads = {}) {
        ForeignBag* b = new ForeignBag();
        b->level_ = level;
        b->failReads_ = std::move(failReads);
        ComPtr<IvqSysPropertyBag4> holder;
        holder.Attach(b);
        return holder;
    }
    // An unchecked downcast that adds no reference: the pointer must come from a ForeignBag. Since
    // it asks no QueryInterface, it works at every level.
    static ForeignBag* Of(IvqSysPropertyBag* bag) {
        return static_cast<ForeignBag*>(static_cast<IvqSysPropertyBag4*>(bag));
    }

    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        // The new count is kept in a local because count_ is gone once the object has deleted
        // itself.
        const ULONG n = --count_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // Versions are cumulative: level 2 answers IUnknown and versions 1 and 2, and refuses 3
        // and 4, so code probing for a newer interface has to fall back.
        const bool yes = CZRComObjectRootBase::IsIUnknown(iid) || iid == IID_IvqSysPropertyBag ||
                         (level_ >= 2 && iid == IID_IvqSysPropertyBag2) ||
                         (level_ >= 3 && iid == IID_IvqSysPropertyBag3) ||
                         (level_ >= 4 && iid == IID_IvqSysPropertyBag4);
        if (!yes) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IvqSysPropertyBag4*>(this);
        return S_OK;
    }

    // Borrowed, with no reference added. Reads made through it bypass failReads_, which lets a
    // test see what was really stored.
    IvqSysPropertyBag4* Inner() { return inner_; }
    // Replaces the earlier set rather than adding to it; an empty set makes every tag readable
    // again.
    void FailReads(std::set<vqSysAttributeTagID> tags) { failReads_ = std::move(tags); }

    HRESULT EnumProperties(IvqSysEnumPropertyTag** t) override { return inner_->EnumProperties(t); }
    // Not subject to failReads_, so a tag can be reported as present and still fail when its value
    // or type is read.
    HRESULT HasProperty(vqSysAttributeTagID t) override { return inner_->HasProperty(t); }
    HRESULT GetPropertyType(vqSysAttributeTagID t, vqSysAttributeType* v) override {
        return Fails(t) ? E_FAIL : inner_->GetPropertyType(t, v);
    }
    HRESULT DeleteProperty(vqSysAttributeTagID t) override { return inner_->DeleteProperty(t); }
    HRESULT DeleteAllProperties() override { return inner_->DeleteAllProperties(); }
    HRESULT SetBooleanProperty(vqSysAttributeTagID t, BOOL v) override {
        return inner_->SetBooleanProperty(t, v);
    }
    HRESULT SetIntegerProperty(vqSysAttributeTagID t, LONG v) override {
        return inner_->SetIntegerProperty(t, v);
    }
    HRESULT SetUnsignedIntegerProperty(vqSysAttributeTagID t, DWORD v) override {
        return inner_->SetUnsignedIntegerProperty(t, v);
    }
    HRESULT SetDoubleProperty(vqSysAttributeTagID t, double v) override {
        return inner_->SetDoubleProperty(t, v);
    }
    HRESULT SetGuidProperty(vqSysAttributeTagID t, GUID v) override { return inner_->SetGuidProperty(t, v); }
    HRESULT SetStringProperty(vqSysAttributeTagID t, const OLECHAR* v) override {
        return inner_->SetStringProperty(t, v);
    }
    HRESULT _SetTimestampProperty(vqSysAttributeTagID t, const vqSysAttrTimestamp* v) override {
        vqSysAttrTimestampUTC utc{};
        TimestampToTimestampUTC(v, &utc);
        // Ends in the same inner call as SetTimestampPropertyUTC, so both setters store the value
        // in one form.
        return inner_->SetTimestampPropertyUTC(t, &utc);
    }
    HRESULT GetBooleanProperty(vqSysAttributeTagID t, BOOL* v) override {
        return Fails(t) ? E_FAIL : inner_->GetBooleanProperty(t, v);
    }
    HRESULT GetIntegerProperty(vqSysAttributeTagID t, LONG* v) override {
        return Fails(t) ? E_FAIL : inner_->GetIntegerProperty(t, v);
    }
    HRESULT GetUnsignedIntegerProperty(vqSysAttributeTagID t, DWORD* v) override {
        return Fails(t) ? E_FAIL : inner_->GetUnsignedIntegerProperty(t, v);
    }
    HRESULT GetDoubleProperty(vqSysAttributeTagID t, double* v) override {
        return Fails(t) ? E_FAIL : inner_->GetDoubleProperty(t, v);
    }
    HRESULT GetGuidProperty(vqSysAttributeTagID t, GUID* v) override {
        return Fails(t) ? E_FAIL : inner_->GetGuidProperty(t, v);
    }
    HRESULT GetStringProperty(vqSysAttributeTagID t, OLECHAR** v) override {
        return Fails(t) ? E_FAIL : inner_->GetStringProperty(t, v);
    }
    HRESULT GetTimestampProperty(vqSysAttributeTagID t, vqSysAttrTimestamp* v) override {
        return Fails(t) ? E_FAIL : inner_->GetTimestampProperty(t, v);
    }
    // The copy is made by the inner bag and is not a ForeignBag: it carries neither the level nor
    // the failing tags.
    HRESULT Clone(IvqSysPropertyBag** c) override { return inner_->Clone(c); }
    HRESULT ClearChangedTags() override { return inner_->ClearChangedTags(); }
    HRESULT EnumChangedTags(IvqSysEnumPropertyTag** t) override { return inner_->EnumChangedTags(t); }
    HRESULT GetTimestampPropertyUTC(vqSysAttributeTagID t, vqSysAttrTimestampUTC* v) override {
        return Fails(t) ? E_FAIL : inner_->GetTimestampPropertyUTC(t, v);
    }
    HRESULT SetTimestampPropertyUTC(vqSysAttributeTagID t, const vqSysAttrTimestampUTC* v) override {
        return inner_->SetTimestampPropertyUTC(t, v);
    }
    HRESULT AcquireBatchLock() override { return inner_->AcquireBatchLock(); }
    HRESULT ReleaseBatchLock() override { return inner_->ReleaseBatchLock(); }
    HRESULT ClearChangedTag(vqSysAttributeTagID t, BOOL* left) override {
        return inner_->ClearChangedTag(t, left);
    }
    HRESULT SetChangedTag(vqSysAttributeTagID t) override { return inner_->SetChangedTag(t); }

private:
    bool Fails(vqSysAttributeTagID t) const { return failReads_.count(t) != 0; }

    virtual ~ForeignBag() = default;

    // Starts at 1 for the reference that Create hands to its holder with Attach.
    std::atomic<ULONG> count_{1};
    int level_ = 4;
    std::set<vqSysAttributeTagID> failReads_;
    ComPtr<IvqSysPropertyBag4> inner_ = NewBag();
};

}  // namespace bagfixtures

#endif  // ZR_TESTS_SUPPORT_BAGFIXTURES_H
