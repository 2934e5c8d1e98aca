// Product information of an expert: the object an expert's factory returns serves as both
// IvqSysExpertInfo and IvqSysExpert.
#ifndef ZROSTRA_VQSYSEXPERTINFO_H
#define ZROSTRA_VQSYSEXPERTINFO_H

#include "vqSysUnknown.h"

// The framework asks for all four while it loads the expert; a failure of any fails the load.
struct IvqSysExpertInfo : IUnknown {
    // The product's identifier.
    virtual HRESULT GetProductID(GUID* id) = 0;
    // Each string is a new length-prefixed string owned by the caller.
    // A name for people, such as "Example hardware inventory".
    virtual HRESULT GetProductDisplayName(OLECHAR** name) = 0;
    // The product's version text, such as "1.0.0".
    virtual HRESULT GetProductVersion(OLECHAR** version) = 0;
    // The expert's name in item URIs and expert selections, such as "samplehw": printable ASCII
    // (33..127) without "," or "/", unique in the system, compared ignoring case.
    virtual HRESULT GetProgrammaticName(OLECHAR** name) = 0;
};

#endif  // ZROSTRA_VQSYSEXPERTINFO_H
