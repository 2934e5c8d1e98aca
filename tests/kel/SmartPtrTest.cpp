// Shared ownership: the atomic counter, the reference-counted base and SmartPtr.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "kel/SmartPtr.h"
#include "kel/osdep/AtomicCounter.h"

namespace zr {
namespace kel {
namespace {

// A shared object that reports its destruction.
class Shared : public RefCountedThreadSafePolicy, private Noncopyable {
public:
    explicit Shared(std::atomic<int>* deletions, int value = 0) : deletions_(deletions), value(value) {}
    ~Shared() override { deletions_->fetch_add(1); }

private:
    std::atomic<int>* deletions_;

public:
    int value;
};

using SharedPtr = SmartPtr<Shared>;

// Starts a set of threads together, so that their releases overlap.
class StartGate {
public:
    void open() { open_.store(true, std::memory_order_release); }
    void wait() const {
        while (!open_.load(std::memory_order_acquire)) std::this_thread::yield();
    }

private:
    std::atomic<bool> open_{false};
};

TEST(AtomicCounter, ChangesReturnTheNewValue) {
    osdep::AtomicCounter c(5);
    EXPECT_EQ(c.value(), 5u);
    EXPECT_EQ(c.increment(), 6u);
    EXPECT_EQ(c.decrement(), 5u);
    EXPECT_TRUE(c.greaterThan(4));
    EXPECT_FALSE(c.greaterThan(5));

    osdep::AtomicCounter zero(0);
    EXPECT_EQ(zero.decrement(), 0xFFFFFFFFu);  // unchecked: a correct program never does this
    EXPECT_FALSE(zero.greaterThan(1));         // compared as signed: -1
    EXPECT_TRUE(zero.greaterThan(-2));
    osdep::AtomicCounter high(0x80000000u);
    EXPECT_FALSE(high.greaterThan(1));
}

TEST(AtomicCounter, DecrementsOnlyAboveTheFloor) {
    osdep::AtomicCounter c(3);
    EXPECT_TRUE(c.decrementIfGreaterThan(1));
    EXPECT_EQ(c.value(), 2u);
    EXPECT_TRUE(c.decrementIfGreaterThan(1));
    EXPECT_FALSE(c.decrementIfGreaterThan(1));  // the last count is left to its owner
    EXPECT_EQ(c.value(), 1u);
    osdep::AtomicCounter zero(0);
    EXPECT_FALSE(zero.decrementIfGreaterThan(0));
    EXPECT_EQ(zero.value(), 0u);
}

// Many threads giving back all but the last count: exactly one count is left.
TEST(AtomicCounterConcurrency, DecrementAboveTheFloorNeverPassesIt) {
    osdep::AtomicCounter c(4001);
    std::vector<std::thread> threads;
    std::atomic<int> decremented{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 600; ++i) {
                if (c.decrementIfGreaterThan(1)) ++decremented;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(c.value(), 1u);
    EXPECT_EQ(decremented.load(), 4000);
}

TEST(SmartPtr, CountsItsHolders) {
    std::atomic<int> deletions{0};
    Shared* object = new Shared(&deletions, 7);
    EXPECT_EQ(object->refCount().value(), 0u);  // no owner yet
    {
        SharedPtr a(object);
        EXPECT_EQ(object->refCount().value(), 1u);
        {
            SharedPtr b(a);
            EXPECT_EQ(object->refCount().value(), 2u);
            EXPECT_EQ(b.get(), object);
            EXPECT_EQ(b->value, 7);
            EXPECT_EQ((*b).value, 7);
        }
        EXPECT_EQ(object->refCount().value(), 1u);
        EXPECT_EQ(deletions.load(), 0);
    }
    EXPECT_EQ(deletions.load(), 1);

    SharedPtr empty;
    EXPECT_FALSE(empty);
    SharedPtr emptyCopy(empty);
    EXPECT_EQ(emptyCopy.get(), nullptr);
}

TEST(SmartPtr, AssignmentTakesTheNewCountFirst) {
    std::atomic<int> deletions{0};
    {
        SharedPtr a(new Shared(&deletions));
        Shared* object = a.get();
        SharedPtr& self = a;
        a = self;
        EXPECT_EQ(object->refCount().value(), 1u);
        EXPECT_EQ(deletions.load(), 0);

        SharedPtr b(a);
        a = b;  // two holders of one object
        b = a;
        EXPECT_EQ(object->refCount().value(), 2u);
        EXPECT_EQ(deletions.load(), 0);

        SharedPtr other(new Shared(&deletions));
        b = other;  // a keeps the first object, other's object gains a holder
        EXPECT_EQ(object->refCount().value(), 1u);
        EXPECT_EQ(other->refCount().value(), 2u);
        a = SharedPtr();  // the last holder of the first object lets go
        EXPECT_EQ(deletions.load(), 1);
        EXPECT_EQ(a.get(), nullptr);
    }
    EXPECT_EQ(deletions.load(), 2);
}

// A copy of a shared object is a new object without owners.
TEST(SmartPtr, CopiedObjectStartsWithoutOwners) {
    struct Copyable : RefCountedThreadSafePolicy {
        int value = 3;
    };
    SmartPtr<Copyable> a(new Copyable);
    SmartPtr<Copyable> b(a);
    SmartPtr<Copyable> c(new Copyable(*a));
    EXPECT_EQ(c->refCount().value(), 1u);
    EXPECT_EQ(c->value, 3);
    *a = *c;
    EXPECT_EQ(a->refCount().value(), 2u);
}

TEST(AtomicCounterConcurrency, NoChangeIsLost) {
    osdep::AtomicCounter counter(0);
    std::atomic<int> sawZero{0};
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) counter.increment();
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter.value(), uint32_t(kThreads * kRounds));
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (counter.decrement() == 0) sawZero.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter.value(), 0u);
    EXPECT_EQ(sawZero.load(), 1);
}

// Many threads copy, assign and drop handles to one object, then release the last counts
// together: the object is deleted exactly once, after every thread is done with it.
TEST(SmartPtrConcurrency, LastReleaseDeletesOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> deletions{0};
        StartGate gate;
        std::vector<std::thread> threads;
        {
            const SharedPtr source(new Shared(&deletions, round));
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&gate, held = source, round]() mutable {
                    gate.wait();
                    for (int i = 0; i < 50; ++i) {
                        SharedPtr copy(held);
                        SharedPtr other;
                        other = copy;
                        copy = other;
                        ASSERT_EQ(other->value, round);
                    }
                    held = SharedPtr();  // this thread's last count
                });
            }
        }  // the creating handle goes before the threads start
        gate.open();
        for (std::thread& t : threads) t.join();
        ASSERT_EQ(deletions.load(), 1) << "round " << round;
    }
}

// Copies taken concurrently from one shared handle all count.
TEST(SmartPtrConcurrency, ConcurrentCopiesOfOneHandle) {
    std::atomic<int> deletions{0};
    const SharedPtr source(new Shared(&deletions));
    constexpr int kThreads = 8;
    StartGate gate;
    std::vector<std::thread> threads;
    std::vector<SharedPtr> kept(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            gate.wait();
            for (int i = 0; i < 1000; ++i) SharedPtr copy(source);
            kept[t] = source;
        });
    }
    gate.open();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(source->refCount().value(), uint32_t(kThreads + 1));
    kept.clear();
    EXPECT_EQ(source->refCount().value(), 1u);
    EXPECT_EQ(deletions.load(), 0);
}

}  // namespace
}  // namespace kel
}  // namespace zr
