// The attribute tag table: one row per system attribute, rows that agree with themselves (a
// default of the row's type, arrays counted by Integer tags, stages for every tag that is read),
// and lookups by attribute.
#include <gtest/gtest.h>

#include <set>

#include "framework/AttributeTagTable.h"

namespace {

using namespace zr::framework;

// Gives the attribute type that a default of the given kind must have, so that
// RowsAgreeWithThemselves can compare it with the row's own type. ExpertName shares the case of
// String, because that default is text too. None leaves the switch and yields k_TypeNotFixed.
vqSysAttributeType TypeOfDefault(DefaultKind kind) {
    switch (kind) {
        case DefaultKind::Boolean:
            return vqSysAttrType_Boolean;
        case DefaultKind::Integer:
            return vqSysAttrType_Integer;
        case DefaultKind::UnsignedInteger:
            return vqSysAttrType_UnsignedInteger;
        case DefaultKind::NullGuid:
            return vqSysAttrType_GUID;
        case DefaultKind::String:
        case DefaultKind::ExpertName:
            return vqSysAttrType_String;
        case DefaultKind::None:
            break;
    }
    return k_TypeNotFixed;
}

TEST(AttributeTagTable, RowsAgreeWithThemselves) {
    // Every tag constant of the public header but vqSysAttrTag_MaxArrayIndex.
    EXPECT_EQ(AttributeTags().size, 94u);

    std::set<vqSysAttributeTagID> slotArrays;
    std::set<vqSysAttributeTagID> bookkeeping;
    for (const AttributeTagRule& row : AttributeTags()) {
        SCOPED_TRACE(row.name);
        // The comparison is by address, so the lookup must hand back this very row and not a copy.
        // It also catches a tag listed twice: a lookup gives one address for a tag, and the other
        // row would fail.
        EXPECT_EQ(FindAttributeTag(row.tag), &row);
        if (row.defaultValue.kind != DefaultKind::None) {
            EXPECT_EQ(TypeOfDefault(row.defaultValue.kind), row.type);
            EXPECT_NE(row.requirement, Requirement::Always);
        }
        // Holds in both directions: a NotRead row has no stage bit, and a row with another
        // requirement has at least one.
        EXPECT_EQ(row.requirement == Requirement::NotRead, row.stages == 0);
        if (row.onlyWithServices) {
            EXPECT_EQ(row.stages, Stage(4));
        }
        if (row.array != ArrayRule::None) {
            const AttributeTagRule* count = FindAttributeTag(row.countTag);
            // Ends the test on failure, because count is dereferenced right after it.
            ASSERT_NE(count, nullptr);
            EXPECT_EQ(count->type, vqSysAttrType_Integer);
        }
        if (row.array == ArrayRule::SlotArray) {
            EXPECT_EQ(row.countTag, vqSysAttrTag_NumberOfDrivers);
            EXPECT_NE(row.stages & Stage(6), 0);
            slotArrays.insert(row.tag);
        }
        if (row.bookkeeping) bookkeeping.insert(row.tag);
    }
    const std::set<vqSysAttributeTagID> slots = {
        vqSysAttrTag_DriverItemId0,   vqSysAttrTag_DriverExpertName0, vqSysAttrTag_DriverUserAlias0,
        vqSysAttrTag_DriverItemGuid0, vqSysAttrTag_DriverPrecedence0, vqSysAttrTag_DriverVersion0,
        vqSysAttrTag_DriverFlag0};
    EXPECT_EQ(slotArrays, slots);
    std::set<vqSysAttributeTagID> groups = slots;
    groups.insert({vqSysAttrTag_ItemURI, vqSysAttrTag_NumberOfDrivers, vqSysAttrTag_NumberOfServices,
                   vqSysAttrTag_ServiceType0});
    // The seven slot arrays and the four tags added above make eleven rows. Set equality fails for
    // a row flagged by mistake as well as for one that lost its flag.
    EXPECT_EQ(bookkeeping, groups);
}

TEST(AttributeTagTable, LooksUpAttributesOnly) {
    const AttributeTagRule* version = FindAttributeTag(vqSysAttrTag_DriverVersion0);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version->name, "vqSysAttrTag_DriverVersion0");
    EXPECT_EQ(version->type, vqSysAttrType_UnsignedInteger);
    EXPECT_EQ(version->defaultValue.number, 0x00010000);

    // The table keeps only element 0 of an array, so the tag plus 1 has no row although it is a
    // valid element.
    EXPECT_EQ(FindAttributeTag(vqSysAttrTag_DriverVersion0 + 1), nullptr);  // an element
    EXPECT_EQ(FindAttributeTag(0x01050000u), nullptr);                      // not an attribute
    EXPECT_EQ(FindAttributeTag(0x02001000u), nullptr);                      // another group
    EXPECT_EQ(FindAttributeTag(vqSysAttrTag_Tag059)->type, k_TypeNotFixed);
}

}  // namespace
