// A module for the module-loader tests: a few plain exported functions, one of them calling
// into the C library (so the module depends on it), and a counter that shows whether the
// module stayed loaded between two lookups. Built twice, with
// ZR_LOADER_FIXTURE_ID 1 and 2; each build also exports a function of its own.
#include <cstdint>
#include <cstdlib>

#include "vqSysTypes.h"

#define ZR_FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int32_t g_counter = 0;

// Hidden: never found by name.
int32_t HiddenHelper() {
    return 7;
}

}  // namespace

ZR_FIXTURE_EXPORT int32_t loaderFixtureId() {
    return ZR_LOADER_FIXTURE_ID;
}

ZR_FIXTURE_EXPORT HRESULT loaderFixtureAdd(int32_t a, int32_t b, int32_t* sum) {
    if (sum == nullptr) return E_POINTER;
    *sum = a + b + HiddenHelper() - 7;
    return S_OK;
}

// The decimal number of a text, through the C library.
ZR_FIXTURE_EXPORT int32_t loaderFixtureParse(const char* text) {
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

// The number of calls so far in this load of the module.
ZR_FIXTURE_EXPORT int32_t loaderFixtureCount() {
    return ++g_counter;
}

#if ZR_LOADER_FIXTURE_ID == 1
ZR_FIXTURE_EXPORT int32_t loaderFixtureFirstOnly() {
    return 1;
}
#else
ZR_FIXTURE_EXPORT int32_t loaderFixtureSecondOnly() {
    return 2;
}
#endif
