// Calendar breakdown of times and their text form, under fixed time zones.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <clocale>
#include <string>

#include "kel/AbsTime.h"
#include "kel/osdep/AbsTimeToString.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

// k_1970_TO_1904_BIAS plus seconds and a fraction.
AbsTime Unix(int64_t s, double fraction = 0.0) {
    // Starts at the bias so that s counts from 1970, as Unix times do. The whole seconds are added
    // as an integer and only the fraction as a double, which keeps the large count out of floating
    // point.
    AbsTime t(k_1970_TO_1904_BIAS);
    t += AbsTime(AbsTimeFromSeconds(), s);
    if (fraction != 0.0) t += AbsTime(fraction);
    return t;
}

std::u16string Text(const WideString& s) {
    return std::u16string(s.c_str(), s.length());
}

// 1700000000 is 2023-11-14 22:13:20 UTC.
const AbsTime kNovember = Unix(1700000000);

class AbsTimeText : public ::testing::Test {
protected:
    void SetUp() override { SetZone("ZRT-2"); }  // two hours east of UTC, no daylight saving
    // Changes the zone of the whole process; tzset makes the C library take up the new TZ value.
    // SetUp sets the zone again before each test, so a test may switch to another one without
    // affecting the next.
    static void SetZone(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // Runs the conversion on a string that already holds text, so an empty result shows that the
    // old content was really replaced. The defaults put the date first, add no suffix and use a
    // point before the fraction.
    static std::u16string Format(const AbsTime& t, const char16_t* date, const char16_t* time,
                                 uint32_t digits, int32_t local, int32_t timeFirst = 0,
                                 const char16_t* suffix = nullptr, int32_t separatorMode = 1) {
        WideString out(u"stale");
        AbsTimeToString(out, t, date, time, digits, local, timeFirst, suffix, separatorMode);
        return Text(out);
    }
};

TEST_F(AbsTimeText, UTCBreakdown) {
    tm parts{};
    // A value the call must overwrite: the check for -1 below would not notice an untouched field
    // if it started out as -1.
    parts.tm_isdst = 5;
    AbsTimeToUTCDateTime(parts, kNovember, true);
    // tm counts years from 1900 and months from 0, so 123 and 10 stand for November 2023. The day
    // of the year also starts at 0: November 14 is the 318th day and gives 317.
    EXPECT_EQ(parts.tm_year, 123);
    EXPECT_EQ(parts.tm_mon, 10);
    EXPECT_EQ(parts.tm_mday, 14);
    EXPECT_EQ(parts.tm_hour, 22);
    EXPECT_EQ(parts.tm_min, 13);
    EXPECT_EQ(parts.tm_sec, 20);
    EXPECT_EQ(parts.tm_wday, 2);
    EXPECT_EQ(parts.tm_yday, 317);
    EXPECT_EQ(parts.tm_isdst, -1);

    // Whole seconds round to nearest, ties to even; otherwise the seconds are truncated.
    struct Case {
        double fraction;
        bool whole;
        int sec;
    };
    // 20.5 lies midway and goes to the even 20, while 21.5 in the check after the loop goes to 22.
    // Rounding halves up would give 21 for the first.
    const Case cases[] = {{0.5, true, 20}, {0.75, true, 21}, {0.25, true, 20}, {0.75, false, 20}};
    for (const Case& c : cases) {
        AbsTimeToUTCDateTime(parts, Unix(1700000000, c.fraction), c.whole);
        EXPECT_EQ(parts.tm_sec, c.sec) << c.fraction;
    }
    AbsTimeToUTCDateTime(parts, Unix(1700000001, 0.5), true);
    EXPECT_EQ(parts.tm_sec, 22);
}

TEST_F(AbsTimeText, TimeTIsAnUnsigned32BitCount) {
    // Past 2038 the count still reads forward ...
    tm parts{};
    AbsTimeToUTCDateTime(parts, Unix(3000000000), true);
    EXPECT_EQ(parts.tm_year, 165);  // 2065-01-24 05:20:00
    EXPECT_EQ(parts.tm_mon, 0);
    EXPECT_EQ(parts.tm_mday, 24);
    EXPECT_EQ(parts.tm_hour, 5);
    // ... and one second before 1970 is its last value, 2106-02-07 06:28:15.
    AbsTimeToUTCDateTime(parts, Unix(-1), true);
    EXPECT_EQ(parts.tm_year, 206);
    EXPECT_EQ(parts.tm_mon, 1);
    EXPECT_EQ(parts.tm_mday, 7);
    EXPECT_EQ(parts.tm_hour, 6);
    EXPECT_EQ(parts.tm_min, 28);
    EXPECT_EQ(parts.tm_sec, 15);
    // The same last value passed directly as a count, with no conversion from an AbsTime.
    TimeTToUTCDateTime(0xFFFFFFFFu, parts);
    EXPECT_EQ(parts.tm_year, 206);
    TimeTToLocalDateTime(0u, parts);
    EXPECT_EQ(parts.tm_year, 70);
    // Count 0 is midnight UTC, which is 02:00 in the zone set by SetUp.
    EXPECT_EQ(parts.tm_hour, 2);
}

TEST_F(AbsTimeText, LocalBreakdownFollowsTheZone) {
    tm parts{};
    AbsTimeToLocalDateTime(parts, kNovember, true);
    // 22:13 UTC plus two hours is 00:13 on the next day, so the date changes along with the hour.
    EXPECT_EQ(parts.tm_mday, 15);
    EXPECT_EQ(parts.tm_hour, 0);
    EXPECT_EQ(parts.tm_isdst, 0);

    // One hour east of UTC, with daylight saving from the last Sunday in March to the last Sunday
    // in October. The July time therefore gets two hours, 04:26 to 06:26, and the November time
    // one, 22:13 to 23:13.
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    AbsTimeToLocalDateTime(parts, Unix(1690000000), true);  // 2023-07-22 04:26:40 UTC
    EXPECT_EQ(parts.tm_hour, 6);
    EXPECT_EQ(parts.tm_isdst, 1);
    AbsTimeToLocalDateTime(parts, kNovember, true);
    EXPECT_EQ(parts.tm_hour, 23);
    EXPECT_EQ(parts.tm_isdst, 0);
}

TEST_F(AbsTimeText, Composition) {
    struct Case {
        const char16_t* date;
        const char16_t* time;
        int32_t local;
        int32_t timeFirst;
        const char16_t* suffix;
        const char16_t* expected;
    };
    // A space joins the date and the time only when both have text, so an empty format leaves no
    // stray space at either end. The suffix belongs to the time and moves with it: with the time
    // first it stands between the two, as in "00:13 local 15.11.2023".
    const Case cases[] = {
        {u"%Y%m%d", u"%H%M%S", 1, 0, nullptr, u"20231115 001320"},
        {u"%Y%m%d", u"%H%M%S", 0, 0, nullptr, u"20231114 221320"},
        {u"%Y%m%d", u"%H%M%S", 0, 1, nullptr, u"221320 20231114"},
        {u"", u"%H:%M:%S", 0, 0, nullptr, u"22:13:20"},
        {u"", u"%H:%M:%S", 0, 1, nullptr, u"22:13:20"},
        {u"%Y-%m-%d", u"", 0, 0, nullptr, u"2023-11-14"},
        {u"%Y-%m-%d", u"", 0, 1, nullptr, u"2023-11-14"},
        {u"", u"", 0, 0, nullptr, u""},
        {u"%d.%m.%Y", u"%H:%M", 0, 0, u"UTC", u"14.11.2023 22:13 UTC"},
        {u"%d.%m.%Y", u"%H:%M", 1, 1, u"local", u"00:13 local 15.11.2023"},
        {u"%d.%m.%Y", u"%H:%M", 0, 0, u"", u"14.11.2023 22:13"},
        {u"%d.%m.%Y", u"", 0, 0, u"UTC", u"14.11.2023"},  // no time, no suffix
        {u"%Y %%", u"%H\u00E9", 0, 0, nullptr, u"2023 % 22\u00E9"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(Format(kNovember, c.date, c.time, 0, c.local, c.timeFirst, c.suffix), c.expected)
            << "case " << i;
    }
}

TEST_F(AbsTimeText, FractionDigits) {
    struct Case {
        AbsTime t;
        const char16_t* time;
        uint32_t digits;
        // Chooses the character before the fraction: 1 is a point, 2 a comma and 0 whatever the
        // locale uses.
        int32_t separatorMode;
        const char16_t* expected;
    };
    // Rounding to the requested digits comes before the seconds are printed, so a carry reaches
    // the larger fields. With three digits, 20.9996 becomes 21.000; with four, 59.99999 seconds
    // become 0 of the next minute, and 22:13 turns into 22:14.
    const Case cases[] = {
        {Unix(1700000000, 0.5), u"%H:%M:%S", 3, 1, u"22:13:20.500"},
        {Unix(1700000000, 0.5), u"%H:%M:%S", 3, 2, u"22:13:20,500"},
        {Unix(1700000000, 0.5), u"%H:%M:%S", 3, 0, u"22:13:20.500"},  // the C locale's point
        {Unix(1700000000, 0.5), u"%H:%M:%S", 1, 1, u"22:13:20.5"},
        {Unix(1700000000, 0.123456), u"%H:%M:%S", 6, 1, u"22:13:20.123456"},
        {Unix(1700000000, 0.0625), u"%H:%M:%S", 2, 1, u"22:13:20.06"},
        {Unix(1700000000, 0.0651), u"%H:%M:%S", 2, 1, u"22:13:20.07"},
        {Unix(1700000000, 0.75), u"%S", 0, 1, u"21"},  // no digits: rounded
        {Unix(1700000000, 0.75), u"%S", 1, 1, u"20.8"},
        // A fraction that rounds up to a whole second prints the next second.
        {Unix(1700000000, 0.9996), u"%H:%M:%S", 3, 1, u"22:13:21.000"},
        {Unix(1700000039, 0.99999), u"%H:%M:%S", 4, 2, u"22:14:00,0000"},
        // Every seconds directive, with or without the '#' flag; nothing else.
        {Unix(1700000000, 0.25), u"%S|%#S|S|%M", 2, 1, u"20.25|20.25|S|13"},
        {Unix(1700000000, 0.25), u"%H:%M:%S", 2, 1, u"22:13:20.25"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(Format(c.t, u"", c.time, c.digits, 0, 0, nullptr, c.separatorMode), c.expected)
            << "case " << i;
    }
    // The fraction goes after the seconds, before the suffix.
    EXPECT_EQ(Format(Unix(1700000000, 0.5), u"%Y", u"%S", 1, 0, 1, u"Z"), u"20.5 Z 2023");
    // No time format: nothing to expand, the date stays as it is.
    EXPECT_EQ(Format(Unix(1700000000, 0.9996), u"%d %S", u"", 3, 0), u"14 20");
}

TEST_F(AbsTimeText, UnsetTimeAndTooManyDigits) {
    // AbsTime::min marks an unset time and gives empty text whatever the formats, digits or suffix
    // are.
    EXPECT_EQ(Format(AbsTime::min, u"%Y", u"%H", 0, 0), u"");
    EXPECT_EQ(Format(AbsTime::min, nullptr, nullptr, 6, 1, 1, u"x", 2), u"");

    WideString out(u"kept");
    try {
        AbsTimeToString(out, kNovember, u"%Y", u"%H", 7, 0, 0, nullptr, 1);
        ADD_FAILURE() << "no exception";
    } catch (const exception::InvalidArgument& e) {
        EXPECT_STREQ(e.file(), "zr/kel/osdep/AbsTimeToString");
        EXPECT_EQ(e.line(), 558);
    }
    // The digits are checked before the output is touched, so a rejected call leaves the caller's
    // string as it was.
    EXPECT_EQ(Text(out), u"kept");
    // Seven digits are refused even for an unset time, so that check comes before the one for
    // AbsTime::min.
    EXPECT_THROW(AbsTimeToString(out, AbsTime::min, nullptr, nullptr, 7, 0, 0, nullptr, 1),
                 exception::InvalidArgument);
}

TEST_F(AbsTimeText, LocaleFormats) {
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(Text(GetLocaleDateFormat()), u"%x");
    EXPECT_EQ(Text(GetLocaleTimeFormat()), u"%X");
    // A null format means the locale's own, while an empty one leaves that part out, as the case
    // with an empty time format shows.
    EXPECT_EQ(Format(kNovember, nullptr, nullptr, 0, 0), u"11/14/23 22:13:20");
    EXPECT_EQ(Format(kNovember, u"%Y", nullptr, 0, 1), u"2023 00:13:20");
    EXPECT_EQ(Format(kNovember, nullptr, u"", 0, 0), u"11/14/23");
    // Passing null only queries the locale. It must still be "C", so the calls above left the
    // process-wide setting unchanged.
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

TEST_F(AbsTimeText, TooLongTextIsEmpty) {
    // 600 characters do not fit the 512-byte buffer of the system call.
    std::u16string longFormat(300, u'%');
    // Every second unit becomes 'Y', giving 150 times "%Y" at four digits each.
    for (size_t i = 1; i < longFormat.size(); i += 2) longFormat[i] = u'Y';
    EXPECT_EQ(Format(kNovember, longFormat.c_str(), u"", 0, 0), u"");
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
