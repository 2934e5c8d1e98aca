/*
 * Wraps the host's file calls so that each path first goes through MapControllerPath, while
 * results and errno come back to the caller. Copy is built on Open and Stat and moves the data
 * through a fixed buffer; its helpers finish partial writes and protect the errno of the first
 * failure from the clean-up.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/ControllerRoot.h"
#include "platform/FileSystemTesting.h"

namespace zr {
namespace platform {

namespace {

std::atomic<testing::BeforeMkdirHook> g_beforeMkdir{nullptr};

// close(2) that keeps the errno of an earlier failure.
void CloseKeepingErrno(int fd) {
    // A close during clean-up may set errno itself and hide the reason that Copy's caller needs.
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// Writes all n bytes, retrying interrupted and partial writes.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n != 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that returns 0 sets no errno, so one is supplied; retrying instead could
            // loop forever.
            if (w == 0) errno = EIO;
            return false;
        }
        // After 10000 of 16384 bytes, the next round writes the remaining 6384.
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

namespace testing {
void SetBeforeMkdirHook(BeforeMkdirHook hook) {
    g_beforeMkdir.store(hook);
}
}  // namespace testing

std::string HostPath(const char* path) {
    return MapControllerPath(path);
}

int Open(const char* path, int flags, mode_t mode) {
    const std::string host = MapControllerPath(path);
    int fd;
    do {
        fd = ::open(host.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int Stat(const char* path, struct stat* st) {
    return ::stat(MapControllerPath(path).c_str(), st);
}

int Mkdir(const char* path, mode_t mode) {
    const std::string host = MapControllerPath(path);
    // Runs on the mapped path just before mkdir, so a hook that creates the directory here makes
    // mkdir fail with EEXIST.
    if (const testing::BeforeMkdirHook hook = g_beforeMkdir.load()) hook(host.c_str());
    return ::mkdir(host.c_str(), mode);
}

int Rmdir(const char* path) {
    return ::rmdir(MapControllerPath(path).c_str());
}

int Unlink(const char* path) {
    return ::unlink(MapControllerPath(path).c_str());
}

DIR* OpenDir(const char* path) {
    return ::opendir(MapControllerPath(path).c_str());
}

FILE* FOpen(const char* path, const char* mode) {
    return std::fopen(MapControllerPath(path).c_str(), mode);
}

int Copy(const char* source, const char* destination) {
    const int in = Open(source, O_RDONLY | O_CLOEXEC, 0);
    if (in < 0) return -1;
    struct stat from;
    if (::fstat(in, &from) != 0) {
        CloseKeepingErrno(in);
        return -1;
    }
    // Opening the destination truncates it: when it is the source itself, the data would be
    // gone before the first byte is read.
    struct stat to;
    // A failed stat, as for a destination that does not exist yet, passes on to Open, which
    // creates the file or reports the error.
    if (Stat(destination, &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
        ::close(in);
        errno = EINVAL;
        return -1;
    }
    // From here on the old content is gone, and a later failure leaves a partial file.
    const int out = Open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        CloseKeepingErrno(in);
        return -1;
    }
    char buffer[16384];
    bool ok = true;
    for (;;) {
        const ssize_t r = ::read(in, buffer, sizeof buffer);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            ok = false;
            break;
        }
        if (r == 0) break;
        if (!WriteAll(out, buffer, static_cast<size_t>(r))) {
            ok = false;
            break;
        }
    }
    // The errno of a failed read or write must survive both closes.
    CloseKeepingErrno(in);
    if (!ok) {
        CloseKeepingErrno(out);
        return -1;
    }
    // close can report a delayed write error, so its result decides whether the copy succeeded.
    return ::close(out) == 0 ? 0 : -1;
}

}  // namespace platform
}  // namespace zr
