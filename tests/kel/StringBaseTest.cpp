// Allocation rules, searches, edits and case-insensitive ordering of the owning strings.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "kel/Exception.h"
#include "kel/StringBase.h"

namespace zr {
namespace kel {
namespace {

using W = WideString;
using N = NarrowString;

// Uses the stored length rather than the terminator, so the comparison covers the whole text.
std::u16string Text(const W& s) { return std::u16string(s.c_str(), s.length()); }

// Catches the base class, so the stamp, the text and the error code identify the failure rather
// than the exact type. The code is cast to unsigned because 0x8ABC7007 has its top bit set.
template <class F>
void ExpectStringThrow(F f, int32_t line, const char* what) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const exception::Exception& e) {
        EXPECT_STREQ(e.file(), "zr/kel/StringBase");
        EXPECT_EQ(e.line(), line);
        EXPECT_STREQ(e.what(), what);
        EXPECT_EQ(static_cast<uint32_t>(e.getErrorCode()), 0x8ABC7007u);
    }
}

TEST(StringBase, ConstructionAllocatesExactly) {
    W empty;
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_EQ(empty.capacity(), 0u);
    // An empty string has capacity 0 but still gives a readable terminator, so callers need no
    // null check.
    ASSERT_NE(empty.c_str(), nullptr);
    EXPECT_EQ(empty.c_str()[0], 0);
    W copyOfEmpty(empty);
    EXPECT_EQ(copyOfEmpty.capacity(), 0u);

    W grown(u"abc");
    grown.append(97, u'x');
    // The last argument 0 keeps the block: the length falls from 100 to 3 while the capacity stays
    // at 100 or more. The copy below then takes its size from the length, not from this capacity.
    grown.erase(3, W::npos, 0);
    ASSERT_GE(grown.capacity(), 100u);
    W copy(grown);
    EXPECT_EQ(copy.capacity(), 3u);
    EXPECT_EQ(Text(copy), u"abc");

    EXPECT_EQ(W(static_cast<const char16_t*>(nullptr)).length(), 0u);
    EXPECT_EQ(Text(W(size_type(3), u'z')), u"zzz");
    const char16_t range[] = u"range";
    // The range is half open: units 1 to 3 are taken and the one at 4 is not.
    EXPECT_EQ(Text(W(range + 1, range + 4)), u"ang");
    W sum = W(u"ab") + W(u"cde");
    EXPECT_EQ(Text(sum), u"abcde");
    EXPECT_EQ(sum.capacity(), 5u);
}

// Each row gives the old capacity, the new length n and the capacity expected. For n = 10 the
// capacities 15 and 20 are kept, 25 exceeds 2 * 10 and 5 is too small, so both of these become 10.
// For n = 0 a capacity of 4 is dropped.
TEST(StringBase, AssignKeepsTheBlockWithinTwiceTheLength) {
    struct Case {
        size_type capacity;
        size_type n;
        size_type expectedCapacity;
    } cases[] = {{15, 10, 15}, {20, 10, 20}, {25, 10, 10}, {5, 10, 10}, {0, 0, 0}, {4, 0, 0}};
    for (const Case& c : cases) {
        // A block of exactly c.capacity units with an empty text.
        W exact(size_type(c.capacity), u'q');
        // Erasing with 0 as the last argument empties the text without giving up the block, so the
        // assignment meets the capacity under test.
        exact.erase(0, W::npos, 0);
        ASSERT_EQ(exact.capacity(), c.capacity);
        const W source(size_type(c.n), u'a');
        exact = source;
        EXPECT_EQ(exact.capacity(), c.expectedCapacity) << c.capacity << " " << c.n;
        EXPECT_EQ(exact.length(), c.n);
        EXPECT_EQ(exact.c_str()[c.n], 0);
    }
}

TEST(StringBase, AppendGrowsGeometrically) {
    W full(u"abcd");
    // The block is full at 4, so one more unit forces a new one; its capacity of 10 is twice the
    // new length of 5.
    full.append(u"e", 1);
    EXPECT_EQ(full.capacity(), 10u);
    EXPECT_EQ(Text(full), u"abcde");

    W roomy(size_type(5), u'x');
    roomy.erase(2, W::npos, 0);  // length 2, capacity 5
    const char16_t* block = roomy.c_str();
    // 2 + 3 units fill the capacity of 5 exactly, so the block must not move.
    roomy.append(u"abc", 3);
    EXPECT_EQ(roomy.c_str(), block);
    EXPECT_EQ(Text(roomy), u"xxabc");

    W s;
    s += static_cast<const char16_t*>(nullptr);
    // A null source adds nothing, even with a count of 5.
    s.append(static_cast<const char16_t*>(nullptr), 5);
    EXPECT_TRUE(s.empty());
}

TEST(StringBase, SelfAppendAndSelfAssignReadTheirOwnText) {
    W s(u"abcd");
    s.append(s.c_str(), s.length());  // reallocates: the source must be re-derived
    EXPECT_EQ(Text(s), u"abcdabcd");
    s += s;
    EXPECT_EQ(Text(s), u"abcdabcdabcdabcd");
    s.append(s, 0, W::npos);
    EXPECT_EQ(s.length(), 32u);

    // A shrinking assign from the string's own tail (the block is reallocated smaller).
    W t(size_type(40), u'-');
    t[38] = u'y';
    t[39] = u'z';
    // A capacity of 40 is more than 2 * 2, so the block is replaced while the source points into
    // it. The two units must be saved before the old block goes.
    t.assign(t.c_str() + 38, 2);
    EXPECT_EQ(Text(t), u"yz");
    EXPECT_EQ(t.capacity(), 2u);

    W u(u"same");
    u = u;
    EXPECT_EQ(Text(u), u"same");
    u.assign(u.c_str(), 2);  // a prefix of its own text truncates
    EXPECT_EQ(Text(u), u"sa");
}

TEST(StringBase, EraseAndShrink) {
    W s(size_type(7), u'a');
    // With 1 as the last argument the erase may shrink the block, so removing everything brings
    // the capacity to 0.
    s.erase(0, W::npos, 1);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.capacity(), 0u);
    EXPECT_EQ(s.c_str()[0], 0);

    W t(u"abcde");
    // An offset equal to the length is valid and removes nothing; the later offset of 4 in a text
    // of 3 units is past the end and throws.
    t.erase(5, 3, 1);
    EXPECT_EQ(Text(t), u"abcde");
    t.erase(1, 2, 1);
    EXPECT_EQ(Text(t), u"ade");
    ExpectStringThrow([&] { t.erase(4, 1, 1); }, 1355, "Out of range: String offset out of range");
    EXPECT_EQ(Text(t), u"ade");
}

TEST(StringBase, SubstringForms) {
    const W s(u"abcdef");
    // A start equal to the length gives an empty result, while 7 is refused. Counts that pass the
    // end are cut to what is left.
    EXPECT_EQ(Text(s.substr(6)), u"");
    EXPECT_EQ(Text(s.substr(2)), u"cdef");
    EXPECT_EQ(Text(s.substr(2, 2)), u"cd");
    EXPECT_EQ(Text(s.substr(4, 100)), u"ef");
    ExpectStringThrow([&] { s.substr(7); }, 699, "Out of range: String offset out of range");
    // npos from a non-zero start means "to the end", not an overflowing sum.
    EXPECT_EQ(Text(W(s, 3, W::npos)), u"def");
    EXPECT_EQ(Text(W(s, 1, 2)), u"bc");
    EXPECT_EQ(Text(W(s, 4, 0xFFFFFFF0u)), u"ef");
}

TEST(StringBase, Replace) {
    struct Case {
        const char16_t* text;
        size_type pos, n;
        const char16_t* by;
        const char16_t* expected;
    } cases[] = {
        {u"abcd", 1, 2, u"XYZ", u"aXYZd"}, {u"abcd", 1, 2, u"", u"ad"},   {u"abcd", 0, W::npos, u"Q", u"Q"},
        {u"abcd", 4, 0, u"ef", u"abcdef"}, {u"abcd", 1, 1, u"Z", u"aZcd"}, {u"", 0, 0, u"new", u"new"},
    };
    for (const Case& c : cases) {
        W s(c.text);
        // The last two arguments select a part of the replacement, here all of it. Position 4 with
        // count 0 in "abcd" is a plain insertion at the end.
        s.replace(c.pos, c.n, W(c.by), 0, W::npos);
        EXPECT_EQ(Text(s), c.expected);
        EXPECT_EQ(s.c_str()[s.length()], 0);
        // Replacing keeps the capacity within twice the new length, so a shortened text does not
        // hold on to a large block.
        EXPECT_LE(s.capacity(), 2 * s.length());
    }
    W s(u"abcd");
    // The inserted text must be the string as it was before the edit: a + abcd + cd gives
    // "aabcdcd".
    s.replace(1, 1, s, 0, W::npos);  // from its own text
    EXPECT_EQ(Text(s), u"aabcdcd");
    s.replace(0, 1, W(u"wxyz"), 1, 2);
    EXPECT_EQ(Text(s), u"xyabcdcd");
    ExpectStringThrow([&] { s.replace(9, 0, W(u"q"), 0, 1); }, 1391, "Out of range: String offset out of range");
    // The offset into the replacement is checked as well: 2 is past the end of "q". Both refusals
    // leave the target as it was.
    ExpectStringThrow([&] { s.replace(0, 0, W(u"q"), 2, 1); }, 1391, "Out of range: String offset out of range");
    EXPECT_EQ(Text(s), u"xyabcdcd");
}

TEST(StringBase, Searches) {
    const W abc(u"abc");
    // An empty pattern is found at a start below the length but not at the length itself; rfind
    // differs and returns 3 for "abc".
    EXPECT_EQ(abc.find(W(), 2), 2u);
    EXPECT_EQ(abc.find(W(), 3), W::npos);
    EXPECT_EQ(abc.find(W(u"bc")), 1u);
    EXPECT_EQ(abc.find(W(u"cd")), W::npos);
    EXPECT_EQ(abc.find(u'c', 1), 2u);
    EXPECT_EQ(abc.find(u'a', 1), W::npos);
    EXPECT_EQ(abc.find(W(u"ABC")), W::npos);  // searches respect case
    EXPECT_EQ(W(u"aba").rfind(u'a', W::npos), 2u);
    // The position given to rfind is the last start it may return, so a match may extend beyond
    // it, as "ab" from 1 does in "abab".
    EXPECT_EQ(W(u"aba").rfind(u'a', 1), 0u);
    EXPECT_EQ(W().rfind(u'a', W::npos), W::npos);
    EXPECT_EQ(W(u"abab").rfind(W(u"ab"), W::npos), 2u);
    EXPECT_EQ(W(u"abab").rfind(W(u"ab"), 1), 0u);
    EXPECT_EQ(W(u"ab").rfind(W(u"abc"), W::npos), W::npos);
    EXPECT_EQ(W(u"abc").rfind(W(), 1), 1u);
    EXPECT_EQ(W(u"abc").rfind(W(), W::npos), 3u);
    EXPECT_EQ(abc.find_first_of(W(u"xyz"), 0), W::npos);
    // The earliest place in the text wins, not the order within the set: '/' at 1 is found
    // although ',' comes first in the set.
    EXPECT_EQ(W(u"a/b,c").find_first_of(W(u",/"), 0), 1u);
    EXPECT_EQ(W(u"a/b,c").find_first_of(W(u",/"), 2), 3u);
}

TEST(StringBase, ComparisonIgnoresAsciiCaseOnly) {
    EXPECT_EQ(W(u"Expert").compareNoCase(W(u"EXPERT")), 0);
    EXPECT_LT(W(u"ab").compareNoCase(W(u"ABC")), 0);
    EXPECT_LT(W(u"a").compareNoCase(W(u"B")), 0);  // 'A' (65) < 'B' (66)
    EXPECT_GT(W(u"a").compare(W(u"B")), 0);        // respecting case: 'B' first
    EXPECT_EQ(W(u"Expert").compareNoCase(u"eXpErT"), 0);
    EXPECT_NE(W(u"\u00e9").compareNoCase(W(u"\u00c9")), 0);  // no fold beyond ASCII
    EXPECT_NE(W(u"\u0131").compareNoCase(W(u"I")), 0);
    // As a signed 16-bit value FFFF would be -1 and sort before 'a'.
    EXPECT_GT(W(u"\uffff").compareNoCase(W(u"a")), 0);  // every 16-bit unit is ordered by value
    EXPECT_TRUE(W(u"x") != u"y");
    EXPECT_TRUE(N("Path") == "PATH");
    // The result is the difference of the upper-case units, here -1, and not just a sign.
    EXPECT_EQ(N("abc").compareNoCase("ABD"), 'C' - 'D');
    EXPECT_GT(CompareNoCase("\xe9", "a"), 0);  // bytes compare unsigned
    EXPECT_EQ(CompareNoCase(static_cast<const char*>(nullptr), ""), 0);
    // Null counts as an empty string. Where one text ends, the other's unit enters unfolded, so
    // the result is -97 and not -65.
    EXPECT_EQ(CompareNoCase(static_cast<const char16_t*>(nullptr), u"a"), -int32_t(u'a'));
    EXPECT_EQ(CompareNoCase("ab", 2, "AB", 2), 0);
    EXPECT_EQ(CompareNoCase("", 0, "", 0), 0);
    EXPECT_LT(CompareNoCase("a", 1, "ab", 2), 0);
}

// The containers use their default ordering, so spellings that differ in ASCII case are one key
// and a second insert is rejected.
TEST(StringBase, MapsAndSetsAreCaseInsensitive) {
    std::map<W, int> m;
    m[W(u"Expert")] = 1;
    EXPECT_EQ(m.count(W(u"eXpErT")), 1u);
    EXPECT_FALSE(m.emplace(W(u"EXPERT"), 2).second);
    std::set<N> s{N("zrsyscfg")};
    EXPECT_FALSE(s.insert(N("ZRSYSCFG")).second);
}

TEST(StringBase, ChecksHappenBeforeAnyChange) {
    W s(u"abc");
    try {
        s.append(static_cast<const char16_t*>(nullptr), 0);
        W huge;
        // The source holds a single unit, so the count must be refused before anything is read
        // from it.
        huge.append(W(u"x").c_str(), 0xFFFFFFFFu);  // 1 + n overflows 32 bits
        ADD_FAILURE();
    } catch (const exception::OutOfRange& e) {
        // The stamp comes from the checked arithmetic, not from the string code, which is why
        // ExpectStringThrow does not fit here.
        EXPECT_STREQ(e.file(), "zr/kel/SafeInteger");
    }
    // 3 + 0xFFFFFFFF would wrap to 2 and seem to fit in the existing block; the checked sum throws
    // instead and the text stays as it was.
    EXPECT_THROW(s.append(s.c_str(), 0xFFFFFFFFu), exception::OutOfRange);
    EXPECT_EQ(Text(s), u"abc");
}

}  // namespace
}  // namespace kel
}  // namespace zr
