// The configuration import of a configuration exported from N items back into the system it
// came from (N = 100, 400, 1600), validate-only and applied, through one expert (see
// experts/ImportExpert.cpp): racks holding modules at numbered positions, a third of the
// modules identical, so that each of them has every identical module among its candidates.
// With serial numbers (slot GUIDs) the collection recognises each identical module; without
// them ("no serials") placement decides by position under the racks placed before, and the
// collection's own search for each such module (its slot template tried on every held bag)
// grows with N beside the import. Every item lands on itself; the benchmark checks that while
// it times.
//
// The baseline is what a client that knows where every item goes does instead of the applied
// import: it hands each exported bag to PersistPropertyChanges itself (validation and persist
// through the same expert). Each timed run follows an untimed one of its own kind and size.
//
// At the end the program prints the time per item of each way at each N, and the import's time
// per item at 1600 over that at 100: from the separate runs, and from BM_Growth, which imports
// both sizes in turn (the figure to trust on a loaded machine).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "BenchRoot.h"
#include "vqSysAttributeTags.h"
#include "vqSysFramework.h"
#include "vqSysPropertyBagCollection.h"
#include "vqSysString.h"

namespace {

constexpr const WCHAR* k_Uri = u"//localhost/importer";
using Clock = std::chrono::steady_clock;

struct Setup : zr::bench::BenchRoot {
    Setup()
        : BenchRoot("zrostra-importbench", ZR_IMPORT_EXPERT_DIR, "importexpert", "import",
                    "createImportExpert", 1) {}
};

const Setup* g_setup = nullptr;
IvqSysFramework9* g_framework = nullptr;

// The exported configuration of N items, kept for every run at that N.
struct Exported {
    IvqSysEnumPropertyBag* bags = nullptr;
    std::vector<IvqSysPropertyBag*> list;
};
std::map<std::pair<int64_t, bool>, Exported> g_exported;

void Configure(int64_t n, bool serials) {
    ::setenv("ZR_BENCH_IMPORT_ITEMS", std::to_string(n).c_str(), 1);
    ::setenv("ZR_BENCH_IMPORT_SERIALS", serials ? "1" : "0", 1);
}

const Exported* ExportOf(int64_t n, bool serials) {
    Configure(n, serials);
    auto it = g_exported.find({n, serials});
    if (it != g_exported.end()) return &it->second;
    Exported e;
    if (g_framework->ExportConfiguration(k_Uri, &e.bags) != S_OK || e.bags == nullptr) return nullptr;
    e.bags->Reset();
    for (;;) {
        IvqSysPropertyBag* bag = nullptr;
        if (e.bags->Next(1, &bag, nullptr) != S_OK) break;
        e.list.push_back(bag);
    }
    e.bags->Reset();
    if (static_cast<int64_t>(e.list.size()) != n) return nullptr;
    return &g_exported.emplace(std::make_pair(n, serials), e).first->second;
}

// One import; the number of items that landed on themselves with the expected result, or -1
// for a failed call.
int64_t Import(const Exported& e, BOOL validateOnly) {
    IvqSysEnumImportResult* results = nullptr;
    BOOL restart = FALSE;
    e.bags->Reset();
    const HRESULT hr =
        g_framework->ImportConfiguration(k_Uri, e.bags, nullptr, vqSysImportSystemMode_ExistingOnly, 0,
                                         nullptr, validateOnly, &restart, &results);
    if (FAILED(hr) || results == nullptr) return -1;
    int64_t good = 0;
    for (;;) {
        IvqSysImportResult* r = nullptr;
        if (results->Next(1, &r, nullptr) != S_OK) break;
        OLECHAR* source = nullptr;
        OLECHAR* destination = nullptr;
        vqSysImportItemMode mode = vqSysImportItemMode_DoNotImport;
        LONG code = 0;
        r->GetSourceItemURI(&source);
        r->GetDestinationItemURI(&destination);
        r->GetResult(&mode, &code);
        if (mode == vqSysImportItemMode_Existing && code == (validateOnly ? S_FALSE : S_OK) &&
            std::u16string(source) == std::u16string(destination)) {
            ++good;
        }
        ZRSysFreeString(source);
        ZRSysFreeString(destination);
        r->Release();
    }
    results->Release();
    return good;
}

// What the client does by hand: each bag persisted where it came from (validated, then
// persisted, by the same expert).
int64_t PersistEach(const Exported& e) {
    int64_t good = 0;
    for (IvqSysPropertyBag* bag : e.list) {
        BOOL restart = FALSE;
        if (g_framework->PersistPropertyChanges(bag, FALSE, &restart, nullptr) == S_OK) ++good;
    }
    return good;
}

// The by-hand way clears the marks of the bags it persists: they are set again, untimed,
// before each run of either way (the export marks the one importable setting).
void Remark(const Exported& e) {
    for (IvqSysPropertyBag* bag : e.list) {
        IvqSysPropertyBag4* bag4 = nullptr;
        if (bag->QueryInterface(IID_IvqSysPropertyBag4, reinterpret_cast<void**>(&bag4)) != S_OK) continue;
        bag4->SetChangedTag(vqSysAttrTag_String02D);
        bag4->Release();
    }
}

double Timed(const Exported& e, int way, int64_t n) {
    Remark(e);
    const auto start = Clock::now();
    const int64_t good = way == 2 ? PersistEach(e) : Import(e, way == 0 ? TRUE : FALSE);
    const auto end = Clock::now();
    return good == n ? std::chrono::duration<double>(end - start).count() : -1;
}

// Microseconds per item, by way (0 validate-only, 1 applied, 2 by hand), serials and N.
std::map<std::pair<int, bool>, std::map<int64_t, double>> g_perItem;

void Measure(benchmark::State& state, int way) {
    const int64_t n = state.range(0);
    const bool serials = state.range(1) != 0;
    const Exported* e = ExportOf(n, serials);
    if (e == nullptr) {
        state.SkipWithError("the export failed");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        if (Timed(*e, way, n) < 0) {
            state.SkipWithError("an item did not land on itself");
            break;
        }
        const double seconds = Timed(*e, way, n);
        if (seconds < 0) {
            state.SkipWithError("an item did not land on itself");
            break;
        }
        times.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    const double perItem = times[times.size() / 2] * 1e6 / static_cast<double>(n);
    state.counters["us_per_item"] = perItem;
    g_perItem[{way, serials}][n] = perItem;
}

void BM_ImportValidateOnly(benchmark::State& state) {
    Measure(state, 0);
}
void BM_ImportApplied(benchmark::State& state) {
    Measure(state, 1);
}
void BM_PersistEachByHand(benchmark::State& state) {
    Measure(state, 2);
}

// The growth of the import's time per item from N = 100 to N = 1600, both sizes imported in
// turn within each iteration so that both meet the same load of the machine.
std::map<std::pair<int, bool>, double> g_growth;

void BM_Growth(benchmark::State& state) {
    const int way = static_cast<int>(state.range(0));
    const bool serials = state.range(1) != 0;
    const Exported* small = ExportOf(100, serials);
    const Exported* large = ExportOf(1600, serials);
    if (small == nullptr || large == nullptr) {
        state.SkipWithError("the export failed");
        return;
    }
    std::vector<double> a;
    std::vector<double> b;
    for (auto _ : state) {
        Configure(100, serials);
        Timed(*small, way, 100);
        const double s = Timed(*small, way, 100);
        Configure(1600, serials);
        Timed(*large, way, 1600);
        const double l = Timed(*large, way, 1600);
        if (s < 0 || l < 0) {
            state.SkipWithError("an item did not land on itself");
            break;
        }
        a.push_back(s * 1e6 / 100);
        b.push_back(l * 1e6 / 1600);
        state.SetIterationTime(s + l);
    }
    if (a.empty()) return;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    const double ratio = b[b.size() / 2] / a[a.size() / 2];
    state.counters["us_per_item_100"] = a[a.size() / 2];
    state.counters["us_per_item_1600"] = b[b.size() / 2];
    state.counters["growth"] = ratio;
    g_growth[{way, serials}] = ratio;
}

BENCHMARK(BM_ImportValidateOnly)
    ->ArgsProduct({{100, 400, 1600}, {1, 0}})
    ->ArgNames({"N", "serials"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportApplied)
    ->ArgsProduct({{100, 400, 1600}, {1, 0}})
    ->ArgNames({"N", "serials"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Growth)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"applied", "serials"})
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersistEachByHand)
    ->ArgsProduct({{100, 400, 1600}, {1}})
    ->ArgNames({"N", "serials"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    Setup setup;
    g_setup = &setup;
    IvqSysFramework* framework = nullptr;
    if (zrsysInstantiateFramework(&framework) != S_OK) {
        std::fprintf(stderr, "no framework\n");
        return 1;
    }
    g_framework = static_cast<IvqSysFramework9*>(framework);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const char* names[] = {"import, validate-only", "import, applied", "persist each by hand"};
    for (const auto& way : g_perItem) {
        std::printf("%-22s %-10s", names[way.first.first], way.first.second ? "serials" : "no serials");
        for (const auto& n : way.second)
            std::printf("  N=%-5lld %8.1f us/item", static_cast<long long>(n.first), n.second);
        if (way.second.count(100) != 0 && way.second.count(1600) != 0) {
            std::printf("  growth 1600/100: %.2f", way.second.at(1600) / way.second.at(100));
        }
        std::printf("\n");
    }
    for (const auto& g : g_growth) {
        std::printf("growth 1600/100, imported in turn: %-22s %-10s %.2f\n", names[g.first.first],
                    g.first.second ? "serials" : "no serials", g.second);
    }
    for (auto& e : g_exported) {
        for (IvqSysPropertyBag* bag : e.second.list) bag->Release();
        e.second.bags->Release();
    }
    framework->Release();
    return 0;
}
