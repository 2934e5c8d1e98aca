// The notification manager under concurrent use: experts raising events from threads of their
// own while clients register and unregister handlers, handlers unregistering themselves, and
// the manager shared and let go from several threads. Every loop is bounded in count and in
// time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "experts/NotifyManager.h"
#include "tests/experts/NotifyFakes.h"
#include "tests/support/HostStandIn.h"

namespace {

using namespace zr::notifytest;
using Clock = std::chrono::steady_clock;

::testing::Environment* const g_hosts = ::testing::AddGlobalTestEnvironment(new zr::testsupport::HostStandIn);

constexpr auto k_timeLimit = std::chrono::seconds(4);

NotifyManagerLocal* Singleton() {
    NotifyManagerBase::s_lock.enter();
    NotifyManagerLocal* s = NotifyManagerLocal::s_singleton;
    NotifyManagerBase::s_lock.leave();
    return s;
}

bool IsExpertUri(const std::u16string& uri) {
    return uri == u"//localhost/A/item" || uri == u"//localhost/B/item";
}

// Runs `body` and stops the program when it does not finish within the time limit and a
// margin: a deadlock fails the test instead of hanging it.
template <class F>
void WithWatchdog(F body) {
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    std::thread runner([&body, finished] {
        body();
        finished->set_value();
    });
    if (done.wait_for(k_timeLimit + std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: the test did not finish\n");
        std::abort();
    }
    runner.join();
}

// A plug-and-play expert with an event thread of its own, the usual design: the thread starts
// when the sink is handed over and raises events with it until the sink is taken back, which
// stops and joins the thread. Taken back from its own thread (a handler removed the last
// registration while delivering its event), it only asks the thread to end; the thread is
// joined at the next hand-over or at the expert's destruction.
class ThreadedExpert final : public IvqSysExpert,
                             public IvqSysExpertPlugPlay,
                             public Counted<ThreadedExpert> {
public:
    explicit ThreadedExpert(std::u16string name) : name_(std::move(name)) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (SameIid(iid, IID_IUnknown) || SameIid(iid, IID_IvqSysExpert) ||
            SameIid(iid, IID_IvqSysExpertInfo)) {
            *out = static_cast<IvqSysExpert*>(this);
        } else if (SameIid(iid, IID_IvqSysExpertPlugPlay)) {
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

    HRESULT SetNotificationHandler(IvqSysFrameworkNotificationHandler* handler) override {
        Stop();
        if (handler == nullptr) return S_OK;
        sink_ = handler;
        stopping_ = false;
        thread_ = std::thread([this] {
            while (!stopping_) {
                ComPtr<IvqSysEnumStringList> names;
                names.Attach(MakeNames({u"item"}));
                // The thread uses the reference the expert keeps: the sink stays until Stop.
                if (sink_->NotifyEvent(this, Reason(1), names) == S_OK) ++answered;
                std::this_thread::yield();
            }
        });
        return S_OK;
    }

    bool Running() const { return thread_.joinable() && !stopping_; }
    std::atomic<int> answered{0};

private:
    ~ThreadedExpert() { Stop(); }
    friend class Counted<ThreadedExpert>;

    void Stop() {
        stopping_ = true;
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
        sink_.Release();
    }

    const std::u16string name_;
    ComPtr<IvqSysFrameworkNotificationHandler> sink_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

class NotifyManagerConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        a = new FakeExpert(u"A", true);
        b = new FakeExpert(u"B", true);
        deadline = Clock::now() + k_timeLimit;
    }
    void TearDown() override {
        a->Release();
        b->Release();
    }

    NotifyExpertSnapshot Snapshot() { return MakeSnapshot(expertManager.get(), {a, b}, {u"A", u"B"}, 1); }
    NotifyManagerLocal* Manager() {
        NotifyManagerLocal* m = nullptr;
        EXPECT_EQ(NotifyManagerLocal::GetInstance(Snapshot(), &m), S_OK);
        return m;
    }
    bool InTime() const { return Clock::now() < deadline; }

    // An expert's event thread: raises up to `count` events while the test runs; counts the
    // events that at least one handler answered with S_OK, and any unexpected result.
    std::thread EventThread(FakeExpert* expert, int count) {
        return std::thread([this, expert, count] {
            for (int i = 0; i < count && InTime(); ++i) {
                const HRESULT hr = expert->Raise(Reason(i), {u"item"});
                if (hr == S_OK) {
                    ++answered;
                } else if (hr != S_FALSE && hr != k_NoSink) {
                    ++unexpected;
                }
                if (hr == k_NoSink) std::this_thread::yield();
            }
        });
    }

    zr::kel::SmartPtr<zr::kel::RefCountedThreadSafePolicy> expertManager{new FakeExpertManager};
    FakeExpert* a = nullptr;
    FakeExpert* b = nullptr;
    Clock::time_point deadline;
    std::atomic<int> answered{0};
    std::atomic<int> unexpected{0};
};

TEST_F(NotifyManagerConcurrency, EventsArriveWhileHandlersRegisterAndUnregister) {
    NotifyManagerLocal* m = Manager();
    constexpr int k_clients = 4;
    const char16_t* const targets[] = {u"//localhost", u"//localhost/A", u"//localhost/b"};
    std::vector<HandlerCall> log;
    std::mutex logMutex;
    std::vector<FakeHandler*> handlers;
    for (int i = 0; i < k_clients; ++i) handlers.push_back(new FakeHandler("client", &log, &logMutex));

    std::atomic<int> failedCalls{0};
    std::vector<std::thread> threads;
    threads.push_back(EventThread(a, 3000));
    threads.push_back(EventThread(b, 3000));
    for (int i = 0; i < k_clients; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 300 && InTime(); ++round) {
                if (m->InstallNotificationCallback(Owner(i), targets[(i + round) % 3], handlers[i],
                                                   nullptr) != S_OK) {
                    ++failedCalls;
                }
                std::this_thread::yield();
                if (m->UninstallNotificationCallback(Owner(i)) != S_OK) ++failedCalls;
            }
        });
    }
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(failedCalls, 0);
    EXPECT_EQ(unexpected, 0);
    for (const HandlerCall& call : log) {
        ASSERT_EQ(call.uris.size(), 1u);
        EXPECT_TRUE(IsExpertUri(call.uris[0]));
    }
    int calls = 0;
    for (FakeHandler* h : handlers) {
        calls += h->calls;
        EXPECT_EQ(h->Refs(), 1u);
        h->Release();
    }
    EXPECT_GE(calls, answered.load());
    // Every hand-over was taken back when the last registration went.
    EXPECT_FALSE(a->HasSink());
    EXPECT_FALSE(b->HasSink());
    EXPECT_EQ(a->handOvers.load(), a->takeBacks.load());
    EXPECT_EQ(b->handOvers.load(), b->takeBacks.load());
    EXPECT_EQ(m->GetPlugPlayStatus(u"A"), E_NOTIMPL);
    m->Release();
    EXPECT_EQ(Singleton(), nullptr);
}

TEST_F(NotifyManagerConcurrency, HandlersUnregisterThemselvesWhileEventsArrive) {
    NotifyManagerLocal* m = Manager();
    constexpr int k_clients = 3;
    std::vector<FakeHandler*> handlers;
    std::atomic<int> selfRemovals{0};
    for (int i = 0; i < k_clients; ++i) {
        FakeHandler* h = new FakeHandler("self-removing");
        // The first call of each registration removes it; later calls that were already under
        // way find it gone.
        h->action = [m, i, &selfRemovals] {
            if (m->UninstallNotificationCallback(Owner(i)) == S_OK) ++selfRemovals;
            return S_OK;
        };
        handlers.push_back(h);
    }

    std::atomic<int> failedInstalls{0};
    std::atomic<int> removedByClient{0};
    std::vector<std::thread> threads;
    threads.push_back(EventThread(a, 2000));
    threads.push_back(EventThread(b, 2000));
    for (int i = 0; i < k_clients; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 200 && InTime(); ++round) {
                if (m->InstallNotificationCallback(Owner(i), u"//localhost", handlers[i], nullptr) != S_OK) {
                    ++failedInstalls;
                }
                const int before = handlers[i]->calls;
                for (int spin = 0; spin < 50 && handlers[i]->calls == before; ++spin)
                    std::this_thread::yield();
                // Removed here unless the handler removed it first.
                if (m->UninstallNotificationCallback(Owner(i)) == S_OK) ++removedByClient;
            }
        });
    }
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(failedInstalls, 0);
    EXPECT_EQ(unexpected, 0);
    for (FakeHandler* h : handlers) {
        EXPECT_EQ(h->Refs(), 1u);
        h->Release();
    }
    // Every registration went exactly once, by its handler or by its client.
    for (int i = 0; i < k_clients; ++i) EXPECT_EQ(m->UninstallNotificationCallback(Owner(i)), E_FAIL);
    EXPECT_FALSE(a->HasSink());
    EXPECT_FALSE(b->HasSink());
    m->Release();
    EXPECT_EQ(Singleton(), nullptr);
}

TEST_F(NotifyManagerConcurrency, TheManagerIsSharedAndLetGoFromManyThreads) {
    constexpr int k_sharers = 4;
    std::atomic<int> failures{0};
    std::atomic<int> managersSeen{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < k_sharers; ++i) {
        threads.emplace_back([&] {
            const NotifyExpertSnapshot snapshot = Snapshot();
            for (int round = 0; round < 500 && InTime(); ++round) {
                NotifyManagerLocal* m = nullptr;
                if (NotifyManagerLocal::GetInstance(snapshot, &m) != S_OK || m == nullptr) {
                    ++failures;
                    continue;
                }
                // A manager handed out is alive: a dying one must never be shared.
                if (m->GetPlugPlayStatus(u"B") == vqSysErr_ExpertNotFound) ++failures;
                ++managersSeen;
                m->Release();
            }
        });
    }
    // One client registers and unregisters on whichever manager is current, while the expert
    // raises events that keep that manager alive for their calls.
    FakeHandler* h = new FakeHandler("client");
    threads.emplace_back([&] {
        const NotifyExpertSnapshot snapshot = Snapshot();
        for (int round = 0; round < 300 && InTime(); ++round) {
            NotifyManagerLocal* m = nullptr;
            if (NotifyManagerLocal::GetInstance(snapshot, &m) != S_OK) {
                ++failures;
                continue;
            }
            if (m->InstallNotificationCallback(Owner(1), u"//localhost", h, nullptr) != S_OK) ++failures;
            std::this_thread::yield();
            if (m->UninstallNotificationCallback(Owner(1)) != S_OK) ++failures;
            m->Release();
        }
    });
    threads.push_back(EventThread(a, 3000));
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(unexpected, 0);
    EXPECT_GT(managersSeen, 0);
    EXPECT_EQ(h->Refs(), 1u);
    h->Release();
    EXPECT_EQ(Singleton(), nullptr);
    EXPECT_FALSE(a->HasSink());
    expertManager = nullptr;
    EXPECT_EQ(FakeExpertManager::s_live, 0);
    EXPECT_EQ(FakeExpertManager::s_destroyedUnderNotifyLock, 0);
}

TEST_F(NotifyManagerConcurrency, ExpertsStopTheirEventThreadsWhenTheSinkIsTakenBack) {
    // Taking the sink back joins the expert's thread; that thread must never wait for the
    // taking thread meanwhile, not even for its release of the manager at the end of an event.
    ThreadedExpert* t = new ThreadedExpert(u"T");
    NotifyManagerLocal* m = nullptr;
    ASSERT_EQ(NotifyManagerLocal::GetInstance(MakeSnapshot(expertManager.get(), {t}, {u"T"}, 1), &m), S_OK);
    constexpr int k_clients = 3;
    std::vector<FakeHandler*> handlers;
    for (int i = 0; i < k_clients; ++i) handlers.push_back(new FakeHandler("client"));
    std::atomic<int> failedCalls{0};

    WithWatchdog([&] {
        std::vector<std::thread> threads;
        for (int i = 0; i < k_clients; ++i) {
            threads.emplace_back([&, i] {
                for (int round = 0; round < 200 && InTime(); ++round) {
                    if (m->InstallNotificationCallback(Owner(i), u"//localhost/T", handlers[i], nullptr) !=
                        S_OK) {
                        ++failedCalls;
                    }
                    const int before = handlers[i]->calls;
                    for (int spin = 0; spin < 20 && handlers[i]->calls == before; ++spin)
                        std::this_thread::yield();
                    if (m->UninstallNotificationCallback(Owner(i)) != S_OK) ++failedCalls;
                }
            });
        }
        for (std::thread& th : threads) th.join();
    });

    EXPECT_EQ(failedCalls, 0);
    EXPECT_FALSE(t->Running());
    for (FakeHandler* h : handlers) {
        EXPECT_EQ(h->Refs(), 1u);
        h->Release();
    }
    m->Release();
    EXPECT_EQ(Singleton(), nullptr);
    t->Release();
}

// A handler that removes its registration runs on the expert's event thread and needs s_lock
// for that. The client removing the last registration meanwhile takes the sink back, and the
// expert joins that very thread: the client must not hold s_lock while it does. Every
// registration goes exactly once, and every installation still finds the sink handed over.
TEST_F(NotifyManagerConcurrency, HandlersUnregisterOnTheEventThreadWhileTheSinkIsTakenBack) {
    ThreadedExpert* t = new ThreadedExpert(u"T");
    NotifyManagerLocal* m = nullptr;
    ASSERT_EQ(NotifyManagerLocal::GetInstance(MakeSnapshot(expertManager.get(), {t}, {u"T"}, 1), &m), S_OK);
    constexpr int k_clients = 2;
    std::vector<FakeHandler*> handlers;
    std::atomic<int> selfRemovals{0};
    std::atomic<int> removedByClient{0};
    std::atomic<int> installs{0};
    std::atomic<int> failedInstalls{0};
    for (int i = 0; i < k_clients; ++i) {
        FakeHandler* h = new FakeHandler("self-removing");
        // Still delivering the event when the client removes the registration itself.
        h->action = [m, i, &selfRemovals] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (m->UninstallNotificationCallback(Owner(i)) == S_OK) ++selfRemovals;
            return S_OK;
        };
        handlers.push_back(h);
    }

    WithWatchdog([&] {
        std::vector<std::thread> threads;
        for (int i = 0; i < k_clients; ++i) {
            threads.emplace_back([&, i] {
                for (int round = 0; round < 40 && InTime(); ++round) {
                    if (m->InstallNotificationCallback(Owner(i), u"//localhost/T", handlers[i], nullptr) ==
                        S_OK) {
                        ++installs;
                    } else {
                        ++failedInstalls;
                    }
                    // Removed as soon as the handler is under way, unless the handler was quicker.
                    const int before = handlers[i]->calls;
                    for (int spin = 0; spin < 2000 && handlers[i]->calls == before; ++spin)
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                    if (m->UninstallNotificationCallback(Owner(i)) == S_OK) ++removedByClient;
                }
            });
        }
        for (std::thread& th : threads) th.join();
    });

    EXPECT_EQ(failedInstalls, 0);
    EXPECT_GT(removedByClient, 0);
    EXPECT_EQ(selfRemovals + removedByClient, installs.load());
    for (int i = 0; i < k_clients; ++i) EXPECT_EQ(m->UninstallNotificationCallback(Owner(i)), E_FAIL);
    EXPECT_EQ(m->GetPlugPlayStatus(u"T"), E_NOTIMPL);
    EXPECT_FALSE(t->Running());
    m->Release();
    EXPECT_EQ(Singleton(), nullptr);
    t->Release();
    for (FakeHandler* h : handlers) {
        EXPECT_EQ(h->Refs(), 1u);
        h->Release();
    }
}

}  // namespace
