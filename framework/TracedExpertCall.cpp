// The record-writing part of the traced expert calls (see TracedExpertCall.h).
#include "framework/TracedExpertCall.h"

#include "framework/ExpertManagerAccess.h"

namespace zr {
namespace framework {
namespace detail {

namespace {

// Puts the arguments of a traced call into a fixed array on the stack, the plugin or result first,
// and hands them to vqTracer as one record; the exception report reuses the entry writer.
const char k_unexpectedException[] = "Caught unexpected exception!";

// `first` followed by the arguments of `rest`, into `args`; the number of arguments.
unsigned JoinArgs(vqTracerArg (&args)[k_maxTraceArgs], const vqTracerArg& first, TraceArgList rest) noexcept {
    args[0] = first;
    unsigned n = 1;
    // Arguments that do not fit are dropped: with 8 places and `first` in place 0, at most 7 of
    // `rest` are kept.
    for (unsigned i = 0; i < rest.count && n < k_maxTraceArgs; ++i) args[n++] = rest.args[i];
    return n;
}

}  // namespace

void TraceEntryRecord(const char* signature, const PluginData* plugin, TraceArgList entry) noexcept {
    ExpertName name{nullptr, nullptr};
    if (plugin != nullptr) name = TraceNameOf(*plugin);
    vqTracerArg args[k_maxTraceArgs];
    const unsigned n = JoinArgs(args, TraceArg("plugin", name), entry);
    // Without a record the argument's value is null itself, not the address of a name holding two
    // nulls.
    if (plugin == nullptr) args[0].value = nullptr;
    vqTracer::TraceRecord(vqTracerX('>', signature, args, n));
}

void TraceExitRecord(const char* signature, HRESULT hr, TraceArgList exit) noexcept {
    vqTracerArg args[k_maxTraceArgs];
    const unsigned n = JoinArgs(args, TraceArg("hr", hr), exit);
    vqTracer::TraceRecord(vqTracerX('<', signature, args, n));
}

void ReportUnexpectedException(bool entryWritten, const char* signature, const PluginData* plugin,
                               TraceArgList entry) noexcept {
    if ((vqTracer::GetTraceMask() & vqTracer::k_maskUnexpectedException) == 0) return;
    // The caller's decision counts here, not the mask read now, so a mask changed during the call
    // neither repeats nor loses the entry record.
    if (!entryWritten) TraceEntryRecord(signature, plugin, entry);
    vqTracer::TraceLine(' ', k_unexpectedException, false);
}

}  // namespace detail
}  // namespace framework
}  // namespace zr
