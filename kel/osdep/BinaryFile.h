// A file reached through one descriptor, with reads and writes that retry until every byte
// moved, and a block format: [u32 length][bytes], the length little-endian (or in the
// processor's order on request). Operations report failures as -1 with errno.
#ifndef ZR_KEL_OSDEP_BINARYFILE_H
#define ZR_KEL_OSDEP_BINARYFILE_H

#include <cstddef>
#include <cstdint>
#include <utility>

#include "kel/StringBase.h"

namespace zr {
namespace kel {

class AutoBuffer;

namespace osdep {

// A run of bytes {data, n}, as AutoBuffer::view gives it.
using ByteView = std::pair<const uint8_t*, size_type>;

class BinaryFile {
public:
    // Mode bits; every bit given adds its open flag.
    static constexpr uint32_t k_Read = 0x1;       // O_RDONLY
    static constexpr uint32_t k_Write = 0x2;      // O_WRONLY
    static constexpr uint32_t k_ReadWrite = 0x4;  // O_RDWR
    static constexpr uint32_t k_Truncate = 0x8;   // O_TRUNC
    static constexpr uint32_t k_Create = 0x10;    // O_CREAT (the file gets mode 0666 before the umask)
    // For a file of a shared folder: a symbolic link in its place is not followed, the open
    // never waits (a named pipe), and anything but a regular file fails to open (EINVAL).
    static constexpr uint32_t k_RegularOnly = 0x100;

    // The largest block the format carries: its total 4 + n still fits a signed 32-bit result.
    static constexpr uint32_t k_MaxBlockLength = 0x7FFFFFFFu - 4u;

    // Opens the file. A failure throws PosixError unless `noThrow` is set, when it only leaves
    // the file closed with errno set.
    BinaryFile(const WideString& path, uint32_t modes, int noThrow = 0);
    ~BinaryFile();
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    // 0, or -1 with errno (EINVAL when a file is open already).
    int32_t open(const WideString& path, uint32_t modes);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }

    // All n bytes, or -1. A failed read moves the file position back to where it was.
    int32_t write(const void* data, size_type n);
    int32_t read(void* buffer, size_type n);

    // One block of the bytes of the view; 4 + n, or -1 (also for n above k_MaxBlockLength).
    int32_t writeBlock(ByteView bytes, bool nativeOrder);
    // Appends the bytes of the next block to `buffer`; 4 + n, or -1 with the file position and
    // the buffer as they were. A length that runs past the end of the file is refused before
    // anything is allocated.
    int32_t readBlock(AutoBuffer& buffer, bool nativeOrder);

private:
    int fd_;
};

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_BINARYFILE_H
