// Import placement and mode decision: the two passes the import repeats until nothing
// changes. Placement gives items the candidate that fits their place in the hierarchy; the
// decision settles every item still without a destination by the import's system mode, its
// option and whether it carries changes.
#include <deque>
#include <new>
#include <unordered_map>

#include "framework/ImportBags.h"
#include "framework/ImportModel.h"
#include "property/PropertyBagCollection.h"

using zr::kel::WideString;
using namespace zr::framework::import;

HRESULT SysFrameworkLocal::PlaceImportedItems(PropertyBagCollection* collection,
                                              const ImportRootList& sourceRoots,
                                              const ImportItemMap& sourceItems,
                                              const ImportItemMap& destinationItems,
                                              UnclaimedDestinationSet& unclaimed, ImportResultMap& results,
                                              bool& changed) {
    PlacementWalk walk(collection, sourceItems, destinationItems, &unclaimed, results);
    ImportClaims claims;

    std::deque<CvqImportHierarchyItem*> queue;
    for (const ImportNode& root : sourceRoots) queue.push_back(root.get());
    while (!queue.empty()) {
        CvqImportHierarchyItem* node = queue.front();
        queue.pop_front();
        for (const ImportNode& child : node->ChildList()) queue.push_back(child.get());

        ImportResult* result = walk.Of(node).result;
        if (result == nullptr || !result->DestinationItemUri().empty()) continue;
        std::vector<const WideString*> candidates;
        auto hash = result->PossibleDestinationHashes().begin();
        for (const WideString& uri : result->PossibleDestinationItemUris()) {
            if (walk.IsUnclaimed(uri, *hash++)) candidates.push_back(&uri);
        }
        if (candidates.empty()) continue;
        const WideString match = FindMatchingDestinationItem(walk, node, candidates, result);
        if (!match.empty() && walk.IsUnclaimed(match)) claims.Claim(match, result);
    }

    // Every claim gives an item its destination for good.
    if (!claims.Empty()) changed = true;
    return claims.Settle(unclaimed);
}

namespace {

// The create-new mode an item gets from the modes the experts offer, or 3 when none is.
vqSysImportItemMode OfferedCreateMode(DWORD offered, IvqSysPropertyBag* bag) {
    switch (offered) {
        case 3:
            return ExcludedFromMatching(bag) ? vqSysImportItemMode_CreateNewExcluded
                                             : vqSysImportItemMode_CreateNew;
        case 1:
            return vqSysImportItemMode_CreateNew;
        case 2:
            return vqSysImportItemMode_CreateNewExcluded;
        default:
            return vqSysImportItemMode_DoNotImport;
    }
}

void Settle(ImportResult* result, vqSysImportItemMode mode, HRESULT code) {
    result->SetItemMode(mode);
    result->SetResultCode(code);
}

}  // namespace

HRESULT SysFrameworkLocal::DecideImportModes(vqSysImportSystemMode mode, const ImportItemMap& sourceItems,
                                             UnclaimedDestinationSet& unclaimed,
                                             const ImportOptionMap& options, ImportResultMap& results,
                                             bool& changed) {
    struct Undecided {
        CvqImportHierarchyItem* node;
        ImportResult* result;
        const vqSysItemImportOption* option;
        UriList candidates;
        bool decided = false;
    };
    std::vector<Undecided> undecided;
    // How many undecided entries list each candidate (with their lists as they stand).
    std::map<WideString, size_t> listing;
    for (const auto& entry : sourceItems) {
        auto found = results.find(entry.first);
        if (found == results.end()) continue;
        ImportResult* result = found->second.Get();
        const HRESULT code = result->ResultCode();
        const vqSysImportItemMode itemMode = result->ItemMode();
        auto option = options.find(entry.first);
        const vqSysItemImportOption* record = option != options.end() ? option->second : nullptr;
        if (code < 0 && code != vqSysErr_NoImportDestination && code != vqSysErr_AmbiguousImportMatch)
            continue;
        if (itemMode == vqSysImportItemMode_CreateNew || itemMode == vqSysImportItemMode_CreateNewExcluded)
            continue;
        if (record != nullptr && record->mode == vqSysImportItemMode_DoNotImport) continue;
        if (!result->DestinationItemUri().empty()) continue;
        undecided.push_back(
            Undecided{entry.second.get(), result, record, result->PossibleDestinationItemUris()});
        for (const WideString& uri : undecided.back().candidates) ++listing[uri];
    }

    bool ambiguous = false;
    bool noDestination = false;
    for (Undecided& item : undecided) {
        size_t kept = 0;
        for (size_t i = 0; i < item.candidates.size(); ++i) {
            if (unclaimed.count(item.candidates[i]) == 0) {
                --listing[item.candidates[i]];
                continue;
            }
            if (kept != i) item.candidates.SwapEntries(kept, i);
            ++kept;
        }
        item.candidates.Truncate(kept);
        const vqSysImportItemMode optionMode =
            item.option != nullptr ? item.option->mode : static_cast<vqSysImportItemMode>(-1);
        IvqSysPropertyBag4* bag = item.node->GetBag();
        const bool changes = CarriesChanges(bag);
        ImportResult* result = item.result;

        if (item.candidates.empty()) {
            const vqSysImportItemMode created = OfferedCreateMode(result->PossibleCreateNewModes(), bag);
            const bool offered = created != vqSysImportItemMode_DoNotImport;
            if (optionMode == vqSysImportItemMode_Automatic) {
                if (offered) {
                    Settle(result, created, S_FALSE);
                } else {
                    Settle(result, vqSysImportItemMode_DoNotImport, vqSysErr_NoImportDestination);
                }
            } else if (optionMode == vqSysImportItemMode_AutomaticSkip) {
                Settle(result, offered ? created : vqSysImportItemMode_DoNotImport, S_FALSE);
            } else if (mode == vqSysImportSystemMode_ExistingOnly) {
                Settle(result, vqSysImportItemMode_DoNotImport,
                       changes ? vqSysErr_NoImportDestination : S_FALSE);
            } else if (mode == vqSysImportSystemMode_ExistingOrSkip) {
                Settle(result, vqSysImportItemMode_DoNotImport, S_FALSE);
            } else if (offered) {
                Settle(result, created, S_FALSE);
            } else if (mode == vqSysImportSystemMode_CreateNew) {
                Settle(result, vqSysImportItemMode_DoNotImport,
                       changes ? vqSysErr_NoImportDestination : S_FALSE);
            } else {
                Settle(result, vqSysImportItemMode_DoNotImport, S_FALSE);
            }
            if (result->ResultCode() == vqSysErr_NoImportDestination) noDestination = true;
            item.decided = true;
            continue;
        }

        if (item.candidates.size() == 1) {
            const WideString& only = item.candidates.front();
            if (listing[only] == 1) {
                result->SetItemMode(vqSysImportItemMode_Existing);
                result->SetDestinationItemURI(only);
                result->SetResultCode(S_FALSE);
                unclaimed.erase(only);
                --listing[only];
                item.decided = true;
                changed = true;
                continue;
            }
            // Another undecided item has the same only candidate: neither can take it, and
            // both are reported as items with several candidates, so that an instruction to
            // report an unplaceable item is kept.
        }

        bool marked = false;
        if (optionMode == vqSysImportItemMode_Automatic) {
            marked = true;
        } else if (optionMode != vqSysImportItemMode_AutomaticSkip &&
                   mode != vqSysImportSystemMode_CreateNewOrSkip) {
            marked = changes;
        }
        if (marked) {
            Settle(result, vqSysImportItemMode_Existing, vqSysErr_AmbiguousImportMatch);
            ambiguous = true;
        } else {
            Settle(result, vqSysImportItemMode_DoNotImport, S_FALSE);
        }
    }
    if (ambiguous) return vqSysErr_AmbiguousImportMatch;
    return noDestination ? vqSysErr_NoImportDestination : S_OK;
}
