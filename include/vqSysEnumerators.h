// Enumerators of the lists handed to clients and experts. All four work alike:
//   Next(count, array, fetched)  delivers up to `count` elements into `array`: S_OK when it
//                                delivered `count`, S_FALSE when fewer (the end was reached);
//                                *fetched receives the number (`fetched` may be null only
//                                when count is 1); E_POINTER for a null array
//   Skip(count)                  passes over `count` elements; S_FALSE at the end
//   Reset()                      goes back to the first element
//   Clone(copy)                  an independent enumerator (one reference) over a copy,
//                                starting at the first element
// Each interface pointer delivered carries one reference, each string is a new length-prefixed
// string: the receiver releases and frees them.
#ifndef ZROSTRA_VQSYSENUMERATORS_H
#define ZROSTRA_VQSYSENUMERATORS_H

#include "vqSysPropertyBag.h"
#include "vqSysUnknown.h"

struct IvqSysExpertInfo;
struct IvqSysImportResult;

// Item URIs and item names; each string delivered is a new length-prefixed string owned by
// the receiver.
struct IvqSysEnumStringList : IUnknown {
    virtual HRESULT Next(ULONG count, OLECHAR** strings, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IvqSysEnumStringList** copy) = 0;
};

struct IvqSysEnumExpertInfo : IUnknown {
    virtual HRESULT Next(ULONG count, IvqSysExpertInfo** experts, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IvqSysEnumExpertInfo** copy) = 0;
};

struct IvqSysEnumImportResult : IUnknown {
    virtual HRESULT Next(ULONG count, IvqSysImportResult** results, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IvqSysEnumImportResult** copy) = 0;
};

struct IvqSysEnumPropertyBag : IUnknown {
    virtual HRESULT Next(ULONG count, IvqSysPropertyBag** bags, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IvqSysEnumPropertyBag** copy) = 0;
};

#endif  // ZROSTRA_VQSYSENUMERATORS_H
