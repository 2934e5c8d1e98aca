#include "experts/PluginCache.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kel/AutoBuffer.h"
#include "kel/Exception.h"
#include "kel/SafeInteger.h"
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

constexpr size_t k_VersionBytes = 4;
constexpr size_t k_TimeBytes = 16;
// Version, time and block length: the block starts here.
constexpr size_t k_HeadBytes = k_VersionBytes + k_TimeBytes + 4;
// What one read takes of a file: the head and a name of up to 228 bytes, so that a file is
// normally read with a single call.
constexpr size_t k_FirstRead = 256;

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
void EncodeTime(const AbsTime& time, uint8_t* bytes) {
    uint32_t words[4];
    time.GetWords(words);
    for (int i = 0; i < 4; ++i) {
        bytes[4 * i] = static_cast<uint8_t>(words[i] >> 24);
        bytes[4 * i + 1] = static_cast<uint8_t>(words[i] >> 16);
        bytes[4 * i + 2] = static_cast<uint8_t>(words[i] >> 8);
        bytes[4 * i + 3] = static_cast<uint8_t>(words[i]);
    }
}

AbsTime DecodeTime(const uint8_t* bytes) {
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

// mkdir of one directory with the cache directory's mode; false when it failed.
bool MakeDirectory(const WideString& path) {
    try {
        zr::kel::osdep::CreateDirectory(path, PluginCacheFile::k_DirectoryMode);
        return true;
    } catch (const zr::kel::exception::Exception&) {
        return false;
    }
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

PluginCacheFile::DirectoryState PluginCacheFile::PrepareDirectory(const WideString& directory) {
    if (zr::kel::osdep::IsDirectory(directory)) return DirectoryState::k_Existing;
    WideString path(directory);
    zr::kel::osdep::EnsureTrailingSlash(path);
    // Usually only the last component is missing: one mkdir. Made here, the directory holds
    // no file yet.
    if (MakeDirectory(path)) return DirectoryState::k_Created;
    // A parent missing: the parents first, then the directory itself.
    const WideString::size_type parent =
        path.length() < 2 ? WideString::npos : path.rfind(u'/', path.length() - 2);
    if (parent != WideString::npos) {
        try {
            zr::kel::osdep::CreateDirectories(path.substr(0, parent + 1), k_DirectoryMode);
        } catch (const zr::kel::exception::Exception&) {
            return DirectoryState::k_Failed;
        }
        if (MakeDirectory(path)) return DirectoryState::k_Created;
    }
    // Another task or process may have made it meanwhile.
    return zr::kel::osdep::IsDirectory(path) ? DirectoryState::k_Existing : DirectoryState::k_Failed;
}

bool PluginCacheFile::CreateDirectory(const WideString& directory) {
    return PrepareDirectory(directory) != DirectoryState::k_Failed;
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
            // The whole file in one buffer, written with one call: version, time, then the
            // serialised name as one length-prefixed block.
            const zr::kel::size_type block = zr::kel::SerializedSize(record.programmaticName);
            if (block > BinaryFile::k_MaxBlockLength) {
                errno = EINVAL;
                throw zr::kel::osdep::PosixError();
            }
            const zr::kel::size_type total =
                zr::kel::SafeAdd(static_cast<zr::kel::size_type>(k_HeadBytes), block);
            uint8_t small[k_FirstRead];
            AutoBuffer large;
            uint8_t* bytes = small;
            if (total > sizeof small) {
                large.extend(total);
                bytes = large.data();
            }
            zr::kel::WriteLittleEndian(k_Version, bytes);
            EncodeTime(record.iniTime, bytes + k_VersionBytes);
            zr::kel::WriteLittleEndian(block, bytes + k_VersionBytes + k_TimeBytes);
            uint8_t* cursor = bytes + k_HeadBytes;
            zr::kel::Serialize(record.programmaticName, cursor, bytes + total);

            // Written without truncation; never through a link or into anything but a file.
            BinaryFile file(path, BinaryFile::k_Write | BinaryFile::k_Create | BinaryFile::k_RegularOnly);
            WriteOrThrow(file, bytes, total);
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
        // A link, a named pipe or a device in its place counts as a file that cannot be read.
        BinaryFile file(FilePath(directory, record), BinaryFile::k_Read | BinaryFile::k_RegularOnly, 1);
        if (!file.isOpen()) return 0;
        // A regular file, whose size bounds every length read from it.
        struct stat st;
        if (::fstat(file.descriptor(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
        const uint64_t size = static_cast<uint64_t>(st.st_size);

        uint8_t head[k_FirstRead];
        const size_t first = size < sizeof head ? static_cast<size_t>(size) : sizeof head;
        if (file.read(head, static_cast<zr::kel::size_type>(first)) < 0) return 0;
        if (first < k_VersionBytes || zr::kel::ReadLittleEndian(head) != k_Version) return 0;
        // A time cut short, or no whole block length.
        if (first < k_HeadBytes) return 0;
        // The block's length is checked against the bytes the file holds before anything is
        // allocated for it.
        const uint32_t n = zr::kel::ReadLittleEndian(head + k_VersionBytes + k_TimeBytes);
        if (n > BinaryFile::k_MaxBlockLength || n > size - k_HeadBytes) return 0;

        const uint8_t* block = head + k_HeadBytes;
        AutoBuffer rest;
        const size_t have = first - k_HeadBytes;
        if (n > have) {
            rest.extend(n);
            std::memcpy(rest.data(), block, have);
            if (file.read(rest.data() + have, n - static_cast<zr::kel::size_type>(have)) < 0) return 0;
            block = rest.data();
        }
        // The name must lie within the block.
        WideString name;
        const uint8_t* cursor = block;
        zr::kel::Deserialize(name, cursor, block + n);
        record.iniTime = DecodeTime(head + k_VersionBytes);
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
