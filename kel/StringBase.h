// The library's owning strings: one heap block reached through three pointers (begin, end,
// end of capacity), always followed by a NUL unit. The wide string holds UTF-16 code units,
// the narrow one bytes. Equality and ordering ignore letter case (ASCII letters are folded,
// nothing else), so every map or set keyed by a string is case-insensitive and its order never
// depends on the process's locale.
#ifndef ZR_KEL_STRINGBASE_H
#define ZR_KEL_STRINGBASE_H

#include <cstdint>
#include <utility>
#include <cstring>
#include <functional>
#include <type_traits>

#include "kel/Memory.h"
#include "kel/SafeInteger.h"

namespace zr {
namespace kel {

// The case fold of every comparison ignoring case: ASCII 'a'..'z' to 'A'..'Z', every other
// unit (bytes above 0x7F and 16-bit units alike) unchanged.
constexpr uint32_t FoldCase(uint32_t unit) { return (unit >= 'a' && unit <= 'z') ? unit - 32u : unit; }

// Two unit ranges ignoring case: at the first differing pair upper(a) - upper(b), else
// (units left in a) - (units left in b).
int32_t CompareNoCase(const char16_t* a, size_type aLength, const char16_t* b, size_type bLength);
// Two wide texts ignoring case (null = empty): stops at the first NUL of either text and then
// returns the difference of the two raw units there.
int32_t CompareNoCase(const char16_t* a, const char16_t* b);
// Two byte ranges ignoring case: the difference of the upper-cased bytes at the first
// difference, else the difference of the remaining lengths.
int32_t CompareNoCase(const char* a, size_type aLength, const char* b, size_type bLength);
// Two narrow texts ignoring case (null = empty): toupper(a) - toupper(b) at the first
// difference or at the end.
int32_t CompareNoCase(const char* a, const char* b);
// Two unit ranges respecting case.
int32_t Compare(const char16_t* a, size_type aLength, const char16_t* b, size_type bLength);
int32_t Compare(const char* a, size_type aLength, const char* b, size_type bLength);

namespace detail {
[[noreturn]] void ThrowStringOffset(int32_t line);
[[noreturn]] void ThrowStringTooLarge(int32_t line);

template <class W>
size_type TextLength(const W* p) {
    if (p == nullptr) return 0;
    const W* e = p;
    while (*e != 0) ++e;
    return SafeSize(static_cast<uint64_t>(e - p));
}

// Bytes of a block of `units` units; the wide count is checked as a product by 2.
template <class W>
size_type UnitBytes(size_type units) {
    return sizeof(W) == 1 ? units : SafeTwice(units);
}

// Conversions between the widths through the locale named "" (code page 0): the length a
// conversion of [begin, end) needs, and the conversion into [out, out + room).
size_type ConvertedLength(const char* begin, const char* end, char16_t*);
size_type ConvertedLength(const char16_t* begin, const char16_t* end, char*);
size_type Convert(const char* begin, const char* end, char16_t* out, size_type room);
size_type Convert(const char16_t* begin, const char16_t* end, char* out, size_type room);
// The UTF-8 form of wide text: its length in bytes, and the conversion into [out, out + room).
size_type Utf8Length(const char16_t* begin, const char16_t* end);
size_type Utf8Convert(const char16_t* begin, const char16_t* end, char* out, size_type room);

// The locale conversion of the other width.
struct LocaleConversion {
    template <class From, class To>
    static size_type length(const From* b, const From* e) {
        return ConvertedLength(b, e, static_cast<To*>(nullptr));
    }
    template <class From, class To>
    static size_type convert(const From* b, const From* e, To* out, size_type room) {
        return Convert(b, e, out, room);
    }
};
// Wide text to its UTF-8 bytes.
struct Utf8Conversion {
    template <class From, class To>
    static size_type length(const From* b, const From* e) {
        return Utf8Length(b, e);
    }
    template <class From, class To>
    static size_type convert(const From* b, const From* e, To* out, size_type room) {
        return Utf8Convert(b, e, out, room);
    }
};
}  // namespace detail

// Selects the UTF-8 form in place of the locale conversion.
struct Utf8 {};

constexpr int32_t k_StringSubstrLine = 699;
constexpr int32_t k_StringEraseLine = 1355;
constexpr int32_t k_StringReplaceLine = 1391;
constexpr int32_t k_StringTooLargeLine = 1397;

template <class W, class O, class X>
class StringBase {
public:
    using unit_type = W;
    using size_type = zr::kel::size_type;
    static constexpr size_type npos = 0xFFFFFFFFu;

    StringBase() { init(nullptr, 0); }
    StringBase(const StringBase& s) { init(s.begin_, s.length()); }
    StringBase(const W* text) { init(text, detail::TextLength(text)); }
    StringBase(const W* p, size_type n) { init(p, p == nullptr ? 0 : n); }
    StringBase(size_type n, W ch) {
        init(nullptr, n);
        for (size_type i = 0; i < n; ++i) begin_[i] = ch;
    }
    StringBase(const W* first, const W* last)
        : StringBase(first, SafeSize(static_cast<uint64_t>(last - first))) {}
    // n units of s from pos, or the rest of s when n is npos or reaches past its end.
    StringBase(const StringBase& s, size_type pos, size_type n) {
        if (pos > s.length()) detail::ThrowStringOffset(k_StringSubstrLine);
        size_type count = s.length() - pos;
        if (n != npos && SafeAdd(pos, n) <= s.length()) count = n;
        init(s.begin_ + pos, count);
    }
    // The other width's text converted through the locale; a null text gives the empty string.
    StringBase(const O* text) { initConverted(text, text + detail::TextLength(text)); }
    StringBase(const StringBase<O, W, X>& s) { initConverted(s.begin(), s.end()); }
    // The narrow string only: the UTF-8 form of a wide string, in an exact block.
    template <class U = W, std::enable_if_t<sizeof(U) == 1, int> = 0>
    StringBase(const StringBase<O, W, X>& s, Utf8) {
        initConverted<detail::Utf8Conversion>(s.begin(), s.end());
    }
    ~StringBase() {
        deallocate(begin_);
        begin_ = nullptr;
    }

    StringBase& operator=(const StringBase& s) { return assign(s.begin_, s.length()); }
    StringBase& operator=(const W* text) { return assign(text, detail::TextLength(text)); }

    // Replaces the text by n units. The block stays when n <= capacity <= 2n, else it is
    // reallocated to exactly n + 1 units. p may point into this string's own text.
    StringBase& assign(const W* p, size_type n) {
        if (p == begin_ && n == length()) {
            return *this;  // self-assignment
        }
        if (p == nullptr) n = 0;
        const size_type units = SafeAdd(n, 1);
        const bool keep = n <= capacity() && capacity() - n <= n;
        if (ownsPointer(p)) {
            // Our own text: move it down first, so a shrinking reallocation keeps it.
            std::memmove(begin_, p, n * sizeof(W));
            setLength(n);
            if (!keep) resizeBlock(n, units);
            return *this;
        }
        if (!keep) resizeBlock(n, units);
        if (n != 0) std::memcpy(begin_, p, n * sizeof(W));
        setLength(n);
        return *this;
    }

    // The other width's n units converted, in a new exact block; the old block is freed
    // afterwards. A conversion that throws leaves the string unchanged.
    StringBase& assign(const O* p, size_type n) {
        StringBase converted(Converting(), p, p == nullptr ? p : p + n);
        swap(converted);
        return *this;
    }
    StringBase& operator=(const O* text) { return assign(text, detail::TextLength(text)); }
    // The other width's n units converted and appended under the growth rule.
    StringBase& append(const O* p, size_type n) {
        if (p != nullptr) appendConverted(p, p + n);
        return *this;
    }
    StringBase& append(const O* text) { return append(text, detail::TextLength(text)); }
    // The narrow string only: appends the UTF-8 form of n wide units (or of a text).
    template <class U = W, std::enable_if_t<sizeof(U) == 1, int> = 0>
    StringBase& appendUtf8(const O* p, size_type n) {
        if (p != nullptr) appendConverted<detail::Utf8Conversion>(p, p + n);
        return *this;
    }
    template <class U = W, std::enable_if_t<sizeof(U) == 1, int> = 0>
    StringBase& appendUtf8(const O* text) {
        return appendUtf8(text, detail::TextLength(text));
    }
    // min(n, s.length - pos) units of the other width's string from pos, converted.
    StringBase& append(const StringBase<O, W, X>& s, size_type pos, size_type n) {
        if (pos > s.length()) detail::ThrowStringOffset(k_StringSubstrLine);
        const size_type left = s.length() - pos;
        appendConverted(s.begin() + pos, s.begin() + pos + (n < left ? n : left));
        return *this;
    }

    // Adds n units under the growth rule; p may point into this string's own text.
    StringBase& append(const W* p, size_type n) {
        if (p == nullptr || n == 0) return *this;
        const bool own = ownsPointer(p);
        const size_type offset = own ? static_cast<size_type>(p - begin_) : 0;
        const size_type oldLength = length();
        reserveForAppend(n);
        if (own) p = begin_ + offset;  // the block may have moved
        std::memmove(begin_ + oldLength, p, n * sizeof(W));
        setLength(oldLength + n);
        return *this;
    }
    StringBase& operator+=(const W* text) { return append(text, detail::TextLength(text)); }
    StringBase& operator+=(const StringBase& s) { return append(s.begin_, s.length()); }
    // min(n, s.length - pos) units of s from pos.
    StringBase& append(const StringBase& s, size_type pos, size_type n) {
        if (pos > s.length()) detail::ThrowStringOffset(k_StringSubstrLine);
        const size_type left = s.length() - pos;
        return append(s.begin_ + pos, n < left ? n : left);
    }
    // n copies of ch.
    StringBase& append(size_type n, W ch) {
        if (n == 0) return *this;
        const size_type oldLength = length();
        reserveForAppend(n);
        for (size_type i = 0; i < n; ++i) begin_[oldLength + i] = ch;
        setLength(oldLength + n);
        return *this;
    }

    // First index >= pos at which s occurs (exact units); npos whenever pos >= length.
    size_type find(const StringBase& s, size_type pos = 0) const {
        const size_type len = length(), sl = s.length();
        if (pos >= len || sl > len) return npos;
        for (size_type i = pos; i <= len - sl; ++i) {
            if (std::memcmp(begin_ + i, s.begin_, sl * sizeof(W)) == 0) return i;
        }
        return npos;
    }
    size_type find(W ch, size_type pos = 0) const {
        for (size_type i = pos; i < length(); ++i) {
            if (begin_[i] == ch) return i;
        }
        return npos;
    }
    // Last index <= pos holding ch.
    size_type rfind(W ch, size_type pos = npos) const {
        if (empty()) return npos;
        size_type i = pos < length() ? pos : length() - 1;
        for (;; --i) {
            if (begin_[i] == ch) return i;
            if (i == 0) return npos;
        }
    }
    // Last index <= min(pos, length - s.length) at which s occurs.
    size_type rfind(const StringBase& s, size_type pos = npos) const {
        const size_type len = length(), sl = s.length();
        if (sl > len) return npos;
        size_type i = pos < len - sl ? pos : len - sl;
        for (;; --i) {
            if (std::memcmp(begin_ + i, s.begin_, sl * sizeof(W)) == 0) return i;
            if (i == 0) return npos;
        }
    }
    // First index >= pos whose unit occurs in set.
    size_type find_first_of(const StringBase& set, size_type pos = 0) const {
        for (size_type i = pos; i < length(); ++i) {
            if (set.find(begin_[i]) != npos) return i;
        }
        return npos;
    }

    StringBase substr(size_type pos = 0, size_type n = npos) const {
        if (pos > length()) detail::ThrowStringOffset(k_StringSubstrLine);
        const size_type left = length() - pos;
        return StringBase(begin_ + pos, n < left ? n : left);
    }

    // Removes min(n, length - pos) units at pos; with shrink 1 the assign rule then applies to
    // the new length.
    StringBase& erase(size_type pos = 0, size_type n = npos, int shrink = 1) {
        if (pos > length()) detail::ThrowStringOffset(k_StringEraseLine);
        const size_type left = length() - pos;
        const size_type r = n < left ? n : left;
        const size_type newLength = length() - r;
        std::memmove(begin_ + pos, begin_ + pos + r, (left - r + 1) * sizeof(W));
        end_ = begin_ + newLength;
        if (shrink == 1) applyAssignRule(newLength);
        return *this;
    }

    // Replaces min(n, length - pos) units at pos by min(sn, s.length - spos) units of s from spos.
    StringBase& replace(size_type pos, size_type n, const StringBase& s, size_type spos = 0,
                        size_type sn = npos) {
        if (pos > length() || spos > s.length()) detail::ThrowStringOffset(k_StringReplaceLine);
        if (&s == this) {
            const StringBase copy(s);
            return replace(pos, n, copy, spos, sn);
        }
        const size_type len = length();
        const size_type r = n < len - pos ? n : len - pos;
        const size_type k = sn < s.length() - spos ? sn : s.length() - spos;
        if (len - r >= 0xFFFFFFFFu - k) detail::ThrowStringTooLarge(k_StringTooLargeLine);
        const size_type newLength = len - r + k;
        const size_type tail = len - pos - r + 1;  // the tail with its NUL
        if (k > r) {
            applyAssignRule(newLength);
            std::memmove(begin_ + pos + k, begin_ + pos + r, tail * sizeof(W));
        } else if (k < r) {
            std::memmove(begin_ + pos + k, begin_ + pos + r, tail * sizeof(W));
            applyAssignRule(newLength);
        } else {
            applyAssignRule(newLength);
        }
        end_ = begin_ + newLength;
        if (k != 0) std::memcpy(begin_ + pos, s.begin_ + spos, k * sizeof(W));
        *end_ = 0;
        return *this;
    }

    const W* c_str() const { return begin_; }
    size_type length() const { return static_cast<size_type>(end_ - begin_); }
    size_type size() const { return length(); }
    size_type capacity() const { return static_cast<size_type>(capacityEnd_ - begin_); }
    bool empty() const { return end_ == begin_; }
    W* begin() { return begin_; }
    const W* begin() const { return begin_; }
    W* end() { return end_; }
    const W* end() const { return end_; }
    // Unit i, without a bounds check.
    W& at(size_type i) { return begin_[i]; }
    const W& at(size_type i) const { return begin_[i]; }
    W& operator[](size_type i) { return begin_[i]; }
    const W& operator[](size_type i) const { return begin_[i]; }

    void swap(StringBase& other) noexcept {
        std::swap(begin_, other.begin_);
        std::swap(end_, other.end_);
        std::swap(capacityEnd_, other.capacityEnd_);
    }

    // Comparison ignoring case (the order of every map and set keyed by a string).
    int32_t compareNoCase(const StringBase& s) const {
        return CompareNoCase(begin_, length(), s.begin_, s.length());
    }
    int32_t compareNoCase(const W* text) const { return CompareNoCase(begin_, text); }
    // Comparison respecting case (file-system paths).
    int32_t compare(const StringBase& s) const { return Compare(begin_, length(), s.begin_, s.length()); }

    bool operator==(const StringBase& s) const { return compareNoCase(s) == 0; }
    bool operator!=(const StringBase& s) const { return compareNoCase(s) != 0; }
    bool operator<(const StringBase& s) const { return compareNoCase(s) < 0; }
    bool operator==(const W* text) const { return compareNoCase(text) == 0; }
    bool operator!=(const W* text) const { return compareNoCase(text) != 0; }

    friend StringBase operator+(const StringBase& a, const StringBase& b) {
        StringBase r(Uninitialised(), SafeAdd(a.length(), b.length()));
        if (a.length() != 0) std::memcpy(r.begin_, a.begin_, a.length() * sizeof(W));
        if (b.length() != 0) std::memcpy(r.begin_ + a.length(), b.begin_, b.length() * sizeof(W));
        return r;
    }

private:
    struct Uninitialised {};
    StringBase(Uninitialised, size_type n) { init(nullptr, n); }
    struct Converting {};
    StringBase(Converting, const O* b, const O* e) { initConverted(b, e); }

    // A block of exactly n + 1 units holding a copy of p[0..n) (or garbage when p is null).
    void init(const W* p, size_type n) {
        const size_type units = SafeAdd(n, 1);
        begin_ = static_cast<W*>(allocate(detail::UnitBytes<W>(units)));
        if (p != nullptr && n != 0) std::memcpy(begin_, p, n * sizeof(W));
        end_ = begin_ + n;
        capacityEnd_ = end_;
        *end_ = 0;
    }

    // A block of exactly the converted length holding the conversion of [b, e).
    template <class Conversion = detail::LocaleConversion>
    void initConverted(const O* b, const O* e) {
        const size_type n = (b == nullptr || e <= b) ? 0 : Conversion::template length<O, W>(b, e);
        init(nullptr, n);
        if (n == 0) return;
        try {
            const size_type written = Conversion::template convert<O, W>(b, e, begin_, n);
            setLength(written < n ? written : n);
        } catch (...) {
            deallocate(begin_);
            throw;
        }
    }

    // Converts [b, e) into the free room the growth rule makes for it. The conversion writes
    // over the terminating NUL; when it throws the NUL is put back, so the text is unchanged.
    template <class Conversion = detail::LocaleConversion>
    void appendConverted(const O* b, const O* e) {
        if (b == nullptr || e <= b) return;
        const size_type n = Conversion::template length<O, W>(b, e);
        if (n == 0) return;
        const size_type oldLength = length();
        reserveForAppend(n);
        size_type written = 0;
        try {
            written = Conversion::template convert<O, W>(b, e, begin_ + oldLength, n);
        } catch (...) {
            *end_ = 0;
            throw;
        }
        setLength(oldLength + (written < n ? written : n));
    }

    bool ownsPointer(const W* p) const {
        return p != nullptr && std::less_equal<const W*>()(begin_, p) && std::less_equal<const W*>()(p, end_);
    }

    void setLength(size_type n) {
        end_ = begin_ + n;
        *end_ = 0;
    }

    // Reallocates (throwing form) to exactly `units` = n + 1 units, keeping the text's prefix.
    void resizeBlock(size_type n, size_type units) {
        const size_type bytes = detail::UnitBytes<W>(units);
        const size_type keepLength = length() < n ? length() : n;
        W* block = static_cast<W*>(reallocate(begin_, bytes));
        begin_ = block;
        end_ = begin_ + keepLength;
        capacityEnd_ = begin_ + n;
    }

    // The assign rule for a text that is already in place with its new length n.
    void applyAssignRule(size_type n) {
        const size_type cap = capacity();
        if (n <= cap && cap - n <= n) return;
        const size_type units = SafeAdd(n, 1);
        const size_type oldLength = length();
        resizeBlock(n, units);
        end_ = begin_ + (oldLength < n ? oldLength : n);
    }

    // Makes room for n more units: the block grows to 2L + 1 units (non-throwing form), or,
    // when that fails, to exactly L + 1 units (throwing form), where L is the required length.
    void reserveForAppend(size_type n) {
        if (capacity() - length() >= n) return;
        const size_type required = SafeAdd(length(), n);
        const size_type doubled = SafeTwice(required);
        const size_type doubledUnits = SafeAdd(doubled, 1);
        const size_type doubledBytes = detail::UnitBytes<W>(doubledUnits);
        const size_type exactUnits = SafeAdd(required, 1);
        const size_type exactBytes = detail::UnitBytes<W>(exactUnits);
        const size_type oldLength = length();
        W* block = static_cast<W*>(reallocateNoThrow(begin_, doubledBytes));
        size_type newCapacity = doubled;
        if (block == nullptr) {
            block = static_cast<W*>(reallocate(begin_, exactBytes));
            newCapacity = required;
        }
        begin_ = block;
        end_ = begin_ + oldLength;
        capacityEnd_ = begin_ + newCapacity;
    }

    W* begin_;
    W* end_;
    W* capacityEnd_;
};

using WideString = StringBase<char16_t, char, char16_t>;
using NarrowString = StringBase<char, char16_t, char16_t>;

}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_STRINGBASE_H
