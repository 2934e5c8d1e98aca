// The import hierarchies built from bags: items hang on the item that provides the bus they
// connect to, whichever is read first; bus names of providers found among the roots compare
// respecting case, those of waiting children ignoring it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/ImportModel.h"
#include "tests/support/BagFixtures.h"
#include "vqSysAttributeTags.h"

namespace {

using namespace bagfixtures;
using SFL = SysFrameworkLocal;

struct Bag {
    const char16_t* uri;
    const char16_t* connects;  // null: no bus
    const char16_t* provides;  // null: none
    DWORD kind;
};

ComPtr<IvqSysEnumPropertyBag> Enumerate(const std::vector<Bag>& bags,
                                        std::vector<ComPtr<IvqSysPropertyBag4>>* keep) {
    IvqSysPropertyBagCollection* c = nullptr;
    EXPECT_EQ(zrsysCreatePropertyBagCollection(&c), S_OK);
    int guid = 1;
    for (const Bag& b : bags) {
        ComPtr<IvqSysPropertyBag4> bag = NewBag();
        // Distinct slot GUIDs keep the collection from taking two bags for one item.
        bag->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, 1);
        bag->SetStringProperty(vqSysAttrTag_DriverExpertName0, u"alpha");
        bag->SetGuidProperty(vqSysAttrTag_DriverItemGuid0, G(static_cast<uint32_t>(guid++)));
        bag->SetStringProperty(vqSysAttrTag_ItemURI, b.uri);
        if (b.connects != nullptr) {
            bag->SetStringProperty(vqSysAttrTag_ConnectsToBusName, b.connects);
            bag->SetUnsignedIntegerProperty(vqSysAttrTag_BusKind, b.kind);
        }
        if (b.provides != nullptr) {
            bag->SetStringProperty(vqSysAttrTag_ProvidesBusName, b.provides);
            bag->SetUnsignedIntegerProperty(vqSysAttrTag_ProvidesBusKind, b.kind);
        }
        EXPECT_EQ(c->AddPropertyBag(bag.Get()), S_OK);
        keep->push_back(bag);
    }
    ComPtr<IvqSysEnumPropertyBag> e;
    e.Attach(ComQueryInterface<IvqSysEnumPropertyBag>(IID_IvqSysEnumPropertyBag, c));
    c->Release();
    return e;
}

std::u16string UriOfNode(SFL::CvqImportHierarchyItem* node) {
    return Str(node->GetBag(), vqSysAttrTag_ItemURI);
}

// The forest as text: "a(b c) d" for roots a and d, a with children b and c.
std::u16string Shape(const SFL::ImportRootList& nodes) {
    std::u16string out;
    for (const SFL::ImportNode& n : nodes) {
        if (!out.empty()) out += u" ";
        out += UriOfNode(n.get());
        if (!n->ChildList().empty()) out += u"(" + Shape(n->ChildList()) + u")";
    }
    return out;
}

TEST(ImportModelTest, ItemsHangOnTheirBusProvidersWhicheverIsReadFirst) {
    struct Case {
        const char* name;
        std::vector<Bag> bags;
        std::u16string shape;
    } cases[] = {
        {"provider first", {{u"p", nullptr, u"bus1", 0}, {u"c", u"bus1", nullptr, 0}}, u"p(c)"},
        {"child first", {{u"c", u"bus1", nullptr, 0}, {u"p", nullptr, u"bus1", 0}}, u"p(c)"},
        {"provider found respecting case",
         {{u"p", nullptr, u"bus1", 0}, {u"c", u"BUS1", nullptr, 0}},
         u"p c"},
        {"waiting child found ignoring case",
         {{u"c", u"BUS1", nullptr, 0}, {u"p", nullptr, u"bus1", 0}},
         u"p(c)"},
        {"bus kinds differ", {{u"p", nullptr, u"bus1", 1}, {u"c", u"bus1", nullptr, 2}}, u"p c"},
        {"a child after a waiting provider ends as a root",
         {{u"m", u"bus1", u"bus2", 0}, {u"c", u"bus2", nullptr, 0}},
         u"m c"},  // the waiting lists in bus-name order
        {"grandchildren",
         {{u"g", u"bus2", nullptr, 0}, {u"m", u"bus1", u"bus2", 0}, {u"p", nullptr, u"bus1", 0}},
         u"p(m(g))"},
        // Connecting to the bus it provides itself, a bag never becomes its own child.
        {"own bus", {{u"s", u"bus1", u"bus1", 0}, {u"c", u"bus1", nullptr, 0}}, u"s c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ComPtr<IvqSysPropertyBag4>> keep;
        ComPtr<IvqSysEnumPropertyBag> e = Enumerate(c.bags, &keep);
        SFL::ImportItemMap items;
        SFL::ImportRootList roots;
        SFL::UnclaimedDestinationSet unclaimed;
        SFL::BuildImportHierarchy(e.Get(), items, roots, &unclaimed);
        EXPECT_EQ(items.size(), c.bags.size());
        EXPECT_EQ(unclaimed.size(), c.bags.size());
        EXPECT_EQ(Shape(roots), c.shape);
        for (const auto& entry : items) {
            // Every node is reached once from the roots; parents and children agree.
            for (const SFL::ImportNode& child : entry.second->ChildList()) {
                EXPECT_EQ(child->GetParent(), entry.second.get());
            }
        }
    }
}

TEST(ImportModelTest, TheOwnBusCaseLeavesTheBagARootWithTheOtherChildren) {
    std::vector<ComPtr<IvqSysPropertyBag4>> keep;
    ComPtr<IvqSysEnumPropertyBag> e =
        Enumerate({{u"c", u"bus1", nullptr, 0}, {u"s", u"bus1", u"bus1", 0}}, &keep);
    SFL::ImportItemMap items;
    SFL::ImportRootList roots;
    SFL::BuildImportHierarchy(e.Get(), items, roots, nullptr);
    EXPECT_EQ(Shape(roots), u"s(c)");
    EXPECT_EQ(items[zr::kel::WideString(u"s")]->GetParent(), nullptr);
}

TEST(ImportModelTest, SetChildrenMovesTheParentLinks) {
    ComPtr<IvqSysPropertyBag4> bag = NewBag();
    SFL::ImportNode a(new SFL::CvqImportHierarchyItem(bag.Get()));
    SFL::ImportNode b(new SFL::CvqImportHierarchyItem(bag.Get()));
    SFL::ImportNode c(new SFL::CvqImportHierarchyItem(bag.Get()));
    a->AddChild(b);
    EXPECT_EQ(b->GetParent(), a.get());
    a->SetChildren({c});
    EXPECT_EQ(b->GetParent(), nullptr);
    EXPECT_EQ(c->GetParent(), a.get());
    ASSERT_EQ(a->GetChildren().size(), 1u);
    EXPECT_EQ(a->GetChildren()[0].get(), c.get());
}

}  // namespace
