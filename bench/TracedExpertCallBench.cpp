// The cost of a traced expert call with the trace off, against the same virtual call made
// directly: once for a method of an optional interface (the interface pointer is passed in) and
// once for an IvqSysExpert method (the expert pointer is read from its record). Run all from
// one process; the ratio of each pair is the figure, and the paired benchmark measures the
// first pair side by side.
//
// The framework reaches an expert through an interface pointer into a module of its own, a call
// the compiler can never resolve. This file sees the only implementation, so without this the
// compiler would guess the target of both the traced and the direct call and measure its guess.
#pragma GCC optimize("no-devirtualize-speculatively")

#include <benchmark/benchmark.h>

#include <chrono>

#include "framework/SysFrameworkLocal.h"
#include "trace/vqTracer.h"

namespace {

// An expert whose methods do nearly nothing, so that the call itself is what is measured. Its
// methods are kept opaque to the optimiser, as an expert's are in a module of its own: the
// calls stay calls, however much of the caller is inlined.
#define ZR_OPAQUE __attribute__((noipa))
class QuickExpert : public IvqSysExpert, public IvqSysExpertDiagnostic {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetProductID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetProductDisplayName(OLECHAR**) override { return E_NOTIMPL; }
    HRESULT GetProductVersion(OLECHAR**) override { return E_NOTIMPL; }
    HRESULT GetProgrammaticName(OLECHAR**) override { return E_NOTIMPL; }
    HRESULT Initialize() override { return S_OK; }
    HRESULT Finalize() override { return S_OK; }
    HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection*) override { return S_OK; }
    ZR_OPAQUE HRESULT SearchForItemNames(IvqSysEnumStringList** results) override {
        *results = nullptr;
        return S_FALSE;
    }
    HRESULT GetPropertiesOfItem(const WCHAR*, IvqSysPropertyBag**) override { return E_NOTIMPL; }
    HRESULT PopulateOrRefreshProperties(const WCHAR*, DWORD, const vqSysAttributeTagID*, BOOL,
                                        IvqSysPropertyBag**) override {
        return E_NOTIMPL;
    }
    HRESULT PerformDeviceReset(const WCHAR*, DWORD) override { return S_OK; }
    HRESULT DiagnosticSelfTest(const WCHAR*, vqSysSelfTestMode, OLECHAR**) override { return S_OK; }
    ZR_OPAQUE HRESULT DiagnosticSelfCalibrate(const WCHAR*, OLECHAR** detailedResult) override {
        *detailedResult = nullptr;
        return S_OK;
    }
};

struct Setup {
    Setup() {
        vqTracer::Initialize(0, vqTracer::k_targetStandardError, nullptr, 0);  // trace off
        record.m_programmaticName = u"quick";
        record.m_expert = &expert;
    }
    QuickExpert expert;
    PluginData record{u"quick.out", u"createQuick", zr::kel::AbsTime::min};
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

void BM_DirectOptionalInterfaceCall(benchmark::State& state) {
    IvqSysExpertDiagnostic* expert = &TheSetup().expert;
    const WCHAR* itemName = u"Mod1";
    OLECHAR* detail = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(expert);
        benchmark::DoNotOptimize(expert->DiagnosticSelfCalibrate(itemName, &detail));
    }
}

void BM_TracedOptionalInterfaceCall(benchmark::State& state) {
    PluginData* record = &TheSetup().record;
    IvqSysExpertDiagnostic* expert = &TheSetup().expert;
    const WCHAR* itemName = u"Mod1";
    OLECHAR* detail = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(expert);
        benchmark::DoNotOptimize(
            SysFrameworkLocal::DiagnosticSelfCalibrate(record, expert, itemName, &detail));
    }
}

void BM_DirectExpertCall(benchmark::State& state) {
    PluginData* record = &TheSetup().record;
    IvqSysEnumStringList* results = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(record);
        benchmark::DoNotOptimize(zr::framework::ExpertOf(record)->SearchForItemNames(&results));
    }
}

void BM_TracedExpertCall(benchmark::State& state) {
    PluginData* record = &TheSetup().record;
    IvqSysEnumStringList* results = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(record);
        benchmark::DoNotOptimize(SysFrameworkLocal::SearchForItemNames(record, &results));
    }
}

// Both kinds of call in blocks, one block of each per iteration (in alternating order), each
// block timed on its own: the machine's load drifts alike for both, so their ratio is steadier
// than that of two separate runs. Counters: nanoseconds per call of each, and the ratio.
void BM_TracedAgainstDirect(benchmark::State& state) {
    constexpr int k_block = 4096;
    PluginData* record = &TheSetup().record;
    IvqSysExpertDiagnostic* expert = &TheSetup().expert;
    const WCHAR* itemName = u"Mod1";
    OLECHAR* detail = nullptr;
    using Clock = std::chrono::steady_clock;
    Clock::duration traced{0}, direct{0};
    bool tracedFirst = true;
    for (auto _ : state) {
        for (int step = 0; step < 2; ++step) {
            const auto start = Clock::now();
            if ((step == 0) == tracedFirst) {
                for (int i = 0; i < k_block; ++i) {
                    benchmark::DoNotOptimize(expert);
                    benchmark::DoNotOptimize(
                        SysFrameworkLocal::DiagnosticSelfCalibrate(record, expert, itemName, &detail));
                }
                traced += Clock::now() - start;
            } else {
                for (int i = 0; i < k_block; ++i) {
                    benchmark::DoNotOptimize(expert);
                    benchmark::DoNotOptimize(expert->DiagnosticSelfCalibrate(itemName, &detail));
                }
                direct += Clock::now() - start;
            }
        }
        tracedFirst = !tracedFirst;
    }
    const double calls = static_cast<double>(state.iterations()) * k_block;
    state.counters["traced_ns"] = std::chrono::duration<double, std::nano>(traced).count() / calls;
    state.counters["direct_ns"] = std::chrono::duration<double, std::nano>(direct).count() / calls;
    state.counters["ratio"] =
        std::chrono::duration<double>(traced).count() / std::chrono::duration<double>(direct).count();
}

}  // namespace

BENCHMARK(BM_DirectOptionalInterfaceCall);
BENCHMARK(BM_TracedOptionalInterfaceCall);
BENCHMARK(BM_DirectExpertCall);
BENCHMARK(BM_TracedExpertCall);
BENCHMARK(BM_TracedAgainstDirect);

BENCHMARK_MAIN();
