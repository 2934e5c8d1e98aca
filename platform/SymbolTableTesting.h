// For tests only: changes the platform's own symbols, so that a test can stand in for the
// optional kernel functions (which this platform does not define) or take a loader entry
// point away. Production code never includes this header.
//
// The module looks the optional kernel functions up once at start; after changing them, a
// test has them looked up again (kel/osdep/RTSymbolLoaderTesting.h).
#ifndef ZR_PLATFORM_SYMBOLTABLETESTING_H
#define ZR_PLATFORM_SYMBOLTABLETESTING_H

namespace zr {
namespace platform {

// Defines `name` with `value` (null allowed) among the platform's own symbols, replacing an
// earlier definition.
void DefineSymbolForTesting(const char* name, void* value);

// Removes `name` from the platform's own symbols; false when it was not defined.
bool UndefineSymbolForTesting(const char* name);

// Back to the platform's own symbols as at start: the two loader entry points only. Modules
// loaded through the loader stay loaded and searched.
void ResetSymbolsForTesting();

}  // namespace platform
}  // namespace zr

#endif  // ZR_PLATFORM_SYMBOLTABLETESTING_H
