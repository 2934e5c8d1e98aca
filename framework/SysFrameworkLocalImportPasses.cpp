// The import carried out: the plan (what each item imported into an existing item changes
// there, and which bus each item to be created hangs on), then the validation run and, unless
// the import only validates or has failed, the apply run: aliases, creation, persisting. Each
// pass records per-item failures in the item's result and goes on with the next item.
#include <deque>
#include <new>
#include <unordered_map>

#include "com/CzrBStr.h"
#include "framework/ImportBags.h"
#include "framework/ImportModel.h"
#include "property/BagMerge.h"
#include "property/CvqUriManager.h"

using Halden::CzrSystemUrl;
using zr::kel::WideString;
using namespace zr::framework::import;

namespace {

using Node = SysFrameworkLocal::CvqImportHierarchyItem;

// Breadth first from the roots: a parent is handled before its children, and every node is
// handled whatever happened to its parent.
template <class F>
void WalkBreadthFirst(const SysFrameworkLocal::ImportRootList& roots, F&& handle) {
    std::deque<Node*> queue;
    for (const SysFrameworkLocal::ImportNode& root : roots) queue.push_back(root.get());
    while (!queue.empty()) {
        Node* node = queue.front();
        queue.pop_front();
        for (const SysFrameworkLocal::ImportNode& child : node->ChildList()) queue.push_back(child.get());
        handle(node);
    }
}

ImportResult* ResultOf(SysFrameworkLocal::ImportResultMap& results, const WideString& uri) {
    auto it = results.find(uri);
    if (it == results.end()) ThrowIfFailed(vqSysErr_ItemNotFound);
    return it->second.Get();
}

bool ToBeCreated(vqSysImportItemMode mode) {
    return mode == vqSysImportItemMode_CreateNew || mode == vqSysImportItemMode_CreateNewExcluded;
}

// Writes a bus link; an empty name is written as a null string.
void LinkToBus(IvqSysPropertyBag* bag, const WideString& busName) {
    ThrowIfFailed(
        bag->SetStringProperty(vqSysAttrTag_ConnectsToBusName, busName.empty() ? nullptr : busName.c_str()));
}

// Each tag of the enumerator, ascending as the bags hand them out.
template <class F>
void ForEachTag(IvqSysEnumPropertyTag* tags, F&& handle) {
    for (;;) {
        vqSysAttributeTagID tag = 0;
        if (tags->Next(1, &tag, nullptr) != S_OK) break;
        handle(tag);
    }
}

// Merges one tag, the source's value over the destination's. A tag that cannot be merged is
// left as it was in the destination; the others are still merged.
void MergeTag(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysAttributeTagID tag) {
    try {
        zr::property::MergeSingleTag(source, destination, tag, vqSysMergeOverwrite_Always);
    } catch (long) {
    }
}

// The item URI as a key compared character for character.
std::u16string Exact(const WideString& uri) {
    return std::u16string(uri.c_str(), uri.length());
}

}  // namespace

SysFrameworkLocal::ImportPersistPlan SysFrameworkLocal::BuildImportPersistPlan(
    const ImportRootList& sourceRoots, ImportItemMap& destinationItems, ImportResultMap& results) {
    ImportPersistPlan plan;
    WalkBreadthFirst(sourceRoots, [&](Node* node) {
        IvqSysPropertyBag4* bag = node->GetBag();
        const WideString uri = ReadItemUri(bag);
        ImportResult* result = ResultOf(results, uri);
        if (result->ResultCode() < 0) return;
        const vqSysImportItemMode mode = result->ItemMode();
        if (ToBeCreated(mode)) {
            WideString busName;
            if (Node* parent = node->GetParent()) {
                const WideString& parentDestination =
                    ResultOf(results, ReadItemUri(parent->GetBag()))->DestinationItemUri();
                // A parent whose destination names no destination item (an option's unknown
                // destination) provides no bus: the child is linked to none.
                auto provider = parentDestination.empty() ? destinationItems.end()
                                                          : destinationItems.find(parentDestination);
                if (provider != destinationItems.end()) {
                    busName = ReadString(provider->second->GetBag(), vqSysAttrTag_ProvidesBusName);
                }
            }
            LinkToBus(bag, busName);
            return;
        }
        if (mode != vqSysImportItemMode_Existing) return;
        try {
            auto destination = destinationItems.find(result->DestinationItemUri());
            if (destination == destinationItems.end()) ThrowIfFailed(vqSysErr_ItemNotFound);
            IvqSysPropertyBag4* target = destination->second->GetBag();
            ComPtr<IvqSysEnumPropertyTag> changed;
            if (bag->EnumChangedTags(&changed) != S_OK || changed.Get() == nullptr) {
                result->SetResultCode(S_OK);
                return;
            }
            std::set<vqSysAttributeTagID>& tags = plan[uri];
            ForEachTag(changed.Get(), [&](vqSysAttributeTagID tag) {
                MergeTag(bag, target, tag);
                tags.insert(tag);
            });
            // What the destination lacks is copied without being persisted.
            ComPtr<IvqSysEnumPropertyTag> all;
            if (SUCCEEDED(bag->EnumProperties(&all)) && all.Get() != nullptr) {
                ForEachTag(all.Get(), [&](vqSysAttributeTagID tag) {
                    if (!IsCopyableTag(target, tag)) return;
                    MergeTag(bag, target, tag);
                    target->ClearChangedTag(tag, nullptr);
                });
            }
        } catch (long failure) {
            result->SetResultCode(static_cast<HRESULT>(failure));
        }
    });
    return plan;
}

HRESULT SysFrameworkLocal::CreateImportedItems(const CzrSystemUrl& url, const NameList& experts,
                                               ImportItemMap& sourceItems, const ImportRootList& sourceRoots,
                                               BOOL validateOnly, ImportResultMap& results) {
    HRESULT total = S_OK;
    WalkBreadthFirst(sourceRoots, [&](Node* node) {
        IvqSysPropertyBag4* bag = node->GetBag();
        ImportResult* result = ResultOf(results, ReadItemUri(bag));
        const vqSysImportItemMode mode = result->ItemMode();
        if (!ToBeCreated(mode) || result->ResultCode() < 0) return;

        // The exclusion flag is what the mode says during the creation only.
        BOOL excluded = FALSE;
        ThrowIfFailed(bag->GetBooleanProperty(vqSysAttrTag_ExcludeFromMatching, &excluded));
        const bool wasMarked = bag->ClearChangedTag(vqSysAttrTag_ExcludeFromMatching, nullptr) != S_FALSE;
        if (mode == vqSysImportItemMode_CreateNew) {
            ThrowIfFailed(bag->SetBooleanProperty(vqSysAttrTag_ExcludeFromMatching, FALSE));
            if (!wasMarked) bag->ClearChangedTag(vqSysAttrTag_ExcludeFromMatching, nullptr);
        } else {
            ThrowIfFailed(bag->SetBooleanProperty(vqSysAttrTag_ExcludeFromMatching, TRUE));
        }

        HRESULT failure = S_OK;
        CzrBStr detail;
        try {
            ComPtr<IvqSysEnumPropertyTag> tags;
            bag->EnumChangedTags(&tags);
            ComPtr<IvqSysPropertyBag> created;
            ThrowIfFailed(CreateNewItem(url, experts, bag, tags.Get(), validateOnly, &detail, &created));
            if (created.Get() != nullptr) {
                result->SetDestinationItemURI(ReadItemUri(created.Get()));
                // The children still to be created hang on the item just created.
                const WideString busName = StringOr(created.Get(), vqSysAttrTag_ProvidesBusName);
                for (const ImportNode& child : node->ChildList()) {
                    const WideString childUri = ReadItemUri(child->GetBag());
                    if (!ToBeCreated(ResultOf(results, childUri)->ItemMode())) continue;
                    auto item = sourceItems.find(childUri);
                    if (item == sourceItems.end()) ThrowIfFailed(vqSysErr_ItemNotFound);
                    LinkToBus(item->second->GetBag(), busName);
                }
            }
        } catch (long thrown) {
            failure = static_cast<HRESULT>(thrown);
            total = failure;
        }
        ThrowIfFailed(bag->SetBooleanProperty(vqSysAttrTag_ExcludeFromMatching, excluded));
        if (!wasMarked) bag->ClearChangedTag(vqSysAttrTag_ExcludeFromMatching, nullptr);
        result->SetResultCode(failure != S_OK ? failure : validateOnly ? S_FALSE : S_OK);
        if (detail.get() != nullptr && detail.get()[0] != 0)
            result->SetDetailedResult(WideString(detail.get()));
    });
    return total;
}

HRESULT SysFrameworkLocal::PersistImportedProperties(const ImportRootList& destinationRoots,
                                                     ImportPersistPlan& plan, BOOL validateOnly,
                                                     BOOL* restartNeeded, ImportResultMap& results) {
    // The source item of each destination, by the destination's URI exactly as the results
    // hold it: the first result (in source URI order) naming it.
    std::unordered_map<std::u16string, const WideString*> sourceOf;
    for (const auto& entry : results) {
        const WideString& destination = entry.second->DestinationItemUri();
        if (!destination.empty()) sourceOf.emplace(Exact(destination), &entry.first);
    }

    HRESULT total = S_OK;
    bool invalid = false;
    std::deque<Node*> queue;
    for (const ImportNode& root : destinationRoots) queue.push_back(root.get());
    while (!queue.empty() && !invalid) {
        Node* node = queue.front();
        queue.pop_front();
        for (const ImportNode& child : node->ChildList()) queue.push_back(child.get());

        IvqSysPropertyBag4* bag = node->GetBag();
        {
            ComPtr<IvqSysEnumPropertyTag> marked;
            if (bag->EnumChangedTags(&marked) != S_OK) continue;
        }
        const WideString uri = ReadItemUri(bag);
        auto source = sourceOf.find(Exact(uri));
        auto planned = source != sourceOf.end() ? plan.find(*source->second) : plan.end();
        if (planned == plan.end()) return vqSysErr_InvalidItemUri;
        ImportResult* result = results.find(*source->second)->second.Get();
        if (result->ItemMode() != vqSysImportItemMode_Existing || result->ResultCode() < 0) continue;

        HRESULT recorded = S_OK;
        CzrBStr detail;
        try {
            CzrSystemUrl system;
            CvqUriManager::StringVector experts;
            CvqUriManager::StringVector items;
            ThrowIfFailed(CvqUriManager::ParseUri(uri, system, experts, &items, false));
            // The alias is renamed by the alias pass, not persisted.
            bool aliasHidden = false;
            if (validateOnly && planned->second.count(vqSysAttrTag_DriverUserAlias0) != 0) {
                if (planned->second.size() == 1) continue;
                bag->ClearChangedTag(vqSysAttrTag_DriverUserAlias0, nullptr);
                aliasHidden = true;
            }
            struct MarkAgain {
                IvqSysPropertyBag4* bag;
                bool due;
                ~MarkAgain() {
                    if (due) bag->SetChangedTag(vqSysAttrTag_DriverUserAlias0);
                }
            } markAgain{bag, aliasHidden};
            BOOL restart = FALSE;
            ThrowIfFailed(
                PersistPropertyChanges(system, experts, items, bag, validateOnly, FALSE, &restart, &detail));
            if (restartNeeded != nullptr && restart) *restartNeeded = TRUE;
        } catch (long thrown) {
            const HRESULT failure = static_cast<HRESULT>(thrown);
            const bool rejection =
                failure == vqSysErr_NoChangesToApply || failure == vqSysErr_ValidationRejected1 ||
                failure == vqSysErr_ValidationRejected2 || failure == vqSysErr_PropertyNotAccepted;
            if (!validateOnly || rejection) {
                recorded = failure;
                total = failure;
            }
        }
        if (detail.get() != nullptr && detail.get()[0] != 0)
            result->SetDetailedResult(WideString(detail.get()));
        result->SetResultCode(recorded != S_OK ? recorded : validateOnly ? S_FALSE : S_OK);
    }
    return total;
}

HRESULT SysFrameworkLocal::ImportAliases(ImportItemMap& destinationItems, ImportPersistPlan& plan,
                                         DestinationItemIndex& index, ImportResultMap& results) {
    HRESULT total = S_OK;
    std::set<WideString> used;
    // The result of each item imported into an existing item, by its destination URI, kept up
    // to date as destinations move: a conflict names the other item by its destination.
    std::map<WideString, ImportResult*> byDestination;
    for (const auto& entry : results) {
        ImportResult* r = entry.second.Get();
        if (r->ItemMode() == vqSysImportItemMode_Existing && !r->DestinationItemUri().empty()) {
            byDestination.emplace(r->DestinationItemUri(), r);
        }
    }

    for (auto it = plan.begin(); it != plan.end();) {
        // The entry may be erased below: the walk moves on first.
        auto entry = it++;
        if (entry->second.count(vqSysAttrTag_DriverUserAlias0) == 0) continue;
        auto found = results.find(entry->first);
        if (found == results.end()) continue;
        ImportResult* result = found->second.Get();
        if (result->ItemMode() != vqSysImportItemMode_Existing || result->ResultCode() < 0) continue;
        try {
            const WideString oldUri = result->DestinationItemUri();
            auto destination = destinationItems.find(oldUri);
            if (destination == destinationItems.end()) ThrowIfFailed(vqSysErr_ItemNotFound);
            ImportNode node = destination->second;
            IvqSysPropertyBag4* bag = node->GetBag();
            CzrSystemUrl system;
            CvqUriManager::StringVector experts;
            CvqUriManager::StringVector items;
            ThrowIfFailed(CvqUriManager::ParseUri(oldUri, system, experts, &items, false));
            const WideString alias = ReadString(bag, vqSysAttrTag_DriverUserAlias0);

            WideString newUri;
            RenameConflictMap conflicts;
            ThrowIfFailed(RenameAliasOnExperts(experts, items, alias.c_str(),
                                               static_cast<vqSysRenameValidationMode>(1), newUri, &conflicts,
                                               TRUE));
            used.insert(newUri);
            for (const auto& conflict : conflicts) {
                auto expert = index.find(conflict.first);
                if (expert == index.end()) continue;
                auto item = expert->second.find(conflict.second);
                if (item == expert->second.end() || used.count(item->second) == 0) continue;
                auto other = byDestination.find(item->second);
                if (other != byDestination.end()) other->second->SetResultCode(vqSysErr_AliasConflict);
                total = vqSysErr_AliasConflict;
            }

            if (newUri.compare(oldUri) != 0) {
                ThrowIfFailed(bag->SetStringProperty(vqSysAttrTag_ItemURI, newUri.c_str()));
                bag->ClearChangedTag(vqSysAttrTag_ItemURI, nullptr);
                result->SetDestinationItemURI(newUri);
                // Erased before the new key is inserted: the two may differ only in case.
                destinationItems.erase(destination);
                destinationItems[newUri] = node;
                auto mine = byDestination.find(oldUri);
                if (mine != byDestination.end() && mine->second == result) byDestination.erase(mine);
                byDestination[newUri] = result;
                CzrSystemUrl newSystem;
                CvqUriManager::StringVector newExperts;
                CvqUriManager::StringVector newItems;
                ThrowIfFailed(CvqUriManager::ParseUri(newUri, newSystem, newExperts, &newItems, false));
                for (size_t i = 0; i < newExperts.size() && i < newItems.size(); ++i) {
                    auto& names = index[newExperts[i]];
                    if (i < items.size()) names.erase(items[i]);
                    names[newItems[i]] = newUri;
                }
            }

            BOOL marksLeft = FALSE;
            bag->ClearChangedTag(vqSysAttrTag_DriverUserAlias0, &marksLeft);
            if (!marksLeft) {
                // Nothing is left for the persist pass to do: the rename was the whole import.
                plan.erase(entry);
                if (result->ResultCode() >= 0) result->SetResultCode(S_OK);
            } else {
                entry->second.erase(vqSysAttrTag_DriverUserAlias0);
            }
        } catch (long thrown) {
            result->SetResultCode(static_cast<HRESULT>(thrown));
            total = static_cast<HRESULT>(thrown);
        }
    }
    return total;
}
