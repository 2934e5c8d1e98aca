#include "property/BagMerge.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <unordered_set>

#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "property/BagAccess.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/CvqPropertyValue.h"
#include "property/CvqUriManager.h"
#include "property/DriverSlots.h"
#include "property/ItemUriAccess.h"
#include "vqSysAttributeTags.h"

namespace zr {
namespace property {

namespace {

// The merge is written once for the two roads to a bag (property/BagAccess.h): InPlace for two
// bags of this module, ThroughInterface for any other pair.
using Through = ThroughInterface;
using Direct = InPlace;

// TransferDriverProperties; with expertName, the value of the source's expert name already
// read, which is written without reading it again.
template <class A>
void TransferSlot(const A& source, const A& destination, uint32_t s, uint32_t d, MergedTagList* merged,
                  bool replaceWhole, const typename A::Text* expertName);

// MergeSingleTag, told whether the destination is a bag of this module.
template <class A>
void MergeOneTag(const A& source, const A& destination, vqSysAttributeTagID tag, vqSysMergeOverwriteMode mode,
                 bool ownDestination);

// The tags a merge is restricted to; unrestricted when count is 0 or no list is given.
class TagRestriction {
public:
    TagRestriction(ULONG count, const vqSysAttributeTagID* tags) {
        if (count == 0 || tags == nullptr) return;
        restricted_ = true;
        tags_.insert(tags, tags + count);
    }
    bool Restricted() const { return restricted_; }
    bool Lists(vqSysAttributeTagID tag) const { return tags_.count(tag) != 0; }
    // A listed tag, or an element of an array whose element 0 is listed.
    bool Covers(vqSysAttributeTagID tag) const {
        if (!restricted_) return true;
        if (Lists(tag)) return true;
        return ArrayIndex(tag) != 0 && Lists(ArrayBase(tag));
    }

private:
    bool restricted_ = false;
    std::unordered_set<vqSysAttributeTagID> tags_;
};

// The per-tag rule. A source value that cannot be read fails the merge. Mode 0 writes it;
// otherwise it is written when the destination lacks the tag or holds a placeholder, nothing
// changes when the values are equal or the source holds a placeholder, and any other case is
// a conflict: the tag is recorded and mode 1 writes the source value (any other mode keeps
// the destination's).
//
// `stored` tells when writing v over the destination's d would leave the destination exactly
// as it is, value and type; such a write is left out. Only a destination of this module, whose
// values are stored as written, says so: the write's one other effect, the tag's changed mark,
// is cleared again when the merge ends, whichever way it handles the marks.
template <class T, class A, class Read, class Write, class DestPlaceholder, class SourcePlaceholder, class Equal,
          class Stored>
void MergeTagWith(const A& source, const A& destination, vqSysAttributeTagID tag, vqSysMergeOverwriteMode mode,
                  Read read, Write write, DestPlaceholder destPlaceholder, SourcePlaceholder sourcePlaceholder,
                  Equal equal, Stored stored) {
    T v{};
    ThrowIfFailed(read(source, tag, std::addressof(v)));
    if (mode == vqSysMergeOverwrite_Always) {
        ThrowIfFailed(write(destination, tag, v));
        return;
    }
    T d{};
    if (FAILED(read(destination, tag, std::addressof(d)))) {
        ThrowIfFailed(write(destination, tag, v));
        return;
    }
    if (destPlaceholder(d)) {
        if (!stored(v, d)) ThrowIfFailed(write(destination, tag, v));
        return;
    }
    if (equal(v, d) || sourcePlaceholder(v)) return;
    ThrowIfFailed(destination.SetUInt(vqSysAttrTag_MergeConflictTag, tag));
    if (mode == vqSysMergeOverwrite_SourceWins) ThrowIfFailed(write(destination, tag, v));
}

// MergeTag for a plain value type with an optional placeholder value.
// `ownDestination`: the destination is a bag of this module (see MergeTagWith).
template <class T, class A, class Read, class Write>
void MergeTag(const A& source, const A& destination, vqSysAttributeTagID tag, Read read, Write write,
              const T* placeholder, vqSysMergeOverwriteMode mode, bool ownDestination = false) {
    auto isPlaceholder = [placeholder](const T& v) { return placeholder != nullptr && v == *placeholder; };
    auto same = [](const T& a, const T& b) { return a == b; };
    MergeTagWith<T>(source, destination, tag, mode, read, write, isPlaceholder, isPlaceholder, same,
                    [ownDestination, same](const T& v, const T& d) { return ownDestination && same(v, d); });
}

// For values whose stored form is not compared: every write is made.
struct NeverStored {
    template <class T>
    bool operator()(const T&, const T&) const {
        return false;
    }
};

template <class Text>
bool IsUnknownText(const Text& s) {
    const OLECHAR* text = s.get();
    return text == nullptr || text[0] == 0 || EqualNoCase(text, u"Unknown");
}

struct CalendarEqual {
    bool operator()(const vqSysAttrTimestamp& a, const vqSysAttrTimestamp& b) const {
        return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
               a.Minute == b.Minute && a.Second == b.Second;
    }
};

bool IsUnsetUtc(const vqSysAttrTimestampUTC& t) {
    return std::memcmp(&t, &GetUTCTimestampEpoch(), sizeof t) == 0;
}

bool EqualUtc(const vqSysAttrTimestampUTC& a, const vqSysAttrTimestampUTC& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void MergeTimestampTag(const Through& source, const Through& destination, vqSysAttributeTagID tag,
                       vqSysMergeOverwriteMode mode) {
    ComPtr<IvqSysPropertyBag2> dest2;
    dest2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, destination.bag));
    ComPtr<IvqSysPropertyBag2> source2;
    source2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, source.bag));
    if (dest2.Get() != nullptr) {
        IvqSysPropertyBag* src = source.bag;
        IvqSysPropertyBag2* dst2 = dest2.Get();
        // The source value in its UTC form (converted from the calendar form when the source
        // offers nothing better); the destination's through its own interface.
        auto read = [src, dst2](const Through& bag, vqSysAttributeTagID t, vqSysAttrTimestampUTC* v) {
            if (bag.bag != src) return dst2->GetTimestampPropertyUTC(t, v);
            TypedValue value;
            const HRESULT hr = ReadTyped(bag.bag, t, vqSysAttrType_Timestamp, &value);
            if (SUCCEEDED(hr)) *v = value.t;
            return hr;
        };
        auto write = [dst2](const Through&, vqSysAttributeTagID t, const vqSysAttrTimestampUTC& v) {
            return dst2->SetTimestampPropertyUTC(t, &v);
        };
        MergeTagWith<vqSysAttrTimestampUTC>(source, destination, tag, mode, read, write, IsUnsetUtc, IsUnsetUtc,
                                            EqualUtc, NeverStored());
        return;
    }
    if (source2.Get() != nullptr) return;  // nothing can carry a UTC value into the destination
    auto read = [](const Through& bag, vqSysAttributeTagID t, vqSysAttrTimestamp* v) {
        return bag.bag->GetTimestampProperty(t, v);
    };
    auto write = [](const Through& bag, vqSysAttributeTagID t, const vqSysAttrTimestamp& v) {
        return bag.bag->_SetTimestampProperty(t, &v);
    };
    auto unset = [](const vqSysAttrTimestamp& v) { return v.Year <= 1903; };
    MergeTagWith<vqSysAttrTimestamp>(source, destination, tag, mode, read, write, unset, unset, CalendarEqual(),
                                     NeverStored());
}

// Both bags of this module: both UTC forms, read and written directly.
void MergeTimestampTag(const Direct& source, const Direct& destination, vqSysAttributeTagID tag,
                       vqSysMergeOverwriteMode mode) {
    auto read = [](const Direct& bag, vqSysAttributeTagID t, vqSysAttrTimestampUTC* v) { return bag.GetUtc(t, v); };
    auto write = [](const Direct& bag, vqSysAttributeTagID t, const vqSysAttrTimestampUTC& v) {
        return bag.SetUtc(t, v);
    };
    MergeTagWith<vqSysAttrTimestampUTC>(source, destination, tag, mode, read, write, IsUnsetUtc, IsUnsetUtc,
                                        EqualUtc, NeverStored());
}

// The destination's changed marks after a merge.
// `own`: the destination as a bag of this module, or null.
void HandleMarks(IvqSysPropertyBag* destination, CvqDynamicPropertyBag* own, const MergedTagList& merged,
                 BOOL clearAllMarks) noexcept {
    try {
        // A bag of this module offers every version: its marks are handled directly.
        if (own != nullptr) {
            if (clearAllMarks) {
                own->ClearChangedTags();
            } else {
                for (vqSysAttributeTagID tag : merged.Tags()) own->ClearChangedTag(tag, nullptr);
            }
            return;
        }
        ComPtr<IvqSysPropertyBag2> dest2;
        dest2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, destination));
        if (clearAllMarks) {
            if (dest2.Get() != nullptr) dest2->ClearChangedTags();
            return;
        }
        ComPtr<IvqSysPropertyBag4> dest4;
        dest4.Attach(ComQueryInterface<IvqSysPropertyBag4>(IID_IvqSysPropertyBag4, destination));
        if (dest4.Get() != nullptr) {
            for (vqSysAttributeTagID tag : merged.Tags()) dest4->ClearChangedTag(tag, nullptr);
            return;
        }
        if (dest2.Get() == nullptr) return;
        // Only IvqSysPropertyBag2: clear every mark and write back the values of the formerly
        // marked tags that were not merged, which marks them again.
        ComPtr<IvqSysEnumPropertyTag> changed;
        if (FAILED(dest2->EnumChangedTags(&changed)) || changed.Get() == nullptr) return;
        std::vector<vqSysAttributeTagID> marked;
        vqSysAttributeTagID tag = 0;
        while (changed->Next(1, &tag, nullptr) == S_OK) marked.push_back(tag);
        if (marked.empty()) return;
        if (FAILED(dest2->ClearChangedTags())) return;
        for (vqSysAttributeTagID t : marked) {
            if (merged.Contains(t)) continue;
            vqSysAttributeType type{};
            if (FAILED(dest2->GetPropertyType(t, &type))) return;
            if (type < vqSysAttrType_Boolean || type > vqSysAttrType_Timestamp) return;
            TypedValue value;
            if (FAILED(ReadTyped(dest2.Get(), t, type, &value))) return;
            if (FAILED(WriteTyped(dest2.Get(), t, value))) return;
        }
    } catch (...) {
        // Restoring marks never changes the merge's result.
    }
}

// The system URL is read into one each thread keeps: the local system's, the common case, is
// then already in place. A host longer than a URI the threads keep is not kept.
HRESULT RestampFrom(const OLECHAR* uri, IvqSysPropertyBag* bag) {
    static thread_local Halden::CzrSystemUrl t_system;
    HRESULT hr = ItemUriSystem(uri, &t_system);
    if (SUCCEEDED(hr)) hr = RestampItemUri(t_system, bag);
    if (t_system.GetHost().capacity() > CvqUriManager::k_KeptUriUnits) t_system = Halden::CzrSystemUrl();
    return hr;
}

template <class A>
void MergeDriverSlots(const A& source, const A& destination, MergedTagList* merged) {
    using Text = typename A::Text;
    LONG ns = 0;
    LONG nd = 0;
    if (FAILED(source.GetInt(vqSysAttrTag_NumberOfDrivers, &ns))) ns = 0;
    if (FAILED(destination.GetInt(vqSysAttrTag_NumberOfDrivers, &nd))) nd = 0;
    const uint32_t sourceSlots = ElementCount(ns);
    uint32_t destSlots = ElementCount(nd);

    typename A::TextList names;
    names.reserve(static_cast<size_t>(destSlots) + sourceSlots);  // room for a new slot per source slot
    names.resize(destSlots);
    for (uint32_t i = 0; i < destSlots; ++i) {
        ThrowIfFailed(destination.GetText(vqSysAttrTag_DriverExpertName0 + i, std::addressof(names[i])));
    }
    for (uint32_t i = 0; i < sourceSlots; ++i) {
        Text name;
        ThrowIfFailed(source.GetText(vqSysAttrTag_DriverExpertName0 + i, std::addressof(name)));
        uint32_t d = 0;
        while (d < destSlots && !EqualExact(names[d].get(), name.get())) ++d;
        const bool newSlot = d == destSlots;
        if (newSlot) {
            if (destSlots == k_ArrayElements) ThrowIfFailed(E_FAIL);  // every slot index is in use
            names.push_back(std::move(name));
            ++destSlots;
        }
        // The expert name just read is the slot's first element: it is not read again.
        const Text& expertName = newSlot ? names[d] : name;
        TransferSlot(source, destination, i, d, merged, newSlot, std::addressof(expertName));
        // A view of the name the slot had ended with that write: the slot's new name is read.
        if (A::k_Views) {
            ThrowIfFailed(destination.GetText(vqSysAttrTag_DriverExpertName0 + d, std::addressof(names[d])));
        }
    }
    ThrowIfFailed(destination.SetInt(vqSysAttrTag_NumberOfDrivers, static_cast<LONG>(destSlots)));
    merged->Add(vqSysAttrTag_NumberOfDrivers);

    merged->Add(vqSysAttrTag_ItemURI);
    Text uri;
    ThrowIfFailed(destination.GetText(vqSysAttrTag_ItemURI, std::addressof(uri)));
    if (sourceSlots + destSlots > 0) {
        ThrowIfFailed(RestampFrom(uri.get(), destination.Interface()));
    } else {
        Halden::CzrSystemUrl system;
        ThrowIfFailed(ItemUriSystem(uri.get(), &system));  // a URI that names no system fails the merge
    }
}

template <class A>
void TransferSlot(const A& source, const A& destination, uint32_t s, uint32_t d, MergedTagList* merged,
                  bool replaceWhole, const typename A::Text* expertName) {
    for (const SlotArray& array : k_SlotArrays) {
        if (expertName != nullptr && array.base == vqSysAttrTag_DriverExpertName0) {
            if (merged != nullptr) merged->Add(array.base + s);
            ThrowIfFailed(destination.SetText(array.base + d, expertName->get()));
            continue;
        }
        typename A::Value value;
        if (FAILED(source.Read(array.base + s, array.type, &value))) {
            if (replaceWhole) {
                const HRESULT hr = destination.Delete(array.base + d);
                if (hr != vqSysErr_PropertyNotFound) ThrowIfFailed(hr);
            }
            continue;
        }
        if (merged != nullptr) merged->Add(array.base + s);
        ThrowIfFailed(destination.Write(array.base + d, value));
    }
}

template <class A>
void MergeServiceTypesWith(const A& source, const A& destination, const TagRestriction& restriction,
                           MergedTagList* merged) {
    if (restriction.Restricted() && !restriction.Lists(vqSysAttrTag_NumberOfServices) &&
        !restriction.Lists(vqSysAttrTag_ServiceType0)) {
        return;
    }
    LONG sourceCount = 0;
    if (FAILED(source.GetInt(vqSysAttrTag_NumberOfServices, &sourceCount))) return;
    const uint32_t ns = ElementCount(sourceCount);
    if (ns == 0) return;

    std::vector<DWORD> types;
    std::set<DWORD> seen;
    for (uint32_t i = 0; i < ns; ++i) {
        DWORD type = 0;
        ThrowIfFailed(source.GetUInt(vqSysAttrTag_ServiceType0 + i, &type));
        if (seen.insert(type).second) types.push_back(type);
    }
    LONG destCount = 0;
    if (SUCCEEDED(destination.GetInt(vqSysAttrTag_NumberOfServices, &destCount))) {
        const uint32_t nd = ElementCount(destCount);
        for (uint32_t i = 0; i < nd; ++i) {
            DWORD type = 0;
            ThrowIfFailed(destination.GetUInt(vqSysAttrTag_ServiceType0 + i, &type));
            if (seen.insert(type).second) types.push_back(type);
        }
    }
    std::sort(types.begin(), types.end());
    // More distinct types than an array holds cannot be written; the surplus is dropped.
    if (types.size() > k_ArrayElements) types.resize(k_ArrayElements);
    for (uint32_t i = 0; i < types.size(); ++i) {
        merged->Add(vqSysAttrTag_ServiceType0 + i);
        ThrowIfFailed(destination.SetUInt(vqSysAttrTag_ServiceType0 + i, types[i]));
    }
    merged->Add(vqSysAttrTag_NumberOfServices);
    ThrowIfFailed(destination.SetInt(vqSysAttrTag_NumberOfServices, static_cast<LONG>(types.size())));
}

// Merges each source tag the restriction covers and the list does not yet hold.
template <class A>
void MergeListedTags(const A& source, const A& destination, vqSysMergeOverwriteMode mode,
                     const TagRestriction& restriction, const vqSysAttributeTagID* tags, ULONG count,
                     MergedTagList* merged, bool ownDestination) {
    for (ULONG i = 0; i < count; ++i) {
        const vqSysAttributeTagID tag = tags[i];
        if (!restriction.Covers(tag) || !merged->AddIfNew(tag)) continue;
        MergeOneTag(source, destination, tag, mode, ownDestination);
    }
}

void MergeRemainingTagsWith(const Through& source, const Through& destination, vqSysMergeOverwriteMode mode,
                            const TagRestriction& restriction, MergedTagList* merged) {
    const bool ownDestination = destination.Own() != nullptr;
    ComPtr<IvqSysEnumPropertyTag> all;
    ThrowIfFailed(source.bag->EnumProperties(&all));
    if (all.Get() == nullptr) return;  // S_FALSE: the source holds no tag
    vqSysAttributeTagID batch[64];
    for (;;) {
        ULONG fetched = 0;
        const HRESULT hr = all->Next(64, batch, &fetched);
        ThrowIfFailed(hr);
        MergeListedTags(source, destination, mode, restriction, batch, fetched, merged, ownDestination);
        if (hr != S_OK) return;
    }
}

void MergeRemainingTagsWith(const Direct& source, const Direct& destination, vqSysMergeOverwriteMode mode,
                            const TagRestriction& restriction, MergedTagList* merged) {
    // A value the destination already holds, of the same type, is left as it is by every
    // mode: the rule writes it again at most, which changes nothing the merge leaves (the
    // tag's mark is handled when the merge ends).
    if (source.Own() != destination.Own()) {
        // The merge writes the destination only, and holds the source's lock: the source's
        // entries stay as they are while they are walked. They ascend, as do the tags merged
        // before the walk and the destination's entries, so that each list is passed over
        // once; the source's tags are distinct, so a tag not merged before the walk is new.
        InPlaceList<vqSysAttributeTagID, 32> before;
        merged->CopyAscending(&before);
        size_t k = 0;     // in `before`
        size_t from = 0;  // in the destination's entries
        for (size_t i = 0, n = source.held.Count(); i < n; ++i) {
            const vqSysAttributeTagID tag = source.held.TagAt(i);
            if (!restriction.Covers(tag)) continue;
            while (k < before.size() && before[k] < tag) ++k;
            if (k < before.size() && before[k] == tag) continue;
            merged->Add(tag);
            if (destination.held.SameValueAt(source.held, i, &from)) continue;
            // A write adds or replaces entries of the destination: every entry before `from`
            // still comes before the next tag.
            MergeOneTag(source, destination, tag, mode, true);
        }
        return;
    }
    // A bag merged into itself: its tags as they are when the merge reaches them, taken
    // first, since the merge adds to the tags it walks.
    InPlaceList<vqSysAttributeTagID, 64> tags;
    const size_t n = source.held.Count();
    tags.resize(n);
    for (size_t i = 0; i < n; ++i) tags[i] = source.held.TagAt(i);
    for (vqSysAttributeTagID tag : tags) {
        if (!restriction.Covers(tag) || !merged->AddIfNew(tag)) continue;
        if (destination.held.SameValue(source.held, tag)) continue;
        MergeOneTag(source, destination, tag, mode, true);
    }
}

template <class A>
void MergeOneTag(const A& source, const A& destination, vqSysAttributeTagID tag, vqSysMergeOverwriteMode mode,
                 bool ownDestination) {
    using Text = typename A::Text;
    vqSysAttributeType type{};
    ThrowIfFailed(source.Type(tag, &type));
    switch (type) {
        case vqSysAttrType_Boolean: {
            const BOOL placeholder = 0;
            MergeTag<BOOL>(source, destination, tag, std::mem_fn(&A::GetBool), std::mem_fn(&A::SetBool),
                           &placeholder, mode, ownDestination);
            return;
        }
        case vqSysAttrType_Integer: {
            const LONG placeholder = -1;
            MergeTag<LONG>(source, destination, tag, std::mem_fn(&A::GetInt), std::mem_fn(&A::SetInt),
                           &placeholder, mode, ownDestination);
            return;
        }
        case vqSysAttrType_UnsignedInteger: {
            const DWORD placeholder = 0;
            MergeTag<DWORD>(source, destination, tag, std::mem_fn(&A::GetUInt), std::mem_fn(&A::SetUInt),
                            &placeholder, mode, ownDestination);
            return;
        }
        case vqSysAttrType_Double:
            MergeTag<double>(source, destination, tag, std::mem_fn(&A::GetDouble), std::mem_fn(&A::SetDouble),
                             nullptr, mode);
            return;
        case vqSysAttrType_GUID: {
            auto isNull = [](const GUID& g) { return IsNullGuid(g); };
            MergeTagWith<GUID>(
                source, destination, tag, mode, std::mem_fn(&A::GetGuid), std::mem_fn(&A::SetGuid), isNull, isNull,
                [](const GUID& a, const GUID& b) { return IsEqualGuid(a, b); },
                [ownDestination](const GUID& v, const GUID& d) { return ownDestination && IsEqualGuid(v, d); });
            return;
        }
        case vqSysAttrType_String:
            MergeTagWith<Text>(
                source, destination, tag, mode, std::mem_fn(&A::GetText),
                [](const A& bag, vqSysAttributeTagID t, const Text& v) { return bag.SetText(t, v.get()); },
                IsUnknownText<Text>, IsUnknownText<Text>,
                [](const Text& a, const Text& b) { return EqualNoCase(a.get(), b.get()); },
                [ownDestination](const Text& v, const Text& d) {
                    return ownDestination && EqualExact(v.get(), d.get());
                });
            return;
        case vqSysAttrType_Timestamp:
            MergeTimestampTag(source, destination, tag, mode);
            return;
    }
    ThrowIfFailed(E_FAIL);
}

template <class A>
vqSysMergeOverwriteMode SelectAutoOverwriteModeWith(const A& source, const A& destination) {
    LONG sourcePrecedence = 0;
    LONG destPrecedence = 0;
    if (SUCCEEDED(source.GetInt(vqSysAttrTag_DriverPrecedence0, &sourcePrecedence)) &&
        SUCCEEDED(destination.GetInt(vqSysAttrTag_DriverPrecedence0, &destPrecedence)) &&
        sourcePrecedence >= destPrecedence) {
        return vqSysMergeOverwrite_SourceWins;
    }
    typename A::Text sourceName;
    typename A::Text destName;
    if (SUCCEEDED(source.GetText(vqSysAttrTag_DriverExpertName0, std::addressof(sourceName))) &&
        SUCCEEDED(destination.GetText(vqSysAttrTag_DriverExpertName0, std::addressof(destName))) &&
        EqualExact(sourceName.get(), destName.get())) {
        return vqSysMergeOverwrite_SourceWins;
    }
    return vqSysMergeOverwrite_DestinationStays;
}

template <class A>
HRESULT MergeWith(const A& source, const A& destination, vqSysMergeOverwriteMode mode, ULONG count,
                  const vqSysAttributeTagID* tags, BOOL slotsDone, BOOL clearAllMarks) {
    if (mode == vqSysMergeOverwrite_Automatic) mode = SelectAutoOverwriteModeWith(source, destination);
    MergedTagList merged;
    const HRESULT result = ZRInterfaceCall([&]() -> HRESULT {
        const TagRestriction restriction(count, tags);
        if (!slotsDone) MergeDriverSlots(source, destination, &merged);
        if (mode != vqSysMergeOverwrite_Always) MergeServiceTypesWith(source, destination, restriction, &merged);
        MergeRemainingTagsWith(source, destination, mode, restriction, &merged);
        return S_OK;
    });
    HandleMarks(destination.Interface(), destination.Own(), merged, clearAllMarks);
    return result;
}

}  // namespace

void TransferDriverProperties(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, uint32_t s,
                              uint32_t d, MergedTagList* merged, bool replaceWhole) {
    TransferSlot(Through::Of(source), Through::Of(destination), s, d, merged, replaceWhole, nullptr);
}

void MergeServiceTypes(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, ULONG count,
                       const vqSysAttributeTagID* tags, MergedTagList* merged) {
    MergeServiceTypesWith(Through::Of(source), Through::Of(destination), TagRestriction(count, tags), merged);
}

void MergeRemainingTags(IvqSysPropertyBag* source, IvqSysPropertyBag* destination,
                        vqSysMergeOverwriteMode mode, ULONG count, const vqSysAttributeTagID* tags,
                        MergedTagList* merged) {
    MergeRemainingTagsWith(Through::Of(source), Through::Of(destination), mode, TagRestriction(count, tags), merged);
}

void MergeSingleTag(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysAttributeTagID tag,
                    vqSysMergeOverwriteMode mode) {
    const Through to = Through::Of(destination);
    MergeOneTag(Through::Of(source), to, tag, mode, to.Own() != nullptr);
}

void CopyIntegerTag(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysAttributeTagID tag) {
    MergeTag<LONG>(Through::Of(source), Through::Of(destination), tag, std::mem_fn(&Through::GetInt),
                   std::mem_fn(&Through::SetInt), nullptr, vqSysMergeOverwrite_DestinationStays);
}

void CopyUnsignedTag(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysAttributeTagID tag) {
    MergeTag<DWORD>(Through::Of(source), Through::Of(destination), tag, std::mem_fn(&Through::GetUInt),
                    std::mem_fn(&Through::SetUInt), nullptr, vqSysMergeOverwrite_DestinationStays);
}

vqSysMergeOverwriteMode SelectAutoOverwriteMode(IvqSysPropertyBag* source, IvqSysPropertyBag* destination) {
    return WithBothRoads(destination, source, BagAccess::k_LockOwn, [](const auto& to, const auto& from) {
        return SelectAutoOverwriteModeWith(from, to);
    });
}

HRESULT MergeBags(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysMergeOverwriteMode mode,
                  ULONG count, const vqSysAttributeTagID* tags, BOOL slotsDone, BOOL clearAllMarks) {
    if (source == nullptr || destination == nullptr) return E_POINTER;
    return ZRInterfaceCall([&]() -> HRESULT {
        // The destination's batch lock is held throughout; two bags of this module are both
        // locked and merged in place.
        return WithBothRoads(destination, source, BagAccess::k_LockAny, [&](const auto& to, const auto& from) {
            return MergeWith(from, to, mode, count, tags, slotsDone, clearAllMarks);
        });
    });
}

HRESULT RemoveExpertsFromBag(IvqSysPropertyBag* bag, ULONG count, const OLECHAR* const* names) {
    if (bag == nullptr || (count != 0 && names == nullptr)) return E_POINTER;
    return ZRInterfaceCall([&]() -> HRESULT {
        const BagAccess lock(bag, BagAccess::k_LockAny);
        LONG slotCount = 0;
        ThrowIfFailed(bag->GetIntegerProperty(vqSysAttrTag_NumberOfDrivers, &slotCount));
        const uint32_t n = ElementCount(slotCount);
        std::vector<CzrBStr> slotNames(n);
        for (uint32_t j = 0; j < n; ++j) {
            ThrowIfFailed(bag->GetStringProperty(vqSysAttrTag_DriverExpertName0 + j, &slotNames[j]));
        }
        for (ULONG i = 0; i < count; ++i) {
            bool known = false;
            for (uint32_t j = 0; j < n && !known; ++j) known = EqualExact(slotNames[j].get(), names[i]);
            if (!known) return vqSysErr_ExpertNotFound;
        }
        // The slots that stay, decided by the same comparison the removal uses.
        std::vector<uint32_t> kept;
        for (uint32_t j = 0; j < n; ++j) {
            bool named = false;
            for (ULONG i = 0; i < count && !named; ++i) named = EqualNoCase(slotNames[j].get(), names[i]);
            if (!named) kept.push_back(j);
        }
        if (kept.empty()) return S_FALSE;

        CzrBStr uri;
        ThrowIfFailed(bag->GetStringProperty(vqSysAttrTag_ItemURI, &uri));
        uint32_t k = 0;
        for (uint32_t j : kept) {
            if (k < j) TransferDriverProperties(bag, bag, j, k, nullptr, true);
            ++k;
        }
        ThrowIfFailed(bag->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, static_cast<LONG>(k)));
        for (uint32_t index = k; index < n; ++index) {
            for (const SlotArray& array : k_SlotArrays) {
                const HRESULT hr = bag->DeleteProperty(array.base + index);
                // An element already absent is as wanted; version and flag are optional.
                if (hr == vqSysErr_PropertyNotFound) continue;
                if (array.base == vqSysAttrTag_DriverVersion0 || array.base == vqSysAttrTag_DriverFlag0)
                    continue;
                ThrowIfFailed(hr);
            }
        }
        ThrowIfFailed(RestampFrom(uri.get(), bag));
        return S_OK;
    });
}

}  // namespace property
}  // namespace zr
