// The expert of the import benchmark. Its search reports the N items of a system (N read from
// ZR_BENCH_IMPORT_ITEMS at each call): racks, each providing a bus, holding modules at numbered
// positions. A third of the modules are identical (one model; with ZR_BENCH_IMPORT_SERIALS=0
// also without serial number, that is without slot GUID): the expert
// recognises every other item by its item id, and names every identical module as a possible
// match of an identical one. It accepts every change it is asked to validate and persists
// nothing. Built from include/ alone.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchEnumerators.h"
#include "BenchExpertBase.h"
#include "vqSysAttributeTags.h"
#include "vqSysEnumerators.h"
#include "vqSysExpert.h"
#include "vqSysPropertyBag.h"
#include "vqSysPropertyBagCollection.h"
#include "vqSysString.h"

namespace {

constexpr const char16_t* k_Name = u"importer";
// A rack and its modules make a block of ten consecutive items, so code that splits an item number
// divides by this value plus one.
constexpr ULONG k_ModulesPerRack = 9;

// An unset variable, or text without a leading number, gives 0 items, and the search then answers
// S_FALSE.
ULONG ItemCount() {
    const char* text = std::getenv("ZR_BENCH_IMPORT_ITEMS");
    return text != nullptr ? static_cast<ULONG>(std::strtoul(text, nullptr, 10)) : 0;
}

// Whether the identical modules carry serial numbers.
bool Serials() {
    // Only the first character counts: "0" turns serial numbers off, while an unset or empty
    // variable leaves them on.
    const char* text = std::getenv("ZR_BENCH_IMPORT_SERIALS");
    return text == nullptr || text[0] != '0';
}

// Widens byte by byte, which is right for the ASCII prefixes and digits used here: Text("bus", 2)
// gives "bus2".
std::u16string Text(const char* prefix, ULONG i) {
    std::u16string id;
    for (const char* p = prefix; *p != 0; ++p) id.push_back(static_cast<char16_t>(*p));
    for (char c : std::to_string(i)) id.push_back(static_cast<char16_t>(c));
    return id;
}

// Keeps the low byte of each character, enough for the ASCII ids that Text builds. The text must
// not be null.
std::string Narrow(const OLECHAR* text) {
    std::string s;
    for (; *text != 0; ++text) s.push_back(static_cast<char>(*text));
    return s;
}

// Item i: every tenth item a rack; the modules of rack r follow it, at positions 1 to 9. Every
// third module is identical.
bool IsRack(ULONG i) {
    return i % (k_ModulesPerRack + 1) == 0;
}
// The rack test comes first because some racks are multiples of three as well: items 3, 6, 9 and
// 12 are identical modules, but item 30 is a rack.
bool IsIdentical(ULONG i) {
    return !IsRack(i) && i % 3 == 0;
}

using zr::bench::NameEnumerator;
using zr::bench::TagEnumerator;

class ImportExpert;

// IvqSysExpert2 of the expert: accepts every changed tag it is asked to validate.
class Expert2 final : public IvqSysExpert2 {
public:
    // Takes no reference on the owner: this object is a member of it, and a reference held here
    // would keep the owner's count from ever reaching zero.
    explicit Expert2(IvqSysExpert* owner) : owner_(owner) {}
    // Identity and lifetime are the owner's: a reference taken through this interface counts on
    // the whole expert.
    HRESULT QueryInterface(REFIID iid, void** object) override { return owner_->QueryInterface(iid, object); }
    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }
    HRESULT GetProductID(GUID* id) override { return owner_->GetProductID(id); }
    HRESULT GetProductDisplayName(OLECHAR** n) override { return owner_->GetProductDisplayName(n); }
    HRESULT GetProductVersion(OLECHAR** v) override { return owner_->GetProductVersion(v); }
    HRESULT GetProgrammaticName(OLECHAR** n) override { return owner_->GetProgrammaticName(n); }
    HRESULT Initialize() override { return S_OK; }
    HRESULT Finalize() override { return S_OK; }
    HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection* r) override {
        return owner_->SearchForItemsAndProperties(r);
    }
    HRESULT SearchForItemNames(IvqSysEnumStringList** r) override { return owner_->SearchForItemNames(r); }
    HRESULT GetPropertiesOfItem(const WCHAR* item, IvqSysPropertyBag** bag) override {
        return owner_->GetPropertiesOfItem(item, bag);
    }
    HRESULT PopulateOrRefreshProperties(const WCHAR* item, DWORD n, const vqSysAttributeTagID* tags, BOOL a,
                                        IvqSysPropertyBag** bag) override {
        return owner_->PopulateOrRefreshProperties(item, n, tags, a, bag);
    }
    HRESULT SetPreferredLocale(vqSysLocale) override { return S_OK; }
    HRESULT RenameAlias(const WCHAR*, const WCHAR*, vqSysRenameValidationMode, BOOL*, OLECHAR**) override {
        return E_NOTIMPL;
    }
    // Copies the tags the bag reports as changed into a list and hands that list back as the
    // validated ones. A null bag, or one that yields no enumerator, still gives S_OK, with an
    // empty enumerator.
    HRESULT ValidatePropertyChanges(const WCHAR*, IvqSysPropertyBag2* bag, IvqSysEnumPropertyTag** validated,
                                    OLECHAR**) override {
        std::vector<vqSysAttributeTagID> tags;
        IvqSysEnumPropertyTag* changed = nullptr;
        if (bag != nullptr && bag->EnumChangedTags(&changed) == S_OK && changed != nullptr) {
            // Fetches one tag at a time, so S_OK alone means that a tag arrived and no fetched
            // count is needed.
            vqSysAttributeTagID tag = 0;
            while (changed->Next(1, &tag, nullptr) == S_OK) tags.push_back(tag);
            changed->Release();
        }
        // The new enumerator starts with a count of one, and that reference passes to the caller.
        if (validated != nullptr) *validated = new TagEnumerator(zr::bench::TagList(std::move(tags)));
        return S_OK;
    }
    HRESULT PersistPropertyChanges(const WCHAR*, IvqSysPropertyBag2*, BOOL*) override { return S_OK; }

private:
    IvqSysExpert* owner_;
};

class ImportExpert final : public zr::bench::BenchExpertBase, public IvqSysExpertImportExport {
public:
    ImportExpert() : BenchExpertBase(u"Import benchmark expert", k_Name, 0x1A90B000u), expert2_(this) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IvqSysExpertImportExport) {
            *object = static_cast<IvqSysExpertImportExport*>(this);
            BenchExpertBase::AddRef();
            return S_OK;
        }
        // Expert2 is a member and not a base, so the pointer handed out is the member's address.
        // The reference is counted on the expert, where Expert2's Release will drop it.
        if (iid == IID_IvqSysExpert2) {
            *object = static_cast<IvqSysExpert2*>(&expert2_);
            BenchExpertBase::AddRef();
            return S_OK;
        }
        return BenchExpertBase::QueryInterface(iid, object);
    }
    // Overrides AddRef for both bases, so pointers to either interface change the same count.
    ULONG AddRef() override { return BenchExpertBase::AddRef(); }
    ULONG Release() override { return BenchExpertBase::Release(); }

    HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection* results) override {
        if (results == nullptr) return E_POINTER;
        const ULONG n = ItemCount();
        for (ULONG i = 0; i < n; ++i) {
            IvqSysPropertyBag* bag = nullptr;
            if (zrsysCreatePropertyBag(&bag) != S_OK) return E_OUTOFMEMORY;
            const std::u16string id = Text("item", i);
            // Item 23 belongs to rack 2, whose own item is 20, and sits at position 3.
            const ULONG rack = i / (k_ModulesPerRack + 1);
            bag->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, 1);
            bag->SetStringProperty(vqSysAttrTag_DriverExpertName0, k_Name);
            bag->SetStringProperty(vqSysAttrTag_DriverItemId0, id.c_str());
            bag->SetStringProperty(vqSysAttrTag_DriverUserAlias0, id.c_str());
            bag->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0, 10);
            bag->SetStringProperty(vqSysAttrTag_VendorName, u"Vendor");
            bag->SetUnsignedIntegerProperty(vqSysAttrTag_VendorNumber, 1);
            // With serial numbers off, an identical module goes out without a GUID; racks and the
            // other modules keep theirs.
            if (!IsIdentical(i) || Serials()) {
                bag->SetGuidProperty(vqSysAttrTag_DriverItemGuid0,
                                     GUID{0x1A900000u + i, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}});
            }
            // Identical modules share model 3, and the others get a model of their own, such as
            // 1004 for item 4.
            bag->SetUnsignedIntegerProperty(vqSysAttrTag_ModelNumber, IsIdentical(i) ? 3 : 1000 + i);
            bag->SetStringProperty(vqSysAttrTag_String02D, u"setting");
            if (IsRack(i)) {
                bag->SetStringProperty(vqSysAttrTag_String007, Text("rack", rack).c_str());
                bag->SetStringProperty(vqSysAttrTag_ProvidesBusName, Text("bus", rack).c_str());
                bag->SetUnsignedIntegerProperty(vqSysAttrTag_ProvidesBusKind, 1);
            } else {
                // Must be built like the rack's ProvidesBusName, since the equal name ties module
                // to rack: items 21 to 29 name "bus2", which item 20 provides.
                bag->SetStringProperty(vqSysAttrTag_ConnectsToBusName, Text("bus", rack).c_str());
                bag->SetUnsignedIntegerProperty(vqSysAttrTag_BusKind, 1);
                // Runs from 1 to 9; remainder 0 is the rack and takes the other branch.
                bag->SetIntegerProperty(vqSysAttrTag_Int00B, static_cast<LONG>(i % (k_ModulesPerRack + 1)));
            }
            const HRESULT added = results->AddPropertyBag(bag);
            // Drops the local reference before the result is checked, so a failed add does not
            // leak the bag.
            bag->Release();
            if (FAILED(added)) return added;
        }
        return n > 0 ? S_OK : S_FALSE;
    }

    // The export's refresh of the values a search does not fetch: there are none.
    HRESULT PopulateOrRefreshProperties(const WCHAR*, DWORD, const vqSysAttributeTagID*, BOOL,
                                        IvqSysPropertyBag** bag) override {
        if (bag == nullptr) return E_POINTER;
        return zrsysCreatePropertyBag(bag);
    }

    // IvqSysExpertImportExport
    HRESULT GetImportableTags(const WCHAR*, IvqSysEnumPropertyTag** tags) override {
        if (tags != nullptr) *tags = new TagEnumerator(zr::bench::TagList({vqSysAttrTag_String02D}));
        return S_OK;
    }
    // Decides from the item id in the bag alone. "item14" is no identical module and comes back as
    // the best match; "item12" is one and yields the list of all identical names as possible
    // matches.
    HRESULT GetMatchingItems(IvqSysPropertyBag2* bag, OLECHAR** best, IvqSysEnumStringList** possible,
                             DWORD* modes) override {
        if (modes != nullptr) *modes = 1;
        OLECHAR* id = nullptr;
        if (bag == nullptr || bag->GetStringProperty(vqSysAttrTag_DriverItemId0, &id) != S_OK ||
            id == nullptr) {
            return S_FALSE;
        }
        // Skips the four letters of "item" to read the number, so the id must have the form the
        // search gives it.
        const ULONG i = static_cast<ULONG>(std::strtoul(Narrow(id).substr(4).c_str(), nullptr, 10));
        if (!IsIdentical(i)) {
            // The string from the bag passes to the caller as the best match, or is freed here
            // when the caller wants none.
            if (best != nullptr) {
                *best = id;
            } else {
                ZRSysFreeString(id);
            }
            return S_OK;
        }
        ZRSysFreeString(id);
        if (possible != nullptr) *possible = new NameEnumerator(IdenticalNames());
        return S_OK;
    }
    HRESULT PersistPropertyChanges2(const WCHAR*, IvqSysPropertyBag2*, BOOL*, OLECHAR**) override {
        return S_OK;
    }

private:
    // The names of the identical modules, made once per number of items.
    std::shared_ptr<const std::vector<std::u16string>> IdenticalNames() {
        const ULONG n = ItemCount();
        // The null test matters for a count of 0, which equals the initial namesFor_. When the
        // count changes a new list is made, and enumerators already handed out keep the old one
        // alive.
        if (names_ == nullptr || n != namesFor_) {
            auto names = std::make_shared<std::vector<std::u16string>>();
            for (ULONG j = 0; j < n; ++j) {
                if (IsIdentical(j)) names->push_back(Text("item", j));
            }
            names_ = names;
            namesFor_ = n;
        }
        return names_;
    }

    // Held by value, so it lives exactly as long as the expert it forwards to.
    Expert2 expert2_;
    std::shared_ptr<const std::vector<std::u16string>> names_;
    ULONG namesFor_ = 0;
};

}  // namespace

// C linkage keeps the exported name unmangled, so the factory can be looked up by its plain name.
extern "C" __attribute__((visibility("default"))) HRESULT createImportExpert0(IvqSysExpert** out) {
    if (out == nullptr) return E_POINTER;
    *out = new ImportExpert();
    return S_OK;
}
