/*
 * Turns each client call into one operation of an implementation object: the arguments are
 * checked, Parse splits the item URI into a Request, GetImplementation picks the implementation by
 * the URL's kind, and the operation's answer goes back to the client. Initialize comes first,
 * since it creates the local implementation and the default experts that Parse falls back on.
 * Parse and GetImplementation report failure by throwing, so their callers run them inside
 * ZRInterfaceCall. Answers are built in local holders or lists and reach the client's pointer
 * late, so a failed search leaves nothing half made. The URI cache, the notification registration
 * and the user options each have a lock of their own.
 */
#include "framework/SysFramework.h"

#include <memory>

#include "com/CvqSysEnumSTL.h"
#include "com/CzrBStr.h"
#include "experts/ExpertManager.h"
#include "experts/NotifyManager.h"
#include "framework/SysFrameworkLocal.h"
#include "kel/Tokenizer.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/CvqSerializeHelper.h"
#include "property/CvqUriManager.h"
#include "property/PropertyBagCollection.h"
#include "trace/ContainedRelease.h"
#include "vqSysAttributeTags.h"

using zr::kel::WideString;

namespace {

using Guard = zr::kel::osdep::CriticalSectionGuard;

using CvqSysEnumExpertInfoSTL =
    CvqSysEnumInterfacesSTL<IvqSysEnumExpertInfo, &IID_IvqSysEnumExpertInfo, IvqSysExpertInfo>;
using CvqSysEnumImportResultsSTL =
    CvqSysEnumInterfacesSTL<IvqSysEnumImportResult, &IID_IvqSysEnumImportResult, IvqSysImportResult>;

// A new length-prefixed copy of a text into an output; false when it cannot be made.
bool CopyOut(const WideString& text, OLECHAR** out) {
    *out = ZRSysAllocStringLen(text.c_str(), text.length());
    // A null output is the sign of failure; the callers turn it into E_OUTOFMEMORY.
    return *out != nullptr;
}

// Walks an enumerator one tag at a time for `tag`; stops at the first equal tag or at the
// first answer other than S_OK.
bool HasTag(IvqSysEnumPropertyTag* tags, vqSysAttributeTagID tag) {
    // A missing enumerator counts as one that holds no tags.
    if (tags == nullptr) return false;
    // The same enumerator is searched several times in a row, and an earlier search may have
    // stopped anywhere in it.
    tags->Reset();
    vqSysAttributeTagID t = 0;
    while (tags->Next(1, &t, nullptr) == S_OK) {
        if (t == tag) return true;
    }
    return false;
}

// The explanation is optional: a client that passed no pointer still gets the error code, which
// the caller returns separately.
void SetDetail(OLECHAR** detailedResult, const char16_t* text) {
    if (detailedResult != nullptr) *detailedResult = ZRSysAllocString(text);
}

// Clears the changed marks of a bag handed to the client, without a reference of its own: the
// caller holds the bag. A bag of this module is cleared directly; any other is asked for the
// interface that clears. The bag may be an expert's own object, whose methods are the expert's
// code: an exception from them leaves its marks as they are and is reported, and the answer
// goes out.
void ClearChangedMarks(IvqSysPropertyBag* bag) noexcept {
    // The function is noexcept, so an exception that got past this block would end the process.
    try {
        // FromInterface answers null for a bag that is not of this module; such a bag takes the
        // interface road below.
        if (CvqDynamicPropertyBag* own = CvqDynamicPropertyBag::FromInterface(bag)) {
            own->ClearChangedTags();
            return;
        }
        zr::trace::ContainedPtr<IvqSysPropertyBag2> bag2;
        bag2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, bag));
        // A bag that does not offer the second interface has no way to be cleared from here and is
        // left as it is.
        if (bag2.Get() != nullptr) bag2->ClearChangedTags();
    } catch (...) {
        zr::trace::ReportContainedException();
    }
}

}  // namespace

// --- construction and destruction ---

void SysFramework::Initialize(int createLocal, vqSysFilterMode mode, const WCHAR* expertNames) {
    // Modes 1 to 3 are accepted; 0 or 4, for instance, throws here, before the object has been
    // changed.
    if (mode < 1 || mode > 3) ThrowIfFailed(vqSysErr_InvalidMode);
    NameList names;
    if (expertNames != nullptr && expertNames[0] != 0) {
        // The names come as one text separated by commas, so "A,B" becomes the two names A and B.
        // A null or empty text skips this and leaves the list empty.
        zr::kel::Tokenizer<WideString> tokens(WideString(expertNames), WideString(u","), false);
        NameList split(tokens);
        names.swap(split);
    }
    // Without this step a fresh object has no implementation, and GetImplementation throws
    // E_NOTIMPL for local URLs.
    if (createLocal != 0) {
        // The new implementation is made before the old one is deleted, so an exception while
        // making it leaves the object with the one it had.
        IvqSysFrameworkImplBase* local = zr::framework::CreateLocalImplementation(this, mode, names);
        delete implementation_;
        implementation_ = local;
    }
    // The list is worked out once, here. In mode 3 it depends on the experts known at this moment;
    // one that appears later is not added to it.
    NameList defaults = zr::framework::DefaultExpertList(mode, names);
    defaultExperts_.swap(defaults);
}

// The order matters: the callback is removed first, while the rest of the object is still whole,
// then the cached bags are released, and the implementation goes last.
SysFramework::~SysFramework() {
    if (notifyManager_ != nullptr) {
        notifyManager_->UninstallNotificationCallback(this);
        NotifyManagerBase* manager = notifyManager_;
        notifyManager_ = nullptr;
        manager->Release();
    }
    // Each cached bag carries a reference taken by BeginCachingPropertyBagUriData, which would be
    // lost with the map if it were not given back here.
    EmptyUriDataCache();
    delete implementation_;
    implementation_ = nullptr;
}

// --- the common front ---

void SysFramework::Parse(const WCHAR* itemURI, Names names, bool defaults, Request& request) const {
    // A null URI is treated as an empty one, so clients may leave it out and the parser decides
    // what an empty text means.
    const WideString text(itemURI != nullptr ? itemURI : u"");
    // A parse failure is thrown, not returned, so code after a call to Parse can rely on a
    // complete request. With ExpertsOnly the parser gets no item list and request.items stays
    // empty.
    ThrowIfFailed(CvqUriManager::ParseUri(text, request.url, request.experts,
                                          names == Names::WithItems ? &request.items : nullptr, false));
    // The defaults step in only when the URI names no expert; names given in the URI are never
    // mixed with them. The list is copied first because the swap would otherwise empty the
    // object's own.
    if (defaults && request.experts.empty()) {
        NameList copy(defaultExperts_);
        request.experts.swap(copy);
    }
}

// The pointer returned stays the property of this object and must not be deleted by the caller.
// Failure is thrown, so callers use the result without a null check.
IvqSysFrameworkImplBase* SysFramework::GetImplementation(const Halden::CzrSystemUrl& url) const {
    switch (url.GetKind()) {
        case Halden::CzrSystemUrl::k_KindLocal:
            // This is the state before Initialize has been called with createLocal set.
            if (implementation_ == nullptr) ThrowIfFailed(E_NOTIMPL);
            return implementation_;
        case Halden::CzrSystemUrl::k_KindRemote:
        case Halden::CzrSystemUrl::k_KindFile:
            // Remote and file targets are recognised as valid kinds but have no implementation,
            // hence a different error from the one for an unknown kind.
            ThrowIfFailed(E_NOTIMPL);
            break;
        default:
            ThrowIfFailed(vqSysErr_InvalidItemUri);
    }
    // The cases above return or throw, so this only gives the function a value on its last path.
    return nullptr;
}

// The shared start of three calls that end in an error whatever they are given. Default experts
// are not filled in, because the check below refuses any request that has experts. The request is
// handed back so that the caller can choose its error by the URL's kind.
HRESULT SysFramework::NeverSucceedsFront(const WCHAR* itemURI, Request& request) const {
    Parse(itemURI, Names::ExpertsOnly, false, request);
    return request.experts.empty() ? S_OK : vqSysErr_InvalidItemUri;
}

// --- searches, item properties and caching: their roads are built with the search ---

HRESULT SysFramework::SearchForItemsAndProperties(const WCHAR* itemURI, IvqSysEnumPropertyBag** results) {
    IvqSysFramework9* self = this;
    // The plain search is the filtered one without a filter bag, so both clear the changed marks
    // and rewind the enumeration in the same way.
    return self->SearchForItemsAndPropertiesFiltered(itemURI, vqSysFilter_AllEqual, nullptr, results);
}

HRESULT SysFramework::SearchForItemsAndPropertiesFiltered(const WCHAR* itemURI, vqSysFilterMode mode,
                                                          IvqSysPropertyBag* filterBag,
                                                          IvqSysEnumPropertyBag** results) {
    if (results == nullptr) return E_POINTER;
    *results = nullptr;
    return ZRInterfaceCall([&]() -> HRESULT {
        Request request;
        // Default experts are allowed here: a URI without expert names searches the configured
        // ones.
        Parse(itemURI, Names::ExpertsOnly, true, request);
        ComPtr<IvqSysEnumPropertyBag> holder;
        CZRComObject<PropertyBagCollection>* collection =
            PropertyBagCollection::Create(static_cast<IvqSysFramework9*>(this));
        // The holder takes over the reference that Create gave, so an early return or an exception
        // releases the collection with the bags in it. The raw pointer is kept beside it because
        // the implementation fills the class, not the interface.
        holder.Attach(static_cast<IvqSysEnumPropertyBag*>(collection));
        const HRESULT hr =
            GetImplementation(request.url)
                ->SearchForItemsAndProperties(request.url, request.experts, mode, filterBag, collection);
        if (hr != S_OK) return hr;  // S_FALSE: nothing found, no enumerator
        // The bags leave without changed marks; the client gets the enumeration at its start.
        // Nobody else reaches the answer yet.
        collection->VisitHeld(ClearChangedMarks);
        holder->Reset();
        *results = holder.Detach();
        return S_OK;
    });
}

HRESULT SysFramework::SearchForItemNames(const WCHAR* itemURI, IvqSysEnumStringList** itemURIs) {
    if (itemURIs == nullptr) return E_POINTER;
    *itemURIs = nullptr;
    return ZRInterfaceCall([&]() -> HRESULT {
        Request request;
        Parse(itemURI, Names::ExpertsOnly, true, request);
        IvqSysFrameworkImplBase* impl = GetImplementation(request.url);
        // The list holds plain strings, so a smart pointer is enough to clean up when the search
        // throws or finds nothing; the lists of interface pointers further down need more care.
        std::unique_ptr<zr::framework::ItemUriList> list(new zr::framework::ItemUriList());
        const HRESULT hr = impl->SearchForItemNames(request.url, request.experts, *list);
        // S_FALSE leaves here too, so the client gets an enumerator only with S_OK.
        if (hr != S_OK) return hr;
        *itemURIs = CvqSysEnumItemNamesSTL::Create(list.release());  // takes the list over
        return S_OK;
    });
}

HRESULT SysFramework::GetPropertiesOfItem(const WCHAR* itemURI, IvqSysPropertyBag** bag) {
    if (bag == nullptr) return E_POINTER;
    *bag = nullptr;
    return ZRInterfaceCall([&]() -> HRESULT {
        Request request;
        // An operation on one item takes its experts from the URI alone; defaults would not pair
        // up with the item names, which are matched to experts by position.
        Parse(itemURI, Names::WithItems, false, request);
        if (request.items.empty()) return vqSysErr_InvalidItemUri;
        zr::trace::ContainedPtr<IvqSysPropertyBag> result;  // may be an expert's own object
        HRESULT hr = GetImplementation(request.url)
                         ->GetPropertiesOfItem(request.url, request.experts, request.items, &result);
        if (FAILED(hr)) return hr;
        // A success code without a bag is turned into an error, so the client can use the bag
        // whenever the call succeeds.
        if (result.Get() == nullptr) return vqSysErr_ItemNotFound;
        // The bag is handed out only when complete; on a failure here it is released.
        hr = CvqUriManager::UpdateItemUri(request.url, result.Get());
        if (FAILED(hr)) return hr;
        // Clearing comes after the URI update, so that a mark left by that update goes as well and
        // the client starts with an unchanged bag.
        ClearChangedMarks(result.Get());
        *bag = result.Detach();
        return S_OK;
    });
}

HRESULT SysFramework::EnumSystemExperts(const WCHAR* itemURI, IvqSysEnumExpertInfo** experts) {
    if (experts == nullptr) return E_POINTER;
    *experts = nullptr;
    return ZRInterfaceCall([&]() -> HRESULT {
        Request request;
        Parse(itemURI, Names::ExpertsOnly, true, request);
        IvqSysFrameworkImplBase* impl = GetImplementation(request.url);
        // A raw pointer, because deleting the list alone would not release the interface pointers
        // in it. Until the enumerator takes it over, each way out has to release the elements
        // first and then delete the list.
        auto* list = new zr::framework::ExpertInfoList();
        HRESULT hr;
        try {
            hr = impl->EnumSystemExperts(request.url, request.experts, *list);
        } catch (...) {
            // The implementation may have added some records before it threw; those references are
            // given back here.
            zr::com::InterfaceElementPolicy<IvqSysExpertInfo>::release(*list);
            delete list;
            throw;
        }
        // S_FALSE counts as no answer as well: records already in the list are released and the
        // client's pointer stays null.
        if (hr != S_OK) {
            zr::com::InterfaceElementPolicy<IvqSysExpertInfo>::release(*list);
            delete list;
            return hr;
        }
        *experts = CvqSysEnumExpertInfoSTL::Create(list);  // takes the list over
        return S_OK;
    });
}

HRESULT SysFramework::PopulateOrRefreshProperties(IvqSysPropertyBag* bag, ULONG numTags,
                                                  const vqSysAttributeTagID* tags,
                                                  BOOL allowAsyncNotification) {
    if (tags == nullptr || bag == nullptr) return E_POINTER;
    // An empty tag list is refused rather than read as a request for all properties.
    if (numTags == 0) return E_FAIL;
    // The item URI and the driver slots' count and expert names are the framework's own.
    for (ULONG i = 0; i < numTags; ++i) {
        // The mask drops the low twelve bits, so tags that differ only there compare as equal:
        // 0x12345ABC and 0x12345001 both become 0x12345000.
        const vqSysAttributeTagID group = tags[i] & 0xFFFFF000u;
        if (group == vqSysAttrTag_ItemURI || group == vqSysAttrTag_NumberOfDrivers ||
            group == vqSysAttrTag_DriverExpertName0) {
            // One protected tag refuses the whole request, before an expert has changed anything
            // in the bag.
            return E_FAIL;
        }
    }
    // Nobody would hear an asynchronous answer.
    if (!callbackRegistered_.load(std::memory_order_acquire)) allowAsyncNotification = FALSE;
    return ZRInterfaceCall([&]() -> HRESULT {
        // The record is counted, and this copy keeps it alive after the lock is let go, even if
        // another thread ends the caching while the refresh is running.
        zr::kel::SmartPtr<CachedItemUriData> record;
        {
            Guard guard(cacheLock_);
            auto it = uriDataCache_.find(bag);
            if (it != uriDataCache_.end()) record = it->second;
        }
        if (record) {
            // A cached bag saves reading and parsing its URI on each refresh. The URI used is the
            // one the bag had when caching began.
            return GetImplementation(record->m_systemUrl)
                ->PopulateOrRefreshProperties(record.get(), bag, numTags, tags, allowAsyncNotification);
        }
        CzrBStr uri;
        // For a bag that is not cached the address is read from the bag, so a bag without an item
        // URI cannot be refreshed.
        const HRESULT hr = bag->GetStringProperty(vqSysAttrTag_ItemURI, &uri);
        if (FAILED(hr)) return hr;
        Request request;
        Parse(uri.get(), Names::WithItems, false, request);
        return GetImplementation(request.url)
            ->PopulateOrRefreshProperties(request.url, request.experts, request.items, bag, numTags, tags,
                                          allowAsyncNotification);
    });
}

HRESULT SysFramework::BeginCachingPropertyBagUriData(IvqSysPropertyBag* bag) {
    if (bag == nullptr) return E_POINTER;
    return ZRInterfaceCall([&]() -> HRESULT {
        CzrBStr uri;
        HRESULT hr = bag->GetStringProperty(vqSysAttrTag_ItemURI, &uri);
        if (FAILED(hr)) return hr;
        // The record is completed before the lock is taken, so other threads wait only for the map
        // and never for the parsing or for the bag's own code.
        zr::kel::SmartPtr<CachedItemUriData> record(new CachedItemUriData());
        hr = CvqUriManager::ParseUri(WideString(uri.get() != nullptr ? uri.get() : u""), record->m_systemUrl,
                                     record->m_expertNames, &record->m_itemNames, false);
        if (FAILED(hr)) return hr;
        // Only local items are cached; a bag of another target is refused and goes on being parsed
        // at each refresh.
        if (record->m_systemUrl.GetKind() != Halden::CzrSystemUrl::k_KindLocal) return E_INVALIDARG;
        Guard guard(cacheLock_);
        if (uriDataCache_.find(bag) != uriDataCache_.end()) return S_FALSE;  // the first record stays
        uriDataCache_.emplace(bag, record);
        // The key is the bag's address. The reference keeps the bag alive while it is in the map,
        // so a new bag cannot appear at the same address and meet an old record. It is taken after
        // the insertion, so a failed insertion leaves no extra reference.
        bag->AddRef();
        return S_OK;
    });
}

HRESULT SysFramework::EndCachingPropertyBagUriData(IvqSysPropertyBag* bag) {
    if (bag == nullptr) return E_POINTER;
    zr::kel::SmartPtr<CachedItemUriData> record;  // a refresh in progress may still hold it
    {
        Guard guard(cacheLock_);
        auto it = uriDataCache_.find(bag);
        // Ending the caching of a bag that is not in the map does no harm and releases nothing,
        // since no reference was taken for it.
        if (it == uriDataCache_.end()) return S_FALSE;
        record = it->second;
        uriDataCache_.erase(it);
    }
    // Gives back the reference taken when caching began. It happens outside the lock because it
    // may be the last one, and destroying the bag can run code that calls back into this object.
    bag->Release();
    return S_OK;
}

void SysFramework::EmptyUriDataCache() {
    std::map<IvqSysPropertyBag*, zr::kel::SmartPtr<CachedItemUriData>> entries;
    {
        Guard guard(cacheLock_);
        // The swap empties the map in one step under the lock, and the entries then belong to this
        // call alone, so the bags can be released without holding the lock.
        entries.swap(uriDataCache_);
    }
    for (auto& entry : entries) entry.first->Release();
}

// --- notification registration ---

HRESULT SysFramework::RegisterNotificationCallback(const WCHAR* target, IvqSysNotificationHandler* handler,
                                                   void* userContext) {
    // Held for the whole call, including the manager's install and uninstall, so that a
    // registration and a removal on two threads cannot mix.
    Guard guard(registrationLock_);
    const HRESULT result = ZRInterfaceCall([&]() -> HRESULT {
        // One callback at a time: a client that wants another handler must first remove the
        // present one by passing null.
        if (notifyManager_ != nullptr && handler != nullptr) return vqSysErr_CallbackAlreadyRegistered;
        // Removing a callback that was never registered succeeds, and the target is not even
        // parsed.
        if (notifyManager_ == nullptr && handler == nullptr) return S_OK;
        Request request;
        // This applies to a removal as well: a target that cannot be parsed throws here, and the
        // registered callback stays in force.
        Parse(target, Names::ExpertsOnly, false, request);
        if (handler == nullptr) {
            // The manager is let go whatever this answers; the client learns the answer, but the
            // registration is over either way.
            const HRESULT hr = notifyManager_->UninstallNotificationCallback(this);
            NotifyManagerBase* manager = notifyManager_;
            notifyManager_ = nullptr;
            manager->Release();
            return hr;
        }
        HRESULT hr = S_OK;
        // A failure thrown as a long is caught here and not left to the outer call, because the
        // manager may already be held and has to be released below.
        try {
            IvqSysFrameworkImplBase* impl = GetImplementation(request.url);
            NotifyManagerBase* manager = nullptr;
            hr = impl->RegisterNotificationCallback(request.url, &manager);
            // The implementation's reference passes to the member even when the call failed, so
            // the one cleanup below covers both a failed call and a failed installation.
            notifyManager_ = manager;
            if (SUCCEEDED(hr) && notifyManager_ != nullptr) {
                hr = notifyManager_->InstallNotificationCallback(this, target, handler, userContext);
            } else if (SUCCEEDED(hr)) {
                // Success without a manager would leave the client believing it is registered, so
                // it becomes a failure.
                hr = E_FAIL;
            }
        } catch (long thrown) {
            hr = static_cast<HRESULT>(thrown);
        }
        // A manager is kept only together with an installed callback. The destructor and the
        // checks at the top rely on this: a manager that is present means a callback to remove.
        if (FAILED(hr) && notifyManager_ != nullptr) {
            NotifyManagerBase* manager = notifyManager_;
            notifyManager_ = nullptr;
            manager->Release();
        }
        return hr;
    });
    // The flag follows the pointer, so success, failure and removal need no separate handling.
    // PopulateOrRefreshProperties reads it without the registration lock, which is why it is
    // atomic.
    callbackRegistered_.store(notifyManager_ != nullptr, std::memory_order_release);
    return result;
}

// --- simple methods ---

HRESULT SysFramework::CreateFilterBag(IvqSysPropertyBag** bag) {
    if (bag == nullptr) return E_POINTER;
    *bag = nullptr;
    return ZRInterfaceCall([&] {
        *bag = CvqDynamicPropertyBag::Create();
        return S_OK;
    });
}

HRESULT SysFramework::SetRemoteTimeout(const WCHAR* itemURI, ULONG) {
    return ZRInterfaceCall([&]() -> HRESULT {
        Request request;
        const HRESULT hr = NeverSucceedsFront(itemURI, request);
        if (FAILED(hr)) return hr;
        // No target succeeds: a remote one is a fitting address for this call but gets E_NOTIMPL,
        // and the other kinds are reported as wrong addresses.
        return request.url.GetKind() == Halden::CzrSystemUrl::k_KindRemote ? E_NOTIMPL : vqSysErr_InvalidItemUri;
    });
}

HRESULT SysFramework::AbortRemoteCalls(const WCHAR* itemURI, BOOL flag) {
    return ZRInterfaceCall([&]() -> HRESULT {
        Request request;
        const HRESULT hr = NeverSucceedsFront(itemURI, request);
        if (FAILED(hr)) return hr;
        // For a local target the flag decides the error: zero makes the address invalid, while a
        // nonzero flag falls through to E_NOTIMPL.
        if (request.url.GetKind() == Halden::CzrSystemUrl::k_KindLocal && flag == 0) return vqSysErr_InvalidItemUri;
        return E_NOTIMPL;
    });
}

HRESULT SysFramework::RestartComplete(const WCHAR* itemURI) {
    return ZRInterfaceCall([&]() -> HRESULT {
        Request request;
        const HRESULT hr = NeverSucceedsFront(itemURI, request);
        if (FAILED(hr)) return hr;
        // The local target is the wrong address for this call, the other way round from
        // SetRemoteTimeout with a remote one.
        return request.url.GetKind() == Halden::CzrSystemUrl::k_KindLocal ? vqSysErr_InvalidItemUri : E_NOTIMPL;
    });
}

HRESULT SysFramework::SetPreferredLocale(vqSysLocale locale) {
    // The call carries no URI, so the kind of a default-built URL chooses the implementation.
    return ZRInterfaceCall([&] { return GetImplementation(Halden::CzrSystemUrl())->SetPreferredLocale(locale); });
}

HRESULT SysFramework::Login(const WCHAR* itemURI, const WCHAR* text1, const WCHAR* text2) {
    return ZRInterfaceCall([&]() -> HRESULT {
        Request request;
        Parse(itemURI, Names::ExpertsOnly, false, request);
        // A login concerns a whole system, so a URI that names experts is refused. For the same
        // reason the parse above does not fill in the defaults, which would trip this check.
        if (!request.experts.empty()) return vqSysErr_InvalidItemUri;
        return GetImplementation(request.url)->Login(request.url, text1, text2);
    });
}

HRESULT SysFramework::AllowRemoteRpcCalls(BOOL) { return E_NOTIMPL; }
HRESULT SysFramework::CacheTargetURIMapping(const WCHAR*, const WCHAR*) { return E_NOTIMPL; }
HRESULT SysFramework::RemoveTargetURIMapping(const WCHAR*) { return E_NOTIMPL; }

HRESULT SysFramework::DeserializeExpertInfoFromXml(const WCHAR* xml, IvqSysExpertInfo** info) {
    // The arguments are still checked and the output nulled, so a client that ignores the error
    // does not read a stale pointer.
    if (xml == nullptr || info == nullptr) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

HRESULT SysFramework::DeserializePropertyBagFromXml(const WCHAR* xml, IvqSysPropertyBag** bag) {
    if (xml == nullptr || bag == nullptr) return E_POINTER;
    *bag = nullptr;
    return E_NOTIMPL;
}

// --- text forms ---

HRESULT SysFramework::SerializePropertyBag(IvqSysPropertyBag* bag, vqSysBagSerializationType type,
                                           OLECHAR** text) {
    if (bag == nullptr || text == nullptr) return E_POINTER;
    *text = nullptr;
    return ZRInterfaceCall([&]() -> HRESULT {
        WideString out;
        // The helper writes into `out`, which must therefore outlive it; the client's copy is made
        // only after the whole text is there.
        CvqSerializeHelper helper(out);
        if (type == vqSysBagSerializationType_QueryString) {
            helper.SerializePropertyBag(bag);
        } else if (type == vqSysBagSerializationType_Xml) {
            helper.SerializePropertyBagXml(bag);
        } else {
            // An unknown type is refused before anything is written, and the client's text stays
            // null.
            return vqSysErr_InvalidMode;
        }
        return CopyOut(out, text) ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT SysFramework::SerializeExpertInfoXml(IvqSysExpertInfo* info, OLECHAR** xml) {
    if (info == nullptr || xml == nullptr) return E_POINTER;
    *xml = nullptr;
    return ZRInterfaceCall([&]() -> HRESULT {
        WideString out;
        CvqSerializeHelper(out).SerializeExpertInfoXml(info);
        return CopyOut(out, xml) ? S_OK : E_OUTOFMEMORY;
    });
}

// --- alias, changes, creation and deletion ---

HRESULT SysFramework::RenameAlias(const WCHAR* itemURI, const WCHAR* newName, vqSysRenameValidationMode mode,
                                  BOOL* conflict, OLECHAR** conflictItemURI, OLECHAR** newItemURI) {
    // Only the new name and the new URI's output are required; the two conflict outputs may be
    // null and are tested one by one below.
    if (newName == nullptr || newItemURI == nullptr) return E_POINTER;
    *newItemURI = nullptr;
    return ZRInterfaceCall([&]() -> HRESULT {
        Request request;
        Parse(itemURI, Names::WithItems, false, request);
        // The implementation writes into locals, so a failed rename leaves the conflict outputs
        // untouched.
        WideString newUri, conflictUri;
        BOOL conflictFlag = 0;
        HRESULT hr = GetImplementation(request.url)
                         ->RenameAlias(request.url, request.experts, request.items, newName, mode, newUri,
                                       &conflictFlag, conflictUri);
        if (FAILED(hr)) return hr;
        // A failed copy changes the answer but does not end the call: the rename has already been
        // done, and the remaining outputs can still tell the client about a conflict.
        if (!CopyOut(newUri, newItemURI)) hr = E_OUTOFMEMORY;
        if (conflict != nullptr) *conflict = conflictFlag;
        // The conflict text is copied whether or not the flag is set, so clients should look at
        // the flag to learn if there was a conflict.
        if (conflictItemURI != nullptr && !CopyOut(conflictUri, conflictItemURI)) hr = E_OUTOFMEMORY;
        return hr;
    });
}

HRESULT SysFramework::PersistPropertyChanges(IvqSysPropertyBag* bag, BOOL validateOnly, BOOL* requiresRestart,
                                             OLECHAR** detailedResult) {
    IvqSysFramework9* self = this;
    // The short form is the long one with its extra flag at zero.
    return self->PersistPropertyChanges2(bag, validateOnly, 0, requiresRestart, detailedResult);
}

HRESULT SysFramework::PersistPropertyChanges2(IvqSysPropertyBag* bag, BOOL validateOnly, BOOL flag2,
                                              BOOL* requiresRestart, OLECHAR** detailedResult) {
    if (bag == nullptr || requiresRestart == nullptr) return E_POINTER;
    *requiresRestart = 0;
    return ZRInterfaceCall([&]() -> HRESULT {
        CzrBStr itemURI;
        HRESULT hr = bag->GetStringProperty(vqSysAttrTag_ItemURI, &itemURI);
        if (FAILED(hr)) return hr;
        ComPtr<IvqSysPropertyBag2> bag2;
        bag2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, bag));
        // Without the second interface the changed tags cannot be listed, so there is no way to
        // tell what should be written.
        if (bag2.Get() == nullptr) return E_FAIL;
        ComPtr<IvqSysEnumPropertyTag> changed;
        hr = bag2->EnumChangedTags(&changed);
        if (FAILED(hr)) return hr;
        if (hr == S_FALSE) return S_FALSE;  // nothing changed: no expert is asked
        Request request;
        // Parsed only once there is something to write, so a bag without changes answers S_FALSE
        // even if its URI would not parse.
        Parse(itemURI.get(), Names::WithItems, false, request);
        const HRESULT result =
            GetImplementation(request.url)
                ->PersistPropertyChanges(request.url, request.experts, request.items, bag2.Get(), validateOnly,
                                         flag2, requiresRestart, detailedResult);
        // The changed marks stay in the bag after a failure, so the client can correct a value and
        // send the same changes again.
        if (FAILED(result)) return result;
        // Clearing answers S_FALSE when the experts left no mark: only a failure counts.
        if (validateOnly == 0 && FAILED(bag2->ClearChangedTags())) return E_FAIL;
        // The implementation's own success code is passed on, so an answer such as S_FALSE is not
        // flattened to S_OK.
        return result;
    });
}

HRESULT SysFramework::CreateNewItem(const WCHAR* itemURI, IvqSysPropertyBag* bag, BOOL validateOnly,
                                    OLECHAR** detailedResult, IvqSysPropertyBag** resultsBag) {
    // The results bag may be left out only when the call just validates, since nothing is created
    // then.
    if (bag == nullptr || (resultsBag == nullptr && validateOnly == 0)) return E_POINTER;
    return ZRInterfaceCall([&]() -> HRESULT {
        Request request;
        Parse(itemURI, Names::ExpertsOnly, true, request);

        // The bag must carry changes, and a vendor or model it holds must be among them.
        ComPtr<IvqSysPropertyBag2> bag2;
        bag2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, bag));
        if (bag2.Get() == nullptr) return E_FAIL;
        ComPtr<IvqSysEnumPropertyTag> all, changed;
        HRESULT hr = bag2->EnumProperties(&all);
        if (FAILED(hr)) return hr;
        hr = bag2->EnumChangedTags(&changed);
        if (FAILED(hr)) return hr;
        // S_FALSE is a success code and passes the FAILED test above, so an empty set of changes
        // has to be caught separately.
        if (hr == S_FALSE || changed.Get() == nullptr) {
            SetDetail(detailedResult, u"CreateNewItem requires at least one 'changed' property to be set.");
            return vqSysErr_NoChangesToApply;
        }
        // A vendor or a model can be given by name or by number; either tag stands for the pair,
        // and the text explains a refusal.
        struct Pair {
            vqSysAttributeTagID name, number;
            const char16_t* text;
        };
        const Pair pairs[] = {
            {vqSysAttrTag_VendorName, vqSysAttrTag_VendorNumber,
             u"When calling CreateNewItem with a bag that includes a vendor, it must be marked as a 'changed' tag."},
            {vqSysAttrTag_ModelName, vqSysAttrTag_ModelNumber,
             u"When calling CreateNewItem with a bag that includes a model, it must be marked as a 'changed' tag."},
        };
        for (const Pair& p : pairs) {
            // Each search starts from the first tag.
            const bool holds = HasTag(all.Get(), p.name) || HasTag(all.Get(), p.number);
            // A bag with a vendor name and number of which only the number is changed passes; with
            // neither changed it is refused; with no vendor at all it passes, as nothing is held.
            if (holds && !HasTag(changed.Get(), p.name) && !HasTag(changed.Get(), p.number)) {
                SetDetail(detailedResult, p.text);
                return vqSysErr_PropertyNotAccepted;
            }
        }
        // The searches above moved through this enumerator, and the implementation must see the
        // changed tags from the first one.
        changed->Reset();
        return GetImplementation(request.url)
            ->CreateNewItem(request.url, request.experts, bag, changed.Get(), validateOnly, detailedResult,
                            resultsBag);
    });
}

HRESULT SysFramework::DeleteItem(const WCHAR* itemURI, vqSysDeleteValidationMode mode, BOOL* dependentItemsDeleted,
                                 OLECHAR** detailedResult) {
    // Unlike GetPropertiesOfItem, this does not test for missing item names: an empty list goes on
    // to the implementation. The same holds for the firmware, reset and diagnostic calls below.
    return ZRInterfaceCall([&] {
        Request request;
        Parse(itemURI, Names::WithItems, false, request);
        return GetImplementation(request.url)
            ->DeleteItem(request.url, request.experts, request.items, mode, dependentItemsDeleted, detailedResult);
    });
}

// --- export and import ---

HRESULT SysFramework::ExportConfiguration(const WCHAR* itemURI, IvqSysEnumPropertyBag** bags) {
    if (bags == nullptr) return E_POINTER;
    *bags = nullptr;
    return ZRInterfaceCall([&]() -> HRESULT {
        Request request;
        Parse(itemURI, Names::ExpertsOnly, true, request);
        IvqSysFrameworkImplBase* impl = GetImplementation(request.url);
        ComPtr<IvqSysEnumPropertyBag> holder;
        CZRComObject<PropertyBagCollection>* collection =
            PropertyBagCollection::Create(static_cast<IvqSysFramework9*>(this));
        holder.Attach(static_cast<IvqSysEnumPropertyBag*>(collection));
        const HRESULT hr = impl->ExportConfiguration(request.url, request.experts, collection);
        // With any other answer the holder releases the collection and the client's pointer stays
        // null. The bags go out as the implementation left them: no marks are cleared here, unlike
        // in the search.
        if (hr == S_OK) *bags = holder.Detach();
        return hr;
    });
}

HRESULT SysFramework::ImportConfiguration(const WCHAR* itemURI, IvqSysEnumPropertyBag* source,
                                          IvqSysEnumPropertyBag* destination, vqSysImportSystemMode mode,
                                          ULONG numOptions, const vqSysItemImportOption* options, BOOL validateOnly,
                                          BOOL* restartNeeded, IvqSysEnumImportResult** results) {
    if (source == nullptr || restartNeeded == nullptr) return E_POINTER;
    *restartNeeded = 0;
    // A count of zero is fine with a null array; a count above zero needs one, because the
    // implementation is given both as they are.
    if (numOptions != 0 && options == nullptr) return E_INVALIDARG;
    // The results are optional, and whether the client wants them decides at the end who disposes
    // of the list.
    if (results != nullptr) *results = nullptr;
    return ZRInterfaceCall([&]() -> HRESULT {
        Request request;
        // No defaults are filled in: an import whose URI names no expert reaches the
        // implementation with an empty list.
        Parse(itemURI, Names::ExpertsOnly, false, request);
        IvqSysFrameworkImplBase* impl = GetImplementation(request.url);
        auto* list = new zr::framework::ImportResultList();
        HRESULT hr;
        try {
            hr = impl->ImportConfiguration(request.url, request.experts, source, destination, mode, numOptions,
                                           options, validateOnly, restartNeeded, *list);
        } catch (long thrown) {
            // A thrown failure becomes an ordinary answer here, so that the results gathered
            // before it still reach the client.
            hr = static_cast<HRESULT>(thrown);
        } catch (...) {
            // Other exceptions give no answer to report, so the results are released and the
            // exception goes on.
            zr::com::InterfaceElementPolicy<IvqSysImportResult>::release(*list);
            delete list;
            throw;
        }
        // The answer is not looked at: a failed import also hands out its list, which may tell the
        // client which items went wrong.
        if (results != nullptr) {
            *results = CvqSysEnumImportResultsSTL::Create(list);  // takes the list over
        } else {
            // Nobody takes the list over in this case, so the references in it are given back
            // before it is deleted.
            zr::com::InterfaceElementPolicy<IvqSysImportResult>::release(*list);
            delete list;
        }
        return hr;
    });
}

// --- firmware and diagnostics ---

HRESULT SysFramework::BeginFirmwareChange(const WCHAR* itemURI, BOOL stopTasksAutomatically, DWORD imageLengthInBytes,
                                          OLECHAR** requestTokenID) {
    IvqSysFramework9* self = this;
    // The older form has no operation, extension, header or item URI output, so it passes zero and
    // nulls; with operation 0 the header check in the longer form does not apply.
    return self->BeginFirmwareChange2(itemURI, stopTasksAutomatically, static_cast<vqSysFirmwareOperation>(0),
                                      nullptr, imageLengthInBytes, nullptr, nullptr, requestTokenID);
}

HRESULT SysFramework::BeginFirmwareChange2(const WCHAR* itemURI, BOOL stopTasksAutomatically,
                                           vqSysFirmwareOperation operation, const WCHAR* imageFileExtension,
                                           DWORD imageTotalLengthInBytes, IvqSysBinaryImage* imageHeader,
                                           OLECHAR** itemURIOut, OLECHAR** requestTokenID) {
    // Operation 1 cannot do without an image header; the other operations may come with a null
    // one, which is passed on.
    if (operation == 1 && imageHeader == nullptr) return E_INVALIDARG;
    return ZRInterfaceCall([&] {
        Request request;
        Parse(itemURI, Names::WithItems, false, request);
        return GetImplementation(request.url)
            ->BeginFirmwareChange(request.url, request.experts, request.items, stopTasksAutomatically, operation,
                                  imageFileExtension, imageTotalLengthInBytes, imageHeader, itemURIOut,
                                  requestTokenID);
    });
}

HRESULT SysFramework::UpdateFirmwareImageAsync(const WCHAR* itemURI, const WCHAR* requestTokenID,
                                               BOOL alwaysOverwrite, const WCHAR* imageName,
                                               IvqSysBinaryImage* imageContent) {
    // The token and the image are passed on unread; matching the token to a change that was begun
    // is left to the implementation.
    return ZRInterfaceCall([&] {
        Request request;
        Parse(itemURI, Names::WithItems, false, request);
        return GetImplementation(request.url)
            ->UpdateFirmwareImageAsync(request.url, request.experts, request.items, requestTokenID, alwaysOverwrite,
                                       imageName, imageContent);
    });
}

HRESULT SysFramework::UpdateFirmwareVersionAsync(const WCHAR* itemURI, const WCHAR* requestTokenID,
                                                 BOOL alwaysOverwrite, const WCHAR* firmwareVersion) {
    return ZRInterfaceCall([&] {
        Request request;
        Parse(itemURI, Names::WithItems, false, request);
        return GetImplementation(request.url)
            ->UpdateFirmwareVersionAsync(request.url, request.experts, request.items, requestTokenID,
                                         alwaysOverwrite, firmwareVersion);
    });
}

HRESULT SysFramework::EraseFirmwareAsync(const WCHAR* itemURI, const WCHAR* requestTokenID) {
    return ZRInterfaceCall([&] {
        Request request;
        Parse(itemURI, Names::WithItems, false, request);
        return GetImplementation(request.url)
            ->EraseFirmwareAsync(request.url, request.experts, request.items, requestTokenID);
    });
}

HRESULT SysFramework::CheckFirmwareStatus(const WCHAR* itemURI, vqSysFirmwareUpdateStatus* state,
                                          LONG* percentComplete, OLECHAR** detailedResult) {
    // Only the state is required. The percentage and the detail text may be null, and the
    // implementation receives them that way.
    if (state == nullptr) return E_POINTER;
    return ZRInterfaceCall([&] {
        Request request;
        Parse(itemURI, Names::WithItems, false, request);
        return GetImplementation(request.url)
            ->CheckFirmwareStatus(request.url, request.experts, request.items, state, percentComplete,
                                  detailedResult);
    });
}

HRESULT SysFramework::PerformDeviceReset(const WCHAR* itemURI, DWORD mode) {
    IvqSysDiagnostic2* self = this;
    // The older form has no outputs, so two nulls go through to the implementation, which must be
    // able to take them. The mode is converted without a range check here.
    return self->PerformDeviceReset2(itemURI, static_cast<vqSysItemResetMode>(mode), nullptr, nullptr);
}

HRESULT SysFramework::DiagnosticSelfTest(const WCHAR* itemURI, vqSysSelfTestMode mode, OLECHAR** detailedResult) {
    return ZRInterfaceCall([&] {
        Request request;
        Parse(itemURI, Names::WithItems, false, request);
        return GetImplementation(request.url)
            ->DiagnosticSelfTest(request.url, request.experts, request.items, mode, detailedResult);
    });
}

HRESULT SysFramework::DiagnosticSelfCalibrate(const WCHAR* itemURI, OLECHAR** detailedResult) {
    return ZRInterfaceCall([&] {
        Request request;
        Parse(itemURI, Names::WithItems, false, request);
        return GetImplementation(request.url)
            ->DiagnosticSelfCalibrate(request.url, request.experts, request.items, detailedResult);
    });
}

HRESULT SysFramework::PerformDeviceReset2(const WCHAR* itemURI, vqSysItemResetMode mode, BOOL* dependentItemsDeleted,
                                          OLECHAR** detailedResult) {
    return ZRInterfaceCall([&] {
        Request request;
        Parse(itemURI, Names::WithItems, false, request);
        return GetImplementation(request.url)
            ->PerformDeviceReset(request.url, request.experts, request.items, mode, dependentItemsDeleted,
                                 detailedResult);
    });
}

// --- user options ---

HRESULT SysFramework::InitializeUserOptions(const WCHAR* userTarget, BOOL userPropertyRefresh) {
    return ZRInterfaceCall([&] {
        // The copy is made before the lock is taken, and as it was declared first it is destroyed
        // after the lock is released. The old text, swapped into it, is therefore also freed
        // outside the lock.
        WideString copy(userTarget != nullptr ? userTarget : u"");
        Guard guard(userOptionsLock_);
        userTarget_.swap(copy);
        // Both options change under one hold of the lock, so a reader cannot see the new target
        // while the old refresh setting is still being replaced.
        userPropertyRefresh_ = userPropertyRefresh;
        return S_OK;
    });
}

HRESULT SysFramework::GetUserTarget(OLECHAR** userTarget) {
    if (userTarget == nullptr) return E_POINTER;
    // The lock covers the copying as well, because InitializeUserOptions may swap the text away in
    // the middle of it.
    Guard guard(userOptionsLock_);
    return CopyOut(userTarget_, userTarget) ? S_OK : E_OUTOFMEMORY;
}

HRESULT SysFramework::GetUserPropertyRefresh(BOOL* userPropertyRefresh) {
    if (userPropertyRefresh == nullptr) return E_POINTER;
    Guard guard(userOptionsLock_);
    *userPropertyRefresh = userPropertyRefresh_;
    return S_OK;
}

namespace zr {
namespace framework {

NameList DefaultExpertList(vqSysFilterMode mode, const NameList& names) {
    // Outside mode 3 the names already say what to include and are returned unchanged. An empty
    // exclusion list excludes nothing and stays empty, so requests without experts are not
    // narrowed.
    if (mode != 3 || names.empty()) return names;
    // The exclusion list becomes an explicit inclusion list of the experts known now. The
    // walk is over a snapshot of the records, safe against an append by another
    // instantiation; the records' loading state is read under the manager's lock.
    NameList selected;
    const Guard guard(ExpertManager::s_lock);
    const ExpertManager::PluginList records = ExpertManager::GetExpertList();
    for (const auto& record : records) {
        // An expert that failed to load could not serve a request, so it does not get into the
        // list.
        if (record->m_failed) continue;
        const WideString name = record->ProgrammaticName();
        // With experts A, B and C known and B excluded, the list becomes A and C. The order is
        // that of the manager's records.
        if (ExpertManager::IsExpertSelected(mode, names, name)) selected.push_back(name);
    }
    return selected;
}

}  // namespace framework
}  // namespace zr

namespace zr {
namespace framework {

IvqSysFrameworkImplBase* CreateLocalImplementation(SysFramework* owner, vqSysFilterMode mode,
                                                   const NameList& names) {
    // The result belongs to the caller: Initialize stores it in the framework object, which
    // deletes it when it is replaced or when the object itself goes.
    return new SysFrameworkLocal(owner, mode, names);
}

}  // namespace framework
}  // namespace zr
