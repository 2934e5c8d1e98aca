// Objects that experts hand back (bags, item-name enumerators) are expert code too: one whose
// method or last Release throws costs its expert's share of the answer and nothing else. The
// experts are those of the misbehaving-objects fixture module, beside its well-behaved one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/experts/ExpertManagerSupport.h"
#include "tests/support/HostStandIn.h"
#include "vqSysAttributeTags.h"
#include "vqSysFramework.h"

namespace zr {
namespace test {
namespace {

const ::testing::Environment* const g_hosts =
    ::testing::AddGlobalTestEnvironment(new testsupport::HostStandIn);

constexpr const char* k_ObjectModule = "/c/zr-rt/experts/objectfixture.out";

std::u16string ItemIdOf(IvqSysPropertyBag* bag) {
    OLECHAR* text = nullptr;
    if (FAILED(bag->GetStringProperty(vqSysAttrTag_DriverItemId0, &text)) || text == nullptr) return u"?";
    std::u16string s(text);
    ZRSysFreeString(text);
    return s;
}

class ExpertObjectFaults : public ::testing::Test {
protected:
    void SetUp() override {
        probe::Reset();
        InstallFixtureModule("objectfixture.out", k_ObjectModule);
        std::vector<Section> sections;
        for (const char* kind : {"Steady", "BagThrowsInt", "BagThrowsStd", "NamesThrowInt", "NamesThrowStd",
                                 "ReleaseThrows", "MarksThrow"}) {
            sections.push_back(Plugin(kind, std::string("create") + kind + "Expert", k_ObjectModule));
        }
        WritePluginIni(sections);
        ASSERT_EQ(zrsysInstantiateFramework(&framework_), S_OK);
    }
    void TearDown() override {
        if (framework_ != nullptr) framework_->Release();
    }

    // The item ids of the answer's bags, in order; none unless S_OK.
    HRESULT Search(const char16_t* uri, std::vector<std::u16string>* items) {
        items->clear();
        IvqSysEnumPropertyBag* bags = nullptr;
        const HRESULT hr = framework_->SearchForItemsAndProperties(uri, &bags);
        if (bags == nullptr) return hr;
        for (;;) {
            IvqSysPropertyBag* bag = nullptr;
            if (bags->Next(1, &bag, nullptr) != S_OK) break;
            items->push_back(ItemIdOf(bag));
            bag->Release();
        }
        bags->Release();
        return hr;
    }

    // The item URIs of the answer; none unless S_OK.
    HRESULT Names(const char16_t* uri, std::vector<std::u16string>* names) {
        names->clear();
        IvqSysEnumStringList* list = nullptr;
        const HRESULT hr = framework_->SearchForItemNames(uri, &list);
        if (list == nullptr) return hr;
        OLECHAR* name = nullptr;
        while (list->Next(1, &name, nullptr) == S_OK) {
            names->emplace_back(name);
            ZRSysFreeString(name);
        }
        list->Release();
        return hr;
    }

    IvqSysFramework* framework_ = nullptr;
};

// A bag that throws an int or a std::exception from GetPropertyType, its expert asked before
// or after the well-behaved one: the answer is the well-behaved expert's, with S_OK; alone, the
// throwing expert counts as failed.
TEST_F(ExpertObjectFaults, ThrowingBagCostsOnlyItsExpertsShare) {
    const std::vector<std::u16string> steady = {u"steady1", u"steady2"};
    for (const char16_t* expert : {u"bagint", u"bagstd"}) {
        for (bool first : {true, false}) {
            const std::u16string uri = u"//localhost/" + (first ? std::u16string(expert) + u",steady"
                                                                : u"steady," + std::u16string(expert));
            SCOPED_TRACE(std::string(uri.begin(), uri.end()));
            std::vector<std::u16string> items;
            EXPECT_EQ(Search(uri.c_str(), &items), S_OK);
            EXPECT_EQ(items, steady);
        }
        std::vector<std::u16string> items;
        EXPECT_EQ(Search((u"//localhost/" + std::u16string(expert)).c_str(), &items), E_FAIL);
    }
}

// An item-name enumerator that hands out a name and then throws: its expert contributes none of
// its names, the well-behaved expert's come back with S_OK; alone, it counts as failed.
TEST_F(ExpertObjectFaults, ThrowingNameEnumeratorCostsOnlyItsExpertsShare) {
    std::vector<std::u16string> steady;
    ASSERT_EQ(Names(u"//localhost/steady", &steady), S_OK);
    ASSERT_EQ(steady.size(), 2u);
    for (const char16_t* expert : {u"namesint", u"namesstd"}) {
        for (bool first : {true, false}) {
            const std::u16string uri = u"//localhost/" + (first ? std::u16string(expert) + u",steady"
                                                                : u"steady," + std::u16string(expert));
            SCOPED_TRACE(std::string(uri.begin(), uri.end()));
            std::vector<std::u16string> names;
            EXPECT_EQ(Names(uri.c_str(), &names), S_OK);
            EXPECT_EQ(names, steady);
        }
        std::vector<std::u16string> names;
        EXPECT_EQ(Names((u"//localhost/" + std::u16string(expert)).c_str(), &names), E_FAIL);
    }
}

// Objects whose last Release throws (answers in record order): the framework releases the expert's bag (it
// keeps a copy) and its enumerator itself, in destructors too; the process goes on and the answers are whole.
TEST_F(ExpertObjectFaults, ThrowingLastReleaseIsContained) {
    for (int round = 0; round < 2; ++round) {
        std::vector<std::u16string> items;
        EXPECT_EQ(Search(u"//localhost/releasethrows,steady", &items), S_OK);
        EXPECT_EQ(items, (std::vector<std::u16string>{u"steady1", u"steady2", u"rel1"}));
        std::vector<std::u16string> names;
        EXPECT_EQ(Names(u"//localhost/releasethrows,steady", &names), S_OK);
        EXPECT_EQ(names.size(), 3u);
        // One item's properties: the framework keeps a copy of the expert's bag.
        IvqSysPropertyBag* bag = nullptr;
        EXPECT_EQ(framework_->GetPropertiesOfItem(u"//localhost/releasethrows/rel1", &bag), S_OK);
        ASSERT_NE(bag, nullptr);
        EXPECT_EQ(ItemIdOf(bag), u"rel1");
        bag->Release();
    }
}

// An expert's own bag, kept in the answer and handed to the client, whose ClearChangedTags
// throws: the answer goes out whole, that bag with its marks as they were.
TEST_F(ExpertObjectFaults, ThrowingBagHandedOutAsItIsDoesNotLoseTheAnswer) {
    std::vector<std::u16string> items;
    EXPECT_EQ(Search(u"//localhost/marksthrow,steady", &items), S_OK);
    EXPECT_EQ(items, (std::vector<std::u16string>{u"steady1", u"steady2", u"marks1"}));
    IvqSysPropertyBag* bag = nullptr;
    EXPECT_EQ(framework_->GetPropertiesOfItem(u"//localhost/marksthrow/marks1", &bag), S_OK);
    ASSERT_NE(bag, nullptr);
    EXPECT_EQ(ItemIdOf(bag), u"marks1");
    bag->Release();
}

}  // namespace
}  // namespace test
}  // namespace zr
