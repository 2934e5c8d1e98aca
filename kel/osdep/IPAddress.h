// A network address as a value: up to 16 address bytes in network order and a family.
// IPv4 uses the first 4 bytes, IPv6 all 16; the empty address has no family and no bytes.
#ifndef ZR_KEL_OSDEP_IPADDRESS_H
#define ZR_KEL_OSDEP_IPADDRESS_H

#include <sys/socket.h>

#include <cstdint>

#include "kel/StringBase.h"

namespace zr {
namespace kel {
namespace osdep {

class IPAddress {
public:
    static constexpr uint8_t k_None = 0;
    static constexpr uint8_t k_IPv4 = 1;
    static constexpr uint8_t k_IPv6 = 2;

    // The empty address.
    IPAddress() noexcept;
    // `length` bytes in network order of `family` (k_IPv4 or k_IPv6, else InvalidArgument);
    // the length must be the family's (4 or 16, else InvalidArgument).
    IPAddress(const uint8_t* bytes, uint32_t length, uint8_t family);
    // From a socket address of `length` bytes: an AF_INET address (at least the size of an
    // IPv4 socket address, else InvalidArgument) gives its IPv4 address; family 0 the empty
    // address; AF_INET6 throws NotImplemented; anything else (or too short a length to hold a
    // family) InvalidArgument.
    IPAddress(const sockaddr* address, uint32_t length);
    // From dotted text (see parse); text that does not parse throws InvalidArgument.
    explicit IPAddress(const char* text);

    // Dotted IPv4 text: it must hold a "." and split at every "." (empty parts kept) into
    // exactly four parts, each a strict decimal octet; the address becomes IPv4 with the four
    // bytes in text order and the answer is true. Otherwise the answer is false and the
    // address empty. A part that is not an octet (empty, not a number, above 255) throws
    // UnableToConvert and leaves the address unchanged. The wide form narrows the text
    // through the locale first.
    bool parse(const NarrowString& text);
    bool parse(const WideString& text);

    // k_None, k_IPv4 or k_IPv6.
    uint8_t family() const noexcept { return family_; }
    // The number of address bytes of the family: 0, 4 or 16.
    uint32_t length() const noexcept;
    const uint8_t* bytes() const noexcept { return bytes_; }
    bool empty() const noexcept { return family_ == k_None; }

    // Family first (the lower family orders first), then the family's address bytes as
    // unsigned bytes; two empty addresses are equal.
    int32_t compare(const IPAddress& other) const noexcept;
    bool operator==(const IPAddress& other) const noexcept { return compare(other) == 0; }
    bool operator!=(const IPAddress& other) const noexcept { return compare(other) != 0; }
    bool operator<(const IPAddress& other) const noexcept { return compare(other) < 0; }

    // IPv4 with first byte 127.
    bool isLoopback() const noexcept;
    // IPv4 0.0.0.0.
    bool isAny() const noexcept;
    // The four IPv4 bytes as one value, the first byte most significant (10.0.0.1 is
    // 0x0A000001 on every processor); another family throws InvalidOperation.
    uint32_t toIPv4() const;

private:
    uint8_t bytes_[16];
    uint32_t reserved_;  // always 0
    uint8_t family_;
};

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_IPADDRESS_H
