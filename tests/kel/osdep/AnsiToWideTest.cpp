// Narrow to wide text: the byte-for-byte fallback this platform runs by default, and the
// kernel conversion's results and failures through a fake defined in the symbol table.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kel/Exception.h"
#include "kel/osdep/AnsiToWide.h"
#include "kel/osdep/OSException.h"
#include "kel/osdep/RTSymbolLoaderTesting.h"
#include "platform/SymbolTableTesting.h"
#include "tests/support/StampedThrow.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

const char* const k_File = "zr/kel/osdep/AnsiToWide";

// Runs f, which must throw E stamped with the conversion unit and `line`; the caught copy.
template <class E>
E ExpectThrow(const std::function<void()>& f, int32_t line) {
    return testsupport::CatchStamped<E>(f, k_File, line);
}

struct Converted {
    size_type count;
    std::u16string units;  // what was written before the output end
};

// Converts `bytes` into a buffer of `capacity` units pre-filled with 0xBEEF.
Converted Convert(const std::string& bytes, const char* locale, size_t capacity) {
    std::vector<char16_t> buffer(capacity + 1, u'\xBEEF');
    char16_t* outputEnd = buffer.data() + capacity;
    const size_type n =
        AnsiToWide(bytes.data(), bytes.data() + bytes.size(), locale, buffer.data(), outputEnd);
    EXPECT_EQ(buffer[capacity], u'\xBEEF') << "written past the output";
    return {n, std::u16string(buffer.data(), outputEnd)};
}

TEST(AnsiToWideFallback, EachByteBecomesTheUnitOfItsValue) {
    struct Case {
        std::string bytes;
        const char* locale;
        std::u16string units;
    } const cases[] = {
        {"\x41\xE9", "", u"\x0041\x00E9"},
        {"\xFF\x80\x7F", nullptr, u"\x00FF\x0080\x007F"},
        {std::string("a\0b", 3), "US-ASCII", std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        const Converted r = Convert(c.bytes, c.locale, c.bytes.size());
        EXPECT_EQ(r.count, c.bytes.size());
        EXPECT_EQ(r.units, c.units);
        EXPECT_EQ(AnsiToWideLength(c.bytes.data(), c.bytes.data() + c.bytes.size(), c.locale),
                  c.bytes.size());
    }
}

TEST(AnsiToWideFallback, EmptySourceWritesNothing) {
    const Converted r = Convert("", "de_DE", 4);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.units, u"");
    const char* text = "x";
    EXPECT_EQ(AnsiToWideLength(text, text, ""), 0u);
}

TEST(AnsiToWideFallback, OtherLocalesAndShortOutputsThrow) {
    ExpectThrow<exception::InvalidLocale>([] { Convert("abc", "de_DE", 3); }, 103);
    errno = 0;
    const PosixError e = ExpectThrow<PosixError>([] { Convert("abc", "", 2); }, 111);
    EXPECT_EQ(e.whatcode(), ERANGE) << "a failure never reads as success";
    EXPECT_NE(e.getErrorCode(), 0);
}

// A stand-in for the kernel function: every byte but '-' becomes one unit (0x100 + byte), so
// the counts it reports differ from the source length. It records its arguments.
struct Call {
    uint32_t codePage;
    uint32_t flags;
    std::string source;
    bool nullOutput;
    int32_t capacity;
    int32_t last;
};
std::vector<Call> g_calls;
int32_t g_forcedResult = -1;  // >= 0: returned as is, with errno EILSEQ

int32_t FakeMultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* source, int32_t length,
                                char16_t* output, int32_t capacity, int32_t last) {
    g_calls.push_back({codePage, flags, std::string(source, length), output == nullptr, capacity, last});
    if (g_forcedResult >= 0) {
        errno = EILSEQ;
        return g_forcedResult;
    }
    int32_t needed = 0;
    for (int32_t i = 0; i < length; ++i) needed += source[i] != '-';
    if (output == nullptr) return needed;
    if (capacity < needed) {
        errno = ERANGE;
        return 0;
    }
    for (int32_t i = 0; i < length; ++i) {
        if (source[i] != '-')
            *output++ = static_cast<char16_t>(0x100 + static_cast<unsigned char>(source[i]));
    }
    return needed;
}

class AnsiToWideKernel : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_forcedResult = -1;
        platform::DefineSymbolForTesting("MultiByteToWideChar",
                                         reinterpret_cast<void*>(&FakeMultiByteToWideChar));
        LookUpKernelFunctionsAgainForTesting();
    }
    void TearDown() override {
        platform::ResetSymbolsForTesting();
        LookUpKernelFunctionsAgainForTesting();
    }
};

TEST_F(AnsiToWideKernel, ConvertsThroughTheKernelWithItsArguments) {
    const std::string text = "a-\xE9";
    char16_t buffer[8] = {};
    char16_t* outputEnd = buffer + 8;
    EXPECT_EQ(AnsiToWide(text.data(), text.data() + text.size(), "de_DE", 65001, buffer, outputEnd), 2u);
    EXPECT_EQ(outputEnd, buffer + 2);
    EXPECT_EQ(std::u16string(buffer, outputEnd), u"\x0161\x01E9");
    EXPECT_EQ(AnsiToWideLength(text.data(), text.data() + text.size(), ""), 2u);

    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].codePage, 65001u);
    EXPECT_EQ(g_calls[0].flags, 0u);
    EXPECT_EQ(g_calls[0].source, text);
    EXPECT_FALSE(g_calls[0].nullOutput);
    EXPECT_EQ(g_calls[0].capacity, 8);
    EXPECT_EQ(g_calls[0].last, -1);
    // The length asks with no output; the form without a code page passes 0.
    EXPECT_EQ(g_calls[1].codePage, 0u);
    EXPECT_TRUE(g_calls[1].nullOutput);
    EXPECT_EQ(g_calls[1].capacity, 0);

    const char* empty = "";
    outputEnd = buffer + 8;
    EXPECT_EQ(AnsiToWide(empty, empty, "", buffer, outputEnd), 0u);
    EXPECT_EQ(g_calls.size(), 2u) << "an empty source never reaches the kernel";
}

TEST_F(AnsiToWideKernel, KernelFailuresThrowItsErrno) {
    const std::string text = "abc";
    char16_t buffer[4] = {};
    char16_t* outputEnd = buffer + 2;  // too small: the fake fails with ERANGE
    PosixError e = ExpectThrow<PosixError>(
        [&] { AnsiToWide(text.data(), text.data() + text.size(), "", buffer, outputEnd); }, 173);
    EXPECT_EQ(e.whatcode(), ERANGE);
    EXPECT_EQ(outputEnd, buffer + 2);

    g_forcedResult = 0;
    e = ExpectThrow<PosixError>([&] { AnsiToWideLength(text.data(), text.data() + text.size(), ""); }, 142);
    EXPECT_EQ(e.whatcode(), EILSEQ);

    // A count beyond the room it was given is not trusted.
    g_forcedResult = 3;
    outputEnd = buffer + 2;
    ExpectThrow<PosixError>(
        [&] { AnsiToWide(text.data(), text.data() + text.size(), "", buffer, outputEnd); }, 173);
    EXPECT_EQ(outputEnd, buffer + 2);
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
