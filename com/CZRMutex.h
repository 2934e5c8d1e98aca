// A lock that is not re-entrant: a second Lock by its owner stops the program. It guards
// every reference-count change of the module's component objects, so it is the innermost
// lock and takes no other.
#ifndef ZR_COM_CZRMUTEX_H
#define ZR_COM_CZRMUTEX_H

#include <cstdint>

namespace zr {
namespace com {

class CZRMutex {
public:
    CZRMutex();
    virtual ~CZRMutex();
    CZRMutex(const CZRMutex&) = delete;
    CZRMutex& operator=(const CZRMutex&) = delete;

    void Lock();
    void Unlock();

private:
    struct Record;
    Record* record_;
};

}  // namespace com
}  // namespace zr

#endif  // ZR_COM_CZRMUTEX_H
