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
using HRESULT = int32_t;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT S_OK = HRESULT(0x00000000u);
constexpr HRESULT S_FALSE = HRESULT(0x00000001u);
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);

// The framework's own result codes.
using vqSysErrorCode = HRESULT;

constexpr vqSysErrorCode vqSysErr_PropertyTypeMismatch = HRESULT(0x80040370u);
constexpr vqSysErrorCode vqSysErr_PropertyNotFound = HRESULT(0x80040371u);
constexpr vqSysErrorCode vqSysErr_InvalidItemUri = HRESULT(0x80040372u);
constexpr vqSysErrorCode vqSysErr_ExpertNotFound = HRESULT(0x80040374u);
constexpr vqSysErrorCode vqSysErr_ItemNotFound = HRESULT(0x80040375u);
constexpr vqSysErrorCode vqSysErr_InvalidMode = HRESULT(0x80040376u);
constexpr vqSysErrorCode vqSysErr_RefreshSoftFailure = HRESULT(0x80040377u);
constexpr vqSysErrorCode vqSysErr_CallbackAlreadyRegistered = HRESULT(0x80040379u);
constexpr vqSysErrorCode vqSysErr_AliasConflict = HRESULT(0x8004037Bu);
constexpr vqSysErrorCode vqSysErr_NoChangesToApply = HRESULT(0x8004037Cu);
constexpr vqSysErrorCode vqSysErr_ValidationRejected1 = HRESULT(0x8004037Fu);
constexpr vqSysErrorCode vqSysErr_ValidationRejected2 = HRESULT(0x80040380u);
constexpr vqSysErrorCode vqSysErr_PropertyNotAccepted = HRESULT(0x8004038Du);
constexpr vqSysErrorCode vqSysErr_AmbiguousImportMatch = HRESULT(0x80040393u);
constexpr vqSysErrorCode vqSysErr_NoImportDestination = HRESULT(0x80040394u);
constexpr vqSysErrorCode vqSysErr_CreateNotHandled = HRESULT(0x80040396u);

#endif  // ZROSTRA_VQSYSTYPES_H
