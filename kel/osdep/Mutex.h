// The named lock: every Mutex constructed with the same name (letter case ignored, ASCII
// letters only) shares one recursive semaphore, found through the process-wide registry
// MutexGlobalStatics. A name's semaphore exists exactly while at least one Mutex of that name
// exists; a later Mutex of the name gets a new one.
#ifndef ZR_KEL_OSDEP_MUTEX_H
#define ZR_KEL_OSDEP_MUTEX_H

#include <cstddef>
#include <cstdint>
#include <map>

#include "kel/SmartPtr.h"
#include "kel/StringBase.h"
#include "kel/osdep/CriticalSection.h"
#include "kel/osdep/RecursiveSemaphore.h"

namespace zr {
namespace kel {
namespace osdep {

// The registry of names. Its lock is held only while the map is searched or changed and while
// a name's semaphore is created or deleted; it takes no further lock, and nobody waits for a
// named semaphore while holding it.
class MutexGlobalStatics : public RefCountedThreadSafePolicy {
public:
    struct Entry {
        uint32_t userCount = 0;  // live Mutex objects of the name
        uint32_t lockCount = 0;  // takes minus gives through Mutex::lock and Mutex::unlock
        RecursiveSemaphoreHolder* semaphore = nullptr;
    };

    MutexGlobalStatics();
    ~MutexGlobalStatics() override;
    MutexGlobalStatics(const MutexGlobalStatics&) = delete;
    MutexGlobalStatics& operator=(const MutexGlobalStatics&) = delete;

    // One more user of the name; its first user creates the name's semaphore. Answers the
    // name's entry, which stays where it is while the user lives (map nodes never move).
    Entry* registerName(const WideString& name);
    // One user less; the last one deletes the semaphore and the entry.
    void releaseName(const WideString& name) noexcept;
    // The semaphore of a registered name's entry.
    RecursiveSemaphoreHolder* semaphoreOf(Entry& entry) noexcept;
    // Counts a take of the entry's semaphore.
    void lockTaken(Entry& entry) noexcept;
    // Counts a give; answers the semaphore to give.
    RecursiveSemaphoreHolder* lockGiven(Entry& entry) noexcept;

    // Inspection: the number of names, and a copy of one name's entry (false when absent).
    size_t size() noexcept;
    bool entryOf(const WideString& name, Entry* entry) noexcept;

    // The registry of the module, null before the first Mutex was constructed.
    static MutexGlobalStatics* Instance() noexcept;

private:
    Entry* find(const WideString& name) noexcept;

    CriticalSection lock_;
    std::map<WideString, Entry> entries_;
};

class Mutex {
public:
    // std::bad_alloc when the heap or the kernel has no room for the name or its semaphore.
    explicit Mutex(const WideString& name);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Takes the name's semaphore, waiting without limit; the holder may take it again.
    void lock() noexcept;
    // Gives one take back.
    void unlock() noexcept;

private:
    struct Record;
    Record* record_;
};

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_MUTEX_H
