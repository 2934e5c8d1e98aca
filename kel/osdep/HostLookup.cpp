/*
 * Wraps the system resolver: resolve fills hints from the flags and keeps the addrinfo list it
 * gets back, and addresses and canonicalNames walk that list without changing it. The object owns
 * the list, so it is freed before each new lookup and at destruction.
 */
#include "kel/osdep/HostLookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "kel/Exception.h"
#include "kel/osdep/OSException.h"
#include "platform/Network.h"

namespace zr {
namespace kel {
namespace osdep {

namespace {
constexpr const char* k_File = "zr/kel/osdep/HostLookup";
}  // namespace

HostLookup::HostLookup() noexcept : flags_(0), result_(nullptr) {}

HostLookup::HostLookup(const WideString& name, uint32_t flags) : flags_(flags), result_(nullptr) {
    const NarrowString narrow(name);
    resolve(narrow.c_str(), flags);
}

// If resolve throws here, the destructor does not run; nothing leaks, because result_ is still
// null and resolve frees a partial list itself.
HostLookup::HostLookup(const char* name, uint32_t flags) : flags_(flags), result_(nullptr) {
    resolve(name, flags);
}

HostLookup::~HostLookup() {
    release();
}

void HostLookup::release() noexcept {
    if (result_ != nullptr) platform::freeaddrinfo(result_);
    result_ = nullptr;
}

void HostLookup::resolve(const char* name, uint32_t flags) {
    // Dropping the old list first means a failed lookup cannot leave the previous name's answer
    // behind.
    release();
    flags_ = flags;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_flags = (flags & k_CanonicalNames) != 0 ? AI_CANONNAME : 0;
    hints.ai_family = (flags & k_IPv4Only) != 0 ? AF_INET : AF_UNSPEC;
    // Fixing one socket type keeps the resolver from listing an address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (platform::getaddrinfo(name, nullptr, &hints, &list) != 0) {
        if (list != nullptr) platform::freeaddrinfo(list);
        exception::Throw(NotResolvedException(), k_File, 309);
    }
    result_ = list;
}

Vector<IPAddress> HostLookup::addresses() const {
    Vector<IPAddress> out;
    for (const addrinfo* p = result_; p != nullptr; p = p->ai_next) {
        if (p->ai_addr == nullptr) continue;
        if (p->ai_addr->sa_family == AF_INET6 && p->ai_addrlen >= sizeof(sockaddr_in6)) {
            // Built from the raw 16 bytes because the socket-address constructor used below throws
            // NotImplemented for AF_INET6.
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(p->ai_addr);
            out.push_back(IPAddress(in6->sin6_addr.s6_addr, 16, IPAddress::k_IPv6));
        } else {
            out.push_back(IPAddress(p->ai_addr, static_cast<uint32_t>(p->ai_addrlen)));
        }
    }
    return out;
}

Vector<NarrowString> HostLookup::canonicalNames() const {
    Vector<NarrowString> out;
    for (const addrinfo* p = result_; p != nullptr; p = p->ai_next) {
        if (p->ai_canonname != nullptr) out.push_back(NarrowString(p->ai_canonname));
    }
    return out;
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
