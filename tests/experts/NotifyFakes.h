// In-process stand-ins for the notification manager's tests: experts (with or without
// IvqSysExpertPlugPlay) that raise events on whatever thread calls them, client handlers that
// record what reaches them, an expert manager that only has to stay alive, and the snapshot
// of loaded experts the notification manager is synchronised with.
#ifndef ZR_TESTS_NOTIFY_NOTIFYFAKES_H
#define ZR_TESTS_NOTIFY_NOTIFYFAKES_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "com/CvqSysEnumSTL.h"
#include "experts/NotifyManager.h"
#include "kel/AbsTime.h"
#include "kel/SmartPtr.h"
#include "vqSysExpert.h"
#include "vqSysString.h"

namespace zr {
namespace notifytest {

// What Raise answers when the expert holds no sink.
constexpr HRESULT k_NoSink = HRESULT(0x80004004u);

inline bool SameIid(REFIID a, REFIID b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::equal(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4));
}

// Whether another thread can take `cs` within a few seconds: false while this thread (or any
// other) holds it. The probing thread is left behind when it cannot, and finishes once the
// lock is free.
inline bool LockIsFree(zr::kel::osdep::CriticalSection& cs) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> taken = done->get_future();
    std::thread([&cs, done] {
        cs.enter();
        cs.leave();
        done->set_value();
    }).detach();
    return taken.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

// An expert manager reduced to its lifetime: the notification manager must hold it while it
// lives and let it go with no lock of its own held.
struct FakeExpertManager : zr::kel::RefCountedThreadSafePolicy {
    static std::atomic<int> s_live;
    static std::atomic<int> s_destroyedUnderNotifyLock;
    FakeExpertManager() { ++s_live; }
    ~FakeExpertManager() override {
        if (!LockIsFree(NotifyManagerBase::s_lock)) ++s_destroyedUnderNotifyLock;
        --s_live;
    }
};
inline std::atomic<int> FakeExpertManager::s_live{0};
inline std::atomic<int> FakeExpertManager::s_destroyedUnderNotifyLock{0};

// A list of strings as an expert or the framework hands it out.
inline IvqSysEnumStringList* MakeNames(const std::vector<std::u16string>& names) {
    auto* list = new std::list<zr::kel::WideString>();
    for (const std::u16string& n : names) list->push_back(zr::kel::WideString(n.c_str()));
    return CvqSysEnumItemNamesSTL::Create(list);
}

// Reads what is left of an enumerator of strings.
inline std::vector<std::u16string> ReadAll(IvqSysEnumStringList* e) {
    std::vector<std::u16string> out;
    for (;;) {
        OLECHAR* s = nullptr;
        ULONG fetched = 0;
        if (e->Next(1, &s, &fetched) != S_OK || fetched != 1) break;
        out.emplace_back(s != nullptr ? s : u"");
        ZRSysFreeString(s);
    }
    return out;
}

// A counted object of its own, outside the module's component runtime.
template <class Self>
class Counted {
public:
    ULONG AddRefImpl() { return ++refs_; }
    ULONG ReleaseImpl() {
        const ULONG n = --refs_;
        if (n == 0) delete static_cast<Self*>(this);
        return n;
    }
    ULONG Refs() const { return refs_; }

private:
    std::atomic<ULONG> refs_{1};
};

class FakeExpert final : public IvqSysExpert, public IvqSysExpertPlugPlay, public Counted<FakeExpert> {
public:
    // One reference for the creator.
    FakeExpert(std::u16string name, bool offersPlugPlay)
        : name_(std::move(name)), offersPlugPlay_(offersPlugPlay) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (SameIid(iid, IID_IUnknown) || SameIid(iid, IID_IvqSysExpert) ||
            SameIid(iid, IID_IvqSysExpertInfo)) {
            *out = static_cast<IvqSysExpert*>(this);
        } else if (offersPlugPlay_ && SameIid(iid, IID_IvqSysExpertPlugPlay)) {
            *out = static_cast<IvqSysExpertPlugPlay*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRefImpl();
        return S_OK;
    }
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }

    HRESULT GetProductID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetProductDisplayName(OLECHAR**) override { return E_NOTIMPL; }
    HRESULT GetProductVersion(OLECHAR**) override { return E_NOTIMPL; }
    HRESULT GetProgrammaticName(OLECHAR** name) override {
        if (nameResult != S_OK) return nameResult;
        *name = ZRSysAllocString(name_.c_str());
        return S_OK;
    }
    HRESULT Initialize() override { return S_OK; }
    HRESULT Finalize() override { return S_OK; }
    HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection*) override { return E_NOTIMPL; }
    HRESULT SearchForItemNames(IvqSysEnumStringList**) override { return E_NOTIMPL; }
    HRESULT GetPropertiesOfItem(const WCHAR*, IvqSysPropertyBag**) override { return E_NOTIMPL; }
    HRESULT PopulateOrRefreshProperties(const WCHAR*, DWORD, const vqSysAttributeTagID*, BOOL,
                                        IvqSysPropertyBag**) override {
        return E_NOTIMPL;
    }

    // Keeps a sink it is given (with a reference of its own) when it accepts it.
    HRESULT SetNotificationHandler(IvqSysFrameworkNotificationHandler* handler) override {
        if (handler != nullptr) {
            ++handOvers;
            if (throwOnHandOver) throw std::runtime_error("hand-over");
        } else {
            ++takeBacks;
        }
        const HRESULT hr = handler != nullptr ? handOverResult : S_OK;
        ComPtr<IvqSysFrameworkNotificationHandler> old;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old = sink_;
            sink_ = SUCCEEDED(hr) ? handler : nullptr;
        }
        return hr;
    }

    bool HasSink() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sink_.Get() != nullptr;
    }
    IvqSysFrameworkNotificationHandler* Sink() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sink_.Get();
    }

    // Raises an event with these item names on the calling thread, holding a reference to the
    // sink for the call; k_NoSink when it holds no sink.
    HRESULT Raise(vqSysNotifyEventType reason, const std::vector<std::u16string>& items) {
        ComPtr<IvqSysFrameworkNotificationHandler> sink;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sink = sink_;
        }
        if (sink.Get() == nullptr) return k_NoSink;
        ComPtr<IvqSysEnumStringList> names;
        names.Attach(MakeNames(items));
        return sink->NotifyEvent(this, reason, names);
    }
    // The same without a reference of its own for the call: the expert relies on the one it
    // keeps, which it gives back when the sink is taken back during the call.
    HRESULT RaiseBorrowed(vqSysNotifyEventType reason, const std::vector<std::u16string>& items) {
        IvqSysFrameworkNotificationHandler* sink = Sink();
        if (sink == nullptr) return k_NoSink;
        ComPtr<IvqSysEnumStringList> names;
        names.Attach(MakeNames(items));
        return sink->NotifyEvent(this, reason, names);
    }

    HRESULT handOverResult = S_OK;
    bool throwOnHandOver = false;
    HRESULT nameResult = S_OK;
    std::atomic<int> handOvers{0};
    std::atomic<int> takeBacks{0};

private:
    ~FakeExpert() = default;
    friend class Counted<FakeExpert>;

    const std::u16string name_;
    const bool offersPlugPlay_;
    std::mutex mutex_;
    ComPtr<IvqSysFrameworkNotificationHandler> sink_;
};

// One call a handler received.
struct HandlerCall {
    std::string handler;
    void* userContext;
    vqSysNotifyEventType reason;
    std::vector<std::u16string> uris;
    std::thread::id thread;
};

// A client handler: records every call (reading the item URIs unless it keeps the
// enumerator), answers `result`, and runs `action` inside the call when one is set.
class FakeHandler final : public IvqSysNotificationHandler, public Counted<FakeHandler> {
public:
    explicit FakeHandler(std::string name, std::vector<HandlerCall>* log = nullptr,
                         std::mutex* logMutex = nullptr)
        : name_(std::move(name)), log_(log), logMutex_(logMutex) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (!SameIid(iid, IID_IUnknown)) return E_NOINTERFACE;
        *out = static_cast<IUnknown*>(this);
        AddRefImpl();
        return S_OK;
    }
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }

    HRESULT NotifyOstraEvent(void* userContext, vqSysNotifyEventType reason,
                             IvqSysEnumStringList* itemURIs) override {
        ++calls;
        HandlerCall call{name_, userContext, reason, {}, std::this_thread::get_id()};
        if (keepEnumerator) {
            kept = itemURIs;
        } else {
            call.uris = ReadAll(itemURIs);
        }
        if (log_ != nullptr) {
            std::lock_guard<std::mutex> lock(*logMutex_);
            log_->push_back(call);
        }
        if (throws) throw std::runtime_error("handler");
        if (action) return action();
        return result;
    }

    HRESULT result = S_OK;
    bool throws = false;
    bool keepEnumerator = false;
    ComPtr<IvqSysEnumStringList> kept;
    std::function<HRESULT()> action;
    std::atomic<int> calls{0};

private:
    ~FakeHandler() = default;
    friend class Counted<FakeHandler>;

    const std::string name_;
    std::vector<HandlerCall>* log_;
    std::mutex* logMutex_;
};

// The snapshot of an expert manager with these experts, initialised last at `time` seconds.
inline NotifyExpertSnapshot MakeSnapshot(zr::kel::RefCountedThreadSafePolicy* manager,
                                         const std::vector<IvqSysExpert*>& experts,
                                         const std::vector<std::u16string>& names, int32_t time) {
    NotifyExpertSnapshot s;
    s.manager = std::make_shared<zr::kel::SmartPtr<zr::kel::RefCountedThreadSafePolicy>>(manager);
    s.lastInitialization = zr::kel::AbsTime(zr::kel::AbsTime::Fixed(time));
    for (size_t i = 0; i < experts.size(); ++i) {
        s.experts.push_back({zr::kel::WideString(names[i].c_str()), ComPtr<IvqSysExpert>(experts[i])});
    }
    return s;
}

// A framework object's identity: only the address counts.
inline SysFramework* Owner(int n) {
    static char owners[64];
    return reinterpret_cast<SysFramework*>(&owners[n]);
}

inline vqSysNotifyEventType Reason(int n) {
    return static_cast<vqSysNotifyEventType>(n);
}

}  // namespace notifytest
}  // namespace zr

#endif  // ZR_TESTS_NOTIFY_NOTIFYFAKES_H
