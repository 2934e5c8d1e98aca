// Wide to narrow text: the fallback this platform runs by default (units above 0xFF become
// '?'), and the kernel conversion's results and failures through a fake defined in the
// symbol table.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kel/Exception.h"
#include "kel/osdep/OSException.h"
#include "kel/osdep/RTSymbolLoaderTesting.h"
#include "kel/osdep/WideToAnsi.h"
#include "platform/SymbolTableTesting.h"
#include "tests/support/StampedThrow.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

const char* const k_File = "zr/kel/osdep/WideToAnsi";

// Runs f, which must throw E stamped with the conversion unit and `line`; the caught copy.
template <class E>
E ExpectThrow(const std::function<void()>& f, int32_t line) {
    return testsupport::CatchStamped<E>(f, k_File, line);
}

struct Converted {
    size_type count;
    std::string bytes;  // what was written before the output end
};

// Converts `units` into a buffer of `capacity` bytes pre-filled with 0x5A.
Converted Convert(const std::u16string& units, const char* locale, size_t capacity) {
    std::vector<char> buffer(capacity + 1, 'Z');
    char* outputEnd = buffer.data() + capacity;
    const size_type n =
        WideToAnsi(units.data(), units.data() + units.size(), locale, buffer.data(), outputEnd);
    EXPECT_EQ(buffer[capacity], 'Z') << "written past the output";
    return {n, std::string(buffer.data(), outputEnd)};
}

TEST(WideToAnsiFallback, UnitsUpToFFKeepTheirValueOthersBecomeQuestionMarks) {
    struct Case {
        std::u16string units;
        const char* locale;
        std::string bytes;
    } const cases[] = {
        {u"\x0041\x00E9\x20AC", "", "\x41\xE9\x3F"},
        {u"\x00FF\x0100\xD83D\xDE00", nullptr, "\xFF???"},
        {std::u16string(u"a\0b", 3), "US-ASCII", std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        const Converted r = Convert(c.units, c.locale, c.units.size());
        EXPECT_EQ(r.count, c.units.size());
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(WideToAnsiLength(c.units.data(), c.units.data() + c.units.size(), c.locale),
                  c.units.size());
    }
}

TEST(WideToAnsiFallback, EmptySourceWritesNothing) {
    const Converted r = Convert(u"", "de_DE", 4);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.bytes, "");
    const char16_t* text = u"x";
    EXPECT_EQ(WideToAnsiLength(text, text, ""), 0u);
}

TEST(WideToAnsiFallback, OtherLocalesAndShortOutputsThrow) {
    ExpectThrow<exception::InvalidLocale>([] { Convert(u"\x0041\x00E9\x20AC", "de_DE", 3); }, 104);
    errno = 0;
    const PosixError e = ExpectThrow<PosixError>([] { Convert(u"abc", "", 2); }, 112);
    EXPECT_EQ(e.whatcode(), ERANGE) << "a failure never reads as success";
    EXPECT_NE(e.getErrorCode(), 0);
}

// A stand-in for the kernel function: every unit becomes two bytes, '#' and the low byte, so
// the counts it reports differ from the source length. It records its arguments.
struct Call {
    uint32_t codePage;
    uint32_t flags;
    std::u16string source;
    bool nullOutput;
    int32_t capacity;
    const char* defaultChar;
    int32_t* usedDefault;
};
std::vector<Call> g_calls;
int32_t g_forcedResult = -1;  // >= 0: returned as is, with errno EILSEQ

int32_t FakeWideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* source, int32_t length,
                                char* output, int32_t capacity, const char* defaultChar,
                                int32_t* usedDefault) {
    g_calls.push_back({codePage, flags, std::u16string(source, length), output == nullptr, capacity,
                       defaultChar, usedDefault});
    if (g_forcedResult >= 0) {
        errno = EILSEQ;
        return g_forcedResult;
    }
    const int32_t needed = 2 * length;
    if (output == nullptr) return needed;
    if (capacity < needed) {
        errno = ERANGE;
        return 0;
    }
    for (int32_t i = 0; i < length; ++i) {
        *output++ = '#';
        *output++ = static_cast<char>(source[i] & 0xFF);
    }
    return needed;
}

class WideToAnsiKernel : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_forcedResult = -1;
        platform::DefineSymbolForTesting("WideCharToMultiByte",
                                         reinterpret_cast<void*>(&FakeWideCharToMultiByte));
        LookUpKernelFunctionsAgainForTesting();
    }
    void TearDown() override {
        platform::ResetSymbolsForTesting();
        LookUpKernelFunctionsAgainForTesting();
    }
};

TEST_F(WideToAnsiKernel, ConvertsThroughTheKernelWithItsArguments) {
    const std::u16string text = u"A\x20AC";
    char buffer[8] = {};
    char* outputEnd = buffer + 8;
    EXPECT_EQ(WideToAnsi(text.data(), text.data() + text.size(), "de_DE", 1252, buffer, outputEnd), 4u);
    EXPECT_EQ(outputEnd, buffer + 4);
    EXPECT_EQ(std::string(buffer, outputEnd), "#A#\xAC");
    EXPECT_EQ(WideToAnsiLength(text.data(), text.data() + text.size(), ""), 4u);

    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].codePage, 1252u);
    EXPECT_EQ(g_calls[0].flags, 0u);
    EXPECT_EQ(g_calls[0].source, text);
    EXPECT_FALSE(g_calls[0].nullOutput);
    EXPECT_EQ(g_calls[0].capacity, 8);
    EXPECT_EQ(g_calls[0].defaultChar, nullptr);
    EXPECT_EQ(g_calls[0].usedDefault, nullptr);
    // The length asks with no output; the form without a code page passes 0.
    EXPECT_EQ(g_calls[1].codePage, 0u);
    EXPECT_TRUE(g_calls[1].nullOutput);
    EXPECT_EQ(g_calls[1].capacity, 0);

    const char16_t* empty = u"";
    outputEnd = buffer + 8;
    EXPECT_EQ(WideToAnsi(empty, empty, "", buffer, outputEnd), 0u);
    EXPECT_EQ(g_calls.size(), 2u) << "an empty source never reaches the kernel";
}

TEST_F(WideToAnsiKernel, KernelFailuresThrowItsErrno) {
    const std::u16string text = u"abc";
    char buffer[8] = {};
    char* outputEnd = buffer + 5;  // too small: the fake fails with ERANGE
    PosixError e = ExpectThrow<PosixError>(
        [&] { WideToAnsi(text.data(), text.data() + text.size(), "", buffer, outputEnd); }, 178);
    EXPECT_EQ(e.whatcode(), ERANGE);
    EXPECT_EQ(outputEnd, buffer + 5);

    g_forcedResult = 0;
    e = ExpectThrow<PosixError>([&] { WideToAnsiLength(text.data(), text.data() + text.size(), ""); }, 151);
    EXPECT_EQ(e.whatcode(), EILSEQ);

    // A count beyond the room it was given is not trusted.
    g_forcedResult = 6;
    outputEnd = buffer + 5;
    ExpectThrow<PosixError>(
        [&] { WideToAnsi(text.data(), text.data() + text.size(), "", buffer, outputEnd); }, 178);
    EXPECT_EQ(outputEnd, buffer + 5);
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
