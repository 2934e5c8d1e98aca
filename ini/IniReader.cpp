/*
 * Reads INI text into sections and entries held in memory and answers lookups by section and key.
 * Control runs from IniReadFile through IniReadStream, which checks the byte order mark, to
 * IniReadFromInputFunction, which fetches lines and hands each to ParseLine; numbered continuation
 * entries are joined once the input has ended. MakeName trims and hashes names both for storing
 * and for lookup, so caseSensitive must not change while sections are held. A new read frees the
 * old sections, and with them the name and value pointers handed out earlier.
 */
#include "ini/IniReader.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ini/IniReaderInternal.h"
#include "platform/ControllerRoot.h"

namespace {

// ---- Byte classes. Fixed rules on unsigned bytes, whatever the process locale says: a blank
// is white space or a control character, a digit is '0' .. '9', and the case fold maps ASCII
// 'a' .. 'z' to 'A' .. 'Z' only.

inline bool IsBlank(unsigned char c) {
    // Bytes from 0x80 up are not blank, so trimming leaves multi-byte UTF-8 characters whole.
    return c <= 0x20 || c == 0x7F;
}
inline bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
inline unsigned char Fold(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}
inline bool IsLineEnd(unsigned char c) {
    // The first test rejects ordinary text with one comparison, as CR is 13 and LF is 10. A 0 byte
    // also ends a line, so text taken from a line holds no 0 of its own.
    return c <= '\r' && (c == '\n' || c == '\r' || c == 0);
}

// Plain char may be signed; without this view, bytes above 0x7F would be negative and upset the
// range tests and the order in CompareNames.
inline const unsigned char* Bytes(const char* p) {
    return reinterpret_cast<const unsigned char*>(p);
}

// Trims blanks off both ends of [*begin, *end).
void Trim(const char** begin, const char** end) {
    const char* b = *begin;
    const char* e = *end;
    while (b < e && IsBlank(static_cast<unsigned char>(*b))) ++b;
    while (e > b && IsBlank(static_cast<unsigned char>(e[-1]))) --e;
    *begin = b;
    *end = e;
}

// FNV-1a over the bytes, folded when names ignore case.
uint32_t HashName(const char* text, size_t length, bool fold) {
    uint32_t h = 2166136261u;
    const unsigned char* p = Bytes(text);
    for (size_t i = 0; i < length; ++i) {
        // Names that compare equal must also hash equal, so this fold has to agree with the one in
        // CompareNames: when case is ignored, "Port" and "PORT" both hash as "PORT".
        h ^= fold ? Fold(p[i]) : p[i];
        h *= 16777619u;
    }
    return h;
}

// The key borrows the caller's text and must not outlive it. In the parser that text is the line
// buffer, which the next line overwrites; NewNamed makes the lasting copy.
IniName MakeName(const IniStructForwardReferenceTag* ini, const char* begin, const char* end) {
    Trim(&begin, &end);
    const size_t length = static_cast<size_t>(end - begin);
    return IniName{begin, length, HashName(begin, length, ini->caseSensitive == 0)};
}

int CompareNames(const IniNamed* item, const IniName* key, bool fold) {
    // Both texts are trimmed when they are made, so only their bytes remain to compare.
    const unsigned char* a = Bytes(item->name);
    const unsigned char* b = Bytes(key->text);
    const size_t n = item->nameLength < key->length ? item->nameLength : key->length;
    for (size_t i = 0; i < n; ++i) {
        const int ca = fold ? Fold(a[i]) : a[i];
        const int cb = fold ? Fold(b[i]) : b[i];
        if (ca != cb) return ca - cb;
    }
    // With a common prefix the shorter name sorts first: "Port" against "Port2" gives -1.
    if (item->nameLength == key->length) return 0;
    return item->nameLength < key->length ? -1 : 1;
}

// Lists store pointers to records, so a search callback receives the address of a pointer and
// needs this extra step to reach the record.
inline const IniNamed* SlotItem(const void* slot) {
    return *static_cast<const IniNamed* const*>(slot);
}

// The position must lie in 1 .. count: outside it ListItem returns null, which would be
// dereferenced here.
inline IniNamed* NamedAt(IniList* list, uint32_t position) {
    return *reinterpret_cast<IniNamed**>(ListItem(list, position));
}

// ---- The name index over a list of sections or entries.

constexpr uint32_t k_IndexThreshold = 8;  // shorter lists are walked

// Null slots is a regular state in which IndexFind walks the list, so freeing twice or freeing an
// index never built does no harm.
void IndexFree(IniNameIndex* index) {
    std::free(index->slots);
    index->slots = nullptr;
    index->mask = 0;
    index->used = 0;
}

// Enters `position` unless the name there is already entered (the earlier position wins).
void IndexPut(IniNameIndex* index, IniList* list, uint32_t position, IniListCompare compare) {
    IniNamed* item = NamedAt(list, position);
    const IniName key{item->name, item->nameLength, item->hash};
    // Collisions move on to the next slot and wrap at the end. The loop ends because the callers
    // keep the table at most half full, so a free slot exists.
    for (uint32_t i = item->hash & index->mask;; i = (i + 1) & index->mask) {
        const uint32_t at = index->slots[i];
        // Slots hold 1-based positions, which lets the 0 left by calloc mean free.
        if (at == 0) {
            index->slots[i] = position;
            ++index->used;
            return;
        }
        const IniNamed* other = NamedAt(list, at);
        // A repeated name, as arises when merging is off, stays in the list but gets no slot, so a
        // search finds its first occurrence.
        if (other->hash == item->hash && compare(ListItem(list, at), &key) == 0) return;
    }
}

// Builds the index anew over the whole list; without memory the list is walked instead.
void IndexRebuild(IniNameIndex* index, IniList* list, IniListCompare compare) {
    IndexFree(index);
    if (list->count < k_IndexThreshold) return;
    // A power of two lets `hash & mask` replace a division, and twice the count keeps the probes
    // short: 8 items get 16 slots, 9 items get 32.
    uint64_t slots = 16;
    while (slots < static_cast<uint64_t>(list->count) * 2) slots *= 2;
    // Beyond this size the list is walked, which keeps slot numbers and the mask within 32 bits.
    if (slots > (uint64_t(1) << 31)) return;
    index->slots = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(slots), sizeof(uint32_t)));
    if (index->slots == nullptr) return;
    index->mask = static_cast<uint32_t>(slots - 1);
    for (uint32_t p = 1; p <= list->count; ++p) IndexPut(index, list, p, compare);
}

// Takes in the item just appended at the end of the list.
void IndexAppended(IniNameIndex* index, IniList* list, IniListCompare compare) {
    // Short lists wait here until they reach the threshold. After a failed allocation the build is
    // tried again at the next append.
    if (index->slots == nullptr) {
        if (list->count >= k_IndexThreshold) IndexRebuild(index, list, compare);
        return;
    }
    // With 16 slots and 8 names entered, a further append gives 9 * 2 = 18 > 16, so the table is
    // rebuilt larger. The rebuild covers the new item too, so no IndexPut follows.
    if (static_cast<uint64_t>(index->used + 1) * 2 > static_cast<uint64_t>(index->mask) + 1) {
        IndexRebuild(index, list, compare);
        return;
    }
    IndexPut(index, list, list->count, compare);
}

// The position of the first item named `key`, 0 when none.
uint32_t IndexFind(const IniNameIndex* index, IniList* list, const IniName* key, IniListCompare compare) {
    if (index->slots == nullptr) {
        for (uint32_t p = 1; p <= list->count; ++p) {
            // Walking upwards returns the earliest match, the same answer the index gives.
            // Comparing hashes first spares most byte comparisons.
            if (NamedAt(list, p)->hash == key->hash && compare(ListItem(list, p), key) == 0) return p;
        }
        return 0;
    }
    for (uint32_t i = key->hash & index->mask;; i = (i + 1) & index->mask) {
        const uint32_t at = index->slots[i];
        if (at == 0) return 0;
        if (NamedAt(list, at)->hash == key->hash && compare(ListItem(list, at), key) == 0) return at;
    }
}

IniListCompare SectionCompare(const IniStructForwardReferenceTag* ini) {
    return ini->caseSensitive ? IniCompareSectionToName : IniCompareISectionToName;
}
IniListCompare EntryCompare(const IniStructForwardReferenceTag* ini) {
    return ini->caseSensitive ? IniCompareEntryToName : IniCompareIEntryToName;
}

// ---- Sections and entries. Each is one block holding the record and its name.

char* CopyText(const char* text, size_t length) {
    // At this length the size below would wrap to 0.
    if (length == SIZE_MAX) return nullptr;
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    if (length != 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

template <class T>
T* NewNamed(const IniName& name) {
    if (name.length > SIZE_MAX - sizeof(T) - 1) return nullptr;
    // Zeroed memory gives an entry a null value and a section a null list and an empty index, so a
    // half-built record can be freed. The name sits behind the record and must not be freed by
    // itself.
    T* item = static_cast<T*>(std::calloc(1, sizeof(T) + name.length + 1));
    if (item == nullptr) return nullptr;
    item->name = reinterpret_cast<char*>(item + 1);
    std::memcpy(item->name, name.text, name.length);
    item->name[name.length] = '\0';
    item->nameLength = name.length;
    item->hash = name.hash;
    return item;
}

void FreeEntry(IniEntry* entry) {
    if (entry == nullptr) return;
    std::free(entry->value);
    std::free(entry);
}

void FreeSection(IniSection* section) {
    if (section == nullptr) return;
    if (section->entries != nullptr) {
        for (uint32_t p = 1; p <= section->entries->count; ++p) {
            FreeEntry(static_cast<IniEntry*>(NamedAt(section->entries, p)));
        }
        ListDestroy(section->entries);
    }
    IndexFree(&section->index);
    std::free(section);
}

void RemoveSections(IniStructForwardReferenceTag* ini) {
    if (ini->sections != nullptr) {
        for (uint32_t p = 1; p <= ini->sections->count; ++p) {
            FreeSection(static_cast<IniSection*>(NamedAt(ini->sections, p)));
        }
        // The emptied block stays allocated for the next read, and NamedAt no longer reaches the
        // freed sections.
        ini->sections->count = 0;
    }
    IndexFree(&ini->sectionIndex);
    // This may point to a section just freed, and LookupSection would read its hash.
    ini->lastFound = nullptr;
    ini->firstBadLine = 0;
}

IniSection* FindSection(IniStructForwardReferenceTag* ini, const IniName& key) {
    const uint32_t at = IndexFind(&ini->sectionIndex, ini->sections, &key, SectionCompare(ini));
    return at == 0 ? nullptr : static_cast<IniSection*>(NamedAt(ini->sections, at));
}

IniEntry* FindEntry(const IniStructForwardReferenceTag* ini, IniSection* section, const IniName& key) {
    const uint32_t at = IndexFind(&section->index, section->entries, &key, EntryCompare(ini));
    return at == 0 ? nullptr : static_cast<IniEntry*>(NamedAt(section->entries, at));
}

// The section a lookup names: the last section found when it matches, else a search; the
// result becomes the last section found.
IniSection* LookupSection(IniStructForwardReferenceTag* ini, const char* text) {
    const IniName key = MakeName(ini, text, text + std::strlen(text));
    IniSection* last = ini->lastFound;
    // After IniGetSectionName this may be a later section of a repeated name; its entries are then
    // found here, whereas a search by name would return the first such section.
    if (last != nullptr && last->hash == key.hash) {
        // The comparison expects the address of a list slot, so a local pointer stands in for one.
        const IniNamed* slot = last;
        if (SectionCompare(ini)(&slot, &key) == 0) return last;
    }
    IniSection* found = FindSection(ini, key);
    if (found != nullptr) ini->lastFound = found;
    return found;
}

// ---- The parser.

int32_t BadLine(IniStructForwardReferenceTag* ini, uint32_t line) {
    // Returning 0 lets parsing go on with the next line; the number of the first bad line is what
    // remains.
    if (ini->firstBadLine == 0) ini->firstBadLine = line;
    return 0;
}

// Removes one pair of enclosing quotes as the options say; returns the quote character.
int32_t RemoveQuotes(const IniStructForwardReferenceTag* ini, const char** begin, const char** end) {
    // A single quote character would otherwise count as both the opening and the closing one.
    if (*end - *begin < 2) return 0;
    const char first = **begin;
    if (first != (*end)[-1]) return 0;
    if ((first == '"' && (ini->options & IniOption_RemoveDoubleQuotes) != 0) ||
        (first == '\'' && (ini->options & IniOption_RemoveSingleQuotes) != 0)) {
        // One pair goes and inner quotes stay, so ""a"" becomes "a". Blanks inside the quotes
        // survive because the value was trimmed before this call.
        ++*begin;
        --*end;
        return first;
    }
    return 0;
}

int32_t ParseSectionLine(IniStructForwardReferenceTag* ini, const char* p, const char* end, uint32_t line,
                         IniSection** current) {
    const char* begin = p + 1;
    // The first ']' ends the name and the text behind it is ignored: "[ Net ] x" names the section
    // "Net".
    const char* close = static_cast<const char*>(std::memchr(begin, ']', static_cast<size_t>(end - begin)));
    if (close == nullptr) return BadLine(ini, line);
    const IniName name = MakeName(ini, begin, close);
    if (name.length == 0) return BadLine(ini, line);
    if (ini->merge) {
        IniSection* existing = FindSection(ini, name);
        if (existing != nullptr) {
            // A reopened section collects further entries behind its earlier ones and takes the
            // line number of its latest header.
            existing->line = line;
            *current = existing;
            return 0;
        }
    }
    IniSection* section = NewNamed<IniSection>(name);
    if (section == nullptr) return IniStatus_OutOfMemory;
    section->line = line;
    // Capacity 0 puts off the space for entries until the first one arrives, so an empty section
    // costs only the list header.
    section->entries = ListCreate(sizeof(IniNamed*), 0);
    IniNamed* slot = section;
    // Until the insertion succeeds the section belongs to this function, which therefore frees it
    // on failure.
    if (section->entries == nullptr || !ListInsert(&ini->sections, ini->sections->count + 1, &slot, 1)) {
        FreeSection(section);
        return IniStatus_OutOfMemory;
    }
    // This has to follow the insertion, since the index takes the item at the list's last
    // position.
    IndexAppended(&ini->sectionIndex, ini->sections, SectionCompare(ini));
    *current = section;
    return 0;
}

int32_t ParseEntryLine(IniStructForwardReferenceTag* ini, const char* p, const char* end, uint32_t line,
                       IniSection* current) {
    // The first '=' splits the line, so "a=b=c" gives the name "a" and the value "b=c".
    const char* equals = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
    if (equals == nullptr) return BadLine(ini, line);
    const IniName name = MakeName(ini, p, equals);
    if (name.length == 0) return BadLine(ini, line);
    const char* valueBegin = equals + 1;
    const char* valueEnd = end;
    Trim(&valueBegin, &valueEnd);
    // The test comes before quotes are removed: "Key=" is a bad line unless empty values are kept,
    // while Key="" passes and, with double quotes removed, is stored as an empty value.
    if (valueBegin == valueEnd && (ini->options & IniOption_KeepEmptyValues) == 0) return BadLine(ini, line);
    // A well-formed entry ahead of the first section header is dropped without being recorded as a
    // bad line.
    if (current == nullptr) return 0;
    const int32_t quote = RemoveQuotes(ini, &valueBegin, &valueEnd);
    const size_t valueLength = static_cast<size_t>(valueEnd - valueBegin);
    // Copying before the old entry is touched means that running out of memory here leaves its
    // value in place.
    char* value = CopyText(valueBegin, valueLength);
    if (value == nullptr) return IniStatus_OutOfMemory;

    IniEntry* entry = ini->merge ? FindEntry(ini, current, name) : nullptr;
    if (entry != nullptr) {
        // The later value replaces the earlier one, but the entry keeps its position in the
        // section.
        std::free(entry->value);
    } else {
        entry = NewNamed<IniEntry>(name);
        IniNamed* slot = entry;
        if (entry == nullptr || !ListInsert(&current->entries, current->entries->count + 1, &slot, 1)) {
            // The value is not attached to the entry yet, so both are freed separately; free
            // ignores a null entry.
            std::free(entry);
            std::free(value);
            return IniStatus_OutOfMemory;
        }
        IndexAppended(&current->index, current->entries, EntryCompare(ini));
    }
    entry->value = value;
    entry->valueLength = valueLength;
    entry->line = line;
    entry->quote = quote;
    return 0;
}

int32_t ParseLine(IniStructForwardReferenceTag* ini, const char* text, size_t length, uint32_t line,
                  IniSection** current) {
    const char* p = text;
    const char* end = text + length;
    while (p < end && IsBlank(static_cast<unsigned char>(*p))) ++p;
    // A semicolon starts a comment only as the first character that is not blank; in "a=1 ;x" it
    // belongs to the value.
    if (p < end && *p == ';') return 0;
    if (p < end && *p == '[') return ParseSectionLine(ini, p, end, line, current);
    return ParseEntryLine(ini, p, end, line, *current);
}

// Replaces every run of continuation entries of a section by one entry.
int32_t JoinContinuationEntries(IniStructForwardReferenceTag* ini, IniSection* section) {
    // The entries "Msg Line1=ab" and "Msg Line2=cd" in a row become one entry "Msg" with the value
    // "abcd".
    IniList* list = section->entries;
    // This pointer holds for the whole function because nothing is inserted into the list here.
    IniNamed** items = reinterpret_cast<IniNamed**>(ListItems(list));
    auto at = [items](uint32_t i) { return static_cast<IniEntry*>(items[i]); };
    const uint32_t count = list->count;
    // The list is compacted in place: `write` does not pass `read`, so an entry still to be looked
    // at is not overwritten.
    uint32_t write = 0;
    uint32_t read = 0;
    bool joined = false;
    int32_t result = 0;
    while (read < count) {
        IniEntry* first = at(read);
        size_t baseLength = 0;
        int32_t number = 0;
        // Only the number 1 opens a run. An entry with another number and no run before it is kept
        // unchanged.
        if (!IniParseLineSuffix(first->name, first->nameLength, &baseLength, &number) || number != 1) {
            items[write++] = items[read++];
            continue;
        }
        uint32_t next = read + 1;
        size_t total = first->valueLength;
        bool tooLong = false;
        while (next < count) {
            IniEntry* member = at(next);
            size_t ignored = 0;
            // The run covers the neighbours with a numbered suffix; a second number 1 ends it and
            // opens the next.
            if (!IniParseLineSuffix(member->name, member->nameLength, &ignored, &number) || number == 1)
                break;
            // One byte stays reserved for the terminating 0. An overflowing sum ends as out of
            // memory below.
            if (member->valueLength > SIZE_MAX - 1 - total) tooLong = true;
            if (!tooLong) total += member->valueLength;
            ++next;
        }
        IniEntry* entry =
            tooLong ? nullptr : NewNamed<IniEntry>(MakeName(ini, first->name, first->name + baseLength));
        char* value = entry == nullptr ? nullptr : static_cast<char*>(std::malloc(total + 1));
        if (value == nullptr) {
            std::free(entry);
            result = IniStatus_OutOfMemory;
            // No member of this run has been freed yet, so its entries stay whole and are moved
            // down after the loop.
            break;
        }
        entry->line = first->line;
        entry->quote = 0;
        size_t joinedLength = 0;
        for (uint32_t i = read; i < next; ++i) {
            IniEntry* member = at(i);
            std::memcpy(value + joinedLength, member->value, member->valueLength);
            joinedLength += member->valueLength;
            FreeEntry(member);
        }
        value[joinedLength] = '\0';
        entry->value = value;
        entry->valueLength = joinedLength;
        // One slot replaces the run's freed pointers, and what remains of them is overwritten by
        // later entries or cut off by the new count.
        items[write++] = entry;
        read = next;
        joined = true;
    }
    if (read < count) {
        // Stopped early: keep the entries not yet looked at.
        std::memmove(items + write, items + read, (count - read) * sizeof(IniNamed*));
        write += count - read;
    }
    list->count = write;
    // Joining changes both names and positions, which makes the old index useless.
    if (joined) IndexRebuild(&section->index, list, EntryCompare(ini));
    return result;
}

}  // namespace

// ---- Search callbacks

int IniCompareISectionToName(const void* item, const void* key) noexcept {
    return CompareNames(SlotItem(item), static_cast<const IniName*>(key), true);
}
int IniCompareSectionToName(const void* item, const void* key) noexcept {
    return CompareNames(SlotItem(item), static_cast<const IniName*>(key), false);
}
int IniCompareIEntryToName(const void* item, const void* key) noexcept {
    return CompareNames(SlotItem(item), static_cast<const IniName*>(key), true);
}
int IniCompareEntryToName(const void* item, const void* key) noexcept {
    return CompareNames(SlotItem(item), static_cast<const IniName*>(key), false);
}

// ---- Line reader

int32_t LineFileReadFromFile(IniLineReader* reader) noexcept {
    // A result of 0 tells IniReadLine that the input has ended. On an error the bytes that did
    // arrive are discarded.
    const size_t n = std::fread(reader->buffer, 1, k_IniReadBufferSize, reader->file);
    if (std::ferror(reader->file)) return IniStatus_ReadError;
    return static_cast<int32_t>(n);
}

int32_t IniReadLine(IniLineReader* reader, char* line, size_t capacity, size_t* length) noexcept {
    // The length goes in and out: 0 starts a new line, and the value returned with k_IniLineFull
    // continues the same line in a larger buffer.
    size_t used = *length;
    // Only the first byte of a new line can be the second half of a CR LF or LF CR pair; a
    // line end that follows a partial line always ends that line.
    bool mayPair = used == 0 && reader->previousEnd >= 0;
    for (;;) {
        if (reader->left == 0) {
            const int32_t n = reader->read(reader);
            if (n < 0) {
                *length = used;
                return n;
            }
            if (n == 0) {
                *length = used;
                // A last line without a line end still counts as a line; the following call then
                // finds nothing and reports the end.
                if (used == 0) return k_IniEndOfFile;
                ++reader->lines;
                return k_IniLineEnded;
            }
            reader->left = static_cast<size_t>(n);
            reader->position = 0;
            reader->bytesRead += static_cast<uint64_t>(n);
        }
        const unsigned char* p = reader->buffer + reader->position;
        if (mayPair) {
            mayPair = false;
            // CR LF is thus one line end, while LF LF is two and yields an empty line. As the test
            // follows the refill, a pair split between two buffers is recognised too.
            if (IsLineEnd(*p) && *p != reader->previousEnd) {
                ++reader->position;
                --reader->left;
                continue;
            }
        }
        size_t k = 0;
        while (k < reader->left && !IsLineEnd(p[k])) ++k;
        // One byte is held back for the 0 the caller appends: a capacity of 8 takes 7 characters.
        const size_t room = capacity - 1 - used;
        const size_t take = k < room ? k : room;
        std::memcpy(line + used, p, take);
        used += take;
        reader->position += take;
        reader->left -= take;
        // The rest of the line stays in the buffer, as the position moved only past what was
        // copied.
        if (take < k) {
            *length = used;
            return k_IniLineFull;
        }
        // With nothing left the line runs on into the next buffer, so the loop refills instead of
        // ending it.
        if (reader->left != 0) {  // p[k] ends the line
            reader->previousEnd = p[k];
            ++reader->position;
            --reader->left;
            ++reader->lines;
            *length = used;
            return k_IniLineEnded;
        }
    }
}

// ---- Parser and stream

int32_t IniReadFromInputFunction(IniStructForwardReferenceTag* ini, IniLineReader* reader) noexcept {
    RemoveSections(ini);
    size_t capacity = k_IniFirstLineSize;
    char* line = static_cast<char*>(std::malloc(capacity));
    if (line == nullptr) return IniStatus_OutOfMemory;
    IniSection* current = nullptr;
    int32_t result = 0;
    for (;;) {
        size_t length = 0;
        int32_t rc;
        for (;;) {
            rc = IniReadLine(reader, line, capacity, &length);
            if (rc != k_IniLineFull) break;
            // The result goes to a second pointer because a failed realloc leaves the old line
            // buffer allocated, and it is still freed below.
            char* bigger =
                capacity > SIZE_MAX / 2 ? nullptr : static_cast<char*>(std::realloc(line, capacity * 2));
            if (bigger == nullptr) {
                rc = IniStatus_OutOfMemory;
                break;
            }
            line = bigger;
            capacity *= 2;
        }
        if (rc == k_IniEndOfFile) break;
        if (rc < 0) {
            result = rc;
            break;
        }
        line[length] = '\0';
        // IniReadLine has already counted this line, so the number passed on is 1-based.
        rc = ParseLine(ini, line, length, reader->lines, &current);
        if (rc < 0) {
            result = rc;
            break;
        }
    }
    std::free(line);
    // Joining waits for the end of the input, since with merging a later header can reopen a
    // section and add to it. After an error it is skipped, and the sections read so far stay held.
    for (uint32_t p = 1; result == 0 && p <= ini->sections->count; ++p) {
        result = JoinContinuationEntries(ini, static_cast<IniSection*>(NamedAt(ini->sections, p)));
    }
    return result;
}

int32_t IniReadStream(IniStructForwardReferenceTag* ini, FILE* file) noexcept {
    if (ini == nullptr || file == nullptr) return IniStatus_FileNotFound;
    RemoveSections(ini);
    unsigned char head[4] = {0, 0, 0, 0};
    const size_t n = std::fread(head, 1, sizeof head, file);
    if (std::ferror(file)) return IniStatus_ReadError;
    // The byte counts keep the zeros of a short file from passing as a mark. FF FE 00 00 would
    // also meet the two-byte test below, but 00 00 FE FF is caught only here.
    if (n == 4 && ((head[0] == 0xFF && head[1] == 0xFE && head[2] == 0 && head[3] == 0) ||
                   (head[0] == 0 && head[1] == 0 && head[2] == 0xFE && head[3] == 0xFF))) {
        return IniStatus_UnicodeFile;
    }
    if (n >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) {
        return IniStatus_UnicodeFile;
    }
    // Left in place, the UTF-8 mark would become part of the first line and hide a '[' at its
    // start.
    const long start = (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) ? 3 : 0;
    // The seek also gives back the bytes read for the check, so the stream must be seekable.
    const int seek = std::fseek(file, start, SEEK_SET);
    if (seek != 0) return seek < 0 ? seek : IniStatus_SeekFailed;

    IniLineReader reader{};
    reader.file = file;
    reader.read = LineFileReadFromFile;
    reader.buffer = static_cast<unsigned char*>(std::malloc(k_IniReadBufferSize));
    // No line end has been seen yet, and -1 keeps the first byte from being taken as the second
    // half of a pair.
    reader.previousEnd = -1;
    if (reader.buffer == nullptr) return IniStatus_OutOfMemory;
    const int32_t result = IniReadFromInputFunction(ini, &reader);
    std::free(reader.buffer);
    return result;
}

bool IniParseLineSuffix(const char* name, size_t length, size_t* baseLength, int32_t* number) noexcept {
    static const char k_suffix[] = " Line";
    constexpr size_t k_suffixLength = sizeof k_suffix - 1;
    if (name == nullptr || length <= k_suffixLength) return false;
    size_t at = 0;
    for (;; ++at) {
        if (at + k_suffixLength > length) return false;
        // The first " Line" decides: "Path Line12" gives the base length 4 and the number 12, but
        // "A Line B Line2" fails because digits must follow the first one up to the end.
        if (std::memcmp(name + at, k_suffix, k_suffixLength) == 0) break;
    }
    size_t i = at + k_suffixLength;
    if (i == length) return false;
    uint32_t value = 0;
    for (; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!IsDigit(c)) return false;
        const uint32_t digit = c - '0';
        // The test comes before the multiplication, so 2147483647 is accepted and 2147483648
        // refused: with the last digit 8 the bound is 214748363, below the 214748364 already read.
        if (value > (0x7FFFFFFFu - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *baseLength = at;
    *number = static_cast<int32_t>(value);
    return true;
}

// ---- The interface

IniStructForwardReferenceTag* IniNew(int32_t reserved) noexcept {
    if (reserved != 0) return nullptr;
    IniStructForwardReferenceTag* ini =
        static_cast<IniStructForwardReferenceTag*>(std::calloc(1, sizeof(IniStructForwardReferenceTag)));
    if (ini == nullptr) return nullptr;
    ini->sections = ListCreate(sizeof(IniNamed*), k_IniListGrowthStep);
    if (ini->sections == nullptr) {
        std::free(ini);
        return nullptr;
    }
    ini->merge = 1;
    ini->caseSensitive = 0;
    ini->options = IniOption_RemoveDoubleQuotes;
    return ini;
}

void IniDispose(IniStructForwardReferenceTag* ini) noexcept {
    if (ini == nullptr) return;
    // The sections have to go first, as they are reached through the list freed next.
    RemoveSections(ini);
    ListDestroy(ini->sections);
    std::free(ini);
}

int32_t IniReadFile(IniStructForwardReferenceTag* ini, const char* path) noexcept {
    if (ini == nullptr) return IniStatus_FileNotFound;
    // The content is replaced whatever happens: a failed read leaves no stale sections.
    RemoveSections(ini);
    if (path == nullptr) return IniStatus_FileNotFound;
    std::string host;
    try {
        // An exception that left this noexcept function would end the process, so it becomes a
        // status.
        host = zr::platform::MapControllerPath(path);
    } catch (...) {
        return IniStatus_OutOfMemory;
    }
    FILE* file = std::fopen(host.c_str(), "rb");
    if (file == nullptr) {
        struct stat status;
        // A path that stat can find but fopen cannot open is reported as an open failure, not as a
        // missing file.
        return ::stat(host.c_str(), &status) == 0 ? IniStatus_OpenFailed : IniStatus_FileNotFound;
    }
    struct stat status;
    // fstat asks about the open file itself, so the time belongs to the content being read even if
    // the path is replaced meanwhile. A time that cannot be had is stored as 0.
    const uint32_t stamp = ::fstat(fileno(file), &status) == 0 ? static_cast<uint32_t>(status.st_mtime) : 0;
    const int32_t result = IniReadStream(ini, file);
    // A negative result leaves path and stamp as an earlier read set them, although the sections
    // are already replaced.
    if (result >= 0) {
        // The stored copy is shortened to the field; nothing reads it back as a path.
        const size_t length = std::strlen(path);
        const size_t kept = length < sizeof ini->path ? length : sizeof ini->path - 1;
        std::memcpy(ini->path, path, kept);
        ini->path[kept] = '\0';
        ini->stamp = stamp;
    }
    std::fclose(file);
    return result;
}

int32_t IniGetNumSections(const IniStructForwardReferenceTag* ini) noexcept {
    if (ini == nullptr) return 0;
    return static_cast<int32_t>(ini->sections->count);
}

int32_t IniGetSectionName(IniStructForwardReferenceTag* ini, int32_t index, const char** name) noexcept {
    if (name != nullptr) *name = nullptr;
    if (ini == nullptr || name == nullptr || index < 1 ||
        static_cast<uint32_t>(index) > ini->sections->count) {
        return 0;
    }
    IniSection* section = static_cast<IniSection*>(NamedAt(ini->sections, static_cast<uint32_t>(index)));
    // A client that lists sections usually asks for their values next; remembering this one spares
    // LookupSection the search.
    ini->lastFound = section;
    *name = section->name;
    return 1;
}

int32_t IniGetStringPointer(IniStructForwardReferenceTag* ini, const char* section, const char* key,
                            const char** value) noexcept {
    if (value != nullptr) *value = nullptr;
    if (ini == nullptr || section == nullptr || key == nullptr || value == nullptr) return 0;
    IniSection* found = LookupSection(ini, section);
    if (found == nullptr) return 0;
    IniEntry* entry = FindEntry(ini, found, MakeName(ini, key, key + std::strlen(key)));
    if (entry == nullptr) return 0;
    *value = entry->value;
    return 1;
}

int32_t IniGetUnsignedInt(IniStructForwardReferenceTag* ini, const char* section, const char* key,
                          uint32_t* value) noexcept {
    const char* text = nullptr;
    // The caller's number is written only on success, so a default put there beforehand survives a
    // missing or malformed value.
    if (value == nullptr || IniGetStringPointer(ini, section, key, &text) != 1) return 0;
    const unsigned char* p = Bytes(text);
    while (*p != 0 && IsBlank(*p)) ++p;
    if (*p == 0) return 0;  // a blank value reads as missing
    if (*p == '-') return IniStatus_NotUnsigned;
    // "+5" reads as 5, while "+" alone and "+ 5" fail the digit test that follows.
    if (*p == '+') ++p;
    if (!IsDigit(*p)) return IniStatus_NotUnsigned;
    // A 32-bit check whatever the width of the host's long.
    uint32_t result = 0;
    for (; IsDigit(*p); ++p) {
        const uint32_t digit = static_cast<uint32_t>(*p - '0');
        // The largest 32-bit value is 4294967295, that is 429496729 * 10 + 5: a last digit 5 still
        // fits and 6 does not.
        if (result > 429496729u || (result == 429496729u && digit >= 6)) return IniStatus_NotUnsigned;
        result = result * 10 + digit;
    }
    while (*p != 0 && IsBlank(*p)) ++p;
    // Blanks may follow the digits but nothing else, so "12x" and "0x10" are refused.
    if (*p != 0) return IniStatus_NotUnsigned;
    *value = result;
    return 1;
}
