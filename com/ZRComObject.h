// The component object runtime: reference-counted objects with table-driven interface maps.
//
// A component class T derives virtually from CZRComObjectRootEx<CZRComMultiThreadModelNoCS>
// (the one reference count) and from its interfaces, and lists its interfaces with the
// ZR_BEGIN_COM_MAP / ZR_COM_INTERFACE_ENTRY / ZR_END_COM_MAP macros. It is always created as
// CZRComObject<T>, which supplies QueryInterface, AddRef and Release for every interface.
#ifndef ZR_COM_ZRCOMOBJECT_H
#define ZR_COM_ZRCOMOBJECT_H

#include <cstdlib>
#include <memory>
#include <new>

#include "com/CZRMutex.h"
#include "kel/Exception.h"
#include "vqSysUnknown.h"

namespace zr {
namespace com {
// The lock under every reference-count change of every component object of the module.
extern CZRMutex g_InterLockedIncDec;
}  // namespace com
}  // namespace zr

// The thread model: counts change under g_InterLockedIncDec; objects carry no lock of their own.
// Incrementing a count of 0xFFFFFFFF, or decrementing one below 1 (read as signed), is a
// programming error that stops the program.
struct CZRComMultiThreadModelNoCS {
    static ULONG Increment(ULONG* count);
    static ULONG Decrement(ULONG* count);
};

// One row of an interface map. `locate` gives the object seen as that interface.
struct ZRComInterfaceEntry {
    const IID* iid;
    IUnknown* (*locate)(void* object);
    DWORD kind;  // 1: an interface row; 0 with a null iid ends the map
};

class CZRComObjectRootBase {
public:
    // The map walk behind every QueryInterface: IID_IUnknown is answered with the first row,
    // a listed identifier with its interface and one reference, anything else with
    // E_NOINTERFACE and a null output.
    static HRESULT InternalQueryInterface(void* object, const ZRComInterfaceEntry* entries, REFIID iid,
                                          void** out);
    // True for the identifier of IUnknown, in either of the two forms the system accepts.
    static bool IsIUnknown(REFIID iid);
};

template <class ThreadModel>
class CZRComObjectRootEx : public CZRComObjectRootBase {
public:
    // The count limits are checked under the same lock that changes the count.
    ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }

    ULONG m_dwRef = 0;
};

using CZRComObjectRoot = CZRComObjectRootEx<CZRComMultiThreadModelNoCS>;

namespace zr {
namespace com {
template <class T, class I>
IUnknown* LocateInterface(void* object) {
    return static_cast<I*>(static_cast<T*>(object));
}
}  // namespace com
}  // namespace zr

#define ZR_BEGIN_COM_MAP(Class)                                          \
public:                                                                  \
    using _ComMapClass = Class;                                          \
    static const ZRComInterfaceEntry* _GetEntries() {                    \
        static const ZRComInterfaceEntry _entries[] = {
#define ZR_COM_INTERFACE_ENTRY_IID(iid, Interface) \
    {&iid, &::zr::com::LocateInterface<_ComMapClass, Interface>, 1},
#define ZR_COM_INTERFACE_ENTRY(Interface) ZR_COM_INTERFACE_ENTRY_IID(IID_##Interface, Interface)
#define ZR_END_COM_MAP()    \
    {nullptr, nullptr, 0}}; \
    return _entries;        \
    }

// The concrete, heap-allocated object over a component class.
template <class T>
class CZRComObject : public T {
public:
    CZRComObject() = default;
    CZRComObject(const CZRComObject&) = delete;
    CZRComObject& operator=(const CZRComObject&) = delete;

    // References taken and given back while the object is torn down cannot start a second
    // destruction: the count is 1 while T's destructor runs.
    virtual ~CZRComObject() { this->m_dwRef = 1; }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        // The map's rows locate interfaces from the class that declared the map.
        using MapClass = typename T::_ComMapClass;
        return CZRComObjectRootBase::InternalQueryInterface(static_cast<MapClass*>(this), T::_GetEntries(), iid,
                                                            out);
    }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override {
        const ULONG count = this->InternalRelease();
        if (count == 0) delete this;
        return count;
    }

    // Never called; the last slot of every object.
    virtual HRESULT RemoteNext(ULONG, OLECHAR**, ULONG*) { return 0; }

    // A new object with count 0, or E_OUTOFMEMORY and a null output when allocation or
    // construction throws. A null out-pointer is a programming error.
    static HRESULT CreateInstance(CZRComObject** out) {
        if (out == nullptr) std::abort();
        *out = nullptr;
        CZRComObject* object = nullptr;
        try {
            object = new CZRComObject();
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // A constructor that handed out `this` has counted references: stop here rather than
        // hand out an object whose lifetime is already broken.
        if (object->m_dwRef != 0) std::abort();
        *out = object;
        return S_OK;
    }
};

// Failures travel inside the framework as a thrown long holding the HRESULT.
inline void ThrowIfFailed(HRESULT hr) {
    if (hr < 0) throw static_cast<long>(hr);
}

// A new object of class T with one reference; a creation failure is thrown as a long.
template <class T>
CZRComObject<T>* CreateComObjectOrThrow() {
    CZRComObject<T>* object = nullptr;
    ThrowIfFailed(CZRComObject<T>::CreateInstance(&object));
    object->AddRef();
    return object;
}

// p's interface for iid with one reference, or null when p is null or does not offer it.
template <class I>
I* ComQueryInterface(REFIID iid, IUnknown* p) {
    if (p == nullptr) return nullptr;
    void* out = nullptr;
    if (FAILED(p->QueryInterface(iid, &out))) return nullptr;
    return static_cast<I*>(out);
}

// AddRef of a non-null pointer; returns it unchanged.
template <class I>
I* ComAddRef(I* p) {
    if (p != nullptr) p->AddRef();
    return p;
}

// Holds one interface pointer (null or one reference).
template <class I>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(I* p) : p_(ComAddRef(p)) {}
    ComPtr(const ComPtr& other) : p_(ComAddRef(other.p_)) {}
    ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ~ComPtr() { Release(); }

    // Adds a reference to the new pointer first, then releases the old one.
    ComPtr& operator=(I* p) {
        ComAddRef(p);
        I* old = p_;
        p_ = p;
        if (old != nullptr) old->Release();
        return *this;
    }
    // Nothing changes when both holders designate the same object (by IUnknown identity).
    ComPtr& operator=(const ComPtr& other) {
        if (p_ == other.p_) return *this;
        if (p_ != nullptr && other.p_ != nullptr) {
            IUnknown* mine = nullptr;
            IUnknown* theirs = nullptr;
            const bool first = SUCCEEDED(p_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&mine)));
            if (first) mine->Release();
            if (SUCCEEDED(other.p_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&theirs)))) {
                theirs->Release();
            }
            if (first && mine == theirs) return *this;
        }
        I* incoming = ComAddRef(other.p_);
        Release();
        p_ = incoming;
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != std::addressof(other)) {
            Release();
            p_ = other.p_;
            other.p_ = nullptr;
        }
        return *this;
    }

    // Nulls the holder first, then releases the pointer it held.
    void Release() {
        I* old = p_;
        p_ = nullptr;
        if (old != nullptr) old->Release();
    }
    // Takes over a pointer that already carries its reference.
    void Attach(I* p) {
        Release();
        p_ = p;
    }
    I* Detach() {
        I* p = p_;
        p_ = nullptr;
        return p;
    }

    I* Get() const { return p_; }
    I* operator->() const { return p_; }
    operator I*() const { return p_; }
    // For use as an out-parameter: the holder must be empty.
    I** operator&() { return &p_; }

private:
    I* p_ = nullptr;
};

// The frame of every interface method and export: no exception crosses the interface.
// A thrown long is the result, memory exhaustion E_OUTOFMEMORY, anything else E_UNEXPECTED.
template <class F>
HRESULT ZRInterfaceCall(F&& body) noexcept {
    try {
        return body();
    } catch (long hr) {
        return static_cast<HRESULT>(hr);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The same frame for work that calls into the support library, whose failures (exceptions
// of its own family) become E_FAIL.
template <class F>
HRESULT ZRLibraryCall(F&& body) noexcept {
    return ZRInterfaceCall([&]() -> HRESULT {
        try {
            return body();
        } catch (const zr::kel::exception::Exception&) {
            return E_FAIL;
        }
    });
}

#endif  // ZR_COM_ZRCOMOBJECT_H
