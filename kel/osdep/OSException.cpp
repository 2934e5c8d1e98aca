/*
 * Keeps an operating-system error number together with its text; getErrorCode reduces the number
 * to a few coarse codes, while whatcode returns it as stored.
 */
#include "kel/osdep/OSException.h"

#include <cerrno>
#include <cstring>

namespace zr {
namespace kel {
namespace osdep {

OSException::OSException(std::string message, int32_t code) : message_(std::move(message)), code_(code) {}
const char* OSException::what() const noexcept { return message_.c_str(); }
int32_t OSException::getErrorCode() const noexcept { return 42; }
int32_t OSException::whatcode() const noexcept { return code_; }

struct PosixError::Captured {
    int32_t code;
    std::string message;
    // code is declared before message, so errno is read before the string is even constructed.
    Captured() : code(errno) {
        // Building the text may itself set errno; the number was taken first.
        char buffer[256];
        // Use the returned pointer, not buffer: this form of strerror_r may return a fixed string
        // and leave buffer untouched.
        const char* text = ::strerror_r(code, buffer, sizeof buffer);
        message = text != nullptr ? text : "";
    }
};

// Delegating through one Captured makes the text and the number come from the same read of errno.
PosixError::PosixError() : PosixError(Captured()) {}
PosixError::PosixError(const Captured& c) : OSException(c.message, c.code) {}
PosixError::PosixError(std::string message, int32_t code) : OSException(std::move(message), code) {}

int32_t PosixError::getErrorCode() const noexcept {
    if (code() == 0) return 0;
    if (code() == ENOENT) return 7;
    return 42;
}

const char* NotResolvedException::what() const noexcept {
    return "Not able to resolve the network name or address";
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
