// Failures of the operating system, carrying its error number.
#ifndef ZR_KEL_OSDEP_OSEXCEPTION_H
#define ZR_KEL_OSDEP_OSEXCEPTION_H

#include <cstdint>
#include <string>

#include "kel/Exception.h"

namespace zr {
namespace kel {
namespace osdep {

class OSException : public exception::Exception {
public:
    OSException(std::string message, int32_t code);
    const char* what() const noexcept override;
    int32_t getErrorCode() const noexcept override;  // 42: every operating-system failure
    virtual int32_t whatcode() const noexcept;        // the stored error number

protected:
    int32_t code() const noexcept { return code_; }

private:
    std::string message_;
    int32_t code_;
};

class PosixError : public OSException {
public:
    // The strerror text and the number of the current errno, read once before anything
    // else can change it.
    PosixError();
    PosixError(std::string message, int32_t code);
    // 0 without an error number, 7 for a missing file or directory (ENOENT), else 42.
    int32_t getErrorCode() const noexcept override;

private:
    struct Captured;
    explicit PosixError(const Captured& c);
};

class NotResolvedException : public exception::Exception {
public:
    const char* what() const noexcept override;
};

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_OSEXCEPTION_H
