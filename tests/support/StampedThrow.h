// Expecting an exception of the library's family stamped with the source unit and line of its
// throw site.
#ifndef ZR_TESTS_SUPPORT_STAMPEDTHROW_H
#define ZR_TESTS_SUPPORT_STAMPEDTHROW_H

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace zr {
namespace testsupport {

// Runs f, expecting it to throw E stamped with `file` and `line`.
template <class E, class F>
void ExpectThrowStamped(F f, const char* file, int32_t line) {
    try {
        f();
        ADD_FAILURE() << "no exception (line " << line << ")";
    } catch (const E& e) {
        ASSERT_NE(e.file(), nullptr);
        EXPECT_STREQ(e.file(), file);
        EXPECT_EQ(e.line(), line);
    }
}

// The same, handing back the caught copy for further checks; when nothing is thrown the
// failure is recorded and the test ends with a std::runtime_error.
template <class E, class F>
E CatchStamped(F f, const char* file, int32_t line) {
    try {
        f();
    } catch (const E& e) {
        EXPECT_STREQ(e.file(), file);
        EXPECT_EQ(e.line(), line);
        return e;
    }
    ADD_FAILURE() << "no exception (line " << line << ")";
    throw std::runtime_error("no exception");
}

}  // namespace testsupport
}  // namespace zr

#endif  // ZR_TESTS_SUPPORT_STAMPEDTHROW_H
