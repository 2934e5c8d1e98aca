// What the local implementation uses of the expert manager and of the notification manager:
// their classes, and the two facts of an expert record that every traced expert call reads
// (the record's own IvqSysExpert pointer, and the names that stand for the expert in a trace
// record). Everything the implementation reads of a record goes through the accessors below.
#ifndef ZR_FRAMEWORK_EXPERTMANAGERACCESS_H
#define ZR_FRAMEWORK_EXPERTMANAGERACCESS_H

#include "experts/ExpertManager.h"
#include "experts/NotifyManager.h"
#include "trace/vqTracer.h"
#include "vqSysExpert.h"

namespace zr {
namespace framework {

// The expert object of a loaded record.
inline IvqSysExpert* ExpertOf(const PluginData* record) noexcept {
    return record->m_expert;
}

// The programmatic name of a loaded record (unchanged while the record is handed out with its
// expert).
inline const zr::kel::WideString& ProgrammaticNameOf(const PluginData* record) noexcept {
    return record->m_programmaticName;
}

// The "plugin" argument of a trace record: the programmatic name, or the module's file name
// while that is still empty.
inline ExpertName TraceNameOf(const PluginData& record) noexcept {
    return ExpertName{&record.m_programmaticName, &record.m_modulePath};
}

}  // namespace framework
}  // namespace zr

#endif  // ZR_FRAMEWORK_EXPERTMANAGERACCESS_H
