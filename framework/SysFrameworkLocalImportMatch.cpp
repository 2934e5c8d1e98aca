// Import matching: the candidates of every source item (the destination items that could
// receive it), from the experts' own matching and from the system's comparisons, and the
// choice among the remaining candidates of one item by its place in the hierarchy.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <unordered_set>

#include "com/CzrBStr.h"
#include "framework/ExpertDispatch.h"
#include "framework/ImportBags.h"
#include "framework/ImportModel.h"
#include "property/DriverSlots.h"
#include "property/PropertyBagCollection.h"

using zr::framework::ExpertOf;
using zr::framework::ProgrammaticNameOf;
using zr::kel::WideString;
using namespace zr::framework::import;

namespace {

using Node = SysFrameworkLocal::CvqImportHierarchyItem;

// Whether the item is placed automatically: no option, or an option of mode 4 or 5.
bool PlacedAutomatically(const SysFrameworkLocal::ImportOptionMap& options, const WideString& uri) {
    auto it = options.find(uri);
    if (it == options.end()) return true;
    const vqSysImportItemMode mode = it->second->mode;
    return mode == vqSysImportItemMode_Automatic || mode == vqSysImportItemMode_AutomaticSkip;
}

bool IsNetworkItem(IvqSysPropertyBag* bag) {
    CzrBStr name;
    if (FAILED(bag->GetStringProperty(vqSysAttrTag_DriverExpertName0, &name))) return false;
    return zr::property::EqualNoCase(name.get(), u"network");
}

ImportResult* ResultOf(SysFrameworkLocal::ImportResultMap& results, const WideString& uri) {
    auto it = results.find(uri);
    return it != results.end() ? it->second.Get() : nullptr;
}

// What the service and identity comparison reads of one bag, read once.
struct ServiceFacts {
    bool service5 = false;
    bool service4 = false;
    bool busKindRead = false;
    DWORD busKind = 0;
    bool modelNumberRead = false;
    DWORD modelNumber = 0;
    bool modelNameRead = false;
    WideString modelName;
    bool vendorNumberRead = false;
    DWORD vendorNumber = 0;
    bool vendorNameRead = false;
    WideString vendorName;
};

bool ReadUnsigned(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, DWORD* value) {
    return SUCCEEDED(bag->GetUnsignedIntegerProperty(tag, value));
}

bool ReadText(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, WideString* text) {
    CzrBStr value;
    if (FAILED(bag->GetStringProperty(tag, &value))) return false;
    *text = WideString(value.get());
    return true;
}

ServiceFacts ReadServiceFacts(IvqSysPropertyBag* bag) {
    ServiceFacts f;
    const LONG services = IntegerOr(bag, vqSysAttrTag_NumberOfServices, 0);
    for (LONG i = 0; i < services && static_cast<uint32_t>(i) < zr::property::k_ArrayElements; ++i) {
        DWORD type = 0;
        if (bag->GetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0 + static_cast<DWORD>(i), &type) !=
            S_OK) {
            continue;
        }
        if (type == 5) f.service5 = true;
        if (type == 4) f.service4 = true;
    }
    f.busKindRead = ReadUnsigned(bag, vqSysAttrTag_BusKind, &f.busKind);
    f.modelNumberRead = ReadUnsigned(bag, vqSysAttrTag_ModelNumber, &f.modelNumber);
    f.modelNameRead = ReadText(bag, vqSysAttrTag_ModelName, &f.modelName);
    f.vendorNumberRead = ReadUnsigned(bag, vqSysAttrTag_VendorNumber, &f.vendorNumber);
    f.vendorNameRead = ReadText(bag, vqSysAttrTag_VendorName, &f.vendorName);
    return f;
}

// a's number when it reads and is not 0, equal to b's readable one; failing that a's name when
// it reads and is not empty, equal to b's readable one ignoring case.
bool SameIdentity(bool aNumberRead, DWORD aNumber, bool bNumberRead, DWORD bNumber, bool aNameRead,
                  const WideString& aName, bool bNameRead, const WideString& bName) {
    if (aNumberRead && aNumber != 0 && bNumberRead && aNumber == bNumber) return true;
    return aNameRead && !aName.empty() && bNameRead && aName == bName;
}

bool MatchFacts(const ServiceFacts& a, const ServiceFacts& b) {
    if (a.service5 && b.service5) return true;
    if (a.service4 && b.service4) return true;
    if (a.busKindRead && b.busKindRead && a.busKind != b.busKind) return false;
    return SameIdentity(a.modelNumberRead, a.modelNumber, b.modelNumberRead, b.modelNumber, a.modelNameRead,
                        a.modelName, b.modelNameRead, b.modelName) &&
           SameIdentity(a.vendorNumberRead, a.vendorNumber, b.vendorNumberRead, b.vendorNumber,
                        a.vendorNameRead, a.vendorName, b.vendorNameRead, b.vendorName);
}

// The non-null driver-slot GUIDs of a bag, read from slot 0 until a read fails.
std::vector<GUID> SlotGuids(IvqSysPropertyBag* bag) {
    std::vector<GUID> guids;
    for (uint32_t i = 0; i < zr::property::k_ArrayElements; ++i) {
        GUID g{};
        if (FAILED(bag->GetGuidProperty(vqSysAttrTag_DriverItemGuid0 + i, &g))) break;
        guids.push_back(g);
    }
    return guids;
}

}  // namespace

void SysFrameworkLocal::MatchingIndex::Items::Reserve(size_t count) {
    size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    if (slots > slots_.size()) Grow(slots);
}

void SysFrameworkLocal::MatchingIndex::Items::Grow(size_t slots) {
    std::vector<Slot> old(slots);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (Slot& slot : old) {
        if (slot.name == nullptr) continue;
        size_t at = slot.hash & mask;
        while (slots_[at].name != nullptr) at = (at + 1) & mask;
        slots_[at] = std::move(slot);
    }
}

size_t SysFrameworkLocal::MatchingIndex::Items::At(const char16_t* name, size_t length, size_t hash) const {
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    for (; slots_[at].name != nullptr; at = (at + 1) & mask) {
        if (slots_[at].hash == hash && zr::framework::NoCaseEqual()(name, length, *slots_[at].name)) break;
    }
    return at;
}

void SysFrameworkLocal::MatchingIndex::Items::Add(const WideString& name, Item item) {
    if (2 * (used_ + 1) > slots_.size()) Grow(slots_.empty() ? 16 : 2 * slots_.size());
    const size_t hash = zr::framework::NoCaseHash()(name);
    Slot& slot = slots_[At(name.c_str(), name.length(), hash)];
    if (slot.name != nullptr) return;
    slot.item = std::move(item);
    slot.hash = hash;
    slot.name = &name;
    ++used_;
}

const SysFrameworkLocal::MatchingIndex::Item* SysFrameworkLocal::MatchingIndex::Items::Find(
    const char16_t* name) const {
    if (slots_.empty()) return nullptr;
    size_t length = 0;
    if (name != nullptr) {
        while (name[length] != 0) ++length;
    }
    const size_t hash = zr::framework::NoCaseHash()(name, length);
    const Slot& slot = slots_[At(name, length, hash)];
    return slot.name != nullptr ? &slot.item : nullptr;
}

SysFrameworkLocal::MatchingIndex::MatchingIndex(const DestinationItemIndex& index,
                                                const ImportItemMap& destinationItems) {
    // Every URI of the index in ascending order, ignoring case: its rank orders the possible
    // destinations of an item without comparing their texts again.
    std::set<WideString> ordered;
    for (const auto& expert : index) {
        for (const auto& item : expert.second) ordered.insert(item.second);
    }
    std::unordered_map<WideString, size_t, zr::framework::NoCaseHash, zr::framework::NoCaseEqual> rank;
    rank.reserve(ordered.size());
    // One text per URI, which the results naming it share.
    std::vector<ImportResult::UriList::Text> texts;
    texts.reserve(ordered.size());
    size_t n = 0;
    for (const WideString& uri : ordered) {
        rank.emplace(uri, n++);
        texts.push_back(std::make_shared<const WideString>(uri));
    }
    stamps_.assign(n, 0);
    for (const auto& expert : index) {
        Items& items = experts_[expert.first];
        items.Reserve(expert.second.size());
        for (const auto& item : expert.second) {
            auto node = destinationItems.find(item.second);
            const size_t at = rank[item.second];
            items.Add(item.first, Item{&item.second, texts[at], zr::framework::NoCaseHash()(item.second), at,
                                       node != destinationItems.end() ? node->second.get() : nullptr});
        }
    }
}

HRESULT SysFrameworkLocal::MatchImportItems(const NameList& experts, const DestinationItemIndex& index,
                                            const ImportItemMap& sourceItems,
                                            const ImportItemMap& destinationItems,
                                            const ImportOptionMap& options,
                                            UnclaimedDestinationSet& unclaimed, ImportResultMap& results) {
    const MatchingIndex matching(index, destinationItems);
    // Asked at the first item matched (no expert loaded fails the import only then).
    ExpertManager::RecordList records;
    bool recordsKnown = false;
    ImportClaims claims;
    for (const auto& entry : sourceItems) {
        if (!PlacedAutomatically(options, entry.first)) continue;
        if (!recordsKnown) {
            records = ExpertManager::GetLoadedExperts(experts);
            recordsKnown = true;
        }
        ImportResult* result = ResultOf(results, entry.first);
        WideString best;
        UriList possible;
        std::vector<size_t> hashes;
        const DWORD bits =
            FindBestMatchingItem(records, matching, entry.second->GetBag(), best, possible, &hashes);
        if (!best.empty() && unclaimed.count(best) != 0) claims.Claim(best, result);
        result->TakePossibleDestinationItemURIs(std::move(possible), std::move(hashes));
        result->AddPossibleCreateNewMode(bits);
    }
    return claims.Settle(unclaimed);
}

DWORD SysFrameworkLocal::FindBestMatchingItem(const NameList& experts, const DestinationItemIndex& index,
                                              const ImportItemMap& destinationItems,
                                              IvqSysPropertyBag* sourceBag, WideString& best,
                                              UriList& possible) {
    const ExpertManager::RecordList records = ExpertManager::GetLoadedExperts(experts);
    return FindBestMatchingItem(records, MatchingIndex(index, destinationItems), sourceBag, best, possible);
}

DWORD SysFrameworkLocal::FindBestMatchingItem(const ExpertManager::RecordList& records,
                                              const MatchingIndex& index, IvqSysPropertyBag* sourceBag,
                                              WideString& best, UriList& possible,
                                              std::vector<size_t>* hashes) {
    LONG bestPrecedence = INT32_MIN;
    DWORD bits = 0;
    // The possible destinations once each, by their place in URI order.
    std::vector<const MatchingIndex::Item*> found;
    const uint32_t stamp = index.NextStamp();
    ComPtr<IvqSysPropertyBag2> bag2;
    bag2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, sourceBag));
    for (PluginData* record : records) {
        const zr::trace::ContainedPtr<IvqSysExpertImportExport> expert =
            zr::framework::OfferedInterface<IvqSysExpertImportExport>(record, IID_IvqSysExpertImportExport);
        if (!expert) continue;
        const WideString& name = ProgrammaticNameOf(record);
        const MatchingIndex::Items* items = index.ItemsOf(name);

        CzrBStr bestItem;
        zr::trace::ContainedPtr<IvqSysEnumStringList> matches;  // the expert's own enumerator
        DWORD modes = 0;
        if (FAILED(GetMatchingItems(record, expert.Get(), bag2.Get(), &bestItem, &matches, &modes))) continue;
        if (items != nullptr) {
            if (bestItem.get() != nullptr) {
                const MatchingIndex::Item* named = items->Find(bestItem.get());
                if (named != nullptr && named->node != nullptr) {
                    IvqSysPropertyBag* bag = named->node->GetBag();
                    const LONG slots = IntegerOr(bag, vqSysAttrTag_NumberOfDrivers, 0);
                    for (LONG i = 0; i < slots; ++i) {
                        const DWORD slot = static_cast<DWORD>(i);
                        if (ReadString(bag, vqSysAttrTag_DriverExpertName0 + slot) != name) continue;
                        LONG precedence = 0;
                        if (SUCCEEDED(bag->GetIntegerProperty(vqSysAttrTag_DriverPrecedence0 + slot,
                                                              &precedence)) &&
                            precedence > bestPrecedence) {
                            bestPrecedence = precedence;
                            best = *named->uri;
                        }
                        break;
                    }
                }
            }
            if (matches.Get() != nullptr) {
                for (;;) {
                    CzrBStr item;
                    if (zr::trace::CallContained([&] { return matches->Next(1, &item, nullptr); }) != S_OK)
                        break;
                    const MatchingIndex::Item* named = items->Find(item.get());
                    if (named != nullptr && index.Stamp(named->rank, stamp)) found.push_back(named);
                }
            }
        }
        bits |= modes;
    }
    std::sort(found.begin(), found.end(),
              [](const MatchingIndex::Item* a, const MatchingIndex::Item* b) { return a->rank < b->rank; });
    for (const MatchingIndex::Item* item : found) {
        possible.push_back(item->text);
        if (hashes != nullptr) hashes->push_back(item->hash);
    }
    return bits;
}

HRESULT SysFrameworkLocal::AddFallbackCandidates(PropertyBagCollection* collection,
                                                 const ImportItemMap& sourceItems,
                                                 const ImportItemMap& destinationItems,
                                                 const ImportOptionMap& options, ImportResultMap& results) {
    collection->SetExpertMatchingPolicy(vqSysExpertMatching_AnySharedGuid);
    // Every destination's facts are read once for the whole step.
    struct Destination {
        const WideString* uri;
        size_t hash;
        ServiceFacts facts;
    };
    const zr::framework::NoCaseHash hash;
    std::vector<Destination> destinations;
    destinations.reserve(destinationItems.size());
    for (const auto& entry : destinationItems) {
        IvqSysPropertyBag* bag = entry.second->GetBag();
        if (IsNetworkItem(bag)) continue;
        destinations.push_back(Destination{&entry.first, hash(entry.first), ReadServiceFacts(bag)});
    }
    // A destination can match a source only through a service both list, or its model number
    // or name: the destinations by those, so that each source is compared with the few that
    // can match it (in destination order, as a walk of all of them would add them).
    std::vector<size_t> service5;
    std::vector<size_t> service4;
    std::unordered_map<DWORD, std::vector<size_t>> byModelNumber;
    std::unordered_map<WideString, std::vector<size_t>, zr::framework::NoCaseHash, zr::framework::NoCaseEqual>
        byModelName;
    for (size_t i = 0; i < destinations.size(); ++i) {
        const ServiceFacts& f = destinations[i].facts;
        if (f.service5) service5.push_back(i);
        if (f.service4) service4.push_back(i);
        if (f.modelNumberRead) byModelNumber[f.modelNumber].push_back(i);
        if (f.modelNameRead) byModelName[f.modelName].push_back(i);
    }
    // The destinations by URI (an open table of their hashes and places, at most half used):
    // a source's possible destinations are marked in it before its candidates are added, so
    // that a candidate it holds already is known without a probe of its own list, whose table
    // the matching built long before.
    size_t slots = 16;
    while (slots < 2 * destinations.size()) slots *= 2;
    struct Slot {
        size_t hash;
        size_t at;  // SIZE_MAX: free
    };
    std::vector<Slot> byUri(slots, Slot{0, SIZE_MAX});
    const size_t mask = slots - 1;
    for (size_t i = 0; i < destinations.size(); ++i) {
        size_t at = destinations[i].hash & mask;
        while (byUri[at].at != SIZE_MAX) at = (at + 1) & mask;
        byUri[at] = Slot{destinations[i].hash, i};
    }
    std::vector<uint32_t> held(destinations.size(), 0);
    auto markHeld = [&](const ImportResult& result, uint32_t mark) {
        auto h = result.PossibleDestinationHashes().begin();
        for (const WideString& uri : result.PossibleDestinationItemUris()) {
            const size_t hash = *h++;
            for (size_t at = hash & mask; byUri[at].at != SIZE_MAX; at = (at + 1) & mask) {
                const Slot& slot = byUri[at];
                if (slot.hash == hash && zr::framework::NoCaseEqual()(*destinations[slot.at].uri, uri)) {
                    held[slot.at] = mark;
                    break;
                }
            }
        }
    };

    std::vector<size_t> maybe;
    std::vector<uint32_t> stamps(destinations.size(), 0);
    uint32_t stamp = 0;
    auto consider = [&](const std::vector<size_t>& list) {
        for (size_t i : list) {
            if (stamps[i] == stamp) continue;
            stamps[i] = stamp;
            maybe.push_back(i);
        }
    };

    IvqSysPropertyBagCollection* found = static_cast<IvqSysPropertyBagCollection*>(collection);
    for (const auto& entry : sourceItems) {
        IvqSysPropertyBag* bag = entry.second->GetBag();
        const WideString uri = ReadItemUri(bag);
        if (!PlacedAutomatically(options, entry.first)) continue;
        ImportResult* result = ResultOf(results, uri);
        if (result == nullptr) continue;
        const ServiceFacts facts = ReadServiceFacts(bag);
        ++stamp;
        maybe.clear();
        if (facts.service5) consider(service5);
        if (facts.service4) consider(service4);
        if (facts.modelNumberRead && facts.modelNumber != 0) {
            auto it = byModelNumber.find(facts.modelNumber);
            if (it != byModelNumber.end()) consider(it->second);
        }
        if (facts.modelNameRead && !facts.modelName.empty()) {
            auto it = byModelName.find(facts.modelName);
            if (it != byModelName.end()) consider(it->second);
        }
        std::sort(maybe.begin(), maybe.end());
        bool marked = false;
        for (size_t i : maybe) {
            const Destination& d = destinations[i];
            if (!MatchFacts(facts, d.facts)) continue;
            if (!marked) {
                markHeld(*result, stamp);
                marked = true;
            }
            if (held[i] != stamp) result->AddPossibleDestinationItemURI(*d.uri, d.hash);
        }
        ComPtr<IvqSysPropertyBag> match;
        found->FindPropertyBag(bag, nullptr, &match);
        if (AcceptCollectionMatch(bag, match.Get()))
            result->AddPossibleDestinationItemURI(ReadItemUri(match.Get()));
    }
    return S_OK;
}

bool SysFrameworkLocal::MatchServiceEntries(IvqSysPropertyBag* a, IvqSysPropertyBag* b) {
    return MatchFacts(ReadServiceFacts(a), ReadServiceFacts(b));
}

bool SysFrameworkLocal::AcceptCollectionMatch(IvqSysPropertyBag* source, IvqSysPropertyBag* found) {
    if (found == nullptr || IsNetworkItem(found)) return false;
    const std::vector<GUID> mine = SlotGuids(source);
    const std::vector<GUID> theirs = SlotGuids(found);
    for (const GUID& g : mine) {
        if (zr::property::IsNullGuid(g)) continue;
        for (const GUID& h : theirs) {
            if (zr::property::IsEqualGuid(g, h)) return true;
        }
    }
    const bool onBus = BooleanOr(found, vqSysAttrTag_HasBusAddress, FALSE) != FALSE &&
                       UnsignedOr(found, vqSysAttrTag_BusKind, 0) == 1;
    return !onBus;
}

// --- The placement walk's reads -------------------------------------------------------------

void SysFrameworkLocal::PlacementWalk::Group::Sort() const {
    if (sorted_) return;
    std::sort(places_.begin(), places_.end(), Before);
    sorted_ = true;
}

size_t SysFrameworkLocal::PlacementWalk::Group::Count(Node* parent, bool anyIndex, LONG index) const {
    Sort();
    const std::less<Node*> less;
    auto lower = std::lower_bound(places_.begin(), places_.end(), parent,
                                  [&](const Place& p, Node* key) { return less(p.parent, key); });
    auto upper = std::upper_bound(lower, places_.end(), parent,
                                  [&](Node* key, const Place& p) { return less(key, p.parent); });
    if (anyIndex) return static_cast<size_t>(upper - lower);
    auto from = std::lower_bound(lower, upper, index, [](const Place& p, LONG key) { return p.index < key; });
    auto to = std::upper_bound(from, upper, index, [](LONG key, const Place& p) { return key < p.index; });
    return static_cast<size_t>(to - from);
}

bool SysFrameworkLocal::PlacementWalk::Group::Holds(Node* self, Node* parent, LONG selfIndex) const {
    Sort();
    return std::binary_search(places_.begin(), places_.end(), Place{parent, selfIndex, self}, Before);
}

size_t SysFrameworkLocal::PlacementWalk::Group::Others(Node* self, Node* parent, LONG selfIndex) const {
    const size_t n = Count(parent, true, 0);
    return n - (n != 0 && self->GetParent() == parent && Holds(self, parent, selfIndex) ? 1 : 0);
}

size_t SysFrameworkLocal::PlacementWalk::Group::OthersAt(Node* self, Node* parent, LONG index,
                                                         LONG selfIndex) const {
    const size_t n = Count(parent, false, index);
    return n - (n != 0 && self->GetParent() == parent && selfIndex == index && Holds(self, parent, selfIndex)
                    ? 1
                    : 0);
}

SysFrameworkLocal::PlacementWalk::PlacementWalk(PropertyBagCollection* collection,
                                                const ImportItemMap& sourceItems,
                                                const ImportItemMap& destinationItems,
                                                const UnclaimedDestinationSet* unclaimed,
                                                ImportResultMap& results)
    : collection_(collection), sourceItems_(sourceItems), results_(results) {
    destinations_.reserve(destinationItems.size());
    for (const auto& entry : destinationItems) destinations_.emplace(entry.first, entry.second.get());
    if (unclaimed == nullptr || unclaimed->empty()) return;
    size_t slots = 16;
    while (slots < 2 * unclaimed->size()) slots *= 2;
    unclaimed_.assign(slots, Slot{0, nullptr});
    const zr::framework::NoCaseHash hash;
    for (const WideString& uri : *unclaimed) {
        const size_t h = hash(uri);
        size_t at = h & (slots - 1);
        while (unclaimed_[at].uri != nullptr) at = (at + 1) & (slots - 1);
        unclaimed_[at] = Slot{h, &uri};
    }
}

bool SysFrameworkLocal::PlacementWalk::IsUnclaimed(const WideString& uri, size_t hash) const {
    if (unclaimed_.empty()) return false;
    const size_t mask = unclaimed_.size() - 1;
    for (size_t at = hash & mask; unclaimed_[at].uri != nullptr; at = (at + 1) & mask) {
        if (unclaimed_[at].hash == hash && zr::framework::NoCaseEqual()(*unclaimed_[at].uri, uri))
            return true;
    }
    return false;
}

void SysFrameworkLocal::PlacementWalk::GatherCompetition() {
    gathered_ = true;
    for (const auto& entry : results_) {
        ImportResult* result = entry.second.Get();
        if (!result->DestinationItemUri().empty()) continue;
        auto source = sourceItems_.find(entry.first);
        if (source == sourceItems_.end()) continue;
        Node* node = source->second.get();
        const LONG index = Of(node).index;
        for (const WideString& uri : result->PossibleDestinationItemUris())
            competition_[uri].Add(node, index);
    }
}

const SysFrameworkLocal::PlacementWalk::Facts& SysFrameworkLocal::PlacementWalk::Of(Node* node) {
    auto it = facts_.find(node);
    if (it != facts_.end()) return it->second;
    IvqSysPropertyBag* bag = node->GetBag();
    Facts f;
    f.uri = ReadItemUri(bag);
    auto result = results_.find(f.uri);
    if (result != results_.end()) f.result = result->second.Get();
    f.index = ItemIndex(bag);
    f.excluded = ExcludedFromMatching(bag);
    f.string007 = StringOr(bag, vqSysAttrTag_String007);
    f.service4 = ReadServiceFacts(bag).service4;
    f.hangsOnNoBus = StringOr(bag, vqSysAttrTag_ConnectsToBusName).empty();
    f.providesBus = StringOr(bag, vqSysAttrTag_ProvidesBusName);
    f.providesKind = UnsignedOr(bag, vqSysAttrTag_ProvidesBusKind, 0);
    return facts_.emplace(node, std::move(f)).first->second;
}

const SysFrameworkLocal::PlacementWalk::Group* SysFrameworkLocal::PlacementWalk::Competition(
    const WideString& candidate) {
    if (!gathered_) GatherCompetition();
    auto it = competition_.find(candidate);
    return it != competition_.end() ? &it->second : nullptr;
}

SysFrameworkLocal::CvqImportHierarchyItem* SysFrameworkLocal::PlacementWalk::DestinationNode(
    const WideString& uri) const {
    auto it = destinations_.find(uri);
    return it != destinations_.end() ? it->second : nullptr;
}

// --- Fitting a candidate to the source's place -----------------------------------------------

namespace {

using Walk = SysFrameworkLocal::PlacementWalk;

bool ChildrenHaveCandidatesIn(Walk& walk, Node* s, Node* d) {
    for (const SysFrameworkLocal::ImportNode& child : s->ChildList()) {
        ImportResult* result = walk.Of(child.get()).result;
        if (result == nullptr) return false;
        const vqSysImportItemMode mode = result->ItemMode();
        if (mode == vqSysImportItemMode_CreateNew || mode == vqSysImportItemMode_CreateNewExcluded ||
            (mode == vqSysImportItemMode_DoNotImport && result->ResultCode() == S_OK)) {
            continue;
        }
        bool found = false;
        for (const SysFrameworkLocal::ImportNode& other : d->ChildList()) {
            if (result->HoldsPossibleDestination(walk.Of(other.get()).uri)) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

bool CompareIn(Walk& walk, Node* s, Node* d, const Walk::Group& competing, const Walk::Group& candidates) {
    Node* sp = s->GetParent();
    Node* dp = d->GetParent();
    if (sp == nullptr && dp == nullptr) {
        const WideString& a = walk.Of(s).string007;
        return !a.empty() && a.compare(walk.Of(d).string007) == 0;
    }
    if (sp == nullptr || dp == nullptr) return false;
    const Walk::Facts& sParent = walk.Of(sp);
    const WideString& dParent = walk.Of(dp).uri;
    if (sParent.result == nullptr || sParent.result->DestinationItemUri().compare(dParent) != 0) return false;

    const LONG is = walk.Of(s).index;
    const LONG id = walk.Of(d).index;
    const size_t siblings = competing.Others(s, sp, is);
    const size_t rivals = candidates.Others(d, dp, id);
    if (is != id || is == -1) return siblings == 0 && rivals == 0;
    if (walk.Of(s).excluded == walk.Of(d).excluded) return true;
    return competing.OthersAt(s, sp, is, is) == 0 && candidates.OthersAt(d, dp, is, id) == 0;
}

bool MatchChildrenIn(Walk& walk, Node* s, Node* d, const Walk::Group& competing,
                     const Walk::Group& candidates) {
    const bool base = ChildrenHaveCandidatesIn(walk, s, d);
    std::vector<Node*> otherSources;
    for (Node* x : competing.nodes) {
        if (x != s && ChildrenHaveCandidatesIn(walk, x, d)) otherSources.push_back(x);
    }
    std::vector<Node*> otherDestinations;
    for (Node* y : candidates.nodes) {
        if (y != d && ChildrenHaveCandidatesIn(walk, s, y)) otherDestinations.push_back(y);
    }
    const Walk::Facts& sf = walk.Of(s);
    const Walk::Facts& df = walk.Of(d);
    const bool sameBus = !sf.providesBus.empty() && sf.providesBus.compare(df.providesBus) == 0 &&
                         sf.providesKind == df.providesKind;
    const bool alone = otherSources.empty() && otherDestinations.empty();
    if (!base) return alone && sameBus;
    if (alone) return true;
    if (sf.excluded != df.excluded) return false;
    for (Node* x : otherSources) {
        if (walk.Of(x).excluded == sf.excluded) return sameBus;
    }
    for (Node* y : otherDestinations) {
        if (walk.Of(y).excluded == df.excluded) return sameBus;
    }
    return true;
}

// A group of the nodes of a list, for the forms that are handed lists.
Walk::Group GroupOf(Walk& walk, const std::vector<Node*>& nodes) {
    Walk::Group g;
    for (Node* n : nodes) g.Add(n, walk.Of(n).index);
    return g;
}

const SysFrameworkLocal::ImportItemMap& NoItems() {
    static const SysFrameworkLocal::ImportItemMap none;
    return none;
}

}  // namespace

WideString SysFrameworkLocal::FindMatchingDestinationItem(
    PropertyBagCollection* collection, CvqImportHierarchyItem* source, const ImportItemMap& sourceItems,
    const ImportItemMap& destinationItems, const UriList& candidates, ImportResultMap& results) {
    PlacementWalk walk(collection, sourceItems, destinationItems, nullptr, results);
    std::vector<const WideString*> list;
    for (const WideString& uri : candidates) list.push_back(&uri);
    return FindMatchingDestinationItem(walk, source, list);
}

WideString SysFrameworkLocal::FindMatchingDestinationItem(PlacementWalk& walk, CvqImportHierarchyItem* source,
                                                          const std::vector<const WideString*>& candidates,
                                                          const ImportResult* owner) {
    IvqSysPropertyBag* bag = source->GetBag();
    PropertyBagCollection* collection = walk.Collection();
    collection->SetExpertMatchingPolicy(vqSysExpertMatching_AllExpertsAgree);
    ComPtr<IvqSysPropertyBag> match;
    static_cast<IvqSysPropertyBagCollection*>(collection)->FindPropertyBag(bag, nullptr, &match);
    if (match.Get() != nullptr) {
        WideString uri = ReadItemUri(match.Get());
        if (owner != nullptr) {
            if (walk.IsUnclaimed(uri) && owner->HoldsPossibleDestination(uri)) return uri;
        } else {
            for (const WideString* candidate : candidates) {
                if (*candidate == uri) return uri;
            }
        }
    }

    std::vector<std::pair<Node*, const WideString*>> nodes;
    PlacementWalk::Group group;
    for (const WideString* uri : candidates) {
        Node* node = walk.DestinationNode(*uri);
        if (node == nullptr) continue;
        nodes.emplace_back(node, uri);
        group.Add(node, walk.Of(node).index);
    }
    const PlacementWalk::Facts& sf = walk.Of(source);
    const bool bySubtree = sf.hangsOnNoBus && !sf.providesBus.empty();
    static const PlacementWalk::Group k_None;

    const WideString* answer = nullptr;
    for (const auto& candidate : nodes) {
        const PlacementWalk::Group* competing = walk.Competition(*candidate.second);
        const PlacementWalk::Group& rivals = competing != nullptr ? *competing : k_None;
        bool fits;
        if (sf.service4 && walk.Of(candidate.first).service4) {
            fits = true;
        } else if (bySubtree) {
            fits = MatchChildrenIn(walk, source, candidate.first, rivals, group);
        } else {
            fits = CompareIn(walk, source, candidate.first, rivals, group);
        }
        if (fits) answer = candidate.second;
    }
    return answer != nullptr ? *answer : WideString();
}

bool SysFrameworkLocal::CompareImportItems(CvqImportHierarchyItem* s, CvqImportHierarchyItem* d,
                                           const std::vector<CvqImportHierarchyItem*>& competing,
                                           const std::vector<CvqImportHierarchyItem*>& candidates,
                                           ImportResultMap& results) {
    PlacementWalk walk(nullptr, NoItems(), NoItems(), nullptr, results);
    return CompareIn(walk, s, d, GroupOf(walk, competing), GroupOf(walk, candidates));
}

bool SysFrameworkLocal::MatchChildItems(CvqImportHierarchyItem* s, CvqImportHierarchyItem* d,
                                        const std::vector<CvqImportHierarchyItem*>& competing,
                                        const std::vector<CvqImportHierarchyItem*>& candidates,
                                        ImportResultMap& results) {
    PlacementWalk walk(nullptr, NoItems(), NoItems(), nullptr, results);
    return MatchChildrenIn(walk, s, d, GroupOf(walk, competing), GroupOf(walk, candidates));
}

bool SysFrameworkLocal::ChildrenHaveCandidates(CvqImportHierarchyItem* s, CvqImportHierarchyItem* d,
                                               ImportResultMap& results) {
    PlacementWalk walk(nullptr, NoItems(), NoItems(), nullptr, results);
    return ChildrenHaveCandidatesIn(walk, s, d);
}
