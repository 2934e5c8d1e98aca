/*
 * Builds addresses from raw bytes, socket addresses or dotted text, and compares them. The
 * constructors start from zeroed bytes and no family, and the family is set only once the input
 * has passed its checks. That family then decides how many bytes count, through FamilyLength.
 */
#include "kel/osdep/IPAddress.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstring>

#include "kel/Exception.h"
#include "kel/Tokenizer.h"
#include "kel/Vector.h"
#include "kel/osdep/StringToInteger.h"

namespace zr {
namespace kel {
namespace osdep {

namespace {

constexpr const char* k_File = "zr/kel/osdep/IPAddress";

uint32_t FamilyLength(uint8_t family) noexcept {
    switch (family) {
        case IPAddress::k_IPv4:
            return 4;
        case IPAddress::k_IPv6:
            return 16;
        default:
            return 0;
    }
}

}  // namespace

IPAddress::IPAddress() noexcept : bytes_(), reserved_(0), family_(k_None) {}

IPAddress::IPAddress(const uint8_t* bytes, uint32_t length, uint8_t family)
    : bytes_(), reserved_(0), family_(k_None) {
    // Checked before the length, because FamilyLength gives 0 for an unknown family and a length
    // of 0 would then match.
    if (family != k_IPv4 && family != k_IPv6) exception::Throw(exception::InvalidArgument(), k_File, 247);
    if (length != FamilyLength(family) || bytes == nullptr) {
        exception::Throw(exception::InvalidArgument(), k_File, 251);
    }
    std::memcpy(bytes_, bytes, length);
    family_ = family;
}

IPAddress::IPAddress(const sockaddr* address, uint32_t length) : bytes_(), reserved_(0), family_(k_None) {
    // Too short to tell the family: the address is not one of ours.
    if (address == nullptr || length < offsetof(sockaddr, sa_family) + sizeof(address->sa_family)) {
        exception::Throw(exception::InvalidArgument(), k_File, 295);
    }
    switch (address->sa_family) {
        case AF_INET: {
            // The earlier check only guarantees that the family can be read; this one covers the
            // address field copied below.
            if (length < sizeof(sockaddr_in)) exception::Throw(exception::InvalidArgument(), k_File, 266);
            const auto* in = reinterpret_cast<const sockaddr_in*>(address);
            std::memcpy(bytes_, &in->sin_addr, 4);  // already in network order
            family_ = k_IPv4;
            break;
        }
        // Family 0 leaves the members as initialized, which is the empty address.
        case 0:
            break;
        case AF_INET6:
            exception::Throw(exception::NotImplemented(), k_File, 285);
        default:
            exception::Throw(exception::InvalidArgument(), k_File, 295);
    }
}

IPAddress::IPAddress(const char* text) : bytes_(), reserved_(0), family_(k_None) {
    if (!parse(NarrowString(text))) {
        exception::Throw(exception::InvalidArgument(), k_File, 302);
    }
}

bool IPAddress::parse(const NarrowString& text) {
    if (text.find('.') == NarrowString::npos) {
        *this = IPAddress();
        return false;
    }
    Tokenizer<NarrowString> tokenizer(text, NarrowString("."), true);
    // Keeping empty parts makes misplaced dots count: "1.2.3" gives three parts and answers false,
    // while "1..2.3" gives four, the second empty, and so throws in the conversion below.
    const Vector<NarrowString> parts(tokenizer);
    if (parts.size() != 4) {
        *this = IPAddress();
        return false;
    }
    uint8_t bytes[4];
    for (size_type i = 0; i < 4; ++i) bytes[i] = StringToUInt8(parts[i], 10);
    *this = IPAddress(bytes, 4, k_IPv4);
    return true;
}

bool IPAddress::parse(const WideString& text) {
    return parse(NarrowString(text));
}

uint32_t IPAddress::length() const noexcept {
    return FamilyLength(family_);
}

int32_t IPAddress::compare(const IPAddress& other) const noexcept {
    // Families are compared by their constants, so any IPv4 address orders before any IPv6 one.
    if (family_ != other.family_) return family_ < other.family_ ? -1 : 1;
    const uint32_t n = length();
    if (n == 0) return 0;
    const int r = std::memcmp(bytes_, other.bytes_, n);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool IPAddress::isLoopback() const noexcept {
    return family_ == k_IPv4 && bytes_[0] == 127;
}

bool IPAddress::isAny() const noexcept {
    // The family test matters because the empty address also holds zero bytes.
    return family_ == k_IPv4 && bytes_[0] == 0 && bytes_[1] == 0 && bytes_[2] == 0 && bytes_[3] == 0;
}

uint32_t IPAddress::toIPv4() const {
    if (family_ != k_IPv4) exception::Throw(exception::InvalidOperation(), k_File, 579);
    return (uint32_t(bytes_[0]) << 24) | (uint32_t(bytes_[1]) << 16) | (uint32_t(bytes_[2]) << 8) |
           uint32_t(bytes_[3]);
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
