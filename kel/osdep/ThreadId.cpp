/*
 * Narrows the platform's id of the calling task to 32 bits and renders such ids as radix-16 text.
 */
#include "kel/osdep/ThreadId.h"

#include "kel/osdep/IntegerToString.h"
#include "platform/Semaphore.h"

namespace zr {
namespace kel {
namespace osdep {

uint32_t GetCurrentThreadId() {
    return static_cast<uint32_t>(platform::taskIdSelf());
}

WideString ThreadIdToString(uint32_t id) {
    return IntegerToString<uint32_t>(id, 16);
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
