// Bag merging: the per-tag rule of every attribute type in every overwrite mode, service
// types, driver slots and the item URI, the automatic mode, changed marks, and the removal of
// experts' driver slots.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "property/BagMerge.h"
#include "tests/support/BagFixtures.h"

namespace {

using namespace bagfixtures;
using zr::property::MergeBags;
using zr::property::RemoveExpertsFromBag;
using zr::property::SelectAutoOverwriteMode;

constexpr vqSysAttributeTagID kTag = vqSysAttrTag_Int024;  // any tag: the type comes from the value

enum State { Absent, Ph, A, B };
const char* const kStateNames[] = {"absent", "placeholder", "A", "B"};

// Writes value `s` of attribute type `type` (Absent writes nothing). Boolean has no B.
void Put(IvqSysPropertyBag4* bag, vqSysAttributeType type, State s) {
    if (s == Absent) return;
    const int v = s == Ph ? 0 : (s == A ? 1 : 2);
    switch (type) {
        case vqSysAttrType_Boolean:
            bag->SetBooleanProperty(kTag, v == 0 ? FALSE : TRUE);
            break;
        case vqSysAttrType_Integer:
            bag->SetIntegerProperty(kTag, v == 0 ? -1 : 4 + v);
            break;
        case vqSysAttrType_UnsignedInteger:
            bag->SetUnsignedIntegerProperty(kTag, v == 0 ? 0 : 4 + v);
            break;
        case vqSysAttrType_Double:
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
std::string Get(IvqSysPropertyBag4* bag, vqSysAttributeType type) {
    BOOL b = 0;
    LONG i = 0;
    DWORD u = 0;
    double d = 0;
    GUID g{};
    vqSysAttrTimestampUTC t{};
    switch (type) {
        case vqSysAttrType_Boolean:
            return SUCCEEDED(bag->GetBooleanProperty(kTag, &b)) ? std::to_string(b) : "absent";
        case vqSysAttrType_Integer:
            return SUCCEEDED(bag->GetIntegerProperty(kTag, &i)) ? std::to_string(i) : "absent";
        case vqSysAttrType_UnsignedInteger:
            return SUCCEEDED(bag->GetUnsignedIntegerProperty(kTag, &u)) ? std::to_string(u) : "absent";
        case vqSysAttrType_Double:
            return SUCCEEDED(bag->GetDoubleProperty(kTag, &d)) ? std::to_string(d) : "absent";
        case vqSysAttrType_GUID:
            return SUCCEEDED(bag->GetGuidProperty(kTag, &g)) ? std::to_string(g.Data1) : "absent";
        case vqSysAttrType_String: {
            const std::u16string s = Str(bag, kTag);
            return std::string(s.begin(), s.end());
        }
        case vqSysAttrType_Timestamp:
            return SUCCEEDED(bag->GetTimestampPropertyUTC(kTag, &t)) ? std::to_string(t.Words[1]) : "absent";
    }
    return "?";
}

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

TEST(BagMerge, PerTagRuleForEveryTypeAndMode) {
    for (int t = vqSysAttrType_Boolean; t <= vqSysAttrType_Timestamp; ++t) {
        const auto type = static_cast<vqSysAttributeType>(t);
        for (const RuleCase& c : kRules) {
            if (type == vqSysAttrType_Boolean && (c.dest == B || c.source == B)) continue;
            SCOPED_TRACE("type " + std::to_string(t) + ", mode " + std::to_string(c.mode) + ", destination " +
                         kStateNames[c.dest] + ", source " + kStateNames[c.source]);
            ComPtr<IvqSysPropertyBag4> source = NewBag();
            ComPtr<IvqSysPropertyBag4> dest = NewBag();
            ComPtr<IvqSysPropertyBag4> sourceCopy = NewBag();
            ComPtr<IvqSysPropertyBag4> destCopy = NewBag();
            Put(source, type, c.source);
            Put(sourceCopy, type, c.source);
            Put(dest, type, c.dest);
            Put(destCopy, type, c.dest);
            ASSERT_EQ(MergeBags(source, dest, c.mode, 0, nullptr, TRUE, TRUE), S_OK);
            const bool isDouble = type == vqSysAttrType_Double;
            const char winner = isDouble ? c.winnerDouble : c.winner;
            const bool conflict = isDouble ? c.conflictDouble : c.conflict;
            EXPECT_EQ(Get(dest, type), Get(winner == 'S' ? sourceCopy : destCopy, type));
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
    auto services = [](std::initializer_list<DWORD> types) {
        ComPtr<IvqSysPropertyBag4> bag = NewBag();
        bag->SetIntegerProperty(vqSysAttrTag_NumberOfServices, static_cast<LONG>(types.size()));
        uint32_t i = 0;
        for (DWORD t : types) bag->SetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0 + i++, t);
        return bag;
    };
    auto read = [](IvqSysPropertyBag4* bag) {
        std::vector<DWORD> types;
        for (LONG i = 0; i < Int(bag, vqSysAttrTag_NumberOfServices, 0); ++i) {
            DWORD t = 0;
            bag->GetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0 + i, &t);
            types.push_back(t);
        }
        return types;
    };
    ComPtr<IvqSysPropertyBag4> dest = services({2, 7});
    ASSERT_EQ(MergeBags(services({4, 2}), dest, vqSysMergeOverwrite_DestinationStays, 0, nullptr, TRUE, TRUE),
              S_OK);
    EXPECT_EQ(read(dest), (std::vector<DWORD>{2, 4, 7}));
    EXPECT_FALSE(Has(dest, vqSysAttrTag_MergeConflictTag));

    ComPtr<IvqSysPropertyBag4> overwritten = services({2, 7, 9});
    ASSERT_EQ(MergeBags(services({4, 2}), overwritten, vqSysMergeOverwrite_Always, 0, nullptr, TRUE, TRUE),
              S_OK);
    EXPECT_EQ(read(overwritten), (std::vector<DWORD>{4, 2}));  // element by element; element 2 stays
    DWORD third = 0;
    EXPECT_EQ(overwritten->GetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0 + 2, &third), S_OK);
    EXPECT_EQ(third, 9u);
}

TEST(BagMerge, DriverSlotsAreCarriedOverSortedAndNamedInTheItemUri) {
    ComPtr<IvqSysPropertyBag4> dest = SlotBag({{u"low", u"l1", 1, 1}});
    ComPtr<IvqSysPropertyBag4> source = SlotBag({{u"high", u"h,1", 2, 9}, {u"low", u"l2", 3, 1}});
    source->SetUnsignedIntegerProperty(vqSysAttrTag_DriverVersion0, 0x20000u);
    ASSERT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, FALSE, TRUE), S_OK);
    EXPECT_EQ(Experts(dest), (std::vector<std::u16string>{u"high", u"low"}));
    EXPECT_EQ(Str(dest, vqSysAttrTag_DriverItemId0 + 1),
              u"l2");  // the existing slot took the source's values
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
    for (int level : {1, 2, 3, 4, 0}) {
        SCOPED_TRACE(level);
        ComPtr<IvqSysPropertyBag4> dest = level == 0 ? NewBag() : ForeignBag::Create(level);
        SetSlots(dest, {{u"mid", u"m1", 1, 5}});
        ComPtr<IvqSysPropertyBag4> source = SlotBag({{u"high", u"h/1", 2, 9}, {u"low", u"l1", 3, 1}});
        source->SetStringProperty(vqSysAttrTag_VendorName, u"Vendor");
        ASSERT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, FALSE, TRUE), S_OK);
        IvqSysPropertyBag4* inner = level == 0 ? dest.Get() : ForeignBag::Of(dest)->Inner();
        EXPECT_EQ(Experts(inner), (std::vector<std::u16string>{u"high", u"mid", u"low"}));
        EXPECT_EQ(Str(inner, vqSysAttrTag_ItemURI), u"//localhost/high,mid,low/h%2F1,m1,l1");
        EXPECT_EQ(Str(inner, vqSysAttrTag_VendorName), u"Vendor");
        EXPECT_EQ(inner->ReleaseBatchLock(), E_FAIL);
        EXPECT_EQ(Marked(inner).empty(), level != 1);  // version 1 alone keeps its marks
    }
}

TEST(BagMerge, NewSlotIsExactlyTheSourceSlot) {
    // Stale elements at the index the new slot takes do not survive in it.
    ComPtr<IvqSysPropertyBag4> dest = SlotBag({{u"a", u"a1", 1, 5}});
    dest->SetGuidProperty(vqSysAttrTag_DriverItemGuid0 + 1, G(77));
    dest->SetBooleanProperty(vqSysAttrTag_DriverFlag0 + 1, TRUE);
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
    }
}

TEST(BagMerge, ChangedMarks) {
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
    ASSERT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, TRUE), S_OK);
    EXPECT_TRUE(Marked(dest).empty());
    // Otherwise the merged tags lose their marks and the others keep them, through
    // ClearChangedTag (version 4) or by writing the values back (version 2 alone).
    for (int level : {4, 2}) {
        SCOPED_TRACE(level);
        bags(level, source, dest);
        ASSERT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, FALSE), S_OK);
        EXPECT_EQ(Marked(dest),
                  (std::set<vqSysAttributeTagID>{vqSysAttrTag_String02C, vqSysAttrTag_UInt040}));
        EXPECT_EQ(Str(dest, vqSysAttrTag_String02C), u"kept");
        EXPECT_EQ(Int(dest, vqSysAttrTag_Int030), 1);
    }
    // Version 1 alone: the marks stay as they were.
    bags(1, source, dest);
    ASSERT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, FALSE), S_OK);
    EXPECT_EQ(Marked(ForeignBag::Of(dest)->Inner()).size(), 3u);
}

TEST(BagMerge, EmptyBagsHaveNoTagsToMerge) {
    // An empty bag's enumerations answer S_FALSE without an enumerator: nothing to merge, and
    // no mark to restore.
    ComPtr<IvqSysPropertyBag4> dest = NewBag();
    EXPECT_EQ(MergeBags(NewBag(), dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, TRUE), S_OK);
    ComPtr<IvqSysPropertyBag4> dest2 = ForeignBag::Create(2);
    EXPECT_EQ(MergeBags(NewBag(), dest2, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, FALSE), S_OK);
    IvqSysEnumPropertyTag* tags = nullptr;
    EXPECT_EQ(dest->EnumProperties(&tags), S_FALSE);
    EXPECT_EQ(tags, nullptr);
}

TEST(BagMerge, FailurePartWayStillHandlesTheMarks) {
    ComPtr<IvqSysPropertyBag4> source = NewBag();
    ComPtr<IvqSysPropertyBag4> dest = NewBag();
    source->SetIntegerProperty(vqSysAttrTag_Int030, 1);
    source->SetIntegerProperty(vqSysAttrTag_Int031, 1);  // a String in the destination
    source->SetIntegerProperty(vqSysAttrTag_Int032, 1);
    dest->SetStringProperty(vqSysAttrTag_Int031, u"other type");
    EXPECT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, TRUE),
              vqSysErr_PropertyTypeMismatch);
    EXPECT_EQ(Int(dest, vqSysAttrTag_Int030), 1);  // written before the failure
    EXPECT_FALSE(Has(dest, vqSysAttrTag_Int032));  // never reached
    EXPECT_TRUE(Marked(dest).empty());
}

TEST(BagMerge, RestrictedToListedTagsAndTheirArrays) {
    ComPtr<IvqSysPropertyBag4> source = NewBag();
    ComPtr<IvqSysPropertyBag4> dest = NewBag();
    source->SetIntegerProperty(vqSysAttrTag_Int030, 1);
    source->SetIntegerProperty(vqSysAttrTag_Int031, 1);
    source->SetIntegerProperty(vqSysAttrTag_Int031 + 3, 1);
    source->SetIntegerProperty(vqSysAttrTag_Int032 + 1, 1);
    const vqSysAttributeTagID tags[] = {vqSysAttrTag_Int031, vqSysAttrTag_Int032 + 1};
    ASSERT_EQ(MergeBags(source, dest, vqSysMergeOverwrite_Always, 2, tags, TRUE, TRUE), S_OK);
    EXPECT_FALSE(Has(dest, vqSysAttrTag_Int030));
    EXPECT_TRUE(Has(dest, vqSysAttrTag_Int031));
    EXPECT_TRUE(Has(dest, vqSysAttrTag_Int031 + 3));
    EXPECT_TRUE(Has(dest, vqSysAttrTag_Int032 + 1));
}

TEST(BagMerge, TimestampsOfBagsWithoutTheUtcForm) {
    const vqSysAttrTimestamp calendar = {2020, 5, 6, 7, 8, 9};
    // Neither bag offers version 2: the calendar form is merged.
    ComPtr<IvqSysPropertyBag4> source = ForeignBag::Create(1);
    ComPtr<IvqSysPropertyBag4> dest = ForeignBag::Create(1);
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
    ASSERT_EQ(MergeBags(modern, old, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, TRUE), S_OK);
    EXPECT_FALSE(Has(old, vqSysAttrTag_Timestamp011));
    // Only the destination offers it: the calendar form is converted.
    ComPtr<IvqSysPropertyBag4> target = NewBag();
    ASSERT_EQ(MergeBags(source, target, vqSysMergeOverwrite_SourceWins, 0, nullptr, TRUE, TRUE), S_OK);
    ASSERT_EQ(target->GetTimestampProperty(vqSysAttrTag_Timestamp011, &got), S_OK);
    EXPECT_EQ(got.Minute, 8);
}

// --- Removing experts' driver slots -------------------------------------------------------

TEST(RemoveExperts, RemovesSlotsAndRebuildsTheItemUri) {
    ComPtr<IvqSysPropertyBag4> bag = SlotBag({{u"a", u"a1", 1, 9}, {u"b", u"b1", 2, 5}});
    const OLECHAR* names[] = {u"a"};
    ASSERT_EQ(RemoveExpertsFromBag(bag, 1, names), S_OK);
    EXPECT_EQ(Experts(bag), (std::vector<std::u16string>{u"b"}));
    EXPECT_EQ(Str(bag, vqSysAttrTag_ItemURI), u"//localhost/b/b1");
    GUID g{};
    ASSERT_EQ(bag->GetGuidProperty(vqSysAttrTag_DriverItemGuid0, &g), S_OK);
    EXPECT_EQ(g.Data1, 2u);
    EXPECT_FALSE(Has(bag, vqSysAttrTag_DriverExpertName0 + 1));
    EXPECT_FALSE(Has(bag, vqSysAttrTag_DriverItemGuid0 + 1));
}

TEST(RemoveExperts, RefusesUnknownNamesAndRemovingEverySlot) {
    struct Case {
        std::vector<const OLECHAR*> names;
        HRESULT expect;
    };
    const Case cases[] = {
        {{u"a", u"b"}, S_FALSE},            // every slot
        {{u"A"}, vqSysErr_ExpertNotFound},  // no slot of that exact name
        {{u"b", u"zz"}, vqSysErr_ExpertNotFound},
    };
    for (const Case& c : cases) {
        ComPtr<IvqSysPropertyBag4> bag = SlotBag({{u"a", u"a1", 1, 9}, {u"b", u"b1", 2, 5}});
        EXPECT_EQ(RemoveExpertsFromBag(bag, static_cast<ULONG>(c.names.size()), c.names.data()), c.expect);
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
    const OLECHAR* repeated[] = {u"a", u"a"};
    EXPECT_EQ(RemoveExpertsFromBag(twice, 2, repeated), S_OK);
    EXPECT_EQ(Experts(twice), (std::vector<std::u16string>{u"b"}));
}

TEST(RemoveExperts, MovedSlotKeepsNothingOfTheRemovedOne) {
    // Slot 1 has no GUID, precedence, version or flag; after slot 0 is removed it moves down
    // and must not take slot 0's.
    ComPtr<IvqSysPropertyBag4> bag = SlotBag({{u"a", u"a1", 1, 9}, {u"b", u"b1", 0, INT32_MIN}});
    bag->SetUnsignedIntegerProperty(vqSysAttrTag_DriverVersion0, 0x30000u);
    bag->SetBooleanProperty(vqSysAttrTag_DriverFlag0, TRUE);
    const OLECHAR* names[] = {u"a"};
    ASSERT_EQ(RemoveExpertsFromBag(bag, 1, names), S_OK);
    EXPECT_EQ(Experts(bag), (std::vector<std::u16string>{u"b"}));
    for (vqSysAttributeTagID base : {vqSysAttrTag_DriverItemGuid0, vqSysAttrTag_DriverPrecedence0,
                                     vqSysAttrTag_DriverVersion0, vqSysAttrTag_DriverFlag0}) {
        EXPECT_FALSE(Has(bag, base)) << std::hex << base;
    }
    EXPECT_EQ(Str(bag, vqSysAttrTag_ItemURI), u"//localhost/b/b1");
}

}  // namespace
