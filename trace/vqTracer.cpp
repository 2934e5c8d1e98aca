#include "trace/vqTracer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <locale>
#include <memory>
#include <mutex>
#include <string>

#include "kel/AbsTime.h"
#include "kel/Guid.h"
#include "kel/StringBase.h"
#include "kel/osdep/AbsTimeToString.h"
#include "kel/osdep/Mutex.h"
#include "kel/osdep/ThreadId.h"
#include "kel/osdep/path.h"
#include "platform/DiskSpace.h"
#include "platform/FileSystem.h"

namespace {

constexpr unsigned k_recordBufferSize = 1024;
constexpr size_t k_lineBufferSize = 2048;

// The first Initialize, done once (again after a failure).
std::once_flag g_firstInitialization;

// Formats "<kind> <text>" into `line`, cut to k_lineBufferSize - 1 characters. A control
// character of the text is written as an escape ("\n", "\r", "\t", else "\xHH"), so that no
// text can end its line early and forge a line of its own; every other byte stays as it is.
void FormatLine(char (&line)[k_lineBufferSize], char kind, const char* text) {
    static const char k_hex[] = "0123456789ABCDEF";
    const size_t last = k_lineBufferSize - 1;
    size_t n = 0;
    line[n++] = kind;
    line[n++] = ' ';
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
         *p != 0; ++p) {
        const unsigned char c = *p;
        if (c >= 0x20 && c != 0x7F) {
            if (n == last) break;
            line[n++] = static_cast<char>(c);
            continue;
        }
        char escape[4] = {'\\', 0, 0, 0};
        size_t length = 2;
        switch (c) {
            case '\n':
                escape[1] = 'n';
                break;
            case '\r':
                escape[1] = 'r';
                break;
            case '\t':
                escape[1] = 't';
                break;
            default:
                escape[1] = 'x';
                escape[2] = k_hex[c >> 4];
                escape[3] = k_hex[c & 0xF];
                length = 4;
        }
        if (last - n < length) break;  // never half an escape
        std::memcpy(line + n, escape, length);
        n += length;
    }
    line[n] = '\0';
}

// The local time as "yyyymmdd hhmmss" plus the fraction of a second with `digits` digits
// after a "." (numbers of the trace are written as the C locale writes them).
zr::kel::NarrowString LocalTimeText(uint32_t digits) {
    zr::kel::WideString text;
    zr::kel::osdep::AbsTimeToString(text, zr::kel::osdep::CurrentSystemTime(), u"%Y%m%d", u"%H%M%S", digits,
                                    1, 0, nullptr, 1);
    return zr::kel::NarrowString(text);
}

void WriteText(std::ostringstream& out, const zr::kel::NarrowString& narrow) {
    out.write(narrow.c_str(), static_cast<std::streamsize>(narrow.length()));
}
}  // namespace

bool vqTracerWriteName(std::ostringstream& out, const vqTracerArg& arg) {
    if (arg.name != nullptr) out << arg.name;
    if (arg.value == nullptr) {
        out << "=(NULL) ";
        return false;
    }
    return true;
}

void vqTracerValue<const char16_t*>::Write(std::ostringstream& out, const char16_t* v) {
    if (v == nullptr) {
        out << "(NULL)";
        return;
    }
    WriteText(out, zr::kel::NarrowString(v));
}

void vqTracerValue<GUID>::Write(std::ostringstream& out, const GUID& v) {
    zr::kel::WideString text;
    zr::kel::Guid(v).toString(text);
    WriteText(out, zr::kel::NarrowString(text));
}

void vqTracerValue<ExpertName>::Write(std::ostringstream& out, const ExpertName& v) {
    if (v.programmaticName != nullptr && !v.programmaticName->empty()) {
        WriteText(out, zr::kel::NarrowString(*v.programmaticName));
    } else if (v.modulePath != nullptr) {
        WriteText(out, zr::kel::NarrowString(zr::kel::osdep::GetFileNamePart(*v.modulePath)));
    }
}

char* vqTracerX::GetStringContentsA(char* buffer, unsigned size) const {
    if (buffer == nullptr || size == 0) return buffer;
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "Func: " << (signature_ != nullptr ? signature_ : "") << " Args: ";
    for (unsigned i = 0; i < count_; ++i) {
        if (args_[i].formatter != nullptr) args_[i].formatter(out, args_[i]);
    }
    const std::string text = out.str();
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return buffer;
}

std::atomic<uint32_t> vqTracer::gs_traceMask{0};
std::atomic<uint32_t> vqTracer::gs_traceTarget{vqTracer::k_targetStandardError};
std::atomic<uint32_t> vqTracer::gs_traceLowDiskThreshold{0};
std::atomic<zr::kel::osdep::Mutex*> vqTracer::gs_traceSync{nullptr};
char vqTracer::gs_traceFileName[256] = "";
char vqTracer::gs_traceFilePath[256] = "";
bool vqTracer::gs_traceLowDiskCondition = false;
std::FILE* vqTracer::gs_traceFileHandle = nullptr;

void vqTracer::Initialize(uint32_t mask, uint32_t target, const char16_t* logDirectory,
                          uint32_t lowDiskThreshold) noexcept {
    gs_traceMask.store(mask, std::memory_order_relaxed);
    gs_traceTarget.store(target, std::memory_order_relaxed);
    gs_traceLowDiskThreshold.store(lowDiskThreshold, std::memory_order_relaxed);
    try {
        std::call_once(g_firstInitialization, &vqTracer::FirstInitialize, target, logDirectory);
    } catch (...) {
        // Tracing stays off; the next Initialize tries again.
    }
}

void vqTracer::FirstInitialize(uint32_t target, const char16_t* logDirectory) {
    // "yyyymmdd hhmmss" of the local time, the blank replaced by "_".
    zr::kel::NarrowString stamp = LocalTimeText(0);
    if (stamp.length() > 8) stamp[8] = '_';
    char fileName[256];
    std::snprintf(fileName, sizeof fileName, "%s-QMTX-%08lX.log", stamp.c_str(),
                  static_cast<unsigned long>(static_cast<uint32_t>(::getpid())));

    // Never destroyed: a line may be traced from any thread until the module is gone.
    std::unique_ptr<zr::kel::osdep::Mutex> sync(new zr::kel::osdep::Mutex(zr::kel::WideString(fileName)));

    if ((target & k_targetLogFile) != 0 && gs_traceFileName[0] == '\0' && logDirectory != nullptr &&
        logDirectory[0] != 0) {
        zr::kel::NarrowString directory(logDirectory);
        const char end = directory[directory.length() - 1];
        if (end != '/' && end != '\\') directory += "/";
        // A directory too long for the name is refused (no file output) rather than cut, which
        // would write the log somewhere else.
        if (directory.length() + std::strlen(fileName) < sizeof gs_traceFileName) {
            std::memcpy(gs_traceFilePath, directory.c_str(), directory.length() + 1);
            std::snprintf(gs_traceFileName, sizeof gs_traceFileName, "%s%s", directory.c_str(), fileName);
        }
    }
    gs_traceSync.store(sync.release(), std::memory_order_release);
}

void vqTracer::TraceRecord(const vqTracerX& record) noexcept {
    if (gs_traceSync.load(std::memory_order_acquire) == nullptr) return;
    try {
        char text[k_recordBufferSize];
        record.GetStringContentsA(text, sizeof text);
        TraceLine(record.kind(), text, true);
    } catch (...) {
        // A record that cannot be formatted is dropped.
    }
}

void vqTracer::TraceLine(char kind, const char* text, bool withThreadAndTime) noexcept {
    zr::kel::osdep::Mutex* const sync = gs_traceSync.load(std::memory_order_acquire);
    if (sync == nullptr) return;
    try {
        std::lock_guard<zr::kel::osdep::Mutex> guard(*sync);
        char line[k_lineBufferSize];
        FormatLine(line, kind, text);
        // Both lines are made before either is written, so a failure drops the pair.
        char threadAndTime[k_lineBufferSize];
        if (withThreadAndTime) {
            const zr::kel::NarrowString id(
                zr::kel::osdep::ThreadIdToString(zr::kel::osdep::GetCurrentThreadId()));
            const zr::kel::NarrowString now = LocalTimeText(3);
            std::snprintf(threadAndTime, sizeof threadAndTime, "  Thread = 0x%s, Time = %s", id.c_str(),
                          now.c_str());
        }
        TraceOutput(line);
        if (withThreadAndTime) TraceOutput(threadAndTime);
    } catch (...) {
        // A line that cannot be formatted is dropped.
    }
}

void vqTracer::TraceOutput(const char* line) noexcept {
    const uint32_t target = gs_traceTarget.load(std::memory_order_relaxed);
    if ((target & k_targetLogFile) != 0) WriteToLogFile(line);
    if ((target & k_targetStandardError) != 0) std::fprintf(stderr, "%s\n", line);
    if ((target & k_targetStandardOutput) != 0) std::puts(line);
}

void vqTracer::WriteToLogFile(const char* line) noexcept {
    static const char* const errOutput =
        "** Available disk space is below the desired threshold. Aborting tracing. **";
    const uint32_t threshold = gs_traceLowDiskThreshold.load(std::memory_order_relaxed);
    if (gs_traceFileHandle == nullptr && !gs_traceLowDiskCondition) {
        if (gs_traceFileName[0] == '\0') return;  // no log file was configured
        if (threshold != 0 && IsDiskLow(threshold)) {
            gs_traceLowDiskCondition = true;  // nothing is created, nothing is written
        } else {
            // A file that cannot be opened is tried again at the next line.
            gs_traceFileHandle = zr::platform::FOpen(gs_traceFileName, "a");
        }
    }
    if (gs_traceFileHandle == nullptr) return;
    if (threshold != 0 && IsDiskLow(threshold)) {
        line = errOutput;
        gs_traceLowDiskCondition = true;
    }
    std::fprintf(gs_traceFileHandle, "%s\n", line);
    std::fflush(gs_traceFileHandle);
    if (gs_traceLowDiskCondition) {
        std::fclose(gs_traceFileHandle);
        gs_traceFileHandle = nullptr;
    }
}

bool vqTracer::IsDiskLow(uint32_t threshold) noexcept {
    // Compared as 64-bit signed numbers: a failed measurement (-1) is below any threshold, and
    // a threshold of 2 GiB or more is compared with the real free space.
    return GetFreeDiskSpace(gs_traceFilePath) < static_cast<int64_t>(threshold);
}

int64_t vqTracer::GetFreeDiskSpace(const char* path) noexcept {
    const int fd = zr::platform::Open(path, O_RDONLY, 0);
    if (fd < 0) return -1;
    uint64_t bytes = 0;
    const int status = zr::platform::FreeDiskBytes(fd, &bytes);
    ::close(fd);
    if (status != 0) return -1;
    const uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return static_cast<int64_t>(bytes > max ? max : bytes);
}
