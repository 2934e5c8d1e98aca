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

#include <sys/single_threaded.h>

#include <atomic>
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

// One step of a thread that waits for a lock by watching it: the processor's spin-wait hint,
// which yields the core's resources to its sibling thread and saves power meanwhile.
inline void SpinPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// How many watching steps a contended take makes before it sleeps in the kernel.
constexpr uint32_t kSemaphoreSpinLimit = 1000;

namespace detail {
// The calling thread's id once asked, or 0. Every lock operation asks for the caller's id:
// the id is read inline, from a variable of the initial thread-local block (no lookup call).
extern __thread TaskId t_selfId __attribute__((tls_model("initial-exec")));
// Asks the system for the id (gettid, a system call) and keeps it in t_selfId.
TaskId ReadSelfId();
// How many takes of an InPlaceSemaphore on this thread found it held by another thread, and
// how many of those went to sleep in the kernel (for tests).
extern __thread uint32_t t_contendedTakes __attribute__((tls_model("initial-exec")));
extern __thread uint32_t t_kernelWaits __attribute__((tls_model("initial-exec")));
}  // namespace detail

// The calling thread's id (gettid).
inline TaskId taskIdSelf() {
    const TaskId id = detail::t_selfId;
    return id != 0 ? id : detail::ReadSelfId();
}

// A recursive mutex semaphore kept inside the object that owns it rather than on the heap,
// with the uncontended take and give inline, for a lock taken on every call of a busy
// interface. It behaves as a semaphore from semMCreate with the same options: its holder may
// take it again and it is free after as many gives as takes, a give by a thread that does not
// hold it changes nothing, and with SEM_INVERSION_SAFE the holder inherits the priority of its
// waiters where the host offers it. A take always waits without limit.
//
// The lock is one futex word holding the holder's thread id (0 when free) and a bit telling
// that threads wait. Taking a free lock and giving one nobody waits for is one atomic
// instruction each; the kernel is called only to wait and to wake. A take that finds the lock
// held watches it for a bounded while first (see TakeContended) and sleeps only when it has
// stayed with one holder throughout. Inversion-safe semaphores
// use the kernel's priority-inheriting futex calls, which hand the lock to the waiter of
// highest priority and boost the holder meanwhile; the others use plain wait and wake. While
// the process has only ever had one thread (the C library's __libc_single_threaded, which it
// clears before a second thread starts), a take and a give are plain loads and stores, as the
// C library's own locks do.
class InPlaceSemaphore {
public:
    // std::bad_alloc when the options are invalid (where semMCreate answers null).
    explicit InPlaceSemaphore(int32_t options);
    // Gives back every take of the calling thread first. Destroying it while another thread
    // holds it is a programming error.
    ~InPlaceSemaphore();
    InPlaceSemaphore(const InPlaceSemaphore&) = delete;
    InPlaceSemaphore& operator=(const InPlaceSemaphore&) = delete;

    void take() noexcept {
        const uint32_t self = static_cast<uint32_t>(taskIdSelf());
        AnnotatePreLock();
        const uint32_t word = word_.load(std::memory_order_relaxed);
        if ((word & kOwnerMask) == self) {
            ++depth_;  // only the holder reads its own id here
        } else {
            if (__libc_single_threaded != 0 && word == 0) {
                word_.store(self, std::memory_order_relaxed);  // no other thread to exclude
            } else {
                uint32_t expected = 0;
                if (!word_.compare_exchange_strong(expected, self, std::memory_order_acquire)) TakeContended(self);
            }
            depth_ = 1;
        }
        AnnotatePostLock();
    }

    // False, changing nothing, when the calling thread does not hold it.
    bool give() noexcept {
        const uint32_t self = static_cast<uint32_t>(taskIdSelf());
        const uint32_t word = word_.load(std::memory_order_relaxed);
        if ((word & kOwnerMask) != self) return false;
        AnnotatePreUnlock();
        if (--depth_ == 0) {
            if (__libc_single_threaded != 0 && word == self) {
                word_.store(0, std::memory_order_relaxed);  // nobody can wait
            } else {
                uint32_t expected = self;
                if (!word_.compare_exchange_strong(expected, 0, std::memory_order_release)) GiveContended();
            }
        }
        AnnotatePostUnlock();
        return true;
    }

    bool inversionSafe() const noexcept { return inversionSafe_; }

private:
    static constexpr uint32_t kWaiters = 0x80000000u;    // the kernel's FUTEX_WAITERS
    static constexpr uint32_t kOwnerMask = 0x3FFFFFFFu;  // the kernel's FUTEX_TID_MASK
    static constexpr uint32_t kSpinLimit = kSemaphoreSpinLimit;
    static constexpr uint32_t kSpinBackoffLimit = 256;

    void TakeContended(uint32_t self) noexcept;
    void GiveContended() noexcept;

    // Tell ThreadSanitizer that this is a recursive mutex (nothing in other builds).
#if defined(__SANITIZE_THREAD__)
    void AnnotateCreate() noexcept;
    void AnnotateDestroy() noexcept;
    void AnnotatePreLock() noexcept;
    void AnnotatePostLock() noexcept;
    void AnnotatePreUnlock() noexcept;
    void AnnotatePostUnlock() noexcept;
#else
    void AnnotateCreate() noexcept {}
    void AnnotateDestroy() noexcept {}
    void AnnotatePreLock() noexcept {}
    void AnnotatePostLock() noexcept {}
    void AnnotatePreUnlock() noexcept {}
    void AnnotatePostUnlock() noexcept {}
#endif

    std::atomic<uint32_t> word_{0};  // holder's thread id | kWaiters, 0 when free
    uint32_t depth_ = 0;             // takes not yet given, touched only by the holder
    bool inversionSafe_ = false;
};

}  // namespace platform
}  // namespace zr

#endif  // ZR_PLATFORM_SEMAPHORE_H
