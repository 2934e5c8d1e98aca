// Hooks of the semaphores for tests only (never used by the module itself).
#ifndef ZR_PLATFORM_SEMAPHORETESTING_H
#define ZR_PLATFORM_SEMAPHORETESTING_H

#include <cstdint>

namespace zr {
namespace platform {
namespace testing {

// How many takes of an InPlaceSemaphore made by the calling thread found it held by another
// thread, and how many of those still found it held after watching it and went to sleep in
// the kernel.
uint32_t InPlaceContendedTakesOfThisThread();
uint32_t InPlaceKernelWaitsOfThisThread();

}  // namespace testing
}  // namespace platform
}  // namespace zr

#endif  // ZR_PLATFORM_SEMAPHORETESTING_H
