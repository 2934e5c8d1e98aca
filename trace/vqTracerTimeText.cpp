/*
 * Splits a time into whole second and milliseconds, then overwrites the last three digits of a
 * cached text. A new second rebuilds that cache first. If the rebuilt text lacks the expected
 * ending, the full conversion runs on the original time instead.
 */
#include "trace/vqTracerTimeText.h"

#include <cstdint>
#include <cstring>

#include "kel/osdep/AbsTimeToString.h"

namespace {

zr::kel::NarrowString FullText(const zr::kel::AbsTime& t) {
    zr::kel::WideString text;
    zr::kel::osdep::AbsTimeToString(text, t, u"%Y%m%d", u"%H%M%S", 3, 1, 0, nullptr, 1);
    return zr::kel::NarrowString(text);
}

size_t Copy(const char* text, size_t length, char* out, size_t size) {
    if (size == 0) return 0;
    if (length > size - 1) length = size - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return length;
}

}  // namespace

size_t vqTracerTimeText::format(const zr::kel::AbsTime& t, char* out, size_t size) {
    uint32_t words[4];
    t.GetWords(words);
    zr::kel::AbsTime second(words[0], words[1], 0, 0);
    uint32_t millis = static_cast<uint32_t>(zr::kel::AbsTime::fractionalSeconds(t) * 1000.0 + 0.5);
    // A fraction of 0.9996 gives 1000.1, truncated to 1000, so the carry must precede the cache
    // comparison.
    if (millis >= 1000) {
        second += zr::kel::AbsTime(1);
        millis = 0;
    }
    if (!valid_ || second != second_) {
        // If FullText throws, the cache stays invalid and the next call rebuilds it.
        valid_ = false;
        text_ = FullText(second);
        second_ = second;
        // A whole second's text ends in ".000"; a text of any other shape is never patched.
        const zr::kel::size_type n = text_.length();
        valid_ = n >= 4 && std::memcmp(text_.c_str() + n - 4, ".000", 4) == 0;
    }
    if (!valid_) {
        const zr::kel::NarrowString text = FullText(t);
        return Copy(text.c_str(), text.length(), out, size);
    }
    const size_t length = Copy(text_.c_str(), text_.length(), out, size);
    // A cut copy is left unpatched: its last characters may not be the milliseconds, and a length
    // below 3 would index before out.
    if (length == text_.length()) {
        out[length - 3] = static_cast<char>('0' + millis / 100);
        out[length - 2] = static_cast<char>('0' + millis / 10 % 10);
        out[length - 1] = static_cast<char>('0' + millis % 10);
    }
    return length;
}
