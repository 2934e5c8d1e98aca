// 64.64 signed fixed-point arithmetic, rounding and conversions.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "kel/FixedPoint128.h"

namespace zr {
namespace kel {
namespace {

using Fixed = tFixedPoint128<64, true>;
using Words = std::array<uint32_t, 4>;

// Checks a 128-bit two's complement number with 64 integer and 64 fraction bits, mostly by
// comparing its four 32-bit words exactly. The words run from the most significant down: words 0
// and 1 are the integer part, 2 and 3 the fraction, so 1.75 is {0, 1, 0xC0000000, 0}. W copies
// them into a std::array, which can be compared as a whole. Most tests build a value from words,
// an integer, a double or seconds, change it in place and compare it with the expected words or
// another value.
Words W(const Fixed& f) {
    uint32_t w[4];
    f.GetWords(w);
    return {w[0], w[1], w[2], w[3]};
}

// The ends of the range: kMax is 2^63 - 2^-64 and kMin is -2^63, which has no positive
// counterpart.
const Fixed kMax(0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
const Fixed kMin(0x80000000u, 0u, 0u, 0u);

TEST(FixedPoint128, Construction) {
    EXPECT_EQ(W(Fixed(1u, 2u, 3u, 4u)), (Words{1, 2, 3, 4}));
    // An unsigned argument fills word 1 only, while a negative signed one also spreads its sign
    // through word 0.
    EXPECT_EQ(W(Fixed(0xFFFFFFFFu)), (Words{0, 0xFFFFFFFF, 0, 0}));
    EXPECT_EQ(W(Fixed(int32_t(-1))), (Words{0xFFFFFFFF, 0xFFFFFFFF, 0, 0}));
    EXPECT_EQ(W(Fixed(int32_t(-2147483647 - 1))), (Words{0xFFFFFFFF, 0x80000000, 0, 0}));
    // The tag selects the constructor that takes 64-bit seconds, which become the whole integer
    // part: 60052752000 = 13 x 2^32 + 0xFB6C4680.
    EXPECT_EQ(W(Fixed(AbsTimeFromSeconds(), int64_t(60052752000))), (Words{0xD, 0xFB6C4680, 0, 0}));
    EXPECT_EQ(W(Fixed(AbsTimeFromSeconds(), int64_t(-2))), (Words{0xFFFFFFFF, 0xFFFFFFFE, 0, 0}));
}

TEST(FixedPoint128, FromDouble) {
    struct Case {
        double value;
        Words words;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A negative value with a fraction is stored as the next lower integer plus a positive
    // fraction: -1.75 is -2 + 0.25, giving 0xFFFFFFFE and 0x40000000. Infinities go to the end of
    // the range on their side, and NaN goes to the largest value.
    const Case cases[] = {
        {1.75, {0, 1, 0xC0000000, 0}},
        {-1.75, {0xFFFFFFFF, 0xFFFFFFFE, 0x40000000, 0}},
        {0.0, {0, 0, 0, 0}},
        {-0.0, {0, 0, 0, 0}},
        {std::ldexp(1.0, -64), {0, 0, 0, 1}},
        {std::ldexp(1.0, -65), {0, 0, 0, 0}},  // below the resolution: truncated
        {std::ldexp(3.0, -65), {0, 0, 0, 1}},  // 1.5 x 2^-64 truncates to 2^-64
        {-std::ldexp(3.0, -65), {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},  // toward zero
        {4294967296.5, {1, 0, 0x80000000, 0}},
        {0.1, {0, 0, 0x19999999, 0x99999A00}},  // the double nearest 0.1, exactly
        {inf, {0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
        {-inf, {0x80000000, 0, 0, 0}},
        {std::numeric_limits<double>::quiet_NaN(), {0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
    };
    for (const Case& c : cases) EXPECT_EQ(W(Fixed(c.value)), c.words) << c.value;
}

TEST(FixedPoint128, ToDoubleAndToInt32) {
    EXPECT_EQ(Fixed(1.75).ToDouble(), 1.75);
    EXPECT_EQ(Fixed(-1.75).ToDouble(), -1.75);
    EXPECT_EQ(Fixed(0, 0, 0, 1).ToDouble(), std::ldexp(1.0, -64));
    EXPECT_EQ(kMin.ToDouble(), -std::ldexp(1.0, 63));
    // A double has 53 significant bits, so 2^63 - 2^-64 rounds up to 2^63. kMin is a power of two
    // and converts exactly.
    EXPECT_EQ(kMax.ToDouble(), std::ldexp(1.0, 63));
    EXPECT_EQ(Fixed(int32_t(-5)).ToInt32(), -5);
    // The result is word 1 alone: the 7 above it and the fraction below it are dropped without a
    // range check.
    EXPECT_EQ(Fixed(7u, 0x80000001u, 0xFFFFFFFFu, 0u).ToInt32(), int32_t(0x80000001u));
    // The scales are the weights of one unit in each word, from the lowest word (2^-64) to the
    // highest (2^32).
    EXPECT_EQ(Fixed::scale0, std::ldexp(1.0, -64));
    EXPECT_EQ(Fixed::scale32, std::ldexp(1.0, -32));
    EXPECT_EQ(Fixed::scale64, 1.0);
    EXPECT_EQ(Fixed::scale96, std::ldexp(1.0, 32));
}

TEST(FixedPoint128, AddSubtractCarryAndWrap) {
    // The carry has to pass through both fraction words into the integer part, and the subtraction
    // has to borrow all the way back.
    Fixed a(0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
    a += Fixed(0, 0, 0, 1);
    EXPECT_EQ(W(a), (Words{0, 1, 0, 0}));
    a -= Fixed(0, 0, 0, 1);
    EXPECT_EQ(W(a), (Words{0, 0, 0xFFFFFFFF, 0xFFFFFFFF}));

    Fixed top(kMax);
    top += Fixed(0, 0, 0, 1);
    EXPECT_EQ(top, kMin);  // overflow wraps
    EXPECT_EQ(kMin - Fixed(0, 0, 0, 1), kMax);

    EXPECT_EQ(W(1 - Fixed(0.25)), (Words{0, 0, 0xC0000000, 0}));
    EXPECT_EQ(W(Fixed(2u) - Fixed(3u)), (Words{0xFFFFFFFF, 0xFFFFFFFF, 0, 0}));
}

TEST(FixedPoint128, BitOperations) {
    Fixed f(0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
    // Increment adds one unit of the last place, 2^-64, not 1.0. Here that carries through the
    // whole fraction and gives 1.
    f.Increment();
    EXPECT_EQ(W(f), (Words{0, 1, 0, 0}));
    Fixed all(kMax);
    all.Complement();
    EXPECT_EQ(all, kMin);
    Fixed n(int32_t(3));
    n.Negate();
    EXPECT_EQ(n, Fixed(int32_t(-3)));
    // 2^63 does not fit, so negating kMin gives kMin again.
    Fixed smallest(kMin);
    smallest.Negate();
    EXPECT_EQ(smallest, kMin);
    EXPECT_EQ(
        W(Fixed(0x12345678u, 0xFFFF0000u, 0x0F0F0F0Fu, 1u) & Fixed(0xFFu, 0x00FFFF00u, 0xFFFFFFFFu, 3u)),
        (Words{0x78, 0x00FF0000, 0x0F0F0F0F, 1}));

    EXPECT_TRUE(Fixed(0u).IsZero());
    EXPECT_FALSE(Fixed(0, 0, 0, 1).IsZero());
    EXPECT_TRUE(Fixed(-0.5).IsNegative());
    EXPECT_TRUE(Fixed(3u).IsOdd());
    EXPECT_FALSE(Fixed(3.0 - 1.0).IsOdd());
    // Parity is that of the integer part, and it holds for negative values too: -3 ends in
    // 0xFFFFFFFD, whose lowest bit is set.
    EXPECT_TRUE(Fixed(int32_t(-3)).IsOdd());
    Fixed z(5u);
    z.SetZero();
    EXPECT_TRUE(z.IsZero());
}

TEST(FixedPoint128, Shifts) {
    struct Case {
        Words in;
        int32_t n;
        bool arithmetic;
        Words out;
    };
    // A positive count shifts right and a negative one left. Arithmetic right shifts fill with the
    // sign bit, others with zeros, and from 128 on only the fill remains. In the -33 row,
    // 0x80000001 moves up one word and one bit: its top bit lands in word 1 as 1 and its low bit
    // in word 2 as 2.
    const Case cases[] = {
        {{0x80000000, 0, 0, 1}, 1, false, {0x40000000, 0, 0, 0}},
        {{0x80000000, 0, 0, 1}, 1, true, {0xC0000000, 0, 0, 0}},
        {{0x80000000, 0, 0, 0}, 127, true, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
        {{0x80000000, 0, 0, 0}, 127, false, {0, 0, 0, 1}},
        {{0x80000000, 0, 0, 0}, 128, true, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
        {{0x80000000, 0, 0, 0}, 500, false, {0, 0, 0, 0}},
        {{0x7FFFFFFF, 0, 0, 0}, 128, true, {0, 0, 0, 0}},
        {{0, 0, 0, 0x80000001}, -33, false, {0, 1, 2, 0}},
        {{0, 0, 0, 1}, -127, false, {0x80000000, 0, 0, 0}},
        {{0, 0, 0, 1}, -128, false, {0, 0, 0, 0}},
        {{1, 2, 3, 4}, 0, true, {1, 2, 3, 4}},
        {{0, 1, 0, 0}, 64, false, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        Fixed f(c.in[0], c.in[1], c.in[2], c.in[3]);
        f.Shift(c.n, c.arithmetic);
        EXPECT_EQ(W(f), c.out) << "shift " << c.n << (c.arithmetic ? " arithmetic" : "");
    }
    Fixed g(0, 0, 0, 1);
    g.ShiftLeft(64);
    EXPECT_EQ(g, Fixed(1u));
}

TEST(FixedPoint128, Order) {
    // Keep this list strictly ascending and free of duplicates: the loops below derive the
    // expected result of each comparison from the two indexes alone. The neighbours are chosen so
    // that the sign, each integer word and the fraction decide in turn.
    const Fixed ascending[] = {kMin,
                               Fixed(int32_t(-2)),
                               Fixed(-1.5),
                               Fixed(0, 0, 0, 0),
                               Fixed(0, 0, 0, 1),
                               Fixed(0, 0, 0xFFFFFFFFu, 0),
                               Fixed(1u),
                               Fixed(0, 0xFFFFFFFFu, 0, 0),
                               Fixed(1u, 0, 0, 0),
                               kMax};
    const size_t n = sizeof ascending / sizeof ascending[0];
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
            EXPECT_EQ(ascending[i] > ascending[j], i > j) << i << " " << j;
            EXPECT_EQ(ascending[i] <= ascending[j], i <= j) << i << " " << j;
            EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
            EXPECT_EQ(ascending[i] != ascending[j], i != j) << i << " " << j;
        }
    }
}

TEST(FixedPoint128, MultiplyAndDivide) {
    Fixed p(1.5);
    p *= Fixed(int32_t(-2));
    EXPECT_EQ(p, Fixed(int32_t(-3)));

    // The product 3 x 10^18 fits below 2^63, but both stored operands are scaled by 2^64, so their
    // raw product needs far more than 128 bits before it is scaled back.
    Fixed big(AbsTimeFromSeconds(), int64_t(3000000000));
    big *= Fixed(AbsTimeFromSeconds(), int64_t(1000000000));
    EXPECT_EQ(big, Fixed(AbsTimeFromSeconds(), int64_t(3000000000000000000)));

    // Halves of the resolution round away from zero in magnitude.
    Fixed tiny(0, 0, 0, 1);
    tiny *= Fixed(0.5);
    EXPECT_EQ(W(tiny), (Words{0, 0, 0, 1}));
    // Rounding works on the magnitude and the sign is applied afterwards: half a unit becomes one
    // unit, then -2^-64, which is all ones.
    Fixed negTiny(0, 0, 0, 1);
    negTiny *= Fixed(-0.5);
    EXPECT_EQ(W(negTiny), (Words{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
    Fixed quarter(0, 0, 0, 1);
    quarter *= Fixed(0.25);
    EXPECT_TRUE(quarter.IsZero());

    Fixed q(int32_t(-7));
    q /= Fixed(2u);
    EXPECT_EQ(q, Fixed(-3.5));

    Fixed third(1u);
    third /= Fixed(3u);
    EXPECT_EQ(W(third), (Words{0, 0, 0x55555555, 0x55555555}));
    // The magnitude is cut to 0x55555555 55555555 and then negated, which ends in AB. Rounding
    // down instead would end in AA.
    Fixed negThird(int32_t(-1));
    negThird /= Fixed(3u);
    EXPECT_EQ(W(negThird), (Words{0xFFFFFFFF, 0xFFFFFFFF, 0xAAAAAAAA, 0xAAAAAAAB}));  // truncated toward zero

    Fixed large(AbsTimeFromSeconds(), int64_t(4000000000000000000));
    large /= Fixed(AbsTimeFromSeconds(), int64_t(86400));
    EXPECT_NEAR(large.ToDouble(), 4e18 / 86400, 1e-3);
    Fixed back(large);
    back *= Fixed(AbsTimeFromSeconds(), int64_t(86400));
    // The quotient is cut by less than 2^-64, so multiplying back by 86400 loses less than 86400
    // units of the last place.
    EXPECT_TRUE(Fixed(AbsTimeFromSeconds(), int64_t(4000000000000000000)) - back < Fixed(0, 0, 0, 86400));

    Fixed zero(0u);
    zero /= Fixed(int32_t(-3));
    EXPECT_TRUE(zero.IsZero());
    Fixed byZero(2u);
    // Dividing a positive value by zero gives the largest value rather than an exception.
    byZero /= Fixed(0u);
    EXPECT_EQ(byZero, kMax);
}

TEST(FixedPoint128, RoundToInteger) {
    struct Case {
        double value;
        int32_t mode;
        int32_t expected;
        bool ok;
        int32_t status;
    };
    // Mode 1 rounds to nearest with ties to the even integer (2.5 gives 2, 3.5 gives 4), 2 rounds
    // toward zero, 3 up and 4 down.
    const Case cases[] = {
        {2.5, 1, 2, true, 0},
        {3.5, 1, 4, true, 0},
        {-2.5, 1, -2, true, 0},
        {-3.5, 1, -4, true, 0},
        {2.6, 1, 3, true, 0},
        {-2.6, 1, -3, true, 0},
        {2.4, 1, 2, true, 0},
        {-2.7, 2, -2, true, 0},
        {2.7, 2, 2, true, 0},
        {2.1, 3, 3, true, 0},
        {-2.1, 3, -2, true, 0},
        {-2.1, 4, -3, true, 0},
        {2.9, 4, 2, true, 0},
        {5.0, 3, 5, true, 0},
        {-5.0, 4, -5, true, 0},
        // Values in (-1, 0) that come out as 0 lose their sign without overflowing.
        {-0.3, 1, 0, true, 0},
        {-0.5, 1, 0, true, 0},
        {-0.3, 2, 0, true, 0},
        {-0.3, 3, 0, true, 0},
        {-0.7, 1, -1, true, 0},
        {-0.3, 4, -1, true, 0},
        {0.3, 4, 0, true, 0},
        // Unknown modes leave the value truncated.
        {2.7, 0, 2, false, -50003},
        {-2.7, 5, -2, false, -50003},
    };
    // The limits lie far outside the table's values, so only an unknown mode can make a row fail.
    const Fixed lowest(int32_t(-1000)), highest(int32_t(1000));
    for (const Case& c : cases) {
        Fixed v(c.value);
        int32_t status = 0;
        const bool ok =
            Fixed::RoundToInteger(static_cast<Fixed::RoundingMode>(c.mode), lowest, highest, v, &status);
        EXPECT_EQ(ok, c.ok) << c.value << " mode " << c.mode;
        EXPECT_EQ(status, c.status) << c.value << " mode " << c.mode;
        // v is both input and output, and it is checked for failing rows too, because the rounded
        // value is stored even then.
        EXPECT_EQ(v, Fixed(c.expected)) << c.value << " mode " << c.mode;
    }
}

TEST(FixedPoint128, RoundToIntegerRangeAndStatus) {
    const Fixed lowest(int32_t(-10)), highest(int32_t(10));
    // Beyond the limits: reported, not clamped.
    Fixed v(10.5);
    int32_t status = 0;
    // 10.5 rounds up to 11, past the limit of 10. The call returns false and sets the status, yet
    // v keeps 11.
    EXPECT_FALSE(Fixed::RoundToInteger(Fixed::kRoundTowardPositiveInfinity, lowest, highest, v, &status));
    EXPECT_EQ(status, -50175);
    EXPECT_EQ(v, Fixed(11u));
    v = Fixed(-10.5);
    // Clear the status before each call: a negative value left from the previous one would be kept
    // and hide the new result.
    status = 0;
    EXPECT_FALSE(Fixed::RoundToInteger(Fixed::kRoundTowardZero, Fixed(int32_t(-9)), highest, v, &status));
    EXPECT_EQ(v, Fixed(int32_t(-10)));
    EXPECT_EQ(status, -50175);

    // A step past the largest value wraps to the most negative one.
    const Fixed all(kMin), none(kMax);
    // This is 2^63 - 0.5, a tie whose lower neighbour 2^63 - 1 is odd, so it rounds up and wraps
    // to kMin. That lies within the limits given, so comparing with the limits alone would not
    // notice the overflow.
    v = Fixed(0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u, 0u);
    status = 0;
    EXPECT_FALSE(Fixed::RoundToInteger(Fixed::kRoundToNearest, all, none, v, &status));
    EXPECT_EQ(status, -50175);
    EXPECT_EQ(v, kMin);
    // Here kMin is the correct result of rounding down, so reaching it must not be taken for an
    // overflow.
    v = Fixed(0x80000000u, 0u, 0x40000000u, 0u);  // -2^63 + 0.25
    status = 0;
    EXPECT_TRUE(Fixed::RoundToInteger(Fixed::kRoundTowardNegativeInfinity, all, none, v, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(v, kMin);

    // The first failure of a chain survives; a null status is allowed.
    v = Fixed(99u);
    // The value 99 is out of range, but the status already holds a failure, so -50003 stays and
    // only the return value reports this one.
    status = -50003;
    EXPECT_FALSE(Fixed::RoundToInteger(Fixed::kRoundToNearest, lowest, highest, v, &status));
    EXPECT_EQ(status, -50003);
    v = Fixed(99u);
    EXPECT_FALSE(Fixed::RoundToInteger(Fixed::kRoundToNearest, lowest, highest, v, nullptr));
    status = 7;  // a positive word is overwritten
    v = Fixed(99u);
    Fixed::RoundToInteger(Fixed::kRoundToNearest, lowest, highest, v, &status);
    EXPECT_EQ(status, -50175);
}

}  // namespace
}  // namespace kel
}  // namespace zr
