// Local calendar times to absolute times, under fixed time zones.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "kel/osdep/AbsTimeToString.h"
#include "kel/osdep/LocalDateTimeToAbsTime.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

// Checks that a broken-down local time becomes the right AbsTime under several time zones, that
// times outside the accepted range throw, and that the conversion undoes AbsTimeToLocalDateTime.
// Date builds the input, and Unix builds the expected value from seconds since 1970 plus the bias
// to the 1904 epoch. SetZone changes the zone of the whole process, so a test has to call it
// before it converts.
AbsTime Unix(int64_t s) {
    AbsTime t(k_1970_TO_1904_BIAS);
    t += AbsTime(AbsTimeFromSeconds(), s);
    return t;
}

// Nothing is range-checked here: month 13 becomes tm_mon 12, which the conversion has to carry
// into January of the next year. The -1 in tm_isdst leaves it to the C library to decide whether
// summer time applies.
tm Date(int year, int month, int day, int hour, int minute, int second) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return t;
}

void SetZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
}

TEST(LocalDateTimeToAbsTime, ConvertsInTheProcessZone) {
    struct Case {
        const char* zone;
        tm local;
        int64_t unix;
    };
    // POSIX zone offsets count westwards, so ZRT-2 is two hours ahead of UTC. The CET rule gives
    // +2 hours in July and +1 in November: 1690000000 is 04:26:40 UTC and 06:26:40 local.
    const Case cases[] = {
        {"UTC0", Date(1970, 1, 1, 0, 0, 0), 0},
        {"UTC0", Date(2023, 11, 14, 22, 13, 20), 1700000000},
        {"ZRT-2", Date(2023, 11, 15, 0, 13, 20), 1700000000},
        {"ZRT+5", Date(2023, 11, 14, 17, 13, 20), 1700000000},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Date(2023, 7, 22, 6, 26, 40), 1690000000},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Date(2023, 11, 14, 23, 13, 20), 1700000000},
        // Fields out of their ranges are normalised.
        {"UTC0", Date(2023, 13, 1, 0, 0, 0), 1704067200},
        {"UTC0", Date(2023, 11, 14, 22, 13, 80), 1700000060},
        // The whole unsigned 32-bit range, beyond 2038.
        {"UTC0", Date(2065, 1, 24, 5, 20, 0), 3000000000},
        {"UTC0", Date(2106, 2, 7, 6, 28, 14), 0xFFFFFFFE},
    };
    for (const Case& c : cases) {
        SetZone(c.zone);
        // The row with month 13 would expose a change in place, as normalising turns tm_mon 12
        // into 0.
        const tm before = c.local;
        EXPECT_EQ(LocalDateTimeToAbsTime(c.local), Unix(c.unix)) << c.zone << " " << c.unix;
        EXPECT_EQ(c.local.tm_mon, before.tm_mon);  // the argument is left alone
    }
}

TEST(LocalDateTimeToAbsTime, OutsideTheControllerRangeThrows) {
    SetZone("UTC0");
    const tm cases[] = {
        Date(1969, 12, 31, 23, 59, 59),  // mktime's failure value itself
        Date(1969, 12, 31, 23, 59, 58), Date(1900, 1, 1, 0, 0, 0),
        Date(2106, 2, 7, 6, 28, 15),  // 2^32 - 1: the controller's failure value
        Date(2106, 2, 7, 6, 28, 16),  // 2^32: would wrap to 0
        Date(2200, 1, 1, 0, 0, 0),
    };
    for (const tm& local : cases) {
        try {
            LocalDateTimeToAbsTime(local);
            ADD_FAILURE() << "no exception for year " << local.tm_year + 1900;
        } catch (const exception::OutOfRange& e) {
            EXPECT_STREQ(e.file(), "zr/kel/osdep/LocalDateTimeToAbsTime");
            EXPECT_EQ(e.line(), 44);
        }
    }
}

TEST(LocalDateTimeToAbsTime, RoundTripsWithTheLocalBreakdown) {
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // 1711846800 and 1729990800 are the moments at which summer time starts and ends in 2024. The
    // second is 02:00 local, an hour that occurs twice that night, so only tm_isdst can tell the
    // two apart. 4000000000 lies beyond the signed 32-bit range.
    const int64_t times[] = {0, 1690000000, 1700000000, 1711846800, 1729990800, 4000000000};
    for (int64_t s : times) {
        tm local{};
        AbsTimeToLocalDateTime(local, Unix(s), true);
        EXPECT_EQ(LocalDateTimeToAbsTime(local), Unix(s)) << s;
    }
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
