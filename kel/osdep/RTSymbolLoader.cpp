/*
 * Resolves a fixed set of kernel functions by name and hands them out as typed pointers. The
 * single loader fills its slots in its constructor, which g_initializer triggers during static
 * initialisation; after that each getter is one atomic load and a cast. Callers must test the
 * pointer for null before calling through it.
 */
#include "kel/osdep/RTSymbolLoader.h"

#include "kel/osdep/RTSymbolLoaderTesting.h"
#include "platform/SymbolTable.h"

namespace zr {
namespace kel {
namespace osdep {

// The order must match enum Slot: lookUp stores the result for s_names[i] in slots_[i], and the
// getters index by the enum.
const char* const RTSymbolLoader::s_names[k_SlotCount] = {
    "MultiByteToWideChar",     "WideCharToMultiByte",      "enetGetNetworkDeviceCount",
    "enetGetIPAddressByIndex", "enetGetMACAddressByIndex",
};

RTSymbolLoader& RTSymbolLoader::instance() {
    // Constructed on the first call, so a static initialiser that runs before g_initializer still
    // gets a filled loader.
    static RTSymbolLoader loaderInstance;
    return loaderInstance;
}

RTSymbolLoader::RTSymbolLoader() {
    for (auto& slot : slots_) slot.store(nullptr, std::memory_order_relaxed);
    lookUp();
}

void RTSymbolLoader::lookUp() noexcept {
    for (int i = 0; i < k_SlotCount; ++i) {
        void* value = nullptr;
        // A failed lookup stores null, which also replaces the pointer left by an earlier lookup.
        if (platform::symFindByName(s_names[i], &value, nullptr) != platform::k_OK) value = nullptr;
        // Pairs with the acquire loads in the getters.
        slots_[i].store(value, std::memory_order_release);
    }
}

MultiByteToWideCharFunc RTSymbolLoader::multiByteToWideChar() const noexcept {
    return reinterpret_cast<MultiByteToWideCharFunc>(
        slots_[k_MultiByteToWideChar].load(std::memory_order_acquire));
}

WideCharToMultiByteFunc RTSymbolLoader::wideCharToMultiByte() const noexcept {
    return reinterpret_cast<WideCharToMultiByteFunc>(
        slots_[k_WideCharToMultiByte].load(std::memory_order_acquire));
}

EnetGetNetworkDeviceCountFunc RTSymbolLoader::enetGetNetworkDeviceCount() const noexcept {
    return reinterpret_cast<EnetGetNetworkDeviceCountFunc>(
        slots_[k_EnetGetNetworkDeviceCount].load(std::memory_order_acquire));
}

EnetGetIPAddressByIndexFunc RTSymbolLoader::enetGetIPAddressByIndex() const noexcept {
    return reinterpret_cast<EnetGetIPAddressByIndexFunc>(
        slots_[k_EnetGetIPAddressByIndex].load(std::memory_order_acquire));
}

EnetGetMACAddressByIndexFunc RTSymbolLoader::enetGetMACAddressByIndex() const noexcept {
    return reinterpret_cast<EnetGetMACAddressByIndexFunc>(
        slots_[k_EnetGetMACAddressByIndex].load(std::memory_order_acquire));
}

void LookUpKernelFunctionsAgainForTesting() {
    RTSymbolLoader::instance().lookUp();
}

namespace SingletonInitializer {

// Looks the optional functions up while the module starts, before any other code runs.
struct Initializer {
    Initializer() { RTSymbolLoader::instance(); }
};

const Initializer g_initializer;

}  // namespace SingletonInitializer

}  // namespace osdep
}  // namespace kel
}  // namespace zr
