// A loadable module, loaded and unloaded through the kernel's module loader, and the
// functions of the kernel's global symbol table found by name.
#ifndef ZR_KEL_OSDEP_SHAREDLIBRARY_H
#define ZR_KEL_OSDEP_SHAREDLIBRARY_H

#include "kel/StringBase.h"
#include "platform/SymbolTable.h"

namespace zr {
namespace kel {
namespace osdep {

// The path as a module path: ".out" is appended when its file-name part (the text after the
// last '/', or the whole path) is not empty and holds no '.'; any other path is unchanged.
WideString NormaliseLibraryName(const WideString& path);

class SharedLibrary {
public:
    // Stores the normalised path and the flags, then loads (nothing for an empty path). With
    // unloadOnDestruction false the module stays loaded after this object is gone.
    SharedLibrary(const WideString& path, bool unloadOnDestruction, bool secondFlag);
    // Unloads only with the unload-on-destruction flag set.
    virtual ~SharedLibrary();

    // Unloads the module through "VxFreeLibrary"; nothing when none is loaded. Throws
    // PosixError when the loader lacks the entry point.
    virtual void unload();
    // Loads the module at the stored path through "VxLoadLibraryFromPath"; nothing for an
    // empty path or when already loaded. A module that cannot be loaded leaves isLoaded()
    // false; a loader without the entry point throws PosixError.
    virtual void load();
    // Sets the path (only once: an object that already has one throws
    // exception::InvalidOperation) and loads.
    void load(const WideString& name);

    bool isLoaded() const { return handle_ != 0; }
    const WideString& path() const { return path_; }

    // The value of a global symbol of the kernel (of any loaded module, not only this one).
    // Not found: null when optional, else PosixError.
    void* getFunctionPointer(const char* name, bool optional = false) const;
    // The same for a wide name, narrowed through the locale first.
    void* getFunctionPointer(const WideString& name, bool optional = false) const;

    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

private:
    WideString path_;
    platform::ModuleHandle handle_;
    bool unloadOnDestruction_;
    [[maybe_unused]] bool secondFlag_;  // kept as given; nothing on this system reads it
};

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_SHAREDLIBRARY_H
