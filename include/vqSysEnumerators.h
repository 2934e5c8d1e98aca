// Enumerators of the lists handed to clients and experts.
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
