// Item matching: the expert-matching policies, identity templates, the comparator under the
// four filter modes, and the test for experts missing from a bag. Every search runs both over
// the plain list walk and over the collection's index.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "property/ItemMatching.h"
#include "property/PropertyBagCollection.h"
#include "tests/support/BagFixtures.h"

namespace {

using namespace bagfixtures;
using zr::property::CompareTag;
using zr::property::HasExpertMissingFrom;
using zr::property::MatchBagAgainstTemplate;

// Gives an empty collection with its matching policy already set. Create hands over a reference
// that the caller owns, so Attach takes it without adding another. `indexed` picks the index or
// the plain list walk, and the tests below expect the same answers from both.
ComPtr<IvqSysPropertyBagCollection4> NewCollection(bool indexed, vqSysExpertMatchingPolicy policy) {
    ComPtr<IvqSysPropertyBagCollection4> c;
    c.Attach(PropertyBagCollection::Create(nullptr, indexed));
    c->SetExpertMatchingPolicy(policy);
    return c;
}

// The result of looking for `given` in a collection holding `held` alone.
HRESULT Find(bool indexed, vqSysExpertMatchingPolicy policy, IvqSysPropertyBag* held,
             IvqSysPropertyBag* given) {
    // A new collection for each call keeps one case from influencing the next. The checks in this
    // helper are EXPECT_EQ because ASSERT_EQ returns without a value, which a function returning
    // HRESULT does not allow.
    ComPtr<IvqSysPropertyBagCollection4> c = NewCollection(indexed, policy);
    EXPECT_EQ(c->AddPropertyBag(held), S_OK);
    ComPtr<IvqSysPropertyBag> found;
    const HRESULT hr = c->FindPropertyBag(given, nullptr, &found);
    if (hr == S_OK) {
        // With a single bag held, success must deliver that very object, compared by address, and
        // not an equal one.
        EXPECT_EQ(found.Get(), held);
    }
    return hr;
}

// One row of the policy table. The two lists refer to temporary arrays that live as long as the
// row only because the row is initialised in place with braces; a copy of a row would not keep
// them alive.
struct PolicyCase {
    const char* what;
    std::initializer_list<Slot> held;
    std::initializer_list<Slot> given;
    // Indexed by the numeric policy: 0 accepts any shared GUID, 1 lets the first expert found in
    // both bags decide, 2 wants agreement from all experts found in both.
    bool match[3];  // under policies 0, 1, 2
};

// Policies 1 and 2 can only take back a match that a shared GUID has made. In the second row GUID
// 1 is shared by X and Z, so policy 0 matches, but expert Y has 2 on one side and 3 on the other,
// so policies 1 and 2 refuse. In the fourth row X agrees first, which satisfies policy 1, while Y
// with 2 against 9 still fails policy 2.
TEST(ItemMatching, PoliciesDecideBySlotGuids) {
    // The rows on case work through a refusal: GUID 2 is shared by Y and W, so if `x` and `X`
    // counted as different experts nobody would disagree and all three policies would match. The
    // row without usable GUIDs has two slots in each bag, which keeps it clear of the rule for a
    // single slot of the same expert and item id under policy 2.
    const PolicyCase cases[] = {
        {"one shared GUID, other experts",
         {{u"X", u"x", 1}, {u"Y", u"y", 2}},
         {{u"Z", u"z", 2}},
         {true, true, true}},
        {"shared GUID, but expert Y disagrees",
         {{u"X", u"x", 1}, {u"Y", u"y", 2}},
         {{u"Y", u"y", 3}, {u"Z", u"z", 1}},
         {true, false, false}},
        {"Y disagrees first",
         {{u"Y", u"y", 2}, {u"X", u"x", 1}},
         {{u"Y", u"y", 3}, {u"Z", u"z", 1}},
         {true, false, false}},
        {"X agrees first, Y disagrees later",
         {{u"X", u"x", 1}, {u"Y", u"y", 2}},
         {{u"X", u"x", 1}, {u"Y", u"y", 9}},
         {true, true, false}},
        {"experts compared ignoring case",
         {{u"x", u"x", 1}, {u"Y", u"y", 2}},
         {{u"X", u"x", 5}, {u"W", u"w", 2}},
         {true, false, false}},
        {"long expert names compared ignoring case",
         {{u"an-expert-name-longer-than-thirty-two-units", u"x", 1}, {u"Y", u"y", 2}},
         {{u"AN-EXPERT-NAME-LONGER-THAN-THIRTY-TWO-UNITS", u"x", 5}, {u"W", u"w", 2}},
         {true, false, false}},
        {"more experts than a query holds in place, the last disagreeing",
         {{u"A", u"a", 1}, {u"B", u"b", 2}, {u"C", u"c", 3}, {u"D", u"d", 4}},
         {{u"A", u"a", 1}, {u"B", u"b", 2}, {u"C", u"c", 3}, {u"D", u"d", 9}},
         {true, true, false}},
        {"nothing shared", {{u"X", u"x", 1}}, {{u"X", u"x", 2}}, {false, false, false}},
        {"null and absent GUIDs count for nothing",
         {{u"X", u"x", -1}, {u"Y", u"y", 0}},
         {{u"X", u"x", -1}, {u"Y", u"y", 0}},
         {false, false, false}},
    };
    for (bool indexed : {false, true}) {
        for (const PolicyCase& c : cases) {
            for (int policy = 0; policy <= 2; ++policy) {
                // The loops run the same check again and again, so the trace names the row, the
                // policy and the kind of search in a failure message.
                SCOPED_TRACE(std::string(c.what) + ", policy " + std::to_string(policy) +
                             (indexed ? ", indexed" : ", plain"));
                const HRESULT hr = Find(indexed, static_cast<vqSysExpertMatchingPolicy>(policy),
                                        SlotBag(c.held), SlotBag(c.given));
                // A refusal must be reported as item not found; another error code would mean that
                // the search broke off instead of finishing without a match.
                EXPECT_EQ(hr, c.match[policy] ? S_OK : vqSysErr_ItemNotFound);
            }
        }
    }
}

// Six expert names of over forty units each, as written and in capitals.
const char16_t* const k_Long[] = {
    u"expert-number-one-with-a-name-of-forty-units",
    u"expert-number-two-with-a-name-of-forty-units",
    u"expert-number-three-with-a-name-of-forty-units",
    u"expert-number-four-with-a-name-of-forty-units",
    u"expert-number-five-with-a-name-of-forty-units",
    u"expert-number-six-with-a-name-of-forty-units",
};
const char16_t* const k_LongUpper[] = {
    u"EXPERT-NUMBER-ONE-WITH-A-NAME-OF-FORTY-UNITS",
    u"EXPERT-NUMBER-TWO-WITH-A-NAME-OF-FORTY-UNITS",
    u"EXPERT-NUMBER-THREE-WITH-A-NAME-OF-FORTY-UNITS",
    u"EXPERT-NUMBER-FOUR-WITH-A-NAME-OF-FORTY-UNITS",
    u"EXPERT-NUMBER-FIVE-WITH-A-NAME-OF-FORTY-UNITS",
    u"EXPERT-NUMBER-SIX-WITH-A-NAME-OF-FORTY-UNITS",
};

// The query's expert names beyond what it holds in place: more experts than its first entries,
// and more units of names than its first texts; a later slot of an expert gives it its GUID.
TEST(ItemMatching, ManyAndLongExpertNamesDecideAsFew) {
    const PolicyCase cases[] = {
        {"six long names, the last disagreeing",
         {{k_Long[0], u"i", 1}, {k_Long[1], u"i", 2}, {k_Long[2], u"i", 3},
          {k_Long[3], u"i", 4}, {k_Long[4], u"i", 5}, {k_Long[5], u"i", 6}},
         {{k_LongUpper[0], u"i", 1}, {k_LongUpper[1], u"i", 2}, {k_LongUpper[2], u"i", 3},
          {k_LongUpper[3], u"i", 4}, {k_LongUpper[4], u"i", 5}, {k_LongUpper[5], u"i", 9}},
         {true, true, false}},
        {"six long names, all agreeing",
         {{k_Long[0], u"i", 1}, {k_Long[1], u"i", 2}, {k_Long[2], u"i", 3},
          {k_Long[3], u"i", 4}, {k_Long[4], u"i", 5}, {k_Long[5], u"i", 6}},
         {{k_LongUpper[0], u"i", 1}, {k_LongUpper[1], u"i", 2}, {k_LongUpper[2], u"i", 3},
          {k_LongUpper[3], u"i", 4}, {k_LongUpper[4], u"i", 5}, {k_LongUpper[5], u"i", 6}},
         {true, true, true}},
        {"a later slot of one expert replaces its GUID",
         {{u"A", u"a", 2}},
         {{u"A", u"a", 1}, {u"a", u"a", 2}},
         {true, true, true}},
    };
    for (bool indexed : {false, true}) {
        for (const PolicyCase& c : cases) {
            for (int policy = 0; policy <= 2; ++policy) {
                SCOPED_TRACE(std::string(c.what) + ", policy " + std::to_string(policy) +
                             (indexed ? ", indexed" : ", plain"));
                const HRESULT hr = Find(indexed, static_cast<vqSysExpertMatchingPolicy>(policy),
                                        SlotBag(c.held), SlotBag(c.given));
                EXPECT_EQ(hr, c.match[policy] ? S_OK : vqSysErr_ItemNotFound);
            }
        }
    }
}

// An array element's tag is the tag of element 0 plus its index. The held bag counts one driver,
// and GUID 2 is then written to slot 1 without raising the count. Under policy 0 a shared GUID is
// enough, so reading past the count would turn the expected not-found into S_OK.
TEST(ItemMatching, SlotsBeyondTheCountAreNotRead) {
    for (bool indexed : {false, true}) {
        ComPtr<IvqSysPropertyBag4> held = SlotBag({{u"X", u"x", 1}});
        held->SetGuidProperty(vqSysAttrTag_DriverItemGuid0 + 1, G(2));
        EXPECT_EQ(Find(indexed, vqSysExpertMatching_AnySharedGuid, held, SlotBag({{u"Z", u"z", 2}})),
                  vqSysErr_ItemNotFound);
    }
}

// A bag that cannot be read is passed over as a candidate, while a bag that lacks just an expert
// name can still be found by its GUID. Adding is tolerant too: the bag without a count is
// accepted, although a search for that same bag fails in GivenBagMustBeReadable.
TEST(ItemMatching, UnreadableHeldBagsTakeNoPartInsteadOfEndingTheSearch) {
    for (bool indexed : {false, true}) {
        for (int policy = 0; policy <= 2; ++policy) {
            SCOPED_TRACE(policy);
            ComPtr<IvqSysPropertyBagCollection4> c =
                NewCollection(indexed, static_cast<vqSysExpertMatchingPolicy>(policy));
            // Held first: a bag without a driver count, and one whose count cannot be read.
            ComPtr<IvqSysPropertyBag4> noCount = NewBag();
            noCount->SetIntegerProperty(vqSysAttrTag_Int030, 1);
            ComPtr<IvqSysPropertyBag4> broken = ForeignBag::Create(4, {vqSysAttrTag_NumberOfDrivers});
            // Carries the same expert, item id and GUID as `wanted`. If its count were taken as
            // readable, this bag would be the first match, and adding `wanted` would be refused as
            // a duplicate.
            SetSlots(broken, {{u"X", u"x", 1}});
            // Then a bag whose slot with a GUID has no readable expert name.
            ComPtr<IvqSysPropertyBag4> nameless = ForeignBag::Create(4, {vqSysAttrTag_DriverExpertName0});
            SetSlots(nameless, {{u"Q", u"q", 7}});
            ComPtr<IvqSysPropertyBag4> wanted = SlotBag({{u"X", u"x", 1}});
            // The order matters: the unreadable bags go in ahead of `wanted`, so a walk meets them
            // first and has to carry on past them.
            for (IvqSysPropertyBag* b :
                 {static_cast<IvqSysPropertyBag*>(noCount), static_cast<IvqSysPropertyBag*>(broken),
                  static_cast<IvqSysPropertyBag*>(nameless), static_cast<IvqSysPropertyBag*>(wanted)}) {
                ASSERT_EQ(c->AddPropertyBag(b), S_OK);
            }
            ComPtr<IvqSysPropertyBag> found;
            ASSERT_EQ(c->FindPropertyBag(SlotBag({{u"X", u"x", 1}}), nullptr, &found), S_OK);
            EXPECT_EQ(found.Get(), wanted.Get());
            // Gives up the first result so that the next search writes into an empty pointer.
            found.Release();
            ASSERT_EQ(c->FindPropertyBag(SlotBag({{u"Q", u"q", 7}}), nullptr, &found), S_OK);
            // GUID 7 finds this bag under all three policies: a held slot without a readable name
            // cannot disagree with an expert, so the shared GUID stands.
            EXPECT_EQ(found.Get(), nameless.Get());
        }
    }
}

// The collection stays empty throughout, so the errors come from reading the given bag and not
// from comparing it. A missing driver count fails the search first; with a count of 1, the missing
// expert name of the slot fails it next.
TEST(ItemMatching, GivenBagMustBeReadable) {
    ComPtr<IvqSysPropertyBagCollection4> c = NewCollection(true, vqSysExpertMatching_FirstExpertDecides);
    ComPtr<IvqSysPropertyBag4> given = NewBag();
    ComPtr<IvqSysPropertyBag> found;
    EXPECT_EQ(c->FindPropertyBag(given, nullptr, &found), vqSysErr_PropertyNotFound);
    // A slot with a GUID needs its expert name under policies 1 and 2.
    given->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, 1);
    given->SetGuidProperty(vqSysAttrTag_DriverItemGuid0, G(1));
    EXPECT_EQ(c->FindPropertyBag(given, nullptr, &found), vqSysErr_PropertyNotFound);
    // Policy 0 looks at GUIDs alone, so the missing expert name no longer matters and the search
    // ends in an ordinary not-found.
    c->SetExpertMatchingPolicy(vqSysExpertMatching_AnySharedGuid);
    EXPECT_EQ(c->FindPropertyBag(given, nullptr, &found), vqSysErr_ItemNotFound);
}

// A bag with a bus address of kind 2 and everything its template needs.
ComPtr<IvqSysPropertyBag4> BusBag(const char16_t* address, int guid) {
    // Both bags of a pair get expert E, so `guid` decides how far the slots go: 1 against 2 is a
    // disagreement, while 0 on both sides leaves the decision to the template.
    ComPtr<IvqSysPropertyBag4> bag = SlotBag({{u"E", u"e", guid}});
    // The template takes part with this flag FALSE; ExcludedFromMatchingHasNoTemplate turns it to
    // TRUE to switch the template off.
    bag->SetBooleanProperty(vqSysAttrTag_ExcludeFromMatching, FALSE);
    bag->SetBooleanProperty(vqSysAttrTag_HasBusAddress, TRUE);
    bag->SetUnsignedIntegerProperty(vqSysAttrTag_BusKind, 2);
    bag->SetStringProperty(vqSysAttrTag_String007, address);
    bag->SetUnsignedIntegerProperty(vqSysAttrTag_VendorNumber, 10);
    bag->SetUnsignedIntegerProperty(vqSysAttrTag_ModelNumber, 20);
    bag->SetUnsignedIntegerProperty(vqSysAttrTag_UInt01B, 30);
    return bag;
}

// The slots are judged first, and a template is consulted only when they neither match nor
// exclude. That is why the same address fails with GUIDs 1 and 2 but succeeds with 0 and 0.
TEST(ItemMatching, IdentityTemplatesMatchWhatTheSlotsLeaveUndecided) {
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed);
        // Bus address: the same address (ignoring case) and numbers make the same item.
        EXPECT_EQ(
            Find(indexed, vqSysExpertMatching_FirstExpertDecides, BusBag(u"PCI:1", 1), BusBag(u"pci:1", 2)),
            vqSysErr_ItemNotFound);  // expert E disagrees on the GUID: excluded
        EXPECT_EQ(
            Find(indexed, vqSysExpertMatching_FirstExpertDecides, BusBag(u"PCI:1", 0), BusBag(u"pci:1", 0)),
            S_OK);
        // The numbers 10, 20 and 30 are equal in both bags, so the address alone keeps these two
        // apart.
        EXPECT_EQ(
            Find(indexed, vqSysExpertMatching_FirstExpertDecides, BusBag(u"PCI:1", 0), BusBag(u"PCI:2", 0)),
            vqSysErr_ItemNotFound);
        // An empty address makes no template.
        EXPECT_EQ(Find(indexed, vqSysExpertMatching_FirstExpertDecides, BusBag(u"", 0), BusBag(u"", 0)),
                  vqSysErr_ItemNotFound);
        // A required attribute missing from the given bag fails the search.
        ComPtr<IvqSysPropertyBag4> incomplete = BusBag(u"PCI:1", 0);
        // The held bag still has the attribute. Its absence from the given bag is an error of the
        // search and not merely a template that does not apply.
        incomplete->DeleteProperty(vqSysAttrTag_ModelNumber);
        EXPECT_EQ(Find(indexed, vqSysExpertMatching_FirstExpertDecides, BusBag(u"PCI:1", 0), incomplete),
                  vqSysErr_PropertyNotFound);

        // Service of type 4: the held bag's service array holds 4 at any index.
        ComPtr<IvqSysPropertyBag4> held = SlotBag({{u"E", u"e", 0}});
        held->SetBooleanProperty(vqSysAttrTag_Bool038, TRUE);
        held->SetIntegerProperty(vqSysAttrTag_NumberOfServices, 3);
        // Elements 0 to 2 receive the types 2, 3 and 4, so the wanted 4 sits at the last index and
        // a comparison with element 0 alone would miss it.
        for (DWORD i = 0; i < 3; ++i) held->SetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0 + i, i + 2);
        // Expert F differs from the held bag's E and neither slot has a usable GUID, so the slots
        // cannot produce this match.
        ComPtr<IvqSysPropertyBag4> given = SlotBag({{u"F", u"f", 0}});
        given->SetIntegerProperty(vqSysAttrTag_NumberOfServices, 1);
        given->SetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0, 4);
        EXPECT_EQ(Find(indexed, vqSysExpertMatching_FirstExpertDecides, held, given), S_OK);

        // Policy 2 without a template: a single slot of the same expert and item id.
        EXPECT_EQ(Find(indexed, vqSysExpertMatching_AllExpertsAgree, SlotBag({{u"E", u"e", 0}}),
                       SlotBag({{u"E", u"e", 0}})),
                  S_OK);
        // The same pair as just above under policy 1: the match by expert and item id belongs to
        // policy 2, so here nothing is left to decide on.
        EXPECT_EQ(Find(indexed, vqSysExpertMatching_FirstExpertDecides, SlotBag({{u"E", u"e", 0}}),
                       SlotBag({{u"E", u"e", 0}})),
                  vqSysErr_ItemNotFound);
    }
}

// The pair is the one that matches by address when the flag is FALSE in both. TRUE in the given
// bag alone is enough to prevent it, although the held bag keeps FALSE.
TEST(ItemMatching, ExcludedFromMatchingHasNoTemplate) {
    ComPtr<IvqSysPropertyBag4> given = BusBag(u"PCI:1", 0);
    given->SetBooleanProperty(vqSysAttrTag_ExcludeFromMatching, TRUE);
    EXPECT_EQ(Find(true, vqSysExpertMatching_FirstExpertDecides, BusBag(u"PCI:1", 0), given),
              vqSysErr_ItemNotFound);
}

// --- The comparator -----------------------------------------------------------------------

struct FilterCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table must capture nothing; they use just
    // their argument and namespace constants.
    void (*fill)(IvqSysPropertyBag*);
    HRESULT expect[4];  // modes 1 to 4
};

constexpr vqSysAttributeTagID kT1 = vqSysAttrTag_Int030;
constexpr vqSysAttributeTagID kT2 = vqSysAttrTag_String02C;
// The comparator's answer for a failed comparison, also where the types agree and only the values
// differ, as with 5 against 6.
constexpr HRESULT kNo = vqSysErr_PropertyTypeMismatch;

// The expectations spell out the modes: 1 wants every template attribute equal, 2 at least one, 3
// none, and 4 asks for presence whatever the type or value. An absent attribute counts as unequal
// in modes 1 to 3 and gives its own error in mode 4. Strings compare ignoring case, and the string
// "5" is not equal to the integer 5.
TEST(ItemMatching, ComparatorUnderTheFourFilterModes) {
    ComPtr<IvqSysPropertyBag4> templ = NewBag();
    templ->SetIntegerProperty(kT1, 5);
    templ->SetStringProperty(kT2, u"abc");
    const FilterCase cases[] = {
        {"all equal",
         [](IvqSysPropertyBag* b) { b->SetIntegerProperty(kT1, 5), b->SetStringProperty(kT2, u"ABC"); },
         {S_OK, S_OK, kNo, S_OK}},
        {"one equal",
         [](IvqSysPropertyBag* b) { b->SetIntegerProperty(kT1, 5), b->SetStringProperty(kT2, u"x"); },
         {kNo, S_OK, kNo, S_OK}},
        {"none equal, one absent",
         [](IvqSysPropertyBag* b) { b->SetIntegerProperty(kT1, 6); },
         {kNo, kNo, S_OK, vqSysErr_PropertyNotFound}},
        {"other types",
         [](IvqSysPropertyBag* b) { b->SetStringProperty(kT1, u"5"), b->SetIntegerProperty(kT2, 1); },
         {kNo, kNo, S_OK, S_OK}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IvqSysPropertyBag4> bag = NewBag();
        c.fill(bag);
        for (int mode = 1; mode <= 4; ++mode) {
            EXPECT_EQ(MatchBagAgainstTemplate(bag, static_cast<vqSysFilterMode>(mode), templ),
                      c.expect[mode - 1])
                << "mode " << mode;
        }
        // The values on either side of the valid range 1 to 4 are refused for each bag, whatever
        // it contains.
        EXPECT_EQ(MatchBagAgainstTemplate(bag, static_cast<vqSysFilterMode>(0), templ), vqSysErr_InvalidMode);
        EXPECT_EQ(MatchBagAgainstTemplate(bag, static_cast<vqSysFilterMode>(5), templ), vqSysErr_InvalidMode);
    }
    // An empty template (its enumeration answers S_FALSE and no enumerator) and no template.
    ComPtr<IvqSysPropertyBag4> empty = NewBag();
    ComPtr<IvqSysPropertyBag4> bag = NewBag();
    // With no attributes to test, modes 1, 3 and 4 hold trivially, but mode 2 needs one equal
    // attribute and cannot get it.
    const HRESULT emptyExpect[4] = {S_OK, kNo, S_OK, S_OK};
    for (int mode = 1; mode <= 4; ++mode) {
        EXPECT_EQ(MatchBagAgainstTemplate(bag, static_cast<vqSysFilterMode>(mode), empty),
                  emptyExpect[mode - 1]);
        // A null template differs from an empty one in mode 2: it sets no condition at all, so the
        // bag passes there as well.
        EXPECT_EQ(MatchBagAgainstTemplate(bag, static_cast<vqSysFilterMode>(mode), nullptr), S_OK);
    }
}

// CompareTag answers 1 for equal and 0 for not equal. A template value at element 0 is sought
// through the whole array of the bag, so array bounds decide what may count as a match.
TEST(ItemMatching, ArraysMatchAtAnyElementUpToTheLastIndex) {
    ComPtr<IvqSysPropertyBag4> templ = NewBag();
    templ->SetIntegerProperty(kT1, 7);
    ComPtr<IvqSysPropertyBag4> bag = NewBag();
    // Fills the elements with 0, 1, 2 and 7, so the template's 7 is met at index 3.
    for (LONG i = 0; i < 4; ++i) bag->SetIntegerProperty(kT1 + i, i == 3 ? 7 : i);
    EXPECT_EQ(CompareTag(bag, templ, kT1, vqSysAttrType_Integer), 1);
    // Element 3 still holds 7, but without element 0 the array counts as absent and the later
    // elements are not reached.
    bag->DeleteProperty(kT1);
    EXPECT_EQ(CompareTag(bag, templ, kT1, vqSysAttrType_Integer), 0);
    // A full array, and the next attribute's element 0 holding the value: not part of it.
    ComPtr<IvqSysPropertyBag4> full = NewBag();
    for (uint32_t i = 0; i <= vqSysAttrTag_MaxArrayIndex; ++i) full->SetIntegerProperty(kT1 + i, 0);
    // This tag directly follows the last possible element. A walk that ran one index too far would
    // find the 7 here.
    full->SetIntegerProperty(kT1 + vqSysAttrTag_MaxArrayIndex + 1, 7);
    EXPECT_EQ(CompareTag(full, templ, kT1, vqSysAttrType_Integer), 0);
    full->SetIntegerProperty(kT1 + vqSysAttrTag_MaxArrayIndex, 7);
    EXPECT_EQ(CompareTag(full, templ, kT1, vqSysAttrType_Integer), 1);
    // Another element than 0 is compared alone.
    templ->SetIntegerProperty(kT1 + 1, 7);
    // Element 1 is 0 in the bag and 7 in the template. The 7 in the bag's last element does not
    // help, because the search through the array is done for element 0 alone.
    EXPECT_EQ(CompareTag(full, templ, kT1 + 1, vqSysAttrType_Integer), 0);
}

// Timestamps are compared in their calendar form: to the second, the fraction rounded away.
TEST(ItemMatching, TimestampsCompareToTheSecond) {
    const uint64_t seconds = 2082844800ull + 1685620810ull;
    auto at = [](uint64_t s, uint32_t fraction) {
        return vqSysAttrTimestampUTC{{uint32_t(s >> 32), uint32_t(s), fraction, 0}};
    };
    ComPtr<IvqSysPropertyBag4> templ = NewBag();
    const vqSysAttrTimestampUTC t0 = at(seconds, 0x10000000u);
    templ->SetTimestampPropertyUTC(kT1, &t0);
    struct Case {
        vqSysAttrTimestampUTC value;
        int equal;
    } cases[] = {{at(seconds, 0x10000000u), 1}, {at(seconds, 0x20000000u), 1}, {at(seconds + 1, 0x10000000u), 0},
                 {at(seconds - 60, 0x10000000u), 0}};
    for (const Case& c : cases) {
        ComPtr<IvqSysPropertyBag4> bag = NewBag();
        bag->SetTimestampPropertyUTC(kT1, &c.value);
        EXPECT_EQ(CompareTag(bag, templ, kT1, vqSysAttrType_Timestamp), c.equal);
    }
}

// The answer is 1 as soon as one expert of the first bag is absent from the second, 0 when none
// is, or an error code when the first bag has no driver count. Names compare ignoring case, and
// GUIDs play no part: `y` counts as present although its GUID is 1 there and 2 in `b`.
TEST(ItemMatching, ExpertsMissingFromABag) {
    ComPtr<IvqSysPropertyBag4> b = SlotBag({{u"X", u"x", 1}, {u"Y", u"y", 2}});
    EXPECT_EQ(HasExpertMissingFrom(SlotBag({{u"x", u"x", 1}}), b), 0);
    EXPECT_EQ(HasExpertMissingFrom(SlotBag({{u"y", u"y", 1}, {u"Z", u"z", 2}}), b), 1);
    EXPECT_EQ(HasExpertMissingFrom(SlotBag({{u"", u"x", 1}}), b), 1);
    EXPECT_EQ(HasExpertMissingFrom(SlotBag({{u"X", u"x", 1}}), nullptr), 1);
    EXPECT_EQ(HasExpertMissingFrom(NewBag(), b), vqSysErr_PropertyNotFound);

    // Through FindPropertyBag.
    ComPtr<IvqSysPropertyBagCollection4> c = NewCollection(true, vqSysExpertMatching_AnySharedGuid);
    ASSERT_EQ(c->AddPropertyBag(b), S_OK);
    ComPtr<IvqSysPropertyBag> found;
    // A value that is neither TRUE nor FALSE, so the check below also proves that the search wrote
    // the flag.
    BOOL newExpert = 7;
    // GUID 2 finds the held bag through its slot Y, but expert Z is not among X and Y, so the flag
    // becomes TRUE.
    ASSERT_EQ(c->FindPropertyBag(SlotBag({{u"Z", u"z", 2}}), &newExpert, &found), S_OK);
    EXPECT_EQ(newExpert, TRUE);
    found.Release();
    ASSERT_EQ(c->FindPropertyBag(SlotBag({{u"Y", u"y", 2}}), &newExpert, &found), S_OK);
    EXPECT_EQ(newExpert, FALSE);
}

// The other bag's names beyond what the test holds in place, compared ignoring case.
TEST(ItemMatching, ExpertsMissingFromABagOfManyLongNames) {
    ComPtr<IvqSysPropertyBag4> many = SlotBag({{k_Long[0], u"i", 1}, {k_Long[1], u"i", 2}, {k_Long[2], u"i", 3},
                                               {k_Long[3], u"i", 4}, {k_Long[4], u"i", 5}, {k_Long[5], u"i", 6}});
    EXPECT_EQ(HasExpertMissingFrom(SlotBag({{k_LongUpper[5], u"i", 1}}), many), 0);
    EXPECT_EQ(HasExpertMissingFrom(SlotBag({{u"expert-number-seven-with-a-name-of-forty-units", u"i", 1}}), many), 1);
}

}  // namespace
