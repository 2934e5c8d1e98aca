/*
 * Owns one INI reader handle from construction to destruction: open creates it and parses the
 * file, and getUnsigned queries it. A failed allocation or read is not thrown but recorded in
 * loaded_, which lookups test first.
 */
#include "kel/osdep/INIFileManager.h"

#include "ini/IniReader.h"

namespace zr {
namespace kel {
namespace osdep {

const NarrowString INIFileManager::k_defaultSectionName("Orvantic");
const NarrowString INIFileManager::k_defaultKeyName("Default");

INIFileManager::INIFileManager(const NarrowString& path, const NarrowString& section)
    : section_(section), path_(path), ini_(nullptr), loaded_(false) {
    open();
}

INIFileManager::~INIFileManager() {
    IniDispose(ini_);
}

void INIFileManager::open() {
    IniDispose(ini_);
    ini_ = IniNew(0);
    // The null test must come first, so that a failed allocation never reaches the reader.
    loaded_ = ini_ != nullptr && IniReadFile(ini_, path_.c_str()) == IniStatus_Success;
}

bool INIFileManager::getUnsigned(const NarrowString& section, const NarrowString& key,
                                 uint32_t& value) const {
    if (!loaded_) return false;
    // The helpers return references, not copies, so the c_str pointers stay valid through the
    // call.
    return IniGetUnsignedInt(ini_, determineSection(section).c_str(), determineKey(key).c_str(), &value) == 1;
}

const NarrowString& INIFileManager::determineSection(const NarrowString& section) {
    return section.empty() ? k_defaultSectionName : section;
}

const NarrowString& INIFileManager::determineKey(const NarrowString& key) {
    return key.empty() ? k_defaultKeyName : key;
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
