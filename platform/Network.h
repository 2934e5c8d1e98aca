// The controller's network stack, as the module sees it: interface names and addresses, the
// host name and the resolver.
//
// Interfaces are numbered by the kernel; the controller's primary address is that of
// interface 2. A host numbers its interfaces its own way (in a container index 2 may be
// anything), so the index of the primary interface can be set with the environment variable
// ZR_PRIMARY_INTERFACE_INDEX (a decimal number from 1 to 65535; unset, empty or malformed: 2).
//
// Every function is safe to call from any thread.
#ifndef ZR_PLATFORM_NETWORK_H
#define ZR_PLATFORM_NETWORK_H

#include <netdb.h>

#include <cstdint>

namespace zr {
namespace platform {

// Status of the network-stack calls.
constexpr int32_t k_NetOK = 0;
constexpr int32_t k_NetERROR = -1;

// Room for an interface name and its terminator.
constexpr uint32_t k_InterfaceNameSize = 16;
// Room for the dotted text of an IPv4 address and its terminator.
constexpr uint32_t k_InterfaceAddressSize = 18;

// The index of the controller's primary interface (see above).
uint16_t PrimaryInterfaceIndex();

// The name of interface `index` into `name` (k_InterfaceNameSize bytes, NUL-terminated):
// k_NetOK, or k_NetERROR (name untouched) when no interface has that index or `name` is null.
int32_t ifIndexToIfName(uint16_t index, char* name);

// The dotted IPv4 address of the interface named `interfaceName` into `address`
// (k_InterfaceAddressSize bytes, NUL-terminated): k_NetOK, or k_NetERROR (address untouched)
// when the interface does not exist, has no IPv4 address, or an argument is null.
int32_t ifAddrGet(const char* interfaceName, char* address);

// The host name into `name` (`length` bytes), always NUL-terminated when length > 0 (a
// longer name is cut): 0, or -1 on failure.
int32_t gethostname(char* name, int32_t length);

// The resolver: getaddrinfo's contract. A list it returns is released with freeaddrinfo
// below (and only there).
int32_t getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                    struct addrinfo** result);
void freeaddrinfo(struct addrinfo* list);

}  // namespace platform
}  // namespace zr

#endif  // ZR_PLATFORM_NETWORK_H
