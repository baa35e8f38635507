#pragma once
// The main window of the desktop program: owner of everything that lives as long as the program,
// the commands (actions) with their menus and tool bars, the trace list and overview of the active
// trace window, the command line and the language of the forms.
#include "common/ref/ref.h"
#include "desktop/app/command_line.h"
#include "desktop/app/unattended.h"
#include "desktop/child/child_host.h"
#include "desktop/convert/pdfpreview.h"
#include "desktop/convert/spreadsheet_export.h"
#include "desktop/instrument/instrument_host.h"
#include "desktop/shell/preferences.h"
#include "desktop/shell/trace_colors.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QPrinter;
class QToolBar;
class QToolButton;
class TAction;
class TActionUpdatePump;
class TArrayParameters;
class TBatchDataList;
class TCanvas;
class TFileOpenDlgAllWinOS;
class TFileSaveDlgAllWinOS;
class TInstanceServer;
class TLenUnit;
class TLogFile;
class TMeasure;
class TModules;
class TOTDR;
class TPowerMeasure;
class TQProgressBar;
class TRefOverview;
class TSorData;
class TStringResource;
class TfrmEventsTable;
class TTH;
class TfrmPowerMeas;
class TfrmProgress;

class TfrmMain : public QMainWindow, public TChildHost, public TInstrumentHost {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 1023;
    static constexpr int kStatusPanelCount = 4;

    // Program-wide objects (created by the constructor, released by FormClose).
    TTraceColors Colors;
    TRefPreferences Prefs;
    std::unique_ptr<TStringResource> Strings;
    std::unique_ptr<TLogFile> Log;
    std::unique_ptr<TLenUnit> LengthUnit;
    std::unique_ptr<TRefOverview> RefOverview;
    std::unique_ptr<TModules> Modules;
    std::unique_ptr<TImageList> EventImageList; // icons of every trace window's event bar
    std::unique_ptr<TBatchDataList> BatchList; // traces for the protocol report
    TRef RefBuffer;
    TRef RefTemplate;
    TRef RefTemplateT;
    // Instrument control: thresholds, model and parameter tables; the progress and power-meter windows
    // belong to the form.
    std::unique_ptr<TTH> Thresholds;
    std::unique_ptr<TOTDR> OTDR;
    std::unique_ptr<TArrayParameters> Params;
    TfrmProgress* frmProgress = nullptr;
    TfrmPowerMeas* frmPowerMeas = nullptr;
    TPowerMeasure* PowerThread = nullptr; // owned; null while none runs
    TMeasure* MeasThread = nullptr;       // owned; kept after its end until the next start or stop
    QPointer<TfrmChild> MeasChild;        // the window receiving the traces of the running series
    int32_t SeriesPos = 0;                // wavelengths already measured in the running series
    int32_t MeasNameCounter = 0;          // number of the last measured trace's name
    bool MeasStopped = false;             // the user stopped: the series ends
    // The touch-screen start button and its stop twin (on the touch-screen panel).
    QToolButton* btnAStart = nullptr;
    QToolButton* btnAStop = nullptr;
    TSpreadsheetExport ExcelExport; // the spreadsheet driver lives from ExcelOpen to ExcelClose
    TfrmEventsTable* EventsTable = nullptr; // the program's one events table, a window of its own
    std::unique_ptr<TFileSaveDlgAllWinOS> SaveDialog; // the universal file dialogs, run by the file service
    std::unique_ptr<TFileOpenDlgAllWinOS> OpenDialog;
    TPdfPreview PdfPreview; // a previewed PDF's extracted traces, until the preview has read them

    // State (the connected, measuring and fibre-free flags are the instrument host's).
    TCommandLineState CmdLine;
    std::string OwnCommandLine; // the program's own command line, read at the first activation
    bool FirstActivation = false;
    bool StartConnect = false;
    bool ZeroCorrection = false;
    bool Spreadsheet = false;
    bool ViewerMode = false; // no instrument settings: a viewer only
    bool CloseNoToAll = false;
    bool AutonumberingOn = false;
    bool OverviewDrag = false;
    int32_t RefListWidest = 0;
    // What each row of the trace list shows, as last drawn (code page 1251): long names shortened.
    std::vector<std::string> RefListShown;
    int32_t RefListTag = -1; // the window's current trace in lbxRefList
    int32_t RefListScrollWidth = 300;
    TString MeasFileTemplate;
    int32_t WndPasteIndex = 0; // the trace chosen in the window paste dialog
    std::string HelpFile;

    // Components.
    QMdiArea* MdiArea = nullptr;
    QWidget* panTop = nullptr;
    QToolBar* ToolBar = nullptr;
    QToolBar* ToolBarSmall = nullptr;
    QWidget* panLeft = nullptr;
    QLabel* lblRefListCaption = nullptr;
    QListWidget* lbxRefList = nullptr;
    QWidget* OverviewBox = nullptr;
    std::array<QLabel*, kStatusPanelCount> StatusPanels{};
    QLabel* LinkPicture = nullptr;
    TQProgressBar* ProgressBar = nullptr;
    QWidget* KelPanel = nullptr;
    // The parameter strip's texts: wavelengths, range, resolution, pulse widths, averaging time,
    // refractive index, manual or automatic measurement.
    QLabel *SText1 = nullptr, *SText2 = nullptr, *SText3 = nullptr, *SText4 = nullptr, *SText5 = nullptr,
           *SText6 = nullptr, *SText8 = nullptr;
    QWidget* ActPanel = nullptr;
    QWidget* DeviceInfoPanel = nullptr;
    // Marker read-outs of panLeft and their units; the temperature twins on panTempIndicators.
    QLabel *lblL1Value = nullptr, *lblL2Value = nullptr, *lblDLValue = nullptr, *lblDBValue = nullptr,
           *lblDBLValue = nullptr;
    QLabel *lblL1Unit = nullptr, *lblL2Unit = nullptr, *lblDLUnit = nullptr, *lblDBUnit = nullptr,
           *lblDBLUnit = nullptr;
    QWidget* panTempIndicators = nullptr;
    QLabel *lblL1Unit_t = nullptr, *lblL2Unit_t = nullptr, *lblDLUnit_t = nullptr, *lblDBUnit_t = nullptr,
           *lblDBLUnit_t = nullptr, *lblL1TUnit_t = nullptr, *lblL2TUnit_t = nullptr;
    QAction* tbtnMnt = nullptr;
    QAction* tbtnAdd2Batch = nullptr;
    QMenu *mnFile = nullptr, *mnMeas = nullptr, *mnUtil = nullptr, *mnMode = nullptr, *mnCmp = nullptr,
          *mnZoom = nullptr, *mnZoomXSelect = nullptr, *mnZoomYSelect = nullptr, *mnSetup = nullptr,
          *mnWindow = nullptr, *mnHelp = nullptr, *mnRecentFiles = nullptr, *mnBatchProcess = nullptr,
          *mnBatchAddMode = nullptr, *mnMeasThermo = nullptr;
    QAction* mnMeasThermoSeparator = nullptr;
    std::vector<TAction*> Actions; // in the order of the command table
    TActionUpdatePump* UpdatePump = nullptr;

    explicit TfrmMain(QWidget* owner = nullptr);
    ~TfrmMain() override;

    TAction* Action(const char* name) const;
    // Every action of the form's command table with this Tag (several share one).
    std::vector<TAction*> ActionsByTag(int32_t tag) const;

    // Start, activation and closing.
    void FormActivate();
    // The window's normal size and place on its screen: the kept layout when the preferences keep one
    // (maximised or not), else most of the screen; never larger than the screen.
    void PlaceOnScreen();
    bool FormCloseQuery();
    void FormClose();
    bool IsClosed() const { return closed_; }

    // Command line and dropped files.
    // `handed`: the line came from a later start, which never changes this program's mode.
    void ProcessCommandLine(const char* line, bool handed = false);
    void DropFiles(const std::vector<std::string>& names);
    // Opens one trace file into a new window; null when it could not be loaded. A trace taken from a
    // PDF (`fromPdf`) enters the recent files as `recentName`, the document.
    TfrmChild* OpenTraceFile(const char* name, bool fromPdf = false, const char* recentName = nullptr,
                             bool remember = true);
    // Opens the first trace a PDF document carries.
    void OpenPdfFile(const char* name);
    // A file named on the command line or dropped: a PDF document (by its extension) as File > Open
    // opens one, any other as a trace file.
    void OpenNamedFile(const char* name);
    // Brings the main window to the front after a handed-over command line.
    void BringToFront();

    // Language and controls.
    void ApplyLanguage();
    void ShowTraceControls(bool full);
    void ShowHint(const QString& hint);

    // Commands.
    void ChildActionProxyExecute(TAction* action);
    void ChildActionProxyUpdate(TAction* action);
    void CmpRefListUpDown(TAction* action);
    void HelpAbout();
    // The help page the program ships (share/help/ of its root or of the executable's folder).
    static std::string HelpPagePath();
    void HelpExecute();
    void FileExit();
    void Window(TAction* action);
    // Batch commands: the add mode (1103-1105) and the list commands (1100-1108).
    void actBatchAddModeExecute(TAction* action);
    void actBatchAddModeUpdate(TAction* action);
    void actBatchExecute(TAction* action);
    void actBatchUpdate(TAction* action);
    // The trace windows in the MDI order: the front one first.
    std::vector<TfrmChild*> ChildWindows() override;
    // Zoom factors (110 ... 1000) of every window's large zoom steps.
    void actZoomXSelectExecute(TAction* action);
    void actZoomXSelectUpdate(TAction* action);
    void actZoomYSelectExecute(TAction* action);
    void actZoomYSelectUpdate(TAction* action);
    void SetupPreferences();
    // The plug-ins' host callback: request 5 with the value 55 opens the trace a plug-in copied to
    // share/"~tempsor.sor" as a new, unsaved trace named `*name`. 1 when opened, else 0.
    int OpenPluginTrace(int32_t request, int32_t* value, char** name);
    // Qt lays the tool bars out by itself, and there is no on-screen keyboard program to start.
    void FormResize() {}
    void btnSoftClick() {}
    void FileOpen();
    void FileCreate();
    void FilePrintSetup();
    void UpdateRecentFilesMenu() override;
    void RecentFileClick(QAction* item);
    // Before the open dialog's preview loads a file: a PDF names its first trace (1), else 0.
    int PreparePdfPreview(const std::string& fileName, TRef* preview);
    // The program's printer, which the page setup sets up and reports print on (made on first use).
    QPrinter* Printer();
    // Unit captions of the marker read-outs for a display regime (0: the distance unit changed).
    void UpdateUnitLabels(int32_t regime) override;

    // Spreadsheet export of traces (measurement loop, trace window save).
    void ExcelOpen() override { ExcelExport.ExcelOpen(); }
    void ExcelClose() override { ExcelExport.ExcelClose(); }
    bool ExportToExcel(TSorData* trace, const char* target) override {
        return ExcelExport.ExportToExcel(trace, target);
    }
    static bool WriteTraceTable(TSorData* trace, const char* path) {
        return TSpreadsheetExport::WriteTraceTable(trace, path);
    }

    // Trace list and overview.
    void lbxRefListDrawItem(TCanvas& canvas, int index, const TRect& rect, bool selected);
    void lbxRefListKeyPress(char key);
    void lbxRefListDblClick();
    void OverviewBoxPaint();
    void OverviewBoxMouseDown(int x, int y);
    void OverviewBoxMouseMove(int x, int y);
    void OverviewBoxMouseUp();

    // Forwarding of trace commands by Tag to a trace window: its ActionExecute/ActionUpdate, unless
    // these replace them (tests do).
    static std::function<void(TfrmChild*, TAction*)>& ChildActionExecuteHandler();
    static std::function<void(TfrmChild*, TAction*)>& ChildActionUpdateHandler();

    // TChildHost.
    TRefPreferences& Preferences() override { return Prefs; }
    TTraceColors& TraceColors() override { return Colors; }
    TLenUnit& LenUnit() override { return *LengthUnit; }
    TModuleFiles* Files() override;
    TfrmChild* ActiveChild() override;
    int ChildCount() override;
    TfrmChild* PreviousChild() override;
    TfrmChild* NewChildWindow(const std::string& fileName) override;
    void ChildClosing(TfrmChild* child, bool lastOne) override;
    // The question through the program's close-confirmation form.
    int ConfirmClose(const std::string& caption, const std::string& text) override;
    bool NoToAll() override { return CloseNoToAll; }
    void SetNoToAll(bool on) override { CloseNoToAll = on; }
    bool AutonumberingStarted() override { return AutonumberingOn; }
    void SetAutonumberingStarted(bool on) override { AutonumberingOn = on; }
    void SetRefList(const std::vector<TRefListEntry>& entries, int current) override;
    int SelectedRefIndex() override;
    TRefOverview* Overview() override { return RefOverview.get(); }
    TImageList* EventImages() override { return EventImageList.get(); }
    void RepaintOverview() override;
    void SetStatusText(const std::string& text) override;
    void SetMarkerValues(const std::string& l1, const std::string& l2, const std::string& dl,
                         const std::string& db, const std::string& dbl) override;
    QWidget* DialogOwner() override { return this; }
    TRef* CompareBuffer() override { return &RefBuffer; }
    TRef* CompareTemplate() override { return &RefTemplate; }
    TRef* CompareTemplateT() override { return &RefTemplateT; }
    int PasteIndex() override { return WndPasteIndex; }
    void SetPasteIndex(int index) override { WndPasteIndex = index; }
    void SetSelectedRefIndex(int index) override;
    void AddToBatch(const TRef* ref, const std::vector<std::string>* fields) override;
    int RunAnalysis(int type, TAutoData& request) override;
    int MeasSeriesIndex() override { return SeriesPos; }
    bool TraceMeasured(const TRef* ref) override;
    bool AnalysisAvailable() override;
    int PrintReport(TRefList* list, TRect* value, const char* pdfFileName, int mode, TRect* border) override;
    bool SpreadsheetExport() override { return Spreadsheet; }
    int ShowTraceInfo(TRef* ref) override;
    bool CorrectZero() override { return ZeroCorrection; }
    void SetCorrectZero(bool on) override { ZeroCorrection = on; }
    bool EventsTableVisible() override;
    bool EventsTableActive() override;
    void AttachEventsTable(TRef* ref, TfrmChild* child) override;
    void DetachEventsTable() override;
    void EventsTableMarkerMoved(int marker) override;
    void EventsTableShowEvent(bool keyEvents, int row) override;
    bool ToggleEventsTable() override;

    // Instrument commands.
    bool ConnectDevice() override;
    int32_t ReleaseDevice() override;
    void StartPowerMeter() override;
    void InstrumentLost() override;
    void StopPowerMeter();
    void SetupPort();
    void actPowerFrmExecute();
    // Measurement commands: start by the action's tag (201 live, others averaging), stop after the trace
    // being acquired (stop request 1) or at once (3), and the setup dialog of the model's family.
    void MeasStart(TAction* sender);
    void MeasStop();
    void MeasStopQuick();
    void MeasSetup();
    void MeasStartUpdate(TAction* action);
    void MeasStopUpdate(TAction* action);
    bool MeasurementRunning() const;
    // The proxy buttons (210, 211, 212) and the touch-screen start (1015): what they start or stop, and
    // the look they take from the command they stand for in the measurement's state.
    void MeasProxy(TAction* sender);
    void MeasProxyUpdate(TAction* sender);
    void SetProxyAction(TAction* proxy, int32_t tag);
    // After a finished measurement: the next laser of the series, or the series' end (traces named by
    // their wavelengths). True when the next measurement was started.
    bool MeasNextWavelength(bool thermoPlus) override;
    void EndSeries() override;
    // The temperature commands: the temperature trace of the active window in a new window, one trace
    // converted in place (1 done, 0 not possible), and the threshold dialog.
    void ThermoSensorTrace();
    int GetThermoSensorTrace(TSorData* trace, TSorData* other);
    void actModeThermoThresholdExecute();
    // The measurement parameter summary; the strip that shows it stays hidden. 1 rebuilds the parameter
    // tables first; 2 refills even without a connection.
    void ShowMeasParameters(int32_t reload) override;
    // The measurement module's own text (service 14) in an "Info" box.
    void OnAdvancedSetupShow();
    // Message 0x41F: the instrument is ready; the commands take their new state.
    void DeviceReady();

    // TInstrumentHost.
    TLenUnit* DistanceUnit() override { return LengthUnit.get(); }
    bool SpreadsheetExportOn() override { return Spreadsheet; }
    bool AutoModeOn() override { return CmdLine.autoStart != 0; }
    bool CorrectZeroOn() override { return ZeroCorrection; }
    TQProgressBar* MeasProgressBar() override { return ProgressBar; }
    void ShowBusy(bool on) override;
    TfrmProgress* ProgressWindow() override { return frmProgress; }
    void ExportMeasurement(TSorData* trace, const char* path) override;
    void EndAutoMode(int32_t status, const char* reason) override;
    // The status the program ends with: 0, or what ended an unattended run.
    int32_t ExitStatus() const { return autoExitStatus_; }
    TOTDR* Instrument() override { return OTDR.get(); }
    // The automatic measurement setup of the module manager; the start step takes this instrument.
    bool CheckFiberConnection(TSorData* trace) override;
    int AutoSetup(TSorData* trace, int step) override;
    // The instrument's count of service 11; 0 without an instrument.
    int DeviceServiceCount() override;
    TTH* AnalysisThresholds() override { return Thresholds.get(); }
    void PostDeviceReady() override;
    void SetDeviceText(const char* text) override;
    QWidget* HostWindow() override { return this; }

    // Program-wide access to the one main form (null before it exists and after it is gone).
    static TfrmMain* Instance();

protected:
    bool event(QEvent* event) override;
    // A command's own Alt+letter goes before a menu title with that letter (Alt+H zooms, it does not
    // open Help), as long as the command is enabled.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    std::vector<QMenu*> TopMenus() const;
    void SyncMenuBar();
    void CreateToolBars();
    void CreateLeftPanel();
    void CreateStatusBar();
    void HideCommands();
    void ReadProgramSettings();
    void CreateInstrument();
    void ReleaseInstrument();
    // The measurement parameters of the unit's current laser into the module's file; reported when it
    // cannot be written.
    bool SaveMeasFile();
    void RetireMeasThread();
    void AwaitRetiredMeasThread();
    void ActiveRefBoxEnterExit(bool enter);
    void CentreOnOverview(int x, int y);
    // The events table's place and size (or maximised state) into EPS.
    void StoreEventsTableLayout();

    std::map<std::string, TAction*> actionByName_;
    std::unique_ptr<QPrinter> printer_;
    std::vector<QAction*> measToolButtons_;
    bool closed_ = false;
    // /AUTO: the questions' stand-in while the form lives, and how the run ended.
    std::unique_ptr<TUnattendedUiServices> unattended_;
    TUiServices* attendedServices_ = nullptr;
    int32_t autoExitStatus_ = 0;
    bool autoEnding_ = false;
    // Begins an unattended run: questions go to the log, its errors are logged whatever the log level.
    void BeginAutoMode();
    // A thread whose end step started the next wavelength; it ends by itself.
    QPointer<QObject> retiredMeasThread_;
    bool abortRequested_ = false; // an abort is under way: no next wavelength
    // The trace window told it is active, told again when another takes its place.
    QPointer<QWidget> activeChild_;
    // Set while UpdateUnitLabels(0) has the windows refresh: their answers never lead back to 0.
    bool unitLabelsRefreshing_ = false;
    int altKeyTaken_ = 0; // the key press of an Alt command already run
};

// The program's log while the main form lives; null otherwise.
TLogFile* ProgramLog();
