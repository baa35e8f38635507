#pragma once
// The entry points of the information module "sorpeek" as its callers see them.
class TLogFile;
class TRef;

// Keeps the host's log until the module is unloaded; returns it.
using TSorpeekDllInitFn = TLogFile* (*)(TLogFile* log);
// type 1 shows the trace editable, 2 view-only, anything else nothing; 1 when closed with OK.
using TSorpeekServiceFn = int (*)(int type, void* application, TRef* trace);
// Shows a SOR file (mode 0 editable; an editable OK writes the file back); 1 when values were taken
// into the trace during the call.
using TSorpeekShowSorInfoFn = int (*)(const char* path, const char* title, int mode, int toolWindow);
