#include "property/CvqDynamicPropertyBag.h"

#include <cstring>

#include "com/CvqSysEnumSTL.h"
#include "vqSysAttributeTags.h"

namespace {

template <class T>
using Cell = CvqTemplatePropertyValue<T>;

// The values that identify the item a bag describes to a collection's index: the driver count
// and the slot GUIDs.
bool IsIdentityTag(vqSysAttributeTagID tag) {
    return tag == vqSysAttrTag_NumberOfDrivers ||
           (tag & ~vqSysAttrTag_MaxArrayIndex) == vqSysAttrTag_DriverItemGuid0;
}

}  // namespace

// Holds the bag lock for the body of one interface method, released on every way out.
class CvqDynamicPropertyBag::Frame {
public:
    explicit Frame(CvqDynamicPropertyBag& bag) : lock_(bag.lock_) { lock_.Lock(0); }
    ~Frame() { lock_.Unlock(); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

private:
    Halden::CzrCS& lock_;
};

CZRComObject<CvqDynamicPropertyBag>* CvqDynamicPropertyBag::Create() {
    return CreateComObjectOrThrow<CvqDynamicPropertyBag>();
}

CvqDynamicPropertyBag::~CvqDynamicPropertyBag() { DeleteAll(); }

void CvqDynamicPropertyBag::DeleteAll() {
    for (auto& entry : values_) entry.second.reset();  // ascending tag order
    values_.clear();
    changed_.clear();
    IdentityChanged();
}

void CvqDynamicPropertyBag::IdentityChanged() noexcept {
    for (const auto& w : watchers_) w.first->IdentityChanged(w.second);
}

CvqDynamicPropertyBag* CvqDynamicPropertyBag::FromInterface(IUnknown* object) {
    if (object == nullptr) return nullptr;
    void* self = nullptr;
    if (FAILED(object->QueryInterface(k_implementationIid, &self))) return nullptr;
    IvqSysPropertyBag4* bag = static_cast<IvqSysPropertyBag4*>(static_cast<IUnknown*>(self));
    bag->Release();  // the caller's reference keeps the bag alive
    return static_cast<CvqDynamicPropertyBag*>(bag);
}

void CvqDynamicPropertyBag::WatchIdentity(CvqBagIdentityWatcher* watcher, void* cookie) {
    Frame frame(*this);
    watchers_.emplace_back(watcher, cookie);
}

void CvqDynamicPropertyBag::UnwatchIdentity(CvqBagIdentityWatcher* watcher, void* cookie) {
    Frame frame(*this);
    for (auto it = watchers_.begin(); it != watchers_.end(); ++it) {
        if (it->first == watcher && it->second == cookie) {
            watchers_.erase(it);
            return;
        }
    }
}

template <class T>
HRESULT CvqDynamicPropertyBag::SetValue(vqSysAttributeTagID tag, T value) {
    auto it = values_.lower_bound(tag);
    if (it != values_.end() && it->first == tag) {
        Cell<T>* cell = Cell<T>::From(it->second.get());
        if (cell == nullptr) return vqSysErr_PropertyTypeMismatch;  // the first type wins
        cell->SetValue(std::move(value));
    } else {
        std::unique_ptr<CvqPropertyValue> cell(new Cell<T>(std::move(value)));
        values_.emplace_hint(it, tag, std::move(cell));
    }
    changed_.insert(tag);
    if (IsIdentityTag(tag)) IdentityChanged();
    return S_OK;
}

template <class T>
HRESULT CvqDynamicPropertyBag::Find(vqSysAttributeTagID tag, Cell<T>** cell) {
    auto it = values_.find(tag);
    if (it == values_.end()) return vqSysErr_PropertyNotFound;
    *cell = Cell<T>::From(it->second.get());
    return *cell != nullptr ? S_OK : vqSysErr_PropertyTypeMismatch;
}

HRESULT CvqDynamicPropertyBag::EnumTags(const std::set<vqSysAttributeTagID>* source, IvqSysEnumPropertyTag** tags) {
    if (tags == nullptr) return E_POINTER;
    *tags = nullptr;
    Frame frame(*this);
    return ZRInterfaceCall([&]() -> HRESULT {
        std::set<vqSysAttributeTagID>* copy = new std::set<vqSysAttributeTagID>();
        try {
            if (source != nullptr) {
                *copy = *source;
            } else {
                for (const auto& entry : values_) copy->insert(copy->end(), entry.first);
            }
        } catch (...) {
            delete copy;
            throw;
        }
        if (copy->empty()) {
            delete copy;
            return S_FALSE;
        }
        *tags = CvqSysEnumPropertyTagsSTL::Create(copy);
        return S_OK;
    });
}

HRESULT CvqDynamicPropertyBag::EnumProperties(IvqSysEnumPropertyTag** tags) { return EnumTags(nullptr, tags); }

HRESULT CvqDynamicPropertyBag::EnumChangedTags(IvqSysEnumPropertyTag** tags) { return EnumTags(&changed_, tags); }

HRESULT CvqDynamicPropertyBag::HasProperty(vqSysAttributeTagID tag) {
    Frame frame(*this);
    return values_.count(tag) != 0 ? S_OK : S_FALSE;
}

HRESULT CvqDynamicPropertyBag::GetPropertyType(vqSysAttributeTagID tag, vqSysAttributeType* type) {
    if (type == nullptr) return E_POINTER;
    Frame frame(*this);
    auto it = values_.find(tag);
    if (it == values_.end()) return vqSysErr_PropertyNotFound;
    *type = it->second->GetType();
    return S_OK;
}

HRESULT CvqDynamicPropertyBag::DeleteProperty(vqSysAttributeTagID tag) {
    Frame frame(*this);
    auto it = values_.find(tag);
    if (it == values_.end()) return vqSysErr_PropertyNotFound;
    values_.erase(it);
    changed_.erase(tag);
    if (IsIdentityTag(tag)) IdentityChanged();
    return S_OK;
}

HRESULT CvqDynamicPropertyBag::DeleteAllProperties() {
    Frame frame(*this);
    DeleteAll();
    return S_OK;
}

HRESULT CvqDynamicPropertyBag::SetBooleanProperty(vqSysAttributeTagID tag, BOOL value) {
    Frame frame(*this);
    return ZRInterfaceCall([&] { return SetValue<bool>(tag, value != 0); });
}

HRESULT CvqDynamicPropertyBag::SetIntegerProperty(vqSysAttributeTagID tag, LONG value) {
    Frame frame(*this);
    return ZRInterfaceCall([&] { return SetValue<LONG>(tag, value); });
}

HRESULT CvqDynamicPropertyBag::SetUnsignedIntegerProperty(vqSysAttributeTagID tag, DWORD value) {
    Frame frame(*this);
    return ZRInterfaceCall([&] { return SetValue<DWORD>(tag, value); });
}

HRESULT CvqDynamicPropertyBag::SetDoubleProperty(vqSysAttributeTagID tag, double value) {
    Frame frame(*this);
    return ZRInterfaceCall([&] { return SetValue<double>(tag, value); });
}

HRESULT CvqDynamicPropertyBag::SetGuidProperty(vqSysAttributeTagID tag, GUID value) {
    Frame frame(*this);
    return ZRInterfaceCall([&] { return SetValue<GUID>(tag, value); });
}

HRESULT CvqDynamicPropertyBag::SetStringProperty(vqSysAttributeTagID tag, const OLECHAR* value) {
    // The bag keeps its own copy; a copy that cannot be made is a failure, not a null string.
    CzrBStr copy(value);
    if (value != nullptr && copy.get() == nullptr) return E_OUTOFMEMORY;
    Frame frame(*this);
    return ZRInterfaceCall([&] { return SetValue<CzrBStr>(tag, std::move(copy)); });
}

HRESULT CvqDynamicPropertyBag::SetTimestampPropertyUTC(vqSysAttributeTagID tag, const vqSysAttrTimestampUTC* value) {
    if (value == nullptr) return E_POINTER;
    Frame frame(*this);
    return ZRInterfaceCall([&] { return SetValue<vqSysAttrTimestampUTC>(tag, *value); });
}

HRESULT CvqDynamicPropertyBag::_SetTimestampProperty(vqSysAttributeTagID, const vqSysAttrTimestamp*) {
    return E_NOTIMPL;
}

HRESULT CvqDynamicPropertyBag::GetBooleanProperty(vqSysAttributeTagID tag, BOOL* value) {
    if (value == nullptr) return E_POINTER;
    Frame frame(*this);
    Cell<bool>* cell = nullptr;
    const HRESULT hr = Find(tag, &cell);
    *value = SUCCEEDED(hr) && cell->GetValue() ? 1 : 0;
    return hr;
}

// The plain getters leave the output as the caller had it on failure.
template <class T>
HRESULT CvqDynamicPropertyBag::GetCopy(vqSysAttributeTagID tag, T* value) {
    if (value == nullptr) return E_POINTER;
    Frame frame(*this);
    Cell<T>* cell = nullptr;
    const HRESULT hr = Find(tag, &cell);
    if (SUCCEEDED(hr)) *value = cell->GetValue();
    return hr;
}

HRESULT CvqDynamicPropertyBag::GetIntegerProperty(vqSysAttributeTagID tag, LONG* value) { return GetCopy(tag, value); }
HRESULT CvqDynamicPropertyBag::GetUnsignedIntegerProperty(vqSysAttributeTagID tag, DWORD* value) {
    return GetCopy(tag, value);
}
HRESULT CvqDynamicPropertyBag::GetDoubleProperty(vqSysAttributeTagID tag, double* value) { return GetCopy(tag, value); }
HRESULT CvqDynamicPropertyBag::GetGuidProperty(vqSysAttributeTagID tag, GUID* value) { return GetCopy(tag, value); }
HRESULT CvqDynamicPropertyBag::GetTimestampPropertyUTC(vqSysAttributeTagID tag, vqSysAttrTimestampUTC* value) {
    return GetCopy(tag, value);
}

HRESULT CvqDynamicPropertyBag::GetStringProperty(vqSysAttributeTagID tag, OLECHAR** value) {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    Frame frame(*this);
    Cell<CzrBStr>* cell = nullptr;
    const HRESULT hr = Find(tag, &cell);
    if (FAILED(hr)) return hr;
    const OLECHAR* stored = cell->GetValue().get();
    if (stored == nullptr) return S_OK;  // a null string reads back as null
    *value = ZRSysAllocString(stored);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CvqDynamicPropertyBag::GetTimestampProperty(vqSysAttributeTagID tag, vqSysAttrTimestamp* value) {
    if (value == nullptr) return E_POINTER;
    Frame frame(*this);
    vqSysAttrTimestampUTC utc = GetUTCTimestampEpoch();
    Cell<vqSysAttrTimestampUTC>* cell = nullptr;
    const HRESULT hr = Find(tag, &cell);
    if (SUCCEEDED(hr)) utc = cell->GetValue();
    TimestampUTCToTimestamp(&utc, value);
    return hr;
}

HRESULT CvqDynamicPropertyBag::Clone(IvqSysPropertyBag** copy) {
    if (copy == nullptr) return E_POINTER;
    return ZRInterfaceCall([&]() -> HRESULT {
        CZRComObject<CvqDynamicPropertyBag>* bag = Create();
        const HRESULT hr = bag->CopyProperties(this);
        if (FAILED(hr)) {
            bag->Release();
            return hr;
        }
        bag->ClearChangedTags();
        *copy = bag;
        return S_OK;
    });
}

HRESULT CvqDynamicPropertyBag::ClearChangedTags() {
    Frame frame(*this);
    if (changed_.empty()) return S_FALSE;
    changed_.clear();
    return S_OK;
}

HRESULT CvqDynamicPropertyBag::AcquireBatchLock() {
    Frame frame(*this);
    lock_.Lock(0);
    ++batchCount_;
    return S_OK;
}

HRESULT CvqDynamicPropertyBag::ReleaseBatchLock() {
    Frame frame(*this);
    if (batchCount_ == 0) return E_FAIL;
    --batchCount_;
    lock_.Unlock();
    return S_OK;
}

HRESULT CvqDynamicPropertyBag::ClearChangedTag(vqSysAttributeTagID tag, BOOL* anyMarksLeft) {
    Frame frame(*this);
    HRESULT hr = S_OK;
    if (values_.count(tag) == 0) {
        hr = vqSysErr_PropertyNotFound;
    } else if (changed_.erase(tag) == 0) {
        hr = S_FALSE;
    }
    if (anyMarksLeft != nullptr) *anyMarksLeft = changed_.empty() ? 0 : 1;
    return hr;
}

HRESULT CvqDynamicPropertyBag::SetChangedTag(vqSysAttributeTagID tag) {
    Frame frame(*this);
    if (values_.count(tag) == 0) return vqSysErr_PropertyNotFound;
    return ZRInterfaceCall([&] {
        changed_.insert(tag);
        return S_OK;
    });
}

namespace {

// Delivers the tags of an enumerator one at a time while Next answers S_OK.
template <class F>
HRESULT ForEachTag(IvqSysEnumPropertyTag* tags, F f) {
    vqSysAttributeTagID tag = 0;
    while (tags->Next(1, &tag, nullptr) == S_OK) {
        const HRESULT hr = f(tag);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Copies one property of `source` into `dest` by its type.
HRESULT CopyOne(IvqSysPropertyBag* source, IvqSysPropertyBag2* source2, IvqSysPropertyBag4* dest,
                vqSysAttributeTagID tag) {
    vqSysAttributeType type{};
    HRESULT hr = source->GetPropertyType(tag, &type);
    if (FAILED(hr)) return hr;
    switch (type) {
        case vqSysAttrType_Boolean: {
            BOOL v = 0;
            if (FAILED(hr = source->GetBooleanProperty(tag, &v))) return hr;
            return dest->SetBooleanProperty(tag, v);
        }
        case vqSysAttrType_Integer: {
            LONG v = 0;
            if (FAILED(hr = source->GetIntegerProperty(tag, &v))) return hr;
            return dest->SetIntegerProperty(tag, v);
        }
        case vqSysAttrType_UnsignedInteger: {
            DWORD v = 0;
            if (FAILED(hr = source->GetUnsignedIntegerProperty(tag, &v))) return hr;
            return dest->SetUnsignedIntegerProperty(tag, v);
        }
        case vqSysAttrType_Double: {
            double v = 0;
            if (FAILED(hr = source->GetDoubleProperty(tag, &v))) return hr;
            return dest->SetDoubleProperty(tag, v);
        }
        case vqSysAttrType_GUID: {
            GUID v{};
            if (FAILED(hr = source->GetGuidProperty(tag, &v))) return hr;
            return dest->SetGuidProperty(tag, v);
        }
        case vqSysAttrType_String: {
            CzrBStr v;
            if (FAILED(hr = source->GetStringProperty(tag, &v))) return hr;
            return dest->SetStringProperty(tag, v.get());
        }
        case vqSysAttrType_Timestamp: {
            vqSysAttrTimestampUTC v = GetUTCTimestampEpoch();
            if (source2 != nullptr) {
                if (FAILED(hr = source2->GetTimestampPropertyUTC(tag, &v))) return hr;
            } else {
                vqSysAttrTimestamp calendar{};
                if (FAILED(hr = source->GetTimestampProperty(tag, &calendar))) return hr;
                TimestampToTimestampUTC(&calendar, &v);
            }
            return dest->SetTimestampPropertyUTC(tag, &v);
        }
    }
    return E_FAIL;
}

}  // namespace

void CvqDynamicPropertyBag::CopyFrom(CvqDynamicPropertyBag& source) {
    Frame destination(*this);
    Frame from(source);
    DeleteAll();
    for (const auto& entry : source.values_) {
        CvqPropertyValue* cell = entry.second.get();
        std::unique_ptr<CvqPropertyValue> copy;
        switch (cell->GetType()) {
            case vqSysAttrType_Boolean: copy.reset(new Cell<bool>(Cell<bool>::From(cell)->GetValue())); break;
            case vqSysAttrType_Integer: copy.reset(new Cell<LONG>(Cell<LONG>::From(cell)->GetValue())); break;
            case vqSysAttrType_UnsignedInteger: copy.reset(new Cell<DWORD>(Cell<DWORD>::From(cell)->GetValue())); break;
            case vqSysAttrType_Double: copy.reset(new Cell<double>(Cell<double>::From(cell)->GetValue())); break;
            case vqSysAttrType_GUID: copy.reset(new Cell<GUID>(Cell<GUID>::From(cell)->GetValue())); break;
            case vqSysAttrType_String: {
                const CzrBStr& text = Cell<CzrBStr>::From(cell)->GetValue();
                CzrBStr duplicate(text);
                if (text.get() != nullptr && duplicate.get() == nullptr) throw std::bad_alloc();
                copy.reset(new Cell<CzrBStr>(std::move(duplicate)));
                break;
            }
            case vqSysAttrType_Timestamp:
                copy.reset(new Cell<vqSysAttrTimestampUTC>(Cell<vqSysAttrTimestampUTC>::From(cell)->GetValue()));
                break;
        }
        values_.emplace_hint(values_.end(), entry.first, std::move(copy));
    }
    changed_ = source.changed_;
}

HRESULT CvqDynamicPropertyBag::CopyProperties(IvqSysPropertyBag* source) {
    if (source == nullptr) return E_POINTER;
    return ZRInterfaceCall([&]() -> HRESULT {
        // Another bag of this class: the same values, types and marks as the copy through
        // the interfaces below, read in one go.
        ComPtr<IvqSysPropertyBag4> own;
        own.Attach(ComQueryInterface<IvqSysPropertyBag4>(k_implementationIid, source));
        if (own.Get() != nullptr && own.Get() != static_cast<IvqSysPropertyBag4*>(this)) {
            CopyFrom(*static_cast<CvqDynamicPropertyBag*>(own.Get()));
            return S_OK;
        }

        IvqSysPropertyBag4* self = this;
        self->DeleteAllProperties();

        std::set<vqSysAttributeTagID> marks;
        ComPtr<IvqSysPropertyBag2> source2;
        source2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, source));
        if (source2.Get() != nullptr) {
            ComPtr<IvqSysEnumPropertyTag> changed;
            if (source2->EnumChangedTags(&changed) == S_OK && changed.Get() != nullptr) {
                ForEachTag(changed.Get(), [&](vqSysAttributeTagID tag) {
                    marks.insert(tag);
                    return S_OK;
                });
            }
        }

        ComPtr<IvqSysEnumPropertyTag> tags;
        HRESULT hr = source->EnumProperties(&tags);
        if (FAILED(hr)) return hr;
        if (tags.Get() != nullptr) {
            hr = ForEachTag(tags.Get(),
                            [&](vqSysAttributeTagID tag) { return CopyOne(source, source2.Get(), self, tag); });
            if (FAILED(hr)) return hr;
        }

        Frame frame(*this);
        changed_.swap(marks);
        return S_OK;
    });
}
