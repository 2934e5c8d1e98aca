// The INI reader: syntax, line ends, continuation runs, byte-order marks, status codes and
// lookups.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ini/IniReader.h"
#include "ini/IniReaderInternal.h"
#include "platform/ControllerRoot.h"

namespace {

using std::string;

// A controller path, not a host path: WriteFile maps it before writing, while the reader is handed
// it as it stands. Each Read overwrites this one file.
constexpr const char* k_path = "/c/zr-rt/system/test.ini";

// Binary mode keeps CR, LF and NUL bytes exactly as given, which the line-end tests depend on. A
// failed ASSERT here leaves just this helper; the calling test goes on.
void WriteFile(const char* controllerPath, const string& bytes) {
    const std::filesystem::path host = zr::platform::MapControllerPath(controllerPath);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
}

// Positions count from 1. The list stores pointers, so ListItem returns the address of a slot,
// which is dereferenced once to reach the section. ListItem gives null outside 1..count, so the
// caller must keep p in that range.
IniSection* SectionAt(IniStructForwardReferenceTag* ini, uint32_t p) {
    return static_cast<IniSection*>(*static_cast<IniNamed**>(ListItem(ini->sections, p)));
}
// Same layout as the section list: the slot holds an IniNamed pointer, cast down to the entry.
IniEntry* EntryAt(IniSection* s, uint32_t p) {
    return static_cast<IniEntry*>(*static_cast<IniNamed**>(ListItem(s->entries, p)));
}

// The whole content: "[section]name=value;name=value;[next]...".
string Dump(IniStructForwardReferenceTag* ini) {
    // Text is taken by its stored length and not up to a terminator, so a wrong nameLength or
    // valueLength shows up in the dump. Items appear in list order, which lets the tests check
    // placement as well as content.
    string out;
    for (uint32_t p = 1; p <= ini->sections->count; ++p) {
        IniSection* s = SectionAt(ini, p);
        out += "[" + string(s->name, s->nameLength) + "]";
        for (uint32_t q = 1; q <= s->entries->count; ++q) {
            IniEntry* e = EntryAt(s, q);
            out += string(e->name, e->nameLength) + "=" + string(e->value, e->valueLength) + ";";
        }
    }
    return out;
}

// A file's bytes and the content they must give (or "status N").
struct Case {
    const char* what;
    string bytes;
    string dump;
};

class IniReader : public ::testing::Test {
protected:
    void SetUp() override {
        // 0 is the argument that yields an object here; 1 and -1 give null, as
        // ObjectsAndTheirSettings checks.
        ini_ = IniNew(0);
        ASSERT_NE(ini_, nullptr);
    }
    // This also runs after a fatal failure in SetUp, when ini_ is still null; IniDispose accepts
    // null.
    void TearDown() override { IniDispose(ini_); }

    int32_t Read(const string& bytes) {
        WriteFile(k_path, bytes);
        return IniReadFile(ini_, k_path);
    }
    string ReadDump(const string& bytes) {
        // The same object is read into again and again, so the cases of one table stay independent
        // just because a read discards the earlier content.
        const int32_t rc = Read(bytes);
        return rc == 0 ? Dump(ini_) : "status " + std::to_string(rc);
    }
    void ExpectDumps(const std::vector<Case>& cases) {
        // EXPECT lets the remaining rows run after a mismatch, and `what` names the row that
        // failed.
        for (const Case& c : cases) EXPECT_EQ(ReadDump(c.bytes), c.dump) << c.what;
    }
    // The value of a lookup, or "<none>".
    string Get(const char* section, const char* key) {
        // A non-null dummy address, so that finding nullptr after a failed lookup proves that the
        // call wrote it. It is not dereferenced unless the lookup reports success.
        const char* value = reinterpret_cast<const char*>(1);
        if (IniGetStringPointer(ini_, section, key, &value) != 1) {
            EXPECT_EQ(value, nullptr);
            return "<none>";
        }
        // Returning a std::string copies the text, so the result stays usable after the object is
        // read again or disposed.
        return value;
    }

    IniStructForwardReferenceTag* ini_ = nullptr;
};

TEST_F(IniReader, LinesAreCommentsSectionsEntriesOrIgnored) {
    // Some rows differ by one detail. "[A]]" closes at its first bracket and names A, while "[[B]"
    // names "[B". "[A" without a bracket opens nothing, so the x=1 below it has no section and is
    // dropped. "key=" makes no entry, but k="" makes an empty one. Quotes go as an outer pair
    // after trimming: "a" b" becomes a" b, and a lone quote stays.
    const std::vector<Case> cases = {
        {"comment lines", "; c\n[A]\n;x=1\n  \t; y=2\nz=3\n", "[A]z=3;"},
        {"header trimmed, text after ] ignored", "[ A B ] ; x = 1\nk=v\n", "[A B]k=v;"},
        {"header to the first ]", "[A]]\n[[B]\n", "[A][[B]"},
        {"header without ]", "[A\nx=1\n", ""},
        {"header with empty name", "[ ]\n[]\nx=1\n", ""},
        {"entry before any section", "x=1\n[A]\ny=2\n", "[A]y=2;"},
        {"empty name", "[A]\n=v\n \t= v\n", "[A]"},
        {"empty or blank value", "[A]\nkey=\nkey2 =  \t \n", "[A]"},
        {"line without =", "[A]\njust text\n\n   \n", "[A]"},
        {"split at the first =", "[A]\nk = a = b\n", "[A]k=a = b;"},
        {"names and values trimmed of blanks and controls", "[A]\n\t k \x01\x7f=\x02 v  w \t\x1f\n",
         "[A]k=v  w;"},
        {"bytes above 0x7F are not blanks", "[A]\n\xA0k=\xA0\n", "[A]\xA0k=\xA0;"},
        {"number sign", "[A]\n#note\n#k=1\n", "[A]#k=1;"},
        {"double quotes removed", "[A]\nk = \" a \"\n", "[A]k= a ;"},
        {"two double quotes give an empty value", "[A]\nk=\"\"\n", "[A]k=;"},
        {"inner quote kept", "[A]\nk=\"a\" b\"\n", "[A]k=a\" b;"},
        {"unbalanced quotes kept", "[A]\na=\"\nb=\"x\nc=x\"\n", "[A]a=\";b=\"x;c=x\";"},
        {"single quotes kept", "[A]\nk='a'\n", "[A]k='a';"},
        {"repeated section continues the first", "[A]\nx = 1\n[B]\n[a]\nX=2\ny=3\n", "[A]x=2;y=3;[B]"},
        {"repeated entry keeps its place", "[A]\na=1\nb=2\nA=3\n", "[A]a=3;b=2;"},
        {"inner blanks of names count", "[A]\na b=1\na  b=2\n", "[A]a b=1;a  b=2;"},
        {"only ASCII letters fold", "[A]\n\xE4=1\n\xC4=2\n", "[A]\xE4=1;\xC4=2;"},
    };
    ExpectDumps(cases);
}

TEST_F(IniReader, LineEndsAllGiveTheSameEntries) {
    // Rows with a NUL pass their length, because building a string from a plain literal stops at
    // the first NUL. "[S]", "a=1" and "b=2" with one NUL after each make 12 bytes; the mixed row
    // has 14.
    const std::vector<Case> cases = {
        {"LF", "[S]\na=1\nb=2\n", "[S]a=1;b=2;"},
        {"CR", "[S]\ra=1\rb=2\r", "[S]a=1;b=2;"},
        {"CR LF", "[S]\r\na=1\r\nb=2\r\n", "[S]a=1;b=2;"},
        {"LF CR", "[S]\n\ra=1\n\rb=2\n\r", "[S]a=1;b=2;"},
        {"NUL", string("[S]\0a=1\0b=2\0", 12), "[S]a=1;b=2;"},
        {"no end after the last line", "[S]\na=1\nb=2", "[S]a=1;b=2;"},
        {"empty lines between", "[S]\r\n\r\na=1\n\n\r\rb=2", "[S]a=1;b=2;"},
        {"mixed", string("[S]\r\na=1\n\rb=2\0", 14), "[S]a=1;b=2;"},
    };
    ExpectDumps(cases);
}

TEST_F(IniReader, LinesAreNumberedFromOneAndPairsCountOnce) {
    struct Numbered {
        const char* what;
        string bytes;
        // The line numbers the reader must store in the section and in its one entry, counted from
        // 1.
        uint32_t sectionLine, entryLine;
    };
    const std::vector<Numbered> cases = {
        {"LF", "[S]\na=1\n", 1, 2},
        {"CR LF with an empty line", "[S]\r\n\r\na=1\r\n", 1, 3},
        {"LF CR with an empty line", "[S]\n\r\n\ra=1", 1, 3},
        {"two CR are two lines", "[S]\r\ra=1", 1, 3},
        {"a leading line end is a line", "\n[S]\na=1", 2, 3},
        {"a leading CR LF is one line", "\r\n[S]\r\na=1", 2, 3},
    };
    for (const Numbered& c : cases) {
        ASSERT_EQ(Read(c.bytes), 0) << c.what;
        ASSERT_EQ(IniGetNumSections(ini_), 1) << c.what;
        IniSection* s = SectionAt(ini_, 1);
        EXPECT_EQ(s->line, c.sectionLine) << c.what;
        ASSERT_EQ(s->entries->count, 1u) << c.what;
        EXPECT_EQ(EntryAt(s, 1)->line, c.entryLine) << c.what;
    }
    ASSERT_EQ(Read("x\n[S]\n[T]\n[s]\nbad\n"), 0);
    EXPECT_EQ(ini_->firstBadLine, 1u);
    EXPECT_EQ(SectionAt(ini_, 1)->line, 4u);  // the line that last continued it
}

TEST_F(IniReader, LinesHaveNoLengthLimit) {
    // Around the first line buffer (256 with its terminator) and the read buffer (2084).
    for (size_t n :
         {250, 251, 252, 253, 254, 255, 256, 509, 510, 511, 2077, 2078, 2079, 2080, 2081, 100000}) {
        // "k=" adds two characters: 253 makes a line of 255, which with its terminator fills 256
        // exactly. With the four bytes of "[S]\n" in front, 2078 ends the value on byte 2084, so
        // the line end is the first byte of the next read.
        const string value(n, 'v');
        for (const string end : {"\n", "\r\n", "\n\r", "\r"}) {
            // b=2 follows without a line end of its own. It is found just when the long line ended
            // where it should and nothing of it leaked into the next.
            ASSERT_EQ(Read("[S]\nk=" + value + end + "b=2"), 0);
            // Comparing inside EXPECT_TRUE keeps a failure from printing up to 100000 characters;
            // the size and the length of the line end are printed instead.
            EXPECT_TRUE(Get("S", "k") == value) << n << " " << end.size();
            EXPECT_EQ(Get("S", "b"), "2") << n;
        }
        // Here the long line is the last one, so the end of the file may arrive exactly at a
        // buffer boundary. The value must be kept with and without a final line end.
        for (const string end : {"", "\n"}) {
            ASSERT_EQ(Read("[S]\nk=" + value + end), 0);
            EXPECT_TRUE(Get("S", "k") == value) << n << " at the end";
        }
    }
}

TEST_F(IniReader, LineEndAfterAFullBufferEndsTheLine) {
    // The previous line ends with CR; the long line's LF comes first in a call that continues
    // the line, so it must end the line rather than pass as the second half of a pair.
    const string value(253, 'v');
    // If the LF were swallowed as the partner of the earlier CR, the text b=2 would run on into
    // the value of k.
    ASSERT_EQ(Read("[S]\rk=" + value + "\nb=2\r"), 0);
    EXPECT_EQ(Get("S", "k"), value);
    EXPECT_EQ(Get("S", "b"), "2");
    EXPECT_EQ(EntryAt(SectionAt(ini_, 1), 2)->line, 3u);
}

TEST_F(IniReader, PairSplitAcrossReadBuffers) {
    // "[S]\r\n" then an entry whose CR is the last byte of the first read buffer.
    const string head = "[S]\r\nk=";
    // The head has 7 bytes, so with a 2084-byte buffer the value gets 2076. Head and value fill
    // 2083 bytes, CR is byte 2084, and LF opens the next read.
    const string value(k_IniReadBufferSize - 1 - head.size(), 'v');
    ASSERT_EQ(Read(head + value + "\r\nb=2\r\n"), 0);
    EXPECT_EQ(Get("S", "k"), value);
    EXPECT_EQ(Get("S", "b"), "2");
    EXPECT_EQ(EntryAt(SectionAt(ini_, 1), 2)->line, 3u);
}

TEST_F(IniReader, ContinuationRunsJoin) {
    // A run starts at a name ending in " Line" and the number 1, and takes the part before it as
    // its name. Later numbers are not sorted or checked for gaps: 1, 3, 0, 2 join as "abcd" in
    // file order. 2147483647 is the largest number accepted; one more makes an ordinary entry,
    // which also ends the run. "F Line B Line0001" stays unchanged although it ends like a first
    // line.
    const std::vector<Case> cases = {
        {"a run", "[S]\nPath Line0001=one\nPath Line0002=two\nPath Line0003=three\n", "[S]Path=onetwothree;"},
        {"a run of one", "[S]\nPath Line0001=one\n", "[S]Path=one;"},
        {"no run without number 1", "[S]\nPath Line0002=x\nPath Line0000=y\n",
         "[S]Path Line0002=x;Path Line0000=y;"},
        {"numbers after the first in any order", "[S]\nP Line1=a\nP Line3=b\nP Line0=c\nP Line2=d\n",
         "[S]P=abcd;"},
        {"ended by another entry", "[S]\nP Line0001=a\nQ=1\nP Line0002=b\n", "[S]P=a;Q=1;P Line0002=b;"},
        {"ended by another number 1", "[S]\nP Line0001=a\nP Line0002=b\nR Line0001=c\nR Line0002=d\n",
         "[S]P=ab;R=cd;"},
        {"later base names not compared", "[S]\nP Line0001=a\nQ Line0002=b\n", "[S]P=ab;"},
        {"in place, among other entries", "[S]\nx=1\nP Line0001=a\nP Line0002=b\ny=2\n", "[S]x=1;P=ab;y=2;"},
        {"members keep their trimmed, unquoted values", "[S]\nP Line0001=\" a \"\nP Line0002= b \n",
         "[S]P= a b;"},
        {"largest number", "[S]\nP Line0001=a\nP Line2147483647=b\n", "[S]P=ab;"},
        {"out of range is no continuation", "[S]\nP Line0001=a\nP Line2147483648=b\n",
         "[S]P=a;P Line2147483648=b;"},
        {"not continuations",
         "[S]\nA Line=1\nB Line01x=1\nC line0001=1\nDLine0001=1\nE Line 1=1\nF Line B Line0001=1\n",
         "[S]A Line=1;B Line01x=1;C line0001=1;DLine0001=1;E Line 1=1;F Line B Line0001=1;"},
        {"a continued section joins across the break", "[S]\nP Line0001=a\n[T]\n[S]\nP Line0002=b\n",
         "[S]P=ab;[T]"},
        {"each section on its own", "[S]\nP Line0001=a\n[T]\nP Line0002=b\n", "[S]P=a;[T]P Line0002=b;"},
    };
    ExpectDumps(cases);
}

TEST_F(IniReader, JoinedEntriesAreFoundAndAnEarlierNameWins) {
    // More than a few entries, so lookups go through the section's index.
    string file = "[S]\nPath=first\n";
    for (int i = 0; i < 30; ++i) file += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    file += "Path Line0001=a\nPath Line0002=b\nOther Line0001=c\nOther Line0002=d\n";
    ASSERT_EQ(Read(file), 0);
    // The joined value "ab" belongs to the later Path, so getting it here would mean that the
    // index prefers the last of two equal names.
    EXPECT_EQ(Get("S", "path"), "first");
    EXPECT_EQ(Get("S", "OTHER"), "cd");
    // Joining renames the first member, so an index still holding the numbered name would wrongly
    // find it.
    EXPECT_EQ(Get("S", "Other Line0001"), "<none>");
    EXPECT_EQ(Get("S", "k29"), "29");
}

TEST_F(IniReader, ByteOrderMarks) {
    // The mark is judged by the leading bytes: a UTF-8 mark is skipped at the start of the file
    // but becomes part of the name further on. The split literals are needed because a hex escape
    // takes in following hex digits, so "\xBF" and "a=1" cannot be written together. A partial
    // mark is ordinary text, here a line before any section, hence the empty dump.
    const std::vector<Case> cases = {
        {"UTF-8 skipped", "\xEF\xBB\xBF[S]\na=1\n", "[S]a=1;"},
        {"UTF-8 alone", "\xEF\xBB\xBF", ""},
        {"UTF-8 not at the start",
         "[S]\n\xEF\xBB\xBF"
         "a=1\n",
         "[S]\xEF\xBB\xBF"
         "a=1;"},
        {"a partial mark is text", "\xEF\xBB=1\n", ""},
        {"UTF-16 LE", "\xFF\xFE[\0S\0]\0", "status -3"},
        {"UTF-16 BE", "\xFE\xFF\0[\0S\0]", "status -3"},
        {"UTF-16 LE alone", "\xFF\xFE", "status -3"},
        {"UTF-32 LE", string("\xFF\xFE\0\0[\0\0\0", 8), "status -3"},
        {"UTF-32 BE", string("\0\0\xFE\xFF\0\0\0[", 8), "status -3"},
        {"one byte", "\xFF", ""},
        {"three bytes of a UTF-32 BE mark", string("\0\0\xFE", 3), ""},
        {"empty file", "", ""},
    };
    ExpectDumps(cases);
}

TEST_F(IniReader, EveryReadReplacesTheContent) {
    ASSERT_EQ(Read("[A]\nx=1\n[B]\ny=2\n"), 0);
    EXPECT_EQ(Get("B", "y"), "2");  // B becomes the last section found
    ASSERT_EQ(Read("[C]\nz=3\n"), 0);
    // The remembered section must be forgotten with the old content, or this lookup would search a
    // section that is no longer in the object.
    EXPECT_EQ(Get("B", "y"), "<none>");
    EXPECT_EQ(Get("C", "z"), "3");
    // A refused file empties the object as well; the old sections do not survive the failure.
    EXPECT_EQ(Read("\xFF\xFE"), IniStatus_UnicodeFile);
    EXPECT_EQ(IniGetNumSections(ini_), 0);
    // The object is filled again first, so that the zero below can be put down to the missing file
    // and not to the refused one before it.
    ASSERT_EQ(Read("[C]\nz=3\n"), 0);
    EXPECT_EQ(IniReadFile(ini_, "/c/missing.ini"), IniStatus_FileNotFound);
    EXPECT_EQ(IniGetNumSections(ini_), 0);
    EXPECT_EQ(Get("C", "z"), "<none>");
}

TEST_F(IniReader, StatusCodesOfReading) {
    EXPECT_EQ(IniReadFile(ini_, "/c/zr-rt/system/none.ini"), IniStatus_FileNotFound);
    // A null path, an empty path and a null object all report the same status as a missing file.
    EXPECT_EQ(IniReadFile(ini_, nullptr), IniStatus_FileNotFound);
    EXPECT_EQ(IniReadFile(ini_, ""), IniStatus_FileNotFound);
    EXPECT_EQ(IniReadFile(nullptr, k_path), IniStatus_FileNotFound);

    // A directory opens for reading but every read fails.
    std::filesystem::create_directories(zr::platform::MapControllerPath("/c/dir.ini"));
    EXPECT_EQ(IniReadFile(ini_, "/c/dir.ini"), IniStatus_ReadError);

    // The file exists but no descriptor is left to open it.
    WriteFile(k_path, "[S]\na=1\n");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free descriptor number. Closing it again leaves that number free and
    // each one below it in use.
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit tight = saved;
    // New descriptors must be below the soft limit, so with the limit at the lowest free number no
    // open can succeed. The hard limit is left alone, which lets the process raise the soft one
    // again.
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The result is kept and checked after the limit is back. An ASSERT at this point could leave
    // the test with the limit still lowered and disturb the tests that follow.
    const int32_t rc = IniReadFile(ini_, k_path);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(rc, IniStatus_OpenFailed);
    // The same file now opens, so the failure above came from the descriptor limit alone.
    EXPECT_EQ(IniReadFile(ini_, k_path), 0);
}

TEST_F(IniReader, AStreamThatCannotBePositionedFails) {
    int fds[2];
    // A pipe cannot seek, so positioning the stream fails although it holds 8 bytes of valid INI
    // text.
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "[S]\na=1\n", 8), 8);
    ::close(fds[1]);
    // The stream takes over the read end, and the fclose below closes both. IniReadStream leaves
    // the stream open for its caller.
    FILE* file = ::fdopen(fds[0], "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(IniReadStream(ini_, file), IniStatus_SeekFailed);
    std::fclose(file);
}

// A read callback that serves a text once and then fails.
int32_t ServeThenFail(IniLineReader* reader) noexcept {
    // The `file` field carries a plain text pointer in this test. That works because this callback
    // is the one that reads the field, and it must not reach a stdio function.
    const char* text = reinterpret_cast<const char*>(reader->file);
    if (text == nullptr) return IniStatus_ReadError;
    const size_t n = std::strlen(text);
    // There is no bounds check: the text has to fit in the reader's buffer. The one used below is
    // far shorter than k_IniReadBufferSize.
    std::memcpy(reader->buffer, text, n);
    // Clearing the pointer makes the next call take the error branch, so the failure comes after
    // one full delivery.
    reader->file = nullptr;
    // A positive result is the number of bytes placed in the buffer; the error status takes the
    // same return path.
    return static_cast<int32_t>(n);
}

TEST_F(IniReader, AFailurePartWayKeepsWhatWasRead) {
    // Old content is loaded first, to show that a read through a callback replaces it even when it
    // fails.
    ASSERT_EQ(Read("[Old]\nx=1\n"), 0);
    unsigned char buffer[k_IniReadBufferSize];
    IniLineReader reader{};
    reader.file =
        reinterpret_cast<FILE*>(const_cast<char*>("[A]\nP Line0001=a\nP Line0002=b\n[B]\ny=2\n[C]\nz="));
    reader.read = ServeThenFail;
    reader.buffer = buffer;
    reader.previousEnd = -1;
    EXPECT_EQ(IniReadFromInputFunction(ini_, &reader), IniStatus_ReadError);
    // The two P lines stay separate, which shows that runs are joined after a complete read and
    // not line by line. Section C was opened before the failure and remains, while the cut-off
    // "z=" adds no entry.
    EXPECT_EQ(Dump(ini_), "[A]P Line0001=a;P Line0002=b;[B]y=2;[C]");
}

TEST_F(IniReader, PathAndStampOfTheLastSuccessfulRead) {
    ASSERT_EQ(Read("[S]\n"), 0);
    EXPECT_STREQ(ini_->path, k_path);
    struct stat status;
    ASSERT_EQ(::stat(zr::platform::MapControllerPath(k_path).c_str(), &status), 0);
    // The stamp is the modification time of the host file, cut to 32 bits.
    EXPECT_EQ(ini_->stamp, static_cast<uint32_t>(status.st_mtime));
    EXPECT_NE(ini_->stamp, 0u);
    EXPECT_EQ(IniReadFile(ini_, "/c/none.ini"), IniStatus_FileNotFound);
    // The failed read emptied the sections but leaves the path of the last good read in place.
    EXPECT_STREQ(ini_->path, k_path);

    // A path longer than the field is read, and its stored copy shortened.
    const string longPath = "/c/" + string(200, 'd') + "/" + string(100, 'f') + ".ini";
    WriteFile(longPath.c_str(), "[L]\nk=v\n");
    ASSERT_EQ(IniReadFile(ini_, longPath.c_str()), 0);
    EXPECT_EQ(Get("L", "k"), "v");
    // The full path is used for opening, and just the first 255 characters are stored, so the
    // stored copy cannot be used to open this file again.
    EXPECT_EQ(string(ini_->path), longPath.substr(0, 255));
}

TEST_F(IniReader, ObjectsAndTheirSettings) {
    EXPECT_EQ(IniNew(1), nullptr);
    EXPECT_EQ(IniNew(-1), nullptr);
    // These defaults carry the other tests of the fixture: names fold case and double quotes are
    // removed because nothing changes the settings after IniNew.
    EXPECT_EQ(ini_->merge, 1);
    EXPECT_EQ(ini_->caseSensitive, 0);
    EXPECT_EQ(ini_->options, uint32_t{IniOption_RemoveDoubleQuotes});
    EXPECT_EQ(ini_->sections->tag, k_IniListTag);
    EXPECT_EQ(IniGetNumSections(ini_), 0);
    EXPECT_EQ(IniGetNumSections(nullptr), 0);
    IniDispose(nullptr);
}

TEST_F(IniReader, SectionNamesByIndex) {
    // "[one]" continues "[One]", so four headers give three sections, and the first spelling is
    // the one reported.
    ASSERT_EQ(Read("[ One ]\n[Two]\n[one]\n[Three]\n"), 0);
    ASSERT_EQ(IniGetNumSections(ini_), 3);
    const char* name = "x";
    // Valid indexes are 1 to 3; 4 is the first one past the end.
    for (int32_t bad : {0, -1, 4, 0x7FFFFFFF}) {
        // Reset for each index, so that the nullptr check proves that this very call cleared the
        // pointer.
        name = "x";
        EXPECT_EQ(IniGetSectionName(ini_, bad, &name), 0) << bad;
        EXPECT_EQ(name, nullptr) << bad;
    }
    EXPECT_EQ(IniGetSectionName(ini_, 1, nullptr), 0);
    EXPECT_EQ(IniGetSectionName(nullptr, 1, &name), 0);
    const char* expected[] = {"One", "Two", "Three"};
    for (int32_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(IniGetSectionName(ini_, i, &name), 1);
        EXPECT_STREQ(name, expected[i - 1]);
    }
}

TEST_F(IniReader, LookupsIgnoreCaseAndBlanks) {
    ASSERT_EQ(Read("[ Shared ]\n Key\t= value \n[Other]\nKey=other\n"), 0);
    EXPECT_EQ(Get("shared", "KEY"), "value");
    // Names passed to a lookup are trimmed at both ends like names in the file. Blanks inside
    // still count, which is why "Ke y" finds nothing.
    EXPECT_EQ(Get(" SHARED\t", "\tkey "), "value");
    EXPECT_EQ(Get("Shared", "Ke y"), "<none>");
    EXPECT_EQ(Get("Shared", "Key2"), "<none>");
    EXPECT_EQ(Get("Missing", "Key"), "<none>");
    EXPECT_EQ(Get("", ""), "<none>");

    // The last section found is tried first; a miss still searches all sections.
    const char* name = nullptr;
    // Asking for the name of section 2 comes just before a lookup in section 1, so a lookup that
    // stopped at a remembered section would miss it.
    ASSERT_EQ(IniGetSectionName(ini_, 2, &name), 1);
    EXPECT_EQ(Get("shared", "key"), "value");
    EXPECT_EQ(Get("other", "key"), "other");

    const char* value = nullptr;
    ASSERT_EQ(IniGetStringPointer(ini_, "Shared", "Key", &value), 1);
    const char* again = nullptr;
    ASSERT_EQ(IniGetStringPointer(ini_, "SHARED", "key", &again), 1);
    // Pointers are compared, not text: repeated lookups return the same stored value and make no
    // copy.
    EXPECT_EQ(value, again);  // the object's own text

    // Each failing call below starts from a non-null pointer and has to set it to null. With a
    // null output pointer there is nothing to write, and the result is simply 0.
    value = "x";
    EXPECT_EQ(IniGetStringPointer(nullptr, "Shared", "Key", &value), 0);
    EXPECT_EQ(value, nullptr);
    value = "x";
    EXPECT_EQ(IniGetStringPointer(ini_, nullptr, "Key", &value), 0);
    EXPECT_EQ(value, nullptr);
    value = "x";
    EXPECT_EQ(IniGetStringPointer(ini_, "Shared", nullptr, &value), 0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(IniGetStringPointer(ini_, "Shared", "Key", nullptr), 0);
}

TEST_F(IniReader, ManySectionsAndEntries) {
    // Enough to go through the indexes, with repeated sections and entries in other cases.
    string file;
    // The second round repeats the 300 sections and their 40 keys in upper case with new values.
    // Section 2, key 3 is first 5 and then 1005, so an index that missed a folded name would leave
    // duplicates or the old value.
    for (int round = 0; round < 2; ++round) {
        for (int s = 0; s < 300; ++s) {
            file += (round == 0 ? "[Section" : "[SECTION") + std::to_string(s) + "]\n";
            for (int k = 0; k < 40; ++k) {
                file += (round == 0 ? "key" : "KEY") + std::to_string(k) + "=" +
                        std::to_string(round * 1000 + s + k) + "\n";
            }
        }
    }
    ASSERT_EQ(Read(file), 0);
    ASSERT_EQ(IniGetNumSections(ini_), 300);
    // 40 and not 80: the second round updated the entries it found.
    EXPECT_EQ(SectionAt(ini_, 1)->entries->count, 40u);
    for (int s = 0; s < 300; ++s) {
        const string section = "section" + std::to_string(s);
        for (int k = 0; k < 40; ++k) {
            uint32_t value = 0;
            ASSERT_EQ(IniGetUnsignedInt(ini_, section.c_str(), ("Key" + std::to_string(k)).c_str(), &value),
                      1);
            EXPECT_EQ(value, static_cast<uint32_t>(1000 + s + k));
        }
        // One past the last key, so a miss goes through the index too.
        EXPECT_EQ(Get(section.c_str(), "key40"), "<none>");
    }
    EXPECT_EQ(Get("section300", "key1"), "<none>");
}

TEST_F(IniReader, UnsignedValues) {
    struct Value {
        const char* text;  // the entry's value as written in the file
        int32_t result;
        uint32_t value;
    };
    // 4294967295 is the largest value, and leading zeros do not count against it. 4294967300 would
    // wrap to 4 and must be refused instead. One plus sign is allowed directly before the digits;
    // any minus sign is refused, even in "-0". An empty or blank quoted value gives 0, the same
    // result as an absent entry.
    const std::vector<Value> cases = {
        {"42", 1, 42},
        {"\" 42 \"", 1, 42},
        {"+7", 1, 7},
        {"0", 1, 0},
        {"4294967295", 1, 4294967295u},
        {"0004294967295", 1, 4294967295u},
        {"4294967296", IniStatus_NotUnsigned, 0},
        {"4294967300", IniStatus_NotUnsigned, 0},
        {"42949672950", IniStatus_NotUnsigned, 0},
        {"99999999999999999999", IniStatus_NotUnsigned, 0},
        {"-0", IniStatus_NotUnsigned, 0},
        {"-1", IniStatus_NotUnsigned, 0},
        {"0x10", IniStatus_NotUnsigned, 0},
        {"1 2", IniStatus_NotUnsigned, 0},
        {"+", IniStatus_NotUnsigned, 0},
        {"++1", IniStatus_NotUnsigned, 0},
        {"+ 7", IniStatus_NotUnsigned, 0},
        {"7a", IniStatus_NotUnsigned, 0},
        {"\xB2", IniStatus_NotUnsigned, 0},
        {"\"\"", 0, 0},
        {"\"  \"", 0, 0},
    };
    string file = "[S]\n";
    for (size_t i = 0; i < cases.size(); ++i) file += "k" + std::to_string(i) + "=" + cases[i].text + "\n";
    ASSERT_EQ(Read(file), 0);
    for (size_t i = 0; i < cases.size(); ++i) {
        // 777 marks the output as untouched: it is written when the result is 1 and left alone
        // otherwise.
        uint32_t value = 777;
        EXPECT_EQ(IniGetUnsignedInt(ini_, "S", ("k" + std::to_string(i)).c_str(), &value), cases[i].result)
            << cases[i].text;
        EXPECT_EQ(value, cases[i].result == 1 ? cases[i].value : 777u) << cases[i].text;
    }
    uint32_t value = 777;
    EXPECT_EQ(IniGetUnsignedInt(ini_, "S", "absent", &value), 0);
    EXPECT_EQ(IniGetUnsignedInt(ini_, "T", "k0", &value), 0);
    EXPECT_EQ(IniGetUnsignedInt(ini_, "S", "k0", nullptr), 0);
    EXPECT_EQ(value, 777u);
}

TEST(IniList, InsertGrowsAndRemoves) {
    // The first argument is the element size in bytes; a growth step of 0 selects the default,
    // k_IniListGrowthStep.
    IniList* list = ListCreate(sizeof(uint32_t), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->tag, k_IniListTag);
    EXPECT_EQ(list->growthStep, k_IniListGrowthStep);
    // Position i is count + 1 each time, which appends. The list is passed by address because
    // growing may replace it, so a pointer copied earlier must not be used afterwards.
    for (uint32_t i = 1; i <= 1000; ++i) ASSERT_TRUE(ListInsert(&list, i, &i, 1));
    EXPECT_EQ(list->count, 1000u);
    EXPECT_GE(list->capacity, 1000u);
    const uint32_t front[2] = {7000, 7001};
    // The list now starts 7000, 7001, 1, 2 and holds 1002 items.
    ASSERT_TRUE(ListInsert(&list, 1, front, 2));
    EXPECT_FALSE(ListInsert(&list, 0, front, 1));
    // count + 1 would append; count + 2 would leave a gap and is refused, like position 0.
    EXPECT_FALSE(ListInsert(&list, list->count + 2, front, 1));
    EXPECT_EQ(*static_cast<uint32_t*>(ListItem(list, 2)), 7001u);
    EXPECT_EQ(*static_cast<uint32_t*>(ListItem(list, 3)), 1u);
    // Takes out 7001 and 1. The list then starts 7000, 2, 3 and is back to 1000 items.
    ListRemove(list, 2, 2);
    EXPECT_EQ(*static_cast<uint32_t*>(ListItem(list, 2)), 2u);
    EXPECT_EQ(list->count, 1000u);
    // Just positions 998 to 1000 are left to remove, so a count of 50 is cut to 3.
    ListRemove(list, 998, 50);
    EXPECT_EQ(list->count, 997u);
    EXPECT_EQ(ListItem(list, 0), nullptr);
    EXPECT_EQ(ListItem(list, 998), nullptr);
    const uint32_t key = 500;
    // As with strcmp, 0 means a match.
    auto equal = [](const void* item, const void* k) {
        return *static_cast<const uint32_t*>(item) == *static_cast<const uint32_t*>(k) ? 0 : 1;
    };
    // 7000 stands where 1 used to be, so value 500 is at position 500 again. The optional last
    // argument is the position where the search starts; from 501 the item is missed, and 0 means
    // not found.
    EXPECT_EQ(ListFind(list, &key, equal), 500u);
    EXPECT_EQ(ListFind(list, &key, equal, 501), 0u);
    EXPECT_EQ(ListFind(list, &key, nullptr), 0u);
    ListDestroy(list);
    EXPECT_EQ(ListCreate(0, 1), nullptr);
}

}  // namespace
