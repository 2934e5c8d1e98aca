#include "platform/SymbolTable.h"

#include <dlfcn.h>
#include <link.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ControllerRoot.h"
#include "platform/SymbolTableTesting.h"

namespace zr {
namespace platform {
namespace {

// One load of a module: holds one reference of the host's loader, dropped when the last
// user lets go (the search works on a copy of the list, so a module being freed while a
// search runs in another thread stays mapped until that search is done).
struct LoadedModule {
    void* handle;
    const link_map* map;
    bool closeOnRelease = true;

    LoadedModule(void* h, const link_map* m) : handle(h), map(m) {}
    ~LoadedModule() {
        if (closeOnRelease) ::dlclose(handle);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
};

ModuleHandle LoadLibraryFromPath(const char* path, int32_t flags);
int32_t FreeLibrary(ModuleHandle handle, int32_t flags);

class Registry {
public:
    Registry() { definePlatformSymbols(); }

    // At exit the modules still loaded stay loaded: their own finalisers run when the
    // process ends, as they would without this table.
    ~Registry() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& m : modules_) m->closeOnRelease = false;
        modules_.clear();
    }

    bool find(const char* name, void** value) {
        std::vector<std::shared_ptr<LoadedModule>> modules;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = own_.find(name);
            if (it != own_.end()) {
                *value = it->second;
                return true;
            }
            modules.reserve(modules_.size());
            for (const auto& m : modules_) modules.push_back(m);
        }
        // The host's loader is called without the table's lock: a module's initialisers,
        // run by a load in another thread under the host loader's own lock, may look
        // symbols up themselves.
        for (const auto& m : modules) {
            void* address = ::dlsym(m->handle, name);
            if (address == nullptr) continue;
            // dlsym also searches the module's dependencies (the C library among them);
            // only what the module itself defines counts.
            Dl_info info;
            link_map* owner = nullptr;
            if (::dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0) continue;
            if (owner != m->map) continue;
            *value = address;
            return true;
        }
        return false;
    }

    void addModule(void* handle) {
        link_map* map = nullptr;
        if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) map = nullptr;
        auto module = std::make_shared<LoadedModule>(handle, map);
        std::lock_guard<std::mutex> lock(mutex_);
        modules_.push_back(std::move(module));
    }

    // Drops the latest load of `handle`, so that the search order keeps following the
    // first loads of the modules still loaded.
    bool removeModule(void* handle) {
        std::shared_ptr<LoadedModule> removed;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
                if ((*it)->handle == handle) {
                    removed = std::move(*it);
                    modules_.erase(std::next(it).base());
                    break;
                }
            }
        }
        // Closed here, outside the lock (the module's finalisers may look symbols up),
        // unless a search in another thread still uses it.
        return removed != nullptr;
    }

    void define(const char* name, void* value) {
        std::lock_guard<std::mutex> lock(mutex_);
        own_[name] = value;
    }

    bool undefine(const char* name) {
        std::lock_guard<std::mutex> lock(mutex_);
        return own_.erase(name) != 0;
    }

    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        own_.clear();
        definePlatformSymbols();
    }

private:
    void definePlatformSymbols() {
        own_["VxLoadLibraryFromPath"] = reinterpret_cast<void*>(&LoadLibraryFromPath);
        own_["VxFreeLibrary"] = reinterpret_cast<void*>(&FreeLibrary);
    }

    std::mutex mutex_;
    std::map<std::string, void*> own_;
    std::vector<std::shared_ptr<LoadedModule>> modules_;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

ModuleHandle LoadLibraryFromPath(const char* path, int32_t /*flags*/) {
    if (path == nullptr || *path == '\0') return 0;
    std::string hostPath = MapControllerPath(path);
    // A bare name is a file in the working directory, not a name for the host's library
    // search path.
    if (hostPath.find('/') == std::string::npos) hostPath = "./" + hostPath;
    void* handle = ::dlopen(hostPath.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) return 0;
    TheRegistry().addModule(handle);
    return reinterpret_cast<ModuleHandle>(handle);
}

int32_t FreeLibrary(ModuleHandle handle, int32_t /*flags*/) {
    if (handle == 0) return k_ERROR;
    return TheRegistry().removeModule(reinterpret_cast<void*>(handle)) ? k_OK : k_ERROR;
}

}  // namespace

int32_t symFindByName(const char* name, void** value, SymbolType* type) {
    if (name == nullptr) return k_ERROR;
    void* found = nullptr;
    if (!TheRegistry().find(name, &found)) return k_ERROR;
    if (value != nullptr) *value = found;
    if (type != nullptr) *type = k_SymbolGlobal;
    return k_OK;
}

void DefineSymbolForTesting(const char* name, void* value) {
    TheRegistry().define(name, value);
}

bool UndefineSymbolForTesting(const char* name) {
    return TheRegistry().undefine(name);
}

void ResetSymbolsForTesting() {
    TheRegistry().reset();
}

}  // namespace platform
}  // namespace zr
