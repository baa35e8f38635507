#pragma once
// What a trace window needs from the main form that holds it. The main form implements it; tests use
// a small fake. Defaults make every hook optional except the shared settings.
#include "platform/ui/ui_types.h"

#include <cstdint>
#include <string>
#include <vector>

class QWidget;
class TfrmChild;
class TImageList;
class TLenUnit;
class TModuleFiles;
class TRef;
class TRefList;
class TRefOverview;
class TSorData;
class TRefPreferences;
class TTraceColors;
struct TAutoData;

// One line of the main form's trace list.
struct TRefListEntry {
    std::string name; // file-name part, code page 1251
    TColor color = 0;
};

class TChildHost {
public:
    virtual ~TChildHost() = default;

    // Shared settings of the program.
    virtual TRefPreferences& Preferences() = 0;
    virtual TTraceColors& TraceColors() = 0;
    virtual TLenUnit& LenUnit() = 0;
    // The trace file service; null when there is none.
    virtual TModuleFiles* Files() { return nullptr; }

    // MDI state.
    virtual TfrmChild* ActiveChild() { return nullptr; }
    virtual int ChildCount() { return 0; }
    // The previously active window (the second in activation order), or null.
    virtual TfrmChild* PreviousChild() { return nullptr; }
    // Creates and shows a new trace window captioned with the file-name part of `fileName`.
    virtual TfrmChild* NewChildWindow(const std::string& fileName) {
        (void)fileName;
        return nullptr;
    }
    // Called when a window closes (the last one: the main form hides its trace controls).
    virtual void ChildClosing(TfrmChild* child, bool lastOne) {
        (void)child;
        (void)lastOne;
    }
    // Place of the wavelength being measured in a series (where measured traces are inserted).
    virtual int MeasSeriesIndex() { return 0; }
    // The close question of a modified window: 2 cancel, 6 yes (save), 7 no, 9 no to all. The default
    // asks Yes/No/Cancel through the message box service.
    virtual int ConfirmClose(const std::string& caption, const std::string& text);
    // "No to all" answer of the close question, shared by the windows of one close sequence. A window
    // clears it when it closes, so a close-all asks every window (FormCloseQuery) before closing any.
    virtual bool NoToAll() { return false; }
    virtual void SetNoToAll(bool on) { (void)on; }
    virtual bool AutonumberingStarted() { return false; }
    virtual void SetAutonumberingStarted(bool on) { (void)on; }

    // Main form's trace list (lbxRefList): its entries and the current index; the selected index or -1.
    virtual void SetRefList(const std::vector<TRefListEntry>& entries, int current) {
        (void)entries;
        (void)current;
    }
    virtual int SelectedRefIndex() { return -1; }
    // Marker value labels lblL1Value, lblL2Value, lblDLValue, lblDBValue, lblDBLValue.
    virtual void SetMarkerValues(const std::string& l1, const std::string& l2, const std::string& dl,
                                 const std::string& db, const std::string& dbl) {
        (void)l1;
        (void)l2;
        (void)dl;
        (void)db;
        (void)dbl;
    }
    // Unit captions of the marker values for a display regime.
    virtual void UpdateUnitLabels(int32_t regime) { (void)regime; }
    // The overview drawer of the main form's overview box, or null; RepaintOverview asks the box to repaint.
    virtual TRefOverview* Overview() { return nullptr; }
    virtual void RepaintOverview() {}
    // Event icons of the event bar, or null.
    virtual TImageList* EventImages() { return nullptr; }
    virtual void SetStatusText(const std::string& text) { (void)text; }

    // Events table.
    virtual bool EventsTableVisible() { return false; }
    // The events table is the active window (it keeps the keyboard after a command).
    virtual bool EventsTableActive() { return false; }
    virtual void AttachEventsTable(TRef* ref, TfrmChild* child) {
        (void)ref;
        (void)child;
    }
    // The last trace window closes: the table shows nothing and hides.
    virtual void DetachEventsTable() {}
    // Shows a hidden events table (true: it is now shown and has the keyboard) or hides a shown one.
    virtual bool ToggleEventsTable() { return false; }
    virtual void EventsTableMarkerMoved(int marker) { (void)marker; }
    // Shows the key-event (true) or vendor-event page with `row` selected.
    virtual void EventsTableShowEvent(bool keyEvents, int row) {
        (void)keyEvents;
        (void)row;
    }

    // The program's compare traces: the compare buffer, the event template and the template of
    // temperature windows; null where the host keeps none (the commands on them then do nothing).
    virtual TRef* CompareBuffer() { return nullptr; }
    virtual TRef* CompareTemplate() { return nullptr; }
    virtual TRef* CompareTemplateT() { return nullptr; }
    // Index of the trace chosen in the window paste dialog.
    virtual int PasteIndex() { return 0; }
    virtual void SetPasteIndex(int index) { (void)index; }
    // Selects an entry of the main form's trace list (what SelectedRefIndex then answers).
    virtual void SetSelectedRefIndex(int index) { (void)index; }
    // The trace windows in the MDI order (the front one first).
    virtual std::vector<TfrmChild*> ChildWindows() { return {}; }
    // Runs the analysis module on the request (type 0 full, 1 reduced to the fibre end); its result,
    // 0 when no module is loaded.
    virtual int RunAnalysis(int type, TAutoData& request) {
        (void)type;
        (void)request;
        return 0;
    }
    // An analysis module is loaded.
    virtual bool AnalysisAvailable() { return false; }
    // The information module on the trace's header blocks, editable: non-zero when the user's changes
    // were taken into the trace; 0 without a module.
    virtual int ShowTraceInfo(TRef* ref) {
        (void)ref;
        return 0;
    }
    // The main form's zero correction flag.
    virtual bool CorrectZero() { return false; }
    virtual void SetCorrectZero(bool on) { (void)on; }
    // The count the instrument's service 11 answers (0 without an instrument).
    virtual int DeviceServiceCount() { return 0; }
    // The trace carries the live values of a running measurement (false while the program has no
    // instrument control).
    virtual bool TraceMeasured(const TRef* ref) {
        (void)ref;
        return false;
    }

    // Reports: the report of a window's traces with the display's whole range and visible part; mode
    // 0 preview, 1 print, 3 PDF with the traces embedded (to pdfFileName). 1 done, 0 failed (reported).
    virtual int PrintReport(TRefList* list, TRect* value, const char* pdfFileName, int mode, TRect* border) {
        (void)list;
        (void)value;
        (void)pdfFileName;
        (void)mode;
        (void)border;
        return 0;
    }
    // The spreadsheet side export of saved traces ("excel" in the program settings) and its steps.
    virtual bool SpreadsheetExport() { return false; }
    virtual void ExcelOpen() {}
    virtual bool ExportToExcel(TSorData* trace, const char* target) {
        (void)trace;
        (void)target;
        return false;
    }
    virtual void ExcelClose() {}

    // Batch list: a copy of the trace, analysed, with the extra texts (none: four empty texts).
    virtual void AddToBatch(const TRef* ref, const std::vector<std::string>* fields) {
        (void)ref;
        (void)fields;
    }
    // Recent files.
    virtual void UpdateRecentFilesMenu() {}
    // Owner of modal boxes (the main window), may be null.
    virtual QWidget* DialogOwner() { return nullptr; }
};
