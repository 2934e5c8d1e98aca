// Fuzz target of plug-in cache reading: any bytes as a cache file. Reading must not crash, leak
// or allocate beyond the file; it answers 0 or 1; a 0 leaves the record as it was; a 1 comes
// only from a file of the current version that holds a whole time and a whole name, and what
// it read writes back and reads again unchanged; a name counts as valid only with the record's
// own INI time.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "experts/PluginCache.h"
#include "kel/osdep/Mutex.h"
#include "platform/ControllerRoot.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

std::string g_root;

void RemoveRoot() {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

// A controller root of its own for the whole run, holding the cache directory.
const zr::kel::WideString& CacheDirectory() {
    static const zr::kel::WideString directory = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zrostra-fuzz-XXXXXX").string();
        Check(::mkdtemp(pattern.data()) != nullptr);
        g_root = pattern;
        ::setenv("ZR_CONTROLLER_ROOT", g_root.c_str(), 1);
        std::atexit(RemoveRoot);
        const zr::kel::WideString d = PluginCacheFile::Directory();
        Check(PluginCacheFile::CreateDirectory(d));
        return d;
    }();
    return directory;
}

PluginCacheRecord Record(const char16_t* factory) {
    PluginCacheRecord r;
    r.modulePath = u"/c/zr-rt/experts/abc.out";
    r.factoryName = factory;
    r.programmaticName = u"sentinel";
    r.iniTime = zr::kel::AbsTime(0x00000000u, 0xD0000000u, 0x12345678u, 0x9ABCDEF0u);
    return r;
}

void WriteHostFile(const zr::kel::WideString& directory, const PluginCacheRecord& r, const uint8_t* data,
                   size_t size) {
    const zr::kel::NarrowString path(PluginCacheFile::FilePath(directory, r));
    const std::string host = zr::platform::MapControllerPath(path.c_str());
    std::FILE* f = std::fopen(host.c_str(), "wb");
    Check(f != nullptr);
    Check(size == 0 || std::fwrite(data, 1, size, f) == size);
    Check(std::fclose(f) == 0);
}

bool SameRecord(const PluginCacheRecord& a, const PluginCacheRecord& b) {
    return a.programmaticName.compare(b.programmaticName) == 0 && a.iniTime == b.iniTime;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zr::kel::WideString& directory = CacheDirectory();
    zr::kel::osdep::Mutex mutex(PluginCacheFile::k_MutexName);

    const PluginCacheRecord original = Record(u"createAbc");
    WriteHostFile(directory, original, data, size);

    PluginCacheRecord read = original;
    const int32_t result = PluginCacheFile::Read(directory, read, mutex);
    Check(result == 0 || result == 1);
    if (result == 0) {
        Check(SameRecord(read, original));
    } else {
        Check(size >= 28 && std::memcmp(data, "\x05\x00\x14\x00", 4) == 0);
        uint32_t words[4];
        read.iniTime.GetWords(words);
        for (int i = 0; i < 4; ++i) {
            const uint8_t* b = data + 4 + 4 * i;
            Check(words[i] ==
                  ((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]));
        }
        // What was read is a record of its own: it writes and reads back unchanged.
        PluginCacheRecord copy = read;
        copy.factoryName = u"createCopy";
        Check(PluginCacheFile::Write(directory, copy, mutex) == 1);
        PluginCacheRecord again = Record(u"createCopy");
        Check(PluginCacheFile::Read(directory, again, mutex) == 1);
        Check(SameRecord(again, copy));
    }

    // The cached name is used only when the file was read and holds the record's own time.
    zr::kel::WideString name(u"unused");
    const bool valid = PluginCacheFile::ReadValidName(directory, original, mutex, name);
    Check(valid == (result == 1 && read.iniTime == original.iniTime));
    if (valid) {
        Check(name.compare(read.programmaticName) == 0);
    } else {
        Check(name.compare(zr::kel::WideString(u"unused")) == 0);
    }
    return 0;
}
