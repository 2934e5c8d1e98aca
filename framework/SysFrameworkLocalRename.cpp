// Renaming an item's user alias: every expert that reports the item (and offers IvqSysExpert2)
// is asked to rename it, in the order the item URI names them. An expert may use the alias as
// its item name, so the item is looked up again afterwards, and the item URI under which it is
// found now is handed back; an expert that changed another item's alias to resolve a clash
// names that item, whose URI is handed back too. The core is shared with the configuration
// import's alias pass.
#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "framework/ExpertDispatch.h"
#include "framework/SysFrameworkLocal.h"
#include "property/CvqUriManager.h"
#include "trace/ContainedRelease.h"

using Halden::CzrSystemUrl;
using zr::framework::ForEachNamedExpert;
using zr::framework::NamedExpert;
using zr::framework::NamedExperts;
using zr::framework::ProgrammaticNameOf;
using zr::framework::Walk;
using zr::kel::WideString;
using zr::trace::ContainedPtr;

namespace {

// The bits a mode may carry; the experts give them their meaning.
constexpr uint32_t k_ModeBits = 0x7u;
// Set for every expert asked after the first that succeeded.
constexpr uint32_t k_ModeAfterSuccess = 0x3u;

// The characters up to the first 0, respecting case; a missing text equals nothing.
bool SameText(const OLECHAR* text, const WideString& name) {
    if (text == nullptr) return false;
    const OLECHAR* n = name.c_str();
    for (; *text != 0 && *text == *n; ++text, ++n) {
    }
    return *text == 0 && *n == 0;
}

bool SameNameNoCase(const OLECHAR* text, const OLECHAR* name) {
    return name != nullptr && zr::kel::CompareNoCase(text, name) == 0;
}

// How the experts' answers make the rename's result. The first success is the result, and
// nothing after it changes that; before it, the first failure other than E_NOTIMPL is the
// result and ends the rename (nobody renamed anything), and E_NOTIMPL stands while nothing
// else does. Without any answer the item is not found.
struct RenameResult {
    HRESULT value = vqSysErr_ItemNotFound;
    bool succeeded = false;

    Walk Take(HRESULT answer) {
        if (succeeded) return Walk::Next;
        value = answer;
        if (answer == E_NOTIMPL) return Walk::Next;
        if (FAILED(answer)) return Walk::Stop;
        succeeded = true;
        return Walk::Next;
    }
};

// One expert's answer to the rename, with the conflict it reported.
struct RenameAnswer {
    HRESULT hr = S_OK;
    BOOL conflict = FALSE;
    CzrBStr changedName;

    // A conflict whose changed item is the very item being renamed is no conflict: the answer
    // vqSysErr_AliasConflict then counts as S_FALSE.
    void DismissSelfConflict(const WideString& itemName) {
        if (conflict == FALSE || !SameText(changedName.get(), itemName)) return;
        conflict = FALSE;
        changedName.Empty();
        if (hr == vqSysErr_AliasConflict) hr = S_FALSE;
    }
    bool ReportsConflict() const {
        return conflict != FALSE && changedName.get() != nullptr && changedName.get()[0] != 0;
    }
};

// The item name under which `expert` reports the item after a successful rename: the old one
// while the expert still finds the item by it; else `newName` when the expert finds the item by
// that and reports it as its item name or alias. Neither lookup finding it keeps the old one.
// An item found by the new name that carries neither that name nor that alias is thrown as
// E_FAIL. An expert that succeeds without handing out a bag reports no item. The bags are the
// expert's objects, read inside its traced calls and given back through the containing holder.
void FollowRenamedItem(PluginData* expert, const OLECHAR* newName, WideString& itemName) {
    {
        ContainedPtr<IvqSysPropertyBag> bag;
        const HRESULT hr =
            SysFrameworkLocal::GetPropertiesOfItem(expert, itemName.c_str(), &bag, nullptr, nullptr);
        if (SUCCEEDED(hr) && bag.Get() != nullptr) return;
    }
    ContainedPtr<IvqSysPropertyBag> bag;
    CzrBStr expertItemName;
    CzrBStr expertUserAlias;
    const HRESULT hr =
        SysFrameworkLocal::GetPropertiesOfItem(expert, newName, &bag, &expertItemName, &expertUserAlias);
    if (FAILED(hr)) return;
    if (!SameNameNoCase(newName, expertItemName.get()) && !SameNameNoCase(newName, expertUserAlias.get()))
        ThrowIfFailed(E_FAIL);
    itemName = WideString(newName);
}

}  // namespace

HRESULT SysFrameworkLocal::RenameAliasOnExperts(const NameList& experts, const NameList& items,
                                                const OLECHAR* newName, vqSysRenameValidationMode mode,
                                                WideString& newItemUri, RenameConflictMap* conflicts,
                                                BOOL collectAllConflicts) {
    if ((static_cast<uint32_t>(mode) & ~k_ModeBits) != 0) ThrowIfFailed(vqSysErr_InvalidMode);
    if (newName == nullptr) ThrowIfFailed(E_POINTER);
    const NamedExperts named(experts, items);

    NameList newItems = items;
    RenameResult result;
    auto rename = [&](const NamedExpert& expert, IvqSysExpert2* expert2) {
        // An expert that cannot rename is passed over.
        if (expert2 == nullptr) return Walk::Next;
        const bool firstSuccess = !result.succeeded;
        const vqSysRenameValidationMode asked =
            firstSuccess
                ? mode
                : static_cast<vqSysRenameValidationMode>(static_cast<uint32_t>(mode) | k_ModeAfterSuccess);
        RenameAnswer answer;
        answer.hr = RenameAlias(expert.record, expert2, expert.itemName, newName, asked, &answer.conflict,
                                &answer.changedName);
        answer.DismissSelfConflict(items[expert.index]);
        if (result.Take(answer.hr) == Walk::Stop) return Walk::Stop;
        if (FAILED(answer.hr)) return Walk::Next;

        FollowRenamedItem(expert.record, newName, newItems[expert.index]);
        if (conflicts != nullptr && answer.ReportsConflict() &&
            (firstSuccess || collectAllConflicts != FALSE))
            (*conflicts)[ProgrammaticNameOf(expert.record)] = WideString(answer.changedName.get());
        return Walk::Next;
    };
    if (ForEachNamedExpert<IvqSysExpert2>(named, IID_IvqSysExpert2, rename) < named.size())
        return result.value;

    // The item URI is built for every outcome that reaches here; a URI that cannot be built
    // leaves the text empty.
    newItemUri = WideString();
    CvqUriManager::BuildUri(CzrSystemUrl(), experts, newItems, newItemUri);
    return result.value;
}

HRESULT SysFrameworkLocal::RenameAlias(const CzrSystemUrl& url, const NameList& experts,
                                       const NameList& items, const OLECHAR* newName,
                                       vqSysRenameValidationMode mode, WideString& newItemUri, BOOL* conflict,
                                       WideString& conflictItemUri) {
    RenameConflictMap conflicts;
    const HRESULT hr = RenameAliasOnExperts(experts, items, newName, mode, newItemUri, &conflicts, FALSE);
    if (conflict != nullptr) *conflict = conflicts.empty() ? FALSE : TRUE;
    if (conflicts.empty()) return hr;
    // The expert first in order ignoring case names the other item.
    const auto& first = *conflicts.begin();
    return CvqUriManager::BuildUri(url, first.first, first.second, conflictItemUri);
}
