// Validation of expert bags: one table of (bag, expected result, defaults written) over the six
// stages, the per-slot defaults on their own, counts that are negative or beyond the arrays,
// failures of the bag's own methods, and the copyable-tag test of the import.
#include <gtest/gtest.h>

#include <climits>

#include "framework/ExpertBagValidation.h"
#include "tests/framework/ValidationFixtures.h"

namespace {

using namespace validation;

constexpr HRESULT kMismatch = vqSysErr_PropertyTypeMismatch;
constexpr HRESULT kNotFound = vqSysErr_PropertyNotFound;
// The version that stage 1 writes into a bag without one. A case that sets no version therefore
// runs at this value, and kV1 + 1 is the smallest version that counts as above it.
constexpr DWORD kV1 = 0x00010000u;

// The expert that returned the bags: its programmatic name is the default expert name.
class Validation : public ::testing::Test {
protected:
    // The name must stay equal to the default argument of SlotDefaults, because the tables expect
    // this text in each slot that does not name its expert.
    Validation() { record_->m_programmaticName = u"alpha"; }
    PluginData* Record() { return record_.get(); }

private:
    // GoogleTest builds a new fixture for each TEST_F, so a test may change the record's name
    // without affecting the others.
    ExpertManager::PluginPtr record_{
        new PluginData(u"/c/zr-rt/experts/alpha.out", u"createAlpha", zr::kel::AbsTime::min)};
};

// Bag pieces.
Props Head() {
    return {I(vqSysAttrTag_NumberOfDrivers, 0), S(vqSysAttrTag_DriverItemId0, u"item")};
}
// The declared count and the number of filled slots are independent, so a case can declare more or
// fewer slots than the bag holds. Slots(-1, 1) declares none but still has item id 0, which stage
// 1 asks for. A filled slot gets just its item id and precedence, the two slot tags without a
// default.
Props Slots(LONG count, uint32_t complete) {
    Props p = {I(vqSysAttrTag_NumberOfDrivers, count)};
    for (uint32_t i = 0; i < complete; ++i) {
        // The letter repeats after 26 slots, so slot 26 is called "itema" like slot 0. Item ids
        // therefore are not unique in large bags, and validation accepts that.
        p.push_back(S(vqSysAttrTag_DriverItemId0 + i, u"item" + std::u16string(1, u'a' + i % 26)));
        p.push_back(I(vqSysAttrTag_DriverPrecedence0 + i, static_cast<LONG>(i)));
    }
    return p;
}
Props Version(DWORD v) {
    return {U(vqSysAttrTag_DriverVersion0, v)};
}
// F with bus kind k and the tags F always asks for.
Props BusAddress(DWORD k) {
    return {B(vqSysAttrTag_HasBusAddress, TRUE), S(vqSysAttrTag_VendorName), S(vqSysAttrTag_ModelName),
            B(vqSysAttrTag_Bool008, TRUE),       U(vqSysAttrTag_BusKind, k), S(vqSysAttrTag_String007)};
}
// P with bus kind k and the tags P always asks for.
Props ProvidedBus(DWORD k) {
    return {B(vqSysAttrTag_ProvidesBus, TRUE),  S(vqSysAttrTag_VendorName),     S(vqSysAttrTag_ModelName),
            B(vqSysAttrTag_Bool008, TRUE),      U(vqSysAttrTag_BusKind, k),     I(vqSysAttrTag_Int00C, 3),
            U(vqSysAttrTag_ProvidesBusKind, 2), S(vqSysAttrTag_ProvidesBusName)};
}
// The tags F with bus kind 1 asks for at the first data version.
Props Kind1() {
    return {U(vqSysAttrTag_VendorNumber, 7),   U(vqSysAttrTag_ModelNumber, 8), I(vqSysAttrTag_Int00B, 1),
            S(vqSysAttrTag_ConnectsToBusName), U(vqSysAttrTag_UInt018, 1),     U(vqSysAttrTag_UInt019, 1),
            U(vqSysAttrTag_UInt01A, 1)};
}
// Written only with F set and only where the version does not yet require the tag. Above kV1 the
// bag must bring Int030 and Int031 itself, and above 0x0004FFFF Int048 as well; Int032 keeps its
// default at each version tried. Order shows in failing bags: without UInt01A none of the four is
// written, while at 0x00050000 without Int048 the default of Int032 is already there.
Props Kind1Defaults() {
    return {I(vqSysAttrTag_Int030, -1), I(vqSysAttrTag_Int031, -1), I(vqSysAttrTag_Int032, -1),
            I(vqSysAttrTag_Int048, -1)};
}
// Int02B is the number of strings in the array that starts at String02C, so the value 1 goes with
// exactly one string. With F and kind 6 a count of 0 passes stage 2 but ends in E_FAIL in stage 4,
// after the kind's defaults were written.
Props Kind6() {
    return {S(vqSysAttrTag_String025), I(vqSysAttrTag_Int02B, 1), S(vqSysAttrTag_String02C)};
}
// Sets the S flag, the count and one type for each value, so count and array agree. Services({1,
// 4}) gives a count of 2, ServiceType0 = 1 and ServiceType0 + 1 = 4; the 4 then makes String03C
// and String03D required. Services({}) gives a count of 0, which S answers with E_FAIL, while a
// negative count passes.
Props Services(std::initializer_list<DWORD> types) {
    Props p = {B(vqSysAttrTag_Bool038, TRUE),
               I(vqSysAttrTag_NumberOfServices, static_cast<LONG>(types.size()))};
    uint32_t i = 0;
    for (DWORD t : types) p.push_back(U(vqSysAttrTag_ServiceType0 + i++, t));
    return p;
}

// Defaults.
Props Stage1Defaults() {
    return {U(vqSysAttrTag_DriverVersion0, kV1), B(vqSysAttrTag_HasBusAddress, FALSE),
            B(vqSysAttrTag_ProvidesBus, FALSE), B(vqSysAttrTag_Bool038, FALSE)};
}
// MergeConflictTag comes last, so a bag that holds it with the wrong type has already gained the
// two Boolean defaults.
Props Stage5Defaults() {
    return {B(vqSysAttrTag_ExcludeFromMatching, FALSE), B(vqSysAttrTag_Bool020, FALSE),
            U(vqSysAttrTag_MergeConflictTag, 0)};
}
// Listed in the order they are written, which the mismatch cases depend on: a wrong type in the
// version of slot 1 leaves that slot with its expert name, user alias and guid, but without
// version and flag. Item id and precedence are absent here because a slot has to bring them
// itself.
Props SlotDefaults(uint32_t i, const std::u16string& expert = u"alpha") {
    return {S(vqSysAttrTag_DriverExpertName0 + i, expert), S(vqSysAttrTag_DriverUserAlias0 + i, u""),
            Guid(vqSysAttrTag_DriverItemGuid0 + i), U(vqSysAttrTag_DriverVersion0 + i, kV1),
            B(vqSysAttrTag_DriverFlag0 + i, FALSE)};
}
// What a bag gains on success whatever it describes. Defaults of a bus kind, of P and of the slots
// depend on its contents, so the cases add those separately.
Props AllDefaults() {
    return Stage1Defaults() + Stage5Defaults();
}

// For a failing bag, defaults lists what had been written before the validation stopped. Nothing
// is rolled back, so the list also tells how far the validation got.
struct Case {
    const char* what;
    Props bag;
    HRESULT result;
    Props defaults;  // written when absent from the bag (those the bag holds are dropped)
};

TEST_F(Validation, TableOfBagsResultsAndDefaults) {
    const Case cases[] = {
        // Stage 1: the head.
        {"empty bag", {}, kNotFound, {}},
        {"count 0 and item id 0 only", Head(), S_OK, AllDefaults()},
        {"count without item id 0", {I(vqSysAttrTag_NumberOfDrivers, 0)}, kNotFound, {}},
        {"item id 0 without count", {S(vqSysAttrTag_DriverItemId0)}, kNotFound, {}},
        {"count of another type",
         {U(vqSysAttrTag_NumberOfDrivers, 0), S(vqSysAttrTag_DriverItemId0)},
         kMismatch,
         {}},
        {"item id 0 of another type",
         {I(vqSysAttrTag_NumberOfDrivers, 0), I(vqSysAttrTag_DriverItemId0, 1)},
         kMismatch,
         {}},
        {"version of another type", Head() + Props{I(vqSysAttrTag_DriverVersion0, 1)}, kMismatch, {}},
        {"flag of another type",
         Head() + Props{I(vqSysAttrTag_ProvidesBus, 1)},
         kMismatch,
         {U(vqSysAttrTag_DriverVersion0, kV1), B(vqSysAttrTag_HasBusAddress, FALSE)}},
        {"type-only tag of another type", Head() + Props{B(vqSysAttrTag_UInt085, TRUE)}, kMismatch,
         Stage1Defaults()},
        {"F without vendor name", Head() + Without(BusAddress(1), vqSysAttrTag_VendorName), kNotFound,
         Stage1Defaults()},
        {"F without bus kind", Head() + Without(BusAddress(1), vqSysAttrTag_BusKind), kNotFound,
         Stage1Defaults()},
        {"P without model name", Head() + Without(ProvidedBus(12), vqSysAttrTag_ModelName), kNotFound,
         Stage1Defaults()},
        {"P without Bool008", Head() + Without(ProvidedBus(12), vqSysAttrTag_Bool008), kNotFound,
         Stage1Defaults()},
        {"vendor name of another type without F or P", Head() + Props{U(vqSysAttrTag_VendorName, 1)},
         kMismatch, Stage1Defaults()},
        {"bus kind of another type", Head() + Props{I(vqSysAttrTag_BusKind, 1)}, kMismatch, Stage1Defaults()},

        // Stage 2: bus kinds and data versions.
        {"F, kind 1, version 1: the kind's defaults", Head() + BusAddress(1) + Kind1(), S_OK,
         AllDefaults() + Kind1Defaults()},
        {"F, kind 1 without UInt01A", Head() + BusAddress(1) + Without(Kind1(), vqSysAttrTag_UInt01A),
         kNotFound, Stage1Defaults()},
        {"F without String007", Head() + Without(BusAddress(0), vqSysAttrTag_String007), kNotFound,
         Stage1Defaults()},
        {"F, kind 0 needs no kind tag", Head() + BusAddress(0), S_OK, AllDefaults()},
        {"F, kind 1 above version 1 without Int030", Head() + Version(kV1 + 1) + BusAddress(1) + Kind1(),
         kNotFound, Stage1Defaults()},
        {"F, kind 1 above version 1 with Int030 and Int031",
         Head() + Version(kV1 + 1) + BusAddress(1) + Kind1() +
             Props{I(vqSysAttrTag_Int030, 5), I(vqSysAttrTag_Int031, 6)},
         S_OK, AllDefaults() + Props{I(vqSysAttrTag_Int032, -1), I(vqSysAttrTag_Int048, -1)}},
        {"F, kind 1 above 0x0004FFFF without Int048",
         Head() + Version(0x00050000) + BusAddress(1) + Kind1() +
             Props{I(vqSysAttrTag_Int030, 5), I(vqSysAttrTag_Int031, 6)},
         kNotFound, Stage1Defaults() + Props{I(vqSysAttrTag_Int032, -1)}},
        {"F, kind 1 above 0x000FFFFF without String075",
         Head() + Version(0x00100000) + BusAddress(1) + Kind1() +
             Props{I(vqSysAttrTag_Int030, 5), I(vqSysAttrTag_Int031, 6), I(vqSysAttrTag_Int048, 7)},
         kNotFound, Stage1Defaults()},
        {"F, kind 1 at 0x000FFFFF",
         Head() + Version(0x000FFFFF) + BusAddress(1) + Kind1() +
             Props{I(vqSysAttrTag_Int030, 5), I(vqSysAttrTag_Int031, 6), I(vqSysAttrTag_Int048, 7)},
         S_OK, AllDefaults() + Props{I(vqSysAttrTag_Int032, -1)}},
        {"F, kind 2 without UInt01B",
         Head() + BusAddress(2) + Props{U(vqSysAttrTag_VendorNumber, 1), U(vqSysAttrTag_ModelNumber, 1)},
         kNotFound, Stage1Defaults()},
        {"F, kind 12 without vendor number", Head() + BusAddress(12), kNotFound, Stage1Defaults()},
        {"F, kind 12 with vendor number", Head() + BusAddress(12) + Props{U(vqSysAttrTag_VendorNumber, 1)},
         S_OK, AllDefaults()},
        {"F, kind 3: its defaults", Head() + BusAddress(3), S_OK,
         AllDefaults() + Props{I(vqSysAttrTag_Int035, -1), I(vqSysAttrTag_Int036, -1)}},
        {"F, kind 5 above 0x0004FFFF without String049", Head() + Version(0x00050000) + BusAddress(5),
         kNotFound, Stage1Defaults()},
        {"F, kind 6: its defaults", Head() + BusAddress(6) + Kind6(), S_OK,
         AllDefaults() + Props{S(vqSysAttrTag_String033, u""), B(vqSysAttrTag_Bool034, TRUE)}},
        {"F, kind 6 without Int02B", Head() + BusAddress(6) + Without(Kind6(), vqSysAttrTag_Int02B),
         kNotFound, Stage1Defaults()},
        {"F, kind 6 above version 1 without String033", Head() + Version(kV1 + 1) + BusAddress(6) + Kind6(),
         kNotFound, Stage1Defaults()},
        {"F, kind 7 above 0x0010FFFF without UInt0A2", Head() + Version(0x00110000) + BusAddress(7),
         kNotFound, Stage1Defaults()},
        {"F, kind 7 at 0x0010FFFF", Head() + Version(0x0010FFFF) + BusAddress(7), S_OK, AllDefaults()},
        {"kind 13 under P alone needs the bus name", Head() + ProvidedBus(13), kNotFound, Stage1Defaults()},
        {"kind 13 under P alone with the bus name",
         Head() + ProvidedBus(13) + Props{S(vqSysAttrTag_ConnectsToBusName)}, S_OK,
         AllDefaults() + Props{I(vqSysAttrTag_Int03B, 1)}},
        {"kind 12 under P alone", Head() + ProvidedBus(12), S_OK,
         AllDefaults() + Props{I(vqSysAttrTag_Int03B, 1)}},
        {"kind 13 without F or P still needs the bus name", Head() + Props{U(vqSysAttrTag_BusKind, 13)},
         kNotFound, Stage1Defaults()},
        {"without F the kind's defaults are not written", Head() + Props{U(vqSysAttrTag_BusKind, 1)}, S_OK,
         AllDefaults()},
        {"optional stage-2 tag of another type", Head() + Props{S(vqSysAttrTag_UInt03E)}, kMismatch,
         Stage1Defaults()},

        // Stage 3: indexed tags above 0x0013FFFF.
        {"slot 1 flag without slot 0 flag above 0x0013FFFF",
         Slots(2, 2) + Version(0x00140000) + Props{B(vqSysAttrTag_DriverFlag0 + 1, TRUE)}, kMismatch,
         Stage1Defaults()},
        {"slot 1 flag without slot 0 flag at 0x0013FFFF",
         Slots(2, 2) + Version(0x0013FFFF) + Props{B(vqSysAttrTag_DriverFlag0 + 1, TRUE)}, S_OK,
         AllDefaults() + SlotDefaults(0) + SlotDefaults(1)},
        {"other group's element without element 0 above 0x0013FFFF",
         Head() + Version(0x00140000) + Props{I(0x02000005u, 1)}, kMismatch, Stage1Defaults()},
        {"other group's element without element 0 at 0x0013FFFF",
         Head() + Version(0x0013FFFF) + Props{I(0x02000005u, 1)}, S_OK, AllDefaults()},
        {"element 0 of another type", Head() + Version(0x00140000) + Props{S(0x02000000u), I(0x02000003u, 1)},
         kMismatch, Stage1Defaults()},
        {"indexed tags with their element 0",
         Head() + Version(0x00140000) + Props{I(0x02000000u, 0), I(0x02000FFFu, 1)}, S_OK, AllDefaults()},

        // Stage 4: provided bus, string array, services.
        {"P above version 1 without Int03B", Head() + Version(kV1 + 1) + ProvidedBus(12), kNotFound,
         Stage1Defaults()},
        {"P without Int00C", Head() + Without(ProvidedBus(12), vqSysAttrTag_Int00C), kNotFound,
         Stage1Defaults()},
        {"above version 1 without a provided bus kind no name is needed", Head() + Version(kV1 + 1), S_OK,
         AllDefaults()},
        {"provided bus kind above version 1 needs its name",
         Head() + Version(kV1 + 1) + Props{U(vqSysAttrTag_ProvidesBusKind, 2)}, kNotFound, Stage1Defaults()},
        {"provided bus kind at version 1 needs no name", Head() + Props{U(vqSysAttrTag_ProvidesBusKind, 2)},
         S_OK, AllDefaults()},
        {"F, kind 6 with Int02B 0",
         Head() + BusAddress(6) + Props{S(vqSysAttrTag_String025), I(vqSysAttrTag_Int02B, 0)}, E_FAIL,
         Stage1Defaults() + Props{S(vqSysAttrTag_String033, u""), B(vqSysAttrTag_Bool034, TRUE)}},
        {"Int02B 0 without F", Head() + Props{I(vqSysAttrTag_Int02B, 0)}, S_OK, AllDefaults()},
        {"Int02B 2 with one string", Head() + Props{I(vqSysAttrTag_Int02B, 2), S(vqSysAttrTag_String02C)},
         kNotFound, Stage1Defaults()},
        {"Int02B 2 with two strings",
         Head() + Props{I(vqSysAttrTag_Int02B, 2), S(vqSysAttrTag_String02C), S(vqSysAttrTag_String02C + 1)},
         S_OK, AllDefaults()},
        {"Int02B negative asks for no string", Head() + Props{I(vqSysAttrTag_Int02B, -2)}, S_OK,
         AllDefaults()},
        {"string of the array of another type",
         Head() + Props{I(vqSysAttrTag_Int02B, 1), U(vqSysAttrTag_String02C, 1)}, kMismatch,
         Stage1Defaults()},
        {"S without service count", Head() + Props{B(vqSysAttrTag_Bool038, TRUE)}, kNotFound,
         Stage1Defaults()},
        {"S with service count 0", Head() + Services({}), E_FAIL, Stage1Defaults()},
        {"S with service count negative",
         Head() + Props{B(vqSysAttrTag_Bool038, TRUE), I(vqSysAttrTag_NumberOfServices, -1)}, S_OK,
         AllDefaults()},
        {"two services", Head() + Services({1, 2}), S_OK, AllDefaults()},
        {"service count 2 with one type", Head() + Without(Services({1, 2}), vqSysAttrTag_ServiceType0 + 1),
         kNotFound, Stage1Defaults()},
        {"service type of another type",
         Head() + Props{I(vqSysAttrTag_NumberOfServices, 1), I(vqSysAttrTag_ServiceType0, 4)}, kMismatch,
         Stage1Defaults()},
        {"service type 4 without String03C", Head() + Services({1, 4}), kNotFound, Stage1Defaults()},
        {"service type 4 without String03D", Head() + Services({4}) + Props{S(vqSysAttrTag_String03C)},
         kNotFound, Stage1Defaults()},
        {"service type 4 with both strings",
         Head() + Services({4}) + Props{S(vqSysAttrTag_String03C), S(vqSysAttrTag_String03D)}, S_OK,
         AllDefaults()},
        {"without service count String03C is not looked at", Head() + Props{I(vqSysAttrTag_String03C, 1)},
         S_OK, AllDefaults()},
        {"with service count String03C is typed",
         Head() + Props{I(vqSysAttrTag_NumberOfServices, 0), I(vqSysAttrTag_String03C, 1)}, kMismatch,
         Stage1Defaults()},
        {"service count of another type", Head() + Props{U(vqSysAttrTag_NumberOfServices, 1)}, kMismatch,
         Stage1Defaults()},
        {"service-only tag of another type",
         Head() + Props{I(vqSysAttrTag_NumberOfServices, 0), S(vqSysAttrTag_Timestamp051)}, kMismatch,
         Stage1Defaults()},

        // Stage 5.
        {"optional tags of their types",
         Head() + Props{D(vqSysAttrTag_Double012, 1.5), Time(vqSysAttrTag_Timestamp011),
                        S(vqSysAttrTag_String0A0), B(vqSysAttrTag_ExcludeFromMatching, TRUE),
                        U(vqSysAttrTag_MergeConflictTag, 9)},
         S_OK, AllDefaults()},
        {"optional tag of another type", Head() + Props{S(vqSysAttrTag_Double012)}, kMismatch,
         Stage1Defaults()},
        {"merge conflict tag of another type", Head() + Props{I(vqSysAttrTag_MergeConflictTag, 1)}, kMismatch,
         Stage1Defaults() +
             Props{B(vqSysAttrTag_ExcludeFromMatching, FALSE), B(vqSysAttrTag_Bool020, FALSE)}},

        // Stage 6: the driver slots.
        {"one slot gains its defaults", Slots(1, 1), S_OK, AllDefaults() + SlotDefaults(0)},
        {"a slot's own values stay",
         Slots(1, 1) + Props{S(vqSysAttrTag_DriverExpertName0, u"other"),
                             S(vqSysAttrTag_DriverUserAlias0, u"Rack"), Guid(vqSysAttrTag_DriverItemGuid0, 7),
                             B(vqSysAttrTag_DriverFlag0, TRUE)},
         S_OK, AllDefaults() + SlotDefaults(0)},
        {"slot 1 without its precedence after slot 0's defaults",
         Without(Slots(2, 2), vqSysAttrTag_DriverPrecedence0 + 1), kNotFound,
         AllDefaults() + SlotDefaults(0)},
        {"slot 1 without its item id", Without(Slots(2, 2), vqSysAttrTag_DriverItemId0 + 1), kNotFound,
         AllDefaults() + SlotDefaults(0)},
        {"slot expert name of another type", Slots(1, 1) + Props{I(vqSysAttrTag_DriverExpertName0, 1)},
         kMismatch, AllDefaults()},
        {"slot 1 version of another type", Slots(2, 2) + Props{I(vqSysAttrTag_DriverVersion0 + 1, 1)},
         kMismatch,
         AllDefaults() + SlotDefaults(0) +
             Props{S(vqSysAttrTag_DriverExpertName0 + 1, u"alpha"), S(vqSysAttrTag_DriverUserAlias0 + 1, u""),
                   Guid(vqSysAttrTag_DriverItemGuid0 + 1)}},
        {"negative count declares no slot", Slots(-1, 1), S_OK, AllDefaults()},
        {"most negative count", Slots(INT32_MIN, 1), S_OK, AllDefaults()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IvqSysPropertyBag4> bag = NewBag(c.bag);
        const auto before = Read(bag);
        EXPECT_EQ(ExpertBagValidation::ValidateExpertBag(Record(), bag), c.result);
        EXPECT_EQ(Added(before, Read(bag)), Expected(c.bag, c.defaults));

        // A bag of another implementation, asked for every tag, ends the same way as a bag of
        // this module, which the validation reads through one listing of its tags.
        ScriptedBag* scripted = nullptr;
        ComPtr<IvqSysPropertyBag> other = CreateScripted(&scripted);
        scripted->inner = NewBag(c.bag);
        EXPECT_EQ(ExpertBagValidation::ValidateExpertBag(Record(), other), c.result);
        EXPECT_EQ(Added(before, Read(scripted->inner)), Expected(c.bag, c.defaults));
    }
}

// Counts beyond the arrays stop at their last element (index 0xFFF): element 0x1000 would be
// the next attribute, which the validation must neither require nor write.
TEST_F(Validation, CountsBeyondTheArraysStopAtTheirLastElement) {
    // One counted array for each row. The count lies beyond the 4096 elements an array can have,
    // and the bag then gets every one of these elements, so the validation succeeds only if it
    // limits the count.
    struct Huge {
        const char* what;
        vqSysAttributeTagID countTag;
        LONG count;
        vqSysAttributeTagID element;  // of the counted array
        Props element0;               // one element 0; the others are element 0's tag plus i
    };
    const Huge cases[] = {
        {"string array", vqSysAttrTag_Int02B, 5000, vqSysAttrTag_String02C, {S(vqSysAttrTag_String02C)}},
        {"service types",
         vqSysAttrTag_NumberOfServices,
         INT32_MAX,
         vqSysAttrTag_ServiceType0,
         {U(vqSysAttrTag_ServiceType0, 1)}},
    };
    for (const Huge& h : cases) {
        SCOPED_TRACE(h.what);
        Props props = Head() + Props{I(h.countTag, h.count)};
        // The bound is inclusive because the constant is the last index, not the size: 0 to 0xFFF
        // makes 4096 elements.
        for (uint32_t i = 0; i <= vqSysAttrTag_MaxArrayIndex; ++i) {
            // Each element copies the type and value of element 0 and differs only in its tag.
            Prop p = h.element0[0];
            p.tag = h.element + i;
            props.push_back(p);
        }
        ComPtr<IvqSysPropertyBag4> bag = NewBag(props);
        EXPECT_EQ(ExpertBagValidation::ValidateExpertBag(Record(), bag), S_OK);
        // One element short of the last fails: every index up to 0xFFF is asked for.
        bag->DeleteProperty(h.element + vqSysAttrTag_MaxArrayIndex);
        // The same bag is validated again. It passed just before and has kept its defaults, so the
        // deleted element is the only thing that can make it fail.
        EXPECT_EQ(ExpertBagValidation::ValidateExpertBag(Record(), bag), kNotFound);
    }

    // Driver slots: element 0x1000 of the precedence array is vqSysAttrTag_Int02B, of the item
    // ids the expert names.
    Props props = Slots(INT32_MAX, vqSysAttrTag_MaxArrayIndex + 1);
    ComPtr<IvqSysPropertyBag4> bag = NewBag(props);
    const auto before = Read(bag);
    EXPECT_EQ(ExpertBagValidation::ValidateExpertBag(Record(), bag), S_OK);
    const Props added = Added(before, Read(bag));
    Props expected = AllDefaults();
    // Each slot adds five defaults, 20480 in all, to the seven of AllDefaults(). DriverVersion0 is
    // in both lists with the same value kV1, so the bag gains 20486 different tags.
    for (uint32_t i = 0; i <= vqSysAttrTag_MaxArrayIndex; ++i) expected = expected + SlotDefaults(i);
    EXPECT_EQ(added, Expected(props, expected));
    // A walk that went on to index 0x1000 would have touched this tag as a precedence. S_FALSE is
    // a success code in COM, so the exact value is compared; a test for success alone would also
    // accept a tag that is present.
    EXPECT_EQ(bag->HasProperty(vqSysAttrTag_Int02B), S_FALSE);
}

// Where thrown is a failure, slots is only a filler and is not compared. The defaults are compared
// in both situations, since slots completed before the exception keep theirs.
struct SlotCase {
    const char* what;
    Props bag;
    bool slots;      // the result
    HRESULT thrown;  // S_OK: nothing thrown
    Props defaults;
};

// Calls the slot stage without the earlier ones, so none of their checks or defaults appear. A
// count of another type therefore just means that there are no slots and gives false, whereas
// ValidateExpertBag rejects the same count with kMismatch in stage 1.
TEST_F(Validation, FillDriverDefaultsPerSlot) {
    // Item id and precedence are checked before a slot's first default is written, so a slot that
    // lacks one of them gains nothing. A wrong type among the optional tags is noticed only when
    // its turn comes, which is why the guid case still gains expert name and user alias.
    const SlotCase cases[] = {
        {"no count", {}, false, S_OK, {}},
        {"count 0", Slots(0, 1), false, S_OK, {}},
        {"negative count", Slots(-3, 1), false, S_OK, {}},
        {"count of another type", {U(vqSysAttrTag_NumberOfDrivers, 1)}, false, S_OK, {}},
        {"two slots", Slots(2, 2), true, S_OK, SlotDefaults(0) + SlotDefaults(1)},
        {"slot values stay",
         Slots(1, 1) +
             Props{S(vqSysAttrTag_DriverUserAlias0, u"Rack"), U(vqSysAttrTag_DriverVersion0, 0x00020000)},
         true, S_OK, SlotDefaults(0)},
        {"slot without item id: nothing written",
         Without(Slots(1, 1), vqSysAttrTag_DriverItemId0),
         false,
         kNotFound,
         {}},
        {"slot without precedence: nothing written",
         Without(Slots(1, 1), vqSysAttrTag_DriverPrecedence0),
         false,
         kNotFound,
         {}},
        {"slot 1 without item id after slot 0", Without(Slots(2, 2), vqSysAttrTag_DriverItemId0 + 1), false,
         kNotFound, SlotDefaults(0)},
        {"slot guid of another type",
         Slots(1, 1) + Props{S(vqSysAttrTag_DriverItemGuid0)},
         false,
         kMismatch,
         {S(vqSysAttrTag_DriverExpertName0, u"alpha"), S(vqSysAttrTag_DriverUserAlias0, u"")}},
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IvqSysPropertyBag4> bag = NewBag(c.bag);
        const auto before = Read(bag);
        // Both variables are set anew for each case, so an outcome of the previous one cannot pass
        // for this one.
        HRESULT thrown = S_OK;
        bool slots = false;
        try {
            slots = ExpertBagValidation::FillDriverDefaults(Record(), bag);
        } catch (long hr) {
            thrown = static_cast<HRESULT>(hr);
        }
        EXPECT_EQ(thrown, c.thrown);
        if (c.thrown == S_OK) {
            EXPECT_EQ(slots, c.slots);
        }
        EXPECT_EQ(Added(before, Read(bag)), Expected(c.bag, c.defaults));
    }
}

TEST_F(Validation, ExpertNameDefaultIsTheRecordsProgrammaticName) {
    // The name changes after the record was built and still reaches the slot, so it is read when
    // the defaults are filled.
    Record()->m_programmaticName = u"gamma2";
    ComPtr<IvqSysPropertyBag4> bag = NewBag(Slots(1, 1));
    EXPECT_TRUE(ExpertBagValidation::FillDriverDefaults(Record(), bag));
    EXPECT_EQ(Read(bag)[vqSysAttrTag_DriverExpertName0], S(vqSysAttrTag_DriverExpertName0, u"gamma2"));

    // Not yet known: the empty name.
    Record()->m_programmaticName = u"";
    bag = NewBag(Slots(1, 1));
    EXPECT_TRUE(ExpertBagValidation::FillDriverDefaults(Record(), bag));
    EXPECT_EQ(Read(bag)[vqSysAttrTag_DriverExpertName0], S(vqSysAttrTag_DriverExpertName0, u""));

    // Without a record the name cannot be given; a slot naming its expert needs none.
    bag = NewBag(Slots(1, 1));
    // The slot has no expert name, so its default is needed and the null record is noticed only at
    // that point, in stage 6. The next bag has the name and passes with the same null record.
    EXPECT_EQ(ExpertBagValidation::ValidateExpertBag(nullptr, bag), E_POINTER);
    bag = NewBag(Slots(1, 1) + Props{S(vqSysAttrTag_DriverExpertName0, u"beta")});
    EXPECT_EQ(ExpertBagValidation::ValidateExpertBag(nullptr, bag), S_OK);
}

// The three entry points answer a null bag differently: one returns the code, one throws it as a
// long, and IsCopyableTag treats the bag as holding nothing, so a tag outside the bookkeeping
// groups stays copyable.
TEST_F(Validation, NullBag) {
    EXPECT_EQ(ExpertBagValidation::ValidateExpertBag(Record(), nullptr), E_POINTER);
    EXPECT_THROW(ExpertBagValidation::FillDriverDefaults(Record(), nullptr), long);
    EXPECT_TRUE(ExpertBagValidation::IsCopyableTag(nullptr, vqSysAttrTag_VendorName));
}

// A bag of another implementation: its failures end the validation with their codes, an
// unreadable type counts as absent, and only the Boolean value 1 sets a flag.
TEST_F(Validation, BagsOfAnotherImplementation) {
    ScriptedBag* s = nullptr;
    struct Script {
        const char* what;
        void (*setUp)(ScriptedBag&);
        HRESULT result;
    };
    const Script scripts[] = {
        {"complete bag", [](ScriptedBag&) {}, S_OK},
        {"unreadable type of a required tag counts as absent",
         [](ScriptedBag& b) { b.failTypes = {vqSysAttrTag_NumberOfDrivers}; }, kNotFound},
        {"unreadable type of an optional tag counts as absent, its default is written",
         [](ScriptedBag& b) { b.failTypes = {vqSysAttrTag_Bool020}; }, S_OK},
        {"failing flag read", [](ScriptedBag& b) { b.failGets = {vqSysAttrTag_HasBusAddress}; },
         E_ACCESSDENIED},
        {"failing version read", [](ScriptedBag& b) { b.failGets = {vqSysAttrTag_DriverVersion0}; },
         E_ACCESSDENIED},
        {"failing bus kind read",
         [](ScriptedBag& b) {
             Write(b.inner, U(vqSysAttrTag_BusKind, 1));
             b.failGets = {vqSysAttrTag_BusKind};
         },
         E_ACCESSDENIED},
        {"failing service type read",
         [](ScriptedBag& b) {
             Write(b.inner, {I(vqSysAttrTag_NumberOfServices, 1), U(vqSysAttrTag_ServiceType0, 1)});
             b.failGets = {vqSysAttrTag_ServiceType0};
         },
         E_ACCESSDENIED},
        {"unreadable service count ends stage 4",
         [](ScriptedBag& b) {
             Write(b.inner, {I(vqSysAttrTag_NumberOfServices, 1), I(vqSysAttrTag_String03C, 1)});
             b.failGets = {vqSysAttrTag_NumberOfServices};
         },
         S_OK},
        {"failing default setter", [](ScriptedBag& b) { b.failSets = {vqSysAttrTag_MergeConflictTag}; },
         E_ACCESSDENIED},
        {"failing slot default setter", [](ScriptedBag& b) { b.failSets = {vqSysAttrTag_DriverUserAlias0}; },
         E_ACCESSDENIED},
        {"flag holding 2 is not set",
         [](ScriptedBag& b) {
             b.rawBooleans = {{vqSysAttrTag_HasBusAddress, 2}, {vqSysAttrTag_ProvidesBus, -1}};
         },
         S_OK},
        {"flag holding 1 is set",
         [](ScriptedBag& b) {
             b.rawBooleans = {{vqSysAttrTag_HasBusAddress, 1}};
         },
         kNotFound},
        {"S holding 2 needs no services",
         [](ScriptedBag& b) {
             b.rawBooleans = {{vqSysAttrTag_Bool038, 2}};
         },
         S_OK},
        {"failing enumeration above 0x0013FFFF",
         [](ScriptedBag& b) {
             Write(b.inner, U(vqSysAttrTag_DriverVersion0, 0x00140000));
             b.failEnum = true;
         },
         E_ACCESSDENIED},
        {"enumeration at 0x0013FFFF is not asked for",
         [](ScriptedBag& b) {
             Write(b.inner, U(vqSysAttrTag_DriverVersion0, 0x0013FFFF));
             b.failEnum = true;
         },
         S_OK},
        {"unreadable type of an indexed tag above 0x0013FFFF",
         [](ScriptedBag& b) {
             Write(b.inner,
                   {U(vqSysAttrTag_DriverVersion0, 0x00140000), I(0x02000000u, 1), I(0x02000001u, 1)});
             b.failTypes = {0x02000001u};
         },
         E_ACCESSDENIED},
        {"unreadable element 0 of an indexed tag above 0x0013FFFF",
         [](ScriptedBag& b) {
             Write(b.inner,
                   {U(vqSysAttrTag_DriverVersion0, 0x00140000), I(0x02000000u, 1), I(0x02000001u, 1)});
             b.failTypes = {0x02000000u};
         },
         kMismatch},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.what);
        ComPtr<IvqSysPropertyBag> bag = CreateScripted(&s);
        Write(s->inner, Slots(1, 1));
        script.setUp(*s);
        EXPECT_EQ(ExpertBagValidation::ValidateExpertBag(Record(), bag), script.result);
    }
}

TEST_F(Validation, StagesOnTheirOwn) {
    // Stage 2 takes the flag's value: only 1 sets F.
    ComPtr<IvqSysPropertyBag4> bag = NewBag();
    // The arguments after the bag are the flag, the bus kind and the data version. Kind 1 would
    // ask for several tags under F, so an empty bag that neither throws nor gains anything shows
    // that 2 did not set it.
    EXPECT_NO_THROW(ExpertBagValidation::ValidateWellKnownTags1(bag, 2, 1, kV1));
    EXPECT_TRUE(Read(bag).empty());
    try {
        ExpertBagValidation::ValidateWellKnownTags1(bag, TRUE, 1, kV1);
        // Reached only if the call returns normally. Without this line a stage that stopped
        // throwing would pass unnoticed.
        ADD_FAILURE() << "nothing thrown";
    } catch (long hr) {
        EXPECT_EQ(static_cast<HRESULT>(hr), kNotFound);
    }

    // Stage 3 answers a mismatch instead of throwing it, whatever the bag's version.
    bag = NewBag({I(0x03000007u, 1)});
    EXPECT_EQ(ExpertBagValidation::ValidateIndexedTagTypes(bag), kMismatch);
    // The first array is now complete, so the result comes from element 3 of String02C, whose
    // element 0 is absent. Arrays of known attributes follow the same rule as those of other
    // groups.
    bag = NewBag({I(0x03000000u, 1), I(0x03000007u, 1), S(vqSysAttrTag_String02C + 3)});
    EXPECT_EQ(ExpertBagValidation::ValidateIndexedTagTypes(bag), kMismatch);
    bag = NewBag({I(0x03000000u, 1), I(0x03000007u, 1)});
    EXPECT_EQ(ExpertBagValidation::ValidateIndexedTagTypes(bag), S_OK);

    // Stage 5 writes its three defaults into any bag.
    bag = NewBag();
    // Works without the earlier stages having run: the bag is empty, and nothing but the three
    // defaults is in it afterwards.
    ExpertBagValidation::ValidateWellKnownTags2(bag);
    EXPECT_EQ(Added({}, Read(bag)), Expected({}, Stage5Defaults()));
}

// Two separate reasons make a tag refused: the bag already holds it, or it belongs to a
// bookkeeping group. Tags that the attribute table does not know are copyable unless held.
TEST(CopyableTag, RefusesHeldTagsAndTheBookkeepingGroups) {
    ComPtr<IvqSysPropertyBag4> bag = NewBag({S(vqSysAttrTag_VendorName), I(0x02000003u, 1)});
    struct Row {
        vqSysAttributeTagID tag;
        bool copyable;
    };
    // A held tag blocks only itself: 0x02000003 is refused while 0x02000000 and 0x02000004 of the
    // same array may be copied. A bookkeeping group is refused at each index tried, even for
    // NumberOfDrivers + 1, though NumberOfDrivers is a count and not an array.
    const Row rows[] = {
        {vqSysAttrTag_VendorName, false},  // held
        {0x02000003u, false},              // held
        {vqSysAttrTag_ModelName, true},
        {vqSysAttrTag_Int024, true},
        {vqSysAttrTag_Bool038, true},
        {vqSysAttrTag_MergeConflictTag, true},
        {vqSysAttrTag_Int02B, true},
        {vqSysAttrTag_String02C + 4, true},
        {0x01050000u, true},  // not in the table
        {0x02000000u, true},
        {0x02000004u, true},
        {vqSysAttrTag_ItemURI, false},
        {vqSysAttrTag_ItemURI + 3, false},
        {vqSysAttrTag_NumberOfDrivers, false},
        {vqSysAttrTag_NumberOfDrivers + 1, false},
        {vqSysAttrTag_DriverItemId0 + 7, false},
        {vqSysAttrTag_DriverExpertName0 + vqSysAttrTag_MaxArrayIndex, false},
        {vqSysAttrTag_DriverUserAlias0, false},
        {vqSysAttrTag_DriverItemGuid0 + 1, false},
        {vqSysAttrTag_DriverPrecedence0 + 2, false},
        {vqSysAttrTag_DriverVersion0 + 3, false},
        {vqSysAttrTag_NumberOfServices, false},
        {vqSysAttrTag_ServiceType0 + 5, false},
        {vqSysAttrTag_DriverFlag0 + 1, false},
    };
    for (const Row& r : rows) {
        // The tag is printed in hexadecimal on failure, because the rows share this line and the
        // values alone would not tell which one failed.
        EXPECT_EQ(ExpertBagValidation::IsCopyableTag(bag, r.tag), r.copyable) << std::hex << r.tag;
    }
}

}  // namespace
