#include "com/CZRMutex.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

namespace zr {
namespace com {

// Locked flag, owner and the underlying lock, kept on the heap.
struct CZRMutex::Record {
    int32_t locked;
    int32_t owner;
    pthread_mutex_t mutex;
};

CZRMutex::CZRMutex() : record_(new Record{0, 0, {}}) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&record_->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CZRMutex::~CZRMutex() {
    pthread_mutex_destroy(&record_->mutex);
    delete record_;
    record_ = nullptr;
}

void CZRMutex::Lock() {
    // The error-checking lock refuses a second lock by its owner: stop the program.
    if (pthread_mutex_lock(&record_->mutex) != 0 || record_->locked != 0) std::abort();
    record_->locked = 1;
    record_->owner = static_cast<int32_t>(::gettid());
}

void CZRMutex::Unlock() {
    record_->locked = 0;
    record_->owner = 0;
    pthread_mutex_unlock(&record_->mutex);
}

}  // namespace com
}  // namespace zr
