// Stand-ins for the expert manager and the notification manager, in force only while their
// own units (experts/ExpertManager.h, experts/NotifyManager.h) are not part of the build: just
// enough of each for the local implementation to be built and exercised. Each piece vanishes
// when its unit arrives, and the local implementation then builds against the real one.
//
// Include framework/ExpertManagerAccess.h, not this file.
#ifndef ZR_FRAMEWORK_MANAGERSTANDINS_H
#define ZR_FRAMEWORK_MANAGERSTANDINS_H

#include "com/ZRComObject.h"
#include "kel/AbsTime.h"
#include "kel/Noncopyable.h"
#include "kel/SmartPtr.h"
#include "kel/StringBase.h"
#include "kel/Vector.h"
#include "vqSysExpert.h"
#include "vqSysNotification.h"
#include "vqSysPropertyBagCollection.h"

#if !defined(ZR_HAVE_EXPERT_MANAGER)

// An expert record: the facts the local implementation reads.
class PluginData : public zr::kel::RefCountedThreadSafePolicy, public zr::kel::Noncopyable {
public:
    PluginData(const zr::kel::WideString& modulePath, const zr::kel::WideString& factoryName,
               const zr::kel::AbsTime& iniTime)
        : m_modulePath(modulePath), m_factoryName(factoryName), m_iniTime(iniTime) {}

    zr::kel::WideString m_modulePath;        // the INI key "Path" as written
    zr::kel::WideString m_factoryName;       // the INI key "ExpertFactory"
    zr::kel::WideString m_programmaticName;  // empty until known
    zr::kel::AbsTime m_iniTime;              // last write of the INI file
    IvqSysExpert* m_expert = nullptr;        // null while not loaded
};

// The process-wide manager: one object at a time, shared by counted references. It loads no
// expert.
class ExpertManager : public zr::kel::RefCountedThreadSafePolicy, public zr::kel::Noncopyable {
public:
    ~ExpertManager() override;

    // The current manager (a new one when there is none) into `out`, or `s_standInResult` when
    // that is a failure.
    static HRESULT SingletonManager(zr::kel::SmartPtr<ExpertManager>& out, vqSysFilterMode mode,
                                    const zr::kel::Vector<zr::kel::WideString>& names);

    // The result SingletonManager gives (tests set a failure here).
    static HRESULT s_standInResult;

private:
    ExpertManager() = default;
};

#endif  // !ZR_HAVE_EXPERT_MANAGER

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
