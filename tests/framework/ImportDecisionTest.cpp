// The import's decision of every item still without a destination, and its placement of items
// by their place in the hierarchy, on import data built by hand: the system modes and options
// against the number of remaining candidates, with and without changes, and the create-new
// modes the experts offered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/ImportModel.h"
#include "property/PropertyBagCollection.h"
#include "tests/support/BagFixtures.h"
#include "vqSysAttributeTags.h"

namespace {

using namespace bagfixtures;
using SFL = SysFrameworkLocal;
using zr::kel::WideString;

WideString W(const char16_t* s) {
    return WideString(s);
}

// One import's data, filled by the test.
struct Import {
    // Keyed by the item's URI, as `results` is, so one URI finds both the node and its result.
    SFL::ImportItemMap sourceItems;
    SFL::ImportRootList sourceRoots;
    SFL::ImportItemMap destinationItems;
    // The destinations no source item has taken yet. Destination() puts each new one in; a test
    // erases one to play a destination that is already taken.
    SFL::UnclaimedDestinationSet unclaimed;
    SFL::ImportOptionMap options;
    SFL::ImportResultMap results;
    // `options` keeps pointers into this vector, so it gets its full size at once and is never
    // resized: growing it would move the records and leave those pointers dangling. For the same
    // reason an Import is not to be copied, and one test can set at most 16 options.
    std::vector<vqSysItemImportOption> records = std::vector<vqSysItemImportOption>(16);
    size_t used = 0;

    // A source item with its result; `changes` leaves a changed mark in its bag.
    ImportResult* Source(const char16_t* uri, bool changes, SFL::CvqImportHierarchyItem* parent = nullptr) {
        ComPtr<IvqSysPropertyBag4> bag = NewBag();
        bag->SetStringProperty(vqSysAttrTag_ItemURI, uri);
        // Writing the URI marks that tag as changed too. Without clearing the marks here, an item
        // built with `changes` false would still count as changed.
        bag->ClearChangedTags();
        if (changes) bag->SetStringProperty(vqSysAttrTag_VendorName, u"changed");
        SFL::ImportNode node(new SFL::CvqImportHierarchyItem(bag.Get()));
        sourceItems[W(uri)] = node;
        if (parent != nullptr) {
            // A child is reached through its parent and is kept out of the roots; listed in both
            // places, a walk from the roots would meet it twice.
            parent->AddChild(node);
        } else {
            sourceRoots.push_back(node);
        }
        ComPtr<ImportResult> result;
        result.Attach(ImportResult::Create());
        result->SetSourceItemURI(W(uri));
        results[W(uri)] = result;
        // The plain pointer stays good because the entry in `results` holds its own reference. It
        // lasts until that entry is replaced, for instance by a second Source() call with the same
        // URI.
        return result.Get();
    }
    // The lookup goes through operator[], which would insert an empty node for an unknown URI and
    // then go through a null pointer. The URI must be one that Source() has added; the same holds
    // for NodeOf(), whose answer would be null.
    IvqSysPropertyBag4* BagOf(const char16_t* uri) { return sourceItems[W(uri)]->GetBag(); }
    SFL::CvqImportHierarchyItem* NodeOf(const char16_t* uri) { return sourceItems[W(uri)].get(); }
    // Builds a destination node, hangs it under `parent` if there is one, and marks it unclaimed.
    // No list of destination roots is kept, since the functions tested here take the destinations
    // by URI and find their place through the parent link.
    SFL::CvqImportHierarchyItem* Destination(const char16_t* uri,
                                             SFL::CvqImportHierarchyItem* parent = nullptr) {
        ComPtr<IvqSysPropertyBag4> bag = NewBag();
        bag->SetStringProperty(vqSysAttrTag_ItemURI, uri);
        SFL::ImportNode node(new SFL::CvqImportHierarchyItem(bag.Get()));
        destinationItems[W(uri)] = node;
        if (parent != nullptr) parent->AddChild(node);
        unclaimed.insert(W(uri));
        return node.get();
    }
    void Option(const char16_t* uri, vqSysImportItemMode mode) {
        // The record is filled before its address goes into `options`, and `used` moves on
        // afterwards, so two options never share a record.
        records[used] = vqSysItemImportOption{uri, nullptr, mode};
        options[W(uri)] = &records[used++];
    }
};

struct Decided {
    vqSysImportItemMode mode;
    HRESULT result;
    std::u16string destination;
};

Decided Of(ImportResult* r) {
    // The URI is copied into a std::u16string, whose comparison respects case. A test therefore
    // checks the exact spelling that was stored, which a WideString comparison would let slip.
    return Decided{r->ItemMode(), r->ResultCode(), std::u16string(r->DestinationItemUri().c_str())};
}

// Lies outside the modes the tests set and stands for an item without an option record, for which
// the system mode alone decides.
constexpr vqSysImportItemMode k_NoOption = static_cast<vqSysImportItemMode>(-1);
constexpr HRESULT k_Ambiguous = vqSysErr_AmbiguousImportMatch;
constexpr HRESULT k_NoDestination = vqSysErr_NoImportDestination;

// The table fixes how the modes rank. An option overrides the system mode: Automatic in system
// mode 1 still reports a missing destination, and AutomaticSkip in system mode 0 passes over it
// quietly. Without an option, modes 0 and 2 report what they can't settle if the item has changes,
// while 1 and 3 skip it. Automatic reports even an item without changes.
TEST(ImportDecisionTest, SystemModesAndOptionsAgainstTheRemainingCandidates) {
    struct Case {
        vqSysImportItemMode option;
        int systemMode;
        int candidates;  // 0, 1 or 2 remaining
        bool changes;
        // With 1 offered the item ends as CreateNew, with 2 as CreateNewExcluded, whatever its
        // exclusion flag says. With 3 both are open and the flag picks. With 0 or 4 neither is,
        // and the item is not imported.
        DWORD offered;  // create-new modes the experts offered
        bool excluded;
        vqSysImportItemMode mode;
        // `result` is the code left on the item, `step` the one the whole call returns. An item
        // settled without complaint holds S_FALSE while the call returns S_OK; a reported item's
        // error code is also the call's.
        HRESULT result;
        HRESULT step;
    } cases[] = {
        // No candidate left.
        {k_NoOption, 0, 0, true, 3, false, vqSysImportItemMode_DoNotImport, k_NoDestination, k_NoDestination},
        {k_NoOption, 0, 0, false, 3, false, vqSysImportItemMode_DoNotImport, S_FALSE, S_OK},
        {k_NoOption, 1, 0, true, 3, false, vqSysImportItemMode_DoNotImport, S_FALSE, S_OK},
        {k_NoOption, 2, 0, true, 3, false, vqSysImportItemMode_CreateNew, S_FALSE, S_OK},
        {k_NoOption, 2, 0, true, 3, true, vqSysImportItemMode_CreateNewExcluded, S_FALSE, S_OK},
        {k_NoOption, 2, 0, false, 2, false, vqSysImportItemMode_CreateNewExcluded, S_FALSE, S_OK},
        {k_NoOption, 2, 0, true, 1, true, vqSysImportItemMode_CreateNew, S_FALSE, S_OK},
        {k_NoOption, 2, 0, true, 0, false, vqSysImportItemMode_DoNotImport, k_NoDestination, k_NoDestination},
        {k_NoOption, 2, 0, false, 4, false, vqSysImportItemMode_DoNotImport, S_FALSE, S_OK},
        {k_NoOption, 3, 0, true, 1, false, vqSysImportItemMode_CreateNew, S_FALSE, S_OK},
        {k_NoOption, 3, 0, true, 0, false, vqSysImportItemMode_DoNotImport, S_FALSE, S_OK},
        {vqSysImportItemMode_Automatic, 1, 0, false, 0, false, vqSysImportItemMode_DoNotImport,
         k_NoDestination, k_NoDestination},
        {vqSysImportItemMode_Automatic, 0, 0, false, 2, false, vqSysImportItemMode_CreateNewExcluded, S_FALSE,
         S_OK},
        {vqSysImportItemMode_AutomaticSkip, 0, 0, true, 0, false, vqSysImportItemMode_DoNotImport, S_FALSE,
         S_OK},
        {vqSysImportItemMode_AutomaticSkip, 1, 0, true, 3, false, vqSysImportItemMode_CreateNew, S_FALSE,
         S_OK},
        // One candidate left: taken, whatever the modes.
        {k_NoOption, 1, 1, false, 0, false, vqSysImportItemMode_Existing, S_FALSE, S_OK},
        {vqSysImportItemMode_AutomaticSkip, 3, 1, true, 3, false, vqSysImportItemMode_Existing, S_FALSE,
         S_OK},
        // Several candidates left.
        {k_NoOption, 0, 2, true, 3, false, vqSysImportItemMode_Existing, k_Ambiguous, k_Ambiguous},
        {k_NoOption, 2, 2, true, 3, false, vqSysImportItemMode_Existing, k_Ambiguous, k_Ambiguous},
        {k_NoOption, 1, 2, false, 3, false, vqSysImportItemMode_DoNotImport, S_FALSE, S_OK},
        {k_NoOption, 3, 2, true, 3, false, vqSysImportItemMode_DoNotImport, S_FALSE, S_OK},
        {vqSysImportItemMode_Automatic, 3, 2, false, 0, false, vqSysImportItemMode_Existing, k_Ambiguous,
         k_Ambiguous},
        {vqSysImportItemMode_AutomaticSkip, 0, 2, true, 0, false, vqSysImportItemMode_DoNotImport, S_FALSE,
         S_OK},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        Import im;
        ImportResult* r = im.Source(u"//localhost/beta/s", c.changes);
        // Set after Source() cleared the changed marks, so this write can leave a mark of its own.
        // A row with `excluded` should therefore have `changes` true as well, as both such rows
        // here do.
        if (c.excluded)
            im.BagOf(u"//localhost/beta/s")->SetBooleanProperty(vqSysAttrTag_ExcludeFromMatching, TRUE);
        if (c.option != k_NoOption) im.Option(u"//localhost/beta/s", c.option);
        r->AddPossibleCreateNewMode(c.offered);
        // A candidate claimed by another item is no longer one.
        im.Destination(u"//localhost/alpha/taken");
        // Taken out of the set but still listed as a candidate of the item. So even the rows with
        // 0 candidates have a list that isn't empty, and the count has to come from the list and
        // the set together.
        im.unclaimed.erase(W(u"//localhost/alpha/taken"));
        r->AddPossibleDestinationItemURI(W(u"//localhost/alpha/taken"));
        // Names the candidates d0 and d1. In a row with one candidate it is d0, the destination
        // expected below.
        for (int i = 0; i < c.candidates; ++i) {
            const std::u16string uri =
                u"//localhost/alpha/d" + std::u16string(1, static_cast<char16_t>(u'0' + i));
            im.Destination(uri.c_str());
            r->AddPossibleDestinationItemURI(W(uri.c_str()));
        }
        bool changed = false;
        // The call erases from the set it is given. Working on a copy leaves the original to
        // compare sizes with afterwards.
        SFL::UnclaimedDestinationSet copy(im.unclaimed);
        EXPECT_EQ(SFL::DecideImportModes(static_cast<vqSysImportSystemMode>(c.systemMode), im.sourceItems,
                                         copy, im.options, im.results, changed),
                  c.step);
        const Decided d = Of(r);
        EXPECT_EQ(d.mode, c.mode);
        EXPECT_EQ(d.result, c.result);
        // `changed` tells that a destination was taken, not that a decision was made: the rows
        // ending in CreateNew have no candidate and expect false.
        EXPECT_EQ(changed, c.candidates == 1);
        EXPECT_EQ(d.destination, c.candidates == 1 ? u"//localhost/alpha/d0" : u"");
        // Only the taken candidate leaves the copy.
        EXPECT_EQ(copy.size() + (c.candidates == 1 ? 1 : 0), im.unclaimed.size());
    }
}

// Five items list the same single candidate, and the first four are already settled: by an option,
// a create-new mode, an error code or a destination. If one of them were still counted as wanting
// the candidate, the fifth would no longer be alone with it and would stay without a destination.
TEST(ImportDecisionTest, ItemsLeftOutOrAlreadyPlacedAreNotDecidedAgain) {
    Import im;
    ImportResult* byOption = im.Source(u"//localhost/beta/s1", true);
    im.Option(u"//localhost/beta/s1", vqSysImportItemMode_DoNotImport);
    ImportResult* created = im.Source(u"//localhost/beta/s2", true);
    created->SetItemMode(vqSysImportItemMode_CreateNew);
    ImportResult* failed = im.Source(u"//localhost/beta/s3", true);
    failed->SetResultCode(vqSysErr_InvalidMode);
    ImportResult* placed = im.Source(u"//localhost/beta/s4", true);
    placed->SetItemMode(vqSysImportItemMode_Existing);
    placed->SetDestinationItemURI(W(u"//localhost/alpha/d"));
    // Reported before, decided anew: its only candidate is free now.
    ImportResult* again = im.Source(u"//localhost/beta/s5", true);
    // An ambiguous result is not final, unlike the error code of the third item. The step looks at
    // this item again, and the S_FALSE expected below shows that the old code is overwritten.
    again->SetResultCode(k_Ambiguous);
    again->SetItemMode(vqSysImportItemMode_Existing);
    im.Destination(u"//localhost/alpha/e");
    for (ImportResult* r : {byOption, created, failed, placed, again})
        r->AddPossibleDestinationItemURI(W(u"//localhost/alpha/e"));
    bool changed = false;
    SFL::UnclaimedDestinationSet copy(im.unclaimed);
    EXPECT_EQ(SFL::DecideImportModes(vqSysImportSystemMode_ExistingOnly, im.sourceItems, copy, im.options,
                                     im.results, changed),
              S_OK);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Of(again).destination, u"//localhost/alpha/e");
    EXPECT_EQ(Of(again).result, S_FALSE);
    EXPECT_EQ(Of(byOption).mode, vqSysImportItemMode_DoNotImport);
    EXPECT_EQ(Of(created).mode, vqSysImportItemMode_CreateNew);
    EXPECT_EQ(Of(failed).result, vqSysErr_InvalidMode);
    EXPECT_EQ(Of(placed).destination, u"//localhost/alpha/d");
}

// One candidate wanted by two items goes to neither, so the order of the items in the map gives no
// advantage. Both are then treated like an item with several candidates: reported as ambiguous or
// skipped, by the same modes and the same regard for changes as in the first table.
TEST(ImportDecisionTest, TwoItemsWithTheSameOnlyCandidateAreReportedAsItemsWithSeveral) {
    struct Case {
        vqSysImportItemMode option;
        int systemMode;
        bool changes;
        vqSysImportItemMode mode;
        HRESULT result;
    } cases[] = {
        {vqSysImportItemMode_Automatic, 1, false, vqSysImportItemMode_Existing, k_Ambiguous},
        {vqSysImportItemMode_AutomaticSkip, 0, true, vqSysImportItemMode_DoNotImport, S_FALSE},
        {k_NoOption, 0, true, vqSysImportItemMode_Existing, k_Ambiguous},
        {k_NoOption, 0, false, vqSysImportItemMode_DoNotImport, S_FALSE},
        {k_NoOption, 3, true, vqSysImportItemMode_DoNotImport, S_FALSE},
    };
    for (const Case& c : cases) {
        // System mode 3 without an option reads 3 * 10 - 1 = 29. Both rows without an option in
        // system mode 0 read -1; they differ in `changes`.
        SCOPED_TRACE(c.systemMode * 10 + c.option);
        Import im;
        ImportResult* first = im.Source(u"//localhost/beta/s1", c.changes);
        ImportResult* second = im.Source(u"//localhost/beta/s2", c.changes);
        if (c.option != k_NoOption) {
            im.Option(u"//localhost/beta/s1", c.option);
            im.Option(u"//localhost/beta/s2", c.option);
        }
        im.Destination(u"//localhost/alpha/d");
        first->AddPossibleDestinationItemURI(W(u"//localhost/alpha/d"));
        // The same destination in other letters. URIs compare ignoring case, so the two items
        // still collide; taken as two different URIs, the first item would get the destination.
        second->AddPossibleDestinationItemURI(W(u"//LOCALHOST/alpha/D"));
        bool changed = false;
        SFL::UnclaimedDestinationSet copy(im.unclaimed);
        SFL::DecideImportModes(static_cast<vqSysImportSystemMode>(c.systemMode), im.sourceItems, copy,
                               im.options, im.results, changed);
        EXPECT_FALSE(changed);
        for (ImportResult* r : {first, second}) {
            EXPECT_EQ(Of(r).mode, c.mode);
            EXPECT_EQ(Of(r).result, c.result);
            // Even a reported item, whose mode is Existing, is left without a destination here.
            EXPECT_EQ(Of(r).destination, u"");
        }
    }
}

// Placement: a child is compared under its parent's destination, so it is placed in the walk
// after the one that placed its parent.
TEST(ImportDecisionTest, AParentIsPlacedBeforeItsChildInTheNextWalk) {
    Import im;
    ImportResult* parent = im.Source(u"//localhost/beta/p", false);
    ImportResult* child = im.Source(u"//localhost/beta/c", false, im.NodeOf(u"//localhost/beta/p"));
    // Two roots have no parents to compare, so this text has to match. It must be present on both
    // sides and equal, case included.
    im.BagOf(u"//localhost/beta/p")->SetStringProperty(vqSysAttrTag_String007, u"rack");
    SFL::CvqImportHierarchyItem* dp = im.Destination(u"//localhost/alpha/P");
    dp->GetBag()->SetStringProperty(vqSysAttrTag_String007, u"rack");
    im.Destination(u"//localhost/alpha/C", dp);
    // A second root whose text differs only in case does not fit.
    im.Destination(u"//localhost/alpha/Q")->GetBag()->SetStringProperty(vqSysAttrTag_String007, u"RACK");
    // The root that doesn't fit is listed first, so taking simply the first candidate would fail
    // the test.
    parent->AddPossibleDestinationItemURI(W(u"//localhost/alpha/Q"));
    parent->AddPossibleDestinationItemURI(W(u"//localhost/alpha/P"));
    child->AddPossibleDestinationItemURI(W(u"//localhost/alpha/C"));

    ComPtr<IvqSysPropertyBagCollection> holder;
    CZRComObject<PropertyBagCollection>* collection = PropertyBagCollection::Create();
    // `holder` takes over the reference and releases the collection at the end; `collection` is
    // the same object under its class type, which the placement asks for. No bag is put into it,
    // so a search there finds nothing and the hierarchy has to give the match.
    holder.Attach(collection);
    bool changed = false;
    EXPECT_EQ(SFL::PlaceImportedItems(collection, im.sourceRoots, im.sourceItems, im.destinationItems,
                                      im.unclaimed, im.results, changed),
              S_OK);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Of(parent).destination, u"//localhost/alpha/P");
    EXPECT_EQ(Of(parent).mode, vqSysImportItemMode_Existing);
    EXPECT_EQ(Of(parent).result, S_FALSE);
    // The walk gathers its matches and writes them at its end. While the child is looked at, its
    // parent has no destination yet, so the child can't be compared.
    EXPECT_EQ(Of(child).destination, u"");
    // Reset before the next walk, or the true left by the first one would satisfy the check below
    // whether or not the child was placed.
    changed = false;
    SFL::PlaceImportedItems(collection, im.sourceRoots, im.sourceItems, im.destinationItems, im.unclaimed,
                            im.results, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Of(child).destination, u"//localhost/alpha/C");
    EXPECT_EQ(im.unclaimed.count(W(u"//localhost/alpha/P")) + im.unclaimed.count(W(u"//localhost/alpha/C")),
              0u);
    changed = false;
    SFL::PlaceImportedItems(collection, im.sourceRoots, im.sourceItems, im.destinationItems, im.unclaimed,
                            im.results, changed);
    // With nothing left to place, a walk reports no change, which is the sign for a caller
    // repeating the walks to stop.
    EXPECT_FALSE(changed);
}

// Children under matched parents: the index decides, and an item without index fits only when
// neither side has a rival.
TEST(ImportDecisionTest, ChildrenMatchByIndexAndWithoutRivals) {
    struct Case {
        LONG sourceIndex;
        LONG destinationIndex;
        bool rival;  // a second destination child under the same parent among the candidates
        bool fits;
    } cases[] = {
        {2, 2, true, true},    {2, 3, false, true},   {2, 3, true, false},
        {-1, -1, false, true}, {-1, -1, true, false},
    };
    for (const Case& c : cases) {
        // The row {2, 2, true} reads 200 + 20 + 1 = 221, and the two rows without index read -110
        // and -109.
        SCOPED_TRACE(c.sourceIndex * 100 + c.destinationIndex * 10 + c.rival);
        Import im;
        ImportResult* parent = im.Source(u"//localhost/beta/p", false);
        im.Source(u"//localhost/beta/c", false, im.NodeOf(u"//localhost/beta/p"));
        SFL::CvqImportHierarchyItem* dp = im.Destination(u"//localhost/alpha/P");
        // Children are compared only once their parent has its destination, so it is set by hand
        // here in place of a first walk.
        parent->SetDestinationItemURI(W(u"//localhost/alpha/P"));
        SFL::CvqImportHierarchyItem* d = im.Destination(u"//localhost/alpha/C", dp);
        SFL::CvqImportHierarchyItem* other = im.Destination(u"//localhost/alpha/D", dp);
        // -1 stands for an item without index, so the property is left out instead of being
        // written as -1.
        if (c.sourceIndex != -1)
            im.BagOf(u"//localhost/beta/c")->SetIntegerProperty(vqSysAttrTag_Int00B, c.sourceIndex);
        if (c.destinationIndex != -1)
            d->GetBag()->SetIntegerProperty(vqSysAttrTag_Int00B, c.destinationIndex);
        std::vector<SFL::CvqImportHierarchyItem*> candidates{d};
        if (c.rival) candidates.push_back(other);
        // The empty list holds the source items competing for `d`: the rows vary rivals on the
        // destination side alone. `other` hangs under the same parent in each row but counts only
        // when it is among the candidates.
        EXPECT_EQ(SFL::CompareImportItems(im.NodeOf(u"//localhost/beta/c"), d, {}, candidates, im.results),
                  c.fits);
    }
}

}  // namespace
