// Checked 32-bit size arithmetic and the narrowing cast.
#include <gtest/gtest.h>

#include "kel/Memory.h"
#include "kel/NumericCast.h"
#include "kel/SafeInteger.h"

namespace zr {
namespace kel {
namespace {

// Runs f, which must throw OutOfRange with the given stamp.
template <class F>
void ExpectOutOfRange(F f, const char* file, int32_t line) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const exception::OutOfRange& e) {
        EXPECT_STREQ(e.what(), "Out of range");
        EXPECT_STREQ(e.file(), file);
        EXPECT_EQ(e.line(), line);
    }
}

TEST(SafeInteger, ResultsThatFit) {
    EXPECT_EQ(SafeAdd(0xFFFFFFFEu, 1u), 0xFFFFFFFFu);
    EXPECT_EQ(SafeMultiply(0x7FFFFFFFu, 2u), 0xFFFFFFFEu);
    EXPECT_EQ(SafeTwice(0x7FFFFFFFu), 0xFFFFFFFEu);
    EXPECT_EQ(SafeMultiply(0u, 0xFFFFFFFFu), 0u);
}

TEST(SafeInteger, OverflowsThrowWithTheirLine) {
    ExpectOutOfRange([] { SafeAdd(0xFFFFFFFFu, 1u); }, "zr/kel/SafeInteger", 125);
    ExpectOutOfRange([] { SafeMultiply(0x10000u, 0x10000u); }, "zr/kel/SafeInteger", 163);
    ExpectOutOfRange([] { SafeTwice(0x80000000u); }, "zr/kel/SafeInteger", 194);
    ExpectOutOfRange([] { SafeSize(0x100000000ull); }, "zr/kel/SafeInteger", 125);
}

TEST(NumericCast, NarrowsToSigned32) {
    EXPECT_EQ(NumericCastToInt32(0x7FFFFFFFu), 0x7FFFFFFF);
    ExpectOutOfRange([] { NumericCastToInt32(0x80000000u); }, "zr/kel/NumericCast", 112);
}

TEST(Allocation, WrappersFollowTheHeap) {
    void* p = allocate(16);
    ASSERT_NE(p, nullptr);
    p = reallocate(p, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_NO_THROW(reallocate(p, 0));  // frees the block; a null result for size 0 is no failure
    deallocate(nullptr);
    EXPECT_THROW(allocate(~size_t(0) / 2), std::bad_alloc);
    EXPECT_EQ(allocateNoThrow(~size_t(0) / 2), nullptr);
}

}  // namespace
}  // namespace kel
}  // namespace zr
