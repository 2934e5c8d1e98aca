// The one mechanism behind every traced call into another module's code: the framework's
// calls of expert methods, the expert manager's creation, initialisation and finalisation of
// an expert, and the notification manager's calls of a client's handler.
//
// A traced call passes its signature text, the call itself and two functions that list its
// entry arguments and its exit arguments (after "hr"). With bit 0x10 of the trace mask set,
// an entry record ('>') is written before the call and an exit record ('<') after it. An
// exception that leaves the call becomes E_UNEXPECTED; with bit 0x1 set it is reported by the
// line "Caught unexpected exception!" (kind ' ', no thread and time), preceded by the entry
// record when bit 0x10 did not write it already. A cancelled thread's unwinding passes.
//
// The argument lists are built only when a record or a line is written, on paths kept out of
// line: with the trace off, a traced call costs one read and test of the mask beside the call.
#ifndef ZR_TRACE_TRACEDCALL_H
#define ZR_TRACE_TRACEDCALL_H

#include <cxxabi.h>

#include <array>
#include <cstdint>
#include <type_traits>

#include "trace/vqTracer.h"
#include "vqSysTypes.h"

namespace zr {
namespace trace {

// An argument printed from the value passed (`value` must outlive the call: a parameter of the
// traced member, or a local of the caller's frame).
template <class T>
vqTracerArg TraceArg(const char* name, const T& value) noexcept {
    return vqTracerArg{name, &value, &vqTracerStringContents<T>};
}

// An output argument, named "*name": the value stored through the caller's pointer, read when
// the exit record is written; "(NULL)" when the caller passed no pointer. Also the element a
// pointer designates ("tags[0]").
template <class T>
vqTracerArg TraceOut(const char* name, T* out) noexcept {
    return vqTracerArg{name, out, &vqTracerStringContents<std::remove_const_t<T>>};
}

template <class... A>
std::array<vqTracerArg, sizeof...(A)> TraceArgs(A... args) noexcept {
    return {{args...}};
}

// `first` followed by the arguments of `rest`.
template <size_t N>
std::array<vqTracerArg, N + 1> PrependTraceArg(const vqTracerArg& first,
                                               const std::array<vqTracerArg, N>& rest) noexcept {
    std::array<vqTracerArg, N + 1> all{};
    all[0] = first;
    for (size_t i = 0; i < N; ++i) all[i + 1] = rest[i];
    return all;
}

namespace detail {

// The most arguments one record holds, "hr" included.
constexpr unsigned k_maxTraceArgs = 8;

struct TraceArgList {
    const vqTracerArg* args;
    unsigned count;
};

// Writes the entry record of `entry`.
void TraceEntryRecord(const char* signature, TraceArgList entry) noexcept;
// Writes the exit record: "hr", then `exit`.
void TraceExitRecord(const char* signature, HRESULT hr, TraceArgList exit) noexcept;
// An exception left the call: with bit 0x1 of the trace mask, the entry record (unless it was
// written before the call) and the line "Caught unexpected exception!".
void ReportUnexpectedException(bool entryWritten, const char* signature, TraceArgList entry) noexcept;

// The slow paths, out of line and reached only when a record or a line is written. They take
// the argument lists by value, so that on the fast path the traced member's arguments stay
// where they are: the arguments of a record point into these copies.
template <class Entry>
__attribute__((noinline, cold)) void TraceEntry(const char* signature, Entry entry) noexcept {
    const auto in = entry();
    static_assert(std::tuple_size<std::remove_const_t<decltype(in)>>::value <= k_maxTraceArgs,
                  "too many arguments for one record");
    TraceEntryRecord(signature, {in.data(), static_cast<unsigned>(in.size())});
}

template <class Exit>
__attribute__((noinline, cold)) void TraceExit(const char* signature, HRESULT hr, Exit exit) noexcept {
    const auto out = exit();
    static_assert(std::tuple_size<std::remove_const_t<decltype(out)>>::value < k_maxTraceArgs,
                  "too many arguments for one record");
    TraceExitRecord(signature, hr, {out.data(), static_cast<unsigned>(out.size())});
}

template <class Entry>
__attribute__((noinline, cold)) HRESULT TraceUnexpectedException(bool entryWritten, const char* signature,
                                                                 Entry entry) noexcept {
    const auto in = entry();
    ReportUnexpectedException(entryWritten, signature, {in.data(), static_cast<unsigned>(in.size())});
    return E_UNEXPECTED;
}

}  // namespace detail

// `call`() -> HRESULT makes the call; `entry`() and `exit`() give a std::array of the entry
// record's arguments and of the exit record's after "hr". The exit list is built after the
// call, when its outputs hold their values.
template <class Call, class Entry, class Exit>
inline HRESULT TraceCall(const char* signature, const Call& call, const Entry& entry, const Exit& exit) {
    // Whether this call writes its records is decided once, so that an entry record always has
    // its exit record.
    const bool records = __builtin_expect((vqTracer::GetTraceMask() & vqTracer::k_maskCalls) != 0, 0);
    if (records) detail::TraceEntry(signature, entry);
    HRESULT hr;
    try {
        hr = call();
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread unwinds on
    } catch (...) {
        hr = detail::TraceUnexpectedException(records, signature, entry);
    }
    if (records) detail::TraceExit(signature, hr, exit);
    return hr;
}

}  // namespace trace
}  // namespace zr

#endif  // ZR_TRACE_TRACEDCALL_H
