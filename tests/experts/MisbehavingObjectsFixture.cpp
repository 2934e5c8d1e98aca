// Fixture experts whose own methods behave but whose objects do not, beside a well-behaved one.
// Built from include/ alone, not linked against the framework; each factory makes one kind:
//
//   createSteadyExpert        "steady": items steady1 and steady2, plain bags and names
//   createBagThrowsIntExpert  "bagint": one bag whose GetPropertyType throws an int
//   createBagThrowsStdExpert  "bagstd": the same with a std::runtime_error
//   createNamesThrowIntExpert "namesint": an item-name enumerator that hands out one name, then
//                             throws an int from Next; its bags behave
//   createNamesThrowStdExpert "namesstd": the same with a std::runtime_error
//   createReleaseThrowsExpert "releasethrows": item rel1, whose bags (searched or asked for
//                             alone) and name enumerator behave but throw from their last
//                             Release (after freeing themselves)
//   createMarksThrowExpert    "marksthrow": item marks1, whose bag (searched or asked for alone)
//                             is its own IvqSysPropertyBag4 and throws from ClearChangedTags
#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "vqSysAttributeTags.h"
#include "vqSysEnumerators.h"
#include "vqSysExpert.h"
#include "vqSysPropertyBag.h"
#include "vqSysPropertyBagCollection.h"
#include "vqSysString.h"

// Builds experts that differ only in a Fault value and in their name and items. An exported
// factory passes these to Make, which creates an Expert holding one reference for the caller. The
// expert builds a framework bag per item with MakeBag, and for some faults wraps it in a
// ForeignBag that forwards to it; item names go out through a Names enumerator. The fault travels
// with these objects and acts later, when the client calls them, so the expert's own code has no
// throw of its own. The objects count their own references, start at one and delete themselves at
// zero.
#define ZR_FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Chooses the one way an expert's objects fail. The numeric value also ends up in the product ID,
// so the order of the enumerators matters: None gives 0 and MarksThrow gives 6.
enum class Fault {
    None,
    BagTypeThrowsInt,
    BagTypeThrowsStd,
    NamesThrowInt,
    NamesThrowStd,
    ReleaseThrows,
    MarksThrow
};

// Throws one of two kinds, because a handler for std::exception catches the runtime_error but not
// the int, which needs a handler for int or for everything. Being noreturn, it lets callers such
// as GetPropertyType go on without an else branch.
[[noreturn]] void Throw(bool standard) {
    if (standard) throw std::runtime_error("fixture object failure");
    throw 7;
}

// A bag of another implementation than the framework's, over a bag the framework made. It
// offers IvqSysPropertyBag alone, so the framework reads it through that interface and keeps a
// copy; or, for MarksThrow, every interface up to IvqSysPropertyBag4, so the framework keeps
// the object itself and hands it to the client.
class ForeignBag final : public IvqSysPropertyBag4 {
public:
    // Takes over the caller's reference to inner without adding one; the destructor gives it back.
    // After a successful construction the caller must not release inner itself.
    ForeignBag(IvqSysPropertyBag* inner, Fault fault) : inner_(inner), fault_(fault) {
        void* four = nullptr;
        // Asks for the wider interface once, so the later methods can forward without querying
        // again. If inner does not offer it, inner4_ stays null, and the methods that forward
        // through inner4_ must not be called.
        if (SUCCEEDED(inner->QueryInterface(IID_IvqSysPropertyBag4, &four))) {
            inner4_ = static_cast<IvqSysPropertyBag4*>(four);
            inner4_->Release();  // the reference of inner_ keeps it
        }
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // Only MarksThrow admits to the numbered interfaces. With ReleaseThrows, for example, a
        // query for IID_IvqSysPropertyBag2 gets E_NOINTERFACE and a null pointer, although the
        // class implements it.
        const bool all = fault_ == Fault::MarksThrow;
        if (iid != IID_IUnknown && iid != IID_IvqSysPropertyBag &&
            !(all && (iid == IID_IvqSysPropertyBag2 || iid == IID_IvqSysPropertyBag3 ||
                      iid == IID_IvqSysPropertyBag4)))
            return E_NOINTERFACE;
        *object = static_cast<IvqSysPropertyBag4*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    // Drops a reference and, at zero, frees the bag together with its hold on the inner one. With
    // ReleaseThrows the last call then throws instead of returning 0; earlier calls return the
    // remaining count as usual.
    ULONG Release() override {
        // The result of the atomic decrement is kept in a local, so only one thread can see zero
        // and delete the object. Reading refs_ again would allow a second deletion or touch freed
        // memory.
        const ULONG left = --refs_;
        if (left != 0) return left;
        // Must be read before the deletion, since fault_ is a member and is gone afterwards.
        // Throwing after the deletion means that the caller sees a failure but nothing leaks.
        const bool throwing = fault_ == Fault::ReleaseThrows;
        delete this;
        if (throwing) Throw(true);
        return 0;
    }

    HRESULT EnumProperties(IvqSysEnumPropertyTag** tags) override { return inner_->EnumProperties(tags); }
    HRESULT HasProperty(vqSysAttributeTagID tag) override { return inner_->HasProperty(tag); }
    HRESULT GetPropertyType(vqSysAttributeTagID tag, vqSysAttributeType* type) override {
        // Throws before the inner bag is asked, so type is left unwritten. The remaining methods
        // still forward under these two faults, which means a reader can list the tags and fails
        // at the first type it asks for.
        if (fault_ == Fault::BagTypeThrowsInt || fault_ == Fault::BagTypeThrowsStd) {
            Throw(fault_ == Fault::BagTypeThrowsStd);
        }
        return inner_->GetPropertyType(tag, type);
    }
    HRESULT DeleteProperty(vqSysAttributeTagID tag) override { return inner_->DeleteProperty(tag); }
    HRESULT DeleteAllProperties() override { return inner_->DeleteAllProperties(); }
    HRESULT SetBooleanProperty(vqSysAttributeTagID tag, BOOL v) override {
        return inner_->SetBooleanProperty(tag, v);
    }
    HRESULT SetIntegerProperty(vqSysAttributeTagID tag, LONG v) override {
        return inner_->SetIntegerProperty(tag, v);
    }
    HRESULT SetUnsignedIntegerProperty(vqSysAttributeTagID tag, DWORD v) override {
        return inner_->SetUnsignedIntegerProperty(tag, v);
    }
    HRESULT SetDoubleProperty(vqSysAttributeTagID tag, double v) override {
        return inner_->SetDoubleProperty(tag, v);
    }
    HRESULT SetGuidProperty(vqSysAttributeTagID tag, GUID v) override {
        return inner_->SetGuidProperty(tag, v);
    }
    HRESULT SetStringProperty(vqSysAttributeTagID tag, const OLECHAR* v) override {
        return inner_->SetStringProperty(tag, v);
    }
    HRESULT _SetTimestampProperty(vqSysAttributeTagID tag, const vqSysAttrTimestamp* v) override {
        return inner_->_SetTimestampProperty(tag, v);
    }
    HRESULT GetBooleanProperty(vqSysAttributeTagID tag, BOOL* v) override {
        return inner_->GetBooleanProperty(tag, v);
    }
    HRESULT GetIntegerProperty(vqSysAttributeTagID tag, LONG* v) override {
        return inner_->GetIntegerProperty(tag, v);
    }
    HRESULT GetUnsignedIntegerProperty(vqSysAttributeTagID tag, DWORD* v) override {
        return inner_->GetUnsignedIntegerProperty(tag, v);
    }
    HRESULT GetDoubleProperty(vqSysAttributeTagID tag, double* v) override {
        return inner_->GetDoubleProperty(tag, v);
    }
    HRESULT GetGuidProperty(vqSysAttributeTagID tag, GUID* v) override {
        return inner_->GetGuidProperty(tag, v);
    }
    HRESULT GetStringProperty(vqSysAttributeTagID tag, OLECHAR** v) override {
        return inner_->GetStringProperty(tag, v);
    }
    HRESULT GetTimestampProperty(vqSysAttributeTagID tag, vqSysAttrTimestamp* v) override {
        return inner_->GetTimestampProperty(tag, v);
    }
    // The copy comes from the inner bag, so it is not wrapped and does not carry the fault.
    HRESULT Clone(IvqSysPropertyBag** copy) override { return inner_->Clone(copy); }

    HRESULT ClearChangedTags() override {
        // Throws an int before the inner bag is reached, so its change marks stay as they were.
        // ClearChangedTag and EnumChangedTags keep working under the same fault.
        if (fault_ == Fault::MarksThrow) Throw(false);
        return inner4_->ClearChangedTags();
    }
    HRESULT EnumChangedTags(IvqSysEnumPropertyTag** tags) override { return inner4_->EnumChangedTags(tags); }
    HRESULT GetTimestampPropertyUTC(vqSysAttributeTagID tag, vqSysAttrTimestampUTC* v) override {
        return inner4_->GetTimestampPropertyUTC(tag, v);
    }
    HRESULT SetTimestampPropertyUTC(vqSysAttributeTagID tag, const vqSysAttrTimestampUTC* v) override {
        return inner4_->SetTimestampPropertyUTC(tag, v);
    }
    HRESULT AcquireBatchLock() override { return inner4_->AcquireBatchLock(); }
    HRESULT ReleaseBatchLock() override { return inner4_->ReleaseBatchLock(); }
    HRESULT ClearChangedTag(vqSysAttributeTagID tag, BOOL* anyMarksLeft) override {
        return inner4_->ClearChangedTag(tag, anyMarksLeft);
    }
    HRESULT SetChangedTag(vqSysAttributeTagID tag) override { return inner4_->SetChangedTag(tag); }

private:
    // Private, so the bag can only live on the heap and end through Release. It returns the single
    // reference taken over in the constructor.
    ~ForeignBag() { inner_->Release(); }
    IvqSysPropertyBag* inner_;
    // Borrowed: it points to the same object as inner_ and is valid only while inner_ holds its
    // reference, so it must not be released here.
    IvqSysPropertyBag4* inner4_ = nullptr;
    const Fault fault_;
    // Starts at one, the reference of whoever created the bag.
    std::atomic<ULONG> refs_{1};
};

// The item names, one new string per Next; with a throwing fault, the second Next throws.
class Names final : public IvqSysEnumStringList {
public:
    Names(std::vector<std::u16string> names, Fault fault) : names_(std::move(names)), fault_(fault) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IvqSysEnumStringList) return E_NOINTERFACE;
        *object = static_cast<IvqSysEnumStringList*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    // Works like the bag's Release, but the last call throws an int rather than a
    // std::runtime_error, so ReleaseThrows exercises both kinds of exception.
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left != 0) return left;
        const bool throwing = fault_ == Fault::ReleaseThrows;
        delete this;
        if (throwing) Throw(false);
        return 0;
    }
    HRESULT Next(ULONG count, OLECHAR** strings, ULONG* fetched) override {
        if (strings == nullptr) return E_POINTER;
        // The test looks at the position, not at a count of calls. With lost1 and lost2, Next(1)
        // returns lost1 and moves to 1, and the following Next throws before it writes to strings
        // or fetched. A first Next(2) moves straight to 2 and does not throw.
        if (position_ == 1 && (fault_ == Fault::NamesThrowInt || fault_ == Fault::NamesThrowStd)) {
            Throw(fault_ == Fault::NamesThrowStd);
        }
        ULONG n = 0;
        // Stops at whichever ends first, the request or the list. With two names, Next(3) stores
        // two strings, reports 2 and answers S_FALSE; a further call reports 0. Each string is a
        // new allocation that the caller frees.
        while (n < count && position_ < names_.size())
            strings[n++] = ZRSysAllocString(names_[position_++].c_str());
        if (fetched != nullptr) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    // Going back to 0 also rearms the fault: after one more name the position is 1 again and Next
    // throws again.
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(IvqSysEnumStringList** copy) override {
        if (copy != nullptr) *copy = nullptr;
        return E_NOTIMPL;
    }

private:
    ~Names() = default;
    std::vector<std::u16string> names_;
    const Fault fault_;
    size_t position_ = 0;
    std::atomic<ULONG> refs_{1};
};

// The name is a bare pointer, not a copy, so it must outlive the expert; the factories pass string
// literals.
struct Item {
    const char16_t* name;
    uint32_t guid;  // Data1 of the item's GUID; the rest is shared
};

// The bag of one item: its driver slot and two system attributes.
HRESULT MakeBag(const char16_t* expert, const Item& item, IvqSysPropertyBag** out) {
    *out = nullptr;
    IvqSysPropertyBag* bag = nullptr;
    HRESULT hr = zrsysCreatePropertyBag(&bag);
    if (FAILED(hr)) return hr;
    const GUID guid = {item.guid, 0x4F1E, 0x4C2A, {0x8B, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
    // One driver is declared, so only the attributes ending in 0 are filled in. The item name
    // serves as item ID, alias and model name alike.
    hr = bag->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, 1);
    // Each step runs only if the ones before it succeeded, so hr keeps the first failure, and one
    // check at the end covers the whole chain.
    if (SUCCEEDED(hr)) hr = bag->SetStringProperty(vqSysAttrTag_DriverItemId0, item.name);
    if (SUCCEEDED(hr)) hr = bag->SetStringProperty(vqSysAttrTag_DriverExpertName0, expert);
    if (SUCCEEDED(hr)) hr = bag->SetStringProperty(vqSysAttrTag_DriverUserAlias0, item.name);
    if (SUCCEEDED(hr)) hr = bag->SetGuidProperty(vqSysAttrTag_DriverItemGuid0, guid);
    if (SUCCEEDED(hr)) hr = bag->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0, 10);
    if (SUCCEEDED(hr)) hr = bag->SetUnsignedIntegerProperty(vqSysAttrTag_DriverVersion0, 0x00010000u);
    if (SUCCEEDED(hr)) hr = bag->SetBooleanProperty(vqSysAttrTag_DriverFlag0, FALSE);
    if (SUCCEEDED(hr)) hr = bag->SetStringProperty(vqSysAttrTag_VendorName, u"Fixture Instruments");
    if (SUCCEEDED(hr)) hr = bag->SetStringProperty(vqSysAttrTag_ModelName, item.name);
    if (FAILED(hr)) {
        bag->Release();
        return hr;
    }
    *out = bag;
    return S_OK;
}

class Expert final : public IvqSysExpert2 {
public:
    Expert(const char16_t* name, std::vector<Item> items, Fault fault)
        : name_(name), items_(std::move(items)), fault_(fault) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IvqSysExpertInfo || iid == IID_IvqSysExpert) {
            *object = static_cast<IvqSysExpert*>(this);
        } else if (iid == IID_IvqSysExpert2) {
            *object = static_cast<IvqSysExpert2*>(this);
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

    HRESULT GetProductID(GUID* id) override {
        if (id == nullptr) return E_POINTER;
        *id = GUID{0x0B1EC700u, 0x1111, 0x2222, {0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(fault_)}};
        return S_OK;
    }
    HRESULT GetProductDisplayName(OLECHAR** name) override { return Copy(name_, name); }
    HRESULT GetProductVersion(OLECHAR** version) override { return Copy(u"1.0", version); }
    HRESULT GetProgrammaticName(OLECHAR** name) override { return Copy(name_, name); }

    HRESULT Initialize() override { return S_OK; }
    HRESULT Finalize() override { return S_OK; }

    // Adds one bag per item and stops at the first failure; bags added before it stay in the
    // collection. An expert without items would answer S_FALSE, which still counts as success.
    HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection* results) override {
        if (results == nullptr) return E_POINTER;
        for (const Item& item : items_) {
            IvqSysPropertyBag* bag = nullptr;
            HRESULT hr = MakeBag(name_, item, &bag);
            if (FAILED(hr)) return hr;
            // The two name faults are left out, so their search results are plain framework bags
            // and only the enumerator misbehaves.
            if (fault_ == Fault::BagTypeThrowsInt || fault_ == Fault::BagTypeThrowsStd ||
                fault_ == Fault::ReleaseThrows || fault_ == Fault::MarksThrow) {
                IvqSysPropertyBag* foreign = new (std::nothrow) ForeignBag(bag, fault_);
                if (foreign == nullptr) {
                    // No wrapper exists to take over the reference, so it has to be given back
                    // here.
                    bag->Release();
                    return E_OUTOFMEMORY;
                }
                bag = foreign;
            }
            hr = results->AddPropertyBag(bag);
            // Gives up the creator's reference whether or not the bag was added. For a wrapped bag
            // this releases the wrapper, which in turn owns the inner bag.
            bag->Release();
            if (FAILED(hr)) return hr;
        }
        return items_.empty() ? S_FALSE : S_OK;
    }

    // The enumerator gets the fault too, but reacts only to the two name faults and to
    // ReleaseThrows; under the others it lists the names normally.
    HRESULT SearchForItemNames(IvqSysEnumStringList** results) override {
        if (results == nullptr) return E_POINTER;
        std::vector<std::u16string> names;
        for (const Item& item : items_) names.emplace_back(item.name);
        *results = new (std::nothrow) Names(std::move(names), fault_);
        return *results == nullptr ? E_OUTOFMEMORY : S_OK;
    }

    HRESULT GetPropertiesOfItem(const WCHAR* itemName, IvqSysPropertyBag** bag) override {
        if (bag == nullptr) return E_POINTER;
        *bag = nullptr;
        for (const Item& item : items_) {
            // Compares the text, not the pointers, and is case-sensitive. A null name matches no
            // item, so the call ends in vqSysErr_ItemNotFound.
            if (itemName == nullptr || std::u16string(itemName) != item.name) continue;
            IvqSysPropertyBag* inner = nullptr;
            const HRESULT hr = MakeBag(name_, item, &inner);
            // A failed MakeBag leaves inner null, so this also returns a null bag with the error.
            // Otherwise the steady expert hands out the framework's bag unwrapped.
            if (FAILED(hr) || fault_ == Fault::None) {
                *bag = inner;
                return hr;
            }
            *bag = new (std::nothrow) ForeignBag(inner, fault_);
            if (*bag == nullptr) inner->Release();
            return *bag == nullptr ? E_OUTOFMEMORY : S_OK;
        }
        return vqSysErr_ItemNotFound;
    }
    // Finds no item whatever the name, even one that GetPropertiesOfItem knows, and clears bag so
    // that the caller holds no stale pointer.
    HRESULT PopulateOrRefreshProperties(const WCHAR*, DWORD, const vqSysAttributeTagID*, BOOL,
                                        IvqSysPropertyBag** bag) override {
        if (bag != nullptr) *bag = nullptr;
        return vqSysErr_ItemNotFound;
    }

    HRESULT SetPreferredLocale(vqSysLocale) override { return S_OK; }
    HRESULT RenameAlias(const WCHAR*, const WCHAR*, vqSysRenameValidationMode, BOOL*, OLECHAR**) override {
        return E_NOTIMPL;
    }
    HRESULT ValidatePropertyChanges(const WCHAR*, IvqSysPropertyBag2*, IvqSysEnumPropertyTag**,
                                    OLECHAR**) override {
        return E_NOTIMPL;
    }
    HRESULT PersistPropertyChanges(const WCHAR*, IvqSysPropertyBag2*, BOOL*) override { return E_NOTIMPL; }

private:
    ~Expert() = default;

    // Allocates a new string on each call, which the caller must free; the expert's own text is
    // never handed out.
    static HRESULT Copy(const char16_t* text, OLECHAR** out) {
        if (out == nullptr) return E_POINTER;
        *out = ZRSysAllocString(text);
        return *out == nullptr ? E_OUTOFMEMORY : S_OK;
    }

    // Not copied, so the text must live as long as the expert.
    const char16_t* name_;
    std::vector<Item> items_;
    const Fault fault_;
    std::atomic<ULONG> refs_{1};
};

// The caller receives the expert's initial reference and ends its life with Release. On
// E_OUTOFMEMORY the pointer is null.
HRESULT Make(IvqSysExpert** expert, const char16_t* name, std::vector<Item> items, Fault fault) {
    if (expert == nullptr) return E_POINTER;
    *expert = new (std::nothrow) Expert(name, std::move(items), fault);
    return *expert == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

ZR_FIXTURE_EXPORT HRESULT createSteadyExpert(IvqSysExpert** expert) {
    return Make(expert, u"steady", {{u"steady1", 0x51000001u}, {u"steady2", 0x51000002u}}, Fault::None);
}
ZR_FIXTURE_EXPORT HRESULT createBagThrowsIntExpert(IvqSysExpert** expert) {
    return Make(expert, u"bagint", {{u"bagint1", 0x52000001u}}, Fault::BagTypeThrowsInt);
}
ZR_FIXTURE_EXPORT HRESULT createBagThrowsStdExpert(IvqSysExpert** expert) {
    return Make(expert, u"bagstd", {{u"bagstd1", 0x53000001u}}, Fault::BagTypeThrowsStd);
}
ZR_FIXTURE_EXPORT HRESULT createNamesThrowIntExpert(IvqSysExpert** expert) {
    // With two items, lost1 is handed out and lost2 is still waiting when Next throws, so the
    // failure comes in the middle of the list.
    return Make(expert, u"namesint", {{u"lost1", 0x54000001u}, {u"lost2", 0x54000002u}},
                Fault::NamesThrowInt);
}
ZR_FIXTURE_EXPORT HRESULT createNamesThrowStdExpert(IvqSysExpert** expert) {
    return Make(expert, u"namesstd", {{u"lost1", 0x55000001u}, {u"lost2", 0x55000002u}},
                Fault::NamesThrowStd);
}
ZR_FIXTURE_EXPORT HRESULT createMarksThrowExpert(IvqSysExpert** expert) {
    return Make(expert, u"marksthrow", {{u"marks1", 0x57000001u}}, Fault::MarksThrow);
}
ZR_FIXTURE_EXPORT HRESULT createReleaseThrowsExpert(IvqSysExpert** expert) {
    return Make(expert, u"releasethrows", {{u"rel1", 0x56000001u}}, Fault::ReleaseThrows);
}
