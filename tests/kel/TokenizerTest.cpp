// Splitting strings at delimiter units, with and without empty tokens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kel/StringBase.h"
#include "kel/Tokenizer.h"
#include "kel/Vector.h"

namespace zr {
namespace kel {
namespace {

// Splits one table of sources with the wide and the narrow tokenizer and compares the tokens, with
// empty tokens kept and dropped. The table's texts are narrow, so the wide test widens each source
// and narrows each token again. The remaining tests cover the tokenizer's own state: it keeps
// copies of its strings, stays exhausted at the end, and hands a vector only the tokens that have
// not been taken yet.
std::string Narrow(const WideString& s) {
    return std::string(s.begin(), s.end());
}
WideString Wide(const std::string& s) {
    WideString w;
    for (char c : s) w.append(1, static_cast<char16_t>(c));
    return w;
}

struct Case {
    const char* source;
    bool returnEmptyTokens;
    std::vector<std::string> tokens;
};

// With empty tokens kept, n delimiters give n + 1 tokens: ",,," gives four and "" gives one.
// Without them, both give none.
const Case kCases[] = {
    {"a,,b", false, {"a", "b"}},
    {"a,,b", true, {"a", "", "b"}},
    {",a,", false, {"a"}},
    {",a,", true, {"", "a", ""}},
    {"a,", true, {"a", ""}},
    {"a,", false, {"a"}},
    {"a", true, {"a"}},
    {"a", false, {"a"}},
    {"", false, {}},
    {"", true, {""}},
    {",,,", false, {}},
    {",,,", true, {"", "", "", ""}},
    {"ab;cd,,ef", false, {"ab", "cd", "ef"}},  // several delimiter units
    {"10.0.0.1", true, {"10", "0", "0", "1"}},
};

std::string Describe(const Case& c) {
    return std::string("\"") + c.source + "\"" + (c.returnEmptyTokens ? " with" : " without") +
           " empty tokens";
}

TEST(Tokenizer, WideTokens) {
    for (const Case& c : kCases) {
        Tokenizer<WideString> t(Wide(c.source), u",;.", c.returnEmptyTokens);
        std::vector<std::string> got;
        while (t.hasMoreTokens()) {
            got.push_back(Narrow(t.nextToken()));
            // Ends the test if a tokenizer never reports its end; the longest expected list has
            // four tokens.
            ASSERT_LE(got.size(), 10u) << Describe(c);
        }
        EXPECT_EQ(got, c.tokens) << Describe(c);
    }
}

// The narrow caller (dotted addresses) keeps empty tokens, steps with skipToken and takes each
// token as the range from the position before the step up to the position after it, less one.
TEST(Tokenizer, NarrowRangesBySkipToken) {
    for (const Case& c : kCases) {
        const NarrowString source(c.source);
        Tokenizer<NarrowString> t(source, ",;.", c.returnEmptyTokens);
        std::vector<std::string> got;
        while (c.returnEmptyTokens && t.hasMoreTokens()) {
            const size_type start = t.position();
            t.skipToken();
            // The position after a step lies one past the delimiter, hence the less one. For
            // "a,,b" the steps go 0 to 2, 2 to 3 and 3 to 5, which gives lengths 1, 0 and 1. The
            // last step passes the end of the text as if a delimiter stood there.
            got.push_back(std::string(c.source + start, t.position() - 1 - start));
            ASSERT_LE(got.size(), 10u) << Describe(c);
        }
        if (c.returnEmptyTokens) {
            EXPECT_EQ(got, c.tokens) << Describe(c);
        }

        Tokenizer<NarrowString> n(source, ",;.", c.returnEmptyTokens);
        std::vector<std::string> byNext;
        while (n.hasMoreTokens()) byNext.push_back(n.nextToken().c_str());
        EXPECT_EQ(byNext, c.tokens) << Describe(c);
    }
}

TEST(Tokenizer, CopiesItsStringsAndStopsAtTheEnd) {
    WideString source(u"x,y");
    WideString delimiters(u",");
    Tokenizer<WideString> t(source, delimiters, false);
    source = u"changed";
    delimiters = u"x";
    EXPECT_TRUE(t.nextToken() == u"x");
    EXPECT_TRUE(t.nextToken() == u"y");
    EXPECT_FALSE(t.hasMoreTokens());
    // Asking past the end gives empty tokens and leaves the tokenizer exhausted.
    EXPECT_TRUE(t.nextToken().empty());
    t.skipToken();
    // One past the length of 3, where the last token left it; neither call past the end moves it.
    EXPECT_EQ(t.position(), 4u);
    EXPECT_FALSE(t.hasMoreTokens());
}

TEST(Tokenizer, VectorTakesTheRemainingTokens) {
    Tokenizer<WideString> t(u"one, two,,three", u", ", false);
    EXPECT_TRUE(t.nextToken() == u"one");
    // The vector drains the tokenizer from where it stands, so "one", already taken, is not in it.
    Vector<WideString> rest(t);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(Narrow(rest[0]), "two");
    EXPECT_EQ(Narrow(rest[1]), "three");
    EXPECT_FALSE(t.hasMoreTokens());

    Tokenizer<WideString> none(u",,", u",", false);
    Vector<WideString> empty(none);
    EXPECT_TRUE(empty.empty());
    // Without tokens the vector allocates no block.
    EXPECT_EQ(empty.begin(), nullptr);
}

}  // namespace
}  // namespace kel
}  // namespace zr
