// The network stand-ins: interface names and addresses over the host's interfaces, the host
// name and the resolver with their test hooks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Network.h"
#include "platform/NetworkTesting.h"

namespace zr {
namespace platform {
namespace {

TEST(Network, PrimaryInterfaceIndexComesFromTheEnvironment) {
    struct Case {
        const char* value;  // null: unset
        uint16_t index;
    };
    // The whole text must be a number from 1 to 65535, otherwise the index is 2. 65536 would wrap
    // to 0 in 16 bits, "3x" has a tail, and " 3" has a leading blank that strtol would skip.
    const Case cases[] = {
        {nullptr, 2}, {"", 2},      {"1", 1},  {"17", 17}, {"65535", 65535},
        {"0", 2},     {"65536", 2}, {"-1", 2}, {"3x", 2},  {" 3", 2},
    };
    for (const Case& c : cases) {
        if (c.value == nullptr) {
            ::unsetenv("ZR_PRIMARY_INTERFACE_INDEX");
        } else {
            ::setenv("ZR_PRIMARY_INTERFACE_INDEX", c.value, 1);
        }
        EXPECT_EQ(PrimaryInterfaceIndex(), c.index) << (c.value != nullptr ? c.value : "(unset)");
    }
    ::unsetenv("ZR_PRIMARY_INTERFACE_INDEX");
}

TEST(Network, LoopbackInterfaceNameAndAddress) {
    // The index is asked of the host because it is not the same on each machine. The name found
    // from it then feeds the address lookup, so both directions are covered.
    const unsigned index = ::if_nametoindex("lo");
    if (index == 0) GTEST_SKIP() << "no loopback interface named lo";
    char name[k_InterfaceNameSize] = {};
    ASSERT_EQ(ifIndexToIfName(static_cast<uint16_t>(index), name), k_NetOK);
    EXPECT_STREQ(name, "lo");
    char address[k_InterfaceAddressSize] = {};
    ASSERT_EQ(ifAddrGet(name, address), k_NetOK);
    EXPECT_STREQ(address, "127.0.0.1");
}

TEST(Network, UnknownInterfacesFailAndLeaveTheOutputAlone) {
    // The buffers start with a known text, so a failing call that cleared or partly wrote its
    // output would be noticed.
    char name[k_InterfaceNameSize] = "keep";
    EXPECT_EQ(ifIndexToIfName(0, name), k_NetERROR);
    EXPECT_EQ(ifIndexToIfName(65535, name), k_NetERROR);
    EXPECT_EQ(ifIndexToIfName(1, nullptr), k_NetERROR);
    EXPECT_STREQ(name, "keep");
    char address[k_InterfaceAddressSize] = "keep";
    EXPECT_EQ(ifAddrGet("no-such-if0", address), k_NetERROR);
    EXPECT_EQ(ifAddrGet(nullptr, address), k_NetERROR);
    EXPECT_EQ(ifAddrGet("lo", nullptr), k_NetERROR);
    EXPECT_STREQ(address, "keep");
}

TEST(Network, HostNameStandInAnswersFailsAndCuts) {
    char buffer[256];
    SetHostNameForTesting("controller-7");
    ASSERT_EQ(gethostname(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "controller-7");
    // Five bytes hold four characters and the terminator, so "controller-7" is cut to "cont" and
    // the call still succeeds.
    char small[5];
    ASSERT_EQ(gethostname(small, sizeof small), 0);
    EXPECT_STREQ(small, "cont");
    EXPECT_EQ(gethostname(buffer, 0), -1);
    SetHostNameForTesting(nullptr);
    EXPECT_EQ(gethostname(buffer, sizeof buffer), -1);
    ResetHostNameForTesting();
    ASSERT_EQ(gethostname(buffer, sizeof buffer), 0);
    EXPECT_GT(std::strlen(buffer), 0u);
}

struct Entry {
    int family;
    std::string address;
    std::string canonicalName;
};

// Copies an address list into entries that own their strings, so the caller can free the list
// before comparing. The checks on length, family, socket type and protocol run for each node on
// the way; they expect the TCP stream hints that Hints builds.
std::vector<Entry> Read(const addrinfo* list) {
    std::vector<Entry> out;
    for (const addrinfo* p = list; p != nullptr; p = p->ai_next) {
        // Zeroed so that the text is an empty string if the conversion fails.
        char text[INET6_ADDRSTRLEN] = {};
        if (p->ai_family == AF_INET) {
            EXPECT_EQ(p->ai_addrlen, sizeof(sockaddr_in));
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr, text,
                        sizeof text);
        } else {
            EXPECT_EQ(p->ai_addrlen, sizeof(sockaddr_in6));
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(p->ai_addr)->sin6_addr, text,
                        sizeof text);
        }
        EXPECT_EQ(p->ai_addr->sa_family, p->ai_family);
        EXPECT_EQ(p->ai_socktype, SOCK_STREAM);
        EXPECT_EQ(p->ai_protocol, IPPROTO_TCP);
        // A null canonical name becomes an empty string, so the expected tables use "" for a
        // missing name.
        out.push_back({p->ai_family, text, p->ai_canonname != nullptr ? p->ai_canonname : ""});
    }
    return out;
}

addrinfo Hints(int flags, int family) {
    addrinfo h;
    // getaddrinfo requires the hint fields that are not set here to be zero or null.
    std::memset(&h, 0, sizeof h);
    h.ai_flags = flags;
    h.ai_family = family;
    h.ai_socktype = SOCK_STREAM;
    h.ai_protocol = IPPROTO_TCP;
    return h;
}

// The fake resolver captures this and writes to the two vectors, so it must be removed before the
// fixture is destroyed; TearDown does that. A test may install another fake over it, and the same
// reset removes that one too.
class NetworkFakeResolver : public ::testing::Test {
protected:
    void SetUp() override {
        SetResolverForTesting([this](const std::string& node, const addrinfo& hints) {
            nodes_.push_back(node);
            flags_.push_back(hints.ai_flags);
            FakeResolverAnswer a;
            if (node == "fails") {
                a.status = EAI_AGAIN;
            } else if (node == "throws") {
                throw std::runtime_error("resolver broke");
            } else if (node == "bad") {
                // 300 does not fit in one part of an IPv4 address, so this entry cannot be turned
                // into a socket address and the call is expected to throw.
                a.entries = {{AF_INET, "1.2.3.300", ""}};
            } else {
                // The answer ignores the hints on purpose: dropping other families and leaving out
                // canonical names is then the work of the code under test. The last entry has no
                // name even when names are asked for.
                a.entries = {{AF_INET6, "2001:db8::1", "v6.example"},
                             {AF_INET, "10.0.0.7", "host.example"},
                             {AF_INET, "10.0.0.8", ""}};
            }
            return a;
        });
    }
    void TearDown() override { ResetResolverForTesting(); }

    std::vector<std::string> nodes_;
    std::vector<int> flags_;
};

TEST_F(NetworkFakeResolver, AnswersAsTheSystemResolverWould) {
    struct Case {
        int flags;
        int family;
        std::vector<Entry> expected;
    };
    const Case cases[] = {
        {0, AF_UNSPEC, {{AF_INET6, "2001:db8::1", ""}, {AF_INET, "10.0.0.7", ""}, {AF_INET, "10.0.0.8", ""}}},
        {AI_CANONNAME,
         AF_UNSPEC,
         {{AF_INET6, "2001:db8::1", "v6.example"},
          {AF_INET, "10.0.0.7", "host.example"},
          {AF_INET, "10.0.0.8", ""}}},
        {AI_CANONNAME, AF_INET, {{AF_INET, "10.0.0.7", "host.example"}, {AF_INET, "10.0.0.8", ""}}},
    };
    // For the third case the fake still gives three entries; the IPv4 hint removes the first, and
    // two remain in their original order.
    for (const Case& c : cases) {
        const addrinfo hints = Hints(c.flags, c.family);
        addrinfo* list = nullptr;
        ASSERT_EQ(platform::getaddrinfo("host", nullptr, &hints, &list), 0);
        const std::vector<Entry> got = Read(list);
        platform::freeaddrinfo(list);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].family, c.expected[i].family) << i;
            EXPECT_EQ(got[i].address, c.expected[i].address) << i;
            EXPECT_EQ(got[i].canonicalName, c.expected[i].canonicalName) << i;
        }
    }
    // One recorded call for each case shows that the fake was asked each time, with the caller's
    // flags passed on unchanged.
    EXPECT_EQ(nodes_, (std::vector<std::string>{"host", "host", "host"}));
    EXPECT_EQ(flags_, (std::vector<int>{0, AI_CANONNAME, AI_CANONNAME}));
}

TEST_F(NetworkFakeResolver, FailuresReachTheCaller) {
    const addrinfo hints = Hints(0, AF_UNSPEC);
    // Starts as a non-null pointer that is no list, so the null check below proves that the
    // failing call cleared it.
    addrinfo* list = reinterpret_cast<addrinfo*>(&list);
    EXPECT_EQ(platform::getaddrinfo("fails", nullptr, &hints, &list), EAI_AGAIN);
    EXPECT_EQ(list, nullptr);
    EXPECT_THROW(platform::getaddrinfo("throws", nullptr, &hints, &list), std::runtime_error);
    EXPECT_THROW(platform::getaddrinfo("bad", nullptr, &hints, &list), std::invalid_argument);
    // Only IPv6 entries left after an IPv4-only hint: nothing found.
    SetResolverForTesting([](const std::string&, const addrinfo&) {
        FakeResolverAnswer a;
        a.entries = {{AF_INET6, "::1", ""}};
        return a;
    });
    const addrinfo v4 = Hints(0, AF_INET);
    // The fake itself succeeds here. The error arises because the family filter leaves an empty
    // result, and the output is null as for a resolver failure.
    EXPECT_EQ(platform::getaddrinfo("v6only", nullptr, &v4, &list), EAI_NONAME);
    EXPECT_EQ(list, nullptr);
}

TEST(Network, SystemResolverAfterReset) {
    ResetResolverForTesting();
    // A numeric host needs no name lookup, so the result does not depend on a name server.
    addrinfo hints = Hints(AI_NUMERICHOST, AF_INET);
    addrinfo* list = nullptr;
    ASSERT_EQ(platform::getaddrinfo("127.0.0.1", nullptr, &hints, &list), 0);
    const std::vector<Entry> got = Read(list);
    platform::freeaddrinfo(list);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].address, "127.0.0.1");
    // Freeing a null list must be accepted as doing nothing.
    platform::freeaddrinfo(nullptr);
}

}  // namespace
}  // namespace platform
}  // namespace zr
