// System URLs: the prefixes, ports, hosts, the local/remote/file/invalid kinds, the text form
// and the comparison.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "property/CzrSystemUrl.h"
#include "tests/support/HostStandIn.h"
#include "tests/support/PrintableText.h"

using Halden::CzrSystemUrl;
using zr::kel::WideString;

namespace {

::testing::Environment* const g_hosts = ::testing::AddGlobalTestEnvironment(new zr::testsupport::HostStandIn);

using zr::testsupport::Show;

// The kind column of k_Cases is written with these four. They take the class's own constants, so
// the table does not depend on the numbers behind the kinds.
constexpr uint32_t L = CzrSystemUrl::k_KindLocal;
constexpr uint32_t R = CzrSystemUrl::k_KindRemote;
constexpr uint32_t F = CzrSystemUrl::k_KindFile;
constexpr uint32_t X = CzrSystemUrl::k_KindInvalid;

// One row feeds two tests, the parse and the round trip. A new row must therefore hold for both:
// its written text has to parse back to the same kind, host, protocol and port.
struct UrlCase {
    const char16_t* text;
    uint32_t kind;
    // Expected GetHost(): "localhost" for a local URL however it was spelled, the path for a file
    // target, and the whole input for an invalid one.
    const char16_t* host;
    uint32_t protocol;
    uint16_t port;
    bool scheme;
    const char16_t* written;  // ToString for the URL's own protocol and port
};

// Host names are those of the resolver stand-in: ctl-host is the host name, ctl-alias
// resolves to a loopback address, peer.example to another address, broken throws.
const UrlCase k_Cases[] = {
    // Local system: empty, bare, any letter case, with or without a prefix.
    {u"", L, u"localhost", 0, 0, false, u"//localhost"},
    {u"//", L, u"localhost", 0, 0, false, u"//localhost"},
    {u"localhost", L, u"localhost", 0, 0, false, u"//localhost"},
    {u"//LocalHost", L, u"localhost", 0, 0, false, u"//localhost"},
    {u"system://localhost", L, u"localhost", 0, 0, true, u"//localhost"},
    {u"system://", L, u"localhost", 0, 0, true, u"//localhost"},
    // Names and addresses of this controller.
    {u"//ctl-host", L, u"localhost", 0, 0, false, u"//localhost"},
    {u"system://CTL-HOST", L, u"localhost", 0, 0, true, u"//localhost"},
    {u"ctl-alias", L, u"localhost", 0, 0, false, u"//localhost"},
    {u"//127.0.0.5", L, u"localhost", 0, 0, false, u"//localhost"},
    // Remote, plain.
    {u"//peer.example", R, u"peer.example", 0, 0, false, u"//peer.example"},
    {u"//unknown-host", R, u"unknown-host", 0, 0, false, u"//unknown-host"},
    {u"//10.1.2.3", R, u"10.1.2.3", 0, 0, false, u"//10.1.2.3"},
    {u"10.1.2.3", R, u"10.1.2.3", 0, 0, false, u"//10.1.2.3"},
    {u"system://10.1.2.3", R, u"10.1.2.3", 0, 0, true, u"//10.1.2.3"},
    {u"//10.1.2.3:0", R, u"10.1.2.3", 0, 0, false, u"//10.1.2.3"},
    // A host the locality test fails on stays remote.
    {u"//broken", R, u"broken", 0, 0, false, u"//broken"},
    {u"//1.2.3.300", R, u"1.2.3.300", 0, 0, false, u"//1.2.3.300"},
    // http and https stay remote whatever the host, and carry ports.
    {u"http://localhost:8080", R, u"localhost", 2, 8080, true, u"http://localhost:8080"},
    {u"https://ctl-alias", R, u"ctl-alias", 3, 0, true, u"https://ctl-alias"},
    {u"http://h:8080", R, u"h", 2, 8080, true, u"http://h:8080"},
    {u"https://h", R, u"h", 3, 0, true, u"https://h"},
    {u"https://h:65535", R, u"h", 3, 65535, true, u"https://h:65535"},
    {u"http://:81", R, u"localhost", 2, 81, true, u"http://localhost:81"},
    {u"http://h:0", R, u"h", 2, 0, true, u"http://h"},
    // File targets: the path, without the trailing "//".
    {u"zrsysfile:/c/cfg.xml//", F, u"/c/cfg.xml", 1, 0, true, u"zrsysfile:/c/cfg.xml//"},
    {u"zrsysfile:/c/cfg.xml", F, u"/c/cfg.xml", 1, 0, true, u"zrsysfile:/c/cfg.xml//"},
    {u"zrsysfile:/", F, u"/", 1, 0, true, u"zrsysfile:///"},
    {u"zrsysfile:c:x,y", F, u"c:x,y", 1, 0, true, u"zrsysfile:c:x,y//"},
    // Invalid: the whole text is kept, and written back as it was.
    {u"//host:80", X, u"//host:80", 0, 0, false, u"//host:80"},
    {u"http://h:", X, u"http://h:", 0, 0, false, u"http://h:"},
    {u"http://h:99999", X, u"http://h:99999", 0, 0, false, u"http://h:99999"},
    {u"http://h:8o", X, u"http://h:8o", 0, 0, false, u"http://h:8o"},
    {u"http://h: 80", X, u"http://h: 80", 0, 0, false, u"http://h: 80"},
    {u"http://a:b:80", X, u"http://a:b:80", 0, 0, false, u"http://a:b:80"},
    {u"http://a,b", X, u"http://a,b", 0, 0, false, u"http://a,b"},
    {u"http://a/b", X, u"http://a/b", 0, 0, false, u"http://a/b"},
    {u"//a/b", X, u"//a/b", 0, 0, false, u"//a/b"},
    {u"HTTP://h", X, u"HTTP://h", 0, 0, false, u"HTTP://h"},  // prefixes respect case
    {u"zrsysfile:", X, u"zrsysfile:", 0, 0, false, u"zrsysfile:"},
    {u"zrsysfile://", X, u"zrsysfile://", 0, 0, false, u"zrsysfile://"},
    {u"zrsysfile:////x", X, u"zrsysfile:////x", 0, 0, false, u"zrsysfile:////x"},
};

TEST(SystemUrl, ParsesEveryPrefixAndKind) {
    for (const UrlCase& c : k_Cases) {
        // All rows share the same assertions, so the trace adds the row's input to a failure
        // message. EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
        SCOPED_TRACE(Show(c.text));
        const CzrSystemUrl url{WideString(c.text)};
        EXPECT_EQ(url.GetKind(), c.kind);
        // c.host is a bare pointer. Passing both sides through Show compares the contents, not
        // addresses.
        EXPECT_EQ(Show(url.GetHost()), Show(c.host));
        EXPECT_EQ(url.GetProtocol(), c.protocol);
        EXPECT_EQ(url.GetPort(), c.port);
        EXPECT_EQ(url.HasScheme(), c.scheme);
        EXPECT_EQ(Show(url.ToString(url.GetProtocol(), url.GetPort())), Show(c.written));
    }
}

TEST(SystemUrl, WrittenTextReadsBackAsTheSameUrl) {
    for (const UrlCase& c : k_Cases) {
        SCOPED_TRACE(Show(c.text));
        const CzrSystemUrl url{WideString(c.text)};
        const CzrSystemUrl again{url.ToString(url.GetProtocol(), url.GetPort())};
        EXPECT_EQ(again.GetKind(), url.GetKind());
        EXPECT_EQ(Show(again.GetHost()), Show(url.GetHost()));
        EXPECT_EQ(again.GetProtocol(), url.GetProtocol());
        EXPECT_EQ(again.GetPort(), url.GetPort());
    }
}

// A default-constructed URL must match what the table expects for empty text.
TEST(SystemUrl, DefaultIsTheLocalSystem) {
    const CzrSystemUrl url;
    EXPECT_EQ(url.GetKind(), CzrSystemUrl::k_KindLocal);
    EXPECT_EQ(Show(url.GetHost()), "localhost");
    EXPECT_EQ(url.GetProtocol(), 0u);
    EXPECT_EQ(url.GetPort(), 0u);
    EXPECT_FALSE(url.HasScheme());
    EXPECT_EQ(Show(url.ToString(0, 0)), "//localhost");
    // The right side differs in letter case and in HasScheme(), yet neither may make the URLs
    // unequal.
    EXPECT_FALSE(url != CzrSystemUrl(WideString(u"system://LOCALHOST")));
}

// The URL itself parses to protocol 0 and port 0, so whatever else appears in these results comes
// from the arguments.
TEST(SystemUrl, ToStringUsesTheGivenProtocolAndPort) {
    const CzrSystemUrl url{WideString(u"//10.1.2.3")};
    // 443 is the standard https port and is still written out; a port is dropped when it is 0.
    EXPECT_EQ(Show(url.ToString(CzrSystemUrl::k_ProtocolHttps, 443)), "https://10.1.2.3:443");
    EXPECT_EQ(Show(url.ToString(CzrSystemUrl::k_ProtocolHttp, 0)), "http://10.1.2.3");
    // The file protocol does not turn a remote host into a zrsysfile: target. The text falls back
    // to the "//" form and keeps the port, a form the table treats as invalid input in
    // "//host:80".
    EXPECT_EQ(Show(url.ToString(CzrSystemUrl::k_ProtocolFile, 7)), "//10.1.2.3:7");
}

TEST(SystemUrl, InequalityComparesHostIgnoringCaseProtocolAndPort) {
    struct Pair {
        const char16_t* a;
        const char16_t* b;
        // Expected result of a != b, so false means the two URLs count as equal.
        bool differ;
    };
    const Pair pairs[] = {
        {u"http://Host:80", u"http://hOST:80", false},
        {u"http://h", u"https://h", true},
        {u"http://h:80", u"http://h:81", true},
        {u"http://h", u"http://g", true},
        {u"system://localhost", u"localhost", false},  // the scheme takes no part
        {u"//localhost", u"http://localhost", true},
        {u"//a/b", u"//A/B", false},  // invalid URLs: their whole texts, ignoring case
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(Show(p.a) + " vs " + Show(p.b));
        EXPECT_EQ(CzrSystemUrl(WideString(p.a)) != CzrSystemUrl(WideString(p.b)), p.differ);
    }
}

}  // namespace
