// The lock classes behind the abstract lock interface of the Halden layer.
#ifndef ZR_SYNC_CZRCS_H
#define ZR_SYNC_CZRCS_H

#include <cstdint>

#include "kel/osdep/CriticalSection.h"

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

// A recursive lock over a zr::kel::osdep::CriticalSection.
class CzrCS : public CzrSyncObject {
public:
    CzrCS() = default;
    ~CzrCS() override = default;

    // Waits without limit whatever `timeout` holds, and returns 1.
    int32_t Lock(int32_t timeout) override;
    void Unlock() override;

private:
    zr::kel::osdep::CriticalSection cs_;
};

}  // namespace Halden

#endif  // ZR_SYNC_CZRCS_H
