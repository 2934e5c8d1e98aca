// The system's property bag: one typed value per attribute tag, in ascending tag order, and a
// set of changed tags. Every interface method holds the bag's recursive lock for its whole
// body; AcquireBatchLock / ReleaseBatchLock hold it across calls.
//
// The values are one array of entries sorted by tag (binary search; an insertion or deletion
// moves the entries after it). Each entry holds its value in place and its changed mark; a
// string value points into the bag's text store, a few blocks of the bag's own that hold all
// its strings, each in the layout of a length-prefixed string. Marks on tags without a value,
// which only a copy from another bag can bring, are kept apart.
//
// The store never moves a string while a view of it may exist: a string written again in the
// room it had stays where it was, a longer one gets new room and its old room is dead. The dead
// room is given back by compacting the store, which happens only while no batch hold (and so
// no in-place view) is alive, once the dead room exceeds both the live and 256 bytes: a bag
// holds at most about twice the room its strings need.
#ifndef ZR_PROPERTY_CVQDYNAMICPROPERTYBAG_H
#define ZR_PROPERTY_CVQDYNAMICPROPERTYBAG_H

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "com/ZRComObject.h"
#include "property/CvqPropertyValue.h"
#include "sync/CzrCS.h"
#include "vqSysPropertyBag.h"

// Told when the driver count, a driver-slot GUID or a driver item ID of a watched bag may have
// changed (a value of vqSysAttrTag_NumberOfDrivers or of the vqSysAttrTag_DriverItemGuid0 or
// vqSysAttrTag_DriverItemId0 array was written or deleted, or every value was deleted).
// Called with the bag's lock held: an implementation takes no lock but a leaf lock of its own,
// and never calls into a bag.
class CvqBagIdentityWatcher {
public:
    virtual void IdentityChanged(void* cookie) noexcept = 0;

protected:
    ~CvqBagIdentityWatcher() = default;
};

class CvqDynamicPropertyBag : public virtual CZRComObjectRoot, public IvqSysPropertyBag4 {
public:
    CvqDynamicPropertyBag() = default;
    ~CvqDynamicPropertyBag();

    ZR_BEGIN_COM_MAP(CvqDynamicPropertyBag)
    ZR_COM_INTERFACE_ENTRY(IvqSysPropertyBag)
    ZR_COM_INTERFACE_ENTRY(IvqSysPropertyBag2)
    ZR_COM_INTERFACE_ENTRY(IvqSysPropertyBag3)
    ZR_COM_INTERFACE_ENTRY(IvqSysPropertyBag4)
    // Known inside the module only: identifies a bag of this class behind an interface
    // pointer, so that a copy between two such bags reads the source directly instead of
    // through one interface call per property, and a collection can watch a bag it holds.
    ZR_COM_INTERFACE_ENTRY_IID(k_implementationIid, IvqSysPropertyBag4)
    ZR_END_COM_MAP()

    static constexpr IID k_implementationIid = {0x5A0C3E71u, 0x8D2B, 0x4F6A, {0x9E, 0x14, 0x3B, 0x7C, 0x60, 0xD2, 0xA5, 0x18}};

    // IvqSysPropertyBag
    HRESULT EnumProperties(IvqSysEnumPropertyTag** tags) override;
    HRESULT HasProperty(vqSysAttributeTagID tag) override;
    HRESULT GetPropertyType(vqSysAttributeTagID tag, vqSysAttributeType* type) override;
    HRESULT DeleteProperty(vqSysAttributeTagID tag) override;
    HRESULT DeleteAllProperties() override;
    HRESULT SetBooleanProperty(vqSysAttributeTagID tag, BOOL value) override;
    HRESULT SetIntegerProperty(vqSysAttributeTagID tag, LONG value) override;
    HRESULT SetUnsignedIntegerProperty(vqSysAttributeTagID tag, DWORD value) override;
    HRESULT SetDoubleProperty(vqSysAttributeTagID tag, double value) override;
    HRESULT SetGuidProperty(vqSysAttributeTagID tag, GUID value) override;
    HRESULT SetStringProperty(vqSysAttributeTagID tag, const OLECHAR* value) override;
    HRESULT _SetTimestampProperty(vqSysAttributeTagID tag, const vqSysAttrTimestamp* value) override;
    HRESULT GetBooleanProperty(vqSysAttributeTagID tag, BOOL* value) override;
    HRESULT GetIntegerProperty(vqSysAttributeTagID tag, LONG* value) override;
    HRESULT GetUnsignedIntegerProperty(vqSysAttributeTagID tag, DWORD* value) override;
    HRESULT GetDoubleProperty(vqSysAttributeTagID tag, double* value) override;
    HRESULT GetGuidProperty(vqSysAttributeTagID tag, GUID* value) override;
    HRESULT GetStringProperty(vqSysAttributeTagID tag, OLECHAR** value) override;
    HRESULT GetTimestampProperty(vqSysAttributeTagID tag, vqSysAttrTimestamp* value) override;
    HRESULT Clone(IvqSysPropertyBag** copy) override;
    // IvqSysPropertyBag2
    HRESULT ClearChangedTags() override;
    HRESULT EnumChangedTags(IvqSysEnumPropertyTag** tags) override;
    HRESULT GetTimestampPropertyUTC(vqSysAttributeTagID tag, vqSysAttrTimestampUTC* value) override;
    HRESULT SetTimestampPropertyUTC(vqSysAttributeTagID tag, const vqSysAttrTimestampUTC* value) override;
    // IvqSysPropertyBag3
    HRESULT AcquireBatchLock() override;
    HRESULT ReleaseBatchLock() override;
    // IvqSysPropertyBag4
    HRESULT ClearChangedTag(vqSysAttributeTagID tag, BOOL* anyMarksLeft) override;
    HRESULT SetChangedTag(vqSysAttributeTagID tag) override;

    // Replaces this bag's values and marks with those of any bag implementation. Takes no lock
    // of its own: every call it makes locks the bag it is made on for that call only.
    HRESULT CopyProperties(IvqSysPropertyBag* source);

    // A new empty bag with one reference (a creation failure is thrown as a long).
    static CZRComObject<CvqDynamicPropertyBag>* Create();

    // The bag of this module behind an interface pointer, or null for an object of another
    // implementation. Takes no reference: the caller holds one.
    static CvqDynamicPropertyBag* FromInterface(IUnknown* object);

    class Held;

    // Registers a watcher of the bag's identity data, told with `cookie`; a watcher registered
    // twice with one cookie is told twice. Unwatch removes one registration; once it returns,
    // that registration is never told again. Watch throws std::bad_alloc.
    void WatchIdentity(CvqBagIdentityWatcher* watcher, void* cookie);
    void UnwatchIdentity(CvqBagIdentityWatcher* watcher, void* cookie);

private:
    // The batch lock as the Held view takes it around a stretch of in-place reads and writes
    // (the Held* members): AcquireBatchLock and ReleaseBatchLock without their checks. Every
    // HoldBatch is matched by one ReleaseHeldBatch on the same thread.
    void HoldBatch() noexcept {
        lock_.Halden::CzrCS::Lock(0);
        ++batchCount_;
    }
    void ReleaseHeldBatch() noexcept {
        if (--batchCount_ == 0) CompactTextsIfWorth();
        lock_.Halden::CzrCS::Unlock();
    }

    // The in-place reads and writes behind Held (below), for a caller that holds the bag's
    // lock: only a Held view, whose existence is the lock, reaches them.
    HRESULT HeldType(vqSysAttributeTagID tag, vqSysAttributeType* type) noexcept;
    HRESULT HeldGetBoolean(vqSysAttributeTagID tag, BOOL* value) noexcept;
    template <class T>
    HRESULT HeldGet(vqSysAttributeTagID tag, T* value) noexcept;
    HRESULT HeldGetText(vqSysAttributeTagID tag, const OLECHAR** text) noexcept;
    HRESULT HeldSetBoolean(vqSysAttributeTagID tag, BOOL value) noexcept;
    template <class T>
    HRESULT HeldSet(vqSysAttributeTagID tag, T value) noexcept;
    HRESULT HeldSetText(vqSysAttributeTagID tag, const OLECHAR* text) noexcept;
    // HeldSetText of the n units at `text` (which need no 0 after them).
    HRESULT HeldSetText(vqSysAttributeTagID tag, const OLECHAR* text, uint32_t n) noexcept;
    // HeldSetText with a length-prefixed string the bag takes as its own copy (`text` is then
    // empty, also on failure).
    HRESULT HeldTakeText(vqSysAttributeTagID tag, CzrBStr* text) noexcept;
    // Whether both bags hold `tag` with the same type and a value that compares equal (strings
    // unit for unit; doubles as numbers, so never a NaN). Both bags' locks are held.
    bool HeldSameValue(const CvqDynamicPropertyBag& other, vqSysAttributeTagID tag) const noexcept;
    // HeldSameValue for the tag of the other bag's i-th entry (HeldTagAt), for a walk of the
    // other bag's entries in ascending order: this bag's entries are searched from the index
    // `*from` on (0 to begin with), which is moved up to the tag's place. Writes to this bag
    // between two calls add or replace entries, which keeps every entry before `*from` before
    // the next tag; a deletion needs a new walk.
    bool HeldSameValueAt(const CvqDynamicPropertyBag& other, size_t i, size_t* from) const noexcept;
    // The bag's tags, ascending: HeldCount of them, the i-th by HeldTagAt.
    size_t HeldCount() const noexcept { return entries_.size(); }
    vqSysAttributeTagID HeldTagAt(size_t i) const noexcept { return entries_[i].tag; }
    vqSysAttributeType HeldTypeAt(size_t i) const noexcept {
        return static_cast<vqSysAttributeType>(entries_[i].type);
    }

    class Frame;

    // One property. Plain data: the array moves and copies entries as bytes, and the bag
    // frees a string value itself.
    struct Entry {
        vqSysAttributeTagID tag;
        uint8_t type;  // vqSysAttributeType, fixed while the property lives
        bool changed;
        union Value {
            bool boolean;  // 1 or 0
            LONG integer;
            DWORD unsignedInteger;
            double real;
            GUID guid;
            vqSysAttrTimestampUTC timestamp;
            OLECHAR* string;  // in the bag's text store (a length-prefixed layout), or null
        } value;
    };
    using Entries = std::vector<Entry>;

    // The value of type T in an entry of that type.
    template <class T>
    static T& Slot(Entry& entry);

    template <class T>
    HRESULT SetValue(vqSysAttributeTagID tag, T value);
    template <class T>
    HRESULT GetCopy(vqSysAttributeTagID tag, T* value);
    // The entry of `tag` when it holds a value of type T; otherwise the failure.
    template <class T>
    HRESULT Find(vqSysAttributeTagID tag, Entry** entry);
    Entries::iterator LowerBound(vqSysAttributeTagID tag) noexcept;
    Entry* Lookup(vqSysAttributeTagID tag) noexcept;
    const Entry* Lookup(vqSysAttributeTagID tag) const noexcept {
        return const_cast<CvqDynamicPropertyBag*>(this)->Lookup(tag);
    }
    HRESULT EnumTags(bool changedOnly, IvqSysEnumPropertyTag** tags);
    void Mark(Entry& entry) noexcept;
    static bool SameValue(const Entry& a, const Entry& b) noexcept;
    bool AnyMarks() const noexcept { return markCount_ != 0 || !orphanMarks_.empty(); }
    void ClearMarks() noexcept;
    // Makes `marks` the bag's marks, exactly. On failure (std::bad_alloc) nothing changed.
    void ReplaceMarks(const std::set<vqSysAttributeTagID>& marks);
    void DeleteAll();
    // The text store. StoreText keeps a copy of n units in a place of at least `room` units
    // and answers it, in the layout of a length-prefixed string preceded by the room of its
    // place; throws std::bad_alloc.
    // SetText writes a string value (null text: the null string) as the setters do.
    struct TextChunk;
    OLECHAR* StoreText(const OLECHAR* text, uint32_t n, uint32_t room = 0);
    void DropText(OLECHAR* stored) noexcept;
    void ClearTexts() noexcept;
    void CompactTextsIfWorth() noexcept {
        if (deadBytes_ > 256 && deadBytes_ > liveBytes_) CompactTexts();
    }
    void CompactTexts() noexcept;
    HRESULT SetText(vqSysAttributeTagID tag, const OLECHAR* text, uint32_t n);
    void IdentityChanged() noexcept;
    // The copy from another bag of this class, under both locks (this bag's first).
    void CopyFrom(CvqDynamicPropertyBag& source);
    // Replaces this bag's values (and, with `withMarks`, its marks) by those of `source`; the
    // caller holds the locks needed. std::bad_alloc leaves the values copied so far, unmarked.
    void CopyEntries(CvqDynamicPropertyBag& source, bool withMarks);

    Halden::CzrCS lock_;
    // The room the first value of a bag makes for its entries.
    static constexpr size_t k_FirstCapacity = 16;
    Entries entries_;                                 // ascending unsigned tag order
    std::vector<vqSysAttributeTagID> orphanMarks_;  // ascending; tags marked without a value
    uint32_t markCount_ = 0;                          // entries whose changed mark is set
    ULONG batchCount_ = 0;
    TextChunk* chunks_ = nullptr;  // the text store's blocks, the newest first
    size_t liveBytes_ = 0;         // room of the strings held
    size_t deadBytes_ = 0;         // room of strings replaced or deleted since the last compaction
    std::vector<std::pair<CvqBagIdentityWatcher*, void*>> watchers_;
};

// A bag of this module read and written in place: the view holds the bag's lock (its batch
// lock, taken as AcquireBatchLock takes it, without its checks) from its making to its end, on
// one thread, so that a run of many reads and writes takes the lock once. Each call answers
// and acts as the interface method of its kind (a write marks the tag and tells the identity
// watchers), except that a string is read as the bag's own text: valid while the view lives
// and the tag is neither written nor deleted, null for a null string. Get and Set take LONG,
// DWORD, double, GUID and vqSysAttrTimestampUTC.
class CvqDynamicPropertyBag::Held {
public:
    explicit Held(CvqDynamicPropertyBag& bag) noexcept : bag_(bag) { bag_.HoldBatch(); }
    ~Held() { bag_.ReleaseHeldBatch(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    CvqDynamicPropertyBag& Bag() const noexcept { return bag_; }
    IvqSysPropertyBag4* Interface() const noexcept { return &bag_; }

    HRESULT Type(vqSysAttributeTagID tag, vqSysAttributeType* type) const noexcept {
        return bag_.HeldType(tag, type);
    }
    HRESULT GetBoolean(vqSysAttributeTagID tag, BOOL* value) const noexcept { return bag_.HeldGetBoolean(tag, value); }
    template <class T>
    HRESULT Get(vqSysAttributeTagID tag, T* value) const noexcept {
        return bag_.HeldGet(tag, value);
    }
    HRESULT GetText(vqSysAttributeTagID tag, const OLECHAR** text) const noexcept {
        return bag_.HeldGetText(tag, text);
    }
    HRESULT SetBoolean(vqSysAttributeTagID tag, BOOL value) const noexcept { return bag_.HeldSetBoolean(tag, value); }
    template <class T>
    HRESULT Set(vqSysAttributeTagID tag, T value) const noexcept {
        return bag_.HeldSet(tag, value);
    }
    HRESULT SetText(vqSysAttributeTagID tag, const OLECHAR* text) const noexcept {
        return bag_.HeldSetText(tag, text);
    }
    // SetText of the n units at `text` (which need no 0 after them).
    HRESULT SetText(vqSysAttributeTagID tag, const OLECHAR* text, uint32_t n) const noexcept {
        return bag_.HeldSetText(tag, text, n);
    }
    // SetText with a length-prefixed string the bag takes as its own copy (`text` is then
    // empty, also on failure).
    HRESULT TakeText(vqSysAttributeTagID tag, CzrBStr* text) const noexcept { return bag_.HeldTakeText(tag, text); }
    // Whether both bags hold `tag` with the same type and a value that compares equal.
    bool SameValue(const Held& other, vqSysAttributeTagID tag) const noexcept {
        return bag_.HeldSameValue(other.bag_, tag);
    }
    // SameValue for the tag of the other bag's i-th entry, searched from `*from` on (see
    // HeldSameValueAt).
    bool SameValueAt(const Held& other, size_t i, size_t* from) const noexcept {
        return bag_.HeldSameValueAt(other.bag_, i, from);
    }
    // The bag's tags, ascending: Count of them, the i-th by TagAt.
    size_t Count() const noexcept { return bag_.HeldCount(); }
    vqSysAttributeTagID TagAt(size_t i) const noexcept { return bag_.HeldTagAt(i); }
    vqSysAttributeType TypeAt(size_t i) const noexcept { return bag_.HeldTypeAt(i); }

private:
    CvqDynamicPropertyBag& bag_;
};

#endif  // ZR_PROPERTY_CVQDYNAMICPROPERTYBAG_H
