// Fuzz target of the INI reader: any bytes as a file. The reader must not crash, leak or
// allocate without bound, must answer a status it knows, and every entry it keeps must be
// found again by its name (the first entry of that name in its section).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ini/IniReader.h"
#include "ini/IniReaderInternal.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

IniNamed* At(IniList* list, uint32_t position) {
    return *static_cast<IniNamed**>(ListItem(list, position));
}

void CheckLookups(IniStructForwardReferenceTag* ini) {
    const int32_t count = IniGetNumSections(ini);
    Check(count >= 0 && static_cast<uint32_t>(count) == ini->sections->count);
    const char* name = nullptr;
    Check(IniGetSectionName(ini, 0, &name) == 0 && name == nullptr);
    Check(IniGetSectionName(ini, count + 1, &name) == 0 && name == nullptr);
    for (int32_t s = 1; s <= count; ++s) {
        Check(IniGetSectionName(ini, s, &name) == 1 && name != nullptr);
        IniSection* section = static_cast<IniSection*>(At(ini->sections, static_cast<uint32_t>(s)));
        Check(name == section->name);
        for (uint32_t e = 1; e <= section->entries->count; ++e) {
            IniEntry* entry = static_cast<IniEntry*>(At(section->entries, e));
            Check(entry->nameLength != 0 && std::strlen(entry->name) == entry->nameLength);
            // The first entry of this section with an equal name is the one a lookup answers.
            const IniName key{entry->name, entry->nameLength, entry->hash};
            IniEntry* first = nullptr;
            for (uint32_t f = 1; f <= e && first == nullptr; ++f) {
                IniNamed* slot = At(section->entries, f);
                if (IniCompareIEntryToName(&slot, &key) == 0) first = static_cast<IniEntry*>(slot);
            }
            Check(first != nullptr);
            const char* value = nullptr;
            // Section names are unique, so looking the section up by name finds this one.
            Check(IniGetStringPointer(ini, section->name, entry->name, &value) == 1);
            Check(value == first->value);
            uint32_t number = 0;
            const int32_t rc = IniGetUnsignedInt(ini, section->name, entry->name, &number);
            Check(rc == 1 || rc == 0 || rc == IniStatus_NotUnsigned);
        }
    }
}

int32_t ReadBytes(IniStructForwardReferenceTag* ini, const uint8_t* data, size_t size) {
    // fmemopen wants a writable buffer of its own.
    char* copy = static_cast<char*>(std::malloc(size + 1));
    if (copy == nullptr) return IniStatus_OutOfMemory;
    if (size != 0) std::memcpy(copy, data, size);
    FILE* file = fmemopen(copy, size, "rb");
    int32_t rc = IniStatus_OutOfMemory;
    if (file != nullptr) {
        rc = IniReadStream(ini, file);
        std::fclose(file);
    }
    std::free(copy);
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IniStructForwardReferenceTag* ini = IniNew(0);
    if (ini == nullptr) return 0;
    for (int round = 0; round < 2; ++round) {  // a second read replaces the first one's content
        const int32_t rc = ReadBytes(ini, data, size);
        Check(rc == 0 || rc == IniStatus_UnicodeFile || rc == IniStatus_OutOfMemory);
        if (rc == IniStatus_UnicodeFile) Check(IniGetNumSections(ini) == 0);
        CheckLookups(ini);
    }
    IniDispose(ini);
    return 0;
}
