// Plug-in cache files in a shared folder: a link or a named pipe put in place of a cache file
// is neither followed nor waited for. The expert is then loaded to learn its name, and the
// file the link names is left as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "ExpertManagerSupport.h"
#include "ExpertProbe.h"
#include "experts/ExpertManager.h"
#include "experts/PluginCache.h"
#include "tests/support/HostileFiles.h"

namespace zr {
namespace test {
namespace {

using testsupport::Planted;

// The controller paths of the cache files of every section and of the built-in expert.
std::vector<std::string> CachePaths(const std::vector<Section>& sections) {
    std::vector<PluginCacheRecord> records;
    for (const Section& s : sections) {
        PluginCacheRecord record;
        record.modulePath = Wide(s.path);
        record.factoryName = Wide(s.factory);
        records.push_back(record);
    }
    PluginCacheRecord builtIn;
    builtIn.factoryName = ExpertManager::k_BuiltInFactoryName;
    records.push_back(builtIn);
    std::vector<std::string> paths;
    for (const PluginCacheRecord& record : records) {
        paths.push_back(Ascii(PluginCacheFile::FilePath(PluginCacheFile::Directory(), record)));
    }
    return paths;
}

class PluginCacheSharedFolder : public ::testing::TestWithParam<Planted> {
protected:
    void SetUp() override { InstallFixtures(); }
};

TEST_P(PluginCacheSharedFolder, PlantedCacheFileIsNeitherFollowedNorWaitedFor) {
    const Planted kind = GetParam();
    const std::vector<Section> plugins = GoodPlugins();
    WritePluginIni(plugins);
    testsupport::WriteVictim();
    ASSERT_TRUE(PluginCacheFile::CreateDirectory(PluginCacheFile::Directory()));
    const std::vector<std::string> paths = CachePaths(plugins);
    for (const std::string& path : paths) testsupport::Plant(kind, path);

    // The selection by name needs every expert's name: with no cache file to read, each is
    // loaded to learn it, and its cache file is then written (or, here, refused).
    HRESULT hr = E_FAIL;
    std::set<std::string> loaded;
    testsupport::MustReturnWithin(std::chrono::seconds(10), "the expert manager's creation", [&] {
        ManagerPtr manager;
        hr = Create(manager, 1, NameList({"alpha"}));
        loaded = LoadedNames();
    });
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(loaded.count("alpha"), 1u);
    for (const Section& plugin : plugins) {
        EXPECT_EQ(probe::CountOf(plugin.factory, "Factory"), 1u) << plugin.name;
    }
    EXPECT_EQ(testsupport::ReadHostFile(testsupport::k_VictimPath), testsupport::k_VictimContent);
    for (const std::string& path : paths) EXPECT_TRUE(testsupport::StillPlanted(kind, path)) << path;
}

INSTANTIATE_TEST_SUITE_P(Kinds, PluginCacheSharedFolder, ::testing::Values(Planted::Link, Planted::Pipe),
                         [](const ::testing::TestParamInfo<Planted>& info) {
                             return std::string(testsupport::PlantedName(info.param));
                         });

}  // namespace
}  // namespace test
}  // namespace zr
