// A growable byte buffer whose bytes live in a shared, copy-on-write record. Copies of a
// handle share the record and count it; the first change through a handle whose record is
// shared gives that handle a private copy, so the other handles keep seeing the old bytes.
#ifndef ZR_KEL_AUTOBUFFER_H
#define ZR_KEL_AUTOBUFFER_H

#include <cstddef>
#include <cstdint>
#include <utility>

#include "kel/SafeInteger.h"

namespace zr {
namespace kel {

class AutoBuffer {
public:
    AutoBuffer() noexcept = default;
    AutoBuffer(const AutoBuffer& other) noexcept;
    AutoBuffer(AutoBuffer&& other) noexcept;
    AutoBuffer& operator=(const AutoBuffer& other) noexcept;
    AutoBuffer& operator=(AutoBuffer&& other) noexcept;
    ~AutoBuffer();

    // The used bytes; null and 0 for an empty buffer.
    uint8_t* data() noexcept;
    const uint8_t* data() const noexcept;
    size_type size() const noexcept;
    size_type capacity() const noexcept;
    std::pair<const uint8_t*, size_type> view() const noexcept { return {data(), size()}; }

    // Makes room for n more bytes at the end; the caller then writes them at data() + the old
    // size. The block grows to exactly the new size.
    void extend(size_t n);
    // Drops the last n bytes (n at most size()); the block is never made smaller.
    void shrink(size_t n);
    // Grows the block to exactly `capacity` bytes when it is smaller, keeping the used bytes.
    void reserve(size_t capacity);

private:
    struct Record;

    static void* allocateMemory(size_t n);
    static void* reallocateMemory(void* p, size_t n);
    static void freeMemory(void* p) noexcept;

    static Record* createRecord();
    static Record* copyRecord(const Record& source);
    static void reserveRecord(Record& record, size_type capacity);
    static void releaseRecord(Record* record) noexcept;
    void makeUnique();

    Record* record_ = nullptr;
};

}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_AUTOBUFFER_H
