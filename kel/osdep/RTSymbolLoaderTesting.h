// For tests only: looks the optional kernel functions up again, after a test has changed
// the platform's symbols (platform/SymbolTableTesting.h). Production code never includes
// this header.
#ifndef ZR_KEL_OSDEP_RTSYMBOLLOADERTESTING_H
#define ZR_KEL_OSDEP_RTSYMBOLLOADERTESTING_H

namespace zr {
namespace kel {
namespace osdep {

void LookUpKernelFunctionsAgainForTesting();

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_RTSYMBOLLOADERTESTING_H
