// Name resolution over the resolver stand-in: the hints each option asks for, the addresses
// and canonical names in the resolver's order, failures.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "kel/osdep/HostLookup.h"
#include "kel/osdep/OSException.h"
#include "platform/NetworkTesting.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

IPAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    return IPAddress(bytes, 4, IPAddress::k_IPv4);
}

// Each test replaces the resolver with a lambda that records every query in calls_ and answers
// from a fixed table. A test can therefore check both what HostLookup asked for and what it made
// of the answer, with no real name service involved.
class HostLookupTest : public ::testing::Test {
protected:
    struct Call {
        std::string node;
        addrinfo hints;
    };

    void SetUp() override {
        // The lambda captures this, so it must not stay installed longer than the fixture lives.
        // TearDown resets the resolver for that reason.
        platform::SetResolverForTesting([this](const std::string& node, const addrinfo& hints) {
            calls_.push_back({node, hints});
            platform::FakeResolverAnswer a;
            if (node == "unknown") {
                a.status = EAI_NONAME;
            } else {
                a.entries = {{AF_INET6, "2001:db8::5", "six.example"},
                             {AF_INET, "192.168.3.4", "host.example"},
                             {AF_INET, "10.1.2.3", "alias.example"}};
            }
            return a;
        });
    }
    void TearDown() override { platform::ResetResolverForTesting(); }

    std::vector<Call> calls_;
};

TEST_F(HostLookupTest, OptionsSelectFamilyAndCanonicalNames) {
    struct Case {
        uint32_t flags;
        int aiFlags;
        int family;
        size_t addresses;
        size_t names;
    };
    // The last row behaves like k_CanonicalNames alone, yet flags() must still hand back 5
    // unchanged.
    const Case cases[] = {
        {0, 0, AF_UNSPEC, 3, 0},
        {HostLookup::k_IPv4Only, 0, AF_INET, 2, 0},
        {HostLookup::k_CanonicalNames, AI_CANONNAME, AF_UNSPEC, 3, 3},
        {HostLookup::k_CanonicalNames | HostLookup::k_IPv4Only, AI_CANONNAME, AF_INET, 2, 2},
        {5, AI_CANONNAME, AF_UNSPEC, 3, 3},  // bit 1 means nothing
    };
    for (const Case& c : cases) {
        // The rows share calls_, so without this the count of 1 below would fail from the second
        // row on.
        calls_.clear();
        const HostLookup lookup("host", c.flags);
        EXPECT_EQ(lookup.flags(), c.flags);
        // This is an ASSERT because the next lines index calls_[0]. It also pins one resolver
        // query per construction.
        ASSERT_EQ(calls_.size(), 1u);
        EXPECT_EQ(calls_[0].node, "host");
        EXPECT_EQ(calls_[0].hints.ai_flags, c.aiFlags);
        EXPECT_EQ(calls_[0].hints.ai_family, c.family);
        EXPECT_EQ(calls_[0].hints.ai_socktype, SOCK_STREAM);
        EXPECT_EQ(calls_[0].hints.ai_protocol, IPPROTO_TCP);
        EXPECT_EQ(lookup.addresses().size(), c.addresses) << c.flags;
        EXPECT_EQ(lookup.canonicalNames().size(), c.names) << c.flags;
    }
}

TEST_F(HostLookupTest, AddressesAndNamesInResolverOrder) {
    const HostLookup lookup(WideString(u"host"), HostLookup::k_CanonicalNames);
    const Vector<IPAddress> a = lookup.addresses();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].family(), IPAddress::k_IPv6);
    // The bytes of 2001:db8::5 in network order, where the double colon stands for the zero bytes
    // before the final 5.
    const uint8_t six[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    EXPECT_EQ(a[0], IPAddress(six, 16, IPAddress::k_IPv6));
    EXPECT_EQ(a[1], V4(192, 168, 3, 4));
    EXPECT_EQ(a[2], V4(10, 1, 2, 3));
    const Vector<NarrowString> n = lookup.canonicalNames();
    ASSERT_EQ(n.size(), 3u);
    EXPECT_STREQ(n[0].c_str(), "six.example");
    EXPECT_STREQ(n[1].c_str(), "host.example");
    EXPECT_STREQ(n[2].c_str(), "alias.example");
}

TEST_F(HostLookupTest, WideNameIsNarrowedThroughTheLocale) {
    // U+00E9 is expected as the single byte E9, while U+20AC has no such byte and becomes "?". The
    // final 0 ends the text, since only a pointer is passed on.
    const char16_t name[] = {u'h', 0x00E9, 0x20AC, 0};
    const HostLookup lookup{WideString(name), 0};
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].node, std::string("h\xE9?"));
}

TEST_F(HostLookupTest, FailureThrowsAndLeavesNothing) {
    // The lookup starts with three addresses, so the zero count after the failed resolve shows
    // that old results are dropped, not kept.
    HostLookup lookup("host", 0);
    ASSERT_EQ(lookup.addresses().size(), 3u);
    try {
        lookup.resolve("unknown", HostLookup::k_CanonicalNames);
        ADD_FAILURE() << "nothing thrown";
    } catch (const NotResolvedException& e) {
        // The line and file are values carried by the exception and are compared exactly; they do
        // not refer to this test.
        EXPECT_EQ(e.line(), 309);
        EXPECT_STREQ(e.file(), "zr/kel/osdep/HostLookup");
    }
    EXPECT_EQ(lookup.addresses().size(), 0u);
    EXPECT_EQ(lookup.canonicalNames().size(), 0u);
    EXPECT_THROW(HostLookup("unknown", 0), NotResolvedException);
    // Resolving again after a failure works and replaces the (empty) result.
    lookup.resolve("host", HostLookup::k_IPv4Only);
    EXPECT_EQ(lookup.addresses().size(), 2u);
    EXPECT_EQ(HostLookup().addresses().size(), 0u);
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
