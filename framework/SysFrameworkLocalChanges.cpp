// Creating items and persisting changed properties, each in two passes: every addressed
// expert is first asked which of the requested properties it accepts (its validated tags);
// the request goes on only when every requested tag was accepted by some expert, and then,
// unless the caller asked for validation alone, only the experts that accepted something are
// asked to create the item or to persist the changes. Every failure is thrown as a long.
//
// Texts: every expert writes its detailed result into an output of its own. A creation that
// fails in its first pass hands the caller the joined texts of that pass; otherwise, and for
// persisting, the caller receives the last text an expert gave, and every other is freed
// (see framework/ExpertDispatch.h).
//
// The experts' optional interfaces, their validated tags and the bags they create are expert
// code: an exception from one of them counts as that expert's answer E_UNEXPECTED, and the
// operation goes on, or ends, by the same rules as for any other answer of that expert.
#include <set>
#include <vector>

#include "framework/ExpertDispatch.h"
#include "framework/SysFrameworkLocal.h"
#include "property/BagMerge.h"
#include "property/CvqUriManager.h"
#include "trace/ContainedRelease.h"
#include "vqSysAttributeTags.h"

using Halden::CzrSystemUrl;
using zr::framework::CallerText;
using zr::framework::ExpertTagList;
using zr::framework::ExpertText;
using zr::framework::ForEachNamedExpert;
using zr::framework::JoinedText;
using zr::framework::NamedExpert;
using zr::framework::NamedExperts;
using zr::framework::OfferedInterface;
using zr::framework::Walk;
using zr::trace::ContainedPtr;

namespace {

using TagSet = std::set<vqSysAttributeTagID>;
using TagList = ExpertTagList::TagList;

// The tags of a client's enumerator, read one at a time until Next answers anything but S_OK.
std::vector<vqSysAttributeTagID> ReadTags(IvqSysEnumPropertyTag* tags) {
    std::vector<vqSysAttributeTagID> out;
    vqSysAttributeTagID tag = 0;
    while (tags->Next(1, &tag, nullptr) == S_OK) out.push_back(tag);
    return out;
}

// A creation's answer that abstains: the expert does not create items (E_NOTIMPL), or not
// this one (vqSysErr_CreateNotHandled). Every other answer takes part.
bool Abstains(HRESULT answer) {
    return answer == E_NOTIMPL || answer == vqSysErr_CreateNotHandled;
}

// The validation pass of a creation. An expert has validated when it answered S_OK with an
// enumerator (even an empty one). The total starts as E_NOTIMPL and takes the answer of each
// expert that validated no tag, unless that answer is E_NOTIMPL or S_FALSE. The texts are
// joined by the general rule, except that the first taking-part answer after abstaining ones
// clears what they wrote, and an abstaining answer after a taking-part total adds nothing.
struct CreationValidation {
    HRESULT total = E_NOTIMPL;
    bool anyValidated = false;
    TagSet validated;
    JoinedText joined;

    // Whether the expert is excluded from the creation (it validated no tag). The tags are
    // read when the answer is S_OK; an enumerator that throws makes the answer E_UNEXPECTED.
    bool Take(HRESULT answer, ExpertTagList& tags, const OLECHAR* text) {
        TagList read;
        if (answer == S_OK) answer = tags.Read(answer, read);
        if (answer == S_OK && tags.Given()) {
            anyValidated = true;
            validated.insert(read.begin(), read.end());
        }
        const size_t counted = read.size();
        if (Abstains(total) && !Abstains(answer)) joined.Clear();
        if (Abstains(total) || !Abstains(answer)) joined.AppendNonEmpty(text);
        if (counted != 0) return false;
        if (answer != E_NOTIMPL && answer != S_FALSE) total = answer;
        return true;
    }

    // What a creation that no expert validated fails with: the total when it is a failure;
    // a total that is not (an excluded expert answered S_OK without an enumerator) must not
    // reach the caller as a success with nothing created.
    HRESULT NothingValidated() const { return FAILED(total) ? total : vqSysErr_NoChangesToApply; }
};

// The validation pass of persisting changes: any success means some expert accepted; a
// failure other than E_NOTIMPL ends the operation at once. Only an S_OK with an enumerator
// contributes tags; an enumerator that throws makes the answer E_UNEXPECTED.
struct ChangeValidation {
    bool accepted = false;
    TagSet validated;

    // Whether the expert is excluded from persisting (it validated no tag).
    bool Take(HRESULT answer, ExpertTagList& tags) {
        TagList read;
        if (answer == S_OK) answer = tags.Read(answer, read);
        if (SUCCEEDED(answer)) {
            accepted = true;
        } else if (answer != E_NOTIMPL) {
            throw static_cast<long>(answer);
        }
        validated.insert(read.begin(), read.end());
        return read.empty();
    }
};

// A vendor or a model is accepted as a pair: an expert that accepts its name or its number
// accepts both.
void PairVendorAndModel(TagSet& validated) {
    const vqSysAttributeTagID pairs[][2] = {{vqSysAttrTag_VendorName, vqSysAttrTag_VendorNumber},
                                            {vqSysAttrTag_ModelName, vqSysAttrTag_ModelNumber}};
    for (const auto& pair : pairs) {
        if (validated.count(pair[0]) != 0 || validated.count(pair[1]) != 0) {
            validated.insert(pair[0]);
            validated.insert(pair[1]);
        }
    }
}

}  // namespace

// The experts are the loaded ones (restricted to the named ones when the URI names any); the
// item names of the URI play no part. The requested tags are `tags`, or every property of
// the bag when `tags` is null. *resultsBag is read: a bag the caller left there receives the
// created item's properties by merging; otherwise it receives the first creating expert's bag
// (itself or a copy), into which the later ones are merged.
HRESULT SysFrameworkLocal::CreateNewItem(const CzrSystemUrl& url, const NameList& experts,
                                         IvqSysPropertyBag* bag, IvqSysEnumPropertyTag* tags,
                                         BOOL validateOnly, OLECHAR** detailedResult,
                                         IvqSysPropertyBag** resultsBag) {
    CallerText caller(detailedResult);
    if (bag == nullptr) ThrowIfFailed(E_POINTER);
    ComPtr<IvqSysEnumPropertyTag> all;
    ThrowIfFailed(bag->EnumProperties(&all));
    if (all.Get() == nullptr) ThrowIfFailed(E_INVALIDARG);  // an empty bag
    const std::vector<vqSysAttributeTagID> requested = ReadTags(tags != nullptr ? tags : all.Get());
    const ExpertManager::RecordList records = ExpertManager::GetLoadedExperts(experts);

    // Validation.
    CreationValidation validation;
    std::vector<bool> excluded(records.size(), false);
    for (zr::kel::size_type i = 0; i < records.size(); ++i) {
        const ContainedPtr<IvqSysExpertCreateDelete> expert =
            OfferedInterface<IvqSysExpertCreateDelete>(records[i], IID_IvqSysExpertCreateDelete);
        ExpertText text;
        ExpertTagList validated;
        const HRESULT answer =
            expert ? ValidateCreateNewProperties(records[i], expert.Get(), bag, &text, validated.Output())
                   : E_NOTIMPL;
        excluded[i] = validation.Take(answer, validated, text.get());
    }
    auto refuse = [&](HRESULT failure) {
        if (!validation.joined.Empty()) caller.Set(validation.joined.Text());
        throw static_cast<long>(failure);
    };
    if (!validation.anyValidated) refuse(validation.NothingValidated());
    if (validation.validated.empty()) refuse(vqSysErr_NoChangesToApply);
    PairVendorAndModel(validation.validated);
    for (const vqSysAttributeTagID tag : requested) {
        if (validation.validated.count(tag) == 0) refuse(vqSysErr_PropertyNotAccepted);
    }
    if (validateOnly) {
        if (resultsBag != nullptr) *resultsBag = nullptr;
        return S_OK;
    }

    // Creation, by the experts that validated something. Nothing is undone after a failure:
    // what earlier experts created stays, and so does a results bag already handed out.
    if (resultsBag == nullptr) ThrowIfFailed(E_POINTER);
    for (zr::kel::size_type i = 0; i < records.size(); ++i) {
        if (excluded[i]) continue;
        PluginData* record = records[i];
        const ContainedPtr<IvqSysExpertCreateDelete> expert =
            OfferedInterface<IvqSysExpertCreateDelete>(record, IID_IvqSysExpertCreateDelete);
        if (!expert) ThrowIfFailed(E_NOINTERFACE);  // it validated a moment ago
        ExpertText text;
        ContainedPtr<IvqSysPropertyBag> created;
        const HRESULT answer = CreateNewItem(record, expert.Get(), bag, caller.ExpertOutput(text), &created);
        caller.ReplaceIfGiven(text);
        ThrowIfFailed(answer);
        // A success without a new bag leaves nothing to check or merge.
        if (!created) continue;
        // The new bag is the expert's object: an exception from it fails the creation with
        // E_UNEXPECTED, as one from the expert's CreateNewItem would.
        ThrowIfFailed(zr::trace::RunContained([&] {
            ThrowIfFailed(ValidateExpertBag(record, created.Get()));
            if (*resultsBag == nullptr) {
                *resultsBag = AsPropertyBag4(created.Get());
                return CvqUriManager::UpdateItemUri(url, *resultsBag);
            }
            return zr::property::MergeBags(created.Get(), *resultsBag,
                                           zr::property::SelectAutoOverwriteMode(created.Get(), *resultsBag),
                                           0, nullptr, FALSE, TRUE);
        }));
    }
    return S_OK;
}

// Exactly the named experts, each about its own item name. An expert without IvqSysExpert2
// takes no part. Each persisting expert goes through IvqSysExpertImportExport when it offers
// it and does not answer E_NOTIMPL there, else through IvqSysExpert2. *requiresRestart is only
// ever set here, when an expert's restart flag comes back set.
HRESULT SysFrameworkLocal::PersistPropertyChanges(const CzrSystemUrl&, NameList experts, NameList items,
                                                  IvqSysPropertyBag2* bag, BOOL validateOnly, BOOL /*flag2*/,
                                                  BOOL* requiresRestart, OLECHAR** detailedResult) {
    CallerText caller(detailedResult);
    if (bag == nullptr) ThrowIfFailed(E_POINTER);
    const NamedExperts named(experts, items);

    // Validation.
    ChangeValidation validation;
    std::vector<bool> excluded(named.size(), true);
    ForEachNamedExpert<IvqSysExpert2>(
        named, IID_IvqSysExpert2, [&](const NamedExpert& e, IvqSysExpert2* expert) {
            if (expert == nullptr) return Walk::Next;
            ExpertText text;
            ExpertTagList validated;
            const HRESULT answer = ValidatePropertyChanges(e.record, expert, e.itemName, bag,
                                                           validated.Output(), caller.ExpertOutput(text));
            caller.ReplaceIfGiven(text);
            excluded[e.index] = validation.Take(answer, validated);
            return Walk::Next;
        });
    if (!validation.accepted) ThrowIfFailed(E_NOTIMPL);
    if (validation.validated.empty()) ThrowIfFailed(vqSysErr_NoChangesToApply);
    ComPtr<IvqSysEnumPropertyTag> changed;
    ThrowIfFailed(bag->EnumChangedTags(&changed));
    if (changed.Get() != nullptr) {
        for (const vqSysAttributeTagID tag : ReadTags(changed.Get())) {
            if (validation.validated.count(tag) == 0) ThrowIfFailed(vqSysErr_PropertyNotAccepted);
        }
    }
    if (validateOnly) return S_OK;

    // Persisting, by the experts that validated something. A failure ends the operation;
    // what the experts before it persisted stays.
    ForEachNamedExpert<IvqSysExpertImportExport>(
        named, IID_IvqSysExpertImportExport, [&](const NamedExpert& e, IvqSysExpertImportExport* expert) {
            if (excluded[e.index]) return Walk::Next;
            BOOL restart = FALSE;
            HRESULT answer = E_NOTIMPL;
            if (expert != nullptr) {
                ExpertText text;
                answer = PersistPropertyChanges2(e.record, expert, e.itemName, bag, &restart,
                                                 caller.ExpertOutput(text));
                if (answer != E_NOTIMPL) caller.ReplaceIfGiven(text);
            }
            if (answer == E_NOTIMPL) {
                const ContainedPtr<IvqSysExpert2> expert2 =
                    OfferedInterface<IvqSysExpert2>(e.record, IID_IvqSysExpert2);
                if (expert2)
                    answer = PersistPropertyChanges(e.record, expert2.Get(), e.itemName, bag, &restart);
            }
            ThrowIfFailed(answer);
            if (restart && requiresRestart != nullptr) *requiresRestart = TRUE;
            return Walk::Next;
        });
    return S_OK;
}
