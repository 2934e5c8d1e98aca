// Bag merging: the per-tag rule of every attribute type in every overwrite mode, service
// types, driver slots and the item URI, the automatic mode, changed marks, and the removal of
// experts' driver slots.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "property/BagMerge.h"
#include "tests/support/BagFixtures.h"

namespace {

using namespace bagfixtures;
using zr::property::MergeBags;
using zr::property::RemoveExpertsFromBag;
using zr::property::SelectAutoOverwriteMode;

// Builds small property bags, merges or trims them, and reads back values, conflict records and
// changed marks. The first tests go through fixed tables, with one tag whose type is set by the
// value written to it. Later ones cover driver slots, services, marks and bags of another
// implementation, reached through a wrapper whose inner bag is inspected. A random comparison then
// runs the same merge over both kinds of bag and expects equal results. The removal tests at the
// end check that slots, their array elements and the item URI stay in step.
constexpr vqSysAttributeTagID kTag = vqSysAttrTag_Int024;  // any tag: the type comes from the value

// What a bag holds for the tag before a merge. Ph is a value that is present but counts as not set
// for most types; A and B are two real values that differ. The order matters, as kStateNames is
// indexed by it.
enum State { Absent, Ph, A, B };
const char* const kStateNames[] = {"absent", "placeholder", "A", "B"};

// Writes value `s` of attribute type `type` (Absent writes nothing). Boolean has no B.
void Put(IvqSysPropertyBag4* bag, vqSysAttributeType type, State s) {
    if (s == Absent) return;
    // Turns the state into 0, 1 or 2, from which each type makes its value. An Integer, for
    // example, becomes -1, 5 or 6, and an UnsignedInteger 0, 5 or 6.
    const int v = s == Ph ? 0 : (s == A ? 1 : 2);
    switch (type) {
        case vqSysAttrType_Boolean:
            // A and B would both write TRUE, so rows with B say nothing about this type and the
            // table test skips them.
            bag->SetBooleanProperty(kTag, v == 0 ? FALSE : TRUE);
            break;
        case vqSysAttrType_Integer:
            bag->SetIntegerProperty(kTag, v == 0 ? -1 : 4 + v);
            break;
        case vqSysAttrType_UnsignedInteger:
            bag->SetUnsignedIntegerProperty(kTag, v == 0 ? 0 : 4 + v);
            break;
        case vqSysAttrType_Double:
            // Gives 0.0, 2.5 or 3.5. The zero is an ordinary value for this type, which is why the
            // rule table has separate columns for it.
            bag->SetDoubleProperty(kTag, v == 0 ? 0.0 : 1.5 + v);
            break;
        case vqSysAttrType_GUID:
            bag->SetGuidProperty(kTag, v == 0 ? GUID{} : G(v));
            break;
        case vqSysAttrType_String:
            bag->SetStringProperty(kTag, v == 0 ? u"Unknown" : (v == 1 ? u"Rack 2" : u"Rack 3"));
            break;
        case vqSysAttrType_Timestamp: {
            const vqSysAttrTimestampUTC t = {{0, v == 0 ? 0u : 100u * v, 0, 0}};
            bag->SetTimestampPropertyUTC(kTag, &t);
            break;
        }
    }
}

// The value a bag holds, as text, for comparison.
std::string Get(IvqSysPropertyBag4* bag, vqSysAttributeType type, vqSysAttributeTagID tag = kTag) {
    // The getters write into these locals, and a failed getter yields "absent", so a missing value
    // never looks like a zero.
    BOOL b = 0;
    LONG i = 0;
    DWORD u = 0;
    double d = 0;
    GUID g{};
    vqSysAttrTimestampUTC t{};
    switch (type) {
        case vqSysAttrType_Boolean:
            return SUCCEEDED(bag->GetBooleanProperty(tag, &b)) ? std::to_string(b) : "absent";
        case vqSysAttrType_Integer:
            return SUCCEEDED(bag->GetIntegerProperty(tag, &i)) ? std::to_string(i) : "absent";
        case vqSysAttrType_UnsignedInteger:
            return SUCCEEDED(bag->GetUnsignedIntegerProperty(tag, &u)) ? std::to_string(u) : "absent";
        case vqSysAttrType_Double:
            return SUCCEEDED(bag->GetDoubleProperty(tag, &d)) ? std::to_string(d) : "absent";
        case vqSysAttrType_GUID:
            // Only the first field is compared, so GUIDs that differ elsewhere would look equal
            // here. Timestamps are likewise reduced to one word.
            return SUCCEEDED(bag->GetGuidProperty(tag, &g)) ? std::to_string(g.Data1) : "absent";
        case vqSysAttrType_String: {
            const std::u16string s = Str(bag, tag);
            // Narrows each character to one byte, which keeps the text intact for the ASCII
            // strings used in these tests.
            return std::string(s.begin(), s.end());
        }
        case vqSysAttrType_Timestamp:
            return SUCCEEDED(bag->GetTimestampPropertyUTC(tag, &t)) ? std::to_string(t.Words[1]) : "absent";
    }
    // Reached only for a type value outside the seven handled above.
    return "?";
}

// One row of the merge rule: the mode and both starting states, then which value the destination
// must hold and whether a conflict must be recorded.
struct RuleCase {
    vqSysMergeOverwriteMode mode;
    State dest;
    State source;
    char winner;  // 'S' the source value, 'D' the destination value
    bool conflict;
    // Double has no placeholder value: where the row involves one, its own outcome.
    char winnerDouble;
    bool conflictDouble;
};

// Examples for Integer with SourceWins: 5 against -1 keeps 5 without a conflict, and 5 against 6
// takes 6 and records one. For Double, 2.5 against 0.0 takes 0.0 with a conflict, since zero is a
// real value there. Always replaces the value and records nothing, even for a placeholder.
const RuleCase kRules[] = {
    {vqSysMergeOverwrite_Always, A, B, 'S', false, 'S', false},
    {vqSysMergeOverwrite_Always, A, Ph, 'S', false, 'S', false},
    {vqSysMergeOverwrite_Always, Absent, A, 'S', false, 'S', false},
    {vqSysMergeOverwrite_SourceWins, Absent, A, 'S', false, 'S', false},
    {vqSysMergeOverwrite_SourceWins, Ph, A, 'S', false, 'S', true},
    {vqSysMergeOverwrite_SourceWins, A, Ph, 'D', false, 'S', true},
    {vqSysMergeOverwrite_SourceWins, A, A, 'D', false, 'D', false},
    {vqSysMergeOverwrite_SourceWins, A, B, 'S', true, 'S', true},
    {vqSysMergeOverwrite_DestinationStays, Absent, A, 'S', false, 'S', false},
    {vqSysMergeOverwrite_DestinationStays, Ph, A, 'S', false, 'D', true},
    {vqSysMergeOverwrite_DestinationStays, A, Ph, 'D', false, 'D', true},
    {vqSysMergeOverwrite_DestinationStays, A, A, 'D', false, 'D', false},
    {vqSysMergeOverwrite_DestinationStays, A, B, 'D', true, 'D', true},
};

// Crosses the rule table with the seven attribute types, with fresh bags for each pair so that no
// conflict or value carries over.
TEST(BagMerge, PerTagRuleForEveryTypeAndMode) {
    // Counts through the enumeration, so the types must be numbered without gaps from Boolean to
    // Timestamp.
    for (int t = vqSysAttrType_Boolean; t <= vqSysAttrType_Timestamp; ++t) {
        const auto type = static_cast<vqSysAttributeType>(t);
        for (const RuleCase& c : kRules) {
            if (type == vqSysAttrType_Boolean && (c.dest == B || c.source == B)) continue;
            SCOPED_TRACE("type " + std::to_string(t) + ", mode " + std::to_string(c.mode) + ", destination " +
                         kStateNames[c.dest] + ", source " + kStateNames[c.source]);
            ComPtr<IvqSysPropertyBag4> source = NewBag();
            ComPtr<IvqSysPropertyBag4> dest = NewBag();
            // The merge changes the destination, so the starting values are kept in two more bags.
            // The winner letter then picks which of them the result must match.
            ComPtr<IvqSysPropertyBag4> sourceCopy = NewBag();
            ComPtr<IvqSysPropertyBag4> destCopy = NewBag();
            Put(source, type, c.source);
            Put(sourceCopy, type, c.source);
            Put(dest, type, c.dest);
            Put(destCopy, type, c.dest);
            // The count of zero with a null list means that the merge is not restricted to certain
            // tags. Driver slots are not under test, so their argument is TRUE; the last one asks
            // for the changed marks to be cleared.
            ASSERT_EQ(MergeBags(source, dest, c.mode, 0, nullptr, TRUE, TRUE), S_OK);
            const bool isDouble = type == vqSysAttrType_Double;
            const char winner = isDouble ? c.winnerDouble : c.winner;
            const bool conflict = isDouble ? c.conflictDouble : c.conflict;
            EXPECT_EQ(Get(dest, type), Get(winner == 'S' ? sourceCopy : destCopy, type));
            // A conflict is recorded in the destination as an unsigned property whose value is the
            // tag in dispute. If that property is absent, there was no conflict.
            DWORD recorded = 0;
            const bool hasConflict =
                SUCCEEDED(dest->GetUnsignedIntegerProperty(vqSysAttrTag_MergeConflictTag, &recorded));
            EXPECT_EQ(hasConflict, conflict);
            if (hasConflict) {
                EXPECT_EQ(recorded, kTag);
            }
        }
    }
}

// An empty string and "unknown" in any case count as placeholders and lose to a real text in
// either mode. Texts that differ only in case count as equal, so the destination keeps its own
// spelling and no conflict is recorded.
TEST(BagMerge, StringsIgnoreCaseAndUnknown) {
    struct Case {
        const char16_t* dest;
        const char16_t* source;
        vqSysMergeOverwriteMode mode;
        const char16_t* expect;
        bool conflict;
    };
    const Case cases[] = {
        {u"Unknown", u"Rack 2", vqSysMergeOverwrite_SourceWins, u"Rack 2", false},
        {u"unknown", u"Rack 2", vqSysMergeOverwrite_DestinationStays, u"Rack 2", false},
        {u"", u"Rack 2", vqSysMergeOverwrite_DestinationStays, u"Rack 2", false},
        {u"A", u"a", vqSysMergeOverwrite_SourceWins, u"A", false},
        {u"Rack 1", u"UNKNOWN", vqSysMergeOverwrite_SourceWins, u"Rack 1", false},
        {u"Rack 1", u"", vqSysMergeOverwrite_SourceWins, u"Rack 1", false},
        {u"Rack 1", u"Rack 2", vqSysMergeOverwrite_SourceWins, u"Rack 2", true},
    };
    for (const Case& c : cases) {
        ComPtr<IvqSysPropertyBag4> source = NewBag();
        ComPtr<IvqSysPropertyBag4> dest = NewBag();
        source->SetStringProperty(kTag, c.source);
        dest->SetStringProperty(kTag, c.dest);
        ASSERT_EQ(MergeBags(source, dest, c.mode, 0, nullptr, TRUE, TRUE), S_OK);
        EXPECT_EQ(Str(dest, kTag), c.expect);
        EXPECT_EQ(Has(dest, vqSysAttrTag_MergeConflictTag), c.conflict);
    }
}

TEST(BagMerge, ServiceTypesAreUnitedAndSortedExceptInModeZero) {
    // Builds a bag with a count and one element for each type. Array elements are consecutive
    // tags, so element i is stored under the first tag plus i.
    auto services = [](std::initializer_list<DWORD> types) {
        ComPtr<IvqSysPropertyBag4> bag = NewBag();
        bag->SetIntegerProperty(vqSysAttrTag_NumberOfServices, static_cast<LONG>(types.size()));
        uint32_t i = 0;
        for (DWORD t : types) bag->SetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0 + i++, t);
        return bag;
    };
    auto read = [](IvqSysPropertyBag4* bag) {
        std::vector<DWORD> types;
        // Stops at the stored count, so elements left behind it do not appear in the result.
        for (LONG i = 0; i < Int(bag, vqSysAttrTag_NumberOfServices, 0); ++i) {
            DWORD t = 0;
            bag->GetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0 + i, &t);
            types.push_back(t);
        }
        return types;
    };
    // The lists {2, 7} and {4, 2} share the 2, which must appear once in the sorted union {2, 4,
    // 7}. The count grows from 2 to 3, and neither this nor the differing elements is recorded as
    // a conflict.
    ComPtr<IvqSysPropertyBag4> dest = services({2, 7});
    ASSERT_EQ(MergeBags(services({4, 2}), dest, vqSysMergeOverwrite_DestinationStays, 0, nullptr, TRUE, TRUE),
              S_OK);
    EXPECT_EQ(read(dest), (std::vector<DWORD>{2, 4, 7}));
    EXPECT_FALSE(Has(dest, vqSysAttrTag_MergeConflictTag));

    // Longer than the source on purpose: the merge writes the count 2 and elements 0 and 1, and
    // leaves the third element in place behind the new count.
    ComPtr<IvqSysPropertyBag4> overwritten = services({2, 7, 9});
    ASSERT_EQ(MergeBags(services({4, 2}), overwritten, vqSysMergeOverwrite_Always, 0, nullptr, TRUE, TRUE),
              S_OK);
    EXPECT_EQ(read(overwritten), (std::vector<DWORD>{4, 2}));  // element by element; element 2 stays
    DWORD third = 0;
    EXPECT_EQ(overwritten->GetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0 + 2, &third), S_OK);
    EXPECT_EQ(third, 9u);
}

TEST(BagMerge, DriverSlotsAreCarriedOverSortedAndNamedInTheItemUri) {
    // Each slot is given as expert name, item id, number for the GUID and precedence.
    ComPtr<IvqSysPropertyBag4> dest = SlotBag({{u"low", u"l1", 1, 1}});
    // The slot "low" is paired with the destination's by its expert name, although their GUIDs and
    // item ids differ. The slot "high" is new and, with precedence 9 against 1, must come first.
    ComPtr<IvqSysPropertyBag4> source = SlotBag({{u"high", u"h,1", 2, 9}, {u"low", u"l2", 3, 1}});
    // Belongs to "high", which is at index 0 in the source. It must stay with that slot when it is
    // added and sorted in the destination.
    source->SetUnsignedIntegerProperty(vqSysAttrTag_DriverVersion0, 0x20000u);
    ASSERT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, FALSE, TRUE), S_OK);
    EXPECT_EQ(Experts(dest), (std::vector<std::u16string>{u"high", u"low"}));
    EXPECT_EQ(Str(dest, vqSysAttrTag_DriverItemId0 + 1),
              u"l2");  // the existing slot took the source's values
    // Experts and items are two comma-separated lists in slot order. The comma inside the item id
    // "h,1" is written as %2C so that it does not read as a separator.
    EXPECT_EQ(Str(dest, vqSysAttrTag_ItemURI), u"//localhost/high,low/h%2C1,l2");
    DWORD version = 0;
    EXPECT_EQ(dest->GetUnsignedIntegerProperty(vqSysAttrTag_DriverVersion0, &version), S_OK);
    EXPECT_EQ(version, 0x20000u);
    EXPECT_TRUE(Marked(dest).empty());

    // A destination without an item URI cannot be restamped.
    ComPtr<IvqSysPropertyBag4> noUri = SlotBag({{u"low", u"l1", 1, 1}});
    noUri->DeleteProperty(vqSysAttrTag_ItemURI);
    EXPECT_EQ(MergeBags(source, noUri, vqSysMergeOverwrite_SourceWins, 0, nullptr, FALSE, TRUE),
              vqSysErr_PropertyNotFound);
}

// A destination of another implementation, at every interface version, ends with the same
// slots, item URI and marks as a bag of this module, and its batch lock is released.
TEST(BagMerge, DriverSlotsOfAForeignDestination) {
    // Level 0 uses a bag of this module as the reference. The other levels are foreign bags that
    // offer the interfaces up to that version.
    for (int level : {1, 2, 3, 4, 0}) {
        SCOPED_TRACE(level);
        ComPtr<IvqSysPropertyBag4> dest = level == 0 ? NewBag() : ForeignBag::Create(level);
        // Precedence 5 lies between the source's 9 and 1, so the two new slots must end up on
        // either side of the existing one.
        SetSlots(dest, {{u"mid", u"m1", 1, 5}});
        ComPtr<IvqSysPropertyBag4> source = SlotBag({{u"high", u"h/1", 2, 9}, {u"low", u"l1", 3, 1}});
        source->SetStringProperty(vqSysAttrTag_VendorName, u"Vendor");
        ASSERT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, FALSE, TRUE), S_OK);
        // Results are read from the wrapped bag, so the checks do not depend on which interface
        // version the wrapper offers.
        IvqSysPropertyBag4* inner = level == 0 ? dest.Get() : ForeignBag::Of(dest)->Inner();
        EXPECT_EQ(Experts(inner), (std::vector<std::u16string>{u"high", u"mid", u"low"}));
        // The slash inside "h/1" becomes %2F, because a plain slash separates the parts of the
        // URI.
        EXPECT_EQ(Str(inner, vqSysAttrTag_ItemURI), u"//localhost/high,mid,low/h%2F1,m1,l1");
        EXPECT_EQ(Str(inner, vqSysAttrTag_VendorName), u"Vendor");
        // Releasing fails when no lock is held, so this failure proves that the merge released the
        // lock it took.
        EXPECT_EQ(inner->ReleaseBatchLock(), E_FAIL);
        EXPECT_EQ(Marked(inner).empty(), level != 1);  // version 1 alone keeps its marks
    }
}

TEST(BagMerge, NewSlotIsExactlyTheSourceSlot) {
    // Stale elements at the index the new slot takes do not survive in it.
    ComPtr<IvqSysPropertyBag4> dest = SlotBag({{u"a", u"a1", 1, 5}});
    // The destination has one slot, so index 1 lies behind its count; these two elements are
    // leftovers there.
    dest->SetGuidProperty(vqSysAttrTag_DriverItemGuid0 + 1, G(77));
    dest->SetBooleanProperty(vqSysAttrTag_DriverFlag0 + 1, TRUE);
    // The zero stands for no GUID. The source slot therefore has nothing to write over the
    // leftover GUID, and the merge has to delete it.
    ComPtr<IvqSysPropertyBag4> source = SlotBag({{u"b", u"b1", 0, 1}});
    ASSERT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, FALSE, TRUE), S_OK);
    EXPECT_EQ(Experts(dest), (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_FALSE(Has(dest, vqSysAttrTag_DriverItemGuid0 + 1));
    EXPECT_FALSE(Has(dest, vqSysAttrTag_DriverFlag0 + 1));
}

TEST(BagMerge, AutomaticMode) {
    struct Case {
        LONG sourcePrecedence, destPrecedence;
        const char16_t* sourceName;
        const char16_t* destName;
        vqSysMergeOverwriteMode expect;
    };
    // The source wins when its precedence is at least the destination's, or when both expert names
    // are equal including case. INT32_MIN stands for a slot without precedence, which ranks below
    // 5 but still wins if the names match.
    const Case cases[] = {
        {5, 5, u"x", u"y", vqSysMergeOverwrite_SourceWins},
        {6, 5, u"x", u"y", vqSysMergeOverwrite_SourceWins},
        {4, 5, u"x", u"y", vqSysMergeOverwrite_DestinationStays},
        {4, 5, u"x", u"x", vqSysMergeOverwrite_SourceWins},
        {4, 5, u"x", u"X", vqSysMergeOverwrite_DestinationStays},
        {INT32_MIN, 5, u"x", u"x", vqSysMergeOverwrite_SourceWins},
        {INT32_MIN, 5, u"x", u"y", vqSysMergeOverwrite_DestinationStays},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SelectAutoOverwriteMode(SlotBag({{c.sourceName, u"i", 1, c.sourcePrecedence}}),
                                          SlotBag({{c.destName, u"i", 2, c.destPrecedence}})),
                  c.expect);
        // A merge told the automatic mode resolves it the same way: a conflict shows the winner.
        ComPtr<IvqSysPropertyBag4> source = SlotBag({{c.sourceName, u"i", 1, c.sourcePrecedence}});
        ComPtr<IvqSysPropertyBag4> dest = SlotBag({{c.destName, u"i", 2, c.destPrecedence}});
        // 1 and 2 are both real values, so the tag conflicts and the one that remains tells which
        // side won.
        source->SetIntegerProperty(kTag, 1);
        dest->SetIntegerProperty(kTag, 2);
        ASSERT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_Automatic, 0, nullptr, TRUE, TRUE), S_OK);
        EXPECT_EQ(Int(dest, kTag), c.expect == vqSysMergeOverwrite_SourceWins ? 1 : 2);
    }
}

TEST(BagMerge, ChangedMarks) {
    // Refills both bags for one case. The three writes to the destination leave three marked tags,
    // of which only Int030 is also in the source. Level 4 means a bag of this module here; lower
    // levels are foreign bags.
    auto bags = [](int level, ComPtr<IvqSysPropertyBag4>& source, ComPtr<IvqSysPropertyBag4>& dest) {
        source = NewBag();
        dest = level == 4 ? NewBag() : ForeignBag::Create(level);
        source->SetIntegerProperty(vqSysAttrTag_Int030, 1);
        dest->SetIntegerProperty(vqSysAttrTag_Int030, -1);  // a placeholder: no conflict is recorded
        dest->SetStringProperty(vqSysAttrTag_String02C, u"kept");
        dest->SetUnsignedIntegerProperty(vqSysAttrTag_UInt040, 3);
    };
    ComPtr<IvqSysPropertyBag4> source, dest;
    // Clear-all: no mark is left.
    bags(4, source, dest);
    // Both flags are TRUE, so even the two destination tags that the merge does not touch lose
    // their marks.
    ASSERT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, TRUE), S_OK);
    EXPECT_TRUE(Marked(dest).empty());
    // Otherwise the merged tags lose their marks and the others keep them, through
    // ClearChangedTag (version 4) or by writing the values back (version 2 alone).
    for (int level : {4, 2}) {
        SCOPED_TRACE(level);
        bags(level, source, dest);
        ASSERT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, FALSE), S_OK);
        // Int030 was merged and is unmarked; the two tags that exist only in the destination are
        // still marked.
        EXPECT_EQ(Marked(dest),
                  (std::set<vqSysAttributeTagID>{vqSysAttrTag_String02C, vqSysAttrTag_UInt040}));
        // Restoring a mark by writing the value back must leave the value itself as it was.
        EXPECT_EQ(Str(dest, vqSysAttrTag_String02C), u"kept");
        EXPECT_EQ(Int(dest, vqSysAttrTag_Int030), 1);
    }
    // Version 1 alone: the marks stay as they were.
    bags(1, source, dest);
    ASSERT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, FALSE), S_OK);
    // Int030, String02C and UInt040 are still marked: this version offers no means to clear a
    // mark, and the merge must still succeed.
    EXPECT_EQ(Marked(ForeignBag::Of(dest)->Inner()).size(), 3u);
}

TEST(BagMerge, EmptyBagsHaveNoTagsToMerge) {
    // An empty bag's enumerations answer S_FALSE without an enumerator: nothing to merge, and
    // no mark to restore.
    ComPtr<IvqSysPropertyBag4> dest = NewBag();
    EXPECT_EQ(MergeBags(NewBag(), dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, TRUE), S_OK);
    // Version 2 with the last argument FALSE is the case where marks would be restored by writing
    // values back, so the empty list of marked tags is met here.
    ComPtr<IvqSysPropertyBag4> dest2 = ForeignBag::Create(2);
    EXPECT_EQ(MergeBags(NewBag(), dest2, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, FALSE), S_OK);
    IvqSysEnumPropertyTag* tags = nullptr;
    EXPECT_EQ(dest->EnumProperties(&tags), S_FALSE);
    // The output stays null, so code that enumerates must test for S_FALSE or a null enumerator
    // before using it; a test for failure alone would let it through.
    EXPECT_EQ(tags, nullptr);
}

TEST(BagMerge, FailurePartWayStillHandlesTheMarks) {
    ComPtr<IvqSysPropertyBag4> source = NewBag();
    ComPtr<IvqSysPropertyBag4> dest = NewBag();
    source->SetIntegerProperty(vqSysAttrTag_Int030, 1);
    // The source holds an Integer for this tag and the destination a String. It lies between two
    // tags without trouble, so the checks can tell what came before the failure from what came
    // after.
    source->SetIntegerProperty(vqSysAttrTag_Int031, 1);  // a String in the destination
    source->SetIntegerProperty(vqSysAttrTag_Int032, 1);
    dest->SetStringProperty(vqSysAttrTag_Int031, u"other type");
    EXPECT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, TRUE),
              vqSysErr_PropertyTypeMismatch);
    // The merge is not undone on failure: a caller can find a destination that is partly merged.
    EXPECT_EQ(Int(dest, vqSysAttrTag_Int030), 1);  // written before the failure
    EXPECT_FALSE(Has(dest, vqSysAttrTag_Int032));  // never reached
    // The clearing asked for by the last argument happens even though the merge returned an error.
    EXPECT_TRUE(Marked(dest).empty());
}

TEST(BagMerge, ManyTagsAreEachMergedOnceAndUnmarked) {
    // More tags than the merge's short list holds: every one is merged, and only they lose
    // their marks.
    ComPtr<IvqSysPropertyBag4> source = NewBag();
    ComPtr<IvqSysPropertyBag4> dest = NewBag();
    // The tags are 0x1000 apart, from 0x7E000000 for k = 0 to 0x7E095000 for k = 149, and each
    // value is its own k, so a mixed-up pair would be noticed.
    for (uint32_t k = 0; k < 150; ++k) source->SetIntegerProperty(0x7E000000u + (k << 12), static_cast<LONG>(k));
    dest->SetIntegerProperty(0x7D000000u, 7);  // marked, not merged
    ASSERT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, FALSE), S_OK);
    for (uint32_t k = 0; k < 150; ++k) EXPECT_EQ(Int(dest, 0x7E000000u + (k << 12)), static_cast<LONG>(k));
    // Compares the whole set, so a merged tag that kept its mark and a lost mark on the other tag
    // would both fail.
    EXPECT_EQ(Marked(dest), std::set<vqSysAttributeTagID>{0x7D000000u});
}

// A listed first tag also brings in the elements of its array: naming Int031 merges Int031 + 3. An
// element can also be listed by itself, as Int032 + 1 is.
TEST(BagMerge, RestrictedToListedTagsAndTheirArrays) {
    ComPtr<IvqSysPropertyBag4> source = NewBag();
    ComPtr<IvqSysPropertyBag4> dest = NewBag();
    source->SetIntegerProperty(vqSysAttrTag_Int030, 1);
    source->SetIntegerProperty(vqSysAttrTag_Int031, 1);
    source->SetIntegerProperty(vqSysAttrTag_Int031 + 3, 1);
    source->SetIntegerProperty(vqSysAttrTag_Int032 + 1, 1);
    const vqSysAttributeTagID tags[] = {vqSysAttrTag_Int031, vqSysAttrTag_Int032 + 1};
    ASSERT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_Always, 2, tags, TRUE, TRUE), S_OK);
    // Present in the source but not listed, so it must not appear.
    EXPECT_FALSE(Has(dest, vqSysAttrTag_Int030));
    EXPECT_TRUE(Has(dest, vqSysAttrTag_Int031));
    EXPECT_TRUE(Has(dest, vqSysAttrTag_Int031 + 3));
    EXPECT_TRUE(Has(dest, vqSysAttrTag_Int032 + 1));
}

TEST(BagMerge, TimestampsOfBagsWithoutTheUtcForm) {
    // The fields all differ, so a swapped pair would change what is read back.
    const vqSysAttrTimestamp calendar = {2020, 5, 6, 7, 8, 9};
    // Neither bag offers version 2: the calendar form is merged.
    ComPtr<IvqSysPropertyBag4> source = ForeignBag::Create(1);
    ComPtr<IvqSysPropertyBag4> dest = ForeignBag::Create(1);
    // A version 1 bag takes a timestamp only in calendar form. This same source is used again at
    // the end for a destination that has the UTC form.
    source->_SetTimestampProperty(vqSysAttrTag_Timestamp011, &calendar);
    ASSERT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, TRUE), S_OK);
    vqSysAttrTimestamp got{};
    ASSERT_EQ(dest->GetTimestampProperty(vqSysAttrTag_Timestamp011, &got), S_OK);
    EXPECT_EQ(got.Year, 2020);
    EXPECT_EQ(got.Second, 9);
    // Only the source offers it: nothing is merged for the tag.
    ComPtr<IvqSysPropertyBag4> modern = NewBag();
    vqSysAttrTimestampUTC utc = {{0, 5, 0, 0}};
    modern->SetTimestampPropertyUTC(vqSysAttrTag_Timestamp011, &utc);
    ComPtr<IvqSysPropertyBag4> old = ForeignBag::Create(1);
    // The merge still returns success: a timestamp that cannot be handed over is skipped and is
    // not an error.
    ASSERT_EQ(MergeBags(modern, old, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, TRUE), S_OK);
    EXPECT_FALSE(Has(old, vqSysAttrTag_Timestamp011));
    // Only the destination offers it: the calendar form is converted.
    ComPtr<IvqSysPropertyBag4> target = NewBag();
    // The value is then read back in calendar form, so the conversion has to work in both
    // directions.
    ASSERT_EQ(MergeBags(source, target, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, TRUE), S_OK);
    ASSERT_EQ(target->GetTimestampProperty(vqSysAttrTag_Timestamp011, &got), S_OK);
    EXPECT_EQ(got.Minute, 8);
}

// --- Both ways of reaching the bags ---------------------------------------------------------

// A merge between two bags of this module reads and writes them in place; through bags of
// another implementation over the same values it goes through their interfaces. Both must
// leave the same values, types and marks and answer the same, whatever the bags hold: random
// slots (names differing in case, missing or null GUIDs, ties in precedence), services, and
// plain tags of every type with placeholders, equal and conflicting values and type clashes.
class MergeWays : public ::testing::Test {
protected:
    // A linear congruential generator with wrap-around in 32 bits. The low bits of such a
    // generator repeat after short periods, so the lowest eight are dropped. The result is between
    // 0 and 65535.
    uint32_t Next() {
        seed_ = seed_ * 1103515245u + 12345u;
        return (seed_ >> 8) & 0xFFFFu;
    }
    // Gives 0 to n - 1; n must not be zero. The slight unevenness of the remainder does not matter
    // for choosing test data.
    uint32_t Below(uint32_t n) { return Next() % n; }

    // Random contents written into both bags.
    void Fill(IvqSysPropertyBag* a, IvqSysPropertyBag* b) {
        // Runs one writer on both bags. Random numbers must be drawn before the call and captured:
        // a draw inside the writer would happen twice and give the bags different contents.
        auto both = [&](auto write) {
            write(a);
            write(b);
        };
        static const char16_t* const kNames[] = {u"alpha", u"beta", u"Alpha", u"gamma"};
        static const char16_t* const kTexts[] = {u"Unknown", u"", u"Rack 2", u"rack 2", u"Rack 3"};
        // Between zero and three slots, with names drawn independently, so two slots of one bag
        // can have the same name or differ only in case.
        const uint32_t slots = Below(4);
        std::u16string experts;
        std::u16string items;
        both([&](IvqSysPropertyBag* bag) { bag->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, slots); });
        for (uint32_t i = 0; i < slots; ++i) {
            const char16_t* name = kNames[Below(4)];
            const std::u16string item = u"i" + std::u16string(1, static_cast<char16_t>(u'0' + Below(3)));
            // 0 writes no GUID, 1 a null GUID, and 2 or 3 a real one, so missing and null are
            // tested as separate cases.
            const uint32_t guid = Below(4);
            // Three possible values for up to three slots make equal precedences frequent, which
            // tests that both ways order ties alike.
            const LONG precedence = static_cast<LONG>(Below(3));
            const bool version = Below(2) == 0;
            both([&](IvqSysPropertyBag* bag) {
                bag->SetStringProperty(vqSysAttrTag_DriverExpertName0 + i, name);
                bag->SetStringProperty(vqSysAttrTag_DriverItemId0 + i, item.c_str());
                bag->SetStringProperty(vqSysAttrTag_DriverUserAlias0 + i, item.c_str());
                if (guid == 1) bag->SetGuidProperty(vqSysAttrTag_DriverItemGuid0 + i, GUID{});
                if (guid > 1) bag->SetGuidProperty(vqSysAttrTag_DriverItemGuid0 + i, G(guid));
                bag->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0 + i, precedence);
                if (version) bag->SetUnsignedIntegerProperty(vqSysAttrTag_DriverVersion0 + i, 0x20000u);
            });
            // The lists follow the slot order, so the URI agrees with the slots. None of these
            // names contains a comma or slash, so they are joined without escaping.
            experts += (i == 0 ? u"" : u",") + std::u16string(name);
            items += (i == 0 ? u"" : u",") + item;
        }
        // A bag without slots still gets a URI, because a merge that has to rebuild it fails if
        // the property is missing.
        const std::u16string uri = slots == 0 ? u"//localhost/x/y" : u"//localhost/" + experts + u"/" + items;
        both([&](IvqSysPropertyBag* bag) { bag->SetStringProperty(vqSysAttrTag_ItemURI, uri.c_str()); });
        if (Below(3) == 0) {
            const uint32_t services = 1 + Below(3);
            both([&](IvqSysPropertyBag* bag) {
                bag->SetIntegerProperty(vqSysAttrTag_NumberOfServices, static_cast<LONG>(services));
            });
            for (uint32_t i = 0; i < services; ++i) {
                // Five possible types make repeats within a bag and overlaps between two bags
                // likely.
                const DWORD type = Below(5);
                both([&](IvqSysPropertyBag* bag) {
                    bag->SetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0 + i, type);
                });
            }
        }
        // Plain tags: tag k holds type k % 7, now and then another type.
        for (uint32_t k = 0; k < 14; ++k) {
            // Leaves out about a third of the tags, so a tag can exist in both bags, in one, or in
            // neither.
            if (Below(3) == 0) continue;
            const vqSysAttributeTagID tag = 0x7E000000u + (k << 12);
            // Both bags of a merge normally agree on the type of tag k. About one time in twelve
            // the type is drawn again, which produces the type clashes that make a merge fail
            // part-way.
            const uint32_t type = Below(12) == 0 ? Below(7) : k % 7;
            const uint32_t v = Below(3);
            both([&](IvqSysPropertyBag* bag) {
                IvqSysPropertyBag2* bag2 = nullptr;
                // The UTC timestamp setter belongs to version 2 of the interface. The query adds a
                // reference, which the Release after the switch gives back.
                bag->QueryInterface(IID_IvqSysPropertyBag2, reinterpret_cast<void**>(&bag2));
                switch (type) {
                    case 0:
                        bag->SetBooleanProperty(tag, v == 0 ? FALSE : TRUE);
                        break;
                    case 1:
                        bag->SetIntegerProperty(tag, v == 0 ? -1 : static_cast<LONG>(v));
                        break;
                    case 2:
                        bag->SetUnsignedIntegerProperty(tag, v);
                        break;
                    case 3:
                        bag->SetDoubleProperty(tag, 0.5 * v);
                        break;
                    case 4:
                        bag->SetGuidProperty(tag, v == 0 ? GUID{} : G(v));
                        break;
                    case 5:
                        // The offset k gives the two string tags different choices: k = 5 picks
                        // from "Unknown", "" and "Rack 2", and k = 12 from "Rack 2", "rack 2" and
                        // "Rack 3".
                        bag->SetStringProperty(tag, kTexts[(v + k) % 5]);
                        break;
                    default: {
                        const vqSysAttrTimestampUTC t = {{0, 100u * v, 0, 0}};
                        bag2->SetTimestampPropertyUTC(tag, &t);
                        break;
                    }
                }
                bag2->Release();
            });
        }
        // Marks: cleared, then a few set again.
        both([&](IvqSysPropertyBag* bag) {
            IvqSysPropertyBag2* bag2 = nullptr;
            bag->QueryInterface(IID_IvqSysPropertyBag2, reinterpret_cast<void**>(&bag2));
            // The writes above have left marks of their own, so these are cleared before a known
            // few are set.
            bag2->ClearChangedTags();
            bag2->Release();
        });
        // Steps by 1 to 6, so the first tag is marked in each bag and the others at random. The
        // step is drawn outside the writer, so both bags get the same marks.
        for (uint32_t k = 0; k < 14; k += 1 + Below(6)) {
            const vqSysAttributeTagID tag = 0x7E000000u + (k << 12);
            both([&](IvqSysPropertyBag* bag) {
                IvqSysPropertyBag4* bag4 = nullptr;
                bag->QueryInterface(IID_IvqSysPropertyBag4, reinterpret_cast<void**>(&bag4));
                bag4->SetChangedTag(tag);
                bag4->Release();
            });
        }
    }

    // Every tag with its type, value and mark, as text.
    static std::string Dump(IvqSysPropertyBag4* bag) {
        std::string out;
        // Stays null for an empty bag, as the enumeration then gives no enumerator.
        IvqSysEnumPropertyTag* all = nullptr;
        bag->EnumProperties(&all);
        const std::set<vqSysAttributeTagID> marked = Marked(bag);
        for (vqSysAttributeTagID tag : Tags(all)) {
            vqSysAttributeType type{};
            bag->GetPropertyType(tag, &type);
            out += std::to_string(tag) + ":" + std::to_string(type) + "=" + Get(bag, type, tag);
            out += marked.count(tag) != 0 ? "*;" : ";";
        }
        return out;
    }

    // Starts from a fixed value, so each run draws the same sequence and the round number in a
    // failure message leads back to the same bags.
    uint32_t seed_ = 12345;
};

// Each round fills an own and a foreign pair with the same contents, draws one set of arguments,
// and uses it for both merges. The choices must stay outside the two calls, or the merges would
// not be comparable.
TEST_F(MergeWays, InPlaceAndThroughTheInterfacesAgree) {
    static const vqSysMergeOverwriteMode kModes[] = {vqSysMergeOverwrite_Always, vqSysMergeOverwrite_SourceWins,
                                                     vqSysMergeOverwrite_DestinationStays,
                                                     vqSysMergeOverwrite_Automatic};
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(round);
        ComPtr<IvqSysPropertyBag4> ownSource = NewBag();
        ComPtr<IvqSysPropertyBag4> ownDest = NewBag();
        ComPtr<IvqSysPropertyBag4> foreignSource = ForeignBag::Create(4);
        ComPtr<IvqSysPropertyBag4> foreignDest = ForeignBag::Create(4);
        Fill(ownSource, foreignSource);
        Fill(ownDest, foreignDest);
        const vqSysMergeOverwriteMode mode = kModes[Below(4)];
        const BOOL slotsDone = Below(4) == 0 ? TRUE : FALSE;
        const BOOL clearAll = Below(2) == 0 ? TRUE : FALSE;
        // Names one of the fourteen plain tags and the first service element, so a restricted
        // merge also meets the service list. The array is always passed, but with a count of zero
        // it must have no effect.
        const vqSysAttributeTagID restriction[] = {0x7E000000u + (Below(14) << 12), vqSysAttrTag_ServiceType0};
        const ULONG count = Below(5) == 0 ? 2 : 0;
        // Now and then a bag is merged into itself.
        const bool self = Below(10) == 0;
        // With self set, source and destination are the same object, so the merge reads from the
        // bag that it is writing to.
        IvqSysPropertyBag4* ownFrom = self ? ownDest.Get() : ownSource.Get();
        IvqSysPropertyBag4* foreignFrom = self ? foreignDest.Get() : foreignSource.Get();

        // Asked before the merge, which can change the destination's slots and with them the
        // answer.
        EXPECT_EQ(SelectAutoOverwriteMode(ownFrom, ownDest), SelectAutoOverwriteMode(foreignFrom, foreignDest));
        const HRESULT own = MergeBags(ownFrom, ownDest, mode, count, restriction, slotsDone, clearAll);
        const HRESULT through = MergeBags(foreignFrom, foreignDest, mode, count, restriction, slotsDone, clearAll);
        // Error codes are compared too. A type clash stops both merges, and the comparison below
        // then demands the same half-merged contents.
        EXPECT_EQ(own, through);
        EXPECT_EQ(Dump(ownDest), Dump(ForeignBag::Of(foreignDest)->Inner()));
        // Checks the source side as well, so a merge that changed its source in one of the two
        // ways would be found.
        EXPECT_EQ(Dump(ownFrom), Dump(ForeignBag::Of(foreignFrom)->Inner()));
    }
}

// --- Removing experts' driver slots -------------------------------------------------------

TEST(RemoveExperts, RemovesSlotsAndRebuildsTheItemUri) {
    ComPtr<IvqSysPropertyBag4> bag = SlotBag({{u"a", u"a1", 1, 9}, {u"b", u"b1", 2, 5}});
    // Removing the slot at index 0 forces the other one to move down, which the checks on index 0
    // and index 1 then follow.
    const OLECHAR* names[] = {u"a"};
    ASSERT_EQ(RemoveExpertsFromBag(bag, 1, names), S_OK);
    EXPECT_EQ(Experts(bag), (std::vector<std::u16string>{u"b"}));
    EXPECT_EQ(Str(bag, vqSysAttrTag_ItemURI), u"//localhost/b/b1");
    GUID g{};
    ASSERT_EQ(bag->GetGuidProperty(vqSysAttrTag_DriverItemGuid0, &g), S_OK);
    // The GUID of "b" was made from the number 2, so it has moved together with the name.
    EXPECT_EQ(g.Data1, 2u);
    // The index left free at the end must be emptied as well; lowering the count alone would leave
    // old elements behind.
    EXPECT_FALSE(Has(bag, vqSysAttrTag_DriverExpertName0 + 1));
    EXPECT_FALSE(Has(bag, vqSysAttrTag_DriverItemGuid0 + 1));
}

TEST(RemoveExperts, RefusesUnknownNamesAndRemovingEverySlot) {
    struct Case {
        std::vector<const OLECHAR*> names;
        HRESULT expect;
    };
    // Names are compared with case, and one unknown name is enough to refuse the whole call: "b"
    // exists in the third row but is not removed. Naming every slot gives S_FALSE, which is a
    // success code, so a caller has to test for it separately.
    const Case cases[] = {
        {{u"a", u"b"}, S_FALSE},            // every slot
        {{u"A"}, vqSysErr_ExpertNotFound},  // no slot of that exact name
        {{u"b", u"zz"}, vqSysErr_ExpertNotFound},
    };
    for (const Case& c : cases) {
        ComPtr<IvqSysPropertyBag4> bag = SlotBag({{u"a", u"a1", 1, 9}, {u"b", u"b1", 2, 5}});
        EXPECT_EQ(RemoveExpertsFromBag(bag, static_cast<ULONG>(c.names.size()), c.names.data()), c.expect);
        // A refused call must leave the slots as they were, so the names are checked before
        // anything is removed.
        EXPECT_EQ(Experts(bag), (std::vector<std::u16string>{u"a", u"b"}));
    }
    // Slots "a" and "A": the name "a" matches one slot exactly, and the removal, which ignores
    // case, would take both: nothing is changed.
    ComPtr<IvqSysPropertyBag4> bag = SlotBag({{u"a", u"a1", 1, 9}, {u"A", u"a2", 2, 5}});
    const OLECHAR* lower[] = {u"a"};
    EXPECT_EQ(RemoveExpertsFromBag(bag, 1, lower), S_FALSE);
    EXPECT_EQ(Experts(bag), (std::vector<std::u16string>{u"a", u"A"}));
    EXPECT_EQ(Str(bag, vqSysAttrTag_ItemURI), u"//localhost/a,A/a1,a2");
    // The same name given twice still leaves the other slot.
    ComPtr<IvqSysPropertyBag4> twice = SlotBag({{u"a", u"a1", 1, 9}, {u"b", u"b1", 2, 5}});
    // Two names for two slots, yet only one slot matches. Comparing the number of names with the
    // number of slots would wrongly refuse this.
    const OLECHAR* repeated[] = {u"a", u"a"};
    EXPECT_EQ(RemoveExpertsFromBag(twice, 2, repeated), S_OK);
    EXPECT_EQ(Experts(twice), (std::vector<std::u16string>{u"b"}));
}

TEST(RemoveExperts, MovedSlotKeepsNothingOfTheRemovedOne) {
    // Slot 1 has no GUID, precedence, version or flag; after slot 0 is removed it moves down
    // and must not take slot 0's.
    ComPtr<IvqSysPropertyBag4> bag = SlotBag({{u"a", u"a1", 1, 9}, {u"b", u"b1", 0, INT32_MIN}});
    // Together with its GUID and precedence, slot 0 now has the four elements that slot 1 lacks,
    // so each would be left at index 0 by a move that copies only what exists.
    bag->SetUnsignedIntegerProperty(vqSysAttrTag_DriverVersion0, 0x30000u);
    bag->SetBooleanProperty(vqSysAttrTag_DriverFlag0, TRUE);
    const OLECHAR* names[] = {u"a"};
    ASSERT_EQ(RemoveExpertsFromBag(bag, 1, names), S_OK);
    EXPECT_EQ(Experts(bag), (std::vector<std::u16string>{u"b"}));
    // The first tag of each array is the element at index 0, where "b" is now. It must be absent,
    // and not merely zero.
    for (vqSysAttributeTagID base : {vqSysAttrTag_DriverItemGuid0, vqSysAttrTag_DriverPrecedence0,
                                     vqSysAttrTag_DriverVersion0, vqSysAttrTag_DriverFlag0}) {
        EXPECT_FALSE(Has(bag, base)) << std::hex << base;
    }
    EXPECT_EQ(Str(bag, vqSysAttrTag_ItemURI), u"//localhost/b/b1");
}

}  // namespace
