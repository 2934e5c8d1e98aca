// The lock classes behind the abstract lock interface of the Halden layer.
#ifndef ZR_SYNC_CZRCS_H
#define ZR_SYNC_CZRCS_H

#include <cstdint>

#include "kel/osdep/RecursiveSemaphore.h"
#include "platform/Semaphore.h"

namespace Halden {

// A lock that can be taken and given through its interface alone.
class CzrSyncObject {
public:
    CzrSyncObject() = default;
    virtual ~CzrSyncObject() = default;
    CzrSyncObject(const CzrSyncObject&) = delete;
    CzrSyncObject& operator=(const CzrSyncObject&) = delete;

    // Whether a waiting task should keep serving its messages; stored only, this system has
    // no message loop that reads it.
    virtual void SetPumpMsgs(bool pump) { pumpMsgs = pump; }
    // Takes the lock; the result is non-zero once it is held.
    virtual int32_t Lock(int32_t timeout) = 0;
    virtual void Unlock() = 0;

protected:
    bool pumpMsgs = false;
};

// A recursive lock with the semaphore options of every lock of the library (waiters queue by
// priority, the holder inherits their priority). Its semaphore lives inside the object, not
// behind a heap record, and Lock and Unlock are inline: objects that take their lock on every
// call (property bags) create and take it at the cost of a plain mutex. A call qualified with
// the class name (lock.CzrCS::Lock(0)) skips the virtual dispatch.
class CzrCS : public CzrSyncObject {
public:
    // std::bad_alloc when the host has no room for the lock.
    CzrCS() : semaphore_(zr::kel::osdep::k_RecursiveSemaphoreOptions) {}
    ~CzrCS() override;

    // Waits without limit whatever `timeout` holds, and returns 1.
    int32_t Lock(int32_t /*timeout*/) override {
        semaphore_.take();
        return 1;
    }
    // A thread that does not hold the lock changes nothing.
    void Unlock() override { semaphore_.give(); }

private:
    zr::platform::InPlaceSemaphore semaphore_;
};

}  // namespace Halden

#endif  // ZR_SYNC_CZRCS_H
