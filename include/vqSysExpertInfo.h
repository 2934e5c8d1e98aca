// Product information of an expert: the object an expert's factory returns serves as both
// IvqSysExpertInfo and IvqSysExpert.
#ifndef ZROSTRA_VQSYSEXPERTINFO_H
#define ZROSTRA_VQSYSEXPERTINFO_H

#include "vqSysUnknown.h"

struct IvqSysExpertInfo : IUnknown {
    virtual HRESULT GetProductID(GUID* id) = 0;
    // Each string is a new length-prefixed string owned by the caller.
    virtual HRESULT GetProductDisplayName(OLECHAR** name) = 0;
    virtual HRESULT GetProductVersion(OLECHAR** version) = 0;
    virtual HRESULT GetProgrammaticName(OLECHAR** name) = 0;
};

#endif  // ZROSTRA_VQSYSEXPERTINFO_H
