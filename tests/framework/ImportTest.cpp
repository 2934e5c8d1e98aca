// The configuration import through the framework object, with the fixture experts: the
// options, the system modes, matching and placement (validate-only), and the apply run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/SysFramework.h"
#include "tests/experts/ExpertManagerSupport.h"
#include "tests/support/BagFixtures.h"
#include "tests/support/FrameworkHolder.h"
#include "tests/support/TakenText.h"
#include "tests/support/HostStandIn.h"
#include "vqSysAttributeTags.h"

namespace zr {
namespace test {
namespace {

using namespace bagfixtures;

const ::testing::Environment* const g_hosts =
    ::testing::AddGlobalTestEnvironment(new testsupport::HostStandIn);

using testsupport::Framework;

using zr::testsupport::Take;

// One result as the client reads it.
struct Row {
    std::u16string source;
    std::u16string destination;
    vqSysImportItemMode mode;
    HRESULT result;
    std::vector<std::u16string> possible;
    DWORD createNewModes;
};

std::vector<Row> Rows(IvqSysEnumImportResult* e) {
    std::vector<Row> rows;
    for (;;) {
        IvqSysImportResult* r = nullptr;
        if (e->Next(1, &r, nullptr) != S_OK) break;
        Row row{};
        OLECHAR* s = nullptr;
        r->GetSourceItemURI(&s);
        row.source = Take(s);
        r->GetDestinationItemURI(&s);
        row.destination = Take(s);
        LONG result = 0;
        r->GetResult(&row.mode, &result);
        row.result = result;
        IvqSysEnumStringList* uris = nullptr;
        if (r->GetPossibleDestinationItemURIs(&uris) == S_OK) {
            while (uris->Next(1, &s, nullptr) == S_OK) row.possible.push_back(Take(s));
            uris->Release();
        }
        r->GetPossibleCreateNewModes(&row.createNewModes);
        r->Release();
        rows.push_back(row);
    }
    return rows;
}

// A collection of the bags, as a client hands it over.
ComPtr<IvqSysEnumPropertyBag> Bags(const std::vector<IvqSysPropertyBag*>& bags) {
    IvqSysPropertyBagCollection* c = nullptr;
    EXPECT_EQ(zrsysCreatePropertyBagCollection(&c), S_OK);
    for (IvqSysPropertyBag* b : bags) EXPECT_EQ(c->AddPropertyBag(b), S_OK);
    ComPtr<IvqSysEnumPropertyBag> e;
    e.Attach(ComQueryInterface<IvqSysEnumPropertyBag>(IID_IvqSysEnumPropertyBag, c));
    c->Release();
    return e;
}

// An item of one expert, its URI written, excluded from matching (as exported bags are).
ComPtr<IvqSysPropertyBag4> Item(const char16_t* expert, const char16_t* item, int guid) {
    ComPtr<IvqSysPropertyBag4> bag = SlotBag({{expert, item, guid, 10}});
    bag->SetBooleanProperty(vqSysAttrTag_ExcludeFromMatching, FALSE);
    bag->ClearChangedTags();
    return bag;
}

std::u16string U(const char16_t* expert, const char16_t* item) {
    return UriOf({{expert, item}});
}

// A result code a row does not check.
constexpr HRESULT k_Any = HRESULT(0x7FFFFFFF);

struct Outcome {
    HRESULT hr;
    std::vector<Row> rows;
    bool handedOut;
};

class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFixtures();
        WritePluginIni({Plugin("alpha", "createAlphaExpert"), Plugin("beta", "createBetaExpert")});
        ASSERT_EQ(zrsysInstantiateFramework(&f_.p), S_OK);
    }

    Outcome Import(const std::vector<IvqSysPropertyBag*>& source, IvqSysEnumPropertyBag* destination,
                   vqSysImportSystemMode mode, const std::vector<vqSysItemImportOption>& options = {},
                   BOOL validateOnly = TRUE, const WCHAR* uri = u"//localhost/alpha,beta") {
        ComPtr<IvqSysEnumPropertyBag> src = Bags(source);
        IvqSysEnumImportResult* e = nullptr;
        BOOL restart = 7;
        Outcome out{};
        out.hr =
            f_->ImportConfiguration(uri, src.Get(), destination, mode, static_cast<ULONG>(options.size()),
                                    options.empty() ? nullptr : options.data(), validateOnly, &restart, &e);
        out.handedOut = e != nullptr;
        if (e != nullptr) {
            out.rows = Rows(e);
            e->Release();
        }
        return out;
    }

    Framework f_;
};

TEST_F(ImportTest, AnEmptySourceGivesSOkAndNoResults) {
    Outcome out = Import({}, nullptr, vqSysImportSystemMode_ExistingOnly, {}, FALSE);
    EXPECT_EQ(out.hr, S_OK);
    EXPECT_TRUE(out.handedOut);
    EXPECT_TRUE(out.rows.empty());
}

TEST_F(ImportTest, SystemModesOutsideZeroToThreeAreRefused) {
    for (int mode : {-1, 4}) {
        Outcome out = Import({}, nullptr, static_cast<vqSysImportSystemMode>(mode));
        EXPECT_EQ(out.hr, vqSysErr_InvalidMode) << mode;
        EXPECT_TRUE(out.rows.empty()) << mode;
    }
}

TEST_F(ImportTest, OptionsForOneSourceItemTwiceOrWithoutSourceAreRefused) {
    ComPtr<IvqSysPropertyBag4> a1 = Item(u"alpha", u"a1", 1);
    const std::u16string upper = u"//LOCALHOST/ALPHA/A1";
    const std::u16string lower = U(u"alpha", u"a1");
    Outcome twice = Import({a1.Get()}, nullptr, vqSysImportSystemMode_ExistingOnly,
                           {{lower.c_str(), nullptr, vqSysImportItemMode_DoNotImport},
                            {upper.c_str(), nullptr, vqSysImportItemMode_Automatic}});
    EXPECT_EQ(twice.hr, E_INVALIDARG);
    EXPECT_TRUE(twice.rows.empty());
    Outcome null = Import({a1.Get()}, nullptr, vqSysImportSystemMode_ExistingOnly,
                          {{nullptr, nullptr, vqSysImportItemMode_DoNotImport}});
    EXPECT_EQ(null.hr, E_INVALIDARG);
    EXPECT_TRUE(null.rows.empty());
}

TEST_F(ImportTest, TwoSourceBagsOfOneItemUriAreRefused) {
    ComPtr<IvqSysPropertyBag4> first = Item(u"alpha", u"a1", 1);
    ComPtr<IvqSysPropertyBag4> second = Item(u"alpha", u"a1", 2);
    Outcome out = Import({first.Get(), second.Get()}, nullptr, vqSysImportSystemMode_ExistingOnly, {}, FALSE);
    EXPECT_EQ(out.hr, E_INVALIDARG);
    EXPECT_TRUE(out.rows.empty());
}

TEST_F(ImportTest, OptionsMarkTheirItemsAndErrorsKeepTheOthersGoing) {
    // Destination items a1 and a2 (given by the caller); source items s1 to s6.
    ComPtr<IvqSysPropertyBag4> d1 = Item(u"alpha", u"a1", 1);
    ComPtr<IvqSysPropertyBag4> d2 = Item(u"alpha", u"a2", 2);
    ComPtr<IvqSysEnumPropertyBag> destination = Bags({d1.Get(), d2.Get()});
    std::vector<ComPtr<IvqSysPropertyBag4>> sources;
    std::vector<IvqSysPropertyBag*> raw;
    for (int i = 1; i <= 6; ++i) {
        const std::u16string name = u"s" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        sources.push_back(Item(u"beta", name.c_str(), 10 + i));
        raw.push_back(sources.back().Get());
    }
    const std::u16string s[7] = {u"",
                                 U(u"beta", u"s1"),
                                 U(u"beta", u"s2"),
                                 U(u"beta", u"s3"),
                                 U(u"beta", u"s4"),
                                 U(u"beta", u"s5"),
                                 U(u"beta", u"s6")};
    // The destination named in another letter case is the destination item itself.
    const std::u16string d1Upper = u"//LOCALHOST/ALPHA/A1";
    const std::u16string unknown = U(u"alpha", u"zz");
    const std::u16string noSource = U(u"beta", u"none");
    Outcome out = Import(raw, destination.Get(), vqSysImportSystemMode_ExistingOrSkip,
                         {{s[1].c_str(), d1Upper.c_str(), vqSysImportItemMode_Existing},
                          {s[2].c_str(), nullptr, vqSysImportItemMode_Existing},
                          {s[3].c_str(), unknown.c_str(), vqSysImportItemMode_Existing},
                          {s[4].c_str(), nullptr, vqSysImportItemMode_DoNotImport},
                          {s[5].c_str(), nullptr, static_cast<vqSysImportItemMode>(6)},
                          {s[6].c_str(), nullptr, vqSysImportItemMode_CreateNewExcluded},
                          {noSource.c_str(), nullptr, vqSysImportItemMode_Automatic}},
                         TRUE, u"//localhost/alpha,beta");
    // Every option is applied; the step's result is the last error in option order.
    EXPECT_EQ(out.hr, vqSysErr_InvalidMode);
    ASSERT_EQ(out.rows.size(), 7u);
    struct Expect {
        std::u16string source;
        std::u16string destination;
        vqSysImportItemMode mode;
        HRESULT result;
    } expected[] = {
        {noSource, u"", vqSysImportItemMode_DoNotImport, vqSysErr_ItemNotFound},
        // Its bag carries no changes: nothing to import into the destination.
        {s[1], U(u"alpha", u"a1"), vqSysImportItemMode_Existing, S_OK},
        {s[2], u"", vqSysImportItemMode_Existing, E_INVALIDARG},
        {s[3], unknown, vqSysImportItemMode_Existing, vqSysErr_ItemNotFound},
        {s[4], u"", vqSysImportItemMode_DoNotImport, S_OK},
        {s[5], u"", vqSysImportItemMode_DoNotImport, vqSysErr_InvalidMode},
        // Its creation is validated by the experts (see the creation tests).
        {s[6], u"", vqSysImportItemMode_CreateNewExcluded, k_Any},
    };
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(out.rows[i].source, expected[i].source) << i;
        EXPECT_EQ(out.rows[i].destination, expected[i].destination) << i;
        EXPECT_EQ(out.rows[i].mode, expected[i].mode) << i;
        if (expected[i].result != k_Any) {
            EXPECT_EQ(out.rows[i].result, expected[i].result) << i;
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace zr
