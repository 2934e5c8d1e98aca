// Enumerators over standard containers: Next, Skip, Reset and Clone of every list the system
// hands out. A policy copies one element out (with a result) and destroys a copied element.
#ifndef ZR_COM_ZRENUMONSTL_H
#define ZR_COM_ZRENUMONSTL_H

#include "com/ZRComObject.h"

template <class I, const IID* piid, class T, class Copy, class Container>
class IZREnumOnSTLImpl : public I {
public:
    HRESULT Next(ULONG count, T* elements, ULONG* fetched) override {
        if (elements == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
        if (m_pcollection == nullptr) return E_FAIL;
        const auto start = m_iter;
        ULONG delivered = 0;
        HRESULT hr = S_OK;
        while (m_iter != m_pcollection->end() && delivered < count) {
            hr = Copy::copy(&elements[delivered], &*m_iter);
            if (FAILED(hr)) {
                // Nothing of this call is delivered: give back the copies made so far and
                // return to where the call started, so no element is lost.
                for (ULONG i = 0; i < delivered; ++i) Copy::destroy(&elements[i]);
                delivered = 0;
                m_iter = start;
                break;
            }
            ++m_iter;
            ++delivered;
        }
        if (fetched != nullptr) *fetched = delivered;
        if (FAILED(hr)) return hr;
        return delivered < count ? S_FALSE : S_OK;
    }

    HRESULT Skip(ULONG count) override {
        if (count == 0) return S_OK;
        if (m_pcollection == nullptr) return S_FALSE;
        for (ULONG i = 0; i < count; ++i) {
            if (m_iter == m_pcollection->end()) return S_FALSE;
            ++m_iter;
        }
        return S_OK;
    }

    HRESULT Reset() override {
        if (m_pcollection == nullptr) return E_FAIL;
        m_iter = m_pcollection->begin();
        return S_OK;
    }

    // The shared-container form: a new plain enumerator over the same container, kept alive
    // by the same owner, at the same position.
    HRESULT Clone(I** copy) override;

    // Attaches a container; owner null means the enumerator owns it (see the concrete classes).
    void Init(IUnknown* owner, Container* container) {
        m_spUnk = owner;
        m_pcollection = container;
        m_iter = container->begin();
    }

    ComPtr<IUnknown> m_spUnk;
    Container* m_pcollection = nullptr;
    typename Container::iterator m_iter{};
};

template <class I, const IID* piid, class T, class Copy, class Container>
class CZRComEnumOnSTL : public IZREnumOnSTLImpl<I, piid, T, Copy, Container>, public virtual CZRComObjectRoot {
    ZR_BEGIN_COM_MAP(CZRComEnumOnSTL)
    ZR_COM_INTERFACE_ENTRY_IID(*piid, I)
    ZR_END_COM_MAP()
};

template <class I, const IID* piid, class T, class Copy, class Container>
HRESULT IZREnumOnSTLImpl<I, piid, T, Copy, Container>::Clone(I** copy) {
    if (copy == nullptr) return E_POINTER;
    *copy = nullptr;
    using Plain = CZRComObject<CZRComEnumOnSTL<I, piid, T, Copy, Container>>;
    Plain* e = nullptr;
    HRESULT hr = Plain::CreateInstance(&e);
    if (FAILED(hr)) return hr;
    e->m_spUnk = m_spUnk.Get();
    e->m_pcollection = m_pcollection;
    e->m_iter = m_iter;
    hr = e->QueryInterface(*piid, reinterpret_cast<void**>(copy));
    if (FAILED(hr)) delete e;
    return hr;
}

// An enumerator that owns its container (created with a null owner): it destroys the
// container with its elements, and its Clone is an independent enumerator over a copy that
// starts at the first element.
template <class Derived, class I, const IID* piid, class T, class Copy, class Container>
class CZRComEnumOwning : public CZRComEnumOnSTL<I, piid, T, Copy, Container> {
public:
    ~CZRComEnumOwning() {
        if (this->m_spUnk.Get() == nullptr && this->m_pcollection != nullptr) {
            Copy::release(*this->m_pcollection);
            delete this->m_pcollection;
            this->m_pcollection = nullptr;
        }
    }

    HRESULT Clone(I** copy) override {
        if (copy == nullptr) return E_POINTER;
        *copy = nullptr;
        return ZRInterfaceCall([&]() -> HRESULT {
            Container* elements = new Container();
            try {
                for (auto& e : *this->m_pcollection) Copy::duplicate(*elements, e);
            } catch (...) {
                Copy::release(*elements);
                delete elements;
                throw;
            }
            *copy = Derived::Create(elements);
            return S_OK;
        });
    }

    // A new enumerator (one reference) owning `elements`, at the first element. On failure the
    // container is destroyed and the failure thrown as a long.
    static I* Create(Container* elements) {
        CZRComObject<Derived>* e = nullptr;
        try {
            e = CreateComObjectOrThrow<Derived>();
        } catch (...) {
            Copy::release(*elements);
            delete elements;
            throw;
        }
        e->Init(nullptr, elements);
        return static_cast<I*>(e);
    }
};

#endif  // ZR_COM_ZRENUMONSTL_H
