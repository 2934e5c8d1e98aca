// The byte form of strings and words: exact bytes, round trips through buffers, and counts
// that are cut short or larger than the bytes present.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kel/Exception.h"
#include "kel/SerializeToBuffer.h"

namespace zr {
namespace kel {
namespace {

using ByteVector = std::vector<uint8_t>;

// Copies by pointer and length, so a zero unit inside the text survives; the round trip of a, 0, b
// depends on this.
std::u16string Text(const WideString& s) {
    return std::u16string(s.c_str(), s.length());
}
// Passes the count explicitly, so embedded zero units reach the string instead of ending it.
WideString Wide(const std::u16string& s) {
    return WideString(s.data(), static_cast<size_type>(s.size()));
}

ByteVector Bytes(const AutoBuffer& b) {
    return ByteVector(b.data(), b.data() + b.size());
}

// Bytes in a heap block of exactly their size, so a read past the end is caught by the
// address sanitizer.
struct Exact {
    // n is declared before p and both are set from v. An empty input still gets a one-byte block
    // while n stays 0, so first() equals last() and the range is empty.
    explicit Exact(const ByteVector& v) : n(v.size()), p(new uint8_t[v.empty() ? 1 : v.size()]) {
        // The data() of an empty vector may be null, which memcpy must not be given even for a
        // length of 0.
        if (n != 0) std::memcpy(p.get(), v.data(), n);
    }
    const uint8_t* first() const { return p.get(); }
    const uint8_t* last() const { return p.get() + n; }
    size_t n;
    std::unique_ptr<uint8_t[]> p;
};

// Requires an E whose file is null and whose line is 0, the form these tests expect when a range
// is too small. An exception of an unrelated type leaves the helper and fails the test.
template <class E, class F>
void ExpectUnstamped(F f) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const E& e) {
        EXPECT_EQ(e.file(), nullptr);
        EXPECT_EQ(e.line(), 0);
    }
}

// The leading count is in encoded bytes, not 16-bit units: E9 and 20AC are two units but give C3
// A9 and E2 82 AC, so the count is 5. A lone surrogate is not refused; D83D becomes the three
// bytes ED A0 BD.
TEST(SerializeToBuffer, StringBytes) {
    const struct {
        std::u16string text;
        ByteVector bytes;
    } cases[] = {
        {u"AB", {0x02, 0x00, 0x00, 0x00, 0x41, 0x42}},
        {u"", {0x00, 0x00, 0x00, 0x00}},
        {u"\xE9\x20AC", {0x05, 0x00, 0x00, 0x00, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}},
        {std::u16string(1, char16_t(0xD83D)), {0x03, 0x00, 0x00, 0x00, 0xED, 0xA0, 0xBD}},
    };
    for (const auto& c : cases) {
        AutoBuffer buffer;
        SerializeToBuffer(Wide(c.text), buffer);
        EXPECT_EQ(Bytes(buffer), c.bytes);
        // The predicted size includes the four count bytes, so "AB" gives 6.
        EXPECT_EQ(SerializedSize(Wide(c.text)), c.bytes.size());
    }
    // Counts of more than one byte are least significant byte first.
    AutoBuffer buffer;
    // 0x0302 is 770 ASCII units of one byte each, so the two low count bytes differ and a swapped
    // order would show.
    SerializeToBuffer(WideString(0x0302, u'x'), buffer);
    EXPECT_EQ(ByteVector(buffer.data(), buffer.data() + 5), (ByteVector{0x02, 0x03, 0x00, 0x00, 'x'}));
    AutoBuffer big;
    SerializeToBuffer(WideString(0x010203, u'y'), big);
    EXPECT_EQ(ByteVector(big.data(), big.data() + 4), (ByteVector{0x03, 0x02, 0x01, 0x00}));
}

// The cursor is passed by reference and advances by the four bytes handled. The fifth byte keeps
// its EE filler, which shows that nothing is written past the word.
TEST(SerializeToBuffer, WordBytes) {
    uint8_t bytes[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    uint8_t* cursor = bytes;
    SerializeUInt32(0x12345678u, cursor, bytes + 5);
    EXPECT_EQ(cursor, bytes + 4);
    EXPECT_EQ(ByteVector(bytes, bytes + 5), (ByteVector{0x78, 0x56, 0x34, 0x12, 0xEE}));
    const uint8_t* in = bytes;
    uint32_t value = 0;
    DeserializeUInt32(value, in, bytes + 4);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(in, bytes + 4);
    // The top byte has its high bit set, so the result must be built unsigned: 0x80 in the last
    // place gives 0x80000001.
    const uint8_t high[4] = {0x01, 0x00, 0x00, 0x80};
    EXPECT_EQ(ReadLittleEndian(high), 0x80000001u);
}

// The strings lie back to back without separators, so the cursor left by one read must be exactly
// where the next count begins.
TEST(SerializeToBuffer, RoundTripsThroughOneBuffer) {
    const std::u16string texts[] = {
        u"",
        u"zrsyscfg",
        u"Expert \xE9\x20AC",
        std::u16string{u'a', u'\0', u'b'},
        std::u16string{char16_t(0xD83D), char16_t(0xDE00), char16_t(0xFFFF)},
        std::u16string(300, u'\x7FF'),
    };
    AutoBuffer buffer;
    for (const auto& t : texts) SerializeToBuffer(Wide(t), buffer);
    SerializeToBuffer(WideString(), buffer);

    const uint8_t* cursor = buffer.data();
    const uint8_t* end = buffer.data() + buffer.size();
    for (const auto& t : texts) {
        // Starting from other text shows that decoding replaces the old content rather than
        // appending to it.
        WideString out(u"old text");
        Deserialize(out, cursor, end);
        EXPECT_EQ(Text(out), t);
        EXPECT_EQ(out.c_str()[out.length()], 0);
    }
    WideString last(u"x");
    Deserialize(last, cursor, end);
    EXPECT_TRUE(last.empty());
    // Reaching the end exactly proves that the reads consumed what the writes produced, with no
    // byte left over.
    EXPECT_EQ(cursor, end);

    WideString first;
    // Reading from the buffer starts at its first byte and takes one string, here the empty one;
    // the strings behind it are no error.
    DeserializeFromBuffer(first, buffer);
    EXPECT_TRUE(first.empty());
}

// The copy is taken between two appends. It must stay at 5 bytes while the buffer grows to 11,
// which is 5 + 4 count bytes + 2 letters.
TEST(SerializeToBuffer, AppendsWithoutTouchingSharedCopies) {
    AutoBuffer buffer;
    SerializeToBuffer(WideString(u"A"), buffer);
    const AutoBuffer snapshot(buffer);
    SerializeToBuffer(WideString(u"BC"), buffer);
    EXPECT_EQ(Bytes(snapshot), (ByteVector{0x01, 0, 0, 0, 'A'}));
    EXPECT_EQ(Bytes(buffer), (ByteVector{0x01, 0, 0, 0, 'A', 0x02, 0, 0, 0, 'B', 'C'}));
}

TEST(SerializeToBuffer, SerializeNeedsRoomForTheWholeString) {
    const WideString s(u"abc");
    uint8_t bytes[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    uint8_t* cursor = bytes;
    // "abc" needs 4 + 3 = 7 bytes. With 6 the call must throw before it writes even the count, so
    // the filler and the cursor are unchanged.
    ExpectUnstamped<exception::BufferOverflow>([&] { Serialize(s, cursor, bytes + 6); });
    EXPECT_EQ(cursor, bytes);
    EXPECT_EQ(ByteVector(bytes, bytes + 8), ByteVector(8, 0xEE));
    Serialize(s, cursor, bytes + 7);
    EXPECT_EQ(cursor, bytes + 7);
    EXPECT_EQ(ByteVector(bytes, bytes + 8), (ByteVector{3, 0, 0, 0, 'a', 'b', 'c', 0xEE}));

    // A cursor beyond the end.
    cursor = bytes + 4;
    // Here end minus cursor is -1, which would pass for a huge amount of room if taken as
    // unsigned. Even an empty string needs four bytes for its count.
    ExpectUnstamped<exception::BufferOverflow>([&] { Serialize(WideString(), cursor, bytes + 3); });
    ExpectUnstamped<exception::BufferOverflow>([&] { SerializeUInt32(1, cursor, bytes + 3); });
    // From offset 4 to offset 7 there are three bytes, one short of a word.
    ExpectUnstamped<exception::BufferOverflow>([&] { SerializeUInt32(1, cursor, bytes + 7); });
    EXPECT_EQ(cursor, bytes + 4);
    EXPECT_EQ(bytes[4], 'a');
}

struct BadInput {
    const char* what;
    ByteVector bytes;
};

TEST(SerializeToBuffer, TruncatedAndOversizedCountsAreRefused) {
    // The large counts probe the range check: 4 + (2^32 - 1) would wrap to 3 in 32 bits, and 2^31
    // would be negative as a signed value. The big-endian bytes read as 0x02000000, far more than
    // the two bytes present.
    const BadInput cases[] = {
        {"empty", {}},
        {"three bytes", {0x01, 0x00, 0x00}},
        {"count 5, one byte", {0x05, 0x00, 0x00, 0x00, 0x41}},
        {"count 1, no byte", {0x01, 0x00, 0x00, 0x00}},
        {"count 2^32-1", {0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0x42}},
        {"count 2^31", {0x00, 0x00, 0x00, 0x80, 0x41}},
        {"big-endian count", {0x00, 0x00, 0x00, 0x02, 0x41, 0x42}},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.what);
        const Exact in(c.bytes);
        const uint8_t* cursor = in.first();
        WideString out(u"kept");
        ExpectUnstamped<exception::DeserializationError>([&] { Deserialize(out, cursor, in.last()); });
        // A refused read has no effect: the cursor is still at the count and the target keeps its
        // text.
        EXPECT_EQ(cursor, in.first());
        EXPECT_EQ(Text(out), u"kept");
    }
    uint32_t word = 7;
    const uint8_t four[4] = {1, 2, 3, 4};
    const uint8_t* cursor = four + 2;
    // The first end lies before the cursor and the second leaves two bytes of the four needed;
    // neither call may change word or cursor.
    ExpectUnstamped<exception::DeserializationError>([&] { DeserializeUInt32(word, cursor, four + 1); });
    ExpectUnstamped<exception::DeserializationError>([&] { DeserializeUInt32(word, cursor, four + 4); });
    EXPECT_EQ(word, 7u);
    EXPECT_EQ(cursor, four + 2);

    WideString out(u"kept");
    ExpectUnstamped<exception::DeserializationError>([&] { DeserializeFromBuffer(out, AutoBuffer()); });
    EXPECT_EQ(Text(out), u"kept");
}

TEST(SerializeToBuffer, ContentIsDecodedWithinItsCount) {
    // The count covers 41 E2; the 82 AC that complete the sequence lie beyond it.
    const Exact straddling({0x02, 0x00, 0x00, 0x00, 0x41, 0xE2, 0x82, 0xAC});
    // C3 announces a two-byte sequence, but 41 is no continuation byte. The other refused input,
    // F0 9F 98 80, is complete and well formed in UTF-8, yet this decoder does not accept
    // four-byte sequences.
    const Exact invalid({0x02, 0x00, 0x00, 0x00, 0xC3, 0x41});
    const Exact fourByte({0x04, 0x00, 0x00, 0x00, 0xF0, 0x9F, 0x98, 0x80});
    const struct {
        const Exact* in;
        // Tells the three refusals apart, since they share one exception type.
        int32_t line;
    } cases[] = {{&straddling, 171}, {&invalid, 61}, {&fourByte, 150}};
    for (const auto& c : cases) {
        const uint8_t* cursor = c.in->first();
        WideString out(u"kept");
        try {
            Deserialize(out, cursor, c.in->last());
            ADD_FAILURE() << "no exception";
        } catch (const exception::InvalidSequence& e) {
            EXPECT_EQ(e.line(), c.line);
        }
        // In the straddling case 41 decodes before E2 fails, so this also shows that a partial
        // result reaches neither the cursor nor the target.
        EXPECT_EQ(cursor, c.in->first());
        EXPECT_EQ(Text(out), u"kept");
    }
    // Bytes after the string are left for the next read.
    const Exact trailing({0x01, 0x00, 0x00, 0x00, 0x41, 0x42});
    const uint8_t* cursor = trailing.first();
    WideString out;
    Deserialize(out, cursor, trailing.last());
    EXPECT_EQ(Text(out), u"A");
    EXPECT_EQ(cursor, trailing.first() + 5);
}

// A block is kept when the new length n satisfies n <= capacity <= 2n; otherwise the string ends
// up with a capacity of exactly n.
TEST(SerializeToBuffer, DecodedStringFollowsTheAssignRule) {
    AutoBuffer buffer;
    SerializeToBuffer(WideString(u"abc"), buffer);

    WideString roomy(u"x");
    roomy.append(99, u'y');  // capacity well above twice 3
    ASSERT_GT(roomy.capacity(), 6u);
    DeserializeFromBuffer(roomy, buffer);
    EXPECT_EQ(Text(roomy), u"abc");
    EXPECT_EQ(roomy.capacity(), 3u);

    WideString fitting(u"12345");  // capacity 5: 3 <= 5 <= 6 keeps the block
    // Taken before the read so that the same address afterwards proves the block was reused, not
    // replaced by one of equal capacity.
    const char16_t* block = fitting.c_str();
    DeserializeFromBuffer(fitting, buffer);
    EXPECT_EQ(Text(fitting), u"abc");
    EXPECT_EQ(fitting.capacity(), 5u);
    EXPECT_EQ(fitting.c_str(), block);
    EXPECT_EQ(fitting.c_str()[3], 0);

    WideString small(u"a");
    DeserializeFromBuffer(small, buffer);
    EXPECT_EQ(small.capacity(), 3u);

    AutoBuffer empty;
    SerializeToBuffer(WideString(), empty);
    // For n = 0 the upper limit is 0 as well, so a capacity of 5 is given up.
    WideString cleared(u"12345");
    DeserializeFromBuffer(cleared, empty);
    EXPECT_TRUE(cleared.empty());
    EXPECT_EQ(cleared.capacity(), 0u);
}

// A buffer whose size would pass 32 bits: the bytes are reserved but never touched, so this
// costs address space only; where the host refuses the block the test is skipped.
TEST(SerializeToBuffer, SizeOverflowBecomesBufferOverflow) {
    AutoBuffer buffer;
    try {
        // "ab" needs 4 + 2 = 6 more bytes, and 0xFFFFFFFB + 6 is 2^32 + 1, which does not fit in
        // 32 bits.
        buffer.extend(0xFFFFFFFBu);
    } catch (const std::bad_alloc&) {
        GTEST_SKIP() << "the host refused a block of 4 GiB";
    }
    try {
        SerializeToBuffer(WideString(u"ab"), buffer);
        ADD_FAILURE() << "no exception";
    } catch (const exception::BufferOverflow& e) {
        // Unlike the refusals for a short range, this BufferOverflow carries a file and a line.
        EXPECT_STREQ(e.file(), "zr/kel/SerializeToBuffer");
        EXPECT_EQ(e.line(), 51);
    }
    // The size is unchanged, so the overflow was found before the buffer was extended.
    EXPECT_EQ(buffer.size(), 0xFFFFFFFBu);
}

}  // namespace
}  // namespace kel
}  // namespace zr
