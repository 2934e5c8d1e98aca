// Releasing and calling objects that another module made: an expert's bags and enumerators,
// or a client's bags held in a collection. Their Release is that module's code, and the
// framework releases them in destructors too, where an exception would end the process: an
// exception leaving such a Release is reported, with trace mask bit 0x1, by the line "Caught
// unexpected exception!" (kind ' ', without thread and time), and swallowed. An exception
// leaving one of their other methods is reported the same way and answers E_UNEXPECTED, as an
// exception from a traced expert call does.
#ifndef ZR_TRACE_CONTAINEDRELEASE_H
#define ZR_TRACE_CONTAINEDRELEASE_H

#include <cxxabi.h>

#include <memory>
#include <new>

#include "vqSysUnknown.h"

namespace zr {
namespace trace {

// The line of an exception that left another module's object, under mask bit 0x1.
void ReportContainedException() noexcept;

// Releases `object` (nothing for null); an exception leaving its Release is reported and
// swallowed.
template <class I>
void ReleaseContained(I* object) noexcept {
    if (object == nullptr) return;
    try {
        object->Release();
    } catch (...) {
        ReportContainedException();
    }
}

// Calls `call`() -> HRESULT, one call into an object another module made: its answer, or
// E_UNEXPECTED when an exception (of any type) leaves it. A cancelled thread unwinds on.
template <class Call>
HRESULT CallContained(const Call& call) {
    try {
        return call();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        ReportContainedException();
        return E_UNEXPECTED;
    }
}

// Runs `work`() -> HRESULT, work of this module that calls into objects another module made:
// a failure the work throws as a long is its result, memory exhaustion E_OUTOFMEMORY; any
// other exception came from such an object, and the result is E_UNEXPECTED.
template <class Work>
HRESULT RunContained(const Work& work) {
    try {
        return work();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (long thrown) {
        return static_cast<HRESULT>(thrown);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        ReportContainedException();
        return E_UNEXPECTED;
    }
}

// Interface I of `object` (another module's), with one reference; null for a null object, one
// that does not offer it, or one whose QueryInterface throws.
template <class I>
I* QueryContained(IUnknown* object, REFIID iid) {
    if (object == nullptr) return nullptr;
    void* out = nullptr;
    if (FAILED(CallContained([&] { return object->QueryInterface(iid, &out); }))) return nullptr;
    return static_cast<I*>(out);
}

// Holds one reference to an object another module made, given back through ReleaseContained.
template <class I>
class ContainedPtr {
public:
    ContainedPtr() = default;
    ~ContainedPtr() { Release(); }
    ContainedPtr(const ContainedPtr&) = delete;
    ContainedPtr& operator=(const ContainedPtr&) = delete;
    ContainedPtr(ContainedPtr&& other) noexcept : p_(other.Detach()) {}
    ContainedPtr& operator=(ContainedPtr&& other) noexcept {
        if (this != std::addressof(other)) Attach(other.Detach());
        return *this;
    }

    // Takes over a pointer that already carries its reference.
    void Attach(I* p) noexcept {
        Release();
        p_ = p;
    }
    void Release() noexcept {
        I* old = p_;
        p_ = nullptr;
        ReleaseContained(old);
    }
    I* Detach() noexcept {
        I* p = p_;
        p_ = nullptr;
        return p;
    }
    I* Get() const noexcept { return p_; }
    I* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // For use as an out-parameter: the holder must be empty.
    I** operator&() noexcept { return &p_; }

private:
    I* p_ = nullptr;
};

}  // namespace trace
}  // namespace zr

#endif  // ZR_TRACE_CONTAINEDRELEASE_H
