// The whole-system questions of the local implementation: the search for items and their
// properties, the search for item names, and the list of loaded experts. Every selected expert
// is asked in turn, in record order, on the calling thread.
#include <new>
#include <vector>

#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "framework/SysFramework.h"
#include "framework/SysFrameworkLocal.h"
#include "property/BagMerge.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/CvqUriManager.h"
#include "property/ItemMatching.h"
#include "property/PropertyBagCollection.h"
#include "trace/ContainedRelease.h"

using Halden::CzrSystemUrl;
using zr::framework::ExpertInfoList;
using zr::framework::ExpertOf;
using zr::framework::ItemUriList;
using zr::framework::ProgrammaticNameOf;

namespace {

// The collection's interface that experts fill and that bags are found and merged through.
IvqSysPropertyBagCollection* CollectionOf(CZRComObject<PropertyBagCollection>* collection) {
    return static_cast<IvqSysPropertyBagCollection*>(collection);
}

}  // namespace

HRESULT SysFrameworkLocal::SearchExpertForItems(PluginData* expert, PropertyBagCollection* results) {
    try {
        // The expert's bags are gathered apart first; there a shared driver-slot GUID alone
        // makes two bags one item. The gathered collection keeps no reference to the
        // framework object: the answer holds one throughout.
        ComPtr<IvqSysPropertyBagCollection> gathered;
        CZRComObject<PropertyBagCollection>* temporary = PropertyBagCollection::Create();
        gathered.Attach(CollectionOf(temporary));
        ThrowIfFailed(temporary->SetExpertMatchingPolicy(vqSysExpertMatching_AnySharedGuid));

        const HRESULT searched = SearchForItemsAndProperties(expert, gathered.Get());
        if (FAILED(searched)) return searched;

        bool contributed = false;
        // The gathered bags in their order, taken from the private collection with its
        // references: each is released as soon as it is handled, while it is still at hand,
        // and its room serves what the search makes next. The bag found in the answer is
        // used without a reference of its own: the answer holds it.
        std::vector<IvqSysPropertyBag*> bags;
        temporary->TakeHeld(&bags);
        // The bags are the expert's objects: their Release is its code too.
        struct ReleaseLeft {
            std::vector<IvqSysPropertyBag*>& bags;
            ~ReleaseLeft() {
                for (IvqSysPropertyBag* bag : bags) zr::trace::ReleaseContained(bag);
            }
        } releaseLeft{bags};
        const CzrSystemUrl local;
        for (IvqSysPropertyBag*& taken : bags) {
            zr::trace::ContainedPtr<IvqSysPropertyBag> handled;
            handled.Attach(taken);
            taken = nullptr;
            IvqSysPropertyBag* bag = handled.Get();
            // The check type-checks the bag and completes its system attributes with their
            // defaults; a bag that does not pass it is left out without a report.
            if (ValidateExpertBag(expert, bag) != S_OK) continue;

            if (IvqSysPropertyBag* held = results->FindHeld(bag)) {
                // The item is already in the answer: an automatic merge into its bag, which the
                // search has just found there (MergePropertyBags without its membership check).
                // The merge writes the bag's item URI from its merged slots.
                if (FAILED(results->MergeIntoFound(bag, held))) continue;
                contributed = true;
                continue;
            }

            // A new item. Its item URI is written before the bag joins the answer: a bag whose
            // driver slots give no item URI (no slot, a slot without expert name or item id)
            // could not be addressed by a client, so it is left out, and the expert's other
            // bags still count.
            // The bag joins the answer with the reference it is kept by (a bag of this module
            // with the one taken from the gathered collection), without a second look for its
            // item: the answer has just been searched for it.
            zr::trace::ContainedPtr<IvqSysPropertyBag4> kept;
            kept.Attach(TakeAsPropertyBag4(handled));
            if (FAILED(CvqUriManager::UpdateItemUri(local, kept.Get()))) continue;
            ThrowIfFailed(results->AppendUnfound(kept.Get()));
            kept.Detach();
            contributed = true;
        }
        return contributed ? S_OK : S_FALSE;
    } catch (long thrown) {
        return static_cast<HRESULT>(thrown);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        // An exception from one of the expert's bags, as from the expert's own methods: its
        // search failed, and the next expert is asked.
        zr::trace::ReportContainedException();
        return E_UNEXPECTED;
    }
}

HRESULT SysFrameworkLocal::SearchForItemsAndProperties(const CzrSystemUrl&, const NameList& experts,
                                                       vqSysFilterMode mode, IvqSysPropertyBag* filterBag,
                                                       PropertyBagCollection* results) {
    if (mode < 1 || mode > 4) ThrowIfFailed(vqSysErr_InvalidMode);
    if (results == nullptr) ThrowIfFailed(E_POINTER);
    const ExpertManager::RecordList records = ExpertManager::GetLoadedExperts(experts);

    IvqSysPropertyBagCollection* answer = static_cast<IvqSysPropertyBagCollection*>(results);
    bool answered = false;
    for (PluginData* record : records) {
        if (SearchExpertForItems(record, results) >= 0) answered = true;
    }

    IvqSysEnumPropertyBag* bags = static_cast<IvqSysEnumPropertyBag*>(results);
    if (filterBag != nullptr) {
        // The bags are taken first: every removal moves the enumeration back to the start.
        std::vector<ComPtr<IvqSysPropertyBag>> all;
        bags->Reset();
        for (;;) {
            ComPtr<IvqSysPropertyBag> bag;
            if (bags->Next(1, &bag, nullptr) != S_OK) break;
            all.push_back(bag);
        }
        for (const ComPtr<IvqSysPropertyBag>& bag : all) {
            if (zr::property::MatchBagAgainstTemplate(bag.Get(), mode, filterBag) != S_OK) {
                answer->RemovePropertyBag(bag.Get());
            }
        }
    }

    bags->Reset();
    if (results->Empty()) return answered ? S_FALSE : E_FAIL;
    return S_OK;
}

HRESULT SysFrameworkLocal::SearchForItemNames(const CzrSystemUrl& url, const NameList& experts,
                                              ItemUriList& itemUris) {
    const ExpertManager::RecordList records = ExpertManager::GetLoadedExperts(experts);
    bool answered = false;
    for (PluginData* record : records) {
        // The enumerator is the expert's object: its Next and Release are its code too.
        zr::trace::ContainedPtr<IvqSysEnumStringList> names;
        bool searched = SearchForItemNames(record, &names) >= 0;
        if (names.Get() != nullptr) {
            const size_t before = itemUris.size();
            for (;;) {
                CzrBStr name;
                HRESULT next = S_FALSE;
                try {
                    next = names->Next(1, &name, nullptr);
                } catch (...) {
                    // As an exception from the expert's own method: its search failed, and it
                    // contributes none of its names.
                    zr::trace::ReportContainedException();
                    while (itemUris.size() > before) itemUris.pop_back();
                    searched = false;
                    break;
                }
                if (next != S_OK) break;
                zr::kel::WideString uri;
                ThrowIfFailed(CvqUriManager::BuildUri(
                    url, ProgrammaticNameOf(record),
                    zr::kel::WideString(name.get() != nullptr ? name.get() : u""), uri));
                itemUris.push_back(uri);
            }
        }
        if (searched) answered = true;
    }
    if (itemUris.empty()) return answered ? S_FALSE : E_FAIL;
    return S_OK;
}

HRESULT SysFrameworkLocal::EnumSystemExperts(const CzrSystemUrl&, const NameList& experts, ExpertInfoList& infos) {
    const ExpertManager::RecordList records = ExpertManager::GetLoadedExperts(experts);
    for (PluginData* record : records) {
        IvqSysExpertInfo* info = ExpertOf(record);
        infos.push_back(info);
        info->AddRef();
    }
    if (infos.empty()) return vqSysErr_ExpertNotFound;
    return S_OK;
}
