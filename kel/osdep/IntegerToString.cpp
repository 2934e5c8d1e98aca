/*
 * Turns integers into digit text in radix 2 to 36, with upper-case letters above 9.
 * IntegerToStringCore picks the 32-bit or 64-bit arithmetic, Digits does the repeated division,
 * and ConvertDigitToCharacter checks radix and digit. Only the int32_t form of IntegerToString
 * writes a minus sign, and only in radix 10.
 */
#include "kel/osdep/IntegerToString.h"

#include <type_traits>

#include "kel/Exception.h"

namespace zr {
namespace kel {
namespace osdep {

namespace {

const char k_Stamp[] = "zr/kel/osdep/IntegerToString";

[[noreturn]] void ThrowUnableToConvert(int32_t line) {
    exception::Throw(exception::UnableToConvert(), k_Stamp, line);
}

// V is uint32_t, uint64_t or int64_t; the division is that of V.
template <class V>
WideString Digits(V value, uint32_t radix) {
    // Zero must be refused before the division; other bad radixes are caught at the first digit by
    // ConvertDigitToCharacter.
    if (radix == 0) ThrowUnableToConvert(k_IntegerToStringRadixLine);
    const V divisor = static_cast<V>(radix);
    char16_t buffer[33] = {};  // the last unit stays the terminator: at most 32 digits
    int first = 32;
    // Digits come out lowest first, so the buffer is filled from its end. 255 in radix 16 stores F
    // at 31, then F at 30, and the text is the two units from 30. Testing after the body lets 0
    // give "0".
    do {
        const V digit = value % divisor;
        value /= divisor;
        // Only 64-bit values can get here: 4294967296 in radix 2 needs 33 digits and throws,
        // rather than writing before the buffer.
        if (first == 0) ThrowUnableToConvert(k_IntegerToStringLengthLine);
        // A negative remainder of the signed member is no digit of the radix.
        buffer[--first] = ConvertDigitToCharacter(static_cast<uint32_t>(digit), radix);
    } while (value != 0);
    return WideString(buffer + first, static_cast<size_type>(32 - first));
}

}  // namespace

char16_t ConvertDigitToCharacter(uint32_t digit, uint32_t radix) {
    static const char16_t characterTable[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (radix < 2 || radix > 36 || digit >= radix) ThrowUnableToConvert(k_IntegerToStringDigitLine);
    return characterTable[digit];
}

template <class T>
WideString IntegerToStringCore(T value, uint32_t radix) {
    static_assert(std::is_integral<T>::value, "an integer type");
    if constexpr (sizeof(T) <= 4) {
        // A negative value of a narrow signed type is sign-extended to 32 bits, so int8_t -1 in
        // radix 16 gives "FFFFFFFF", not "FF".
        return Digits(static_cast<uint32_t>(value), radix);
    } else if constexpr (std::is_unsigned<T>::value) {
        return Digits(static_cast<uint64_t>(value), radix);
    } else {
        // Stays signed, so a negative value throws at its first nonzero remainder.
        return Digits(static_cast<int64_t>(value), radix);
    }
}

template WideString IntegerToStringCore<int8_t>(int8_t, uint32_t);
template WideString IntegerToStringCore<uint8_t>(uint8_t, uint32_t);
template WideString IntegerToStringCore<int16_t>(int16_t, uint32_t);
template WideString IntegerToStringCore<uint16_t>(uint16_t, uint32_t);
template WideString IntegerToStringCore<int32_t>(int32_t, uint32_t);
template WideString IntegerToStringCore<uint32_t>(uint32_t, uint32_t);
template WideString IntegerToStringCore<int64_t>(int64_t, uint32_t);
template WideString IntegerToStringCore<uint64_t>(uint64_t, uint32_t);

template <>
WideString IntegerToString<uint32_t>(uint32_t value, uint32_t radix) {
    return IntegerToStringCore(value, radix);
}

template <>
WideString IntegerToString<uint16_t>(uint16_t value, uint32_t radix) {
    return IntegerToStringCore(value, radix);
}

template <>
WideString IntegerToString<int32_t>(int32_t value, uint32_t radix) {
    if (radix == 10 && value < 0) {
        // The unsigned negation, so the most negative value has its magnitude too.
        const uint32_t magnitude = 0u - static_cast<uint32_t>(value);
        return WideString(u"-", 1) + IntegerToStringCore(magnitude, radix);
    }
    // In other radixes a negative value appears as its 32-bit pattern: -1 in radix 16 is
    // "FFFFFFFF".
    return IntegerToStringCore(static_cast<uint32_t>(value), radix);
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
