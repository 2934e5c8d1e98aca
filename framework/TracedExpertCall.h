// The traced expert calls of the local implementation: the traced call of trace/TracedCall.h
// whose entry record starts with the argument "plugin", the expert's record read by its
// programmatic name (or its module's file name while that is still empty).
#ifndef ZR_FRAMEWORK_TRACEDEXPERTCALL_H
#define ZR_FRAMEWORK_TRACEDEXPERTCALL_H

#include "framework/ExpertManagerAccess.h"
#include "trace/TracedCall.h"

namespace zr {
namespace framework {

using zr::trace::TraceArg;
using zr::trace::TraceArgs;
using zr::trace::TraceOut;

// `call`() -> HRESULT calls the expert; `entry`() and `exit`() give a std::array of the
// record's arguments after "plugin" and after "hr" (see zr::trace::TraceCall). The two lists
// capture the traced member's arguments by value.
template <class Call, class Entry, class Exit>
inline HRESULT TraceExpertCall(const char* signature, const PluginData* plugin, const Call& call,
                               const Entry& entry, const Exit& exit) {
    // Filled only when a record is written: on the fast path it is stack room alone.
    ExpertName name;
    const auto withPlugin = [&name, plugin, &entry] {
        name = plugin != nullptr ? TraceNameOf(*plugin) : ExpertName{nullptr, nullptr};
        vqTracerArg first = TraceArg("plugin", name);
        if (plugin == nullptr) first.value = nullptr;
        return zr::trace::PrependTraceArg(first, entry());
    };
    return zr::trace::TraceCall(signature, call, withPlugin, exit);
}

}  // namespace framework
}  // namespace zr

#endif  // ZR_FRAMEWORK_TRACEDEXPERTCALL_H
