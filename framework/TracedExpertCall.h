// The one mechanism behind every traced expert call of the local implementation.
//
// A traced call passes its signature text, the expert's record, the call itself and two
// functions that list its entry arguments (after "plugin") and its exit arguments (after "hr").
// With bit 0x10 of the trace mask set, an entry record ('>') is written before the call and an
// exit record ('<') after it. An exception that leaves the expert becomes E_UNEXPECTED; with
// bit 0x1 set it is reported by the line "Caught unexpected exception!" (kind ' ', no thread
// and time), preceded by the entry record when bit 0x10 did not write it already.
//
// The argument lists are built only when a record or a line is written, on paths kept out of
// line: with the trace off, a traced call costs one read and test of the mask beside the
// expert's own call.
#ifndef ZR_FRAMEWORK_TRACEDEXPERTCALL_H
#define ZR_FRAMEWORK_TRACEDEXPERTCALL_H

#include <cxxabi.h>

#include <array>
#include <cstdint>
#include <type_traits>

#include "trace/vqTracer.h"
#include "vqSysTypes.h"

class PluginData;

namespace zr {
namespace framework {

// An argument printed from the value passed (`value` must outlive the call: a parameter of the
// traced member).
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

namespace detail {

// The most arguments one record holds, "plugin" or "hr" included.
constexpr unsigned k_maxTraceArgs = 8;

struct TraceArgList {
    const vqTracerArg* args;
    unsigned count;
};

// Writes the entry record: "plugin", then `entry`.
void TraceEntryRecord(const char* signature, const PluginData* plugin, TraceArgList entry) noexcept;
// Writes the exit record: "hr", then `exit`.
void TraceExitRecord(const char* signature, HRESULT hr, TraceArgList exit) noexcept;
// An exception left the expert: with bit 0x1 of the trace mask, the entry record (unless it was
// written before the call) and the line "Caught unexpected exception!".
void ReportUnexpectedException(bool entryWritten, const char* signature, const PluginData* plugin,
                               TraceArgList entry) noexcept;

// The slow paths, out of line and reached only when a record or a line is written. They take
// the argument lists by value, so that on the fast path the traced member's arguments stay
// where they are: the arguments of a record point into these copies.
template <class Entry>
__attribute__((noinline, cold)) void TraceEntry(const char* signature, const PluginData* plugin,
                                                Entry entry) noexcept {
    const auto in = entry();
    static_assert(std::tuple_size<std::remove_const_t<decltype(in)>>::value < k_maxTraceArgs,
                  "too many arguments for one record");
    TraceEntryRecord(signature, plugin, {in.data(), static_cast<unsigned>(in.size())});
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
                                                                 const PluginData* plugin,
                                                                 Entry entry) noexcept {
    const auto in = entry();
    ReportUnexpectedException(entryWritten, signature, plugin, {in.data(), static_cast<unsigned>(in.size())});
    return E_UNEXPECTED;
}

}  // namespace detail

// `call`() -> HRESULT calls the expert; `entry`() and `exit`() give a std::array of the
// record's arguments after "plugin" and after "hr". The two lists capture the traced member's
// arguments by value; the exit list is built after the call, when its outputs hold their values.
template <class Call, class Entry, class Exit>
inline HRESULT TraceExpertCall(const char* signature, const PluginData* plugin, const Call& call,
                               const Entry& entry, const Exit& exit) {
    // Whether this call writes its records is decided once, so that an entry record always has
    // its exit record.
    const bool records = __builtin_expect((vqTracer::GetTraceMask() & vqTracer::k_maskCalls) != 0, 0);
    if (records) detail::TraceEntry(signature, plugin, entry);
    HRESULT hr;
    try {
        hr = call();
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread unwinds on
    } catch (...) {
        hr = detail::TraceUnexpectedException(records, signature, plugin, entry);
    }
    if (records) detail::TraceExit(signature, hr, exit);
    return hr;
}

}  // namespace framework
}  // namespace zr

#endif  // ZR_FRAMEWORK_TRACEDEXPERTCALL_H
