// The property-bag collection: its interfaces, adding, finding, removing, merging, filtering,
// cloning, its enumerator, concurrent use, and the index of held bags against the plain walk
// over random inputs.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "property/DriverSlots.h"
#include "property/PropertyBagCollection.h"
#include "tests/support/BagFixtures.h"
#include "tests/support/HostStandIn.h"

namespace {

using namespace bagfixtures;

// Telling local hosts from remote ones needs no network.
::testing::Environment* const g_hosts = ::testing::AddGlobalTestEnvironment(new zr::testsupport::HostStandIn);

// Leaves the matching policy at its default, under which the first expert found in both bags
// decides. Tests that need another policy set it themselves.
ComPtr<IvqSysPropertyBagCollection4> NewCollection(bool indexed = true) {
    ComPtr<IvqSysPropertyBagCollection4> c;
    c.Attach(PropertyBagCollection::Create(nullptr, indexed));
    return c;
}

// Asks the collection for its enumerator interface; the reference gained by the query passes to
// the returned pointer. The enumerator and the collection are one COM object, so holding either
// keeps the bags alive. A failed query would give a null pointer, which InterfacesAndExport checks
// for.
ComPtr<IvqSysEnumPropertyBag> EnumOf(IUnknown* c) {
    ComPtr<IvqSysEnumPropertyBag> e;
    e.Attach(ComQueryInterface<IvqSysEnumPropertyBag>(IID_IvqSysEnumPropertyBag, c));
    return e;
}

// Every bag the enumerator still delivers, one Next at a time.
std::vector<IvqSysPropertyBag*> Drain(IvqSysEnumPropertyBag* e) {
    // Reading starts at the enumerator's current position, since nothing here resets it. The
    // pointers returned carry no reference, so callers may use them only while a collection or a
    // test variable still holds the bags.
    std::vector<IvqSysPropertyBag*> bags;
    IvqSysPropertyBag* b = nullptr;
    while (e->Next(1, &b, nullptr) == S_OK) {
        bags.push_back(b);
        b->Release();  // the collection still holds its own reference
    }
    return bags;
}

// Release returns the count that remains, so adding a reference and dropping it again reads the
// count without changing it. The number is exact only while no other thread touches the object.
ULONG RefCount(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

// COM wants one IUnknown pointer per object, whichever interface is asked. The collection
// interfaces share the address of `c`, whereas the enumerator has its own and leads back to `c`
// when asked for IUnknown. Each successful query is paired with a Release, so the last Release can
// be expected to answer 0.
TEST(PropertyBagCollection, InterfacesAndExport) {
    EXPECT_EQ(zrsysCreatePropertyBagCollection(nullptr), E_POINTER);
    IvqSysPropertyBagCollection* c = nullptr;
    ASSERT_EQ(zrsysCreatePropertyBagCollection(&c), S_OK);
    void* p = nullptr;
    ASSERT_EQ(c->QueryInterface(IID_IUnknown, &p), S_OK);
    EXPECT_EQ(p, static_cast<void*>(c));
    static_cast<IUnknown*>(p)->Release();
    for (const IID* iid : {&IID_IvqSysPropertyBagCollection2, &IID_IvqSysPropertyBagCollection3,
                           &IID_IvqSysPropertyBagCollection4}) {
        ASSERT_EQ(c->QueryInterface(*iid, &p), S_OK);
        EXPECT_EQ(p, static_cast<void*>(c));
        static_cast<IUnknown*>(p)->Release();
    }
    ComPtr<IvqSysEnumPropertyBag> e = EnumOf(c);
    ASSERT_NE(e.Get(), nullptr);
    EXPECT_NE(static_cast<void*>(e.Get()), static_cast<void*>(c));
    ASSERT_EQ(e->QueryInterface(IID_IUnknown, &p), S_OK);
    EXPECT_EQ(p, static_cast<void*>(c));  // one identity
    static_cast<IUnknown*>(p)->Release();
    EXPECT_TRUE(Drain(e).empty());
    // The enumerator holds a reference to the same object and has to go before the count can drop
    // to 0.
    e.Release();
    EXPECT_EQ(c->Release(), 0u);
}

// Adding looks for a match first and refuses the bag if there is one, whereas removal goes by the
// object's address. A bag that matches nothing can therefore be held twice.
TEST(PropertyBagCollection, AddFindAndRemove) {
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed);
        ComPtr<IvqSysPropertyBagCollection4> c = NewCollection(indexed);
        EXPECT_EQ(c->AddPropertyBag(nullptr), E_POINTER);
        ComPtr<IvqSysPropertyBag4> a = SlotBag({{u"X", u"x", 1}});
        ComPtr<IvqSysPropertyBag4> plain = NewBag();  // no driver count: never matched
        ASSERT_EQ(c->AddPropertyBag(a), S_OK);
        EXPECT_EQ(c->AddPropertyBag(a), E_FAIL);  // matches itself through its GUID
        // Another expert and item id, but the same GUID 1. The bags have no expert in common that
        // could disagree, so the shared GUID makes them the same item.
        EXPECT_EQ(c->AddPropertyBag(SlotBag({{u"Y", u"y", 1}})), E_FAIL);
        EXPECT_EQ(c->AddPropertyBag(plain), S_OK);
        EXPECT_EQ(c->AddPropertyBag(plain), S_OK);
        // One reference belongs to the test and one to each of the two entries.
        EXPECT_EQ(RefCount(plain), 3u);

        ComPtr<IvqSysPropertyBag> found;
        EXPECT_EQ(c->FindPropertyBag(nullptr, nullptr, &found), E_POINTER);
        EXPECT_EQ(c->FindPropertyBag(a, nullptr, nullptr), E_POINTER);
        ASSERT_EQ(c->FindPropertyBag(SlotBag({{u"Z", u"z", 1}}), nullptr, &found), S_OK);
        EXPECT_EQ(found.Get(), a.Get());
        found.Release();

        EXPECT_EQ(c->RemovePropertyBag(nullptr), E_POINTER);
        // A search for this bag would find `a`, but removal needs the held object itself, and an
        // equal bag is not enough.
        EXPECT_EQ(c->RemovePropertyBag(SlotBag({{u"X", u"x", 1}})), vqSysErr_ItemNotFound);
        EXPECT_EQ(c->RemovePropertyBag(plain), S_OK);  // the first of its two entries
        // One of the two entries is gone; the second keeps its reference and shows up in the
        // enumeration at the end.
        EXPECT_EQ(RefCount(plain), 2u);
        EXPECT_EQ(c->RemovePropertyBag(a), S_OK);
        // Back to the test's own reference, so the removal left none behind in the list or in the
        // index.
        EXPECT_EQ(RefCount(a), 1u);
        EXPECT_EQ(c->FindPropertyBag(SlotBag({{u"Z", u"z", 1}}), nullptr, &found), vqSysErr_ItemNotFound);
        EXPECT_EQ(Drain(EnumOf(c)), (std::vector<IvqSysPropertyBag*>{plain.Get()}));
    }
}

// The enumerator is taken while the collection is empty and still sees the bags added later. Any
// append or removal sends it back to the first bag, so a caller that changes the collection while
// enumerating meets earlier bags again.
TEST(PropertyBagCollection, EnumerationStartsAgainOnEveryAppendAndRemoval) {
    ComPtr<IvqSysPropertyBagCollection4> c = NewCollection();
    // The three bags share expert X but have different GUIDs, so the expert disagrees between each
    // pair and none is refused as a duplicate.
    ComPtr<IvqSysPropertyBag4> a = SlotBag({{u"X", u"a", 1}});
    ComPtr<IvqSysPropertyBag4> b = SlotBag({{u"X", u"b", 2}});
    ComPtr<IvqSysPropertyBag4> d = SlotBag({{u"X", u"d", 3}});
    ComPtr<IvqSysEnumPropertyBag> e = EnumOf(c);
    ASSERT_EQ(c->AddPropertyBag(a), S_OK);
    ASSERT_EQ(c->AddPropertyBag(b), S_OK);
    IvqSysPropertyBag* got[3] = {};
    ULONG fetched = 0;
    ASSERT_EQ(e->Next(1, got, &fetched), S_OK);
    EXPECT_EQ(got[0], a.Get());
    got[0]->Release();
    ASSERT_EQ(c->AddPropertyBag(d), S_OK);
    // One bag had been read before `d` was added. Without the restart the enumerator would deliver
    // just `b` and `d`.
    EXPECT_EQ(Drain(e), (std::vector<IvqSysPropertyBag*>{a.Get(), b.Get(), d.Get()}));
    ASSERT_EQ(e->Reset(), S_OK);
    // Moves past `a` and `b`, so that without a restart the next bag would be `d` alone.
    EXPECT_EQ(e->Skip(2), S_OK);
    ASSERT_EQ(c->RemovePropertyBag(b), S_OK);
    // Three bags are asked for and two are left, which gives S_FALSE with a count of 2. The two
    // delivered pointers are valid all the same and must be released by the caller.
    EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(got[0], a.Get());
    EXPECT_EQ(got[1], d.Get());
    got[0]->Release();
    got[1]->Release();
}

// Cloning copies the list of references and not the bags. Neither the enumerator's position nor
// the matching policy is carried over.
TEST(PropertyBagCollection, CloneHoldsTheSameBagsFromTheFirstWithPolicyOne) {
    ComPtr<IvqSysPropertyBagCollection4> c = NewCollection();
    ASSERT_EQ(c->SetExpertMatchingPolicy(vqSysExpertMatching_AnySharedGuid), S_OK);
    ComPtr<IvqSysPropertyBag4> a = SlotBag({{u"X", u"a", 1}});
    ComPtr<IvqSysPropertyBag4> b = SlotBag({{u"X", u"b", 2}});
    ASSERT_EQ(c->AddPropertyBag(a), S_OK);
    ASSERT_EQ(c->AddPropertyBag(b), S_OK);
    ComPtr<IvqSysEnumPropertyBag> e = EnumOf(c);
    // Moves the original forward by one, so the clone's full list shows that it begins at the
    // first bag.
    EXPECT_EQ(e->Skip(1), S_OK);
    EXPECT_EQ(e->Clone(nullptr), E_POINTER);
    ComPtr<IvqSysEnumPropertyBag> clone;
    ASSERT_EQ(e->Clone(&clone), S_OK);
    EXPECT_EQ(Drain(clone), (std::vector<IvqSysPropertyBag*>{a.Get(), b.Get()}));
    // The three references are the test's, the original collection's and the clone's.
    EXPECT_EQ(RefCount(a), 3u);
    // Policy 1: expert X disagrees on the GUID, which policy 0 would have ignored.
    ComPtr<IvqSysPropertyBagCollection4> clone4;
    clone4.Attach(ComQueryInterface<IvqSysPropertyBagCollection4>(IID_IvqSysPropertyBagCollection4, clone));
    // GUID 1 is shared with `a`, but expert X has 9 here and 1 there. Policy 1 therefore refuses
    // in the clone, while policy 0 accepts in the original.
    ComPtr<IvqSysPropertyBag4> probe = SlotBag({{u"X", u"p", 9}, {u"Y", u"q", 1}});
    ComPtr<IvqSysPropertyBag> found;
    EXPECT_EQ(clone4->FindPropertyBag(probe, nullptr, &found), vqSysErr_ItemNotFound);
    EXPECT_EQ(c->FindPropertyBag(probe, nullptr, &found), S_OK);
    found.Release();
    // Independent: the clone keeps its bags when the original goes.
    e.Release();
    c.Release();
    // The references that remain are the test's and the clone's. The result of the last search had
    // to be released first, as it pointed at the same bag.
    EXPECT_EQ(RefCount(a), 2u);
}

// A URI is host, experts and item names, the last two as comma-separated lists that pair up by
// position. A bag is found when at least one pair fits, and the flag tells whether some pairs did
// not.
TEST(PropertyBagCollection, FindByItemUri) {
    ComPtr<IvqSysPropertyBagCollection4> c = NewCollection();
    // The item name contains a comma, which would read as a separator in a URI and is therefore
    // written as %2C there.
    ComPtr<IvqSysPropertyBag4> a = SlotBag({{u"ExpA", u"dev,1", 1}});
    ComPtr<IvqSysPropertyBag4> b = SlotBag({{u"ExpB", u"d2", 2}, {u"ExpC", u"d3", 3}});
    ASSERT_EQ(c->AddPropertyBag(a), S_OK);
    ASSERT_EQ(c->AddPropertyBag(b), S_OK);
    // The bags' URIs as the merge writes them, with the item names encoded.
    a->SetStringProperty(vqSysAttrTag_ItemURI, u"//localhost/ExpA/dev%2C1");
    struct Case {
        const char16_t* uri;
        HRESULT expect;
        IvqSysPropertyBag* found;
        BOOL partial;
    };
    // In the second row `ExpC` with `d3` fits bag `b` but `ExpZ` with `zz` does not, which gives a
    // partial match. Two experts with one item name cannot be paired, so such a URI is invalid, as
    // is one without an item part. Another host is valid and merely finds nothing.
    const Case cases[] = {
        {u"//localhost/expa/DEV%2c1", S_OK, a, FALSE},
        {u"//localhost/ExpC,ExpZ/d3,zz", S_OK, b, TRUE},
        {u"//localhost/ExpB,ExpC/d2,d3", S_OK, b, FALSE},
        {u"//peer.example/ExpB/d2", vqSysErr_ItemNotFound, nullptr, FALSE},
        {u"//localhost/ExpB/nothing", vqSysErr_ItemNotFound, nullptr, FALSE},
        {u"//localhost/ExpB", vqSysErr_InvalidItemUri, nullptr, FALSE},
        {u"//localhost/ExpB,ExpC/d2", vqSysErr_InvalidItemUri, nullptr, FALSE},
    };
    for (const Case& k : cases) {
        ComPtr<IvqSysPropertyBag> found;
        // Neither TRUE nor FALSE, so on success the flag must have been written.
        BOOL partial = 7;
        EXPECT_EQ(c->FindPropertyBagForURI(k.uri, &partial, &found), k.expect);
        // On failure the expected pointer is null, so an error must not deliver a bag.
        EXPECT_EQ(found.Get(), k.found);
        if (k.expect == S_OK) {
            EXPECT_EQ(partial, k.partial);
        }
    }
    ComPtr<IvqSysPropertyBag> found;
    BOOL partial = 0;
    EXPECT_EQ(c->FindPropertyBagForURI(nullptr, &partial, &found), E_POINTER);
    EXPECT_EQ(c->FindPropertyBagForURI(u"//localhost/a/b", nullptr, &found), E_POINTER);
    EXPECT_EQ(c->FindPropertyBagForURI(u"//localhost/a/b", &partial, nullptr), E_POINTER);
}

// The result is an enumerator over the bags that pass, and it must contain them even when they
// match one another. Appending them with the duplicate check of AddPropertyBag would lose the
// second.
TEST(PropertyBagCollection, FilterKeepsEveryMatchAndItsSource) {
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed);
        ComPtr<IvqSysPropertyBagCollection4> c = NewCollection(indexed);
        ComPtr<IvqSysPropertyBag4> filter = NewBag();
        filter->SetIntegerProperty(vqSysAttrTag_Int030, 1);
        ComPtr<IvqSysEnumPropertyBag> matches;
        EXPECT_EQ(c->FilterItemsAndProperties(vqSysFilter_AllEqual, filter, nullptr), E_POINTER);
        // The mode is checked although the collection is empty and no bag would be compared.
        EXPECT_EQ(c->FilterItemsAndProperties(static_cast<vqSysFilterMode>(0), filter, &matches),
                  vqSysErr_InvalidMode);
        EXPECT_EQ(c->FilterItemsAndProperties(static_cast<vqSysFilterMode>(5), filter, &matches),
                  vqSysErr_InvalidMode);
        // No match is not an error but S_FALSE, and it comes with a null pointer instead of an
        // empty enumerator. Callers have to test for S_OK before they use the result.
        EXPECT_EQ(c->FilterItemsAndProperties(vqSysFilter_AllEqual, filter, &matches), S_FALSE);
        EXPECT_EQ(matches.Get(), nullptr);

        // Two bags appended while they had no driver count, then given the same slot GUID:
        // they match each other now, and both still pass the filter.
        ComPtr<IvqSysPropertyBag4> a = NewBag();
        ComPtr<IvqSysPropertyBag4> b = NewBag();
        ComPtr<IvqSysPropertyBag4> other = NewBag();
        // The bags must go in before they get their slots. With GUID 5 already in both, adding `b`
        // would be refused because it matches `a`.
        for (IvqSysPropertyBag4* bag : {a.Get(), b.Get(), other.Get()})
            ASSERT_EQ(c->AddPropertyBag(bag), S_OK);
        SetSlots(a, {{u"X", u"a", 5}});
        SetSlots(b, {{u"Y", u"b", 5}});
        a->SetIntegerProperty(vqSysAttrTag_Int030, 1);
        b->SetIntegerProperty(vqSysAttrTag_Int030, 1);
        // Differs from the filter's 1, so this bag must be left out.
        other->SetIntegerProperty(vqSysAttrTag_Int030, 2);
        ASSERT_EQ(c->FilterItemsAndProperties(vqSysFilter_AllEqual, filter, &matches), S_OK);
        EXPECT_EQ(Drain(matches), (std::vector<IvqSysPropertyBag*>{a.Get(), b.Get()}));
        // The result keeps the source collection alive.
        IvqSysPropertyBagCollection4* source = c.Detach();
        // The test gives up its last reference and one remains, which is the one held by the
        // filter's result.
        EXPECT_EQ(source->Release(), 1u);
        matches.Release();
        // Releasing the result also ends the source collection, so the references of both lists
        // are gone and the test's own is left.
        EXPECT_EQ(RefCount(a), 1u);
    }
}

// A merge writes into the destination, puts the driver slots in order of precedence with the
// highest first, and rebuilds the item URI in that order. The arguments are checked first, so a
// refused call leaves the destination as it was.
TEST(PropertyBagCollection, MergeIntoAHeldBag) {
    ComPtr<IvqSysPropertyBagCollection4> c = NewCollection();
    // The fourth value of a slot is its precedence: 5 here, 9 in the source and 1 in the outsider.
    // These numbers fix the slot orders expected below.
    ComPtr<IvqSysPropertyBag4> held = SlotBag({{u"A", u"a1", 1, 5}});
    ASSERT_EQ(c->AddPropertyBag(held), S_OK);
    ComPtr<IvqSysPropertyBag4> source = SlotBag({{u"B", u"b1", 1, 9}});
    source->SetStringProperty(vqSysAttrTag_VendorName, u"Vendor");
    ComPtr<IvqSysPropertyBag4> outsider = SlotBag({{u"C", u"c1", 3, 1}});

    EXPECT_EQ(c->MergePropertyBagsWithMode(nullptr, held, vqSysMergeOverwrite_SourceWins, TRUE), E_POINTER);
    EXPECT_EQ(c->MergePropertyBagsWithMode(source, nullptr, vqSysMergeOverwrite_SourceWins, TRUE), E_POINTER);
    // A foreign bag created with 3 is refused like a null pointer, even with the last argument
    // FALSE, which drops the demand that the destination be held.
    EXPECT_EQ(
        c->MergePropertyBagsWithMode(source, ForeignBag::Create(3), vqSysMergeOverwrite_SourceWins, FALSE),
        E_POINTER);
    EXPECT_EQ(c->MergePropertyBagsWithMode(source, held, static_cast<vqSysMergeOverwriteMode>(4), TRUE),
              vqSysErr_InvalidMode);
    // With TRUE the destination has to be held by the collection, and the next check shows that
    // the outsider was not changed.
    EXPECT_EQ(c->MergePropertyBagsWithMode(source, outsider, vqSysMergeOverwrite_SourceWins, TRUE),
              vqSysErr_ItemNotFound);
    EXPECT_EQ(Experts(outsider), (std::vector<std::u16string>{u"C"}));
    ASSERT_EQ(c->MergePropertyBagsWithMode(source, outsider, vqSysMergeOverwrite_SourceWins, FALSE), S_OK);
    // Precedence 9 goes before 1, so the expert merged in comes first.
    EXPECT_EQ(Experts(outsider), (std::vector<std::u16string>{u"B", u"C"}));

    ASSERT_EQ(c->MergePropertyBags(source, held, FALSE), S_OK);
    EXPECT_EQ(Experts(held), (std::vector<std::u16string>{u"B", u"A"}));
    // Experts and items follow the new slot order, 9 before 5, and stay paired by position.
    EXPECT_EQ(Str(held, vqSysAttrTag_ItemURI), u"//localhost/B,A/b1,a1");
    EXPECT_EQ(Str(held, vqSysAttrTag_VendorName), u"Vendor");
    EXPECT_TRUE(Marked(held).empty());
    // The merged bag is found through the GUID it received.
    ComPtr<IvqSysPropertyBag> found;
    ASSERT_EQ(c->FindPropertyBag(SlotBag({{u"B", u"b1", 1}}), nullptr, &found), S_OK);
    EXPECT_EQ(found.Get(), held.Get());
}

// An invalid policy is refused and the current one stays. Removing experts needs a held bag, and
// it never leaves a bag without experts.
TEST(PropertyBagCollection, PolicyAndExpertRemovalArguments) {
    ComPtr<IvqSysPropertyBagCollection4> c = NewCollection();
    ComPtr<IvqSysPropertyBag4> held = SlotBag({{u"A", u"a", 1, 5}, {u"B", u"b", 2, 3}});
    ASSERT_EQ(c->AddPropertyBag(held), S_OK);
    EXPECT_EQ(c->SetExpertMatchingPolicy(static_cast<vqSysExpertMatchingPolicy>(3)), vqSysErr_InvalidMode);
    EXPECT_EQ(c->SetExpertMatchingPolicy(static_cast<vqSysExpertMatchingPolicy>(-1)), vqSysErr_InvalidMode);
    // Still policy 1: A disagrees.
    ComPtr<IvqSysPropertyBag> found;
    // Tells the policies apart: GUID 2 is shared with slot B, so policy 0 would find the bag, but
    // expert A has 7 here and 1 there, so policy 1 does not.
    EXPECT_EQ(c->FindPropertyBag(SlotBag({{u"A", u"a", 7}, {u"C", u"c", 2}}), nullptr, &found),
              vqSysErr_ItemNotFound);

    const OLECHAR* a[] = {u"A"};
    const OLECHAR* both[] = {u"A", u"B"};
    BOOL all = 7;
    EXPECT_EQ(c->RemoveExpertsFromPropertyBag(nullptr, 1, a, &all), E_POINTER);
    EXPECT_EQ(c->RemoveExpertsFromPropertyBag(held, 1, nullptr, &all), E_POINTER);
    EXPECT_EQ(c->RemoveExpertsFromPropertyBag(held, 1, a, nullptr), E_POINTER);
    EXPECT_EQ(c->RemoveExpertsFromPropertyBag(held, 0, a, &all), E_FAIL);
    // This bag has the same expert, but it is not the held object, and membership goes by address.
    EXPECT_EQ(c->RemoveExpertsFromPropertyBag(SlotBag({{u"A", u"a", 9}}), 1, a, &all), vqSysErr_ItemNotFound);
    // Both names cover all the experts of the bag, so the call reports this through `all` and
    // removes nothing. That the next call can still remove A and leave B proves it.
    EXPECT_EQ(c->RemoveExpertsFromPropertyBag(held, 2, both, &all), S_FALSE);
    EXPECT_EQ(all, TRUE);
    EXPECT_EQ(c->RemoveExpertsFromPropertyBag(held, 1, a, &all), S_OK);
    EXPECT_EQ(all, FALSE);
    EXPECT_EQ(Experts(held), (std::vector<std::u16string>{u"B"}));
    // The removed expert's GUID no longer finds the bag.
    EXPECT_EQ(c->FindPropertyBag(SlotBag({{u"Z", u"z", 1}}), nullptr, &found), vqSysErr_ItemNotFound);
    // The other expert's GUID must survive the removal, although its slot may have moved to the
    // front.
    EXPECT_EQ(c->FindPropertyBag(SlotBag({{u"Z", u"z", 2}}), nullptr, &found), S_OK);
}

// The search of the framework: each expert's answer is merged into the bag of the same item
// already held, or added and given its item URI.
void MergeAnswer(IvqSysPropertyBagCollection4* results,
                 const std::vector<ComPtr<IvqSysPropertyBag4>>& answer) {
    // The search has to come before the add, because AddPropertyBag refuses a bag that matches a
    // held one. The held bag is the destination of the merge, so it stays the single bag of its
    // item and the answer's bag can be dropped.
    for (const ComPtr<IvqSysPropertyBag4>& bag : answer) {
        ComPtr<IvqSysPropertyBag> found;
        if (results->FindPropertyBag(bag, nullptr, &found) == S_OK) {
            // A failed ASSERT_EQ leaves this helper but not the test that called it.
            ASSERT_EQ(results->MergePropertyBags(bag, found, FALSE), S_OK);
        } else {
            ASSERT_EQ(results->AddPropertyBag(bag), S_OK);
        }
    }
}

// Three experts report the same 20 items. Items are recognised by GUID alone, as the expert
// differs with each answer, so 60 bags must shrink to 20.
TEST(PropertyBagCollection, AnswersOfSeveralExpertsBecomeOneBagPerItem) {
    for (bool indexed : {false, true}) {
        ComPtr<IvqSysPropertyBagCollection4> results = NewCollection(indexed);
        const char16_t* experts[] = {u"first", u"second", u"third"};
        for (int e = 0; e < 3; ++e) {
            std::vector<ComPtr<IvqSysPropertyBag4>> answer;
            for (int i = 0; i < 20; ++i) {
                const std::u16string item = u"item" + std::u16string(1, u'a' + i);
                // Item `i` has the GUID 100 + `i` with all three experts, and the expert's number
                // is its precedence, so a later answer goes ahead of the earlier ones.
                answer.push_back(SlotBag({{experts[e], item.c_str(), 100 + i, e}}));
                // Each expert writes its own element of the array, so the merge has nothing to
                // overwrite here and must bring the elements together.
                answer.back()->SetIntegerProperty(vqSysAttrTag_Int030 + e, i);
            }
            MergeAnswer(results, answer);
        }
        std::vector<IvqSysPropertyBag*> bags = Drain(EnumOf(results));
        ASSERT_EQ(bags.size(), 20u);
        // The bag at index 3 is item `itemd` with GUID 103. The precedences 2, 1 and 0 put the
        // third expert first.
        EXPECT_EQ(Experts(bags[3]), (std::vector<std::u16string>{u"third", u"second", u"first"}));
        EXPECT_EQ(Str(bags[3], vqSysAttrTag_ItemURI), u"//localhost/third,second,first/itemd,itemd,itemd");
        // Element 2 came with the third expert's answer and must have reached the bag that the
        // first expert's answer created.
        EXPECT_EQ(Int(bags[3], vqSysAttrTag_Int030 + 2), 3);
    }
}

// --- Concurrency ----------------------------------------------------------------------------

TEST(PropertyBagCollectionConcurrency, ThreadsAddToOneCollection) {
    // AddPropertyBag searches and then appends. The two must be one step for other threads, or two
    // threads could both find nothing and both append the same item.
    ComPtr<IvqSysPropertyBagCollection4> c = NewCollection();
    constexpr int kThreads = 8;
    constexpr int kBags = 100;
    std::atomic<int> sharedAccepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kBags; ++i) {
                // The GUIDs run from 1000 to 1799 without repeats, so none of these adds may be
                // refused, whatever the order of the threads.
                EXPECT_EQ(c->AddPropertyBag(SlotBag({{u"X", u"x", 1000 + t * kBags + i}})), S_OK);
                // Halfway through, each thread offers a bag with GUID 7. The first to arrive is
                // accepted and the seven others are refused.
                if (i == kBags / 2 && c->AddPropertyBag(SlotBag({{u"Y", u"y", 7}})) == S_OK) ++sharedAccepted;
            }
        });
    }
    // Joining before reading makes sure that the counter and the list are final.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(sharedAccepted.load(), 1);
    // Eight threads with 100 bags each and the one shared bag make 801.
    EXPECT_EQ(Drain(EnumOf(c)).size(), static_cast<size_t>(kThreads * kBags + 1));
}

TEST(PropertyBagCollectionConcurrency, HeldBagsChangeWhileOthersSearchAndAdd) {
    ComPtr<IvqSysPropertyBagCollection4> c = NewCollection();
    // Policy 0 lets a GUID find its bag whatever the experts are, so the searches below test
    // nothing but whether GUIDs are looked up correctly.
    c->SetExpertMatchingPolicy(vqSysExpertMatching_AnySharedGuid);
    std::vector<ComPtr<IvqSysPropertyBag4>> held;
    for (int i = 0; i < 50; ++i) {
        // The first GUIDs are 1 to 50. The mutator writes 500 to 549 and the adder uses 2000 to
        // 2049, so the ranges never meet and the final checks do not depend on timing.
        held.push_back(SlotBag({{u"X", u"x", 1 + i}}));
        ASSERT_EQ(c->AddPropertyBag(held.back()), S_OK);
    }
    std::atomic<bool> stop{false};
    // Gives held bag i the GUID 500 + i, outside any collection call.
    std::thread mutator([&] {
        for (int i = 0; i < 50; ++i) held[i]->SetGuidProperty(vqSysAttrTag_DriverItemGuid0, G(500 + i));
        // Ends the finder's loop once the last GUID is written; the flag is atomic because two
        // threads use it.
        stop = true;
    });
    std::thread finder([&] {
        while (!stop) {
            ComPtr<IvqSysPropertyBag> found;
            // GUID 520 reaches held bag 20 at some point during the loop. Whether a given search
            // sees it is a matter of timing, so the result is not checked.
            c->FindPropertyBag(SlotBag({{u"Q", u"q", 520}}), nullptr, &found);
        }
    });
    std::thread adder([&] {
        for (int i = 0; i < 50; ++i) c->AddPropertyBag(SlotBag({{u"Z", u"z", 2000 + i}}));
    });
    mutator.join();
    finder.join();
    adder.join();
    // With the threads joined, each bag must answer to its new GUID and no longer to its old one.
    // The changes went straight to the bags, so the index has to notice them without a call to the
    // collection.
    for (int i = 0; i < 50; ++i) {
        ComPtr<IvqSysPropertyBag> found;
        ASSERT_EQ(c->FindPropertyBag(SlotBag({{u"Q", u"q", 500 + i}}), nullptr, &found), S_OK);
        EXPECT_EQ(found.Get(), held[i].Get());
        found.Release();
        EXPECT_EQ(c->FindPropertyBag(SlotBag({{u"Q", u"q", 1 + i}}), nullptr, &found), vqSysErr_ItemNotFound);
    }
}

// --- The index against the plain walk ----------------------------------------------------

// All values of a bag, as text.
std::string Dump(IvqSysPropertyBag* bag) {
    // The result serves for comparing two bags and is not meant for reading. Each tag gives its
    // number, its type and all members of the typed value, so a difference in type shows even
    // where the values look alike.
    std::ostringstream out;
    IvqSysEnumPropertyTag* e = nullptr;
    bag->EnumProperties(&e);
    for (vqSysAttributeTagID tag : Tags(e)) {
        vqSysAttributeType type{};
        bag->GetPropertyType(tag, &type);
        // A new value for each tag, so that nothing read for an earlier tag can appear under this
        // one.
        zr::property::TypedValue v;
        zr::property::ReadTyped(bag, tag, type, &v);
        out << std::hex << tag << ':' << type << '=' << v.b << ',' << v.i << ',' << v.u << ',' << v.d << ','
            << v.g.Data1 << ',' << v.t.Words[1] << ',';
        // A string enters with its length and its first unit. The stream stays in hexadecimal
        // after the first tag, so "id" gives 2:69.
        if (v.s.get() != nullptr)
            out << std::u16string(v.s.get()).size() << ':' << static_cast<int>(v.s.get()[0]);
        out << ';';
    }
    return out.str();
}

// The same random steps applied to a collection with an index and one without, over two
// identical sets of bags: every result, every found bag and the final bags must agree.
class World {
public:
    explicit World(bool indexed) : c_(NewCollection(indexed)) {}

    IvqSysPropertyBagCollection4* c() { return c_; }
    std::vector<ComPtr<IvqSysPropertyBag4>>& pool() { return pool_; }
    // The two worlds hold different objects, so addresses cannot be compared between them, but
    // positions in the pool can. A null pointer gives -1 and a bag outside the pool -2, which
    // keeps the two apart.
    int IndexOf(IvqSysPropertyBag* bag) const {
        for (size_t i = 0; i < pool_.size(); ++i) {
            if (pool_[i].Get() == bag) return static_cast<int>(i);
        }
        return bag == nullptr ? -1 : -2;
    }
    // A bag that is held twice appears twice, so the lists agree only if entries, duplicates and
    // order do.
    std::vector<int> Order() {
        std::vector<int> order;
        for (IvqSysPropertyBag* b : Drain(EnumOf(c_))) order.push_back(IndexOf(b));
        return order;
    }

private:
    ComPtr<IvqSysPropertyBagCollection4> c_;
    // Keeps every bag that was created, held or not. A removed bag can be chosen again later, and
    // no address is reused while the test runs, which IndexOf relies on.
    std::vector<ComPtr<IvqSysPropertyBag4>> pool_;
};

// `A` and `a` are one expert written in two ways, so a bag may name the same expert twice and
// lookups have to ignore case.
const char16_t* const kExperts[] = {u"A", u"a", u"B", u"C", u"D"};

// With `variedIds` the slots' item IDs differ (also in letter case), a slot past the count may
// keep an item ID, and an item ID may be missing or of another type: the index of item IDs
// takes part.
const char16_t* const kItemIds[] = {u"id", u"ID", u"iD2", u"id2", u"other"};

void RandomSlots(std::mt19937& rng, IvqSysPropertyBag* bag, bool variedIds = false) {
    const int n = static_cast<int>(rng() % 4);
    if (rng() % 8 == 0) {
        bag->DeleteProperty(vqSysAttrTag_NumberOfDrivers);
    } else {
        bag->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, n);
    }
    for (int i = 0; i < n; ++i) {
        bag->SetStringProperty(vqSysAttrTag_DriverExpertName0 + i, kExperts[rng() % 5]);
        bag->SetStringProperty(vqSysAttrTag_DriverItemId0 + i, variedIds ? kItemIds[rng() % 5] : u"id");
        bag->SetStringProperty(vqSysAttrTag_DriverUserAlias0 + i, u"alias");
        const int g = static_cast<int>(rng() % 9);
        if (g == 0) {
            bag->DeleteProperty(vqSysAttrTag_DriverItemGuid0 + i);
        } else {
            bag->SetGuidProperty(vqSysAttrTag_DriverItemGuid0 + i, g == 1 ? GUID{} : G(g));
        }
        bag->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0 + i, static_cast<LONG>(rng() % 3));
    }
    if (variedIds) {
        const vqSysAttributeTagID tag = vqSysAttrTag_DriverItemId0 + rng() % 5;
        switch (rng() % 4) {
            case 0:
                bag->DeleteProperty(tag);
                break;
            case 1:  // of another type once it is deleted
                bag->DeleteProperty(tag);
                bag->SetIntegerProperty(tag, 7);
                break;
            case 2:
                bag->SetStringProperty(tag, kItemIds[rng() % 5]);
                break;
            default:
                break;
        }
    }
    bag->SetStringProperty(vqSysAttrTag_ItemURI, u"//localhost/A/id");
    if (rng() % 5 == 0) {  // a bus address: the identity templates take part
        bag->SetBooleanProperty(vqSysAttrTag_ExcludeFromMatching, FALSE);
        bag->SetBooleanProperty(vqSysAttrTag_HasBusAddress, TRUE);
        bag->SetIntegerProperty(vqSysAttrTag_Int00B, static_cast<LONG>(rng() % 2));
        bag->SetStringProperty(vqSysAttrTag_ConnectsToBusName, u"bus");
    }
}

// Seeds 1 to 12 with one item ID for every slot, 13 to 30 with varied item IDs.
TEST(HeldBagIndex, AgreesWithThePlainWalkOnRandomSteps) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        const bool variedIds = seed > 12;
        World worlds[2] = {World(false), World(true)};
        std::mt19937 rng(seed);
        for (int step = 0; step < 400; ++step) {
            const uint32_t op = rng() % 10;
            const uint32_t r1 = rng();
            const uint32_t r2 = rng();
            const uint32_t r3 = rng();
            const size_t size = worlds[0].pool().size();
            if (op == 0 || size == 0) {
                const bool foreign = r1 % 4 == 0;  // another implementation: cannot be watched
                for (World& w : worlds) {
                    ComPtr<IvqSysPropertyBag4> bag = foreign ? ForeignBag::Create(4) : NewBag();
                    std::mt19937 same(r2);
                    RandomSlots(same, bag, variedIds);
                    w.pool().push_back(bag);
                }
                continue;
            }
            const size_t i = r1 % size;
            const size_t j = r2 % size;
            HRESULT results[2] = {};
            int found[2] = {};
            for (int k = 0; k < 2; ++k) {
                World& w = worlds[k];
                IvqSysPropertyBag4* bag = w.pool()[i];
                switch (op) {
                    case 1:
                    case 2:
                        results[k] = w.c()->AddPropertyBag(bag);
                        break;
                    case 3:
                    case 4: {
                        ComPtr<IvqSysPropertyBag> f;
                        BOOL newExpert = 5;
                        results[k] = w.c()->FindPropertyBag(bag, &newExpert, &f);
                        found[k] = w.IndexOf(f) * 10 + newExpert;
                        break;
                    }
                    case 5: {  // a held bag or not changes outside the collection
                        CvqDynamicPropertyBag* own = CvqDynamicPropertyBag::FromInterface(bag);
                        if (own != nullptr && r3 % 3 == 0) {
                            own->CopyProperties(w.pool()[j]);
                            break;
                        }
                        if (variedIds && r3 % 3 == 1) {  // only an item ID changes
                            bag->SetStringProperty(vqSysAttrTag_DriverItemId0 + (r3 >> 4) % 2,
                                                   kItemIds[(r3 >> 8) % 5]);
                            break;
                        }
                        std::mt19937 same(r3);
                        RandomSlots(same, bag, variedIds);
                        break;
                    }
                    case 6:
                        results[k] = w.c()->MergePropertyBagsWithMode(
                            bag, w.pool()[j], static_cast<vqSysMergeOverwriteMode>(r3 % 4), r3 % 8 != 0);
                        break;
                    case 7:
                        results[k] = w.c()->RemovePropertyBag(bag);
                        break;
                    case 8:
                        results[k] =
                            w.c()->SetExpertMatchingPolicy(static_cast<vqSysExpertMatchingPolicy>(r3 % 3));
                        break;
                    case 9: {
                        const OLECHAR* names[] = {kExperts[r3 % 5]};
                        BOOL all = 0;
                        results[k] = w.c()->RemoveExpertsFromPropertyBag(bag, 1, names, &all);
                        break;
                    }
                }
            }
            ASSERT_EQ(results[0], results[1]) << "step " << step << " op " << op;
            ASSERT_EQ(found[0], found[1]) << "step " << step << " op " << op;
            if (step % 50 == 0) {
                ASSERT_EQ(worlds[0].Order(), worlds[1].Order());
            }
        }
        ASSERT_EQ(worlds[0].Order(), worlds[1].Order());
        for (size_t i = 0; i < worlds[0].pool().size(); ++i) {
            ASSERT_EQ(Dump(worlds[0].pool()[i]), Dump(worlds[1].pool()[i])) << i;
        }
    }
}

// A bag with more driver slots than are held in place, found through a query with more slots
// than are held in place: each of its GUIDs finds it under every policy, also after a change
// of its last slot.
TEST(HeldBagIndex, FindsABagThroughAnyOfManySlots) {
    const char16_t* const held[] = {u"E0", u"E1", u"E2", u"E3", u"E4", u"E5"};
    const char16_t* const others[] = {u"X0", u"X1", u"X2", u"X3", u"X4"};
    // Returns nothing, as ASSERT_EQ requires. The count is written ahead of the slots, and the
    // caller must supply `n` experts and `n` GUIDs.
    auto fill = [](IvqSysPropertyBag* bag, int n, const char16_t* const* experts, const GUID* guids) {
        ASSERT_EQ(bag->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, n), S_OK);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(bag->SetStringProperty(vqSysAttrTag_DriverExpertName0 + i, experts[i]), S_OK);
            ASSERT_EQ(bag->SetStringProperty(vqSysAttrTag_DriverItemId0 + i, u"id"), S_OK);
            ASSERT_EQ(bag->SetGuidProperty(vqSysAttrTag_DriverItemGuid0 + i, guids[i]), S_OK);
        }
    };
    for (bool indexed : {false, true}) {
        for (int policy = vqSysExpertMatching_AnySharedGuid; policy <= vqSysExpertMatching_AllExpertsAgree;
             ++policy) {
            SCOPED_TRACE(::testing::Message() << "indexed " << indexed << " policy " << policy);
            ComPtr<IvqSysPropertyBagCollection4> c = NewCollection(indexed);
            ASSERT_EQ(c->SetExpertMatchingPolicy(static_cast<vqSysExpertMatchingPolicy>(policy)), S_OK);
            ComPtr<IvqSysPropertyBag4> bag = NewBag();
            const GUID heldGuids[] = {G(1), G(2), G(3), G(4), G(5), G(6)};
            fill(bag, 6, held, heldGuids);
            ASSERT_EQ(c->AddPropertyBag(bag), S_OK);

            // Four slots of other experts, then the slot that names the held bag's k-th.
            auto find = [&](int k, const GUID& guid) {
                ComPtr<IvqSysPropertyBag4> query = NewBag();
                // The first four experts and their GUIDs 20 to 23 do not occur in the held bag.
                // Only the fifth slot can match, and as its expert is the only one in common, it
                // satisfies all three policies.
                const char16_t* experts[] = {others[0], others[1], others[2], others[3], held[k]};
                const GUID guids[] = {G(20), G(21), G(22), G(23), guid};
                fill(query, 5, experts, guids);
                ComPtr<IvqSysPropertyBag> found;
                const HRESULT hr = c->FindPropertyBag(query, nullptr, &found);
                return hr == S_OK && found.Get() == static_cast<IvqSysPropertyBag*>(bag.Get()) ? S_OK : hr;
            };
            for (int k = 0; k < 6; ++k) EXPECT_EQ(find(k, heldGuids[k]), S_OK) << k;

            // Changes slot 5 directly on the held bag, without a call to the collection; its old
            // GUID was 6.
            ASSERT_EQ(bag->SetGuidProperty(vqSysAttrTag_DriverItemGuid0 + 5, G(30)), S_OK);
            EXPECT_EQ(find(5, G(30)), S_OK);
            // Expert Y is not in the held bag, so nothing but GUID 6 could lead to it. Not finding
            // the bag shows that the old GUID no longer counts once the slot has changed.
            ComPtr<IvqSysPropertyBag4> stale = NewBag();
            const char16_t* experts[] = {u"Y"};
            const GUID guids[] = {G(6)};
            fill(stale, 1, experts, guids);
            ComPtr<IvqSysPropertyBag> found;
            EXPECT_EQ(c->FindPropertyBag(stale, nullptr, &found), vqSysErr_ItemNotFound);
        }
    }
}

}  // namespace
