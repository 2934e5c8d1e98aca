// The expert of the expert manager's benchmark: a plain good expert, built 16 times with
// ZR_BENCH_EXPERT from 0 to 15, each build exporting its own factory
// createBenchExpert<N> and naming itself bench<N>. Built from include/ alone.
#include <atomic>

#include "vqSysExpert.h"
#include "vqSysString.h"

#define ZR_BENCH_STRINGIZE2(x) #x
#define ZR_BENCH_STRINGIZE(x) ZR_BENCH_STRINGIZE2(x)
#define ZR_BENCH_CONCAT2(a, b) a##b
#define ZR_BENCH_CONCAT(a, b) ZR_BENCH_CONCAT2(a, b)

namespace {

HRESULT Copy(const OLECHAR* text, OLECHAR** out) {
    if (out == nullptr) return E_POINTER;
    *out = ZRSysAllocString(text);
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

class BenchExpert final : public IvqSysExpert {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IvqSysExpertInfo && iid != IID_IvqSysExpert)
            return E_NOINTERFACE;
        *object = static_cast<IvqSysExpert*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetProductID(GUID* id) override {
        if (id == nullptr) return E_POINTER;
        *id = GUID{0xBE0C0000u + ZR_BENCH_EXPERT, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
        return S_OK;
    }
    HRESULT GetProductDisplayName(OLECHAR** name) override { return Copy(u"Benchmark expert", name); }
    HRESULT GetProductVersion(OLECHAR** version) override { return Copy(u"1.0", version); }
    HRESULT GetProgrammaticName(OLECHAR** name) override {
        return Copy(u"bench" ZR_BENCH_STRINGIZE(ZR_BENCH_EXPERT), name);
    }
    HRESULT Initialize() override { return S_OK; }
    HRESULT Finalize() override { return S_OK; }
    HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection*) override { return S_FALSE; }
    HRESULT SearchForItemNames(IvqSysEnumStringList** results) override {
        if (results != nullptr) *results = nullptr;
        return S_FALSE;
    }
    HRESULT GetPropertiesOfItem(const WCHAR*, IvqSysPropertyBag** bag) override {
        if (bag != nullptr) *bag = nullptr;
        return vqSysErr_ItemNotFound;
    }
    HRESULT PopulateOrRefreshProperties(const WCHAR*, DWORD, const vqSysAttributeTagID*, BOOL,
                                        IvqSysPropertyBag** bag) override {
        if (bag != nullptr) *bag = nullptr;
        return vqSysErr_ItemNotFound;
    }

private:
    ~BenchExpert() = default;
    std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT ZR_BENCH_CONCAT(createBenchExpert, ZR_BENCH_EXPERT)(
    IvqSysExpert** out) {
    if (out == nullptr) return E_POINTER;
    *out = new BenchExpert();
    return S_OK;
}
