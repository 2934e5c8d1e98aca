// A stand-in for the notification manager, in force only while its own unit
// (experts/NotifyManager.h) is not part of the build: just enough for the local implementation
// to be built and exercised. It vanishes when that unit arrives, and the local implementation
// then builds against the real one.
//
// Include framework/ExpertManagerAccess.h, not this file.
#ifndef ZR_FRAMEWORK_MANAGERSTANDINS_H
#define ZR_FRAMEWORK_MANAGERSTANDINS_H

#include "com/ZRComObject.h"
#include "experts/ExpertManager.h"
#include "kel/Noncopyable.h"
#include "kel/SmartPtr.h"
#include "vqSysExpert.h"
#include "vqSysNotification.h"

#if !defined(ZR_HAVE_NOTIFY_MANAGER)

// The framework's notification sink; reports go nowhere.
class NotifyManagerBase : public virtual CZRComObjectRoot,
                          public IvqSysFrameworkNotificationHandler,
                          public zr::kel::Noncopyable {
public:
    ZR_BEGIN_COM_MAP(NotifyManagerBase)
    ZR_COM_INTERFACE_ENTRY(IvqSysFrameworkNotificationHandler)
    ZR_END_COM_MAP()

    HRESULT NotifyEvent(IvqSysExpert*, vqSysNotifyEventType, IvqSysEnumStringList*) override {
        return E_NOTIMPL;
    }

protected:
    NotifyManagerBase() = default;
    virtual ~NotifyManagerBase() = default;
};

// The process-wide notification manager: one object while someone holds it.
class NotifyManagerLocal : public NotifyManagerBase {
public:
    // The manager into `out` with one reference (a new one when there is none); it keeps a
    // reference to the expert manager.
    static HRESULT GetInstance(zr::kel::SmartPtr<ExpertManager>& manager, NotifyManagerLocal** out);

protected:
    NotifyManagerLocal() = default;
    ~NotifyManagerLocal() override;

private:
    zr::kel::SmartPtr<ExpertManager> manager_;
};

#endif  // !ZR_HAVE_NOTIFY_MANAGER

#endif  // ZR_FRAMEWORK_MANAGERSTANDINS_H
