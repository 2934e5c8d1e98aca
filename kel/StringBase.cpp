/*
 * Supplies the compiled half of the string template: its throwers, its width conversions and the
 * comparisons. The template asks for a converted length, makes room for it and then converts into
 * that room, so each length function must agree with its conversion on locale and range. The range
 * comparisons share one loop and differ only in the fold they pass in, while the NUL-terminated
 * ones walk both texts themselves.
 */
#include "kel/StringBase.h"

#include "kel/Exception.h"
#include "kel/WideToUtf8.h"
#include "kel/osdep/AnsiToWide.h"
#include "kel/osdep/WideToAnsi.h"

namespace zr {
namespace kel {

namespace detail {
void ThrowStringOffset(int32_t line) {
    exception::Throw(exception::OutOfRange2("String offset out of range"), "zr/kel/StringBase", line);
}
void ThrowStringTooLarge(int32_t line) {
    exception::Throw(exception::BoundExceeded2("Resulting string too large"), "zr/kel/StringBase", line);
}
// The unnamed pointer is only a tag: its type selects the target width, and its value is never
// read.
size_type ConvertedLength(const char* begin, const char* end, char16_t*) {
    return osdep::AnsiToWideLength(begin, end, "");
}
size_type ConvertedLength(const char16_t* begin, const char16_t* end, char*) {
    return osdep::WideToAnsiLength(begin, end, "");
}
size_type Convert(const char* begin, const char* end, char16_t* out, size_type room) {
    char16_t* outEnd = out + room;
    return osdep::AnsiToWide(begin, end, "", out, outEnd);
}
size_type Convert(const char16_t* begin, const char16_t* end, char* out, size_type room) {
    char* outEnd = out + room;
    return osdep::WideToAnsi(begin, end, "", out, outEnd);
}

size_type Utf8Length(const char16_t* begin, const char16_t* end) { return WideToUtf8Length(begin, end); }
size_type Utf8Convert(const char16_t* begin, const char16_t* end, char* out, size_type room) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
    return WideToUtf8(begin, end, bytes, bytes + room);
}

}  // namespace detail

namespace {

// Compares over the shorter length, then lets the lengths decide: "ab" against "abcd" gives 2 - 4
// = -2. Folded units stay within 16 bits, so their unsigned difference keeps its sign when cast.
// NUL units inside a range do not stop the loop.
template <class Unit, class Fold>
int32_t CompareRanges(const Unit* a, size_type aLength, const Unit* b, size_type bLength, Fold fold) {
    const size_type n = aLength < bLength ? aLength : bLength;
    for (size_type i = 0; i < n; ++i) {
        const uint32_t x = fold(a[i]);
        const uint32_t y = fold(b[i]);
        if (x != y) return static_cast<int32_t>(x - y);
    }
    return static_cast<int32_t>(aLength - bLength);
}

inline uint32_t WideUnit(char16_t u) { return static_cast<uint32_t>(u); }
// Goes through unsigned char because a signed char holding 0xE9 would otherwise widen to
// 0xFFFFFFE9 and upset the order.
inline uint32_t ByteUnit(char c) { return static_cast<unsigned char>(c); }

}  // namespace

int32_t CompareNoCase(const char16_t* a, size_type aLength, const char16_t* b, size_type bLength) {
    return CompareRanges(a, aLength, b, bLength, [](char16_t u) { return FoldCase(WideUnit(u)); });
}

int32_t CompareNoCase(const char* a, size_type aLength, const char* b, size_type bLength) {
    return CompareRanges(a, aLength, b, bLength, [](char c) { return FoldCase(ByteUnit(c)); });
}

int32_t Compare(const char16_t* a, size_type aLength, const char16_t* b, size_type bLength) {
    return CompareRanges(a, aLength, b, bLength, [](char16_t u) { return WideUnit(u); });
}

int32_t Compare(const char* a, size_type aLength, const char* b, size_type bLength) {
    return CompareRanges(a, aLength, b, bLength, [](char c) { return ByteUnit(c); });
}

int32_t CompareNoCase(const char16_t* a, const char16_t* b) {
    static const char16_t empty = 0;
    if (a == nullptr) a = &empty;
    if (b == nullptr) b = &empty;
    for (;; ++a, ++b) {
        // Tested before folding, so the raw unit is returned: "a" against "" gives 97, where the
        // narrow version gives 65.
        if (*a == 0 || *b == 0) return static_cast<int32_t>(WideUnit(*a)) - static_cast<int32_t>(WideUnit(*b));
        const uint32_t x = FoldCase(WideUnit(*a));
        const uint32_t y = FoldCase(WideUnit(*b));
        if (x != y) return static_cast<int32_t>(x - y);
    }
}

int32_t CompareNoCase(const char* a, const char* b) {
    static const char empty = 0;
    if (a == nullptr) a = &empty;
    if (b == nullptr) b = &empty;
    for (;; ++a, ++b) {
        const int32_t x = static_cast<int32_t>(FoldCase(ByteUnit(*a)));
        const int32_t y = static_cast<int32_t>(FoldCase(ByteUnit(*b)));
        // Testing one text for its end is enough: only NUL folds to 0, so equal values with *a at
        // NUL mean both have ended.
        if (x != y || *a == 0) return x - y;
    }
}

// Compiles the ordinary members for both widths here; member templates such as appendUtf8 are
// still instantiated where they are called.
template class StringBase<char16_t, char, char16_t>;
template class StringBase<char, char16_t, char16_t>;

}  // namespace kel
}  // namespace zr
