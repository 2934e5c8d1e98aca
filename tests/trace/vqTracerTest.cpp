/*
 * Tests the tracer from the text of a single record up to the log file it writes. The first group
 * formats vqTracerX records built from vqTracerArg arrays, each pairing a name and a value's
 * address with a formatter. The second drives the static vqTracer through Initialize, TraceLine
 * and TraceRecord, then compares the log file and the captured standard streams. Its fixture
 * answers free-space queries from a few global counters, so a test can let the disk run low at a
 * chosen query. The first Initialize settles the log file for the whole process, so the order of
 * calls inside a test matters.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <locale>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kel/StringBase.h"
#include "kel/osdep/path.h"
#include "platform/DiskSpaceTesting.h"
#include "tests/support/FileHelpers.h"
#include "trace/vqTracer.h"

namespace {

// One value is negative so that a formatter printing enumerations as unsigned would be noticed.
enum TestMode : int32_t { k_modeNegative = -1, k_modeThree = 3 };

std::string Text(const vqTracerX& record, unsigned size = 1024) {
    // Filled with 'Z' rather than zeros, so that a missing terminator shows up as extra
    // characters. The size must be at least 1, since the buffer is read back as a string.
    std::vector<char> buffer(size, 'Z');
    const char* result = record.GetStringContentsA(buffer.data(), size);
    EXPECT_EQ(result, buffer.data());
    return std::string(buffer.data());
}

// Addresses differ from run to run and the text of a null pointer is the library's choice, so the
// expected text is made by a stream in the same process.
std::string PointerText(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

// One value of each kind, with the text a record gives it.
struct RecordCase {
    const char* what;
    // Each argument holds only addresses of its name and value, so whatever they point to must
    // outlive the case.
    std::vector<vqTracerArg> args;
    std::string expectedArgs;
};

TEST(vqTracerRecord, FormatsEachArgumentKind) {
    // Written as a difference because 2147483648 does not fit an int, so negating it would not
    // give an int constant.
    static const int32_t negative = -2147483647 - 1;
    // Has the top bit set, so as a signed number it is 2147549183 - 4294967296 = -2147418113, the
    // text expected below.
    static const int32_t hr = static_cast<int32_t>(0x8000FFFFu);
    static const uint32_t big = 0xFFFFFFFFu;
    static const uint32_t count = 1;
    static const TestMode mode = k_modeNegative;
    static const TestMode three = k_modeThree;
    // The argument gets the address of this variable, so the record prints a null pointer value.
    // That differs from an argument whose own address is null, which prints (NULL).
    static void* const nullPointer = nullptr;
    static int object = 0;
    static void* const pointer = &object;
    // The expected text casts this to const void*, because a stream given a function pointer
    // directly would convert it to bool and print 1.
    static int (*const function)(int) = [](int x) { return x; };
    static const char16_t* const name = u"x";
    static const char16_t* const nullText = nullptr;
    static char16_t mutableText[] = u"item/0";
    static char16_t* const mutablePointer = mutableText;
    // The expected bytes show one byte per unit: U+00E9 becomes 0xE9, and U+20AC, which has no
    // such byte, becomes '?'.
    static const char16_t* const wide = u"A\u00E9\u20AC";

    static const zr::kel::WideString progName(u"zrsyscfg"), noName, path(u"/c/zr-rt/experts/sample.out"),
        barePath(u"bare.out");
    // The last two groups of the text come from the byte array: its first two bytes give 92AD and
    // the other six give 030FA7839483.
    static const GUID guid = {0xAC28F8C6, 0xF058, 0x47F0, {0x92, 0xAD, 0x03, 0x0F, 0xA7, 0x83, 0x94, 0x83}};
    // These four cover the fallback: a non-empty name wins, an empty or null name gives way to the
    // last component of the path, and with neither the text is empty.
    static const ExpertName named{&progName, &path};
    static const ExpertName unnamed{&noName, &path};
    static const ExpertName bare{nullptr, &barePath};
    static const ExpertName empty{nullptr, nullptr};

    // Each argument ends with a space, the last one included, which is why every expected text but
    // the empty one has a trailing blank.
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
        {"GUIDs",
         {{"*productID", &guid, &vqTracerStringContents<GUID>}},
         "*productID={AC28F8C6-F058-47F0-92AD-030FA7839483} "},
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
        // The category is the bit that every Initialize call below includes in its mask.
        EXPECT_EQ(entry.category(), 0x10u);
    }
}

TEST(vqTracerRecord, IsCutToTheBufferSize) {
    const std::string longName(2000, 'n');
    static const uint32_t one = 1;
    const vqTracerArg args[] = {{longName.c_str(), &one, &vqTracerStringContents<uint32_t>}};
    const vqTracerX record('<', "void F()", args);
    // 21 characters before the name, 2000 for it and 3 after it make 2024: too long for the
    // 1024-byte buffer, but not for the 4096-byte one.
    const std::string full = "Func: void F() Args: " + longName + "=1 ";

    const std::string cut = Text(record, 1024);
    // One byte of the 1024 goes to the terminator. By the same rule a buffer of size 1 holds the
    // terminator alone and reads as empty.
    EXPECT_EQ(cut.size(), 1023u);
    EXPECT_EQ(cut, full.substr(0, 1023));
    EXPECT_EQ(Text(record, 1), "");
    EXPECT_EQ(Text(record, 4096), full);
    EXPECT_EQ(record.GetStringContentsA(nullptr, 10), nullptr);
}

// A locale that groups thousands, as a process's own locale might.
struct GroupingPunct : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // The string holds the byte value 3, not the digit '3': groups of three digits, repeated, so a
    // stream using this facet would print 7654321 as 7,654,321.
    std::string do_grouping() const override { return "\3"; }
};

TEST(vqTracerRecord, NumbersIgnoreTheProcessLocale) {
    // The locale takes ownership of the new facet. It must be global before the record is
    // formatted, because a stream picks up the global locale when it is constructed.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
    static const int32_t value = -1234567;
    static const uint32_t count = 7654321;
    const vqTracerArg args[] = {{"v", &value, &vqTracerStringContents<int32_t>},
                                {"n", &count, &vqTracerStringContents<uint32_t>}};
    const std::string text = Text(vqTracerX('>', "F", args));
    // Put back before the comparison, so that neither a failure message nor later work runs under
    // the grouping locale.
    std::locale::global(previous);
    EXPECT_EQ(text, "Func: F Args: v=-1234567 n=7654321 ");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lines, targets and the log file. Every test runs in a process of its own, so the tracer's
// statics start fresh in each.

namespace {

using zr::testsupport::Host;

// The log directory the expert manager gives the tracer: "/c/tmp/" and "zrsyslog".
std::string LogDirectory() {
    return zr::kel::NarrowString(zr::kel::osdep::CombinePath(zr::kel::osdep::GetTempDirectory(), u"zrsyslog"))
        .c_str();
}
// Widens char by char without decoding, so it suits ASCII text such as the paths used here.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

void MakeHostDirectory(const std::string& controllerPath) {
    std::error_code ec;
    std::filesystem::create_directories(Host(controllerPath), ec);
    // A fatal failure here leaves this helper but not the calling test. Directories that already
    // exist are no error.
    ASSERT_FALSE(ec) << controllerPath;
}

// Lists subdirectories as well as files, and gives an empty list for a directory that cannot be
// read. Sorted, because directory order is unspecified.
std::vector<std::string> FilesIn(const std::string& controllerPath) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Host(controllerPath), ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Splits at each newline and marks an unfinished last line: "a\nb" gives "a" and "b<no newline>",
// while "a\n" gives just "a". A line cut off in the middle of writing therefore fails a
// comparison.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no newline>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The lines of the tracer's log file (its full controller path is known to the tracer).
std::vector<std::string> LogLines() {
    return Lines(zr::testsupport::ReadHostFile(vqTracer::GetTraceFileName()));
}

// The local time in a strftime format, `offset` seconds from now.
std::string LocalNow(const char* format, int offset = 0) {
    // The module's clock: time() reads a coarser one that may lag a tick behind.
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const time_t now = ts.tv_sec + offset;
    tm parts;
    ::localtime_r(&now, &parts);
    char text[64];
    // The formats used here run from year to second with fixed widths, so comparing two texts as
    // strings orders them by time.
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

// Upper case without padding, which is how the tracer writes thread ids; the process id in the
// file name is padded to eight digits instead.
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

// Captures standard output and standard error around a piece of work.
struct Captured {
    std::string out;
    std::string err;
};
template <class F>
Captured Capture(F f) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Capturing redirects the streams of the whole process and cannot be nested, so f must not
    // call Capture itself, and it must return normally for the streams to be restored.
    f();
    Captured c;
    c.out = ::testing::internal::GetCapturedStdout();
    c.err = ::testing::internal::GetCapturedStderr();
    return c;
}

// The free space the tests report through the platform hook: `g_freeBefore` bytes for the
// first `g_lowAfter` queries, then `g_freeAfter`; a negative value fails the query.
std::atomic<int> g_queries{0};
std::atomic<int> g_lowAfter{std::numeric_limits<int>::max()};
// 1 TiB, more than any threshold used here, so a test that sets nothing has ample space.
std::atomic<int64_t> g_freeBefore{int64_t(1) << 40};
std::atomic<int64_t> g_freeAfter{0};

int FakeFreeBytes(int, uint64_t* bytes) {
    // Counting starts at 1: with g_lowAfter at 4, queries 1 to 4 report g_freeBefore and the fifth
    // reports g_freeAfter.
    const int n = ++g_queries;
    const int64_t v = n <= g_lowAfter ? g_freeBefore.load() : g_freeAfter.load();
    if (v < 0) {
        // Fails in the manner of a system call, with errno set and -1 returned.
        errno = EIO;
        return -1;
    }
    *bytes = static_cast<uint64_t>(v);
    return 0;
}

class vqTracerLines : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook is installed before any test calls Initialize, so the queries counted include
        // the first one. The directory is made here because the tracer does not make it: without
        // it, lines are lost.
        zr::platform::testing::SetFreeDiskBytesHook(&FakeFreeBytes);
        MakeHostDirectory(LogDirectory());
    }
    void TearDown() override { zr::platform::testing::SetFreeDiskBytesHook(nullptr); }

    // The blank kind and the separator after it put two spaces before the text in the log, so
    // Line("first") is read back as "  first". The false leaves out the thread and time line.
    static void Line(const char* text) { vqTracer::TraceLine(' ', text, false); }
};

const char k_lowDiskMessage[] =
    "** Available disk space is below the desired threshold. Aborting tracing. **";

TEST_F(vqTracerLines, NothingIsTracedBeforeInitialize) {
    static const uint32_t one = 1;
    const vqTracerArg args[] = {{"count", &one, &vqTracerStringContents<uint32_t>}};
    const Captured c = Capture([&] {
        vqTracer::TraceRecord(vqTracerX('>', "void F()", args));
        vqTracer::TraceLine(' ', "Caught unexpected exception!", false);
        vqTracer::TraceLine(' ', "cache error", true);
    });
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(vqTracer::GetTraceMask(), 0u);
    EXPECT_STREQ(vqTracer::GetTraceFileName(), "");
    EXPECT_TRUE(FilesIn(LogDirectory()).empty());
    EXPECT_TRUE(FilesIn("/c/tmp").size() == 1u);  // the log directory alone
}

TEST_F(vqTracerLines, RecordsAndMessagesReadAsTheFormatsSay) {
    const std::string before = LocalNow("%Y%m%d %H%M%S");
    // The last argument is the free-space threshold in bytes; 0 turns measuring off.
    vqTracer::Initialize(0x13, vqTracer::k_targetLogFile, Wide(LogDirectory()).c_str(), 0);
    EXPECT_EQ(vqTracer::GetTraceMask(), 0x13u);

    static const uint32_t count = 1;
    static const char16_t* const name = u"x";
    const vqTracerArg entryArgs[] = {{"count", &count, &vqTracerStringContents<uint32_t>},
                                     {"handle", nullptr, &vqTracerStringContents<void*>},
                                     {"name", &name, &vqTracerStringContents<const char16_t*>}};
    static const int32_t hr = static_cast<int32_t>(0x80004005u);
    const vqTracerArg exitArgs[] = {{"hr", &hr, &vqTracerStringContents<int32_t>}};
    const char* const signature =
        "HRESULT SysFrameworkLocal::SearchForItemNames(PluginData*, IvqSysEnumStringList**)";
    vqTracer::TraceRecord(vqTracerX('>', signature, entryArgs));
    vqTracer::TraceLine(' ', "Caught unexpected exception!", false);
    vqTracer::TraceRecord(vqTracerX('<', signature, exitArgs));
    vqTracer::TraceLine(' ', "WritePluginCache caught exception x with code 1 for file a.cache", true);
    const std::string after = LocalNow("%Y%m%d %H%M%S");

    const std::vector<std::string> lines = LogLines();
    // The two records bring a thread and time line each, and so does the message passed with true:
    // 2 + 1 + 2 + 2 = 7 lines. The message passed with false stands alone.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], std::string("> Func: ") + signature + " Args: count=1 handle=(NULL) name=x ");
    EXPECT_EQ(lines[2], "  Caught unexpected exception!");
    // 0x80004005 read as signed: 2147500037 - 4294967296 = -2147467259.
    EXPECT_EQ(lines[3], std::string("< Func: ") + signature + " Args: hr=-2147467259 ");
    EXPECT_EQ(lines[5], "  WritePluginCache caught exception x with code 1 for file a.cache");

    const std::regex threadAndTime("  Thread = 0x([0-9A-F]+), Time = ([0-9]{8} [0-9]{6})\\.[0-9]{3}");
    for (const size_t i : {size_t(1), size_t(4), size_t(6)}) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, threadAndTime)) << lines[i];
        EXPECT_EQ(m[1].str(), Hex(static_cast<uint32_t>(::gettid())));  // no leading zeros
        // The stamp must fall between the times taken before the first line and after the last
        // one. Both ends are inclusive, since all of it may happen within one second.
        EXPECT_LE(before, m[2].str());
        EXPECT_LE(m[2].str(), after);
    }
}

TEST_F(vqTracerLines, LogFileIsNamedFromTheStartTimeAndProcessId) {
    const std::string before = LocalNow("%Y%m%d_%H%M%S");
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, Wide(LogDirectory()).c_str(), 0);
    const std::string after = LocalNow("%Y%m%d_%H%M%S", 1);  // whole seconds are rounded
    EXPECT_TRUE(FilesIn(LogDirectory()).empty()) << "the file is created at its first line";
    Line("first");

    const std::vector<std::string> files = FilesIn(LogDirectory());
    ASSERT_EQ(files.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(files[0], m, std::regex("([0-9]{8}_[0-9]{6})-QMTX-([0-9A-F]{8})\\.log")))
        << files[0];
    EXPECT_LE(before, m[1].str());
    EXPECT_LE(m[1].str(), after);
    char pid[16];
    std::snprintf(pid, sizeof pid, "%08X", static_cast<unsigned>(::getpid()));
    EXPECT_EQ(m[2].str(), pid);
    // The tracer keeps the controller path; only the file system sees the root.
    EXPECT_EQ(vqTracer::GetTraceFileName(), "/c/tmp/zrsyslog/" + files[0]);
    EXPECT_EQ(LogLines(), std::vector<std::string>{"  first"});
}

TEST_F(vqTracerLines, DirectoryEndingInASlashGetsNoSecondOne) {
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, u"/c/tmp/zrsyslog/", 0);
    Line("first");
    const std::vector<std::string> files = FilesIn(LogDirectory());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(vqTracer::GetTraceFileName(), "/c/tmp/zrsyslog/" + files[0]);
}

TEST_F(vqTracerLines, DirectoryEndingInABackslashGetsNoSlash) {
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, u"/c/tmp/zrsyslog\\", 0);
    Line("first");
    // On this file system the backslash is part of the name: the file lands in /c/tmp.
    const std::string name = vqTracer::GetTraceFileName();
    // 16 is the length of the directory with its backslash. The search from position 7, just past
    // "/c/tmp/", then shows that no slash was added.
    ASSERT_EQ(name.compare(0, 16, "/c/tmp/zrsyslog\\"), 0) << name;
    EXPECT_TRUE(zr::testsupport::HostExists(name));
    EXPECT_EQ(name.find('/', 7), std::string::npos);
}

TEST_F(vqTracerLines, DirectoryTooLongForTheNameGivesNoFileOutput) {
    // With 7 + 240 characters of directory, a slash and a file name of 33 characters, the full
    // path would come to 281.
    const std::string longDirectory = "/c/tmp/" + std::string(240, 'd');
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile | vqTracer::k_targetStandardError,
                         Wide(longDirectory).c_str(), 0);
    const Captured c = Capture([] { Line("kept"); });
    // Only the file output is given up; the line still reaches the other target.
    EXPECT_EQ(c.err, "  kept\n");
    EXPECT_STREQ(vqTracer::GetTraceFileName(), "");
}

TEST_F(vqTracerLines, EachTargetBitSendsTheLineToItsOwnPlace) {
    // The file bit has to be set in this first call, since a later call cannot add a file.
    vqTracer::Initialize(0x10, 7, Wide(LogDirectory()).c_str(), 0);
    struct Case {
        uint32_t target;
        bool file, out, err;
    };
    // Bit 1 is the file, bit 2 standard output and bit 4 standard error; the combined rows show
    // that they act independently.
    const Case cases[] = {{0, false, false, false}, {1, true, false, false}, {2, false, true, false},
                          {4, false, false, true},  {6, false, true, true},  {7, true, true, true}};
    size_t fileLines = 0;
    for (const Case& k : cases) {
        // Later calls change the target (and the mask), never the file.
        vqTracer::Initialize(0x10 | k.target, k.target, u"/c/tmp/elsewhere", 0);
        EXPECT_EQ(vqTracer::GetTraceMask(), 0x10u | k.target);
        const std::string text = "target " + std::to_string(k.target);
        const Captured c = Capture([&] { Line(text.c_str()); });
        const std::string line = "  " + text + "\n";
        EXPECT_EQ(c.out, k.out ? line : "") << text;
        EXPECT_EQ(c.err, k.err ? line : "") << text;
        if (k.file) ++fileLines;
        // The file does not exist before its first line, so it is read only from then on. Targets
        // 1 and 7 add a line each; after 2, 4 and 6 the count must still be 1.
        if (fileLines != 0) {
            const std::vector<std::string> lines = LogLines();
            ASSERT_EQ(lines.size(), fileLines) << text;
            if (k.file) {
                EXPECT_EQ(lines.back(), "  " + text);
            }
        }
    }
    EXPECT_EQ(FilesIn(LogDirectory()).size(), 1u);
}

TEST_F(vqTracerLines, FileOutputNeedsBitOneInTheFirstCall) {
    vqTracer::Initialize(0x10, 6, Wide(LogDirectory()).c_str(), 0);
    const Captured c = Capture([] { Line("both"); });
    EXPECT_EQ(c.out, "  both\n");
    EXPECT_EQ(c.err, "  both\n");
    // The file bit comes too late here: with no name settled by the first call, the line goes
    // nowhere.
    vqTracer::Initialize(0x10, 1, Wide(LogDirectory()).c_str(), 0);
    Line("file?");
    EXPECT_TRUE(FilesIn(LogDirectory()).empty());
    EXPECT_STREQ(vqTracer::GetTraceFileName(), "");
}

TEST_F(vqTracerLines, WithoutThresholdNoFreeSpaceIsMeasured) {
    g_freeBefore = 0;  // would stop file output if it were asked
    vqTracer::Initialize(0x10, 1, Wide(LogDirectory()).c_str(), 0);
    Line("one");
    vqTracer::TraceLine('>', "two", true);
    EXPECT_EQ(g_queries.load(), 0);
    // "one" takes a single line and "two" takes two, because its last argument asks for the thread
    // and time line.
    EXPECT_EQ(LogLines().size(), 3u);
}

TEST_F(vqTracerLines, LowDiskAtTheFirstLineCreatesNoFileAndWritesNoMessage) {
    // One byte below the threshold of 1000 used here.
    g_freeBefore = 999;
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile | vqTracer::k_targetStandardError,
                         Wide(LogDirectory()).c_str(), 1000);
    const Captured c = Capture([] {
        Line("one");
        Line("two");
    });
    // The query before opening already finds too little space, so there is no file in which the
    // closing message could stand.
    EXPECT_TRUE(FilesIn(LogDirectory()).empty());
    EXPECT_EQ(c.err, "  one\n  two\n");  // the other targets go on
    EXPECT_EQ(g_queries.load(), 1) << "the condition, once set, is never measured again";
}

TEST_F(vqTracerLines, LowDiskLaterEndsTheFileWithTheMessage) {
    g_freeBefore = 1000;  // exactly the threshold is not below it
    // Query 1 precedes the opening and queries 2 to 4 precede "one" to "three". The fifth, before
    // "four", sees 999, so the message takes that line's place, and "five" causes no query.
    g_lowAfter = 4;
    g_freeAfter = 999;
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile | vqTracer::k_targetStandardOutput,
                         Wide(LogDirectory()).c_str(), 1000);
    const Captured c = Capture([] {
        for (const char* text : {"one", "two", "three", "four", "five"}) Line(text);
    });
    // One query before the file is opened and one before every line written to it.
    EXPECT_EQ(g_queries.load(), 5);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"  one", "  two", "  three", k_lowDiskMessage}));
    EXPECT_EQ(c.out, "  one\n  two\n  three\n  four\n  five\n");

    g_lowAfter = std::numeric_limits<int>::max();  // space again: file output stays off
    Line("six");
    EXPECT_EQ(LogLines().back(), k_lowDiskMessage);
    EXPECT_EQ(FilesIn(LogDirectory()).size(), 1u);
}

TEST_F(vqTracerLines, AFailedMeasurementCountsAsLowDisk) {
    g_freeBefore = -1;
    // The threshold has to be above 0, or the failing query would not be made at all.
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, Wide(LogDirectory()).c_str(), 1);
    Line("one");
    EXPECT_TRUE(FilesIn(LogDirectory()).empty());
}

TEST_F(vqTracerLines, ThresholdsOfTwoGigabytesAndMoreCompareWithTheRealFreeSpace) {
    // Does not fit a signed 32-bit number: read as one it would be negative, and 2 GiB would not
    // count as below it.
    const uint32_t threshold = 0xC0000000u;  // 3 GiB
    // 100 GiB is a multiple of 4 GiB, so cut to 32 bits it would be 0 and stop the file at once.
    // Queries 1 and 2 see it, for the opening and for "one"; "two" meets the 2 GiB.
    g_freeBefore = int64_t(100) << 30;
    g_lowAfter = 2;
    g_freeAfter = int64_t(2) << 30;
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, Wide(LogDirectory()).c_str(), threshold);
    Line("one");
    Line("two");
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"  one", k_lowDiskMessage}));
}

TEST_F(vqTracerLines, MeasuresTheRealFileSystemOfTheLogDirectory) {
    // Takes away the hook set by the fixture, so the queries below reach the actual file system.
    zr::platform::testing::SetFreeDiskBytesHook(nullptr);
    const int64_t free = vqTracer::GetFreeDiskSpace(LogDirectory().c_str());
    EXPECT_GT(free, 0);
    // A directory that cannot be measured gives -1, which cannot be mistaken for a full disk's 0.
    EXPECT_EQ(vqTracer::GetFreeDiskSpace("/c/tmp/missing"), -1);
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, Wide(LogDirectory()).c_str(), 1);
    Line("one");
    EXPECT_EQ(LogLines(), std::vector<std::string>{"  one"});
}

TEST_F(vqTracerLines, AFileThatCannotBeOpenedIsTriedAgainAtTheNextLine) {
    // Undoes the fixture's directory, so that opening the file fails at the first line.
    std::filesystem::remove_all(Host(LogDirectory()));
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, Wide(LogDirectory()).c_str(), 0);
    // Dropped for good, not held back: after the directory returns, the file contains only the
    // later line.
    Line("lost");
    MakeHostDirectory(LogDirectory());
    Line("kept");
    EXPECT_EQ(LogLines(), std::vector<std::string>{"  kept"});
}

TEST_F(vqTracerLines, ControlCharactersCannotForgeALine) {
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, Wide(LogDirectory()).c_str(), 0);
    Line("a\nb\r\tc\x01\x7F\xE9");
    static const char16_t* const detail = u"first\n\n< Func: forged";
    const vqTracerArg args[] = {{"*detailedResult", &detail, &vqTracerStringContents<const char16_t*>}};
    vqTracer::TraceRecord(vqTracerX('<', "F", args));
    const std::vector<std::string> lines = LogLines();
    // One line for the message and two for the record. The newlines inside the argument must not
    // raise the count, or text in a value could pass for a record of its own.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "  a\\nb\\r\\tc\\x01\\x7F\xE9");
    EXPECT_EQ(lines[1], "< Func: F Args: *detailedResult=first\\n\\n< Func: forged ");
}

// Reference: every byte below 0x20 and 0x7F escaped, one by one.
std::string Escaped(const std::string& text) {
    std::string out;
    // Taken as unsigned because a signed char such as 0xE9 is negative, would compare below 0x20
    // and be escaped by mistake.
    for (const unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

TEST_F(vqTracerLines, EveryControlCharacterIsFoundWhereverItStands) {
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, Wide(LogDirectory()).c_str(), 0);
    // Plain bytes on both sides of the escaped ones, at every offset of an 8-byte word.
    const std::string plain =
        "ab\x80\xFF \x7E~c\xC3\xA9"
        "defghij";
    std::vector<std::string> expected;
    // The lowest value tried, the last one below 0x20, the lone high one, and one with a short
    // escape. The plain text holds their neighbours 0x20, 0x7E and 0x80, which must pass
    // unchanged.
    for (const unsigned char special : {0x01, 0x1F, 0x7F, 0x0A}) {
        // Offsets 0 to 19 cover two whole 8-byte words and part of a third, so a search that works
        // word by word is tried at each position within a word.
        for (size_t at = 0; at < 20; ++at) {
            std::string text = plain + plain;
            text.insert(at, 1, static_cast<char>(special));
            Line(text.c_str());
            expected.push_back("  " + Escaped(text));
        }
    }
    Line((plain + plain).c_str());
    expected.push_back("  " + plain + plain);
    EXPECT_EQ(LogLines(), expected);
}

TEST_F(vqTracerLines, LongLinesAreCutWithoutHalfAnEscape) {
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, Wide(LogDirectory()).c_str(), 0);
    const std::string plain(3000, 'p');
    Line(plain.c_str());
    const std::string escaped = std::string(2042, 'e') + "\n\n";  // the second escape does not fit
    Line(escaped.c_str());
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    // Two leading blanks and 2045 characters make 2047, the longest line before its newline.
    EXPECT_EQ(lines[0], "  " + std::string(2045, 'p'));
    // The prefix and the 2042 letters take 2044 places and the first escape brings that to 2046.
    // The second would need 2048, so it is dropped whole instead of leaving a lone backslash.
    EXPECT_EQ(lines[1], "  " + std::string(2042, 'e') + "\\n");
}

// Has the signature of the ordinary formatters, so it can be put in an argument and throw while
// the record is being turned into text.
void ThrowingFormatter(std::ostringstream&, const vqTracerArg&) {
    throw std::runtime_error("formatter");
}

TEST_F(vqTracerLines, FailuresAreSwallowedAndTheLockIsGivenBack) {
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, Wide(LogDirectory()).c_str(), 0);
    static const int32_t v = 1;
    const vqTracerArg args[] = {{"bad", &v, &ThrowingFormatter}};
    EXPECT_NO_THROW(vqTracer::TraceRecord(vqTracerX('>', "F", args)));
    // Needs another thread, since a recursive lock would let the thread that still held it pass.
    std::thread other([] { Line("after"); });  // would block if the lock were still held
    other.join();
    EXPECT_EQ(LogLines(), std::vector<std::string>{"  after"});
}

// ---------------------------------------------------------------------------------------------

class vqTracerConcurrency : public vqTracerLines {};

TEST_F(vqTracerConcurrency, ThreadsWriteWholeRecordsNeverInterleaved) {
    // A threshold of 1 keeps the free-space check active, so the threads also go through the
    // measuring path.
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, Wide(LogDirectory()).c_str(), 1);
    constexpr uint32_t k_threads = 8, k_records = 150;
    // Sized before the threads start: each writes just its own element, and the elements are read
    // after the joins, so no lock is needed.
    std::vector<uint32_t> ids(k_threads);
    std::vector<std::thread> threads;
    const std::string padding(300, 'x');  // long lines: a torn write would show
    for (uint32_t t = 0; t < k_threads; ++t) {
        // t is captured by value because the loop goes on changing its own copy while the thread
        // runs.
        threads.emplace_back([&, t] {
            ids[t] = static_cast<uint32_t>(::gettid());
            const zr::kel::WideString pad(padding.c_str());
            // Points into pad, which therefore has to stay alive for as long as records are made
            // from it.
            const char16_t* const text = pad.c_str();
            for (uint32_t n = 0; n < k_records; ++n) {
                const vqTracerArg args[] = {{"thread", &t, &vqTracerStringContents<uint32_t>},
                                            {"n", &n, &vqTracerStringContents<uint32_t>},
                                            {"pad", &text, &vqTracerStringContents<const char16_t*>}};
                if ((vqTracer::GetTraceMask() & vqTracer::k_maskCalls) != 0) {
                    vqTracer::TraceRecord(vqTracerX('>', "HRESULT F(DWORD, DWORD)", args));
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();

    const std::vector<std::string> lines = LogLines();
    // 8 threads with 150 records of two lines each: 2400 lines.
    ASSERT_EQ(lines.size(), size_t(2) * k_threads * k_records);
    const std::regex record(
        "> Func: HRESULT F\\(DWORD, DWORD\\) Args: thread=([0-9]+) n=([0-9]+) pad=x{300} ");
    const std::regex threadAndTime("  Thread = 0x([0-9A-F]+), Time = [0-9]{8} [0-9]{6}\\.[0-9]{3}");
    std::vector<uint32_t> next(k_threads, 0);
    for (size_t i = 0; i < lines.size(); i += 2) {
        std::smatch r, tt;
        ASSERT_TRUE(std::regex_match(lines[i], r, record)) << i << ": " << lines[i];
        ASSERT_TRUE(std::regex_match(lines[i + 1], tt, threadAndTime)) << i + 1 << ": " << lines[i + 1];
        const uint32_t t = static_cast<uint32_t>(std::stoul(r[1].str()));
        // Fatal, because t comes from the log text and is used as an index just below.
        ASSERT_LT(t, k_threads);
        // Each thread has its own counter, so threads may alternate freely while a lost, repeated
        // or reordered record of one thread is still found.
        EXPECT_EQ(std::stoul(r[2].str()), next[t]++) << "a thread's records keep their order";
        // The id ties the second line to the thread named in the first, which shows that the pair
        // was written as a unit.
        EXPECT_EQ(tt[1].str(), Hex(ids[t])) << "the time line follows its own record";
    }
}

TEST_F(vqTracerConcurrency, InitializeWhileOtherThreadsTrace) {
    // Tracing threads start before the first Initialize and run while later ones change the
    // mask, the target and the threshold.
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> sawMask{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                // Gathers every bit any thread has seen, so the check at the end does not depend
                // on which mask was in force last.
                sawMask |= vqTracer::GetTraceMask();
                // The low mask bit decides whether a thread and time line follows, so lines of
                // both forms are mixed while the mask changes.
                vqTracer::TraceLine(' ', "racing", (vqTracer::GetTraceMask() & 1) != 0);
                (void)vqTracer::GetTraceFileName();
            }
        });
    }
    const std::u16string directory = Wide(LogDirectory());
    for (uint32_t i = 0; i < 200; ++i) {
        // The mask alternates on every round and the threshold between 0 and 1 on every second
        // one, so four rounds go through all the pairs.
        vqTracer::Initialize(0x10 | (i & 1), vqTracer::k_targetLogFile, directory.c_str(),
                             (i & 2) != 0 ? 1 : 0);
        if (i == 100) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Leaves the threads time to trace after the last change, so that the log has lines to check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (std::thread& th : threads) th.join();

    EXPECT_NE(sawMask.load() & 0x10u, 0u);
    const std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "  racing") continue;
        // A line other than the message must be a thread and time line directly after one; 13 is
        // the length of the prefix compared. Anything else would be a torn or misplaced write.
        ASSERT_TRUE(i > 0 && lines[i - 1] == "  racing" && lines[i].compare(0, 13, "  Thread = 0x") == 0)
            << i << ": " << lines[i];
    }
}

}  // namespace
