// Shared ownership through an atomic reference count held in the object itself.
// RefCountedThreadSafePolicy is the base of the shared objects; SmartPtr holds one count of
// such an object and destroys it when the last count goes.
#ifndef ZR_KEL_SMARTPTR_H
#define ZR_KEL_SMARTPTR_H

#include <cstdint>
#include <type_traits>

#include "kel/Memory.h"
#include "kel/Noncopyable.h"
#include "kel/osdep/AtomicCounter.h"

namespace zr {
namespace kel {

// The base of objects shared by SmartPtr: a virtual destructor and a reference count that
// starts at 0. Objects come from the library heap (DLLAlloced), and the deleting destructor
// returns them there.
class RefCountedThreadSafePolicy : public DLLAlloced {
public:
    RefCountedThreadSafePolicy() noexcept : refCount_(0) {}
    // A copy is a new object: it starts without owners, and assignment keeps each object's own
    // count.
    RefCountedThreadSafePolicy(const RefCountedThreadSafePolicy&) noexcept : refCount_(0) {}
    RefCountedThreadSafePolicy& operator=(const RefCountedThreadSafePolicy&) noexcept { return *this; }
    virtual ~RefCountedThreadSafePolicy() = default;

    osdep::AtomicCounter& refCount() const noexcept { return refCount_; }

private:
    mutable osdep::AtomicCounter refCount_;
};

// Taking a copy of a held pointer takes one count.
template <class T>
struct AddRefCopyPolicy {
    static T* clone(T* p) noexcept {
        if (p != nullptr) p->refCount().increment();
        return p;
    }
};

// Releasing gives one count back; the owner whose release reaches 0 destroys the object.
template <class T>
struct RefCountedReleasePolicy {
    static void release(T* p) noexcept {
        static_assert(std::is_base_of<RefCountedThreadSafePolicy, T>::value,
                      "SmartPtr holds objects derived from RefCountedThreadSafePolicy");
        if (p != nullptr && p->refCount().decrement() == 0) delete p;
    }
};

// The held pointer itself.
template <class T>
class PointerSPStoragePolicy {
public:
    T* get() const noexcept { return pointee_; }
    void set(T* p) noexcept { pointee_ = p; }

private:
    T* pointee_ = nullptr;
};

template <class T, template <class> class CopyPolicy = AddRefCopyPolicy,
          template <class> class ReleasePolicy = RefCountedReleasePolicy,
          template <class> class StoragePolicy = PointerSPStoragePolicy>
class SmartPtr {
public:
    SmartPtr() noexcept = default;
    // Takes one count of p (a newly created object goes from 0 to 1).
    SmartPtr(T* p) noexcept { storage_.set(CopyPolicy<T>::clone(p)); }
    SmartPtr(const SmartPtr& other) noexcept { storage_.set(CopyPolicy<T>::clone(other.get())); }
    ~SmartPtr() { ReleasePolicy<T>::release(storage_.get()); }

    // The new count is taken before the old one is released, so assigning a handle to itself
    // or to another holder of the same object never lets the object go.
    SmartPtr& operator=(const SmartPtr& other) noexcept {
        T* p = CopyPolicy<T>::clone(other.get());
        T* old = storage_.get();
        storage_.set(p);
        ReleasePolicy<T>::release(old);
        return *this;
    }

    T* get() const noexcept { return storage_.get(); }
    T* operator->() const noexcept { return storage_.get(); }
    T& operator*() const noexcept { return *storage_.get(); }
    explicit operator bool() const noexcept { return storage_.get() != nullptr; }

private:
    StoragePolicy<T> storage_;
};

}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_SMARTPTR_H
