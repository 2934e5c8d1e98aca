/*
 * Describes system attributes in one constant table, a row per attribute, and hands it out either
 * whole or a row at a time by tag. A row combines the short constants below with a condition
 * function that looks at a BagConditions and decides whether the attribute is required or its
 * default applies. The table is checked while compiling, and an index from attribute number to row
 * position is then derived from it, so a lookup does no searching. Everything is constant data
 * with no start-up step, and the accessors share it without locking. A new row must go in at its
 * place in ascending tag order.
 */
#include "framework/AttributeTagTable.h"

#include <initializer_list>

namespace zr {
namespace framework {
namespace {

using C = BagConditions;

// Compares k with the listed values in turn and stops at the first match. KIn(4, {1, 2, 4, 12,
// 15}) passes over 1 and 2 and returns true at the third value; KIn(3, ...) with the same list
// runs to the end and returns false, as an empty list would.
constexpr bool KIn(uint32_t k, std::initializer_list<uint32_t> kinds) {
    for (uint32_t kind : kinds) {
        if (k == kind) return true;
    }
    return false;
}

// Row fields, named so that each row reads as the schema does.
constexpr vqSysAttributeType Bool = vqSysAttrType_Boolean;
constexpr vqSysAttributeType Int = vqSysAttrType_Integer;
constexpr vqSysAttributeType UInt = vqSysAttrType_UnsignedInteger;
constexpr vqSysAttributeType Dbl = vqSysAttrType_Double;
constexpr vqSysAttributeType Guid = vqSysAttrType_GUID;
constexpr vqSysAttributeType Str = vqSysAttrType_String;
constexpr vqSysAttributeType Time = vqSysAttrType_Timestamp;
constexpr vqSysAttributeType AnyType = k_TypeNotFixed;

// A row with this rule must have NoCount in its count column, and a row with either of the other
// two must name a count tag. The check below the table enforces both directions.
constexpr ArrayRule Single = ArrayRule::None;
// The rows of this kind all take their length from the driver count, whereas the Counted rows use
// the service count or vqSysAttrTag_Int02B.
constexpr ArrayRule Slots = ArrayRule::SlotArray;
constexpr ArrayRule Counted = ArrayRule::Counted;

constexpr Requirement NotRead = Requirement::NotRead;
constexpr Requirement Optional = Requirement::Optional;
constexpr Requirement Always = Requirement::Always;
// Needs a condition function in the next column. Optional, Always and NotRead rows leave that
// column null.
constexpr Requirement When = Requirement::When;

// Zero can stand for "no count" because every tag in the table has 0x01 in its top byte, so no
// listed attribute can have the tag 0.
constexpr vqSysAttributeTagID NoCount = 0;
// The three count tags are themselves rows of type Int, and each stands before the rows whose
// length it gives. Removing a count's row would leave its arrays naming an attribute that the
// table does not describe.
constexpr vqSysAttributeTagID ByDrivers = vqSysAttrTag_NumberOfDrivers;
constexpr vqSysAttributeTagID ByServices = vqSysAttrTag_NumberOfServices;
constexpr vqSysAttributeTagID ByInt02B = vqSysAttrTag_Int02B;

// The empty set of stages. The rows that use it are exactly those marked NotRead, so the two
// columns must be changed together.
constexpr StageSet Never = 0;
constexpr StageSet S1 = Stage(1);
constexpr StageSet S2 = Stage(2);
constexpr StageSet S4 = Stage(4);
constexpr StageSet S5 = Stage(5);
constexpr StageSet S6 = Stage(6);
// The digits are separate stages, not a number: S16 is stage 1 and stage 6, and S24 is stage 2 and
// stage 4. The sets are joined bit by bit, so one row can belong to several stages.
constexpr StageSet S16 = Stage(1) | Stage(6);
constexpr StageSet S24 = Stage(2) | Stage(4);

// The "4*" column: tested in stage 4 only when the service count reads as an Integer.
constexpr bool Services = true;
constexpr bool Bookkeeping = true;  // maintained by the framework

// The kind, not the value, says that there is no default. DefaultUInt(0) and DefaultBool(FALSE)
// also carry a zero value, so code applying defaults has to look at the kind first.
constexpr TagDefault NoDefault{DefaultKind::None, 0, nullptr, nullptr};
// The condition belongs to the default alone and is separate from the row's required-when column.
// Left null, the default has no condition; vqSysAttrTag_Bool034 passes FAndK6 to limit its TRUE to
// that case.
constexpr TagDefault DefaultBool(BOOL v, BagCondition when = nullptr) {
    return TagDefault{DefaultKind::Boolean, v, nullptr, when};
}
// Several rows give the default a wider condition than the requirement. For vqSysAttrTag_Int030
// with F set, K 1 and V equal to k_Version1, FAndK1AndV1 is false but FAndK1 is true: the
// attribute is not required, and the default of -1 applies. Keep the two conditions in step when
// changing either.
constexpr TagDefault DefaultInt(LONG v, BagCondition when = nullptr) {
    return TagDefault{DefaultKind::Integer, v, nullptr, when};
}
// Braces reject narrowing, so the value member of TagDefault has to hold the full range of DWORD
// as well as the negative numbers from DefaultInt. Making that member narrower stops this from
// compiling.
constexpr TagDefault DefaultUInt(DWORD v) {
    return TagDefault{DefaultKind::UnsignedInteger, v, nullptr, nullptr};
}
// Keeps the pointer and not a copy of the text, so the argument must live as long as the table. A
// string literal does.
constexpr TagDefault DefaultString(const char16_t* v, BagCondition when = nullptr) {
    return TagDefault{DefaultKind::String, 0, v, when};
}
// Here and in DefaultExpertName the kind is the whole message: the value and text members are
// unused, and whoever applies the default has to supply the actual value from the kind.
constexpr TagDefault DefaultNullGuid{DefaultKind::NullGuid, 0, nullptr, nullptr};
constexpr TagDefault DefaultExpertName{DefaultKind::ExpertName, 0, nullptr, nullptr};

// The conditions of the rows.
constexpr bool FOrP(const C& c) {
    return c.F || c.P;
}
// "Only" means that nothing but F is looked at, not that P is clear. With F and P both set, OnlyF,
// OnlyP and FOrP are all true.
constexpr bool OnlyF(const C& c) {
    return c.F;
}
constexpr bool OnlyP(const C& c) {
    return c.P;
}
// Decides whether the service count is required. That count in turn gives the length of the
// vqSysAttrTag_ServiceType0 array.
constexpr bool OnlyS(const C& c) {
    return c.S;
}
// K counts here only together with F: with F clear the result is false whatever K holds. The
// version-dependent conditions for K 1 build on this one, and several rows use it unchanged as the
// condition of their default, so a change here reaches both columns.
constexpr bool FAndK1(const C& c) {
    return c.F && c.K == 1;
}
constexpr bool FAndK2(const C& c) {
    return c.F && c.K == 2;
}
constexpr bool FAndK3(const C& c) {
    return c.F && c.K == 3;
}
constexpr bool FAndK6(const C& c) {
    return c.F && c.K == 6;
}
// Shared by three rows: vqSysAttrTag_Int00B uses it directly, vqSysAttrTag_ConnectsToBusName
// through ConnectsToBusRequired, and vqSysAttrTag_String075 through FAndKConnectsAndV10. Adding a
// value to the list makes all three required for it, the last one subject to its version test.
constexpr bool FAndKConnects(const C& c) {
    return c.F && KIn(c.K, {1, 4, 8, 9, 10, 15});
}
// Differs from ModelNumberRequired in a single value. With F set, K 12 requires the vendor number
// but not the model number, and K 13 the model number but not the vendor number; 1, 2, 4 and 15
// require both.
constexpr bool VendorNumberRequired(const C& c) {
    return c.F && KIn(c.K, {1, 2, 4, 12, 15});
}
constexpr bool ModelNumberRequired(const C& c) {
    return c.F && KIn(c.K, {1, 2, 4, 13, 15});
}
// K 13 is enough by itself, whatever F holds, while the values in FAndKConnects count only with F
// set. 13 is therefore kept out of that shared list, which also governs rows that do not require
// it.
constexpr bool ConnectsToBusRequired(const C& c) {
    return FAndKConnects(c) || c.K == 13;
}
// P requires the name in every version. Without P it is required only when the bus kind is present
// and V is above k_Version1, so a bag at k_Version1 that has the kind but no name still passes
// this condition.
constexpr bool ProvidesBusNameRequired(const C& c) {
    return c.P || (c.providesBusKindPresent && c.V > k_Version1);
}
// The version tests are strict: a name ending in V1 means later than k_Version1, and V equal to
// k_Version1 gives false. The same holds for the conditions ending in V4, V10 and V11.
constexpr bool PAndV1(const C& c) {
    return c.P && c.V > k_Version1;
}
// Requires the attribute in later versions only. The rows using it pair it with a default under
// plain FAndK1, which also covers the versions where the attribute is not required.
constexpr bool FAndK1AndV1(const C& c) {
    return FAndK1(c) && c.V > k_Version1;
}
constexpr bool FAndK3AndV1(const C& c) {
    return FAndK3(c) && c.V > k_Version1;
}
constexpr bool FAndK6AndV1(const C& c) {
    return FAndK6(c) && c.V > k_Version1;
}
constexpr bool FAndK1AndV4(const C& c) {
    return FAndK1(c) && c.V > k_Version4;
}
// Tests F and K directly, since no row needs K 5 without the version test. Its row has no default,
// so in versions up to k_Version4 the attribute may simply be absent.
constexpr bool FAndK5AndV4(const C& c) {
    return c.F && c.K == 5 && c.V > k_Version4;
}
constexpr bool FAndKConnectsAndV10(const C& c) {
    return FAndKConnects(c) && c.V > k_Version10;
}
constexpr bool FAndK1AndV10(const C& c) {
    return FAndK1(c) && c.V > k_Version10;
}
constexpr bool FAndK7AndV11(const C& c) {
    return c.F && c.K == 7 && c.V > k_Version11;
}
// Reads a flag worked out beforehand, because a condition sees nothing but the BagConditions and
// cannot go through the service type array itself. The flag must therefore be set before the rows
// using this condition are evaluated.
constexpr bool AnyServiceType4(const C& c) {
    return c.anyServiceType4;
}

// Yields the first two members of a row, the tag and its spelling as text, from one argument, so
// the name cannot drift from the number. This is why a row lists ten items but fills eleven
// members.
#define ZR_TAG(t) t, #t

// clang-format off
constexpr AttributeTagRule k_Rows[] = {
    // tag, name                               type     array    count       stage  4*        required  when                     default                            bookkeeping
    {ZR_TAG(vqSysAttrTag_ItemURI),             Str,     Single,  NoCount,    Never, false,    NotRead,  nullptr,                 NoDefault,                         Bookkeeping},
    {ZR_TAG(vqSysAttrTag_HasBusAddress),       Bool,    Single,  NoCount,    S1,    false,    Optional, nullptr,                 DefaultBool(FALSE),                false},
    {ZR_TAG(vqSysAttrTag_BusKind),             UInt,    Single,  NoCount,    S1,    false,    When,     FOrP,                    NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_VendorNumber),        UInt,    Single,  NoCount,    S2,    false,    When,     VendorNumberRequired,    NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_VendorName),          Str,     Single,  NoCount,    S1,    false,    When,     FOrP,                    NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_ModelNumber),         UInt,    Single,  NoCount,    S2,    false,    When,     ModelNumberRequired,     NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_ModelName),           Str,     Single,  NoCount,    S1,    false,    When,     FOrP,                    NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_String007),           Str,     Single,  NoCount,    S2,    false,    When,     OnlyF,                   NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Bool008),             Bool,    Single,  NoCount,    S1,    false,    When,     FOrP,                    NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_ExcludeFromMatching), Bool,    Single,  NoCount,    S5,    false,    Optional, nullptr,                 DefaultBool(FALSE),                false},
    {ZR_TAG(vqSysAttrTag_ConnectsToBusName),   Str,     Single,  NoCount,    S2,    false,    When,     ConnectsToBusRequired,   NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Int00B),              Int,     Single,  NoCount,    S2,    false,    When,     FAndKConnects,           NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Int00C),              Int,     Single,  NoCount,    S4,    false,    When,     OnlyP,                   NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_MergeConflictTag),    UInt,    Single,  NoCount,    S5,    false,    Optional, nullptr,                 DefaultUInt(0),                    false},
    {ZR_TAG(vqSysAttrTag_Bool010),             Bool,    Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Timestamp011),        Time,    Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Double012),           Dbl,     Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Bool014),             Bool,    Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Timestamp015),        Time,    Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Double016),           Dbl,     Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Timestamp017),        Time,    Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_UInt018),             UInt,    Single,  NoCount,    S2,    false,    When,     FAndK1,                  NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_UInt019),             UInt,    Single,  NoCount,    S2,    false,    When,     FAndK1,                  NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_UInt01A),             UInt,    Single,  NoCount,    S2,    false,    When,     FAndK1,                  NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_UInt01B),             UInt,    Single,  NoCount,    S2,    false,    When,     FAndK2,                  NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_NumberOfDrivers),     Int,     Single,  NoCount,    S1,    false,    Always,   nullptr,                 NoDefault,                         Bookkeeping},
    {ZR_TAG(vqSysAttrTag_DriverItemId0),       Str,     Slots,   ByDrivers,  S16,   false,    Always,   nullptr,                 NoDefault,                         Bookkeeping},
    {ZR_TAG(vqSysAttrTag_DriverExpertName0),   Str,     Slots,   ByDrivers,  S6,    false,    Optional, nullptr,                 DefaultExpertName,                 Bookkeeping},
    {ZR_TAG(vqSysAttrTag_DriverUserAlias0),    Str,     Slots,   ByDrivers,  S6,    false,    Optional, nullptr,                 DefaultString(u""),                Bookkeeping},
    {ZR_TAG(vqSysAttrTag_Bool020),             Bool,    Single,  NoCount,    S5,    false,    Optional, nullptr,                 DefaultBool(FALSE),                false},
    {ZR_TAG(vqSysAttrTag_DriverItemGuid0),     Guid,    Slots,   ByDrivers,  S6,    false,    Optional, nullptr,                 DefaultNullGuid,                   Bookkeeping},
    {ZR_TAG(vqSysAttrTag_Int024),              Int,     Single,  NoCount,    Never, false,    NotRead,  nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_String025),           Str,     Single,  NoCount,    S2,    false,    When,     FAndK6,                  NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_ProvidesBusKind),     UInt,    Single,  NoCount,    S4,    false,    When,     OnlyP,                   NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_ProvidesBusName),     Str,     Single,  NoCount,    S4,    false,    When,     ProvidesBusNameRequired, NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_ProvidesBus),         Bool,    Single,  NoCount,    S1,    false,    Optional, nullptr,                 DefaultBool(FALSE),                false},
    {ZR_TAG(vqSysAttrTag_DriverPrecedence0),   Int,     Slots,   ByDrivers,  S6,    false,    Always,   nullptr,                 NoDefault,                         Bookkeeping},
    {ZR_TAG(vqSysAttrTag_Int02B),              Int,     Single,  NoCount,    S24,   false,    When,     FAndK6,                  NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_String02C),           Str,     Counted, ByInt02B,   S4,    false,    Always,   nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_String02D),           Str,     Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Double02E),           Dbl,     Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_String02F),           Str,     Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Int030),              Int,     Single,  NoCount,    S2,    false,    When,     FAndK1AndV1,             DefaultInt(-1, FAndK1),            false},
    {ZR_TAG(vqSysAttrTag_Int031),              Int,     Single,  NoCount,    S2,    false,    When,     FAndK1AndV1,             DefaultInt(-1, FAndK1),            false},
    {ZR_TAG(vqSysAttrTag_Int032),              Int,     Single,  NoCount,    S2,    false,    Optional, nullptr,                 DefaultInt(-1, FAndK1),            false},
    {ZR_TAG(vqSysAttrTag_String033),           Str,     Single,  NoCount,    S2,    false,    When,     FAndK6AndV1,             DefaultString(u"", FAndK6),        false},
    {ZR_TAG(vqSysAttrTag_Bool034),             Bool,    Single,  NoCount,    S2,    false,    Optional, nullptr,                 DefaultBool(TRUE, FAndK6),         false},
    {ZR_TAG(vqSysAttrTag_Int035),              Int,     Single,  NoCount,    S2,    false,    When,     FAndK3AndV1,             DefaultInt(-1, FAndK3),            false},
    {ZR_TAG(vqSysAttrTag_Int036),              Int,     Single,  NoCount,    S2,    false,    When,     FAndK3AndV1,             DefaultInt(-1, FAndK3),            false},
    {ZR_TAG(vqSysAttrTag_DriverVersion0),      UInt,    Slots,   ByDrivers,  S16,   false,    Optional, nullptr,                 DefaultUInt(k_DefaultDataVersion), Bookkeeping},
    {ZR_TAG(vqSysAttrTag_Bool038),             Bool,    Single,  NoCount,    S1,    false,    Optional, nullptr,                 DefaultBool(FALSE),                false},
    {ZR_TAG(vqSysAttrTag_NumberOfServices),    Int,     Single,  NoCount,    S4,    false,    When,     OnlyS,                   NoDefault,                         Bookkeeping},
    {ZR_TAG(vqSysAttrTag_ServiceType0),        UInt,    Counted, ByServices, S4,    false,    Always,   nullptr,                 NoDefault,                         Bookkeeping},
    {ZR_TAG(vqSysAttrTag_Int03B),              Int,     Single,  NoCount,    S4,    false,    When,     PAndV1,                  DefaultInt(1, OnlyP),              false},
    {ZR_TAG(vqSysAttrTag_String03C),           Str,     Single,  NoCount,    S4,    Services, When,     AnyServiceType4,         NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_String03D),           Str,     Single,  NoCount,    S4,    Services, When,     AnyServiceType4,         NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_UInt03E),             UInt,    Single,  NoCount,    S2,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Int03F),              Int,     Single,  NoCount,    S2,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_UInt040),             UInt,    Single,  NoCount,    S4,    Services, Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Int041),              Int,     Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_UInt042),             UInt,    Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_String043),           Str,     Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_UInt044),             UInt,    Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_String045),           Str,     Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Int046),              Int,     Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_UInt047),             UInt,    Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Int048),              Int,     Single,  NoCount,    S2,    false,    When,     FAndK1AndV4,             DefaultInt(-1, FAndK1),            false},
    {ZR_TAG(vqSysAttrTag_String049),           Str,     Single,  NoCount,    S2,    false,    When,     FAndK5AndV4,             NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Timestamp051),        Time,    Single,  NoCount,    S4,    Services, Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Bool052),             Bool,    Single,  NoCount,    S4,    Services, Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_String053),           Str,     Single,  NoCount,    S4,    Services, Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_DriverFlag0),         Bool,    Slots,   ByDrivers,  S6,    false,    Optional, nullptr,                 DefaultBool(FALSE),                Bookkeeping},
    {ZR_TAG(vqSysAttrTag_Bool055),             Bool,    Single,  NoCount,    S1,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Bool056),             Bool,    Single,  NoCount,    S1,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Tag059),              AnyType, Single,  NoCount,    Never, false,    NotRead,  nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Tag05A),              AnyType, Single,  NoCount,    Never, false,    NotRead,  nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Int069),              Int,     Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Bool06B),             Bool,    Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_String06D),           Str,     Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_String06E),           Str,     Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Bool072),             Bool,    Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_UInt073),             UInt,    Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_String074),           Str,     Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_String075),           Str,     Single,  NoCount,    S2,    false,    When,     FAndKConnectsAndV10,     NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Int076),              Int,     Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Int078),              Int,     Single,  NoCount,    S2,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_Int079),              Int,     Single,  NoCount,    S2,    false,    When,     FAndK1AndV10,            NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_UInt07A),             UInt,    Single,  NoCount,    S2,    false,    When,     FAndK1AndV10,            NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_UInt085),             UInt,    Single,  NoCount,    S1,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_UInt086),             UInt,    Single,  NoCount,    S1,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_String0A0),           Str,     Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_UInt0A1),             UInt,    Single,  NoCount,    S5,    false,    Optional, nullptr,                 NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_UInt0A2),             UInt,    Single,  NoCount,    S2,    false,    When,     FAndK7AndV11,            NoDefault,                         false},
    {ZR_TAG(vqSysAttrTag_UInt0A3),             UInt,    Single,  NoCount,    S2,    false,    When,     FAndK7AndV11,            NoDefault,                         false},
};
// clang-format on

#undef ZR_TAG

// Taken from the array itself, so adding a row also updates the checks, the index and the table
// handed out by AttributeTags.
constexpr size_t k_RowCount = sizeof(k_Rows) / sizeof(k_Rows[0]);

// Lookups rely on the order; every row names an attribute (element 0) of the system's group.
constexpr bool RowsAreWellFormed() {
    for (size_t i = 0; i < k_RowCount; ++i) {
        const vqSysAttributeTagID tag = k_Rows[i].tag;
        // The top byte must be 0x01: 0x02024000 leaves 0x02000000 under the mask and fails. The
        // second test refuses a tag that carries an array index, so an array is listed once, under
        // its element 0.
        if ((tag & 0xFF000000u) != 0x01000000u || (tag & vqSysAttrTag_MaxArrayIndex) != 0) return false;
        // Strictly ascending, so a duplicate tag fails as well as a misplaced one. It also makes
        // the last row's tag the largest, which the size of the index below depends on. The test
        // of i comes first because row 0 has no predecessor.
        if (i > 0 && k_Rows[i - 1].tag >= tag) return false;
        // Without this, a row could say "required when" with no function to ask. The reverse, a
        // condition on a row that is not When, is not checked.
        if (k_Rows[i].requirement == Requirement::When && k_Rows[i].requiredWhen == nullptr) return false;
        // Comparing the two results catches both mistakes at once: a single value that names a
        // count (true against false) and an array that names none (false against true).
        if ((k_Rows[i].array == ArrayRule::None) != (k_Rows[i].countTag == 0)) return false;
    }
    return true;
}
// A row that breaks a rule stops the build, so neither the index nor the lookup has to check the
// table at run time.
static_assert(RowsAreWellFormed(), "the tag table is sorted, of system attributes, and consistent");

// The row of every attribute by its number within the system's group (bits 12 to 23 of the
// tag), up to the last row's: a lookup is one index, not a search.
constexpr size_t k_AttributeNumbers = ((k_Rows[k_RowCount - 1].tag >> 12) & 0xFFFu) + 1;

// The array sits in a struct because a function cannot return a bare array by value. An entry is a
// position in k_Rows, or negative for a number that has no row; the type is signed for that
// reason.
struct RowIndex {
    int16_t row[k_AttributeNumbers];
};

// Works in two passes, first marking every number as having no row and then entering the rows that
// exist. The order matters, since the first pass would wipe out the positions.
constexpr RowIndex MakeRowIndex() {
    RowIndex index{};
    // Zero would not do as the mark, because it is the position of the first row: every unlisted
    // number would then be found as vqSysAttrTag_ItemURI.
    for (size_t n = 0; n < k_AttributeNumbers; ++n) index.row[n] = -1;
    // For the tag 0x01024000 the shift gives 0x1024, and the mask removes the group, leaving
    // 0x024, which is entry 36. Unmasked it would be 4132, past the largest array twelve bits can
    // call for. No row's number exceeds the last row's, so the write stays inside the array.
    for (size_t i = 0; i < k_RowCount; ++i) index.row[(k_Rows[i].tag >> 12) & 0xFFFu] = static_cast<int16_t>(i);
    return index;
}
// Computed while compiling, so a lookup already works during the static initialisation of other
// files.
constexpr RowIndex k_RowIndex = MakeRowIndex();

}  // namespace

// Gives out a pointer and a count, not a copy of the rows. They stay valid for the whole run of
// the program and come in ascending tag order.
AttributeTagTable AttributeTags() {
    return AttributeTagTable{k_Rows, k_RowCount};
}

// Finds a row by calculation: the tag's number selects an index entry, and the entry gives the
// row's position. The result is null for a tag that is not listed, so callers must test it. For an
// array attribute the caller has to pass the tag of element 0.
const AttributeTagRule* FindAttributeTag(vqSysAttributeTagID tag) {
    // One mask tests both the group byte and the low twelve bits. 0x01024000 leaves 0x01000000 and
    // goes on; 0x01024003 leaves 0x01000003 and is refused, even where 0x01024000 has a row.
    if ((tag & 0xFF000FFFu) != 0x01000000u) return nullptr;  // another group, or an element
    const size_t number = (tag >> 12) & 0xFFFu;
    // The range test must come first: a number can be as high as 0xFFF, but the index ends at the
    // last row's number. A number inside the range can still be a gap between rows, which the
    // negative entry shows.
    if (number >= k_AttributeNumbers || k_RowIndex.row[number] < 0) return nullptr;
    // Points into the constant table itself, so the caller must not free it, and repeated lookups
    // of one tag give the same address.
    return &k_Rows[k_RowIndex.row[number]];
}

}  // namespace framework
}  // namespace zr
