// The recursive semaphore record under every lock: holder, depth, try-take and creation.
#include <gtest/gtest.h>

#include <thread>

#include "kel/osdep/RecursiveSemaphore.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

bool TryTakeFromOtherThread(RecursiveSemaphoreHolder& h) {
    bool taken = false;
    std::thread([&] {
        taken = TryTakeRecursiveSemaphore(h);
        if (taken) GiveRecursiveSemaphore(h);
    }).join();
    return taken;
}

TEST(RecursiveSemaphore, CreatedFreeWithPriorityInheritanceOptionsAndDeletedEmpty) {
    RecursiveSemaphoreHolder h;
    CreateRecursiveSemaphore(h);
    ASSERT_NE(h.semaphore, nullptr);
    ASSERT_NE(h.semaphore->semaphore, nullptr);
    EXPECT_EQ(h.semaphore->owner.load(), 0);
    EXPECT_EQ(h.semaphore->depth, 0u);
    EXPECT_EQ(k_RecursiveSemaphoreOptions, 13);
    DeleteRecursiveSemaphore(h);
    EXPECT_EQ(h.semaphore, nullptr);
    DeleteRecursiveSemaphore(h);  // an empty holder: nothing
}

TEST(RecursiveSemaphoreConcurrency, CountsTakesAndRecordsTheHolder) {
    RecursiveSemaphoreHolder h;
    CreateRecursiveSemaphore(h);
    TakeRecursiveSemaphore(h);
    ASSERT_TRUE(TryTakeRecursiveSemaphore(h));  // the holder never waits for itself
    EXPECT_EQ(h.semaphore->depth, 2u);
    EXPECT_EQ(h.semaphore->owner.load(), platform::taskIdSelf());
    EXPECT_FALSE(TryTakeFromOtherThread(h));

    // A give from a task that does not hold it changes nothing.
    std::thread([&] { GiveRecursiveSemaphore(h); }).join();
    EXPECT_EQ(h.semaphore->depth, 2u);
    EXPECT_FALSE(TryTakeFromOtherThread(h));

    GiveRecursiveSemaphore(h);
    EXPECT_EQ(h.semaphore->depth, 1u);
    EXPECT_FALSE(TryTakeFromOtherThread(h));
    GiveRecursiveSemaphore(h);
    EXPECT_EQ(h.semaphore->depth, 0u);
    EXPECT_EQ(h.semaphore->owner.load(), 0);
    EXPECT_TRUE(TryTakeFromOtherThread(h));
    DeleteRecursiveSemaphore(h);
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
