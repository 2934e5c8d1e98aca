#include "com/CZRMutex.h"

#include <cstdlib>

#include "platform/Semaphore.h"

namespace zr {
namespace com {

// Locked flag, owner task and the semaphore, kept on the heap.
struct CZRMutex::Record {
    int32_t locked;
    platform::TaskId owner;
    platform::SEM_ID semaphore;
};

CZRMutex::CZRMutex() : record_(new Record{0, 0, nullptr}) {
    record_->semaphore =
        platform::semMCreateErrorChecking(platform::SEM_Q_PRIORITY | platform::SEM_DELETE_SAFE |
                                          platform::SEM_INVERSION_SAFE);
    if (record_->semaphore == nullptr) std::abort();  // no lock: reference counts would be unsafe
}

CZRMutex::~CZRMutex() {
    platform::semDelete(record_->semaphore);
    delete record_;
    record_ = nullptr;
}

void CZRMutex::Lock() {
    // A second lock by the owning task is a programming error: the semaphore refuses it, and
    // the locked flag catches it should the semaphore let its owner through.
    if (platform::semTake(record_->semaphore, platform::WAIT_FOREVER) != platform::kStatusOk ||
        record_->locked != 0) {
        std::abort();
    }
    record_->owner = platform::taskIdSelf();
    record_->locked = 1;
}

void CZRMutex::Unlock() {
    record_->locked = 0;
    record_->owner = 0;
    platform::semGive(record_->semaphore);
}

}  // namespace com
}  // namespace zr
