// A framework object a test instantiates, released when the holder goes; `->` reaches the
// newest interface version.
#ifndef ZR_TESTS_SUPPORT_FRAMEWORKHOLDER_H
#define ZR_TESTS_SUPPORT_FRAMEWORKHOLDER_H

#include "vqSysFramework.h"

namespace zr {
namespace testsupport {

struct Framework {
    IvqSysFramework* p = nullptr;
    ~Framework() {
        if (p != nullptr) p->Release();
    }
    IvqSysFramework9* operator->() const { return static_cast<IvqSysFramework9*>(p); }
};

}  // namespace testsupport
}  // namespace zr

#endif  // ZR_TESTS_SUPPORT_FRAMEWORKHOLDER_H
