// Reading a generated INI file of about 5 MB (sections, entries, continuation runs, quoted
// values, comments and blank lines) and looking up every key, against libinih parsing the same
// file into a std::map and looking up every key it reported.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "ini/IniReader.h"

#ifdef ZR_HAVE_INIH
#include <ini.h>
#endif

namespace {

// With 30 keys and three continuation lines in each of the 3300 sections, the file has 108,900
// name = value lines, but only 102,300 keys once each run is joined.
constexpr int k_sections = 3300;
constexpr int k_keysPerSection = 30;
constexpr const char* k_controllerPath = "/bench.ini";

struct Key {
    std::string section;
    std::string name;
};

struct BenchFile {
    std::string root;
    std::string hostPath;
    size_t bytes = 0;
    // Both lists are filled beside the text they describe, so a change to the generated lines must
    // change them too, or the lookups miss and the run is skipped.
    std::vector<Key> readerKeys;  // the keys as this reader sees them (continuations joined)
    std::vector<Key> rawKeys;     // every name = value line, as libinih sees them
};

// The file lives in a temporary controller root of its own.
const BenchFile& File() {
    // The static local is built by the first call, and later calls return the same object, so the
    // benchmarks and the final removal agree on one directory.
    static const BenchFile file = [] {
        BenchFile f;
        f.root = (std::filesystem::temp_directory_path() / "zrostra-bench-XXXXXX").string();
        // mkdtemp overwrites the six X in place, so f.root holds the real directory name only
        // after this call.
        if (::mkdtemp(f.root.data()) == nullptr) std::abort();
        ::setenv("ZR_CONTROLLER_ROOT", f.root.c_str(), 1);
        f.hostPath = f.root + k_controllerPath;
        std::string text;
        char line[256];
        for (int s = 0; s < k_sections; ++s) {
            const std::string section = "Section" + std::to_string(s);
            std::snprintf(line, sizeof line, "; settings of unit %d\n[%s]\n", s, section.c_str());
            text += line;
            for (int k = 0; k < k_keysPerSection; ++k) {
                const std::string key = "Key" + std::to_string(k);
                // Keys 3, 10, 17 and 24 of each section get the quoted form, the other 26 the
                // plain one.
                if (k % 7 == 3) {
                    std::snprintf(line, sizeof line, "%s = \"quoted value %d of unit %d\"\n", key.c_str(), k,
                                  s);
                } else {
                    std::snprintf(line, sizeof line, "%s = value %d of unit %d with some text\n", key.c_str(),
                                  k * s, s);
                }
                text += line;
                f.readerKeys.push_back({section, key});
                f.rawKeys.push_back({section, key});
            }
            // The reader joins these lines under the single name "Text", while libinih reports
            // "Text Line0001" to "Text Line0003" separately. The raw name puts "000" before the
            // part number, which matches %04d only for one-digit parts.
            for (int part = 1; part <= 3; ++part) {
                std::snprintf(line, sizeof line, "Text Line%04d = part %d of the description of unit %d, \n",
                              part, part, s);
                text += line;
                f.rawKeys.push_back({section, "Text Line000" + std::to_string(part)});
            }
            f.readerKeys.push_back({section, "Text"});
            text += "\n";
        }
        // Binary mode keeps the size on disk equal to text.size(). The stream is closed as the
        // lambda returns, so the text is flushed before a caller can open the file.
        std::ofstream out(f.hostPath, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.good()) std::abort();
        f.bytes = text.size();
        return f;
    }();
    return file;
}

void IniReaderReadAndLookUp(benchmark::State& state) {
    const BenchFile& file = File();
    for (auto _ : state) {
        IniStructForwardReferenceTag* ini = IniNew(0);
        if (IniReadFile(ini, k_controllerPath) != 0) {
            state.SkipWithError("the file was not read");
            IniDispose(ini);
            break;
        }
        size_t found = 0;
        for (const Key& key : file.readerKeys) {
            const char* value = nullptr;
            // The results are summed, and the check after the loop counts each hit as 1.
            found +=
                static_cast<size_t>(IniGetStringPointer(ini, key.section.c_str(), key.name.c_str(), &value));
            benchmark::DoNotOptimize(value);
        }
        // Disposal is inside the timed loop, as is the destruction of the map in the libinih
        // benchmark. It comes before the check so that a miss also releases the reader.
        IniDispose(ini);
        if (found != file.readerKeys.size()) {
            state.SkipWithError("a key was not found");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(IniReaderReadAndLookUp)->Unit(benchmark::kMillisecond);

#ifdef ZR_HAVE_INIH
using Map = std::map<std::string, std::string>;

std::string MapKey(const char* section, const char* name) {
    // The generated names contain no '=', so different pairs give different keys: "Section1" and
    // "Key2" become "Section1=Key2".
    return std::string(section) + '=' + name;
}

int Store(void* user, const char* section, const char* name, const char* value) {
    (*static_cast<Map*>(user))[MapKey(section, name)] = value;
    // Nonzero tells libinih that the entry was accepted; 0 would make ini_parse report an error.
    return 1;
}

void LibinihReadAndLookUp(benchmark::State& state) {
    const BenchFile& file = File();
    std::vector<std::string> keys;
    // The lookup keys are joined before timing starts, so the loop pays only for the strings that
    // Store builds while parsing.
    for (const Key& key : file.rawKeys) keys.push_back(MapKey(key.section.c_str(), key.name.c_str()));
    for (auto _ : state) {
        Map map;
        if (ini_parse(file.hostPath.c_str(), Store, &map) != 0) {
            state.SkipWithError("the file was not read");
            break;
        }
        size_t found = 0;
        for (const std::string& key : keys) {
            auto it = map.find(key);
            found += it != map.end() ? 1 : 0;
            benchmark::DoNotOptimize(it);
        }
        if (found != keys.size()) {
            state.SkipWithError("a key was not found");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(LibinihReadAndLookUp)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Generating the file here keeps that work out of the first benchmark's time, and doing it
    // after the argument check means a rejected command line creates no directory.
    File();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code overload does not throw on a filesystem error, so a failed removal leaves the
    // exit status at 0.
    std::filesystem::remove_all(File().root, ec);
    return 0;
}
