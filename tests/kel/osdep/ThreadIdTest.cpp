/*
 * Checks that the current thread id is the kernel's own id for the calling thread, and that its
 * text form is plain upper-case hexadecimal with no prefix or padding.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "kel/osdep/ThreadId.h"

namespace {

using zr::kel::NarrowString;
using zr::kel::osdep::GetCurrentThreadId;
using zr::kel::osdep::ThreadIdToString;

TEST(ThreadId, IsTheHostThreadIdOfTheCaller) {
    EXPECT_EQ(GetCurrentThreadId(), static_cast<uint32_t>(::gettid()));
    uint32_t other = 0;
    // join() returns after the thread has finished, so other can be read without an atomic.
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, GetCurrentThreadId());
}

TEST(ThreadId, TextIsUpperCaseHexadecimalWithoutLeadingZeros) {
    const struct {
        uint32_t id;
        const char* text;
    } cases[] = {
        {0x1, "1"}, {0xF, "F"}, {0x1A2B, "1A2B"}, {0x00ABCDEFu, "ABCDEF"}, {0xFFFFFFFFu, "FFFFFFFF"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(NarrowString(ThreadIdToString(c.id)).c_str(), c.text) << c.id;
    }
}

}  // namespace
