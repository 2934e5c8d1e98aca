// The optional kernel functions: present on some controllers, absent on others. They are
// looked up once, when the module starts, and each is null when the kernel lacks it.
#ifndef ZR_KEL_OSDEP_RTSYMBOLLOADER_H
#define ZR_KEL_OSDEP_RTSYMBOLLOADER_H

#include <atomic>
#include <cstdint>

namespace zr {
namespace kel {
namespace osdep {

// "MultiByteToWideChar" (code page, flags 0, source bytes, source length, output, output
// capacity in wide units, -1): the number of wide units converted, 0 on failure (errno
// set). With a null output and capacity 0: the number of units the conversion needs.
using MultiByteToWideCharFunc = int32_t (*)(uint32_t codePage, uint32_t flags, const char* source,
                                            int32_t sourceLength, char16_t* output, int32_t outputCapacity,
                                            int32_t reserved);

// "WideCharToMultiByte" (code page, flags 0, source units, source length in units, output,
// output capacity in bytes, 0, 0): the number of bytes converted, 0 on failure (errno set).
// With a null output and capacity 0: the number of bytes the conversion needs.
using WideCharToMultiByteFunc = int32_t (*)(uint32_t codePage, uint32_t flags, const char16_t* source,
                                            int32_t sourceLength, char* output, int32_t outputCapacity,
                                            const char* defaultChar, int32_t* usedDefaultChar);

// "enetGetNetworkDeviceCount" (null): the number of network devices, negative on failure.
using EnetGetNetworkDeviceCountFunc = int32_t (*)(void* reserved);

// "enetGetIPAddressByIndex" (index, null, text buffer, in/out length, 0, out word, 0): the
// device's IPv4 address as text; negative on failure.
using EnetGetIPAddressByIndexFunc = int32_t (*)(int32_t index, void* reserved1, char* buffer, int32_t* length,
                                                int32_t reserved2, uint32_t* word, int32_t reserved3);

// "enetGetMACAddressByIndex" (index, text buffer, in/out length): the device's MAC address
// as text; negative on failure.
using EnetGetMACAddressByIndexFunc = int32_t (*)(int32_t index, char* buffer, int32_t* length);

class RTSymbolLoader {
public:
    // The single instance, created at the latest when the module starts.
    static RTSymbolLoader& instance();

    MultiByteToWideCharFunc multiByteToWideChar() const noexcept;
    WideCharToMultiByteFunc wideCharToMultiByte() const noexcept;
    EnetGetNetworkDeviceCountFunc enetGetNetworkDeviceCount() const noexcept;
    EnetGetIPAddressByIndexFunc enetGetIPAddressByIndex() const noexcept;
    EnetGetMACAddressByIndexFunc enetGetMACAddressByIndex() const noexcept;

    RTSymbolLoader(const RTSymbolLoader&) = delete;
    RTSymbolLoader& operator=(const RTSymbolLoader&) = delete;

private:
    RTSymbolLoader();
    void lookUp() noexcept;
    friend void LookUpKernelFunctionsAgainForTesting();

    enum Slot {
        k_MultiByteToWideChar,
        k_WideCharToMultiByte,
        k_EnetGetNetworkDeviceCount,
        k_EnetGetIPAddressByIndex,
        k_EnetGetMACAddressByIndex,
        k_SlotCount
    };
    static const char* const s_names[k_SlotCount];
    // Fixed once looked up; atomic only so that a test may look them up again.
    std::atomic<void*> slots_[k_SlotCount];
};

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_RTSYMBOLLOADER_H
