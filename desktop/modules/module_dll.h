#pragma once
// Loader of the desktop program's exchangeable modules: the analysis, information, link and
// measurement modules and (through LoadModule) the plug-ins. Modules come only from the program's own
// lib/, lib_gui/ and plugins/ folders, by full path; a name that would reach anywhere else is refused.
#include "analysis/autoan/autoan_api.h"

#include <cstdint>
#include <string>

class TLogFile;
class TRef;

// Any entry point, before it is cast to its real type.
using TModuleProc = void (*)();

// `_DllInit` of every module: the module keeps the host's log until it is unloaded.
using TModuleDllInitFn = TLogFile* (*)(TLogFile* log);
// `_ServiceFunction` of the information module: mode 1 editable, 2 view-only; `application` points to
// the host's application object pointer; 1 when the dialog was closed with OK.
using TInfoServiceFn = int (*)(int mode, void* application, TRef* trace);

// The instrument model's entry table of the link and measurement modules, in the model's order. The
// loader fills it; the instrument code casts each entry to the type it calls it with.
struct TDeviceModuleEntries {
    TModuleProc Connect = nullptr;    // link module
    TModuleProc GetDevInfo = nullptr; // link module
    TModuleProc LinkError = nullptr;  // link module, optional: why its link did not open
    TModuleProc InitDevice = nullptr; // measurement module, and the five below
    TModuleProc InitMeasure = nullptr;
    TModuleProc MeasFull = nullptr;
    TModuleProc MeasStep = nullptr;
    TModuleProc SetCooling = nullptr;
    TModuleProc ServiceFunction = nullptr;
};

// Sets the process-wide decimal separator back to '.' (C numeric locale, C locale for Qt's defaults).
void ResetDecimalSeparator();

class TModuleDll {
public:
    std::string ProgramFolder; // with its trailing '/'
    void* AutoModule = nullptr;
    void* InfoModule = nullptr;
    void* LinkModule = nullptr;
    void* MeasModule = nullptr;
    AutoanServiceFunctionFn AutoService = nullptr; // `_ServiceFunction` of the analysis module
    TInfoServiceFn InfoService = nullptr;          // `_ServiceFunction` of the information module
    TLogFile* Log = nullptr; // the program's log, handed to every module; not owned; may be null

    // The program folder of the running program (its root, see platform/core/paths.h).
    TModuleDll();
    // An explicit program folder (a trailing '/' is added when missing).
    explicit TModuleDll(const std::string& programFolder, TLogFile* log = nullptr);
    ~TModuleDll();
    TModuleDll(const TModuleDll&) = delete;
    TModuleDll& operator=(const TModuleDll&) = delete;

    // Turns a module name from an ini file into its full path in `folder` ("lib/", "lib_gui/",
    // "plugins/"): ".dll" becomes ".so". A full path that already lies in that folder stays. Returns
    // false for a name that is refused (empty, with separators, "..", or a path elsewhere); `name` is
    // then the folder's path followed by the name as given.
    bool MakeModulePath(const std::string& folder, std::string& name) const;

    // Loads the module at `path` into `slot`, freeing the slot's earlier module first (and clearing
    // every entry bound from it). initialise: `_DllInit` must be exported and is called with Log.
    // 1 loaded, 0 failed (the slot is then empty; with showError an error box and a log line that
    // carry the loader's reason).
    int LoadModule(void*& slot, const std::string& path, bool showError, bool initialise);
    // Frees the module of `slot` and clears every entry bound from it.
    void FreeModule(void*& slot);

    // lib/ first (silently), then lib_gui/ (with the error box). Binds AutoService.
    int LoadAutoModule(const std::string& name);
    // lib_gui/ only. Binds InfoService.
    int LoadInfoModule(const std::string& name);
    // lib/ only; fills Connect and GetDevInfo of `entries`, which every link module must export.
    int LoadLinkModule(const std::string& name, TDeviceModuleEntries* entries);
    // lib/ only (a full path in lib/ is accepted); fills the six measurement entries of `entries`.
    // `_InitDevice`, `_InitMeasure`, `_MeasStep` and `_ServiceFunction` must be exported; a missing
    // `_MeasFull` or `_SetCooling` leaves its entry null.
    int LoadMeasModule(const std::string& name, TDeviceModuleEntries* entries);
    // The table's owner is going away: later unloads leave it alone.
    void ForgetEntries(const TDeviceModuleEntries* entries);

    // The entry of a loaded module, or null.
    static TModuleProc Symbol(void* module, const char* name);

private:
    TDeviceModuleEntries* linkEntries_ = nullptr; // tables filled from LinkModule / MeasModule
    TDeviceModuleEntries* measEntries_ = nullptr;
    bool destroying_ = false;

    void ClearEntriesOf(void* const& slot);
    void ReportFailure(const std::string& path, const std::string& reason, bool showError);
};
