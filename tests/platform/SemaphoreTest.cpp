// The semaphore calls over pthread mutexes: options, recursion, ownership, deletion, priority
// inheritance and the error-checking variant.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "platform/Semaphore.h"

namespace zr {
namespace platform {
namespace {

// Exercises recursive, error-checking and in-place semaphores from one thread and from several.
// Ownership belongs to a thread, so most checks of whether a semaphore is free start a short-lived
// thread that tries to take it without waiting. Counters without protection of their own show
// whether threads are really kept apart. Expectations about priority inheritance are taken from
// what the host's pthread library can do, so they hold on hosts with and without it. The last test
// lets a child process abort and checks its message.
constexpr int32_t kLibraryOptions = SEM_Q_PRIORITY | SEM_DELETE_SAFE | SEM_INVERSION_SAFE;

// The result of a no-wait take from another thread (given back at once when it succeeds).
Status TakeFromOtherThread(SEM_ID s) {
    // Starts as an error, so success is reported only if the take really returned it. The join
    // below also makes the other thread's write visible before the value is returned.
    Status result = kStatusError;
    std::thread([&] {
        result = semTake(s, NO_WAIT);
        // The give has to happen on the thread that took the semaphore, since a give from another
        // thread is refused.
        if (result == kStatusOk) semGive(s);
    }).join();
    return result;
}

// Makes a throwaway mutex with the inheriting protocol and reports whether its creation worked.
// The tests compare against this instead of a fixed true.
bool HostOffersPriorityInheritance() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_t m;
    const bool ok = pthread_mutex_init(&m, &attr) == 0;
    if (ok) pthread_mutex_destroy(&m);
    pthread_mutexattr_destroy(&attr);
    return ok;
}

TEST(Semaphore, OptionsAreChecked) {
    struct Case {
        int32_t options;
        bool valid;
    } cases[] = {
        {SEM_Q_FIFO, true},
        {SEM_Q_PRIORITY, true},
        {SEM_Q_PRIORITY | SEM_DELETE_SAFE, true},
        {kLibraryOptions, true},
        {SEM_INVERSION_SAFE, false},  // inheritance needs the priority queue
        {SEM_INVERSION_SAFE | SEM_DELETE_SAFE, false},
        {0x2, false},
        {kLibraryOptions | 0x10, false},
    };
    for (const Case& c : cases) {
        // Both creating calls must accept and refuse the same options, so each row runs twice.
        for (bool errorChecking : {false, true}) {
            SEM_ID s = errorChecking ? semMCreateErrorChecking(c.options) : semMCreate(c.options);
            EXPECT_EQ(s != nullptr, c.valid)
                << "options " << c.options << " error-checking " << errorChecking;
            if (s != nullptr) {
                EXPECT_EQ(semDelete(s), kStatusOk);
            }
        }
    }
}

TEST(Semaphore, InheritsPriorityOnlyWhenAskedAndOffered) {
    SEM_ID safe = semMCreate(kLibraryOptions);
    SEM_ID plain = semMCreate(SEM_Q_PRIORITY | SEM_DELETE_SAFE);
    SEM_ID checking = semMCreateErrorChecking(kLibraryOptions);
    ASSERT_NE(safe, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(checking, nullptr);
    // A semaphore may be created with the option on a host that lacks inheritance; it then reports
    // false, and creation still succeeds.
    EXPECT_EQ(semIsInversionSafe(safe), HostOffersPriorityInheritance());
    EXPECT_EQ(semIsInversionSafe(checking), HostOffersPriorityInheritance());
    EXPECT_FALSE(semIsInversionSafe(plain));
    EXPECT_FALSE(semIsInversionSafe(nullptr));
    semDelete(safe);
    semDelete(plain);
    semDelete(checking);
}

TEST(Semaphore, BadArgumentsFail) {
    EXPECT_EQ(semTake(nullptr, WAIT_FOREVER), kStatusError);
    EXPECT_EQ(semGive(nullptr), kStatusError);
    EXPECT_EQ(semDelete(nullptr), kStatusError);
    SEM_ID s = semMCreate(kLibraryOptions);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(semTake(s, 100), kStatusError);  // only waiting forever or not at all
    EXPECT_EQ(semTake(s, -2), kStatusError);
    EXPECT_EQ(semGive(s), kStatusError);  // not held
    // Shows that the refused takes and the refused give above left the semaphore free: a take that
    // had counted in spite of its error would still hold it.
    EXPECT_EQ(TakeFromOtherThread(s), kStatusOk);
    EXPECT_EQ(semDelete(s), kStatusOk);
}

TEST(Semaphore, TaskIdIsTheThreadId) {
    const TaskId self = taskIdSelf();
    EXPECT_NE(self, 0);
    EXPECT_EQ(self, static_cast<TaskId>(::gettid()));
    TaskId other = 0;
    // The other thread is in the same process, so a process id used as task id would come out
    // equal and fail the check below.
    std::thread([&] { other = taskIdSelf(); }).join();
    EXPECT_NE(other, 0);
    EXPECT_NE(other, self);
}

TEST(Semaphore, TaskIdOfAForkedChildIsItsOwn) {
    const TaskId parent = taskIdSelf();  // known to this thread before the fork
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child cannot report through the test framework of its parent, so it gives its
        // verdict as an exit status. It leaves with _exit, which skips the exit handlers and
        // buffered output copied from the parent.
        const TaskId self = taskIdSelf();
        ::_exit(self == static_cast<TaskId>(::gettid()) && self != parent ? 0 : 1);
    }
    int status = 0;
    // Waiting collects the status and leaves no zombie process behind.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(taskIdSelf(), parent);
}

TEST(SemaphoreConcurrency, OwnerTakesAgainAndFreesAfterAsManyGives) {
    SEM_ID s = semMCreate(kLibraryOptions);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(semTake(s, WAIT_FOREVER), kStatusOk);
    ASSERT_EQ(semTake(s, NO_WAIT), kStatusOk);  // recursion, no wait needed
    ASSERT_EQ(semTake(s, WAIT_FOREVER), kStatusOk);
    // Held three times at this point. Two gives bring the depth to one, which must still keep
    // others out; the third give frees it.
    EXPECT_EQ(TakeFromOtherThread(s), kStatusError);
    EXPECT_EQ(semGive(s), kStatusOk);
    EXPECT_EQ(semGive(s), kStatusOk);
    EXPECT_EQ(TakeFromOtherThread(s), kStatusError);
    EXPECT_EQ(semGive(s), kStatusOk);
    EXPECT_EQ(TakeFromOtherThread(s), kStatusOk);
    EXPECT_EQ(semGive(s), kStatusError);  // one give too many
    EXPECT_EQ(semDelete(s), kStatusOk);
}

TEST(SemaphoreConcurrency, GiveByAnotherThreadChangesNothing) {
    SEM_ID s = semMCreate(kLibraryOptions);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(semTake(s, WAIT_FOREVER), kStatusOk);
    Status give = kStatusOk;
    // The holder stays on the main thread, so this give comes from a thread that owns nothing.
    std::thread([&] { give = semGive(s); }).join();
    EXPECT_EQ(give, kStatusError);
    EXPECT_EQ(TakeFromOtherThread(s), kStatusError);  // still held
    EXPECT_EQ(semGive(s), kStatusOk);
    EXPECT_EQ(TakeFromOtherThread(s), kStatusOk);
    semDelete(s);
}

TEST(SemaphoreConcurrency, DeletionByHolderOrWhenFreeOnly) {
    SEM_ID held = semMCreate(kLibraryOptions);
    ASSERT_NE(held, nullptr);
    // Two takes and no give: the deletion below must work at depth two.
    semTake(held, WAIT_FOREVER);
    semTake(held, WAIT_FOREVER);
    EXPECT_EQ(semDelete(held), kStatusOk);  // its holder may delete it at any depth

    SEM_ID s = semMCreate(kLibraryOptions);
    ASSERT_NE(s, nullptr);
    // The two flags fix the order: the main thread tries to delete only after the holder has the
    // semaphore, and the holder gives it back only after that attempt.
    std::atomic<bool> taken{false}, release{false};
    std::thread holder([&] {
        semTake(s, WAIT_FOREVER);
        taken = true;
        while (!release) std::this_thread::yield();
        EXPECT_EQ(semGive(s), kStatusOk);  // still valid: the deletion was refused
    });
    while (!taken) std::this_thread::yield();
    EXPECT_EQ(semDelete(s), kStatusError);
    release = true;
    holder.join();
    // Free again after the join, so the same call that was refused now succeeds.
    EXPECT_EQ(semDelete(s), kStatusOk);
}

TEST(SemaphoreConcurrency, ExcludesOtherThreads) {
    for (bool errorChecking : {false, true}) {
        SEM_ID s = errorChecking ? semMCreateErrorChecking(kLibraryOptions) : semMCreate(kLibraryOptions);
        ASSERT_NE(s, nullptr);
        long counter = 0;  // guarded by s alone
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    ASSERT_EQ(semTake(s, WAIT_FOREVER), kStatusOk);
                    // Read and write are separate steps on a plain variable, so two threads inside
                    // together would lose increments. Four threads with 2000 rounds each must
                    // reach exactly 8000.
                    const long seen = counter;
                    counter = seen + 1;
                    ASSERT_EQ(semGive(s), kStatusOk);
                }
            });
        }
        // The counter may be read without the semaphore only after these joins.
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(counter, 8000);
        EXPECT_EQ(semDelete(s), kStatusOk);
    }
}

TEST(SemaphoreConcurrency, ErrorCheckingSemaphoreRefusesOtherThreadsWithoutAborting) {
    SEM_ID s = semMCreateErrorChecking(kLibraryOptions);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(semTake(s, WAIT_FOREVER), kStatusOk);
    EXPECT_EQ(TakeFromOtherThread(s), kStatusError);
    EXPECT_EQ(semGive(s), kStatusOk);
    EXPECT_EQ(semGive(s), kStatusError);
    EXPECT_EQ(semTake(s, NO_WAIT), kStatusOk);  // a take after the give is a first take again
    EXPECT_EQ(semGive(s), kStatusOk);
    EXPECT_EQ(semDelete(s), kStatusOk);
}

TEST(Semaphore, InPlaceSemaphoreTakesTheOptionsOfSemMCreate) {
    // A constructor has no null to return, so options that make semMCreate return null show up
    // here as an exception.
    for (int32_t invalid : {SEM_INVERSION_SAFE, 0x2, kLibraryOptions | 0x10}) {
        EXPECT_THROW(InPlaceSemaphore s(invalid), std::bad_alloc) << "options " << invalid;
    }
    InPlaceSemaphore safe(kLibraryOptions);
    InPlaceSemaphore plain(SEM_Q_PRIORITY | SEM_DELETE_SAFE);
    EXPECT_EQ(safe.inversionSafe(), HostOffersPriorityInheritance());
    EXPECT_FALSE(plain.inversionSafe());
}

// Both kinds: over the kernel's priority-inheriting futex calls, and over plain wait and wake.
TEST(SemaphoreConcurrency, InPlaceSemaphoreNestsForItsHolderAndIgnoresOthersGives) {
    for (int32_t options : {kLibraryOptions, SEM_Q_PRIORITY | SEM_DELETE_SAFE}) {
        SCOPED_TRACE(options);
        InPlaceSemaphore s(options);
        EXPECT_FALSE(s.give());  // not held
        s.take();
        s.take();
        bool othersGive = true;
        // The main thread holds the semaphore twice here; a give from this other thread must fail
        // without lowering that depth.
        std::thread([&] { othersGive = s.give(); }).join();
        EXPECT_FALSE(othersGive);
        std::atomic<bool> got{false};
        std::thread waiter([&] {
            s.take();
            got = true;
            s.give();
        });
        // Gives the waiter time to block. A slow start of the waiter cannot make the test fail,
        // since it sets the flag only after it has the semaphore.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(got);
        EXPECT_TRUE(s.give());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(got) << "free after one of two gives";
        EXPECT_TRUE(s.give());
        waiter.join();
        EXPECT_TRUE(got);
        EXPECT_FALSE(s.give());

        long counter = 0;  // guarded by s alone
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 5000; ++i) {
                    s.take();
                    s.take();
                    // Read at depth two and written at depth one. If the inner give freed the
                    // semaphore, another thread could enter between the two and increments would
                    // be lost. Six threads with 5000 rounds each give 30000.
                    const long seen = counter;
                    s.give();
                    counter = seen + 1;  // still held once
                    s.give();
                }
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(counter, 30000);

        // Its holder may destroy it at any depth.
        auto held = std::make_unique<InPlaceSemaphore>(options);
        held->take();
        held->take();
        // Destroyed at depth two without a give.
        held.reset();
    }
}

TEST(SemaphoreDeathTest, ErrorCheckingSemaphoreAbortsOnSecondTakeByItsHolder) {
    // This style runs the test program again for the child, which is more reliable than a plain
    // fork when the process has had other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The second take must abort with either time-out; with NO_WAIT it must not simply return an
    // error.
    for (int32_t second : {WAIT_FOREVER, NO_WAIT}) {
        EXPECT_DEATH(
            {
                SEM_ID s = semMCreateErrorChecking(kLibraryOptions);
                semTake(s, WAIT_FOREVER);
                semTake(s, second);
            },
            "holder of a non-recursive semaphore took it again")
            << "second take with time-out " << second;
    }
}

}  // namespace
}  // namespace platform
}  // namespace zr
