// Basic types of the binary interface shared by the framework, its clients and its experts:
// fixed-width integers, wide text, result codes and interface identifiers.
#ifndef ZROSTRA_VQSYSTYPES_H
#define ZROSTRA_VQSYSTYPES_H

#include <cstdint>

// 32-bit quantities of every interface signature.
using BOOL = int32_t;
using LONG = int32_t;
using DWORD = uint32_t;
using ULONG = uint32_t;

// The system's wide text unit: one UTF-16 code unit.
using OLECHAR = char16_t;
using WCHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// A 16-byte interface or product identifier.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID must be 16 bytes");

using IID = GUID;
using REFIID = const IID&;
using REFGUID = const GUID&;

inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) return false;
    }
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }
inline bool IsEqualIID(const IID& a, const IID& b) { return a == b; }

// Results: S_OK, S_FALSE (success that found, added or changed nothing), negative on failure.
// Every exported function and interface method answers one; no exception crosses an interface.
using HRESULT = int32_t;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Success.
constexpr HRESULT S_OK = HRESULT(0x00000000u);
// Success that found, added or changed nothing: no output was produced.
constexpr HRESULT S_FALSE = HRESULT(0x00000001u);
// Not offered: a remote or file target, an operation no expert implements, a text form read back.
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
// The object does not offer the interface asked for.
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
// A required pointer argument is null.
constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
// Unspecified failure; also a search that no expert answered successfully.
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
// An exception escaped an expert or the framework and was contained.
constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFFu);
// Access denied.
constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80070005u);
// Memory exhausted.
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
// An argument is not valid.
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);

// The framework's own result codes.
using vqSysErrorCode = HRESULT;

// A property holds another attribute type than asked for or required; a bag does not match a
// template.
constexpr vqSysErrorCode vqSysErr_PropertyTypeMismatch = HRESULT(0x80040370u);
// No property with this tag; a required property of an expert's bag is missing.
constexpr vqSysErrorCode vqSysErr_PropertyNotFound = HRESULT(0x80040371u);
// The item URI, a part of it or its target is malformed or not valid for the call; an expert
// name that is empty or holds a character outside 33..127.
constexpr vqSysErrorCode vqSysErr_InvalidItemUri = HRESULT(0x80040372u);
// A named expert does not exist or is not loaded; no expert is available or selected (so also
// a missing plug-in INI file, or one that declares no expert).
constexpr vqSysErrorCode vqSysErr_ExpertNotFound = HRESULT(0x80040374u);
// The item or bag was not found; no expert handled the request.
constexpr vqSysErrorCode vqSysErr_ItemNotFound = HRESULT(0x80040375u);
// A mode, policy, type or other enumeration argument is out of range.
constexpr vqSysErrorCode vqSysErr_InvalidMode = HRESULT(0x80040376u);
// An expert's refresh answer that still counts with the successes (the bag may be updated).
constexpr vqSysErrorCode vqSysErr_RefreshSoftFailure = HRESULT(0x80040377u);
// A notification callback is already registered on this framework object.
constexpr vqSysErrorCode vqSysErr_CallbackAlreadyRegistered = HRESULT(0x80040379u);
// A new user alias conflicts with another item.
constexpr vqSysErrorCode vqSysErr_AliasConflict = HRESULT(0x8004037Bu);
// Nothing to create or persist: no changed property, or no expert validated any.
constexpr vqSysErrorCode vqSysErr_NoChangesToApply = HRESULT(0x8004037Cu);
// An expert's rejection during property-change validation.
constexpr vqSysErrorCode vqSysErr_ValidationRejected1 = HRESULT(0x8004037Fu);
// The second such expert code.
constexpr vqSysErrorCode vqSysErr_ValidationRejected2 = HRESULT(0x80040380u);
// A changed property that no expert validated; for item creation, a vendor or model property
// present but not marked changed.
constexpr vqSysErrorCode vqSysErr_PropertyNotAccepted = HRESULT(0x8004038Du);
// Import: a destination item claimed by several source items, or a source item left with
// several candidate destinations.
constexpr vqSysErrorCode vqSysErr_AmbiguousImportMatch = HRESULT(0x80040393u);
// Import: a source item without a destination, for which no create-new mode is offered or
// allowed.
constexpr vqSysErrorCode vqSysErr_NoImportDestination = HRESULT(0x80040394u);
// An expert's answer to create-validation that counts like E_NOTIMPL: it does not create the
// item.
constexpr vqSysErrorCode vqSysErr_CreateNotHandled = HRESULT(0x80040396u);

#endif  // ZROSTRA_VQSYSTYPES_H
