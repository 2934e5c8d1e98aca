// The experts of the export benchmark: built 3 times with ZR_EXPORT_EXPERT from 0 to 2, each
// build exporting its own factory createExportExpert<K> and naming itself export<K>. Every
// SearchForItemsAndProperties adds N bags (N read from ZR_BENCH_EXPORT_ITEMS at each call), as
// the search benchmark's experts do: bag i has one driver slot whose item GUID depends on i
// alone, so the three experts' bags of item i are one item. Beyond the search, each expert
// answers what an export asks about an item: its delayed tags (IvqSysExpert3), a refresh of
// them (a new bag holding their values), and its importable tags (IvqSysExpertImportExport).
// Built from include/ alone.
#include <atomic>
#include <cstdlib>
#include <string>

#include "BenchEnumerators.h"
#include "BenchExpertBase.h"
#include "vqSysAttributeTags.h"
#include "vqSysExpert.h"
#include "vqSysPropertyBag.h"
#include "vqSysPropertyBagCollection.h"
#include "vqSysString.h"

#define ZR_EXPORT_CONCAT2(a, b) a##b
#define ZR_EXPORT_CONCAT(a, b) ZR_EXPORT_CONCAT2(a, b)

namespace {

constexpr char16_t k_Name[] = {u'e', u'x', u'p', u'o', u'r', u't', char16_t(u'0' + ZR_EXPORT_EXPERT), 0};

// What each expert names for every item.
const zr::bench::TagEnumerator::List k_Delayed = zr::bench::TagList({vqSysAttrTag_Bool014});
const zr::bench::TagEnumerator::List k_Importable =
    zr::bench::TagList({vqSysAttrTag_VendorName, vqSysAttrTag_Bool014});

ULONG ItemCount() {
    const char* text = std::getenv("ZR_BENCH_EXPORT_ITEMS");
    return text != nullptr ? static_cast<ULONG>(std::strtoul(text, nullptr, 10)) : 0;
}

std::u16string ItemId(ULONG i) {
    std::u16string id = u"item";
    for (char c : std::to_string(i)) id.push_back(static_cast<char16_t>(c));
    return id;
}

using zr::bench::Copy;

// The tags every item names, shared by every enumerator handed out.
HRESULT HandOut(const zr::bench::TagEnumerator::List& tags, IvqSysEnumPropertyTag** out) {
    if (out == nullptr) return E_POINTER;
    *out = new zr::bench::TagEnumerator(tags);
    return S_OK;
}

class ExportExpert final : public IvqSysExpert3, public IvqSysExpertImportExport {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IvqSysExpertInfo || iid == IID_IvqSysExpert ||
            iid == IID_IvqSysExpert2 || iid == IID_IvqSysExpert3) {
            *object = static_cast<IvqSysExpert3*>(this);
        } else if (iid == IID_IvqSysExpertImportExport) {
            *object = static_cast<IvqSysExpertImportExport*>(this);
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
        *id = GUID{0xE0C00000u + ZR_EXPORT_EXPERT, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
        return S_OK;
    }
    HRESULT GetProductDisplayName(OLECHAR** name) override { return Copy(u"Export benchmark expert", name); }
    HRESULT GetProductVersion(OLECHAR** version) override { return Copy(u"1.0", version); }
    HRESULT GetProgrammaticName(OLECHAR** name) override { return Copy(k_Name, name); }

    // IvqSysExpert
    HRESULT Initialize() override { return S_OK; }
    HRESULT Finalize() override { return S_OK; }
    HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection* results) override {
        if (results == nullptr) return E_POINTER;
        const ULONG n = ItemCount();
        for (ULONG i = 0; i < n; ++i) {
            IvqSysPropertyBag* bag = nullptr;
            if (zrsysCreatePropertyBag(&bag) != S_OK) return E_OUTOFMEMORY;
            const std::u16string id = ItemId(i);
            bag->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, 1);
            bag->SetStringProperty(vqSysAttrTag_DriverExpertName0, k_Name);
            bag->SetStringProperty(vqSysAttrTag_DriverItemId0, id.c_str());
            bag->SetStringProperty(vqSysAttrTag_DriverUserAlias0, id.c_str());
            bag->SetGuidProperty(vqSysAttrTag_DriverItemGuid0,
                                 GUID{0x17E40000u + i, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}});
            bag->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0, 10 - ZR_EXPORT_EXPERT);
            bag->SetStringProperty(vqSysAttrTag_VendorName, u"Vendor");
            const HRESULT added = results->AddPropertyBag(bag);
            bag->Release();
            if (FAILED(added)) return added;
        }
        return n > 0 ? S_OK : S_FALSE;
    }
    HRESULT SearchForItemNames(IvqSysEnumStringList** results) override {
        if (results != nullptr) *results = nullptr;
        return S_FALSE;
    }
    HRESULT GetPropertiesOfItem(const WCHAR*, IvqSysPropertyBag** bag) override {
        if (bag != nullptr) *bag = nullptr;
        return vqSysErr_ItemNotFound;
    }
    // The delayed tag's current value, in a new bag.
    HRESULT PopulateOrRefreshProperties(const WCHAR* itemName, DWORD, const vqSysAttributeTagID*, BOOL,
                                        IvqSysPropertyBag** bag) override {
        if (bag == nullptr) return E_POINTER;
        *bag = nullptr;
        if (itemName == nullptr) return vqSysErr_ItemNotFound;
        if (zrsysCreatePropertyBag(bag) != S_OK) return E_OUTOFMEMORY;
        (*bag)->SetBooleanProperty(vqSysAttrTag_Bool014, TRUE);
        return S_OK;
    }

    // IvqSysExpert2: nothing of it is asked by an export.
    HRESULT SetPreferredLocale(vqSysLocale) override { return S_OK; }
    HRESULT RenameAlias(const WCHAR*, const WCHAR*, vqSysRenameValidationMode, BOOL*, OLECHAR**) override {
        return E_NOTIMPL;
    }
    HRESULT ValidatePropertyChanges(const WCHAR*, IvqSysPropertyBag2*, IvqSysEnumPropertyTag**,
                                    OLECHAR**) override {
        return E_NOTIMPL;
    }
    HRESULT PersistPropertyChanges(const WCHAR*, IvqSysPropertyBag2*, BOOL*) override { return E_NOTIMPL; }

    // IvqSysExpert3
    HRESULT GetDelayedTags(const WCHAR*, IvqSysEnumPropertyTag** delayedTags) override {
        return HandOut(k_Delayed, delayedTags);
    }

    // IvqSysExpertImportExport
    HRESULT GetImportableTags(const WCHAR*, IvqSysEnumPropertyTag** importableTags) override {
        return HandOut(k_Importable, importableTags);
    }
    HRESULT GetMatchingItems(IvqSysPropertyBag2*, OLECHAR**, IvqSysEnumStringList**, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT PersistPropertyChanges2(const WCHAR*, IvqSysPropertyBag2*, BOOL*, OLECHAR**) override {
        return E_NOTIMPL;
    }

private:
    ~ExportExpert() = default;

    std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT ZR_EXPORT_CONCAT(
    createExportExpert, ZR_EXPORT_EXPERT)(IvqSysExpert** out) {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<IvqSysExpert3*>(new ExportExpert());
    return S_OK;
}
