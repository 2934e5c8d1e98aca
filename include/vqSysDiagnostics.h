// Diagnostics start-up and the experts' load statistics.
#ifndef ZROSTRA_VQSYSDIAGNOSTICS_H
#define ZROSTRA_VQSYSDIAGNOSTICS_H

#include "vqSysUnknown.h"

// Starts the framework's trace with these settings, once per load of the framework: S_OK the
// first time, S_FALSE afterwards. Whichever of this call and the first framework creation
// comes first decides the settings; the first creation reads them from the diagnostics INI file
// "/c/zr-rt/system/zrsysdiag.ini", keys "Severity" (default 1), "Target" (default 1) and
// "LowDiskThreshold" (default 0) of section "zrostra" (else of "AllComponents"), and logs to
// "/c/tmp/zrsyslog". `severity` selects what is traced (0x10 the calls into
// the experts, 0x1 unexpected exceptions, 0x2 plug-in cache errors), `target` where (1 a log
// file in `logDirectory`, 2 standard output, 4 standard error); below `lowDiskThreshold` free
// bytes file tracing stops (0: no check).
ZRSYS_API HRESULT zrsysInitDiagnosticsByValue(const OLECHAR* logDirectory, DWORD lowDiskThreshold,
                                              DWORD severity, DWORD target);

// The milliseconds the expert named `programmaticName` spent loading its module and
// initialising (from its factory call to the end of its product information). E_POINTER for a
// null argument; vqSysErr_ExpertNotFound, with the outputs untouched, when no expert has the
// name.
ZRSYS_API HRESULT zrsysGetExpertStatisticsA(const char* programmaticName, DWORD* loadTime, DWORD* initTime);

#endif  // ZROSTRA_VQSYSDIAGNOSTICS_H
