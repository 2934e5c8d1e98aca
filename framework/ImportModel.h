// One node of an import hierarchy: a bag of the source or the destination, its parent (the
// item whose bus it connects to) and its children. The nodes of one import are held through
// SmartPtr by the item maps, the root lists and their parents; a child does not own its
// parent.
#ifndef ZR_FRAMEWORK_IMPORTMODEL_H
#define ZR_FRAMEWORK_IMPORTMODEL_H

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "framework/SysFrameworkLocal.h"
#include "kel/Noncopyable.h"
#include "trace/ContainedRelease.h"

class SysFrameworkLocal::CvqImportHierarchyItem : public zr::kel::RefCountedThreadSafePolicy,
                                                  public zr::kel::Noncopyable {
public:
    using Children = std::vector<ImportNode>;

    // Holds one reference of the bag; no parent, no children. The bag may be an expert's own
    // object (a destination bag a search kept as it was) or a client's, so its Release is
    // contained.
    explicit CvqImportHierarchyItem(IvqSysPropertyBag4* bag) : bag_(ComAddRef(bag)) {}
    ~CvqImportHierarchyItem() override { zr::trace::ReleaseContained(bag_); }

    // The fields, without a reference.
    IvqSysPropertyBag4* GetBag() const { return bag_; }
    CvqImportHierarchyItem* GetParent() const { return parent_; }
    // A copy of the children, in the order they were added.
    Children GetChildren() const { return children_; }
    // The children in place, for the walks.
    const Children& ChildList() const { return children_; }

    // Appends the child and makes this node its parent.
    void AddChild(const ImportNode& child) {
        children_.push_back(child);
        child->parent_ = this;
    }
    // Replaces the children: the current ones lose their parent, the new ones get this node.
    void SetChildren(const Children& children) {
        Children copy(children);
        for (const ImportNode& child : children_) child->parent_ = nullptr;
        children_.swap(copy);
        for (const ImportNode& child : children_) child->parent_ = this;
    }

private:
    IvqSysPropertyBag4* bag_;
    CvqImportHierarchyItem* parent_ = nullptr;
    Children children_;
};

// Claims on destination items, made by the matching and by each placement walk: a
// destination URI (ignoring case) with the results whose best match it is, in the order the
// claims were first made. Settling them gives every claimant its destination, item mode 0 and
// S_FALSE, or vqSysErr_AmbiguousImportMatch when several items claimed one destination, and
// takes the destination out of the unclaimed set.
class ImportClaims {
public:
    void Claim(const zr::kel::WideString& destination, ImportResult* claimant) {
        auto at = claimAt_.find(destination);
        if (at == claimAt_.end()) {
            claimAt_.emplace(destination, claims_.size());
            claims_.emplace_back(destination, std::vector<ImportResult*>{claimant});
        } else {
            claims_[at->second].second.push_back(claimant);
        }
    }
    bool Empty() const { return claims_.empty(); }
    // vqSysErr_AmbiguousImportMatch when a destination had several claimants, else S_OK.
    HRESULT Settle(SysFrameworkLocal::UnclaimedDestinationSet& unclaimed) const {
        bool ambiguous = false;
        for (const auto& claim : claims_) {
            const bool several = claim.second.size() > 1;
            if (several) ambiguous = true;
            for (ImportResult* claimant : claim.second) {
                claimant->SetDestinationItemURI(claim.first);
                claimant->SetItemMode(vqSysImportItemMode_Existing);
                claimant->SetResultCode(several ? vqSysErr_AmbiguousImportMatch : S_FALSE);
            }
            unclaimed.erase(claim.first);
        }
        return ambiguous ? vqSysErr_AmbiguousImportMatch : S_OK;
    }

private:
    std::vector<std::pair<zr::kel::WideString, std::vector<ImportResult*>>> claims_;
    std::unordered_map<zr::kel::WideString, size_t, zr::framework::NoCaseHash, zr::framework::NoCaseEqual>
        claimAt_;
};

// What one walk of the placement reads, read once: each node's attributes (at the first
// question about it) and result, the competing sources of every candidate grouped by parent
// and position, the destination nodes and the unclaimed destinations by hash. The walk's
// claims take effect after it, so nothing here changes while it lasts.
class SysFrameworkLocal::PlacementWalk {
public:
    using Node = CvqImportHierarchyItem;

    struct Facts {
        zr::kel::WideString uri;
        ImportResult* result = nullptr;  // the result under the node's URI, if any
        LONG index = -1;                 // vqSysAttrTag_Int00B
        bool excluded = false;           // vqSysAttrTag_ExcludeFromMatching
        zr::kel::WideString string007;
        bool service4 = false;  // lists a service of type 4
        bool hangsOnNoBus = true;
        zr::kel::WideString providesBus;
        DWORD providesKind = 0;
    };

    // Nodes counted by parent and by parent and position: a list in the order the nodes were
    // added, sorted by (parent, position, node) at the first count asked.
    class Group {
    public:
        void Add(Node* node, LONG index) {
            nodes.push_back(node);
            places_.push_back(Place{node->GetParent(), index, node});
            sorted_ = false;
        }
        // The members other than `self` under `parent`; and those of them at `index`
        // (`selfIndex` being the position of `self`).
        size_t Others(Node* self, Node* parent, LONG selfIndex) const;
        size_t OthersAt(Node* self, Node* parent, LONG index, LONG selfIndex) const;

        std::vector<Node*> nodes;

    private:
        struct Place {
            Node* parent;
            LONG index;
            Node* node;
        };
        static bool Before(const Place& a, const Place& b) {
            if (a.parent != b.parent) return std::less<Node*>()(a.parent, b.parent);
            if (a.index != b.index) return a.index < b.index;
            return std::less<Node*>()(a.node, b.node);
        }
        void Sort() const;
        // How many places lie in [from, to) by (parent, index) order, and whether `self` is one.
        size_t Count(Node* parent, bool anyIndex, LONG index) const;
        bool Holds(Node* self, Node* parent, LONG selfIndex) const;

        mutable std::vector<Place> places_;
        mutable bool sorted_ = true;
    };

    // `unclaimed` may be null (no claims asked); `collection` may be null (no search asked).
    PlacementWalk(PropertyBagCollection* collection, const ImportItemMap& sourceItems,
                  const ImportItemMap& destinationItems, const UnclaimedDestinationSet* unclaimed,
                  ImportResultMap& results);

    // The node's attributes; its item URI unreadable is thrown.
    const Facts& Of(Node* node);
    // The competing sources of a candidate: the source nodes without a destination whose
    // possible destinations hold it, in result order; null for none.
    // Gathered at the first question: most walks place every item without one.
    const Group* Competition(const zr::kel::WideString& candidate);
    bool IsUnclaimed(const zr::kel::WideString& uri) const {
        return IsUnclaimed(uri, zr::framework::NoCaseHash()(uri));
    }
    // With the URI's zr::framework::NoCaseHash.
    bool IsUnclaimed(const zr::kel::WideString& uri, size_t hash) const;
    // The destination node of a URI, or null.
    Node* DestinationNode(const zr::kel::WideString& uri) const;
    PropertyBagCollection* Collection() const { return collection_; }
    ImportResultMap& Results() { return results_; }

private:
    void GatherCompetition();

    PropertyBagCollection* collection_;
    const ImportItemMap& sourceItems_;
    ImportResultMap& results_;
    bool gathered_ = false;
    std::unordered_map<Node*, Facts> facts_;
    std::unordered_map<zr::kel::WideString, Group, zr::framework::NoCaseHash, zr::framework::NoCaseEqual>
        competition_;
    std::unordered_map<zr::kel::WideString, Node*, zr::framework::NoCaseHash, zr::framework::NoCaseEqual>
        destinations_;
    // The unclaimed destinations by hash in an open table (a power of two of slots, at most
    // half used), their texts those of the set the walk was given.
    struct Slot {
        size_t hash;
        const zr::kel::WideString* uri;  // null: free
    };
    std::vector<Slot> unclaimed_;
};

class SysFrameworkLocal::MatchingIndex {
public:
    struct Item {
        const zr::kel::WideString* uri;
        ImportResult::UriList::Text text;  // the URI as the results share it
        size_t hash;                       // zr::framework::NoCaseHash of the URI
        size_t rank;                       // the URI's place among all URIs of the index, ignoring case
        CvqImportHierarchyItem* node;      // its destination node, or null
    };
    // One expert's items by item name, ignoring case: an open hash table (a power of two of
    // slots, at most half used) keeping each name's hash beside it, so that a name the expert
    // hands back is hashed once, straight from its text, and compared only with names of the
    // same hash.
    class Items {
    public:
        void Reserve(size_t count);
        // Adds the item under the name, which the table points at, unless it holds the name.
        void Add(const zr::kel::WideString& name, Item item);
        // The item of the name (a null pointer names the empty name), or null.
        const Item* Find(const char16_t* name) const;

    private:
        struct Slot {
            size_t hash = 0;
            const zr::kel::WideString* name = nullptr;  // null: free
            Item item{};
        };
        // The slot holding the name, or the free one where it would go.
        size_t At(const char16_t* name, size_t length, size_t hash) const;
        void Grow(size_t slots);
        std::vector<Slot> slots_;
        size_t used_ = 0;
    };

    MatchingIndex(const DestinationItemIndex& index, const ImportItemMap& destinationItems);
    // A mark per URI rank for one item's answers: Stamp is true the first time a rank is
    // stamped with the item's stamp. The index is used by one thread at a time.
    uint32_t NextStamp() const { return ++stamp_; }
    bool Stamp(size_t rank, uint32_t stamp) const {
        if (stamps_[rank] == stamp) return false;
        stamps_[rank] = stamp;
        return true;
    }

    // An expert's items by item name, or null when the expert reported none.
    const Items* ItemsOf(const zr::kel::WideString& expert) const {
        auto it = experts_.find(expert);
        return it != experts_.end() ? &it->second : nullptr;
    }

private:
    std::unordered_map<zr::kel::WideString, Items, zr::framework::NoCaseHash, zr::framework::NoCaseEqual>
        experts_;
    mutable std::vector<uint32_t> stamps_;
    mutable uint32_t stamp_ = 0;
};

#endif  // ZR_FRAMEWORK_IMPORTMODEL_H
