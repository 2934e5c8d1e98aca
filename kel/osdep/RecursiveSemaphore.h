// The primitive under every lock of the library: a recursive kernel semaphore together with
// its holder and the number of takes not yet given.
#ifndef ZR_KEL_OSDEP_RECURSIVESEMAPHORE_H
#define ZR_KEL_OSDEP_RECURSIVESEMAPHORE_H

#include <atomic>
#include <cstdint>

#include "kel/Memory.h"
#include "platform/Semaphore.h"

namespace zr {
namespace kel {
namespace osdep {

// Options of every semaphore of the library: waiters queue by priority, the holder cannot be
// deleted while it holds it, and the holder inherits the priority of a waiter.
constexpr int32_t k_RecursiveSemaphoreOptions =
    platform::SEM_Q_PRIORITY | platform::SEM_DELETE_SAFE | platform::SEM_INVERSION_SAFE;

struct RecursiveSemaphore : DLLAlloced {
    platform::SEM_ID semaphore = nullptr;
    // The holder (0 when free); written only by the holder, so a task that reads its own id
    // here holds the semaphore.
    std::atomic<platform::TaskId> owner{0};
    uint32_t depth = 0;  // takes not yet given, touched only by the holder
};

// The one-word holder through which locks reach their semaphore.
struct RecursiveSemaphoreHolder : DLLAlloced {
    RecursiveSemaphore* semaphore = nullptr;
};

// Allocates the record and its semaphore (free, depth 0) into the holder. std::bad_alloc when
// the heap is exhausted or the kernel cannot create the semaphore; the holder is then unchanged.
void CreateRecursiveSemaphore(RecursiveSemaphoreHolder& holder);
// Deletes the semaphore and frees the record; the holder becomes empty. Nothing for an empty
// holder.
void DeleteRecursiveSemaphore(RecursiveSemaphoreHolder& holder) noexcept;
// Takes the semaphore, waiting without limit.
void TakeRecursiveSemaphore(RecursiveSemaphoreHolder& holder) noexcept;
// Gives one take back; a task that does not hold the semaphore changes nothing.
void GiveRecursiveSemaphore(RecursiveSemaphoreHolder& holder) noexcept;
// Takes the semaphore when no other task holds it: true when taken, false at once otherwise.
bool TryTakeRecursiveSemaphore(RecursiveSemaphoreHolder& holder) noexcept;

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_RECURSIVESEMAPHORE_H
