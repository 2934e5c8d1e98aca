// The questions of the local implementation about one item the client names: its full bag,
// and a refresh of chosen properties of a bag the client holds. Both ask exactly the experts
// named in the item URI, from the last named to the first, on the calling thread, and fold
// their answers into one bag.
#include <utility>

#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "framework/CachedItemUriData.h"
#include "framework/SysFrameworkLocal.h"
#include "property/BagMerge.h"
#include "property/CvqUriManager.h"
#include "trace/ContainedRelease.h"
#include "vqSysAttributeTags.h"

using Halden::CzrSystemUrl;
using zr::framework::ProgrammaticNameOf;
using zr::kel::size_type;
using zr::trace::ContainedPtr;

namespace {

constexpr vqSysAttributeTagID k_GroupMask = 0xFFFFF000u;

bool IsSystemAttribute(vqSysAttributeTagID tag) {
    return (tag >> 24) == 0x01u;
}

// Both name lists of a split item URI have one entry per expert.
void CheckParallel(const ExpertManager::RecordList& experts, const SysFrameworkLocal::NameList& items) {
    if (experts.size() != items.size()) ThrowIfFailed(vqSysErr_InvalidItemUri);
}

}  // namespace

HRESULT SysFrameworkLocal::GetPropertiesOfItem(const CzrSystemUrl& url, const NameList& experts,
                                               const NameList& items, IvqSysPropertyBag** bag) {
    if (bag == nullptr) ThrowIfFailed(E_POINTER);
    *bag = nullptr;
    const ExpertManager::RecordList records = ExpertManager::GetExpertsByName(experts);
    CheckParallel(records, items);

    // The answer is built apart and handed out only when every expert has answered: a failure
    // on the way leaves the caller's output null, with nothing to release. The experts' bags
    // (and the answer, which may be the first one's) are released as expert code.
    ContainedPtr<IvqSysPropertyBag4> result;
    for (size_type i = records.size(); i-- > 0;) {
        PluginData* expert = records[i];
        const zr::kel::WideString& itemName = items[i];

        ContainedPtr<IvqSysPropertyBag> answer;
        CzrBStr expertItemName;
        CzrBStr expertUserAlias;
        ThrowIfFailed(
            GetPropertiesOfItem(expert, itemName.c_str(), &answer, &expertItemName, &expertUserAlias));

        // The expert must report the item that was asked for, by its name or by its alias.
        const bool byName =
            expertItemName.get() != nullptr && itemName.compareNoCase(expertItemName.get()) == 0;
        const bool byAlias =
            itemName.compareNoCase(expertUserAlias.get() != nullptr ? expertUserAlias.get() : u"") == 0;
        if (!byName && !byAlias) ThrowIfFailed(E_FAIL);

        const HRESULT valid = ValidateExpertBag(expert, answer.Get());
        if (valid != S_OK) throw static_cast<long>(valid);

        if (result.Get() == nullptr) {
            result.Attach(TakeAsPropertyBag4(answer));
            ThrowIfFailed(CvqUriManager::UpdateItemUri(url, result.Get()));
        } else {
            // Asked in reverse order with the source winning: the first-named expert's values
            // are the ones that stay.
            ThrowIfFailed(zr::property::MergeBags(answer.Get(), result.Get(), vqSysMergeOverwrite_SourceWins,
                                                  0, nullptr, FALSE, TRUE));
        }
    }
    *bag = result.Detach();
    return S_OK;
}

HRESULT SysFrameworkLocal::PopulateOrRefreshProperties(const CzrSystemUrl&, const NameList& experts,
                                                       const NameList& items, IvqSysPropertyBag* bag,
                                                       DWORD numTags, const vqSysAttributeTagID* tags,
                                                       BOOL allowAsyncNotification) {
    const ExpertManager::RecordList records = ExpertManager::GetExpertsByName(experts);
    return PopulateOrRefreshOnExperts(records, items, bag, numTags, tags, allowAsyncNotification);
}

HRESULT SysFrameworkLocal::PopulateOrRefreshProperties(CachedItemUriData* uriData, IvqSysPropertyBag* bag,
                                                       DWORD numTags, const vqSysAttributeTagID* tags,
                                                       BOOL allowAsyncNotification) {
    if (uriData == nullptr) ThrowIfFailed(E_POINTER);
    return PopulateOrRefreshOnExperts(uriData->Experts(), uriData->m_itemNames, bag, numTags, tags,
                                      allowAsyncNotification);
}

// The combined result starts as vqSysErr_ItemNotFound. A success (also the soft failure
// vqSysErr_RefreshSoftFailure, whose bag is used) replaces a failing combined result, and
// S_FALSE replaces S_OK; the first plain failure replaces vqSysErr_ItemNotFound, later ones
// change nothing. So the result can be a failure although the caller's bag was updated: a soft
// failure stays the result until a plain success replaces it.
HRESULT SysFrameworkLocal::PopulateOrRefreshOnExperts(const ExpertManager::RecordList& experts,
                                                      const NameList& items, IvqSysPropertyBag* bag,
                                                      DWORD numTags, const vqSysAttributeTagID* tags,
                                                      BOOL allowAsyncNotification) {
    if (bag == nullptr || tags == nullptr) ThrowIfFailed(E_POINTER);
    CheckParallel(experts, items);

    bool systemWanted = false;
    bool driverTagsWanted = false;
    for (DWORD t = 0; t < numTags; ++t) {
        if (IsSystemAttribute(tags[t])) systemWanted = true;
        const vqSysAttributeTagID group = tags[t] & k_GroupMask;
        if (group == vqSysAttrTag_DriverUserAlias0 || group == vqSysAttrTag_DriverFlag0)
            driverTagsWanted = true;
    }
    const BOOL slotsDone = driverTagsWanted ? FALSE : TRUE;

    HRESULT combined = vqSysErr_ItemNotFound;
    ContainedPtr<IvqSysPropertyBag4> accumulated;  // may be an expert's bag, as the answers are
    for (size_type i = experts.size(); i-- > 0;) {
        PluginData* expert = experts[i];
        const zr::kel::WideString& itemName = items[i];

        ContainedPtr<IvqSysPropertyBag> answer;
        const HRESULT hr = PopulateOrRefreshProperties(expert, itemName.c_str(), numTags, tags,
                                                       allowAsyncNotification, &answer);
        if (hr >= 0 || hr == vqSysErr_RefreshSoftFailure) {
            if (combined < 0) {
                combined = hr;
            } else if (combined == S_OK && hr == S_FALSE) {
                combined = S_FALSE;
            }
        } else {
            // What a failing expert hands back is not its answer: it is never merged.
            answer.Release();
            if (combined == vqSysErr_ItemNotFound) {
                combined = hr;
            } else if (systemWanted && accumulated.Get() != nullptr &&
                       (hr == E_NOTIMPL || hr == vqSysErr_PropertyNotFound)) {
                // An expert that cannot refresh single system attributes gives its full bag
                // instead; that call's own failure only means there is nothing to add.
                ContainedPtr<IvqSysPropertyBag> full;
                if (GetPropertiesOfItem(expert, itemName.c_str(), &full, nullptr, nullptr) >= 0)
                    answer = std::move(full);
            }
        }
        if (answer.Get() == nullptr) continue;

        if (driverTagsWanted && !FillDriverDefaults(expert, answer.Get())) {
            ThrowIfFailed(answer->SetStringProperty(vqSysAttrTag_DriverExpertName0,
                                                    ProgrammaticNameOf(expert).c_str()));
            ThrowIfFailed(answer->SetStringProperty(vqSysAttrTag_DriverItemId0, itemName.c_str()));
            ThrowIfFailed(answer->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, 1));
        }
        if (accumulated.Get() != nullptr) {
            ThrowIfFailed(zr::property::MergeBags(answer.Get(), accumulated.Get(),
                                                  vqSysMergeOverwrite_SourceWins, numTags, tags, slotsDone,
                                                  TRUE));
        } else {
            accumulated.Attach(TakeAsPropertyBag4(answer));
            if (driverTagsWanted)
                ThrowIfFailed(CvqUriManager::UpdateItemUri(CzrSystemUrl(), accumulated.Get()));
        }
    }

    if (accumulated.Get() != nullptr) {
        ThrowIfFailed(zr::property::MergeBags(accumulated.Get(), bag, vqSysMergeOverwrite_Always, numTags,
                                              tags, slotsDone, FALSE));
    }
    return combined;
}
