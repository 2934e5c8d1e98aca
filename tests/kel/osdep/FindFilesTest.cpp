// Directory search with wildcard patterns under this process's controller root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kel/osdep/FindFiles.h"
#include "kel/osdep/OSException.h"
#include "kel/osdep/path.h"
#include "tests/support/FileHelpers.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

using testsupport::WriteHostFile;

WideString W(const std::string& s) {
    return detail::WidePath(s.c_str(), static_cast<size_type>(s.size()));
}

// A directory lists its names in no fixed order, so results are sorted before comparison. The
// order is by byte: "." comes before capitals, and capitals before small letters.
std::vector<std::string> Sorted(const Vector<WideString>& found) {
    std::vector<std::string> r;
    for (const WideString& s : found) r.push_back(detail::NarrowPath(s).c_str());
    std::sort(r.begin(), r.end());
    return r;
}

using Names = std::vector<std::string>;

class FindFilesTest : public ::testing::Test {
protected:
    // The names are chosen to tell rules apart: e.cache is a directory that fits a file pattern,
    // c.cache.bak has the suffix in the middle, and .hidden.cache begins with a dot.
    void SetUp() override {
        CreateDirectories(W("/c/tmp/zrostra/e.cache/"), 0777);
        CreateDirectories(W("/c/tmp/zrostra/sub/"), 0777);
        for (const char* name : {"a.cache", "B.CACHE", "c.cache.bak", "d.txt", ".hidden.cache"}) {
            WriteHostFile(std::string("/c/tmp/zrostra/") + name, "x");
        }
    }
    // Goes through the public search, which returns an empty list for a missing directory.
    // FindWith calls the inner function with explicit option bits, and there the same failure
    // throws.
    Names Find(const std::string& pattern) {
        Vector<WideString> out;
        FindFilesContext context;
        FindFiles(out, context, W(pattern));
        return Sorted(out);
    }
    Names FindWith(const std::string& pattern, uint32_t options) {
        Vector<WideString> out;
        FindFilesImpl(out, W(pattern), options, false);
        return Sorted(out);
    }
};

TEST_F(FindFilesTest, StarSuffixMatchesInAnyLetterCase) {
    // c.cache.bak is absent because the pattern must match up to the end of the name. The
    // directory e.cache is listed like a file, without a trailing separator.
    EXPECT_EQ(Find("/c/tmp/zrostra/*.cache"), (Names{"/c/tmp/zrostra/.hidden.cache", "/c/tmp/zrostra/B.CACHE",
                                                     "/c/tmp/zrostra/a.cache", "/c/tmp/zrostra/e.cache"}));
    EXPECT_EQ(Find("/c/tmp/zrostra/?.TXT"), (Names{"/c/tmp/zrostra/d.txt"}));
    // A backslash separates as well.
    EXPECT_EQ(Find("/c/tmp/zrostra\\d*"), (Names{"/c/tmp/zrostra/d.txt"}));
}

TEST_F(FindFilesTest, AppendsToTheList) {
    Vector<WideString> out;
    // An entry already in the list has to survive the search.
    out.push_back(W("first"));
    FindFilesContext context;
    FindFiles(out, context, W("/c/tmp/zrostra/d.*"));
    EXPECT_EQ(Sorted(out), (Names{"/c/tmp/zrostra/d.txt", "first"}));
}

TEST_F(FindFilesTest, NothingForATrailingSeparatorOrAMissingDirectory) {
    // Nothing follows the last separator, so there is no name pattern to match; the directory
    // itself is not returned.
    EXPECT_TRUE(Find("/c/tmp/zrostra/").empty());
    EXPECT_TRUE(Find("/c/tmp/zrostra\\").empty());
    EXPECT_TRUE(Find("/c/tmp/missing/*").empty());
    try {
        Vector<WideString> out;
        FindFilesImpl(out, W("/c/tmp/missing/*"), 0, false);
        ADD_FAILURE() << "no exception";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.whatcode(), ENOENT);
        EXPECT_STREQ(e.file(), "zr/kel/osdep/FindFiles");
        EXPECT_EQ(e.line(), 303);
    }
}

TEST_F(FindFilesTest, OptionBits) {
    // Without bit 1, names beginning with "." are left out.
    EXPECT_EQ(FindWith("/c/tmp/zrostra/*.cache", 0),
              (Names{"/c/tmp/zrostra/B.CACHE", "/c/tmp/zrostra/a.cache", "/c/tmp/zrostra/e.cache"}));
    // Directories found under this option carry a trailing "/", and the plain files are dropped.
    EXPECT_EQ(FindWith("/c/tmp/zrostra/*", k_FindDirectoriesOnly),
              (Names{"/c/tmp/zrostra/e.cache/", "/c/tmp/zrostra/sub/"}));
    // The two dot entries are added although "s*" doesn't match them, and they get no trailing
    // "/".
    EXPECT_EQ(FindWith("/c/tmp/zrostra/s*", k_FindDirectoriesOnly | k_FindAppendDotEntries),
              (Names{"/c/tmp/zrostra/.", "/c/tmp/zrostra/..", "/c/tmp/zrostra/sub/"}));
    // "." and ".." are never listed from the directory itself.
    EXPECT_EQ(FindWith("/c/tmp/zrostra/.*", k_FindKeepDotNames), (Names{"/c/tmp/zrostra/.hidden.cache"}));
}

TEST_F(FindFilesTest, RootAndCurrentDirectory) {
    // The directory part is the root alone; the result must be "/c", not "//c".
    EXPECT_EQ(FindWith("/c*", 0), (Names{"/c"}));

    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // A pattern without a directory searches the current one, so the test moves there. chdir is a
    // direct system call and needs the host's path, not the controller's.
    ASSERT_EQ(::chdir(testsupport::Host("/c/tmp/zrostra").c_str()), 0);
    const Names found = Find("*.txt");
    // The old directory is restored before the result is checked, because the setting is shared by
    // the whole process and later tests would inherit it.
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(found, (Names{"./d.txt"}));
}

TEST(MatchWildcardNoCase, Table) {
    // In "a*b*c" against "abcb", the c fits at the third character but a "b" remains, and no later
    // c exists, so the match fails. A "?" needs exactly one character, while "*" also accepts
    // none.
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "", true},
        {"a?", "a", false},
        {"A*B", "axxb", true},
        {"*.cache", "X.CACHE", true},
        {"?", "", false},
        {"", "", true},
        {"", "a", false},
        {"a*b*c", "abbbc", true},
        {"a*b*c", "abcb", false},
        {"**", "x", true},
        {"*a", "bab", false},
        {"*b", "bab", true},
        {"a?c", "AbC", true},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"*x*", "abxcd", true},
        {"\xC3\xA9", "\xC3\x89", false},  // letters beyond ASCII keep their case
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchWildcardNoCase(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
    }
    // A null pointer counts as an empty string, so null matches null, and "*" matches a null name.
    EXPECT_TRUE(MatchWildcardNoCase(nullptr, nullptr));
    EXPECT_TRUE(MatchWildcardNoCase("*", nullptr));
    // Many stars against a long name that never matches stay fast.
    const std::string name(5000, 'a');
    // The name holds no "b", so every attempt fails at the end. Trying all positions for each star
    // would take on the order of 5000 to the power of the star count; returning only to the latest
    // star keeps the work near pattern length times name length.
    EXPECT_FALSE(MatchWildcardNoCase("*a*a*a*a*a*a*a*a*a*a*b", name.c_str()));
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
