// The two experts of the import fuzz target's destination system (fuzz/ImportFuzzSystem.h):
// "fuzzrack" and "fuzzmod", one class, each offering IvqSysExpert2, IvqSysExpertImportExport
// and IvqSysExpertCreateDelete. Their search reports the fixed system, and their answers are
// scripted by item name, the same at every call: a known item (ignoring case) is its own best
// match, a module of the identical model names the identical modules as possible matches; an
// item whose name ends in a number n with n % 8 == 5 is refused creation, 6 fails it, and a new
// item with 7 fails matching; mod2 refuses changes, mod12 fails to persist them, mod3 persists
// through IvqSysExpert2, mod13 fails a rename, and a rename to another item's name is a
// conflict; the vendor's name is never accepted as a change. Nothing the
// experts are asked changes the system they report. Built from include/ alone.
#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "../ImportFuzzSystem.h"
#include "vqSysEnumerators.h"
#include "vqSysExpert.h"
#include "vqSysIIDs.h"
#include "vqSysPropertyBag.h"
#include "vqSysPropertyBagCollection.h"
#include "vqSysString.h"

namespace {

using zr::fuzz::SystemItem;

// Next calls Deliver for each element, and the overload picks how it is handed over: a tag is
// plain data and goes out as it is.
vqSysAttributeTagID Deliver(vqSysAttributeTagID tag) {
    return tag;
}
// Item names: each Next hands out a new copy.
OLECHAR* Deliver(const std::u16string& name) {
    // The copy belongs to the caller of Next, who frees it as a system string, so the list's own
    // text stays intact for another pass.
    return ZRSysAllocString(name.c_str());
}

// Enumerator interface I, whose Next delivers Out, over a list of T.
template <class I, class T, class Out, const IID* piid>
class ListEnumerator final : public I {
public:
    // The list is moved in and owned here, so an enumerator does not depend on the expert or
    // method that built it.
    explicit ListEnumerator(std::vector<T> items) : items_(std::move(items)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // Only IUnknown and the one interface named by the template's piid are answered. The
        // output was nulled before this, so a refused caller is left with no stale pointer.
        if (iid != IID_IUnknown && iid != *piid) return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The new count is kept in a local because the object, and refs_ with it, may be gone
        // after the delete.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Next(ULONG count, Out* out, ULONG* fetched) override {
        ULONG n = 0;
        // Stops at the request or at the end of the list, whichever comes first. With three items,
        // Next(2) delivers two and S_OK, and a second Next(2) delivers one and S_FALSE.
        for (; n < count && at_ < items_.size(); ++n, ++at_) out[n] = Deliver(items_[at_]);
        // Callers that ask for one item at a time may pass null here and go by the result alone.
        if (fetched != nullptr) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // The position may run past the end: with three items and at_ 2, Skip(2) gives 4 and
        // S_FALSE. Next compares with <, so it then delivers nothing until Reset.
        at_ += count;
        return at_ <= items_.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        at_ = 0;
        return S_OK;
    }
    HRESULT Clone(I** copy) override {
        if (copy == nullptr) return E_POINTER;
        *copy = new ListEnumerator(items_);
        return S_OK;
    }

private:
    // Private, so the object cannot live on the stack or be deleted from outside; Release is the
    // one way it ends.
    ~ListEnumerator() = default;
    std::vector<T> items_;
    size_t at_ = 0;
    // Starts at one for the creator, which is why a new enumerator can be stored straight into an
    // output without AddRef.
    std::atomic<ULONG> refs_{1};
};

using Tags = ListEnumerator<IvqSysEnumPropertyTag, vqSysAttributeTagID, vqSysAttributeTagID,
                            &IID_IvqSysEnumPropertyTag>;
using Names = ListEnumerator<IvqSysEnumStringList, std::u16string, OLECHAR*, &IID_IvqSysEnumStringList>;

// For outputs the caller must supply: a null one is an error here, while Detail skips it. A failed
// allocation is reported too.
HRESULT Copy(const char16_t* text, OLECHAR** out) {
    if (out == nullptr) return E_POINTER;
    *out = ZRSysAllocString(text);
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// A detailed text for an output the framework may or may not ask for.
void Detail(OLECHAR** out, const char16_t* text) {
    // An allocation failure just leaves a null text; the calling method's own result is not
    // changed by it.
    if (out != nullptr) *out = ZRSysAllocString(text);
}

// Folds ASCII letters only, independent of any locale; all other units compare exactly.
char16_t Fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    // Equal lengths are needed before the loop, which indexes b by the size of a.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

// Turns a null name into an empty one, so the methods can compare names without a null check of
// their own.
std::u16string Text(const WCHAR* text) {
    return text != nullptr ? std::u16string(text) : std::u16string();
}

std::u16string ReadText(IvqSysPropertyBag* bag, vqSysAttributeTagID tag) {
    OLECHAR* text = nullptr;
    // A null bag, a missing property and a failed read all come back as empty text. Callers rely
    // on this: a bag without an expert name matches neither expert.
    if (bag == nullptr || bag->GetStringProperty(tag, &text) != S_OK) return std::u16string();
    std::u16string s = Text(text);
    // The bag's getter hands over a string to free; s already holds its own copy.
    ZRSysFreeString(text);
    return s;
}

// The number at the end of a name ("new12": 12), or 0.
unsigned NumberOf(const std::u16string& name) {
    // Walks back over the trailing digits. For "new12" it stops at index 3, and the loop below
    // builds 1, then 12.
    size_t at = name.size();
    while (at > 0 && name[at - 1] >= u'0' && name[at - 1] <= u'9') --at;
    unsigned n = 0;
    // The bound keeps n from overflowing on long digit runs: no digit is added once n has reached
    // 100000, so the result is at most 999999. "new1234567" gives 123456.
    for (size_t i = at; i < name.size() && n < 100000; ++i)
        n = n * 10 + static_cast<unsigned>(name[i] - u'0');
    return n;
}

bool IsNew(const std::u16string& name) {
    // Case matters here, unlike in the item lookups: "New15" is not new. A name shorter than three
    // units simply compares unequal.
    return name.compare(0, 3, u"new") == 0;
}

class FuzzExpert final : public IvqSysExpert2,
                         public IvqSysExpertImportExport,
                         public IvqSysExpertCreateDelete {
public:
    explicit FuzzExpert(bool rack)
        : rack_(rack), name_(rack ? zr::fuzz::k_RackExpert : zr::fuzz::k_ModuleExpert) {
        // Each expert keeps copies of its own kind only, so the rack expert never finds a module
        // and the reverse. The list is not changed after this.
        for (const SystemItem& item : zr::fuzz::SystemItems()) {
            if (item.rack == rack_) items_.push_back(item);
        }
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // IUnknown goes through the same base as the expert interfaces, so each query for it gives
        // the same pointer, as COM identity requires. The casts matter because the three bases sit
        // at different addresses in the object.
        if (iid == IID_IUnknown || iid == IID_IvqSysExpertInfo || iid == IID_IvqSysExpert ||
            iid == IID_IvqSysExpert2) {
            *object = static_cast<IvqSysExpert2*>(this);
        } else if (iid == IID_IvqSysExpertImportExport) {
            *object = static_cast<IvqSysExpertImportExport*>(this);
        } else if (iid == IID_IvqSysExpertCreateDelete) {
            *object = static_cast<IvqSysExpertCreateDelete*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // IvqSysExpertInfo, IvqSysExpert
    HRESULT GetProductID(GUID* id) override {
        // The two experts share a class, so the first GUID field is what tells their products
        // apart.
        if (id == nullptr) return E_POINTER;
        *id = GUID{rack_ ? 0x1F100001u : 0x1F100002u, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
        return S_OK;
    }
    HRESULT GetProductDisplayName(OLECHAR** name) override { return Copy(u"Import fuzz expert", name); }
    HRESULT GetProductVersion(OLECHAR** version) override { return Copy(u"1.0", version); }
    HRESULT GetProgrammaticName(OLECHAR** name) override { return Copy(name_, name); }
    HRESULT Initialize() override { return S_OK; }
    HRESULT Finalize() override { return S_OK; }
    HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection* results) override {
        if (results == nullptr) return E_POINTER;
        for (const SystemItem& item : items_) {
            IvqSysPropertyBag* bag = nullptr;
            if (zrsysCreatePropertyBag(&bag) != S_OK) return E_OUTOFMEMORY;
            zr::fuzz::FillItem(bag, item);
            const HRESULT added = results->AddPropertyBag(bag);
            // The reference from creation is given up whether or not the add worked; returning on
            // failure before this would leak the bag.
            bag->Release();
            // Tests for failure, not for S_OK, so other success codes continue the search. Bags
            // added before a failure stay in the collection.
            if (FAILED(added)) return added;
        }
        return S_OK;
    }
    HRESULT SearchForItemNames(IvqSysEnumStringList** results) override {
        if (results == nullptr) return E_POINTER;
        std::vector<std::u16string> names;
        for (const SystemItem& item : items_) names.push_back(item.name);
        *results = new Names(std::move(names));
        return S_OK;
    }
    HRESULT GetPropertiesOfItem(const WCHAR* itemName, IvqSysPropertyBag** bag) override {
        if (bag == nullptr) return E_POINTER;
        *bag = nullptr;
        // A null name is looked up as the empty string. The output is already null, so an unknown
        // item leaves nothing to release.
        const SystemItem* item = Find(Text(itemName));
        if (item == nullptr) return vqSysErr_ItemNotFound;
        if (zrsysCreatePropertyBag(bag) != S_OK) return E_OUTOFMEMORY;
        zr::fuzz::FillItem(*bag, *item);
        return S_OK;
    }
    HRESULT PopulateOrRefreshProperties(const WCHAR*, DWORD, const vqSysAttributeTagID*, BOOL,
                                        IvqSysPropertyBag** bag) override {
        if (bag == nullptr) return E_POINTER;
        // The item and the requested tags are ignored: the answer is a newly created bag that is
        // not filled here.
        return zrsysCreatePropertyBag(bag);
    }

    // IvqSysExpert2
    HRESULT SetPreferredLocale(vqSysLocale) override { return S_OK; }
    HRESULT RenameAlias(const WCHAR* itemName, const WCHAR* newName, vqSysRenameValidationMode,
                        BOOL* conflictExisted, OLECHAR** conflictChangedName) override {
        // Both outputs are reset first, so that the early error returns and the case without
        // conflict leave defined values.
        if (conflictExisted != nullptr) *conflictExisted = FALSE;
        if (conflictChangedName != nullptr) *conflictChangedName = nullptr;
        const std::u16string item = Text(itemName);
        const std::u16string alias = Text(newName);
        if (alias.empty()) return E_INVALIDARG;
        if (EqualNoCase(item, u"mod13")) return E_FAIL;
        for (const SystemItem& other : items_) {
            // The item itself is skipped, so renaming mod3 to MOD3 is no conflict. Only this
            // expert's own items are compared, so a module cannot conflict with a rack.
            if (EqualNoCase(other.name, item) || !EqualNoCase(other.name, alias)) continue;
            // The other item gives up the alias.
            if (conflictExisted != nullptr) *conflictExisted = TRUE;
            if (conflictChangedName != nullptr) *conflictChangedName = ZRSysAllocString(other.name.c_str());
            break;
        }
        // A conflict is still a success; the caller learns of it from the two outputs. Items_ is
        // untouched, so the same rename gives the same conflict again.
        return S_OK;
    }
    HRESULT ValidatePropertyChanges(const WCHAR* itemName, IvqSysPropertyBag2* bag,
                                    IvqSysEnumPropertyTag** validated, OLECHAR** detailedResult) override {
        if (validated != nullptr) *validated = nullptr;
        // Decided by name before the bag is looked at, so mod2 is rejected even with a null bag or
        // no changes.
        if (EqualNoCase(Text(itemName), u"mod2")) {
            Detail(detailedResult, u"mod2 takes no changes");
            return vqSysErr_ValidationRejected1;
        }
        // Every changed tag but the vendor's name.
        std::vector<vqSysAttributeTagID> tags;
        IvqSysEnumPropertyTag* changed = nullptr;
        if (bag != nullptr && bag->EnumChangedTags(&changed) == S_OK && changed != nullptr) {
            vqSysAttributeTagID tag = 0;
            // Next answers S_FALSE at the end of the list, and any failure ends the loop as well.
            while (changed->Next(1, &tag, nullptr) == S_OK) {
                if (tag != vqSysAttrTag_VendorName) tags.push_back(tag);
            }
            changed->Release();
        }
        // Reached with a null bag, with no changed tag, or when the vendor's name was the only
        // change. The validated output is then still null.
        if (tags.empty()) return S_FALSE;
        // The new enumerator's single reference passes to the caller. Without an output the tags
        // are dropped and the answer is still S_OK.
        if (validated != nullptr) *validated = new Tags(std::move(tags));
        return S_OK;
    }
    HRESULT PersistPropertyChanges(const WCHAR* itemName, IvqSysPropertyBag2*,
                                   BOOL* requiresRestart) override {
        // The restart flag depends on the name alone: TRUE for rack1 in any case, FALSE for all
        // other items.
        if (requiresRestart != nullptr)
            *requiresRestart = EqualNoCase(Text(itemName), u"rack1") ? TRUE : FALSE;
        return S_OK;
    }

    // IvqSysExpertImportExport
    HRESULT GetImportableTags(const WCHAR*, IvqSysEnumPropertyTag** tags) override {
        // Both experts give the same four tags for any item. The vendor's name is among them
        // although ValidatePropertyChanges drops it, so an import can offer a tag that is then not
        // accepted.
        if (tags == nullptr) return E_POINTER;
        *tags = new Tags({vqSysAttrTag_String02D, vqSysAttrTag_DriverUserAlias0, vqSysAttrTag_VendorName,
                          vqSysAttrTag_Int00B});
        return S_OK;
    }
    HRESULT GetMatchingItems(IvqSysPropertyBag2* bag, OLECHAR** best, IvqSysEnumStringList** possible,
                             DWORD* modes) override {
        // Cleared before any check, so S_FALSE and the failures below hand back no names and no
        // modes.
        if (best != nullptr) *best = nullptr;
        if (possible != nullptr) *possible = nullptr;
        if (modes != nullptr) *modes = 0;
        if (bag == nullptr) return E_POINTER;
        // S_FALSE means the bag's first driver slot names another expert, not that matching
        // failed. This precedes the scripted failure, so only the expert addressed can fail.
        if (!EqualNoCase(ReadText(bag, vqSysAttrTag_DriverExpertName0), name_)) return S_FALSE;
        const std::u16string id = ReadText(bag, vqSysAttrTag_DriverItemId0);
        // new15 fails, since 15 % 8 is 7; mod15 does not, because it lacks the "new" prefix.
        if (IsNew(id) && NumberOf(id) % 8 == 7) return E_FAIL;
        if (modes != nullptr) *modes = rack_ ? 1 : 3;
        const SystemItem* known = Find(id);
        // The name is given as the list spells it, not as the bag does. An unknown item leaves
        // best null and the call still succeeds.
        if (known != nullptr && best != nullptr) *best = ZRSysAllocString(known->name.c_str());
        DWORD model = 0;
        // The model comes from the bag, so even an unknown item can get possible matches.
        if (bag->GetUnsignedIntegerProperty(vqSysAttrTag_ModelNumber, &model) == S_OK &&
            model == zr::fuzz::k_IdenticalModel && possible != nullptr) {
            std::vector<std::u16string> identical;
            for (const SystemItem& item : items_) {
                // Only this expert's items are gathered, and the best match is not left out, so
                // one item can be both best and possible.
                if (item.model == zr::fuzz::k_IdenticalModel) identical.push_back(item.name);
            }
            *possible = new Names(std::move(identical));
        }
        return S_OK;
    }
    HRESULT PersistPropertyChanges2(const WCHAR* itemName, IvqSysPropertyBag2*, BOOL* requiresRestart,
                                    OLECHAR** detailedResult) override {
        if (requiresRestart != nullptr) *requiresRestart = FALSE;
        const std::u16string item = Text(itemName);
        if (EqualNoCase(item, u"mod12")) {
            Detail(detailedResult, u"mod12 cannot be written");
            return E_FAIL;
        }
        // The only item for which this method answers E_NOTIMPL; PersistPropertyChanges accepts
        // it.
        if (EqualNoCase(item, u"mod3")) return E_NOTIMPL;  // through IvqSysExpert2
        return S_OK;
    }

    // IvqSysExpertCreateDelete
    HRESULT ValidateCreateNewProperties(IvqSysPropertyBag* inputBag, IvqSysEnumPropertyTag** validatedTags,
                                        OLECHAR** detailedResult) override {
        if (validatedTags != nullptr) *validatedTags = nullptr;
        if (inputBag == nullptr) return E_POINTER;
        // The other expert's items are not this one's to create.
        if (!EqualNoCase(ReadText(inputBag, vqSysAttrTag_DriverExpertName0), name_)) return S_FALSE;
        const std::u16string id = ReadText(inputBag, vqSysAttrTag_DriverItemId0);
        // There is no check for "new" here: new13 and mod5 are both refused, as 13 % 8 and 5 % 8
        // are 5. A name without a number counts as 0 and passes.
        if (NumberOf(id) % 8 == 5) {
            Detail(detailedResult, u"no room for it");
            return vqSysErr_ValidationRejected1;
        }
        // Every tag the bag holds.
        std::vector<vqSysAttributeTagID> tags;
        // Unlike ValidatePropertyChanges, this accepts the vendor's name along with the rest, and
        // an empty bag list still gives S_OK with an empty enumerator.
        IvqSysEnumPropertyTag* all = nullptr;
        if (inputBag->EnumProperties(&all) == S_OK && all != nullptr) {
            vqSysAttributeTagID tag = 0;
            while (all->Next(1, &tag, nullptr) == S_OK) tags.push_back(tag);
            all->Release();
        }
        if (validatedTags != nullptr) *validatedTags = new Tags(std::move(tags));
        return S_OK;
    }
    HRESULT CreateNewItem(IvqSysPropertyBag* inputBag, OLECHAR** detailedResult,
                          IvqSysPropertyBag** resultsBag) override {
        if (resultsBag == nullptr) return E_POINTER;
        *resultsBag = nullptr;
        if (inputBag == nullptr) return E_POINTER;
        std::u16string id = ReadText(inputBag, vqSysAttrTag_DriverItemId0);
        // new14 fails, since 14 % 8 is 6. It fails only here: ValidateCreateNewProperties lets 6
        // through, so the error comes after a successful validation.
        if (NumberOf(id) % 8 == 6) {
            Detail(detailedResult, u"creation failed");
            return E_FAIL;
        }
        // Must follow the number test, which sees an empty id as 0, and precede FillSlot, so that
        // the result always names an item.
        if (id.empty()) id = u"created";
        if (zrsysCreatePropertyBag(resultsBag) != S_OK) return E_OUTOFMEMORY;
        // The result describes the item by this expert's name and the id. It is not added to
        // items_, so later searches and lookups do not find it.
        zr::fuzz::FillSlot(*resultsBag, name_, id, 0);
        Detail(detailedResult, u"created");
        return S_OK;
    }
    HRESULT DeleteItem(const WCHAR*, vqSysDeleteValidationMode, BOOL* dependentItemsDeleted,
                       OLECHAR**) override {
        // The flag is set even though deletion is not offered, so a caller that reads it gets a
        // defined value.
        if (dependentItemsDeleted != nullptr) *dependentItemsDeleted = FALSE;
        return E_NOTIMPL;
    }

private:
    ~FuzzExpert() = default;

    // Returns a pointer into items_, valid as long as the expert lives because the list is fixed
    // after construction. Null means the item is unknown to this expert.
    const SystemItem* Find(const std::u16string& name) const {
        for (const SystemItem& item : items_) {
            if (EqualNoCase(item.name, name)) return &item;
        }
        return nullptr;
    }

    const bool rack_;
    // Points to one of the two shared name constants, so it is not freed. It is also the text a
    // bag's first driver slot must carry to concern this expert.
    const char16_t* name_;
    std::vector<SystemItem> items_;
    std::atomic<ULONG> refs_{1};
};

}  // namespace

// C linkage and default visibility keep the plain name exported, so it can be looked up in the
// built module even if other symbols are hidden. The caller receives the expert's first reference
// and must release it.
extern "C" __attribute__((visibility("default"))) HRESULT createFuzzRackExpert(IvqSysExpert** out) {
    if (out == nullptr) return E_POINTER;
    *out = new FuzzExpert(true);
    return S_OK;
}

// The same class with the flag off, which selects the module name, the module items and modes 3.
extern "C" __attribute__((visibility("default"))) HRESULT createFuzzModuleExpert(IvqSysExpert** out) {
    if (out == nullptr) return E_POINTER;
    *out = new FuzzExpert(false);
    return S_OK;
}
