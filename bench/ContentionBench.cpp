// Client threads meeting in the framework: 1, 2, 4 and 8 threads, each in a loop of whole-system
// searches (SearchForItemsAndProperties, the answer enumerated and released) or of
// GetPropertiesOfItem on one item, over the example-sized system: the two sample experts and
// their six items. Either every thread calls one shared framework object (BM_*Shared) or each
// thread calls its own (BM_*Own).
//
// The figure is the aggregate rate of all threads (items_per_second over real time). The
// baseline is the same loop on one thread: a client that wants more than one thread's rate
// can only add threads. Sharing an object, eight threads should reach at least the one-thread
// rate; with an object each at least three times it: the module-wide reference-count lock,
// taken on every AddRef and Release, is what still serialises the threads then.
//
// Every thread runs an untimed warm-up round of its own loop before the timed one, so that its
// per-thread heap caches are filled by its own work. At the end the program prints the rates
// over the one-thread rate of each kind (medians, with --benchmark_repetitions).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "vqSysFramework.h"

namespace {

// The controller root: the two sample expert modules and the example's plug-in INI file, in a
// temporary directory named through ZR_CONTROLLER_ROOT. Removed at the end.
class Root {
public:
    Root() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zrostra-contentionbench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        ::setenv("ZR_CONTROLLER_ROOT", root_.c_str(), 1);
        std::filesystem::create_directories(root_ + "/c/zr-rt/experts");
        std::filesystem::create_directories(root_ + "/c/zr-rt/system");
        std::filesystem::create_directories(root_ + "/c/tmp");
        for (const char* module : {"samplehw.out", "sampleio.out"}) {
            std::filesystem::copy_file(std::string(ZR_CONTENTION_EXPERT_DIR) + "/" + module,
                                       root_ + "/c/zr-rt/experts/" + module,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        std::ofstream ini(root_ + "/c/zr-rt/system/zrostra.ini");
        ini << "[SampleHardware]\nPath=/c/zr-rt/experts/"
               "samplehw.out\nExpertFactory=createSampleHardwareExpert\n"
            << "[SampleIo]\nPath=/c/zr-rt/experts/sampleio.out\nExpertFactory=createSampleIoExpert\n";
    }
    ~Root() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

private:
    std::string root_;
};

constexpr int64_t k_Items = 6;
// The item both experts report: its bag is the merge of two.
constexpr const WCHAR* k_ItemUri = u"//localhost/samplehw,sampleio/mod2,dio0";
constexpr int k_WarmUp = 200;

IvqSysFramework* g_shared = nullptr;

// One search, the answer enumerated; false unless it gave the six items.
bool Search(IvqSysFramework* framework) {
    IvqSysEnumPropertyBag* bags = nullptr;
    if (framework->SearchForItemsAndProperties(u"", &bags) != S_OK || bags == nullptr) return false;
    int64_t count = 0;
    for (;;) {
        IvqSysPropertyBag* bag = nullptr;
        if (bags->Next(1, &bag, nullptr) != S_OK) break;
        bag->Release();
        ++count;
    }
    bags->Release();
    return count == k_Items;
}

bool GetProperties(IvqSysFramework* framework) {
    IvqSysPropertyBag* bag = nullptr;
    if (framework->GetPropertiesOfItem(k_ItemUri, &bag) != S_OK || bag == nullptr) return false;
    bag->Release();
    return true;
}

// Aggregate rates of each benchmark by thread count (one per repetition), for the summary.
std::map<std::string, std::map<int, std::vector<double>>> g_rates;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Run(benchmark::State& state, bool (*op)(IvqSysFramework*), bool shared) {
    IvqSysFramework* framework = g_shared;
    if (!shared && zrsysInstantiateFramework(&framework) != S_OK) {
        state.SkipWithError("the framework could not be instantiated");
        return;
    }
    bool ok = true;
    for (int i = 0; i < k_WarmUp && ok; ++i) ok = op(framework);
    for (auto _ : state) {
        if (!ok || !(ok = op(framework))) {
            state.SkipWithError("a call failed or gave a wrong answer");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (!shared) framework->Release();
}

void BM_SearchShared(benchmark::State& state) {
    Run(state, Search, true);
}
void BM_SearchOwn(benchmark::State& state) {
    Run(state, Search, false);
}
void BM_GetPropertiesShared(benchmark::State& state) {
    Run(state, GetProperties, true);
}
void BM_GetPropertiesOwn(benchmark::State& state) {
    Run(state, GetProperties, false);
}

#define ZR_CONTENTION_BENCH(fn) \
    BENCHMARK(fn)->ThreadRange(1, 8)->UseRealTime()->MinTime(0.5)->Unit(benchmark::kMicrosecond)
ZR_CONTENTION_BENCH(BM_SearchShared);
ZR_CONTENTION_BENCH(BM_SearchOwn);
ZR_CONTENTION_BENCH(BM_GetPropertiesShared);
ZR_CONTENTION_BENCH(BM_GetPropertiesOwn);

// Collects every run's aggregate rate, and prints the usual table as it goes.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const auto rate = run.counters.find("items_per_second");
            if (rate == run.counters.end()) continue;
            g_rates[run.run_name.function_name][static_cast<int>(run.threads)].push_back(rate->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The controller root first: the framework never sees another.
    const Root root;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (zrsysInstantiateFramework(&g_shared) != S_OK || g_shared == nullptr) {
        std::fprintf(stderr, "the framework could not be instantiated\n");
        return 1;
    }
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf(
        "\naggregate operations per second (and over the one-thread rate); medians of the repetitions\n");
    std::printf("%-24s %22s %22s %22s %22s\n", "", "1 thread", "2 threads", "4 threads", "8 threads");
    for (const auto& [name, byThreads] : g_rates) {
        const auto one = byThreads.find(1);
        std::printf("%-24s", name.c_str());
        for (int threads : {1, 2, 4, 8}) {
            const auto it = byThreads.find(threads);
            if (it == byThreads.end() || one == byThreads.end()) {
                std::printf(" %22s", "-");
            } else {
                const double rate = Median(it->second);
                std::printf(" %12.0f (%5.2fx)", rate, rate / Median(one->second));
            }
        }
        std::printf("\n");
    }
    g_shared->Release();
    return 0;
}
