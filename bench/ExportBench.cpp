// The framework's configuration export over 3 experts that each report the same N items,
// against the framework's search for the same items, in the same run. The search is what a
// client would call instead to read the configuration; the export adds, per item, the
// experts' delayed tags, their refresh into the item's bag, the experts' importable tags and
// the marking of those tags (each expert names one delayed tag and two importable ones, and
// answers a refresh with a new bag, as cheaply as it answers the search).
//
// BM_Export and BM_Search measure each way alone; BM_Interleaved runs them in turn at each N,
// so that both meet the same load of the machine, and reports the microseconds per item of each
// (medians) and their ratio; BM_Growth runs N = 100 and N = 4000 in turn and reports how the
// time per item of each way grows between them. Everywhere each timed run follows an untimed
// one of its own kind and size, so that it meets the heap its own kind left and not the heap
// the other way left. Both ways enumerate and release every bag of their answer.
//
// At the end the program prints the ratios: the export over the search at each N, and each
// way's time per item at 4000 over that at 100.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchRoot.h"
#include "vqSysAttributeTags.h"
#include "vqSysFramework.h"
#include "vqSysPropertyBag.h"
#include "vqSysPropertyBagCollection.h"

namespace {

constexpr int k_Experts = 3;
constexpr const WCHAR* k_Uri = u"//localhost/export0,export1,export2";
using Clock = std::chrono::steady_clock;

// The controller root with the 3 modules and their INI file.
struct Setup : zr::bench::BenchRoot {
    Setup()
        : BenchRoot("zrostra-exportbench", ZR_EXPORT_EXPERT_DIR, "exportexpert", "export",
                    "createExportExpert", k_Experts) {}
};

IvqSysFramework9* g_framework = nullptr;

void SetItems(int64_t n) {
    ::setenv("ZR_BENCH_EXPORT_ITEMS", std::to_string(n).c_str(), 1);
}

// Enumerates and releases the bags of an answer; their number.
int64_t Consume(IvqSysEnumPropertyBag* bags) {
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

// One export, its answer enumerated; the number of bags, or -1.
int64_t Export() {
    IvqSysEnumPropertyBag* bags = nullptr;
    if (g_framework->ExportConfiguration(k_Uri, &bags) != S_OK || bags == nullptr) return -1;
    return Consume(bags);
}

// One search, its answer enumerated; the number of bags, or -1.
int64_t Search() {
    IvqSysEnumPropertyBag* bags = nullptr;
    if (g_framework->SearchForItemsAndProperties(k_Uri, &bags) != S_OK || bags == nullptr) return -1;
    return Consume(bags);
}

// Whether an export of 3 items did the work measured here: every bag holds the refreshed
// delayed tag and is marked exactly with the two importable tags.
bool ExportCompletesItems() {
    SetItems(3);
    IvqSysEnumPropertyBag* bags = nullptr;
    if (g_framework->ExportConfiguration(k_Uri, &bags) != S_OK || bags == nullptr) return false;
    int count = 0;
    bool complete = true;
    for (;;) {
        IvqSysPropertyBag* bag = nullptr;
        if (bags->Next(1, &bag, nullptr) != S_OK) break;
        ++count;
        BOOL refreshed = FALSE;
        IvqSysPropertyBag2* bag2 = nullptr;
        IvqSysEnumPropertyTag* marks = nullptr;
        std::vector<vqSysAttributeTagID> marked;
        if (bag->GetBooleanProperty(vqSysAttrTag_Bool014, &refreshed) != S_OK || refreshed == FALSE ||
            bag->QueryInterface(IID_IvqSysPropertyBag2, reinterpret_cast<void**>(&bag2)) != S_OK ||
            bag2->EnumChangedTags(&marks) != S_OK) {
            complete = false;
        } else {
            vqSysAttributeTagID tag = 0;
            while (marks->Next(1, &tag, nullptr) == S_OK) marked.push_back(tag);
            std::sort(marked.begin(), marked.end());
            complete = complete && marked == std::vector<vqSysAttributeTagID>{vqSysAttrTag_VendorName,
                                                                              vqSysAttrTag_Bool014};
        }
        if (marks != nullptr) marks->Release();
        if (bag2 != nullptr) bag2->Release();
        bag->Release();
    }
    bags->Release();
    return complete && count == 3;
}

double Timed(int64_t (*way)(), int64_t expected) {
    const auto start = Clock::now();
    const int64_t count = way();
    const auto end = Clock::now();
    return count == expected ? std::chrono::duration<double>(end - start).count() : -1;
}

// One timed run after an untimed one of the same kind and size; its seconds, or -1.
double AfterOwnKind(int64_t (*way)(), int64_t expected) {
    if (Timed(way, expected) < 0) return -1;
    return Timed(way, expected);
}

void Measure(benchmark::State& state, int64_t (*way)()) {
    const int64_t n = state.range(0);
    SetItems(n);
    for (auto _ : state) {
        const double seconds = AfterOwnKind(way, n);
        if (seconds < 0) {
            state.SkipWithError("a wrong number of bags");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["items"] = static_cast<double>(n);
    state.counters["per_item"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Export(benchmark::State& state) {
    Measure(state, Export);
}

void BM_Search(benchmark::State& state) {
    Measure(state, Search);
}

double Median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Microseconds per item of both ways at each N, from BM_Interleaved.
struct Figures {
    double exported = 0;
    double searched = 0;
};
std::map<int64_t, Figures> g_figures;
// The time per item at N = 4000 over that at N = 100 of each way, from BM_Growth.
Figures g_growth;

void BM_Interleaved(benchmark::State& state) {
    const int64_t n = state.range(0);
    SetItems(n);
    std::vector<double> exported;
    std::vector<double> searched;
    for (auto _ : state) {
        const double e = AfterOwnKind(Export, n);
        const double s = AfterOwnKind(Search, n);
        if (e < 0 || s < 0) {
            state.SkipWithError("a wrong number of bags");
            break;
        }
        exported.push_back(e);
        searched.push_back(s);
        state.SetIterationTime(e + s);
    }
    if (exported.empty()) return;
    const double e = Median(exported) * 1e6 / static_cast<double>(n);
    const double s = Median(searched) * 1e6 / static_cast<double>(n);
    state.counters["export_us_per_item"] = e;
    state.counters["search_us_per_item"] = s;
    state.counters["ratio"] = e / s;
    g_figures[n] = Figures{e, s};
}

// The growth of the time per item from N = 100 to N = 4000, both sizes run in turn within each
// iteration, so that both meet the same load of the machine.
void BM_Growth(benchmark::State& state) {
    constexpr int64_t k_Small = 100;
    constexpr int64_t k_Large = 4000;
    std::vector<double> seconds[2][2];  // [export, search][small, large]
    for (auto _ : state) {
        double total = 0;
        for (int size = 0; size < 2; ++size) {
            const int64_t n = size == 0 ? k_Small : k_Large;
            SetItems(n);
            const double e = AfterOwnKind(Export, n);
            const double s = AfterOwnKind(Search, n);
            if (e < 0 || s < 0) {
                state.SkipWithError("a wrong number of bags");
                return;
            }
            seconds[0][size].push_back(e / static_cast<double>(n));
            seconds[1][size].push_back(s / static_cast<double>(n));
            total += e + s;
        }
        state.SetIterationTime(total);
    }
    if (seconds[0][0].empty()) return;
    g_growth.exported = Median(seconds[0][1]) / Median(seconds[0][0]);
    g_growth.searched = Median(seconds[1][1]) / Median(seconds[1][0]);
    state.counters["export_growth"] = g_growth.exported;
    state.counters["search_growth"] = g_growth.searched;
}

BENCHMARK(BM_Export)->Arg(100)->Arg(1000)->Arg(4000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Search)->Arg(100)->Arg(1000)->Arg(4000)->UseManualTime()->Unit(benchmark::kMicrosecond);
// Fixed iteration counts, so that every N has a median of several runs.
BENCHMARK(BM_Interleaved)->Arg(100)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Interleaved)->Arg(1000)->Iterations(41)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Interleaved)->Arg(4000)->Iterations(11)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Growth)->Iterations(11)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The controller root first: the framework never sees another.
    const Setup setup;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    IvqSysFramework* framework = nullptr;
    if (zrsysInstantiateFramework(&framework) != S_OK || framework == nullptr) {
        std::fprintf(stderr, "the framework could not be instantiated\n");
        return 1;
    }
    if (framework->QueryInterface(IID_IvqSysFramework9, reinterpret_cast<void**>(&g_framework)) != S_OK) {
        std::fprintf(stderr, "the framework offers no export\n");
        return 1;
    }
    if (!ExportCompletesItems()) {
        std::fprintf(stderr, "the export does not complete the items\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const auto& [n, figures] : g_figures) {
        std::printf("N=%-5lld export %.3f us/item, search %.3f us/item, ratio %.2f\n",
                    static_cast<long long>(n), figures.exported, figures.searched,
                    figures.exported / figures.searched);
    }
    if (g_growth.exported > 0) {
        std::printf("per item at N=4000 over N=100 (both sizes in turn): export %.2f, search %.2f\n",
                    g_growth.exported, g_growth.searched);
    }
    g_framework->Release();
    framework->Release();
    return 0;
}
