// Absolute times: constants, integer counts of other epochs and units, the current time and
// file times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>

#include "kel/AbsTime.h"
#include "platform/ControllerRoot.h"

namespace zr {
namespace kel {
namespace {

using Words = std::array<uint32_t, 4>;

// The words run from the most significant down: the first two are the signed whole seconds, the
// last two the fraction in units of 2^-64 second. Comparing them is exact, where a double would
// hide the low bits.
Words W(const AbsTime& t) {
    uint32_t w[4];
    t.GetWords(w);
    return {w[0], w[1], w[2], w[3]};
}

// The tagged constructor takes whole seconds as an integer. A double would lose units above 2^53,
// and the tests use counts up to 2^63 - 1.
AbsTime Seconds(int64_t s) {
    return AbsTime(AbsTimeFromSeconds(), s);
}

// `a` is a copy, so += changes that copy and the caller's time stays as it was.
AbsTime Sum(AbsTime a, const AbsTime& b) {
    return a += b;
}

// k_1970_TO_1904_BIAS plus a number of seconds (a fraction through the double form).
AbsTime Unix(int64_t s, double fraction = 0.0) {
    AbsTime t(k_1970_TO_1904_BIAS);
    t += Seconds(s);
    // The fraction is added with its sign, so Unix(-1, -0.5) lies 1.5 seconds before 1970. The
    // fractions used with it are sums of powers of two, which a double holds exactly.
    if (fraction != 0.0) t += AbsTime(fraction);
    return t;
}

constexpr auto kNearest = AbsTime::kRoundToNearest;
constexpr auto kZero = AbsTime::kRoundTowardZero;
constexpr auto kUp = AbsTime::kRoundTowardPositiveInfinity;
constexpr auto kDown = AbsTime::kRoundTowardNegativeInfinity;

TEST(AbsTime, Constants) {
    // Two's complement over 128 bits: max is 2^63 - 2^-64 seconds and min is -2^63.
    EXPECT_EQ(W(AbsTime::max), (Words{0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(W(AbsTime::min), (Words{0x80000000, 0, 0, 0}));
    // 1904 to 1970 is 66 years with 17 leap days, 24107 days of 86400 seconds.
    EXPECT_EQ(W(k_1970_TO_1904_BIAS), (Words{0, 2082844800, 0, 0}));
    EXPECT_TRUE(AbsTime::min < k_1970_TO_1904_BIAS);
    EXPECT_TRUE(k_1970_TO_1904_BIAS < AbsTime::max);
    EXPECT_TRUE(AbsTime::min < Seconds(-1));
    EXPECT_TRUE(AbsTime::min <= AbsTime::min);
    EXPECT_TRUE(AbsTime::max > Unix(4000000000));
    EXPECT_TRUE(AbsTime::min != AbsTime::max);
    // Differences of times are times.
    const AbsTime d = Unix(10, 0.25) - Unix(4);
    EXPECT_EQ(d, AbsTime(6.25));
}

TEST(AbsTime, FractionalSeconds) {
    EXPECT_EQ(AbsTime::fractionalSeconds(Unix(5, 0.5)), 0.5);
    EXPECT_EQ(AbsTime::fractionalSeconds(Unix(5)), 0.0);
    EXPECT_EQ(AbsTime::fractionalSeconds(AbsTime(-0.75)), 0.25);  // the fraction above the floor
    // Fractions within 2^-52 of a whole second count as none.
    EXPECT_EQ(AbsTime::fractionalSeconds(AbsTime(0, 7, 0xFFFFFFFF, 0xFFFFFFFF)), 0.0);
    // 0xFFFFF000 is 2^12 units of 2^-64 below the next second, exactly 2^-52, and still counts as
    // none. In the next check the gap is 2^20 units, or 2^-44, and the fraction is kept.
    EXPECT_EQ(AbsTime::fractionalSeconds(AbsTime(0, 7, 0xFFFFFFFF, 0xFFFFF000)), 0.0);
    EXPECT_EQ(AbsTime::fractionalSeconds(AbsTime(0, 7, 0xFFFFFFFF, 0xFFF00000)), 1.0 - std::ldexp(1.0, -44));
    // 64 one bits do not fit the 53-bit precision of a double and round up to 1.0.
    // fractionAsDouble lets that through, whereas fractionalSeconds returns 0.0 for the same time.
    EXPECT_EQ(AbsTime::fractionAsDouble(AbsTime(0, 7, 0xFFFFFFFF, 0xFFFFFFFF)), 1.0);
}

TEST(AbsTime, ToInteger) {
    struct Case {
        AbsTime t;
        // Epoch, unit and mode are plain integers so that the table can also hold values outside
        // the enumerations; they are cast at the call.
        int32_t epoch;
        int32_t unit;
        int32_t mode;
        int64_t expected;
        int32_t status;
    };
    // Nearest sends ties to the even count: 90 seconds are 1.5 minutes and give 2, and 150 seconds
    // are 2.5 and also give 2. For year 1, 695055 days of 86400 seconds are the 60052752000
    // seconds of the next rows. 20 seconds in attoseconds are 2 * 10^19; less 2^64 that is
    // 1553255926290448384, a positive number, so a sign check alone would miss the overflow.
    const Case cases[] = {
        {k_1970_TO_1904_BIAS, 1970, kTimeUnitSeconds, kNearest, 0, 0},
        {Unix(1700000000), 1970, kTimeUnitSeconds, kNearest, 1700000000, 0},
        {Seconds(0), 1, kTimeUnitDays, kNearest, 695055, 0},
        {Seconds(0), 1, kTimeUnitDays, kZero, 695055, 0},
        {Seconds(0), 1, kTimeUnitDays, kUp, 695055, 0},
        {Seconds(0), 1, kTimeUnitDays, kDown, 695055, 0},
        {Seconds(0), 1, kTimeUnitSeconds, kNearest, 60052752000, 0},
        {Seconds(0), 1970, kTimeUnitSeconds, kNearest, -2082844800, 0},
        {k_1970_TO_1904_BIAS, 1601, kTimeUnitSeconds, kNearest, 11644473600, 0},
        {k_1970_TO_1904_BIAS, 1601, kTimeUnit100Nanoseconds, kNearest, 116444736000000000, 0},
        {Unix(1, 0.5), 1970, kTimeUnitMilliseconds, kNearest, 1500, 0},
        {Unix(2, 0.25), 1970, kTimeUnitMicroseconds, kNearest, 2250000, 0},
        {Unix(3, 0.125), 1970, kTimeUnitNanoseconds, kNearest, 3125000000, 0},
        {Unix(1, 0.5), 1970, kTimeUnitPicoseconds, kNearest, 1500000000000, 0},
        {Unix(1, 0.5), 1970, kTimeUnitFemtoseconds, kNearest, 1500000000000000, 0},
        {Unix(1, 0.5), 1970, kTimeUnitAttoseconds, kNearest, 1500000000000000000, 0},
        // Rounding of 62.5 ms and of -62.5 ms.
        {Unix(0, 0.0625), 1970, kTimeUnitMilliseconds, kNearest, 62, 0},
        {Unix(0, 0.0625), 1970, kTimeUnitMilliseconds, kZero, 62, 0},
        {Unix(0, 0.0625), 1970, kTimeUnitMilliseconds, kUp, 63, 0},
        {Unix(0, 0.0625), 1970, kTimeUnitMilliseconds, kDown, 62, 0},
        {Unix(0, -0.0625), 1970, kTimeUnitMilliseconds, kNearest, -62, 0},
        {Unix(0, -0.0625), 1970, kTimeUnitMilliseconds, kZero, -62, 0},
        {Unix(0, -0.0625), 1970, kTimeUnitMilliseconds, kUp, -62, 0},
        {Unix(0, -0.0625), 1970, kTimeUnitMilliseconds, kDown, -63, 0},
        {Unix(90), 1970, kTimeUnitMinutes, kNearest, 2, 0},
        {Unix(150), 1970, kTimeUnitMinutes, kNearest, 2, 0},
        {Unix(150), 1970, kTimeUnitMinutes, kUp, 3, 0},
        {Unix(5400), 1970, kTimeUnitHours, kZero, 1, 0},
        {Unix(-5400), 1970, kTimeUnitHours, kDown, -2, 0},
        {Unix(86400 * 3 + 1), 1970, kTimeUnitDays, kUp, 4, 0},
        // A second just below zero that rounds to 0 is no overflow.
        {Unix(0, -0.25), 1970, kTimeUnitSeconds, kNearest, 0, 0},
        {Unix(0, -0.25), 1970, kTimeUnitSeconds, kZero, 0, 0},
        // Unknown parameters: reported, the step skipped.
        {Seconds(5), 1900, kTimeUnitSeconds, kNearest, 5, -50003},
        {Unix(7), 1970, 0x36CAD7C8, kNearest, 7, -50003},
        {Unix(7, 0.75), 1970, kTimeUnitSeconds, 0, 7, -50003},
        {Unix(7, 0.75), 1970, kTimeUnitSeconds, 5, 7, -50003},
        // Beyond the range of the 64-bit result: reported.
        {AbsTime::max, 1, kTimeUnitSeconds, kNearest, int64_t(0x8000000DFB6C4680ull), -50175},
        {Unix(10), 1970, kTimeUnitAttoseconds, kNearest, int64_t(10000000000000000000ull), -50175},
        // The wrapped product keeps its sign here, and is still reported.
        {Unix(20), 1970, kTimeUnitAttoseconds, kNearest, 1553255926290448384, -50175},
    };
    for (const Case& c : cases) {
        int32_t status = 0;
        const int64_t r = AbsTimeToInteger<int64_t>(c.t, static_cast<AbsTimeEpoch>(c.epoch),
                                                    static_cast<AbsTimeUnit>(c.unit),
                                                    static_cast<AbsTime::RoundingMode>(c.mode), &status);
        // The value is checked even when the status reports a failure, so the wrapped low bits are
        // part of the tested behaviour.
        EXPECT_EQ(r, c.expected) << "expected " << c.expected << " unit " << c.unit << " mode " << c.mode;
        EXPECT_EQ(status, c.status) << "expected " << c.expected << " unit " << c.unit << " mode " << c.mode;
    }
}

TEST(AbsTime, ToInt32Range) {
    struct Case {
        AbsTime t;
        int32_t unit;
        int32_t expected;
        int32_t status;
    };
    // The range is checked after scaling and rounding: 2147483647.5 seconds rounds to 2147483648
    // and is out. 18446744073 seconds in nanoseconds, less 2^64, is -709551616. That fits 32 bits,
    // so the overflow has to be noticed in the 64-bit step as well.
    const Case cases[] = {
        {Unix(2147483647), kTimeUnitSeconds, 2147483647, 0},
        {Unix(-2147483647 - 1), kTimeUnitSeconds, -2147483647 - 1, 0},
        // Out of range: the low bits of the unclamped value.
        {Unix(2147483648), kTimeUnitSeconds, -2147483647 - 1, -50175},
        {Unix(3000000000), kTimeUnitSeconds, int32_t(3000000000u), -50175},
        {Unix(2147483647, 0.5), kTimeUnitSeconds, -2147483647 - 1, -50175},  // rounds up past the end
        {Unix(2147484), kTimeUnitMilliseconds, int32_t(2147484000u), -50175},
        {Unix(2147483), kTimeUnitMilliseconds, 2147483000, 0},
        // The product leaves the 64-bit integer part and lands inside the 32-bit range.
        {Unix(18446744073), kTimeUnitNanoseconds, -709551616, -50175},
    };
    for (const Case& c : cases) {
        int32_t status = 0;
        EXPECT_EQ(AbsTimeToInteger<int32_t>(c.t, kAbsTimeEpoch1970, static_cast<AbsTimeUnit>(c.unit),
                                            kNearest, &status),
                  c.expected)
            << c.expected;
        EXPECT_EQ(status, c.status) << c.expected;
    }
}

TEST(AbsTime, StatusKeepsTheFirstFailure) {
    // The status starts out as a failure. The conversion overflows, which would report -50175, but
    // must not replace a code that is already there.
    int32_t status = -50003;
    AbsTimeToInteger<int32_t>(Unix(3000000000), kAbsTimeEpoch1970, kTimeUnitSeconds, kNearest, &status);
    EXPECT_EQ(status, -50003);
    status = 0;
    // Two failures in one call: the epoch is looked up before the range check, so its code is the
    // one kept.
    AbsTimeToInteger<int32_t>(Unix(3000000000), static_cast<AbsTimeEpoch>(2), kTimeUnitSeconds, kNearest,
                              &status);
    EXPECT_EQ(status, -50003);  // the unknown epoch came first
    // No status word: the wrapped result, silently.
    EXPECT_EQ(
        AbsTimeToInteger<int32_t>(Unix(3000000000), kAbsTimeEpoch1970, kTimeUnitSeconds, kNearest, nullptr),
        int32_t(3000000000u));
    AbsTime t;
    // Epoch 0 is unknown, so no shift is applied and 5 stays 5 seconds. Without a status word the
    // caller gets no sign of this.
    AbsTimeFromInteger(t, 5, static_cast<AbsTimeEpoch>(0), kTimeUnitSeconds, nullptr);
    EXPECT_EQ(t, Seconds(5));
}

TEST(AbsTime, FromInteger) {
    struct Case {
        int64_t count;
        int32_t epoch;
        int32_t unit;
        AbsTime expected;
        int32_t status;
    };
    // 2^64 / 10^9 is 18446744073.7, cut to 0x44B82FA09, and -1 gives the exact mirror image, so
    // the cut is toward zero. The largest count still fits for year 1, because that epoch is
    // subtracted, but not for 1970, where the bias is added. 2^62 * 60 equals 15 * 2^64, which
    // wraps to 0 and must still be reported.
    const Case cases[] = {
        {0, 1970, kTimeUnitSeconds, k_1970_TO_1904_BIAS, 0},
        {1700000000, 1970, kTimeUnitSeconds, Unix(1700000000), 0},
        {-2082844800, 1970, kTimeUnitSeconds, Seconds(0), 0},
        {695055, 1, kTimeUnitDays, Seconds(0), 0},
        {11644473600, 1601, kTimeUnitSeconds, k_1970_TO_1904_BIAS, 0},
        {116444736000000000, 1601, kTimeUnit100Nanoseconds, k_1970_TO_1904_BIAS, 0},
        {1500, 1970, kTimeUnitMilliseconds, Unix(1, 0.5), 0},
        {-1500, 1970, kTimeUnitMilliseconds, Unix(-1, -0.5), 0},
        {3, 1970, kTimeUnitMinutes, Unix(180), 0},
        {-2, 1970, kTimeUnitHours, Unix(-7200), 0},
        {2, 1970, kTimeUnitDays, Unix(172800), 0},
        // One nanosecond: 2^64 / 10^9 truncated.
        {1, 1970, kTimeUnitNanoseconds, Sum(Unix(0), AbsTime(0, 0, 0x4, 0x4B82FA09)), 0},
        {-1, 1970, kTimeUnitNanoseconds, Unix(0) - AbsTime(0, 0, 0x4, 0x4B82FA09), 0},
        // Unknown parameters: reported, the step skipped.
        {5, 1970, 0x36CAD7CA, Unix(5), -50003},
        {5, 1971, kTimeUnitSeconds, Seconds(5), -50003},
        // Beyond the range.
        {int64_t(0x7FFFFFFFFFFFFFFF), 1, kTimeUnitSeconds,
         Seconds(int64_t(0x7FFFFFFFFFFFFFFF)) - Seconds(60052752000), 0},
        {int64_t(0x7FFFFFFFFFFFFFFF), 1970, kTimeUnitSeconds,
         Sum(Seconds(int64_t(0x7FFFFFFFFFFFFFFF)), k_1970_TO_1904_BIAS), -50175},
        // 2^62 minutes wrap to exactly 0 seconds: no sign change, still reported.
        {int64_t(1) << 62, 1970, kTimeUnitMinutes, k_1970_TO_1904_BIAS, -50175},
    };
    for (const Case& c : cases) {
        AbsTime t;
        int32_t status = 0;
        AbsTimeFromInteger(t, c.count, static_cast<AbsTimeEpoch>(c.epoch), static_cast<AbsTimeUnit>(c.unit),
                           &status);
        // The words are compared so that an error of a single 2^-64 second shows, and a failure
        // prints them.
        EXPECT_EQ(W(t), W(c.expected)) << c.count << " unit " << c.unit;
        EXPECT_EQ(status, c.status) << c.count << " unit " << c.unit;
    }
}

TEST(AbsTime, IntegerRoundTrips) {
    const AbsTimeUnit units[] = {
        kTimeUnitAttoseconds,    kTimeUnitFemtoseconds, kTimeUnitPicoseconds,  kTimeUnitNanoseconds,
        kTimeUnit100Nanoseconds, kTimeUnitMicroseconds, kTimeUnitMilliseconds, kTimeUnitSeconds,
        kTimeUnitMinutes,        kTimeUnitHours,        kTimeUnitDays};
    const AbsTimeEpoch epochs[] = {kAbsTimeEpoch0001, kAbsTimeEpoch1601, kAbsTimeEpoch1970};
    const int64_t counts[] = {0, 1, -1, 123456789, -987654321};
    for (AbsTimeUnit unit : units) {
        for (AbsTimeEpoch epoch : epochs) {
            for (int64_t count : counts) {
                AbsTime t;
                int32_t status = 0;
                // Both conversions share one status. Since the first failure is kept, the single
                // check at the end covers the two of them.
                AbsTimeFromInteger(t, count, epoch, unit, &status);
                // Rounding to nearest is needed to get the count back: one nanosecond is stored
                // slightly too small, and rounding toward zero would return 0.
                EXPECT_EQ(AbsTimeToInteger<int64_t>(t, epoch, unit, kNearest, &status), count)
                    << count << " unit " << unit << " epoch " << epoch;
                EXPECT_EQ(status, 0) << count << " unit " << unit << " epoch " << epoch;
            }
        }
    }
}

TEST(AbsTime, CurrentSystemTime) {
    // The same clock as the module's (time() reads a coarser one that may lag behind).
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const time_t before = ts.tv_sec;
    // Taken between two readings of the same clock, so its whole seconds must lie between them,
    // both ends included, as long as the clock is not set back meanwhile.
    const AbsTime now = osdep::CurrentSystemTime();
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const time_t after = ts.tv_sec;
    int32_t status = 0;
    // Rounding toward zero matches tv_sec, which drops the fraction. Nearest could give one second
    // more than the later reading.
    const int64_t seconds =
        AbsTimeToInteger<int64_t>(now, kAbsTimeEpoch1970, kTimeUnitSeconds, kZero, &status);
    EXPECT_EQ(status, 0);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_TRUE(k_1970_TO_1904_BIAS < now);
    EXPECT_LT(AbsTime::fractionAsDouble(now), 1.0);
}

TEST(AbsTime, FileLastWriteTime) {
    const std::string dir = zr::platform::MapControllerPath("/c/tmp");
    std::filesystem::create_directories(dir);
    const std::string file = zr::platform::MapControllerPath("/c/tmp/x");
    // The host path and the controller path used below name the same file; it is created here and
    // closed at once, as just its times matter.
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The first entry is the access time and the second the modification time. They differ, so
    // returning the wrong one would be noticed, and the quarter second shows that the fraction is
    // dropped.
    const timespec times[2] = {{1600000000, 0}, {1700000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    EXPECT_EQ(osdep::GetFileLastWriteTime(u"/c/tmp/x"), Unix(1700000000));  // whole seconds
    // A failed query gives AbsTime::min and no separate error. The following checks do the same
    // for a missing directory and for a name with a non-ASCII character.
    EXPECT_EQ(osdep::GetFileLastWriteTime(u"/c/tmp/missing"), AbsTime::min);
    EXPECT_EQ(osdep::GetFileLastWriteTime(u"/c/nowhere/x"), AbsTime::min);
    EXPECT_EQ(osdep::GetFileLastWriteTime(u"/c/tmp/x\u20AC"), AbsTime::min);

    // A directory has a time too; a later write gives a later time.
    EXPECT_NE(osdep::GetFileLastWriteTime(u"/c/tmp"), AbsTime::min);
    const timespec later[2] = {{1600000000, 0}, {1700000100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    // Both times are whole seconds, so the difference is exactly 1700000100 - 1700000000 = 100.
    EXPECT_EQ(osdep::GetFileLastWriteTime(u"/c/tmp/x") - Unix(1700000000), Seconds(100));
}

}  // namespace
}  // namespace kel
}  // namespace zr
