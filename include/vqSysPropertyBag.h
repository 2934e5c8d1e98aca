// Property bags: typed values keyed by 32-bit attribute tags, each with a changed mark.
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

struct IvqSysEnumPropertyTag : IUnknown {
    virtual HRESULT Next(ULONG count, vqSysAttributeTagID* tags, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IvqSysEnumPropertyTag** copy) = 0;
};

struct IvqSysPropertyBag : IUnknown {
    virtual HRESULT EnumProperties(IvqSysEnumPropertyTag** tags) = 0;
    virtual HRESULT HasProperty(vqSysAttributeTagID tag) = 0;
    virtual HRESULT GetPropertyType(vqSysAttributeTagID tag, vqSysAttributeType* type) = 0;
    virtual HRESULT DeleteProperty(vqSysAttributeTagID tag) = 0;
    virtual HRESULT DeleteAllProperties() = 0;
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
    virtual HRESULT GetTimestampProperty(vqSysAttributeTagID tag, vqSysAttrTimestamp* value) = 0;
    virtual HRESULT Clone(IvqSysPropertyBag** copy) = 0;
};

struct IvqSysPropertyBag2 : IvqSysPropertyBag {
    virtual HRESULT ClearChangedTags() = 0;
    virtual HRESULT EnumChangedTags(IvqSysEnumPropertyTag** tags) = 0;
    virtual HRESULT GetTimestampPropertyUTC(vqSysAttributeTagID tag, vqSysAttrTimestampUTC* value) = 0;
    virtual HRESULT SetTimestampPropertyUTC(vqSysAttributeTagID tag, const vqSysAttrTimestampUTC* value) = 0;
};

struct IvqSysPropertyBag3 : IvqSysPropertyBag2 {
    // Holds the bag's lock for the calling thread across calls, until ReleaseBatchLock.
    virtual HRESULT AcquireBatchLock() = 0;
    virtual HRESULT ReleaseBatchLock() = 0;
};

struct IvqSysPropertyBag4 : IvqSysPropertyBag3 {
    // anyMarksLeft (optional) receives 1 when some tag is still marked afterwards.
    virtual HRESULT ClearChangedTag(vqSysAttributeTagID tag, BOOL* anyMarksLeft) = 0;
    virtual HRESULT SetChangedTag(vqSysAttributeTagID tag) = 0;
};

// A new empty property bag with one reference.
ZRSYS_API HRESULT zrsysCreatePropertyBag(IvqSysPropertyBag** bag);

#endif  // ZROSTRA_VQSYSPROPERTYBAG_H
