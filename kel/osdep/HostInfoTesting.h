// For tests only: looks into the host information and moves its adapter-cache clock.
// Production code never includes this header.
#ifndef ZR_KEL_OSDEP_HOSTINFOTESTING_H
#define ZR_KEL_OSDEP_HOSTINFOTESTING_H

#include <cstdint>

#include "kel/AbsTime.h"
#include "kel/StringBase.h"
#include "kel/Vector.h"

namespace zr {
namespace kel {
namespace osdep {

// Deletes the instance, so that the next use creates it again (reading the network setting,
// the host name and the primary address anew).
void DestroyHostInfoForTesting();
// The local names in order (those known at creation, then those learned); empty without an
// instance.
Vector<WideString> HostInfoLocalNamesForTesting();
// The number of names remembered as not local; 0 without an instance.
uint32_t HostInfoNonLocalNameCountForTesting();
// The adapter-cache timeout in force; AbsTime::min without an instance.
AbsTime HostInfoRefreshIntervalForTesting();
// Moves the time of the last adapter refresh by `delta` (negative: into the past), as if the
// clock had moved the other way; nothing without an instance or before the first refresh.
void ShiftAdapterRefreshForTesting(const AbsTime& delta);

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_HOSTINFOTESTING_H
