/*
 * Keeps raw bag pointers in a list, one reference per entry, and beside it an optional index that
 * speeds up the searches. Adding, removing and emptying change list and index together under the
 * collection lock and then set the enumeration position again, because an old position could point
 * at an erased entry. Searches pass the list, policy and index as one view to the matching
 * functions, while merges go on to the bag merge code. Work that may throw runs inside
 * ZRInterfaceCall, so public methods answer with an HRESULT.
 */
#include "property/PropertyBagCollection.h"

#include <vector>

#include "com/CzrBStr.h"
#include "property/BagMerge.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/ItemUriAccess.h"
#include "vqSysAttributeTags.h"

using zr::property::HeldBags;

using Guard = zr::kel::osdep::CriticalSectionGuard;

// The index is made here in every case; Create drops it again for a plain collection, while the
// list is still empty and nothing has been indexed.
PropertyBagCollection::PropertyBagCollection() : index_(new zr::property::HeldBagIndex()) {}

PropertyBagCollection::~PropertyBagCollection() {
    // The index is given list iterators, so it is emptied while the entries still exist and still
    // hold their pointers.
    if (index_ != nullptr) index_->Clear();
    for (IvqSysPropertyBag*& slot : bags_) destroy(&slot);
    bags_.clear();
}

CZRComObject<PropertyBagCollection>* PropertyBagCollection::Create(IUnknown* owner, bool indexed) {
    CZRComObject<PropertyBagCollection>* c = CreateComObjectOrThrow<PropertyBagCollection>();
    if (!indexed) c->index_.reset();
    // Enumeration runs over the collection's own list, not a copy, which is why each change of the
    // list must also reset m_iter.
    c->Init(owner, &c->bags_);
    return c;
}

// The view points at bags_ itself, so the caller must hold the lock for as long as it uses it. The
// policy is read once here: a policy set during a search takes effect with the next one.
HeldBags PropertyBagCollection::Held() {
    return HeldBags{&bags_, static_cast<vqSysExpertMatchingPolicy>(policy_.load(std::memory_order_relaxed)),
                    index_.get()};
}

// The order gives all or nothing. If push_back throws, nothing has changed; if the index throws,
// the new entry is taken off again. AddRef comes after both, so a failed append leaves the bag's
// reference count as it was.
void PropertyBagCollection::AppendLocked(IvqSysPropertyBag* bag, bool taken) {
    bags_.push_back(bag);
    if (index_ != nullptr) {
        try {
            index_->Appended(std::prev(bags_.end()));
        } catch (...) {
            bags_.pop_back();
            throw;
        }
    }
    if (!taken) bag->AddRef();
    m_iter = bags_.begin();
}

void PropertyBagCollection::Append(IvqSysPropertyBag* bag) {
    Guard guard(lock_);
    AppendLocked(bag);
}

// Compares pointers, not items: a different bag describing the same item is not found. One pointer
// may be held more than once, and then the first entry in list order is the one returned.
bool PropertyBagCollection::FindEntry(IvqSysPropertyBag* bag, PropertyBagList::iterator* entry) {
    if (index_ != nullptr) return index_->FirstEntryOf(bag, entry);
    for (auto it = bags_.begin(); it != bags_.end(); ++it) {
        if (*it == bag) {
            *entry = it;
            return true;
        }
    }
    return false;
}

HRESULT PropertyBagCollection::Next(ULONG count, IvqSysPropertyBag** bags, ULONG* fetched) {
    // Handing a bag out calls its AddRef, which may be another implementation's code.
    using Enumerator = CZRComEnumOnSTL<IvqSysEnumPropertyBag, &IID_IvqSysEnumPropertyBag, IvqSysPropertyBag*,
                                       PropertyBagCollection, PropertyBagList>;
    return ZRInterfaceCall([&] { return Enumerator::Next(count, bags, fetched); });
}

// The copy is indexed only if this collection is, and it starts with a new collection's default
// policy, not the one set here.
HRESULT PropertyBagCollection::Clone(IvqSysEnumPropertyBag** copy) {
    if (copy == nullptr) return E_POINTER;
    *copy = nullptr;
    return ZRInterfaceCall([&]() -> HRESULT {
        Guard guard(lock_);
        ComPtr<IvqSysEnumPropertyBag> clone;
        CZRComObject<PropertyBagCollection>* c = Create(nullptr, index_ != nullptr);
        // Takes over the reference from Create, so the half-filled copy is released if an Append
        // throws.
        clone.Attach(c);
        for (IvqSysPropertyBag* bag : bags_) c->Append(bag);
        *copy = clone.Detach();
        return S_OK;
    });
}

HRESULT PropertyBagCollection::FindPropertyBag(IvqSysPropertyBag* bag, BOOL* hasNewExpert,
                                               IvqSysPropertyBag** found) {
    if (bag == nullptr || found == nullptr) return E_POINTER;
    *found = nullptr;
    return ZRInterfaceCall([&]() -> HRESULT {
        Guard guard(lock_);
        IvqSysPropertyBag* match = nullptr;
        const HRESULT hr = zr::property::FindMatchingBag(Held(), bag, &match);
        if (FAILED(hr)) return hr;
        // Written only when a match was found; otherwise the caller's value stays untouched. A
        // negative failure code from the comparison also counts as TRUE.
        if (hasNewExpert != nullptr) {
            *hasNewExpert = zr::property::HasExpertMissingFrom(bag, match) != 0 ? TRUE : FALSE;
        }
        *found = ComAddRef(match);
        return hr;
    });
}

// Null stands for both "not found" and a failed search. The lock is released before returning, so
// the caller must make sure that the entry is not removed while it uses the pointer.
IvqSysPropertyBag* PropertyBagCollection::FindHeld(IvqSysPropertyBag* bag) {
    if (bag == nullptr) return nullptr;
    IvqSysPropertyBag* match = nullptr;
    const HRESULT hr = ZRInterfaceCall([&]() -> HRESULT {
        Guard guard(lock_);
        return zr::property::FindMatchingBag(Held(), bag, &match);
    });
    return SUCCEEDED(hr) ? match : nullptr;
}

bool PropertyBagCollection::Empty() {
    Guard guard(lock_);
    return bags_.empty();
}

void PropertyBagCollection::TakeHeld(std::vector<IvqSysPropertyBag*>* bags) {
    Guard guard(lock_);
    // The only step that can throw comes first, before the index or the list is touched, so every
    // reference has exactly one owner at any time.
    bags->assign(bags_.begin(), bags_.end());
    if (index_ != nullptr) index_->Clear();
    bags_.clear();  // the references go with the pointers
    m_iter = bags_.begin();
}

HRESULT PropertyBagCollection::FindPropertyBagForURI(const OLECHAR* itemURI, BOOL* partialMatch,
                                                     IvqSysPropertyBag** found) {
    if (itemURI == nullptr || partialMatch == nullptr || found == nullptr) return E_POINTER;
    *found = nullptr;
    return ZRInterfaceCall([&]() -> HRESULT {
        Guard guard(lock_);
        zr::property::ItemUriParts query;
        // Item names are asked for so that they pair with the experts, which lets one index serve
        // both arrays in the comparison below.
        HRESULT hr = zr::property::SplitItemUri(itemURI, &query, true);
        if (FAILED(hr)) return hr;
        for (IvqSysPropertyBag* bag : bags_) {
            CzrBStr text;
            hr = bag->GetStringProperty(vqSysAttrTag_ItemURI, &text);
            // A held bag whose URI cannot be read or split ends the search with that failure;
            // later bags are not tried.
            if (FAILED(hr)) return hr;
            zr::property::ItemUriParts held;
            hr = zr::property::SplitItemUri(text.get(), &held, true);
            if (FAILED(hr)) return hr;
            if (!zr::property::SameSystem(query, held)) continue;
            // Pairs of (expert, item name) of the query that the bag's URI holds, both ignoring
            // case.
            zr::kel::size_type count = 0;
            for (zr::kel::size_type i = 0; i < query.experts.size(); ++i) {
                for (zr::kel::size_type j = 0; j < held.experts.size(); ++j) {
                    if (query.experts[i] == held.experts[j] && query.items[i] == held.items[j]) {
                        ++count;
                        // Counts a query pair once even if the bag repeats it, so count never
                        // exceeds the number of query experts.
                        break;
                    }
                }
            }
            // The first bag sharing a pair wins, even if a later one shares more. With two query
            // pairs, one shared gives count 1 and a partial match; both shared give count 2 and
            // FALSE.
            if (count > 0) {
                *found = ComAddRef(bag);
                *partialMatch = count < query.experts.size() ? TRUE : FALSE;
                return S_OK;
            }
        }
        return vqSysErr_ItemNotFound;
    });
}

HRESULT PropertyBagCollection::AddPropertyBag(IvqSysPropertyBag* bag) {
    if (bag == nullptr) return E_POINTER;
    return ZRInterfaceCall([&]() -> HRESULT {
        Guard guard(lock_);
        IvqSysPropertyBag* match = nullptr;
        // Search and append run under one lock, so two threads cannot both add a bag for the same
        // item.
        if (SUCCEEDED(zr::property::FindMatchingBag(Held(), bag, &match))) return E_FAIL;
        // No bag of the same item, or the search could not read the given bag: append.
        AppendLocked(bag);
        return S_OK;
    });
}

// The lock is not held between the caller's FindHeld and this call, so the caller must rule out
// another thread adding the same item in between.
HRESULT PropertyBagCollection::AppendUnfound(IvqSysPropertyBag* bag) {
    if (bag == nullptr) return E_POINTER;
    return ZRInterfaceCall([&]() -> HRESULT {
        Guard guard(lock_);
        AppendLocked(bag, true);
        return S_OK;
    });
}

HRESULT PropertyBagCollection::MergePropertyBags(IvqSysPropertyBag* source, IvqSysPropertyBag* destination,
                                                 BOOL overwrite) {
    return MergePropertyBagsWithMode(
        source, destination, overwrite ? vqSysMergeOverwrite_Always : vqSysMergeOverwrite_Automatic, TRUE);
}

HRESULT PropertyBagCollection::RemovePropertyBag(IvqSysPropertyBag* bag) {
    if (bag == nullptr) return E_POINTER;
    return ZRInterfaceCall([&]() -> HRESULT {
        Guard guard(lock_);
        PropertyBagList::iterator entry;
        if (!FindEntry(bag, &entry)) return vqSysErr_ItemNotFound;
        // The index is told first, while the entry is valid and still holds its pointer: destroy
        // sets it to null and may release the last reference, after which `bag` must not be used.
        if (index_ != nullptr) index_->Erasing(entry);
        destroy(&*entry);
        bags_.erase(entry);
        m_iter = bags_.begin();
        return S_OK;
    });
}

HRESULT PropertyBagCollection::RemoveExpertsFromPropertyBag(IvqSysPropertyBag* bag, ULONG count,
                                                            const OLECHAR* const* expertNames,
                                                            BOOL* wouldRemoveAll) {
    if (bag == nullptr || expertNames == nullptr) return E_POINTER;
    if (wouldRemoveAll == nullptr) return E_POINTER;
    *wouldRemoveAll = FALSE;
    if (count == 0) return E_FAIL;
    return ZRInterfaceCall([&]() -> HRESULT {
        Guard guard(lock_);
        PropertyBagList::iterator entry;
        if (!FindEntry(bag, &entry)) return vqSysErr_ItemNotFound;
        // The entry stays in the collection whatever the result; S_FALSE is passed on to the
        // caller and also reported through the flag.
        const HRESULT hr = zr::property::RemoveExpertsFromBag(bag, count, expertNames);
        *wouldRemoveAll = hr == S_FALSE ? TRUE : FALSE;
        return hr;
    });
}

HRESULT PropertyBagCollection::SetExpertMatchingPolicy(vqSysExpertMatchingPolicy policy) {
    // A value outside the range leaves the current policy in force.
    if (policy < vqSysExpertMatching_AnySharedGuid || policy > vqSysExpertMatching_AllExpertsAgree) {
        return vqSysErr_InvalidMode;
    }
    // Relaxed order is enough because no other data is published together with this value.
    policy_.store(policy, std::memory_order_relaxed);
    return S_OK;
}

HRESULT PropertyBagCollection::FilterItemsAndProperties(vqSysFilterMode mode, IvqSysPropertyBag* filterBag,
                                                        IvqSysEnumPropertyBag** matches) {
    if (matches == nullptr) return E_POINTER;
    *matches = nullptr;
    // Checked up front because the comparator looks at the mode only when the template holds a
    // tag; an empty filter would let a bad mode through.
    if (mode < vqSysFilter_AllEqual || mode > vqSysFilter_AllPresent) return vqSysErr_InvalidMode;
    return ZRInterfaceCall([&]() -> HRESULT {
        // The bags as they are now, each kept alive for the walk; the matching itself runs
        // without the collection lock.
        std::vector<ComPtr<IvqSysPropertyBag>> bags;
        {
            Guard guard(lock_);
            bags.assign(bags_.begin(), bags_.end());
        }
        ComPtr<IvqSysEnumPropertyBag> result;
        // This collection is passed as the owner, so it stays alive as long as the result does.
        CZRComObject<PropertyBagCollection>* c = Create(Identity(), index_ != nullptr);
        result.Attach(c);
        bool any = false;
        for (const ComPtr<IvqSysPropertyBag>& bag : bags) {
            // A bag that fails to be read is left out just like one that does not match; the
            // filter goes on with the rest.
            if (zr::property::MatchBagAgainstTemplate(bag, mode, filterBag) != S_OK) continue;
            // Appended as they are: the filter keeps every matching bag, whether or not two of
            // them would count as one item under the new collection's policy.
            c->Append(bag);
            any = true;
        }
        // With no match the caller gets S_FALSE and a null pointer, and `result` releases the
        // empty collection.
        if (!any) return S_FALSE;
        *matches = result.Detach();
        return S_OK;
    });
}

HRESULT PropertyBagCollection::MergePropertyBagsWithMode(IvqSysPropertyBag* source,
                                                         IvqSysPropertyBag* destination,
                                                         vqSysMergeOverwriteMode mode, BOOL checkMember) {
    return Merge(source, destination, mode, checkMember);
}

HRESULT PropertyBagCollection::MergeIntoFound(IvqSysPropertyBag* source, IvqSysPropertyBag* destination) {
    return Merge(source, destination, vqSysMergeOverwrite_Automatic, FALSE);
}

HRESULT PropertyBagCollection::Merge(IvqSysPropertyBag* source, IvqSysPropertyBag* destination,
                                     vqSysMergeOverwriteMode mode, BOOL checkMember) {
    return ZRInterfaceCall([&]() -> HRESULT {
        // A bag of this module offers version 4 on its one interface pointer: it is not asked.
        ComPtr<IvqSysPropertyBag4> asked;
        IvqSysPropertyBag4* destination4 = nullptr;
        // For a bag of this module the pointer is used without an extra reference; for any other,
        // `asked` holds the queried reference until the merge has finished.
        if (CvqDynamicPropertyBag* own = CvqDynamicPropertyBag::FromInterface(destination)) {
            destination4 = own;
        } else {
            asked.Attach(ComQueryInterface<IvqSysPropertyBag4>(IID_IvqSysPropertyBag4, destination));
            destination4 = asked.Get();
        }
        if (source == nullptr || destination4 == nullptr) return E_POINTER;
        if (mode < vqSysMergeOverwrite_Always || mode > vqSysMergeOverwrite_Automatic)
            return vqSysErr_InvalidMode;
        Guard guard(lock_);
        PropertyBagList::iterator entry;
        // The lock taken above is kept through the merge, so a destination found here cannot be
        // removed from the collection before the merge ends.
        if (checkMember && !FindEntry(destination, &entry)) return vqSysErr_ItemNotFound;
        // An automatic mode is resolved inside the merge, under the bags' locks.
        return zr::property::MergeBags(source, destination4, mode, 0, nullptr, FALSE, TRUE);
    });
}
