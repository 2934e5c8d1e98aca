/*
 * Out-of-line throwers for the inline size checks, each stamping OutOfRange with a source name and
 * a line.
 */
#include "kel/SafeInteger.h"

#include "kel/NumericCast.h"

namespace zr {
namespace kel {

void ThrowSafeIntegerOverflow(int32_t line) {
    exception::Throw(exception::OutOfRange(), "zr/kel/SafeInteger", line);
}

void ThrowNumericCastOverflow() {
    exception::Throw(exception::OutOfRange(), "zr/kel/NumericCast", 112);
}

}  // namespace kel
}  // namespace zr
