// The controller root of a benchmark: a temporary directory named to the library (and to any
// child process) through ZR_CONTROLLER_ROOT, holding copies of the benchmark's expert modules
// and the plug-in INI file that declares them. Removed with everything in it at the end.
#ifndef ZR_BENCH_BENCHROOT_H
#define ZR_BENCH_BENCHROOT_H

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace zr {
namespace bench {

class BenchRoot {
public:
    // `count` modules "<stem>0.out".. from `moduleDir`, declared as sections "<section>0"..
    // with the factories "<factoryStem>0"...
    BenchRoot(const std::string& directoryPrefix, const std::string& moduleDir, const std::string& stem,
              const std::string& section, const std::string& factoryStem, int count)
        : stem_(stem) {
        std::string pattern = (std::filesystem::temp_directory_path() / (directoryPrefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        ::setenv("ZR_CONTROLLER_ROOT", root_.c_str(), 1);
        std::filesystem::create_directories(root_ + "/c/zr-rt/experts");
        std::filesystem::create_directories(root_ + "/c/zr-rt/system");
        std::ofstream ini(root_ + "/c/zr-rt/system/zrostra.ini");
        for (int i = 0; i < count; ++i) {
            std::filesystem::copy_file(moduleDir + "/" + Module(i), ModulePath(i),
                                       std::filesystem::copy_options::overwrite_existing);
            ini << "[" << section << i << "]\nPath=/c/zr-rt/experts/" << Module(i) << "\nExpertFactory=" << factoryStem
                << i << "\n";
        }
    }
    ~BenchRoot() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    BenchRoot(const BenchRoot&) = delete;
    BenchRoot& operator=(const BenchRoot&) = delete;

    const std::string& root() const { return root_; }
    std::string Module(int i) const { return stem_ + std::to_string(i) + ".out"; }
    std::string ModulePath(int i) const { return root_ + "/c/zr-rt/experts/" + Module(i); }

    // Removes the plug-in cache files: the next start is a cold one.
    void ClearCache() const {
        std::error_code ec;
        std::filesystem::remove_all(root_ + "/c/tmp/zrostra", ec);
    }

private:
    std::string stem_;
    std::string root_;
};

}  // namespace bench
}  // namespace zr

#endif  // ZR_BENCH_BENCHROOT_H
