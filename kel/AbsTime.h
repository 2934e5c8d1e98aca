// Points in time: a signed 64.64 fixed-point count of seconds since 1904-01-01 00:00:00 UTC,
// with conversions to and from integer counts of other epochs and units, the current time
// and the last-write time of a file.
#ifndef ZR_KEL_ABSTIME_H
#define ZR_KEL_ABSTIME_H

#include <cstdint>

#include "kel/FixedPoint128.h"
#include "kel/StringBase.h"

namespace zr {
namespace kel {

class AbsTime : public tFixedPoint128<64, true> {
public:
    using Fixed = tFixedPoint128<64, true>;
    using Fixed::Fixed;
    AbsTime() = default;
    constexpr AbsTime(const Fixed& value) : Fixed(value) {}

    // The largest value, and the smallest, which stands for a time never set or unknown.
    static const AbsTime max;
    static const AbsTime min;

    // The fraction words as a double in [0, 1).
    static double fractionAsDouble(const AbsTime& t);
    // As fractionAsDouble, but 0.0 when the double is not below 1.0 or lies within 2^-52
    // (relative) of it, so that a fraction rounding up to a whole second counts as none.
    static double fractionalSeconds(const AbsTime& t);
};

// 1970-01-01 00:00:00 UTC: 2082844800 seconds.
extern const AbsTime k_1970_TO_1904_BIAS;

// The epoch of an integer count.
enum AbsTimeEpoch : int32_t {
    kAbsTimeEpoch0001 = 1,     // 0001-01-01 00:00:00 (proleptic Gregorian)
    kAbsTimeEpoch1601 = 1601,  // 1601-01-01 00:00:00
    kAbsTimeEpoch1970 = 1970,  // 1970-01-01 00:00:00
};

// The unit of an integer count; each sub-second code is the seconds code plus the unit's
// decimal exponent.
enum AbsTimeUnit : int32_t {
    kTimeUnitAttoseconds = 0x36CAD7B7,
    kTimeUnitFemtoseconds = 0x36CAD7BA,
    kTimeUnitPicoseconds = 0x36CAD7BD,
    kTimeUnitNanoseconds = 0x36CAD7C0,
    kTimeUnit100Nanoseconds = 0x36CAD7C2,
    kTimeUnitMicroseconds = 0x36CAD7C3,
    kTimeUnitMilliseconds = 0x36CAD7C6,
    kTimeUnitSeconds = 0x36CAD7C9,
    kTimeUnitMinutes = 0x36CAD7CB,
    kTimeUnitHours = 0x36CAD7CD,
    kTimeUnitDays = 0x36CAD7CF,
};

// The count of `unit`s from `epoch` to t, rounded in `mode`. Exists for int32_t and int64_t.
// Failures go to the status word (see StoreTimeStatus): -50003 for an unknown epoch, unit
// or mode, -50175 for a result that does not fit, in which case the low bits of the
// unclamped value are returned. Never throws.
template <class T>
T AbsTimeToInteger(const AbsTime& t, AbsTimeEpoch epoch, AbsTimeUnit unit, AbsTime::RoundingMode mode,
                   int32_t* status);
template <>
int32_t AbsTimeToInteger<int32_t>(const AbsTime& t, AbsTimeEpoch epoch, AbsTimeUnit unit,
                                  AbsTime::RoundingMode mode, int32_t* status);
template <>
int64_t AbsTimeToInteger<int64_t>(const AbsTime& t, AbsTimeEpoch epoch, AbsTimeUnit unit,
                                  AbsTime::RoundingMode mode, int32_t* status);

// The time `count` `unit`s after `epoch`; sub-second counts are truncated toward zero to a
// multiple of 2^-64. Failures go to the status word as above. Never throws.
void AbsTimeFromInteger(AbsTime& out, int64_t count, AbsTimeEpoch epoch, AbsTimeUnit unit, int32_t* status);

namespace osdep {

// The current time of the real-time clock.
AbsTime CurrentSystemTime();

// The modification time of the file at the controller path (narrowed through the locale),
// AbsTime::min when it cannot be read (missing file, inaccessible path). Never throws for a
// missing file.
AbsTime GetFileLastWriteTime(const WideString& path);

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_ABSTIME_H
