// The configuration import: the order of its steps, the folding of their results into the
// import's result, and the results handed out sorted by source item URI.
#include <new>
#include <vector>

#include "framework/ImportModel.h"
#include "property/PropertyBagCollection.h"

using Halden::CzrSystemUrl;
using zr::framework::ImportResultList;
using zr::kel::WideString;

namespace {

// The running result of an import: the first failure, or before any failure the last success
// code other than S_OK.
struct RunningResult {
    HRESULT hr = S_OK;
    void Fold(HRESULT step) {
        if (step != S_OK && hr >= 0) hr = step;
    }
};

// The nodes of a hierarchy.
size_t CountNodes(const SysFrameworkLocal::ImportRootList& roots) {
    std::vector<SysFrameworkLocal::CvqImportHierarchyItem*> stack;
    for (const SysFrameworkLocal::ImportNode& root : roots) stack.push_back(root.get());
    size_t n = 0;
    while (!stack.empty()) {
        SysFrameworkLocal::CvqImportHierarchyItem* node = stack.back();
        stack.pop_back();
        ++n;
        for (const SysFrameworkLocal::ImportNode& child : node->ChildList()) stack.push_back(child.get());
    }
    return n;
}

// Every result into the caller's list, with its reference, in key order.
void HandOut(SysFrameworkLocal::ImportResultMap& results, ImportResultList& list) {
    for (auto& entry : results) {
        list.push_back(entry.second.Get());
        entry.second.Detach();
    }
    results.clear();
}

}  // namespace

HRESULT SysFrameworkLocal::ImportConfiguration(const CzrSystemUrl& url, const NameList& experts,
                                               IvqSysEnumPropertyBag* source,
                                               IvqSysEnumPropertyBag* destination, vqSysImportSystemMode mode,
                                               ULONG numOptions, const vqSysItemImportOption* options,
                                               BOOL validateOnly, BOOL* restartNeeded,
                                               ImportResultList& list) {
    *restartNeeded = 0;
    if (mode < vqSysImportSystemMode_ExistingOnly || mode > vqSysImportSystemMode_CreateNewOrSkip) {
        ThrowIfFailed(vqSysErr_InvalidMode);
    }

    ImportOptionMap optionMap;
    for (ULONG i = 0; i < numOptions; ++i) {
        // An option without a source item URI names no item at all.
        if (options[i].sourceItemURI == nullptr) return E_INVALIDARG;
        if (!optionMap.emplace(WideString(options[i].sourceItemURI), &options[i]).second) return E_INVALIDARG;
    }

    NameList names(experts);
    if (names.empty()) {
        for (const ExpertManager::PluginPtr& record : ExpertManager::GetExpertList()) {
            if (record->Expert() != nullptr) names.push_back(record->ProgrammaticName());
        }
    }

    ComPtr<IvqSysPropertyBagCollection> collectionHolder;
    PropertyBagCollection* collection = BuildDestinationCollection(url, names, destination);
    collectionHolder.Attach(static_cast<IvqSysPropertyBagCollection*>(collection));

    ImportItemMap sourceItems;
    ImportRootList sourceRoots;
    BuildImportHierarchy(source, sourceItems, sourceRoots, nullptr);
    // Two source bags of one item URI would share one result while both were imported (the
    // item created or merged twice): refused like two options for one item.
    if (CountNodes(sourceRoots) != sourceItems.size()) return E_INVALIDARG;
    ImportItemMap destinationItems;
    ImportRootList destinationRoots;
    UnclaimedDestinationSet unclaimed;
    BuildImportHierarchy(static_cast<IvqSysEnumPropertyBag*>(collection), destinationItems, destinationRoots,
                         &unclaimed);
    DestinationItemIndex index = CollectDestinationItemNames(collection);

    ImportResultMap results;
    for (const auto& entry : sourceItems) {
        ComPtr<ImportResult> result;
        result.Attach(ImportResult::Create());
        result->SetSourceItemURI(entry.first);
        results.emplace(entry.first, result);
    }

    // From here on the results gathered so far are handed out even when a step throws.
    try {
        RunningResult running;
        running.Fold(ApplyItemImportOptions(sourceItems, destinationItems, optionMap, unclaimed, results));
        running.Fold(
            MatchImportItems(names, index, sourceItems, destinationItems, optionMap, unclaimed, results));
        AddFallbackCandidates(collection, sourceItems, destinationItems, optionMap, results);

        // Every pass that sets the flag gives at least one item a destination for good.
        HRESULT decided = S_OK;
        bool changed = true;
        while (changed) {
            changed = false;
            running.Fold(PlaceImportedItems(collection, sourceRoots, sourceItems, destinationItems, unclaimed,
                                            results, changed));
            UnclaimedDestinationSet copy(unclaimed);
            decided = DecideImportModes(mode, sourceItems, copy, optionMap, results, changed);
        }
        running.Fold(decided);

        ImportPersistPlan plan = BuildImportPersistPlan(sourceRoots, destinationItems, results);
        running.Fold(CreateImportedItems(url, names, sourceItems, sourceRoots, TRUE, results));
        running.Fold(PersistImportedProperties(destinationRoots, plan, TRUE, nullptr, results));
        // An import with a failure so far (an option's error, an ambiguous or unplaceable
        // item, a rejected validation) changes nothing.
        if (!validateOnly && running.hr >= 0) {
            running.Fold(ImportAliases(destinationItems, plan, index, results));
            running.Fold(CreateImportedItems(url, names, sourceItems, sourceRoots, FALSE, results));
            running.Fold(PersistImportedProperties(destinationRoots, plan, FALSE, restartNeeded, results));
        }
        HandOut(results, list);
        return running.hr;
    } catch (...) {
        HandOut(results, list);
        throw;
    }
}
