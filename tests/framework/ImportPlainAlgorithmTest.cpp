// The import's placement, fallback matching and hierarchy building against the plain
// algorithm, written here as the steps read (every candidate's competitors gathered by a walk
// of all results, every bag read where a step reads it, every bus provider found by a walk of
// the forest), on random configurations: both must leave the same results.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "framework/ImportBags.h"
#include "framework/ImportModel.h"
#include "property/PropertyBagCollection.h"
#include "tests/support/BagFixtures.h"
#include "vqSysAttributeTags.h"

namespace {

using namespace bagfixtures;
using namespace zr::framework::import;
using SFL = SysFrameworkLocal;
using Node = SFL::CvqImportHierarchyItem;
using zr::kel::WideString;

// --- The plain algorithm ----------------------------------------------------------------------

namespace plain {

// Compares with ==, which ignores case, unlike the compare() calls further down, which respect it.
bool Lists(const SFL::UriList& uris, const WideString& uri) {
    for (const WideString& u : uris) {
        if (u == uri) return true;
    }
    return false;
}

// Reads the service types from consecutive tags starting at ServiceType0. A missing count reads as
// 0 and gives false; an entry that can't be read is passed over, so with a count of 2 and just the
// second type written, the second is still found.
bool ListsService(IvqSysPropertyBag* bag, DWORD type) {
    const LONG n = IntegerOr(bag, vqSysAttrTag_NumberOfServices, 0);
    for (LONG i = 0; i < n; ++i) {
        DWORD t = 0;
        if (bag->GetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0 + static_cast<DWORD>(i), &t) == S_OK &&
            t == type)
            return true;
    }
    return false;
}

// Tells whether the children of `s` could go under `d`: each one still open must list some child
// of `d` among its possible destinations. A source item without children gives true for whatever
// `d`. It looks at the possible destinations alone and doesn't ask whether they are still
// unclaimed.
bool ChildrenHaveCandidates(Node* s, Node* d, SFL::ImportResultMap& results) {
    for (const SFL::ImportNode& child : s->GetChildren()) {
        // operator[] would insert an empty pointer for an unknown URI, so `results` must hold an
        // entry for each source item of the forest.
        ImportResult* r = results[ReadItemUri(child->GetBag())].Get();
        vqSysImportItemMode mode;
        LONG code;
        r->GetResult(&mode, &code);
        // These children are passed over and can't speak against `d`. Mode 3 counts only with
        // S_OK: with another code, such as S_FALSE, the child must still find a counterpart.
        if (mode == 1 || mode == 2 || (mode == 3 && code == S_OK)) continue;
        bool found = false;
        for (const SFL::ImportNode& other : d->GetChildren()) {
            if (Lists(r->PossibleDestinationItemUris(), ReadItemUri(other->GetBag()))) found = true;
        }
        if (!found) return false;
    }
    return true;
}

// Compares two items by their place. `competing` are the source items that also want `d`,
// `candidates` the destinations open to `s`; both lists may hold `s` or `d` themselves, which is
// why the loops leave those out.
bool Compare(Node* s, Node* d, const std::vector<Node*>& competing, const std::vector<Node*>& candidates,
             SFL::ImportResultMap& results) {
    if (s->GetParent() == nullptr && d->GetParent() == nullptr) {
        const WideString a = StringOr(s->GetBag(), vqSysAttrTag_String007);
        // An empty text never matches, or two roots without one would fit each other. compare()
        // respects case, so "rack" and "RACK" differ.
        return !a.empty() && a.compare(StringOr(d->GetBag(), vqSysAttrTag_String007)) == 0;
    }
    // A root and a child never fit, in either direction.
    if (s->GetParent() == nullptr || d->GetParent() == nullptr) return false;
    const WideString sp = ReadItemUri(s->GetParent()->GetBag());
    const WideString dp = ReadItemUri(d->GetParent()->GetBag());
    auto pr = results.find(sp);
    // The parent of `s` must already sit on the parent of `d`. Until a walk has placed the parent
    // this fails, so a tree is placed one level per walk.
    if (pr == results.end() || pr->second->DestinationItemUri().compare(dp) != 0) return false;
    std::vector<Node*> siblings, rivals;
    for (Node* x : competing) {
        // Only items under the same parent are rivals. One that hangs elsewhere wants the same
        // destination but can't fit it by place.
        if (x != s && x->GetParent() == s->GetParent()) siblings.push_back(x);
    }
    for (Node* y : candidates) {
        if (y != d && y->GetParent() == d->GetParent()) rivals.push_back(y);
    }
    const LONG is = ItemIndex(s->GetBag());
    const LONG id = ItemIndex(d->GetBag());
    // Different indexes, or none on both sides, leave no ground for choosing, so the pair fits
    // only if nobody else is in question: 2 against 3 fits alone and fails with one rival. Past
    // this line both items have the same index.
    if (is != id || is == -1) return siblings.empty() && rivals.empty();
    if (ExcludedFromMatching(s->GetBag()) == ExcludedFromMatching(d->GetBag())) return true;
    // Same index but different exclusion flags: the pair still fits unless another item under the
    // same parent has that index too. With index 1 on both, a rival with index 2 does no harm and
    // a rival with index 1 makes it fail.
    for (Node* x : siblings) {
        if (ItemIndex(x->GetBag()) == is) return false;
    }
    for (Node* y : rivals) {
        if (ItemIndex(y->GetBag()) == is) return false;
    }
    return true;
}

// Judges an item that connects to no bus but provides one by what hangs under it, as it has no
// parent to go by. The children come first; the provided bus breaks ties, or stands in when the
// children don't fit.
bool MatchChildren(Node* s, Node* d, const std::vector<Node*>& competing,
                   const std::vector<Node*>& candidates, SFL::ImportResultMap& results) {
    const bool base = ChildrenHaveCandidates(s, d, results);
    std::vector<Node*> os, od;
    // Another source item counts as a rival only if its children would fit under `d` as well. The
    // next loop asks the same of the other destinations for the children of `s`.
    for (Node* x : competing) {
        if (x != s && ChildrenHaveCandidates(x, d, results)) os.push_back(x);
    }
    for (Node* y : candidates) {
        if (y != d && ChildrenHaveCandidates(s, y, results)) od.push_back(y);
    }
    const WideString sb = StringOr(s->GetBag(), vqSysAttrTag_ProvidesBusName);
    // The name must be present and equal, case included. A missing kind reads as 0, so it equals a
    // kind written as 0.
    const bool sameBus = !sb.empty() &&
                         sb.compare(StringOr(d->GetBag(), vqSysAttrTag_ProvidesBusName)) == 0 &&
                         UnsignedOr(s->GetBag(), vqSysAttrTag_ProvidesBusKind, 0) ==
                             UnsignedOr(d->GetBag(), vqSysAttrTag_ProvidesBusKind, 0);
    if (base) {
        if (os.empty() && od.empty()) return true;
        if (ExcludedFromMatching(s->GetBag()) != ExcludedFromMatching(d->GetBag())) return false;
        // Rivals whose flag differs from that of the pair don't matter. If neither `s` nor `d` is
        // excluded and the one rival is, the pair fits; if the rival isn't excluded either, the
        // bus has to decide.
        for (Node* x : os) {
            if (ExcludedFromMatching(x->GetBag()) == ExcludedFromMatching(s->GetBag())) return sameBus;
        }
        for (Node* y : od) {
            if (ExcludedFromMatching(y->GetBag()) == ExcludedFromMatching(d->GetBag())) return sameBus;
        }
        return true;
    }
    // The children speak against the pair, so the same bus is enough only when no other pairing
    // has fitting children.
    return os.empty() && od.empty() && sameBus;
}

// Finds the destination for one source item: first the collection's answer, then the place in the
// hierarchy. An empty string means no match.
WideString FindMatching(PropertyBagCollection* collection, Node* source,
                        const SFL::ImportItemMap& sourceItems, const SFL::ImportItemMap& destinationItems,
                        const SFL::UriList& candidates, SFL::ImportResultMap& results) {
    collection->SetExpertMatchingPolicy(vqSysExpertMatching_AllExpertsAgree);
    ComPtr<IvqSysPropertyBag> match;
    static_cast<IvqSysPropertyBagCollection*>(collection)->FindPropertyBag(source->GetBag(), nullptr, &match);
    if (match.Get() != nullptr) {
        const WideString uri = ReadItemUri(match.Get());
        // An answer outside the candidates, for instance a destination already taken, is dropped
        // and the comparison by place goes on.
        if (Lists(candidates, uri)) return uri;
    }
    std::vector<Node*> nodes;
    std::vector<WideString> uris;
    for (const WideString& u : candidates) {
        // A candidate without a node can't be compared and is left out of both lists, which keeps
        // `nodes[i]` and `uris[i]` the same destination.
        auto it = destinationItems.find(u);
        if (it == destinationItems.end()) continue;
        nodes.push_back(it->second.get());
        uris.push_back(u);
    }
    const bool noBus = StringOr(source->GetBag(), vqSysAttrTag_ConnectsToBusName).empty();
    const bool provides = !StringOr(source->GetBag(), vqSysAttrTag_ProvidesBusName).empty();
    WideString answer;
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Gathered anew for each candidate from the results without a destination that list it.
        // The source itself is normally among them, since its own result qualifies; Compare and
        // MatchChildren leave it out by pointer.
        std::vector<Node*> competing;
        for (auto& entry : results) {
            if (!entry.second->DestinationItemUri().empty()) continue;
            if (!Lists(entry.second->PossibleDestinationItemUris(), uris[i])) continue;
            auto node = sourceItems.find(entry.first);
            if (node != sourceItems.end()) competing.push_back(node->second.get());
        }
        bool fits;
        // Two items that both list service type 4 fit at once, without regard to place or rivals.
        if (ListsService(source->GetBag(), 4) && ListsService(nodes[i]->GetBag(), 4)) {
            fits = true;
        } else if (noBus && provides) {
            fits = MatchChildren(source, nodes[i], competing, nodes, results);
        } else {
            fits = Compare(source, nodes[i], competing, nodes, results);
        }
        // The loop runs on after a fit, so the last fitting candidate wins: if the first and the
        // third fit, the answer is the third. Stopping at the first would give other results.
        if (fits) answer = uris[i];
    }
    return answer;
}

// One placement walk. It reads the results while matching and writes them only at the end, so the
// matches don't depend on which items came earlier in the same walk.
HRESULT Place(PropertyBagCollection* collection, const SFL::ImportRootList& roots,
              const SFL::ImportItemMap& sourceItems, const SFL::ImportItemMap& destinationItems,
              SFL::UnclaimedDestinationSet& unclaimed, SFL::ImportResultMap& results, bool& changed) {
    // A list instead of a map, searched from the front, so the claims are settled in the order in
    // which they were first made.
    std::vector<std::pair<WideString, std::vector<ImportResult*>>> claims;
    std::deque<Node*> queue;
    for (const SFL::ImportNode& r : roots) queue.push_back(r.get());
    while (!queue.empty()) {
        Node* node = queue.front();
        queue.pop_front();
        // The children are queued before the item itself can be skipped. Otherwise nothing below a
        // parent that is already placed would be reached.
        for (const SFL::ImportNode& c : node->GetChildren()) queue.push_back(c.get());
        ImportResult* r = results[ReadItemUri(node->GetBag())].Get();
        SFL::UriList candidates;
        for (const WideString& u : r->PossibleDestinationItemUris()) {
            // Filtered by the set as it stood before the walk, since claims are erased from it
            // only after the queue is empty.
            if (unclaimed.count(u) != 0) candidates.push_back(u);
        }
        if (!r->DestinationItemUri().empty() || candidates.empty()) continue;
        const WideString match =
            FindMatching(collection, node, sourceItems, destinationItems, candidates, results);
        if (match.empty() || unclaimed.count(match) == 0) continue;
        bool added = false;
        for (auto& c : claims) {
            if (c.first == match) {
                c.second.push_back(r);
                added = true;
            }
        }
        if (!added) claims.emplace_back(match, std::vector<ImportResult*>{r});
    }
    bool ambiguous = false;
    // A destination claimed twice goes to both items, each with the ambiguous code, and counts as
    // a change. DecideImportModes differs here: it leaves such items without a destination.
    for (auto& c : claims) {
        const HRESULT code = c.second.size() > 1 ? vqSysErr_AmbiguousImportMatch : S_FALSE;
        ambiguous |= c.second.size() > 1;
        for (ImportResult* r : c.second) {
            r->SetDestinationItemURI(c.first);
            r->SetItemMode(vqSysImportItemMode_Existing);
            r->SetResultCode(code);
        }
        // Gone from the set, the destination is offered to no item in later walks, even when the
        // claim was ambiguous.
        unclaimed.erase(c.first);
        changed = true;
    }
    return ambiguous ? vqSysErr_AmbiguousImportMatch : S_OK;
}

// The hierarchy as its steps read: every provider found by a walk of the forest.
void BuildHierarchy(IvqSysEnumPropertyBag* bags, SFL::ImportItemMap& items, SFL::ImportRootList& roots) {
    // Items whose provider isn't found yet, by bus kind and then bus name. The map compares names
    // ignoring case, so a provider of "b1" picks up children waiting for "B1". Its order also
    // settles the order of the roots added at the end.
    std::map<DWORD, std::map<WideString, std::vector<SFL::ImportNode>>> pending;
    // The test hands over an enumerator that the other build has already read to its end; without
    // the reset no bag would be seen.
    bags->Reset();
    for (;;) {
        ComPtr<IvqSysPropertyBag> read;
        if (bags->Next(1, &read, nullptr) != S_OK) break;
        const WideString uri = ReadItemUri(read.Get());
        ComPtr<IvqSysPropertyBag4> kept;
        kept.Attach(SFL::AsPropertyBag4(read.Get()));
        SFL::ImportNode node(new Node(kept.Get()));
        items[uri] = node;
        const WideString bus = StringOr(kept.Get(), vqSysAttrTag_ConnectsToBusName);
        const DWORD kind = UnsignedOr(kept.Get(), vqSysAttrTag_BusKind, 0);
        if (bus.empty()) {
            roots.push_back(node);
        } else {
            SFL::ImportNode provider;
            // The search covers the trees under the roots. A provider that is itself still waiting
            // isn't found, so its child has to wait too, and can end as a root next to it.
            if (SFL::FindBusProvider(bus, kind, roots, provider)) {
                provider->AddChild(node);
            } else {
                pending[kind][bus].push_back(node);
            }
        }
        CzrBStr provided;
        if (FAILED(kept->GetStringProperty(vqSysAttrTag_ProvidesBusName, &provided))) continue;
        auto k = pending.find(UnsignedOr(kept.Get(), vqSysAttrTag_ProvidesBusKind, 0));
        if (k == pending.end()) continue;
        // An item that connects to the bus it provides put itself on this list a moment ago, so
        // the list may hold the node itself.
        auto w = k->second.find(WideString(provided.get()));
        if (w == k->second.end()) continue;
        std::vector<SFL::ImportNode> adopted, self;
        // Splits the node from the other waiting items, or it would become its own child. With c
        // waiting for bus1 and then s connecting to and providing bus1, c is adopted and s stays
        // on the list, to end as the root s(c).
        for (const SFL::ImportNode& c : w->second) (c.get() == node.get() ? self : adopted).push_back(c);
        // SetChildren replaces the whole list. Nothing is lost, as the node was made in this round
        // and has no children yet.
        node->SetChildren(adopted);
        if (self.empty()) {
            k->second.erase(w);
        } else {
            w->second = self;
        }
    }
    // Whatever never found a provider becomes a root, after the roots found while reading.
    for (const auto& k : pending) {
        for (const auto& w : k.second) {
            for (const SFL::ImportNode& n : w.second) roots.push_back(n);
        }
    }
}

}  // namespace plain

// --- Random configurations --------------------------------------------------------------------

struct Side {
    SFL::ImportItemMap items;
    SFL::ImportRootList roots;
};

// n items: each a root or the child of an earlier item, with a random position, exclusion
// flag, text, bus and service; `prefix` names them.
Side Forest(std::mt19937& rng, const char16_t* prefix, int n) {
    // Draws a forest from the generator. The letters of the URIs run from 'a', so `n` must stay
    // within 26 to keep to letters; the calls here ask for 13 at most.
    Side side;
    std::vector<Node*> nodes;
    for (int i = 0; i < n; ++i) {
        ComPtr<IvqSysPropertyBag4> bag = NewBag();
        const std::u16string uri =
            std::u16string(prefix) + std::u16string(1, static_cast<char16_t>(u'a' + i));
        bag->SetStringProperty(vqSysAttrTag_ItemURI, uri.c_str());
        // Values from 0 to 2, and none for about a quarter of the items, so that equal, different
        // and missing indexes all turn up among siblings.
        if (rng() % 4 != 0) bag->SetIntegerProperty(vqSysAttrTag_Int00B, static_cast<LONG>(rng() % 3));
        if (rng() % 3 == 0) bag->SetBooleanProperty(vqSysAttrTag_ExcludeFromMatching, rng() % 2);
        if (rng() % 2 == 0) bag->SetStringProperty(vqSysAttrTag_String007, rng() % 2 ? u"rack" : u"shelf");
        if (rng() % 3 == 0) {
            bag->SetStringProperty(vqSysAttrTag_ProvidesBusName, rng() % 2 ? u"b1" : u"b2");
            bag->SetUnsignedIntegerProperty(vqSysAttrTag_ProvidesBusKind, rng() % 2);
        }
        if (rng() % 8 == 0) {
            bag->SetIntegerProperty(vqSysAttrTag_NumberOfServices, 1);
            bag->SetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0, 4);
        }
        SFL::ImportNode node(new Node(bag.Get()));
        if (!nodes.empty() && rng() % 3 != 0) {
            // The parent is picked from the items already made, so no cycle can arise.
            nodes[rng() % nodes.size()]->AddChild(node);
            // Written whatever bus the parent provides. It keeps children out of MatchChildren,
            // which is for items without a bus to connect to, so there only roots are judged by
            // their children.
            node->GetBag()->SetStringProperty(vqSysAttrTag_ConnectsToBusName, u"b1");
        } else {
            side.roots.push_back(node);
        }
        nodes.push_back(node.get());
        side.items[WideString(uri.c_str())] = node;
    }
    return side;
}

// Holds copies of the values, so a snapshot can be compared without touching the results again.
// The strings compare respecting case.
struct State {
    std::vector<std::u16string> destination;
    std::vector<int> mode;
    std::vector<HRESULT> result;
    bool operator==(const State& o) const {
        return destination == o.destination && mode == o.mode && result == o.result;
    }
};

State Snapshot(const SFL::ImportResultMap& results) {
    State s;
    for (const auto& e : results) {
        // The map is walked in key order. Two maps with the same source URIs therefore put the
        // same item at the same position in the three lists.
        s.destination.emplace_back(e.second->DestinationItemUri().c_str());
        s.mode.push_back(e.second->ItemMode());
        s.result.push_back(e.second->ResultCode());
    }
    return s;
}

// Results of the source items with random candidates, some already placed, some parents placed.
SFL::ImportResultMap Results(std::mt19937 rng, const Side& source, const Side& destination) {
    // The generator comes in by value, so two calls with equally seeded generators build equal
    // maps out of separate ImportResult objects. One algorithm can then write its results without
    // the other seeing them.
    SFL::ImportResultMap results;
    std::vector<WideString> uris;
    for (const auto& d : destination.items) uris.push_back(d.first);
    for (const auto& s : source.items) {
        ComPtr<ImportResult> r;
        r.Attach(ImportResult::Create());
        r->SetSourceItemURI(s.first);
        for (const WideString& u : uris) {
            if (rng() % 3 == 0) r->AddPossibleDestinationItemURI(u);
        }
        if (rng() % 5 == 0) {
            // Drawn from all destinations: it need not be among the item's candidates, and two
            // items may hold the same one.
            r->SetDestinationItemURI(uris[rng() % uris.size()]);
            r->SetItemMode(vqSysImportItemMode_Existing);
        } else if (rng() % 6 == 0) {
            r->SetItemMode(rng() % 2 ? vqSysImportItemMode_CreateNew : vqSysImportItemMode_DoNotImport);
            if (r->ItemMode() == vqSysImportItemMode_DoNotImport) r->SetResultCode(S_OK);
        }
        results[s.first] = r;
    }
    return results;
}

// Runs both algorithms side by side on the same trees, each with its own results and its own
// unclaimed set, and compares them after each walk.
TEST(ImportPlainAlgorithmTest, PlacementLeavesWhatThePlainAlgorithmLeaves) {
    // Walks that placed something, and configurations with an ambiguous claim: the random
    // configurations are to exercise both.
    int placing = 0;
    int ambiguous = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const Side source = Forest(rng, u"//localhost/s/", 3 + static_cast<int>(rng() % 10));
        const Side destination = Forest(rng, u"//localhost/d/", 3 + static_cast<int>(rng() % 10));
        SFL::ImportResultMap fast = Results(std::mt19937(seed * 7), source, destination);
        SFL::ImportResultMap slow = Results(std::mt19937(seed * 7), source, destination);
        SFL::UnclaimedDestinationSet fastSet;
        for (const auto& d : destination.items) {
            // Leaves out about a fifth of the destinations, so that some candidates are already
            // taken when the first walk begins.
            if (rng() % 5 != 0) fastSet.insert(d.first);
        }
        SFL::UnclaimedDestinationSet slowSet(fastSet);
        ComPtr<IvqSysPropertyBagCollection> holder;
        CZRComObject<PropertyBagCollection>* collection = PropertyBagCollection::Create();
        holder.Attach(collection);
        // Walks until nothing changes, as the import repeats them.
        for (int walk = 0; walk < 4; ++walk) {
            bool fastChanged = false;
            bool slowChanged = false;
            const HRESULT a = SFL::PlaceImportedItems(collection, source.roots, source.items,
                                                      destination.items, fastSet, fast, fastChanged);
            const HRESULT b = plain::Place(collection, source.roots, source.items, destination.items, slowSet,
                                           slow, slowChanged);
            // Compared after each walk and with ASSERT: a difference shows at the walk where it
            // starts, and later walks would only build on states that have already parted.
            ASSERT_EQ(a, b) << walk;
            ASSERT_EQ(fastChanged, slowChanged) << walk;
            ASSERT_TRUE(Snapshot(fast) == Snapshot(slow)) << walk;
            // The sizes are enough here, since both sets start equal and the snapshots have just
            // shown the same destinations taken.
            ASSERT_EQ(fastSet.size(), slowSet.size()) << walk;
            // Counted before the loop can end, once for each walk with an ambiguous claim.
            if (a == vqSysErr_AmbiguousImportMatch) ++ambiguous;
            if (!fastChanged) break;
            ++placing;
        }
    }
    // Guards against a hollow pass: if the generated data stopped producing matches or collisions,
    // both algorithms would agree on doing nothing.
    EXPECT_GT(placing, 100);
    EXPECT_GT(ambiguous, 10);
}

// Each source item's list should keep the candidates it has, in their order, followed by the
// destinations that MatchServiceEntries accepts, in map order.
TEST(ImportPlainAlgorithmTest, FallbackCandidatesAreThoseOfAComparisonWithEveryDestination) {
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        // Takes the generator by reference, so each call moves it on; the order of the calls is
        // part of what a seed means.
        auto identity = [&](IvqSysPropertyBag* bag) {
            if (rng() % 3 != 0) bag->SetUnsignedIntegerProperty(vqSysAttrTag_ModelNumber, rng() % 3);
            // The two names differ only in case, and the vendor names below include an empty one,
            // so spelling, empty and missing values are all tried.
            if (rng() % 3 == 0) bag->SetStringProperty(vqSysAttrTag_ModelName, rng() % 2 ? u"Pump" : u"PUMP");
            if (rng() % 3 != 0) bag->SetUnsignedIntegerProperty(vqSysAttrTag_VendorNumber, rng() % 2);
            if (rng() % 3 == 0) bag->SetStringProperty(vqSysAttrTag_VendorName, rng() % 2 ? u"Acme" : u"");
            if (rng() % 4 == 0) bag->SetUnsignedIntegerProperty(vqSysAttrTag_BusKind, rng() % 2);
            if (rng() % 5 == 0) {
                bag->SetIntegerProperty(vqSysAttrTag_NumberOfServices, 2);
                // Writes the second entry alone. The first one is there only if Forest() gave the
                // bag a service.
                bag->SetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0 + 1, 4 + rng() % 2);
            }
            if (rng() % 9 == 0) bag->SetStringProperty(vqSysAttrTag_DriverExpertName0, u"NETWORK");
        };
        Side source = Forest(rng, u"//localhost/s/", 2 + static_cast<int>(rng() % 8));
        Side destination = Forest(rng, u"//localhost/d/", 2 + static_cast<int>(rng() % 12));
        for (auto& s : source.items) identity(s.second->GetBag());
        for (auto& d : destination.items) identity(d.second->GetBag());
        SFL::ImportResultMap results = Results(std::mt19937(seed), source, destination);
        // Worked out before the call under test, because that call adds to the same lists that are
        // read here.
        std::map<WideString, std::vector<std::u16string>> expected;
        for (const auto& s : source.items) {
            std::vector<std::u16string> list;
            for (const WideString& u : results[s.first]->PossibleDestinationItemUris())
                list.emplace_back(u.c_str());
            for (const auto& d : destination.items) {
                // Destinations with this expert name are never added as fallback. The == ignores
                // case, so the "NETWORK" written above is caught; candidates drawn beforehand stay
                // listed all the same.
                if (StringOr(d.second->GetBag(), vqSysAttrTag_DriverExpertName0) == WideString(u"network"))
                    continue;
                // The same function the import uses, so the test covers which pairs are compared
                // and in what order the hits are added, not the comparison itself.
                if (!SFL::MatchServiceEntries(s.second->GetBag(), d.second->GetBag())) continue;
                bool held = false;
                for (const auto& l : list) held |= WideString(l.c_str()) == d.first;
                if (!held) list.emplace_back(d.first.c_str());
            }
            expected[s.first] = list;
        }
        ComPtr<IvqSysPropertyBagCollection> holder;
        CZRComObject<PropertyBagCollection>* collection = PropertyBagCollection::Create();
        holder.Attach(collection);
        // The option map is empty, so no item is held back by an option of its own.
        SFL::AddFallbackCandidates(collection, source.items, destination.items, SFL::ImportOptionMap(),
                                   results);
        for (const auto& s : source.items) {
            std::vector<std::u16string> list;
            for (const WideString& u : results[s.first]->PossibleDestinationItemUris())
                list.emplace_back(u.c_str());
            EXPECT_EQ(list, expected[s.first]);
        }
    }
}

// The forest as text: "a(b c) d".
std::u16string Shape(const SFL::ImportRootList& nodes) {
    std::u16string out;
    for (const SFL::ImportNode& n : nodes) {
        if (!out.empty()) out += u" ";
        out += Str(n->GetBag(), vqSysAttrTag_ItemURI);
        // A node without children gets no brackets, so the text shows both the nesting and the
        // order of siblings.
        if (!n->ChildList().empty()) out += u"(" + Shape(n->ChildList()) + u")";
    }
    return out;
}

TEST(ImportPlainAlgorithmTest, HierarchiesAreThoseOfAWalkOfTheForestForEveryProvider) {
    // "b1" and "B1" differ only in case: a provider already in the forest is found respecting
    // case, a waiting child ignoring it, so the order of reading changes the tree.
    static const char16_t* const k_Buses[] = {u"b1", u"b2", u"B1", u"b3"};
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        IvqSysPropertyBagCollection* c = nullptr;
        ASSERT_EQ(zrsysCreatePropertyBagCollection(&c), S_OK);
        const int n = 2 + static_cast<int>(rng() % 14);
        for (int i = 0; i < n; ++i) {
            // A different number in each slot keeps the collection from taking two bags for the
            // same item; with bags merged, fewer nodes would be tested.
            ComPtr<IvqSysPropertyBag4> bag = SlotBag({{u"alpha", u"x", i + 1, 0}});
            const std::u16string uri = u"n" + std::u16string(1, static_cast<char16_t>(u'a' + i));
            bag->SetStringProperty(vqSysAttrTag_ItemURI, uri.c_str());
            if (rng() % 3 != 0) bag->SetStringProperty(vqSysAttrTag_ConnectsToBusName, k_Buses[rng() % 4]);
            // A kind left out reads as 0, so the kinds are 0 and 1 and some buses agree in name
            // but not in kind.
            if (rng() % 4 == 0) bag->SetUnsignedIntegerProperty(vqSysAttrTag_BusKind, 1);
            if (rng() % 2 == 0) bag->SetStringProperty(vqSysAttrTag_ProvidesBusName, k_Buses[rng() % 4]);
            if (rng() % 4 == 0) bag->SetUnsignedIntegerProperty(vqSysAttrTag_ProvidesBusKind, 1);
            ASSERT_EQ(c->AddPropertyBag(bag.Get()), S_OK);
        }
        ComPtr<IvqSysEnumPropertyBag> e;
        e.Attach(ComQueryInterface<IvqSysEnumPropertyBag>(IID_IvqSysEnumPropertyBag, c));
        // The enumerator holds its own reference to the collection, so this one can go before the
        // bags are read.
        c->Release();
        SFL::ImportItemMap fastItems, slowItems;
        SFL::ImportRootList fastRoots, slowRoots;
        SFL::BuildImportHierarchy(e.Get(), fastItems, fastRoots, nullptr);
        // Reads the same enumerator again, from the start thanks to its own reset, so both builds
        // see the bags in the same order.
        plain::BuildHierarchy(e.Get(), slowItems, slowRoots);
        // The two builds make separate nodes, so their trees are compared as text, which also
        // covers the order of roots and children.
        EXPECT_EQ(Shape(fastRoots), Shape(slowRoots));
    }
}

}  // namespace
