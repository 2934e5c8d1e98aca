// The property bag against the floor that one lock per method sets: a sorted vector of
// (tag, variant) taking one uncontended recursive mutex per call, plain or priority-inheriting.
//
// While a process has a single thread the C library takes its plain mutexes without atomic
// instructions. With ZR_BENCH_EXTRA_THREAD set in the environment an idle second thread runs
// for the whole program, so that every lock costs what it costs in a process with threads.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "property/CvqDynamicPropertyBag.h"

namespace {

// The lock of the baseline: a plain recursive mutex (the floor the issue names), or a recursive
// mutex with priority inheritance, the kind the system's locks are built on.
class PlainLock {
public:
    // lock() and unlock() are the two names std::lock_guard calls, which lets Baseline take either
    // lock class as its parameter.
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }

private:
    std::recursive_mutex m_;
};

class PriorityInheritingLock {
public:
    // The mutex is recursive like PlainLock's, so the two baselines differ in the locking
    // protocol. The attribute object is needed only during initialisation and can be destroyed
    // straight after it.
    PriorityInheritingLock() {
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&m_, &a);
        pthread_mutexattr_destroy(&a);
    }
    ~PriorityInheritingLock() { pthread_mutex_destroy(&m_); }
    void lock() { pthread_mutex_lock(&m_); }
    void unlock() { pthread_mutex_unlock(&m_); }

private:
    pthread_mutex_t m_;
};

// The values stay sorted by tag with one entry per tag, which the binary search in Find relies on.
// Each public method takes the lock once for its whole duration.
template <class Lock>
class Baseline {
public:
    using Value = std::variant<bool, int32_t, uint32_t, double, GUID, std::u16string, vqSysAttrTimestampUTC>;

    template <class T>
    void Set(uint32_t tag, T v) {
        std::lock_guard<Lock> g(lock_);
        // Find gives either the entry itself or the place where it belongs, so an insertion there
        // keeps the order. An existing entry is overwritten even if it held another type.
        auto it = Find(tag);
        if (it != values_.end() && it->first == tag) {
            it->second = Value(std::move(v));
        } else {
            values_.insert(it, {tag, Value(std::move(v))});
        }
    }
    // Returns false and leaves *out unchanged if the tag is absent or holds another type. Nothing
    // is converted: a tag set as int32_t 4 cannot be read as uint32_t.
    template <class T>
    bool Get(uint32_t tag, T* out) {
        std::lock_guard<Lock> g(lock_);
        auto it = Find(tag);
        if (it == values_.end() || it->first != tag) return false;
        const T* v = std::get_if<T>(&it->second);
        if (v == nullptr) return false;
        *out = *v;
        return true;
    }
    // Copies the values but not the lock, and locks only the source. The target must therefore not
    // be in use by another thread, which holds for the fresh local object the benchmark passes.
    void CloneInto(Baseline& b) {
        std::lock_guard<Lock> g(lock_);
        b.values_ = values_;
    }

private:
    // The caller must hold the lock. The result is the first entry whose tag is not below the one
    // sought, possibly end() or a higher tag, so callers compare the tag before using it.
    std::vector<std::pair<uint32_t, Value>>::iterator Find(uint32_t tag) {
        return std::lower_bound(values_.begin(), values_.end(), tag,
                                [](const auto& e, uint32_t t) { return e.first < t; });
    }
    Lock lock_;
    std::vector<std::pair<uint32_t, Value>> values_;
};

constexpr int kTags = 32;
// Tags rise with i, for example TagOf(5) is 0x01005000, so filling in index order makes each new
// baseline entry an append.
uint32_t TagOf(int i) { return 0x01000000u + uint32_t(i) * 0x1000u; }

void BM_Bag_SetGet32(benchmark::State& state) {
    CZRComObject<CvqDynamicPropertyBag>* bag = CvqDynamicPropertyBag::Create();
    // A second pointer to the same object, holding no reference of its own; only bag is released
    // at the end.
    IvqSysPropertyBag4* b = bag;
    // One iteration is 64 calls, 32 sets and 32 gets, with eight tags of each type. The bag
    // outlives the iterations, so only the first pass adds properties and later ones overwrite
    // them.
    for (auto _ : state) {
        for (int i = 0; i < kTags; ++i) {
            switch (i % 4) {
                case 0: b->SetIntegerProperty(TagOf(i), i); break;
                case 1: b->SetUnsignedIntegerProperty(TagOf(i), uint32_t(i)); break;
                case 2: b->SetDoubleProperty(TagOf(i), i * 0.5); break;
                default: b->SetBooleanProperty(TagOf(i), i & 1); break;
            }
        }
        for (int i = 0; i < kTags; ++i) {
            LONG l = 0;
            DWORD u = 0;
            double d = 0;
            BOOL f = 0;
            // The getter is chosen by the same i % 4 as the setter, so each tag is read back with
            // the type it was stored as.
            switch (i % 4) {
                case 0: b->GetIntegerProperty(TagOf(i), &l); benchmark::DoNotOptimize(l); break;
                case 1: b->GetUnsignedIntegerProperty(TagOf(i), &u); benchmark::DoNotOptimize(u); break;
                case 2: b->GetDoubleProperty(TagOf(i), &d); benchmark::DoNotOptimize(d); break;
                default: b->GetBooleanProperty(TagOf(i), &f); benchmark::DoNotOptimize(f); break;
            }
        }
    }
    bag->Release();
}
BENCHMARK(BM_Bag_SetGet32);

template <class Lock>
void BM_Baseline_SetGet32(benchmark::State& state) {
    Baseline<Lock> b;
    for (auto _ : state) {
        for (int i = 0; i < kTags; ++i) {
            switch (i % 4) {
                // The argument type selects the variant alternative, so the casts here must match
                // the variables that Get fills below.
                case 0: b.Set(TagOf(i), int32_t(i)); break;
                case 1: b.Set(TagOf(i), uint32_t(i)); break;
                case 2: b.Set(TagOf(i), i * 0.5); break;
                default: b.Set(TagOf(i), bool(i & 1)); break;
            }
        }
        for (int i = 0; i < kTags; ++i) {
            int32_t l = 0;
            uint32_t u = 0;
            double d = 0;
            bool f = false;
            switch (i % 4) {
                case 0: b.Get(TagOf(i), &l); benchmark::DoNotOptimize(l); break;
                case 1: b.Get(TagOf(i), &u); benchmark::DoNotOptimize(u); break;
                case 2: b.Get(TagOf(i), &d); benchmark::DoNotOptimize(d); break;
                default: b.Get(TagOf(i), &f); benchmark::DoNotOptimize(f); break;
            }
        }
    }
}
BENCHMARK_TEMPLATE(BM_Baseline_SetGet32, PlainLock);
BENCHMARK_TEMPLATE(BM_Baseline_SetGet32, PriorityInheritingLock);

// At 31 characters the text exceeds the inline buffer of the usual std::u16string implementations,
// so copying it in the baseline also costs an allocation.
const char16_t kText[] = u"a property value of some length";

void BM_Bag_Clone40(benchmark::State& state) {
    CZRComObject<CvqDynamicPropertyBag>* bag = CvqDynamicPropertyBag::Create();
    for (int i = 0; i < 40; ++i) {
        // Indexes 0, 5, up to 35 get the text: 8 strings and 32 integers, the same mix as in the
        // baseline.
        if (i % 5 == 0) {
            bag->SetStringProperty(TagOf(i), kText);
        } else {
            bag->SetIntegerProperty(TagOf(i), i);
        }
    }
    for (auto _ : state) {
        IvqSysPropertyBag* c = nullptr;
        bag->Clone(&c);
        // Releasing the clone inside the loop includes its release in the time, as the baseline
        // includes the destruction of its copy.
        c->Release();
    }
    bag->Release();
}
BENCHMARK(BM_Bag_Clone40);

template <class Lock>
void BM_Baseline_Clone40(benchmark::State& state) {
    Baseline<Lock> b;
    for (int i = 0; i < 40; ++i) {
        if (i % 5 == 0) {
            b.Set(TagOf(i), std::u16string(kText));
        } else {
            b.Set(TagOf(i), int32_t(i));
        }
    }
    for (auto _ : state) {
        // A new object for each iteration also times setting up and destroying its lock, which for
        // PriorityInheritingLock means the pthread calls in its constructor and destructor.
        Baseline<Lock> c;
        b.CloneInto(c);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK_TEMPLATE(BM_Baseline_Clone40, PlainLock);
BENCHMARK_TEMPLATE(BM_Baseline_Clone40, PriorityInheritingLock);

}  // namespace

int main(int argc, char** argv) {
    std::promise<void> stop;
    std::thread idle;
    // Only the presence of the variable counts, so an empty value starts the thread too. It blocks
    // on the future until main sets the promise.
    if (std::getenv("ZR_BENCH_EXTRA_THREAD") != nullptr) {
        idle = std::thread([done = stop.get_future()]() mutable { done.wait(); });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // This must come before join(), which would otherwise wait forever for the idle thread.
    // Without that thread it has no effect, and joinable() is false.
    stop.set_value();
    if (idle.joinable()) idle.join();
    return 0;
}
