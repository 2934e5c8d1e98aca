/*
 * Turns a local calendar time into an AbsTime by way of mktime and a count of seconds since 1970.
 */
#include "kel/osdep/LocalDateTimeToAbsTime.h"

#include "kel/Exception.h"

namespace zr {
namespace kel {
namespace osdep {

namespace {
constexpr int32_t k_OutOfRangeLine = 44;
constexpr time_t k_LastTimeT = 0xFFFFFFFE;  // 0xFFFFFFFF is the failure value (time_t)-1
}  // namespace

AbsTime LocalDateTimeToAbsTime(const tm& local) {
    // mktime writes the normalised fields back into its argument.
    tm copy = local;
    const time_t seconds = ::mktime(&copy);
    // Past this check the count fits in 32 bits, so the cast below loses nothing.
    if (seconds < 0 || seconds > k_LastTimeT) {
        exception::Throw(exception::OutOfRange(), "zr/kel/osdep/LocalDateTimeToAbsTime", k_OutOfRangeLine);
    }
    AbsTime t;
    AbsTimeFromInteger(t, static_cast<uint32_t>(seconds), kAbsTimeEpoch1970, kTimeUnitSeconds, nullptr);
    return t;
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
