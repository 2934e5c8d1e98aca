// The framework object through the exported entry points, with the fixture experts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/SysFramework.h"
#include "tests/experts/ExpertManagerSupport.h"
#include "tests/support/HostStandIn.h"
#include "trace/vqTracer.h"
#include "vqSysAttributeTags.h"

namespace zr {
namespace test {
namespace {

// Creates the framework through the exported instantiate functions and checks result codes,
// cleared output pointers, reference counts and trace text. The fixture installs experts and
// writes a plugin ini before the test body runs, so a test that needs other experts rewrites the
// ini before it instantiates. Calls then go through the newest interface, or to the object itself
// for its default expert list. The last test needs no framework and reads a table of version
// strings. The constant exists for its initialiser: gtest must get the environment before the
// tests run, and then owns it.
const ::testing::Environment* const g_hosts = ::testing::AddGlobalTestEnvironment(new testsupport::HostStandIn);

// A framework held for one test.
struct Framework {
    // Filled in by passing &f.p to an instantiate function. It stays null if creation fails, and
    // then the destructor has nothing to release.
    IvqSysFramework* p = nullptr;
    // Gives back the one reference that instantiation returned, also when an ASSERT leaves the
    // test early. References gained through QueryInterface are not covered and need their own
    // Release.
    ~Framework() {
        if (p != nullptr) p->Release();
    }
    // The downcast does no check at run time. It holds because the object answers for all nine
    // interface versions at one address, which the InterfaceMap test verifies. Use it only after
    // instantiation succeeded.
    IvqSysFramework9* operator->() const { return static_cast<IvqSysFramework9*>(p); }
    // Goes down in two steps, first to the newest interface and then to the concrete class, so
    // that the compiler can adjust the address if that base is not at the start of the object.
    SysFramework& object() const { return *static_cast<SysFramework*>(static_cast<IvqSysFramework9*>(p)); }
};

// Keeps the list's order and duplicates, so comparing the result with a vector also checks the
// order of the experts.
std::vector<std::string> Names(const SysFramework::NameList& list) {
    std::vector<std::string> names;
    for (const auto& n : list) names.push_back(Ascii(n));
    return names;
}

class FrameworkTest : public ::testing::Test {
protected:
    // Both steps come before any framework exists, because the experts are loaded while the
    // framework is being created.
    void SetUp() override {
        InstallFixtures();
        WritePluginIni(GoodPlugins());
    }
};

TEST_F(FrameworkTest, InstantiationArgumentsAndErrors) {
    // All three exports refuse a null output pointer with E_POINTER, whatever the other arguments
    // are.
    EXPECT_EQ(zrsysInstantiateFramework3(1, nullptr, vqSysFilter_AnyEqual, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(zrsysInstantiateFramework(nullptr), E_POINTER);
    EXPECT_EQ(zrsysInstantiateFramework2(1, nullptr, nullptr), E_POINTER);

    struct Case {
        const char* name;
        const WCHAR* remote;
        // A plain integer, cast at the call, so that the table can hold 0 and 4, which the
        // framework rejects as modes.
        int32_t mode;
        const WCHAR* names;
        HRESULT expected;
    } cases[] = {
        {"remote target, even empty", u"", 2, nullptr, E_NOTIMPL},
        {"mode 0", nullptr, 0, nullptr, vqSysErr_InvalidMode},
        {"mode 4", nullptr, 4, nullptr, vqSysErr_InvalidMode},
        {"mode 1 with an unknown name", nullptr, 1, u"nobody", vqSysErr_ExpertNotFound},
    };
    for (const Case& c : cases) {
        // Starts as a non-null dummy address. The check for null after the call then proves that
        // the failing function cleared the output itself.
        IvqSysFramework* f = reinterpret_cast<IvqSysFramework*>(1);
        EXPECT_EQ(zrsysInstantiateFramework3(1, c.remote, static_cast<vqSysFilterMode>(c.mode), c.names, &f),
                  c.expected)
            << c.name;
        EXPECT_EQ(f, nullptr) << c.name;
    }
    // The invalid modes and the remote target loaded nothing.
    EXPECT_EQ(probe::CountOf("createAlphaExpert", "Initialize"), 1u);  // only by the mode-1 case
}

TEST_F(FrameworkTest, ExpertNamesAndTheDefaultExpertList) {
    {
        Framework f;
        // Empty pieces between commas are dropped: ",alpha,,beta," splits into five pieces, three
        // of them empty, and leaves two names.
        ASSERT_EQ(zrsysInstantiateFramework3(1, nullptr, vqSysFilter_AllEqual, u",alpha,,beta,", &f.p), S_OK);
        EXPECT_EQ(Names(f.object().DefaultExperts()), (std::vector<std::string>{"alpha", "beta"}));
    }
    {
        // Mode 3: the exclusion list becomes the list of every other expert, in record order.
        Framework f;
        ASSERT_EQ(zrsysInstantiateFramework3(1, nullptr, vqSysFilter_NoneEqual, u"beta", &f.p), S_OK);
        EXPECT_EQ(Names(f.object().DefaultExperts()),
                  (std::vector<std::string>{"alpha", "gamma", "delta", "zrsyscfg"}));
    }
    {
        Framework f;
        // Excluding nothing does not produce a list of every expert. With null names the default
        // list stays empty.
        ASSERT_EQ(zrsysInstantiateFramework3(1, nullptr, vqSysFilter_NoneEqual, nullptr, &f.p), S_OK);
        EXPECT_TRUE(f.object().DefaultExperts().empty());
    }
    {
        // Names are taken as they stand: a blank is part of the name, which matches no expert.
        IvqSysFramework* f = nullptr;
        // The second name is " beta" with its leading blank, so the whole call fails even though
        // alpha exists. A raw pointer is enough here, since a failed call leaves nothing to
        // release.
        EXPECT_EQ(zrsysInstantiateFramework3(1, nullptr, vqSysFilter_AllEqual, u"alpha, beta", &f),
                  vqSysErr_ExpertNotFound);
        EXPECT_EQ(f, nullptr);
    }
}

TEST_F(FrameworkTest, WithoutTheLocalImplementation) {
    Framework f;
    // The first argument is 0 here and 1 in the tests that use the local implementation.
    ASSERT_EQ(zrsysInstantiateFramework2(0, nullptr, &f.p), S_OK);
    EXPECT_EQ(probe::Calls().size(), 0u);  // no expert loaded
    EXPECT_EQ(f->SetPreferredLocale(vqSysLocale_English), E_NOTIMPL);
    // A null URI passes the URI check, so the call gets as far as the missing implementation.
    EXPECT_EQ(f->Login(nullptr, u"a", u"b"), E_NOTIMPL);
    EXPECT_EQ(f->Login(u"//localhost/alpha", u"a", u"b"), vqSysErr_InvalidItemUri);  // URI checked first
    BOOL deleted = 0;
    // This URI names an item below the expert, which DeleteItem accepts. The result is therefore
    // E_NOTIMPL and not the URI error that Login gave for an expert URI.
    EXPECT_EQ(f->DeleteItem(u"//localhost/alpha/item", static_cast<vqSysDeleteValidationMode>(0), &deleted,
                            nullptr),
              E_NOTIMPL);
}

TEST_F(FrameworkTest, InterfaceMap) {
    Framework f;
    ASSERT_EQ(zrsysInstantiateFramework(&f.p), S_OK);
    // Returns the address for comparison only. The reference that QueryInterface added is given
    // back at once, and the object stays alive through the one held by f.
    auto query = [&](const IID& iid) {
        void* out = nullptr;
        EXPECT_EQ(f.p->QueryInterface(iid, &out), S_OK);
        static_cast<IUnknown*>(out)->Release();
        return out;
    };
    void* unknown = query(IID_IUnknown);
    // COM identity: asking for IUnknown gives the pointer that instantiation handed out.
    EXPECT_EQ(unknown, static_cast<void*>(f.p));
    const IID* frameworks[] = {&IID_IvqSysFramework,  &IID_IvqSysFramework2, &IID_IvqSysFramework3,
                               &IID_IvqSysFramework4, &IID_IvqSysFramework5, &IID_IvqSysFramework6,
                               &IID_IvqSysFramework7, &IID_IvqSysFramework8, &IID_IvqSysFramework9};
    // One shared address for the nine versions means that a pointer to the oldest can be used as
    // the newest, as Framework does.
    for (const IID* iid : frameworks) EXPECT_EQ(query(*iid), unknown);
    void* internal = query(IID_IvqSysFrameworkInternal);
    void* diagnostic = query(IID_IvqSysDiagnostic);
    // The two diagnostic versions share one address, but that address differs from the framework's
    // and from the internal interface's. A pointer must therefore be cast to the interface it was
    // queried for.
    EXPECT_EQ(query(IID_IvqSysDiagnostic2), diagnostic);
    EXPECT_NE(internal, unknown);
    EXPECT_NE(diagnostic, unknown);
    EXPECT_NE(diagnostic, internal);
    void* none = nullptr;
    EXPECT_EQ(f.p->QueryInterface(IID_IvqSysPropertyBag, &none), E_NOINTERFACE);
}

TEST_F(FrameworkTest, MethodsThatNeverSucceed) {
    Framework f;
    ASSERT_EQ(zrsysInstantiateFramework(&f.p), S_OK);
    struct Case {
        const WCHAR* uri;
        // Expected results in the order of the calls below; abort0 and abort1 are AbortRemoteCalls
        // with 0 and 1 as its second argument. That argument matters for a null or bare localhost
        // URI: 0 gives the URI error, 1 gives E_NOTIMPL. URIs that name an expert or an item are
        // refused by all four calls.
        HRESULT timeout, abort0, abort1, restart;
    } cases[] = {
        {nullptr, vqSysErr_InvalidItemUri, vqSysErr_InvalidItemUri, E_NOTIMPL, vqSysErr_InvalidItemUri},
        {u"//localhost", vqSysErr_InvalidItemUri, vqSysErr_InvalidItemUri, E_NOTIMPL, vqSysErr_InvalidItemUri},
        {u"//peer.example", E_NOTIMPL, E_NOTIMPL, E_NOTIMPL, E_NOTIMPL},
        {u"//localhost/alpha", vqSysErr_InvalidItemUri, vqSysErr_InvalidItemUri, vqSysErr_InvalidItemUri,
         vqSysErr_InvalidItemUri},
        {u"//localhost/alpha/item", vqSysErr_InvalidItemUri, vqSysErr_InvalidItemUri, vqSysErr_InvalidItemUri,
         vqSysErr_InvalidItemUri},
    };
    for (const Case& c : cases) {
        // A null URI gets a printable label, so that no WideString is built from null.
        const std::string what = c.uri == nullptr ? "(null)" : Ascii(kel::WideString(c.uri));
        EXPECT_EQ(f->SetRemoteTimeout(c.uri, 10), c.timeout) << what;
        EXPECT_EQ(f->AbortRemoteCalls(c.uri, 0), c.abort0) << what;
        EXPECT_EQ(f->AbortRemoteCalls(c.uri, 1), c.abort1) << what;
        EXPECT_EQ(f->RestartComplete(c.uri), c.restart) << what;
    }
    EXPECT_EQ(f->AllowRemoteRpcCalls(1), E_NOTIMPL);
    EXPECT_EQ(f->CacheTargetURIMapping(u"a", u"b"), E_NOTIMPL);
    EXPECT_EQ(f->RemoveTargetURIMapping(u"a"), E_NOTIMPL);
    // Non-null at first, so that the null check below shows that the output was cleared although
    // the method is not implemented.
    IvqSysPropertyBag* bag = reinterpret_cast<IvqSysPropertyBag*>(1);
    // The missing text is reported before E_NOTIMPL, so argument checks come first here too.
    EXPECT_EQ(f->DeserializePropertyBagFromXml(nullptr, &bag), E_POINTER);
    EXPECT_EQ(f->DeserializePropertyBagFromXml(u"<PropertyBag />", &bag), E_NOTIMPL);
    EXPECT_EQ(bag, nullptr);
    IvqSysExpertInfo* info = reinterpret_cast<IvqSysExpertInfo*>(1);
    EXPECT_EQ(f->DeserializeExpertInfoFromXml(u"<ExpertInfo />", &info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);
}

// A client's handler that counts its references.
struct Handler : IvqSysNotificationHandler {
    // Starts at 1 for the reference the test itself holds. A count back at 1 means the framework
    // keeps none.
    ULONG refs = 1;
    // Refuses every interface, so registration can succeed only if it uses the handler pointer as
    // it was passed.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    // Only counts and never deletes, because the handler lives on the test's stack.
    ULONG Release() override { return --refs; }
    HRESULT NotifyOstraEvent(void*, vqSysNotifyEventType, IvqSysEnumStringList*) override { return S_OK; }
};

TEST_F(FrameworkTest, OneNotificationCallbackPerObject) {
    // Replaces the fixture's ini before instantiation. The list needs plugplay because alpha
    // answers a registration with E_NOTIMPL.
    WritePluginIni({Plugin("plugplay", "createPlugPlayExpert"), Plugin("alpha", "createAlphaExpert")});
    // Declared outside the inner block so that it outlives the framework, whose destructor still
    // calls Release on it.
    Handler handler;
    {
        Framework f;
        ASSERT_EQ(zrsysInstantiateFramework(&f.p), S_OK);
        EXPECT_EQ(f->RegisterNotificationCallback(nullptr, nullptr, nullptr), S_OK);  // nothing to remove
        EXPECT_EQ(f->RegisterNotificationCallback(u"//localhost/alpha", &handler, nullptr), E_NOTIMPL);
        EXPECT_EQ(handler.refs, 1u);  // a failed installation keeps nothing
        ASSERT_EQ(f->RegisterNotificationCallback(nullptr, &handler, nullptr), S_OK);
        // How many references a registration takes is left open; it must only be more than the
        // test's own.
        EXPECT_GT(handler.refs, 1u);
        // Refused even though it is the same handler. The old registration has to be removed
        // first, by passing a null handler.
        EXPECT_EQ(f->RegisterNotificationCallback(nullptr, &handler, nullptr), vqSysErr_CallbackAlreadyRegistered);
        EXPECT_EQ(f->RegisterNotificationCallback(nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(handler.refs, 1u);
        // Works again after the removal, this time naming the expert. It is left in place on
        // purpose, for the destructor to clean up.
        ASSERT_EQ(f->RegisterNotificationCallback(u"//localhost/plugplay", &handler, nullptr), S_OK);
    }
    EXPECT_EQ(handler.refs, 1u);  // the destructor removed the registration
}

TEST_F(FrameworkTest, SimpleMethods) {
    Framework f;
    ASSERT_EQ(zrsysInstantiateFramework(&f.p), S_OK);
    IvqSysPropertyBag* bag = nullptr;
    EXPECT_EQ(f->CreateFilterBag(nullptr), E_POINTER);
    ASSERT_EQ(f->CreateFilterBag(&bag), S_OK);
    // The tag comes back as hexadecimal without prefix or leading zero, so 0x01024000 reads
    // 1024000, while the value stays decimal as -5.
    bag->SetIntegerProperty(0x01024000u, -5);
    OLECHAR* text = nullptr;
    EXPECT_EQ(f->SerializePropertyBag(bag, vqSysBagSerializationType_QueryString, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"Tag_0_0=1024000&Type_0_0=2&Value_0_0=-5&NbrTags_0=1&");
    // Returned strings belong to the caller and are freed with ZRSysFreeString.
    ZRSysFreeString(text);
    // At this point text still holds the freed address, so the null check proves that the failing
    // call overwrote it.
    EXPECT_EQ(f->SerializePropertyBag(bag, static_cast<vqSysBagSerializationType>(2), &text), vqSysErr_InvalidMode);
    EXPECT_EQ(text, nullptr);
    bag->Release();

    void* internal = nullptr;
    ASSERT_EQ(f.p->QueryInterface(IID_IvqSysFrameworkInternal, &internal), S_OK);
    auto* options = static_cast<IvqSysFrameworkInternal*>(internal);
    EXPECT_EQ(options->InitializeUserOptions(u"target", 1), S_OK);
    OLECHAR* target = nullptr;
    EXPECT_EQ(options->GetUserTarget(&target), S_OK);
    EXPECT_EQ(std::u16string(target), u"target");
    ZRSysFreeString(target);
    BOOL refresh = 0;
    EXPECT_EQ(options->GetUserPropertyRefresh(&refresh), S_OK);
    EXPECT_EQ(refresh, 1);
    // Gives back the reference from QueryInterface; the framework itself lives on through f.
    options->Release();

    // A bag without changes asks no expert.
    IvqSysPropertyBag* changes = nullptr;
    ASSERT_EQ(f->CreateFilterBag(&changes), S_OK);
    changes->SetStringProperty(vqSysAttrTag_ItemURI, u"//localhost/alpha/item");
    IvqSysPropertyBag2* changes2 = nullptr;
    changes->QueryInterface(IID_IvqSysPropertyBag2, reinterpret_cast<void**>(&changes2));
    // Setting the URI marked that tag as changed. Clearing the marks leaves a bag that has a value
    // but nothing to apply.
    changes2->ClearChangedTags();
    // Starts at 1, so the 0 below shows that the output is written even when the result is
    // S_FALSE.
    BOOL restart = 1;
    EXPECT_EQ(f->PersistPropertyChanges(changes, 0, &restart, nullptr), S_FALSE);
    EXPECT_EQ(restart, 0);
    changes2->Release();
    changes->Release();
}

TEST_F(FrameworkTest, CreateNewItemChecksTheBag) {
    Framework f;
    ASSERT_EQ(zrsysInstantiateFramework(&f.p), S_OK);
    IvqSysPropertyBag* bag = nullptr;
    ASSERT_EQ(f->CreateFilterBag(&bag), S_OK);
    IvqSysPropertyBag4* bag4 = nullptr;
    bag->QueryInterface(IID_IvqSysPropertyBag4, reinterpret_cast<void**>(&bag4));
    IvqSysPropertyBag* results = nullptr;
    OLECHAR* detail = nullptr;
    // The bag is still empty, so the check for at least one changed property fails first and
    // supplies the text.
    EXPECT_EQ(f->CreateNewItem(nullptr, bag, 0, &detail, &results), vqSysErr_NoChangesToApply);
    EXPECT_EQ(std::u16string(detail), u"CreateNewItem requires at least one 'changed' property to be set.");
    ZRSysFreeString(detail);
    bag4->SetStringProperty(vqSysAttrTag_ModelName, u"model");
    bag4->SetIntegerProperty(0x01024000u, 1);
    // The integer keeps its changed mark, so the bag passes the first check. Only the model has
    // lost its mark, which leads to the second error.
    bag4->ClearChangedTag(vqSysAttrTag_ModelName, nullptr);
    detail = nullptr;
    EXPECT_EQ(f->CreateNewItem(nullptr, bag, 0, &detail, &results), vqSysErr_PropertyNotAccepted);
    EXPECT_EQ(std::u16string(detail),
              u"When calling CreateNewItem with a bag that includes a model, it must be marked as a 'changed' tag.");
    ZRSysFreeString(detail);
    // The bag is still the faulty one from above, yet E_POINTER wins: the missing result pointer
    // is checked before the bag.
    EXPECT_EQ(f->CreateNewItem(nullptr, bag, 0, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(f->BeginFirmwareChange2(u"//localhost/alpha/x", 0, static_cast<vqSysFirmwareOperation>(1), nullptr, 0,
                                      nullptr, nullptr, nullptr),
              E_INVALIDARG);
    bag4->Release();
    bag->Release();
}

// The log directory, which the manager creates at its first start and the export does not.
void MakeLogDirectory() { std::filesystem::create_directories(testsupport::Host(k_LogDirectory)); }

TEST_F(FrameworkTest, LoadingIsTracedUnderMask0x10) {
    // Must come before diagnostics start, since the export does not create the directory for the
    // trace file.
    MakeLogDirectory();
    ASSERT_EQ(zrsysInitDiagnosticsByValue(u"/c/tmp/zrsyslog", 0, 0x10, 1), S_OK);
    // A repeated start with the same arguments is not an error; it answers S_FALSE.
    EXPECT_EQ(zrsysInitDiagnosticsByValue(u"/c/tmp/zrsyslog", 0, 0x10, 1), S_FALSE);
    Framework f;
    // Comes after diagnostics are on, because the records looked for are written while the experts
    // load.
    ASSERT_EQ(zrsysInstantiateFramework3(1, nullptr, vqSysFilter_AnyEqual, u"alpha", &f.p), S_OK);
    const std::string log = testsupport::ReadHostFile(vqTracer::GetTraceFileName());
    // The text is compared only up to "plugin=", which leaves the plugin's own value and the
    // arguments after it open.
    EXPECT_NE(log.find("> Func: HRESULT ExpertManager::InitializeExpert(PluginData&, HRESULT (*)(IvqSysExpert**), "
                       "OLECHAR**, OLECHAR**, OLECHAR**, GUID*) Args: plugin="),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("< Func: HRESULT ExpertManager::InitializeExpert("), std::string::npos);
    EXPECT_NE(log.find("  Thread = 0x"), std::string::npos);
}

TEST_F(FrameworkTest, AThrowingExpertIsTracedUnderMask0x1) {
    // The throwing expert stands first, so alpha can load only if the exception does not end the
    // loading loop.
    WritePluginIni({Plugin("throwing", "createThrowingExpert"), Plugin("alpha", "createAlphaExpert")});
    MakeLogDirectory();
    ASSERT_EQ(zrsysInitDiagnosticsByValue(u"/c/tmp/zrsyslog", 0, 0x1, 1), S_OK);
    Framework f;
    ASSERT_EQ(zrsysInstantiateFramework(&f.p), S_OK);  // the other expert still loads
    const std::string log = testsupport::ReadHostFile(vqTracer::GetTraceFileName());
    const size_t entry = log.find("> Func: HRESULT ExpertManager::InitializeExpert(");
    const size_t caught = log.find("Caught unexpected exception!");
    // Asserted, not just expected: with npos the comparison of positions below would mean nothing.
    ASSERT_NE(entry, std::string::npos) << log;
    ASSERT_NE(caught, std::string::npos) << log;
    // Even with just the exception bit set, the entry record is there and precedes the message, so
    // the log tells which call threw.
    EXPECT_LT(entry, caught);
}

TEST(VersionStrings, NineKeysInOrderThenNull) {
    const char* const* texts = nZRVersion_ZROSTRA_FRAMEWORK_getVersionStringArray();
    const char* keys[] = {"CompanyName",   "LegalCopyright", "ProductName",  "OriginalFilename", "FileDescription",
                          "ProductVersion", "FileVersion",   "InternalName", "Comments"};
    for (int i = 0; i < 9; ++i) {
        ASSERT_NE(texts[i], nullptr);
        const std::string prefix = std::string("nZRVersion_") + keys[i] + "=";
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // "begins with the prefix".
        EXPECT_EQ(std::string(texts[i]).rfind(prefix, 0), 0u) << texts[i];
    }
    // The array has no separate length; a null after the ninth text marks its end.
    EXPECT_EQ(texts[9], nullptr);
    EXPECT_STREQ(texts[2], "nZRVersion_ProductName=ZROSTRA_FRAMEWORK");
    // The version is cut from the product version text rather than written here. A new version
    // number then needs no change, but the three texts must agree.
    const std::string version = std::string(texts[5]).substr(std::strlen("nZRVersion_ProductVersion="));
    EXPECT_EQ(std::string(texts[6]), "nZRVersion_FileVersion=" + version);
    EXPECT_EQ(std::string(texts[7]), "nZRVersion_InternalName=ZROSTRA_FRAMEWORK " + version);
}

}  // namespace
}  // namespace test
}  // namespace zr
