// An unnamed recursive lock owned by one object: the task that holds it may enter again and
// must leave as often as it entered. Entering waits without limit; there is no time-out and
// no try form.
#ifndef ZR_KEL_OSDEP_CRITICALSECTION_H
#define ZR_KEL_OSDEP_CRITICALSECTION_H

#include "kel/osdep/RecursiveSemaphore.h"

namespace zr {
namespace kel {
namespace osdep {

class CriticalSection {
public:
    // std::bad_alloc when the heap or the kernel has no room for the lock.
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() noexcept;
    void leave() noexcept;

private:
    RecursiveSemaphoreHolder* holder_;
};

// Holds a critical section for its scope, however the scope is left.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CriticalSection& cs) noexcept : cs_(cs) { cs_.enter(); }
    ~CriticalSectionGuard() { cs_.leave(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CriticalSection& cs_;
};

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_CRITICALSECTION_H
