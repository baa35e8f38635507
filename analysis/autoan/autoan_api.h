#pragma once
// The interface of the analysis module `autoan`, shared by the module and every host that loads it: the
// request record and the entry points. Hosts bind the entry points by name at run time; both sides must
// be built from this header with the same compiler settings, since the request carries native pointers
// to objects whose layout they share.
#include "analysis/thresholds/thresholds.h"

class TSorData;
class TLogFile;

// One analysis request, built and owned by the host for one call.
struct TAutoData {
    TSorData* trace = nullptr; // the trace to analyse (types 0, 1) or the current trace (type 2); rewritten
    TTH* thresholds = nullptr; // types 0, 1: thresholds to analyse with; null: those the trace stores
    TdTH deltas{nullptr};      // monitoring threshold deltas of the host; carried, not read
    TSorData* base = nullptr;  // type 2: the base trace the current trace is compared with
};

// Request types of ServiceFunction.
enum : int {
    AUTOAN_ANALYSE = 0,         // automatic analysis
    AUTOAN_ANALYSE_END_ONLY = 1, // the analysis reduced to the start and the fibre end
    AUTOAN_MONITOR = 2,         // comparison with the base trace; *flag != 0: re-evaluate the alarms only
};

// The entry points (the names with a leading underscore are the desktop's; they behave the same).
// DllInit: keeps the host's log for the life of the module and returns it.
// GetModuleVersion: null buffer: length of the version text + 1; else copies min(length + 1, size)
//   characters (the terminator only when it fits) and returns that count.
// ServiceFunction: runs one request; types 0 and 1 give 1 when the trace was analysed and 0 when there
//   was no trace, it proved unusable or the analysis failed; type 2 the monitoring result; others 1.
extern "C" {
using AutoanDllInitFn = TLogFile* (*)(TLogFile* log);
using AutoanGetModuleVersionFn = int (*)(char* buffer, int size);
using AutoanServiceFunctionFn = int (*)(int type, int* flag, TAutoData* request);

TLogFile* DllInit(TLogFile* log);
TLogFile* _DllInit(TLogFile* log);
int GetModuleVersion(char* buffer, int size);
int ServiceFunction(int type, int* flag, TAutoData* request);
int _ServiceFunction(int type, int* flag, TAutoData* request);
}
