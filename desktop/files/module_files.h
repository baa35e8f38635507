#pragma once
// The desktop program's service that moves traces between SOR files and memory: it reads a file into
// a trace and puts every loaded trace through the stored filter and, without events, the automatic
// analysis; it writes one trace or a window's traces (always through a temporary file renamed into
// place, and verified), names multi-wavelength sets after their wavelengths and links the siblings,
// and numbers successive file names. It runs the open dialog with its trace preview and the save
// dialogs, the ordinary one and the extended one composed from a setup file.
#include "common/base/tstring.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TFileOpenDlgAllWinOS;
class TFileSaveDlgAllWinOS;
class TfrmSaveAsEx;
class TLenUnit;
class TLogFile;
class TModules;
class TRef;
class TRefList;
class TRefOverview;
class TRefPreferences;
class TSorData;
struct TAutoData;

class TModuleFiles {
public:
    // Before a preview loads the selected file: non-zero when the hook has set the preview trace's file
    // name itself (a PDF document names the first trace it carries).
    using TPrepareFileHook = std::function<int(const std::string& fileName, TRef* preview)>;
    // After every preview attempt.
    using TFileDoneHook = std::function<void()>;

    TString SettingsFolder;      // program folder + "etc_gui/"
    TString ProgramFolder;       // with its trailing separator
    TLogFile* Log = nullptr;     // not owned; nothing is logged when null
    TModules* Modules = nullptr; // not owned; runs the automatic analysis
    // The save dialog's current file name (kept between saves for the automatic numbering).
    std::string SaveDialogFileName;
    // Units of the preview description (the program's); km when null.
    TLenUnit* LengthUnit = nullptr;
    // The program's own preferences, kept in step when a save changes the working folder (it writes
    // them at its close); may be null.
    TRefPreferences* LivePreferences = nullptr;

    TModuleFiles();
    virtual ~TModuleFiles();
    TModuleFiles(const TModuleFiles&) = delete;
    TModuleFiles& operator=(const TModuleFiles&) = delete;

    // 1 read, 0 not read (missing, unreadable or malformed file). Shows nothing.
    int ReadSorFile(TRef* ref);
    // The same as the stream's status: 0 read, else why not (a name that is no file: the file did not open).
    int32_t ReadSorStatus(TRef* ref);
    // Reads (reporting a failure with string 3101, what went wrong and the name), applies the stored filter when the
    // trace says it was filtered, and analyses a trace without events. 1 loaded, 0 failed.
    int LoadFile(TRef* ref);
    // Attaches the universal dialogs (not owned, either may be null) and installs the preview on the
    // open dialog.
    void SetOpenDialog(TFileOpenDlgAllWinOS* openDialog, TFileSaveDlgAllWinOS* saveDialog);
    TFileOpenDlgAllWinOS* OpenDialog() const { return openDialog_; }
    TFileSaveDlgAllWinOS* SaveDialog() const { return saveDialog_; }
    // The extended save-as dialog reads settings folder + `name` (default extension ".sor").
    void SetSaveAsExSetup(const char* name);
    // The extended save-as dialog (made on first use).
    TfrmSaveAsEx* SaveAsExDialog();
    void SetOnPrepareFile(TPrepareFileHook hook) { onPrepareFile_ = std::move(hook); }
    void SetOnFileDone(TFileDoneHook hook) { onFileDone_ = std::move(hook); }
    // Runs the open dialog with "All Supported formats" preset: the chosen filter index with the file
    // name, or 0 (cancelled, or no open dialog).
    int OpenDialogExecute(TString& fileName);
    // 1, or the chosen filter index, when a name was chosen (it replaces fileName); 0 when cancelled or
    // when there is no dialog to show.
    int SaveDialogExecute(TString& fileName, bool useExtended, bool autonumbering);
    // Writes the trace to its file name (".sor" appended unless it already ends so, in any case),
    // creating missing folders. 1 written and verified; 0 failed (logged and reported with string
    // 3102 and the path, the old file untouched).
    int SaveRef(TRef* ref);
    // Removes what saves of programs that are gone (killed half way) left beside their targets, as their
    // records in share/ name it; the number of files removed.
    int RemoveLeftoverSaves();
    // Writes every trace, or only the file traces. 1 when all were written, 0 when any failed.
    int SaveList(TRefList* list, bool fileRefsOnly);
    // Names the traces <base>_<NW> and links each to its siblings; mode 0 all traces, nonzero file
    // traces only, 2 name and link without writing. 1, or 0 when a trace could not be written.
    int SaveListAs(TRefList* list, const TString& baseName, int mode);
    int SetWavelengthNames(TRefList* list);
    int StripWavelengthSuffix(TString& fileName, int ignored);
    // -1 set the dialog's name, -2 take the dialog's name, >= 0 make the next numbered name from it.
    int NextFileName(TString& fileName, int mode);
    int GetExtCount() const { return 0; }
    void GetExtName(int index, TString& name) const;
    void ApplyStringResources() {}

    // The next numbered name of a file name ("route_07.sor" -> "route_08.sor"); empty for an empty name.
    static std::string MakeNextNumberedName(const std::string& name);

    // The open dialog's preview: another entry selected, the paint box painted, the info button.
    void PreviewSelectionChange();
    void PreviewPaint();
    int PreviewInfoClick();
    TRef* PreviewRef() const { return previewRef_.get(); }

protected:
    // Processing steps, replaceable in tests. The filter raises on failure.
    virtual void RunStoredFilter(TSorData* data, int mode);
    // Runs the full analysis of the analysis module on a trace without events (request type 0, flag 0).
    virtual int RunAnalysis(TAutoData& request);
    // Reports an error to the user.
    virtual void ShowError(const char* text, const char* caption);

    // The proposed save name with the extension of the type the save dialog shows.
    std::string NameForShownType(const std::string& proposal);

private:
    // What the file read last held past the blocks of its map, not read (0 for nothing).
    uint64_t lastPastBlocks_ = 0;
    TFileOpenDlgAllWinOS* openDialog_ = nullptr;
    TFileSaveDlgAllWinOS* saveDialog_ = nullptr;
    std::unique_ptr<TfrmSaveAsEx> saveAsEx_;
    std::unique_ptr<TRefOverview> previewDrawer_;
    std::unique_ptr<TRef> previewRef_;
    TPrepareFileHook onPrepareFile_;
    TFileDoneHook onFileDone_;
};

// The service in force (the module manager's); null when none was set.
TModuleFiles* ProgramModuleFiles();
void SetProgramModuleFiles(TModuleFiles* files);
