// The system part of an item URI: which system an item lives on. Parsing never fails on the
// text: a text that cannot be used gives an invalid URL (kind 3) that remembers the text.
#ifndef ZR_PROPERTY_CZRSYSTEMURL_H
#define ZR_PROPERTY_CZRSYSTEMURL_H

#include <cstdint>

#include "kel/StringBase.h"

namespace Halden {

class CzrSystemUrl {
public:
    // Kinds.
    static constexpr uint32_t k_KindLocal = 0;
    static constexpr uint32_t k_KindRemote = 1;
    static constexpr uint32_t k_KindFile = 2;
    static constexpr uint32_t k_KindInvalid = 3;
    // Protocols.
    static constexpr uint32_t k_ProtocolPlain = 0;
    static constexpr uint32_t k_ProtocolFile = 1;
    static constexpr uint32_t k_ProtocolHttp = 2;
    static constexpr uint32_t k_ProtocolHttps = 3;

    // The local system: host "localhost", kind local, protocol plain, no port, no scheme.
    CzrSystemUrl();
    // Reads "system://", "//", "http://", "https://" or "zrsysfile:" followed by the host (an
    // optional ":" and port for the first four) or, for a file target, the file path with an
    // optional trailing "//"; a text without prefix is a host. A plain host that designates
    // this controller becomes the local system "localhost".
    explicit CzrSystemUrl(const zr::kel::WideString& text);
    CzrSystemUrl(const CzrSystemUrl&) = default;
    CzrSystemUrl& operator=(const CzrSystemUrl&) = default;
    ~CzrSystemUrl() = default;

    // The text form for the given protocol and port (callers pass the URL's own): the parsed
    // text for an invalid URL; "zrsysfile:", the path and "//" for a file target; otherwise
    // "http://", "https://" or "//", the host and, for a port other than 0, ":" and the port.
    zr::kel::WideString ToString(uint32_t protocol, uint16_t port) const;

    // True when the hosts differ (ignoring case), or the protocols, or the ports. Kind and
    // scheme take no part.
    bool operator!=(const CzrSystemUrl& other) const;

    const zr::kel::WideString& GetHost() const { return host_; }
    uint32_t GetKind() const { return kind_; }
    uint32_t GetProtocol() const { return protocol_; }
    uint16_t GetPort() const { return port_; }
    // Set when the text began with "system://", "http://", "https://" or "zrsysfile:".
    bool HasScheme() const { return scheme_; }

private:
    zr::kel::WideString host_;
    uint32_t kind_;
    uint32_t protocol_;
    uint16_t port_;
    bool scheme_;
};

}  // namespace Halden

#endif  // ZR_PROPERTY_CZRSYSTEMURL_H
