#include "property/ItemMatching.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "com/CzrBStr.h"
#include "kel/StringBase.h"
#include "property/BagAccess.h"
#include "property/BagMerge.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/DriverSlots.h"
#include "property/HeldBagIndex.h"
#include "property/InPlaceList.h"
#include "vqSysAttributeTags.h"

namespace zr {
namespace property {

namespace {

using zr::kel::WideString;

// Expert names, each with a GUID, compared ignoring case: the names are copied into one list
// of texts, each after the one before and ended by a 0, and each entry knows where its name
// begins. A bag has few slots, so the list is searched in turn, and the first few entries and
// a few hundred units of names are held in place.
class NamedGuids {
public:
    bool empty() const { return entries_.empty(); }
    // The GUID given to this name, or null.
    GUID* Find(const OLECHAR* name) {
        for (Entry& e : entries_) {
            if (EqualNoCase(e.isNull ? nullptr : texts_.begin() + e.at, name)) return &e.guid;
        }
        return nullptr;
    }
    const GUID* Find(const OLECHAR* name) const { return const_cast<NamedGuids*>(this)->Find(name); }
    // Keeps a copy of the name (null stays null). Throws std::bad_alloc, the list then
    // unchanged.
    void Add(const OLECHAR* name, const GUID& guid) {
        const size_t at = texts_.size();
        if (name != nullptr) {
            size_t n = 0;
            while (name[n] != 0) ++n;
            texts_.resize(at + n + 1);
            std::memcpy(texts_.begin() + at, name, n * sizeof(OLECHAR));
        }
        try {
            entries_.push_back(Entry{static_cast<uint32_t>(at), name == nullptr, guid});
        } catch (...) {
            texts_.resize(at);
            throw;
        }
    }

private:
    struct Entry {
        uint32_t at;  // where the name begins in texts_
        bool isNull;
        GUID guid;
    };
    InPlaceList<Entry, 4> entries_;
    InPlaceList<OLECHAR, 128> texts_;
};

// The driver-slot data of the bag being looked for: the GUIDs that count (present and not
// null), each once, and, under policies 1 and 2, each slot's expert name with its GUID (a later
// slot of the same expert, compared ignoring case, replaces an earlier one).
struct SlotQuery {
    SlotGuidList guids;
    NamedGuids byExpert;

    bool HasGuid(const GUID& g) const { return guids.Contains(g); }
    // The GUID the query gives this expert, or null.
    const GUID* GuidOf(const OLECHAR* name) const { return byExpert.Find(name); }
};

// Fills an empty query from the bag being looked for. An unreadable count or expert name is thrown
// and ends the search, whereas a slot whose GUID is unreadable or null is just skipped, before its
// name is read.
void ReadQuery(IvqSysPropertyBag* bag, vqSysExpertMatchingPolicy policy, SlotQuery* query) {
    // Each bag is read through an access of its own, one at a time: two bags' locks are never
    // held together here.
    const BagAccess reader(bag);
    LONG count = 0;
    ThrowIfFailed(reader.GetInteger(vqSysAttrTag_NumberOfDrivers, &count));
    const uint32_t n = ElementCount(count);
    for (uint32_t i = 0; i < n; ++i) {
        GUID g{};
        if (FAILED(reader.GetGuid(vqSysAttrTag_DriverItemGuid0 + i, &g)) || IsNullGuid(g)) continue;
        query->guids.Add(g);
        if (policy == vqSysExpertMatching_AnySharedGuid) continue;
        // Declared inside the loop because the text may lie in this copy: `text` is good for this
        // slot only.
        CzrBStr copy;
        const OLECHAR* text = nullptr;
        ThrowIfFailed(reader.GetText(vqSysAttrTag_DriverExpertName0 + i, std::addressof(copy), &text));
        // Slots (A, g1) and (a, g2) leave one expert entry, holding g2, while query->guids keeps
        // both g1 and g2. The replacement touches the expert's answer only.
        if (GUID* known = query->byExpert.Find(text)) {
            *known = g;
        } else {
            query->byExpert.Add(text, g);  // the query outlives the reads: it keeps a copy
        }
    }
}

// Same ends the search. Excluded means that an expert gives the two items different GUIDs, which
// also bars the bag from the template stage. Undecided leaves the bag to the templates.
enum class Decision { Undecided, Same, Excluded };

// What the driver slots of one held bag say about the query. A held bag whose count or slot
// names cannot be read is judged on what can be read: no count means no slot, and a slot
// without a readable name decides nothing by its expert.
Decision Evaluate(IvqSysPropertyBag* held, const SlotQuery& query, vqSysExpertMatchingPolicy policy) {
    const BagAccess reader(held);
    LONG count = 0;
    if (FAILED(reader.GetInteger(vqSysAttrTag_NumberOfDrivers, &count))) return Decision::Undecided;
    const uint32_t n = ElementCount(count);
    // Provisional under the two policies that compare experts: a later slot can still turn the
    // answer into Excluded.
    bool same = false;
    for (uint32_t j = 0; j < n; ++j) {
        GUID h{};
        if (FAILED(reader.GetGuid(vqSysAttrTag_DriverItemGuid0 + j, &h)) || IsNullGuid(h)) continue;
        // A shared GUID counts whichever expert gave it on either side. Only under
        // vqSysExpertMatching_AnySharedGuid does that settle the matter at once.
        if (query.HasGuid(h)) {
            same = true;
            if (policy == vqSysExpertMatching_AnySharedGuid) break;
        }
        if (policy == vqSysExpertMatching_AnySharedGuid || query.byExpert.empty()) continue;
        CzrBStr copy;
        const OLECHAR* name = nullptr;
        if (FAILED(reader.GetText(vqSysAttrTag_DriverExpertName0 + j, std::addressof(copy), &name))) continue;
        const GUID* given = query.GuidOf(name);
        if (given == nullptr) continue;
        // A contradiction outweighs any GUID shared so far. Take a query with X:g1, Y:g2 and a
        // held bag with X:g1, Y:g3. vqSysExpertMatching_FirstExpertDecides stops at X with Same;
        // vqSysExpertMatching_AllExpertsAgree goes on to Y, finds g2 against g3 and answers
        // Excluded. With the held slots in the opposite order both policies answer Excluded, so
        // slot order matters to the first.
        if (!IsEqualGuid(*given, h)) return Decision::Excluded;
        same = true;
        if (policy == vqSysExpertMatching_FirstExpertDecides) break;
    }
    return same ? Decision::Same : Decision::Undecided;
}

// Reads with a default when the tag cannot be read.
BOOL BoolOr(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, BOOL fallback) {
    BOOL v = 0;
    return SUCCEEDED(bag->GetBooleanProperty(tag, &v)) ? v : fallback;
}
LONG IntOr(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, LONG fallback) {
    LONG v = 0;
    return SUCCEEDED(bag->GetIntegerProperty(tag, &v)) ? v : fallback;
}
DWORD UIntOr(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, DWORD fallback) {
    DWORD v = 0;
    return SUCCEEDED(bag->GetUnsignedIntegerProperty(tag, &v)) ? v : fallback;
}
CzrBStr StringOrEmpty(IvqSysPropertyBag* bag, vqSysAttributeTagID tag) {
    CzrBStr v;
    // Emptied so that nothing a failed getter may have written passes for a value.
    if (FAILED(bag->GetStringProperty(tag, &v))) v.Empty();
    return v;
}

// Required reads: a failure is thrown.
BOOL RequiredBool(IvqSysPropertyBag* bag, vqSysAttributeTagID tag) {
    BOOL v = 0;
    ThrowIfFailed(bag->GetBooleanProperty(tag, &v));
    return v;
}
LONG RequiredInt(IvqSysPropertyBag* bag, vqSysAttributeTagID tag) {
    LONG v = 0;
    ThrowIfFailed(bag->GetIntegerProperty(tag, &v));
    return v;
}
DWORD RequiredUInt(IvqSysPropertyBag* bag, vqSysAttributeTagID tag) {
    DWORD v = 0;
    ThrowIfFailed(bag->GetUnsignedIntegerProperty(tag, &v));
    return v;
}
CzrBStr RequiredString(IvqSysPropertyBag* bag, vqSysAttributeTagID tag) {
    CzrBStr v;
    ThrowIfFailed(bag->GetStringProperty(tag, &v));
    return v;
}

bool IsEmpty(const CzrBStr& s) {
    return s.get() == nullptr || s.get()[0] == 0;
}
// The pointer belongs to `s`, or is a literal when `s` is null, so it must not outlive the string
// it was taken from.
const OLECHAR* Text(const CzrBStr& s) {
    return s.get() != nullptr ? s.get() : u"";
}

ComPtr<IvqSysPropertyBag> NewTemplate() {
    ComPtr<IvqSysPropertyBag> t;
    // Attach takes over the reference that comes with the new bag; a plain assignment would add a
    // second one.
    t.Attach(static_cast<IvqSysPropertyBag4*>(CvqDynamicPropertyBag::Create()));
    return t;
}

void Put(IvqSysPropertyBag* t, vqSysAttributeTagID tag, BOOL v) {
    ThrowIfFailed(t->SetBooleanProperty(tag, v));
}
void PutInt(IvqSysPropertyBag* t, vqSysAttributeTagID tag, LONG v) {
    ThrowIfFailed(t->SetIntegerProperty(tag, v));
}
void PutUInt(IvqSysPropertyBag* t, vqSysAttributeTagID tag, DWORD v) {
    ThrowIfFailed(t->SetUnsignedIntegerProperty(tag, v));
}
void PutString(IvqSysPropertyBag* t, vqSysAttributeTagID tag, const CzrBStr& v) {
    ThrowIfFailed(t->SetStringProperty(tag, Text(v)));
}

// The bus-address template for the bag's bus kind, or none.
ComPtr<IvqSysPropertyBag> BusAddressTemplate(IvqSysPropertyBag* bag) {
    // An unreadable bus kind counts as 0 and so takes the default branch. Each branch returns the
    // still null `t` when the address is blank, because a template made of blank values would
    // match unrelated items. A failed Required read is thrown instead and ends the whole search.
    const DWORD kind = UIntOr(bag, vqSysAttrTag_BusKind, 0);
    ComPtr<IvqSysPropertyBag> t;
    switch (kind) {
        case 1: {
            const DWORD a = RequiredUInt(bag, vqSysAttrTag_UInt018);
            const DWORD b = RequiredUInt(bag, vqSysAttrTag_UInt019);
            // Only both numbers being zero means no address; a = 0 with b = 5 still makes a
            // template.
            if (a == 0 && b == 0) return t;
            t = NewTemplate();
            PutUInt(t, vqSysAttrTag_UInt018, a);
            PutUInt(t, vqSysAttrTag_UInt019, b);
            CopyUnsignedTag(bag, t, vqSysAttrTag_UInt01A);
            break;
        }
        case 2:
        case 12:
        case 13: {
            const CzrBStr address = RequiredString(bag, vqSysAttrTag_String007);
            if (IsEmpty(address)) return t;
            t = NewTemplate();
            PutString(t, vqSysAttrTag_String007, address);
            CopyUnsignedTag(bag, t, vqSysAttrTag_VendorNumber);
            // The three kinds share the address tag but differ in what else is copied: 12 stops at
            // the vendor number, 13 adds the model number, and 2 adds vqSysAttrTag_UInt01B as
            // well.
            if (kind == 2 || kind == 13) CopyUnsignedTag(bag, t, vqSysAttrTag_ModelNumber);
            if (kind == 2) CopyUnsignedTag(bag, t, vqSysAttrTag_UInt01B);
            break;
        }
        case 6: {
            const CzrBStr name = RequiredString(bag, vqSysAttrTag_String033);
            const BOOL flag = RequiredBool(bag, vqSysAttrTag_Bool034);
            if (IsEmpty(name) || flag == 0) return t;
            t = NewTemplate();
            PutString(t, vqSysAttrTag_String033, name);
            Put(t, vqSysAttrTag_Bool034, flag);
            break;
        }
        case 3: {
            const LONG position = RequiredInt(bag, vqSysAttrTag_Int035);
            const CzrBStr busName = RequiredString(bag, vqSysAttrTag_ConnectsToBusName);
            // Position 0 is a real position; only negative ones are refused.
            if (position < 0 || IsEmpty(busName)) return t;
            t = NewTemplate();
            PutInt(t, vqSysAttrTag_Int035, position);
            PutString(t, vqSysAttrTag_ConnectsToBusName, busName);
            CopyIntegerTag(bag, t, vqSysAttrTag_Int036);
            break;
        }
        case 5: {
            const CzrBStr address = RequiredString(bag, vqSysAttrTag_String049);
            if (IsEmpty(address)) return t;
            t = NewTemplate();
            PutString(t, vqSysAttrTag_String049, address);
            break;
        }
        default: {
            // Here a missing value is no failure: the fallbacks, -1 and an empty string, are just
            // what the next test refuses, so the bag gets no bus-address template.
            const LONG position = IntOr(bag, vqSysAttrTag_Int00B, -1);
            const CzrBStr busName = StringOrEmpty(bag, vqSysAttrTag_ConnectsToBusName);
            if (position < 0 || IsEmpty(busName)) return t;
            t = NewTemplate();
            PutInt(t, vqSysAttrTag_Int00B, position);
            PutString(t, vqSysAttrTag_ConnectsToBusName, busName);
            break;
        }
    }
    // Common to every kind that got this far. All tags of a template must agree, so a candidate
    // that is excluded from matching, has another bus kind, or cannot give one of these values
    // does not match.
    Put(t, vqSysAttrTag_ExcludeFromMatching, FALSE);
    Put(t, vqSysAttrTag_HasBusAddress, TRUE);
    PutUInt(t, vqSysAttrTag_BusKind, kind);
    return t;
}

// One value read for comparison through the bag's interface (the shared ReadValue), its
// timestamp in the calendar form: two timestamps are the same when they name the same second.
using CompareValue = BasicTypedValue<CzrBStr, vqSysAttrTimestamp>;

HRESULT ReadForCompare(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, vqSysAttributeType type,
                       CompareValue* v) {
    return ReadValue(ThroughInterface{bag, nullptr}, tag, type, v);
}

bool Equal(vqSysAttributeType type, const CompareValue& a, const CompareValue& b) {
    switch (type) {
        case vqSysAttrType_Boolean:
            return a.b == b.b;
        case vqSysAttrType_Integer:
            return a.i == b.i;
        case vqSysAttrType_UnsignedInteger:
            return a.u == b.u;
        case vqSysAttrType_Double:
            return a.d == b.d;
        case vqSysAttrType_GUID:
            return IsEqualGuid(a.g, b.g);
        case vqSysAttrType_String:
            return EqualNoCase(a.s.get(), b.s.get());
        case vqSysAttrType_Timestamp:
            return a.t.Year == b.t.Year && a.t.Month == b.t.Month && a.t.Day == b.t.Day &&
                   a.t.Hour == b.t.Hour && a.t.Minute == b.t.Minute && a.t.Second == b.t.Second;
    }
    return false;
}

}  // namespace

namespace {

// FindCandidateBags with the query already read.
HRESULT DecideBySlots(const HeldBags& held, const SlotQuery& query, IvqSysPropertyBag** found,
                      std::vector<IvqSysPropertyBag*>* candidates) {
    *found = nullptr;
    if (query.guids.empty()) {
        if (candidates != nullptr) candidates->assign(held.bags->begin(), held.bags->end());
        return S_FALSE;
    }
    if (held.index != nullptr && candidates == nullptr) {
        // Only a held bag that shares a slot GUID with the query can be the same item; the
        // index names them (and every bag it cannot watch), in list order.
        for (IvqSysPropertyBag* b : held.index->PossibleMatches(query.guids)) {
            if (Evaluate(b, query, held.policy) == Decision::Same) {
                *found = b;
                return S_OK;
            }
        }
        return S_FALSE;
    }
    for (IvqSysPropertyBag* b : *held.bags) {
        const Decision d = Evaluate(b, query, held.policy);
        if (d == Decision::Same) {
            if (candidates != nullptr) candidates->clear();
            *found = b;
            return S_OK;
        }
        if (d == Decision::Undecided && candidates != nullptr) candidates->push_back(b);
    }
    return S_FALSE;
}

}  // namespace

HRESULT FindCandidateBags(const HeldBags& held, IvqSysPropertyBag* bag, IvqSysPropertyBag** found,
                          std::vector<IvqSysPropertyBag*>* candidates) {
    *found = nullptr;
    SlotQuery query;
    ReadQuery(bag, held.policy, &query);
    return DecideBySlots(held, query, found, candidates);
}

HRESULT FindMatchingBag(const HeldBags& held, IvqSysPropertyBag* bag, IvqSysPropertyBag** found) {
    *found = nullptr;
    return ZRInterfaceCall([&]() -> HRESULT {
        SlotQuery query;
        ReadQuery(bag, held.policy, &query);
        std::vector<IvqSysPropertyBag*> candidates;
        const bool indexed = held.index != nullptr;
        if (DecideBySlots(held, query, found, indexed ? nullptr : &candidates) == S_OK) return S_OK;

        std::vector<ComPtr<IvqSysPropertyBag>> templates;
        BuildIdentityTemplates(&templates, bag);
        CzrBStr slotItemId;
        bool bySlotOnly = false;  // the one template is the slot's expert name and item ID
        if (held.policy == vqSysExpertMatching_AllExpertsAgree && templates.empty()) {
            LONG count = 0;
            ThrowIfFailed(bag->GetIntegerProperty(vqSysAttrTag_NumberOfDrivers, &count));
            if (count == 1) {
                ComPtr<IvqSysPropertyBag> t = NewTemplate();
                PutInt(t, vqSysAttrTag_NumberOfDrivers, 1);
                PutString(t, vqSysAttrTag_DriverExpertName0,
                          RequiredString(bag, vqSysAttrTag_DriverExpertName0));
                slotItemId = RequiredString(bag, vqSysAttrTag_DriverItemId0);
                PutString(t, vqSysAttrTag_DriverItemId0, slotItemId);
                templates.push_back(t);
                bySlotOnly = true;
            }
        }
        if (templates.empty()) return vqSysErr_ItemNotFound;

        if (indexed && bySlotOnly) {
            // A held bag matches the slot template only when one of its item IDs equals the
            // template's: the index names those (and every bag it cannot watch). Of them, the
            // slots left undecided are the candidates, as in the walk below.
            IvqSysPropertyBag* t = templates.front().Get();
            for (IvqSysPropertyBag* b : held.index->PossibleItemIdMatches(Text(slotItemId))) {
                if (!query.guids.empty() && Evaluate(b, query, held.policy) != Decision::Undecided) continue;
                if (MatchBagAgainstTemplate(b, vqSysFilter_AllEqual, t) == S_OK) {
                    *found = b;
                    return S_OK;
                }
            }
            return vqSysErr_ItemNotFound;
        }
        if (indexed) {
            // The templates are tried on every held bag the slots left undecided.
            const HeldBags scan{held.bags, held.policy, nullptr};
            if (DecideBySlots(scan, query, found, &candidates) == S_OK) return S_OK;
        }
        for (IvqSysPropertyBag* candidate : candidates) {
            for (const ComPtr<IvqSysPropertyBag>& t : templates) {
                if (MatchBagAgainstTemplate(candidate, vqSysFilter_AllEqual, t) == S_OK) {
                    *found = candidate;
                    return S_OK;
                }
            }
        }
        return vqSysErr_ItemNotFound;
    });
}

void BuildIdentityTemplates(std::vector<ComPtr<IvqSysPropertyBag>>* templates, IvqSysPropertyBag* bag) {
    BOOL excluded = 0;
    // An excluded bag gets no templates at all. If the tag cannot be read, the bag counts as not
    // excluded.
    if (SUCCEEDED(bag->GetBooleanProperty(vqSysAttrTag_ExcludeFromMatching, &excluded)) && excluded != 0)
        return;
    const BOOL hasBusAddress = BoolOr(bag, vqSysAttrTag_HasBusAddress, 0);
    const BOOL providesBus = BoolOr(bag, vqSysAttrTag_ProvidesBus, 0);

    if (hasBusAddress == 1) {
        ComPtr<IvqSysPropertyBag> t = BusAddressTemplate(bag);
        if (t.Get() != nullptr) templates->push_back(t);
    }

    // The bag gets a template either for the bus it provides or for its link through
    // vqSysAttrTag_UInt044, not both. With the bus address and the service template that makes
    // three at most.
    if (providesBus == 1) {
        ComPtr<IvqSysPropertyBag> t = NewTemplate();
        Put(t, vqSysAttrTag_ExcludeFromMatching, FALSE);
        Put(t, vqSysAttrTag_ProvidesBus, TRUE);
        PutString(t, vqSysAttrTag_ProvidesBusName, RequiredString(bag, vqSysAttrTag_ProvidesBusName));
        CopyUnsignedTag(bag, t, vqSysAttrTag_ProvidesBusKind);
        templates->push_back(t);
    } else if (bag->HasProperty(vqSysAttrTag_UInt044) == S_OK) {
        ComPtr<IvqSysPropertyBag> t = NewTemplate();
        Put(t, vqSysAttrTag_ExcludeFromMatching, FALSE);
        PutString(t, vqSysAttrTag_String045, RequiredString(bag, vqSysAttrTag_String045));
        CopyUnsignedTag(bag, t, vqSysAttrTag_UInt044);
        templates->push_back(t);
    }

    // An unreadable count becomes 0, so the bag has no service template and the search does not
    // fail.
    const uint32_t services = ElementCount(IntOr(bag, vqSysAttrTag_NumberOfServices, 0));
    for (uint32_t i = 0; i < services; ++i) {
        DWORD type = 0;
        if (bag->GetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0 + i, &type) == S_OK && type == 4) {
            ComPtr<IvqSysPropertyBag> t = NewTemplate();
            Put(t, vqSysAttrTag_Bool038, TRUE);
            // Stored as element 0 whatever `i` was, because CompareTag lets element 0 match any
            // element of the candidate's array. A bag with types 1, 4 thus matches a held bag with
            // types 2, 1, 4, provided vqSysAttrTag_Bool038 agrees.
            PutUInt(t, vqSysAttrTag_ServiceType0, 4);
            templates->push_back(t);
            // One is enough: a further service of this type would give an identical template.
            break;
        }
    }
}

HRESULT MatchBagAgainstTemplate(IvqSysPropertyBag* bag, vqSysFilterMode mode, IvqSysPropertyBag* templ) {
    if (templ == nullptr) return S_OK;
    return ZRInterfaceCall([&]() -> HRESULT {
        ComPtr<IvqSysEnumPropertyTag> tags;
        // A failed enumeration, and S_FALSE with no enumerator, leave no tag to compare.
        if (FAILED(templ->EnumProperties(&tags))) tags.Release();
        for (;;) {
            vqSysAttributeTagID tag = 0;
            if (tags.Get() == nullptr || tags->Next(1, &tag, nullptr) != S_OK) {
                // Running out of tags means no tag settled the result earlier. For
                // vqSysFilter_AnyEqual that is a mismatch, as nothing was equal; for the other
                // modes nothing spoke against the bag. An empty template therefore matches except
                // under vqSysFilter_AnyEqual.
                return mode == vqSysFilter_AnyEqual ? vqSysErr_PropertyTypeMismatch : S_OK;
            }
            vqSysAttributeType type{};
            // The template's type chooses the getter for both bags, so the bag's value is asked
            // for in the template's type.
            HRESULT hr = templ->GetPropertyType(tag, &type);
            if (FAILED(hr)) return hr;
            if (mode == vqSysFilter_AllPresent) {
                vqSysAttributeType bagType{};
                hr = bag->GetPropertyType(tag, &bagType);
                // This mode asks only whether the bag has the tag: neither value nor type is
                // compared, and the bag's own failure code is returned in place of a mismatch.
                if (FAILED(hr)) return hr;
                continue;
            }
            if (type < vqSysAttrType_Boolean || type > vqSysAttrType_Timestamp) return E_FAIL;
            // A tag the bag cannot give counts as unequal, so it fails vqSysFilter_AllEqual but
            // satisfies vqSysFilter_NoneEqual.
            const bool equal = CompareTag(bag, templ, tag, type) == 1;
            switch (mode) {
                case vqSysFilter_AllEqual:
                    if (!equal) return vqSysErr_PropertyTypeMismatch;
                    break;
                case vqSysFilter_AnyEqual:
                    if (equal) return S_OK;
                    break;
                case vqSysFilter_NoneEqual:
                    if (equal) return vqSysErr_PropertyTypeMismatch;
                    break;
                default:
                    return vqSysErr_InvalidMode;
            }
        }
    });
}

int CompareTag(IvqSysPropertyBag* bag, IvqSysPropertyBag* templ, vqSysAttributeTagID tag,
               vqSysAttributeType type) {
    CompareValue bagValue;
    CompareValue templValue;
    // Comes before the array walk, so a bag whose element 0 cannot be read does not match even if
    // a later element would.
    if (FAILED(ReadForCompare(bag, tag, type, &bagValue))) return 0;
    if (FAILED(ReadForCompare(templ, tag, type, &templValue))) return 0;
    if (Equal(type, bagValue, templValue)) return 1;
    if (ArrayIndex(tag) != 0) return 0;
    // Element 0 of an array: any element of the bag's array may hold the value. The walk ends
    // at the array's last element.
    for (uint32_t i = 1; i < k_ArrayElements; ++i) {
        // The walk relies on an array's elements having consecutive tags and stops at the first
        // unreadable one. With 5, 7, 9 in the bag and 9 in the template it succeeds at i = 2; if
        // element 1 were unreadable, the 9 would not be reached.
        if (FAILED(ReadForCompare(bag, tag + i, type, &bagValue))) return 0;
        if (Equal(type, bagValue, templValue)) return 1;
    }
    return 0;
}

int HasExpertMissingFrom(IvqSysPropertyBag* a, IvqSysPropertyBag* b) {
    try {
        LONG count = 0;
        HRESULT hr = a->GetIntegerProperty(vqSysAttrTag_NumberOfDrivers, &count);
        if (FAILED(hr)) return hr;
        NamedGuids others;  // the names of b's slots (their GUIDs unused)
        LONG otherCount = 0;
        if (b != nullptr && SUCCEEDED(b->GetIntegerProperty(vqSysAttrTag_NumberOfDrivers, &otherCount))) {
            const uint32_t m = ElementCount(otherCount);
            for (uint32_t j = 0; j < m; ++j) {
                CzrBStr name;
                if (SUCCEEDED(b->GetStringProperty(vqSysAttrTag_DriverExpertName0 + j, &name)))
                    others.Add(name.get(), GUID{});
            }
        }
        const uint32_t n = ElementCount(count);
        for (uint32_t i = 0; i < n; ++i) {
            CzrBStr name;
            hr = a->GetStringProperty(vqSysAttrTag_DriverExpertName0 + i, &name);
            if (FAILED(hr)) return hr;
            const bool present = b != nullptr && !IsEmpty(name) && others.Find(name.get()) != nullptr;
            if (!present) return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace property
}  // namespace zr
