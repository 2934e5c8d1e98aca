// The two forms of a point in time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "property/CvqPropertyValue.h"

namespace {

// Pins the process to UTC before each test, since the expected hours below, such as 12 for
// kNoonPlus10, are UTC hours. Nothing restores TZ afterwards.
class Timestamps : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
};

// Words 0 and 1 hold the high and low halves of the seconds, words 2 and 3 those of a fraction
// counted in 2^-64 seconds. A fraction of 1 << 63 gives word 2 = 0x80000000 and word 3 = 0, which
// is half a second.
vqSysAttrTimestampUTC Utc(uint64_t secondsSince1904, uint64_t fraction) {
    return {{uint32_t(secondsSince1904 >> 32), uint32_t(secondsSince1904), uint32_t(fraction >> 32),
             uint32_t(fraction)}};
}

// Seconds from 1904-01-01 to 1970-01-01: 66 years with 17 leap days are 24107 days, times 86400.
constexpr uint64_t kBias = 2082844800ull;
// 2023-06-01 12:00:10 UTC.
constexpr uint64_t kNoonPlus10 = kBias + 1685620810ull;

TEST_F(Timestamps, UnsetValuesMapToEachOther) {
    // Nonzero words show that the conversion really writes the zeros.
    vqSysAttrTimestampUTC utc = {{1, 2, 3, 4}};
    const vqSysAttrTimestamp unset = {-1, -1, -1, -1, -1, -1};
    TimestampToTimestampUTC(&unset, &utc);
    EXPECT_EQ(utc.Words[0] | utc.Words[1] | utc.Words[2] | utc.Words[3], 0u);
    const vqSysAttrTimestamp old = {1903, 12, 31, 23, 59, 59};
    utc = {{1, 2, 3, 4}};
    TimestampToTimestampUTC(&old, &utc);
    EXPECT_EQ(utc.Words[1], 0u);

    vqSysAttrTimestamp cal = {1, 1, 1, 1, 1, 1};
    TimestampUTCToTimestamp(&GetUTCTimestampEpoch(), &cal);
    EXPECT_EQ(cal.Year, -1);
    EXPECT_EQ(cal.Month, -1);
    EXPECT_EQ(cal.Second, -1);
}

// 10.5 goes down to 10 and 11.5 up to 12; rounding halves up would give 11 for the first.
TEST_F(Timestamps, HalfSecondsRoundToEven) {
    struct Case {
        uint64_t seconds;
        int expectedSecond;
    } cases[] = {{kNoonPlus10, 10}, {kNoonPlus10 + 1, 12}};
    for (const Case& c : cases) {
        const vqSysAttrTimestampUTC utc = Utc(c.seconds, 1ull << 63);  // x.5 seconds
        vqSysAttrTimestamp cal{};
        TimestampUTCToTimestamp(&utc, &cal);
        EXPECT_EQ(cal.Second, c.expectedSecond);
        EXPECT_EQ(cal.Minute, 0);
        EXPECT_EQ(cal.Hour, 12);
    }
}

TEST_F(Timestamps, CalendarRoundTripAndNormalisation) {
    const vqSysAttrTimestamp cal = {2023, 6, 1, 12, 0, 10};
    vqSysAttrTimestampUTC utc{};
    TimestampToTimestampUTC(&cal, &utc);
    EXPECT_EQ((uint64_t(utc.Words[0]) << 32) | utc.Words[1], kNoonPlus10);
    EXPECT_EQ(utc.Words[2] | utc.Words[3], 0u);
    vqSysAttrTimestamp back{};
    TimestampUTCToTimestamp(&utc, &back);
    EXPECT_EQ(back.Year, 2023);
    EXPECT_EQ(back.Month, 6);
    EXPECT_EQ(back.Day, 1);
    EXPECT_EQ(back.Hour, 12);
    EXPECT_EQ(back.Second, 10);

    // Month 13 of 2022 carries over into January 2023 instead of being refused.
    const vqSysAttrTimestamp month13 = {2022, 13, 1, 0, 0, 0};
    TimestampToTimestampUTC(&month13, &utc);
    TimestampUTCToTimestamp(&utc, &back);
    EXPECT_EQ(back.Year, 2023);
    EXPECT_EQ(back.Month, 1);
}

TEST(PropertyValue, CellsKnowTheirType) {
    CvqTemplatePropertyValue<LONG> i(5);
    CvqPropertyValue* cell = &i;
    EXPECT_EQ(cell->GetType(), vqSysAttrType_Integer);
    EXPECT_NE(CvqTemplatePropertyValue<LONG>::From(cell), nullptr);
    // Signed and unsigned cells are distinct types, so asking for the wrong one gives null.
    EXPECT_EQ(CvqTemplatePropertyValue<DWORD>::From(cell), nullptr);
    CvqTemplatePropertyValue<CzrBStr> s{CzrBStr(u"text")};
    EXPECT_EQ(s.GetType(), vqSysAttrType_String);
    s.SetValue(CzrBStr());
    EXPECT_EQ(s.GetValue().get(), nullptr);
}

}  // namespace
