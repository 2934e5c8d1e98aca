#include "com/CZRMutex.h"

#include <cstdlib>

#include "platform/Semaphore.h"

namespace zr {
namespace com {

// Locked flag, owner task and the semaphore, kept on the heap. The semaphore is taken and
// given on every reference-count change of every object: it lives in the record itself, and
// an uncontended take or give is one atomic instruction.
struct CZRMutex::Record {
    Record()
        : semaphore(platform::SEM_Q_PRIORITY | platform::SEM_DELETE_SAFE | platform::SEM_INVERSION_SAFE) {}
    int32_t locked = 0;
    platform::TaskId owner = 0;
    platform::InPlaceSemaphore semaphore;
};

CZRMutex::CZRMutex() : record_(nullptr) {
    try {
        record_ = new Record();
    } catch (...) {
        std::abort();  // no lock: reference counts would be unsafe
    }
}

CZRMutex::~CZRMutex() {
    delete record_;
    record_ = nullptr;
}

void CZRMutex::Lock() {
    // A second lock by the owning task is a programming error. The semaphore would let its
    // owner through again; the locked flag catches it.
    record_->semaphore.take();
    if (record_->locked != 0) std::abort();
    record_->owner = platform::taskIdSelf();
    record_->locked = 1;
}

void CZRMutex::Unlock() {
    record_->locked = 0;
    record_->owner = 0;
    record_->semaphore.give();
}

}  // namespace com
}  // namespace zr
