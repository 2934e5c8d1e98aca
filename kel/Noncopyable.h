// An empty base for objects that are never copied.
#ifndef ZR_KEL_NONCOPYABLE_H
#define ZR_KEL_NONCOPYABLE_H

namespace zr {
namespace kel {

class Noncopyable {
protected:
    Noncopyable() = default;
    ~Noncopyable() = default;

public:
    Noncopyable(const Noncopyable&) = delete;
    Noncopyable& operator=(const Noncopyable&) = delete;
};

}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_NONCOPYABLE_H
