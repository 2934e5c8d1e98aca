#include "kel/osdep/ThreadId.h"

#include "platform/Semaphore.h"

namespace zr {
namespace kel {
namespace osdep {

uint32_t GetCurrentThreadId() {
    return static_cast<uint32_t>(platform::taskIdSelf());
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
