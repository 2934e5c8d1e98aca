// Item URIs: parsing, building, the encoding of item names, and stamping a bag's item URI from
// its driver slots in precedence order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "com/CzrBStr.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/CvqUriManager.h"
#include "tests/support/HostStandIn.h"
#include "tests/support/PrintableText.h"
#include "vqSysAttributeTags.h"

using Halden::CzrSystemUrl;
using zr::kel::WideString;
using Names = CvqUriManager::StringVector;

namespace {

::testing::Environment* const g_hosts = ::testing::AddGlobalTestEnvironment(new zr::testsupport::HostStandIn);

using zr::testsupport::Show;

// Overloads the imported Show for a whole list, so EXPECT_EQ can compare names with plain string
// literals and print both sides when they differ. Empty names stay in the result as empty strings,
// so their number and position count in a comparison.
std::vector<std::string> Show(const Names& names) {
    std::vector<std::string> out;
    for (const WideString& n : names) out.push_back(Show(n));
    return out;
}

// Takes literals so that a table row can spell out its lists inline. MakeNames({u""}) is a list of
// one empty name, which is not the same as Names(), the empty list; the build cases below depend
// on the difference.
Names MakeNames(std::initializer_list<const char16_t*> list) {
    Names names;
    for (const char16_t* n : list) names.push_back(WideString(n));
    return names;
}

// Serves both as a returned HRESULT and as the value of a thrown long: ParseUri and BuildUri
// return it, while DecodeURI and SplitAndDecode throw it.
constexpr HRESULT kBad = vqSysErr_InvalidItemUri;

// ---------------------------------------------------------------------------------------------
// Parsing

struct ParseCase {
    const char16_t* text;
    // Selects one of three modes together with ignoreItems: the item segment is required
    // (wantItems), must be absent (neither flag), or may be present but is not returned
    // (ignoreItems). "//localhost/a/x" has a row for each mode.
    bool wantItems;
    bool ignoreItems;
    // The expected return value. The lists below are checked on failure as well, so a failing row
    // also fixes how much had been parsed when the failure was found.
    HRESULT result;
    std::vector<std::string> experts;
    // Compared only when wantItems is set, since otherwise no list is passed to ParseUri.
    std::vector<std::string> items;
    // Compared unless the row both fails and says L, so a failing row with L makes no statement
    // about the system URL.
    uint32_t kind;
};

constexpr uint32_t L = CzrSystemUrl::k_KindLocal;
constexpr uint32_t R = CzrSystemUrl::k_KindRemote;
constexpr uint32_t F = CzrSystemUrl::k_KindFile;
constexpr uint32_t X = CzrSystemUrl::k_KindInvalid;

// Rows differing in one detail show the order of the checks. "//localhost/a,b/x" fails with both
// lists filled, so the name counts are compared after both segments are decoded.
// "//localhost/a/x/y" fails with the expert name kept and no items, so the extra slash is noticed
// before the item names are stored. "//localhost/a%/x" leaves both lists empty, because the bad
// escape is already in the expert segment.
const ParseCase k_ParseCases[] = {
    // The system URL alone: no experts; fine only when no item names are wanted.
    {u"", false, false, S_OK, {}, {}, L},
    {u"", true, false, kBad, {}, {}, L},
    {u"//", false, false, S_OK, {}, {}, L},
    {u"localhost", false, false, S_OK, {}, {}, L},
    {u"//localhost", true, false, kBad, {}, {}, L},
    {u"//localhost/", false, false, S_OK, {}, {}, L},
    {u"//localhost/", true, false, kBad, {}, {}, L},
    // Experts without item names.
    {u"//localhost/exp", true, false, kBad, {"exp"}, {}, L},
    {u"//localhost/exp", false, false, S_OK, {"exp"}, {}, L},
    {u"//localhost/exp/", true, false, kBad, {"exp"}, {}, L},
    {u"//localhost/exp/", false, false, S_OK, {"exp"}, {}, L},
    // Complete URIs.
    {u"//localhost/a/x", true, false, S_OK, {"a"}, {"x"}, L},
    {u"//localhost/a/x", false, false, kBad, {"a"}, {}, L},
    {u"//localhost/a/x", false, true, S_OK, {"a"}, {}, L},
    {u"//localhost/a,b/x,y", true, false, S_OK, {"a", "b"}, {"x", "y"}, L},
    {u"//localhost/a,,b/x,,y", true, false, S_OK, {"a", "", "b"}, {"x", "", "y"}, L},
    {u"//localhost/a,/x,", true, false, S_OK, {"a", ""}, {"x", ""}, L},
    {u"system://localhost/a/x", true, false, S_OK, {"a"}, {"x"}, L},
    {u"system:///a/x", true, false, S_OK, {"a"}, {"x"}, L},
    {u"///a/x", true, false, S_OK, {"a"}, {"x"}, L},
    {u"//10.1.2.3/a/x", true, false, S_OK, {"a"}, {"x"}, R},
    {u"//ctl-alias/a/x", true, false, S_OK, {"a"}, {"x"}, L},
    {u"//peer.example/a/x", true, false, S_OK, {"a"}, {"x"}, R},
    {u"http://localhost:8080/a/x", true, false, S_OK, {"a"}, {"x"}, R},
    {u"https://h/a/x", true, false, S_OK, {"a"}, {"x"}, R},
    {u"zrsysfile:/c/cfg.xml///a/x", true, false, S_OK, {"a"}, {"x"}, F},
    // The system URL is not judged here.
    {u"//host:80/a/x", true, false, S_OK, {"a"}, {"x"}, X},
    {u"http://h:99999/a/x", true, false, S_OK, {"a"}, {"x"}, X},
    {u"ab//h/a/x", true, false, S_OK, {"a"}, {"x"}, X},
    // Malformed.
    {u"//localhost//x", true, false, kBad, {}, {}, L},
    {u"//localhost//x", false, true, kBad, {}, {}, L},
    {u"//localhost/a,b/x", true, false, kBad, {"a", "b"}, {"x"}, L},
    {u"//localhost/a/x,y", true, false, kBad, {"a"}, {"x", "y"}, L},
    {u"//localhost/a/x/y", true, false, kBad, {"a"}, {}, L},
    {u"//localhost/a/x/y", false, true, kBad, {"a"}, {}, L},
    {u"a/b", false, false, kBad, {}, {}, L},
    {u"zrsysfile:/c/cfg.xml/a/x", true, false, kBad, {}, {}, L},
    // Names are decoded, expert names too.
    {u"//localhost/a%2Cb/x", true, false, S_OK, {"a,b"}, {"x"}, L},
    {u"//localhost/a/dev%2C1%2F2", true, false, S_OK, {"a"}, {"dev,1/2"}, L},
    {u"//localhost/a/x%2c", true, false, S_OK, {"a"}, {"x,"}, L},
    {u"//localhost/a/x%252C", true, false, S_OK, {"a"}, {"x%2C"}, L},
    {u"//localhost/a/x%00y", true, false, S_OK, {"a"}, {"xy"}, L},
    {u"//localhost/a/%00%41", true, false, S_OK, {"a"}, {"A"}, L},
    {u"//localhost/a/%00", true, false, S_OK, {"a"}, {""}, L},
    {u"//localhost/a/abc%4", true, false, kBad, {"a"}, {}, L},
    {u"//localhost/a/%G0", true, false, kBad, {"a"}, {}, L},
    {u"//localhost/a%/x", true, false, kBad, {}, {}, L},
};

TEST(ItemUriParse, TableOfCases) {
    for (const ParseCase& c : k_ParseCases) {
        // Names the mode as well as the text, because several rows share one text and differ only
        // in their flags.
        SCOPED_TRACE(Show(c.text) + (c.wantItems     ? " (item names wanted)"
                                     : c.ignoreItems ? " (ignored)"
                                                     : ""));
        // Starts as a remote address, so a row that succeeds with the local kind passes only if
        // ParseUri really wrote the URL.
        CzrSystemUrl url{WideString(u"//10.9.9.9")};
        // Both lists start with an entry that no row expects. A path through ParseUri that
        // returned without clearing its outputs, even a failing one, would show up as "stale".
        Names experts = MakeNames({u"stale"});
        Names items = MakeNames({u"stale"});
        // A null item list is how a caller says that it wants no item names; ignoreItems then
        // decides whether an item segment is an error.
        const HRESULT hr = CvqUriManager::ParseUri(WideString(c.text), url, experts,
                                                   c.wantItems ? &items : nullptr, c.ignoreItems);
        EXPECT_EQ(hr, c.result);
        EXPECT_EQ(Show(experts), c.experts);
        if (c.wantItems) {
            EXPECT_EQ(Show(items), c.items);
        }
        // Only failing rows marked L skip this check. Every row that succeeds has its kind
        // compared, including the X rows, where the parse succeeds although the system URL itself
        // is invalid.
        if (c.kind != L || hr == S_OK) {
            EXPECT_EQ(url.GetKind(), c.kind);
        }
    }
}

// CheckUri gives what ParseUri gives without item names and with them ignored: the same result
// and the same system URL, the expert names checked but not made.
TEST(ItemUriParse, CheckGivesTheResultAndSystemOfAParseWithoutItemNames) {
    std::vector<const char16_t*> texts;
    // Only the texts are taken over. Each one is parsed again below with item names ignored,
    // whatever flags its row carries, so the results in the table do not apply here.
    for (const ParseCase& c : k_ParseCases) texts.push_back(c.text);
    // Escapes at the ends of expert names, and the local system's text in other spellings.
    for (const char16_t* extra : {u"//localhost/a%2,b/x", u"//localhost/a%,b/x", u"//localhost/a,b%4/x",
                                  u"//localhost/a%4", u"//localhost/%41%2c,b/x", u"//localhost/a,%zz/x",
                                  u"//LOCALHOST/a/x", u"//localhost:0/a/x", u"//localhostx/a/x",
                                  u"//localhost/a/x%G0", u"//localhost/%/x/y"}) {
        texts.push_back(extra);
    }
    for (const char16_t* text : texts) {
        SCOPED_TRACE(Show(text));
        // Both URLs start from the same remote address. If a failing call leaves its output alone,
        // the two still compare equal, and if just one of the calls writes to it, they differ.
        CzrSystemUrl parsed{WideString(u"//10.9.9.9")};
        Names experts;
        // The expected result comes from ParseUri itself, not from a literal, so the two functions
        // are held to each other; the table test above ties ParseUri to fixed results.
        const HRESULT expected = CvqUriManager::ParseUri(WideString(text), parsed, experts, nullptr, true);
        CzrSystemUrl checked{WideString(u"//10.9.9.9")};
        // CheckUri takes no list for the expert names, yet a bad escape in one must still give the
        // same error: "//localhost/a,b%4/x" fails in its second name.
        EXPECT_EQ(CvqUriManager::CheckUri(WideString(text), checked), expected);
        EXPECT_EQ(checked.GetKind(), parsed.GetKind());
        EXPECT_EQ(Show(checked.GetHost()), Show(parsed.GetHost()));
        EXPECT_EQ(checked.GetProtocol(), parsed.GetProtocol());
        EXPECT_EQ(checked.GetPort(), parsed.GetPort());
        EXPECT_EQ(checked.HasScheme(), parsed.HasScheme());
    }
}

// The local system's own text, which every item URI the framework writes begins with, reads as
// a parse of that text does.
TEST(ItemUriParse, TheLocalSystemTextReadsAsItsParse) {
    // The reference is built straight from the text, without ParseUri, so the comparisons below do
    // not test the parser against itself.
    const CzrSystemUrl direct{WideString(u"//localhost")};
    // Whatever the output held before, local or not, with a scheme or not.
    for (const char16_t* before : {u"//10.9.9.9", u"system://localhost", u"//localhost", u"zrsysfile:/a//"}) {
        SCOPED_TRACE(Show(before));
        CzrSystemUrl url{WideString(before)};
        Names experts;
        ASSERT_EQ(CvqUriManager::ParseUri(WideString(u"//localhost/a/x"), url, experts, nullptr, true), S_OK);
        EXPECT_EQ(url.GetKind(), direct.GetKind());
        EXPECT_EQ(Show(url.GetHost()), Show(direct.GetHost()));
        EXPECT_EQ(url.GetProtocol(), direct.GetProtocol());
        EXPECT_EQ(url.GetPort(), direct.GetPort());
        EXPECT_EQ(url.HasScheme(), direct.HasScheme());
        // Writes the URL with its own protocol and port. A scheme left over from the earlier value
        // must not appear in the text.
        EXPECT_EQ(Show(url.ToString(url.GetProtocol(), url.GetPort())), "//localhost");
        // Calls operator!= itself, which the comparisons of single parts above do not exercise.
        EXPECT_FALSE(url != direct);
        // CheckUri gets the same treatment from a fresh copy of the earlier value, since it writes
        // the system URL too.
        CzrSystemUrl checked{WideString(before)};
        ASSERT_EQ(CvqUriManager::CheckUri(WideString(u"//localhost/a/x"), checked), S_OK);
        EXPECT_EQ(checked.HasScheme(), direct.HasScheme());
        EXPECT_FALSE(checked != direct);
    }
}

// Looks at the host and port that ParseUri hands over, where the table above compares only the
// kind. The same outputs serve all three parses, so each parse must replace what the one before it
// left.
TEST(ItemUriParse, SplitsOffTheSystemUrlText) {
    CzrSystemUrl url;
    Names experts;
    Names items;
    // The path of a zrsysfile URL contains slashes itself, so a longer run of slashes marks its
    // end: "/c/cfg.xml" is the host part and "a" the first expert name. With a single slash there,
    // the parse table expects a failure.
    ASSERT_EQ(CvqUriManager::ParseUri(WideString(u"zrsysfile:/c/cfg.xml///a/x"), url, experts, &items, false),
              S_OK);
    EXPECT_EQ(Show(url.GetHost()), "/c/cfg.xml");
    ASSERT_EQ(CvqUriManager::ParseUri(WideString(u"http://h:8080/a/x"), url, experts, &items, false), S_OK);
    EXPECT_EQ(Show(url.GetHost()), "h");
    EXPECT_EQ(url.GetPort(), 8080u);
    ASSERT_EQ(CvqUriManager::ParseUri(WideString(u"//host:80/a/x"), url, experts, &items, false), S_OK);
    // For a system URL that is not valid the host holds the whole text, slashes and port included,
    // while ParseUri still returns S_OK. A caller has to look at the kind to notice it.
    EXPECT_EQ(Show(url.GetHost()), "//host:80");
}

// ---------------------------------------------------------------------------------------------
// Encoding of item names

TEST(ItemUriEncoding, EncodesCommaSlashAndPercentAndReadsThemBack) {
    struct Case {
        const char16_t* name;
        const char* encoded;
    };
    // The percent sign has to be encoded along with the two separators. The name "x%2C" becomes
    // "x%252C", which decodes to "x%2C" again; left as it was, it would read back as "x,".
    const Case cases[] = {
        {u"dev,1/2", "dev%2C1%2F2"},
        {u"x%2C", "x%252C"},
        {u"%", "%25"},
        {u"%%", "%25%25"},
        {u",/%", "%2C%2F%25"},
        {u"", ""},
        {u"plain", "plain"},
        {u"\u00E4\u4E2D", "\\u00E4\\u4E2D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.name));
        WideString s(c.name);
        // Both functions change the string in place, so the decoding below works on exactly what
        // the encoding wrote.
        CvqUriManager::EncodeURI(s);
        EXPECT_EQ(Show(s), c.encoded);
        CvqUriManager::DecodeURI(s);
        EXPECT_EQ(Show(s), Show(c.name));
    }
    // Fixes the set of encoded characters. Adding one would change the text of URIs, and removing
    // one would let a name break the split into segments and names.
    EXPECT_EQ(Show(CvqUriManager::s_charactersToEncode), ",/%");
}

TEST(ItemUriEncoding, DecodesEscapesOnceAndRejectsBadOnes) {
    struct Case {
        const char16_t* text;
        // A null pointer marks the rows that must throw, which keeps them apart from "%00", whose
        // correct result is an empty string.
        const char* decoded;  // null: vqSysErr_InvalidItemUri
    };
    // Decoding makes one pass: in "%2541" the escape %25 gives a percent sign, and the 41 after it
    // is copied as plain text, so the result is "%41" and not "A". %00 gives no character at all,
    // hence "a%00%41" becomes "aA". An escape needs two hex digits of either case; a cut-off one
    // such as "%4" throws.
    const Case cases[] = {
        {u"%2c%2C%2f", ",,/"}, {u"%41%42", "AB"}, {u"%2541", "%41"},   {u"%00", ""},       {u"a%00%41", "aA"},
        {u"%00%00b", "b"},     {u"%7e", "~"},     {u"%ff", "\\u00FF"}, {u"%", nullptr},    {u"%4", nullptr},
        {u"abc%4", nullptr},   {u"%G0", nullptr}, {u"%0g", nullptr},   {u"%%41", nullptr}, {u"%4 ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.text));
        WideString s(c.text);
        if (c.decoded == nullptr) {
            try {
                CvqUriManager::DecodeURI(s);
                // Reached only when nothing was thrown. Without it, a bad escape that was accepted
                // would let the row pass unnoticed.
                ADD_FAILURE() << "decoded to " << Show(s);
            } catch (long hr) {
                EXPECT_EQ(hr, kBad);
            }
        } else {
            CvqUriManager::DecodeURI(s);
            EXPECT_EQ(Show(s), c.decoded);
        }
    }
}

TEST(ItemUriEncoding, SplitKeepsEmptyPiecesAndRefusesAnEmptySegment) {
    Names out;
    // The split comes before the decoding, so the encoded comma stays inside its name: the text
    // gives the pieces "", "a%2C" and "", and the middle one decodes to "a,". In the other order
    // that comma would separate names.
    CvqUriManager::SplitAndDecode(WideString(u",a%2C,"), out);
    EXPECT_EQ(Show(out), (std::vector<std::string>{"", "a,", ""}));
    try {
        // An empty segment is an error, not a list of one empty name. This is why BuildUri has to
        // write a single empty name as %00.
        CvqUriManager::SplitAndDecode(WideString(), out);
        ADD_FAILURE();
    } catch (long hr) {
        EXPECT_EQ(hr, kBad);
    }
}

// ---------------------------------------------------------------------------------------------
// Building

TEST(ItemUriBuild, WritesTheSystemUrlExpertsAndEncodedItems) {
    struct Case {
        const char16_t* url;
        Names experts;
        Names items;
        HRESULT result;
        // The text to be written, or null when the build is refused and the output must keep its
        // earlier value.
        const char* text;
    };
    // Commas and slashes are treated differently in the two lists: an item name holding them is
    // encoded, an expert name holding them is refused, while a percent sign is encoded in both. A
    // single empty name needs %00 so that its segment is not empty, but two empty names give ",",
    // which already reads back as two. System URLs that could not be read back, such as
    // "zrsysfile:a//b", are refused too.
    const Case cases[] = {
        {u"", MakeNames({u"a"}), MakeNames({u"x"}), S_OK, "//localhost/a/x"},
        {u"system://localhost", MakeNames({u"a"}), MakeNames({u"x"}), S_OK, "//localhost/a/x"},
        {u"", MakeNames({u"a", u"b"}), MakeNames({u"dev,1/2", u"y"}), S_OK, "//localhost/a,b/dev%2C1%2F2,y"},
        {u"", MakeNames({u"a"}), MakeNames({u"x%2C"}), S_OK, "//localhost/a/x%252C"},
        {u"", MakeNames({u"a%b"}), MakeNames({u"x"}), S_OK, "//localhost/a%25b/x"},
        {u"http://h:8080", MakeNames({u"a"}), MakeNames({u"x"}), S_OK, "http://h:8080/a/x"},
        {u"https://10.1.2.3", MakeNames({u"a"}), MakeNames({u"x"}), S_OK, "https://10.1.2.3/a/x"},
        {u"zrsysfile:/c/cfg.xml", MakeNames({u"a"}), MakeNames({u"x"}), S_OK, "zrsysfile:/c/cfg.xml///a/x"},
        // The lengths are not compared; an empty item list leaves the item segment empty.
        {u"", MakeNames({u"a", u"b"}), MakeNames({u"x"}), S_OK, "//localhost/a,b/x"},
        {u"", MakeNames({u"a"}), Names(), S_OK, "//localhost/a/"},
        // One empty name is written so that it reads back.
        {u"", MakeNames({u"a"}), MakeNames({u""}), S_OK, "//localhost/a/%00"},
        {u"", MakeNames({u""}), MakeNames({u"x"}), S_OK, "//localhost/%00/x"},
        {u"", MakeNames({u"", u""}), MakeNames({u"", u""}), S_OK, "//localhost/,/,"},
        // Refused.
        {u"", MakeNames({u"a,b"}), MakeNames({u"x"}), kBad, nullptr},
        {u"", MakeNames({u"a", u"b/c"}), MakeNames({u"x", u"y"}), kBad, nullptr},
        {u"", Names(), Names(), kBad, nullptr},
        {u"//host:80", MakeNames({u"a"}), MakeNames({u"x"}), kBad, nullptr},
        {u"zrsysfile:a//b", MakeNames({u"a"}), MakeNames({u"x"}), kBad, nullptr},
        {u"zrsysfile:a/", MakeNames({u"a"}), MakeNames({u"x"}), kBad, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.url) + " " + ::testing::PrintToString(Show(c.experts)) + " " +
                     ::testing::PrintToString(Show(c.items)));
        // Given a value beforehand, so that a refused build shows whether it touched the output.
        WideString out(u"unchanged");
        EXPECT_EQ(CvqUriManager::BuildUri(CzrSystemUrl(WideString(c.url)), c.experts, c.items, out),
                  c.result);
        EXPECT_EQ(Show(out), c.text != nullptr ? c.text : "unchanged");
    }
}

TEST(ItemUriBuild, SingleExpertFormWrapsBothNames) {
    WideString out;
    // A default CzrSystemUrl is written as "//localhost", the same as one made from an empty text.
    // The rules for names are those of the list form: the item name is encoded here, and the
    // expert name with a slash is refused below.
    ASSERT_EQ(CvqUriManager::BuildUri(CzrSystemUrl(), WideString(u"exp"), WideString(u"dev,1"), out), S_OK);
    EXPECT_EQ(Show(out), "//localhost/exp/dev%2C1");
    EXPECT_EQ(CvqUriManager::BuildUri(CzrSystemUrl(), WideString(u"e/x"), WideString(u"d"), out), kBad);
}

// Every URI that parses and can be written reads back into the same parts.
TEST(ItemUriBuild, ParseBuildParseGivesTheSameParts) {
    // Several texts are not in the form BuildUri writes. "z%2f" comes back as "z%2F", and "%00%41"
    // comes back as "A", so the test compares the parsed parts and not the texts. In the last row
    // each escape stands for one character of its own: %C3%A4 gives U+00C3 and U+00A4 and is not
    // joined into U+00E4.
    const char16_t* texts[] = {
        u"//localhost/a/x",
        u"system://LOCALHOST/a,b/x%2Cy,z%2f",
        u"//localhost/a%25b,c/x%25,%00",
        u"//localhost/a/%00%41",
        u"//localhost/%00/%00",
        u"//localhost/a,,b/,,",
        u"http://h:8080/e/i",
        u"http://:0/e/i",
        u"https://10.1.2.3:443/e/i%41",
        u"zrsysfile:/c/cfg.xml///a/x",
        u"zrsysfile:c:x,y///a/x",
        u"//10.1.2.3/e/\u00E4%C3%A4",
    };
    for (const char16_t* text : texts) {
        SCOPED_TRACE(Show(text));
        CzrSystemUrl url;
        Names experts;
        Names items;
        ASSERT_EQ(CvqUriManager::ParseUri(WideString(text), url, experts, &items, false), S_OK);
        WideString built;
        ASSERT_EQ(CvqUriManager::BuildUri(url, experts, items, built), S_OK);
        // New objects for the second parse, so nothing from the first can stand in for a part that
        // was not read back.
        CzrSystemUrl url2;
        Names experts2;
        Names items2;
        ASSERT_EQ(CvqUriManager::ParseUri(built, url2, experts2, &items2, false), S_OK) << Show(built);
        EXPECT_EQ(url2.GetKind(), url.GetKind());
        EXPECT_EQ(Show(url2.GetHost()), Show(url.GetHost()));
        EXPECT_EQ(url2.GetProtocol(), url.GetProtocol());
        EXPECT_EQ(url2.GetPort(), url.GetPort());
        EXPECT_EQ(Show(experts2), Show(experts));
        EXPECT_EQ(Show(items2), Show(items));
    }
}

// ---------------------------------------------------------------------------------------------
// Driver slots

struct Slot {
    // The pointers are only borrowed. The text must stay alive until Fill has returned.
    const char16_t* expert;
    const char16_t* item;
    // A higher value puts the slot nearer to the front; negative values are allowed.
    LONG precedence;
};

// Gives each test a bag of its own and helpers that write and read driver slots. Element i of a
// slot attribute has the tag of element 0 plus i, so one slot is spread over several tags that
// share an index, and sorting has to move them together.
class DriverSlots : public ::testing::Test {
protected:
    // The fixture holds the only reference, so a count other than zero means that a call in the
    // test kept one. This runs even after a failed ASSERT in the test body.
    void TearDown() override { EXPECT_EQ(bag_->Release(), 0u); }

    // Only writes, never removes: elements from an earlier and longer fill would stay behind, so
    // tests that fill repeatedly call DeleteAllProperties first. A failed ASSERT in here leaves
    // this function, not the calling test.
    void Fill(const std::vector<Slot>& slots) {
        ASSERT_EQ(bag_->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, static_cast<LONG>(slots.size())),
                  S_OK);
        for (uint32_t i = 0; i < slots.size(); ++i) {
            ASSERT_EQ(bag_->SetStringProperty(vqSysAttrTag_DriverExpertName0 + i, slots[i].expert), S_OK);
            ASSERT_EQ(bag_->SetStringProperty(vqSysAttrTag_DriverItemId0 + i, slots[i].item), S_OK);
            // The alias is derived from the expert name, so after a sort it shows which slot it
            // came from.
            const std::u16string alias = std::u16string(u"alias-") + slots[i].expert;
            ASSERT_EQ(bag_->SetStringProperty(vqSysAttrTag_DriverUserAlias0 + i, alias.c_str()), S_OK);
            ASSERT_EQ(bag_->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0 + i, slots[i].precedence),
                      S_OK);
        }
        // Filling marks the tags as changed. Clearing that here means that changes found later
        // come from the call under test.
        bag_->ClearChangedTags();
    }

    // Any failure to read gives "<absent>", a wrong type as much as a missing property; tests that
    // need to know the difference ask the bag directly.
    std::string String(vqSysAttributeTagID tag) {
        CzrBStr s;
        const HRESULT hr = bag_->GetStringProperty(tag, &s);
        return FAILED(hr) ? "<absent>" : Show(WideString(s.get()));
    }
    LONG Integer(vqSysAttributeTagID tag) {
        // A value that no test writes, so an element that could not be read does not pass for a
        // real precedence.
        LONG v = -12345;
        bag_->GetIntegerProperty(tag, &v);
        return v;
    }

    CZRComObject<CvqDynamicPropertyBag>* bag_ = CvqDynamicPropertyBag::Create();
};

TEST_F(DriverSlots, SortsByDescendingPrecedenceKeepingTheOrderOfEquals) {
    struct Case {
        std::vector<LONG> precedences;
        // Read as "position p now holds what was in slot order[p]".
        std::vector<int> order;  // original slot index now at each position
    };
    // The precedences {1, 5, 5} give the order {1, 2, 0}: both fives move ahead of the one and
    // keep their own order. {4, 9, 4, 9, 1} checks the same with two groups of equals that start
    // out interleaved, giving {1, 3, 0, 2, 4}.
    const Case cases[] = {
        {{1, 5, 5}, {1, 2, 0}},
        {{3, 2, 1}, {0, 1, 2}},
        {{1, 2, 3, 4}, {3, 2, 1, 0}},
        {{-1, 0}, {1, 0}},
        {{7}, {0}},
        {{2, 2, 2}, {0, 1, 2}},
        {{4, 9, 4, 9, 1}, {1, 3, 0, 2, 4}},
    };
    const char16_t* experts[] = {u"e0", u"e1", u"e2", u"e3", u"e4"};
    const char16_t* items[] = {u"i0", u"i1", u"i2", u"i3", u"i4"};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.precedences));
        std::vector<Slot> slots;
        for (size_t i = 0; i < c.precedences.size(); ++i)
            slots.push_back({experts[i], items[i], c.precedences[i]});
        // The cases have different numbers of slots, so what a longer one left behind must go
        // before the next is written.
        bag_->DeleteAllProperties();
        Fill(slots);
        CvqUriManager::SortDriverSlots(bag_);
        for (uint32_t pos = 0; pos < c.order.size(); ++pos) {
            const int from = c.order[pos];
            // All four elements are compared at each position. A sort that moved the precedence
            // but left, say, the alias in place would fail here.
            EXPECT_EQ(String(vqSysAttrTag_DriverExpertName0 + pos), Show(experts[from]));
            EXPECT_EQ(String(vqSysAttrTag_DriverItemId0 + pos), Show(items[from]));
            EXPECT_EQ(String(vqSysAttrTag_DriverUserAlias0 + pos), "alias-" + Show(experts[from]));
            EXPECT_EQ(Integer(vqSysAttrTag_DriverPrecedence0 + pos), c.precedences[from]);
        }
    }
}

TEST_F(DriverSlots, ExchangeMovesOptionalElementsAndCreatesAbsentOnes) {
    // With precedences 1, 5 and 0, the sort exchanges the first two slots and leaves the third
    // alone, so a single call shows both what an exchange does and what it must not touch.
    Fill({{u"e0", u"i0", 1}, {u"e1", u"i1", 5}, {u"e2", u"i2", 0}});
    const GUID g = {0x11223344u, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The three optional elements are set on slot 1 only. Slot 0 lacks them, so the exchange meets
    // each of them on one side alone.
    ASSERT_EQ(bag_->SetGuidProperty(vqSysAttrTag_DriverItemGuid0 + 1, g), S_OK);
    ASSERT_EQ(bag_->SetUnsignedIntegerProperty(vqSysAttrTag_DriverVersion0 + 1, 0x00020003u), S_OK);
    ASSERT_EQ(bag_->SetBooleanProperty(vqSysAttrTag_DriverFlag0 + 1, TRUE), S_OK);

    CvqUriManager::SortDriverSlots(bag_);

    GUID got{};
    DWORD version = 0;
    BOOL flag = FALSE;
    ASSERT_EQ(bag_->GetGuidProperty(vqSysAttrTag_DriverItemGuid0, &got), S_OK);
    EXPECT_EQ(got.Data1, g.Data1);
    ASSERT_EQ(bag_->GetUnsignedIntegerProperty(vqSysAttrTag_DriverVersion0, &version), S_OK);
    EXPECT_EQ(version, 0x00020003u);
    ASSERT_EQ(bag_->GetBooleanProperty(vqSysAttrTag_DriverFlag0, &flag), S_OK);
    EXPECT_EQ(flag, TRUE);
    // The slot that moved down received the defaults of the elements it lacked.
    ASSERT_EQ(bag_->GetGuidProperty(vqSysAttrTag_DriverItemGuid0 + 1, &got), S_OK);
    // The variable still holds the GUID read from slot 0 above, so a zero here proves that a value
    // was stored for slot 1 and read back.
    EXPECT_EQ(got.Data1, 0u);
    ASSERT_EQ(bag_->GetUnsignedIntegerProperty(vqSysAttrTag_DriverVersion0 + 1, &version), S_OK);
    EXPECT_EQ(version, 0x00010000u);
    ASSERT_EQ(bag_->GetBooleanProperty(vqSysAttrTag_DriverFlag0 + 1, &flag), S_OK);
    EXPECT_EQ(flag, FALSE);
    // A slot that never moved is left as it was.
    EXPECT_EQ(bag_->HasProperty(vqSysAttrTag_DriverItemGuid0 + 2), S_FALSE);
    EXPECT_EQ(bag_->HasProperty(vqSysAttrTag_DriverVersion0 + 2), S_FALSE);
}

// An absent optional element is replaced by a default during an exchange, but an element of the
// wrong type ends the sort with an exception. Treating the two alike would silently replace
// existing data.
TEST_F(DriverSlots, ExchangeRefusesAnElementOfAnotherType) {
    Fill({{u"e0", u"i0", 1}, {u"e1", u"i1", 5}});
    ASSERT_EQ(bag_->SetStringProperty(vqSysAttrTag_DriverVersion0 + 1, u"not a number"), S_OK);
    // Both slots have a version, one a number and the other a string, and the precedences 1 and 5
    // force the exchange that has to read both.
    ASSERT_EQ(bag_->SetUnsignedIntegerProperty(vqSysAttrTag_DriverVersion0, 7), S_OK);
    try {
        CvqUriManager::SortDriverSlots(bag_);
        ADD_FAILURE();
    } catch (long hr) {
        EXPECT_EQ(hr, vqSysErr_PropertyTypeMismatch);
    }
    DWORD version = 0;
    ASSERT_EQ(bag_->GetUnsignedIntegerProperty(vqSysAttrTag_DriverVersion0, &version), S_OK);
    EXPECT_EQ(version, 7u);  // not overwritten by a default
}

TEST_F(DriverSlots, UpdateItemUriStampsTheSortedSlots) {
    Fill({{u"e0", u"dev,0", 1}, {u"e1", u"i1", 5}, {u"e2", u"i/2", 5}});
    ASSERT_EQ(CvqUriManager::UpdateItemUri(CzrSystemUrl(), bag_), S_OK);
    // Slots e1 and e2 share precedence 5 and keep their order, and e0 with 1 goes last. The item
    // names follow the same order and are encoded, so "dev,0" cannot be mistaken for two names.
    EXPECT_EQ(String(vqSysAttrTag_ItemURI), "//localhost/e1,e2,e0/i1,i%2F2,dev%2C0");
    // The item URI is marked changed like any written tag.
    BOOL any = FALSE;
    EXPECT_EQ(bag_->ClearChangedTag(vqSysAttrTag_ItemURI, &any), S_OK);
    // No batch lock is left held.
    EXPECT_EQ(bag_->ReleaseBatchLock(), E_FAIL);

    // Restamped for another system.
    ASSERT_EQ(CvqUriManager::UpdateItemUri(CzrSystemUrl(WideString(u"http://10.1.2.3:81")), bag_), S_OK);
    // The slots are already sorted from the first stamp, so only the system part changes, and the
    // new text replaces the old one entirely.
    EXPECT_EQ(String(vqSysAttrTag_ItemURI), "http://10.1.2.3:81/e1,e2,e0/i1,i%2F2,dev%2C0");
}

// The stamp is the text BuildUri writes for the same system and names, for every kind of
// system URL, and for more slots than a few.
TEST_F(DriverSlots, UpdateItemUriWritesWhatBuildUriWrites) {
    const char16_t* const systems[] = {u"", u"//Other-Host", u"http://h:8080", u"https://h",
                                       u"http://localhost", u"zrsysfile:/c/cfg.xml"};
    // Sorted by precedence these come out as e4, e1, e%2, e3, e0, e5, so all but e3 change their
    // place. The names include an empty item and the three encoded characters. With a single slot
    // only e0 with "a,b" is used.
    const std::vector<Slot> slots = {{u"e0", u"a,b", 1}, {u"e1", u"", 7}, {u"e%2", u"x/y", 3},
                                     {u"e3", u"d", 3},   {u"e4", u"e", 9}, {u"e5", u"%", 0}};
    for (const char16_t* system : systems) {
        for (size_t n : {size_t{1}, slots.size()}) {
            SCOPED_TRACE(Show(system) + " " + std::to_string(n));
            bag_->DeleteAllProperties();
            Fill(std::vector<Slot>(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(n)));
            const CzrSystemUrl url{WideString(system)};
            ASSERT_EQ(CvqUriManager::UpdateItemUri(url, bag_), S_OK);
            Names experts;
            Names items;
            // The names are read after the stamp, when the slots are already in sorted order,
            // because BuildUri does not sort what it is given.
            for (uint32_t i = 0; i < n; ++i) {
                // The names pass through the printable form and back, which leaves them unchanged
                // as long as they are plain ASCII, as all the names above are.
                experts.push_back(WideString(String(vqSysAttrTag_DriverExpertName0 + i).c_str()));
                items.push_back(WideString(String(vqSysAttrTag_DriverItemId0 + i).c_str()));
            }
            WideString built;
            ASSERT_EQ(CvqUriManager::BuildUri(url, experts, items, built), S_OK);
            EXPECT_EQ(String(vqSysAttrTag_ItemURI), Show(built));
        }
    }
}

// Item URIs longer than the room a thread keeps for the next one, between short ones: each
// stamp is whole, whatever the URI before it.
TEST_F(DriverSlots, UpdateItemUriWritesLongAndShortUrisInTurn) {
    // The lengths alternate between URIs that fit the kept room and ones that do not. A short URI
    // after a long one would show leftovers of the longer text, and a long one after a short one
    // would show text cut at the limit. k_KeptUriUnits + 1 passes the limit by the item name
    // alone.
    for (const size_t length : {size_t{5}, CvqUriManager::k_KeptUriUnits * 3, size_t{4},
                                CvqUriManager::k_KeptUriUnits + 1, size_t{2}}) {
        SCOPED_TRACE(length);
        const std::u16string item(length, u'x');
        bag_->DeleteAllProperties();
        Fill({{u"e0", item.c_str(), 1}});
        ASSERT_EQ(CvqUriManager::UpdateItemUri(CzrSystemUrl(), bag_), S_OK);
        EXPECT_EQ(String(vqSysAttrTag_ItemURI), "//localhost/e0/" + std::string(length, 'x'));
    }
}

TEST_F(DriverSlots, UpdateItemUriFailuresLeaveNoLockAndNoStamp) {
    struct Case {
        const char* what;
        // Spoils a freshly filled bag in one respect. The lambdas capture nothing, so they convert
        // to plain function pointers.
        void (*prepare)(IvqSysPropertyBag4*);
        HRESULT result;
    };
    // The bag is filled with precedences 5 and 2, already in order, so most rows fail without any
    // exchange. Errors of the bag come through unchanged, while a count of zero or less gives
    // E_FAIL.
    const Case cases[] = {
        {"no slot count", [](IvqSysPropertyBag4* b) { b->DeleteProperty(vqSysAttrTag_NumberOfDrivers); },
         vqSysErr_PropertyNotFound},
        {"zero slots", [](IvqSysPropertyBag4* b) { b->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, 0); },
         E_FAIL},
        {"negative count",
         [](IvqSysPropertyBag4* b) { b->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, -3); }, E_FAIL},
        {"missing precedence",
         [](IvqSysPropertyBag4* b) { b->DeleteProperty(vqSysAttrTag_DriverPrecedence0 + 1); },
         vqSysErr_PropertyNotFound},
        {"missing alias in an exchange",
         [](IvqSysPropertyBag4* b) {
             // An alias is needed only when its slot is exchanged. Slot 1 therefore also gets
             // precedence 9, above the 5 of slot 0; without that the sort would not come across
             // the missing alias.
             b->DeleteProperty(vqSysAttrTag_DriverUserAlias0 + 1);
             b->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0 + 1, 9);
         },
         vqSysErr_PropertyNotFound},
        {"missing expert name",
         [](IvqSysPropertyBag4* b) { b->DeleteProperty(vqSysAttrTag_DriverExpertName0 + 1); },
         vqSysErr_PropertyNotFound},
        {"missing item id", [](IvqSysPropertyBag4* b) { b->DeleteProperty(vqSysAttrTag_DriverItemId0); },
         vqSysErr_PropertyNotFound},
        {"expert name with a comma",
         [](IvqSysPropertyBag4* b) { b->SetStringProperty(vqSysAttrTag_DriverExpertName0, u"a,b"); }, kBad},
        {"count of another type",
         [](IvqSysPropertyBag4* b) {
             // Deleted first, so that the string is stored as a new property and not set over an
             // integer.
             b->DeleteProperty(vqSysAttrTag_NumberOfDrivers);
             b->SetStringProperty(vqSysAttrTag_NumberOfDrivers, u"2");
         },
         vqSysErr_PropertyTypeMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bag_->DeleteAllProperties();
        Fill({{u"e0", u"i0", 5}, {u"e1", u"i1", 2}});
        c.prepare(bag_);
        EXPECT_EQ(CvqUriManager::UpdateItemUri(CzrSystemUrl(), bag_), c.result);
        // S_FALSE means that the property is absent, so the failure was found before any item URI
        // was stored.
        EXPECT_EQ(bag_->HasProperty(vqSysAttrTag_ItemURI), S_FALSE);
        // Releasing a lock that is not held gives E_FAIL. Any other result would mean that the
        // failing path returned with the batch lock still taken.
        EXPECT_EQ(bag_->ReleaseBatchLock(), E_FAIL);
    }
    EXPECT_EQ(CvqUriManager::UpdateItemUri(CzrSystemUrl(), nullptr), E_POINTER);
    bag_->DeleteAllProperties();
    Fill({{u"e0", u"i0", 5}, {u"e1", u"i1", 2}});
    // The slots are in order here, so the system URL alone causes the failure; BuildUri refuses
    // this form too.
    EXPECT_EQ(CvqUriManager::UpdateItemUri(CzrSystemUrl(WideString(u"//h:1")), bag_), kBad);
    EXPECT_EQ(bag_->HasProperty(vqSysAttrTag_ItemURI), S_FALSE);
}

// A slot array has 4096 elements: a larger count reads no tag of the next attribute.
TEST_F(DriverSlots, CountsBeyondTheLastArrayIndexStopThere) {
    // The highest index is itself valid, so an array has one element more than that: 4096. The
    // count stored below claims one slot beyond it.
    const uint32_t n = CvqUriManager::k_LastSlotIndex + 1;
    ASSERT_EQ(bag_->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, static_cast<LONG>(n + 1)), S_OK);
    for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(bag_->SetStringProperty(vqSysAttrTag_DriverExpertName0 + i, u"e"), S_OK);
        ASSERT_EQ(bag_->SetStringProperty(vqSysAttrTag_DriverItemId0 + i, u"i"), S_OK);
        // Equal precedences mean that no slot is exchanged, so the aliases left out here are never
        // needed.
        ASSERT_EQ(bag_->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0 + i, 3), S_OK);
    }
    // Element 0x1000 of the item ids would be the first expert name, of the expert names the
    // first alias: present, so an unbounded scan would name one slot too many.
    ASSERT_EQ(bag_->SetStringProperty(vqSysAttrTag_DriverUserAlias0, u"alias"), S_OK);
    // Lies one past the last element and is far above the 3 of the real slots. A sort that read it
    // would try to move that slot to the front.
    ASSERT_EQ(bag_->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0 + n, 99), S_OK);

    ASSERT_EQ(CvqUriManager::UpdateItemUri(CzrSystemUrl(), bag_), S_OK);
    CzrBStr uri;
    ASSERT_EQ(bag_->GetStringProperty(vqSysAttrTag_ItemURI, &uri), S_OK);
    const WideString text(uri.get());
    size_t commas = 0;
    for (char16_t u : text) commas += u == u',';
    // A list of n names has n - 1 commas, and the URI holds two lists: 2 * 4095 = 8190. One slot
    // too many would give 8192. The names contain no commas of their own.
    EXPECT_EQ(commas, 2 * (n - 1));
    EXPECT_EQ(String(vqSysAttrTag_DriverExpertName0), "e");  // slot 0 was never exchanged
}

// A reader holding the batch lock sees the slots and the item URI change together.
TEST(UriManagerConcurrency, SlotsAndItemUriChangeTogether) {
    CZRComObject<CvqDynamicPropertyBag>* bag = CvqDynamicPropertyBag::Create();
    ASSERT_EQ(bag->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, 2), S_OK);
    ASSERT_EQ(bag->SetStringProperty(vqSysAttrTag_DriverExpertName0, u"a"), S_OK);
    ASSERT_EQ(bag->SetStringProperty(vqSysAttrTag_DriverItemId0, u"x"), S_OK);
    // The aliases may be empty but must exist, because every round below exchanges the two slots
    // and a missing alias would make the exchange fail.
    ASSERT_EQ(bag->SetStringProperty(vqSysAttrTag_DriverUserAlias0, u""), S_OK);
    ASSERT_EQ(bag->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0, 2), S_OK);
    ASSERT_EQ(bag->SetStringProperty(vqSysAttrTag_DriverExpertName0 + 1, u"b"), S_OK);
    ASSERT_EQ(bag->SetStringProperty(vqSysAttrTag_DriverItemId0 + 1, u"y"), S_OK);
    ASSERT_EQ(bag->SetStringProperty(vqSysAttrTag_DriverUserAlias0 + 1, u""), S_OK);
    ASSERT_EQ(bag->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0 + 1, 1), S_OK);
    // Stamped once before the reader starts, so its first pass already finds a URI that matches
    // the slots.
    ASSERT_EQ(CvqUriManager::UpdateItemUri(CzrSystemUrl(), bag), S_OK);

    std::atomic<bool> done{false};
    std::atomic<int> inconsistent{0};
    std::thread reader([&] {
        auto read = [&](vqSysAttributeTagID tag) {
            CzrBStr s;
            bag->GetStringProperty(tag, &s);
            return Show(WideString(s.get()));
        };
        while (!done.load()) {
            // The lock spans all five reads. With each property read on its own, a stamp could
            // fall between two of them and give a mix of old and new values even when the writer
            // is correct.
            bag->AcquireBatchLock();
            const std::string e0 = read(vqSysAttrTag_DriverExpertName0);
            const std::string i0 = read(vqSysAttrTag_DriverItemId0);
            const std::string e1 = read(vqSysAttrTag_DriverExpertName0 + 1);
            const std::string i1 = read(vqSysAttrTag_DriverItemId0 + 1);
            const std::string uri = read(vqSysAttrTag_ItemURI);
            // Released before the comparison, so the writer waits only for the reads.
            bag->ReleaseBatchLock();
            // Only two states are valid: a with x ahead of b with y, or the reverse. A pair such
            // as a with y would mean that an exchange was seen halfway.
            const bool paired = (e0 == "a" && i0 == "x" && e1 == "b" && i1 == "y") ||
                                (e0 == "b" && i0 == "y" && e1 == "a" && i1 == "x");
            // The URI is rebuilt from the names just read, so a URI that belongs to the other
            // order is counted even when the slots agree with each other.
            if (!paired || uri != "//localhost/" + e0 + "," + e1 + "/" + i0 + "," + i1) ++inconsistent;
        }
    });
    // Each value is higher than all earlier ones, so every round really exchanges the slots: b
    // gets 10 and passes the 2 of a, then a, now last, gets 11 and passes 10. The precedence is
    // set outside the stamp, but the reader does not look at it.
    for (int round = 0; round < 2000; ++round) {
        // Raise the slot now last above the first; the stamp exchanges the two slots.
        bag->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0 + 1, round + 10);
        // EXPECT and not ASSERT: returning from the test here would destroy a thread that is still
        // joinable, which ends the whole program.
        EXPECT_EQ(CvqUriManager::UpdateItemUri(CzrSystemUrl(), bag), S_OK);
    }
    // Must come before the join, since the reader loops until it sees the flag.
    done.store(true);
    reader.join();
    EXPECT_EQ(inconsistent.load(), 0);
    // Only after the join is the reader certain to be finished with the bag, so the last reference
    // can be given up here.
    EXPECT_EQ(bag->Release(), 0u);
}

}  // namespace
