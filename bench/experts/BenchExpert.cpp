// The expert of the expert manager's benchmark: a plain good expert, built 16 times with
// ZR_BENCH_EXPERT from 0 to 15, each build exporting its own factory
// createBenchExpert<N> and naming itself bench<N>. Built from include/ alone.
#include "BenchExpertBase.h"

#define ZR_BENCH_STRINGIZE2(x) #x
#define ZR_BENCH_STRINGIZE(x) ZR_BENCH_STRINGIZE2(x)
#define ZR_BENCH_CONCAT2(a, b) a##b
#define ZR_BENCH_CONCAT(a, b) ZR_BENCH_CONCAT2(a, b)

extern "C" __attribute__((visibility("default"))) HRESULT ZR_BENCH_CONCAT(createBenchExpert, ZR_BENCH_EXPERT)(
    IvqSysExpert** out) {
    if (out == nullptr) return E_POINTER;
    *out = new zr::bench::BenchExpertBase(u"Benchmark expert", u"bench" ZR_BENCH_STRINGIZE(ZR_BENCH_EXPERT),
                                          0xBE0C0000u + ZR_BENCH_EXPERT);
    return S_OK;
}
