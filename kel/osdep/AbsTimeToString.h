// Calendar breakdown of a time and its text form (the time stamps of the trace and of its
// log-file names).
#ifndef ZR_KEL_OSDEP_ABSTIMETOSTRING_H
#define ZR_KEL_OSDEP_ABSTIMETOSTRING_H

#include <time.h>

#include <cstdint>

#include "kel/AbsTime.h"
#include "kel/StringBase.h"

namespace zr {
namespace kel {
namespace osdep {

// The controller's time_t is an unsigned 32-bit count of seconds since 1970-01-01 00:00:00
// UTC; it is zero-extended into the host's. Each throws exception::OutOfRange when the system
// library cannot break the time down.
void TimeTToLocalDateTime(uint32_t time, tm& out);
void TimeTToUTCDateTime(uint32_t time, tm& out);

// The time as a time_t (rounded to the nearest second, ties to even, with `wholeSeconds`;
// else truncated), broken down in local time or in UTC. The UTC form sets tm_isdst to -1.
void AbsTimeToLocalDateTime(tm& out, const AbsTime& t, bool wholeSeconds);
void AbsTimeToUTCDateTime(tm& out, const AbsTime& t, bool wholeSeconds);

// The locale's date and time formats, "%x" and "%X", after setting the process locale from
// the environment (setlocale(LC_ALL, "")).
WideString GetLocaleDateFormat();
WideString GetLocaleTimeFormat();

// The text of t in strftime formats: the date format, a blank and the time format (the time
// first when `timeFirst` is not 0; the blank only when both are non-empty). A null format is
// the locale's. A non-empty `suffix` is appended to a non-empty time format after a blank.
// With `fractionDigits` above 0 (at most 6), every "%S" (or "%#S") of the time format is
// followed by the decimal separator and that many digits of the fraction of a second
// (separatorMode 1: ".", 2: ",", otherwise the C library locale's decimal point), and the
// seconds are truncated; without, they are rounded to the nearest second. `local` not 0
// breaks the time down in local time, else in UTC. AbsTime::min gives the empty text.
// Throws exception::InvalidArgument for more than 6 fraction digits.
void AbsTimeToString(WideString& out, const AbsTime& t, const char16_t* dateFormat,
                     const char16_t* timeFormat, uint32_t fractionDigits, int32_t local, int32_t timeFirst,
                     const char16_t* suffix, int32_t separatorMode);

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_ABSTIMETOSTRING_H
