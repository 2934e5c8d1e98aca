#include "property/BagMerge.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <unordered_set>

#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/CvqPropertyValue.h"
#include "property/DriverSlots.h"
#include "property/ItemUriAccess.h"
#include "vqSysAttributeTags.h"

namespace zr {
namespace property {

namespace {

// TransferDriverProperties; with expertName, the value of the source's expert name already
// read, which is written without reading it again.
void TransferSlot(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, uint32_t s, uint32_t d,
                  MergedTagList* merged, bool replaceWhole, const CzrBStr* expertName);

// MergeSingleTag, told whether the destination is a bag of this module.
void MergeOneTag(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysAttributeTagID tag,
                 vqSysMergeOverwriteMode mode, bool ownDestination);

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
template <class T, class Read, class Write, class DestPlaceholder, class SourcePlaceholder, class Equal,
          class Stored>
void MergeTagWith(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysAttributeTagID tag,
                  vqSysMergeOverwriteMode mode, Read read, Write write, DestPlaceholder destPlaceholder,
                  SourcePlaceholder sourcePlaceholder, Equal equal, Stored stored) {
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
    ThrowIfFailed(destination->SetUnsignedIntegerProperty(vqSysAttrTag_MergeConflictTag, tag));
    if (mode == vqSysMergeOverwrite_SourceWins) ThrowIfFailed(write(destination, tag, v));
}

// MergeTag for a plain value type with an optional placeholder value.
// `ownDestination`: the destination is a bag of this module (see MergeTagWith).
template <class T, class Read, class Write>
void MergeTag(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysAttributeTagID tag, Read read,
              Write write, const T* placeholder, vqSysMergeOverwriteMode mode, bool ownDestination = false) {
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

struct Accessors {
    static HRESULT GetBool(IvqSysPropertyBag* b, vqSysAttributeTagID t, BOOL* v) {
        return b->GetBooleanProperty(t, v);
    }
    static HRESULT SetBool(IvqSysPropertyBag* b, vqSysAttributeTagID t, BOOL v) {
        return b->SetBooleanProperty(t, v);
    }
    static HRESULT GetInt(IvqSysPropertyBag* b, vqSysAttributeTagID t, LONG* v) {
        return b->GetIntegerProperty(t, v);
    }
    static HRESULT SetInt(IvqSysPropertyBag* b, vqSysAttributeTagID t, LONG v) {
        return b->SetIntegerProperty(t, v);
    }
    static HRESULT GetUInt(IvqSysPropertyBag* b, vqSysAttributeTagID t, DWORD* v) {
        return b->GetUnsignedIntegerProperty(t, v);
    }
    static HRESULT SetUInt(IvqSysPropertyBag* b, vqSysAttributeTagID t, DWORD v) {
        return b->SetUnsignedIntegerProperty(t, v);
    }
    static HRESULT GetDouble(IvqSysPropertyBag* b, vqSysAttributeTagID t, double* v) {
        return b->GetDoubleProperty(t, v);
    }
    static HRESULT SetDouble(IvqSysPropertyBag* b, vqSysAttributeTagID t, double v) {
        return b->SetDoubleProperty(t, v);
    }
    static HRESULT GetGuid(IvqSysPropertyBag* b, vqSysAttributeTagID t, GUID* v) {
        return b->GetGuidProperty(t, v);
    }
    static HRESULT SetGuid(IvqSysPropertyBag* b, vqSysAttributeTagID t, GUID v) {
        return b->SetGuidProperty(t, v);
    }
    static HRESULT GetString(IvqSysPropertyBag* b, vqSysAttributeTagID t, CzrBStr* v) {
        v->Empty();
        return b->GetStringProperty(t, &*v);
    }
    static HRESULT SetString(IvqSysPropertyBag* b, vqSysAttributeTagID t, const CzrBStr& v) {
        return b->SetStringProperty(t, v.get() != nullptr ? v.get() : u"");
    }
};

bool IsUnknownText(const CzrBStr& s) {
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

void MergeTimestampTag(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysAttributeTagID tag,
                       vqSysMergeOverwriteMode mode) {
    ComPtr<IvqSysPropertyBag2> dest2;
    dest2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, destination));
    ComPtr<IvqSysPropertyBag2> source2;
    source2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, source));
    if (dest2.Get() != nullptr) {
        IvqSysPropertyBag* src = source;
        IvqSysPropertyBag2* dst2 = dest2.Get();
        // The source value in its UTC form (converted from the calendar form when the source
        // offers nothing better); the destination's through its own interface.
        auto read = [src, dst2](IvqSysPropertyBag* bag, vqSysAttributeTagID t, vqSysAttrTimestampUTC* v) {
            if (bag != src) return dst2->GetTimestampPropertyUTC(t, v);
            TypedValue value;
            const HRESULT hr = ReadTyped(bag, t, vqSysAttrType_Timestamp, &value);
            if (SUCCEEDED(hr)) *v = value.t;
            return hr;
        };
        auto write = [dst2](IvqSysPropertyBag*, vqSysAttributeTagID t, const vqSysAttrTimestampUTC& v) {
            return dst2->SetTimestampPropertyUTC(t, &v);
        };
        auto equal = [](const vqSysAttrTimestampUTC& a, const vqSysAttrTimestampUTC& b) {
            return std::memcmp(&a, &b, sizeof a) == 0;
        };
        MergeTagWith<vqSysAttrTimestampUTC>(source, destination, tag, mode, read, write, IsUnsetUtc,
                                            IsUnsetUtc, equal, NeverStored());
        return;
    }
    if (source2.Get() != nullptr) return;  // nothing can carry a UTC value into the destination
    auto read = [](IvqSysPropertyBag* bag, vqSysAttributeTagID t, vqSysAttrTimestamp* v) {
        return bag->GetTimestampProperty(t, v);
    };
    auto write = [](IvqSysPropertyBag* bag, vqSysAttributeTagID t, const vqSysAttrTimestamp& v) {
        return bag->_SetTimestampProperty(t, &v);
    };
    auto unset = [](const vqSysAttrTimestamp& v) { return v.Year <= 1903; };
    MergeTagWith<vqSysAttrTimestamp>(source, destination, tag, mode, read, write, unset, unset,
                                     CalendarEqual(), NeverStored());
}

// The destination's changed marks after a merge.
void HandleMarks(IvqSysPropertyBag* destination, const MergedTagList& merged, BOOL clearAllMarks) noexcept {
    try {
        // A bag of this module offers every version: its marks are handled directly.
        if (CvqDynamicPropertyBag* own = CvqDynamicPropertyBag::FromInterface(destination)) {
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

void MergeDriverSlots(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, MergedTagList* merged) {
    LONG ns = 0;
    LONG nd = 0;
    if (FAILED(source->GetIntegerProperty(vqSysAttrTag_NumberOfDrivers, &ns))) ns = 0;
    if (FAILED(destination->GetIntegerProperty(vqSysAttrTag_NumberOfDrivers, &nd))) nd = 0;
    const uint32_t sourceSlots = ElementCount(ns);
    uint32_t destSlots = ElementCount(nd);

    std::vector<CzrBStr> names;
    names.reserve(static_cast<size_t>(destSlots) + sourceSlots);  // room for a new slot per source slot
    names.resize(destSlots);
    for (uint32_t i = 0; i < destSlots; ++i) {
        ThrowIfFailed(destination->GetStringProperty(vqSysAttrTag_DriverExpertName0 + i, &names[i]));
    }
    for (uint32_t i = 0; i < sourceSlots; ++i) {
        CzrBStr name;
        ThrowIfFailed(source->GetStringProperty(vqSysAttrTag_DriverExpertName0 + i, &name));
        uint32_t d = 0;
        while (d < destSlots && !EqualExact(names[d].get(), name.get())) ++d;
        const bool newSlot = d == destSlots;
        if (newSlot) {
            if (destSlots == k_ArrayElements) ThrowIfFailed(E_FAIL);  // every slot index is in use
            names.push_back(std::move(name));
            ++destSlots;
        }
        // The expert name just read is the slot's first element: it is not read again.
        const CzrBStr& expertName = newSlot ? names[d] : name;
        TransferSlot(source, destination, i, d, merged, newSlot, std::addressof(expertName));
    }
    ThrowIfFailed(
        destination->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, static_cast<LONG>(destSlots)));
    merged->Add(vqSysAttrTag_NumberOfDrivers);

    CzrBStr uri;
    ThrowIfFailed(destination->GetStringProperty(vqSysAttrTag_ItemURI, &uri));
    merged->Add(vqSysAttrTag_ItemURI);
    Halden::CzrSystemUrl system;
    ThrowIfFailed(ItemUriSystem(uri.get(), &system));
    if (sourceSlots + destSlots > 0) ThrowIfFailed(RestampItemUri(system, destination));
}

}  // namespace

void TransferDriverProperties(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, uint32_t s,
                              uint32_t d, MergedTagList* merged, bool replaceWhole) {
    TransferSlot(source, destination, s, d, merged, replaceWhole, nullptr);
}

namespace {

void TransferSlot(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, uint32_t s, uint32_t d,
                  MergedTagList* merged, bool replaceWhole, const CzrBStr* expertName) {
    for (const SlotArray& array : k_SlotArrays) {
        if (expertName != nullptr && array.base == vqSysAttrTag_DriverExpertName0) {
            if (merged != nullptr) merged->Add(array.base + s);
            ThrowIfFailed(destination->SetStringProperty(array.base + d,
                                                         expertName->get() != nullptr ? expertName->get() : u""));
            continue;
        }
        TypedValue value;
        if (FAILED(ReadTyped(source, array.base + s, array.type, &value))) {
            if (replaceWhole) {
                const HRESULT hr = destination->DeleteProperty(array.base + d);
                if (hr != vqSysErr_PropertyNotFound) ThrowIfFailed(hr);
            }
            continue;
        }
        if (merged != nullptr) merged->Add(array.base + s);
        ThrowIfFailed(WriteTyped(destination, array.base + d, value));
    }
}

}  // namespace

void MergeServiceTypes(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, ULONG count,
                       const vqSysAttributeTagID* tags, MergedTagList* merged) {
    const TagRestriction restriction(count, tags);
    if (restriction.Restricted() && !restriction.Lists(vqSysAttrTag_NumberOfServices) &&
        !restriction.Lists(vqSysAttrTag_ServiceType0)) {
        return;
    }
    LONG sourceCount = 0;
    if (FAILED(source->GetIntegerProperty(vqSysAttrTag_NumberOfServices, &sourceCount))) return;
    const uint32_t ns = ElementCount(sourceCount);
    if (ns == 0) return;

    std::vector<DWORD> types;
    std::set<DWORD> seen;
    for (uint32_t i = 0; i < ns; ++i) {
        DWORD type = 0;
        ThrowIfFailed(source->GetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0 + i, &type));
        if (seen.insert(type).second) types.push_back(type);
    }
    LONG destCount = 0;
    if (SUCCEEDED(destination->GetIntegerProperty(vqSysAttrTag_NumberOfServices, &destCount))) {
        const uint32_t nd = ElementCount(destCount);
        for (uint32_t i = 0; i < nd; ++i) {
            DWORD type = 0;
            ThrowIfFailed(destination->GetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0 + i, &type));
            if (seen.insert(type).second) types.push_back(type);
        }
    }
    std::sort(types.begin(), types.end());
    // More distinct types than an array holds cannot be written; the surplus is dropped.
    if (types.size() > k_ArrayElements) types.resize(k_ArrayElements);
    for (uint32_t i = 0; i < types.size(); ++i) {
        merged->Add(vqSysAttrTag_ServiceType0 + i);
        ThrowIfFailed(destination->SetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0 + i, types[i]));
    }
    merged->Add(vqSysAttrTag_NumberOfServices);
    ThrowIfFailed(
        destination->SetIntegerProperty(vqSysAttrTag_NumberOfServices, static_cast<LONG>(types.size())));
}

void MergeRemainingTags(IvqSysPropertyBag* source, IvqSysPropertyBag* destination,
                        vqSysMergeOverwriteMode mode, ULONG count, const vqSysAttributeTagID* tags,
                        MergedTagList* merged) {
    const TagRestriction restriction(count, tags);
    const bool ownDestination = CvqDynamicPropertyBag::FromInterface(destination) != nullptr;
    ComPtr<IvqSysEnumPropertyTag> all;
    ThrowIfFailed(source->EnumProperties(&all));
    if (all.Get() == nullptr) return;  // S_FALSE: the source holds no tag
    vqSysAttributeTagID batch[64];
    for (;;) {
        ULONG fetched = 0;
        const HRESULT hr = all->Next(64, batch, &fetched);
        ThrowIfFailed(hr);
        for (ULONG i = 0; i < fetched; ++i) {
            const vqSysAttributeTagID tag = batch[i];
            if (!restriction.Covers(tag) || !merged->AddIfNew(tag)) continue;
            MergeOneTag(source, destination, tag, mode, ownDestination);
        }
        if (hr != S_OK) return;
    }
}

void MergeSingleTag(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysAttributeTagID tag,
                    vqSysMergeOverwriteMode mode) {
    MergeOneTag(source, destination, tag, mode, CvqDynamicPropertyBag::FromInterface(destination) != nullptr);
}

namespace {

void MergeOneTag(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysAttributeTagID tag,
                 vqSysMergeOverwriteMode mode, bool ownDestination) {
    vqSysAttributeType type{};
    ThrowIfFailed(source->GetPropertyType(tag, &type));
    switch (type) {
        case vqSysAttrType_Boolean: {
            const BOOL placeholder = 0;
            MergeTag<BOOL>(source, destination, tag, Accessors::GetBool, Accessors::SetBool, &placeholder,
                           mode, ownDestination);
            return;
        }
        case vqSysAttrType_Integer: {
            const LONG placeholder = -1;
            MergeTag<LONG>(source, destination, tag, Accessors::GetInt, Accessors::SetInt, &placeholder,
                           mode, ownDestination);
            return;
        }
        case vqSysAttrType_UnsignedInteger: {
            const DWORD placeholder = 0;
            MergeTag<DWORD>(source, destination, tag, Accessors::GetUInt, Accessors::SetUInt, &placeholder,
                            mode, ownDestination);
            return;
        }
        case vqSysAttrType_Double:
            MergeTag<double>(source, destination, tag, Accessors::GetDouble, Accessors::SetDouble, nullptr,
                             mode);
            return;
        case vqSysAttrType_GUID: {
            auto isNull = [](const GUID& g) { return IsNullGuid(g); };
            MergeTagWith<GUID>(
                source, destination, tag, mode, Accessors::GetGuid, Accessors::SetGuid, isNull, isNull,
                [](const GUID& a, const GUID& b) { return IsEqualGuid(a, b); },
                [ownDestination](const GUID& v, const GUID& d) { return ownDestination && IsEqualGuid(v, d); });
            return;
        }
        case vqSysAttrType_String:
            MergeTagWith<CzrBStr>(
                source, destination, tag, mode, Accessors::GetString, Accessors::SetString, IsUnknownText,
                IsUnknownText, [](const CzrBStr& a, const CzrBStr& b) { return EqualNoCase(a.get(), b.get()); },
                [ownDestination](const CzrBStr& v, const CzrBStr& d) {
                    return ownDestination && EqualExact(v.get(), d.get());
                });
            return;
        case vqSysAttrType_Timestamp:
            MergeTimestampTag(source, destination, tag, mode);
            return;
    }
    ThrowIfFailed(E_FAIL);
}

}  // namespace

void CopyIntegerTag(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysAttributeTagID tag) {
    MergeTag<LONG>(source, destination, tag, Accessors::GetInt, Accessors::SetInt, nullptr,
                   vqSysMergeOverwrite_DestinationStays);
}

void CopyUnsignedTag(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysAttributeTagID tag) {
    MergeTag<DWORD>(source, destination, tag, Accessors::GetUInt, Accessors::SetUInt, nullptr,
                    vqSysMergeOverwrite_DestinationStays);
}

vqSysMergeOverwriteMode SelectAutoOverwriteMode(IvqSysPropertyBag* source, IvqSysPropertyBag* destination) {
    LONG sourcePrecedence = 0;
    LONG destPrecedence = 0;
    if (SUCCEEDED(source->GetIntegerProperty(vqSysAttrTag_DriverPrecedence0, &sourcePrecedence)) &&
        SUCCEEDED(destination->GetIntegerProperty(vqSysAttrTag_DriverPrecedence0, &destPrecedence)) &&
        sourcePrecedence >= destPrecedence) {
        return vqSysMergeOverwrite_SourceWins;
    }
    CzrBStr sourceName;
    CzrBStr destName;
    if (SUCCEEDED(source->GetStringProperty(vqSysAttrTag_DriverExpertName0, &sourceName)) &&
        SUCCEEDED(destination->GetStringProperty(vqSysAttrTag_DriverExpertName0, &destName)) &&
        EqualExact(sourceName.get(), destName.get())) {
        return vqSysMergeOverwrite_SourceWins;
    }
    return vqSysMergeOverwrite_DestinationStays;
}

HRESULT MergeBags(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysMergeOverwriteMode mode,
                  ULONG count, const vqSysAttributeTagID* tags, BOOL slotsDone, BOOL clearAllMarks) {
    if (source == nullptr || destination == nullptr) return E_POINTER;
    return ZRInterfaceCall([&]() -> HRESULT {
        BatchLock lock(destination);
        MergedTagList merged;
        const HRESULT result = ZRInterfaceCall([&]() -> HRESULT {
            if (!slotsDone) MergeDriverSlots(source, destination, &merged);
            if (mode != vqSysMergeOverwrite_Always)
                MergeServiceTypes(source, destination, count, tags, &merged);
            MergeRemainingTags(source, destination, mode, count, tags, &merged);
            return S_OK;
        });
        HandleMarks(destination, merged, clearAllMarks);
        return result;
    });
}

HRESULT RemoveExpertsFromBag(IvqSysPropertyBag* bag, ULONG count, const OLECHAR* const* names) {
    if (bag == nullptr || (count != 0 && names == nullptr)) return E_POINTER;
    return ZRInterfaceCall([&]() -> HRESULT {
        BatchLock lock(bag);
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
        Halden::CzrSystemUrl system;
        ThrowIfFailed(ItemUriSystem(uri.get(), &system));
        ThrowIfFailed(RestampItemUri(system, bag));
        return S_OK;
    });
}

}  // namespace property
}  // namespace zr
