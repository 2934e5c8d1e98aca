/*
 * Keeps an item's properties in one vector of typed entries ascending by tag, so that lookups are
 * binary searches and listings come out in order. The interface methods take the bag's lock
 * through Frame and pass to the Held methods, which take no lock themselves and rely on the caller
 * holding it. Every write ends in SetValue, which fixes a tag's type at its first write, marks the
 * entry as changed and tells the identity watchers when the driver count or a slot GUID was set.
 * Marks live in the entries, counted by markCount_, while marks of tags without a value are kept
 * apart in orphanMarks_. Copying from a bag of the same class works on the entries directly; other
 * bags are read through their interfaces.
 */
#include "property/CvqDynamicPropertyBag.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "com/CvqSysEnumSTL.h"
#include "vqSysAttributeTags.h"

namespace {

// The values that identify the item a bag describes to a collection's index: the driver count
// and the slot GUIDs.
bool IsIdentityTag(vqSysAttributeTagID tag) {
    // Clearing the index bits maps every element of the GUID array to its element 0: the tag for
    // slot 3 is DriverItemGuid0 + 3 and compares equal once the 3 is masked away.
    return tag == vqSysAttrTag_NumberOfDrivers ||
           (tag & ~vqSysAttrTag_MaxArrayIndex) == vqSysAttrTag_DriverItemGuid0;
}

// A length-prefixed copy of a stored string (whose length prefix counts its characters up to
// the terminating 0); null for null, and when the heap is exhausted.
OLECHAR* CopyStored(const OLECHAR* stored) {
    // A null result for a stored string that is not null therefore means out of memory, which is
    // how GetStringProperty and CopyEntries tell the two cases apart.
    return stored == nullptr ? nullptr : ZRSysAllocStringLen(stored, ZRSysStringLen(stored));
}

}  // namespace

// Slot picks the union member for a C++ type without looking at the entry's type: callers must
// have compared the type first, as Find and SetValue do. Strings have no Slot here because they
// are owned, and their old value must be freed before a new one goes in.
template <>
bool& CvqDynamicPropertyBag::Slot<bool>(Entry& e) { return e.value.boolean; }
template <>
LONG& CvqDynamicPropertyBag::Slot<LONG>(Entry& e) { return e.value.integer; }
template <>
DWORD& CvqDynamicPropertyBag::Slot<DWORD>(Entry& e) { return e.value.unsignedInteger; }
template <>
double& CvqDynamicPropertyBag::Slot<double>(Entry& e) { return e.value.real; }
template <>
GUID& CvqDynamicPropertyBag::Slot<GUID>(Entry& e) { return e.value.guid; }
template <>
vqSysAttrTimestampUTC& CvqDynamicPropertyBag::Slot<vqSysAttrTimestampUTC>(Entry& e) { return e.value.timestamp; }

// Holds the bag lock for the body of one interface method, released on every way out. The
// calls name CzrCS's own Lock and Unlock, which are inline, instead of going through the
// lock's virtual table.
class CvqDynamicPropertyBag::Frame {
public:
    // The lock must be one that its owning thread can take again: during a batch the same thread
    // already holds it when it calls an ordinary method and enters another frame.
    explicit Frame(CvqDynamicPropertyBag& bag) : lock_(bag.lock_) { lock_.Halden::CzrCS::Lock(0); }
    ~Frame() { lock_.Halden::CzrCS::Unlock(); }
    // A copied frame would unlock twice for one Lock.
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

private:
    Halden::CzrCS& lock_;
};

CZRComObject<CvqDynamicPropertyBag>* CvqDynamicPropertyBag::Create() {
    return CreateComObjectOrThrow<CvqDynamicPropertyBag>();
}

// The entries hold bare string pointers, so the vector's own destructor would not free them.
// Watchers still registered are told once more here.
CvqDynamicPropertyBag::~CvqDynamicPropertyBag() { DeleteAll(); }

// Empties the bag: values, marks and marks without a value. The lock must be held, except in the
// destructor. Watchers are told even when the bag was already empty.
void CvqDynamicPropertyBag::DeleteAll() {
    for (Entry& e : entries_) {  // ascending tag order
        if (e.type == vqSysAttrType_String) ZRSysFreeString(e.value.string);
    }
    // The strings were freed just above, so the entries holding their stale pointers must go
    // before anything can read them. ClearMarks then finds no entries to walk and only resets the
    // count and the orphans.
    entries_.clear();
    ClearMarks();
    IdentityChanged();
}

// Runs while the bag's lock is held, except from the destructor. A watcher must not throw, as this
// is noexcept, and must not register or unregister on this bag from within the call, since that
// would change the list being walked.
void CvqDynamicPropertyBag::IdentityChanged() noexcept {
    for (const auto& w : watchers_) w.first->IdentityChanged(w.second);
}

namespace {

// The table of virtual functions that every bag of this class carries behind its one interface
// pointer; null when no bag could be made to read it from.
const void* BagVirtualTable() noexcept {
    // Initialised once, under the language's guard for local statics. A failure is remembered too:
    // the null stays for the life of the process and FromInterface then asks every object by
    // QueryInterface.
    static const void* const table = []() -> const void* {
        try {
            CZRComObject<CvqDynamicPropertyBag>* probe = CvqDynamicPropertyBag::Create();
            // The table is read from a real CZRComObject, because that most derived class sets the
            // table which the bags made by Create carry.
            const void* read = *reinterpret_cast<const void* const*>(static_cast<IvqSysPropertyBag4*>(probe));
            probe->Release();
            return read;
        } catch (...) {
            return nullptr;
        }
    }();
    return table;
}

}  // namespace

// Gives the bag behind an interface pointer, or null when it is not a bag of this class. No
// reference is added: the result is good only as long as the caller's own reference.
CvqDynamicPropertyBag* CvqDynamicPropertyBag::FromInterface(IUnknown* object) {
    if (object == nullptr) return nullptr;
    // Every interface pointer starts with its object's table of virtual functions: a pointer
    // with the table of this class's bags is one of them, known without a call. Anything else
    // is asked.
    const void* table = BagVirtualTable();
    if (table != nullptr && *reinterpret_cast<const void* const*>(object) == table) {
        return static_cast<CvqDynamicPropertyBag*>(static_cast<IvqSysPropertyBag4*>(object));
    }
    void* self = nullptr;
    // The private interface id is answered with the object's IvqSysPropertyBag4 pointer, which the
    // casts below depend on; another interface of the object returned here would make them wrong.
    if (FAILED(object->QueryInterface(k_implementationIid, &self))) return nullptr;
    IvqSysPropertyBag4* bag = static_cast<IvqSysPropertyBag4*>(static_cast<IUnknown*>(self));
    bag->Release();  // the caller's reference keeps the bag alive
    return static_cast<CvqDynamicPropertyBag*>(bag);
}

// The same pair of watcher and cookie may be registered more than once; it is then called once per
// registration, and each UnwatchIdentity takes away one of them.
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

// Finds the first entry whose tag is not below the given one, or end, which is also the place to
// insert a missing tag. With tags 10, 20, 30 and 20 wanted: the middle entry 20 is not below it,
// so one entry is left; 10 is below, so first moves to index 1 and the search ends there.
CvqDynamicPropertyBag::Entries::iterator CvqDynamicPropertyBag::LowerBound(vqSysAttributeTagID tag) noexcept {
    Entry* first = entries_.data();
    size_t count = entries_.size();
    while (count > 0) {
        const size_t half = count / 2;
        if (first[half].tag < tag) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return entries_.begin() + (first - entries_.data());
}

CvqDynamicPropertyBag::Entry* CvqDynamicPropertyBag::Lookup(vqSysAttributeTagID tag) noexcept {
    const auto it = LowerBound(tag);
    return it != entries_.end() && it->tag == tag ? &*it : nullptr;
}

// A tag that either bag lacks gives false, even when both lack it. Both bags must be locked by the
// caller.
bool CvqDynamicPropertyBag::HeldSameValue(const CvqDynamicPropertyBag& other, vqSysAttributeTagID tag) const noexcept {
    const Entry* a = Lookup(tag);
    const Entry* b = other.Lookup(tag);
    return a != nullptr && b != nullptr && SameValue(*a, *b);
}

// Compares the other bag's entry i with this bag's value for the same tag. The caller starts *from
// at 0 and goes through i in ascending order, with both bags locked and unchanged between calls.
// With tags 1, 4, 9 here and 4, 5, 9 there, the cursor goes to 1 (found), to 2 (5 is missing) and
// stays at 2 (9 found).
bool CvqDynamicPropertyBag::HeldSameValueAt(const CvqDynamicPropertyBag& other, size_t i,
                                            size_t* from) const noexcept {
    const Entry& b = other.entries_[i];
    // Both bags' entries ascend: the walk passes over this bag's entries once.
    size_t j = *from;
    while (j < entries_.size() && entries_[j].tag < b.tag) ++j;
    *from = j;
    return j < entries_.size() && entries_[j].tag == b.tag && SameValue(entries_[j], b);
}

// Values of different types are never equal, so an Integer 1 differs from an UnsignedInteger 1.
bool CvqDynamicPropertyBag::SameValue(const Entry& a, const Entry& b) noexcept {
    if (a.type != b.type) return false;
    switch (a.type) {
        case vqSysAttrType_Boolean:
            return a.value.boolean == b.value.boolean;
        case vqSysAttrType_Integer:
            return a.value.integer == b.value.integer;
        case vqSysAttrType_UnsignedInteger:
            return a.value.unsignedInteger == b.value.unsignedInteger;
        case vqSysAttrType_Double:
            // Plain floating-point comparison: a NaN differs even from itself, while 0.0 and -0.0
            // are equal.
            return a.value.real == b.value.real;
        case vqSysAttrType_GUID:
            return std::memcmp(&a.value.guid, &b.value.guid, sizeof(GUID)) == 0;
        case vqSysAttrType_String: {
            const OLECHAR* x = a.value.string;
            const OLECHAR* y = b.value.string;
            // A null string equals only another null string, not an empty one. Other strings must
            // agree in length and in every character, case included.
            if (x == nullptr || y == nullptr) return x == y;
            const ULONG n = ZRSysStringLen(x);
            return n == ZRSysStringLen(y) && std::memcmp(x, y, n * sizeof(OLECHAR)) == 0;
        }
        case vqSysAttrType_Timestamp:
            return std::memcmp(&a.value.timestamp, &b.value.timestamp, sizeof(vqSysAttrTimestampUTC)) == 0;
    }
    return false;
}

// Counts an entry only when its mark is new, so markCount_ stays the exact number of marked
// entries however often a value is set.
void CvqDynamicPropertyBag::Mark(Entry& e) noexcept {
    if (!e.changed) {
        e.changed = true;
        ++markCount_;
    }
}

void CvqDynamicPropertyBag::ClearMarks() noexcept {
    if (markCount_ != 0) {
        for (Entry& e : entries_) e.changed = false;
        markCount_ = 0;
    }
    orphanMarks_.clear();
}

// Makes the given tags the only marks of the bag; those without a value here become orphan marks.
// The set is walked in ascending order, which gives orphanMarks_ the order that SetValue's binary
// search and the merge in EnumTags need.
void CvqDynamicPropertyBag::ReplaceMarks(const std::set<vqSysAttributeTagID>& marks) {
    // Collected before ClearMarks because push_back may throw: the old marks are then still whole.
    // Nothing after this loop allocates.
    std::vector<vqSysAttributeTagID> orphans;
    for (vqSysAttributeTagID tag : marks) {
        if (Lookup(tag) == nullptr) orphans.push_back(tag);
    }
    ClearMarks();
    for (vqSysAttributeTagID tag : marks) {
        if (Entry* e = Lookup(tag)) Mark(*e);
    }
    orphanMarks_.swap(orphans);
}

// Writes a value, adding the tag when it is missing. Setting an equal value still marks the tag
// and, for an identity tag, still tells the watchers. On a type mismatch nothing changes, and a
// string passed in remains with the parameter, which lets go of it on return.
template <class T>
HRESULT CvqDynamicPropertyBag::SetValue(vqSysAttributeTagID tag, T value) {
    constexpr uint8_t type = CvqPropertyTypeOf<T>::value;
    constexpr bool isString = std::is_same<T, CzrBStr>::value;
    auto it = LowerBound(tag);
    if (it != entries_.end() && it->tag == tag) {
        if (it->type != type) return vqSysErr_PropertyTypeMismatch;  // the first type wins
        if constexpr (isString) {
            ZRSysFreeString(it->value.string);
            it->value.string = value.Detach();
        } else {
            Slot<T>(*it) = value;
        }
    } else {
        Entry e;
        e.tag = tag;
        e.type = type;
        e.changed = false;
        if constexpr (isString) {
            e.value.string = value.get();
        } else {
            Slot<T>(e) = value;
        }
        if (entries_.size() == entries_.capacity() && entries_.size() < k_FirstCapacity) {
            // A bag filled tag by tag grows to a typical item's size in one step rather than
            // through every power of two.
            const std::ptrdiff_t at = it - entries_.begin();
            // Reserving moves the entries and invalidates the iterator, which is why the position
            // is carried across as an index.
            entries_.reserve(k_FirstCapacity);  // on std::bad_alloc nothing changed
            it = entries_.begin() + at;
        }
        it = entries_.insert(it, e);  // on std::bad_alloc nothing changed, the string stays the caller's
        // Ownership passes only after the insert has succeeded; detaching earlier would lose the
        // string if the insert threw.
        if constexpr (isString) value.Detach();
        if (!orphanMarks_.empty()) {
            // A mark the tag had without a value becomes the mark of its value.
            auto orphan = std::lower_bound(orphanMarks_.begin(), orphanMarks_.end(), tag);
            // Left in place, the tag would be counted both here and in markCount_ once Mark has
            // run below.
            if (orphan != orphanMarks_.end() && *orphan == tag) orphanMarks_.erase(orphan);
        }
    }
    Mark(*it);
    if (IsIdentityTag(tag)) IdentityChanged();
    return S_OK;
}

// Looks a tag up and checks that it holds a T, which makes reading the matching union member
// valid. On failure *entry is left as it was.
template <class T>
HRESULT CvqDynamicPropertyBag::Find(vqSysAttributeTagID tag, Entry** entry) {
    Entry* e = Lookup(tag);
    if (e == nullptr) return vqSysErr_PropertyNotFound;
    if (e->type != CvqPropertyTypeOf<T>::value) return vqSysErr_PropertyTypeMismatch;
    *entry = e;
    return S_OK;
}

// Hands out a snapshot of the tags, so later changes to the bag do not show in the enumerator.
// With nothing to list the answer is S_FALSE and a null enumerator, which callers must check for.
HRESULT CvqDynamicPropertyBag::EnumTags(bool changedOnly, IvqSysEnumPropertyTag** tags) {
    if (tags == nullptr) return E_POINTER;
    *tags = nullptr;
    Frame frame(*this);
    return ZRInterfaceCall([&]() -> HRESULT {
        if (changedOnly ? !AnyMarks() : entries_.empty()) return S_FALSE;
        // Both the entries and the marks without a value are ascending: the listing is their
        // ordered union, built in one block.
        std::vector<vqSysAttributeTagID>* copy = new std::vector<vqSysAttributeTagID>();
        try {
            copy->reserve(changedOnly ? markCount_ + orphanMarks_.size() : entries_.size());
            auto orphan = orphanMarks_.begin();
            // For a full listing the range of orphans is made empty, so the same loop lists the
            // entries alone: a tag without a value is not a property.
            const auto orphansEnd = changedOnly ? orphanMarks_.end() : orphanMarks_.begin();
            for (const Entry& e : entries_) {
                if (changedOnly && !e.changed) continue;
                // Orphans below the entry's tag go first. With marked entries 2 and 8, an unmarked
                // 5 and orphans 3 and 9, the listing becomes 2, then 3 and 8, and the insert after
                // the loop adds 9.
                for (; orphan != orphansEnd && *orphan < e.tag; ++orphan) copy->push_back(*orphan);
                if (orphan != orphansEnd && *orphan == e.tag) ++orphan;
                copy->push_back(e.tag);
            }
            copy->insert(copy->end(), orphan, orphansEnd);
        } catch (...) {
            delete copy;
            throw;
        }
        *tags = CvqSysEnumPropertyTagsSTL::Create(copy);
        return S_OK;
    });
}

HRESULT CvqDynamicPropertyBag::EnumProperties(IvqSysEnumPropertyTag** tags) { return EnumTags(false, tags); }

HRESULT CvqDynamicPropertyBag::EnumChangedTags(IvqSysEnumPropertyTag** tags) { return EnumTags(true, tags); }

HRESULT CvqDynamicPropertyBag::HasProperty(vqSysAttributeTagID tag) {
    Frame frame(*this);
    return Lookup(tag) != nullptr ? S_OK : S_FALSE;
}

HRESULT CvqDynamicPropertyBag::GetPropertyType(vqSysAttributeTagID tag, vqSysAttributeType* type) {
    if (type == nullptr) return E_POINTER;
    Frame frame(*this);
    return HeldType(tag, type);
}

HRESULT CvqDynamicPropertyBag::HeldType(vqSysAttributeTagID tag, vqSysAttributeType* type) noexcept {
    const Entry* e = Lookup(tag);
    if (e == nullptr) return vqSysErr_PropertyNotFound;
    *type = static_cast<vqSysAttributeType>(e->type);
    return S_OK;
}

// The mark goes with the value, so a deletion does not appear among the changed tags. A tag that
// has only an orphan mark counts as not found and keeps that mark.
HRESULT CvqDynamicPropertyBag::DeleteProperty(vqSysAttributeTagID tag) {
    Frame frame(*this);
    const auto it = LowerBound(tag);
    if (it == entries_.end() || it->tag != tag) return vqSysErr_PropertyNotFound;
    if (it->type == vqSysAttrType_String) ZRSysFreeString(it->value.string);
    if (it->changed) --markCount_;
    entries_.erase(it);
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
    return HeldSetBoolean(tag, value);
}

HRESULT CvqDynamicPropertyBag::SetIntegerProperty(vqSysAttributeTagID tag, LONG value) {
    Frame frame(*this);
    return HeldSet(tag, value);
}

HRESULT CvqDynamicPropertyBag::SetUnsignedIntegerProperty(vqSysAttributeTagID tag, DWORD value) {
    Frame frame(*this);
    return HeldSet(tag, value);
}

HRESULT CvqDynamicPropertyBag::SetDoubleProperty(vqSysAttributeTagID tag, double value) {
    Frame frame(*this);
    return HeldSet(tag, value);
}

HRESULT CvqDynamicPropertyBag::SetGuidProperty(vqSysAttributeTagID tag, GUID value) {
    Frame frame(*this);
    return HeldSet(tag, value);
}

HRESULT CvqDynamicPropertyBag::SetStringProperty(vqSysAttributeTagID tag, const OLECHAR* value) {
    Frame frame(*this);
    return HeldSetText(tag, value);
}

HRESULT CvqDynamicPropertyBag::SetTimestampPropertyUTC(vqSysAttributeTagID tag, const vqSysAttrTimestampUTC* value) {
    if (value == nullptr) return E_POINTER;
    Frame frame(*this);
    return HeldSet(tag, *value);
}

// Any nonzero BOOL is stored as true: a 5 written here reads back as 1.
HRESULT CvqDynamicPropertyBag::HeldSetBoolean(vqSysAttributeTagID tag, BOOL value) noexcept {
    return ZRInterfaceCall([&] { return SetValue<bool>(tag, value != 0); });
}

// ZRInterfaceCall stands between SetValue, which may throw when the vector grows, and this
// noexcept boundary.
template <class T>
HRESULT CvqDynamicPropertyBag::HeldSet(vqSysAttributeTagID tag, T value) noexcept {
    return ZRInterfaceCall([&] { return SetValue<T>(tag, value); });
}

// Stores the caller's string without copying it. The string leaves *text before the write is
// tried, so the caller does not get it back when the write fails, for instance on a type mismatch.
HRESULT CvqDynamicPropertyBag::HeldTakeText(vqSysAttributeTagID tag, CzrBStr* text) noexcept {
    CzrBStr taken(std::move(*text));
    return ZRInterfaceCall([&] { return SetValue<CzrBStr>(tag, std::move(taken)); });
}

HRESULT CvqDynamicPropertyBag::HeldSetText(vqSysAttributeTagID tag, const OLECHAR* text) noexcept {
    // The bag keeps its own copy; a copy that cannot be made is a failure, not a null string.
    CzrBStr copy(text);
    if (text != nullptr && copy.get() == nullptr) return E_OUTOFMEMORY;
    return ZRInterfaceCall([&] { return SetValue<CzrBStr>(tag, std::move(copy)); });
}

HRESULT CvqDynamicPropertyBag::_SetTimestampProperty(vqSysAttributeTagID, const vqSysAttrTimestamp*) {
    return E_NOTIMPL;
}

HRESULT CvqDynamicPropertyBag::GetBooleanProperty(vqSysAttributeTagID tag, BOOL* value) {
    if (value == nullptr) return E_POINTER;
    Frame frame(*this);
    return HeldGetBoolean(tag, value);
}

// Unlike the other getters this one always writes its output: 0 when the tag is missing or has
// another type, so the HRESULT is needed to tell that from a stored false.
HRESULT CvqDynamicPropertyBag::HeldGetBoolean(vqSysAttributeTagID tag, BOOL* value) noexcept {
    Entry* e = nullptr;
    const HRESULT hr = Find<bool>(tag, &e);
    *value = SUCCEEDED(hr) && e->value.boolean ? 1 : 0;
    return hr;
}

// The plain getters leave the output as the caller had it on failure.
template <class T>
HRESULT CvqDynamicPropertyBag::HeldGet(vqSysAttributeTagID tag, T* value) noexcept {
    Entry* e = nullptr;
    const HRESULT hr = Find<T>(tag, &e);
    if (SUCCEEDED(hr)) *value = Slot<T>(*e);
    return hr;
}

template <class T>
HRESULT CvqDynamicPropertyBag::GetCopy(vqSysAttributeTagID tag, T* value) {
    if (value == nullptr) return E_POINTER;
    Frame frame(*this);
    return HeldGet(tag, value);
}

// The templates are defined in this source file, so the types used by callers elsewhere must be
// instantiated here. Boolean and string have Held methods of their own and need none.
template HRESULT CvqDynamicPropertyBag::HeldGet<LONG>(vqSysAttributeTagID, LONG*) noexcept;
template HRESULT CvqDynamicPropertyBag::HeldGet<DWORD>(vqSysAttributeTagID, DWORD*) noexcept;
template HRESULT CvqDynamicPropertyBag::HeldGet<double>(vqSysAttributeTagID, double*) noexcept;
template HRESULT CvqDynamicPropertyBag::HeldGet<GUID>(vqSysAttributeTagID, GUID*) noexcept;
template HRESULT CvqDynamicPropertyBag::HeldGet<vqSysAttrTimestampUTC>(vqSysAttributeTagID,
                                                                       vqSysAttrTimestampUTC*) noexcept;
template HRESULT CvqDynamicPropertyBag::HeldSet<LONG>(vqSysAttributeTagID, LONG) noexcept;
template HRESULT CvqDynamicPropertyBag::HeldSet<DWORD>(vqSysAttributeTagID, DWORD) noexcept;
template HRESULT CvqDynamicPropertyBag::HeldSet<double>(vqSysAttributeTagID, double) noexcept;
template HRESULT CvqDynamicPropertyBag::HeldSet<GUID>(vqSysAttributeTagID, GUID) noexcept;
template HRESULT CvqDynamicPropertyBag::HeldSet<vqSysAttrTimestampUTC>(vqSysAttributeTagID,
                                                                       vqSysAttrTimestampUTC) noexcept;

HRESULT CvqDynamicPropertyBag::GetIntegerProperty(vqSysAttributeTagID tag, LONG* value) { return GetCopy(tag, value); }
HRESULT CvqDynamicPropertyBag::GetUnsignedIntegerProperty(vqSysAttributeTagID tag, DWORD* value) {
    return GetCopy(tag, value);
}
HRESULT CvqDynamicPropertyBag::GetDoubleProperty(vqSysAttributeTagID tag, double* value) { return GetCopy(tag, value); }
HRESULT CvqDynamicPropertyBag::GetGuidProperty(vqSysAttributeTagID tag, GUID* value) { return GetCopy(tag, value); }
HRESULT CvqDynamicPropertyBag::GetTimestampPropertyUTC(vqSysAttributeTagID tag, vqSysAttrTimestampUTC* value) {
    return GetCopy(tag, value);
}

// The caller receives a copy of its own and must free it. The output is null on every failure.
HRESULT CvqDynamicPropertyBag::GetStringProperty(vqSysAttributeTagID tag, OLECHAR** value) {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    Frame frame(*this);
    const OLECHAR* stored = nullptr;
    const HRESULT hr = HeldGetText(tag, &stored);
    if (FAILED(hr)) return hr;
    if (stored == nullptr) return S_OK;  // a null string reads back as null
    *value = CopyStored(stored);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Lends the bag's own string without a copy. The pointer is good only while the lock is held and
// until the tag is next set or deleted; the caller must not free it.
HRESULT CvqDynamicPropertyBag::HeldGetText(vqSysAttributeTagID tag, const OLECHAR** text) noexcept {
    Entry* e = nullptr;
    const HRESULT hr = Find<CzrBStr>(tag, &e);
    if (SUCCEEDED(hr)) *text = e->value.string;
    return hr;
}

// Converts the stored UTC value to the calendar form. On failure the output is still written, with
// the epoch converted the same way, so the HRESULT must be checked.
HRESULT CvqDynamicPropertyBag::GetTimestampProperty(vqSysAttributeTagID tag, vqSysAttrTimestamp* value) {
    if (value == nullptr) return E_POINTER;
    Frame frame(*this);
    vqSysAttrTimestampUTC utc = GetUTCTimestampEpoch();
    Entry* e = nullptr;
    const HRESULT hr = Find<vqSysAttrTimestampUTC>(tag, &e);
    if (SUCCEEDED(hr)) utc = e->value.timestamp;
    TimestampUTCToTimestamp(&utc, value);
    return hr;
}

// The clone has neither marks nor watchers. *copy is written only on success and carries the
// reference made by Create, which the caller releases.
HRESULT CvqDynamicPropertyBag::Clone(IvqSysPropertyBag** copy) {
    if (copy == nullptr) return E_POINTER;
    return ZRInterfaceCall([&]() -> HRESULT {
        CZRComObject<CvqDynamicPropertyBag>* bag = Create();
        // What CopyProperties from this bag followed by ClearChangedTags leave in the new bag,
        // in one step: the values without their marks. Nobody else reaches the new bag yet, so
        // only this bag's lock is taken.
        try {
            Frame from(*this);
            bag->CopyEntries(*this, false);
        } catch (...) {
            bag->Release();
            throw;
        }
        *copy = bag;
        return S_OK;
    });
}

HRESULT CvqDynamicPropertyBag::ClearChangedTags() {
    Frame frame(*this);
    if (!AnyMarks()) return S_FALSE;
    ClearMarks();
    return S_OK;
}

// Keeps the lock beyond the end of the call, so other threads wait until the matching
// ReleaseBatchLock, which must come from the same thread.
HRESULT CvqDynamicPropertyBag::AcquireBatchLock() {
    HoldBatch();  // the count changes under the lock just taken
    return S_OK;
}

// Another thread waits at the frame while a batch is held. E_FAIL when no batch is open.
HRESULT CvqDynamicPropertyBag::ReleaseBatchLock() {
    Frame frame(*this);
    if (batchCount_ == 0) return E_FAIL;
    --batchCount_;
    // Gives back the hold left by AcquireBatchLock. The frame's own hold is still in place, so the
    // lock really opens only when the frame ends, or later if batches are nested.
    lock_.Halden::CzrCS::Unlock();
    return S_OK;
}

// S_FALSE when the tag has a value but no mark. An orphan mark is not cleared here: its tag has no
// entry and is reported as not found.
HRESULT CvqDynamicPropertyBag::ClearChangedTag(vqSysAttributeTagID tag, BOOL* anyMarksLeft) {
    Frame frame(*this);
    HRESULT hr = S_OK;
    Entry* e = Lookup(tag);
    if (e == nullptr) {
        hr = vqSysErr_PropertyNotFound;
    } else if (!e->changed) {
        hr = S_FALSE;
    } else {
        e->changed = false;
        --markCount_;
    }
    // Written for every outcome, so a caller learns whether marks remain even when the tag was not
    // found.
    if (anyMarksLeft != nullptr) *anyMarksLeft = AnyMarks() ? 1 : 0;
    return hr;
}

HRESULT CvqDynamicPropertyBag::SetChangedTag(vqSysAttributeTagID tag) {
    Frame frame(*this);
    Entry* e = Lookup(tag);
    if (e == nullptr) return vqSysErr_PropertyNotFound;
    Mark(*e);
    return S_OK;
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
                // Without IvqSysPropertyBag2 the source offers only the calendar form, which is
                // converted to the UTC form that the bag stores.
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

// Locks the destination first and then the source, the same order in which MergeBags takes them.
void CvqDynamicPropertyBag::CopyFrom(CvqDynamicPropertyBag& source) {
    Frame destination(*this);
    Frame from(source);
    CopyEntries(source, true);
}

// Needs both locks, unless nobody else can reach one of the bags, and a source other than this
// bag: DeleteAll would otherwise empty what is to be copied.
void CvqDynamicPropertyBag::CopyEntries(CvqDynamicPropertyBag& source, bool withMarks) {
    DeleteAll();
    // The entries in one go, then a string copy of the bag's own for each string value; the
    // marks are taken over once every value is in.
    entries_ = source.entries_;
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        e.changed = false;
        if (e.type != vqSysAttrType_String || e.value.string == nullptr) continue;
        e.value.string = CopyStored(e.value.string);
        if (e.value.string == nullptr) {
            // Dropping entry i and those after it leaves only strings this bag owns. If the copy
            // for entry 2 of 5 fails, entries 0 and 1 stay; keeping the others would make a later
            // DeleteAll free the source's strings.
            entries_.resize(i);  // the rest still point at the source's strings
            throw std::bad_alloc();
        }
    }
    if (!withMarks) return;
    orphanMarks_ = source.orphanMarks_;  // on failure the values stay, unmarked
    // Both vectors have the same order and length here, so marks go across by index, and the
    // source's count is right for this bag too.
    for (size_t i = 0; i < entries_.size(); ++i) entries_[i].changed = source.entries_[i].changed;
    markCount_ = source.markCount_;
}

// Replaces all values and marks with those of the source. Through the interfaces a failure part
// way leaves the values copied so far, all marked as changed, since ReplaceMarks is not reached.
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

        // Every setter marks its tag, so the source's marks are collected here and put in place
        // only after the last value is written.
        std::set<vqSysAttributeTagID> marks;
        ComPtr<IvqSysPropertyBag2> source2;
        source2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, source));
        if (source2.Get() != nullptr) {
            ComPtr<IvqSysEnumPropertyTag> changed;
            // S_FALSE means the source has no marks; the set then stays empty and the copy ends up
            // unmarked.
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

        // Taken only now: the setters lock for themselves, so this method does not hold the bag's
        // lock while it calls into a foreign source.
        Frame frame(*this);
        ReplaceMarks(marks);
        return S_OK;
    });
}
