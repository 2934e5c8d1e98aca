// The identity of the calling task, as the locks and the trace lines know it.
#ifndef ZR_KEL_OSDEP_THREADID_H
#define ZR_KEL_OSDEP_THREADID_H

#include <cstdint>

#include "kel/StringBase.h"

namespace zr {
namespace kel {
namespace osdep {

// The calling task's id (taskIdSelf); never 0.
uint32_t GetCurrentThreadId();

// A task id as upper-case hexadecimal text without leading zeros (as the trace lines show it).
WideString ThreadIdToString(uint32_t id);

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_THREADID_H
