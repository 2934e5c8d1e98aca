// The record-writing part of the traced calls (see TracedCall.h).
#include "trace/TracedCall.h"

namespace zr {
namespace trace {
namespace detail {

namespace {

const char k_unexpectedException[] = "Caught unexpected exception!";

}  // namespace

void TraceEntryRecord(const char* signature, TraceArgList entry) noexcept {
    vqTracer::TraceRecord(vqTracerX('>', signature, entry.args, entry.count));
}

void TraceExitRecord(const char* signature, HRESULT hr, TraceArgList exit) noexcept {
    vqTracerArg args[k_maxTraceArgs];
    // Keeps the address of the parameter hr, which lives until TraceRecord below has returned.
    args[0] = TraceArg("hr", hr);
    unsigned n = 1;
    // With "hr" in slot 0, seven more fit: a count of 7 fills args[1] to args[7], and the bound on
    // n drops the rest.
    for (unsigned i = 0; i < exit.count && n < k_maxTraceArgs; ++i) args[n++] = exit.args[i];
    vqTracer::TraceRecord(vqTracerX('<', signature, args, n));
}

void ReportUnexpectedException(bool entryWritten, const char* signature, TraceArgList entry) noexcept {
    if ((vqTracer::GetTraceMask() & vqTracer::k_maskUnexpectedException) == 0) return;
    // The line below carries no signature, so only the entry record tells which call threw.
    if (!entryWritten) TraceEntryRecord(signature, entry);
    vqTracer::TraceLine(' ', k_unexpectedException, false);
}

}  // namespace detail
}  // namespace trace
}  // namespace zr
