// The expert manager with real plug-in modules: the loading contract and its failures, the
// selection modes with cold and warm caches, finalisation, the INI rules, nested creation,
// diagnostics start-up, the default locale, the statistics export, and managers created and
// released from many threads.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ExpertManagerSupport.h"
#include "ExpertProbe.h"
#include "experts/ExpertManager.h"
#include "platform/DiskSpaceTesting.h"
#include "platform/SymbolTable.h"
#include "platform/SymbolTableTesting.h"
#include "trace/vqTracer.h"
#include "vqSysDiagnostics.h"

namespace zr {
namespace test {
namespace {

using Methods = std::vector<std::string>;

const Methods k_GoodLoad = {
    "Factory",           "Initialize",         "GetProductID", "GetProductDisplayName", "GetProgrammaticName",
    "GetProductVersion", "SetPreferredLocale", "Release"};

Methods Concat(Methods a, const Methods& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ExpertManagerTest : public ::testing::Test {
protected:
    void SetUp() override { InstallFixtures(); }
};

// Counts the modules loaded through the loader entry point.
std::atomic<int> g_moduleLoads{0};
platform::VxLoadLibraryFromPathFunc g_realLoader = nullptr;

platform::ModuleHandle CountingLoader(const char* path, int32_t flags) {
    ++g_moduleLoads;
    return g_realLoader(path, flags);
}

void CountModuleLoads() {
    void* real = nullptr;
    ASSERT_EQ(platform::symFindByName("VxLoadLibraryFromPath", &real, nullptr), platform::k_OK);
    g_realLoader = reinterpret_cast<platform::VxLoadLibraryFromPathFunc>(real);
    platform::DefineSymbolForTesting("VxLoadLibraryFromPath", reinterpret_cast<void*>(&CountingLoader));
}

// Every failure kind of the loading contract at once: each failing record is marked failed
// and never loaded again, the others load, and no factory of a record whose module failed
// is looked up in another module.
TEST_F(ExpertManagerTest, LoadFailuresMarkOnlyTheirRecordAndAreNeverRetried) {
    struct Row {
        Section section;
        bool loads;
        Methods calls;  // what the section's factory and expert receive from the first manager
    };
    const Methods released = {"Release", "Destroyed"};
    const std::vector<Row> rows = {
        {Plugin("alpha", "createAlphaExpert"), true, k_GoodLoad},
        // Module 1 (loaded above) exports these two factories: a record whose own module
        // failed must not reach them.
        {Plugin("missing", "createBetaExpert", "/c/zr-rt/experts/missing.out"), false, {}},
        {Plugin("notamodule", "createGammaExpert", "/c/zr-rt/experts/notamodule.out"), false, {}},
        {Plugin("nofactory", "createNoSuchExpert"), false, {}},
        {Plugin("failing", "createFailingFactory"), false, {"Factory"}},
        {Plugin("junk", "createJunkFactory"), false, {"Factory"}},
        {Plugin("null", "createNullExpert"), false, {"Factory"}},
        {Plugin("initfail", "createInitFailExpert"), false, Concat({"Factory", "Initialize"}, released)},
        {Plugin("infofail", "createInfoFailExpert"), false,
         Concat({"Factory", "Initialize", "GetProductID", "GetProductDisplayName", "GetProgrammaticName",
                 "GetProductVersion", "Finalize"},
                released)},
        {Plugin("throwing", "createThrowingExpert"), false, Concat({"Factory", "Initialize"}, released)},
        {Plugin("delta", "createDeltaExpert", k_Module2), true, k_GoodLoad},
    };
    std::vector<Section> sections;
    for (const Row& row : rows) sections.push_back(row.section);
    WritePluginIni(sections);
    WriteControllerFile("/c/zr-rt/experts/notamodule.out", "this is not a shared object\n");

    {
        ManagerPtr manager;
        ASSERT_EQ(Create(manager, 2), S_OK);
        EXPECT_EQ(LoadedNames(), (std::set<std::string>{"alpha", "delta", "zrsyscfg"}));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.section.name);
            const PluginData* record = RecordOf(row.section.factory);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->m_failed, !row.loads);
            EXPECT_EQ(record->Expert() != nullptr, row.loads);
            EXPECT_EQ(probe::MethodsOf(row.section.factory), row.calls);
        }
        EXPECT_TRUE(probe::MethodsOf("junk").empty()) << "a failing factory's output was used";
        EXPECT_EQ(probe::LiveExperts(), 2);
    }
    EXPECT_EQ(probe::LiveExperts(), 0);

    // A later manager loads the good ones again and leaves every failed record alone.
    probe::Reset();
    {
        ManagerPtr manager;
        ASSERT_EQ(Create(manager, 2), S_OK);
        EXPECT_EQ(LoadedNames(), (std::set<std::string>{"alpha", "delta", "zrsyscfg"}));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.section.name);
            EXPECT_EQ(probe::MethodsOf(row.section.factory), row.loads ? k_GoodLoad : Methods());
        }
    }
    EXPECT_EQ(probe::LiveExperts(), 0);
}

// An exception from SetPreferredLocale, a call made outside any traced wrapper, fails that
// expert's load like any other expert exception; nothing escapes the manager.
TEST_F(ExpertManagerTest, ExceptionFromSetPreferredLocaleFailsOnlyThatExpert) {
    WriteControllerFile(k_DiagnosticsIni, "[zrostra]\nSeverity=1\nTarget=1\n");
    WritePluginIni({Plugin("alpha", "createAlphaExpert"), Plugin("beta", "createBetaExpert"),
                    Plugin("gamma", "createGammaExpert")});
    probe::Configure("createAlphaExpert",
                     [](probe::ExpertConfig& c) { c.throwsIn.insert("SetPreferredLocale"); });
    probe::Configure("createBetaExpert", [](probe::ExpertConfig& c) {
        c.throwsIn.insert("SetPreferredLocale");
        c.throwLong = true;
    });

    {
        ManagerPtr manager;
        ASSERT_EQ(Create(manager, 2), S_OK);
        EXPECT_EQ(LoadedNames(), (std::set<std::string>{"gamma", "zrsyscfg"}));
        for (const char* factory : {"createAlphaExpert", "createBetaExpert"}) {
            SCOPED_TRACE(factory);
            EXPECT_TRUE(RecordOf(factory)->m_failed);
            // Initialized: finalised; the reference the query gave and the factory's one are
            // both given back.
            EXPECT_EQ(probe::MethodsOf(factory), Concat(k_GoodLoad, {"Finalize", "Release", "Destroyed"}));
        }
    }
    EXPECT_EQ(probe::LiveExperts(), 0);
    const std::vector<std::string> lines = TraceLogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "  Caught unexpected exception!"), 2);
}

// With call tracing, loading and finalising are one traced call each; with bit 0x1 alone an
// exception from the expert writes the entry record and the exception line, and no exit
// record.
TEST_F(ExpertManagerTest, LoadingAndFinalisingAreTracedCalls) {
    WriteControllerFile(k_DiagnosticsIni, "[zrostra]\nSeverity=17\n");
    WritePluginIni({Plugin("alpha", "createAlphaExpert")});
    {
        ManagerPtr manager;
        ASSERT_EQ(Create(manager, 2), S_OK);
    }
    const std::string init =
        "Func: HRESULT ExpertManager::InitializeExpert(PluginData&, HRESULT (*)(IvqSysExpert**), OLECHAR**, "
        "OLECHAR**, OLECHAR**, GUID*) Args: ";
    const std::string fini = "Func: HRESULT ExpertManager::FinalizeExpert(PluginData&) Args: ";
    std::vector<std::string> records;
    for (const std::string& line : TraceLogLines()) {
        if (line.rfind("  Thread = 0x", 0) != 0) records.push_back(line);
    }
    ASSERT_EQ(records.size(), 8u);  // alpha and the built-in expert, two calls of two records each
    // The record's name is not known yet at its first load: its module's file name stands in.
    EXPECT_EQ(records[0].rfind("> " + init + "plugin=expertfixture.out factoryFunc=0x", 0), 0u) << records[0];
    EXPECT_EQ(records[1],
              "< " + init +
                  "hr=0 *displayName=Alpha fixture expert *displayVersion=1.0 *programmaticName=alpha "
                  "*productID={7E570001-1234-5678-9ABC-DEF012345678} ");
    EXPECT_EQ(records[4], "> " + fini + "plugin=alpha ");
    EXPECT_EQ(records[5], "< " + fini + "hr=0 ");
}

TEST_F(ExpertManagerTest, ExceptionInInitializeUnderBitOneOnly) {
    WriteControllerFile(k_DiagnosticsIni, "[AllComponents]\nSeverity=1\n");
    WritePluginIni({Plugin("throwing", "createThrowingExpert"), Plugin("alpha", "createAlphaExpert")});
    ManagerPtr manager;
    ASSERT_EQ(Create(manager, 2), S_OK);
    const std::vector<std::string> lines = TraceLogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("> Func: HRESULT ExpertManager::InitializeExpert(", 0), 0u);
    EXPECT_NE(lines[0].find("plugin=expertfixture.out "), std::string::npos);
    EXPECT_EQ(lines[1].rfind("  Thread = 0x", 0), 0u);
    EXPECT_EQ(lines[2], "  Caught unexpected exception!");
}

// The selection of the first manager, with no cache and with a valid cache file for every
// plug-in: the same result and the same selected experts either way.
struct SelectionCase {
    const char* label;
    int32_t mode;
    std::vector<const char*> names;
    HRESULT result;
    std::set<std::string> selected;  // the selected experts loaded afterwards
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.label;
}

const SelectionCase k_SelectionCases[] = {
    {"OneName", 1, {"alpha"}, S_OK, {"alpha"}},
    {"NameAndBuiltIn", 1, {"alpha", "zrsyscfg"}, S_OK, {"alpha", "zrsyscfg"}},
    {"BuiltInOnly", 1, {"zrsyscfg"}, S_OK, {"zrsyscfg"}},
    {"ModeOneUnknownName", 1, {"alpha", "nope"}, vqSysErr_ExpertNotFound, {}},
    {"ModeTwoUnknownName", 2, {"alpha", "nope"}, S_OK, {"alpha"}},
    {"ModeTwoOnlyUnknown", 2, {"nope"}, vqSysErr_ExpertNotFound, {}},
    {"ModeTwoIgnoresCase", 2, {"DELTA"}, S_OK, {"delta"}},
    {"AllButOne", 3, {"alpha"}, S_OK, {"beta", "gamma", "delta", "zrsyscfg"}},
    {"AllButBuiltIn", 3, {"zrsyscfg"}, S_OK, {"alpha", "beta", "gamma", "delta"}},
    {"AllButAll", 3, {"alpha", "beta", "gamma", "delta", "zrsyscfg"}, vqSysErr_ExpertNotFound, {}},
    {"EmptyListModeOne", 1, {}, S_OK, {"alpha", "beta", "gamma", "delta", "zrsyscfg"}},
    {"EmptyListModeThree", 3, {}, S_OK, {"alpha", "beta", "gamma", "delta", "zrsyscfg"}},
};

class ExpertSelection : public ::testing::TestWithParam<std::tuple<SelectionCase, bool>> {
protected:
    void SetUp() override { InstallFixtures(); }
};

TEST_P(ExpertSelection, SameResultColdOrWarm) {
    const SelectionCase& c = std::get<0>(GetParam());
    const bool warm = std::get<1>(GetParam());
    const std::vector<Section> plugins = GoodPlugins();
    WritePluginIni(plugins);
    if (warm) WarmCache(plugins, {"alpha", "beta", "gamma", "delta"});

    Names names;
    for (const char* n : c.names) names.push_back(Wide(n));
    ManagerPtr manager;
    ASSERT_EQ(Create(manager, c.mode, names), c.result);
    if (FAILED(c.result)) {
        EXPECT_EQ(manager.get(), nullptr);
        EXPECT_TRUE(LoadedNames().empty());  // the new manager was destroyed with what it loaded
        EXPECT_EQ(probe::LiveExperts(), 0);
        return;
    }
    std::set<std::string> selected;
    for (const std::string& name : LoadedNames()) {
        if (ExpertManager::IsExpertSelected(static_cast<vqSysFilterMode>(c.mode), names, Wide(name))) {
            selected.insert(name);
        }
    }
    EXPECT_EQ(selected, c.selected);
    if (warm && (c.mode == 1 || c.mode == 2) && !names.empty()) {
        // Known names: only the named experts were loaded.
        for (const Section& plugin : plugins) {
            const bool named = c.selected.count(plugin.name) != 0;
            EXPECT_EQ(probe::CountOf(plugin.factory, "Factory"), named ? 1u : 0u) << plugin.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ExpertSelection,
                         ::testing::Combine(::testing::ValuesIn(k_SelectionCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ExpertSelection::ParamType>& info) {
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) ? "Warm" : "Cold");
                         });

// Cold, the first manager writes a cache file for every expert it learnt the name of; warm, a
// cache file that no longer matches the INI file's time is not used.
TEST_F(ExpertManagerTest, CacheFilesWrittenColdAndIgnoredWhenStale) {
    const std::vector<Section> plugins = GoodPlugins();
    WritePluginIni(plugins);
    WarmCache(plugins, {"alpha", "beta", "gamma", "delta"});
    // The INI file saved again, one second later: every cached name is stale.
    const auto path = std::filesystem::path(testsupport::Host(k_PluginIni));
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(1));
    ManagerPtr manager;
    ASSERT_EQ(Create(manager, 1, NameList({"alpha"})), S_OK);
    for (const Section& plugin : plugins)
        EXPECT_EQ(probe::CountOf(plugin.factory, "Factory"), 1u) << plugin.name;

    kel::osdep::Mutex mutex(PluginCacheFile::k_MutexName);
    for (const char* factory : {"createAlphaExpert", "createDeltaExpert"}) {
        const PluginData* record = RecordOf(factory);
        ASSERT_NE(record, nullptr) << factory;
        kel::WideString cached;
        ASSERT_TRUE(PluginCacheFile::ReadValidName(PluginCacheFile::Directory(), record->CacheRecord(), mutex,
                                                   cached))
            << factory;
        EXPECT_EQ(cached, record->ProgrammaticName());
    }
}

// A cache file is written only when the expert reports a name other than the one its record
// holds: with every name cached, the built-in expert's included, no file is written.
TEST_F(ExpertManagerTest, CacheFilesRewrittenOnlyForANewName) {
    const std::vector<Section> plugins = GoodPlugins();
    WritePluginIni(plugins);
    WarmCache(plugins, {"alpha", "beta", "gamma", "OTHER"});
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& file : CacheFileTimes()) {
        std::filesystem::last_write_time(testsupport::Host("/c/tmp/zrostra/" + file.first), past);
    }
    const auto before = CacheFileTimes();
    ASSERT_EQ(before.size(), 5u);
    ManagerPtr manager;
    ASSERT_EQ(Create(manager, 2), S_OK);
    const auto after = CacheFileTimes();
    ASSERT_EQ(after.size(), 5u);
    for (const auto& file : after) {
        const bool rewritten = file.first.find("createDeltaExpert") != std::string::npos;  // OTHER -> delta
        EXPECT_EQ(file.second != before.at(file.first), rewritten) << file.first;
    }
}

// Experts are finalised in record order, and Finalize only after a successful Initialize;
// a later manager loads the built-in expert again through its own factory.
TEST_F(ExpertManagerTest, FinalisationInRecordOrderAndOnlyAfterInitialize) {
    WritePluginIni({Plugin("gamma", "createGammaExpert"), Plugin("initfail", "createInitFailExpert"),
                    Plugin("alpha", "createAlphaExpert"), Plugin("beta", "createBetaExpert")});
    for (int round = 0; round < 2; ++round) {
        probe::Reset();
        {
            ManagerPtr manager;
            ASSERT_EQ(Create(manager, 2), S_OK);
            EXPECT_EQ(LoadedNames(), (std::set<std::string>{"alpha", "beta", "gamma", "zrsyscfg"}));
        }
        std::vector<std::string> finalized;
        for (const probe::Call& call : probe::Calls()) {
            if (call.method == "Finalize") finalized.push_back(call.expert);
        }
        EXPECT_EQ(finalized,
                  (std::vector<std::string>{"createGammaExpert", "createAlphaExpert", "createBetaExpert"}));
        EXPECT_EQ(probe::LiveExperts(), 0);
        EXPECT_EQ(probe::CountOf("createInitFailExpert", "Finalize"), 0u);
    }
    // One built-in record, last.
    const ExpertManager::PluginList records = ExpertManager::GetExpertList();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_TRUE(records[4]->IsBuiltIn());
}

// A manager that shares the loaded experts reads no file, creates none and loads no module.
TEST_F(ExpertManagerTest, SharingManagerOpensNoFileAndLoadsNoModule) {
    WriteControllerFile(k_DiagnosticsIni, "[zrostra]\nSeverity=1\n");
    WritePluginIni(GoodPlugins());
    CountModuleLoads();
    ManagerPtr first;
    ASSERT_EQ(Create(first, 2), S_OK);
    EXPECT_EQ(g_moduleLoads.load(), 4);  // one load per record

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Every directory under the root, listed before the watches exist (listing opens them).
    std::vector<std::string> directories{platform::ControllerRoot()};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directories[0])) {
        if (entry.is_directory()) directories.push_back(entry.path().string());
    }
    const uint32_t events = IN_OPEN | IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_MOVED_TO;
    for (const std::string& directory : directories) {
        ASSERT_GE(::inotify_add_watch(watch, directory.c_str(), events), 0) << directory;
    }

    ManagerPtr second;
    ManagerPtr third;
    ASSERT_EQ(Create(second, 2), S_OK);
    ASSERT_EQ(Create(third, 1, NameList({"alpha", "zrsyscfg"})), S_OK);
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(third.get(), first.get());

    char buffer[4096];
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    const int error = errno;
    EXPECT_EQ(n, -1) << "file-system events while sharing the manager";
    EXPECT_EQ(error, EAGAIN);
    ::close(watch);
    EXPECT_EQ(g_moduleLoads.load(), 4);  // one load per record
    EXPECT_EQ(probe::CountOf("createAlphaExpert", "Factory"), 1u);
}

// Modules stay loaded for later managers: a second manager loads the experts again without
// loading a module.
TEST_F(ExpertManagerTest, LaterManagerReloadsExpertsFromLoadedModules) {
    WritePluginIni(GoodPlugins());
    CountModuleLoads();
    {
        ManagerPtr manager;
        ASSERT_EQ(Create(manager, 2), S_OK);
    }
    ManagerPtr manager;
    ASSERT_EQ(Create(manager, 2), S_OK);
    EXPECT_EQ(g_moduleLoads.load(), 4);  // one load per record
    EXPECT_EQ(probe::CountOf("createDeltaExpert", "Factory"), 2u);
    EXPECT_EQ(LoadedNames(), (std::set<std::string>{"alpha", "beta", "gamma", "delta", "zrsyscfg"}));
}

// The INI rules, one module lifetime per file.
struct IniCase {
    const char* label;
    std::vector<Section> sections;
    std::vector<std::string> records;  // the factories of the records read
};

void PrintTo(const IniCase& c, std::ostream* os) {
    *os << c.label;
}

const IniCase k_IniCases[] = {
    {"NetCfgSkippedInAnyCase",
     {Plugin("netcfg", "createBetaExpert", "ZRSYSNETCFG.OUT"),
      Plugin("netcfg2", "createGammaExpert", "zrSysNetCfg.out"),
      Plugin("netcfgdir", "createDeltaExpert", "/c/zr-rt/experts/zrSysNetCfg.out"),
      Plugin("alpha", "createAlphaExpert")},
     {"createDeltaExpert", "createAlphaExpert"}},
    {"MissingFactoryEndsReading",
     {Plugin("alpha", "createAlphaExpert"), Plugin("nofactory", ""), Plugin("beta", "createBetaExpert")},
     {"createAlphaExpert"}},
    {"DefaultFactoryNameRefused",
     {Plugin("alpha", "createAlphaExpert"), Plugin("default", "CREATEOSTRAEXPERT"),
      Plugin("beta", "createBetaExpert")},
     {"createAlphaExpert"}},
    {"MissingPathEndsReading",
     {Plugin("alpha", "createAlphaExpert"), Section{"nopath", "", "createGammaExpert"},
      Plugin("beta", "createBetaExpert")},
     {"createAlphaExpert"}},
};

class ExpertIniFile : public ::testing::TestWithParam<IniCase> {
protected:
    void SetUp() override { InstallFixtures(); }
};

TEST_P(ExpertIniFile, Records) {
    WritePluginIni(GetParam().sections);
    ManagerPtr manager;
    ASSERT_EQ(Create(manager, 2), S_OK);
    std::vector<std::string> factories;
    for (const auto& record : ExpertManager::GetExpertList()) {
        if (!record->IsBuiltIn()) factories.push_back(Ascii(record->m_factoryName));
    }
    EXPECT_EQ(factories, GetParam().records);
}

INSTANTIATE_TEST_SUITE_P(Rules, ExpertIniFile, ::testing::ValuesIn(k_IniCases),
                         [](const ::testing::TestParamInfo<IniCase>& info) { return info.param.label; });

// Without a record, every creation fails and reads the file again.
TEST_F(ExpertManagerTest, NoRecordFailsEveryCreationUntilTheFileHasOne) {
    ManagerPtr manager;
    EXPECT_EQ(Create(manager, 2), vqSysErr_ExpertNotFound);
    WritePluginIni({Plugin("netcfg", "createBetaExpert", "zrsysnetcfg.out")});
    EXPECT_EQ(Create(manager, 2), vqSysErr_ExpertNotFound);
    EXPECT_TRUE(ExpertManager::GetExpertList().empty());
    WritePluginIni({Plugin("alpha", "createAlphaExpert")});
    ASSERT_EQ(Create(manager, 2), S_OK);
    EXPECT_EQ(LoadedNames(), (std::set<std::string>{"alpha", "zrsyscfg"}));
}

// An expert that creates a manager inside its Initialize or its Finalize gets E_FAIL; the
// outer creation and destruction go on.
TEST_F(ExpertManagerTest, NestedCreationFails) {
    WritePluginIni({Plugin("nesting", "createNestingExpert"), Plugin("alpha", "createAlphaExpert")});
    std::vector<HRESULT> nested;
    auto createInside = [&nested] {
        ManagerPtr inner;
        nested.push_back(Create(inner, 2));
        EXPECT_EQ(inner.get(), nullptr);
    };
    probe::Configure("createNestingExpert", [&](probe::ExpertConfig& c) {
        c.onInitialize = createInside;
        c.onFinalize = createInside;
    });
    {
        ManagerPtr manager;
        ASSERT_EQ(Create(manager, 2), S_OK);
        EXPECT_EQ(LoadedNames(), (std::set<std::string>{"nesting", "alpha", "zrsyscfg"}));
    }
    EXPECT_EQ(nested, (std::vector<HRESULT>{E_FAIL, E_FAIL}));
    EXPECT_EQ(probe::LiveExperts(), 0);
}

// The diagnostics settings: each key from section "zrostra", else from "AllComponents", else
// its default.
struct DiagnosticsCase {
    const char* label;
    const char* ini;  // null: no file
    uint32_t mask;
    bool logFile;
};

void PrintTo(const DiagnosticsCase& c, std::ostream* os) {
    *os << c.label;
}

const DiagnosticsCase k_DiagnosticsCases[] = {
    {"NoFile", nullptr, 1, true},
    {"OwnSection", "[zrostra]\nSeverity=17\n", 17, true},
    {"AllComponents", "[AllComponents]\nSeverity=3\nTarget=4\n", 3, false},
    {"OwnSectionFirst", "[AllComponents]\nSeverity=2\nTarget=4\n[zrostra]\nSeverity=16\nTarget=5\n", 16,
     true},
    {"NotANumberFallsBack", "[zrostra]\nSeverity=high\n[AllComponents]\nSeverity=2\n", 2, true},
};

class DiagnosticsIni : public ::testing::TestWithParam<DiagnosticsCase> {
protected:
    void SetUp() override { InstallFixtures(); }
};

TEST_P(DiagnosticsIni, Settings) {
    if (GetParam().ini != nullptr) WriteControllerFile(k_DiagnosticsIni, GetParam().ini);
    WritePluginIni({Plugin("alpha", "createAlphaExpert")});
    ManagerPtr manager;
    ASSERT_EQ(Create(manager, 2), S_OK);
    EXPECT_EQ(vqTracer::GetTraceMask(), GetParam().mask);
    EXPECT_TRUE(testsupport::HostIsDirectory(k_LogDirectory));
    const std::string file = vqTracer::GetTraceFileName();
    EXPECT_EQ(!file.empty(), GetParam().logFile);
    if (GetParam().logFile) {
        EXPECT_EQ(file.rfind(std::string(k_LogDirectory) + "/", 0), 0u) << file;
    }
    EXPECT_EQ(ExpertManager::InitializeDiagnosticsByValue(u"/c/tmp/other", 0, 0x13, 1), S_FALSE);
    EXPECT_EQ(vqTracer::GetTraceMask(), GetParam().mask);
}

INSTANTIATE_TEST_SUITE_P(Keys, DiagnosticsIni, ::testing::ValuesIn(k_DiagnosticsCases),
                         [](const ::testing::TestParamInfo<DiagnosticsCase>& info) {
                             return info.param.label;
                         });

std::atomic<int> g_diskQueries{0};
int ThousandBytesFree(int /*fd*/, uint64_t* bytes) {
    ++g_diskQueries;
    *bytes = 1000;
    return 0;
}

// The low-disk threshold reaches the tracer: below it, no log file is created.
TEST_F(ExpertManagerTest, LowDiskThresholdFromTheDiagnosticsIni) {
    platform::testing::SetFreeDiskBytesHook(&ThousandBytesFree);
    WriteControllerFile(k_DiagnosticsIni, "[AllComponents]\nSeverity=17\nLowDiskThreshold=5000\n");
    WritePluginIni({Plugin("alpha", "createAlphaExpert")});
    {
        ManagerPtr manager;
        ASSERT_EQ(Create(manager, 2), S_OK);
    }
    platform::testing::SetFreeDiskBytesHook(nullptr);
    EXPECT_GT(g_diskQueries.load(), 0);
    EXPECT_TRUE(TraceLogLines().empty());
}

// The export decides the settings when it comes first; the manager's INI file then changes
// nothing.
TEST_F(ExpertManagerTest, DiagnosticsExportFirstDecides) {
    EXPECT_EQ(zrsysInitDiagnosticsByValue(u"/c/tmp/mylogs/", 0, 0x2, 4), S_OK);
    EXPECT_EQ(zrsysInitDiagnosticsByValue(u"/c/tmp/mylogs/", 0, 0x11, 1), S_FALSE);
    EXPECT_EQ(vqTracer::GetTraceMask(), 0x2u);
    WriteControllerFile(k_DiagnosticsIni, "[zrostra]\nSeverity=17\nTarget=1\n");
    WritePluginIni({Plugin("alpha", "createAlphaExpert")});
    ManagerPtr manager;
    ASSERT_EQ(Create(manager, 2), S_OK);
    EXPECT_EQ(vqTracer::GetTraceMask(), 0x2u);
    EXPECT_STREQ(vqTracer::GetTraceFileName(), "");
}

// Without a log directory there is no log file; the other targets still work.
TEST_F(ExpertManagerTest, DiagnosticsExportWithoutDirectory) {
    EXPECT_EQ(zrsysInitDiagnosticsByValue(nullptr, 0, 0x1, 1), S_OK);
    EXPECT_EQ(vqTracer::GetTraceMask(), 0x1u);
    EXPECT_STREQ(vqTracer::GetTraceFileName(), "");
}

// The default locale follows the system language, asked once; every expert offering
// IvqSysExpert2 is given it at loading.
struct LocaleCase {
    const char* label;
    const char* language;  // null: unset
    vqSysLocale locale;
};

void PrintTo(const LocaleCase& c, std::ostream* os) {
    *os << c.label;
}

const LocaleCase k_LocaleCases[] = {
    {"Unset", nullptr, vqSysLocale_English},        {"English", "english", vqSysLocale_English},
    {"Japanese", "JAPANESE", vqSysLocale_Japanese}, {"Chinese", "chineses", vqSysLocale_ChineseSimplified},
    {"Other", "german", vqSysLocale_English},
};

class DefaultLocale : public ::testing::TestWithParam<LocaleCase> {
protected:
    void SetUp() override { InstallFixtures(); }
};

TEST_P(DefaultLocale, FromTheSystemLanguageOnce) {
    if (GetParam().language == nullptr) {
        ::unsetenv("ZR_SYSTEM_LANGUAGE");
    } else {
        ::setenv("ZR_SYSTEM_LANGUAGE", GetParam().language, 1);
    }
    WritePluginIni({Plugin("alpha", "createAlphaExpert"), Plugin("beta", "createBetaExpert")});
    probe::Configure("createBetaExpert", [](probe::ExpertConfig& c) { c.offersExpert2 = false; });
    ManagerPtr manager;
    ASSERT_EQ(Create(manager, 2), S_OK);
    std::vector<std::string> given;
    for (const probe::Call& call : probe::Calls()) {
        if (call.method == "SetPreferredLocale") given.push_back(call.expert + "=" + call.detail);
    }
    EXPECT_EQ(given, std::vector<std::string>{"createAlphaExpert=" + std::to_string(GetParam().locale)});
    ::setenv("ZR_SYSTEM_LANGUAGE", "japanese", 1);
    EXPECT_EQ(ExpertManager::GetDefaultLocale(), GetParam().locale);
    ::unsetenv("ZR_SYSTEM_LANGUAGE");
}

INSTANTIATE_TEST_SUITE_P(Languages, DefaultLocale, ::testing::ValuesIn(k_LocaleCases),
                         [](const ::testing::TestParamInfo<LocaleCase>& info) { return info.param.label; });

TEST_F(ExpertManagerTest, StatisticsExport) {
    WritePluginIni({Plugin("alpha", "createAlphaExpert")});
    ManagerPtr manager;
    ASSERT_EQ(Create(manager, 2), S_OK);
    DWORD load = 7;
    DWORD init = 7;
    EXPECT_EQ(zrsysGetExpertStatisticsA("alpha", nullptr, &init), E_POINTER);
    EXPECT_EQ(zrsysGetExpertStatisticsA("alpha", &load, nullptr), E_POINTER);
    EXPECT_EQ(zrsysGetExpertStatisticsA(nullptr, &load, &init), E_POINTER);
    EXPECT_EQ(zrsysGetExpertStatisticsA("nope", &load, &init), vqSysErr_ExpertNotFound);
    EXPECT_EQ(load, 7u);
    EXPECT_EQ(init, 7u);
    ASSERT_EQ(zrsysGetExpertStatisticsA("ALPHA", &load, &init), S_OK);
    EXPECT_EQ(load, RecordOf("createAlphaExpert")->m_loadTime);
    EXPECT_EQ(init, RecordOf("createAlphaExpert")->m_initTime);
    EXPECT_LT(load, 60000u);
    EXPECT_LT(init, 60000u);
    ASSERT_EQ(zrsysGetExpertStatisticsA("zrsyscfg", &load, &init), S_OK);
    EXPECT_EQ(load, 0u);  // no module
    // The statistics stay after the manager is gone.
    manager = ManagerPtr();
    EXPECT_EQ(zrsysGetExpertStatisticsA("alpha", &load, &init), S_OK);
}

// The record lookups of requests: names checked, the named records in the order of the names,
// the loaded records in list order.
TEST_F(ExpertManagerTest, RecordLookups) {
    WritePluginIni({Plugin("alpha", "createAlphaExpert"), Plugin("beta", "createBetaExpert"),
                    Plugin("initfail", "createInitFailExpert")});
    ManagerPtr manager;
    ASSERT_EQ(Create(manager, 2), S_OK);
    auto names = [](const ExpertManager::RecordList& records) {
        std::vector<std::string> n;
        for (const PluginData* r : records) n.push_back(Ascii(r->m_programmaticName));
        return n;
    };
    auto thrown = [](auto call) -> long {
        try {
            call();
        } catch (long e) {
            return e;
        }
        return 0;
    };
    EXPECT_EQ(names(ExpertManager::GetExpertsByName(NameList({"zrsyscfg", "ALPHA", "beta", "alpha"}))),
              (std::vector<std::string>{"zrsyscfg", "alpha", "beta", "alpha"}));
    EXPECT_EQ(names(ExpertManager::GetLoadedExperts(Names())),
              (std::vector<std::string>{"alpha", "beta", "zrsyscfg"}));
    EXPECT_EQ(names(ExpertManager::GetLoadedExperts(NameList({"zrsyscfg", "unknown", "alpha"}))),
              (std::vector<std::string>{"alpha", "zrsyscfg"}));
    EXPECT_EQ(thrown([] {
                  ExpertManager::GetExpertsByName(NameList({"alpha", "unknown"}));
              }),
              vqSysErr_ExpertNotFound);
    EXPECT_EQ(thrown([] { ExpertManager::GetExpertsByName(NameList({"initfail"})); }),
              vqSysErr_ExpertNotFound);
    EXPECT_EQ(thrown([] { ExpertManager::GetLoadedExperts(NameList({"unknown"})); }),
              vqSysErr_ExpertNotFound);
    for (const char16_t* bad : {u"", u"al pha", u"al\u00e9", u"\u007f", u"a\u0080"}) {
        Names list;
        list.push_back(kel::WideString(bad));
        const bool valid = bad[0] == u'\u007f';  // 127 is the last character allowed
        EXPECT_EQ(thrown([&] { ExpertManager::GetLoadedExperts(list); }),
                  valid ? vqSysErr_ExpertNotFound : vqSysErr_InvalidItemUri);
        EXPECT_EQ(thrown([&] { ExpertManager::GetExpertsByName(list); }),
                  valid ? vqSysErr_ExpertNotFound : vqSysErr_InvalidItemUri);
    }
}

// ---------------------------------------------------------------------------------------------
// Concurrency

using Clock = std::chrono::steady_clock;

Names NameVector(const std::vector<const char*>& names) {
    Names list;
    for (const char* n : names) list.push_back(Wide(n));
    return list;
}

// Threads create and release managers with different selections while others walk the
// records as they are appended and loaded; every expert made is finalised and destroyed in
// the end.
TEST(ExpertManagerConcurrency, ThreadsCreateAndReleaseManagers) {
    InstallFixtures();
    std::vector<Section> plugins = GoodPlugins();
    plugins.push_back(Plugin("initfail", "createInitFailExpert"));
    WritePluginIni(plugins);
    const std::vector<std::pair<int32_t, std::vector<const char*>>> selections = {
        {2, {}}, {1, {"alpha"}}, {3, {"beta"}}, {1, {"nope"}}, {2, {"delta", "zrsyscfg"}}};
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::atomic<bool> stop{false};
    std::atomic<int> created{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                for (const auto& record : ExpertManager::GetExpertList()) {
                    EXPECT_LE(record->ProgrammaticName().length(), 8u);
                    (void)record->Expert();
                }
                try {
                    (void)ExpertManager::GetLoadedExperts(Names());
                } catch (long) {
                }
                DWORD load = 0;
                DWORD init = 0;
                (void)zrsysGetExpertStatisticsA("alpha", &load, &init);
                std::this_thread::yield();
            }
        });
    }
    std::vector<std::thread> creators;
    for (int t = 0; t < 6; ++t) {
        creators.emplace_back([&, t] {
            std::mt19937 random(static_cast<uint32_t>(t));
            for (int i = 0; i < 40 && Clock::now() < deadline; ++i) {
                const auto& selection = selections[random() % selections.size()];
                ManagerPtr manager;
                if (SUCCEEDED(Create(manager, selection.first, NameVector(selection.second)))) {
                    ++created;
                    for (PluginData* record : ExpertManager::GetLoadedExperts(Names())) {
                        GUID id{};
                        EXPECT_EQ(record->m_expert->GetProductID(&id), S_OK);
                        EXPECT_FALSE(record->m_programmaticName.empty());
                    }
                }
                if (random() % 2 == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& thread : creators) thread.join();
    stop = true;
    for (auto& thread : readers) thread.join();

    EXPECT_GT(created.load(), 0);
    EXPECT_EQ(probe::LiveExperts(), 0);
    for (const Section& plugin : GoodPlugins()) {
        SCOPED_TRACE(plugin.name);
        EXPECT_EQ(probe::CountOf(plugin.factory, "Factory"), probe::CountOf(plugin.factory, "Destroyed"));
        EXPECT_EQ(probe::CountOf(plugin.factory, "Initialize"), probe::CountOf(plugin.factory, "Finalize"));
    }
    EXPECT_EQ(probe::CountOf("createInitFailExpert", "Factory"), 1u);  // failed once, never again
}

// A shared manager loads further experts while other threads use the ones already loaded:
// they see each record either without its expert or complete.
TEST(ExpertManagerConcurrency, LoadingWhileOthersUseLoadedExperts) {
    InstallFixtures();
    const std::vector<Section> plugins = GoodPlugins();
    WritePluginIni(plugins);
    WarmCache(plugins, {"alpha", "beta", "gamma", "delta"});
    ManagerPtr first;
    ASSERT_EQ(Create(first, 1, NameList({"alpha"})), S_OK);
    ASSERT_EQ(LoadedNames(), std::set<std::string>{"alpha"});

    std::atomic<bool> stop{false};
    std::vector<std::thread> users;
    for (int u = 0; u < 3; ++u) {
        users.emplace_back([&] {
            while (!stop) {
                for (PluginData* record : ExpertManager::GetLoadedExperts(Names())) {
                    GUID id{};
                    EXPECT_EQ(record->m_expert->GetProductID(&id), S_OK);
                    EXPECT_TRUE(id == record->m_productID);
                    EXPECT_FALSE(record->m_displayName.empty());
                    EXPECT_TRUE(record->m_initialized);
                }
                EXPECT_EQ(ExpertManager::GetExpertsByName(NameList({"alpha"})).size(), 1u);
            }
        });
    }
    ManagerPtr second;
    EXPECT_EQ(Create(second, 2), S_OK);
    stop = true;
    for (auto& thread : users) thread.join();
    EXPECT_EQ(LoadedNames(), (std::set<std::string>{"alpha", "beta", "gamma", "delta", "zrsyscfg"}));
}

// While the last release finalises the experts, another thread's creation waits, then builds a
// new manager that loads the experts afresh: it neither shares the dying manager nor takes its
// half-finalised experts.
TEST(ExpertManagerConcurrency, DyingManagerIsNeitherSharedNorReplacedEarly) {
    InstallFixtures();
    WritePluginIni({Plugin("alpha", "createAlphaExpert")});
    std::atomic<bool> finalizing{false};
    probe::Configure("createAlphaExpert", [&](probe::ExpertConfig& c) {
        c.onFinalize = [&finalizing] {
            finalizing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        };
    });
    ManagerPtr first;
    ASSERT_EQ(Create(first, 2), S_OK);
    std::thread releaser([&first] { first = ManagerPtr(); });
    while (!finalizing) std::this_thread::yield();
    ManagerPtr second;
    const HRESULT hr = Create(second, 2);
    releaser.join();
    ASSERT_EQ(hr, S_OK);
    EXPECT_NE(RecordOf("createAlphaExpert")->Expert(), nullptr);
    EXPECT_EQ(probe::LiveExperts(), 1);
    EXPECT_EQ(probe::MethodsOf("createAlphaExpert"),
              Concat(Concat(k_GoodLoad, {"Finalize", "Release", "Destroyed"}), k_GoodLoad));
}

// The plug-and-play fixture expert raises its events from a thread of its own, started when
// it is handed a notification handler and stopped by Finalize, which gives the handler back.
class CountingHandler : public IvqSysFrameworkNotificationHandler {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IvqSysFrameworkNotificationHandler) return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT NotifyEvent(IvqSysExpert* expert, vqSysNotifyEventType reason, IvqSysEnumStringList*) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({expert, static_cast<int32_t>(reason), std::this_thread::get_id()});
        return S_OK;
    }

    struct Event {
        IvqSysExpert* expert;
        int32_t reason;
        std::thread::id thread;
    };
    std::atomic<ULONG> refs{1};
    std::mutex mutex;
    std::vector<Event> events;
};

TEST(ExpertManagerConcurrency, PlugAndPlayExpertRaisesEventsFromItsOwnThread) {
    InstallFixtures();
    WritePluginIni({Plugin("plugplay", "createPlugPlayExpert")});
    probe::Configure("createPlugPlayExpert", [](probe::ExpertConfig& c) {
        c.eventThread = [](const probe::ExpertConfig::EventSource& source) {
            for (int32_t i = 1; i <= 3; ++i) {
                source.handler->NotifyEvent(source.expert, static_cast<vqSysNotifyEventType>(i), nullptr);
            }
            while (!source.stopping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    });
    CountingHandler handler;
    {
        ManagerPtr manager;
        ASSERT_EQ(Create(manager, 2), S_OK);
        IvqSysExpert* expert = RecordOf("createPlugPlayExpert")->Expert();
        ASSERT_NE(expert, nullptr);
        void* plugPlay = nullptr;
        ASSERT_EQ(expert->QueryInterface(IID_IvqSysExpertPlugPlay, &plugPlay), S_OK);
        ASSERT_EQ(static_cast<IvqSysExpertPlugPlay*>(plugPlay)->SetNotificationHandler(&handler), S_OK);
        static_cast<IvqSysExpertPlugPlay*>(plugPlay)->Release();
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(handler.mutex);
                if (handler.events.size() == 3u || Clock::now() > deadline) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(handler.refs.load(), 2u);  // the expert keeps a reference while it reports
    }
    // Finalize stopped the thread and gave the handler back.
    EXPECT_EQ(handler.refs.load(), 1u);
    ASSERT_EQ(handler.events.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(handler.events[i].reason, i + 1);
        EXPECT_NE(handler.events[i].thread, std::this_thread::get_id());
    }
    EXPECT_EQ(probe::LiveExperts(), 0);
}

}  // namespace
}  // namespace test
}  // namespace zr
