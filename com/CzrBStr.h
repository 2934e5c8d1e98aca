// The holder of one length-prefixed wide string, the value type of string property cells.
#ifndef ZR_COM_CZRBSTR_H
#define ZR_COM_CZRBSTR_H

#include <memory>
#include "kel/StringBase.h"
#include "vqSysString.h"

class CzrBStr {
public:
    CzrBStr() = default;
    CzrBStr(const CzrBStr& other);
    CzrBStr(CzrBStr&& other) noexcept : str_(other.Detach()) {}
    // With attach clear and a non-null text: holds a copy. Otherwise holds the pointer itself,
    // taking ownership of it.
    explicit CzrBStr(const OLECHAR* text, bool attach = false);
    explicit CzrBStr(const zr::kel::WideString& s);
    ~CzrBStr() { Empty(); }

    // Copies the other text first, then frees the held string: self-assignment is safe.
    CzrBStr& operator=(const CzrBStr& other);
    CzrBStr& operator=(const zr::kel::WideString& s);
    CzrBStr& operator=(CzrBStr&& other) noexcept {
        if (this != std::addressof(other)) {
            OLECHAR* taken = other.Detach();
            Empty();
            str_ = taken;
        }
        return *this;
    }

    void Empty();
    OLECHAR* Detach();

    // Both null: equal; exactly one null: not equal; otherwise the characters up to the
    // first 0, respecting case.
    bool operator==(const CzrBStr& other) const;
    bool operator!=(const CzrBStr& other) const { return !(*this == other); }

    operator OLECHAR*() const { return str_; }
    OLECHAR* get() const { return str_; }
    // For use as an OLECHAR** output; the string held before is not freed.
    OLECHAR** operator&() { return &str_; }
    operator zr::kel::WideString() const;
    ULONG Length() const { return ZRSysStringLen(str_); }

private:
    OLECHAR* str_ = nullptr;
};

#endif  // ZR_COM_CZRBSTR_H
