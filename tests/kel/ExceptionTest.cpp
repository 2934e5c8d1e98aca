// Texts, codes and stamps of the exception family.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kel/Exception.h"
#include "kel/osdep/OSException.h"
#include "vqSysTypes.h"

namespace zr {
namespace kel {
namespace {

using namespace exception;

// Checks what the exception classes report through what(), getErrorCode(), file() and line(). A
// table of rows, each pointing at a default-constructed object, covers the classes with a fixed
// text, and the later tests cover messages, copying and the errno-based osdep classes. The rows
// hold plain pointers, so the objects have to outlive the table. Codes are kept as uint32_t
// because values such as 0x8ABC7007 have the top bit set.
struct FixedCase {
    const char* name;
    const Exception* e;
    const char* text;
    uint32_t code;
};

TEST(Exception, FixedTextsAndCodes) {
    const Exception base;
    const OutOfRange outOfRange;
    const ObjectAlreadyExists exists;
    const InvalidOperation invalidOp;
    const InvalidArgument invalidArg;
    const DeserializationError deser;
    const BufferOverflow overflow;
    const FileAlreadyExists fileExists;
    const InvalidLocale locale;
    const InvalidSequence sequence;
    const UnableToConvert convert;
    const NotImplemented notImpl;
    const osdep::NotResolvedException notResolved;
    const FixedCase cases[] = {
        {"Exception", &base, "unspecified exception", 0xFFFFFFFFu},
        {"OutOfRange", &outOfRange, "Out of range", 0x8ABC7007u},
        {"ObjectAlreadyExists", &exists, "Object already exists", 0x8ABC7009u},
        {"InvalidOperation", &invalidOp, "Invalid operation", 0x8ABC700Eu},
        {"InvalidArgument", &invalidArg, "Invalid argument(s)", 0x8ABC700Fu},
        {"DeserializationError", &deser, "Failed to deserialize", 0x8ABC7014u},
        {"BufferOverflow", &overflow, "Buffer overflowed", 0x8ABC7017u},
        {"FileAlreadyExists", &fileExists, "File already exists", 0x8ABC701Bu},
        {"InvalidLocale", &locale, "Invalid locale", 0x8ABC7024u},
        {"InvalidSequence", &sequence, "Invalid UTF8 encoding sequence", 0x8ABC7030u},
        {"UnableToConvert", &convert, "Unable to convert.", 0x8ABC7034u},
        {"NotImplemented", &notImpl, "Not implemented", 0x80004001u},
        {"NotResolvedException", &notResolved, "Not able to resolve the network name or address", 0xFFFFFFFFu},
    };
    for (const FixedCase& c : cases) {
        EXPECT_STREQ(c.e->what(), c.text) << c.name;
        EXPECT_EQ(static_cast<uint32_t>(c.e->getErrorCode()), c.code) << c.name;
        EXPECT_EQ(c.e->line(), 0) << c.name;
        EXPECT_EQ(c.e->file(), nullptr) << c.name;
    }
    EXPECT_EQ(notImpl.getErrorCode(), E_NOTIMPL);
}

TEST(Exception, MessageClassesKeepTheirPrefixAndInheritTheirCode) {
    try {
        // Throw puts the file and line given here on the exception. Catching it as OutOfRange also
        // proves that handlers for the plain class receive the variant with a message.
        Throw(OutOfRange2("String offset out of range"), "zr/kel/StringBase", 1355);
    } catch (const OutOfRange& e) {
        EXPECT_STREQ(e.what(), "Out of range: String offset out of range");
        EXPECT_EQ(static_cast<uint32_t>(e.getErrorCode()), 0x8ABC7007u);
        EXPECT_STREQ(e.file(), "zr/kel/StringBase");
        EXPECT_EQ(e.line(), 1355);
    }
    // The prefix differs from that of OutOfRange2 but the code is the same, so the code alone does
    // not tell the two apart.
    const BoundExceeded2 bound("Resulting string too large");
    EXPECT_STREQ(bound.what(), "A request was made that would exceed the bounds: Resulting string too large");
    EXPECT_EQ(static_cast<uint32_t>(bound.getErrorCode()), 0x8ABC7007u);
    // This class adds no prefix: the caller's text is the whole message.
    const AccessDenied denied("Access denied: /c/tmp/x");
    EXPECT_STREQ(denied.what(), "Access denied: /c/tmp/x");
    EXPECT_EQ(static_cast<uint32_t>(denied.getErrorCode()), 0x8ABC7019u);
}

TEST(Exception, CopiesOwnTheirMessage) {
    AccessDenied copy("x");
    {
        // The original is destroyed before the copy is read, so an assignment that kept only a
        // pointer to its text would leave what() dangling. The stamp has to travel with the text.
        AccessDenied original("Access denied: /a");
        original.stamp("zr/kel/osdep/path", 7);
        copy = original;
    }
    EXPECT_STREQ(copy.what(), "Access denied: /a");
    EXPECT_EQ(copy.line(), 7);
}

TEST(Exception, PosixErrorCodes) {
    struct {
        int32_t code;
        int32_t expected;
    } cases[] = {{2, 7}, {0, 0}, {13, 42}, {28, 42}};
    // Code 2 becomes 7 and 0 stays 0, while 13 and 28 both become 42. The number passed in remains
    // available from whatcode().
    for (const auto& c : cases) {
        const osdep::PosixError e("text", c.code);
        EXPECT_EQ(e.getErrorCode(), c.expected) << c.code;
        EXPECT_EQ(e.whatcode(), c.code);
        EXPECT_STREQ(e.what(), "text");
    }
    const osdep::OSException os("os", 5);
    EXPECT_EQ(os.getErrorCode(), 42);
    EXPECT_EQ(os.whatcode(), 5);
}

TEST(Exception, PosixErrorTakesTheCurrentErrno) {
    // Set errno directly before the constructor, since a library call in between could change it.
    errno = ENOENT;
    const osdep::PosixError e;
    EXPECT_EQ(e.whatcode(), ENOENT);
    EXPECT_EQ(e.getErrorCode(), 7);
    EXPECT_EQ(std::string(e.what()), std::string(std::strerror(ENOENT)));
}

}  // namespace
}  // namespace kel
}  // namespace zr
