// Plug-in cache files: one small file per plug-in record holding the programmatic name its
// expert reported, stamped with the last-write time of the plug-in INI file the record came
// from, so that a selection by name need not load every module. A file counts only while the
// INI file is unchanged.
//
// File name: the file-name part of the module path, "_32_", the factory name, ".cache", in
// the cache directory "/c/tmp/zrostra/". Contents (offsets in bytes):
//   0  u32 little-endian version 0x00140005 (05 00 14 00)
//   4  the INI time: the 128-bit AbsTime as four 32-bit words, most significant word first,
//      each word most significant byte first
//   20 u32 little-endian block length 4 + L
//   24 u32 little-endian L, then the L bytes of the programmatic name in UTF-8
// A file is opened for writing without truncation, so a file that was longer keeps its older
// trailing bytes, which no reader looks at. Every read and write happens under the named mutex
// "zrostra-cache-mutex".
#ifndef ZR_EXPERTS_PLUGINCACHE_H
#define ZR_EXPERTS_PLUGINCACHE_H

#include <cstdint>

#include "kel/AbsTime.h"
#include "kel/StringBase.h"

namespace zr {
namespace kel {
namespace osdep {
class Mutex;
}
}  // namespace kel
}  // namespace zr

// The fields of an expert record that its cache file keeps.
struct PluginCacheRecord {
    zr::kel::WideString modulePath;                    // empty for the built-in expert
    zr::kel::WideString factoryName;                   // "(built-in enumerator)" for the built-in expert
    zr::kel::WideString programmaticName;              // empty while not known
    zr::kel::AbsTime iniTime = zr::kel::AbsTime::min;  // min: never set
};

class PluginCacheFile {
public:
    static constexpr uint32_t k_Version = 0x00140005u;
    static constexpr uint32_t k_DirectoryMode = 0777;
    // The name of the mutex under which every cache file is read and written.
    static const char16_t k_MutexName[];

    // "/c/tmp/" combined with "zrostra", ending in '/'.
    static zr::kel::WideString Directory();
    enum class DirectoryState {
        k_Existing,  // was a directory already (or another task or process made it meanwhile)
        k_Created,   // made by this call: it holds no cache file yet
        k_Failed,    // could not be created; cache files then simply cannot be kept
    };
    // Creates the directory with its parents (mode 0777) unless it is a directory already.
    static DirectoryState PrepareDirectory(const zr::kel::WideString& directory);
    // The same, false when the directory could not be created.
    static bool CreateDirectory(const zr::kel::WideString& directory);

    // The file name of a record: the text after the last '/' of the module path, "_32_", the
    // factory name and ".cache". Within the factory name '%' reads "%25" and '/' reads "%2F",
    // so that no factory name can place the file outside the cache directory and two factory
    // names never share a file.
    static zr::kel::WideString FileName(const PluginCacheRecord& record);
    // The file name combined with the cache directory.
    static zr::kel::WideString FilePath(const zr::kel::WideString& directory,
                                        const PluginCacheRecord& record);

    // Writes the record's version, INI time and programmatic name to its file, creating the
    // file when missing and never truncating it: 1 written, 0 not. A support-library failure
    // of the file (opening, writing) gives 0 and, under trace mask bit 0x2, one trace line
    // "WritePluginCache caught exception <what> with code <code> for file <file name>" with the
    // thread-and-time line, written after the mutex is given back. Other exceptions, and
    // failures building the path, are passed on.
    static int32_t Write(const zr::kel::WideString& directory, const PluginCacheRecord& record,
                         zr::kel::osdep::Mutex& cacheMutex);

    // Reads the record's file: 1 when a file of the current version held a whole time and a
    // whole, valid name, which are then stored in the record; 0 for any failure (missing or
    // unreadable file, no regular file, other version, a file cut short, a block length beyond
    // the file's size, a name running past its block or no valid UTF-8), leaving the record
    // unchanged. Never throws; traces nothing.
    static int32_t Read(const zr::kel::WideString& directory, PluginCacheRecord& record,
                        zr::kel::osdep::Mutex& cacheMutex);

    // The name cached for the record, when its file was read and holds the record's INI time in
    // all 128 bits: true and the name (which may be empty: a name not yet known); otherwise
    // false and `name` unchanged. The record itself is not changed.
    static bool ReadValidName(const zr::kel::WideString& directory, const PluginCacheRecord& record,
                              zr::kel::osdep::Mutex& cacheMutex, zr::kel::WideString& name);

    // After an expert reported its programmatic name: when it differs from the record's,
    // ignoring case, the record takes it and its file is written again (the result of that
    // write is not reported); true then. A name that differs only in letter case leaves the
    // record and the file as they were: false.
    static bool UpdateName(const zr::kel::WideString& directory, PluginCacheRecord& record,
                           const zr::kel::WideString& reportedName, zr::kel::osdep::Mutex& cacheMutex);
};

#endif  // ZR_EXPERTS_PLUGINCACHE_H
