// Releasing objects that another module made: an expert's bags and enumerators, or a client's
// bags held in a collection. Their Release is that module's code, and the framework releases
// them in destructors too, where an exception would end the process: an exception leaving
// such a Release is reported, with trace mask bit 0x1, by the line "Caught unexpected
// exception!" (kind ' ', without thread and time), and swallowed.
#ifndef ZR_TRACE_CONTAINEDRELEASE_H
#define ZR_TRACE_CONTAINEDRELEASE_H

#include <memory>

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
    // For use as an out-parameter: the holder must be empty.
    I** operator&() noexcept { return &p_; }

private:
    I* p_ = nullptr;
};

}  // namespace trace
}  // namespace zr

#endif  // ZR_TRACE_CONTAINEDRELEASE_H
