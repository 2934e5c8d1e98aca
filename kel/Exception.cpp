/*
 * Supplies the texts and error codes that the exception classes report through their virtual
 * what() and getErrorCode(). Classes with a fixed text get both from one macro line, while those
 * carrying a detail build their message once, in the constructor, and what() only hands out a
 * pointer into it.
 */
#include "kel/Exception.h"

namespace zr {
namespace kel {
namespace exception {

// Still reached through BoundExceeded, which overrides only the code.
const char* Exception::what() const noexcept { return "unspecified exception"; }
int32_t Exception::getErrorCode() const noexcept { return -1; }

// The text must be a literal, because what() returns the pointer itself and keeps no copy.
#define ZR_KEL_FIXED_EXCEPTION_BODY(Name, text, code)                  \
    const char* Name::what() const noexcept { return text; }          \
    int32_t Name::getErrorCode() const noexcept { return code; }

ZR_KEL_FIXED_EXCEPTION_BODY(OutOfRange, "Out of range", k_OutOfRangeCode)
ZR_KEL_FIXED_EXCEPTION_BODY(ObjectAlreadyExists, "Object already exists", k_ObjectAlreadyExistsCode)
ZR_KEL_FIXED_EXCEPTION_BODY(InvalidOperation, "Invalid operation", k_InvalidOperationCode)
ZR_KEL_FIXED_EXCEPTION_BODY(InvalidArgument, "Invalid argument(s)", k_InvalidArgumentCode)
ZR_KEL_FIXED_EXCEPTION_BODY(DeserializationError, "Failed to deserialize", k_DeserializationErrorCode)
ZR_KEL_FIXED_EXCEPTION_BODY(BufferOverflow, "Buffer overflowed", k_BufferOverflowCode)
ZR_KEL_FIXED_EXCEPTION_BODY(FileAlreadyExists, "File already exists", k_FileAlreadyExistsCode)
ZR_KEL_FIXED_EXCEPTION_BODY(InvalidLocale, "Invalid locale", k_InvalidLocaleCode)
ZR_KEL_FIXED_EXCEPTION_BODY(InvalidSequence, "Invalid UTF8 encoding sequence", k_InvalidSequenceCode)
ZR_KEL_FIXED_EXCEPTION_BODY(UnableToConvert, "Unable to convert.", k_UnableToConvertCode)
ZR_KEL_FIXED_EXCEPTION_BODY(NotImplemented, "Not implemented", k_NotImplementedCode)

#undef ZR_KEL_FIXED_EXCEPTION_BODY

int32_t BoundExceeded::getErrorCode() const noexcept { return k_OutOfRangeCode; }

// The detail must not be null, since it is appended to a std::string. The code is inherited from
// OutOfRange.
OutOfRange2::OutOfRange2(const char* detail) : message_(std::string("Out of range: ") + detail) {}
// The pointer is valid only while this exception object lives.
const char* OutOfRange2::what() const noexcept { return message_.c_str(); }

// Reports the same code as OutOfRange through BoundExceeded, yet a handler for OutOfRange does not
// catch it.
BoundExceeded2::BoundExceeded2(const char* detail)
    : message_(std::string("A request was made that would exceed the bounds: ") + detail) {}
const char* BoundExceeded2::what() const noexcept { return message_.c_str(); }

// Adds no prefix, so the caller passes the complete text.
AccessDenied::AccessDenied(std::string message) : message_(std::move(message)) {}
const char* AccessDenied::what() const noexcept { return message_.c_str(); }
int32_t AccessDenied::getErrorCode() const noexcept { return k_AccessDeniedCode; }

}  // namespace exception
}  // namespace kel
}  // namespace zr
