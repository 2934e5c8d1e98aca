// The support library's exception family. Every failure of the library is thrown as one of
// these classes, stamped with the source file and line of the throw site.
#ifndef ZR_KEL_EXCEPTION_H
#define ZR_KEL_EXCEPTION_H

#include <cstdint>
#include <exception>
#include <string>

namespace zr {
namespace kel {
namespace exception {

class Exception : public std::exception {
public:
    Exception() noexcept = default;
    ~Exception() override = default;

    const char* what() const noexcept override;
    virtual int32_t getErrorCode() const noexcept;

    int32_t line() const noexcept { return line_; }
    const char* file() const noexcept { return file_; }
    // Records the throw site; `file` is a literal source stamp such as "zr/kel/StringBase".
    void stamp(const char* file, int32_t line) noexcept {
        file_ = file;
        line_ = line;
    }

private:
    int32_t line_ = 0;
    const char* file_ = nullptr;
};

// Throws `e` by value after stamping it with its throw site.
template <class E>
[[noreturn]] void Throw(E e, const char* file, int32_t line) {
    e.stamp(file, line);
    throw e;
}

// Error codes of the library's own family (upper half 0x8ABC).
constexpr int32_t k_OutOfRangeCode = int32_t(0x8ABC7007u);
constexpr int32_t k_ObjectAlreadyExistsCode = int32_t(0x8ABC7009u);
constexpr int32_t k_InvalidOperationCode = int32_t(0x8ABC700Eu);
constexpr int32_t k_InvalidArgumentCode = int32_t(0x8ABC700Fu);
constexpr int32_t k_DeserializationErrorCode = int32_t(0x8ABC7014u);
constexpr int32_t k_BufferOverflowCode = int32_t(0x8ABC7017u);
constexpr int32_t k_AccessDeniedCode = int32_t(0x8ABC7019u);
constexpr int32_t k_FileAlreadyExistsCode = int32_t(0x8ABC701Bu);
constexpr int32_t k_InvalidLocaleCode = int32_t(0x8ABC7024u);
constexpr int32_t k_InvalidSequenceCode = int32_t(0x8ABC7030u);
constexpr int32_t k_UnableToConvertCode = int32_t(0x8ABC7034u);
constexpr int32_t k_NotImplementedCode = int32_t(0x80004001u);

// A class with a fixed text and code.
#define ZR_KEL_FIXED_EXCEPTION(Name, Base)           \
    class Name : public Base {                       \
    public:                                          \
        const char* what() const noexcept override;  \
        int32_t getErrorCode() const noexcept override; \
    }

ZR_KEL_FIXED_EXCEPTION(OutOfRange, Exception);
ZR_KEL_FIXED_EXCEPTION(ObjectAlreadyExists, Exception);
ZR_KEL_FIXED_EXCEPTION(InvalidOperation, Exception);
ZR_KEL_FIXED_EXCEPTION(InvalidArgument, Exception);
ZR_KEL_FIXED_EXCEPTION(DeserializationError, Exception);
ZR_KEL_FIXED_EXCEPTION(BufferOverflow, Exception);
ZR_KEL_FIXED_EXCEPTION(FileAlreadyExists, Exception);
ZR_KEL_FIXED_EXCEPTION(InvalidLocale, Exception);
ZR_KEL_FIXED_EXCEPTION(InvalidSequence, Exception);
ZR_KEL_FIXED_EXCEPTION(UnableToConvert, Exception);
ZR_KEL_FIXED_EXCEPTION(NotImplemented, Exception);

#undef ZR_KEL_FIXED_EXCEPTION

// Never thrown by itself: the base of BoundExceeded2.
class BoundExceeded : public Exception {
public:
    int32_t getErrorCode() const noexcept override;
};

// "Out of range: " followed by a detail.
class OutOfRange2 : public OutOfRange {
public:
    explicit OutOfRange2(const char* detail);
    const char* what() const noexcept override;

private:
    std::string message_;
};

// "A request was made that would exceed the bounds: " followed by a detail.
class BoundExceeded2 : public BoundExceeded {
public:
    explicit BoundExceeded2(const char* detail);
    const char* what() const noexcept override;

private:
    std::string message_;
};

// Its throwers write "Access denied: " followed by a path.
class AccessDenied : public Exception {
public:
    explicit AccessDenied(std::string message);
    const char* what() const noexcept override;
    int32_t getErrorCode() const noexcept override;

private:
    std::string message_;
};

}  // namespace exception
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_EXCEPTION_H
