/*
 * Implements a recursive lock on a kernel semaphore, adding the owner and depth that the kernel
 * call alone does not report here. Both are updated only while the semaphore is held, so they need
 * no lock of their own. The holder must have been filled by CreateRecursiveSemaphore before a take
 * or give, since neither checks for an empty one.
 */
#include "kel/osdep/RecursiveSemaphore.h"

#include <new>

namespace zr {
namespace kel {
namespace osdep {

void CreateRecursiveSemaphore(RecursiveSemaphoreHolder& holder) {
    RecursiveSemaphore* record = new RecursiveSemaphore;
    record->semaphore = platform::semMCreate(k_RecursiveSemaphoreOptions);
    if (record->semaphore == nullptr) {
        // A lock without its semaphore would exclude nobody: refuse it like a failed allocation.
        delete record;
        throw std::bad_alloc();
    }
    holder.semaphore = record;
}

void DeleteRecursiveSemaphore(RecursiveSemaphoreHolder& holder) noexcept {
    RecursiveSemaphore* record = holder.semaphore;
    if (record == nullptr) return;
    holder.semaphore = nullptr;
    platform::semDelete(record->semaphore);
    delete record;
}

void TakeRecursiveSemaphore(RecursiveSemaphoreHolder& holder) noexcept {
    RecursiveSemaphore* record = holder.semaphore;
    platform::semTake(record->semaphore, platform::WAIT_FOREVER);
    ++record->depth;
    record->owner.store(platform::taskIdSelf(), std::memory_order_relaxed);
}

void GiveRecursiveSemaphore(RecursiveSemaphoreHolder& holder) noexcept {
    RecursiveSemaphore* record = holder.semaphore;
    // Relaxed order is enough: a task finds its own id here only if it stored it itself.
    if (record->owner.load(std::memory_order_relaxed) != platform::taskIdSelf()) return;
    // After two takes the first give leaves depth 1 and the owner; the second clears the owner.
    // This must precede semGive, after which another task may write these fields.
    if (--record->depth == 0) record->owner.store(0, std::memory_order_relaxed);
    platform::semGive(record->semaphore);
}

bool TryTakeRecursiveSemaphore(RecursiveSemaphoreHolder& holder) noexcept {
    RecursiveSemaphore* record = holder.semaphore;
    // On failure depth and owner belong to another task and stay untouched.
    if (platform::semTake(record->semaphore, platform::NO_WAIT) != platform::kStatusOk) return false;
    ++record->depth;
    record->owner.store(platform::taskIdSelf(), std::memory_order_relaxed);
    return true;
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
