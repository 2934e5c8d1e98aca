#include "kel/AutoBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "kel/Exception.h"
#include "kel/osdep/AtomicCounter.h"

namespace zr {
namespace kel {

// The shared record: a count of the handles holding it, and the byte block.
// Invariant: end - data <= capacity, and capacity is the size of the block data points to.
struct AutoBuffer::Record {
    osdep::AtomicCounter count{1};
    uint8_t* data = nullptr;
    size_type capacity = 0;
    uint8_t* end = nullptr;

    size_type used() const noexcept { return static_cast<size_type>(end - data); }
};

void* AutoBuffer::allocateMemory(size_t n) {
    void* p = std::malloc(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* AutoBuffer::reallocateMemory(void* p, size_t n) {
    void* r = std::realloc(p, n);
    if (r == nullptr) throw std::bad_alloc();
    return r;
}

void AutoBuffer::freeMemory(void* p) noexcept {
    std::free(p);
}

AutoBuffer::Record* AutoBuffer::createRecord() {
    return ::new (allocateMemory(sizeof(Record))) Record();
}

// A new record with count 1 holding a copy of the used bytes, its capacity exactly their size.
AutoBuffer::Record* AutoBuffer::copyRecord(const Record& source) {
    Record* copy = createRecord();
    const size_type used = source.used();
    if (used != 0) {
        try {
            copy->data = static_cast<uint8_t*>(allocateMemory(used));
        } catch (...) {
            releaseRecord(copy);
            throw;
        }
        std::memcpy(copy->data, source.data, used);
        copy->capacity = used;
        copy->end = copy->data + used;
    }
    return copy;
}

void AutoBuffer::reserveRecord(Record& record, size_type capacity) {
    if (capacity <= record.capacity) return;
    const size_type used = record.used();
    uint8_t* block = static_cast<uint8_t*>(reallocateMemory(record.data, capacity));
    record.data = block;
    record.end = block + used;
    record.capacity = capacity;
}

// Gives back one count; the holder whose release reaches 0 frees the block and the record.
void AutoBuffer::releaseRecord(Record* record) noexcept {
    if (record == nullptr || record->count.decrement() != 0) return;
    freeMemory(record->data);
    record->~Record();
    freeMemory(record);
}

// Copy on write: a record that other handles share is replaced by a private copy.
void AutoBuffer::makeUnique() {
    if (record_ == nullptr || !record_->count.greaterThan(1)) return;
    Record* copy = copyRecord(*record_);
    releaseRecord(record_);
    record_ = copy;
}

AutoBuffer::AutoBuffer(const AutoBuffer& other) noexcept : record_(other.record_) {
    if (record_ != nullptr) record_->count.increment();
}

AutoBuffer::AutoBuffer(AutoBuffer&& other) noexcept : record_(other.record_) {
    other.record_ = nullptr;
}

// The new count is taken before the old one is released, so self-assignment is safe.
AutoBuffer& AutoBuffer::operator=(const AutoBuffer& other) noexcept {
    Record* shared = other.record_;
    if (shared != nullptr) shared->count.increment();
    Record* old = record_;
    record_ = shared;
    releaseRecord(old);
    return *this;
}

AutoBuffer& AutoBuffer::operator=(AutoBuffer&& other) noexcept {
    if (this != &other) {
        Record* old = record_;
        record_ = other.record_;
        other.record_ = nullptr;
        releaseRecord(old);
    }
    return *this;
}

AutoBuffer::~AutoBuffer() {
    releaseRecord(record_);
    record_ = nullptr;
}

uint8_t* AutoBuffer::data() noexcept {
    return record_ != nullptr ? record_->data : nullptr;
}

const uint8_t* AutoBuffer::data() const noexcept {
    return record_ != nullptr ? record_->data : nullptr;
}

size_type AutoBuffer::size() const noexcept {
    return record_ != nullptr ? record_->used() : 0;
}

size_type AutoBuffer::capacity() const noexcept {
    return record_ != nullptr ? record_->capacity : 0;
}

void AutoBuffer::extend(size_t n) {
    // The new size is checked before anything changes.
    const size_type added = SafeSize(n);
    const size_type newSize = SafeAdd(size(), added);
    makeUnique();
    if (record_ == nullptr) record_ = createRecord();
    reserveRecord(*record_, newSize);
    if (added != 0) record_->end += added;
}

void AutoBuffer::shrink(size_t n) {
    // Dropping more than the used bytes would put the end before the block.
    if (n > size()) throw exception::OutOfRange();
    if (record_ == nullptr) return;
    makeUnique();
    if (n != 0) record_->end -= n;
}

void AutoBuffer::reserve(size_t capacity) {
    const size_type requested = SafeSize(capacity);
    if (requested <= this->capacity()) return;
    makeUnique();
    if (record_ == nullptr) record_ = createRecord();
    reserveRecord(*record_, requested);
}

}  // namespace kel
}  // namespace zr
