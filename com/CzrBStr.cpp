/*
 * Allocates length-prefixed strings and gives them an owning wrapper class. Each block holds a
 * count, the characters and a closing zero; callers hold a pointer to the first character, and the
 * length and free functions step back to the count. The wrapper copies through ZRSysAllocString,
 * so its copies end at the first zero character.
 */
#include "com/CzrBStr.h"

#include <cstring>
#include <exception>

#include "kel/Memory.h"
#include "kel/SafeInteger.h"

namespace {

// The count lies just in front of the first character.
uint32_t* CountOf(const OLECHAR* s) {
    return reinterpret_cast<uint32_t*>(const_cast<OLECHAR*>(s)) - 1;
}

}  // namespace

// A null source yields n zero characters. Standard exceptions from the size arithmetic or the
// allocation become a null result.
ZRSYS_API OLECHAR* ZRSysAllocStringLen(const OLECHAR* source, ULONG n) {
    try {
        using namespace zr::kel;
        // For n = 5 this is (5 + 1) * 2 + 4 = 16 bytes: six characters with the closing zero, plus
        // the count.
        const size_type bytes = SafeAdd(SafeTwice(SafeAdd(n, 1)), 4);
        void* block = allocate(bytes);
        uint32_t* count = static_cast<uint32_t*>(block);
        *count = n;
        OLECHAR* chars = reinterpret_cast<OLECHAR*>(count + 1);
        if (source != nullptr && n != 0) std::memcpy(chars, source, size_t(n) * sizeof(OLECHAR));
        else if (n != 0) std::memset(chars, 0, size_t(n) * sizeof(OLECHAR));
        chars[n] = 0;
        return chars;
    } catch (const std::exception&) {
        return nullptr;
    }
}

ZRSYS_API OLECHAR* ZRSysAllocString(const OLECHAR* text) {
    if (text == nullptr) return nullptr;
    const OLECHAR* end = text;
    while (*end != 0) ++end;
    const uint64_t n = static_cast<uint64_t>(end - text);
    if (n > 0xFFFFFFFFull) return nullptr;
    return ZRSysAllocStringLen(text, static_cast<ULONG>(n));
}

ZRSYS_API void ZRSysFreeString(OLECHAR* string) {
    if (string != nullptr) zr::kel::deallocate(CountOf(string));
}

ZRSYS_API ULONG ZRSysStringLen(const OLECHAR* string) { return string == nullptr ? 0 : *CountOf(string); }

CzrBStr::CzrBStr(const CzrBStr& other) : str_(ZRSysAllocString(other.str_)) {}

// An attached pointer is adopted uncopied, so it must come from the allocators above: freeing it
// looks for the count in front.
CzrBStr::CzrBStr(const OLECHAR* text, bool attach)
    : str_(!attach && text != nullptr ? ZRSysAllocString(text) : const_cast<OLECHAR*>(text)) {}

CzrBStr::CzrBStr(const zr::kel::WideString& s) : str_(ZRSysAllocString(s.c_str())) {}

CzrBStr& CzrBStr::operator=(const CzrBStr& other) {
    // Copying before freeing keeps self-assignment valid.
    OLECHAR* copy = ZRSysAllocString(other.str_);
    ZRSysFreeString(str_);
    str_ = copy;
    return *this;
}

CzrBStr& CzrBStr::operator=(const zr::kel::WideString& s) {
    OLECHAR* copy = ZRSysAllocString(s.c_str());
    ZRSysFreeString(str_);
    str_ = copy;
    return *this;
}

void CzrBStr::Empty() {
    ZRSysFreeString(str_);
    str_ = nullptr;
}

// The caller becomes the owner and must free the string.
OLECHAR* CzrBStr::Detach() {
    OLECHAR* s = str_;
    str_ = nullptr;
    return s;
}

bool CzrBStr::operator==(const CzrBStr& other) const {
    // Null equals only null, not an empty string.
    if (str_ == nullptr || other.str_ == nullptr) return str_ == other.str_;
    const OLECHAR* a = str_;
    const OLECHAR* b = other.str_;
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

CzrBStr::operator zr::kel::WideString() const { return zr::kel::WideString(str_); }
