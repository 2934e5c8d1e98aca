#include "experts/NotifyManager.h"

#include <memory>
#include <new>
#include <utility>

#include "com/CvqSysEnumSTL.h"
#include "com/CzrBStr.h"
#include "experts/ExpertManager.h"
#include "kel/Exception.h"
#include "property/CvqUriManager.h"
#include "property/CzrSystemUrl.h"
#include "trace/TracedCall.h"
#include "trace/vqTracer.h"

using zr::kel::WideString;
using StringVector = zr::kel::Vector<WideString>;

zr::kel::osdep::CriticalSection NotifyManagerBase::s_lock;
NotifyManagerLocal* NotifyManagerLocal::s_singleton = nullptr;

namespace {

using zr::kel::osdep::CriticalSectionGuard;

class SyncObjectGuard {
public:
    explicit SyncObjectGuard(Halden::CzrSyncObject& lock) noexcept : lock_(lock) { lock_.Lock(-1); }
    ~SyncObjectGuard() { lock_.Unlock(); }
    SyncObjectGuard(const SyncObjectGuard&) = delete;
    SyncObjectGuard& operator=(const SyncObjectGuard&) = delete;

private:
    Halden::CzrSyncObject& lock_;
};

// The frame of the manager's operations: no exception leaves them. A support-library failure
// (a host lookup while a target is read, for one) gives E_FAIL.
template <class F>
HRESULT NotifyCall(F&& body) noexcept {
    return ZRLibraryCall(std::forward<F>(body));
}

// An expert's SetNotificationHandler; an exception leaving the expert gives E_UNEXPECTED.
HRESULT HandOver(IvqSysExpertPlugPlay* plugPlay, IvqSysFrameworkNotificationHandler* sink) noexcept {
    try {
        return plugPlay->SetNotificationHandler(sink);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

const char k_NotifyOstraEventSignature[] =
    "HRESULT NotifyManagerBase::NotifyOstraEvent(IvqSysNotificationHandler*, void*, vqSysNotifyEventType, "
    "const WCHAR*, IvqSysEnumStringList*)";

}  // namespace

// ---------------------------------------------------------------------------------------------
// NotifyManagerBase

NotifyManagerBase::~NotifyManagerBase() {
    // Registrations still present when the last reference went (their owners hold none):
    // their handlers are given back here, with no lock held.
    for (NotificationRegistration& r : m_registrations) r.handler.Release();
}

bool NotifyManagerBase::TargetExcludesExpert(const WideString& expertName,
                                             const NotificationRegistration& registration) {
    if (expertName.empty() || registration.targetExperts.empty()) return false;
    for (const WideString& name : registration.targetExperts) {
        if (name == expertName) return false;
    }
    return true;
}

HRESULT NotifyManagerBase::NotifyOstraEvent(IvqSysNotificationHandler* handler, void* userContext,
                                            vqSysNotifyEventType reason, const WCHAR* expertProgName,
                                            IvqSysEnumStringList* itemURIs) {
    using zr::trace::TraceArg;
    return zr::trace::TraceCall(
        k_NotifyOstraEventSignature, [&] { return handler->NotifyOstraEvent(userContext, reason, itemURIs); },
        [&] {
            return zr::trace::TraceArgs(TraceArg("handler", handler), TraceArg("userContext", userContext),
                                        TraceArg("reason", reason),
                                        TraceArg("expertProgName", expertProgName),
                                        TraceArg("itemURIs", itemURIs));
        },
        [] { return zr::trace::TraceArgs(); });
}

HRESULT NotifyManagerBase::DispatchEvent(vqSysNotifyEventType reason, IvqSysEnumStringList* itemURIs,
                                         const WideString& expertName) {
    struct Recipient {
        ComPtr<IvqSysNotificationHandler> handler;
        void* userContext;
    };
    // Declared before the lock is taken, so that the handlers' references are given back
    // with no lock held, also when the copy fails half-way.
    std::vector<Recipient> recipients;
    {
        SyncObjectGuard lock(m_registrationLock);
        for (const NotificationRegistration& r : m_registrations) {
            if (!TargetExcludesExpert(expertName, r)) recipients.push_back({r.handler, r.userContext});
        }
    }

    HRESULT result = S_FALSE;
    for (Recipient& recipient : recipients) {
        // Each handler reads an enumerator of its own, from the first item URI, and may keep it.
        ComPtr<IvqSysEnumStringList> own;
        HRESULT hr = itemURIs->Clone(&own);
        if (SUCCEEDED(hr) && own.Get() == nullptr) hr = E_FAIL;
        if (SUCCEEDED(hr)) hr = own->Reset();
        if (SUCCEEDED(hr)) {
            hr = NotifyOstraEvent(recipient.handler, recipient.userContext, reason, expertName.c_str(), own);
        }
        if (result == S_FALSE || FAILED(hr)) result = hr;
        own.Release();
        recipient.handler.Release();
    }
    return result;
}

bool NotifyManagerBase::HoldsRegistration(uint64_t id) {
    SyncObjectGuard lock(m_registrationLock);
    for (const NotificationRegistration& r : m_registrations) {
        if (r.id == id) return true;
    }
    return false;
}

HRESULT NotifyManagerBase::RemoveRegistrationEntry(SysFramework* owner, uint64_t id,
                                                   ComPtr<IvqSysNotificationHandler>& removedHandler,
                                                   bool& nowEmpty) noexcept {
    nowEmpty = m_registrations.empty();
    for (auto it = m_registrations.begin(); it != m_registrations.end(); ++it) {
        if (it->owner != owner || (id != 0 && it->id != id)) continue;
        removedHandler = std::move(it->handler);
        m_registrations.erase(it);
        nowEmpty = m_registrations.empty();
        return S_OK;
    }
    return E_FAIL;
}

// ---------------------------------------------------------------------------------------------
// NotifyManagerLocal

NotifyManagerLocal::~NotifyManagerLocal() {
    // The experts' interfaces were given back under s_lock by the last release. The
    // expert-manager reference goes with the members, outside s_lock: it may be the last one,
    // which finalises the experts under the expert manager's lock.
}

ULONG NotifyManagerLocal::InternalRelease() {
    zr::com::g_InterLockedIncDec.Lock();
    if (m_dwRef > 1) {
        const ULONG count = --m_dwRef;
        zr::com::g_InterLockedIncDec.Unlock();
        return count;
    }
    zr::com::g_InterLockedIncDec.Unlock();

    // Possibly the last reference: no sharer can take one while s_lock is held.
    CriticalSectionGuard guard(s_lock);
    const ULONG count = CZRComObjectRoot::InternalRelease();
    if (count == 0) {
        if (s_singleton == this) s_singleton = nullptr;
        // The experts are not told: the last registration took the sink back already.
        for (PlugPlayExpertEntry& entry : m_entries) entry.plugPlay.Release();
    }
    return count;
}

HRESULT NotifyManagerLocal::GetInstance(zr::kel::SmartPtr<ExpertManager>& manager, NotifyManagerLocal** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!manager) return E_POINTER;
    // Read with no lock of this manager held: the two managers' locks are never held together.
    NotifyExpertSnapshot experts;
    const HRESULT hr = NotifyCall([&]() -> HRESULT {
        experts = TakeNotifyExpertSnapshot(manager);
        return S_OK;
    });
    if (FAILED(hr)) return hr;
    return GetInstance(experts, out);
}

HRESULT NotifyManagerLocal::GetInstance(const NotifyExpertSnapshot& experts, NotifyManagerLocal** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Given back after s_lock is left: the expert-manager reference replaced by this
    // synchronisation, and a new manager that could not be synchronised.
    std::shared_ptr<void> previous;
    ComPtr<IvqSysFrameworkNotificationHandler> created;
    return NotifyCall([&]() -> HRESULT {
        CriticalSectionGuard guard(s_lock);
        if (s_singleton != nullptr) {
            try {
                s_singleton->SyncPlugPlayExperts(experts, previous);
            } catch (...) {
                // The existing manager serves with the experts it knows.
            }
            s_singleton->AddRef();
            *out = s_singleton;
            return S_OK;
        }
        NotifyManagerLocal* manager = CreateComObjectOrThrow<NotifyManagerLocal>();
        created.Attach(manager);
        manager->SyncPlugPlayExperts(experts, previous);
        s_singleton = manager;
        created.Detach();
        *out = manager;
        return S_OK;
    });
}

void NotifyManagerLocal::SyncPlugPlayExperts(const NotifyExpertSnapshot& experts,
                                             std::shared_ptr<void>& previous) {
    previous = m_expertManager;
    m_expertManager = experts.manager;
    if (m_lastSync == experts.lastInitialization) return;
    for (const NotifyExpertRecord& record : experts.experts) {
        if (record.expert.Get() == nullptr) continue;
        if (GetPlugPlayStatus(record.programmaticName) != vqSysErr_ExpertNotFound) continue;
        PlugPlayExpertEntry entry;
        entry.programmaticName = record.programmaticName;
        try {
            entry.plugPlay.Attach(
                ComQueryInterface<IvqSysExpertPlugPlay>(IID_IvqSysExpertPlugPlay, record.expert));
        } catch (...) {
            // An expert whose QueryInterface throws offers nothing.
        }
        m_entries.push_back(std::move(entry));
    }
    m_lastSync = experts.lastInitialization;
}

HRESULT NotifyManagerLocal::GetPlugPlayStatus(const WideString& name) {
    CriticalSectionGuard guard(s_lock);
    for (const PlugPlayExpertEntry& entry : m_entries) {
        if (entry.programmaticName == name) return entry.status;
    }
    return vqSysErr_ExpertNotFound;
}

uint64_t NotifyManagerLocal::AddRegistration(SysFramework* owner, const WCHAR* target,
                                             IvqSysNotificationHandler* handler, void* userContext,
                                             StringVector& targetExperts) {
    const WideString text(target != nullptr ? target : u"");
    Halden::CzrSystemUrl url;
    // The target's item names, if any, play no part: only its expert names restrict.
    ThrowIfFailed(CvqUriManager::ParseUri(text, url, targetExperts, nullptr, true));

    std::list<NotificationRegistration> added(1);
    NotificationRegistration& r = added.front();
    r.owner = owner;
    r.handler = handler;
    r.userContext = userContext;
    r.target = text;
    r.targetExperts = targetExperts;

    SyncObjectGuard lock(m_registrationLock);
    r.id = m_nextRegistrationId++;
    m_registrations.splice(m_registrations.end(), added);
    return r.id;
}

void NotifyManagerLocal::EnablePlugPlayExperts() noexcept {
    // By position: an expert may come back into the manager from its SetNotificationHandler.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].enabled || m_entries[i].plugPlay.Get() == nullptr) continue;
        m_entries[i].enabled = true;
        ComPtr<IvqSysExpertPlugPlay> plugPlay(m_entries[i].plugPlay);
        const HRESULT status = HandOver(plugPlay, this);
        m_entries[i].status = status;
    }
}

HRESULT NotifyManagerLocal::CheckNotificationSupport(const StringVector& targetExperts) {
    HRESULT result = E_NOTIMPL;
    if (targetExperts.empty()) {
        for (const PlugPlayExpertEntry& entry : m_entries) {
            if (entry.status == S_OK) return S_OK;
            if (result == E_NOTIMPL) result = entry.status;
        }
        return result;
    }
    size_t counted = 0;
    for (const WideString& name : targetExperts) {
        const HRESULT status = GetPlugPlayStatus(name);
        if (status == S_OK) {
            ++counted;
        } else if (result == E_NOTIMPL) {
            result = status;
        }
    }
    if (counted > 0) return counted == targetExperts.size() ? S_OK : S_FALSE;
    return result;
}

HRESULT NotifyManagerLocal::RemoveRegistration(SysFramework* owner, uint64_t id,
                                               ComPtr<IvqSysNotificationHandler>& removedHandler,
                                               uint64_t& ticket) noexcept {
    SyncObjectGuard lock(m_registrationLock);
    bool nowEmpty = false;
    const HRESULT result = RemoveRegistrationEntry(owner, id, removedHandler, nowEmpty);
    if (SUCCEEDED(result) && nowEmpty) {
        const uint64_t mine = m_nextTakeBackTicket++;
        for (PlugPlayExpertEntry& entry : m_entries) {
            if (FAILED(entry.status)) continue;
            entry.enabled = false;
            entry.status = E_NOTIMPL;
            if (entry.plugPlay.Get() == nullptr) continue;
            entry.takingBack = true;
            entry.takeBackTicket = mine;
            ticket = mine;
        }
    }
    return result;
}

void NotifyManagerLocal::FinishTakeBacks(uint64_t ticket) noexcept {
    if (ticket == 0) return;
    // No lock of this manager is held while an expert is told: it may join a thread that is
    // delivering an event and needs s_lock meanwhile. By position: entries are only appended.
    for (size_t i = 0;; ++i) {
        ComPtr<IvqSysExpertPlugPlay> plugPlay;
        {
            CriticalSectionGuard guard(s_lock);
            if (i >= m_entries.size()) break;
            if (m_entries[i].takeBackTicket != ticket) continue;
            plugPlay = m_entries[i].plugPlay;
        }
        if (plugPlay.Get() != nullptr) HandOver(plugPlay, nullptr);
        CriticalSectionGuard guard(s_lock);
        m_entries[i].takingBack = false;
        m_entries[i].takeBackTicket = 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_takeBackMutex);
        ++m_takeBacksFinished;
    }
    m_takeBackDone.notify_all();
}

bool NotifyManagerLocal::TakeBackUnderWay() const noexcept {
    for (const PlugPlayExpertEntry& entry : m_entries) {
        if (entry.takingBack && !entry.enabled && entry.plugPlay.Get() != nullptr) return true;
    }
    return false;
}

HRESULT NotifyManagerLocal::InstallNotificationCallback(SysFramework* owner, const WCHAR* target,
                                                        IvqSysNotificationHandler* handler,
                                                        void* userContext) {
    if (handler == nullptr) return E_POINTER;
    // A registration taken away again gives its handler back, and the sink is taken back from
    // the experts, after s_lock is left.
    ComPtr<IvqSysNotificationHandler> removed;
    uint64_t takeBacks = 0;
    const HRESULT hr = NotifyCall([&]() -> HRESULT {
        StringVector targetExperts;
        const uint64_t id = AddRegistration(owner, target, handler, userContext, targetExperts);
        for (;;) {
            uint64_t finished = 0;
            {
                CriticalSectionGuard guard(s_lock);
                if (!TakeBackUnderWay()) {
                    // The registration's own handler, called by an event that arrived since it
                    // was added, may have taken it away again, and with it the last one: the
                    // sink is then not handed to the experts, since nothing would take it back.
                    if (!HoldsRegistration(id)) return S_OK;
                    HRESULT result;
                    try {
                        EnablePlugPlayExperts();
                        result = CheckNotificationSupport(targetExperts);
                    } catch (...) {
                        RemoveRegistration(owner, id, removed, takeBacks);
                        throw;
                    }
                    // Exactly the registration made here goes, not an earlier one of the same owner.
                    if (FAILED(result)) RemoveRegistration(owner, id, removed, takeBacks);
                    return result;
                }
                std::lock_guard<std::mutex> lock(m_takeBackMutex);
                finished = m_takeBacksFinished;
            }
            // An expert's sink is still being taken back by another thread: the sink is handed
            // over again only after that call returned, waiting with no lock of this manager held.
            std::unique_lock<std::mutex> lock(m_takeBackMutex);
            m_takeBackDone.wait(lock, [&] { return m_takeBacksFinished != finished; });
        }
    });
    FinishTakeBacks(takeBacks);
    return hr;
}

HRESULT NotifyManagerLocal::UninstallNotificationCallback(SysFramework* owner) {
    ComPtr<IvqSysNotificationHandler> removed;
    uint64_t takeBacks = 0;
    HRESULT hr;
    {
        CriticalSectionGuard guard(s_lock);
        hr = RemoveRegistration(owner, 0, removed, takeBacks);
    }
    FinishTakeBacks(takeBacks);
    return hr;
}

HRESULT NotifyManagerLocal::NotifyEvent(IvqSysExpert* expert, vqSysNotifyEventType reason,
                                        IvqSysEnumStringList* itemNames) {
    if (expert == nullptr || itemNames == nullptr) return E_POINTER;
    // A handler may let go of the last framework object, and with it of every reference to
    // this manager but the one taken here.
    ComPtr<IvqSysFrameworkNotificationHandler> self(this);
    return NotifyCall([&]() -> HRESULT {
        CzrBStr name;
        const HRESULT hr = expert->GetProgrammaticName(&name);
        if (FAILED(hr)) return hr;
        const WideString expertName(name.get() != nullptr ? name.get() : u"");

        auto uris = std::make_unique<std::list<WideString>>();
        const Halden::CzrSystemUrl local;
        for (;;) {
            OLECHAR* item = nullptr;
            ULONG fetched = 0;
            const HRESULT next = itemNames->Next(1, &item, &fetched);
            // Whatever string came back is ours.
            const CzrBStr owned(item, true);
            // An enumerator that answers S_OK without delivering a name has ended too.
            if (next != S_OK || fetched < 1) break;
            WideString uri;
            ThrowIfFailed(
                CvqUriManager::BuildUri(local, expertName, WideString(item != nullptr ? item : u""), uri));
            uris->push_back(uri);
        }
        if (uris->empty()) return vqSysErr_InvalidItemUri;

        ComPtr<IvqSysEnumStringList> enumerator;
        enumerator.Attach(CvqSysEnumItemNamesSTL::Create(uris.release()));
        return DispatchEvent(reason, enumerator, expertName);
    });
}
