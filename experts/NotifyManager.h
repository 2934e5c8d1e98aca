// The notification manager: the one process-wide sink that experts report their events to,
// and the list of handlers that clients registered on their framework objects.
//
// While at least one handler is registered, every expert that offers IvqSysExpertPlugPlay
// holds the manager's IvqSysFrameworkNotificationHandler. An expert reports with NotifyEvent
// and its own item names; the manager turns them into item URIs of the local system and calls
// every handler whose target covers the expert, one after another in registration order, on
// the expert's thread and holding no lock.
//
// Locks: NotifyManagerBase::s_lock serialises the singleton, its plug-and-play list and the
// installation and removal of handlers (the experts' SetNotificationHandler with the sink runs
// under it); the registration lock guards the registration list alone and is taken inside
// s_lock when both are held. Neither is held while a client handler runs or is released, and
// s_lock is never held while the expert manager's lock is taken or the expert manager is let
// go.
//
// Taking the sink back (SetNotificationHandler(null), when the last registration goes) is
// decided under s_lock but called after s_lock is left: an expert typically stops and joins
// its event thread there, and that thread may be delivering an event to a handler that
// installs or removes a registration itself, which needs s_lock. An installation that finds a
// take-back still under way waits for it, with no lock of this manager held, before it hands
// the sink over again, so an expert's calls never overlap and always end in the right state.
#ifndef ZR_EXPERTS_NOTIFYMANAGER_H
#define ZR_EXPERTS_NOTIFYMANAGER_H

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "com/ZRComObject.h"
#include "experts/NotifyExpertSource.h"
#include "kel/AbsTime.h"
#include "kel/Noncopyable.h"
#include "kel/SmartPtr.h"
#include "kel/StringBase.h"
#include "kel/Vector.h"
#include "kel/osdep/CriticalSection.h"
#include "sync/CzrCS.h"
#include "vqSysExpert.h"
#include "vqSysNotification.h"

// The framework object a registration belongs to; only its address is used here.
class SysFramework;

// One client handler registered on a framework object.
struct NotificationRegistration {
    // Identifies the registering framework object; not counted.
    SysFramework* owner = nullptr;
    // One reference.
    ComPtr<IvqSysNotificationHandler> handler;
    // Passed back to the handler unchanged.
    void* userContext = nullptr;
    // An item URI; its expert names, when it has any, restrict the experts whose reports
    // reach the handler.
    zr::kel::WideString target;
    // The target's expert names, read once when the handler is registered.
    zr::kel::Vector<zr::kel::WideString> targetExperts;
    // Tells this registration from another of the same owner.
    uint64_t id = 0;
};

// One loaded expert as the plug-and-play list knows it.
struct PlugPlayExpertEntry {
    zr::kel::WideString programmaticName;
    // One reference; null when the expert does not offer the interface.
    ComPtr<IvqSysExpertPlugPlay> plugPlay;
    // The result of handing the sink over; E_NOTIMPL while it has not been handed over.
    HRESULT status = E_NOTIMPL;
    // The sink was handed over (whatever the status).
    bool enabled = false;
    // The sink is being taken back (the last registration went): a thread is calling, or is
    // about to call, SetNotificationHandler(null) outside s_lock. Not handed over again until
    // that call has returned.
    bool takingBack = false;
    // Which removal takes it back (0: none).
    uint64_t takeBackTicket = 0;
};

class NotifyManagerBase : public virtual CZRComObjectRoot,
                          public IvqSysFrameworkNotificationHandler,
                          private zr::kel::Noncopyable {
public:
    ZR_BEGIN_COM_MAP(NotifyManagerBase)
    ZR_COM_INTERFACE_ENTRY(IvqSysFrameworkNotificationHandler)
    ZR_END_COM_MAP()

    virtual ~NotifyManagerBase();

    // Registers `handler` (one reference taken) for `target` on behalf of `owner`, hands the
    // sink to the plug-and-play experts that do not have it yet, and answers whether the
    // target's experts support notifications: S_OK, S_FALSE when only some of the named
    // experts do, or the failure, in which case the registration is taken away again.
    virtual HRESULT InstallNotificationCallback(SysFramework* owner, const WCHAR* target,
                                                IvqSysNotificationHandler* handler, void* userContext) = 0;
    // Removes the first registration of `owner`; E_FAIL when it has none.
    virtual HRESULT UninstallNotificationCallback(SysFramework* owner) = 0;

    static zr::kel::osdep::CriticalSection s_lock;

protected:
    NotifyManagerBase() = default;

    // Calls every registered handler whose target does not exclude the expert, each with an
    // enumerator of its own over the item URIs. S_FALSE when no handler matched or all
    // answered S_FALSE; otherwise the last failure or, without failures, the first answer
    // other than S_FALSE.
    HRESULT DispatchEvent(vqSysNotifyEventType reason, IvqSysEnumStringList* itemURIs,
                          const zr::kel::WideString& expertName);

    // Whether the registration's target names experts and `expertName` is not among them
    // (ignoring case). An empty expert name is excluded by no target.
    static bool TargetExcludesExpert(const zr::kel::WideString& expertName,
                                     const NotificationRegistration& registration);

    // The traced call of one client handler; an exception leaving the handler gives
    // E_UNEXPECTED. The expert name is traced only.
    static HRESULT NotifyOstraEvent(IvqSysNotificationHandler* handler, void* userContext,
                                    vqSysNotifyEventType reason, const WCHAR* expertProgName,
                                    IvqSysEnumStringList* itemURIs);

    // With the registration lock held: removes the registration `id` of `owner` (id 0: the
    // first registration of `owner`). The handler's reference moves into `removedHandler`, for
    // the caller to give back once it holds no lock. E_FAIL when there is no such
    // registration; `nowEmpty` tells whether the list is empty afterwards.
    // Whether the registration `id` is still in the list (it takes the registration lock).
    bool HoldsRegistration(uint64_t id);
    HRESULT RemoveRegistrationEntry(SysFramework* owner, uint64_t id,
                                    ComPtr<IvqSysNotificationHandler>& removedHandler,
                                    bool& nowEmpty) noexcept;

    // Registration order.
    std::list<NotificationRegistration> m_registrations;
    Halden::CzrCS m_registrationLock;
};

class NotifyManagerLocal : public NotifyManagerBase {
public:
    // The process-wide manager with one reference for the caller, created on first use, and
    // synchronised with the expert manager's loaded experts. The experts are read before
    // s_lock is entered.
    static HRESULT GetInstance(zr::kel::SmartPtr<ExpertManager>& manager, NotifyManagerLocal** out);
    // The same with the expert manager already read into a snapshot.
    static HRESULT GetInstance(const NotifyExpertSnapshot& experts, NotifyManagerLocal** out);

    HRESULT NotifyEvent(IvqSysExpert* expert, vqSysNotifyEventType reason,
                        IvqSysEnumStringList* itemNames) override;
    HRESULT InstallNotificationCallback(SysFramework* owner, const WCHAR* target,
                                        IvqSysNotificationHandler* handler, void* userContext) override;
    HRESULT UninstallNotificationCallback(SysFramework* owner) override;

    // The status of the first plug-and-play entry of that name (ignoring case), or
    // vqSysErr_ExpertNotFound when there is none.
    HRESULT GetPlugPlayStatus(const zr::kel::WideString& name);

    // Hides the count's own release (CZRComObject's Release calls this one). A release that
    // may be the last is made under s_lock, where GetInstance shares the singleton, so no
    // sharer can take a reference to a manager whose count has reached 0; the last one also
    // clears s_singleton, when it still designates this manager, and gives back the experts'
    // interfaces. Other releases take only the count's lock, so an expert that stops its
    // event thread under s_lock never waits for a release on that thread.
    ULONG InternalRelease();

    // The one manager, null when none; holds no reference. Used under s_lock.
    static NotifyManagerLocal* s_singleton;

protected:
    NotifyManagerLocal() = default;
    ~NotifyManagerLocal() override;

private:
    // Takes over the snapshot's expert-manager reference (the one held before moves into
    // `previous`, for the caller to give back after leaving s_lock) and, when experts were
    // initialised since the last synchronisation, appends an entry for every expert of the
    // snapshot that has none yet. Called with s_lock held.
    void SyncPlugPlayExperts(const NotifyExpertSnapshot& experts, std::shared_ptr<void>& previous);
    // Parses the target and appends the registration; returns its id. Failures are thrown.
    uint64_t AddRegistration(SysFramework* owner, const WCHAR* target, IvqSysNotificationHandler* handler,
                             void* userContext, zr::kel::Vector<zr::kel::WideString>& targetExperts);
    // With s_lock held: removes the registration (see RemoveRegistrationEntry) and, when the
    // list became empty, marks every expert whose hand-over did not fail as taking back under
    // a ticket of this removal, which `ticket` receives, for FinishTakeBacks once s_lock is
    // left (0 when nothing is to be taken back).
    HRESULT RemoveRegistration(SysFramework* owner, uint64_t id,
                               ComPtr<IvqSysNotificationHandler>& removedHandler, uint64_t& ticket) noexcept;
    // Without s_lock: SetNotificationHandler(null) for every expert marked with the ticket, each
    // cleared of its mark afterwards; then installations waiting for it are woken.
    void FinishTakeBacks(uint64_t ticket) noexcept;
    // With s_lock held: an entry that an installation would hand the sink to is still being
    // taken back.
    bool TakeBackUnderWay() const noexcept;
    // With s_lock held: hands the sink to every entry that has an interface and is not
    // enabled yet.
    void EnablePlugPlayExperts() noexcept;
    // With s_lock held: whether the target's experts (none: any expert) took the sink.
    HRESULT CheckNotificationSupport(const zr::kel::Vector<zr::kel::WideString>& targetExperts);

    // Append order; entries are never removed while the manager lives.
    std::vector<PlugPlayExpertEntry> m_entries;
    std::shared_ptr<void> m_expertManager;
    zr::kel::AbsTime m_lastSync = zr::kel::AbsTime::min;
    uint64_t m_nextRegistrationId = 1;
    uint64_t m_nextTakeBackTicket = 1;  // under s_lock
    // Counts finished take-backs; an installation waits on it for one to end. Guarded by
    // m_takeBackMutex, which is taken last and alone.
    std::mutex m_takeBackMutex;
    std::condition_variable m_takeBackDone;
    uint64_t m_takeBacksFinished = 0;
};

#endif  // ZR_EXPERTS_NOTIFYMANAGER_H
