// The configuration export: the bags of every item of the addressed experts, as a search finds
// them, completed with the values a search does not fetch (the delayed tags, refreshed), and
// with exactly the properties the experts would take back in an import marked as changed.
// Items whose vqSysAttrTag_Int024 is 0 are filtered out of the export. Nothing is written to a
// file: the client receives the collection as an enumeration of bags.
//
// The experts' optional interfaces and tag enumerators are expert code, and so is a bag the
// search kept as the expert made it: each is held through the containing holder and called
// through the containing helpers, so that an exception from one costs that expert's tags or
// that bag's completion and nothing else.
#include <algorithm>

#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "framework/ExpertDispatch.h"
#include "framework/SysFrameworkLocal.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/CvqUriManager.h"
#include "property/PropertyBagCollection.h"
#include "trace/ContainedRelease.h"

using Halden::CzrSystemUrl;
using zr::framework::ExpertTagList;
using zr::framework::ForEachNamedExpert;
using zr::framework::NamedExpert;
using zr::framework::NamedExperts;
using zr::framework::Walk;
using zr::kel::WideString;
using zr::trace::ContainedPtr;
using TagList = SysFrameworkLocal::TagList;

namespace {

void SortDistinct(TagList& tags) {
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
}

// Marks each tag changed, in ascending order. A tag the bag lacks cannot be marked; it is
// passed over and the higher tags still get their marks, so that an import of the bag does
// not drop them. Any other failure is thrown as a long.
void MarkChanged(IvqSysPropertyBag4* bag, const TagList& tags) {
    for (vqSysAttributeTagID tag : tags) {
        const HRESULT hr = bag->SetChangedTag(tag);
        if (SUCCEEDED(hr) || bag->HasProperty(tag) != S_OK) continue;
        ThrowIfFailed(hr);
    }
}

}  // namespace

TagList SysFrameworkLocal::CollectDelayedTags(const NameList& experts, const NameList& items) {
    TagList tags;
    bool defaultsWanted = false;
    auto ask = [&](const NamedExpert& expert, IvqSysExpert3* expert3) {
        if (expert3 == nullptr) {
            defaultsWanted = true;
            return Walk::Next;
        }
        // Whatever the answer, the tags handed out count (none from an enumerator that throws,
        // which makes the answer E_UNEXPECTED).
        ExpertTagList named;
        if (named.Read(GetDelayedTags(expert.record, expert3, expert.itemName, named.Output()), tags) ==
            E_NOTIMPL)
            defaultsWanted = true;
        return Walk::Next;
    };
    ForEachNamedExpert<IvqSysExpert3>(NamedExperts(experts, items), IID_IvqSysExpert3, ask);
    if (defaultsWanted)
        tags.insert(tags.end(), std::begin(g_DefaultDelayedTags), std::end(g_DefaultDelayedTags));
    SortDistinct(tags);
    return tags;
}

TagList SysFrameworkLocal::CollectImportableProperties(const NameList& experts, const NameList& items,
                                                       IvqSysPropertyBag4* bag) {
    TagList tags;
    auto ask = [&](const NamedExpert& expert, IvqSysExpertImportExport* importExport) {
        // Experts without the interface add nothing; the answer is not looked at, the tags
        // handed out count (none from an enumerator that throws).
        if (importExport == nullptr) return Walk::Next;
        ExpertTagList named;
        named.Read(GetImportableTags(expert.record, importExport, expert.itemName, named.Output()), tags);
        return Walk::Next;
    };
    ForEachNamedExpert<IvqSysExpertImportExport>(NamedExperts(experts, items), IID_IvqSysExpertImportExport,
                                                 ask);
    // A first driver slot flagged so carries an alias that an import may set; a flag that
    // cannot be read counts as clear.
    BOOL aliasImportable = FALSE;
    if (bag != nullptr && FAILED(bag->GetBooleanProperty(vqSysAttrTag_DriverFlag0, &aliasImportable)))
        aliasImportable = FALSE;
    if (aliasImportable != FALSE) tags.push_back(vqSysAttrTag_DriverUserAlias0);
    SortDistinct(tags);
    return tags;
}

void SysFrameworkLocal::RemoveFilteredItems(IvqSysPropertyBagCollection* collection) {
    if (collection == nullptr) ThrowIfFailed(E_POINTER);
    ComPtr<IvqSysPropertyBagCollection3> filtering;
    filtering.Attach(
        ComQueryInterface<IvqSysPropertyBagCollection3>(IID_IvqSysPropertyBagCollection3, collection));
    if (filtering.Get() == nullptr) ThrowIfFailed(E_NOINTERFACE);

    ComPtr<IvqSysPropertyBag4> filter;
    filter.Attach(CvqDynamicPropertyBag::Create());
    ThrowIfFailed(filter->SetIntegerProperty(vqSysAttrTag_Int024, 0));
    ComPtr<IvqSysEnumPropertyBag> matches;
    if (filtering->FilterItemsAndProperties(vqSysFilter_AllEqual, filter.Get(), &matches) != S_OK) return;
    for (;;) {
        ContainedPtr<IvqSysPropertyBag> bag;  // may be an expert's own bag
        if (matches->Next(1, &bag, nullptr) != S_OK) break;
        collection->RemovePropertyBag(bag.Get());
    }
}

namespace {

// Completes one bag of the export in place: its delayed tags refreshed, then its changed
// marks set to exactly its importable tags. A failure on the way stops the work on this bag
// (the export goes on with the next); a bag whose work stopped before its marks were set
// carries none, so that no mark the search left claims a property importable. The bag may be
// an expert's own object: an exception from it, too, only stops the work on this bag.
void CompleteForExport(SysFrameworkLocal& local, IvqSysPropertyBag* held) {
    ContainedPtr<IvqSysPropertyBag4> bag;
    bag.Attach(zr::trace::QueryContained<IvqSysPropertyBag4>(held, IID_IvqSysPropertyBag4));
    if (!bag) return;
    bool marksCleared = false;
    const HRESULT completed = zr::trace::RunContained([&] {
        CzrBStr itemUri;
        ThrowIfFailed(bag->GetStringProperty(vqSysAttrTag_ItemURI, &itemUri));
        CzrSystemUrl url;
        SysFrameworkLocal::NameList experts;
        SysFrameworkLocal::NameList items;
        // A URI that does not split into parallel names leaves nothing to ask.
        ThrowIfFailed(CvqUriManager::ParseUri(WideString(itemUri.get() != nullptr ? itemUri.get() : u""), url,
                                              experts, &items, false));

        const TagList delayed = SysFrameworkLocal::CollectDelayedTags(experts, items);
        if (!delayed.empty()) {
            // What the refresh could not fetch stays as the search found it.
            local.PopulateOrRefreshProperties(url, experts, items, bag.Get(),
                                              static_cast<DWORD>(delayed.size()), delayed.data(), FALSE);
        }
        bag->ClearChangedTags();
        marksCleared = true;
        MarkChanged(bag.Get(), SysFrameworkLocal::CollectImportableProperties(experts, items, bag.Get()));
        return S_OK;
    });
    if (FAILED(completed) && !marksCleared) zr::trace::CallContained([&] { return bag->ClearChangedTags(); });
    // Memory exhaustion is no failure of this one bag: an export that could not complete every
    // bag it holds is not handed out as a success.
    if (completed == E_OUTOFMEMORY) ThrowIfFailed(E_OUTOFMEMORY);
}

}  // namespace

HRESULT SysFrameworkLocal::ExportConfiguration(const CzrSystemUrl& url, const NameList& experts,
                                               PropertyBagCollection* collection) {
    if (collection == nullptr) ThrowIfFailed(E_POINTER);
    const HRESULT searched =
        SearchForItemsAndProperties(url, experts, vqSysFilter_AllEqual, nullptr, collection);

    // The completion neither adds nor removes a bag, so the collection's own enumeration walks
    // it; the client then gets the enumeration back at its first bag.
    IvqSysEnumPropertyBag* bags = static_cast<IvqSysEnumPropertyBag*>(collection);
    bags->Reset();
    for (;;) {
        ContainedPtr<IvqSysPropertyBag> bag;  // may be an expert's own bag
        if (bags->Next(1, &bag, nullptr) != S_OK) break;
        CompleteForExport(*this, bag.Get());
    }
    RemoveFilteredItems(static_cast<IvqSysPropertyBagCollection*>(collection));
    bags->Reset();
    return searched;
}
