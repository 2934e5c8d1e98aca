#include "trace/vqTracer.h"

#include <fcntl.h>
#include <sys/stat.h>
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
#include "kel/osdep/WideToAnsi.h"
#include "kel/osdep/path.h"
#include "platform/DiskSpace.h"
#include "platform/FileSystem.h"
#include "trace/vqTracerTimeText.h"

namespace {

constexpr unsigned k_recordBufferSize = 1024;
constexpr size_t k_lineBufferSize = 2048;

// The first Initialize, done once (again after a failure).
std::once_flag g_firstInitialization;

// The first control character (below 0x20, or 0x7F) in [p, end), or end. Eight bytes are
// tested at a time: a line is mostly plain text.
const unsigned char* FindControl(const unsigned char* p, const unsigned char* end) {
    constexpr uint64_t k_ones = 0x0101010101010101ull;
    constexpr uint64_t k_highs = 0x8080808080808080ull;
    while (end - p >= 8) {
        uint64_t x;
        std::memcpy(&x, p, sizeof x);
        const uint64_t below = (x - k_ones * 0x20) & ~x & k_highs;  // some byte below 0x20
        const uint64_t y = x ^ (k_ones * 0x7F);
        const uint64_t del = (y - k_ones) & ~y & k_highs;  // some byte equal to 0x7F
        if ((below | del) != 0) break;
        p += 8;
    }
    while (p < end && *p >= 0x20 && *p != 0x7F) ++p;
    return p;
}

// Formats "<kind> <text>" into `line`, cut to k_lineBufferSize - 1 characters. A control
// character of the text is written as an escape ("\n", "\r", "\t", else "\xHH"), so that no
// text can end its line early and forge a line of its own; every other byte stays as it is.
void FormatLine(char (&line)[k_lineBufferSize], char kind, const char* text) {
    static const char k_hex[] = "0123456789ABCDEF";
    const size_t last = k_lineBufferSize - 1;
    size_t n = 0;
    line[n++] = kind;
    line[n++] = ' ';
    if (text == nullptr) text = "";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + std::strlen(text);
    for (;;) {
        // A run of plain characters, copied at once.
        const unsigned char* q = FindControl(p, end);
        const size_t length = static_cast<size_t>(q - p);
        const size_t run = length < last - n ? length : last - n;
        std::memcpy(line + n, p, run);
        n += run;
        if (q == end || run != length) break;  // the end of the text, or of the buffer
        const unsigned char c = *q;
        char escape[4] = {'\\', 0, 0, 0};
        size_t size = 2;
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
                size = 4;
        }
        if (last - n < size) break;  // never half an escape
        std::memcpy(line + n, escape, size);
        n += size;
        p = q + 1;
    }
    line[n] = '\0';
}

// Appends [text, text + length) to the line of `n` characters, as far as the buffer holds.
void Append(char (&line)[k_lineBufferSize], size_t& n, const char* text, size_t length) {
    const size_t room = k_lineBufferSize - 1 - n;
    if (length > room) length = room;
    std::memcpy(line + n, text, length);
    n += length;
    line[n] = '\0';
}

// The calling thread's id as text, kept by each thread (and made again when the id changes,
// as it does in a forked child).
const zr::kel::NarrowString& CurrentThreadIdText() {
    thread_local uint32_t t_id = 0;
    thread_local zr::kel::NarrowString t_text;
    const uint32_t id = zr::kel::osdep::GetCurrentThreadId();
    if (id != t_id || t_text.empty()) {
        t_text = zr::kel::NarrowString(zr::kel::osdep::ThreadIdToString(id));
        t_id = id;
    }
    return t_text;
}

// The local time as "yyyymmdd hhmmss", rounded to the nearest second.
zr::kel::NarrowString StartTimeText() {
    zr::kel::WideString text;
    zr::kel::osdep::AbsTimeToString(text, zr::kel::osdep::CurrentSystemTime(), u"%Y%m%d", u"%H%M%S", 0, 1, 0,
                                    nullptr, 1);
    return zr::kel::NarrowString(text);
}

// The time text of the thread-and-time lines, used under the trace mutex only. Never
// destroyed, like the mutex: a line may be traced until the module is gone.
vqTracerTimeText& LineTime() {
    static vqTracerTimeText* const timeText = new vqTracerTimeText;
    return *timeText;
}

// Writes the wide text [begin, end) narrowed through the locale; short texts are converted
// on the stack.
void WriteText(std::ostringstream& out, const char16_t* begin, const char16_t* end) {
    if (begin == end) return;
    const zr::kel::size_type length = zr::kel::osdep::WideToAnsiLength(begin, end, "");
    char buffer[256];
    if (length <= sizeof buffer) {
        char* bufferEnd = buffer + length;
        const zr::kel::size_type n = zr::kel::osdep::WideToAnsi(begin, end, "", buffer, bufferEnd);
        out.write(buffer, static_cast<std::streamsize>(n));
        return;
    }
    const zr::kel::NarrowString narrow(zr::kel::WideString(begin, end));
    out.write(narrow.c_str(), static_cast<std::streamsize>(narrow.length()));
}
void WriteText(std::ostringstream& out, const zr::kel::WideString& text) {
    WriteText(out, text.begin(), text.end());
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
    WriteText(out, v, v + std::char_traits<char16_t>::length(v));
}

void vqTracerValue<GUID>::Write(std::ostringstream& out, const GUID& v) {
    zr::kel::WideString text;
    zr::kel::Guid(v).toString(text);
    WriteText(out, text);
}

void vqTracerValue<ExpertName>::Write(std::ostringstream& out, const ExpertName& v) {
    if (v.programmaticName != nullptr && !v.programmaticName->empty()) {
        WriteText(out, *v.programmaticName);
    } else if (v.modulePath != nullptr) {
        WriteText(out, zr::kel::osdep::GetFileNamePart(*v.modulePath));
    }
}

namespace {

// A stream buffer over the caller's buffer: it keeps the first characters written to it, as
// many as there is room for, and drops the rest (a record is cut at the buffer's size).
class CutBuffer : public std::streambuf {
public:
    void reset(char* begin, size_t room) { setp(begin, begin + room); }
    size_t length() const { return static_cast<size_t>(pptr() - pbase()); }

protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::streamsize room = epptr() - pptr();
        const std::streamsize k = n < room ? n : room;
        if (k > 0) {
            std::memcpy(pptr(), s, static_cast<size_t>(k));
            pbump(static_cast<int>(k));
        }
        return n;
    }
};

// The stream of a thread's records. Building a stream (its locale above all) costs more than
// the rest of a record, so each thread keeps one, writing straight into the record's buffer;
// the formatters use its insertions only.
struct RecordStream {
    RecordStream() {
        out.imbue(std::locale::classic());
        static_cast<std::ostream&>(out).rdbuf(&buffer);
    }
    CutBuffer buffer;
    std::ostringstream out;
};

// Opens the log file for appending, creating it when missing. The log's folder may be shared
// and its name is predictable, so a symbolic link in its place is not followed, the open never
// waits for the other end of a named pipe, and anything but a regular file is refused: null
// then, and the next line tries again.
std::FILE* OpenLogFile(const char* path) noexcept {
    const int fd =
        zr::platform::Open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace

char* vqTracerX::GetStringContentsA(char* buffer, unsigned size) const {
    if (buffer == nullptr || size == 0) return buffer;
    thread_local RecordStream t_stream;
    t_stream.buffer.reset(buffer, size - 1);
    std::ostringstream& out = t_stream.out;
    // Back to the default state whatever the last record's formatters left.
    out.clear();
    out.flags(std::ios_base::dec | std::ios_base::skipws);
    out.width(0);
    out.precision(6);
    out.fill(' ');
    try {
        out << "Func: " << (signature_ != nullptr ? signature_ : "") << " Args: ";
        for (unsigned i = 0; i < count_; ++i) {
            if (args_[i].formatter != nullptr) args_[i].formatter(out, args_[i]);
        }
    } catch (...) {
        buffer[t_stream.buffer.length()] = '\0';
        throw;
    }
    buffer[t_stream.buffer.length()] = '\0';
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
    zr::kel::NarrowString stamp = StartTimeText();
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
            // "  Thread = 0x%s, Time = %s" with the task id and the local time.
            const zr::kel::NarrowString& id = CurrentThreadIdText();
            static const char k_thread[] = "  Thread = 0x";
            static const char k_time[] = ", Time = ";
            size_t n = 0;
            Append(threadAndTime, n, k_thread, sizeof k_thread - 1);
            Append(threadAndTime, n, id.c_str(), id.length());
            Append(threadAndTime, n, k_time, sizeof k_time - 1);
            char now[64];
            const size_t length = LineTime().format(zr::kel::osdep::CurrentSystemTime(), now, sizeof now);
            Append(threadAndTime, n, now, length);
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
            gs_traceFileHandle = OpenLogFile(gs_traceFileName);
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
    // Not waiting for the other end of a named pipe put in the directory's place.
    const int fd = zr::platform::Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    uint64_t bytes = 0;
    const int status = zr::platform::FreeDiskBytes(fd, &bytes);
    ::close(fd);
    if (status != 0) return -1;
    const uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return static_cast<int64_t>(bytes > max ? max : bytes);
}
