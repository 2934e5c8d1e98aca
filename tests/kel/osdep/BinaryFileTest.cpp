// Binary files: opening with the mode bits, the retrying read and write loops, and the
// length-prefixed blocks, including damaged files.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "kel/AutoBuffer.h"
#include "kel/osdep/BinaryFile.h"
#include "kel/osdep/OSException.h"
#include "kel/osdep/path.h"
#include "tests/support/FileHelpers.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

using testsupport::Host;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

// The tests name a file in two ways: through W for the classes under test, and through Host or the
// host-file helpers to prepare or check the same file from outside.
WideString W(const std::string& s) {
    return detail::WidePath(s.c_str(), static_cast<size_type>(s.size()));
}

constexpr uint32_t k_WriteCreate = BinaryFile::k_Write | BinaryFile::k_Create;  // the plug-in cache's 0x12

// Seeking by 0 from the current place reports the kernel's own offset without moving it, so a
// failed call that left the file displaced shows up here.
off_t Position(const BinaryFile& f) {
    return ::lseek(f.descriptor(), 0, SEEK_CUR);
}

// Takes the length from the buffer, not from a terminator, so zero bytes are compared too.
std::string Bytes(const AutoBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The length comes from strlen, so a text with a zero byte would be cut there; contents with zero
// bytes go through write() with an explicit size instead.
ByteView View(const char* text) {
    return ByteView(reinterpret_cast<const uint8_t*>(text), static_cast<size_type>(std::strlen(text)));
}

class BinaryFileTest : public ::testing::Test {
protected:
    void SetUp() override { CreateDirectories(W("/c/tmp/"), 0777); }
};

TEST_F(BinaryFileTest, BlocksRoundTrip) {
    {
        BinaryFile f(W("/c/tmp/blocks"), k_WriteCreate);
        // The result counts the 4-byte length prefix: 4 + 5 = 9 for "hello". An empty block still
        // takes its 4 prefix bytes.
        EXPECT_EQ(f.writeBlock(View("hello"), false), 9);
        EXPECT_EQ(f.writeBlock(View(""), false), 4);
        EXPECT_EQ(f.writeBlock(View("xy"), true), 6);
    }
    // Each prefix is little-endian, lowest byte first, and the blocks follow each other without
    // padding: 9 + 4 + 6 = 19 bytes. The explicit 19 keeps the string from ending at the first
    // zero byte.
    EXPECT_EQ(ReadHostFile("/c/tmp/blocks"),
              std::string("\x05\x00\x00\x00hello\x00\x00\x00\x00\x02\x00\x00\x00xy", 19));

    BinaryFile f(W("/c/tmp/blocks"), BinaryFile::k_Read);
    AutoBuffer buffer;
    // Three bytes already in the buffer show that readBlock appends to the content instead of
    // replacing it.
    buffer.extend(3);
    std::memcpy(buffer.data(), "pre", 3);
    EXPECT_EQ(f.readBlock(buffer, false), 9);
    EXPECT_EQ(Bytes(buffer), "prehello");
    // An empty block returns 4 and adds nothing, which keeps it distinct from the -1 at the end of
    // the file.
    EXPECT_EQ(f.readBlock(buffer, false), 4);
    EXPECT_EQ(Bytes(buffer), "prehello");
    EXPECT_EQ(f.readBlock(buffer, true), 6);
    EXPECT_EQ(Bytes(buffer), "prehelloxy");
    // At the end of the file: nothing more.
    EXPECT_EQ(f.readBlock(buffer, false), -1);
    EXPECT_EQ(Position(f), 19);
}

// A damaged block leaves the position and the buffer as they were before the call.
TEST_F(BinaryFileTest, DamagedBlocksAreRefused) {
    // Little-endian lengths against the bytes that follow: 0A asks for 10 where 3 remain, F0 FF FF
    // 7F is 0x7FFFFFF0 and still positive as a signed 32-bit value, FF FF FF FF is not, and 04
    // asks for just one byte too many. The literals are split before "abc" because a, b and c are
    // hex digits and would otherwise extend the \x00 or \xFF escape.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"truncated length", std::string("\x05\x00", 2)},
        {"length past the end", std::string("\x0A\x00\x00\x00"
                                            "abc",
                                            7)},
        {"huge length", std::string("\xF0\xFF\xFF\x7F"
                                    "abc",
                                    7)},
        {"length above 2^31", std::string("\xFF\xFF\xFF\xFF"
                                          "abc",
                                          7)},
        {"length one past the end", std::string("\x04\x00\x00\x00"
                                                "abc",
                                                7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Creates the file first, because the writer below opens it without k_Create.
        WriteHostFile("/c/tmp/damaged", "");
        {
            BinaryFile w(W("/c/tmp/damaged"), BinaryFile::k_Write | BinaryFile::k_Truncate);
            ASSERT_EQ(w.writeBlock(View("ok"), false), 6);
            // Plain write adds no prefix, so the damaged bytes stand in the file exactly as
            // listed, starting at offset 6 after the good block.
            ASSERT_EQ(w.write(c.content.data(), static_cast<size_type>(c.content.size())),
                      static_cast<int32_t>(c.content.size()));
        }
        BinaryFile f(W("/c/tmp/damaged"), BinaryFile::k_Read);
        AutoBuffer buffer;
        ASSERT_EQ(f.readBlock(buffer, false), 6);
        // Taken after the good block, so that any growth seen later can only come from the refused
        // one.
        const size_type capacity = buffer.capacity();
        EXPECT_EQ(f.readBlock(buffer, false), -1);
        EXPECT_EQ(Position(f), 6);
        EXPECT_EQ(Bytes(buffer), "ok");
        // Refused before anything was allocated for it.
        EXPECT_EQ(buffer.capacity(), capacity);
    }
}

TEST_F(BinaryFileTest, ReadPastTheEndFailsWithoutMoving) {
    WriteHostFile("/c/tmp/short", "abcdef");
    BinaryFile f(W("/c/tmp/short"), BinaryFile::k_Read);
    char buffer[16];
    EXPECT_EQ(f.read(buffer, 2), 2);
    // A read is all or nothing: 10 bytes are asked for and 4 remain, so it fails and the offset
    // goes back to 2. The next read of 4 therefore still gets "cdef".
    EXPECT_EQ(f.read(buffer, 10), -1);
    EXPECT_EQ(Position(f), 2);
    EXPECT_EQ(f.read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "cdef");
    // A count of 0 succeeds even at the end of the file; only a shortfall gives -1.
    EXPECT_EQ(f.read(buffer, 0), 0);
}

TEST_F(BinaryFileTest, OpenModes) {
    // Write and create without truncation keeps the older trailing bytes.
    WriteHostFile("/c/tmp/m", "0123456789");
    {
        BinaryFile f(W("/c/tmp/m"), k_WriteCreate);
        EXPECT_EQ(f.write("ab", 2), 2);
    }
    EXPECT_EQ(ReadHostFile("/c/tmp/m"), "ab23456789");
    {
        BinaryFile f(W("/c/tmp/m"), k_WriteCreate | BinaryFile::k_Truncate);
        EXPECT_EQ(f.write("x", 1), 1);
    }
    EXPECT_EQ(ReadHostFile("/c/tmp/m"), "x");
    {
        // Reading and writing share one offset: reading "x" moves it to 1, so "y" lands behind it
        // and the file becomes "xy".
        BinaryFile f(W("/c/tmp/m"), BinaryFile::k_ReadWrite);
        char c;
        EXPECT_EQ(f.read(&c, 1), 1);
        EXPECT_EQ(f.write("y", 1), 1);
    }
    EXPECT_EQ(ReadHostFile("/c/tmp/m"), "xy");
    {
        BinaryFile f(W("/c/tmp/m"), BinaryFile::k_Read);
        // Using a file against its open mode is reported by the result, not by an exception.
        EXPECT_EQ(f.write("z", 1), -1);
    }
    {
        BinaryFile f(W("/c/tmp/m"), BinaryFile::k_Write);
        char c;
        EXPECT_EQ(f.read(&c, 1), -1);
    }
}

TEST_F(BinaryFileTest, CreatedFileIsReadableAndWritableByItsCreator) {
    { BinaryFile f(W("/c/tmp/new"), k_WriteCreate); }
    struct stat st;
    ASSERT_EQ(::stat(Host("/c/tmp/new").c_str(), &st), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process: no other thread should create files in between. With a mask of 022 the
    // expected mode is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    BinaryFile again(W("/c/tmp/new"), BinaryFile::k_ReadWrite);
    EXPECT_TRUE(again.isOpen());
}

TEST_F(BinaryFileTest, OpenFailures) {
    try {
        // Without the third argument a failed open throws; with 1, as below, it leaves an unopened
        // object and the reason in errno.
        BinaryFile f(W("/c/tmp/missing"), BinaryFile::k_Read);
        ADD_FAILURE() << "no exception";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.whatcode(), ENOENT);
        EXPECT_STREQ(e.file(), "zr/kel/osdep/BinaryFile");
        EXPECT_EQ(e.line(), 250);
    }

    // Cleared so that the ENOENT checked below must come from this open.
    errno = 0;
    BinaryFile quiet(W("/c/tmp/missing"), BinaryFile::k_Read, 1);
    EXPECT_FALSE(quiet.isOpen());
    EXPECT_EQ(errno, ENOENT);
    char c;
    EXPECT_EQ(quiet.read(&c, 1), -1);
    EXPECT_EQ(quiet.write("a", 1), -1);
    AutoBuffer buffer;
    EXPECT_EQ(quiet.readBlock(buffer, false), -1);
    EXPECT_EQ(quiet.writeBlock(View("a"), false), -1);

    WriteHostFile("/c/tmp/exists", "e");
    // An object whose first open failed can be opened again, but once open it refuses another open
    // with EINVAL until close() is called.
    EXPECT_EQ(quiet.open(W("/c/tmp/exists"), BinaryFile::k_Read), 0);
    errno = 0;
    EXPECT_EQ(quiet.open(W("/c/tmp/exists"), BinaryFile::k_Read), -1);
    EXPECT_EQ(errno, EINVAL);
    quiet.close();
    EXPECT_FALSE(quiet.isOpen());
    EXPECT_EQ(quiet.descriptor(), -1);
}

TEST_F(BinaryFileTest, OversizedCountsAreRefused) {
    BinaryFile f(W("/c/tmp/big"), k_WriteCreate);
    char c = 0;
    // The count of a read or write must fit the signed result; nothing is attempted otherwise.
    EXPECT_THROW(f.write(&c, 0x80000000u), exception::OutOfRange);
    // 0x80000000 is one more than the largest int32_t, 2147483647. Only one byte of memory stands
    // behind the pointer, so the count has to be refused before any byte is touched.
    EXPECT_THROW(f.read(&c, 0x80000000u), exception::OutOfRange);
    // A block of this size is refused with -1 instead of an exception, and before its prefix is
    // written, as the offset of 0 shows.
    EXPECT_EQ(f.writeBlock(ByteView(reinterpret_cast<const uint8_t*>(&c), 0x80000000u), false), -1);
    EXPECT_EQ(Position(f), 0);
}

// Reads and writes move every byte even when the kernel moves fewer at a time or a signal
// interrupts them: a FIFO delivers its data in pieces, and the reader is interrupted while
// it waits.
void IgnoreSignal(int) {}

TEST_F(BinaryFileTest, RetriesPartialAndInterruptedTransfers) {
    ASSERT_EQ(::mkfifo(Host("/c/tmp/fifo").c_str(), 0666), 0);
    struct sigaction action = {};
    action.sa_handler = &IgnoreSignal;  // no SA_RESTART: a blocked read fails with EINTR
    struct sigaction old;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    // A reader that gave up must fail the writes, not end the process.
    struct sigaction ignorePipe = {};
    ignorePipe.sa_handler = SIG_IGN;
    struct sigaction oldPipe;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignorePipe, &oldPipe), 0);

    // More than a Linux FIFO holds by default (65536 bytes), so the single read below can't be met
    // by one kernel call and has to loop.
    const std::string payload(100000, 'p');
    std::atomic<bool> reading{false};
    std::atomic<bool> done{false};
    // The reader thread fills result and received without a lock; they may be looked at only after
    // join().
    int32_t result = 0;
    std::string received(payload.size(), '\0');
    std::thread reader([&] {
        // Opening a FIFO waits for the other end, so the two opens must run on different threads;
        // in one thread the first would block forever.
        BinaryFile f(W("/c/tmp/fifo"), BinaryFile::k_Read);
        reading = true;
        result = f.read(&received[0], static_cast<size_type>(received.size()));
        done = true;
    });
    const pthread_t readerHandle = reader.native_handle();
    {
        BinaryFile w(W("/c/tmp/fifo"), BinaryFile::k_Write);
        while (!reading) std::this_thread::yield();
        // Nothing has been written yet, so these signals hit a reader waiting on an empty FIFO,
        // and its read must start again after each EINTR.
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::pthread_kill(readerHandle, SIGUSR1);
        }
        const size_type piece = 10000;
        for (size_type off = 0; off < payload.size(); off += piece) {
            // Stopping early ends the writer's scope; the reader then meets the end of the data
            // instead of waiting for the missing bytes.
            if (w.write(payload.data() + off, piece) != static_cast<int32_t>(piece)) {
                ADD_FAILURE() << "write failed at " << off;
                break;
            }
            if (!done) ::pthread_kill(readerHandle, SIGUSR1);
        }
    }
    // Join before the old signal actions return: a SIGUSR1 delivered to the reader under the
    // default action would end the process.
    reader.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    EXPECT_EQ(result, static_cast<int32_t>(payload.size()));
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print 100000 characters twice.
    EXPECT_TRUE(received == payload);
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
