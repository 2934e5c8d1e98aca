// The time of a local calendar date and time.
#ifndef ZR_KEL_OSDEP_LOCALDATETIMETOABSTIME_H
#define ZR_KEL_OSDEP_LOCALDATETIMETOABSTIME_H

#include <time.h>

#include "kel/AbsTime.h"

namespace zr {
namespace kel {
namespace osdep {

// The time of `local` in the process's time zone (fields normalised as mktime does; the
// argument is not changed). Throws exception::OutOfRange when mktime fails or the time lies
// outside the controller's time_t, an unsigned 32-bit count of seconds since 1970 whose last
// value is mktime's failure mark.
AbsTime LocalDateTimeToAbsTime(const tm& local);

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_LOCALDATETIMETOABSTIME_H
