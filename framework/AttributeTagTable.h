// The schema of the system's own attribute tags (0x01 in the top byte), as the framework checks
// and completes the bags its experts hand back: for every tag the one type it must hold, whether
// it is an array and which tag counts its elements, the validation stages that test it, when its
// absence makes a bag fail, the default written when it is absent and not required, and whether
// the framework maintains it itself (and so never copies it between bags).
//
// The requirement and default conditions read a handful of facts of the bag, named by letter:
//   F  vqSysAttrTag_HasBusAddress holds 1 (TRUE); any other value counts as not set
//   P  vqSysAttrTag_ProvidesBus holds 1
//   S  vqSysAttrTag_Bool038 holds 1
//   K  vqSysAttrTag_BusKind (UnsignedInteger), 0 when absent
//   V  the data version of slot 0 (vqSysAttrTag_DriverVersion0) once its default is applied;
//      every version rule asks for V greater than a threshold, compared unsigned.
#ifndef ZR_FRAMEWORK_ATTRIBUTETAGTABLE_H
#define ZR_FRAMEWORK_ATTRIBUTETAGTABLE_H

#include <cstddef>
#include <cstdint>

#include "vqSysAttributeTags.h"
#include "vqSysPropertyBag.h"

namespace zr {
namespace framework {

// The data version a bag without vqSysAttrTag_DriverVersion0 is validated as.
constexpr uint32_t k_DefaultDataVersion = 0x00010000u;
// The version thresholds of the rules; above the last one every indexed tag of a bag must
// have an element 0 of its own type.
constexpr uint32_t k_Version1 = 0x00010000u;
constexpr uint32_t k_Version4 = 0x0004FFFFu;
constexpr uint32_t k_Version10 = 0x000FFFFFu;
constexpr uint32_t k_Version11 = 0x0010FFFFu;
constexpr uint32_t k_IndexedTagsVersion = 0x0013FFFFu;

// What the validation knows of the bag when it tests a tag. The last two facts are learnt in
// stage 4 and are false before.
struct BagConditions {
    bool F = false;
    bool P = false;
    bool S = false;
    uint32_t K = 0;
    uint32_t V = k_DefaultDataVersion;
    bool providesBusKindPresent = false;  // vqSysAttrTag_ProvidesBusKind present with its type
    bool anyServiceType4 = false;         // some vqSysAttrTag_ServiceType0 element holds 4
};

using BagCondition = bool (*)(const BagConditions&);

// The type of a tag whose type the framework does not fix.
constexpr vqSysAttributeType k_TypeNotFixed = static_cast<vqSysAttributeType>(0);

enum class ArrayRule : uint8_t {
    None,
    SlotArray,  // one element per driver slot, counted by vqSysAttrTag_NumberOfDrivers
    Counted,    // elements counted by another tag
};

enum class Requirement : uint8_t {
    NotRead,   // the validation never reads the tag
    Optional,  // absence is never a failure
    Always,    // absence is always a failure (for arrays: of every element the count asks for)
    When,      // absence is a failure when `requiredWhen` holds
};

enum class DefaultKind : uint8_t {
    None,
    Boolean,          // `number` as BOOL
    Integer,          // `number` as LONG
    UnsignedInteger,  // `number` as DWORD
    NullGuid,         // all sixteen bytes zero
    String,           // `text`
    ExpertName,       // the programmatic name of the expert that returned the bag
};

struct TagDefault {
    DefaultKind kind;
    int64_t number;
    const char16_t* text;
    BagCondition when;  // null: the default is written whenever the tag is absent and not required
};

// The validation stages a tag is tested in, as bits (1 << stage).
using StageSet = uint8_t;
constexpr StageSet Stage(int n) {
    return static_cast<StageSet>(1u << n);
}

struct AttributeTagRule {
    vqSysAttributeTagID tag;
    const char* name;
    vqSysAttributeType type;  // k_TypeNotFixed: any type
    ArrayRule array;
    vqSysAttributeTagID countTag;  // the tag counting the elements of an array; 0 otherwise
    StageSet stages;               // 0: never tested
    bool onlyWithServices;         // in stage 4, tested only when vqSysAttrTag_NumberOfServices reads
                                   // as an Integer
    Requirement requirement;
    BagCondition requiredWhen;  // for Requirement::When
    TagDefault defaultValue;
    bool bookkeeping;  // a group the framework maintains itself: never copied between bags

    bool IsRequired(const BagConditions& c) const {
        return requirement == Requirement::Always || (requirement == Requirement::When && requiredWhen(c));
    }
    bool HasDefaultFor(const BagConditions& c) const {
        return defaultValue.kind != DefaultKind::None &&
               (defaultValue.when == nullptr || defaultValue.when(c));
    }
};

// Every system attribute tag the framework knows, in ascending tag order.
struct AttributeTagTable {
    const AttributeTagRule* rows;
    size_t size;

    const AttributeTagRule* begin() const { return rows; }
    const AttributeTagRule* end() const { return rows + size; }
};
AttributeTagTable AttributeTags();

// The row of an attribute (an element-0 tag); null for a tag the table does not hold.
const AttributeTagRule* FindAttributeTag(vqSysAttributeTagID tag);

}  // namespace framework
}  // namespace zr

#endif  // ZR_FRAMEWORK_ATTRIBUTETAGTABLE_H
