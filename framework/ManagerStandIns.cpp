// Stand-ins for the expert manager and the notification manager (see ManagerStandIns.h).
#include <mutex>

#include "framework/ExpertManagerAccess.h"

#if !defined(ZR_HAVE_EXPERT_MANAGER)

namespace {

std::mutex g_expertManagerLock;
ExpertManager* g_expertManager = nullptr;

}  // namespace

HRESULT ExpertManager::s_standInResult = S_OK;

ExpertManager::~ExpertManager() {
    std::lock_guard<std::mutex> hold(g_expertManagerLock);
    if (g_expertManager == this) g_expertManager = nullptr;
}

HRESULT ExpertManager::SingletonManager(zr::kel::SmartPtr<ExpertManager>& out, vqSysFilterMode,
                                        const zr::kel::Vector<zr::kel::WideString>&) {
    return ZRInterfaceCall([&]() -> HRESULT {
        if (FAILED(s_standInResult)) return s_standInResult;
        std::lock_guard<std::mutex> hold(g_expertManagerLock);
        // A manager whose last reference is going is not shared any more.
        if (g_expertManager == nullptr || g_expertManager->refCount().value() == 0) {
            g_expertManager = new ExpertManager();
        }
        out = zr::kel::SmartPtr<ExpertManager>(g_expertManager);
        return s_standInResult;
    });
}

#endif  // !ZR_HAVE_EXPERT_MANAGER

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
