// The named lock: sharing of one semaphore by name (ignoring ASCII letter case), recursion,
// exclusion between threads and the registry's creation and release points.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "kel/osdep/Mutex.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

using namespace std::chrono_literals;

MutexGlobalStatics::Entry EntryOf(const WideString& name) {
    MutexGlobalStatics::Entry entry;
    EXPECT_NE(MutexGlobalStatics::Instance(), nullptr);
    EXPECT_TRUE(MutexGlobalStatics::Instance()->entryOf(name, &entry)) << "no entry";
    return entry;
}

bool HasEntry(const WideString& name) {
    return MutexGlobalStatics::Instance()->entryOf(name, nullptr);
}

// Whether `other` waits while `held` is locked (checked for a while), and gets it afterwards.
void ExpectExcludes(Mutex& held, Mutex& other) {
    held.lock();
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        other.lock();
        got = true;
        other.unlock();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(got);
    held.unlock();
    waiter.join();
    EXPECT_TRUE(got);
}

TEST(Mutex, RegistryIsCreatedByTheFirstMutex) {
    // Every test runs in a process of its own, so this one sees the module's start.
    EXPECT_EQ(MutexGlobalStatics::Instance(), nullptr);
    Mutex m{WideString(u"first")};
    ASSERT_NE(MutexGlobalStatics::Instance(), nullptr);
    EXPECT_EQ(MutexGlobalStatics::Instance()->size(), 1u);
}

TEST(Mutex, NamesDifferingInAsciiCaseShareOneEntry) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool shared;
    } cases[] = {
        {u"zrostra-cache-mutex", u"ZROSTRA-Cache-Mutex", true},
        {u"trace.log", u"trace.log", true},
        {u"a", u"b", false},
        {u"trace.log", u"trace.log ", false},
        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", false},  // only ASCII letters are folded
    };
    for (const Case& c : cases) {
        Mutex a{WideString(c.a)};
        Mutex b{WideString(c.b)};
        EXPECT_EQ(MutexGlobalStatics::Instance()->size(), c.shared ? 1u : 2u);
        const MutexGlobalStatics::Entry ea = EntryOf(WideString(c.a));
        const MutexGlobalStatics::Entry eb = EntryOf(WideString(c.b));
        EXPECT_EQ(ea.userCount, c.shared ? 2u : 1u);
        EXPECT_EQ(ea.semaphore == eb.semaphore, c.shared);
        EXPECT_NE(ea.semaphore, nullptr);
    }
    EXPECT_EQ(MutexGlobalStatics::Instance()->size(), 0u);
}

TEST(Mutex, LastUserReleasesTheNameAndANewOneGetsAFreshSemaphore) {
    auto first = std::make_unique<Mutex>(WideString(u"Name"));
    {
        Mutex second{WideString(u"NAME")};
        EXPECT_EQ(EntryOf(WideString(u"name")).userCount, 2u);
    }
    EXPECT_EQ(EntryOf(WideString(u"name")).userCount, 1u);
    first.reset();
    EXPECT_FALSE(HasEntry(WideString(u"name")));
    EXPECT_EQ(MutexGlobalStatics::Instance()->size(), 0u);
    EXPECT_NE(MutexGlobalStatics::Instance(), nullptr) << "the module keeps its registry";

    Mutex again{WideString(u"name")};
    const MutexGlobalStatics::Entry entry = EntryOf(WideString(u"NaMe"));
    EXPECT_EQ(entry.userCount, 1u);
    EXPECT_EQ(entry.lockCount, 0u);
    ASSERT_NE(entry.semaphore, nullptr);
    ASSERT_NE(entry.semaphore->semaphore, nullptr);
    EXPECT_EQ(entry.semaphore->semaphore->depth, 0u);
    EXPECT_EQ(MutexGlobalStatics::Instance()->size(), 1u);
}

TEST(Mutex, LockCountFollowsTakesAndGives) {
    Mutex a{WideString(u"count")};
    Mutex b{WideString(u"COUNT")};
    a.lock();
    b.lock();  // the same semaphore: recursion
    EXPECT_EQ(EntryOf(WideString(u"count")).lockCount, 2u);
    a.unlock();
    EXPECT_EQ(EntryOf(WideString(u"count")).lockCount, 1u);
    b.unlock();
    EXPECT_EQ(EntryOf(WideString(u"count")).lockCount, 0u);
}

TEST(MutexConcurrency, HolderMustUnlockAsOftenAsItLocked) {
    Mutex m{WideString(u"recursive")};
    m.lock();
    m.lock();
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        m.lock();
        got = true;
        m.unlock();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(got);
    m.unlock();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(got) << "free after one of two unlocks";
    m.unlock();
    waiter.join();
    EXPECT_TRUE(got);
}

TEST(MutexConcurrency, NamesDifferingInCaseExcludeEachOther) {
    Mutex lower{WideString(u"zrostra-cache-mutex")};
    Mutex upper{WideString(u"ZROSTRA-CACHE-MUTEX")};
    ExpectExcludes(lower, upper);
    ExpectExcludes(upper, lower);
}

TEST(MutexConcurrency, TwoThreadsOnOneNamedMutex) {
    long counter = 0;  // guarded by the named semaphore alone
    auto work = [&](const char16_t* name) {
        Mutex m{WideString(name)};
        for (int i = 0; i < 3000; ++i) {
            m.lock();
            const long seen = counter;
            counter = seen + 1;
            m.unlock();
        }
    };
    Mutex keep{WideString(u"shared")};  // keeps one semaphore for the whole run
    std::thread t1(work, u"shared");
    std::thread t2(work, u"SHARED");
    t1.join();
    t2.join();
    EXPECT_EQ(counter, 6000);
    EXPECT_EQ(EntryOf(WideString(u"shared")).userCount, 1u);
}

TEST(MutexConcurrency, NamesComeAndGoWhileOthersLock) {
    // Each pass constructs and destroys its own Mutex, so the name's entry and semaphore are
    // created and deleted over and over while other threads hold or wait for it.
    long counter = 0;
    const char16_t* names[] = {u"churn", u"CHURN", u"Churn", u"cHuRn"};
    std::vector<std::thread> threads;
    for (const char16_t* name : names) {
        threads.emplace_back([&counter, name] {
            for (int i = 0; i < 500; ++i) {
                Mutex m{WideString(name)};
                m.lock();
                m.lock();
                const long seen = counter;
                counter = seen + 1;
                m.unlock();
                m.unlock();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, 2000);
    EXPECT_FALSE(HasEntry(WideString(u"churn")));
}

Mutex* g_lateMutex = nullptr;

void UseAndDestroyLateMutex() {
    g_lateMutex->lock();
    g_lateMutex->unlock();
    delete g_lateMutex;
    std::fputs("late mutex released\n", stderr);
}

TEST(MutexDeathTest, RegistryOutlivesModuleExitWhileAMutexLives) {
    // The exit handler registered before the first Mutex runs after the registry's own
    // release at exit: the Mutex's reference must keep the registry alive until then.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(UseAndDestroyLateMutex);
            g_lateMutex = new Mutex(WideString(u"late"));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "late mutex released");
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
