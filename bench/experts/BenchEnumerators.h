// The enumerators the benchmark experts hand out: over a list the expert keeps and shares with
// every enumerator it made (not copied per answer), tags delivered as they are, names as new
// length-prefixed strings. Built from include/ alone.
#ifndef ZR_BENCH_EXPERTS_BENCHENUMERATORS_H
#define ZR_BENCH_EXPERTS_BENCHENUMERATORS_H

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vqSysEnumerators.h"
#include "vqSysIIDs.h"
#include "vqSysString.h"

namespace zr {
namespace bench {

inline vqSysAttributeTagID Deliver(const vqSysAttributeTagID& tag) {
    return tag;
}
inline OLECHAR* Deliver(const std::u16string& name) {
    return ZRSysAllocString(name.c_str());
}

// Enumerator interface I (Next delivering Out) over a shared list of T.
template <class I, class T, class Out, const IID* piid>
class SharedListEnumerator final : public I {
public:
    using List = std::shared_ptr<const std::vector<T>>;
    explicit SharedListEnumerator(List items) : items_(std::move(items)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != *piid) return E_NOINTERFACE;
        *object = static_cast<I*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Next(ULONG count, Out* out, ULONG* fetched) override {
        if (out == nullptr) return E_POINTER;
        ULONG n = 0;
        for (; n < count && at_ < items_->size(); ++n, ++at_) out[n] = Deliver((*items_)[at_]);
        if (fetched != nullptr) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        const size_t left = items_->size() - at_;
        at_ += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        at_ = 0;
        return S_OK;
    }
    HRESULT Clone(I** copy) override {
        if (copy == nullptr) return E_POINTER;
        auto* clone = new SharedListEnumerator(items_);
        clone->at_ = at_;
        *copy = clone;
        return S_OK;
    }

private:
    ~SharedListEnumerator() = default;

    List items_;
    size_t at_ = 0;
    std::atomic<ULONG> refs_{1};
};

using TagEnumerator =
    SharedListEnumerator<IvqSysEnumPropertyTag, vqSysAttributeTagID, vqSysAttributeTagID, &IID_IvqSysEnumPropertyTag>;
using NameEnumerator = SharedListEnumerator<IvqSysEnumStringList, std::u16string, OLECHAR*, &IID_IvqSysEnumStringList>;

// A tag list to share.
inline TagEnumerator::List TagList(std::vector<vqSysAttributeTagID> tags) {
    return std::make_shared<const std::vector<vqSysAttributeTagID>>(std::move(tags));
}

}  // namespace bench
}  // namespace zr

#endif  // ZR_BENCH_EXPERTS_BENCHENUMERATORS_H
