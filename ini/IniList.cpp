/*
 * Keeps a list's header and items in a single malloc block, so one realloc enlarges both and one
 * free releases both. Insertion secures the room first and only then shifts the tail and copies
 * the new items in. Positions become byte offsets by subtracting 1 and multiplying by itemSize.
 * Item pointers taken earlier go stale when an insertion enlarges the block, because it may move.
 */
#include "ini/IniList.h"

#include <cstdlib>
#include <cstring>

namespace {

// Bytes of a block holding `capacity` items, 0 when that does not fit in memory sizes.
size_t BlockBytes(uint32_t itemSize, uint64_t capacity) {
    const uint64_t items = capacity * itemSize;  // both below 2^32: no overflow in 64 bits
    const uint64_t total = items + sizeof(IniList);
    // Half of SIZE_MAX as the limit keeps offsets inside a block within the range of a signed
    // pointer difference.
    if (total > SIZE_MAX / 2) return 0;
    return static_cast<size_t>(total);
}

}  // namespace

IniList* ListCreate(uint32_t itemSize, uint32_t capacity) noexcept {
    if (itemSize == 0) return nullptr;
    const size_t bytes = BlockBytes(itemSize, capacity);
    if (bytes == 0) return nullptr;
    IniList* list = static_cast<IniList*>(std::malloc(bytes));
    if (list == nullptr) return nullptr;
    list->tag = k_IniListTag;
    list->growthStep = k_IniListGrowthStep;
    list->reserved = 0;
    list->capacity = capacity;
    list->itemSize = itemSize;
    list->count = 0;
    return list;
}

void ListDestroy(IniList* list) noexcept {
    std::free(list);
}

void* ListItem(IniList* list, uint32_t position) noexcept {
    if (list == nullptr || position < 1 || position > list->count) return nullptr;
    return ListItems(list) + static_cast<size_t>(position - 1) * list->itemSize;
}

bool ListInsert(IniList** listRef, uint32_t position, const void* items, uint32_t n) noexcept {
    IniList* list = *listRef;
    if (list == nullptr || position < 1 || position > list->count + 1u) return false;
    if (n == 0) return true;
    const uint64_t needed = static_cast<uint64_t>(list->count) + n;
    if (needed > UINT32_MAX) return false;
    if (needed > list->capacity) {
        // With the step of 10, single appends take the capacity from 0 to 10, 20, 30 and then 45:
        // up to 20 the step decides or ties, and from 30 on the half is larger.
        uint64_t grown = static_cast<uint64_t>(list->capacity) + list->capacity / 2;
        const uint64_t stepped = static_cast<uint64_t>(list->capacity) + list->growthStep;
        if (grown < stepped) grown = stepped;
        if (grown < needed) grown = needed;
        if (grown > UINT32_MAX) grown = UINT32_MAX;
        const size_t bytes = BlockBytes(list->itemSize, grown);
        if (bytes == 0) return false;
        // A failed realloc keeps the old block, so the caller's pointer still holds. `items` must
        // not point into this list, since the block may move here before they are copied.
        IniList* bigger = static_cast<IniList*>(std::realloc(list, bytes));
        if (bigger == nullptr) return false;
        list = bigger;
        list->capacity = static_cast<uint32_t>(grown);
        *listRef = list;
    }
    const size_t size = list->itemSize;
    unsigned char* at = ListItems(list) + (position - 1) * size;
    // Old and new place of the tail can overlap, hence memmove; an append has an empty tail.
    std::memmove(at + n * size, at, (list->count - (position - 1)) * size);
    std::memcpy(at, items, n * size);
    list->count += n;
    return true;
}

void ListRemove(IniList* list, uint32_t position, uint32_t n) noexcept {
    if (list == nullptr || position < 1 || position > list->count || n == 0) return;
    const uint32_t available = list->count - (position - 1);
    // With count 5, position 4 and n 10, two items are available, so two go and count becomes 3.
    // The capacity stays.
    if (n > available) n = available;
    const size_t size = list->itemSize;
    unsigned char* at = ListItems(list) + (position - 1) * size;
    std::memmove(at, at + n * size, (available - n) * size);
    list->count -= n;
}

uint32_t ListFind(IniList* list, const void* key, IniListCompare compare, uint32_t start) noexcept {
    if (list == nullptr || compare == nullptr) return 0;
    for (uint32_t p = start < 1 ? 1 : start; p <= list->count; ++p) {
        if (compare(ListItem(list, p), key) == 0) return p;
    }
    return 0;
}
