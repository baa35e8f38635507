#pragma once
// The one module manager of the desktop program: owner of the module loader, the trace file service,
// the report generator and the plug-in manager; runs the analysis and information modules on a trace;
// registers the program for trace files and makes its desktop launcher.
#include "common/instrument/meas_params.h"
#include "desktop/modules/module_dll.h"
#include "desktop/modules/module_util.h"

#include <cstdint>
#include <string>
#include <vector>

class TLogFile;
class TModuleFiles;
class TModulePrint;
class TOTDR;
class TRef;
class TSorData;
struct TAutoData;

class TModules {
public:
    // The four services, created and destroyed in this order. The file service and the report
    // generator live in libraries built on this one: their creator hands them over with
    // AttachFiles / AttachPrint, and they are destroyed here in the services' order.
    TModuleDll* ModuleDll = nullptr;
    TModuleFiles* ModuleFiles = nullptr;
    TModulePrint* ModulePrint = nullptr;
    TModuleUtil* ModuleUtil = nullptr;

    // Automatic measurement setup state, kept between the measurement passes. The found values are
    // unset (negative) until a step finds them; a found averaging of kBadConnection marks a sequence
    // that ended on a badly connected fibre.
    static constexpr int32_t kBadConnection = -5;
    int32_t SetupStep = 0;       // long-range passes done: 0 or 1
    TOTDR* Instrument = nullptr; // not owned; set by the start step
    TParametersMF SetupParams;   // the record last written to the measurement parameter file
    double FoundRange = -1.0;      // km
    double FoundPulse = -1.0;      // ns
    double FoundResolution = -1.0; // sampling choice
    int32_t FoundAveraging = -1;
    int16_t FoundModeFlag = 0;

    // Program path for the associations and the launcher (the running executable unless set).
    std::string ProgramPath;

    // The running program's folder; `log` is handed to every module (may be null).
    explicit TModules(TLogFile* log = nullptr);
    // An explicit program folder (tests, build trees).
    TModules(TLogFile* log, const std::string& programFolder);
    ~TModules();
    TModules(const TModules&) = delete;
    TModules& operator=(const TModules&) = delete;

    void AttachFiles(TModuleFiles* files, void (*destroy)(TModuleFiles*));
    void AttachPrint(TModulePrint* print, void (*destroy)(TModulePrint*));

    // Runs the analysis module on the request (type 0 full analysis, 1 reduced to the fibre end; the
    // flag is passed by address) under the hourglass cursor. The module's result; 0 without a module
    // or when the module raised (logged "error doing auto.").
    int DoAuto(int type, TAutoData* request, int flag);
    // Runs the information module on a deep copy of the trace (mode 1 editable, mode 2 when
    // `viewOnly`), with the address of `application`. When the module returns non-zero, the
    // descriptive header (with the serial number) is copied back and the result is 1; otherwise the
    // trace is untouched and 0.
    int DoInfo(TRef* trace, void* application, int viewOnly);
    void ApplyStringResources();

    // Steps of the automatic measurement setup.
    enum : int { kSetupAnalyse = 0, kSetupStart = 1, kSetupApply = 3, kSetupReset = 5, kSetupDefaults = 6 };
    // Runs one step. `object` is the instrument model for the start step and the measured trace
    // (TSorData) for the analysis step; the other steps ignore it. 1 when another measurement pass is
    // needed, else 0. The steps that choose parameters write them as the [MEAS] section of the
    // instrument's measurement parameter file; a file that cannot be written does not change the result.
    int AutoSetup(void* object, int step);
    // 0 when a trace taken with a 300 ns pulse shows a badly connected fibre (the found averaging then
    // becomes kBadConnection), else 1.
    int CheckFiberConnection(TSorData* trace);

    // File associations: the trace types ".sor" and ".ref" as per-user MIME types opened by this
    // program, in the user's data folder ($XDG_DATA_HOME, else ~/.local/share).
    // There is no icon-handler extension on this system: always false.
    bool IsIconHandlerRegistered();
    // 1 written, 0 failed (logged "error registering extensions.").
    int RegisterAssociations();
    // True when every written file is present with exactly the expected content.
    bool CheckAssociations();
    // A launcher for the program, working in the program folder: empty link path: the user's desktop
    // folder, "<base name>.desktop"; empty description: the program's base name.
    void CreateShortcut(const std::string& linkPath, const std::string& description,
                        const std::string& arguments);
    // Writes a launcher file; a negative error number when it cannot be written, else 0.
    int CreateShellLink(const std::string& target, const std::string& linkPath, const std::string& workFolder,
                        const std::string& arguments, const std::string& description);

    // The files the associations consist of (full paths).
    std::string MimePackagePath() const;
    std::string DesktopEntryPath() const;
    // The user's choice of default programs ($XDG_CONFIG_HOME, else ~/.config, "mimeapps.list"):
    // registering makes this program the default for both trace types there.
    std::string MimeAppsPath() const;
    // Their expected content for the current program path and folder; empty when a path cannot be
    // written into a launcher (a control character in it).
    std::string MimePackageText() const;
    std::string DesktopEntryText() const;

private:
    // Fills parameter tables from a section of the instrument's automatic-setup file ("", "1", "2")
    // or, with a null section, from the found values, copies them into SetupParams (at 1550 nm when
    // `at1550`) and saves the record. `refill`: fill the record once more for the current laser.
    void WriteSetupParameters(const char* section, bool at1550, bool refill = false);
    void TakeFoundFromRecord();
    int AnalyseSetupTrace(TSorData* trace);

    void (*destroyFiles_)(TModuleFiles*) = nullptr;
    void (*destroyPrint_)(TModulePrint*) = nullptr;
    TLogFile* log_ = nullptr;
};

// The program's one module manager while the main window lives; null otherwise.
TModules* ProgramModules();
void SetProgramModules(TModules* modules);

// The user's data folder for per-user associations: $XDG_DATA_HOME, else $HOME/.local/share.
std::string UserDataFolder();
// The user's configuration folder: $XDG_CONFIG_HOME, else $HOME/.config.
std::string UserConfigFolder();
// A "mimeapps.list" text with `desktopFile` as the default application of `types` in
// [Default Applications]; every other line stays as it was.
std::string WithDefaultApplications(const std::string& text, const std::vector<std::string>& types,
                                    const std::string& desktopFile);
// One argument of a launcher's Exec line: always quoted, with '"', '`', '$' and '\' escaped and '%'
// doubled, then escaped once more as a launcher string value. False for text with control characters.
bool QuoteDesktopExecArgument(const std::string& argument, std::string& quoted);
