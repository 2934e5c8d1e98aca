// The cost of one traced call record written to the log file with its thread-and-time line,
// against a plain fprintf + fflush of the same two lines to a file in the same directory, and
// the cost of a record that the trace mask filters out. Run all from one process; the paired
// benchmark gives the ratio of the first two measured side by side.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "kel/StringBase.h"
#include "trace/vqTracer.h"

namespace {

const char k_signature[] =
    "HRESULT SysFrameworkLocal::GetPropertiesOfItem(PluginData*, const WCHAR*, IvqSysPropertyBag**, "
    "OLECHAR**, "
    "OLECHAR**)";

// A fresh controller root holding the log directory; the tracer writes its file there.
struct Root {
    Root() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zrostra-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
        ::setenv("ZR_CONTROLLER_ROOT", path.c_str(), 1);
        std::filesystem::create_directories(path + "/c/tmp/zrsyslog");
        vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, u"/c/tmp/zrsyslog", 0);
    }
    ~Root() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};
Root& TheRoot() {
    static Root root;
    return root;
}

// The arguments of a typical traced expert call.
struct Call {
    zr::kel::WideString programmaticName{u"sample"};
    zr::kel::WideString modulePath{u"/c/zr-rt/experts/sample.out"};
    ExpertName plugin{&programmaticName, &modulePath};
    const char16_t* itemName = u"PXI1Slot2/Module0";
    vqTracerArg args[2] = {{"plugin", &plugin, &vqTracerStringContents<ExpertName>},
                           {"itemName", &itemName, &vqTracerStringContents<const char16_t*>}};
};

void BM_TraceRecordToLogFile(benchmark::State& state) {
    TheRoot();
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, u"/c/tmp/zrsyslog", 0);
    Call call;
    for (auto _ : state) {
        if ((vqTracer::GetTraceMask() & vqTracer::k_maskCalls) != 0) {
            vqTracer::TraceRecord(vqTracerX('>', k_signature, call.args));
        }
    }
}

void BM_FprintfBaseline(benchmark::State& state) {
    const std::string file = TheRoot().path + "/c/tmp/zrsyslog/baseline.log";
    std::FILE* f = std::fopen(file.c_str(), "a");
    if (f == nullptr) {
        state.SkipWithError("cannot open the baseline file");
        return;
    }
    // The same two lines the tracer writes.
    Call call;
    char record[1024];
    vqTracerX('>', k_signature, call.args).GetStringContentsA(record, sizeof record);
    const std::string line = std::string("> ") + record;
    const char* const threadAndTime = "  Thread = 0x1A2B3C, Time = 20261226 101112.131";
    for (auto _ : state) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fflush(f);
        std::fprintf(f, "%s\n", threadAndTime);
        std::fflush(f);
    }
    std::fclose(f);
}

// Both, one after the other in every iteration (in alternating order), each timed on its own:
// the machine's load drifts alike for both, so their ratio is steadier than that of two
// separate runs. Counters: nanoseconds of each per iteration, and the ratio.
void BM_TraceRecordAgainstBaseline(benchmark::State& state) {
    TheRoot();
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, u"/c/tmp/zrsyslog", 0);
    const std::string file = TheRoot().path + "/c/tmp/zrsyslog/paired-baseline.log";
    std::FILE* f = std::fopen(file.c_str(), "a");
    if (f == nullptr) {
        state.SkipWithError("cannot open the baseline file");
        return;
    }
    Call call;
    char record[1024];
    vqTracerX('>', k_signature, call.args).GetStringContentsA(record, sizeof record);
    const std::string line = std::string("> ") + record;
    const char* const threadAndTime = "  Thread = 0x1A2B3C, Time = 20261226 101112.131";
    using Clock = std::chrono::steady_clock;
    Clock::duration traced{0}, plain{0};
    bool traceFirst = true;
    for (auto _ : state) {
        for (int step = 0; step < 2; ++step) {
            const auto start = Clock::now();
            if ((step == 0) == traceFirst) {
                if ((vqTracer::GetTraceMask() & vqTracer::k_maskCalls) != 0) {
                    vqTracer::TraceRecord(vqTracerX('>', k_signature, call.args));
                }
                traced += Clock::now() - start;
            } else {
                std::fprintf(f, "%s\n", line.c_str());
                std::fflush(f);
                std::fprintf(f, "%s\n", threadAndTime);
                std::fflush(f);
                plain += Clock::now() - start;
            }
        }
        traceFirst = !traceFirst;
    }
    std::fclose(f);
    const double n = static_cast<double>(state.iterations());
    state.counters["trace_ns"] = std::chrono::duration<double, std::nano>(traced).count() / n;
    state.counters["fprintf_ns"] = std::chrono::duration<double, std::nano>(plain).count() / n;
    state.counters["ratio"] =
        std::chrono::duration<double>(traced).count() / std::chrono::duration<double>(plain).count();
}

void BM_RecordFilteredByMask(benchmark::State& state) {
    TheRoot();
    vqTracer::Initialize(0, vqTracer::k_targetLogFile, u"/c/tmp/zrsyslog", 0);
    Call call;
    for (auto _ : state) {
        const vqTracerX entry('>', k_signature, call.args);
        if ((vqTracer::GetTraceMask() & vqTracer::k_maskCalls) != 0) vqTracer::TraceRecord(entry);
        benchmark::DoNotOptimize(&entry);
    }
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, u"/c/tmp/zrsyslog", 0);
}

BENCHMARK(BM_TraceRecordToLogFile);
BENCHMARK(BM_FprintfBaseline);
BENCHMARK(BM_TraceRecordAgainstBaseline);
BENCHMARK(BM_RecordFilteredByMask);

}  // namespace

BENCHMARK_MAIN();
