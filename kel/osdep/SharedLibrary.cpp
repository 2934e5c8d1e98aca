/*
 * Loads and unloads a module through loader functions that are themselves looked up by name in the
 * kernel's symbol table at each use. The path is normalised once when stored and narrowed just
 * before loading; handle_ is 0 while nothing is loaded, and load and unload both use it to make
 * repeated calls harmless. Symbol lookups go to the global table and do not consult handle_.
 */
#include "kel/osdep/SharedLibrary.h"

#include "kel/Exception.h"
#include "kel/osdep/OSException.h"
#include "kel/osdep/WideToAnsi.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

const char* const k_File = "zr/kel/osdep/SharedLibrary";

// The text narrowed through the locale named "".
NarrowString Narrow(const WideString& text) {
    // The first pass only measures, so the buffer can be sized before converting; if the second
    // pass writes less, the unused tail is cut off.
    const size_type needed = WideToAnsiLength(text.begin(), text.end(), "");
    NarrowString narrow(needed, '\0');
    char* outputEnd = narrow.begin() + needed;
    const size_type written = WideToAnsi(text.begin(), text.end(), "", narrow.begin(), outputEnd);
    if (written < needed) narrow.erase(written);
    return narrow;
}

// Finds a loader entry point or throws, with separate text and line for a missing symbol and for a
// null value. The error number is 0, so PosixError::getErrorCode also answers 0 for these
// failures.
void* FindSymbol(const char* name, const char* missingText, const char* nullText, int32_t missingLine,
                 int32_t nullLine) {
    void* value = nullptr;
    platform::SymbolType type = 0;
    if (platform::symFindByName(name, &value, &type) != platform::k_OK) {
        exception::Throw(PosixError(missingText, 0), k_File, missingLine);
    }
    if (value == nullptr) exception::Throw(PosixError(nullText, 0), k_File, nullLine);
    return value;
}

}  // namespace

WideString NormaliseLibraryName(const WideString& path) {
    if (path.empty()) return path;
    const size_type slash = path.rfind(u'/');
    const size_type nameStart = slash == WideString::npos ? 0 : slash + 1;
    // Only dots after the last slash count: "/a.b/mod" becomes "/a.b/mod.out", while "mod.o" and
    // "dir/" stay as they are.
    if (nameStart < path.length() && path.find(u'.', nameStart) == WideString::npos) {
        WideString normalised(path);
        normalised += u".out";
        return normalised;
    }
    return path;
}

SharedLibrary::SharedLibrary(const WideString& path, bool unloadOnDestruction, bool secondFlag)
    : path_(NormaliseLibraryName(path)),
      handle_(0),
      unloadOnDestruction_(unloadOnDestruction),
      secondFlag_(secondFlag) {
    // Inside the constructor this call reaches SharedLibrary::load, not an override in a derived
    // class; the unload in the destructor behaves likewise.
    load();
}

SharedLibrary::~SharedLibrary() {
    if (unloadOnDestruction_) {
        try {
            unload();
        } catch (...) {
            // A loader without its unload entry point: the module stays loaded.
        }
    }
}

void SharedLibrary::load(const WideString& name) {
    if (!path_.empty()) exception::Throw(exception::InvalidOperation(), k_File, 761);
    // The path is stored before loading, so after a failed load it is still set: retry with
    // load(), because load(name) would now throw.
    path_ = NormaliseLibraryName(name);
    load();
}

void SharedLibrary::load() {
    if (path_.empty() || handle_ != 0) return;
    auto loadLibrary = reinterpret_cast<platform::VxLoadLibraryFromPathFunc>(
        FindSymbol("VxLoadLibraryFromPath", "SharedLibrary::load got error loading library loader symbol",
                   "SharedLibrary::load loaded symbol OK but value was NULL", 299, 303));
    const NarrowString narrowPath = Narrow(path_);
    handle_ = loadLibrary(narrowPath.c_str(), 0);
}

void SharedLibrary::unload() {
    if (handle_ == 0) return;
    auto freeLibrary = reinterpret_cast<platform::VxFreeLibraryFunc>(
        FindSymbol("VxFreeLibrary", "SharedLibrary::unload got error loading library unloader symbol",
                   "SharedLibrary::unload loaded symbol OK but value was NULL", 322, 326));
    freeLibrary(handle_, 0);
    // Cleared only after the unloader was found and called; if FindSymbol throws, the object still
    // counts as loaded.
    handle_ = 0;
}

void* SharedLibrary::getFunctionPointer(const char* name, bool optional) const {
    void* value = nullptr;
    platform::SymbolType type = 0;
    if (platform::symFindByName(name, &value, &type) == platform::k_OK) return value;
    if (!optional) exception::Throw(PosixError("SharedLibrary::getFunctionPointer failed", 0), k_File, 345);
    return nullptr;
}

void* SharedLibrary::getFunctionPointer(const WideString& name, bool optional) const {
    // The narrowed temporary lives until the end of the full expression, so its c_str() stays
    // valid throughout the lookup.
    return getFunctionPointer(Narrow(name).c_str(), optional);
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
