// GUIDs as values: equality, the null GUID, and the one hash of GUIDs for unordered containers.
#ifndef ZR_PROPERTY_GUIDS_H
#define ZR_PROPERTY_GUIDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vqSysPropertyBag.h"

namespace zr {
namespace property {

static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes without padding");

// True when both GUIDs hold the same 16 bytes.
inline bool IsEqualGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
inline bool IsNullGuid(const GUID& g) {
    static const GUID null{};
    return IsEqualGuid(g, null);
}

// Hash and equality of GUIDs for unordered containers: the two words of the GUID mixed, no
// call.
struct GuidHash {
    size_t operator()(const GUID& g) const noexcept {
        uint64_t w[2];
        std::memcpy(w, &g, sizeof w);
        return static_cast<size_t>((w[0] ^ (w[1] * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull >> 17);
    }
};
struct GuidEqual {
    bool operator()(const GUID& a, const GUID& b) const noexcept { return IsEqualGuid(a, b); }
};

}  // namespace property
}  // namespace zr

#endif  // ZR_PROPERTY_GUIDS_H
