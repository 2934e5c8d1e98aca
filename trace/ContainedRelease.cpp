/*
 * Tests the mask and writes the line for the header's catch handlers, which thus need no
 * vqTracer.h.
 */
#include "trace/ContainedRelease.h"

#include "trace/vqTracer.h"

namespace zr {
namespace trace {

void ReportContainedException() noexcept {
    if ((vqTracer::GetTraceMask() & vqTracer::k_maskUnexpectedException) == 0) return;
    vqTracer::TraceLine(' ', "Caught unexpected exception!", false);
}

}  // namespace trace
}  // namespace zr
