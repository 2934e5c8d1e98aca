// What the notification manager needs of the expert manager, taken in one piece: a reference
// that keeps the expert manager (and with it every loaded expert) alive, the time it last
// initialised an expert, and its loaded experts in record order.
//
// The expert records grow while other threads create or share expert managers. They are read
// here, through the expert manager's own copies (taken under its records lock), before the
// notification manager enters NotifyManagerBase::s_lock, and with no lock of the notification
// manager held; the notification manager then works only on this copy.
#ifndef ZR_EXPERTS_NOTIFYEXPERTSOURCE_H
#define ZR_EXPERTS_NOTIFYEXPERTSOURCE_H

#include <memory>
#include <vector>

#include "com/ZRComObject.h"
#include "experts/ExpertManager.h"
#include "kel/AbsTime.h"
#include "kel/SmartPtr.h"
#include "kel/StringBase.h"
#include "vqSysExpert.h"

// One loaded expert: its programmatic name and the expert itself, with one reference.
struct NotifyExpertRecord {
    zr::kel::WideString programmaticName;
    ComPtr<IvqSysExpert> expert;
};

struct NotifyExpertSnapshot {
    // Holds one reference to the expert manager (a SmartPtr of its own type, so that the
    // manager's own release rules apply when the last holder goes). The notification manager
    // keeps a copy for as long as it lives, since its plug-and-play interfaces belong to that
    // manager's experts.
    std::shared_ptr<void> manager;
    // The expert manager's last successful expert initialisation (AbsTime::min: none yet).
    zr::kel::AbsTime lastInitialization = zr::kel::AbsTime::min;
    std::vector<NotifyExpertRecord> experts;
};

// The snapshot of `manager`: its last initialisation time is read before its records, so that
// an expert initialised in between shows at the latest in the next snapshot. Takes only the
// expert manager's records lock; failures are thrown.
NotifyExpertSnapshot TakeNotifyExpertSnapshot(const zr::kel::SmartPtr<ExpertManager>& manager);

#endif  // ZR_EXPERTS_NOTIFYEXPERTSOURCE_H
