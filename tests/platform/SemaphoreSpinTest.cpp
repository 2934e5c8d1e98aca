// Contended takes: a waiter watches a held lock for a short while before it sleeps in the
// kernel, so a lock given soon is taken without a sleep, and one held long still puts the
// waiter to sleep until the give.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Semaphore.h"
#include "platform/SemaphoreTesting.h"

namespace zr {
namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kLibraryOptions = SEM_Q_PRIORITY | SEM_DELETE_SAFE | SEM_INVERSION_SAFE;
constexpr int32_t kPlainOptions = SEM_Q_PRIORITY | SEM_DELETE_SAFE;

// What one waiter saw: whether its take found the lock held and slept, and whether the holder
// had already given it when the take returned.
struct Round {
    uint32_t contended = 0;
    uint32_t slept = 0;
    bool afterGive = false;
};

// The calling thread holds `s`; a second thread takes it; the holder gives it `hold` after the
// waiter announced its take.
Round HoldWhileAnotherTakes(InPlaceSemaphore& s, std::chrono::microseconds hold) {
    Round round;
    s.take();
    std::atomic<bool> taking{false};
    std::atomic<bool> given{false};
    std::thread waiter([&] {
        const uint32_t contended = testing::InPlaceContendedTakesOfThisThread();
        const uint32_t slept = testing::InPlaceKernelWaitsOfThisThread();
        taking = true;
        s.take();
        round.afterGive = given.load();
        round.contended = testing::InPlaceContendedTakesOfThisThread() - contended;
        round.slept = testing::InPlaceKernelWaitsOfThisThread() - slept;
        s.give();
    });
    while (!taking.load()) SpinPause();
    const Clock::time_point until = Clock::now() + hold;
    while (Clock::now() < until) SpinPause();
    given = true;
    EXPECT_TRUE(s.give());
    waiter.join();
    return round;
}

TEST(SemaphoreConcurrency, InPlaceTakeOfALockGivenWhileItWatchesDoesNotSleep) {
    for (int32_t options : {kLibraryOptions, kPlainOptions}) {
        SCOPED_TRACE(options);
        InPlaceSemaphore s(options);
        // A round counts when the waiter really found the lock held; on a loaded machine a
        // holder may be preempted for longer than the watch, so not every round must do.
        int watched = 0;
        int sleptAnyway = 0;
        for (int i = 0; i < 200 && watched < 20; ++i) {
            const Round round = HoldWhileAnotherTakes(s, std::chrono::microseconds(2));
            EXPECT_TRUE(round.afterGive);
            if (round.contended == 0) continue;
            ++watched;
            sleptAnyway += static_cast<int>(round.slept);
        }
        ASSERT_GT(watched, 0) << "the waiter never found the lock held";
        EXPECT_LT(sleptAnyway, watched) << "every waiter that found the lock held slept";
    }
}

TEST(SemaphoreConcurrency, InPlaceTakeOfALockHeldLongSleepsUntilTheGive) {
    for (int32_t options : {kLibraryOptions, kPlainOptions}) {
        SCOPED_TRACE(options);
        InPlaceSemaphore s(options);
        const Round round = HoldWhileAnotherTakes(s, std::chrono::milliseconds(100));
        EXPECT_TRUE(round.afterGive);
        EXPECT_EQ(round.contended, 1u);
        EXPECT_EQ(round.slept, 1u);
        // Free again, and taken at once.
        s.take();
        EXPECT_TRUE(s.give());
        EXPECT_FALSE(s.give());
    }
}

// The heap semaphores try again for a while before they wait in the kernel too: a contended
// take, short or long, returns only after the holder's give, for both kinds.
TEST(SemaphoreConcurrency, ContendedSemTakeWaitsForTheGive) {
    for (bool errorChecking : {false, true}) {
        for (auto hold : {std::chrono::microseconds(2), std::chrono::microseconds(100000)}) {
            SCOPED_TRACE(errorChecking);
            SEM_ID s = errorChecking ? semMCreateErrorChecking(kLibraryOptions) : semMCreate(kLibraryOptions);
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(semTake(s, WAIT_FOREVER), kStatusOk);
            std::atomic<bool> taking{false};
            std::atomic<bool> given{false};
            bool afterGive = false;
            Status status = kStatusError;
            std::thread waiter([&] {
                taking = true;
                status = semTake(s, WAIT_FOREVER);
                afterGive = given.load();
                semGive(s);
            });
            while (!taking.load()) SpinPause();
            const Clock::time_point until = Clock::now() + hold;
            while (Clock::now() < until) SpinPause();
            given = true;
            EXPECT_EQ(semGive(s), kStatusOk);
            waiter.join();
            EXPECT_EQ(status, kStatusOk);
            EXPECT_TRUE(afterGive);
            EXPECT_EQ(semDelete(s), kStatusOk);
        }
    }
}

}  // namespace
}  // namespace platform
}  // namespace zr
