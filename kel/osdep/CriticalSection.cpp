/*
 * Wraps the recursive semaphore functions in an object that owns one heap-allocated holder from
 * constructor to destructor; enter and leave just forward to it.
 */
#include "kel/osdep/CriticalSection.h"

#include <memory>

namespace zr {
namespace kel {
namespace osdep {

CriticalSection::CriticalSection() {
    // Until the release below, the unique_ptr frees the holder if creating the semaphore throws.
    std::unique_ptr<RecursiveSemaphoreHolder> holder(new RecursiveSemaphoreHolder);
    CreateRecursiveSemaphore(*holder);
    holder_ = holder.release();
}

CriticalSection::~CriticalSection() {
    DeleteRecursiveSemaphore(*holder_);
    delete holder_;
}

void CriticalSection::enter() noexcept {
    TakeRecursiveSemaphore(*holder_);
}

void CriticalSection::leave() noexcept {
    GiveRecursiveSemaphore(*holder_);
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
