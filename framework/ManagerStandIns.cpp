// A stand-in for the notification manager (see ManagerStandIns.h).
#include <mutex>

#include "framework/ExpertManagerAccess.h"

#if !defined(ZR_HAVE_NOTIFY_MANAGER)

namespace {

std::mutex g_notifyManagerLock;
NotifyManagerLocal* g_notifyManager = nullptr;

}  // namespace

NotifyManagerLocal::~NotifyManagerLocal() {
    std::lock_guard<std::mutex> hold(g_notifyManagerLock);
    if (g_notifyManager == this) g_notifyManager = nullptr;
}

HRESULT NotifyManagerLocal::GetInstance(zr::kel::SmartPtr<ExpertManager>& manager, NotifyManagerLocal** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return ZRInterfaceCall([&]() -> HRESULT {
        // Not made for a release racing with a new request: the stand-in serves one thread at a
        // time.
        std::lock_guard<std::mutex> hold(g_notifyManagerLock);
        if (g_notifyManager == nullptr) {
            g_notifyManager = CreateComObjectOrThrow<NotifyManagerLocal>();
        } else {
            g_notifyManager->AddRef();
        }
        g_notifyManager->manager_ = manager;
        *out = g_notifyManager;
        return S_OK;
    });
}

#endif  // !ZR_HAVE_NOTIFY_MANAGER
