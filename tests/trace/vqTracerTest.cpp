#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "trace/vqTracer.h"

namespace {

enum TestMode : int32_t { k_modeNegative = -1, k_modeThree = 3 };

std::string Text(const vqTracerX& record, unsigned size = 1024) {
    std::vector<char> buffer(size, 'Z');
    const char* result = record.GetStringContentsA(buffer.data(), size);
    EXPECT_EQ(result, buffer.data());
    return std::string(buffer.data());
}

std::string PointerText(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

// One value of each kind, with the text a record gives it.
struct RecordCase {
    const char* what;
    std::vector<vqTracerArg> args;
    std::string expectedArgs;
};

TEST(vqTracerRecord, FormatsEachArgumentKind) {
    static const int32_t negative = -2147483647 - 1;
    static const int32_t hr = static_cast<int32_t>(0x8000FFFFu);
    static const uint32_t big = 0xFFFFFFFFu;
    static const uint32_t count = 1;
    static const TestMode mode = k_modeNegative;
    static const TestMode three = k_modeThree;
    static void* const nullPointer = nullptr;
    static int object = 0;
    static void* const pointer = &object;
    static int (*const function)(int) = [](int x) { return x; };
    static const char16_t* const name = u"x";
    static const char16_t* const nullText = nullptr;
    static char16_t mutableText[] = u"item/0";
    static char16_t* const mutablePointer = mutableText;
    static const char16_t* const wide = u"A\u00E9\u20AC";

    static const zr::kel::WideString progName(u"zrsyscfg"), noName, path(u"/c/zr-rt/experts/sample.out"),
        barePath(u"bare.out");
    static const ExpertName named{&progName, &path};
    static const ExpertName unnamed{&noName, &path};
    static const ExpertName bare{nullptr, &barePath};
    static const ExpertName empty{nullptr, nullptr};

    const std::vector<RecordCase> cases = {
        {"no argument", {}, ""},
        {"signed",
         {{"hr", &hr, &vqTracerStringContents<int32_t>},
          {"min", &negative, &vqTracerStringContents<int32_t>}},
         "hr=-2147418113 min=-2147483648 "},
        {"unsigned",
         {{"count", &count, &vqTracerStringContents<uint32_t>},
          {"max", &big, &vqTracerStringContents<uint32_t>}},
         "count=1 max=4294967295 "},
        {"enumerations as int",
         {{"mode", &mode, &vqTracerStringContents<TestMode>},
          {"m", &three, &vqTracerStringContents<TestMode>}},
         "mode=-1 m=3 "},
        {"pointers",
         {{"p", &pointer, &vqTracerStringContents<void*>},
          {"null", &nullPointer, &vqTracerStringContents<void*>}},
         "p=" + PointerText(&object) + " null=" + PointerText(nullptr) + " "},
        {"function pointer",
         {{"factoryFunc", &function, &vqTracerStringContents<int (*)(int)>}},
         "factoryFunc=" + PointerText(reinterpret_cast<const void*>(function)) + " "},
        {"texts narrowed through the locale",
         {{"name", &name, &vqTracerStringContents<const char16_t*>},
          {"itemName", &mutablePointer, &vqTracerStringContents<char16_t*>},
          {"wide", &wide, &vqTracerStringContents<const char16_t*>},
          {"detailedResult", &nullText, &vqTracerStringContents<const char16_t*>}},
         "name=x itemName=item/0 wide=A\xE9? detailedResult=(NULL) "},
        {"count, handle and name",
         {{"count", &count, &vqTracerStringContents<uint32_t>},
          {"handle", nullptr, &vqTracerStringContents<void*>},
          {"name", &name, &vqTracerStringContents<const char16_t*>}},
         "count=1 handle=(NULL) name=x "},
        {"experts by name, else by module file name",
         {{"plugin", &named, &vqTracerStringContents<ExpertName>},
          {"plugin", &unnamed, &vqTracerStringContents<ExpertName>},
          {"plugin", &bare, &vqTracerStringContents<ExpertName>},
          {"plugin", &empty, &vqTracerStringContents<ExpertName>}},
         "plugin=zrsyscfg plugin=sample.out plugin=bare.out plugin= "},
        {"missing values",
         {{"count", &count, &vqTracerStringContents<uint32_t>},
          {"handle", nullptr, &vqTracerStringContents<void*>},
          {"*out", nullptr, &vqTracerStringContents<int32_t>}},
         "count=1 handle=(NULL) *out=(NULL) "},
    };
    for (const RecordCase& c : cases) {
        const vqTracerX entry('>', "HRESULT X::F(DWORD)", c.args.data(),
                              static_cast<unsigned>(c.args.size()));
        EXPECT_EQ(Text(entry), "Func: HRESULT X::F(DWORD) Args: " + c.expectedArgs) << c.what;
        EXPECT_EQ(entry.kind(), '>');
        EXPECT_EQ(entry.category(), 0x10u);
    }
}

TEST(vqTracerRecord, IsCutToTheBufferSize) {
    const std::string longName(2000, 'n');
    static const uint32_t one = 1;
    const vqTracerArg args[] = {{longName.c_str(), &one, &vqTracerStringContents<uint32_t>}};
    const vqTracerX record('<', "void F()", args);
    const std::string full = "Func: void F() Args: " + longName + "=1 ";

    const std::string cut = Text(record, 1024);
    EXPECT_EQ(cut.size(), 1023u);
    EXPECT_EQ(cut, full.substr(0, 1023));
    EXPECT_EQ(Text(record, 1), "");
    EXPECT_EQ(Text(record, 4096), full);
    EXPECT_EQ(record.GetStringContentsA(nullptr, 10), nullptr);
}

// A locale that groups thousands, as a process's own locale might.
struct GroupingPunct : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(vqTracerRecord, NumbersIgnoreTheProcessLocale) {
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
    static const int32_t value = -1234567;
    static const uint32_t count = 7654321;
    const vqTracerArg args[] = {{"v", &value, &vqTracerStringContents<int32_t>},
                                {"n", &count, &vqTracerStringContents<uint32_t>}};
    const std::string text = Text(vqTracerX('>', "F", args));
    std::locale::global(previous);
    EXPECT_EQ(text, "Func: F Args: v=-1234567 n=7654321 ");
}

}  // namespace
