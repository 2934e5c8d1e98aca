// What the benchmark experts share: reference counting, the interface map, product information
// from a display name, a programmatic name and an identifier, and empty answers to every
// request. Built from include/ alone.
#ifndef ZR_BENCH_EXPERTS_BENCHEXPERTBASE_H
#define ZR_BENCH_EXPERTS_BENCHEXPERTBASE_H

#include <atomic>

#include "vqSysExpert.h"
#include "vqSysString.h"

namespace zr {
namespace bench {

// Hands out a new string that the caller must free with ZRSysFreeString. A null text also ends as
// E_OUTOFMEMORY, because ZRSysAllocString returns null for it.
inline HRESULT Copy(const OLECHAR* text, OLECHAR** out) {
    if (out == nullptr) return E_POINTER;
    *out = ZRSysAllocString(text);
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

class BenchExpertBase : public IvqSysExpert {
public:
    // Keeps the two name pointers without copying the text, so both must outlive the object; the
    // factories pass string literals or a static array.
    BenchExpertBase(const OLECHAR* displayName, const OLECHAR* programmaticName, uint32_t productId)
        : displayName_(displayName), programmaticName_(programmaticName), productId_(productId) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // One IvqSysExpert pointer answers all three identifiers; for any other, the caller's
        // pointer stays null.
        if (iid != IID_IUnknown && iid != IID_IvqSysExpertInfo && iid != IID_IvqSysExpert) return E_NOINTERFACE;
        *object = static_cast<IvqSysExpert*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The result of the decrement is kept in a local, since refs_ is gone after the delete and
        // another thread may change it before then.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // Only the first GUID field varies: an expert built with 0xBE0C0000 + 3 reports 0xBE0C0003
    // followed by zeros.
    HRESULT GetProductID(GUID* id) override {
        if (id == nullptr) return E_POINTER;
        *id = GUID{productId_, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
        return S_OK;
    }
    HRESULT GetProductDisplayName(OLECHAR** name) override { return Copy(displayName_, name); }
    HRESULT GetProductVersion(OLECHAR** version) override { return Copy(u"1.0", version); }
    HRESULT GetProgrammaticName(OLECHAR** name) override { return Copy(programmaticName_, name); }
    HRESULT Initialize() override { return S_OK; }
    HRESULT Finalize() override { return S_OK; }
    HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection*) override { return S_FALSE; }
    // S_FALSE counts as success under FAILED, so a caller learns that there is no enumerator from
    // the null result.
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

protected:
    // Virtual, so that the delete in Release destroys a derived expert completely; protected, so
    // that outside code cannot bypass the count.
    virtual ~BenchExpertBase() = default;

private:
    const OLECHAR* displayName_;
    const OLECHAR* programmaticName_;
    uint32_t productId_;
    // Starts at 1, the reference a factory hands to its caller without calling AddRef.
    std::atomic<ULONG> refs_{1};
};

}  // namespace bench
}  // namespace zr

#endif  // ZR_BENCH_EXPERTS_BENCHEXPERTBASE_H
