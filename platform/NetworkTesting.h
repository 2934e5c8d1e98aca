// For tests only: stands in for the resolver and the host name, so that no test depends on
// DNS or on the machine it runs on. Production code never includes this header.
#ifndef ZR_PLATFORM_NETWORKTESTING_H
#define ZR_PLATFORM_NETWORKTESTING_H

#include <netdb.h>

#include <functional>
#include <string>
#include <vector>

namespace zr {
namespace platform {

// One entry of a resolver answer: an address of `family` (AF_INET or AF_INET6) given as
// text, and the canonical name that entry carries (empty: none).
struct FakeResolverEntry {
    int family;
    std::string address;
    std::string canonicalName;
};

// A resolver answer: `status` 0 with the entries in order, or a getaddrinfo error code.
struct FakeResolverAnswer {
    int status = 0;
    std::vector<FakeResolverEntry> entries;
};

// Called with the node and the hints of every getaddrinfo call while installed. The answer
// is turned into a list as the system resolver would give it: entries of another family
// than a hinted one are dropped (nothing left: EAI_NONAME), every entry carries the hinted
// socket type and protocol, and canonical names appear only when AI_CANONNAME is asked for.
// The function may throw; the exception leaves getaddrinfo.
using FakeResolver = std::function<FakeResolverAnswer(const std::string& node, const struct addrinfo& hints)>;

void SetResolverForTesting(FakeResolver resolver);
// Back to the system resolver.
void ResetResolverForTesting();

// gethostname answers `name`; a null name makes it fail.
void SetHostNameForTesting(const char* name);
// Back to the system's host name.
void ResetHostNameForTesting();

}  // namespace platform
}  // namespace zr

#endif  // ZR_PLATFORM_NETWORKTESTING_H
