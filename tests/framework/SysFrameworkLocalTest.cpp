// The local implementation: construction around the expert manager, the operations it answers
// itself, the form in which expert bags are kept, and the names GetPropertiesOfItem reads from
// an expert's bag.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/SysFrameworkLocal.h"
#include "property/CvqDynamicPropertyBag.h"
#include "tests/experts/ExpertManagerSupport.h"
#include "tests/framework/FakeExpert.h"
#include "tests/support/BagFixtures.h"
#include "vqSysAttributeTags.h"

namespace {

using zr::framework::NameList;
using zr::testsupport::FakeExpert;

// Passed with an empty name list, this mode leaves all five experts of the fixture loaded, as the
// first test shows. The tests that need working experts build their object this way.
const vqSysFilterMode k_modeListed = static_cast<vqSysFilterMode>(2);

// Reads a reference count without changing it: AddRef raises it by one and Release returns the
// value after taking that one back. The caller must already hold a reference, and the pointer must
// not be null because it is dereferenced at once.
ULONG CountOf(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

// --- Construction and the operations answered without experts -----------------------------

// The fixture experts, declared in the plug-in INI file under the test's root.
class SysFrameworkLocalWithExperts : public ::testing::Test {
protected:
    // Runs before each test of this fixture. The INI file written here gives the constructor
    // experts to load; the plain TEST below that builds the object without it gets
    // vqSysErr_ExpertNotFound.
    void SetUp() override {
        zr::test::InstallFixtures();
        zr::test::WritePluginIni(zr::test::GoodPlugins());
    }
};

// Follows the count of the shared expert manager through two overlapping objects: 1 with the
// first, 2 while the second lives, 1 again after its scope ends. The experts must survive the
// second object and be finalised only when the first one goes.
TEST_F(SysFrameworkLocalWithExperts, SharesTheExpertManagerAndGivesItsReferenceBack) {
    auto first = std::make_unique<SysFrameworkLocal>(nullptr, k_modeListed, NameList());
    ASSERT_TRUE(first->manager());
    EXPECT_EQ(first->manager()->refCount().value(), 1u);
    EXPECT_EQ(zr::test::LoadedNames(),
              (std::set<std::string>{"alpha", "beta", "gamma", "delta", "zrsyscfg"}));
    {
        // The inner block matters: its closing brace destroys this object, which gives back the
        // second reference before the counts are checked again.
        SysFrameworkLocal second(nullptr, k_modeListed, zr::test::NameList({"alpha"}));
        EXPECT_EQ(second.manager().get(), first->manager().get());
        EXPECT_EQ(first->manager()->refCount().value(), 2u);
    }
    EXPECT_EQ(first->manager()->refCount().value(), 1u);
    EXPECT_EQ(zr::probe::CountOf("createAlphaExpert", "Finalize"), 0u);
    // Deleted through the interface, as the framework object does: the last reference goes and
    // the experts are finalised.
    std::unique_ptr<IvqSysFrameworkImplBase> base(first.release());
    // Deleting through the base pointer has to run the derived destructor, otherwise the manager's
    // last reference would stay and the Finalize count below would remain 0.
    base.reset();
    EXPECT_EQ(zr::probe::CountOf("createAlphaExpert", "Finalize"), 1u);
    EXPECT_TRUE(zr::test::LoadedNames().empty());
}

TEST(SysFrameworkLocal, AFailingManagerIsThrownFromTheConstructor) {
    // No plug-in INI file: no expert to load.
    try {
        // The exception has to be of type long: a handler does no integer conversion, so an error
        // thrown as int would pass by this catch and fail the test.
        SysFrameworkLocal local(nullptr, k_modeListed, NameList());
        // Reached only when the constructor returns normally. Without it, a constructor that
        // swallowed the error would let the test pass unnoticed.
        ADD_FAILURE() << "constructed";
    } catch (long hr) {
        EXPECT_EQ(hr, vqSysErr_ExpertNotFound);
    }
}

TEST_F(SysFrameworkLocalWithExperts, AFailingSelectionIsThrownAndLeavesNoManager) {
    try {
        // One unknown name is enough to fail the whole selection: alpha is among the fixture
        // experts, omega is not, and the constructor throws instead of going on with alpha alone.
        SysFrameworkLocal local(nullptr, static_cast<vqSysFilterMode>(1),
                                zr::test::NameList({"alpha", "omega"}));
        ADD_FAILURE() << "constructed";
    } catch (long hr) {
        EXPECT_EQ(hr, vqSysErr_ExpertNotFound);
    }
    // The manager made for the attempt was released on the way out, finalising what it loaded.
    EXPECT_TRUE(zr::test::LoadedNames().empty());
}

TEST_F(SysFrameworkLocalWithExperts, LoginAnswersSuccessWhateverTheTexts) {
    SysFrameworkLocal local(nullptr, k_modeListed, NameList());
    const Halden::CzrSystemUrl url;
    // Null texts are accepted as well as real ones, so the answer does not depend on the user name
    // or the password.
    EXPECT_EQ(local.Login(url, nullptr, nullptr), S_OK);
    EXPECT_EQ(local.Login(url, u"operator", u"secret"), S_OK);
}

TEST_F(SysFrameworkLocalWithExperts, RegisterNotificationCallbackHandsOutTheProcessWideManager) {
    SysFrameworkLocal local(nullptr, k_modeListed, NameList());
    const Halden::CzrSystemUrl url;
    EXPECT_EQ(local.RegisterNotificationCallback(url, nullptr), E_POINTER);

    // The starting value is not a usable address. It shows that the call overwrites the output
    // without first releasing or reading what was there.
    NotifyManagerBase* first = reinterpret_cast<NotifyManagerBase*>(0x1);
    ASSERT_EQ(local.RegisterNotificationCallback(url, &first), S_OK);
    ASSERT_NE(first, nullptr);
    NotifyManagerBase* second = nullptr;
    ASSERT_EQ(local.RegisterNotificationCallback(url, &second), S_OK);
    EXPECT_EQ(second, first);
    // Each of the two calls handed out a reference to the same object, and these two are the whole
    // count: the process-wide manager holds none on itself.
    EXPECT_EQ(CountOf(first), 2u);
    // The notification manager keeps a reference of its own to the expert manager; the extra
    // one taken for the call is given back.
    EXPECT_EQ(local.manager()->refCount().value(), 2u);
    // Both references must go back. The second Release ends the notification manager, which then
    // drops its own hold on the expert manager, taking that count from 2 to 1.
    second->Release();
    first->Release();
    EXPECT_EQ(local.manager()->refCount().value(), 1u);
}

// The traced calls reach the experts the manager loaded, through their records, and name them
// by their programmatic names.
TEST_F(SysFrameworkLocalWithExperts, TracedCallsReachLoadedExpertsThroughTheirRecords) {
    // Turns on the tracing that the comparison of log lines at the end of this test depends on.
    zr::test::WriteControllerFile(zr::test::k_DiagnosticsIni, "[zrostra]\nSeverity = 17\nTarget = 1\n");
    // Makes beta throw out of one method, so that the test can see how the calling wrapper deals
    // with an exception coming from an expert.
    zr::probe::Configure("createBetaExpert", [](zr::probe::ExpertConfig& c) {
        c.throwsIn.insert("SearchForItemsAndProperties");
    });
    SysFrameworkLocal local(nullptr, k_modeListed, NameList());
    // The lookup is static and takes no object, yet it finds the experts that the manager held by
    // local has loaded, so local must stay alive while the records are used. The calls below count
    // on the records coming in the order of the names asked for: alpha first, then beta.
    const ExpertManager::RecordList records =
        ExpertManager::GetExpertsByName(zr::test::NameList({"alpha", "beta"}));
    ASSERT_EQ(records.size(), 2u);

    IvqSysEnumStringList* names = reinterpret_cast<IvqSysEnumStringList*>(0x1);
    // Alpha succeeds without delivering a list. The junk pointer must therefore come back as null,
    // which the exit record below also prints.
    EXPECT_EQ(SysFrameworkLocal::SearchForItemNames(records[0], &names), S_OK);
    EXPECT_EQ(names, nullptr);
    // The exception thrown by beta must not leave the wrapper: it is turned into E_UNEXPECTED and
    // leaves a trace line of its own.
    EXPECT_EQ(SysFrameworkLocal::SearchForItemsAndProperties(records[1], nullptr), E_UNEXPECTED);
    EXPECT_EQ(zr::probe::CountOf("createAlphaExpert", "SearchForItemNames"), 1u);
    EXPECT_EQ(zr::probe::CountOf("createBetaExpert", "SearchForItemsAndProperties"), 1u);

    std::vector<std::string> calls;
    for (const std::string& line : zr::test::TraceLogLines()) {
        // The log may hold lines from other code, so only those naming this class are kept. The
        // exception line carries no function name and is matched by its full text, including the
        // two leading spaces.
        if (line.find("SysFrameworkLocal::") != std::string::npos ||
            line == "  Caught unexpected exception!") {
            calls.push_back(line);
        }
    }
    const std::string itemNamesCall =
        "HRESULT SysFrameworkLocal::SearchForItemNames(PluginData*, IvqSysEnumStringList**)";
    const std::string search =
        "HRESULT SysFrameworkLocal::SearchForItemsAndProperties(PluginData*, IvqSysPropertyBagCollection*)";
    std::ostringstream null;
    // How a stream prints a null pointer depends on the standard library, so the expected text is
    // produced by the same means instead of being written out.
    null << static_cast<const void*>(nullptr);
    // Order and text must match exactly. An entry record prints the inputs, so SearchForItemNames
    // shows only the plug-in there and its output on exit. For beta the exception line stands
    // between entry and exit, and the exit record is still written, with the result in decimal.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "> Func: " + itemNamesCall + " Args: plugin=alpha ",
                         "< Func: " + itemNamesCall + " Args: hr=0 *results=" + null.str() + " ",
                         "> Func: " + search + " Args: plugin=beta results=" + null.str() + " ",
                         "  Caught unexpected exception!",
                         "< Func: " + search + " Args: hr=" + std::to_string(E_UNEXPECTED) + " ",
                     }));
}

// Outputs the framework object passes on from the client unchanged may hold anything; the
// operation clears them before it asks an expert (whose exit record would print them), and
// before it can fail: here every operation fails at once, on an expert name without a record
// (or, where the operation checks one first, on a mode out of range).
HRESULT Outcome(const std::function<HRESULT()>& call) {
    try {
        return call();
    } catch (long thrown) {
        return static_cast<HRESULT>(thrown);
    }
}

TEST_F(SysFrameworkLocalWithExperts, OutputsPassedOnFromTheClientAreClearedFirst) {
    SysFrameworkLocal local(nullptr, k_modeListed, NameList());
    IvqSysFrameworkImplBase& base = local;
    const Halden::CzrSystemUrl url;
    const NameList names = zr::test::NameList({"nobody"});
    OLECHAR* const garbage = reinterpret_cast<OLECHAR*>(0x5A5A5A5A);
    IvqSysPropertyBag* const callerBag = reinterpret_cast<IvqSysPropertyBag*>(0x6B6B6B6B);

    OLECHAR* text = garbage;
    OLECHAR* token = garbage;
    BOOL flag = 7;
    EXPECT_EQ(Outcome([&] {
                  return base.PerformDeviceReset(url, names, names, vqSysItemResetMode(0), &flag, &text);
              }),
              vqSysErr_ExpertNotFound);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(flag, FALSE);

    text = garbage;
    flag = 7;
    EXPECT_EQ(Outcome([&] {
                  return base.DeleteItem(url, names, names, vqSysDeleteValidationMode(3), &flag, &text);
              }),
              vqSysErr_InvalidMode);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(flag, FALSE);

    text = garbage;
    EXPECT_EQ(
        Outcome([&] { return base.DiagnosticSelfTest(url, names, names, vqSysSelfTestMode(0), &text); }),
        vqSysErr_ExpertNotFound);
    EXPECT_EQ(text, nullptr);

    text = garbage;
    EXPECT_EQ(Outcome([&] { return base.DiagnosticSelfCalibrate(url, names, names, &text); }),
              vqSysErr_ExpertNotFound);
    EXPECT_EQ(text, nullptr);

    text = garbage;
    EXPECT_EQ(
        Outcome([&] { return base.PersistPropertyChanges(url, names, names, nullptr, 0, 0, &flag, &text); }),
        E_POINTER);
    EXPECT_EQ(text, nullptr);

    text = garbage;
    token = garbage;
    EXPECT_EQ(Outcome([&] {
                  return base.BeginFirmwareChange(url, names, names, 0, vqSysFirmwareOperation(4), nullptr, 0,
                                                  nullptr, &text, &token);
              }),
              vqSysErr_InvalidMode);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(token, nullptr);

    text = garbage;
    vqSysFirmwareUpdateStatus state{};
    EXPECT_EQ(Outcome([&] { return base.CheckFirmwareStatus(url, names, names, &state, nullptr, &text); }),
              vqSysErr_ExpertNotFound);
    EXPECT_EQ(text, nullptr);

    // The results bag is read by the creation (a bag left there receives the new item), so it
    // stays as the caller left it.
    text = garbage;
    IvqSysPropertyBag* results = callerBag;
    EXPECT_EQ(Outcome([&] { return base.CreateNewItem(url, names, nullptr, nullptr, 0, &text, &results); }),
              E_POINTER);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(results, callerBag);
}

// --- The slots of the implementation interface ---------------------------------------------

// The slot of a virtual method, read from its member pointer: under the Itanium C++ ABI that
// g++ uses here, the pointer to a virtual member holds 1 + the byte offset of its slot in the
// virtual table (and no adjustment: the class has no base).
template <class M>
long SlotOf(M method) {
    // Mirrors the two words of a member function pointer, so that its parts can be read by name.
    struct Representation {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(method) == sizeof(Representation), "member pointer layout");
    Representation rep;
    // Copying the bytes is the defined way to look inside the pointer; reading it through a cast
    // to another type would break the aliasing rules.
    std::memcpy(&rep, &method, sizeof rep);
    // A clear low bit means a plain function address, so the method is not virtual. The answer -1
    // matches no expected slot and makes the test fail. ARM targets keep the virtual flag in adj
    // instead, so there each method would give -1.
    if ((rep.ptr & 1u) == 0 || rep.adj != 0) return -1;
    // With 8-byte pointers a method in slot 9 has ptr = 1 + 72 = 73, and (73 - 1) / 8 gives 9.
    return static_cast<long>((rep.ptr - 1) / sizeof(void*));
}

// Pins the order of the virtual methods. A method inserted or moved in the interface shifts the
// slots after it, which breaks callers built against the old order although the source still
// compiles.
TEST(SysFrameworkLocal, ImplementationInterfaceSlotsStandInTheirOrder) {
    using B = IvqSysFrameworkImplBase;
    using RefreshByUri = HRESULT (B::*)(const Halden::CzrSystemUrl&, const NameList&, const NameList&,
                                        IvqSysPropertyBag*, DWORD, const vqSysAttributeTagID*, BOOL);
    using RefreshCached =
        HRESULT (B::*)(CachedItemUriData*, IvqSysPropertyBag*, DWORD, const vqSysAttributeTagID*, BOOL);
    struct Slot {
        const char* method;
        long slot;
        long expected;
    };
    // Numbering starts at 2, since a virtual destructor declared first takes two entries under
    // this ABI. The two PopulateOrRefreshProperties overloads need the casts, as the name alone
    // would not say which one is meant.
    const Slot slots[] = {
        {"SearchForItemsAndProperties", SlotOf(&B::SearchForItemsAndProperties), 2},
        {"EnumSystemExperts", SlotOf(&B::EnumSystemExperts), 3},
        {"GetPropertiesOfItem", SlotOf(&B::GetPropertiesOfItem), 4},
        {"RegisterNotificationCallback", SlotOf(&B::RegisterNotificationCallback), 5},
        {"SearchForItemNames", SlotOf(&B::SearchForItemNames), 6},
        {"PopulateOrRefreshProperties (URI)",
         SlotOf(static_cast<RefreshByUri>(&B::PopulateOrRefreshProperties)), 7},
        {"PopulateOrRefreshProperties (cached)",
         SlotOf(static_cast<RefreshCached>(&B::PopulateOrRefreshProperties)), 8},
        {"PerformDeviceReset", SlotOf(&B::PerformDeviceReset), 9},
        {"DiagnosticSelfTest", SlotOf(&B::DiagnosticSelfTest), 10},
        {"DiagnosticSelfCalibrate", SlotOf(&B::DiagnosticSelfCalibrate), 11},
        {"Login", SlotOf(&B::Login), 12},
        {"RenameAlias", SlotOf(&B::RenameAlias), 13},
        {"PersistPropertyChanges", SlotOf(&B::PersistPropertyChanges), 14},
        {"BeginFirmwareChange", SlotOf(&B::BeginFirmwareChange), 15},
        {"UpdateFirmwareImageAsync", SlotOf(&B::UpdateFirmwareImageAsync), 16},
        {"UpdateFirmwareVersionAsync", SlotOf(&B::UpdateFirmwareVersionAsync), 17},
        {"EraseFirmwareAsync", SlotOf(&B::EraseFirmwareAsync), 18},
        {"CheckFirmwareStatus", SlotOf(&B::CheckFirmwareStatus), 19},
        {"SetPreferredLocale", SlotOf(&B::SetPreferredLocale), 20},
        {"CreateNewItem", SlotOf(&B::CreateNewItem), 21},
        {"DeleteItem", SlotOf(&B::DeleteItem), 22},
        {"ExportConfiguration", SlotOf(&B::ExportConfiguration), 23},
        {"ImportConfiguration", SlotOf(&B::ImportConfiguration), 24},
    };
    for (const Slot& s : slots) EXPECT_EQ(s.slot, s.expected) << s.method;
}

// --- AsPropertyBag4 -------------------------------------------------------------------------

TEST(SysFrameworkLocalAsPropertyBag4, ABagOfferingTheFourthVersionIsKeptAsItIs) {
    ComPtr<IvqSysPropertyBag4> own = bagfixtures::NewBag();
    ComPtr<IvqSysPropertyBag4> foreign = bagfixtures::ForeignBag::Create(4);
    // The same rule is checked for a bag of the module's own class and for a foreign one: what
    // counts is the interface version offered, not the class behind it.
    for (IvqSysPropertyBag4* bag : {own.Get(), foreign.Get()}) {
        const ULONG before = CountOf(bag);
        IvqSysPropertyBag4* kept = SysFrameworkLocal::AsPropertyBag4(bag);
        EXPECT_EQ(kept, bag);
        // The result is the same object with one more reference, which belongs to the caller; the
        // Release below gives it back.
        EXPECT_EQ(CountOf(bag), before + 1);
        kept->Release();
    }
}

TEST(SysFrameworkLocalAsPropertyBag4, AnotherBagIsCopiedWithItsValuesAndMarks) {
    using bagfixtures::ForeignBag;
    const vqSysAttributeTagID k_name = vqSysAttrTag_DriverItemId0;
    const vqSysAttributeTagID k_count = vqSysAttrTag_NumberOfDrivers;
    for (const int level : {1, 2, 3}) {
        SCOPED_TRACE("offers IvqSysPropertyBag up to version " + std::to_string(level));
        ComPtr<IvqSysPropertyBag4> source = ForeignBag::Create(level);
        ASSERT_EQ(source->SetStringProperty(k_name, u"Mod1"), S_OK);
        ASSERT_EQ(source->SetIntegerProperty(k_count, 1), S_OK);
        // Wipes whatever marks the two sets above may have left, so that the count tag marked next
        // is the only mark the copy can take over.
        ASSERT_EQ(source->ClearChangedTags(), S_OK);
        ASSERT_EQ(source->SetChangedTag(k_count), S_OK);
        const ULONG before = CountOf(source);

        ComPtr<IvqSysPropertyBag4> copy;
        // Attach takes over the reference that the call returns without adding another, which is
        // why the copy's count is expected to be exactly 1.
        copy.Attach(SysFrameworkLocal::AsPropertyBag4(source));
        ASSERT_NE(copy.Get(), nullptr);
        EXPECT_NE(copy.Get(), source.Get());
        EXPECT_EQ(CountOf(source), before);  // no reference of the source kept
        EXPECT_EQ(CountOf(copy), 1u);
        ComPtr<IUnknown> own;
        // Asking for the implementation's own identifier tells which class the copy has, since the
        // public interfaces look alike for both kinds of bag.
        own.Attach(ComQueryInterface<IUnknown>(CvqDynamicPropertyBag::k_implementationIid, copy));
        EXPECT_NE(own.Get(), nullptr) << "a bag of the module's own class";

        IvqSysEnumPropertyTag* all = nullptr;
        ASSERT_EQ(copy->EnumProperties(&all), S_OK);
        EXPECT_EQ(bagfixtures::Tags(all), (std::set<vqSysAttributeTagID>{k_count, k_name}));
        EXPECT_EQ(bagfixtures::Str(copy, k_name), u"Mod1");
        EXPECT_EQ(bagfixtures::Int(copy, k_count), 1);
        // The marks can only be read from a bag that offers IvqSysPropertyBag2.
        EXPECT_EQ(bagfixtures::Marked(copy),
                  level >= 2 ? std::set<vqSysAttributeTagID>{k_count} : std::set<vqSysAttributeTagID>{});
    }
}

TEST(SysFrameworkLocalAsPropertyBag4, AFailingCopyOrANullBagIsThrown) {
    // The tag in the second argument can still be set, as the next line shows, but copying the bag
    // then fails over it with E_FAIL. Version 2 is below 4, so the bag has to be copied.
    ComPtr<IvqSysPropertyBag4> source = bagfixtures::ForeignBag::Create(2, {vqSysAttrTag_NumberOfDrivers});
    ASSERT_EQ(source->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, 1), S_OK);
    const ULONG before = CountOf(source);
    try {
        SysFrameworkLocal::AsPropertyBag4(source);
        ADD_FAILURE() << "no failure";
    } catch (long hr) {
        EXPECT_EQ(hr, E_FAIL);
    }
    // The references taken on the source during the copy must be given back on the failure path
    // too.
    EXPECT_EQ(CountOf(source), before);
    try {
        // A null bag is reported by an exception, not by a null result.
        SysFrameworkLocal::AsPropertyBag4(nullptr);
        ADD_FAILURE() << "no failure";
    } catch (long hr) {
        EXPECT_EQ(hr, E_POINTER);
    }
}

// --- The names GetPropertiesOfItem reads from the expert's bag ------------------------------

struct NamesCase {
    const char* what;
    // What the fake expert returns from its own call, as opposed to the result expected from
    // GetPropertiesOfItem below.
    HRESULT expertResult;
    // This flag and the next say which of the two driver names is put into the bag before the
    // call.
    bool itemId;
    bool alias;
    bool noBag;
    // When false, the alias output is passed as null and userAlias is not compared.
    bool bothOutputs;
    HRESULT result;
    // Null here, as in userAlias, means that the output must come back cleared, not left as it
    // was.
    const char16_t* name;
    const char16_t* userAlias;
};

TEST(SysFrameworkLocal, GetPropertiesOfItemReadsTheDriverNamesOfTheReturnedBag) {
    // With both outputs given and an expert that succeeded, the result of reading the item name
    // replaces the expert's: S_FALSE becomes S_OK in the second row, and S_OK becomes
    // vqSysErr_PropertyNotFound in the third, where the alias is still delivered. In the fifth row
    // the bag is empty, so an attempted read would have shown as that error; S_FALSE comes back
    // unchanged instead.
    const NamesCase cases[] = {
        {"both names", S_OK, true, true, false, true, S_OK, u"Mod1", u"Motor"},
        {"no alias: its read is ignored", S_FALSE, true, false, false, true, S_OK, u"Mod1", nullptr},
        {"no item name although the expert succeeded", S_OK, false, true, false, true,
         vqSysErr_PropertyNotFound, nullptr, u"Motor"},
        {"a failing expert's bag is not read", E_FAIL, true, true, false, true, E_FAIL, nullptr, nullptr},
        {"one output alone reads nothing", S_FALSE, false, false, false, false, S_FALSE, nullptr, nullptr},
        {"success without a bag", S_OK, false, false, true, true, vqSysErr_PropertyNotFound, nullptr,
         nullptr},
    };
    for (const NamesCase& c : cases) {
        SCOPED_TRACE(c.what);
        CZRComObject<CvqDynamicPropertyBag>* bag = CvqDynamicPropertyBag::Create();
        if (c.itemId) {
            ASSERT_EQ(bag->SetStringProperty(vqSysAttrTag_DriverItemId0, u"Mod1"), S_OK);
        }
        if (c.alias) {
            ASSERT_EQ(bag->SetStringProperty(vqSysAttrTag_DriverUserAlias0, u"Motor"), S_OK);
        }
        // Declared before the record that points to it, so it is destroyed after the record.
        FakeExpert expert;
        expert.result = c.expertResult;
        expert.bag = c.noBag ? nullptr : bag;
        // A record filled in by hand is enough, because GetPropertiesOfItem is static and works on
        // the record alone; no expert manager or INI file is involved.
        PluginData record(u"alpha.out", u"createAlpha", zr::kel::AbsTime::min);
        record.m_programmaticName = u"Alpha";
        record.m_expert = &expert;

        IvqSysPropertyBag* out = nullptr;
        OLECHAR* const leftOver = reinterpret_cast<OLECHAR*>(0x1);
        OLECHAR* name = leftOver;
        OLECHAR* alias = leftOver;
        EXPECT_EQ(SysFrameworkLocal::GetPropertiesOfItem(&record, u"Mod1", &out, &name,
                                                         c.bothOutputs ? &alias : nullptr),
                  c.result);
        // The bag is handed to the caller even when the expert failed or a name was missing, so
        // callers have to release it whatever the result.
        EXPECT_EQ(out, c.noBag ? nullptr : static_cast<IvqSysPropertyBag*>(bag));
        // Building a string from a null pointer is undefined, so null gets a text of its own. The
        // comparison is then by content and not by address.
        const auto text = [](const OLECHAR* s) {
            return s == nullptr ? std::u16string(u"(null)") : std::u16string(s);
        };
        EXPECT_EQ(text(name), text(c.name));
        if (c.bothOutputs) {
            EXPECT_EQ(text(alias), text(c.userAlias));
            ZRSysFreeString(alias);
        } else {
            // The junk value must not be freed, which is why the alias is freed only in the other
            // branch.
            EXPECT_EQ(alias, leftOver);  // not this call's output
        }
        ZRSysFreeString(name);
        // Two references are given back: the one the call handed out, and then the test's own from
        // Create.
        if (out != nullptr) out->Release();
        bag->Release();
    }
}

}  // namespace
