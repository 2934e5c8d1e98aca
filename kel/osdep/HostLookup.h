// Name resolution: the addresses and canonical names the resolver gives for a host name.
#ifndef ZR_KEL_OSDEP_HOSTLOOKUP_H
#define ZR_KEL_OSDEP_HOSTLOOKUP_H

#include <cstdint>

#include "kel/Noncopyable.h"
#include "kel/StringBase.h"
#include "kel/Vector.h"
#include "kel/osdep/IPAddress.h"

struct addrinfo;

namespace zr {
namespace kel {
namespace osdep {

// The socket layer needs no start-up on this system: creating one does nothing.
class SocketInit {
public:
    SocketInit() noexcept = default;
};

class HostLookup : public Noncopyable {
public:
    // Option flags.
    static constexpr uint32_t k_IPv4Only = 2;        // ask for IPv4 addresses only
    static constexpr uint32_t k_CanonicalNames = 4;  // ask for canonical names

    // Nothing resolved.
    HostLookup() noexcept;
    // Resolves `name` (narrowed through the locale) with `flags`; see resolve.
    HostLookup(const WideString& name, uint32_t flags);
    HostLookup(const char* name, uint32_t flags);
    // Releases the result list.
    ~HostLookup();

    // Replaces the result by the resolver's answer for `name`: stream sockets over TCP,
    // AF_INET only with k_IPv4Only, canonical names with k_CanonicalNames. When the resolver
    // fails, the result is empty and NotResolvedException is thrown.
    void resolve(const char* name, uint32_t flags);

    uint32_t flags() const noexcept { return flags_; }

    // The addresses of the entries that carry one, in the resolver's order. An IPv6 entry
    // gives an IPv6 address (its 16 bytes), an IPv4 entry an IPv4 address; an entry of any
    // other family throws InvalidArgument (IPAddress's socket-address form).
    Vector<IPAddress> addresses() const;
    // The canonical names of the entries that carry one, in the resolver's order.
    Vector<NarrowString> canonicalNames() const;

private:
    void release() noexcept;

    uint32_t flags_;
    addrinfo* result_;
};

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_HOSTLOOKUP_H
