// The call tracer: a process-wide set of statics that, once initialised from the diagnostics
// settings, writes text lines to a log file, to standard output and to standard error.
//
// A traced call builds a record on its stack (`vqTracerX` with an array of `vqTracerArg`) and
// hands it to `vqTracer::TraceRecord` when the trace mask asks for it; the record's text is
// "Func: ", the signature, " Args: ", then for each argument its name, "=", its value and a
// blank, or the name followed by "=(NULL) " when it has no value. Numbers are written under
// the C locale whatever the process's locale is.
#ifndef ZR_TRACE_VQTRACER_H
#define ZR_TRACE_VQTRACER_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <type_traits>

#include "kel/StringBase.h"
#include "vqSysTypes.h"

namespace Halden {

// A source of narrow text.
class IStringObjectA {
public:
    // Fills `buffer` (of `size` bytes) with the text, cut to size - 1 characters and ended by a
    // NUL, and returns it.
    virtual char* GetStringContentsA(char* buffer, unsigned size) const = 0;

protected:
    IStringObjectA() = default;
    ~IStringObjectA() = default;
};

}  // namespace Halden

struct vqTracerArg;

// Writes one argument of a record into the record's text.
using vqTracerFormatter = void (*)(std::ostringstream& out, const vqTracerArg& arg);

// One argument of a traced call: its name, a pointer to its value (null when it has none) and
// the formatter for the value's type (`&vqTracerStringContents<T>`).
struct vqTracerArg {
    const char* name;
    const void* value;
    vqTracerFormatter formatter;
};

namespace zr {
namespace kel {
namespace osdep {
class Mutex;
}
}  // namespace kel
}  // namespace zr

class vqTracerX;

// The tracer's statics and its operations; the base of the records.
//
// Lines are written on the caller's thread under one named mutex (named after the log file),
// so a record and its thread-and-time line always stand together. The tracer never throws: a
// line it cannot format or write is dropped.
class vqTracer : public Halden::IStringObjectA {
public:
    // Bits of the trace mask (the "Severity" setting).
    static constexpr uint32_t k_maskUnexpectedException = 0x1;
    static constexpr uint32_t k_maskPluginCacheError = 0x2;
    static constexpr uint32_t k_maskCalls = 0x10;
    // Bits of the target (the "Target" setting).
    static constexpr uint32_t k_targetLogFile = 1;
    static constexpr uint32_t k_targetStandardOutput = 2;
    static constexpr uint32_t k_targetStandardError = 4;

    // Every call stores the mask, the target and the low-disk threshold (free bytes below which
    // file output stops; 0: no check). The first call also names the log file
    // "<yyyymmdd>_<hhmmss>-QMTX-<process id, 8 hex digits>.log" from the local time, creates the
    // trace mutex, and, when the target has bit 1 and a log directory is given, places the log
    // file in that directory (joined with "/" unless the directory ends in "/" or a backslash).
    // Later calls keep the file name, the directory and the mutex of the first.
    static void Initialize(uint32_t mask, uint32_t target, const char16_t* logDirectory,
                           uint32_t lowDiskThreshold) noexcept;

    // The trace mask; callers test it before building a record.
    static uint32_t GetTraceMask() noexcept { return gs_traceMask.load(std::memory_order_relaxed); }

    // Writes the record's text (cut at 1023 characters) after its kind character, followed by
    // the thread-and-time line.
    static void TraceRecord(const vqTracerX& record) noexcept;

    // Writes "<kind> <text>" (cut at 2047 characters; control characters written as escapes,
    // so a text cannot start a line of its own) and, when asked, the line
    // "  Thread = 0x<task id in hexadecimal>, Time = <yyyymmdd hhmmss.mmm>" in local time.
    // Nothing is written before the first Initialize.
    static void TraceLine(char kind, const char* text, bool withThreadAndTime) noexcept;

    // Inspection: the log file's full (controller) path, empty before the first Initialize and
    // when there is no file output.
    static const char* GetTraceFileName() noexcept {
        return gs_traceSync.load(std::memory_order_acquire) != nullptr ? gs_traceFileName : "";
    }

    // Free bytes of the file system that holds the (controller) path: -1 when the path cannot
    // be opened or the query fails.
    static int64_t GetFreeDiskSpace(const char* path) noexcept;

protected:
    vqTracer() = default;
    ~vqTracer() = default;

private:
    // Sends a finished line to the targets: the log file (opened for appending at its first
    // line, flushed after every line, given up for good below the low-disk threshold), then
    // standard error, then standard output. Called with the trace mutex held.
    static void TraceOutput(const char* line) noexcept;
    static void WriteToLogFile(const char* line) noexcept;
    static bool IsDiskLow(uint32_t threshold) noexcept;
    static void FirstInitialize(uint32_t target, const char16_t* logDirectory);

    // Read by every traced call while Initialize may write them.
    static std::atomic<uint32_t> gs_traceMask;
    static std::atomic<uint32_t> gs_traceTarget;
    static std::atomic<uint32_t> gs_traceLowDiskThreshold;
    // Null until the first Initialize has built everything below; published last, so a thread
    // that sees it sees the file name and the path.
    static std::atomic<zr::kel::osdep::Mutex*> gs_traceSync;
    // Written only by the first Initialize, before gs_traceSync is published.
    static char gs_traceFileName[256];
    static char gs_traceFilePath[256];
    // Used only under gs_traceSync.
    static bool gs_traceLowDiskCondition;
    static std::FILE* gs_traceFileHandle;
};

// A traced-call record: the kind character ('>' entry, '<' exit), the category (0x10, the
// mask bit of call records), the function's full signature and its arguments, in order.
// Built on the caller's stack; it borrows the signature and the argument array.
class vqTracerX : public vqTracer {
public:
    static constexpr uint32_t k_callCategory = 0x10;

    vqTracerX(char kind, const char* signature, const vqTracerArg* args, unsigned count)
        : kind_(static_cast<unsigned char>(kind)),
          category_(k_callCategory),
          signature_(signature),
          count_(args == nullptr ? 0 : count),
          args_(args) {}
    template <unsigned N>
    vqTracerX(char kind, const char* signature, const vqTracerArg (&args)[N])
        : vqTracerX(kind, signature, args, N) {}
    ~vqTracerX() = default;

    // The record's text (see the file comment), cut to size - 1 characters. Throws what the
    // text's formatting throws (std::bad_alloc, a failed text conversion).
    char* GetStringContentsA(char* buffer, unsigned size) const override;

    char kind() const { return static_cast<char>(kind_); }
    uint32_t category() const { return category_; }

private:
    uint32_t kind_;
    uint32_t category_;
    const char* signature_;
    unsigned count_;
    const vqTracerArg* args_;
};

// How a value of each argument type reads in a record.
template <class T, class Enable = void>
struct vqTracerValue;

// Signed and unsigned 32-bit numbers (also BOOL, LONG, DWORD and HRESULT): decimal.
template <>
struct vqTracerValue<int32_t> {
    static void Write(std::ostringstream& out, int32_t v) { out << v; }
};
template <>
struct vqTracerValue<uint32_t> {
    static void Write(std::ostringstream& out, uint32_t v) { out << v; }
};

// Enumerations: their value as a decimal int.
template <class T>
struct vqTracerValue<T, std::enable_if_t<std::is_enum<T>::value>> {
    static void Write(std::ostringstream& out, T v) { out << static_cast<int>(v); }
};

// Pointers (void*, interface and output pointers, functions) other than texts: the stream's
// pointer insertion.
template <class P>
struct vqTracerValue<P*, std::enable_if_t<!std::is_same<std::remove_cv_t<P>, char16_t>::value>> {
    static void Write(std::ostringstream& out, P* v) {
        if constexpr (std::is_function<P>::value) {
            out << reinterpret_cast<const void*>(v);
        } else {
            out << static_cast<const void*>(v);
        }
    }
};

// Texts: narrowed through the locale; a null text reads (NULL).
template <>
struct vqTracerValue<const char16_t*> {
    static void Write(std::ostringstream& out, const char16_t* v);
};
template <>
struct vqTracerValue<char16_t*> {
    static void Write(std::ostringstream& out, char16_t* v) { vqTracerValue<const char16_t*>::Write(out, v); }
};

// GUIDs: the text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
template <>
struct vqTracerValue<GUID> {
    static void Write(std::ostringstream& out, const GUID& v);
};

// The argument "plugin" of a traced expert call: the expert's record, read by its
// programmatic name, or by the file-name part of its module path while that name is empty
// (both narrowed through the locale). A null member reads as an empty text.
struct ExpertName {
    const zr::kel::WideString* programmaticName;
    const zr::kel::WideString* modulePath;
};
template <>
struct vqTracerValue<ExpertName> {
    static void Write(std::ostringstream& out, const ExpertName& v);
};

// Writes "name" and then "=(NULL) " for an argument without a value; the formatters' common
// part.
bool vqTracerWriteName(std::ostringstream& out, const vqTracerArg& arg);

// The formatter of an argument whose value is a T: name, "=", the value's text, " ".
template <class T>
void vqTracerStringContents(std::ostringstream& out, const vqTracerArg& arg) {
    if (!vqTracerWriteName(out, arg)) return;
    out << '=';
    vqTracerValue<T>::Write(out, *static_cast<const T*>(arg.value));
    out << ' ';
}

#endif  // ZR_TRACE_VQTRACER_H
