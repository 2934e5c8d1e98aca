// The fixed destination system of the import fuzz target, shared by the target and the
// module of its two experts: expert "fuzzrack" holds two racks providing buses "bus0" and
// "bus1"; expert "fuzzmod" holds three modules on each, at positions 1 to 3. The modules of
// rack 1 are of one model without serial numbers (no slot GUID). Built from include/ alone.
#ifndef ZR_FUZZ_IMPORTFUZZSYSTEM_H
#define ZR_FUZZ_IMPORTFUZZSYSTEM_H

#include <string>
#include <vector>

#include "vqSysAttributeTags.h"
#include "vqSysPropertyBag.h"

namespace zr {
namespace fuzz {

constexpr const char16_t* k_RackExpert = u"fuzzrack";
constexpr const char16_t* k_ModuleExpert = u"fuzzmod";
// The model of rack 1's identical modules.
constexpr DWORD k_IdenticalModel = 70;

inline std::u16string Name(const char* prefix, unsigned n) {
    std::u16string s;
    for (const char* c = prefix; *c != 0; ++c) s.push_back(static_cast<char16_t>(*c));
    for (char c : std::to_string(n)) s.push_back(static_cast<char16_t>(c));
    return s;
}

inline GUID Guid(unsigned n) {
    return GUID{0x1F000000u + n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
}

// The expert that holds an item of this name: racks are the rack expert's, everything else
// the module expert's.
inline const char16_t* ExpertOf(const std::u16string& item) {
    return item.compare(0, 4, u"rack") == 0 ? k_RackExpert : k_ModuleExpert;
}

struct SystemItem {
    std::u16string name;
    unsigned guid;  // 0: none
    bool rack;
    unsigned bus;  // the bus it provides (a rack) or hangs on (a module)
    LONG position;
    DWORD model;
};

inline std::vector<SystemItem> SystemItems() {
    std::vector<SystemItem> items;
    for (unsigned r = 0; r < 2; ++r) {
        items.push_back(SystemItem{Name("rack", r), 100 + r, true, r, 0, 50 + r});
        for (unsigned m = 1; m <= 3; ++m) {
            items.push_back(SystemItem{Name("mod", r * 10 + m), r == 0 ? 200 + m : 0, false, r,
                                       static_cast<LONG>(m), r == 0 ? 60 + m : k_IdenticalModel});
        }
    }
    return items;
}

// The slot of an item of `expert` (without an item URI: the framework writes it).
inline void FillSlot(IvqSysPropertyBag* bag, const char16_t* expert, const std::u16string& item,
                     unsigned guid) {
    bag->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, 1);
    bag->SetStringProperty(vqSysAttrTag_DriverExpertName0, expert);
    bag->SetStringProperty(vqSysAttrTag_DriverItemId0, item.c_str());
    bag->SetStringProperty(vqSysAttrTag_DriverUserAlias0, item.c_str());
    bag->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0, 10);
    if (guid != 0) bag->SetGuidProperty(vqSysAttrTag_DriverItemGuid0, Guid(guid));
}

// The values of a system item, as its expert's search reports them.
inline void FillItem(IvqSysPropertyBag* bag, const SystemItem& item) {
    FillSlot(bag, item.rack ? k_RackExpert : k_ModuleExpert, item.name, item.guid);
    bag->SetUnsignedIntegerProperty(vqSysAttrTag_ModelNumber, item.model);
    bag->SetStringProperty(vqSysAttrTag_VendorName, u"Vendor");
    if (item.rack) {
        bag->SetStringProperty(vqSysAttrTag_String007, Name("slot", item.bus).c_str());
        bag->SetStringProperty(vqSysAttrTag_ProvidesBusName, Name("bus", item.bus).c_str());
    } else {
        bag->SetStringProperty(vqSysAttrTag_ConnectsToBusName, Name("bus", item.bus).c_str());
        bag->SetIntegerProperty(vqSysAttrTag_Int00B, item.position);
    }
}

}  // namespace fuzz
}  // namespace zr

#endif  // ZR_FUZZ_IMPORTFUZZSYSTEM_H
