// Unsigned settings from one INI file, read once at construction. An empty section or key
// name stands for the default names "Orvantic" and "Default".
#ifndef ZR_KEL_OSDEP_INIFILEMANAGER_H
#define ZR_KEL_OSDEP_INIFILEMANAGER_H

#include <cstdint>

#include "kel/StringBase.h"

struct IniStructForwardReferenceTag;

namespace zr {
namespace kel {
namespace osdep {

class INIFileManager {
public:
    // Copies the controller path and the section, then reads the file; a file that cannot be
    // read answers no key.
    INIFileManager(const NarrowString& path, const NarrowString& section);
    ~INIFileManager();
    INIFileManager(const INIFileManager&) = delete;
    INIFileManager& operator=(const INIFileManager&) = delete;

    // True, with the value, exactly when the key holds an unsigned decimal 32-bit number;
    // otherwise `value` is left as it was.
    bool getUnsigned(const NarrowString& section, const NarrowString& key, uint32_t& value) const;

    static const NarrowString k_defaultSectionName;  // "Orvantic"
    static const NarrowString k_defaultKeyName;      // "Default"

private:
    void open();
    static const NarrowString& determineSection(const NarrowString& section);
    static const NarrowString& determineKey(const NarrowString& key);

    NarrowString section_;
    NarrowString path_;
    IniStructForwardReferenceTag* ini_;
    bool loaded_;
};

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_INIFILEMANAGER_H
