// The identity of the calling task, as the locks and the trace lines know it.
#ifndef ZR_KEL_OSDEP_THREADID_H
#define ZR_KEL_OSDEP_THREADID_H

#include <cstdint>

namespace zr {
namespace kel {
namespace osdep {

// The calling task's id (taskIdSelf); never 0.
uint32_t GetCurrentThreadId();

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_THREADID_H
