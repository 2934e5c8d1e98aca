#include "platform/Semaphore.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/SemaphoreTesting.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace zr {
namespace platform {

struct Semaphore {
    pthread_mutex_t mutex;
    bool errorChecking = false;
    bool inversionSafe = false;
    // The holder, 0 when free. Written only by the holder, so a thread that reads its own id
    // here holds the semaphore.
    std::atomic<TaskId> owner{0};
    // Takes not yet given; touched only by the holder.
    uint32_t depth = 0;
};

namespace {

constexpr int32_t kKnownOptions = SEM_Q_PRIORITY | SEM_DELETE_SAFE | SEM_INVERSION_SAFE;

bool InitMutex(pthread_mutex_t* mutex, int type, bool inherit) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    bool ok = pthread_mutexattr_settype(&attr, type) == 0;
    if (ok && inherit) ok = pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) == 0;
    ok = ok && pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

bool ValidOptions(int32_t options) {
    return (options & ~kKnownOptions) == 0 &&
           ((options & SEM_INVERSION_SAFE) == 0 || (options & SEM_Q_PRIORITY) != 0);
}

SEM_ID Create(int32_t options, bool errorChecking) {
    if (!ValidOptions(options)) {
        errno = EINVAL;
        return nullptr;
    }
    Semaphore* s = new (std::nothrow) Semaphore;
    if (s == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    s->errorChecking = errorChecking;
    const int type = errorChecking ? PTHREAD_MUTEX_ERRORCHECK : PTHREAD_MUTEX_RECURSIVE;
    bool ok = false;
    if ((options & SEM_INVERSION_SAFE) != 0) {
        // Hosts without priority-inheriting futexes refuse such a mutex; a plain one serves.
        ok = InitMutex(&s->mutex, type, true);
        s->inversionSafe = ok;
    }
    if (!ok) ok = InitMutex(&s->mutex, type, false);
    if (!ok) {
        delete s;
        errno = EAGAIN;
        return nullptr;
    }
    return s;
}

[[noreturn]] void SecondTakeByOwner() {
    std::fputs("semTake: the holder of a non-recursive semaphore took it again\n", stderr);
    std::abort();
}

void Taken(Semaphore* s, TaskId self) {
    if (s->depth++ == 0) s->owner.store(self, std::memory_order_relaxed);
}

}  // namespace

SEM_ID semMCreate(int32_t options) {
    return Create(options, false);
}

SEM_ID semMCreateErrorChecking(int32_t options) {
    return Create(options, true);
}

Status semTake(SEM_ID semaphore, int32_t timeout) {
    if (semaphore == nullptr || (timeout != WAIT_FOREVER && timeout != NO_WAIT)) {
        errno = EINVAL;
        return kStatusError;
    }
    const TaskId self = taskIdSelf();
    if (semaphore->errorChecking && semaphore->owner.load(std::memory_order_relaxed) == self) {
        SecondTakeByOwner();
    }
    int rc = pthread_mutex_trylock(&semaphore->mutex);
    if (rc == EBUSY && timeout == WAIT_FOREVER) {
        // Held by another thread: try again for a bounded while before the kernel queues this
        // thread (see InPlaceSemaphore::TakeContended); a hold is mostly short.
        for (uint32_t spin = 0; spin < kSemaphoreSpinLimit && rc == EBUSY; ++spin) {
            SpinPause();
            rc = pthread_mutex_trylock(&semaphore->mutex);
        }
        if (rc == EBUSY) rc = pthread_mutex_lock(&semaphore->mutex);
    }
    if (rc == EDEADLK) SecondTakeByOwner();
    if (rc != 0) {
        errno = rc == EBUSY ? EAGAIN : rc;
        return kStatusError;
    }
    Taken(semaphore, self);
    return kStatusOk;
}

Status semGive(SEM_ID semaphore) {
    if (semaphore == nullptr) {
        errno = EINVAL;
        return kStatusError;
    }
    if (semaphore->owner.load(std::memory_order_relaxed) != taskIdSelf()) {
        errno = EPERM;
        return kStatusError;
    }
    if (--semaphore->depth == 0) semaphore->owner.store(0, std::memory_order_relaxed);
    const int rc = pthread_mutex_unlock(&semaphore->mutex);
    if (rc != 0) {
        errno = rc;
        return kStatusError;
    }
    return kStatusOk;
}

Status semDelete(SEM_ID semaphore) {
    if (semaphore == nullptr) {
        errno = EINVAL;
        return kStatusError;
    }
    const TaskId owner = semaphore->owner.load(std::memory_order_relaxed);
    if (owner != 0 && owner != taskIdSelf()) {
        errno = EBUSY;
        return kStatusError;
    }
    while (semaphore->depth != 0) {
        --semaphore->depth;
        pthread_mutex_unlock(&semaphore->mutex);
    }
    semaphore->owner.store(0, std::memory_order_relaxed);
    const int rc = pthread_mutex_destroy(&semaphore->mutex);
    if (rc != 0) {
        // Taken by another thread after all: keep the record for its give.
        errno = rc;
        return kStatusError;
    }
    delete semaphore;
    return kStatusOk;
}

namespace testing {

uint32_t InPlaceContendedTakesOfThisThread() {
    return detail::t_contendedTakes;
}

uint32_t InPlaceKernelWaitsOfThisThread() {
    return detail::t_kernelWaits;
}

}  // namespace testing

bool semIsInversionSafe(SEM_ID semaphore) {
    return semaphore != nullptr && semaphore->inversionSafe;
}

namespace {

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

// Whether the kernel offers priority-inheriting futexes: releasing a PI futex this thread does
// not hold is refused with EPERM where it does; a kernel without them answers otherwise
// (ENOSYS), and the semaphores then wait and wake the plain way.
bool KernelOffersPriorityInheritance() {
    static const bool offered = [] {
        std::atomic<uint32_t> word{0};
        return Futex(&word, FUTEX_UNLOCK_PI_PRIVATE, 0) == -1 && errno == EPERM;
    }();
    return offered;
}

}  // namespace

InPlaceSemaphore::InPlaceSemaphore(int32_t options) {
    if (!ValidOptions(options)) throw std::bad_alloc();
    inversionSafe_ = (options & SEM_INVERSION_SAFE) != 0 && KernelOffersPriorityInheritance();
    AnnotateCreate();
}

InPlaceSemaphore::~InPlaceSemaphore() {
    const uint32_t self = static_cast<uint32_t>(taskIdSelf());
    while ((word_.load(std::memory_order_relaxed) & kOwnerMask) == self) give();
    AnnotateDestroy();
}

void InPlaceSemaphore::TakeContended(uint32_t self) noexcept {
    // Most holds are a few instructions (a reference count, a bag read), far shorter than a
    // sleep and a wake-up in the kernel: watch the word, with growing pauses between looks,
    // and take the lock as soon as it is seen free. A free word has no waiters in the kernel
    // either (a priority-inheriting give with waiters hands the lock straight to one of them),
    // so taking it here is the same single instruction as the uncontended take. The watch goes
    // on while the lock keeps changing hands (then it is busy, not held long), and ends once
    // it has stayed with one holder for kSpinLimit pause steps: that holder holds long, or was
    // preempted, and this thread sleeps as before; the kernel queues it by priority and, for
    // an inversion-safe semaphore, boosts the holder.
    ++detail::t_contendedTakes;
    uint32_t seen = word_.load(std::memory_order_relaxed);
    uint32_t unchanged = 0;  // pause steps since the word last changed
    uint32_t backoff = 1;    // pause steps between two looks, doubled up to a bound
    for (;;) {
        if (seen == 0) {
            if (word_.compare_exchange_weak(seen, self, std::memory_order_acquire)) return;
            continue;
        }
        for (uint32_t i = 0; i < backoff; ++i) SpinPause();
        unchanged += backoff;
        if (backoff < kSpinBackoffLimit) backoff <<= 1;
        const uint32_t w = word_.load(std::memory_order_relaxed);
        if (w != seen) {
            seen = w;
            unchanged = 0;
        } else if (unchanged >= kSpinLimit) {
            break;
        }
    }
    ++detail::t_kernelWaits;
    if (inversionSafe_) {
        // The kernel queues this thread by priority, boosts the holder, and returns once it
        // has made this thread the holder (the word then holds its id).
        for (;;) {
            if (Futex(&word_, FUTEX_LOCK_PI_PRIVATE, 0) == 0) return;
            if (errno != EINTR && errno != EAGAIN) ::usleep(1000);  // a holder that is gone: wait on
        }
    }
    // Once it has waited, a thread takes the lock with the waiters bit set: others may still
    // wait, and its give must wake one of them.
    uint32_t w = word_.load(std::memory_order_relaxed);
    for (;;) {
        if (w == 0) {
            if (word_.compare_exchange_weak(w, self | kWaiters, std::memory_order_acquire)) return;
            continue;
        }
        if ((w & kWaiters) == 0) {
            if (!word_.compare_exchange_weak(w, w | kWaiters, std::memory_order_relaxed)) continue;
            w |= kWaiters;
        }
        Futex(&word_, FUTEX_WAIT_PRIVATE, w);
        w = word_.load(std::memory_order_relaxed);
    }
}

void InPlaceSemaphore::GiveContended() noexcept {
    if (inversionSafe_) {
        // The kernel hands the lock to the waiter of highest priority.
        Futex(&word_, FUTEX_UNLOCK_PI_PRIVATE, 0);
        return;
    }
    word_.store(0, std::memory_order_release);
    Futex(&word_, FUTEX_WAKE_PRIVATE, 1);
}

#if defined(__SANITIZE_THREAD__)
void InPlaceSemaphore::AnnotateCreate() noexcept { __tsan_mutex_create(this, __tsan_mutex_write_reentrant); }
void InPlaceSemaphore::AnnotateDestroy() noexcept { __tsan_mutex_destroy(this, 0); }
void InPlaceSemaphore::AnnotatePreLock() noexcept { __tsan_mutex_pre_lock(this, 0); }
void InPlaceSemaphore::AnnotatePostLock() noexcept { __tsan_mutex_post_lock(this, 0, 0); }
void InPlaceSemaphore::AnnotatePreUnlock() noexcept { __tsan_mutex_pre_unlock(this, 0); }
void InPlaceSemaphore::AnnotatePostUnlock() noexcept { __tsan_mutex_post_unlock(this, 0); }
#endif

namespace detail {

__thread TaskId t_selfId = 0;
__thread uint32_t t_contendedTakes = 0;
__thread uint32_t t_kernelWaits = 0;

TaskId ReadSelfId() {
    const TaskId id = static_cast<TaskId>(::gettid());
    t_selfId = id;
    return id;
}

}  // namespace detail

namespace {

// A forked child's only thread has a new id, so the child forgets the one it inherited.
void ForgetSelfIdInChild() {
    detail::t_selfId = 0;
}

const int g_forgetSelfIdInChild = pthread_atfork(nullptr, nullptr, &ForgetSelfIdInChild);

}  // namespace

}  // namespace platform
}  // namespace zr
