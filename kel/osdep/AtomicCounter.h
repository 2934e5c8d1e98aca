// A 32-bit counter changed by atomic read-modify-write operations, the reference count of
// objects and buffer records shared between threads.
#ifndef ZR_KEL_OSDEP_ATOMICCOUNTER_H
#define ZR_KEL_OSDEP_ATOMICCOUNTER_H

#include <atomic>
#include <cstdint>

namespace zr {
namespace kel {
namespace osdep {

class AtomicCounter {
public:
    explicit AtomicCounter(uint32_t initial = 0) noexcept : value_(initial) {}
    AtomicCounter(const AtomicCounter&) = delete;
    AtomicCounter& operator=(const AtomicCounter&) = delete;

    // Both changes return the new value. They order as acquire and release: the thread whose
    // decrement reaches 0 sees every write the other owners made before their own decrement,
    // so it may destroy the shared object.
    uint32_t increment() noexcept { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }
    uint32_t decrement() noexcept { return value_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

    // Decrements unless the value is `floor` or less; true when it decremented. Lets an owner
    // give back a count that is surely not the last one without taking the lock under which
    // the last one must be given back.
    bool decrementIfGreaterThan(uint32_t floor) noexcept {
        uint32_t v = value_.load(std::memory_order_acquire);
        while (v > floor) {
            if (value_.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
                return true;
            }
        }
        return false;
    }

    uint32_t value() const noexcept { return value_.load(std::memory_order_acquire); }

    // value() > n, compared as signed 32-bit numbers.
    bool greaterThan(int32_t n) const noexcept { return static_cast<int32_t>(value()) > n; }

private:
    std::atomic<uint32_t> value_;
};

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_ATOMICCOUNTER_H
