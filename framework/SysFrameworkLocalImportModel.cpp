// The preparation of a configuration import: the destination collection, the source and
// destination hierarchies (each item hangs on the item that provides the bus it connects to),
// the index of the destination items by expert and item name, and the caller's per-item
// options.
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "com/CzrBStr.h"
#include "framework/ImportBags.h"
#include "framework/ImportModel.h"
#include "framework/SysFramework.h"
#include "property/BagMerge.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/CvqUriManager.h"
#include "property/PropertyBagCollection.h"

using Halden::CzrSystemUrl;
using zr::kel::WideString;
using namespace zr::framework::import;

namespace {

IUnknown* OwnerOf(SysFramework* owner) {
    return owner != nullptr ? static_cast<IvqSysFramework9*>(owner) : nullptr;
}

// The bags of a collection in its order, with a reference each. The enumeration is left at
// its start.
std::vector<ComPtr<IvqSysPropertyBag>> BagsOf(PropertyBagCollection* collection) {
    IvqSysEnumPropertyBag* e = static_cast<IvqSysEnumPropertyBag*>(collection);
    std::vector<ComPtr<IvqSysPropertyBag>> bags;
    e->Reset();
    for (;;) {
        ComPtr<IvqSysPropertyBag> bag;
        if (e->Next(1, &bag, nullptr) != S_OK) break;
        bags.push_back(bag);
    }
    e->Reset();
    return bags;
}

bool IsListed(const zr::kel::Vector<WideString>& names, const OLECHAR* name) {
    for (const WideString& n : names) {
        if (n == name) return true;
    }
    return false;
}

}  // namespace

PropertyBagCollection* SysFrameworkLocal::BuildDestinationCollection(const CzrSystemUrl& url,
                                                                     const NameList& experts,
                                                                     IvqSysEnumPropertyBag* destination) {
    CZRComObject<PropertyBagCollection>* created = PropertyBagCollection::Create(OwnerOf(owner_));
    ComPtr<IvqSysPropertyBagCollection> holder;
    holder.Attach(static_cast<IvqSysPropertyBagCollection*>(created));

    if (destination == nullptr) {
        // The system as it is now, without the marks the experts left in their bags.
        ThrowIfFailed(SearchForItemsAndProperties(url, experts, vqSysFilter_AllEqual, nullptr, created));
        for (const ComPtr<IvqSysPropertyBag>& bag : BagsOf(created)) {
            ComPtr<IvqSysPropertyBag2> bag2;
            bag2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, bag.Get()));
            if (bag2.Get() != nullptr) bag2->ClearChangedTags();
        }
    } else {
        destination->Reset();
        for (;;) {
            ComPtr<IvqSysPropertyBag> bag;
            if (destination->Next(1, &bag, nullptr) != S_OK) break;
            ComPtr<IvqSysPropertyBag> copy;
            ThrowIfFailed(bag->Clone(&copy));
            LONG slots = 0;
            ThrowIfFailed(copy->GetIntegerProperty(vqSysAttrTag_NumberOfDrivers, &slots));
            // The slots of experts outside the import, by the names the slots carry.
            std::vector<CzrBStr> foreign;
            for (LONG i = 0; i < slots; ++i) {
                CzrBStr name;
                ThrowIfFailed(
                    copy->GetStringProperty(vqSysAttrTag_DriverExpertName0 + static_cast<DWORD>(i), &name));
                if (!IsListed(experts, name.get())) foreign.push_back(std::move(name));
            }
            if (static_cast<LONG>(foreign.size()) >= slots) continue;  // nothing of the import's experts
            if (!foreign.empty()) {
                std::vector<const OLECHAR*> names;
                for (const CzrBStr& n : foreign) names.push_back(n.get());
                // Removed before the copy joins the collection (which would refuse a bag it
                // does not hold yet); the marks the removal leaves are cleared, the copy had
                // none of its own that the import may keep.
                ThrowIfFailed(zr::property::RemoveExpertsFromBag(copy.Get(), static_cast<ULONG>(names.size()),
                                                                 names.data()));
                ComPtr<IvqSysPropertyBag2> copy2;
                copy2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, copy.Get()));
                if (copy2.Get() != nullptr) copy2->ClearChangedTags();
            }
            ThrowIfFailed(holder->AddPropertyBag(copy.Get()));
        }
    }
    RemoveFilteredItems(holder.Get());
    holder.Detach();
    return created;
}

bool SysFrameworkLocal::FindBusProvider(const WideString& busName, DWORD busKind, const ImportRootList& nodes,
                                        ImportNode& found) {
    for (const ImportNode& node : nodes) {
        IvqSysPropertyBag* bag = node->GetBag();
        if (bag != nullptr) {
            CzrBStr name;
            const bool named = SUCCEEDED(bag->GetStringProperty(vqSysAttrTag_ProvidesBusName, &name));
            if (named && busName.compare(WideString(name.get())) == 0 &&
                UnsignedOr(bag, vqSysAttrTag_ProvidesBusKind, 0) == busKind) {
                found = node;
                return true;
            }
        }
        if (FindBusProvider(busName, busKind, node->ChildList(), found)) return true;
    }
    return false;
}

namespace {

using Node = SysFrameworkLocal::CvqImportHierarchyItem;

// The bus providers among the nodes reachable from the roots built so far, by bus kind and
// bus name (respecting case), each node's provided bus read once. A bus that one node alone
// provides is found without a walk; where several do, the walk decides which comes first.
class ProviderIndex {
public:
    struct Provided {
        bool named = false;
        WideString name;
        DWORD kind = 0;
    };

    void Note(Node* node, Provided provided) { provided_.emplace(node, std::move(provided)); }
    const Provided& Of(Node* node) const { return provided_.at(node); }

    // The node and its subtree are now reachable from the roots.
    void Join(Node* node) {
        std::vector<Node*> stack{node};
        while (!stack.empty()) {
            Node* n = stack.back();
            stack.pop_back();
            const Provided& p = Of(n);
            if (p.named && !p.name.empty()) providers_[Key(p.kind, p.name)].push_back(n);
            for (const SysFrameworkLocal::ImportNode& child : n->ChildList()) stack.push_back(child.get());
        }
    }

    bool Find(const WideString& busName, DWORD busKind, const SysFrameworkLocal::ImportRootList& roots,
              SysFrameworkLocal::ImportNode& found) const {
        auto it = providers_.find(Key(busKind, busName));
        if (it == providers_.end()) return false;
        if (it->second.size() == 1) {
            found = SysFrameworkLocal::ImportNode(it->second.front());
            return true;
        }
        return SysFrameworkLocal::FindBusProvider(busName, busKind, roots, found);
    }

private:
    static std::u16string Key(DWORD kind, const WideString& name) {
        std::u16string key(reinterpret_cast<const char16_t*>(&kind), sizeof(kind) / sizeof(char16_t));
        key.append(name.c_str(), name.length());
        return key;
    }

    std::unordered_map<Node*, Provided> provided_;
    std::unordered_map<std::u16string, std::vector<Node*>> providers_;
};

}  // namespace

void SysFrameworkLocal::BuildImportHierarchy(IvqSysEnumPropertyBag* bags, ImportItemMap& items,
                                             ImportRootList& roots, UnclaimedDestinationSet* unclaimed) {
    // Nodes whose provider has not been read yet, by bus kind and bus name.
    std::map<DWORD, std::map<WideString, CvqImportHierarchyItem::Children>> pending;
    ProviderIndex providers;
    bags->Reset();
    for (;;) {
        ComPtr<IvqSysPropertyBag> read;
        if (bags->Next(1, &read, nullptr) != S_OK) break;
        const WideString uri = ReadItemUri(read.Get());

        ComPtr<IvqSysPropertyBag4> kept;
        kept.Attach(AsPropertyBag4(read.Get()));
        ImportNode node(new CvqImportHierarchyItem(kept.Get()));
        items[uri] = node;
        if (unclaimed != nullptr) unclaimed->insert(uri);

        IvqSysPropertyBag* bag = kept.Get();
        ProviderIndex::Provided provided;
        CzrBStr providedName;
        provided.named = SUCCEEDED(bag->GetStringProperty(vqSysAttrTag_ProvidesBusName, &providedName));
        provided.name = WideString(providedName.get());
        provided.kind = UnsignedOr(bag, vqSysAttrTag_ProvidesBusKind, 0);
        providers.Note(node.get(), provided);

        const WideString busName = StringOr(bag, vqSysAttrTag_ConnectsToBusName);
        const DWORD busKind = UnsignedOr(bag, vqSysAttrTag_BusKind, 0);
        bool reachable = false;
        if (busName.empty()) {
            roots.push_back(node);
            reachable = true;
        } else {
            ImportNode provider;
            if (providers.Find(busName, busKind, roots, provider)) {
                provider->AddChild(node);
                reachable = true;
            } else {
                pending[busKind][busName].push_back(node);
            }
        }

        auto kind = provided.named ? pending.find(provided.kind) : pending.end();
        if (kind != pending.end()) {
            auto waiting = kind->second.find(provided.name);
            if (waiting != kind->second.end()) {
                // A bag that connects to the bus it provides itself never becomes its own
                // child: it keeps waiting (and ends as a root), the others hang on it.
                CvqImportHierarchyItem::Children adopted;
                CvqImportHierarchyItem::Children self;
                for (const ImportNode& child : waiting->second) {
                    (child.get() == node.get() ? self : adopted).push_back(child);
                }
                node->SetChildren(adopted);
                if (self.empty()) {
                    kind->second.erase(waiting);
                } else {
                    waiting->second.swap(self);
                }
            }
        }
        // Reachable now with whatever it adopted.
        if (reachable) providers.Join(node.get());
    }
    for (const auto& kind : pending) {
        for (const auto& name : kind.second) {
            for (const ImportNode& node : name.second) roots.push_back(node);
        }
    }
}

SysFrameworkLocal::DestinationItemIndex SysFrameworkLocal::CollectDestinationItemNames(
    PropertyBagCollection* collection) {
    DestinationItemIndex index;
    for (const ComPtr<IvqSysPropertyBag>& bag : BagsOf(collection)) {
        const WideString uri = ReadItemUri(bag.Get());
        CzrSystemUrl system;
        CvqUriManager::StringVector experts;
        CvqUriManager::StringVector names;
        ThrowIfFailed(CvqUriManager::ParseUri(uri, system, experts, &names, false));
        for (size_t i = 0; i < experts.size() && i < names.size(); ++i) index[experts[i]][names[i]] = uri;
    }
    return index;
}

HRESULT SysFrameworkLocal::ApplyItemImportOptions(const ImportItemMap& sourceItems,
                                                  const ImportItemMap& destinationItems,
                                                  const ImportOptionMap& options,
                                                  UnclaimedDestinationSet& unclaimed,
                                                  ImportResultMap& results) {
    HRESULT total = S_OK;
    for (const auto& entry : options) {
        const vqSysItemImportOption& option = *entry.second;
        if (sourceItems.find(entry.first) == sourceItems.end()) {
            ComPtr<ImportResult> result;
            result.Attach(ImportResult::Create());
            result->SetSourceItemURI(entry.first);
            result->SetResultCode(vqSysErr_ItemNotFound);
            results[entry.first] = result;
            total = vqSysErr_ItemNotFound;
            continue;
        }
        ImportResult* result = results[entry.first].Get();
        switch (option.mode) {
            case vqSysImportItemMode_Existing: {
                result->SetItemMode(vqSysImportItemMode_Existing);
                // A null destination counts as an empty one.
                const WideString typed(option.destinationItemURI);
                if (typed.empty()) {
                    result->SetResultCode(E_INVALIDARG);
                    total = E_INVALIDARG;
                    break;
                }
                auto destination = destinationItems.find(typed);
                if (destination == destinationItems.end()) {
                    result->SetDestinationItemURI(typed);
                    result->SetResultCode(vqSysErr_ItemNotFound);
                    total = vqSysErr_ItemNotFound;
                    break;
                }
                // The destination item's own URI, whatever letter case the option wrote: the
                // later steps compare destinations character for character.
                result->SetDestinationItemURI(destination->first);
                unclaimed.erase(destination->first);
                break;
            }
            case vqSysImportItemMode_CreateNew:
            case vqSysImportItemMode_CreateNewExcluded:
                result->SetItemMode(option.mode);
                break;
            case vqSysImportItemMode_DoNotImport:
                result->SetItemMode(vqSysImportItemMode_DoNotImport);
                result->SetResultCode(S_OK);
                break;
            case vqSysImportItemMode_Automatic:
            case vqSysImportItemMode_AutomaticSkip:
                break;
            default:
                result->SetResultCode(vqSysErr_InvalidMode);
                total = vqSysErr_InvalidMode;
                break;
        }
    }
    return total;
}

bool SysFrameworkLocal::FindImportItemBag(const WideString& uri, const ImportItemMap& items,
                                          IvqSysPropertyBag*& bag) {
    auto it = items.find(uri);
    if (it == items.end()) return false;
    bag = it->second->GetBag();
    return true;
}
