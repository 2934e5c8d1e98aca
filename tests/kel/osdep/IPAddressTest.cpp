// The address value type: construction from bytes and socket addresses, ordering, the
// loopback and any tests, the 32-bit IPv4 value.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>
#include <functional>

#include "kel/Exception.h"
#include "kel/StringBase.h"
#include "kel/Vector.h"
#include "kel/osdep/IPAddress.h"
#include "tests/support/StampedThrow.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

// Runs `f`, which must throw E stamped with the unit's source and `line`.
template <class E>
void ExpectThrowAt(const std::function<void()>& f, int32_t line) {
    // The source name is fixed here, so callers pass only the line. Errors raised in the number
    // conversion carry another source name and are checked by hand in PartsThatAreNoOctetsThrow.
    testsupport::ExpectThrowStamped<E>(f, "zr/kel/osdep/IPAddress", line);
}

IPAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    return IPAddress(bytes, 4, IPAddress::k_IPv4);
}

// Fifteen zero bytes and then the given one, so V6(1) is ::1 and V6(0) is ::.
IPAddress V6(uint8_t last) {
    uint8_t bytes[16] = {};
    bytes[15] = last;
    return IPAddress(bytes, 16, IPAddress::k_IPv6);
}

TEST(IPAddress, EmptyAddressHasNoFamilyNoBytes) {
    const IPAddress a;
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.family(), IPAddress::k_None);
    EXPECT_EQ(a.length(), 0u);
    EXPECT_FALSE(a.isLoopback());
    EXPECT_FALSE(a.isAny());
}

TEST(IPAddress, FromBytesChecksFamilyAndLength) {
    const IPAddress a = V4(192, 168, 1, 20);
    EXPECT_EQ(a.family(), IPAddress::k_IPv4);
    EXPECT_EQ(a.length(), 4u);
    EXPECT_EQ(std::memcmp(a.bytes(), "\xC0\xA8\x01\x14", 4), 0);
    EXPECT_EQ(V6(1).length(), 16u);

    // The array has 16 bytes so that the length of 16 stays within it. The line tells the checks
    // apart: 247 is for a family that is neither IPv4 nor IPv6, 251 for a length that does not fit
    // the family or a null pointer.
    const uint8_t bytes[16] = {1, 2, 3, 4};
    ExpectThrowAt<exception::InvalidArgument>([&] { IPAddress(bytes, 4, IPAddress::k_None); }, 247);
    ExpectThrowAt<exception::InvalidArgument>([&] { IPAddress(bytes, 4, 3); }, 247);
    ExpectThrowAt<exception::InvalidArgument>([&] { IPAddress(bytes, 16, IPAddress::k_IPv4); }, 251);
    ExpectThrowAt<exception::InvalidArgument>([&] { IPAddress(bytes, 4, IPAddress::k_IPv6); }, 251);
    ExpectThrowAt<exception::InvalidArgument>([&] { IPAddress(nullptr, 4, IPAddress::k_IPv4); }, 251);
}

TEST(IPAddress, FromSocketAddress) {
    sockaddr_in in;
    std::memset(&in, 0, sizeof in);
    in.sin_family = AF_INET;
    ASSERT_EQ(::inet_pton(AF_INET, "10.20.30.40", &in.sin_addr), 1);
    const IPAddress a(reinterpret_cast<const sockaddr*>(&in), sizeof in);
    EXPECT_EQ(a, V4(10, 20, 30, 40));
    // The family is readable and is AF_INET, but one byte of the structure is missing, so this
    // fails at a different line than the one-byte length further down.
    ExpectThrowAt<exception::InvalidArgument>(
        [&] { IPAddress(reinterpret_cast<const sockaddr*>(&in), sizeof in - 1); }, 266);

    sockaddr_storage none;
    std::memset(&none, 0, sizeof none);
    // Zeroed storage has family AF_UNSPEC, which gives an empty address instead of an exception.
    EXPECT_TRUE(IPAddress(reinterpret_cast<const sockaddr*>(&none), sizeof none).empty());

    sockaddr_in6 in6;
    std::memset(&in6, 0, sizeof in6);
    in6.sin6_family = AF_INET6;
    // IPv6 is accepted as raw bytes but not as a socket address. It has its own exception type,
    // which keeps it distinct from an unknown family such as AF_UNIX.
    ExpectThrowAt<exception::NotImplemented>(
        [&] { IPAddress(reinterpret_cast<const sockaddr*>(&in6), sizeof in6); }, 285);

    sockaddr_un un;
    std::memset(&un, 0, sizeof un);
    un.sun_family = AF_UNIX;
    ExpectThrowAt<exception::InvalidArgument>(
        [&] { IPAddress(reinterpret_cast<const sockaddr*>(&un), sizeof un); }, 295);
    ExpectThrowAt<exception::InvalidArgument>([&] { IPAddress(nullptr, 16); }, 295);
    // One byte is too short to hold the family field, so this ends at the same line as a null
    // pointer and an unknown family.
    ExpectThrowAt<exception::InvalidArgument>([&] { IPAddress(reinterpret_cast<const sockaddr*>(&in), 1); },
                                              295);
}

TEST(IPAddress, OrdersByFamilyThenUnsignedBytes) {
    struct Case {
        IPAddress a, b;
        int32_t sign;
    };
    const Case cases[] = {
        {IPAddress(), IPAddress(), 0},
        {IPAddress(), V4(0, 0, 0, 0), -1},
        {V4(255, 255, 255, 255), V6(0), -1},
        {V4(10, 0, 0, 7), V4(10, 0, 0, 7), 0},
        {V4(10, 0, 0, 7), V4(10, 0, 0, 200), -1},  // 200 is above 127 as an unsigned byte
        {V4(128, 0, 0, 0), V4(127, 255, 255, 255), 1},
        {V6(2), V6(1), 1},
    };
    for (const Case& c : cases) {
        const int32_t r = c.a.compare(c.b);
        // Only the sign of compare is part of the contract, so the result is reduced to -1, 0 or
        // 1. The reversed call must give the opposite sign, and == and < must agree with it, or
        // sorted containers would misbehave.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        const int32_t back = c.b.compare(c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
        EXPECT_EQ(c.a == c.b, c.sign == 0);
        EXPECT_EQ(c.a < c.b, c.sign < 0);
    }
}

TEST(IPAddress, LoopbackAndAny) {
    struct Case {
        IPAddress a;
        bool loopback, any;
    };
    const Case cases[] = {
        {V4(127, 0, 0, 1), true, false}, {V4(127, 255, 0, 5), true, false}, {V4(126, 0, 0, 1), false, false},
        {V4(0, 0, 0, 0), false, true},   {V4(0, 0, 0, 1), false, false},    {V6(1), false, false},
        {V6(0), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.isLoopback(), c.loopback);
        EXPECT_EQ(c.a.isAny(), c.any);
    }
}

TEST(IPAddress, ToIPv4IsBigEndianByValue) {
    // The first octet lands in the top byte whatever the host's byte order: 255, 1, 2, 128 become
    // FF, 01, 02, 80.
    EXPECT_EQ(V4(10, 0, 0, 1).toIPv4(), 0x0A000001u);
    EXPECT_EQ(V4(255, 1, 2, 128).toIPv4(), 0xFF010280u);
    EXPECT_EQ(V4(0, 0, 0, 0).toIPv4(), 0u);
    ExpectThrowAt<exception::InvalidOperation>([] { IPAddress().toIPv4(); }, 579);
    ExpectThrowAt<exception::InvalidOperation>([] { V6(1).toIPv4(); }, 579);
}

TEST(IPAddress, ParsesDottedText) {
    struct Case {
        const char* text;
        bool parses;
        IPAddress expected;
    };
    const Case cases[] = {
        {"10.0.0.1", true, V4(10, 0, 0, 1)},
        {"255.255.255.255", true, V4(255, 255, 255, 255)},
        {"0.0.0.0", true, V4(0, 0, 0, 0)},
        {"010.001.0.9", true, V4(10, 1, 0, 9)},  // decimal, leading zeros allowed
        {"1.2.3", false, IPAddress()},           // three parts
        {"1.2.3.4.5", false, IPAddress()},       // five parts
        {"1.2.3.4.", false, IPAddress()},        // five parts, the last empty
        {"", false, IPAddress()},
        {"localhost", false, IPAddress()},  // no dot
        {"2130706433", false, IPAddress()},
    };
    for (const Case& c : cases) {
        IPAddress a = V4(9, 9, 9, 9);
        EXPECT_EQ(a.parse(NarrowString(c.text)), c.parses) << c.text;
        EXPECT_EQ(a, c.expected) << c.text;
        IPAddress w = V4(9, 9, 9, 9);
        EXPECT_EQ(w.parse(WideString(c.text)), c.parses) << c.text;
        EXPECT_EQ(w, c.expected) << c.text;
    }
}

TEST(IPAddress, PartsThatAreNoOctetsThrow) {
    struct Case {
        const char* text;
        int32_t line;  // of the number conversion
    };
    // Each text has exactly four parts, so it passes the part count and fails in converting a
    // part. A host name with three dots therefore throws, whereas "localhost" merely returns
    // false. 300 and 256 are both above 255 but are expected from different lines.
    const Case cases[] = {
        {"1..2.3", 127},  // an empty part
        {"1.2.3.300", 110},
        {"1.2.3.256", 113},
        {"a.b.c.d", 120},
        {"1.2.3. 4", 120},  // strict: no blanks
        {"plc.line1.example.lan", 120},
    };
    for (const Case& c : cases) {
        IPAddress a = V4(9, 9, 9, 9);
        try {
            a.parse(NarrowString(c.text));
            ADD_FAILURE() << c.text << ": nothing thrown";
        } catch (const exception::UnableToConvert& e) {
            EXPECT_EQ(e.line(), c.line) << c.text;
            EXPECT_STREQ(e.file(), "zr/kel/osdep/StringToInteger");
        }
        EXPECT_EQ(a, V4(9, 9, 9, 9)) << c.text;  // unchanged
    }
    // A wide unit beyond the locale's bytes is narrowed to "?", which is no digit.
    const char16_t wide[] = {u'1', u'.', u'2', u'.', u'3', u'.', 0x0664, 0};
    IPAddress w;
    EXPECT_THROW(w.parse(WideString(wide)), exception::UnableToConvert);
}

TEST(IPAddress, FromTextThrowsWhenItDoesNotParse) {
    EXPECT_EQ(IPAddress("192.168.0.254"), V4(192, 168, 0, 254));
    // A wrong part count, which parse reports as false, becomes InvalidArgument here. A bad octet
    // keeps the exception thrown by the conversion, so callers of this constructor must expect
    // both types.
    ExpectThrowAt<exception::InvalidArgument>([] { IPAddress("1.2.3"); }, 302);
    // The cast picks the const char* constructor; null is treated like text that does not parse.
    ExpectThrowAt<exception::InvalidArgument>([] { IPAddress(static_cast<const char*>(nullptr)); }, 302);
    EXPECT_THROW(IPAddress("1.2.3.999"), exception::UnableToConvert);
}

// pushBackUnique returns 1 when it adds and 0 when an equal element is already there. Empty
// addresses equal each other, so only one is kept, giving 3 elements from 5 calls.
TEST(IPAddress, VectorKeepsDistinctAddresses) {
    Vector<IPAddress> v;
    EXPECT_EQ(v.pushBackUnique(V4(10, 0, 0, 1)), 1);
    EXPECT_EQ(v.pushBackUnique(V4(10, 0, 0, 2)), 1);
    EXPECT_EQ(v.pushBackUnique(V4(10, 0, 0, 1)), 0);
    EXPECT_EQ(v.pushBackUnique(IPAddress()), 1);
    EXPECT_EQ(v.pushBackUnique(IPAddress()), 0);
    EXPECT_EQ(v.size(), 3u);
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
