// Helpers of the expert-manager tests: the fixture modules installed under the test's root,
// plug-in INI files, warm cache files, and short views of the records.
#ifndef ZR_TESTS_EXPERTS_EXPERTMANAGERSUPPORT_H
#define ZR_TESTS_EXPERTS_EXPERTMANAGERSUPPORT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ExpertProbe.h"
#include "experts/ExpertManager.h"
#include "experts/PluginCache.h"
#include "kel/osdep/Mutex.h"
#include "tests/support/FileHelpers.h"
#include "tests/support/FixtureModules.h"

namespace zr {
namespace test {

using ManagerPtr = kel::SmartPtr<ExpertManager>;
using Names = ExpertManager::NameList;

constexpr const char* k_Module = "/c/zr-rt/experts/expertfixture.out";
// Declared without ".out": the loader adds it.
constexpr const char* k_Module2 = "/c/zr-rt/experts/expertfixture2";
constexpr const char* k_PluginIni = "/c/zr-rt/system/zrostra.ini";
constexpr const char* k_DiagnosticsIni = "/c/zr-rt/system/zrsysdiag.ini";
constexpr const char* k_LogDirectory = "/c/tmp/zrsyslog";

// One INI section; an empty path or factory leaves that key out.
struct Section {
    std::string name;
    std::string path;
    std::string factory;
};

inline Section Plugin(const std::string& name, const std::string& factory,
                      const std::string& path = k_Module) {
    return Section{name, path, factory};
}

// The four good experts: alpha, beta and gamma in module 1, delta in module 2.
inline std::vector<Section> GoodPlugins() {
    return {Plugin("alpha", "createAlphaExpert"), Plugin("beta", "createBetaExpert"),
            Plugin("gamma", "createGammaExpert"), Plugin("delta", "createDeltaExpert", k_Module2)};
}

inline void WriteControllerFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(testsupport::Host(path)).parent_path());
    testsupport::WriteHostFile(path, text);
}

inline void WritePluginIni(const std::vector<Section>& sections) {
    std::string text = "; plug-ins of the test\n";
    for (const Section& s : sections) {
        text += "[" + s.name + "]\n";
        if (!s.path.empty()) text += "Path = " + s.path + "\n";
        if (!s.factory.empty()) text += "ExpertFactory = \"" + s.factory + "\"\n";
    }
    WriteControllerFile(k_PluginIni, text);
}

// Installs both fixture modules under the root, empties the probe.
inline void InstallFixtures() {
    probe::Reset();
    InstallFixtureModule("expertfixture.out", k_Module);
    InstallFixtureModule("expertfixture2.out", "/c/zr-rt/experts/expertfixture2.out");
}

inline kel::WideString Wide(const std::string& ascii) {
    return kel::WideString(ascii.c_str());
}

inline std::string Ascii(const kel::WideString& text) {
    std::string s;
    for (const char16_t unit : text) s += static_cast<char>(unit);
    return s;
}

inline Names NameList(std::initializer_list<const char*> names) {
    Names list;
    for (const char* n : names) list.push_back(Wide(n));
    return list;
}

inline HRESULT Create(ManagerPtr& manager, int32_t mode, const Names& names = Names()) {
    return ExpertManager::SingletonManager(manager, static_cast<vqSysFilterMode>(mode), names);
}

// The programmatic names of the records that hold an expert.
inline std::set<std::string> LoadedNames() {
    std::set<std::string> names;
    for (const auto& record : ExpertManager::GetExpertList()) {
        if (record->Expert() != nullptr) names.insert(Ascii(record->ProgrammaticName()));
    }
    return names;
}

// The record made from the section naming `factory`; null when there is none.
inline PluginData* RecordOf(const std::string& factory) {
    for (const auto& record : ExpertManager::GetExpertList()) {
        if (record->m_factoryName == Wide(factory).c_str()) return record.get();
    }
    return nullptr;
}

// Writes valid cache files (the INI file's current time) naming each section's expert, and
// the built-in expert's file, as a module lifetime that loaded them all would have left them.
inline void WarmCache(const std::vector<Section>& sections, const std::vector<std::string>& names) {
    const kel::WideString directory = PluginCacheFile::Directory();
    ASSERT_TRUE(PluginCacheFile::CreateDirectory(directory));
    kel::osdep::Mutex mutex(PluginCacheFile::k_MutexName);
    const kel::AbsTime iniTime = kel::osdep::GetFileLastWriteTime(Wide(k_PluginIni));
    ASSERT_NE(iniTime, kel::AbsTime::min);
    for (size_t i = 0; i < sections.size(); ++i) {
        PluginCacheRecord record;
        record.modulePath = Wide(sections[i].path);
        record.factoryName = Wide(sections[i].factory);
        record.programmaticName = Wide(names[i]);
        record.iniTime = iniTime;
        ASSERT_EQ(PluginCacheFile::Write(directory, record, mutex), 1);
    }
    PluginCacheRecord builtIn;
    builtIn.factoryName = ExpertManager::k_BuiltInFactoryName;
    builtIn.programmaticName = ExpertManager::k_BuiltInName;
    ASSERT_EQ(PluginCacheFile::Write(directory, builtIn, mutex), 1);
}

// The cache files and their last-write times.
inline std::map<std::string, std::filesystem::file_time_type> CacheFileTimes() {
    std::map<std::string, std::filesystem::file_time_type> times;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(testsupport::Host("/c/tmp/zrostra"), ec)) {
        times[entry.path().filename().string()] = entry.last_write_time();
    }
    return times;
}

// The lines of the one trace log of this process ("" when none was written).
inline std::vector<std::string> TraceLogLines() {
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(testsupport::Host(k_LogDirectory), ec)) {
        const std::string text =
            testsupport::ReadHostFile(std::string(k_LogDirectory) + "/" + entry.path().filename().string());
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    return lines;
}

}  // namespace test
}  // namespace zr

#endif  // ZR_TESTS_EXPERTS_EXPERTMANAGERSUPPORT_H
