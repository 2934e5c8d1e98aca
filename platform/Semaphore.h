// Mutual-exclusion semaphores and task identity, the kernel calls the module's locks are
// built on, provided here over pthread mutexes.
//
// A semaphore from semMCreate is recursive: the thread that holds it may take it again and
// it is free after as many gives as takes. With SEM_INVERSION_SAFE the holder inherits the
// priority of its waiters (PTHREAD_PRIO_INHERIT) when the host offers it; Linux wakes the
// waiters of a mutex in priority order. SEM_DELETE_SAFE needs nothing here: a thread is never
// deleted from outside.
//
// A semaphore from semMCreateErrorChecking is not recursive: a second take by its holder is
// a programming error that stops the process (a message on standard error, then abort),
// whether the take waits or not.
#ifndef ZR_PLATFORM_SEMAPHORE_H
#define ZR_PLATFORM_SEMAPHORE_H

#include <cstdint>

namespace zr {
namespace platform {

// Identity of a thread (the host's thread id); 0 designates no thread.
using TaskId = int32_t;

// Result of the semaphore calls.
using Status = int32_t;
constexpr Status kStatusOk = 0;
constexpr Status kStatusError = -1;

// Options of semMCreate.
constexpr int32_t SEM_Q_FIFO = 0x0;
constexpr int32_t SEM_Q_PRIORITY = 0x1;
constexpr int32_t SEM_DELETE_SAFE = 0x4;
constexpr int32_t SEM_INVERSION_SAFE = 0x8;

// Time-outs of semTake.
constexpr int32_t WAIT_FOREVER = -1;
constexpr int32_t NO_WAIT = 0;

struct Semaphore;
using SEM_ID = Semaphore*;

// A new free recursive semaphore; null when the options are invalid (an unknown bit, or
// SEM_INVERSION_SAFE without SEM_Q_PRIORITY) or the host has no resources for it.
SEM_ID semMCreate(int32_t options);

// A new free semaphore whose holder must not take it again (same options and failures as
// semMCreate).
SEM_ID semMCreateErrorChecking(int32_t options);

// Takes the semaphore: WAIT_FOREVER waits until it is free, NO_WAIT fails at once when
// another thread holds it. Any other time-out, or a null semaphore, fails.
Status semTake(SEM_ID semaphore, int32_t timeout);

// Gives one take back. Fails, changing nothing, when the calling thread does not hold it.
Status semGive(SEM_ID semaphore);

// Destroys a semaphore that is free or held by the calling thread (whatever its depth).
// A semaphore another thread holds is left alone and the call fails, so that holder's later
// give stays valid.
Status semDelete(SEM_ID semaphore);

// Whether the holder of this semaphore inherits the priority of its waiters.
bool semIsInversionSafe(SEM_ID semaphore);

// The calling thread's id (gettid).
TaskId taskIdSelf();

}  // namespace platform
}  // namespace zr

#endif  // ZR_PLATFORM_SEMAPHORE_H
