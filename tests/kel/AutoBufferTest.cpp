// The copy-on-write byte buffer: exact growth, sharing between handles, and the record
// counted across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kel/AutoBuffer.h"

namespace zr {
namespace kel {
namespace {

void Append(AutoBuffer& b, const std::string& bytes) {
    const size_type old = b.size();
    b.extend(bytes.size());
    if (!bytes.empty()) std::memcpy(b.data() + old, bytes.data(), bytes.size());
}

std::string Bytes(const AutoBuffer& b) {
    return b.size() == 0 ? std::string() : std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(AutoBuffer, EmptyBufferAndFirstExtend) {
    AutoBuffer b;
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.view().first, nullptr);
    EXPECT_EQ(b.view().second, 0u);

    b.extend(0);  // an empty record
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.data(), nullptr);

    AutoBuffer eight;
    eight.extend(8);
    EXPECT_EQ(eight.size(), 8u);
    EXPECT_EQ(eight.capacity(), 8u);
    EXPECT_NE(eight.data(), nullptr);
    EXPECT_EQ(eight.view().first, eight.data());
    EXPECT_EQ(eight.view().second, 8u);
}

TEST(AutoBuffer, GrowsExactlyAndKeepsItsBytes) {
    AutoBuffer b;
    const char* pieces[] = {"abc", "", "de", "fghij"};
    std::string expected;
    for (const char* piece : pieces) {
        Append(b, piece);
        expected += piece;
        EXPECT_EQ(Bytes(b), expected);
        EXPECT_EQ(b.capacity(), expected.size());
    }
    b.shrink(4);
    EXPECT_EQ(Bytes(b), "abcdef");
    EXPECT_EQ(b.capacity(), 10u);  // never made smaller
    const uint8_t* block = b.data();
    Append(b, "XY");  // room is left: the block stays
    EXPECT_EQ(b.data(), block);
    EXPECT_EQ(Bytes(b), "abcdefXY");

    b.reserve(4);
    EXPECT_EQ(b.capacity(), 10u);
    b.reserve(32);
    EXPECT_EQ(b.capacity(), 32u);
    EXPECT_EQ(Bytes(b), "abcdefXY");

    AutoBuffer fresh;
    fresh.reserve(16);
    EXPECT_EQ(fresh.capacity(), 16u);
    EXPECT_EQ(fresh.size(), 0u);
}

TEST(AutoBuffer, CopiesShareTheRecordUntilOneWrites) {
    AutoBuffer a;
    Append(a, "abcd");
    AutoBuffer b(a);
    EXPECT_EQ(b.data(), a.data());

    Append(b, "ef");  // b gets a private copy
    EXPECT_NE(b.data(), a.data());
    EXPECT_EQ(Bytes(a), "abcd");
    EXPECT_EQ(Bytes(b), "abcdef");
    EXPECT_EQ(b.capacity(), 6u);

    AutoBuffer c;
    c = a;
    EXPECT_EQ(c.data(), a.data());
    c.shrink(1);  // shrinking writes too
    EXPECT_EQ(Bytes(c), "abc");
    EXPECT_EQ(Bytes(a), "abcd");
    EXPECT_NE(c.data(), a.data());

    AutoBuffer d(a);
    d.reserve(64);  // so does growing the block
    EXPECT_EQ(Bytes(d), "abcd");
    EXPECT_EQ(a.capacity(), 4u);
    EXPECT_NE(d.data(), a.data());

    // Once the other handles are gone, a writes in place.
    const uint8_t* block = a.data();
    b = AutoBuffer();
    c = AutoBuffer();
    d = AutoBuffer();
    a.shrink(0);
    EXPECT_EQ(a.data(), block);
}

TEST(AutoBuffer, AssignmentAndMoves) {
    AutoBuffer a;
    Append(a, "xyz");
    const uint8_t* block = a.data();
    AutoBuffer& self = a;
    a = self;
    EXPECT_EQ(a.data(), block);
    EXPECT_EQ(Bytes(a), "xyz");
    a.shrink(0);
    EXPECT_EQ(a.data(), block) << "self-assignment left the record counted twice";

    AutoBuffer moved(std::move(a));
    EXPECT_EQ(moved.data(), block);
    EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(a.data(), nullptr);
    AutoBuffer target;
    Append(target, "old");
    target = std::move(moved);
    EXPECT_EQ(target.data(), block);
    target.shrink(0);
    EXPECT_EQ(target.data(), block) << "a move must not add a count";

    AutoBuffer shared(target);
    target = AutoBuffer(shared);  // a copy made from another holder of the same record
    EXPECT_EQ(Bytes(target), "xyz");
    EXPECT_EQ(target.data(), block);
}

TEST(AutoBuffer, SizeChecksChangeNothing) {
    AutoBuffer b;
    Append(b, "k");
    AutoBuffer shared(b);
    const uint8_t* block = b.data();
    const size_t tooMuch[] = {0xFFFFFFFFu, size_t(1) << 32};
    for (size_t n : tooMuch) {
        try {
            b.extend(n);
            ADD_FAILURE() << "no exception for " << n;
        } catch (const exception::OutOfRange& e) {
            EXPECT_STREQ(e.file(), "zr/kel/SafeInteger");
            EXPECT_EQ(e.line(), 125);
        }
        EXPECT_EQ(Bytes(b), "k");
        EXPECT_EQ(b.data(), block);  // still shared: no copy was made
    }
    EXPECT_THROW(b.shrink(2), exception::OutOfRange);
    EXPECT_EQ(Bytes(b), "k");
    AutoBuffer empty;
    EXPECT_THROW(empty.shrink(1), exception::OutOfRange);
    EXPECT_NO_THROW(empty.shrink(0));
}

// Many threads copy handles to one record, write through their own copies and drop them;
// the record is freed once, by the last handle, and the shared bytes never change.
TEST(AutoBufferConcurrency, SharedRecordReleasedOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<bool> go{false};
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        {
            AutoBuffer source;
            Append(source, "shared bytes");
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&go, &mismatches, held = source, t]() mutable {
                    while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
                    for (int i = 0; i < 20; ++i) {
                        AutoBuffer copy(held);
                        AutoBuffer other;
                        other = copy;
                        if (i % 4 == t % 4) {
                            Append(other, "!");  // private from here on
                            if (Bytes(other) != "shared bytes!") mismatches.fetch_add(1);
                        }
                        if (Bytes(copy) != "shared bytes") mismatches.fetch_add(1);
                    }
                    if (Bytes(held) != "shared bytes") mismatches.fetch_add(1);
                    held = AutoBuffer();  // this thread's last count
                });
            }
        }  // the first handle goes before the threads start
        go.store(true, std::memory_order_release);
        for (std::thread& t : threads) t.join();
        ASSERT_EQ(mismatches.load(), 0) << "round " << round;
    }
}

// Copies taken concurrently from one handle all count, and all are given back.
TEST(AutoBufferConcurrency, ConcurrentCopiesOfOneHandle) {
    AutoBuffer source;
    Append(source, "0123456789");
    const uint8_t* block = source.data();
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<AutoBuffer> kept(kThreads);
    const AutoBuffer& reader = source;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            for (int i = 0; i < 1000; ++i) AutoBuffer copy(reader);
            kept[t] = reader;
        });
    }
    go.store(true, std::memory_order_release);
    for (std::thread& t : threads) t.join();
    for (const AutoBuffer& k : kept) EXPECT_EQ(k.data(), block);
    kept.clear();
    source.shrink(0);  // the count is back at 1: no copy
    EXPECT_EQ(source.data(), block);
}

}  // namespace
}  // namespace kel
}  // namespace zr
