// The recursive lock behind the abstract lock interface.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "sync/CzrCS.h"

namespace Halden {
namespace {

using namespace std::chrono_literals;

TEST(CzrCSConcurrency, LockIgnoresItsTimeOutAndWaitsForTheHolder) {
    std::unique_ptr<CzrSyncObject> lock(new CzrCS);
    lock->SetPumpMsgs(true);
    EXPECT_EQ(lock->Lock(0), 1);
    EXPECT_EQ(lock->Lock(-1), 1);  // recursion for the holder
    std::atomic<int32_t> result{0};
    std::thread waiter([&] {
        result = lock->Lock(0);  // no time-out: waits until it is free
        lock->Unlock();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(result, 0);
    lock->Unlock();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(result, 0) << "free after one of two unlocks";
    lock->Unlock();
    waiter.join();
    EXPECT_EQ(result, 1);
}

TEST(CzrCSConcurrency, ExcludesOtherThreads) {
    CzrCS cs;
    long counter = 0;  // guarded by cs alone
    std::thread threads[4];
    for (std::thread& t : threads) {
        t = std::thread([&] {
            for (int i = 0; i < 2000; ++i) {
                cs.Lock(1);
                const long seen = counter;
                counter = seen + 1;
                cs.Unlock();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, 8000);
}

}  // namespace
}  // namespace Halden
