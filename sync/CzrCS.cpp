#include "sync/CzrCS.h"

namespace Halden {

int32_t CzrCS::Lock(int32_t /*timeout*/) {
    cs_.enter();
    return 1;
}

void CzrCS::Unlock() {
    cs_.leave();
}

}  // namespace Halden
