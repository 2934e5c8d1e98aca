// Unsigned settings through the INI file manager: default names, missing files and values.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kel/osdep/INIFileManager.h"
#include "platform/ControllerRoot.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

// Creates missing parent directories and writes the bytes unchanged, since binary mode does no
// newline translation. An existing file is replaced. The stream closes on return, so the content
// is complete before a manager opens the file.
void WriteFile(const char* controllerPath, const std::string& bytes) {
    const std::filesystem::path host = platform::MapControllerPath(controllerPath);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(INIFileManager, ReadsUnsignedValuesWithDefaultNames) {
    // Both sections hold the same two key names with different values, so an answer shows where it
    // came from: 25 and 6 exist only under Shared, 7 and 5 only under Orvantic. The blanks around
    // one equals sign must not matter.
    WriteFile("/zr-rt.ini",
              "[Shared]\nLocalAdapterCacheTimeoutSeconds = 25\nDefault=6\nText=ten\nNegative=-1\n"
              "[Orvantic]\nDefault=5\nLocalAdapterCacheTimeoutSeconds=7\n");
    INIFileManager ini("/zr-rt.ini", "Shared");
    struct Lookup {
        const char* section;
        const char* key;
        bool read;
        uint32_t value;
    };
    // The second row shows that section and key match without regard to case. Text that is not a
    // number, a negative number and a missing name all count as not read.
    const Lookup lookups[] = {
        {"Shared", "LocalAdapterCacheTimeoutSeconds", true, 25},
        {"shared", "localadaptercachetimeoutseconds", true, 25},
        {"Shared", "", true, 6},
        {"", "", true, 5},
        {"", "LocalAdapterCacheTimeoutSeconds", true, 7},
        {"Shared", "Text", false, 0},
        {"Shared", "Negative", false, 0},
        {"Shared", "Missing", false, 0},
        {"Missing", "Default", false, 0},
    };
    for (const Lookup& l : lookups) {
        // 10 occurs nowhere in the file, so finding it afterwards proves that a failed read leaves
        // the caller's variable alone. Callers can preset a default this way.
        uint32_t value = 10;
        EXPECT_EQ(ini.getUnsigned(l.section, l.key, value), l.read) << l.section << "/" << l.key;
        EXPECT_EQ(value, l.read ? l.value : 10u) << l.section << "/" << l.key;
    }
    EXPECT_STREQ(INIFileManager::k_defaultSectionName.c_str(), "Orvantic");
    EXPECT_STREQ(INIFileManager::k_defaultKeyName.c_str(), "Default");
}

TEST(INIFileManager, AFileThatCannotBeReadAnswersNothing) {
    // The explicit length of 8 is needed because the bytes contain NULs; without it the string
    // would end after the bracket, at three bytes. FF FE is the UTF-16 little-endian byte order
    // mark.
    WriteFile("/c/utf16.ini", std::string("\xFF\xFE[\0S\0]\0", 8));
    for (const char* path : {"/c/none.ini", "/c/utf16.ini", ""}) {
        // Nothing catches here, so construction must succeed even when the file is absent or
        // unusable; the problem shows only as false from the reads.
        INIFileManager ini(path, "Shared");
        uint32_t value = 10;
        EXPECT_FALSE(ini.getUnsigned("Shared", "LocalAdapterCacheTimeoutSeconds", value)) << path;
        EXPECT_FALSE(ini.getUnsigned("", "", value)) << path;
        EXPECT_EQ(value, 10u);
    }
}

TEST(INIFileManager, ReadsTheFileOnceAtConstruction) {
    WriteFile("/zr-rt.ini", "[Shared]\nKey=1\n");
    INIFileManager ini("/zr-rt.ini", "Shared");
    // The rewrite comes after construction, so still reading 1 shows that the manager serves the
    // content it loaded then. Seeing a changed file takes a new manager.
    WriteFile("/zr-rt.ini", "[Shared]\nKey=2\n");
    uint32_t value = 0;
    EXPECT_TRUE(ini.getUnsigned("Shared", "Key", value));
    EXPECT_EQ(value, 1u);
    std::filesystem::remove(platform::MapControllerPath("/zr-rt.ini"));
    EXPECT_TRUE(ini.getUnsigned("Shared", "Key", value));
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
