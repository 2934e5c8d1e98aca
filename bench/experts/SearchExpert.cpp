// The experts of the search benchmark: built 3 times with ZR_SEARCH_EXPERT from 0 to 2, each
// build exporting its own factory createSearchExpert<K> and naming itself search<K>. Every
// SearchForItemsAndProperties adds N bags, N read from ZR_BENCH_SEARCH_ITEMS at each call. Bag i
// has one driver slot whose item GUID depends on i alone, so the three experts' bags of item i
// are one item. Built from include/ alone.
#include <cstdlib>
#include <string>

#include "BenchExpertBase.h"
#include "vqSysAttributeTags.h"
#include "vqSysExpert.h"
#include "vqSysPropertyBag.h"
#include "vqSysPropertyBagCollection.h"
#include "vqSysString.h"

#define ZR_SEARCH_CONCAT2(a, b) a##b
#define ZR_SEARCH_CONCAT(a, b) ZR_SEARCH_CONCAT2(a, b)

namespace {

constexpr char16_t k_Name[] = {u's', u'e', u'a', u'r', u'c', u'h', char16_t(u'0' + ZR_SEARCH_EXPERT), 0};

ULONG ItemCount() {
    const char* text = std::getenv("ZR_BENCH_SEARCH_ITEMS");
    return text != nullptr ? static_cast<ULONG>(std::strtoul(text, nullptr, 10)) : 0;
}

std::u16string ItemId(ULONG i) {
    std::u16string id = u"item";
    for (char c : std::to_string(i)) id.push_back(static_cast<char16_t>(c));
    return id;
}

class SearchExpert final : public zr::bench::BenchExpertBase {
public:
    SearchExpert() : BenchExpertBase(u"Search benchmark expert", k_Name, 0x5EA0C000u + ZR_SEARCH_EXPERT) {}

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
            bag->SetGuidProperty(vqSysAttrTag_DriverItemGuid0, GUID{0x17E40000u + i, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}});
            bag->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0, 10 - ZR_SEARCH_EXPERT);
            bag->SetStringProperty(vqSysAttrTag_VendorName, u"Vendor");
            const HRESULT added = results->AddPropertyBag(bag);
            bag->Release();
            if (FAILED(added)) return added;
        }
        return n > 0 ? S_OK : S_FALSE;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT ZR_SEARCH_CONCAT(createSearchExpert, ZR_SEARCH_EXPERT)(
    IvqSysExpert** out) {
    if (out == nullptr) return E_POINTER;
    *out = new SearchExpert();
    return S_OK;
}
