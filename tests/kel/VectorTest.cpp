// The library's growable array: growth, exact copies, erasing, and the vector staying intact
// when an element's copy throws.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "kel/StringBase.h"
#include "kel/Vector.h"

namespace zr {
namespace kel {
namespace {

// Thrown by Tracked's copy constructor on the armed copy.
struct CopyFailure {};

// An element that counts the live objects and can be armed to throw on its n-th copy.
struct Tracked {
    // Raised by both constructors and lowered by the destructor, so a leaked element leaves it too
    // high and a double destruction too low.
    static int live;
    static int copiesUntilThrow;  // 0: never throws

    explicit Tracked(int v) : value(v) { ++live; }
    Tracked(const Tracked& other) : value(other.value) {
        // Counts down and throws when it reaches 0, so 2 lets one copy pass and fails the second.
        // The throw comes before the increment because no destructor runs for an object whose
        // constructor threw. The count is then 0, which disarms it.
        if (copiesUntilThrow > 0 && --copiesUntilThrow == 0) throw CopyFailure();
        ++live;
    }
    // Assignment neither changes the live count nor uses up the armed count; only copy
    // construction does.
    Tracked& operator=(const Tracked& other) = default;
    ~Tracked() { --live; }
    bool operator==(const Tracked& other) const { return value == other.value; }

    int value;
};
int Tracked::live = 0;
int Tracked::copiesUntilThrow = 0;

// Gives each test fresh counters, since they are static and outlive a test. TearDown runs after
// the test body has ended and its local vectors are gone, so a live count other than 0 means
// unbalanced construction and destruction.
class VectorTracked : public ::testing::Test {
protected:
    void SetUp() override {
        Tracked::live = 0;
        Tracked::copiesUntilThrow = 0;
    }
    void TearDown() override { EXPECT_EQ(Tracked::live, 0) << "elements leaked or destroyed twice"; }

    // Appends 1 to n. Growth alone sets the capacity, so n = 3 leaves the vector full at 3 and n =
    // 5 leaves it at 7. Tests rely on this to choose whether the next append must grow.
    static void Fill(Vector<Tracked>& v, int n) {
        for (int i = 1; i <= n; ++i) v.push_back(Tracked(i));
    }
    static std::vector<int> Values(const Vector<Tracked>& v) {
        std::vector<int> out;
        for (const Tracked& t : v) out.push_back(t.value);
        return out;
    }
};

std::vector<uint32_t> Values(const Vector<uint32_t>& v) {
    return std::vector<uint32_t>(v.begin(), v.end());
}

TEST(Vector, GrowsToTwiceTheCapacityPlusOne) {
    Vector<uint32_t> v;
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.begin(), nullptr);
    EXPECT_EQ(v.capacity(), 0u);
    // Growth happens only when the vector is full and goes from c to 2c + 1: 0, 1, 3, 7, 15. The
    // eighth append finds 7 of 7 used and moves to 15.
    const uint32_t expected[] = {1, 3, 3, 7, 7, 7, 7, 15, 15};
    for (uint32_t i = 0; i < 9; ++i) {
        v.push_back(i * 10);
        EXPECT_EQ(v.size(), i + 1);
        EXPECT_EQ(v.capacity(), expected[i]) << "after append " << i + 1;
    }
    EXPECT_EQ(Values(v), (std::vector<uint32_t>{0, 10, 20, 30, 40, 50, 60, 70, 80}));
    EXPECT_EQ(v[8], 80u);
}

TEST(Vector, CopiesAllocateExactly) {
    Vector<uint32_t> v;
    for (uint32_t i = 0; i < 5; ++i) v.push_back(i);
    ASSERT_EQ(v.capacity(), 7u);

    Vector<uint32_t> copy(v);
    // A copy is sized by the 5 elements, not by the source's capacity of 7.
    EXPECT_EQ(copy.capacity(), 5u);
    EXPECT_EQ(Values(copy), Values(v));
    EXPECT_NE(copy.begin(), v.begin());

    Vector<uint32_t> empty;
    Vector<uint32_t> emptyCopy(empty);
    EXPECT_EQ(emptyCopy.begin(), nullptr);
    EXPECT_EQ(emptyCopy.capacity(), 0u);

    Vector<uint32_t> assigned;
    assigned.push_back(99);
    assigned = v;
    EXPECT_EQ(assigned.capacity(), 5u);
    EXPECT_EQ(Values(assigned), Values(v));
    assigned = empty;
    EXPECT_TRUE(assigned.empty());
    // Assigning an empty vector gives up the old block instead of keeping it with size 0, unlike
    // clear, which keeps the capacity.
    EXPECT_EQ(assigned.begin(), nullptr);
}

TEST(Vector, SelfAssignmentChangesNothing) {
    Vector<uint32_t> v;
    for (uint32_t i = 0; i < 5; ++i) v.push_back(i);
    const uint32_t* block = v.begin();
    Vector<uint32_t>& self = v;
    v = self;
    // The same block and the capacity of 7 show that nothing was copied: an ordinary assignment
    // would have left an exact block of 5.
    EXPECT_EQ(v.begin(), block);
    EXPECT_EQ(v.capacity(), 7u);
    EXPECT_EQ(Values(v), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
}

TEST(Vector, EraseKeepsTheCapacity) {
    struct Case {
        uint32_t first, last;
        std::vector<uint32_t> left;
    };
    const Case cases[] = {
        {1, 2, {0, 2}},     // the middle element
        {0, 0, {0, 1, 2}},  // an empty range
        {0, 1, {1, 2}},    {2, 3, {0, 1}}, {0, 3, {}}, {1, 3, {0}},
    };
    for (const Case& c : cases) {
        Vector<uint32_t> v;
        for (uint32_t i = 0; i < 3; ++i) v.push_back(i);
        uint32_t* first = v.begin() + c.first;
        // erase returns the position of the first element after the gap, which is the unchanged
        // start of the range because the block stays. For {0, 3} that is also the new end.
        EXPECT_EQ(v.erase(first, v.begin() + c.last), first);
        EXPECT_EQ(Values(v), c.left) << "erase [" << c.first << ", " << c.last << ")";
        EXPECT_EQ(v.capacity(), 3u);
    }
    Vector<uint32_t> v;
    for (uint32_t i = 0; i < 3; ++i) v.push_back(i);
    v.erase(v.begin() + 1);
    EXPECT_EQ(Values(v), (std::vector<uint32_t>{0, 2}));
}

TEST(Vector, PushBackUniqueComparesByValue) {
    Vector<uint32_t> v;
    // The result is 1 when the value was appended and 0 when an equal one was already there.
    EXPECT_EQ(v.pushBackUnique(7), 1);
    EXPECT_EQ(v.pushBackUnique(8), 1);
    EXPECT_EQ(v.pushBackUnique(7), 0);
    EXPECT_EQ(Values(v), (std::vector<uint32_t>{7, 8}));
}

TEST(Vector, PushBackUniqueOfWideStringsIgnoresCase) {
    Vector<WideString> names;
    EXPECT_EQ(names.pushBackUnique(WideString(u"EXPERT")), 1);
    // Wide strings are matched without regard to case, so "Expert" counts as present and the first
    // spelling stays.
    EXPECT_EQ(names.pushBackUnique(WideString(u"Expert")), 0);
    EXPECT_EQ(names.pushBackUnique(WideString(u"Other")), 1);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].compare(WideString(u"EXPERT")) == 0);

    // Copies, growth appending its own element and erasing keep the texts intact.
    names.push_back(names[1]);
    names.erase(names.begin());
    Vector<WideString> copy(names);
    copy = names;
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_TRUE(copy[0].compare(WideString(u"Other")) == 0);
    EXPECT_TRUE(copy[1].compare(WideString(u"Other")) == 0);
}

TEST(Vector, ReserveOnlyGrowsAndThenExactly) {
    Vector<uint32_t> v;
    for (uint32_t i = 0; i < 4; ++i) v.push_back(i);
    ASSERT_EQ(v.capacity(), 7u);
    const uint32_t* block = v.begin();
    // Requests up to the current capacity of 7 do nothing, so pointers into the block stay valid.
    v.reserve(3);
    v.reserve(7);
    EXPECT_EQ(v.begin(), block);
    EXPECT_EQ(v.capacity(), 7u);

    Vector<uint32_t> two;
    two.push_back(1);
    two.push_back(2);
    two.reserve(10);
    // Exactly the requested 10, not a step of the 2c + 1 growth, which would have given 7 from the
    // capacity of 3.
    EXPECT_EQ(two.capacity(), 10u);
    EXPECT_EQ(Values(two), (std::vector<uint32_t>{1, 2}));
}

TEST(Vector, ClearAndSwap) {
    Vector<uint32_t> a;
    for (uint32_t i = 0; i < 3; ++i) a.push_back(i);
    Vector<uint32_t> b;
    b.push_back(42);
    a.swap(b);
    EXPECT_EQ(Values(a), (std::vector<uint32_t>{42}));
    EXPECT_EQ(Values(b), (std::vector<uint32_t>{0, 1, 2}));
    b.clear();
    EXPECT_TRUE(b.empty());
    // The capacity of 3 came over from a with the swap, and clear does not give it back.
    EXPECT_EQ(b.capacity(), 3u);
    b.push_back(5);
    EXPECT_EQ(Values(b), (std::vector<uint32_t>{5}));
}

TEST(Vector, SizeChecksThrowOutOfRange) {
    struct Big {
        uint8_t bytes[16];
    };
    struct Case {
        std::function<void()> f;
        int32_t line;
    };
    // The sizes must fit 32 bits. Doubling 0x80000000 gives 2^32, one more than fits. The reserve
    // cases fail on the byte count or on the element count itself, before any allocation of that
    // size.
    const Case cases[] = {
        {[] { detail::VectorGrownCapacity(0x80000000u); }, 125},  // 2 x capacity
        {[] { detail::VectorGrownCapacity(0x7FFFFFFFu + 0x7FFFFFFFu + 1u); }, 125},
        {[] { Vector<Big>().reserve(0x10000000u); }, 163},       // 2^28 x 16 bytes
        {[] { Vector<char>().reserve(size_t(1) << 32); }, 163},  // beyond 32 bits on a 64-bit host
    };
    for (const Case& c : cases) {
        try {
            c.f();
            ADD_FAILURE() << "no exception for line " << c.line;
        } catch (const exception::OutOfRange& e) {
            EXPECT_STREQ(e.file(), "zr/kel/SafeInteger");
            EXPECT_EQ(e.line(), c.line);
        }
    }
    // The largest capacity that can still grow: 2 x 0x7FFFFFFF + 1 is exactly the 32-bit maximum.
    EXPECT_EQ(detail::VectorGrownCapacity(0x7FFFFFFFu), 0xFFFFFFFFu);
}

TEST_F(VectorTracked, AppendsItsOwnElementWhileGrowing) {
    Vector<Tracked> v;
    Fill(v, 3);
    // The vector must be full here, or the next append would not replace the block.
    ASSERT_EQ(v.size(), v.capacity());
    v.push_back(v[0]);  // the source lives in the block being replaced
    EXPECT_EQ(Values(v), (std::vector<int>{1, 2, 3, 1}));
    EXPECT_EQ(v.pushBackUnique(v[1]), 0);
    v.push_back(v[3]);  // not full: constructed at the end
    EXPECT_EQ(Values(v), (std::vector<int>{1, 2, 3, 1, 1}));
    EXPECT_EQ(Tracked::live, 5);
}

TEST_F(VectorTracked, EraseAndClearDestroyTheSurplus) {
    Vector<Tracked> v;
    Fill(v, 5);
    v.erase(v.begin() + 1, v.begin() + 3);
    EXPECT_EQ(Values(v), (std::vector<int>{1, 4, 5}));
    // Elements 4 and 5 move down over 2 and 3, and the two left over at the end are destroyed, so
    // 3 of 5 remain alive.
    EXPECT_EQ(Tracked::live, 3);
    v.clear();
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(v.capacity(), 7u);
}

// Every operation that copies elements, with the copy failing at each position in turn:
// the vectors involved keep their blocks, elements and capacities, and no copy is left behind.
TEST_F(VectorTracked, ThrowingCopyLeavesTheVectorAsItWas) {
    struct Case {
        const char* name;
        // Bounds the inner loop, so it must match what the operation really does. Growth from 3
        // elements makes 3 copies of the old ones and 1 of the new one. If the number is too high,
        // the last rounds do not throw and the test fails; if it is too low, some positions go
        // untested.
        int copies;  // copies the operation makes
        std::function<void(Vector<Tracked>& v, Vector<Tracked>& other)> op;
    };
    // Made before any round starts, so it is part of every live count taken below.
    const Tracked extra(100);
    const Case cases[] = {
        {"growth", 4, [&](Vector<Tracked>& v, Vector<Tracked>&) { v.push_back(extra); }},
        {"growth appending its own element", 4,
         [](Vector<Tracked>& v, Vector<Tracked>&) { v.push_back(v[1]); }},
        {"pushBackUnique growth", 4, [&](Vector<Tracked>& v, Vector<Tracked>&) { v.pushBackUnique(extra); }},
        {"reserve", 3, [](Vector<Tracked>& v, Vector<Tracked>&) { v.reserve(20); }},
        {"copy construction", 3, [](Vector<Tracked>& v, Vector<Tracked>&) { Vector<Tracked> copy(v); }},
        {"assignment", 3, [](Vector<Tracked>& v, Vector<Tracked>& other) { other = v; }},
    };
    for (const Case& c : cases) {
        for (int n = 1; n <= c.copies; ++n) {
            Vector<Tracked> v;
            Fill(v, 3);
            Vector<Tracked> other;
            Fill(other, 2);
            ASSERT_EQ(v.capacity(), 3u);
            const Tracked* block = v.begin();
            const Tracked* otherBlock = other.begin();
            // The baseline is 6: extra, three elements in v and two in other. A copy left behind
            // in an abandoned new block would raise it.
            const int live = Tracked::live;
            Tracked::copiesUntilThrow = n;
            EXPECT_THROW(c.op(v, other), CopyFailure) << c.name << ", copy " << n;
            // Disarms the count in case the operation made fewer than n copies; otherwise it would
            // go off in the Fill of a later round.
            Tracked::copiesUntilThrow = 0;
            EXPECT_EQ(v.begin(), block) << c.name << ", copy " << n;
            EXPECT_EQ(v.capacity(), 3u) << c.name << ", copy " << n;
            EXPECT_EQ(Values(v), (std::vector<int>{1, 2, 3})) << c.name << ", copy " << n;
            EXPECT_EQ(other.begin(), otherBlock) << c.name << ", copy " << n;
            EXPECT_EQ(Values(other), (std::vector<int>{1, 2})) << c.name << ", copy " << n;
            // Equal counts show that the copies made before the failing one were destroyed again.
            EXPECT_EQ(Tracked::live, live) << c.name << ", copy " << n;
        }
    }
}

}  // namespace
}  // namespace kel
}  // namespace zr
