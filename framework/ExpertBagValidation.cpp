#include "framework/ExpertBagValidation.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <vector>

#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "property/BagAccess.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/DriverSlots.h"
#include "vqSysAttributeTags.h"

using zr::framework::AttributeTagRule;
using zr::framework::BagConditions;
using zr::framework::DefaultKind;
using zr::property::ArrayBase;
using zr::property::ArrayIndex;
using zr::property::ElementCount;

namespace {

// The row of an attribute the validation tests. Every tag the stages name is in the table.
const AttributeTagRule& Rule(vqSysAttributeTagID tag) {
    const AttributeTagRule* row = zr::framework::FindAttributeTag(tag);
    if (row == nullptr) std::abort();
    return *row;
}

// The rows of the tags one step tests, in the order it tests them, looked up once: a list of
// at most 64 rows. For a bag whose tags are known, the rows that need any work are
// found as bits of row indices: the rows whose attribute the bag holds, and the rows that an
// absent attribute makes work for under the bag's conditions (required, or with a default).
// A bag holds few tags and most rows are optional without a default, so most rows are never
// visited.
class RowList {
public:
    RowList(std::initializer_list<vqSysAttributeTagID> tags);
    std::vector<const AttributeTagRule*>::const_iterator begin() const { return rows_.begin(); }
    std::vector<const AttributeTagRule*>::const_iterator end() const { return rows_.end(); }
    const AttributeTagRule& Row(size_t i) const { return *rows_[i]; }

    // The rows of the attributes whose bits `present` (the bits of system numbers) holds, and
    // every row without a system number.
    uint64_t RowsPresent(const uint64_t (&present)[4]) const {
        uint64_t rows = unnumbered_;
        for (size_t w = 0; w < 4; ++w) {
            for (uint64_t bits = present[w] & numbers_[w]; bits != 0; bits &= bits - 1) {
                rows |= uint64_t{1} << rowOf_[w * 64 + static_cast<size_t>(__builtin_ctzll(bits))];
            }
        }
        return rows;
    }
    // The rows whose absent attribute needs work under these conditions.
    uint64_t RowsWhenAbsent(const BagConditions& c) const;

private:
    uint64_t ComputeRowsWhenAbsent(const BagConditions& c) const;

    std::vector<const AttributeTagRule*> rows_;
    uint64_t numbers_[4] = {};   // the bits of the rows' system numbers
    uint8_t rowOf_[256] = {};    // the row of a system number among numbers_
    uint64_t unnumbered_ = 0;    // the rows without a system number
    uint64_t neverWhenAbsent_ = 0;  // optional rows without a default: no work when absent
    uint32_t id_;                // the list's place in each thread's cache of RowsWhenAbsent
};

// What the validation asks the bag about presence, and its reads and writes (those of a
// BagAccess: a bag of this module is locked for the whole validation and read and written in
// place). Most tested tags are absent from a bag: the presence and type of the system
// attributes of a bag of this module are kept as bits and bytes, read from its entries once,
// so that an absent tag is known without a look-up. Any other bag is asked for every tag
// through its interface.
class BagTags : public zr::property::BagAccess {
public:
    explicit BagTags(IvqSysPropertyBag* bag) : BagAccess(bag), held_(Held()) {
        if (held_ == nullptr) return;
        for (size_t i = 0, n = held_->Count(); i < n; ++i) {
            const uint32_t number = SystemNumber(held_->TagAt(i));
            if (number >= k_SystemNumbers) continue;
            system_[number / 64] |= uint64_t{1} << (number % 64);
            types_[number] = static_cast<uint8_t>(held_->TypeAt(i));
        }
    }

    HRESULT Type(vqSysAttributeTagID tag, vqSysAttributeType* type) const {
        // A system attribute's type as the bag's entries gave it, unless written since.
        const uint32_t number = SystemNumber(tag);
        if (held_ != nullptr && number < k_SystemNumbers && types_[number] != 0) {
            *type = static_cast<vqSysAttributeType>(types_[number]);
            return S_OK;
        }
        return BagAccess::Type(tag, type);
    }

    // Whether the bag's tags are known without asking it: a bag of this module, its lock held.
    bool Listed() const { return held_ != nullptr; }

    // Whether the tag is known absent (false when the bag's tags are not known).
    bool KnownAbsent(vqSysAttributeTagID tag) const {
        if (held_ == nullptr) return false;
        const uint32_t number = SystemNumber(tag);
        if (number < k_SystemNumbers) return (system_[number / 64] & (uint64_t{1} << (number % 64))) == 0;
        vqSysAttributeType type{};
        return held_->Type(tag, &type) != S_OK;
    }
    // The bits of the system numbers of the attributes the bag holds; its tags are known.
    const uint64_t (&Present() const)[4] { return system_; }
    // A tag the validation has just written.
    void Written(vqSysAttributeTagID tag) { MarkSystem(tag); }

    // The system attributes the table holds, as element-0 tags, are numbered below this; their
    // presence is also kept as bits, the validation's most frequent question.
    static constexpr uint32_t k_SystemNumbers = 256;
    static uint32_t SystemNumber(vqSysAttributeTagID tag) {
        if ((tag & 0xFF000FFFu) != 0x01000000u) return k_SystemNumbers;
        const uint32_t number = (tag >> 12) & 0xFFFu;
        return number < k_SystemNumbers ? number : k_SystemNumbers;
    }

private:
    void MarkSystem(vqSysAttributeTagID tag) {
        const uint32_t number = SystemNumber(tag);
        if (number >= k_SystemNumbers) return;
        system_[number / 64] |= uint64_t{1} << (number % 64);
        types_[number] = 0;  // asked again when wanted
    }

    const CvqDynamicPropertyBag::Held* held_;  // a bag of this module, its lock held; else null
    uint64_t system_[k_SystemNumbers / 64] = {};
    uint8_t types_[k_SystemNumbers] = {};  // a present system attribute's type; 0 when not known
};

RowList::RowList(std::initializer_list<vqSysAttributeTagID> tags) {
    static_assert(BagTags::k_SystemNumbers == 4 * 64, "four words hold the bits of every system number");
    static std::atomic<uint32_t> s_lists{0};
    id_ = s_lists.fetch_add(1, std::memory_order_relaxed);
    if (tags.size() > 64) std::abort();  // the rows of a list are bits of one word
    rows_.reserve(tags.size());
    for (vqSysAttributeTagID tag : tags) {
        const AttributeTagRule& rule = Rule(tag);
        const uint32_t i = static_cast<uint32_t>(rows_.size());
        const uint32_t number = BagTags::SystemNumber(tag);
        rows_.push_back(&rule);
        if (number < BagTags::k_SystemNumbers) {
            numbers_[number / 64] |= uint64_t{1} << (number % 64);
            rowOf_[number] = static_cast<uint8_t>(i);
        } else {
            unnumbered_ |= uint64_t{1} << i;
        }
        if ((rule.requirement == zr::framework::Requirement::Optional ||
             rule.requirement == zr::framework::Requirement::NotRead) &&
            rule.defaultValue.kind == DefaultKind::None) {
            neverWhenAbsent_ |= uint64_t{1} << i;
        }
    }
}

uint64_t RowList::ComputeRowsWhenAbsent(const BagConditions& c) const {
    uint64_t rows = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if ((neverWhenAbsent_ >> i & 1) != 0) continue;
        const AttributeTagRule& rule = *rows_[i];
        if (rule.IsRequired(c) || rule.HasDefaultFor(c)) rows |= uint64_t{1} << i;
    }
    return rows;
}

uint64_t RowList::RowsWhenAbsent(const BagConditions& c) const {
    // The bags of one search mostly share their conditions: each thread keeps the last answer
    // of a few lists.
    struct Cached {
        const RowList* list = nullptr;
        BagConditions c;
        uint64_t rows = 0;
    };
    static thread_local Cached t_cache[16];
    Cached& cached = t_cache[id_ % 16];
    const BagConditions& k = cached.c;
    if (cached.list != this || k.F != c.F || k.P != c.P || k.S != c.S || k.K != c.K || k.V != c.V ||
        k.providesBusKindPresent != c.providesBusKindPresent || k.anyServiceType4 != c.anyServiceType4) {
        cached.rows = ComputeRowsWhenAbsent(c);
        cached.c = c;
        cached.list = this;
    }
    return cached.rows;
}

// The string of a default, as a length-prefixed string (a bag of another implementation may
// read its length); memory exhaustion is thrown as std::bad_alloc.
CzrBStr DefaultText(const OLECHAR* text, zr::kel::size_type length) {
    CzrBStr s(ZRSysAllocStringLen(text, length), true);
    if (s.get() == nullptr) throw std::bad_alloc();
    return s;
}

void WriteDefault(const BagTags& bag, vqSysAttributeTagID tag, const AttributeTagRule& rule, PluginData* expert) {
    const zr::framework::TagDefault& d = rule.defaultValue;
    HRESULT hr = S_OK;
    switch (d.kind) {
        case DefaultKind::None:
            return;
        case DefaultKind::Boolean:
            hr = bag.SetBoolean(tag, static_cast<BOOL>(d.number));
            break;
        case DefaultKind::Integer:
            hr = bag.SetInteger(tag, static_cast<LONG>(d.number));
            break;
        case DefaultKind::UnsignedInteger:
            hr = bag.SetUnsigned(tag, static_cast<DWORD>(d.number));
            break;
        case DefaultKind::NullGuid:
            hr = bag.SetGuid(tag, GUID{});
            break;
        case DefaultKind::String: {
            zr::kel::size_type length = 0;
            while (d.text[length] != 0) ++length;
            // Into a bag of this module's store as it is; any other is given a string it may
            // read the length of.
            hr = bag.Held() != nullptr ? bag.SetText(tag, d.text, static_cast<uint32_t>(length))
                                       : bag.SetText(tag, DefaultText(d.text, length));
            break;
        }
        case DefaultKind::ExpertName: {
            if (expert == nullptr) throw static_cast<long>(E_POINTER);
            const zr::kel::WideString name = expert->ProgrammaticName();
            hr = bag.Held() != nullptr ? bag.SetText(tag, name.c_str(), static_cast<uint32_t>(name.length()))
                                       : bag.SetText(tag, DefaultText(name.c_str(), name.length()));
            break;
        }
    }
    ThrowIfFailed(hr);
}

// Tests element `index` of an attribute: S_OK when present with its type, S_FALSE when absent
// and not required (its default, if one applies, then written). Failures are thrown.
// Inlined into its callers: it runs for most rows of every bag.
__attribute__((always_inline)) inline HRESULT TestTag(BagTags& tags, const AttributeTagRule& rule,
                                                     const BagConditions& c, uint32_t index = 0,
                                                     PluginData* expert = nullptr) {
    const vqSysAttributeTagID tag = rule.tag + index;
    const bool knownAbsent = tags.KnownAbsent(tag);
    // Most tested tags: absent, optional and without a default.
    if (knownAbsent && rule.requirement == zr::framework::Requirement::Optional &&
        rule.defaultValue.kind == zr::framework::DefaultKind::None) {
        return S_FALSE;
    }
    const bool required = rule.IsRequired(c);
    if (knownAbsent) {
        if (required) ThrowIfFailed(vqSysErr_PropertyNotFound);
        if (rule.HasDefaultFor(c)) {
            WriteDefault(tags, tag, rule, expert);
            tags.Written(tag);
        }
        return S_FALSE;
    }
    vqSysAttributeType type = zr::framework::k_TypeNotFixed;
    HRESULT hr = S_FALSE;
    if (tags.Type(tag, &type) == S_OK) {
        hr = rule.type == zr::framework::k_TypeNotFixed || type == rule.type ? S_OK
                                                                             : vqSysErr_PropertyTypeMismatch;
    } else {
        hr = required ? vqSysErr_PropertyNotFound : S_FALSE;
    }
    ThrowIfFailed(hr);
    if (hr == S_FALSE && rule.HasDefaultFor(c)) {
        WriteDefault(tags, tag, rule, expert);
        tags.Written(tag);
    }
    return hr;
}

void TestTags(BagTags& tags, const RowList& rows, const BagConditions& c) {
    if (!tags.Listed()) {
        for (const AttributeTagRule* rule : rows) TestTag(tags, *rule, c);
        return;
    }
    // Rows in their order; the others have nothing to read or write. A row's test writes at
    // most its own attribute, so the rows found at the start are the rows to test.
    for (uint64_t todo = rows.RowsPresent(tags.Present()) | rows.RowsWhenAbsent(c); todo != 0; todo &= todo - 1) {
        TestTag(tags, rows.Row(static_cast<size_t>(__builtin_ctzll(todo))), c);
    }
}

BOOL ReadBoolean(const BagTags& tags, vqSysAttributeTagID tag) {
    BOOL value = FALSE;
    ThrowIfFailed(tags.GetBoolean(tag, &value));
    return value;
}

DWORD ReadUnsigned(const BagTags& tags, vqSysAttributeTagID tag) {
    DWORD value = 0;
    ThrowIfFailed(tags.GetUnsigned(tag, &value));
    return value;
}

// A count tag as a number of array elements, or false when it cannot be read as an Integer
// (as for a tag the listing shows absent).
bool ReadCount(const BagTags& tags, vqSysAttributeTagID tag, LONG& count) {
    count = 0;
    if (tags.KnownAbsent(tag)) return false;
    if (SUCCEEDED(tags.GetInteger(tag, &count))) return true;
    count = 0;
    return false;
}

// Stage 2: the tags whose requirement depends on the bus address flag, the bus kind and the
// data version.
void WellKnownTags1(BagTags& tags, BOOL hasBusAddress, DWORD busKind, DWORD version) {
    static const RowList k_Rows{vqSysAttrTag_String007,
                                vqSysAttrTag_UInt03E,
                                vqSysAttrTag_VendorNumber,
                                vqSysAttrTag_ModelNumber,
                                vqSysAttrTag_Int00B,
                                vqSysAttrTag_String075,
                                vqSysAttrTag_ConnectsToBusName,
                                vqSysAttrTag_UInt018,
                                vqSysAttrTag_UInt019,
                                vqSysAttrTag_UInt01A,
                                vqSysAttrTag_Int03F,
                                vqSysAttrTag_UInt01B,
                                vqSysAttrTag_String025,
                                vqSysAttrTag_Int02B,
                                vqSysAttrTag_UInt0A2,
                                vqSysAttrTag_UInt0A3,
                                vqSysAttrTag_Int030,
                                vqSysAttrTag_Int031,
                                vqSysAttrTag_Int032,
                                vqSysAttrTag_Int048,
                                vqSysAttrTag_UInt07A,
                                vqSysAttrTag_Int079,
                                vqSysAttrTag_Int078,
                                vqSysAttrTag_String033,
                                vqSysAttrTag_Bool034,
                                vqSysAttrTag_Int035,
                                vqSysAttrTag_Int036,
                                vqSysAttrTag_String049};
    BagConditions c;
    c.F = hasBusAddress == TRUE;
    c.K = busKind;
    c.V = version;
    TestTags(tags, k_Rows, c);
}

// Stage 4: the provided bus, the string array counted by vqSysAttrTag_Int02B and the services.
void ProvidedBusAndServices(BagTags& tags, BagConditions& c) {
    static const AttributeTagRule& k_Int00C = Rule(vqSysAttrTag_Int00C);
    static const AttributeTagRule& k_ProvidesBusKind = Rule(vqSysAttrTag_ProvidesBusKind);
    static const RowList k_BusRows{vqSysAttrTag_ProvidesBusName, vqSysAttrTag_Int03B,
                                   vqSysAttrTag_NumberOfServices};
    static const AttributeTagRule& k_Strings = Rule(vqSysAttrTag_String02C);
    static const AttributeTagRule& k_ServiceTypes = Rule(vqSysAttrTag_ServiceType0);
    static const RowList k_ServiceRows{vqSysAttrTag_String03C, vqSysAttrTag_String03D, vqSysAttrTag_Bool052,
                                       vqSysAttrTag_String053, vqSysAttrTag_Timestamp051, vqSysAttrTag_UInt040};
    TestTag(tags, k_Int00C, c);
    c.providesBusKindPresent = TestTag(tags, k_ProvidesBusKind, c) == S_OK;
    TestTags(tags, k_BusRows, c);

    LONG count = 0;
    if (ReadCount(tags, vqSysAttrTag_Int02B, count)) {
        if (c.F && c.K == 6 && count == 0) throw static_cast<long>(E_FAIL);
        for (uint32_t i = 0, n = ElementCount(count); i < n; ++i) TestTag(tags, k_Strings, c, i);
    }

    if (!ReadCount(tags, vqSysAttrTag_NumberOfServices, count)) return;
    if (c.S && count == 0) throw static_cast<long>(E_FAIL);
    for (uint32_t i = 0, n = ElementCount(count); i < n; ++i) {
        TestTag(tags, k_ServiceTypes, c, i);
        if (ReadUnsigned(tags, vqSysAttrTag_ServiceType0 + i) == 4) c.anyServiceType4 = true;
    }
    TestTags(tags, k_ServiceRows, c);
}

// Stage 5: the optional tags, and the defaults of the matching and merge bookkeeping.
void WellKnownTags2(BagTags& tags) {
    static const RowList k_Rows{vqSysAttrTag_Bool010,      vqSysAttrTag_Timestamp011,
                                vqSysAttrTag_Double012,    vqSysAttrTag_Bool014,
                                vqSysAttrTag_Timestamp015, vqSysAttrTag_Double016,
                                vqSysAttrTag_Timestamp017, vqSysAttrTag_Int069,
                                vqSysAttrTag_String02D,    vqSysAttrTag_Bool06B,
                                vqSysAttrTag_String06D,    vqSysAttrTag_String06E,
                                vqSysAttrTag_String0A0,    vqSysAttrTag_Double02E,
                                vqSysAttrTag_String02F,    vqSysAttrTag_Int041,
                                vqSysAttrTag_UInt042,      vqSysAttrTag_String043,
                                vqSysAttrTag_UInt044,      vqSysAttrTag_String045,
                                vqSysAttrTag_Int046,       vqSysAttrTag_UInt047,
                                vqSysAttrTag_Bool072,      vqSysAttrTag_UInt073,
                                vqSysAttrTag_String074,    vqSysAttrTag_Int076,
                                vqSysAttrTag_UInt0A1,      vqSysAttrTag_ExcludeFromMatching,
                                vqSysAttrTag_Bool020,      vqSysAttrTag_MergeConflictTag};
    const BagConditions c;
    TestTags(tags, k_Rows, c);
}

// Stage 6: every driver slot the bag declares, completed with the per-slot defaults.
bool DriverDefaults(PluginData* expert, BagTags& tags) {
    static const RowList k_SlotRows{
        vqSysAttrTag_DriverItemId0,    vqSysAttrTag_DriverPrecedence0, vqSysAttrTag_DriverExpertName0,
        vqSysAttrTag_DriverUserAlias0, vqSysAttrTag_DriverItemGuid0,   vqSysAttrTag_DriverVersion0,
        vqSysAttrTag_DriverFlag0,
    };
    LONG count = 0;
    ReadCount(tags, vqSysAttrTag_NumberOfDrivers, count);
    const BagConditions c;
    for (uint32_t slot = 0, n = ElementCount(count); slot < n; ++slot) {
        for (const AttributeTagRule* rule : k_SlotRows) TestTag(tags, *rule, c, slot, expert);
    }
    return count > 0;
}

}  // namespace

HRESULT ExpertBagValidation::ValidateExpertBag(PluginData* expert, IvqSysPropertyBag* bag) {
    if (bag == nullptr) return E_POINTER;
    static const RowList k_Head{vqSysAttrTag_NumberOfDrivers, vqSysAttrTag_DriverItemId0};
    static const AttributeTagRule& k_Version = Rule(vqSysAttrTag_DriverVersion0);
    static const AttributeTagRule& k_HasBusAddress = Rule(vqSysAttrTag_HasBusAddress);
    static const AttributeTagRule& k_ProvidesBus = Rule(vqSysAttrTag_ProvidesBus);
    static const AttributeTagRule& k_Bool038 = Rule(vqSysAttrTag_Bool038);
    static const RowList k_Flags{vqSysAttrTag_Bool055, vqSysAttrTag_UInt085, vqSysAttrTag_Bool056,
                                 vqSysAttrTag_UInt086};
    static const RowList k_Identity{vqSysAttrTag_VendorName, vqSysAttrTag_ModelName, vqSysAttrTag_Bool008};
    static const AttributeTagRule& k_BusKind = Rule(vqSysAttrTag_BusKind);
    try {
        BagTags tags(bag);
        BagConditions c;
        // Stage 1: the head of every bag, the data version and the three flags. A value the
        // validation has just written as a default into a bag of this module is known without
        // reading it back.
        auto tested = [&tags, &c](const AttributeTagRule& row) {
            return TestTag(tags, row, c) == S_FALSE && tags.Listed() && row.HasDefaultFor(c);
        };
        TestTags(tags, k_Head, c);
        const bool versionDefaulted = tested(k_Version);
        c.V = versionDefaulted ? static_cast<DWORD>(k_Version.defaultValue.number)
                               : ReadUnsigned(tags, vqSysAttrTag_DriverVersion0);
        const bool busAddressDefaulted = tested(k_HasBusAddress);
        const bool providesBusDefaulted = tested(k_ProvidesBus);
        const bool servicesDefaulted = tested(k_Bool038);
        TestTags(tags, k_Flags, c);
        auto flag = [&tags](bool isDefault, const AttributeTagRule& row) {
            return isDefault ? static_cast<BOOL>(row.defaultValue.number) : ReadBoolean(tags, row.tag);
        };
        const BOOL hasBusAddress = flag(busAddressDefaulted, k_HasBusAddress);
        c.F = hasBusAddress == TRUE;
        c.P = flag(providesBusDefaulted, k_ProvidesBus) == TRUE;
        c.S = flag(servicesDefaulted, k_Bool038) == TRUE;
        TestTags(tags, k_Identity, c);
        if (TestTag(tags, k_BusKind, c) == S_OK) c.K = ReadUnsigned(tags, vqSysAttrTag_BusKind);

        // Stage 2.
        WellKnownTags1(tags, hasBusAddress, c.K, c.V);
        // Stage 3, for late data versions only.
        if (c.V > zr::framework::k_IndexedTagsVersion) ThrowIfFailed(ValidateIndexedTagTypes(bag));
        // Stage 4.
        ProvidedBusAndServices(tags, c);
        // Stage 5.
        WellKnownTags2(tags);
        // Stage 6.
        DriverDefaults(expert, tags);
        return S_OK;
    } catch (long hr) {
        return static_cast<HRESULT>(hr);
    }
}

void ExpertBagValidation::ValidateWellKnownTags1(IvqSysPropertyBag* bag, BOOL hasBusAddress, DWORD busKind,
                                                 DWORD version) {
    BagTags tags(bag);
    WellKnownTags1(tags, hasBusAddress, busKind, version);
}

HRESULT ExpertBagValidation::ValidateIndexedTagTypes(IvqSysPropertyBag* bag) {
    ComPtr<IvqSysEnumPropertyTag> tags;
    ThrowIfFailed(bag->EnumProperties(&tags));
    if (tags == nullptr) return S_OK;
    vqSysAttributeTagID tag = 0;
    ULONG fetched = 0;
    // An enumerator that reports success without delivering a tag has nothing more to give.
    while (tags->Next(1, &tag, &fetched) == S_OK && fetched == 1) {
        if (ArrayIndex(tag) == 0) continue;
        vqSysAttributeType type = zr::framework::k_TypeNotFixed;
        ThrowIfFailed(bag->GetPropertyType(tag, &type));
        vqSysAttributeType baseType = zr::framework::k_TypeNotFixed;
        if (FAILED(bag->GetPropertyType(ArrayBase(tag), &baseType)) || baseType != type) {
            return vqSysErr_PropertyTypeMismatch;
        }
    }
    return S_OK;
}

void ExpertBagValidation::ValidateWellKnownTags2(IvqSysPropertyBag* bag) {
    BagTags tags(bag);
    WellKnownTags2(tags);
}

bool ExpertBagValidation::FillDriverDefaults(PluginData* expert, IvqSysPropertyBag* bag) {
    if (bag == nullptr) throw static_cast<long>(E_POINTER);
    BagTags tags(bag);
    return DriverDefaults(expert, tags);
}

bool ExpertBagValidation::IsCopyableTag(IvqSysPropertyBag* bag, vqSysAttributeTagID tag) {
    if (bag != nullptr && bag->HasProperty(tag) == S_OK) return false;
    const AttributeTagRule* rule = zr::framework::FindAttributeTag(ArrayBase(tag));
    return rule == nullptr || !rule->bookkeeping;
}
