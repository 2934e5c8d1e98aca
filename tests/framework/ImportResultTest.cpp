// The per-item result of an import as a client reads it: the initial values, the outputs, and
// the possible destinations' enumerator, which keeps a copy of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/ImportResult.h"
#include "tests/support/TakenText.h"
#include "vqSysString.h"

namespace {

using zr::testsupport::Take;

std::vector<std::u16string> Drain(IvqSysEnumStringList* e) {
    std::vector<std::u16string> out;
    OLECHAR* s = nullptr;
    while (e->Next(1, &s, nullptr) == S_OK) out.push_back(Take(s));
    return out;
}

ComPtr<ImportResult> Fresh() {
    ComPtr<ImportResult> r;
    r.Attach(ImportResult::Create());
    return r;
}

TEST(ImportResultTest, AFreshResultIsLeftOutWithSFalseAndEmptyFields) {
    ComPtr<ImportResult> r = Fresh();
    vqSysImportItemMode mode = vqSysImportItemMode_Existing;
    LONG result = 0;
    ASSERT_EQ(r->GetResult(&mode, &result), S_OK);
    EXPECT_EQ(mode, vqSysImportItemMode_DoNotImport);
    EXPECT_EQ(result, S_FALSE);
    DWORD modes = 7;
    ASSERT_EQ(r->GetPossibleCreateNewModes(&modes), S_OK);
    EXPECT_EQ(modes, 0u);
    IvqSysEnumStringList* e = reinterpret_cast<IvqSysEnumStringList*>(1);
    EXPECT_EQ(r->GetPossibleDestinationItemURIs(&e), S_FALSE);
    EXPECT_EQ(e, nullptr);
    // Texts never set come out as empty strings, not null.
    OLECHAR* text = nullptr;
    ASSERT_EQ(r->GetSourceItemURI(&text), S_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Take(text), u"");
    ASSERT_EQ(r->GetDestinationItemURI(&text), S_OK);
    EXPECT_EQ(Take(text), u"");
    ASSERT_EQ(r->GetDetailedResult(&text), S_OK);
    EXPECT_EQ(Take(text), u"");
}

TEST(ImportResultTest, NullOutputsAndTheSingleOutputsOfGetResult) {
    ComPtr<ImportResult> r = Fresh();
    r->SetItemMode(vqSysImportItemMode_CreateNew);
    r->SetResultCode(vqSysErr_ItemNotFound);
    EXPECT_EQ(r->GetResult(nullptr, nullptr), E_POINTER);
    vqSysImportItemMode mode = vqSysImportItemMode_DoNotImport;
    EXPECT_EQ(r->GetResult(&mode, nullptr), S_OK);
    EXPECT_EQ(mode, vqSysImportItemMode_CreateNew);
    LONG result = 0;
    EXPECT_EQ(r->GetResult(nullptr, &result), S_OK);
    EXPECT_EQ(result, vqSysErr_ItemNotFound);
    EXPECT_EQ(r->GetSourceItemURI(nullptr), E_POINTER);
    EXPECT_EQ(r->GetDestinationItemURI(nullptr), E_POINTER);
    EXPECT_EQ(r->GetDetailedResult(nullptr), E_POINTER);
    EXPECT_EQ(r->GetPossibleDestinationItemURIs(nullptr), E_POINTER);
    EXPECT_EQ(r->GetPossibleCreateNewModes(nullptr), E_POINTER);
}

TEST(ImportResultTest, SettersAndTheInterfaceMap) {
    ComPtr<ImportResult> r = Fresh();
    r->SetSourceItemURI(zr::kel::WideString(u"//localhost/alpha/a1"));
    r->SetDestinationItemURI(zr::kel::WideString(u"//localhost/alpha/a2"));
    r->SetDetailedResult(zr::kel::WideString(u"merged"));
    r->AddPossibleCreateNewMode(1);
    r->AddPossibleCreateNewMode(2);
    OLECHAR* text = nullptr;
    r->GetSourceItemURI(&text);
    EXPECT_EQ(Take(text), u"//localhost/alpha/a1");
    r->GetDestinationItemURI(&text);
    EXPECT_EQ(Take(text), u"//localhost/alpha/a2");
    r->GetDetailedResult(&text);
    EXPECT_EQ(Take(text), u"merged");
    DWORD modes = 0;
    r->GetPossibleCreateNewModes(&modes);
    EXPECT_EQ(modes, 3u);

    IvqSysImportResult* asked = nullptr;
    ASSERT_EQ(r->QueryInterface(IID_IvqSysImportResult, reinterpret_cast<void**>(&asked)), S_OK);
    EXPECT_EQ(asked, static_cast<IvqSysImportResult*>(r.Get()));
    asked->Release();
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(r->QueryInterface(IID_IvqSysEnumStringList, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}

TEST(ImportResultTest, PossibleDestinationsAreUniqueIgnoringCaseAndHandedOutAsACopy) {
    ComPtr<ImportResult> r = Fresh();
    r->AddPossibleDestinationItemURI(zr::kel::WideString(u"//localhost/alpha/a1"));
    r->AddPossibleDestinationItemURI(zr::kel::WideString(u"//LOCALHOST/ALPHA/A1"));
    r->AddPossibleDestinationItemURI(zr::kel::WideString(u"//localhost/alpha/a2"));
    IvqSysEnumStringList* e = nullptr;
    ASSERT_EQ(r->GetPossibleDestinationItemURIs(&e), S_OK);
    ASSERT_NE(e, nullptr);
    // Later changes and the object's release do not reach the enumerator.
    r->AddPossibleDestinationItemURI(zr::kel::WideString(u"//localhost/alpha/a3"));
    r.Release();
    EXPECT_EQ(Drain(e), (std::vector<std::u16string>{u"//localhost/alpha/a1", u"//localhost/alpha/a2"}));
    e->Release();

    ComPtr<ImportResult> s = Fresh();
    ImportResult::UriList list{zr::kel::WideString(u"x"), zr::kel::WideString(u"y")};
    s->SetPossibleDestinationItemURIs(list);
    s->SetPossibleDestinationItemURIs(s->PossibleDestinationItemUris());  // its own list: unchanged
    ASSERT_EQ(s->GetPossibleDestinationItemURIs(&e), S_OK);
    EXPECT_EQ(Drain(e), (std::vector<std::u16string>{u"x", u"y"}));
    e->Release();
}

}  // namespace
