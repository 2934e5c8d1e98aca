// The INI reader's object layout and its inner steps, shared by the reader, its tests and its
// fuzz target. Clients use IniReader.h only.
#ifndef ZR_INI_INIREADERINTERNAL_H
#define ZR_INI_INIREADERINTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ini/IniList.h"
#include "ini/IniReader.h"

// What sections and entries share at their start: a trimmed name and its hash (over the
// case-folded bytes when names ignore case).
struct IniNamed {
    char* name;
    size_t nameLength;
    uint32_t hash;
};

// An open-addressing table of 1-based list positions (0 = free slot) for the lists that grew
// past a few items; it holds the first position of every distinct name, so a lookup through
// it finds what a walk from position 1 would. slots == null: not built, lookups walk the list.
struct IniNameIndex {
    uint32_t* slots;
    uint32_t mask;  // slot count - 1 (a power of two minus one)
    uint32_t used;
};

struct IniEntry : IniNamed {
    char* value;  // trimmed, enclosing quotes removed
    size_t valueLength;
    uint32_t line;  // the line it came from
    int32_t quote;  // the quote character removed: 34, 39 or 0
};

struct IniSection : IniNamed {
    IniList* entries;  // IniNamed* of IniEntry records, in order of appearance
    IniNameIndex index;
    uint32_t line;  // the line that opened it or last continued it
};

struct IniStructForwardReferenceTag {
    IniList* sections;  // IniNamed* of IniSection records, in order of first appearance
    IniNameIndex sectionIndex;
    IniSection* lastFound;  // the section of the last successful lookup or IniGetSectionName
    int32_t merge;          // 1: a repeated section continues, a repeated entry replaces
    int32_t caseSensitive;  // 0: names compare ignoring case
    uint32_t options;       // IniOptionFlags
    uint32_t firstBadLine;  // number of the first ignored bad line of the last read, 0 none
    char path[256];         // the last file read successfully (shortened to 255 bytes)
    uint32_t stamp;         // that file's modification time, 0 when unknown
};

constexpr size_t k_IniReadBufferSize = 2084;
constexpr size_t k_IniFirstLineSize = 256;

// The line reader: one call of IniReadLine delivers (part of) one line.
struct IniLineReader {
    FILE* file;
    int32_t (*read)(IniLineReader* reader);  // refills buffer: bytes read, 0 at the end, < 0 error
    unsigned char* buffer;                   // k_IniReadBufferSize bytes
    size_t left;                             // bytes not yet consumed
    size_t position;                         // next byte to consume
    uint32_t lines;                          // lines ended so far
    uint64_t bytesRead;
    int32_t previousEnd;  // the byte that ended the previous line, -1 none
};

// IniReadLine results besides the negative status codes.
constexpr int32_t k_IniEndOfFile = 0;
constexpr int32_t k_IniLineEnded = 1;
constexpr int32_t k_IniLineFull = 2;  // the line buffer is full before the end of the line

// The read callback over reader->file (fread): -5002 when the stream's error indicator is set.
int32_t LineFileReadFromFile(IniLineReader* reader) noexcept;

// Appends the next bytes of the current line to line[*length ..] (capacity bytes in all, one
// kept for a terminator) and updates *length. k_IniLineEnded: the line is complete (and
// counted); k_IniLineFull: call again with a bigger buffer to go on with the same line;
// k_IniEndOfFile: no further line; negative: the read callback's failure.
int32_t IniReadLine(IniLineReader* reader, char* line, size_t capacity, size_t* length) noexcept;

// The parser: removes every section, then reads every line through the reader.
int32_t IniReadFromInputFunction(IniStructForwardReferenceTag* ini, IniLineReader* reader) noexcept;

// Reads an open stream from its start: the byte-order-mark check, then the parser.
int32_t IniReadStream(IniStructForwardReferenceTag* ini, FILE* file) noexcept;

// True when `name` is a continuation entry name: it contains " Line" and after the first
// " Line" one or more decimal digits and nothing else, a number up to 2147483647. Gives the
// length of the base name (the text before " Line") and the number.
bool IniParseLineSuffix(const char* name, size_t length, size_t* baseLength, int32_t* number) noexcept;

// The search callbacks: `item` addresses a list slot (an IniNamed* of a section or an entry),
// `key` an IniName. 0 when the names are equal; the I forms ignore ASCII letter case.
struct IniName {
    const char* text;  // trimmed of blanks
    size_t length;
    uint32_t hash;
};
int IniCompareISectionToName(const void* item, const void* key) noexcept;
int IniCompareSectionToName(const void* item, const void* key) noexcept;
int IniCompareIEntryToName(const void* item, const void* key) noexcept;
int IniCompareEntryToName(const void* item, const void* key) noexcept;

#endif  // ZR_INI_INIREADERINTERNAL_H
