// The framework's search for items and properties over 3 experts that each report the same N
// items, against the same experts called directly, their bags gathered without validation or
// merging. Both ways start from the experts' own work (creating and filling N bags each); the
// framework adds gathering, validation, item URIs and the merge of the three bags of each item.
//
// The direct way gives each expert a fresh collection of its own: one collection would refuse
// (not merge) the second and third bag of an item, as AddPropertyBag does for a bag whose item
// it already holds. The bags of the three collections are taken into a std::vector, the plain
// collection of this baseline.
//
// BM_Framework and BM_Direct measure each way alone; BM_Interleaved runs them in turn at each
// N, so that both meet the same load of the machine, and reports the microseconds per item of
// each (medians) and their ratio; BM_Growth searches N = 100 and N = 4000 in turn and reports
// how the time per item of each way grows between them. Everywhere each timed search follows
// an untimed one of its own kind and size: it meets the heap its own kind left (the blocks it
// freed, the free lists still to be sorted), as when a client repeats it, and not the heap the
// other way left. Timed straight after the other way, the experts alone ran faster on the
// blocks the framework's released answer had just given back (at N = 1000 by a tenth), and the
// framework's first allocations sorted the small blocks the experts' 3N bags had left.
//
// At the end the program prints the ratios: the framework over the experts at each N, and each
// way's time per item at 4000 over that at 100.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchRoot.h"
#include "vqSysExpert.h"
#include "vqSysFramework.h"
#include "vqSysPropertyBagCollection.h"

namespace {

constexpr int k_Experts = 3;
constexpr const WCHAR* k_Uri = u"//localhost/search0,search1,search2";
using Clock = std::chrono::steady_clock;

// The controller root with the 3 modules and their INI file.
struct Setup : zr::bench::BenchRoot {
    Setup()
        : BenchRoot("zrostra-searchbench", ZR_SEARCH_EXPERT_DIR, "searchexpert", "search", "createSearchExpert",
                    k_Experts) {}
};

const Setup* g_setup = nullptr;
IvqSysFramework* g_framework = nullptr;
IvqSysExpert* g_experts[k_Experts] = {};

void SetItems(int64_t n) {
    ::setenv("ZR_BENCH_SEARCH_ITEMS", std::to_string(n).c_str(), 1);
}

// The experts of the direct way: their own instances, made by the modules' factories.
bool MakeExperts() {
    for (int i = 0; i < k_Experts; ++i) {
        void* module = ::dlopen(g_setup->ModulePath(i).c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (module == nullptr) return false;
        auto factory = reinterpret_cast<HRESULT (*)(IvqSysExpert**)>(
            ::dlsym(module, ("createSearchExpert" + std::to_string(i)).c_str()));
        if (factory == nullptr || factory(&g_experts[i]) != S_OK || g_experts[i]->Initialize() != S_OK)
            return false;
    }
    return true;
}

// One framework search, the answer enumerated; the number of bags, or -1.
int64_t FrameworkSearch() {
    IvqSysEnumPropertyBag* bags = nullptr;
    if (g_framework->SearchForItemsAndProperties(k_Uri, &bags) != S_OK || bags == nullptr) return -1;
    int64_t count = 0;
    for (;;) {
        IvqSysPropertyBag* bag = nullptr;
        if (bags->Next(1, &bag, nullptr) != S_OK) break;
        bag->Release();
        ++count;
    }
    bags->Release();
    return count;
}

// The experts called directly, a fresh collection each, their bags taken into one vector; the
// number of bags, or -1.
int64_t DirectSearch() {
    std::vector<IvqSysPropertyBag*> all;
    int64_t count = -1;
    bool failed = false;
    for (IvqSysExpert* expert : g_experts) {
        IvqSysPropertyBagCollection* collection = nullptr;
        if (zrsysCreatePropertyBagCollection(&collection) != S_OK) {
            failed = true;
            break;
        }
        IvqSysEnumPropertyBag* bags = nullptr;
        if (FAILED(expert->SearchForItemsAndProperties(collection)) ||
            collection->QueryInterface(IID_IvqSysEnumPropertyBag, reinterpret_cast<void**>(&bags)) != S_OK) {
            collection->Release();
            failed = true;
            break;
        }
        bags->Reset();
        for (;;) {
            IvqSysPropertyBag* bag = nullptr;
            if (bags->Next(1, &bag, nullptr) != S_OK) break;
            all.push_back(bag);
        }
        bags->Release();
        collection->Release();
    }
    if (!failed) count = static_cast<int64_t>(all.size());
    for (IvqSysPropertyBag* bag : all) bag->Release();
    return count;
}

double Timed(int64_t (*search)(), int64_t expected) {
    const auto start = Clock::now();
    const int64_t count = search();
    const auto end = Clock::now();
    return count == expected ? std::chrono::duration<double>(end - start).count() : -1;
}

void Measure(benchmark::State& state, int64_t (*search)(), int64_t expected) {
    SetItems(state.range(0));
    for (auto _ : state) {
        const double seconds = Timed(search, expected);
        if (seconds < 0) {
            state.SkipWithError("the search gave a wrong number of bags");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["items"] = static_cast<double>(state.range(0));
    state.counters["per_item"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_Framework(benchmark::State& state) {
    Measure(state, FrameworkSearch, state.range(0));
}

void BM_Direct(benchmark::State& state) {
    Measure(state, DirectSearch, k_Experts * state.range(0));
}

// One timed search after an untimed one of the same kind and size; its seconds, or -1.
double AfterOwnKind(int64_t (*search)(), int64_t expected) {
    if (Timed(search, expected) < 0) return -1;
    return Timed(search, expected);
}

double Median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Microseconds per item of both ways at each N, from BM_Interleaved.
struct Figures {
    double framework = 0;
    double direct = 0;
};
std::map<int64_t, Figures> g_figures;
// The time per item at N = 4000 over that at N = 100 of each way, from BM_Growth.
Figures g_growth;

void BM_Interleaved(benchmark::State& state) {
    const int64_t n = state.range(0);
    SetItems(n);
    std::vector<double> framework;
    std::vector<double> direct;
    for (auto _ : state) {
        const double f = AfterOwnKind(FrameworkSearch, n);
        const double d = AfterOwnKind(DirectSearch, k_Experts * n);
        if (f < 0 || d < 0) {
            state.SkipWithError("a search gave a wrong number of bags");
            break;
        }
        framework.push_back(f);
        direct.push_back(d);
        state.SetIterationTime(f + d);
    }
    if (framework.empty()) return;
    const double f = Median(framework) * 1e6 / static_cast<double>(n);
    const double d = Median(direct) * 1e6 / static_cast<double>(n);
    state.counters["framework_us_per_item"] = f;
    state.counters["direct_us_per_item"] = d;
    state.counters["ratio"] = f / d;
    g_figures[n] = Figures{f, d};
}

// The growth of the time per item from N = 100 to N = 4000, both sizes searched in turn within
// each iteration, so that both meet the same load of the machine (BM_Interleaved's figures of
// the two sizes are taken seconds apart). The experts' own growth is shown beside the
// framework's.
void BM_Growth(benchmark::State& state) {
    constexpr int64_t k_Small = 100;
    constexpr int64_t k_Large = 4000;
    std::vector<double> seconds[2][2];  // [framework, direct][small, large]
    for (auto _ : state) {
        double total = 0;
        for (int size = 0; size < 2; ++size) {
            const int64_t n = size == 0 ? k_Small : k_Large;
            SetItems(n);
            const double f = AfterOwnKind(FrameworkSearch, n);
            const double d = AfterOwnKind(DirectSearch, k_Experts * n);
            if (f < 0 || d < 0) {
                state.SkipWithError("a search gave a wrong number of bags");
                return;
            }
            seconds[0][size].push_back(f / static_cast<double>(n));
            seconds[1][size].push_back(d / static_cast<double>(n));
            total += f + d;
        }
        state.SetIterationTime(total);
    }
    if (seconds[0][0].empty()) return;
    g_growth.framework = Median(seconds[0][1]) / Median(seconds[0][0]);
    g_growth.direct = Median(seconds[1][1]) / Median(seconds[1][0]);
    state.counters["framework_growth"] = g_growth.framework;
    state.counters["direct_growth"] = g_growth.direct;
}

BENCHMARK(BM_Framework)->Arg(100)->Arg(1000)->Arg(4000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Direct)->Arg(100)->Arg(1000)->Arg(4000)->UseManualTime()->Unit(benchmark::kMicrosecond);
// Fixed iteration counts, so that every N has a median of several runs.
BENCHMARK(BM_Interleaved)->Arg(100)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Interleaved)->Arg(1000)->Iterations(41)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Interleaved)->Arg(4000)->Iterations(11)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Growth)->Iterations(11)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The controller root first: the framework never sees another.
    const Setup setup;
    g_setup = &setup;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (zrsysInstantiateFramework(&g_framework) != S_OK || g_framework == nullptr) {
        std::fprintf(stderr, "the framework could not be instantiated\n");
        return 1;
    }
    if (!MakeExperts()) {
        std::fprintf(stderr, "the experts could not be made\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const auto& [n, figures] : g_figures) {
        std::printf("N=%-5lld framework %.3f us/item, experts alone %.3f us/item, ratio %.2f\n",
                    static_cast<long long>(n), figures.framework, figures.direct, figures.framework / figures.direct);
    }
    if (g_growth.framework > 0) {
        std::printf("per item at N=4000 over N=100 (both sizes in turn): framework %.2f, experts alone %.2f\n",
                    g_growth.framework, g_growth.direct);
    }
    for (IvqSysExpert*& expert : g_experts) {
        if (expert != nullptr) expert->Release();
    }
    g_framework->Release();
    return 0;
}
