// The system's INI reader. A whole file is parsed into an in-memory object that then answers
// lookups by section and key; files are only read, never written. Nothing here throws: every
// function reports through an integer status code, and every text in and out is a
// NUL-terminated byte text.
//
// Syntax: ';' as the first non-blank character makes a comment line; "[" name "]" opens a
// section (text after "]" is ignored); name "=" value makes an entry, split at the first "=".
// Names and values are trimmed of blanks (white space and control characters); names compare
// ignoring the case of ASCII letters; one pair of double quotes enclosing a value is removed.
// An entry with an empty value, a line without "=" and an entry before any section are
// ignored. A repeated section continues the first one and a repeated entry replaces the
// earlier value in place. A run of entries named base " Line" number, starting at number 1,
// becomes one entry named base whose value is the members' values joined. Lines end at CR,
// LF, CR LF, LF CR or NUL and have no length limit. A UTF-8 byte-order mark is skipped; a
// UTF-16 or UTF-32 one rejects the file.
#ifndef ZR_INI_INIREADER_H
#define ZR_INI_INIREADER_H

#include <cstdint>

// The INI object; created by IniNew, owned by its creator, freed by IniDispose.
struct IniStructForwardReferenceTag;

// The results of IniReadFile (and -5022 of IniGetUnsignedInt).
enum IniStatusCode : int32_t {
    IniStatus_Success = 0,
    IniStatus_SeekFailed = -1,   // the file could not be positioned after its byte-order mark
    IniStatus_UnicodeFile = -3,  // the file starts with a UTF-16 or UTF-32 byte-order mark
    IniStatus_OutOfMemory = -12,
    IniStatus_FileNotFound = -22,  // the file does not exist, or no path (or object) was given
    IniStatus_OpenFailed = -5001,  // the file exists but cannot be opened
    IniStatus_ReadError = -5002,
    IniStatus_NotUnsigned = -5022,  // a value is not an unsigned decimal 32-bit number
};

// The option bits of an object. New objects have IniOption_RemoveDoubleQuotes only.
enum IniOptionFlags : uint32_t {
    IniOption_KeepEmptyValues = 1,
    IniOption_RemoveDoubleQuotes = 2,
    IniOption_RemoveSingleQuotes = 4,
};

// A new empty object (repeated sections and entries merge, names ignore case); null when
// `reserved` is not 0 or memory is short.
IniStructForwardReferenceTag* IniNew(int32_t reserved) noexcept;

// Frees the object with all its sections, entries and texts; null is ignored.
void IniDispose(IniStructForwardReferenceTag* ini) noexcept;

// Replaces the object's content by that of the file at the controller path `path`; returns an
// IniStatusCode. After a failure part-way the sections read before it remain.
int32_t IniReadFile(IniStructForwardReferenceTag* ini, const char* path) noexcept;

// The number of sections (0 for a null object).
int32_t IniGetNumSections(const IniStructForwardReferenceTag* ini) noexcept;

// 1 and the name of the section at the 1-based index (which becomes the first one tried by
// the next lookup); 0 and null for an index outside 1 .. count.
int32_t IniGetSectionName(IniStructForwardReferenceTag* ini, int32_t index, const char** name) noexcept;

// 1 and the entry's value, or 0 and null. The text belongs to the object and stays valid until
// the next IniReadFile or IniDispose.
int32_t IniGetStringPointer(IniStructForwardReferenceTag* ini, const char* section, const char* key,
                            const char** value) noexcept;

// 1 and the entry's value as an unsigned 32-bit number; 0 when the entry is missing or its
// value is blank, -5022 when it is not an unsigned decimal number that fits in 32 bits (in
// both cases *value is left unchanged).
int32_t IniGetUnsignedInt(IniStructForwardReferenceTag* ini, const char* section, const char* key,
                          uint32_t* value) noexcept;

#endif  // ZR_INI_INIREADER_H
