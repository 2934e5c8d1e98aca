#include "kel/FixedPoint128.h"

#include <cstring>

namespace zr {
namespace kel {

using Fixed = tFixedPoint128<64, true>;

// Constant expressions, so the scales are ready before any dynamic initialisation of the
// module runs.
const double Fixed::scale0 = 1.0 / 18446744073709551616.0;  // 2^-64
const double Fixed::scale32 = 1.0 / 4294967296.0;           // 2^-32
const double Fixed::scale64 = 1.0;
const double Fixed::scale96 = 4294967296.0;  // 2^32

namespace {
constexpr unsigned __int128 k_Low64 = ~uint64_t(0);
}  // namespace

Fixed::Bits Fixed::bits() const {
    return (Bits(w_[0]) << 96) | (Bits(w_[1]) << 64) | (Bits(w_[2]) << 32) | Bits(w_[3]);
}

void Fixed::setBits(Bits n) {
    w_[0] = static_cast<uint32_t>(n >> 96);
    w_[1] = static_cast<uint32_t>(n >> 64);
    w_[2] = static_cast<uint32_t>(n >> 32);
    w_[3] = static_cast<uint32_t>(n);
}

Fixed::Bits Fixed::magnitude() const {
    return IsNegative() ? Bits(0) - bits() : bits();
}

Fixed::tFixedPoint128(double value) {
    uint64_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    const bool negative = (raw >> 63) != 0;
    const int32_t exponent = static_cast<int32_t>((raw >> 52) & 0x7FF);
    if (exponent == 0x7FF) {
        *this = negative ? Fixed(0x80000000u, 0, 0, 0)
                         : Fixed(0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
        return;
    }
    // The mantissa with its leading 1 is the value times 2^(1075 - e); N is the value times
    // 2^64, hence the shift by 1011 - e (bits below 2^-64 fall off: truncation toward zero).
    const uint64_t mantissa = (raw & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
    setBits(mantissa);
    Shift(1011 - exponent, false);
    if (negative) Negate();
}

Fixed& Fixed::operator+=(const Fixed& o) {
    setBits(bits() + o.bits());
    return *this;
}

Fixed& Fixed::operator-=(const Fixed& o) {
    setBits(bits() - o.bits());
    return *this;
}

bool Fixed::operator<(const Fixed& o) const {
    const int32_t a = static_cast<int32_t>(w_[0]), b = static_cast<int32_t>(o.w_[0]);
    if (a != b) return a < b;
    for (int i = 1; i < 4; ++i) {
        if (w_[i] != o.w_[i]) return w_[i] < o.w_[i];
    }
    return false;
}

Fixed& Fixed::Complement() {
    for (int i = 0; i < 4; ++i) w_[i] = ~w_[i];
    return *this;
}

Fixed& Fixed::Increment() {
    setBits(bits() + 1);
    return *this;
}

Fixed& Fixed::Negate() {
    return Complement().Increment();
}

Fixed& Fixed::Shift(int32_t n, bool arithmetic) {
    const Bits n128 = bits();
    if (n >= 0) {
        const bool fill = arithmetic && IsNegative();
        if (n >= 128) {
            setBits(fill ? ~Bits(0) : Bits(0));
        } else if (n > 0) {
            Bits r = n128 >> n;
            if (fill) r |= ~Bits(0) << (128 - n);
            setBits(r);
        }
    } else {
        const int64_t left = -static_cast<int64_t>(n);
        setBits(left > 127 ? Bits(0) : n128 << left);
    }
    return *this;
}

Fixed& Fixed::operator*=(const Fixed& o) {
    const bool negative = IsNegative() != o.IsNegative();
    const Bits a = magnitude(), b = o.magnitude();
    const Bits aLo = a & k_Low64, aHi = a >> 64, bLo = b & k_Low64, bHi = b >> 64;
    const Bits ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    // Bits 64..191 of the 256-bit product (everything above wraps away), rounded by bit 63.
    Bits r = (hh << 64) + lh + hl + (ll >> 64);
    if ((ll >> 63) & 1) r += 1;
    setBits(r);
    if (negative) Negate();
    return *this;
}

Fixed& Fixed::operator/=(const Fixed& o) {
    if (IsZero()) return *this;
    const bool negative = IsNegative() != o.IsNegative();
    const Bits divisor = o.magnitude();
    if (divisor == 0) {
        *this = IsNegative() ? Fixed(0x80000000u, 0, 0, 0)
                             : Fixed(0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
        return *this;
    }
    // Long division of the 192-bit dividend |N| * 2^64 by |divisor|, from its highest set bit
    // down; the remainder stays below the divisor (at most 2^127), so it fits in 128 bits.
    const Bits a = magnitude();
    const Bits high = a >> 64, low = a << 64;  // dividend bits 191..128 and 127..0
    int top = 191;
    while (top >= 0 && ((top >= 128 ? (high >> (top - 128)) : (low >> top)) & 1) == 0) --top;
    Bits remainder = 0, quotient = 0;
    for (int i = top; i >= 0; --i) {
        const Bits bit = (i >= 128 ? (high >> (i - 128)) : (low >> i)) & 1;
        remainder = (remainder << 1) | bit;
        quotient <<= 1;
        if (remainder >= divisor) {
            remainder -= divisor;
            quotient |= 1;
        }
    }
    setBits(quotient);
    if (negative) Negate();
    return *this;
}

double Fixed::ToDouble() const {
    // The words of the magnitude read as unsigned (the negation of the smallest value is
    // itself, whose top word then reads as 2^31).
    Fixed m(*this);
    if (IsNegative()) m.Negate();
    double r = m.w_[3] * scale0;
    r += m.w_[2] * scale32;
    r += m.w_[1] * scale64;
    r += m.w_[0] * scale96;
    return IsNegative() ? -r : r;
}

bool Fixed::RoundToInteger(RoundingMode mode, const Fixed& minimum, const Fixed& maximum, Fixed& value,
                           int32_t* status) {
    const Fixed one(1);
    const Fixed half(0, 0, 0x80000000u, 0);
    const bool wasNegative = value.IsNegative();
    const Fixed fraction = value & Fixed(0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu);

    // Truncate toward zero, keeping the discarded magnitude d.
    Fixed discarded = fraction;
    if (wasNegative && !fraction.IsZero()) {
        discarded = one - fraction;
        value += discarded;
    } else {
        value -= fraction;
    }

    bool ok = true;
    switch (mode) {
        case kRoundToNearest:
            if (half < discarded || (discarded == half && value.IsOdd())) {
                if (wasNegative) {
                    value -= one;
                } else {
                    value += one;
                }
            }
            break;
        case kRoundTowardZero:
            break;
        case kRoundTowardPositiveInfinity:
            if (!wasNegative && !discarded.IsZero()) value += one;
            break;
        case kRoundTowardNegativeInfinity:
            if (wasNegative && !discarded.IsZero()) value -= one;
            break;
        default:
            StoreTimeStatus(status, k_TimeStatusInvalidParameter);
            ok = false;
            break;
    }

    // A step of one past either end wraps and flips the sign. A value in (-1, 0) that becomes
    // 0 also loses its sign, but that is no overflow.
    const bool wrapped = value.IsNegative() != wasNegative && !value.IsZero();
    if (wrapped || maximum < value || value < minimum) {
        StoreTimeStatus(status, k_TimeStatusOutOfRange);
        ok = false;
    }
    return ok;
}

}  // namespace kel
}  // namespace zr
