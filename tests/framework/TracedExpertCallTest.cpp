// The traced expert calls of the local implementation: their entry and exit records (the
// literal signature texts, the argument names and the values read before and after the call),
// and an exception leaving the expert, under each combination of the two mask bits.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/SysFrameworkLocal.h"
#include "property/CvqDynamicPropertyBag.h"
#include "tests/framework/FakeExpert.h"
#include "tests/support/FileHelpers.h"
#include "trace/vqTracer.h"
#include "vqSysAttributeTags.h"

namespace {

using zr::testsupport::FakeExpert;

// Calls the static members of SysFrameworkLocal on a fake expert and compares the trace log with
// literal text. A test picks a mask, sets what the expert returns or throws, makes the call and
// reads the lines added since the last read. A normal traced call leaves four lines: entry,
// thread, exit, thread. An exception adds a line of its own when its mask bit is set. The last
// test works without the fixture and lets several threads write to one log. This path is for the
// tracer; the directory is created from a narrow spelling of the same path, and the two must
// match.
const char16_t k_logDirectory[] = u"/c/tmp/zrsyslog";

std::string PointerText(const void* p) {
    std::ostringstream out;
    // The stream's own pointer format is used for expected texts, null included, as it depends on
    // the standard library. The trace has to print pointers in the same form for the comparisons
    // to hold.
    out << p;
    return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A newline at the end of the file gives no extra empty line: "a\nb\n" yields two entries. The
    // line counts in the tests depend on this.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool IsThreadLine(const std::string& line) {
    // Built once and reused, as compiling a regex is slow and the thread test checks over a
    // thousand lines. Two leading blanks, upper-case hexadecimal digits and exactly three decimals
    // are required.
    static const std::regex threadAndTime("  Thread = 0x[0-9A-F]+, Time = [0-9]{8} [0-9]{6}\\.[0-9]{3}");
    // Matches the whole line, so text from another record on the same line makes it fail.
    return std::regex_match(line, threadAndTime);
}

class TracedExpertCall : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory has to exist before SetMask points the tracer at it.
        std::filesystem::create_directories(zr::testsupport::Host("/c/tmp/zrsyslog"));
        SetMask(vqTracer::k_maskCalls);
        // This name is what the records show as "plugin=Alpha".
        record_.m_programmaticName = u"Alpha";
        // Some members take just the record, SearchForItemNames for example, and reach the expert
        // through this pointer. Others get the expert as an argument as well, so both must be the
        // same object.
        record_.m_expert = &expert_;
        unnamed_.m_expert = &expert_;  // its programmatic name is not known yet
    }
    void TearDown() override {
        // Gives back the reference from Create. A test that never asked for a bag has none to
        // release.
        if (bag_ != nullptr) bag_->Release();
    }

    static void SetMask(uint32_t mask) {
        // May be called again in the middle of a test to change the mask. The log must then be
        // continued and not started afresh, because NewLines goes on counting from where it
        // stopped.
        vqTracer::Initialize(mask, vqTracer::k_targetLogFile, k_logDirectory, 0);
    }

    // The lines written since the last call.
    std::vector<std::string> NewLines() {
        const std::string name = vqTracer::GetTraceFileName();
        // With no trace file name there is nothing to read, and the result is an empty list.
        std::vector<std::string> all =
            name.empty() ? std::vector<std::string>() : Lines(zr::testsupport::ReadHostFile(name));
        // With four lines seen and eight in the file, this returns the last four. The minimum
        // keeps the start inside the vector if the log is shorter than before.
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())),
                                       all.end());
        // Each call uses up what it returns, so it has to be called once after every traced call;
        // otherwise old lines spill into the next check.
        seen_ = all.size();
        return fresh;
    }

    IvqSysPropertyBag* Bag() {
        // Made on first use and then kept, so its address is the same in the expected text and in
        // the record. The caller borrows the pointer; the fixture holds the reference.
        if (bag_ == nullptr) bag_ = CvqDynamicPropertyBag::Create();
        return bag_;
    }

    FakeExpert expert_;
    PluginData record_{u"/c/zr-rt/experts/alpha.out", u"createAlpha", zr::kel::AbsTime::min};
    // The tests use the file part of this path, beta.out, as the name that must appear in the
    // trace.
    PluginData unnamed_{u"/c/zr-rt/experts/beta.out", u"createBeta", zr::kel::AbsTime::min};
    IvqSysPropertyBag* bag_ = nullptr;
    // Number of log lines that NewLines has already handed out.
    size_t seen_ = 0;
};

// One traced call and the text expected around it. The two argument strings end with a blank when
// they are not empty, since the trace puts one after each value.
struct RecordCase {
    const char* what;
    // Run once for each result code, so it must set up its own outputs every time. It returns the
    // member's result for comparison with the expert's.
    std::function<HRESULT()> call;
    const char* signature;
    std::string entryArgs;  // after "plugin=Alpha "
    std::string exitArgs;   // after "hr=<result> "
};

TEST_F(TracedExpertCall, EntryAndExitRecordsCarryTheSignatureAndTheArguments) {
    // Any address will do for this pointer and for the collection below, as the test compares only
    // how it is printed. Neither points to an object of its declared type.
    IvqSysBinaryImage* const header = reinterpret_cast<IvqSysBinaryImage*>(&expert_);
    IvqSysBinaryImage* const noImage = nullptr;
    IvqSysPropertyBagCollection* const collection = reinterpret_cast<IvqSysPropertyBagCollection*>(&record_);
    // Lives outside the lambdas because two expected texts contain the address of this variable,
    // which must be the one the call receives.
    IvqSysEnumPropertyTag* tags = nullptr;
    // The address that the fake expert hands out for enumerator outputs. It is not a real object,
    // so the cases that receive it do not release it.
    const std::string marker = PointerText(expert_.Marker<void>());
    expert_.bag = Bag();
    // Gives the bag that the expert returns a known item name.
    ASSERT_EQ(Bag()->SetStringProperty(vqSysAttrTag_DriverItemId0, u"Mod1"), S_OK);

    // The lambdas capture by reference and run later in the loop below, so whatever they use from
    // outside must live until the end of the test.
    const std::vector<RecordCase> cases = {
        {"outputs read after the call",
         [&] {
             // Starts at 0 while the exit record must show 1, which proves that the output is read
             // after the expert has returned.
             BOOL deleted = 0;
             OLECHAR* detail = nullptr;
             const HRESULT hr = SysFrameworkLocal::DeleteItem(
                 &record_, &expert_, u"Mod1", vqSysDeleteValidationMode(2), &deleted, &detail);
             ZRSysFreeString(detail);
             return hr;
         },
         "HRESULT SysFrameworkLocal::DeleteItem(PluginData*, IvqSysExpertCreateDelete*, const WCHAR*, "
         "vqSysDeleteValidationMode, BOOL*, OLECHAR**)",
         "itemName=Mod1 mode=2 ", "*dependentItemsDeleted=1 *detailedResult=done "},
        {"no output pointers",
         [&] {
             // Missing output pointers appear as (NULL) and are not followed. The mode of -1 shows
             // that the enum is printed as a signed number.
             return SysFrameworkLocal::DeleteItem(&record_, &expert_, u"Mod1", vqSysDeleteValidationMode(-1),
                                                  nullptr, nullptr);
         },
         "HRESULT SysFrameworkLocal::DeleteItem(PluginData*, IvqSysExpertCreateDelete*, const WCHAR*, "
         "vqSysDeleteValidationMode, BOOL*, OLECHAR**)",
         "itemName=Mod1 mode=-1 ", "*dependentItemsDeleted=(NULL) *detailedResult=(NULL) "},
        {"state, percentage and text",
         [&] {
             // The starting values 1 and -1 differ from the 3 and 50 expected on exit, so a record
             // made from the old values would fail.
             vqSysFirmwareUpdateStatus state = vqSysFirmwareUpdateStatus(1);
             LONG percent = -1;
             OLECHAR* detail = nullptr;
             const HRESULT hr = SysFrameworkLocal::CheckFirmwareStatus(&record_, &expert_, u"Mod1", &state,
                                                                       &percent, &detail);
             ZRSysFreeString(detail);
             return hr;
         },
         "HRESULT SysFrameworkLocal::CheckFirmwareStatus(PluginData*, IvqSysExpertFirmware*, const WCHAR*, "
         "vqSysFirmwareUpdateStatus*, LONG*, OLECHAR**)",
         "itemName=Mod1 ", "*state=3 *percentComplete=50 *detailedResult=done "},
        {"six entry arguments",
         [&] {
             OLECHAR* token = nullptr;
             // The header is printed as an address, unlike the texts around it, and TRUE as 1. The
             // token is an output, so it is missing from the entry record.
             const HRESULT hr = SysFrameworkLocal::BeginFirmwareChange2(
                 &record_, &expert_, u"Mod1", TRUE, vqSysFirmwareOperation(2), u".bin", 4096, header, &token);
             ZRSysFreeString(token);
             return hr;
         },
         "HRESULT SysFrameworkLocal::BeginFirmwareChange2(PluginData*, IvqSysExpertFirmware2*, "
         "const WCHAR*, BOOL, vqSysFirmwareOperation, const WCHAR*, DWORD, IvqSysBinaryImage*, OLECHAR**)",
         "itemName=Mod1 stopTasksAutomatically=1 operationMode=2 imageFileExtension=.bin "
         "imageTotalLengthInBytes=4096 imageHeader=" +
             PointerText(header) + " ",
         "*requestTokenID=done "},
        {"null texts and pointers passed in",
         [&] {
             // Null takes two forms in one record: a missing text reads (NULL), while a null
             // interface pointer is printed by the stream.
             return SysFrameworkLocal::UpdateFirmwareImageAsync(&record_, &expert_, u"Mod1", nullptr, FALSE,
                                                                u"image.bin", noImage);
         },
         "HRESULT SysFrameworkLocal::UpdateFirmwareImageAsync(PluginData*, IvqSysExpertFirmware*, "
         "const WCHAR*, const WCHAR*, BOOL, const WCHAR*, IvqSysBinaryImage*)",
         "itemName=Mod1 requestTokenID=(NULL) alwaysOverwrite=0 imageName=image.bin imageContent=" +
             PointerText(nullptr) + " ",
         ""},
        {"first requested tag",
         [&] {
             // Two tags are requested, but the record shows just the first, in decimal. The count
             // before it tells the reader that there were more.
             const vqSysAttributeTagID requested[] = {vqSysAttrTag_DriverUserAlias0,
                                                      vqSysAttrTag_DriverItemId0};
             IvqSysPropertyBag* out = nullptr;
             const HRESULT hr =
                 SysFrameworkLocal::PopulateOrRefreshProperties(&record_, u"Mod1", 2, requested, TRUE, &out);
             // The returned bag carries a reference for the caller, separate from the one the
             // fixture holds.
             if (out != nullptr) out->Release();
             return hr;
         },
         "HRESULT SysFrameworkLocal::PopulateOrRefreshProperties(PluginData*, const WCHAR*, DWORD, "
         "const vqSysAttributeTagID*, BOOL, IvqSysPropertyBag**)",
         "itemName=Mod1 numTags=2 tags[0]=16904192 allowAsyncNotification=1 ",
         "*bag=" + PointerText(Bag()) + " "},
        {"no tag array",
         [&] {
             IvqSysPropertyBag* out = nullptr;
             // Without an array there is no first tag to read, so the record must show (NULL)
             // instead.
             const HRESULT hr =
                 SysFrameworkLocal::PopulateOrRefreshProperties(&record_, u"Mod1", 0, nullptr, FALSE, &out);
             if (out != nullptr) out->Release();
             return hr;
         },
         "HRESULT SysFrameworkLocal::PopulateOrRefreshProperties(PluginData*, const WCHAR*, DWORD, "
         "const vqSysAttributeTagID*, BOOL, IvqSysPropertyBag**)",
         "itemName=Mod1 numTags=0 tags[0]=(NULL) allowAsyncNotification=0 ",
         "*bag=" + PointerText(Bag()) + " "},
        {"the output pointer itself",
         [&] { return SysFrameworkLocal::GetImportableTags(&record_, &expert_, u"Mod1", &tags); },
         "HRESULT SysFrameworkLocal::GetImportableTags(PluginData*, IvqSysExpertImportExport*, "
         "const WCHAR*, IvqSysEnumPropertyTag**)",
         "itemName=Mod1 ", "importableTags=" + PointerText(&tags) + " "},
        {"delayed tags, the output pointer itself",
         [&] { return SysFrameworkLocal::GetDelayedTags(&record_, &expert_, u"Mod1", &tags); },
         "HRESULT SysFrameworkLocal::GetDelayedTags(PluginData*, IvqSysExpert3*, const WCHAR*, "
         "IvqSysEnumPropertyTag**)",
         "itemName=Mod1 ", "delayedTags=" + PointerText(&tags) + " "},
        {"outputs in the member's order",
         [&] {
             OLECHAR* detail = nullptr;
             // The member takes the text first and the tags second, and the record follows that
             // order, while the expert takes them the other way round.
             IvqSysEnumPropertyTag* validated = nullptr;
             const HRESULT hr = SysFrameworkLocal::ValidateCreateNewProperties(&record_, &expert_, Bag(),
                                                                               &detail, &validated);
             // The expert received them in its own order: validated tags, then the text.
             EXPECT_EQ(expert_.tagsOut, &validated);
             EXPECT_EQ(expert_.firstText, &detail);
             ZRSysFreeString(detail);
             return hr;
         },
         "HRESULT SysFrameworkLocal::ValidateCreateNewProperties(PluginData*, IvqSysExpertCreateDelete*, "
         "IvqSysPropertyBag*, OLECHAR**, IvqSysEnumPropertyTag**)",
         "inputBag=" + PointerText(Bag()) + " ", "*detailedResult=done *validatedTags=" + marker + " "},
        {"three outputs of the match",
         [&] {
             OLECHAR* best = nullptr;
             IvqSysEnumStringList* possible = nullptr;
             DWORD modes = 0;
             // A typed null, which the entry record prints as an address and not as (NULL).
             IvqSysPropertyBag2* toMatch = nullptr;
             const HRESULT hr =
                 SysFrameworkLocal::GetMatchingItems(&record_, &expert_, toMatch, &best, &possible, &modes);
             // The text is owned by the caller and freed. The list of possible matches is the
             // expert's marker address and must be left alone.
             ZRSysFreeString(best);
             return hr;
         },
         "HRESULT SysFrameworkLocal::GetMatchingItems(PluginData*, IvqSysExpertImportExport*, "
         "IvqSysPropertyBag2*, OLECHAR**, IvqSysEnumStringList**, DWORD*)",
         "bagToMatch=" + PointerText(nullptr) + " ",
         "*bestMatchItem=done *possibleMatchItems=" + marker + " *supportedCreateNewModes=5 "},
        {"plugin alone on entry",
         [&] {
             IvqSysEnumStringList* names = nullptr;
             // The entry record holds the plugin and nothing else, hence the empty argument text
             // of this case.
             return SysFrameworkLocal::SearchForItemNames(&record_, &names);
         },
         "HRESULT SysFrameworkLocal::SearchForItemNames(PluginData*, IvqSysEnumStringList**)", "",
         "*results=" + marker + " "},
        {"nothing on exit but the result",
         [&] { return SysFrameworkLocal::SearchForItemsAndProperties(&record_, collection); },
         "HRESULT SysFrameworkLocal::SearchForItemsAndProperties(PluginData*, IvqSysPropertyBagCollection*)",
         "results=" + PointerText(collection) + " ", ""},
        {"locale as a number",
         [&] { return SysFrameworkLocal::SetPreferredLocale(&record_, &expert_, vqSysLocale_Japanese); },
         "HRESULT SysFrameworkLocal::SetPreferredLocale(PluginData*, IvqSysExpert2*, vqSysLocale)",
         "locale=1041 ", ""},
        {"rename",
         [&] {
             BOOL conflict = 0;
             OLECHAR* changed = nullptr;
             // A conflict is reported through outputs, not through the result: the flag turns from
             // 0 to 1 and the changed name is filled in.
             const HRESULT hr = SysFrameworkLocal::RenameAlias(
                 &record_, &expert_, u"Mod1", u"Motor", vqSysRenameValidationMode(3), &conflict, &changed);
             ZRSysFreeString(changed);
             return hr;
         },
         "HRESULT SysFrameworkLocal::RenameAlias(PluginData*, IvqSysExpert2*, const WCHAR*, const WCHAR*, "
         "vqSysRenameValidationMode, BOOL*, OLECHAR**)",
         "itemName=Mod1 newName=Motor mode=3 ", "*conflictExisted=1 *conflictChangedName=done "},
        {"reset mode as a DWORD",
         [&] { return SysFrameworkLocal::PerformDeviceReset(&record_, &expert_, u"Mod1", 1); },
         "HRESULT SysFrameworkLocal::PerformDeviceReset(PluginData*, IvqSysExpertDiagnostic*, const WCHAR*, "
         "DWORD)",
         "itemName=Mod1 mode=1 ", ""},
    };

    // Success, S_FALSE and failure must come through unchanged, and the output values are traced
    // in all three cases, also after E_FAIL.
    const HRESULT results[] = {S_OK, S_FALSE, E_FAIL};
    for (const HRESULT result : results) {
        for (const RecordCase& c : cases) {
            // Names the case and result in a failure message, since the checks below are the same
            // for each pass of the loop.
            SCOPED_TRACE(std::string(c.what) + ", result " + std::to_string(result));
            expert_.result = result;
            EXPECT_EQ(c.call(), result);
            const std::vector<std::string> lines = NewLines();
            // The lines are indexed next, so a wrong count ends the whole test here and the
            // remaining cases do not run.
            ASSERT_EQ(lines.size(), 4u);
            EXPECT_EQ(lines[0], std::string("> Func: ") + c.signature + " Args: plugin=Alpha " + c.entryArgs);
            EXPECT_TRUE(IsThreadLine(lines[1])) << lines[1];
            // The result is a signed decimal number: S_OK gives "hr=0 " and S_FALSE "hr=1 ". The
            // outputs follow it directly.
            EXPECT_EQ(lines[2], std::string("< Func: ") + c.signature +
                                    " Args: hr=" + std::to_string(result) + " " + c.exitArgs);
            EXPECT_TRUE(IsThreadLine(lines[3])) << lines[3];
        }
    }
}

// The names read from the expert's bag appear on exit, and the member's result is that of the
// read of the item name.
TEST_F(TracedExpertCall, GetPropertiesOfItemRecordsTheNamesItRead) {
    const std::string signature =
        "HRESULT SysFrameworkLocal::GetPropertiesOfItem(PluginData*, const WCHAR*, IvqSysPropertyBag**, "
        "OLECHAR**, "
        "OLECHAR**)";
    expert_.bag = Bag();
    // Only the item name is set. The user alias is left out, so reading it finds nothing and its
    // record shows (NULL).
    ASSERT_EQ(Bag()->SetStringProperty(vqSysAttrTag_DriverItemId0, u"Mod1"), S_OK);
    struct Case {
        // What the expert returns and what the member returns can differ: S_FALSE becomes S_OK,
        // because the successful read of the item name decides. After E_FAIL no name is read and
        // the failure is passed on.
        HRESULT expertResult;
        HRESULT result;
        std::string names;
    };
    const Case cases[] = {
        {S_FALSE, S_OK, "*expertItemName=Mod1 *expertUserAlias=(NULL) "},
        {E_FAIL, E_FAIL, "*expertItemName=(NULL) *expertUserAlias=(NULL) "},
    };
    for (const Case& c : cases) {
        expert_.result = c.expertResult;
        IvqSysPropertyBag* out = nullptr;
        // A leftover non-null value in both outputs. The failing case must still record (NULL), so
        // the member has to clear them before it does anything else.
        OLECHAR* name = reinterpret_cast<OLECHAR*>(0x1);  // left over by the caller
        OLECHAR* alias = reinterpret_cast<OLECHAR*>(0x1);
        EXPECT_EQ(SysFrameworkLocal::GetPropertiesOfItem(&record_, u"Mod1", &out, &name, &alias), c.result);
        if (out != nullptr) out->Release();
        ZRSysFreeString(name);
        ZRSysFreeString(alias);
        const std::vector<std::string> lines = NewLines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "> Func: " + signature + " Args: plugin=Alpha itemName=Mod1 ");
        // The bag is recorded in the E_FAIL case too, as the fake expert hands it out whatever its
        // result is.
        EXPECT_EQ(lines[2], "< Func: " + signature + " Args: hr=" + std::to_string(c.result) +
                                " *bag=" + PointerText(Bag()) + " " + c.names);
    }
}

TEST_F(TracedExpertCall, AnExpertWithoutProgrammaticNameReadsAsItsModuleFile) {
    // The expert is the same object as in the other tests; only the record differs. With no
    // programmatic name, the trace cuts "/c/zr-rt/experts/beta.out" down to its last part.
    EXPECT_EQ(SysFrameworkLocal::EraseFirmwareAsync(&unnamed_, &expert_, u"Mod1", u"token-1"), S_OK);
    const std::vector<std::string> lines = NewLines();
    ASSERT_EQ(lines.size(), 4u);
    const std::string signature =
        "HRESULT SysFrameworkLocal::EraseFirmwareAsync(PluginData*, IvqSysExpertFirmware*, const WCHAR*, "
        "const WCHAR*)";
    EXPECT_EQ(lines[0],
              "> Func: " + signature + " Args: plugin=beta.out itemName=Mod1 requestTokenID=token-1 ");
    EXPECT_EQ(lines[2], "< Func: " + signature + " Args: hr=0 ");
}

TEST_F(TracedExpertCall, NothingIsWrittenWithTheCallBitClear) {
    // Two other bits are set, so the tracer is active and the silence comes from the missing call
    // bit alone.
    SetMask(vqTracer::k_maskUnexpectedException | vqTracer::k_maskPluginCacheError);
    OLECHAR* detail = nullptr;
    EXPECT_EQ(SysFrameworkLocal::DiagnosticSelfCalibrate(&record_, &expert_, u"Mod1", &detail), S_OK);
    // The call itself must work as usual when it is not traced, output text included.
    EXPECT_EQ(std::u16string(detail), u"done");
    ZRSysFreeString(detail);
    EXPECT_TRUE(NewLines().empty());
}

struct ThrowCase {
    const char* what;
    // Kind of exception the expert throws. The cases cover an int, a standard exception and a
    // long, so catching only std::exception would not be enough.
    FakeExpert::Throw throws;
    std::function<HRESULT()> call;
    std::string entry;  // the whole entry line
};

TEST_F(TracedExpertCall, AnExceptionLeavingTheExpertIsTracedAndBecomesUnexpected) {
    // Shared by the cases and checked at the very end: an expert that throws must leave no text
    // behind.
    OLECHAR* detail = nullptr;
    IvqSysEnumStringList* names = nullptr;
    const std::vector<ThrowCase> cases = {
        {"an int from DeleteItem", FakeExpert::Throw::Int,
         [&] {
             return SysFrameworkLocal::DeleteItem(&record_, &expert_, u"Mod1", vqSysDeleteValidationMode(0),
                                                  nullptr, &detail);
         },
         "> Func: HRESULT SysFrameworkLocal::DeleteItem(PluginData*, IvqSysExpertCreateDelete*, "
         "const WCHAR*, "
         "vqSysDeleteValidationMode, BOOL*, OLECHAR**) Args: plugin=Alpha itemName=Mod1 mode=0 "},
        {"a standard exception from GetPropertiesOfItem", FakeExpert::Throw::StdException,
         [&] {
             IvqSysPropertyBag* out = nullptr;
             return SysFrameworkLocal::GetPropertiesOfItem(&record_, u"Mod1", &out, nullptr, nullptr);
         },
         "> Func: HRESULT SysFrameworkLocal::GetPropertiesOfItem(PluginData*, const WCHAR*, "
         "IvqSysPropertyBag**, "
         "OLECHAR**, OLECHAR**) Args: plugin=Alpha itemName=Mod1 "},
        {"a thrown result code is not the result", FakeExpert::Throw::Long,
         [&] { return SysFrameworkLocal::SearchForItemNames(&record_, &names); },
         "> Func: HRESULT SysFrameworkLocal::SearchForItemNames(PluginData*, IvqSysEnumStringList**) Args: "
         "plugin=Alpha "},
        {"an int from SetPreferredLocale", FakeExpert::Throw::Int,
         [&] { return SysFrameworkLocal::SetPreferredLocale(&record_, &expert_, vqSysLocale_English); },
         "> Func: HRESULT SysFrameworkLocal::SetPreferredLocale(PluginData*, IvqSysExpert2*, "
         "vqSysLocale) Args: "
         "plugin=Alpha locale=1033 "},
    };
    const std::string caught = "  Caught unexpected exception!";
    const std::string unexpected = std::to_string(E_UNEXPECTED);

    for (const ThrowCase& c : cases) {
        expert_.throws = c.throws;
        // Cuts the signature out of the entry line, from after "> Func: " up to " Args: ". The
        // exit record must repeat it, so it is not written twice in the table.
        const std::string signature = c.entry.substr(
            std::string("> Func: ").size(), c.entry.find(" Args: ") - std::string("> Func: ").size());
        {
            SCOPED_TRACE(std::string(c.what) + ", mask 0x1");
            // With the exception bit alone, the entry record still appears, so the log shows the
            // call and its arguments along with the exception.
            SetMask(vqTracer::k_maskUnexpectedException);
            EXPECT_EQ(c.call(), E_UNEXPECTED);
            const std::vector<std::string> lines = NewLines();
            // Entry, its thread line and the exception message.
            ASSERT_EQ(lines.size(), 3u);
            EXPECT_EQ(lines[0], c.entry);
            EXPECT_TRUE(IsThreadLine(lines[1])) << lines[1];
            EXPECT_EQ(lines[2], caught);  // no thread line, no exit record
        }
        {
            SCOPED_TRACE(std::string(c.what) + ", mask 0x11");
            // Both bits together give five lines. The entry must not be written twice, although
            // either bit alone would produce it.
            SetMask(vqTracer::k_maskCalls | vqTracer::k_maskUnexpectedException);
            EXPECT_EQ(c.call(), E_UNEXPECTED);
            const std::vector<std::string> lines = NewLines();
            ASSERT_EQ(lines.size(), 5u);
            EXPECT_EQ(lines[0], c.entry);
            EXPECT_TRUE(IsThreadLine(lines[1])) << lines[1];
            EXPECT_EQ(lines[2], caught);
            // Compares only the beginning, up to the result. The outputs after it differ from
            // member to member and are left open.
            EXPECT_EQ(lines[3].rfind("< Func: " + signature + " Args: hr=" + unexpected + " ", 0), 0u)
                << lines[3];
            EXPECT_TRUE(IsThreadLine(lines[4])) << lines[4];
        }
        {
            SCOPED_TRACE(std::string(c.what) + ", mask 0x10");
            // With the call bit alone the exception message is missing, and the exit record's
            // result is the sole sign that something went wrong.
            SetMask(vqTracer::k_maskCalls);
            EXPECT_EQ(c.call(), E_UNEXPECTED);
            const std::vector<std::string> lines = NewLines();
            ASSERT_EQ(lines.size(), 4u);
            EXPECT_EQ(lines[0], c.entry);
            EXPECT_EQ(lines[2].rfind("< Func: " + signature + " Args: hr=" + unexpected + " ", 0), 0u)
                << lines[2];
        }
        {
            SCOPED_TRACE(std::string(c.what) + ", mask 0");
            // Tracing is off altogether, yet the exception must still be caught: turning it into a
            // result does not depend on the mask.
            SetMask(0);
            EXPECT_EQ(c.call(), E_UNEXPECTED);
            EXPECT_TRUE(NewLines().empty());
        }
    }
    EXPECT_EQ(detail, nullptr);
}

TEST(TracedExpertCallConcurrency, RecordsOfThreadsCallingAtOnceStayWhole) {
    // There is no fixture here, so the directory and the tracer are set up by hand, in the same
    // order as in SetUp.
    std::filesystem::create_directories(zr::testsupport::Host("/c/tmp/zrsyslog"));
    vqTracer::Initialize(vqTracer::k_maskCalls, vqTracer::k_targetLogFile, k_logDirectory, 0);
    constexpr int k_threads = 6;
    constexpr int k_calls = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([] {
            // Each thread has its own expert and record, so the tracer and its log are what the
            // threads share.
            FakeExpert expert;
            PluginData record(u"expert.out", u"createExpert", zr::kel::AbsTime::min);
            record.m_programmaticName = u"Expert";
            record.m_expert = &expert;
            for (int i = 0; i < k_calls; ++i) {
                EXPECT_EQ(SysFrameworkLocal::PerformDeviceReset(&record, &expert, u"Mod1", 1), S_OK);
            }
        });
    }
    // The log may be read only after every thread has finished, or records could still be missing.
    for (std::thread& t : threads) t.join();

    const std::vector<std::string> lines = Lines(zr::testsupport::ReadHostFile(vqTracer::GetTraceFileName()));
    // Six threads with 100 calls of four lines each give 2400. The whole file is counted, so it
    // must hold nothing from before this test.
    ASSERT_EQ(lines.size(), size_t(k_threads * k_calls * 4));
    const std::string signature =
        "HRESULT SysFrameworkLocal::PerformDeviceReset(PluginData*, IvqSysExpertDiagnostic*, const WCHAR*, "
        "DWORD)";
    size_t entries = 0;
    // Steps by two, over a record and its thread line. Records of different threads may follow
    // each other in any order, but nothing may come between the two lines of a pair.
    for (size_t i = 0; i < lines.size(); i += 2) {
        // Any line that is not exactly the entry must be exactly the exit, so a torn or mixed line
        // fails one way or the other.
        if (lines[i] == "> Func: " + signature + " Args: plugin=Expert itemName=Mod1 mode=1 ") {
            ++entries;
        } else {
            EXPECT_EQ(lines[i], "< Func: " + signature + " Args: hr=0 ");
        }
        EXPECT_TRUE(IsThreadLine(lines[i + 1])) << lines[i + 1];
    }
    // Of the 1200 pairs, 600 must be entries. Together with the total this leaves 600 exits, one
    // for each call.
    EXPECT_EQ(entries, size_t(k_threads * k_calls));
}

}  // namespace
