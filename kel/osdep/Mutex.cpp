#include "kel/osdep/Mutex.h"

#include <pthread.h>

#include <memory>
#include <new>

namespace zr {
namespace kel {
namespace osdep {

namespace {

pthread_once_t onceControl = PTHREAD_ONCE_INIT;
MutexGlobalStatics* g_GlobalStaticsPtr = nullptr;

// Runs once per module lifetime. The function-local pointer owns one reference to the
// registry; its release is registered with the exit handlers when it is constructed, so the
// registry lives until module exit and the destruction of the last Mutex have both happened.
void InitializeGlobalStaticsPointer() {
    static SmartPtr<MutexGlobalStatics> LocalStaticPointer;
    try {
        MutexGlobalStatics* registry = new MutexGlobalStatics;
        g_GlobalStaticsPtr = registry;
        LocalStaticPointer = SmartPtr<MutexGlobalStatics>(registry);
    } catch (...) {
        // Nothing may leave pthread_once; every Mutex constructor then reports bad_alloc.
        g_GlobalStaticsPtr = nullptr;
    }
}

using RegistryLock = CriticalSectionGuard;

void DeleteSemaphore(RecursiveSemaphoreHolder*& holder) noexcept {
    if (holder == nullptr) return;
    DeleteRecursiveSemaphore(*holder);
    delete holder;
    holder = nullptr;
}

}  // namespace

MutexGlobalStatics::MutexGlobalStatics() = default;

MutexGlobalStatics::~MutexGlobalStatics() {
    // Only reached when no Mutex is left, so no entry is either; free whatever remains.
    for (auto& e : entries_) DeleteSemaphore(e.second.semaphore);
}

MutexGlobalStatics* MutexGlobalStatics::Instance() noexcept {
    return g_GlobalStaticsPtr;
}

MutexGlobalStatics::Entry* MutexGlobalStatics::find(const WideString& name) noexcept {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

MutexGlobalStatics::Entry* MutexGlobalStatics::registerName(const WideString& name) {
    RegistryLock guard(lock_);
    auto it = entries_.emplace(name, Entry()).first;
    Entry& entry = it->second;
    if (++entry.userCount != 1) return &entry;
    try {
        std::unique_ptr<RecursiveSemaphoreHolder> holder(new RecursiveSemaphoreHolder);
        CreateRecursiveSemaphore(*holder);
        entry.semaphore = holder.release();
        return &entry;
    } catch (...) {
        entries_.erase(it);  // the only user failed: no entry stays behind
        throw;
    }
}

void MutexGlobalStatics::releaseName(const WideString& name) noexcept {
    RegistryLock guard(lock_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return;
    if (it->second.userCount-- != 1) return;
    DeleteSemaphore(it->second.semaphore);
    entries_.erase(it);
}

// The entry of a live Mutex exists until that Mutex releases its name, so the lookups below
// need no search; the registry lock still guards the counts and the semaphore pointer.
RecursiveSemaphoreHolder* MutexGlobalStatics::semaphoreOf(Entry& entry) noexcept {
    RegistryLock guard(lock_);
    return entry.semaphore;
}

void MutexGlobalStatics::lockTaken(Entry& entry) noexcept {
    RegistryLock guard(lock_);
    ++entry.lockCount;
}

RecursiveSemaphoreHolder* MutexGlobalStatics::lockGiven(Entry& entry) noexcept {
    RegistryLock guard(lock_);
    if (entry.lockCount != 0) --entry.lockCount;
    return entry.semaphore;
}

size_t MutexGlobalStatics::size() noexcept {
    RegistryLock guard(lock_);
    return entries_.size();
}

bool MutexGlobalStatics::entryOf(const WideString& name, Entry* entry) noexcept {
    RegistryLock guard(lock_);
    const Entry* found = find(name);
    if (found == nullptr) return false;
    if (entry != nullptr) *entry = *found;
    return true;
}

struct Mutex::Record : DLLAlloced {
    explicit Record(const WideString& n) : name(n) {}
    WideString name;
    SmartPtr<MutexGlobalStatics> registry;
    MutexGlobalStatics::Entry* entry = nullptr;  // the name's entry while this object lives
};

Mutex::Mutex(const WideString& name) {
    std::unique_ptr<Record> record(new Record(name));
    pthread_once(&onceControl, InitializeGlobalStaticsPointer);
    if (g_GlobalStaticsPtr == nullptr) throw std::bad_alloc();
    record->registry = SmartPtr<MutexGlobalStatics>(g_GlobalStaticsPtr);
    record->entry = record->registry->registerName(record->name);
    record_ = record.release();
}

Mutex::~Mutex() {
    record_->registry->releaseName(record_->name);
    delete record_;  // releases the registry reference, then the name
}

void Mutex::lock() noexcept {
    RecursiveSemaphoreHolder* semaphore = record_->registry->semaphoreOf(*record_->entry);
    TakeRecursiveSemaphore(*semaphore);
    record_->registry->lockTaken(*record_->entry);
}

void Mutex::unlock() noexcept {
    RecursiveSemaphoreHolder* semaphore = record_->registry->lockGiven(*record_->entry);
    GiveRecursiveSemaphore(*semaphore);
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
