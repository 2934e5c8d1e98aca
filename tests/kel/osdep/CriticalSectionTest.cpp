// The unnamed recursive lock: exclusion between threads and recursion for its holder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kel/osdep/CriticalSection.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

using namespace std::chrono_literals;

TEST(CriticalSectionConcurrency, ExcludesOtherThreadsAndNestsForTheHolder) {
    CriticalSection cs;
    long counter = 0;  // guarded by cs alone
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                cs.enter();
                cs.enter();
                const long seen = counter;
                // The inner leave must not free the lock. If it did, another thread could read the
                // same counter value before it is stored, an increment would be lost, and the
                // total would fall below 4 * 2000 = 8000.
                cs.leave();
                counter = seen + 1;  // still held once
                cs.leave();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, 8000);
}

TEST(CriticalSectionConcurrency, HolderMustLeaveAsOftenAsItEntered) {
    CriticalSection cs;
    cs.enter();
    cs.enter();
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        cs.enter();
        got = true;
        cs.leave();
    });
    // Gives the waiter time to reach enter(). A slow start could hide a broken lock but can't make
    // a correct one fail.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(got);
    cs.leave();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(got) << "free after one of two leaves";
    cs.leave();
    // Joining is possible only after the second leave; before it, the waiter would block in
    // enter() and the join would never return.
    waiter.join();
    EXPECT_TRUE(got);
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
