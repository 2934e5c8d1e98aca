/*
 * Checks the time text formatter against the full library conversion, which serves as the
 * reference. Each time is built from whole seconds and a fraction, then rendered by both routes
 * and compared as strings. One formatter object lives through a whole test, so text kept from
 * earlier calls can affect later ones. Both tests set the process-wide TZ themselves before
 * formatting, since the expected local times depend on it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kel/AbsTime.h"
#include "kel/StringBase.h"
#include "kel/osdep/AbsTimeToString.h"
#include "trace/vqTracerTimeText.h"

namespace {

using zr::kel::AbsTime;

AbsTime At(int64_t unixSeconds, double fraction) {
    AbsTime t;
    zr::kel::AbsTimeFromInteger(t, unixSeconds, zr::kel::kAbsTimeEpoch1970, zr::kel::kTimeUnitSeconds,
                                nullptr);
    t += AbsTime(fraction);
    return t;
}

std::string Expected(const AbsTime& t) {
    zr::kel::WideString text;
    zr::kel::osdep::AbsTimeToString(text, t, u"%Y%m%d", u"%H%M%S", 3, 1, 0, nullptr, 1);
    return zr::kel::NarrowString(text).c_str();
}

std::string Format(vqTracerTimeText& timeText, const AbsTime& t) {
    char out[64];
    const size_t n = timeText.format(t, out, sizeof out);
    // The returned length excludes the terminator, which must be present for this count to work.
    EXPECT_EQ(n, std::char_traits<char>::length(out));
    return out;
}

// The kept text of a second must never make a line read otherwise than the full conversion:
// fractions that round up or carry into the next second, cache hits and misses in both
// directions, minute, day, year and daylight-saving boundaries.
TEST(vqTracerTimeText, ReadsAsTheFullConversionOfEveryTime) {
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    const int64_t dstStart = 1774746000;  // 2026-03-29 01:00:00 UTC, 02:00 local becomes 03:00
    const int64_t newYear = 1798758000;   // 2027-01-01 00:00:00 local
    // The second dstStart - 1 steps back from new year into the previous March, so text kept for a
    // later time must not be reused.
    const std::vector<int64_t> seconds = {dstStart - 1, dstStart,     dstStart + 59, newYear - 1,
                                          newYear,      dstStart - 1, newYear + 3600};
    const std::vector<double> fractions = {0.0,    0.0004, 0.0005, 0.0015, 0.1234,  0.5,
                                           0.9994, 0.9995, 0.9996, 0.9999, 0.999999};
    vqTracerTimeText timeText;
    for (const int64_t s : seconds) {
        for (const double f : fractions) {
            const AbsTime t = At(s, f);
            EXPECT_EQ(Format(timeText, t), Expected(t)) << s << " + " << f;
        }
        // The first pass ends at 0.999999, which rounds into the next second; going down to 0.9994
        // must return to second s.
        for (auto it = fractions.rbegin(); it != fractions.rend(); ++it) {  // backwards too
            const AbsTime t = At(s, *it);
            EXPECT_EQ(Format(timeText, t), Expected(t)) << s << " + " << *it;
        }
    }
    EXPECT_EQ(Format(timeText, At(dstStart, 0.25)), "20260329 030000.250");
    // 0.9996 rounds to 1.000, and that carry crosses the clock change: 01:59:59 becomes 03:00:00.
    EXPECT_EQ(Format(timeText, At(dstStart - 1, 0.9996)), "20260329 030000.000");
}

TEST(vqTracerTimeText, IsCutToTheOutputSize) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    vqTracerTimeText timeText;
    char out[9];
    // Nine bytes hold eight characters and the terminator, so only the date fits.
    EXPECT_EQ(timeText.format(At(0, 0.5), out, sizeof out), 8u);
    EXPECT_STREQ(out, "19700101");
    EXPECT_EQ(timeText.format(At(0, 0.5), out, 0), 0u);
    // The cut calls before this one must not shorten what the same object gives for the same time.
    EXPECT_EQ(Format(timeText, At(0, 0.5)), "19700101 000000.500");
}

}  // namespace
