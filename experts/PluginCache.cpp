#include "experts/PluginCache.h"

#include <string>

#include "kel/AutoBuffer.h"
#include "kel/Exception.h"
#include "kel/SerializeToBuffer.h"
#include "kel/osdep/BinaryFile.h"
#include "kel/osdep/Mutex.h"
#include "kel/osdep/OSException.h"
#include "kel/osdep/path.h"
#include "trace/vqTracer.h"

using zr::kel::AbsTime;
using zr::kel::AutoBuffer;
using zr::kel::NarrowString;
using zr::kel::WideString;
using zr::kel::osdep::BinaryFile;
using zr::kel::osdep::Mutex;

const char16_t PluginCacheFile::k_MutexName[] = u"zrostra-cache-mutex";

namespace {

constexpr size_t k_TimeBytes = 16;

// Holds the cache mutex for one scope.
class CacheLock {
public:
    explicit CacheLock(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~CacheLock() { mutex_.unlock(); }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

private:
    Mutex& mutex_;
};

// The four words of the time, most significant first, each most significant byte first.
void EncodeTime(const AbsTime& time, uint8_t (&bytes)[k_TimeBytes]) {
    uint32_t words[4];
    time.GetWords(words);
    for (int i = 0; i < 4; ++i) {
        bytes[4 * i] = static_cast<uint8_t>(words[i] >> 24);
        bytes[4 * i + 1] = static_cast<uint8_t>(words[i] >> 16);
        bytes[4 * i + 2] = static_cast<uint8_t>(words[i] >> 8);
        bytes[4 * i + 3] = static_cast<uint8_t>(words[i]);
    }
}

AbsTime DecodeTime(const uint8_t (&bytes)[k_TimeBytes]) {
    uint32_t words[4];
    for (int i = 0; i < 4; ++i) {
        words[i] = (uint32_t(bytes[4 * i]) << 24) | (uint32_t(bytes[4 * i + 1]) << 16) |
                   (uint32_t(bytes[4 * i + 2]) << 8) | uint32_t(bytes[4 * i + 3]);
    }
    return AbsTime(words[0], words[1], words[2], words[3]);
}

// A failed write of the file is a failure of the operating system, with its errno.
void WriteOrThrow(BinaryFile& file, const void* data, zr::kel::size_type n) {
    if (file.write(data, n) < 0) throw zr::kel::osdep::PosixError();
}

// The text of a path for a trace line; one that the locale cannot narrow reads in UTF-8.
std::string TraceText(const WideString& text) {
    try {
        const NarrowString narrow(text);
        return std::string(narrow.c_str(), narrow.length());
    } catch (const std::exception&) {
        const NarrowString utf8(text, zr::kel::Utf8());
        return std::string(utf8.c_str(), utf8.length());
    }
}

}  // namespace

WideString PluginCacheFile::Directory() {
    WideString directory =
        zr::kel::osdep::CombinePath(zr::kel::osdep::GetTempDirectory(), WideString(u"zrostra"));
    zr::kel::osdep::EnsureTrailingSlash(directory);
    return directory;
}

bool PluginCacheFile::CreateDirectory(const WideString& directory) {
    if (zr::kel::osdep::IsDirectory(directory)) return true;
    WideString path(directory);
    zr::kel::osdep::EnsureTrailingSlash(path);  // the last component is created too
    try {
        zr::kel::osdep::CreateDirectories(path, k_DirectoryMode);
    } catch (const zr::kel::exception::Exception&) {
        return false;
    }
    return zr::kel::osdep::IsDirectory(path);
}

WideString PluginCacheFile::FileName(const PluginCacheRecord& record) {
    WideString name = zr::kel::osdep::GetFileNamePart(record.modulePath);
    name += u"_32_";
    for (const char16_t unit : record.factoryName) {
        if (unit == u'%') {
            name += u"%25";
        } else if (unit == u'/') {
            name += u"%2F";
        } else {
            name.append(1, unit);
        }
    }
    name += u".cache";
    return name;
}

WideString PluginCacheFile::FilePath(const WideString& directory, const PluginCacheRecord& record) {
    return zr::kel::osdep::CombinePath(directory, FileName(record));
}

int32_t PluginCacheFile::Write(const WideString& directory, const PluginCacheRecord& record,
                               Mutex& cacheMutex) {
    const WideString path = FilePath(directory, record);
    bool failed = false;
    std::string what;
    uint32_t code = 0;
    {
        CacheLock lock(cacheMutex);
        try {
            BinaryFile file(path, BinaryFile::k_Write | BinaryFile::k_Create);
            uint8_t version[4];
            zr::kel::WriteLittleEndian(k_Version, version);
            WriteOrThrow(file, version, sizeof version);
            uint8_t time[k_TimeBytes];
            EncodeTime(record.iniTime, time);
            WriteOrThrow(file, time, sizeof time);
            AutoBuffer name;
            zr::kel::SerializeToBuffer(record.programmaticName, name);
            if (file.writeBlock(name.view(), false) < 0) throw zr::kel::osdep::PosixError();
        } catch (const zr::kel::exception::Exception& e) {
            failed = true;
            what = e.what();
            code = static_cast<uint32_t>(e.getErrorCode());
        }
    }
    if (!failed) return 1;
    if ((vqTracer::GetTraceMask() & vqTracer::k_maskPluginCacheError) != 0) {
        const std::string line = "WritePluginCache caught exception " + what + " with code " +
                                 std::to_string(code) + " for file " +
                                 TraceText(zr::kel::osdep::GetFileNamePart(path));
        vqTracer::TraceLine(' ', line.c_str(), true);
    }
    return 0;
}

int32_t PluginCacheFile::Read(const WideString& directory, PluginCacheRecord& record, Mutex& cacheMutex) {
    CacheLock lock(cacheMutex);
    // A cache file is an optimisation only: whatever goes wrong reading it means "no cache".
    try {
        BinaryFile file(FilePath(directory, record), BinaryFile::k_Read, 1);
        if (!file.isOpen()) return 0;
        uint8_t version[4];
        if (file.read(version, sizeof version) != 4 || zr::kel::ReadLittleEndian(version) != k_Version)
            return 0;
        uint8_t time[k_TimeBytes];
        if (file.read(time, sizeof time) != static_cast<int32_t>(sizeof time)) return 0;
        // The block's length is checked against the bytes the file still holds before anything
        // is allocated for it.
        AutoBuffer block;
        if (file.readBlock(block, false) < 0) return 0;
        WideString name;
        zr::kel::DeserializeFromBuffer(name, block);
        record.iniTime = DecodeTime(time);
        record.programmaticName.swap(name);
        return 1;
    } catch (...) {
        return 0;
    }
}

bool PluginCacheFile::ReadValidName(const WideString& directory, const PluginCacheRecord& record,
                                    Mutex& cacheMutex, WideString& name) {
    PluginCacheRecord cached(record);
    if (Read(directory, cached, cacheMutex) != 1 || cached.iniTime != record.iniTime) return false;
    name.swap(cached.programmaticName);
    return true;
}

bool PluginCacheFile::UpdateName(const WideString& directory, PluginCacheRecord& record,
                                 const WideString& reportedName, Mutex& cacheMutex) {
    if (reportedName.compareNoCase(record.programmaticName) == 0) return false;
    record.programmaticName = reportedName;
    Write(directory, record, cacheMutex);
    return true;
}
