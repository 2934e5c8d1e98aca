#include "kel/osdep/BinaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kel/AutoBuffer.h"
#include "kel/NumericCast.h"
#include "kel/osdep/OSException.h"
#include "kel/osdep/path.h"
#include "platform/FileSystem.h"

namespace zr {
namespace kel {
namespace osdep {

namespace {

constexpr const char* k_BinaryFileStamp = "zr/kel/osdep/BinaryFile";
constexpr int32_t k_BinaryFileOpenLine = 250;

// The host's open flags for the mode bits.
int OpenFlags(uint32_t modes) {
    struct Mapping {
        uint32_t bit;
        int flag;
    };
    static const Mapping k_modes[] = {
        {BinaryFile::k_ReadWrite, O_RDWR}, {BinaryFile::k_Read, O_RDONLY},  {BinaryFile::k_Write, O_WRONLY},
        {BinaryFile::k_Truncate, O_TRUNC}, {BinaryFile::k_Create, O_CREAT},
    };
    int flags = O_CLOEXEC;
    for (const Mapping& m : k_modes) {
        if ((modes & m.bit) != 0) flags |= m.flag;
    }
    return flags;
}

// Moves the position back by n bytes, keeping the errno of the failure being reported.
void SeekBack(int fd, size_type n) {
    if (n == 0) return;
    const int saved = errno;
    ::lseek(fd, -static_cast<off_t>(n), SEEK_CUR);
    errno = saved;
}

// The bytes between the position and the end of a regular file; no limit for other files.
uint64_t BytesLeft(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return UINT64_MAX;
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0) return UINT64_MAX;
    return st.st_size > position ? static_cast<uint64_t>(st.st_size - position) : 0;
}

}  // namespace

BinaryFile::BinaryFile(const WideString& path, uint32_t modes, int noThrow) : fd_(-1) {
    if (open(path, modes) != 0 && noThrow == 0) {
        exception::Throw(PosixError(), k_BinaryFileStamp, k_BinaryFileOpenLine);
    }
}

BinaryFile::~BinaryFile() {
    close();
}

int32_t BinaryFile::open(const WideString& path, uint32_t modes) {
    if (fd_ >= 0) {
        errno = EINVAL;
        return -1;
    }
    const NarrowString narrow = detail::NarrowPath(path);
    // A created file must be one its creator can open again: 0666, less the umask.
    if ((modes & k_RegularOnly) == 0) {
        fd_ = platform::Open(narrow.c_str(), OpenFlags(modes), 0666);
        return fd_ >= 0 ? 0 : -1;
    }
    // A file of a shared folder, where anyone may have put something else under the name: a
    // symbolic link is not followed (the open fails), and the open does not wait for the other
    // end of a named pipe. Only a regular file is kept; O_NONBLOCK has no effect on its reads
    // and writes.
    const int fd = platform::Open(narrow.c_str(), OpenFlags(modes) | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;  // not a regular file
        return -1;
    }
    fd_ = fd;
    return 0;
}

void BinaryFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int32_t BinaryFile::write(const void* data, size_type n) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    const int32_t result = NumericCastToInt32(n);
    const char* p = static_cast<const char*>(data);
    size_type done = 0;
    while (done < n) {
        errno = 0;
        const ssize_t w = ::write(fd_, p + done, n - done);
        if (w > 0) {
            done += static_cast<size_type>(w);
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return result;
}

int32_t BinaryFile::read(void* buffer, size_type n) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    const int32_t result = NumericCastToInt32(n);
    char* p = static_cast<char*>(buffer);
    size_type done = 0;
    while (done < n) {
        errno = 0;
        const ssize_t r = ::read(fd_, p + done, n - done);
        if (r > 0) {
            done += static_cast<size_type>(r);
        } else if (errno != EINTR) {
            // Also the end of the file before n bytes: the call leaves the position unchanged.
            SeekBack(fd_, done);
            return -1;
        }
    }
    return result;
}

int32_t BinaryFile::writeBlock(ByteView bytes, bool nativeOrder) {
    const size_type n = bytes.second;
    if (n > k_MaxBlockLength) {
        errno = EINVAL;
        return -1;
    }
    unsigned char length[4];
    if (nativeOrder) {
        std::memcpy(length, &n, sizeof length);
    } else {
        length[0] = static_cast<unsigned char>(n);
        length[1] = static_cast<unsigned char>(n >> 8);
        length[2] = static_cast<unsigned char>(n >> 16);
        length[3] = static_cast<unsigned char>(n >> 24);
    }
    if (write(length, sizeof length) < 0) return -1;
    if (n != 0 && write(bytes.first, n) < 0) return -1;
    return static_cast<int32_t>(4 + n);
}

int32_t BinaryFile::readBlock(AutoBuffer& buffer, bool nativeOrder) {
    unsigned char length[4];
    if (read(length, sizeof length) < 0) return -1;
    uint32_t n;
    if (nativeOrder) {
        std::memcpy(&n, length, sizeof n);
    } else {
        n = uint32_t(length[0]) | (uint32_t(length[1]) << 8) | (uint32_t(length[2]) << 16) |
            (uint32_t(length[3]) << 24);
    }
    // A damaged length must not become a huge allocation: no block is longer than the rest of
    // the file.
    if (n > k_MaxBlockLength || n > BytesLeft(fd_)) {
        errno = EINVAL;
        SeekBack(fd_, sizeof length);
        return -1;
    }
    if (n == 0) {
        buffer.extend(0);
        return 4;
    }
    const size_t oldSize = buffer.size();
    try {
        buffer.extend(n);
    } catch (...) {
        SeekBack(fd_, sizeof length);
        throw;
    }
    if (read(buffer.data() + oldSize, n) < 0) {
        const int saved = errno;
        buffer.shrink(n);
        SeekBack(fd_, sizeof length);
        errno = saved;
        return -1;
    }
    return static_cast<int32_t>(4 + n);
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
