// The first expert manager of a module lifetime over 16 expert modules, against a plain loop
// that does for the same 16 modules what loading them needs at the least: dlopen, dlsym, the
// factory and Initialize. The manager also starts the diagnostics (log directory, diagnostics
// INI file, tracer), reads the plug-in INI file and a cache file per plug-in (cold: finds none
// and writes them), asks every expert for its product information and adds the built-in
// expert.
//
// Every measurement runs in a freshly started process (this program run again with
// "--child=<work>"), so that each module load is a real first load and each manager the first
// of its module lifetime; the child measures its own work and prints the seconds, and the
// parent reports them as manual time. BM_Interleaved runs the three kinds of child in turn, so
// that all meet the same load of the machine, and gives the ratios of their medians.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "BenchRoot.h"
#include "experts/ExpertManager.h"
#include "vqSysExpert.h"

extern char** environ;

namespace {

constexpr int k_Experts = 16;
using Clock = std::chrono::steady_clock;

// The controller root of the benchmark with the 16 modules and their INI file; made by the
// parent, named to the children through ZR_CONTROLLER_ROOT.
struct Setup : zr::bench::BenchRoot {
    Setup()
        : BenchRoot("zrostra-bench", ZR_BENCH_EXPERT_DIR, "benchexpert", "bench", "createBenchExpert", k_Experts) {}
};

// ----- the children's work -----

double FirstManager() {
    const auto start = Clock::now();
    zr::kel::SmartPtr<ExpertManager> manager;
    const HRESULT hr =
        ExpertManager::SingletonManager(manager, vqSysFilter_AnyEqual, ExpertManager::NameList());
    const auto end = Clock::now();
    if (hr != S_OK || ExpertManager::GetLoadedExperts(ExpertManager::NameList()).size() != k_Experts + 1)
        return -1;
    return std::chrono::duration<double>(end - start).count();
}

double PlainLoop() {
    const std::string directory = std::string(std::getenv("ZR_CONTROLLER_ROOT")) + "/c/zr-rt/experts/";
    const auto start = Clock::now();
    for (int i = 0; i < k_Experts; ++i) {
        void* module = ::dlopen((directory + "benchexpert" + std::to_string(i) + ".out").c_str(),
                                RTLD_NOW | RTLD_GLOBAL);
        if (module == nullptr) return -1;
        auto factory = reinterpret_cast<ExpertFactoryFunc>(
            ::dlsym(module, ("createBenchExpert" + std::to_string(i)).c_str()));
        IvqSysExpert* expert = nullptr;
        if (factory == nullptr || factory(&expert) != S_OK || expert->Initialize() != S_OK) return -1;
    }
    const auto end = Clock::now();
    return std::chrono::duration<double>(end - start).count();
}

int RunChild(const char* work) {
    // Never outside the benchmark's own root.
    const char* root = std::getenv("ZR_CONTROLLER_ROOT");
    if (root == nullptr || *root == '\0') return 2;
    double seconds = -1;
    if (std::strcmp(work, "manager") == 0) seconds = FirstManager();
    if (std::strcmp(work, "plain") == 0) seconds = PlainLoop();
    std::printf("%.9f\n", seconds);
    std::fflush(stdout);
    // Leave at once, as a module unload would not be part of the start either.
    ::_exit(seconds < 0 ? 1 : 0);
}

// ----- the parent -----

// Starts this program as a child doing `work`; the seconds it measured, or a negative value.
double InChild(const char* work) {
    return zr::bench::RunSelfAsChild(work);
}

const Setup* g_setup = nullptr;

void Measure(benchmark::State& state, const char* work, bool cold) {
    for (auto _ : state) {
        if (cold) g_setup->ClearCache();
        const double seconds = InChild(work);
        if (seconds < 0) {
            state.SkipWithError("the child failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["experts"] = k_Experts;
}

void BM_PlainLoop(benchmark::State& state) {
    Measure(state, "plain", false);
}

void BM_FirstManagerCold(benchmark::State& state) {
    Measure(state, "manager", true);
}

void BM_FirstManagerWarm(benchmark::State& state) {
    if (InChild("manager") < 0) state.SkipWithError("warming the cache failed");
    Measure(state, "manager", false);
}

void BM_Interleaved(benchmark::State& state) {
    std::vector<double> plain;
    std::vector<double> cold;
    std::vector<double> warm;
    for (auto _ : state) {
        g_setup->ClearCache();
        const double c = InChild("manager");
        const double w = InChild("manager");
        const double p = InChild("plain");
        if (c < 0 || w < 0 || p < 0) {
            state.SkipWithError("a child failed");
            break;
        }
        cold.push_back(c);
        warm.push_back(w);
        plain.push_back(p);
        state.SetIterationTime(c + w + p);
    }
    if (plain.empty()) return;
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double p = median(plain);
    const double c = median(cold);
    const double w = median(warm);
    state.counters["plain_us"] = p * 1e6;
    state.counters["cold_us"] = c * 1e6;
    state.counters["warm_us"] = w * 1e6;
    state.counters["cold_ratio"] = c / p;
    state.counters["warm_ratio"] = w / p;
}

BENCHMARK(BM_PlainLoop)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstManagerCold)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstManagerWarm)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Interleaved)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], "--child=", 8) == 0) return RunChild(argv[1] + 8);
    // The controller root first: no child ever runs without it.
    const Setup setup;
    g_setup = &setup;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
