/*
 * Keeps the reference counts and answers the interface queries of component objects. AddRef and
 * Release of CZRComObject end in Increment and Decrement, which share one module-wide lock and
 * hand back the count they produced. QueryInterface walks the class's map in
 * InternalQueryInterface, whose AddRef on the interface it found leads back to Increment.
 */
#include "com/ZRComObject.h"

#include <cstdlib>

namespace zr {
namespace com {
CZRMutex g_InterLockedIncDec;
}  // namespace com
}  // namespace zr

ULONG CZRComMultiThreadModelNoCS::Increment(ULONG* count) {
    zr::com::g_InterLockedIncDec.Lock();
    if (*count == 0xFFFFFFFFu) std::abort();
    const ULONG value = ++*count;
    zr::com::g_InterLockedIncDec.Unlock();
    return value;
}

ULONG CZRComMultiThreadModelNoCS::Decrement(ULONG* count) {
    zr::com::g_InterLockedIncDec.Lock();
    if (static_cast<LONG>(*count) < 1) std::abort();
    // Read under the lock, so only the thread that brings the count to 0 sees 0 and deletes the
    // object.
    const ULONG value = --*count;
    zr::com::g_InterLockedIncDec.Unlock();
    return value;
}

bool CZRComObjectRootBase::IsIUnknown(REFIID iid) {
    // {00000000-0000-0000-C000-000000000046}; the form with C0 in the second byte of the
    // last eight is accepted too.
    if (iid.Data1 != 0 || iid.Data2 != 0 || iid.Data3 != 0) return false;
    const uint8_t* d = iid.Data4;
    const bool firstForm = d[0] == 0xC0 && d[1] == 0;
    const bool secondForm = d[0] == 0 && d[1] == 0xC0;
    return (firstForm || secondForm) && d[2] == 0 && d[3] == 0 && d[4] == 0 && d[5] == 0 && d[6] == 0 &&
           d[7] == 0x46;
}

HRESULT CZRComObjectRootBase::InternalQueryInterface(void* object, const ZRComInterfaceEntry* entries, REFIID iid,
                                                     void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const ZRComInterfaceEntry* row = nullptr;
    if (IsIUnknown(iid)) {
        // One fixed row gives the same pointer for each IUnknown request, which ComPtr relies on
        // to compare identities.
        row = entries;
    } else {
        for (const ZRComInterfaceEntry* e = entries; e->iid != nullptr; ++e) {
            if (*e->iid == iid) {
                row = e;
                break;
            }
        }
    }
    // An empty map holds only its end row, whose null iid is caught here.
    if (row == nullptr || row->iid == nullptr) return E_NOINTERFACE;
    IUnknown* p = row->locate(object);
    p->AddRef();
    *out = p;
    return S_OK;
}
