// Result codes keep their 32-bit hex values and their sign on a 64-bit host.
#include <gtest/gtest.h>

#include <type_traits>

#include "vqSysTypes.h"

namespace {

// `bits` is written out by hand as an unsigned literal, so each header constant is checked against
// an independent value. It has to stay unsigned: 0x80004001 does not fit a signed 32-bit field,
// and brace initialization would reject it as narrowing.
struct CodeCase {
    const char* name;
    HRESULT value;
    uint32_t bits;
};

const CodeCase kCodes[] = {
    {"S_OK", S_OK, 0x00000000u},
    {"S_FALSE", S_FALSE, 0x00000001u},
    {"E_NOTIMPL", E_NOTIMPL, 0x80004001u},
    {"E_NOINTERFACE", E_NOINTERFACE, 0x80004002u},
    {"E_POINTER", E_POINTER, 0x80004003u},
    {"E_FAIL", E_FAIL, 0x80004005u},
    {"E_UNEXPECTED", E_UNEXPECTED, 0x8000FFFFu},
    {"E_ACCESSDENIED", E_ACCESSDENIED, 0x80070005u},
    {"E_OUTOFMEMORY", E_OUTOFMEMORY, 0x8007000Eu},
    {"E_INVALIDARG", E_INVALIDARG, 0x80070057u},
    {"vqSysErr_PropertyTypeMismatch", vqSysErr_PropertyTypeMismatch, 0x80040370u},
    {"vqSysErr_PropertyNotFound", vqSysErr_PropertyNotFound, 0x80040371u},
    {"vqSysErr_InvalidItemUri", vqSysErr_InvalidItemUri, 0x80040372u},
    {"vqSysErr_ExpertNotFound", vqSysErr_ExpertNotFound, 0x80040374u},
    {"vqSysErr_ItemNotFound", vqSysErr_ItemNotFound, 0x80040375u},
    {"vqSysErr_InvalidMode", vqSysErr_InvalidMode, 0x80040376u},
    {"vqSysErr_RefreshSoftFailure", vqSysErr_RefreshSoftFailure, 0x80040377u},
    {"vqSysErr_CallbackAlreadyRegistered", vqSysErr_CallbackAlreadyRegistered, 0x80040379u},
    {"vqSysErr_AliasConflict", vqSysErr_AliasConflict, 0x8004037Bu},
    {"vqSysErr_NoChangesToApply", vqSysErr_NoChangesToApply, 0x8004037Cu},
    {"vqSysErr_ValidationRejected1", vqSysErr_ValidationRejected1, 0x8004037Fu},
    {"vqSysErr_ValidationRejected2", vqSysErr_ValidationRejected2, 0x80040380u},
    {"vqSysErr_PropertyNotAccepted", vqSysErr_PropertyNotAccepted, 0x8004038Du},
    {"vqSysErr_AmbiguousImportMatch", vqSysErr_AmbiguousImportMatch, 0x80040393u},
    {"vqSysErr_NoImportDestination", vqSysErr_NoImportDestination, 0x80040394u},
    {"vqSysErr_CreateNotHandled", vqSysErr_CreateNotHandled, 0x80040396u},
};

TEST(ResultCodes, ValuesAndSigns) {
    for (const CodeCase& c : kCodes) {
        // The cast keeps the bit pattern: E_FAIL is -2147467259 as a signed number and 0x80004005
        // as an unsigned one.
        EXPECT_EQ(static_cast<uint32_t>(c.value), c.bits) << c.name;
        // Failure is decided by bit 31 and not by being nonzero, so S_FALSE, with bits 1, has to
        // count as success.
        EXPECT_EQ(FAILED(c.value), (c.bits & 0x80000000u) != 0) << c.name;
        EXPECT_EQ(SUCCEEDED(c.value), !FAILED(c.value)) << c.name;
    }
}

TEST(ResultCodes, InterfaceWidths) {
    // A wrong width or sign stops the build here, before a test can run.
    static_assert(sizeof(HRESULT) == 4 && std::is_signed<HRESULT>::value, "HRESULT is signed 32-bit");
    static_assert(sizeof(BOOL) == 4 && sizeof(LONG) == 4 && std::is_signed<LONG>::value, "");
    static_assert(sizeof(DWORD) == 4 && sizeof(ULONG) == 4 && !std::is_signed<ULONG>::value, "");
    // wchar_t has four bytes on a Linux host, so the 16-bit text type must be char16_t for u""
    // literals to match it.
    static_assert(sizeof(OLECHAR) == 2 && std::is_same<OLECHAR, char16_t>::value, "");
    static_assert(sizeof(GUID) == 16, "");
    // A thrown long holding a result is its sign-extended value.
    long asLong = E_FAIL;
    // Where long has 64 bits, E_FAIL widens to 0xFFFFFFFF80004005. An unsigned HRESULT would widen
    // to the positive 2147500037 instead.
    EXPECT_LT(asLong, 0);
    // Narrowing drops the upper 32 sign bits and gives the same code back.
    EXPECT_EQ(static_cast<HRESULT>(asLong), E_FAIL);
}

}  // namespace
