/*
 * Turns the text of a system URL into host, kind, protocol and port, and writes these back as
 * text. The constructor picks the protocol by prefix, cuts off a port or a file path's trailing
 * "//", then checks what is left. A plain host is finally tested for being this controller.
 * Unusable text does not throw: it ends in the invalid kind, with the whole text kept as host, and
 * ToString gives that back.
 */
#include "property/CzrSystemUrl.h"

#include "kel/Exception.h"
#include "kel/osdep/HostInfo.h"
#include "kel/osdep/IntegerToString.h"
#include "kel/osdep/StringToInteger.h"

namespace Halden {

namespace {

using zr::kel::WideString;

const char16_t k_LocalHost[] = u"localhost";

bool StartsWith(const WideString& text, const char16_t* prefix, zr::kel::size_type length) {
    if (text.length() < length) return false;
    for (zr::kel::size_type i = 0; i < length; ++i) {
        if (text[i] != prefix[i]) return false;
    }
    return true;
}

// Whether a plain host designates this controller. The only place the URL asks the host
// information; it may throw the library's exceptions.
bool IsHostLocal(const WideString& host) {
    return zr::kel::osdep::IsComputerLocal(host);
}

}  // namespace

// Set directly, without asking the host information.
CzrSystemUrl::CzrSystemUrl()
    : host_(k_LocalHost), kind_(k_KindLocal), protocol_(k_ProtocolPlain), port_(0), scheme_(false) {}

CzrSystemUrl::CzrSystemUrl(const WideString& text)
    : host_(), kind_(k_KindRemote), protocol_(k_ProtocolPlain), port_(0), scheme_(false) {
    struct Prefix {
        const char16_t* text;
        zr::kel::size_type length;
        uint32_t protocol;
        uint32_t kind;
        bool scheme;
    };
    // Tested in this order, respecting case; the first that matches decides.
    static const Prefix k_Prefixes[] = {
        {u"system://", 9, k_ProtocolPlain, k_KindRemote, true},
        {u"//", 2, k_ProtocolPlain, k_KindRemote, false},
        {u"http://", 7, k_ProtocolHttp, k_KindRemote, true},
        {u"https://", 8, k_ProtocolHttps, k_KindRemote, true},
        {u"zrsysfile:", 10, k_ProtocolFile, k_KindFile, true},
    };
    WideString rest;
    bool matched = false;
    for (const Prefix& p : k_Prefixes) {
        if (StartsWith(text, p.text, p.length)) {
            rest = text.substr(p.length);
            protocol_ = p.protocol;
            kind_ = p.kind;
            scheme_ = p.scheme;
            matched = true;
            break;
        }
    }
    if (!matched) rest = text;

    if (protocol_ == k_ProtocolFile) {
        const zr::kel::size_type n = rest.length();
        // "a//" becomes "a", while a bare "//" becomes empty and is refused below.
        if (n > 1 && rest[n - 2] == u'/' && rest[n - 1] == u'/') rest.erase(n - 2);
        if (rest.empty() || StartsWith(rest, u"//", 2)) {
            kind_ = k_KindInvalid;
        } else {
            host_ = rest;
        }
    } else {
        const zr::kel::size_type colon = rest.rfind(u':');
        if (colon != WideString::npos) {
            try {
                port_ = zr::kel::osdep::StringToUInt16(rest.substr(colon + 1), 10);
            } catch (const zr::kel::exception::UnableToConvert&) {
                kind_ = k_KindInvalid;
                port_ = 0;
            }
            rest.erase(colon);
        }
        host_ = rest.empty() ? WideString(k_LocalHost) : rest;
    }

    // File targets skip these checks, so their paths may hold ":", "/" and ",".
    if (kind_ == k_KindLocal || kind_ == k_KindRemote) {
        if (port_ != 0 && protocol_ == k_ProtocolPlain) {
            kind_ = k_KindInvalid;  // a port needs "http://" or "https://"
        } else if (host_.find_first_of(WideString(u":/,")) != WideString::npos) {
            kind_ = k_KindInvalid;
        } else if (protocol_ == k_ProtocolPlain) {
            try {
                if (IsHostLocal(host_)) {
                    kind_ = k_KindLocal;
                    host_ = k_LocalHost;
                }
            } catch (const zr::kel::exception::Exception&) {
                // The locality test could not decide: the URL stays remote with its host.
            }
        }
    }

    // One common form for invalid URLs, whichever check failed: two of them compare equal when
    // their texts do.
    if (kind_ == k_KindInvalid) {
        host_ = text;
        protocol_ = k_ProtocolPlain;
        port_ = 0;
        scheme_ = false;
    }
}

// The arguments count only for local and remote kinds. A port given with the plain protocol yields
// text such as "//plc:80", which the constructor reads as invalid.
WideString CzrSystemUrl::ToString(uint32_t protocol, uint16_t port) const {
    if (kind_ == k_KindInvalid) return host_;
    if (kind_ == k_KindFile) {
        WideString text(u"zrsysfile:");
        text += host_;
        text += u"//";
        return text;
    }
    WideString text(protocol == k_ProtocolHttp    ? u"http://"
                    : protocol == k_ProtocolHttps ? u"https://"
                                                  : u"//");
    text += host_;
    if (port != 0) {
        text += u":";
        text += zr::kel::osdep::IntegerToString<uint16_t>(port, 10);
    }
    return text;
}

bool CzrSystemUrl::operator!=(const CzrSystemUrl& other) const {
    return host_ != other.host_ || protocol_ != other.protocol_ || port_ != other.port_;
}

}  // namespace Halden
