// 128-bit signed fixed-point numbers with 64 integer and 64 fraction bits, the representation
// of every point in time (see kel/AbsTime.h). The value is held as four 32-bit words, most
// significant first; read together they form a two's-complement integer N and the value is
// N / 2^64. Sums, differences and shifts wrap like the 128-bit integer they are.
#ifndef ZR_KEL_FIXEDPOINT128_H
#define ZR_KEL_FIXEDPOINT128_H

#include <cstdint>

namespace zr {
namespace kel {

// Status codes of the fixed-point rounding and of the time conversions, written through an
// optional status pointer. A code is stored only while the status word holds no negative
// value, so the first failure of a chain of conversions survives.
constexpr int32_t k_TimeStatusInvalidParameter = -50003;  // unknown epoch, unit or rounding mode
constexpr int32_t k_TimeStatusOutOfRange = -50175;        // a result outside its type's range

inline void StoreTimeStatus(int32_t* status, int32_t code) {
    if (status != nullptr && *status >= 0) *status = code;
}

// Tag of the constructor from a signed 64-bit count of whole seconds.
struct AbsTimeFromSeconds {};

template <int FractionBits, bool IsSigned>
class tFixedPoint128;

// The only instance: 64 fraction bits, signed.
template <>
class tFixedPoint128<64, true> {
public:
    enum RoundingMode : int32_t {
        kRoundToNearest = 1,  // ties to the even integer
        kRoundTowardZero = 2,
        kRoundTowardPositiveInfinity = 3,
        kRoundTowardNegativeInfinity = 4,
    };

    // Weights of the words as doubles: 2^k / 2^64 for the word that starts at bit k of N.
    static const double scale0;
    static const double scale32;
    static const double scale64;
    static const double scale96;

    // Leaves the words unset.
    tFixedPoint128() = default;
    constexpr tFixedPoint128(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) : w_{w0, w1, w2, w3} {}
    constexpr tFixedPoint128(uint32_t value) : w_{0, value, 0, 0} {}
    constexpr tFixedPoint128(int32_t value)
        : w_{value < 0 ? 0xFFFFFFFFu : 0u, static_cast<uint32_t>(value), 0, 0} {}
    constexpr tFixedPoint128(AbsTimeFromSeconds, int64_t seconds)
        : w_{static_cast<uint32_t>(static_cast<uint64_t>(seconds) >> 32), static_cast<uint32_t>(seconds), 0,
             0} {}
    // Truncates toward zero to a multiple of 2^-64; an infinity or a NaN gives the largest
    // value when its sign bit is clear and the smallest when it is set. Magnitudes of 2^63 or
    // more have no meaningful result.
    explicit tFixedPoint128(double value);

    void SetZero() { w_[0] = w_[1] = w_[2] = w_[3] = 0; }
    bool IsZero() const { return (w_[0] | w_[1] | w_[2] | w_[3]) == 0; }
    bool IsNegative() const { return (w_[0] & 0x80000000u) != 0; }
    // The lowest bit of the integer part.
    bool IsOdd() const { return (w_[1] & 1u) != 0; }
    void GetWords(uint32_t (&words)[4]) const {
        for (int i = 0; i < 4; ++i) words[i] = w_[i];
    }

    tFixedPoint128& operator+=(const tFixedPoint128& o);
    tFixedPoint128& operator-=(const tFixedPoint128& o);
    friend tFixedPoint128 operator-(tFixedPoint128 a, const tFixedPoint128& b) { return a -= b; }
    friend tFixedPoint128 operator-(int32_t a, const tFixedPoint128& b) { return tFixedPoint128(a) -= b; }

    bool operator==(const tFixedPoint128& o) const {
        return w_[0] == o.w_[0] && w_[1] == o.w_[1] && w_[2] == o.w_[2] && w_[3] == o.w_[3];
    }
    bool operator!=(const tFixedPoint128& o) const { return !(*this == o); }
    // Signed order of N.
    bool operator<(const tFixedPoint128& o) const;
    bool operator>(const tFixedPoint128& o) const { return o < *this; }
    bool operator<=(const tFixedPoint128& o) const { return !(o < *this); }

    tFixedPoint128& operator&=(const tFixedPoint128& o) {
        for (int i = 0; i < 4; ++i) w_[i] &= o.w_[i];
        return *this;
    }
    friend tFixedPoint128 operator&(tFixedPoint128 a, const tFixedPoint128& b) { return a &= b; }

    // Inverts every bit.
    tFixedPoint128& Complement();
    // Adds 2^-64.
    tFixedPoint128& Increment();
    // Two's-complement negation.
    tFixedPoint128& Negate();
    // n > 0 shifts N right by n bits, filling from the sign when `arithmetic`, else with 0;
    // n < 0 shifts left by -n bits. Shifting out every bit gives 0 (or the sign fill).
    tFixedPoint128& Shift(int32_t n, bool arithmetic);
    tFixedPoint128& ShiftLeft(int32_t n) { return Shift(-n, false); }

    // Product rounded to the nearest 2^-64, halves away from zero; bits beyond the range are
    // dropped.
    tFixedPoint128& operator*=(const tFixedPoint128& o);
    // Quotient truncated toward zero. The system divides only by unit constants; a zero
    // divisor gives the largest value, or the smallest for a negative dividend.
    tFixedPoint128& operator/=(const tFixedPoint128& o);

    double ToDouble() const;
    // The low word of the integer part.
    int32_t ToInt32() const { return static_cast<int32_t>(w_[1]); }

    // Rounds `value` to an integer in `mode` and checks it against [minimum, maximum].
    // Returns false, with the status -50003 for an unknown mode (the value is then left
    // truncated toward zero) or -50175 for a result out of range or an adjustment that
    // overflowed. The value is never clamped.
    static bool RoundToInteger(RoundingMode mode, const tFixedPoint128& minimum,
                               const tFixedPoint128& maximum, tFixedPoint128& value, int32_t* status);

private:
    using Bits = unsigned __int128;
    Bits bits() const;
    void setBits(Bits n);
    // |N| as an unsigned number (2^127 for the smallest value).
    Bits magnitude() const;

    uint32_t w_[4];
};

}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_FIXEDPOINT128_H
