// The INI reader's ordered containers: one heap block holding a small header and the items
// behind it, addressed by 1-based positions. The block never throws; an insertion that cannot
// get memory reports false and leaves the list as it was.
#ifndef ZR_INI_INILIST_H
#define ZR_INI_INILIST_H

#include <cstddef>
#include <cstdint>

// The header of a list block; the items follow it directly.
struct IniList {
    uint32_t tag;         // k_IniListTag
    uint32_t growthStep;  // smallest enlargement of a full block
    uint32_t reserved;
    uint32_t capacity;  // items the block holds
    uint32_t itemSize;  // bytes per item
    uint32_t count;     // items in use
};

constexpr uint32_t k_IniListTag = 0x4C495354u;  // "LIST"
constexpr uint32_t k_IniListGrowthStep = 10;

// A search callback: 0 when the item at `item` matches `key`.
using IniListCompare = int (*)(const void* item, const void* key);

// A new empty list of items of `itemSize` bytes with room for `capacity` of them; null when
// memory is short or the sizes are out of range.
IniList* ListCreate(uint32_t itemSize, uint32_t capacity) noexcept;

// Frees the block (not what the items point to); null is ignored.
void ListDestroy(IniList* list) noexcept;

// The item at a 1-based position, null outside 1 .. count.
void* ListItem(IniList* list, uint32_t position) noexcept;

// The first item; the items are contiguous, position p at ListItems(list) + (p - 1) * itemSize.
inline unsigned char* ListItems(IniList* list) noexcept {
    return reinterpret_cast<unsigned char*>(list + 1);
}

// Inserts n items copied from `items` before the 1-based `position` (count + 1 appends). A
// full block is enlarged by at least the growth step and by at least half its capacity, so a
// run of appends costs linear time; *list may move. False (nothing changed) when memory is
// short or the position is out of range.
bool ListInsert(IniList** list, uint32_t position, const void* items, uint32_t n) noexcept;

// Removes n items from the 1-based position on; out-of-range parts are ignored.
void ListRemove(IniList* list, uint32_t position, uint32_t n) noexcept;

// The 1-based position of the first item from `start` on that `compare` matches with `key`,
// 0 when none does.
uint32_t ListFind(IniList* list, const void* key, IniListCompare compare, uint32_t start = 1) noexcept;

#endif  // ZR_INI_INILIST_H
