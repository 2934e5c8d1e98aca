#include "sync/CzrCS.h"

namespace Halden {

// Out of line so that the class's virtual table is emitted here once.
CzrCS::~CzrCS() = default;

}  // namespace Halden
