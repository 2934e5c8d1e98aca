// The root of every interface: reference counting and interface queries.
#ifndef ZROSTRA_VQSYSUNKNOWN_H
#define ZROSTRA_VQSYSUNKNOWN_H

#include "vqSysIIDs.h"
#include "vqSysTypes.h"

// Exports of the framework library: plain, unmangled, visible.
#define ZRSYS_API extern "C" __attribute__((visibility("default")))

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

#endif  // ZROSTRA_VQSYSUNKNOWN_H
