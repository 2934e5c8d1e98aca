// Property bags: typed values keyed by 32-bit attribute tags, each with a changed mark.
//
// A bag holds one value per tag, in ascending tag order. A setter inserts or overwrites the value
// and marks the tag changed; a tag keeps the type of its first value (another type:
// vqSysErr_PropertyTypeMismatch, the value unchanged). A getter of an absent tag answers
// vqSysErr_PropertyNotFound, of a tag of another type vqSysErr_PropertyTypeMismatch; a null
// output answers E_POINTER. Each method is atomic on its own; a sequence of calls is atomic
// only inside the batch lock (IvqSysPropertyBag3). Strings passed in are copied; strings and
// enumerators handed out are the caller's.
#ifndef ZROSTRA_VQSYSPROPERTYBAG_H
#define ZROSTRA_VQSYSPROPERTYBAG_H

#include "vqSysString.h"
#include "vqSysUnknown.h"

// An attribute tag: the upper 20 bits name the attribute, the low 12 bits are an array index.
using vqSysAttributeTagID = uint32_t;

enum vqSysAttributeType : int32_t {
    vqSysAttrType_Boolean = 1,
    vqSysAttrType_Integer = 2,
    vqSysAttrType_UnsignedInteger = 3,
    vqSysAttrType_Double = 4,
    vqSysAttrType_GUID = 5,
    vqSysAttrType_String = 6,
    vqSysAttrType_Timestamp = 7,
};

// A point in time: a signed 64.64 fixed-point count of seconds since 1904-01-01 00:00:00 UTC,
// four words, the most significant first (words 0-1 whole seconds, words 2-3 the fraction).
// All zero means no time is set.
struct vqSysAttrTimestampUTC {
    DWORD Words[4];
};
static_assert(sizeof(vqSysAttrTimestampUTC) == 16, "16-byte timestamp");

// The older calendar form, in the controller's local time; all fields -1 when not set.
struct vqSysAttrTimestamp {
    LONG Year;
    LONG Month;
    LONG Day;
    LONG Hour;
    LONG Minute;
    LONG Second;
};

// An enumeration of tags: Next delivers up to `count` tags (S_FALSE when it delivered fewer,
// *fetched the number; `fetched` may be null only for a count of 1), Skip passes over `count`
// (S_FALSE at the end), Reset goes back to the first, Clone gives an independent enumerator
// over a copy that starts at the first tag.
struct IvqSysEnumPropertyTag : IUnknown {
    virtual HRESULT Next(ULONG count, vqSysAttributeTagID* tags, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IvqSysEnumPropertyTag** copy) = 0;
};

struct IvqSysPropertyBag : IUnknown {
    // Every tag of the bag in ascending order, as a new enumerator (one reference); S_OK, or
    // S_FALSE and no enumerator for an empty bag.
    virtual HRESULT EnumProperties(IvqSysEnumPropertyTag** tags) = 0;
    // S_OK when the bag holds the tag, S_FALSE when it does not.
    virtual HRESULT HasProperty(vqSysAttributeTagID tag) = 0;
    // The attribute type of the tag's value; vqSysErr_PropertyNotFound when absent.
    virtual HRESULT GetPropertyType(vqSysAttributeTagID tag, vqSysAttributeType* type) = 0;
    // Removes the tag's value and mark; vqSysErr_PropertyNotFound when absent.
    virtual HRESULT DeleteProperty(vqSysAttributeTagID tag) = 0;
    // Removes every value and mark; S_OK.
    virtual HRESULT DeleteAllProperties() = 0;
    // The setters: S_OK, the tag marked changed; vqSysErr_PropertyTypeMismatch when the tag
    // holds another type. SetStringProperty copies the text (null is stored as null).
    virtual HRESULT SetBooleanProperty(vqSysAttributeTagID tag, BOOL value) = 0;
    virtual HRESULT SetIntegerProperty(vqSysAttributeTagID tag, LONG value) = 0;
    virtual HRESULT SetUnsignedIntegerProperty(vqSysAttributeTagID tag, DWORD value) = 0;
    virtual HRESULT SetDoubleProperty(vqSysAttributeTagID tag, double value) = 0;
    virtual HRESULT SetGuidProperty(vqSysAttributeTagID tag, GUID value) = 0;
    virtual HRESULT SetStringProperty(vqSysAttributeTagID tag, const OLECHAR* value) = 0;
    // The calendar form cannot be written: always E_NOTIMPL.
    virtual HRESULT _SetTimestampProperty(vqSysAttributeTagID tag, const vqSysAttrTimestamp* value) = 0;
    virtual HRESULT GetBooleanProperty(vqSysAttributeTagID tag, BOOL* value) = 0;
    virtual HRESULT GetIntegerProperty(vqSysAttributeTagID tag, LONG* value) = 0;
    virtual HRESULT GetUnsignedIntegerProperty(vqSysAttributeTagID tag, DWORD* value) = 0;
    virtual HRESULT GetDoubleProperty(vqSysAttributeTagID tag, double* value) = 0;
    virtual HRESULT GetGuidProperty(vqSysAttributeTagID tag, GUID* value) = 0;
    // A new length-prefixed copy owned by the caller (null when the stored string is null).
    virtual HRESULT GetStringProperty(vqSysAttributeTagID tag, OLECHAR** value) = 0;
    // A Timestamp value in the older calendar form, local time, rounded to the second.
    virtual HRESULT GetTimestampProperty(vqSysAttributeTagID tag, vqSysAttrTimestamp* value) = 0;
    // A new bag (one reference) with the same values and no changed marks.
    virtual HRESULT Clone(IvqSysPropertyBag** copy) = 0;
};

struct IvqSysPropertyBag2 : IvqSysPropertyBag {
    // Removes every changed mark; S_OK, or S_FALSE when no tag was marked.
    virtual HRESULT ClearChangedTags() = 0;
    // The changed tags in ascending order (one reference); S_FALSE and no enumerator when no tag
    // is marked.
    virtual HRESULT EnumChangedTags(IvqSysEnumPropertyTag** tags) = 0;
    // The Timestamp value itself; the setter stores it and marks the tag changed.
    virtual HRESULT GetTimestampPropertyUTC(vqSysAttributeTagID tag, vqSysAttrTimestampUTC* value) = 0;
    virtual HRESULT SetTimestampPropertyUTC(vqSysAttributeTagID tag, const vqSysAttrTimestampUTC* value) = 0;
};

struct IvqSysPropertyBag3 : IvqSysPropertyBag2 {
    // Holds the bag's lock for the calling thread across calls, until ReleaseBatchLock; counted,
    // so each acquisition needs its release. ReleaseBatchLock without a hold answers E_FAIL.
    virtual HRESULT AcquireBatchLock() = 0;
    virtual HRESULT ReleaseBatchLock() = 0;
};

struct IvqSysPropertyBag4 : IvqSysPropertyBag3 {
    // Removes the tag's changed mark: S_OK, S_FALSE when it was not marked,
    // vqSysErr_PropertyNotFound when absent; anyMarksLeft (optional) receives 1 when some tag is
    // still marked afterwards.
    virtual HRESULT ClearChangedTag(vqSysAttributeTagID tag, BOOL* anyMarksLeft) = 0;
    // Marks a tag the bag holds as changed; vqSysErr_PropertyNotFound when absent.
    virtual HRESULT SetChangedTag(vqSysAttributeTagID tag) = 0;
};

// A new empty property bag in *bag, with one reference the caller releases; it answers
// IvqSysPropertyBag to IvqSysPropertyBag4. S_OK; E_POINTER for a null pointer; E_OUTOFMEMORY.
ZRSYS_API HRESULT zrsysCreatePropertyBag(IvqSysPropertyBag** bag);

#endif  // ZROSTRA_VQSYSPROPERTYBAG_H
