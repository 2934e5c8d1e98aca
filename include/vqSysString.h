// Length-prefixed wide strings: one heap block holding a 32-bit character count, the
// characters and a terminating 0; the handle points at the first character. Every string
// handed out through an OLECHAR** output is such a block, owned and freed by the receiver.
#ifndef ZROSTRA_VQSYSSTRING_H
#define ZROSTRA_VQSYSSTRING_H

#include "vqSysUnknown.h"

// A new string of n characters copied from source; null when the size overflows or memory is
// exhausted.
ZRSYS_API OLECHAR* ZRSysAllocStringLen(const OLECHAR* source, ULONG n);
// A copy of a zero-terminated text; null for a null text.
ZRSYS_API OLECHAR* ZRSysAllocString(const OLECHAR* text);
// Frees a string; null is accepted.
ZRSYS_API void ZRSysFreeString(OLECHAR* string);
// The stored character count; 0 for null.
ZRSYS_API ULONG ZRSysStringLen(const OLECHAR* string);

#endif  // ZROSTRA_VQSYSSTRING_H
