// Binary files opened as files of a shared folder: only a regular file opens, whether read or
// written; a link is not followed, a named pipe not waited for, a directory refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kel/osdep/BinaryFile.h"
#include "kel/osdep/path.h"
#include "tests/support/FileHelpers.h"
#include "tests/support/HostileFiles.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

using testsupport::Host;

WideString W(const std::string& s) {
    return detail::WidePath(s.c_str(), static_cast<size_type>(s.size()));
}

constexpr uint32_t k_Read = BinaryFile::k_Read | BinaryFile::k_RegularOnly;
constexpr uint32_t k_WriteCreate = BinaryFile::k_Write | BinaryFile::k_Create | BinaryFile::k_RegularOnly;

TEST(BinaryFileRegularOnly, OnlyARegularFileOpens) {
    CreateDirectories(W("/c/tmp/"), 0777);
    testsupport::WriteVictim();
    ASSERT_EQ(::symlink(Host(testsupport::k_VictimPath).c_str(), Host("/c/tmp/link").c_str()), 0);
    ASSERT_EQ(::mkfifo(Host("/c/tmp/pipe").c_str(), 0666), 0);
    ASSERT_EQ(::mkdir(Host("/c/tmp/dir").c_str(), 0777), 0);
    // The error of a read and of a write open. A pipe without a reader refuses a non-blocking
    // writer (ENXIO), a directory a writer (EISDIR); what the kernel opens is refused after.
    struct Case {
        const char* path;
        int readError;
        int writeError;
    };
    for (const Case& c : {Case{"/c/tmp/link", ELOOP, ELOOP}, Case{"/c/tmp/pipe", EINVAL, ENXIO},
                          Case{"/c/tmp/dir", EINVAL, EISDIR}}) {
        SCOPED_TRACE(c.path);
        BinaryFile reader(W(c.path), k_Read, 1);
        EXPECT_FALSE(reader.isOpen());
        EXPECT_EQ(errno, c.readError);
        BinaryFile writer(W(c.path), k_WriteCreate, 1);
        EXPECT_FALSE(writer.isOpen());
        EXPECT_EQ(errno, c.writeError);
    }
    EXPECT_EQ(testsupport::ReadHostFile(testsupport::k_VictimPath), testsupport::k_VictimContent);

    // A regular file opens, is written without truncation and read back.
    testsupport::WriteHostFile("/c/tmp/file", "abcdef");
    {
        BinaryFile w(W("/c/tmp/file"), k_WriteCreate);
        EXPECT_EQ(w.write("XY", 2), 2);
    }
    BinaryFile r(W("/c/tmp/file"), k_Read);
    char text[6];
    EXPECT_EQ(r.read(text, 6), 6);
    EXPECT_EQ(std::string(text, 6), "XYcdef");
    // A new file is created.
    BinaryFile created(W("/c/tmp/new"), k_WriteCreate);
    EXPECT_TRUE(created.isOpen());
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
