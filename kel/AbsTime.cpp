/*
 * Converts times between a 128-bit form, signed seconds from the start of 1904 UTC with 64
 * fraction bits, and integer counts of a chosen unit from a chosen epoch. Going out, ToInteger
 * shifts the epoch, scales to the unit and then rounds; coming in, AbsTimeFromInteger scales first
 * and shifts last, because epoch offsets are in seconds. Problems are stored through the status
 * argument and do not stop a conversion, so a caller must check the status before using the
 * result. The system clock and file times enter with the same 1970 to 1904 shift.
 */
#include "kel/AbsTime.h"

#include <sys/stat.h>
#include <time.h>

#include <cmath>

#include "platform/FileSystem.h"

namespace zr {
namespace kel {

// Constant-initialised, so they hold before any dynamic initialisation of the module runs.
const AbsTime AbsTime::max(0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
const AbsTime AbsTime::min(0x80000000u, 0u, 0u, 0u);
// 24107 days of 86400 seconds: 66 years, 17 of them leap years. The second word is the low half of
// the whole seconds.
const AbsTime k_1970_TO_1904_BIAS(0u, 2082844800u, 0u, 0u);

// Masks off both words of whole seconds. The words are two's complement, so the fraction counts up
// from the next lower second: -0.25 gives 0.75.
double AbsTime::fractionAsDouble(const AbsTime& t) {
    return (t & AbsTime(0u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu)).ToDouble();
}

double AbsTime::fractionalSeconds(const AbsTime& t) {
    const double d = fractionAsDouble(t);
    const double larger = std::fabs(d) > 1.0 ? std::fabs(d) : 1.0;
    // The 64 fraction bits don't fit a double's 53, so a fraction just below 1 can round up to
    // 1.0. Returning 0 for it keeps the result below one second.
    if (!(d < 1.0) || std::fabs(d - 1.0) <= larger * 0x1p-52) return 0.0;
    return d;
}

namespace {

using Bits = unsigned __int128;

// Seconds from an epoch to 1904-01-01 00:00:00 UTC; false for an unknown epoch.
bool EpochOffset(AbsTimeEpoch epoch, int64_t& seconds) {
    switch (epoch) {
        case kAbsTimeEpoch0001:
            seconds = 60052752000;
            return true;
        case kAbsTimeEpoch1601:
            seconds = 9561628800;
            return true;
        case kAbsTimeEpoch1970:
            // Negative because 1970 comes after 1904: a time of 0 here is -2082844800 seconds from
            // 1970.
            seconds = -2082844800;
            return true;
    }
    return false;
}

enum class Scale { None, SubSecond, Multiple, Unknown };

struct UnitRow {
    AbsTimeUnit unit;
    Scale scale;
    int64_t factor;
};

// How seconds relate to each unit: a count of sub-second units is seconds times the factor,
// a count of minutes, hours or days is seconds divided by it.
constexpr UnitRow k_Units[] = {
    {kTimeUnitAttoseconds, Scale::SubSecond, 1000000000000000000},
    {kTimeUnitFemtoseconds, Scale::SubSecond, 1000000000000000},
    {kTimeUnitPicoseconds, Scale::SubSecond, 1000000000000},
    {kTimeUnitNanoseconds, Scale::SubSecond, 1000000000},
    {kTimeUnit100Nanoseconds, Scale::SubSecond, 10000000},
    {kTimeUnitMicroseconds, Scale::SubSecond, 1000000},
    {kTimeUnitMilliseconds, Scale::SubSecond, 1000},
    {kTimeUnitSeconds, Scale::None, 1},
    {kTimeUnitMinutes, Scale::Multiple, 60},
    {kTimeUnitHours, Scale::Multiple, 3600},
    {kTimeUnitDays, Scale::Multiple, 86400},
};

Scale UnitScale(AbsTimeUnit unit, int64_t& factor) {
    for (const UnitRow& row : k_Units) {
        if (row.unit == unit) {
            factor = row.factor;
            return row.scale;
        }
    }
    factor = 1;
    return Scale::Unknown;
}

// v += offset seconds, with the signed-overflow test of a sum.
void AddOffset(AbsTime& v, int64_t offset, int32_t* status) {
    const AbsTime o(AbsTimeFromSeconds(), offset);
    const bool sign = v.IsNegative();
    v += o;
    // A sum can only overflow when both operands have the same sign, and it then shows the
    // opposite one.
    if (o.IsNegative() == sign && v.IsNegative() != sign) StoreTimeStatus(status, k_TimeStatusOutOfRange);
}

// v *= factor (a positive whole number). Any product beyond the range is reported, not only
// one whose sign came out flipped: a wrapped product may keep its sign.
void MultiplyChecked(AbsTime& v, int64_t factor, int32_t* status) {
    uint32_t w[4];
    v.GetWords(w);
    Bits n = (Bits(w[0]) << 96) | (Bits(w[1]) << 64) | (Bits(w[2]) << 32) | Bits(w[3]);
    const bool negative = v.IsNegative();
    // Unsigned negation also gives the right magnitude, 2^127, for the lowest value.
    if (negative) n = Bits(0) - n;
    const Bits limit = (Bits(1) << 127) - (negative ? 0 : 1);  // |N| of the extreme values
    // Dividing the limit avoids a product wider than 128 bits. For attoseconds, 9 seconds passes
    // but 10 is reported, as 10^19 exceeds the 2^63 limit of the whole part.
    const bool overflow = n > limit / Bits(factor);
    v *= AbsTime(AbsTimeFromSeconds(), factor);
    if (overflow || (v.IsNegative() != negative && !v.IsZero()))
        StoreTimeStatus(status, k_TimeStatusOutOfRange);
}

template <class T>
T ToInteger(const AbsTime& t, AbsTimeEpoch epoch, AbsTimeUnit unit, AbsTime::RoundingMode mode,
            int32_t* status, int64_t lowest, int64_t highest) {
    AbsTime v(t);
    int64_t offset = 0;
    if (EpochOffset(epoch, offset)) {
        AddOffset(v, offset, status);
    } else {
        // The offset stays 0, so the conversion goes on as if from 1904.
        StoreTimeStatus(status, k_TimeStatusInvalidParameter);
    }

    int64_t factor = 1;
    switch (UnitScale(unit, factor)) {
        case Scale::None:
            break;
        case Scale::SubSecond:
            MultiplyChecked(v, factor, status);
            break;
        case Scale::Multiple:
            // Keeps the fraction for the rounding below: 90 seconds becomes 1.5 minutes.
            v /= AbsTime(AbsTimeFromSeconds(), factor);
            break;
        case Scale::Unknown:
            StoreTimeStatus(status, k_TimeStatusInvalidParameter);
            break;
    }

    AbsTime::Fixed value(v);
    AbsTime::RoundToInteger(mode, AbsTime(AbsTimeFromSeconds(), lowest),
                            AbsTime(AbsTimeFromSeconds(), highest), value, status);
    uint32_t w[4];
    value.GetWords(w);
    // The whole part now counts units. For a 32-bit T the cast keeps the low word, which is enough
    // once the value lies within its limits.
    const uint64_t integer = (uint64_t(w[0]) << 32) | w[1];
    return static_cast<T>(integer);
}

}  // namespace

template <>
int32_t AbsTimeToInteger<int32_t>(const AbsTime& t, AbsTimeEpoch epoch, AbsTimeUnit unit,
                                  AbsTime::RoundingMode mode, int32_t* status) {
    return ToInteger<int32_t>(t, epoch, unit, mode, status, INT32_MIN, INT32_MAX);
}

template <>
int64_t AbsTimeToInteger<int64_t>(const AbsTime& t, AbsTimeEpoch epoch, AbsTimeUnit unit,
                                  AbsTime::RoundingMode mode, int32_t* status) {
    return ToInteger<int64_t>(t, epoch, unit, mode, status, INT64_MIN, INT64_MAX);
}

void AbsTimeFromInteger(AbsTime& out, int64_t count, AbsTimeEpoch epoch, AbsTimeUnit unit, int32_t* status) {
    AbsTime v(AbsTimeFromSeconds(), count);
    int64_t factor = 1;
    switch (UnitScale(unit, factor)) {
        case Scale::None:
            break;
        case Scale::SubSecond:
            v /= AbsTime(AbsTimeFromSeconds(), factor);
            break;
        case Scale::Multiple:
            MultiplyChecked(v, factor, status);
            break;
        case Scale::Unknown:
            StoreTimeStatus(status, k_TimeStatusInvalidParameter);
            break;
    }

    int64_t offset = 0;
    if (EpochOffset(epoch, offset)) {
        // The opposite sign of ToInteger's shift: count 0 from 1970 becomes 2082844800.
        AddOffset(v, -offset, status);
    } else {
        StoreTimeStatus(status, k_TimeStatusInvalidParameter);
    }
    out = v;
}

namespace osdep {

AbsTime CurrentSystemTime() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    AbsTime t(static_cast<uint32_t>(now.tv_sec));
    t += AbsTime(static_cast<double>(now.tv_nsec) / 1e9);
    t += k_1970_TO_1904_BIAS;
    return t;
}

AbsTime GetFileLastWriteTime(const WideString& path) {
    const NarrowString narrow(path);  // through the locale
    struct stat st;
    // AbsTime::min marks a file whose time cannot be obtained.
    if (zr::platform::Stat(narrow.c_str(), &st) != 0) return AbsTime::min;
    AbsTime t;
    // Needs no status: epoch and unit are known, and a 32-bit count of seconds plus the shift
    // stays far inside the range.
    AbsTimeFromInteger(t, static_cast<uint32_t>(st.st_mtime), kAbsTimeEpoch1970, kTimeUnitSeconds, nullptr);
    return t;
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
