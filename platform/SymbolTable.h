// The kernel's global symbol table and its module loader, as the module sees them.
//
// symFindByName searches the platform's own symbols first (the loader entry points
// "VxLoadLibraryFromPath" and "VxFreeLibrary", and whichever optional kernel functions the
// platform defines), then the symbols exported by the modules loaded through the loader, in
// load order. It never searches the whole process: a name that only the C library or the
// program defines is not found.
//
// The loader entry points are reached by name only, as on the controller, where another
// kernel module provides them:
//   "VxLoadLibraryFromPath" (path, 0): loads the module at a controller path (mapped under
//       the controller root) with every symbol resolved now and visible to later modules;
//       the module handle, 0 when it could not be loaded.
//   "VxFreeLibrary" (handle, 0): drops one load of the module; 0, or -1 for a handle the
//       loader did not hand out.
// Every operation is safe to call from any thread.
#ifndef ZR_PLATFORM_SYMBOLTABLE_H
#define ZR_PLATFORM_SYMBOLTABLE_H

#include <cstdint>

namespace zr {
namespace platform {

// Status of the kernel calls.
constexpr int32_t k_OK = 0;
constexpr int32_t k_ERROR = -1;

// Kind of a symbol found: every symbol of the table is a global one.
using SymbolType = uint8_t;
constexpr SymbolType k_SymbolGlobal = 1;

// A loaded module; 0 means none. Wide enough for a host module handle.
using ModuleHandle = std::uintptr_t;

using VxLoadLibraryFromPathFunc = ModuleHandle (*)(const char* path, int32_t flags);
using VxFreeLibraryFunc = int32_t (*)(ModuleHandle handle, int32_t flags);

// Looks `name` up. Found: k_OK with the symbol's value in *value (which may be null for a
// symbol defined so) and its kind in *type (either output may be null). Not found, or a
// null name: k_ERROR, outputs unchanged.
int32_t symFindByName(const char* name, void** value, SymbolType* type);

}  // namespace platform
}  // namespace zr

#endif  // ZR_PLATFORM_SYMBOLTABLE_H
