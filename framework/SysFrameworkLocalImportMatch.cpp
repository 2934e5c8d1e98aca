// Import matching: the candidates of every source item (the destination items that could
// receive it), from the experts' own matching and from the system's comparisons, and the
// choice among the remaining candidates of one item by its place in the hierarchy.
#include <climits>
#include <new>

#include "com/CzrBStr.h"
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

bool Lists(const SysFrameworkLocal::UriList& uris, const WideString& uri) {
    for (const WideString& u : uris) {
        if (u == uri) return true;
    }
    return false;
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
        if (bag->GetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0 + static_cast<DWORD>(i), &type) != S_OK) {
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

HRESULT SysFrameworkLocal::MatchImportItems(const NameList& experts, const DestinationItemIndex& index,
                                            const ImportItemMap& sourceItems,
                                            const ImportItemMap& destinationItems, const ImportOptionMap& options,
                                            UnclaimedDestinationSet& unclaimed, ImportResultMap& results) {
    // Claims in the order they were first made.
    std::vector<std::pair<WideString, std::vector<ImportResult*>>> claims;
    std::map<WideString, size_t> claimAt;
    for (const auto& entry : sourceItems) {
        if (!PlacedAutomatically(options, entry.first)) continue;
        ImportResult* result = ResultOf(results, entry.first);
        WideString best;
        UriList possible;
        const DWORD bits =
            FindBestMatchingItem(experts, index, destinationItems, entry.second->GetBag(), best, possible);
        if (!best.empty() && unclaimed.count(best) != 0) {
            auto at = claimAt.find(best);
            if (at == claimAt.end()) {
                claimAt.emplace(best, claims.size());
                claims.emplace_back(best, std::vector<ImportResult*>{result});
            } else {
                claims[at->second].second.push_back(result);
            }
        }
        result->SetPossibleDestinationItemURIs(possible);
        result->AddPossibleCreateNewMode(bits);
    }
    bool ambiguous = false;
    for (const auto& claim : claims) {
        const HRESULT code = claim.second.size() > 1 ? vqSysErr_AmbiguousImportMatch : S_FALSE;
        if (claim.second.size() > 1) ambiguous = true;
        for (ImportResult* claimant : claim.second) {
            claimant->SetDestinationItemURI(claim.first);
            claimant->SetItemMode(vqSysImportItemMode_Existing);
            claimant->SetResultCode(code);
        }
        unclaimed.erase(claim.first);
    }
    return ambiguous ? vqSysErr_AmbiguousImportMatch : S_OK;
}

DWORD SysFrameworkLocal::FindBestMatchingItem(const NameList& experts, const DestinationItemIndex& index,
                                              const ImportItemMap& destinationItems, IvqSysPropertyBag* sourceBag,
                                              WideString& best, UriList& possible) {
    const ExpertManager::RecordList records = ExpertManager::GetLoadedExperts(experts);
    LONG bestPrecedence = INT32_MIN;
    DWORD bits = 0;
    std::set<WideString> found;
    ComPtr<IvqSysPropertyBag2> bag2;
    bag2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, sourceBag));
    for (PluginData* record : records) {
        ComPtr<IvqSysExpertImportExport> expert;
        expert.Attach(
            ComQueryInterface<IvqSysExpertImportExport>(IID_IvqSysExpertImportExport, ExpertOf(record)));
        if (expert.Get() == nullptr) continue;
        const WideString& name = ProgrammaticNameOf(record);
        auto entry = index.find(name);

        CzrBStr bestItem;
        ComPtr<IvqSysEnumStringList> matches;
        DWORD modes = 0;
        if (FAILED(GetMatchingItems(record, expert.Get(), bag2.Get(), &bestItem, &matches, &modes))) continue;
        if (entry != index.end()) {
            if (bestItem.get() != nullptr) {
                auto named = entry->second.find(WideString(bestItem.get()));
                auto destination = named != entry->second.end() ? destinationItems.find(named->second)
                                                                : destinationItems.end();
                if (destination != destinationItems.end()) {
                    IvqSysPropertyBag* bag = destination->second->GetBag();
                    const LONG slots = IntegerOr(bag, vqSysAttrTag_NumberOfDrivers, 0);
                    for (LONG i = 0; i < slots; ++i) {
                        const DWORD slot = static_cast<DWORD>(i);
                        if (ReadString(bag, vqSysAttrTag_DriverExpertName0 + slot) != name) continue;
                        LONG precedence = 0;
                        if (SUCCEEDED(bag->GetIntegerProperty(vqSysAttrTag_DriverPrecedence0 + slot, &precedence)) &&
                            precedence > bestPrecedence) {
                            bestPrecedence = precedence;
                            best = named->second;
                        }
                        break;
                    }
                }
            }
            if (matches.Get() != nullptr) {
                for (;;) {
                    CzrBStr item;
                    if (matches->Next(1, &item, nullptr) != S_OK) break;
                    auto named = entry->second.find(WideString(item.get()));
                    if (named != entry->second.end()) found.insert(named->second);
                }
            }
        }
        bits |= modes;
    }
    possible.insert(possible.end(), found.begin(), found.end());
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
        ServiceFacts facts;
    };
    std::vector<Destination> destinations;
    destinations.reserve(destinationItems.size());
    for (const auto& entry : destinationItems) {
        IvqSysPropertyBag* bag = entry.second->GetBag();
        if (IsNetworkItem(bag)) continue;
        destinations.push_back(Destination{&entry.first, ReadServiceFacts(bag)});
    }
    IvqSysPropertyBagCollection* found = static_cast<IvqSysPropertyBagCollection*>(collection);
    for (const auto& entry : sourceItems) {
        IvqSysPropertyBag* bag = entry.second->GetBag();
        const WideString uri = ReadItemUri(bag);
        if (!PlacedAutomatically(options, entry.first)) continue;
        ImportResult* result = ResultOf(results, uri);
        if (result == nullptr) continue;
        const ServiceFacts facts = ReadServiceFacts(bag);
        for (const Destination& d : destinations) {
            if (MatchFacts(facts, d.facts)) result->AddPossibleDestinationItemURI(*d.uri);
        }
        ComPtr<IvqSysPropertyBag> match;
        found->FindPropertyBag(bag, nullptr, &match);
        if (AcceptCollectionMatch(bag, match.Get())) result->AddPossibleDestinationItemURI(ReadItemUri(match.Get()));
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

SysFrameworkLocal::CompetitorIndex SysFrameworkLocal::CollectCompetitors(const ImportItemMap& sourceItems,
                                                                         const ImportResultMap& results) {
    CompetitorIndex competitors;
    for (const auto& entry : results) {
        ImportResult* result = entry.second.Get();
        if (!result->DestinationItemUri().empty()) continue;
        auto source = sourceItems.find(entry.first);
        if (source == sourceItems.end()) continue;
        for (const WideString& uri : result->PossibleDestinationItemUris()) {
            competitors[uri].push_back(source->second.get());
        }
    }
    return competitors;
}

WideString SysFrameworkLocal::FindMatchingDestinationItem(PropertyBagCollection* collection,
                                                          CvqImportHierarchyItem* source,
                                                          const ImportItemMap& sourceItems,
                                                          const ImportItemMap& destinationItems,
                                                          const UriList& candidates, ImportResultMap& results) {
    return FindMatchingDestinationItem(collection, source, destinationItems, candidates,
                                       CollectCompetitors(sourceItems, results), results);
}

WideString SysFrameworkLocal::FindMatchingDestinationItem(PropertyBagCollection* collection,
                                                          CvqImportHierarchyItem* source,
                                                          const ImportItemMap& destinationItems,
                                                          const UriList& candidates,
                                                          const CompetitorIndex& competitors,
                                                          ImportResultMap& results) {
    IvqSysPropertyBag* bag = source->GetBag();
    collection->SetExpertMatchingPolicy(vqSysExpertMatching_AllExpertsAgree);
    ComPtr<IvqSysPropertyBag> match;
    static_cast<IvqSysPropertyBagCollection*>(collection)->FindPropertyBag(bag, nullptr, &match);
    if (match.Get() != nullptr) {
        WideString uri = ReadItemUri(match.Get());
        if (Lists(candidates, uri)) return uri;
    }

    std::vector<CvqImportHierarchyItem*> nodes;
    std::vector<const WideString*> uris;
    for (const WideString& uri : candidates) {
        auto it = destinationItems.find(uri);
        if (it == destinationItems.end()) continue;
        nodes.push_back(it->second.get());
        uris.push_back(&uri);
    }
    const bool hangsOnNoBus = StringOr(bag, vqSysAttrTag_ConnectsToBusName).empty();
    const bool providesBus = !StringOr(bag, vqSysAttrTag_ProvidesBusName).empty();
    const ServiceFacts facts = ReadServiceFacts(bag);
    static const std::vector<CvqImportHierarchyItem*> k_None;

    WideString answer;
    for (size_t i = 0; i < nodes.size(); ++i) {
        auto competing = competitors.find(*uris[i]);
        const std::vector<CvqImportHierarchyItem*>& rivals = competing != competitors.end() ? competing->second : k_None;
        bool fits;
        if (facts.service4 && ReadServiceFacts(nodes[i]->GetBag()).service4) {
            fits = true;
        } else if (hangsOnNoBus && providesBus) {
            fits = MatchChildItems(source, nodes[i], rivals, nodes, results);
        } else {
            fits = CompareImportItems(source, nodes[i], rivals, nodes, results);
        }
        if (fits) answer = *uris[i];
    }
    return answer;
}

bool SysFrameworkLocal::CompareImportItems(CvqImportHierarchyItem* s, CvqImportHierarchyItem* d,
                                           const std::vector<CvqImportHierarchyItem*>& competing,
                                           const std::vector<CvqImportHierarchyItem*>& candidates,
                                           ImportResultMap& results) {
    Node* sp = s->GetParent();
    Node* dp = d->GetParent();
    if (sp == nullptr && dp == nullptr) {
        const WideString a = StringOr(s->GetBag(), vqSysAttrTag_String007);
        return !a.empty() && a.compare(StringOr(d->GetBag(), vqSysAttrTag_String007)) == 0;
    }
    if (sp == nullptr || dp == nullptr) return false;
    const WideString sParent = ReadItemUri(sp->GetBag());
    const WideString dParent = ReadItemUri(dp->GetBag());
    ImportResult* parentResult = ResultOf(results, sParent);
    if (parentResult == nullptr || parentResult->DestinationItemUri().compare(dParent) != 0) return false;

    std::vector<Node*> siblings;
    for (Node* x : competing) {
        if (x != s && x->GetParent() == sp) siblings.push_back(x);
    }
    std::vector<Node*> rivals;
    for (Node* y : candidates) {
        if (y != d && y->GetParent() == dp) rivals.push_back(y);
    }
    const LONG is = ItemIndex(s->GetBag());
    const LONG id = ItemIndex(d->GetBag());
    if (is != id || is == -1) return siblings.empty() && rivals.empty();
    if (ExcludedFromMatching(s->GetBag()) == ExcludedFromMatching(d->GetBag())) return true;
    for (Node* x : siblings) {
        if (ItemIndex(x->GetBag()) == is) return false;
    }
    for (Node* y : rivals) {
        if (ItemIndex(y->GetBag()) == is) return false;
    }
    return true;
}

bool SysFrameworkLocal::MatchChildItems(CvqImportHierarchyItem* s, CvqImportHierarchyItem* d,
                                        const std::vector<CvqImportHierarchyItem*>& competing,
                                        const std::vector<CvqImportHierarchyItem*>& candidates,
                                        ImportResultMap& results) {
    const bool base = ChildrenHaveCandidates(s, d, results);
    std::vector<Node*> otherSources;
    for (Node* x : competing) {
        if (x != s && ChildrenHaveCandidates(x, d, results)) otherSources.push_back(x);
    }
    std::vector<Node*> otherDestinations;
    for (Node* y : candidates) {
        if (y != d && ChildrenHaveCandidates(s, y, results)) otherDestinations.push_back(y);
    }
    const WideString sBus = StringOr(s->GetBag(), vqSysAttrTag_ProvidesBusName);
    const bool sameBus = !sBus.empty() && sBus.compare(StringOr(d->GetBag(), vqSysAttrTag_ProvidesBusName)) == 0 &&
                         UnsignedOr(s->GetBag(), vqSysAttrTag_ProvidesBusKind, 0) ==
                             UnsignedOr(d->GetBag(), vqSysAttrTag_ProvidesBusKind, 0);
    const bool alone = otherSources.empty() && otherDestinations.empty();
    if (!base) return alone && sameBus;
    if (alone) return true;
    const bool sExcluded = ExcludedFromMatching(s->GetBag());
    const bool dExcluded = ExcludedFromMatching(d->GetBag());
    if (sExcluded != dExcluded) return false;
    for (Node* x : otherSources) {
        if (ExcludedFromMatching(x->GetBag()) == sExcluded) return sameBus;
    }
    for (Node* y : otherDestinations) {
        if (ExcludedFromMatching(y->GetBag()) == dExcluded) return sameBus;
    }
    return true;
}

bool SysFrameworkLocal::ChildrenHaveCandidates(CvqImportHierarchyItem* s, CvqImportHierarchyItem* d,
                                               ImportResultMap& results) {
    for (const ImportNode& child : s->ChildList()) {
        ImportResult* result = ResultOf(results, ReadItemUri(child->GetBag()));
        if (result == nullptr) return false;
        const vqSysImportItemMode mode = result->ItemMode();
        if (mode == vqSysImportItemMode_CreateNew || mode == vqSysImportItemMode_CreateNewExcluded ||
            (mode == vqSysImportItemMode_DoNotImport && result->ResultCode() == S_OK)) {
            continue;
        }
        const UriList& possible = result->PossibleDestinationItemUris();
        bool found = false;
        for (const ImportNode& other : d->ChildList()) {
            if (Lists(possible, ReadItemUri(other->GetBag()))) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}
