// A small expert over a fixed list of simulated items, shared by the sample plug-ins. Each
// plug-in describes its items (name, alias, item GUID, precedence, properties) and exports a
// factory that returns a new SampleExpert over that description.
//
// Built from include/ alone and not linked against the framework: zrsysCreatePropertyBag and
// the length-prefixed string functions resolve against the process when the module is loaded.
#ifndef ZROSTRA_EXAMPLES_SAMPLEEXPERT_H
#define ZROSTRA_EXAMPLES_SAMPLEEXPERT_H

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "SampleTags.h"
#include "vqSysAttributeTags.h"
#include "vqSysEnumerators.h"
#include "vqSysExpert.h"
#include "vqSysPropertyBag.h"
#include "vqSysPropertyBagCollection.h"
#include "vqSysString.h"

// C linkage keeps the factory's name unmangled, so it can be looked up by its plain name, and
// default visibility exports it even from a module built with hidden symbols.
#define ZR_SAMPLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace sample {

// One property of an item; `text` serves strings, `number` the numeric types.
struct Property {
    vqSysAttributeTagID tag;
    vqSysAttributeType type;
    // Borrowed, not copied: the characters must outlive the property. The sample descriptions pass
    // string literals.
    const char16_t* text;
    // One field serves integers, doubles and flags, because a double holds every 32-bit integer
    // exactly.
    double number;
};

inline Property Text(vqSysAttributeTagID tag, const char16_t* value) {
    return {tag, vqSysAttrType_String, value, 0};
}
inline Property Integer(vqSysAttributeTagID tag, LONG value) {
    return {tag, vqSysAttrType_Integer, nullptr, double(value)};
}
inline Property Unsigned(vqSysAttributeTagID tag, DWORD value) {
    return {tag, vqSysAttrType_UnsignedInteger, nullptr, double(value)};
}
inline Property Real(vqSysAttributeTagID tag, double value) {
    return {tag, vqSysAttrType_Double, nullptr, value};
}
inline Property Flag(vqSysAttributeTagID tag, bool value) {
    return {tag, vqSysAttrType_Boolean, nullptr, value ? 1.0 : 0.0};
}

// One item as this expert sees it. The GUID identifies the piece of hardware or software: two
// experts that give an item the same GUID report the same item, and the framework merges them.
struct Item {
    const char16_t* name;
    const char16_t* alias;
    GUID guid;
    LONG precedence;
    std::vector<Property> properties;
};

// The complete content of one expert. SampleExpert keeps only a reference to it, so it has to
// outlive every expert created over it.
struct Description {
    GUID productId;
    const char16_t* displayName;
    const char16_t* version;
    const char16_t* programmaticName;  // the expert's name in item URIs; neither "," nor "/"
    std::vector<Item> items;
};

// Hands out a new string that the caller frees. When the allocation fails, the output is null
// beside E_OUTOFMEMORY.
inline HRESULT CopyString(const char16_t* text, OLECHAR** out) {
    if (out == nullptr) return E_POINTER;
    *out = ZRSysAllocString(text);
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// The bag of one item: its driver slot (slot 0, this expert's) and its properties.
inline HRESULT MakeBag(const char16_t* expertName, const Item& item, IvqSysPropertyBag** out) {
    *out = nullptr;
    // The reference that comes with the new bag belongs to this function until the end: it is
    // released on failure and passed to the caller on success.
    IvqSysPropertyBag* bag = nullptr;
    HRESULT hr = zrsysCreatePropertyBag(&bag);
    if (FAILED(hr)) return hr;
    hr = bag->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, 1);
    // From here a step runs only while hr is a success, so the first failure skips the remaining
    // setters and is the code returned.
    if (SUCCEEDED(hr)) hr = bag->SetStringProperty(vqSysAttrTag_DriverItemId0, item.name);
    if (SUCCEEDED(hr)) hr = bag->SetStringProperty(vqSysAttrTag_DriverExpertName0, expertName);
    if (SUCCEEDED(hr)) hr = bag->SetStringProperty(vqSysAttrTag_DriverUserAlias0, item.alias);
    if (SUCCEEDED(hr)) hr = bag->SetGuidProperty(vqSysAttrTag_DriverItemGuid0, item.guid);
    if (SUCCEEDED(hr)) hr = bag->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0, item.precedence);
    if (SUCCEEDED(hr)) hr = bag->SetUnsignedIntegerProperty(vqSysAttrTag_DriverVersion0, 0x00010000u);
    if (SUCCEEDED(hr)) hr = bag->SetBooleanProperty(vqSysAttrTag_DriverFlag0, FALSE);
    for (const Property& p : item.properties) {
        // Also catches a failure of the driver slot above, before the first property is written.
        if (FAILED(hr)) break;
        // The type stored by the helper picks the setter and the cast back. Unsigned(tag, 0x1E57)
        // is stored as 7767.0 and written as DWORD 7767.
        switch (p.type) {
            case vqSysAttrType_String:
                hr = bag->SetStringProperty(p.tag, p.text);
                break;
            case vqSysAttrType_Integer:
                hr = bag->SetIntegerProperty(p.tag, LONG(p.number));
                break;
            case vqSysAttrType_UnsignedInteger:
                hr = bag->SetUnsignedIntegerProperty(p.tag, DWORD(p.number));
                break;
            case vqSysAttrType_Double:
                hr = bag->SetDoubleProperty(p.tag, p.number);
                break;
            case vqSysAttrType_Boolean:
                hr = bag->SetBooleanProperty(p.tag, p.number != 0 ? TRUE : FALSE);
                break;
            default:
                // A type without a helper above fails the whole bag instead of dropping the
                // property silently.
                hr = E_INVALIDARG;
                break;
        }
    }
    // All or nothing: a partly filled bag is released here and the output stays null.
    if (FAILED(hr)) {
        bag->Release();
        return hr;
    }
    *out = bag;
    return S_OK;
}

// The item names, handed out one new string at a time.
class NameEnumerator final : public IvqSysEnumStringList {
public:
    // Takes the list by value and moves it in, so the enumerator owns its names and does not
    // depend on the description. A position other than 0 comes from Clone.
    explicit NameEnumerator(std::vector<std::u16string> names, size_t position = 0)
        : names_(std::move(names)), position_(position) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IvqSysEnumStringList) return E_NOINTERFACE;
        *object = static_cast<IvqSysEnumStringList*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The new count is kept in a local because refs_ is gone after the delete. The atomic
        // decrement lets exactly one caller see 0.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // Fills up to count entries and moves on by as many. With two names left, Next(3) delivers two
    // strings and S_FALSE, and the following call delivers none, again with S_FALSE. The caller
    // frees each string.
    HRESULT Next(ULONG count, OLECHAR** strings, ULONG* fetched) override {
        if (strings == nullptr) return E_POINTER;
        ULONG n = 0;
        while (n < count && position_ < names_.size()) {
            strings[n] = ZRSysAllocString(names_[position_].c_str());
            if (strings[n] == nullptr) {
                while (n > 0) ZRSysFreeString(strings[--n]);
                // Zero, because the strings made in this call have just been freed: after a
                // failure the caller owns none of them.
                if (fetched != nullptr) *fetched = 0;
                return E_OUTOFMEMORY;
            }
            ++n;
            ++position_;
        }
        if (fetched != nullptr) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // Cannot wrap around, since position_ never passes the size. With three names at position
        // 1, Skip(5) finds two left, moves to 3 and answers S_FALSE.
        const size_t left = names_.size() - position_;
        position_ += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(IvqSysEnumStringList** copy) override {
        // The copy gets its own list, the current position and a count of one, so afterwards the
        // two enumerators advance independently.
        if (copy == nullptr) return E_POINTER;
        *copy = new (std::nothrow) NameEnumerator(names_, position_);
        return *copy == nullptr ? E_OUTOFMEMORY : S_OK;
    }

private:
    // Private, so an enumerator cannot live on the stack or be deleted from outside: Release is
    // the way to end it.
    ~NameEnumerator() = default;
    std::vector<std::u16string> names_;
    size_t position_;
    // Starts at one, the reference of whoever created the object.
    std::atomic<ULONG> refs_{1};
};

// Answers every request directly from the description. Apart from the reference count it has no
// state that changes, so Initialize and Finalize have nothing to do and the calls need no order
// among themselves.
class SampleExpert final : public IvqSysExpert2 {
public:
    explicit SampleExpert(const Description& description) : description_(description) {}

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // The base interfaces share one pointer, so repeated queries for IID_IUnknown give the
        // same address, which COM uses to tell whether two pointers mean one object.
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

    // IvqSysExpertInfo
    HRESULT GetProductID(GUID* id) override {
        if (id == nullptr) return E_POINTER;
        *id = description_.productId;
        return S_OK;
    }
    HRESULT GetProductDisplayName(OLECHAR** name) override {
        return CopyString(description_.displayName, name);
    }
    HRESULT GetProductVersion(OLECHAR** version) override {
        return CopyString(description_.version, version);
    }
    HRESULT GetProgrammaticName(OLECHAR** name) override {
        return CopyString(description_.programmaticName, name);
    }

    // IvqSysExpert
    HRESULT Initialize() override { return S_OK; }
    HRESULT Finalize() override { return S_OK; }

    // Builds one bag per item, in the order of the description. The first failure ends the search,
    // and bags added before it stay in the collection.
    HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection* results) override {
        if (results == nullptr) return E_POINTER;
        for (const Item& item : description_.items) {
            IvqSysPropertyBag* bag = nullptr;
            const HRESULT hr = MakeBag(description_.programmaticName, item, &bag);
            if (FAILED(hr)) return hr;
            const HRESULT added = results->AddPropertyBag(bag);
            // This function's own reference goes back whether or not the collection took the bag,
            // and before the result is tested, so a failed add leaks nothing.
            bag->Release();
            if (FAILED(added)) return added;
        }
        return description_.items.empty() ? S_FALSE : S_OK;
    }

    // Copies the names into an enumerator of their own. With no items it still answers S_OK and an
    // empty enumerator, unlike the search above, which answers S_FALSE.
    HRESULT SearchForItemNames(IvqSysEnumStringList** results) override {
        if (results == nullptr) return E_POINTER;
        std::vector<std::u16string> names;
        for (const Item& item : description_.items) names.emplace_back(item.name);
        *results = new (std::nothrow) NameEnumerator(std::move(names));
        return *results == nullptr ? E_OUTOFMEMORY : S_OK;
    }

    HRESULT GetPropertiesOfItem(const WCHAR* itemName, IvqSysPropertyBag** bag) override {
        if (bag == nullptr) return E_POINTER;
        *bag = nullptr;
        // A null or unknown name gives no item and ends as vqSysErr_ItemNotFound with a null bag.
        const Item* item = Find(itemName);
        return item == nullptr ? vqSysErr_ItemNotFound : MakeBag(description_.programmaticName, *item, bag);
    }

    // The simulated items never change: a refresh answers the whole bag afresh.
    HRESULT PopulateOrRefreshProperties(const WCHAR* itemName, DWORD, const vqSysAttributeTagID*, BOOL,
                                        IvqSysPropertyBag** bag) override {
        return GetPropertiesOfItem(itemName, bag);
    }

    // IvqSysExpert2: one locale only; nothing can be renamed or changed.
    HRESULT SetPreferredLocale(vqSysLocale) override { return S_OK; }
    HRESULT RenameAlias(const WCHAR*, const WCHAR*, vqSysRenameValidationMode, BOOL* conflictExisted,
                        OLECHAR** conflictChangedName) override {
        // The outputs are set although the call is refused, so a caller that reads or frees them
        // finds defined values.
        if (conflictExisted != nullptr) *conflictExisted = FALSE;
        if (conflictChangedName != nullptr) *conflictChangedName = nullptr;
        return E_NOTIMPL;
    }
    HRESULT ValidatePropertyChanges(const WCHAR*, IvqSysPropertyBag2*, IvqSysEnumPropertyTag** validatedTags,
                                    OLECHAR** detailedResult) override {
        if (validatedTags != nullptr) *validatedTags = nullptr;
        if (detailedResult != nullptr) *detailedResult = nullptr;
        return E_NOTIMPL;
    }
    HRESULT PersistPropertyChanges(const WCHAR*, IvqSysPropertyBag2*, BOOL* requiresRestart) override {
        if (requiresRestart != nullptr) *requiresRestart = FALSE;
        return E_NOTIMPL;
    }

private:
    ~SampleExpert() = default;

    // Exact, case-sensitive search from the front; of two items with the same name the first is
    // found. The result points into the description and is not owned by the caller.
    const Item* Find(const WCHAR* name) const {
        if (name == nullptr) return nullptr;
        for (const Item& item : description_.items) {
            // Both sides are plain pointers, so one becomes a string to compare characters instead
            // of addresses.
            if (std::u16string(item.name) == name) return &item;
        }
        return nullptr;
    }

    // Not a copy. The factories pass a function-local static, which lives until the process or
    // module ends.
    const Description& description_;
    std::atomic<ULONG> refs_{1};
};

// The body of a plug-in's factory.
inline HRESULT Create(const Description& description, IvqSysExpert** expert) {
    // The new expert carries one reference, owned by the caller. Initialize is left to the caller
    // too.
    if (expert == nullptr) return E_POINTER;
    *expert = new (std::nothrow) SampleExpert(description);
    return *expert == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace sample

#endif  // ZROSTRA_EXAMPLES_SAMPLEEXPERT_H
