#pragma once
// The one document of the handheld program: the loaded traces, the marker method, the user settings the
// view and the measurement read, one analysis request per laser wavelength, and the commands the
// panel, the pages, the menus and the keys raise. The view learns of changes through update hints.
#include "analysis/autoan/autoan_api.h"
#include "common/base/tstring.h"
#include "handheld/controls/keyboard.h"
#include "handheld/filedlg/tracefiles.h"
#include "handheld/kit/messages.h"
#include "handheld/util/stringutils.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class CLumetraApp;
class CMainFrame;
class CLumetraView;
class CTraceItem;
class CTraceList;

class CLumetraDoc : public QObject, public CCommandTarget, public hh::TKeyboardSettings {
    Q_OBJECT
public:
    // Commands the document handles.
    enum : int {
        ID_FILE_OPEN_TRACE = 1085, ID_FILE_ADD = 1084, ID_FILE_SAVE_TRACE = 1199, ID_KEY_SAVE = 32916,
        ID_FILE_SAVE_AS = 1106, ID_MEAS_START = 1044, ID_MEAS_START2 = 1049, ID_KEY_MEASURE = 32920,
        ID_MEAS_LIVE = 1048, ID_MEAS_STOP = 1046, ID_MEAS_PARAMS = 1045, ID_KEY_SETUP = 32919,
        ID_TOGGLE_FILES = 1217, ID_TOGGLE_MEAS = 1218, ID_TOGGLE_MARKER = 1219,
        ID_MARKER_2PT_A = 9034, ID_MARKER_2PT_B = 9035, ID_MARKER_LSA = 9033, ID_MARKER_SPLICE = 9032,
        ID_MARKER_REFL = 9031, ID_MARKER_ORL = 9030, ID_MARKER_METHOD_SELECTED = 1243,
        ID_REMOVE_ACTIVE = 1064, ID_REMOVE_ACTIVE_MENU = 32925, ID_REMOVE_ALL = 32927, ID_REMOVE_OTHERS = 32928,
        ID_TO_FRONT = 1228, ID_TO_FRONT_MENU = 32926, ID_TRACE_INFO = 1131, ID_ANALYSIS_PARAMS = 32933,
        ID_APPLY_AUTO = 1226, ID_APPLY_AUTO_MENU = 32934, ID_ANALYSIS_MENU = 1283, ID_REF_INDEX = 1013,
        ID_REF_INDEX_BUTTON = 1281, ID_BACKSCATTER = 1017, ID_BACKSCATTER_BUTTON = 1282, ID_CHANGE_SETTINGS = 1133,
        ID_CREATE_MARK_MENU = 32947, ID_CREATE_MARK = 1336, ID_DELETE_MARK = 32948, ID_MOVE_MARK = 32949,
        ID_DELETE_ALL_MARKS = 32930, ID_DELETE_ALL_MARKS2 = 32950, ID_NOTHING1 = 32798, ID_NOTHING2 = 32799,
        ID_NOTHING3 = 32801, ID_APP_SAVE = 57603,
    };
    static constexpr int kSlots = 4;

    explicit CLumetraDoc(CLumetraApp* app);
    ~CLumetraDoc() override;

    CLumetraApp* m_pApp;
    uint8_t m_bFirstOpen = 1;
    uint8_t m_bOpenPathPending = 1;
    uint8_t m_bSavePathPending = 1;
    int32_t m_nZoomMode = 0;
    int32_t m_nZoomCoef = 200;
    CTraceList* m_pTraceList;
    int32_t m_nMarkerMethod = 1;
    std::array<TAutoData, kSlots> m_autoData;
    uint8_t m_bTracesChanged = 1;
    TwString m_strLastOpenPath{u"\\"};
    TwString m_strLastSavedPath{u"\\"};
    uint8_t m_bAddMode = 0;
    uint8_t m_bMeasuring = 0;
    uint8_t m_bInvertBackground = 0;
    uint8_t m_bApplyAuto = 0;
    uint8_t m_bClearRefList = 0;
    int32_t m_nKeybLang = 0;

    // The first view, set when the frame and view are made.
    CLumetraView* m_pFirstView = nullptr;

    bool OnNewDocument() { return true; }
    bool OnOpenDocument(const CString& path);
    // Loading reads one trace; storing writes nothing (traces are written by the save commands).
    bool Serialize(bool storing, const CString& path);

    // 1 when the settings file was read, 0 when it cannot be.
    int LoadUserSettings();
    TwString& ReadLastOpenPath(TwString& out);
    void WriteLastOpenPath(const TwString& path);
    TwString& ReadLastSavedPath(TwString& out);
    void WriteLastSavedPath(const TwString& path);
    void EnableMainControls();
    // Makes the graph pens of the background m_bInvertBackground selects.
    void ApplyBackground();

    void UpdateAllViews(int hint);

    bool OnCmdMsg(int commandId) override;
    std::vector<int> m_reached; // the commands the document took, in order

    // The keyboard's layout setting.
    int KeybLang() const override { return m_nKeybLang; }
    bool StoreKeybLang(int keybLang) override;

    // Handlers of this unit.
    void OnToggleFilesGroup() { ToggleGroup(0); }
    void OnToggleMeasGroup() { ToggleGroup(1); }
    void OnToggleMarkerGroup() { ToggleGroup(2); }
    void OnMarkerMode2Point() { SetMarkerMethod(1); }
    void OnMarkerModeLsa() { SetMarkerMethod(2); }
    void OnMarkerModeSplice() { SetMarkerMethod(3); }
    void OnMarkerModeReflectance() { SetMarkerMethod(4); }
    void OnMarkerModeOrl() { SetMarkerMethod(6); }
    void OnMarkerMethodSelected();

    // File, trace-list, measurement, analysis and event-mark commands: the document's command units fill
    // these in; until then each records that it was reached.
    // File and trace-list commands.
    virtual void OnFileOpen();
    virtual void OnFileAdd();
    virtual void OnFileSave();
    virtual void OnFileSaveAs();
    // Measurement commands.
    virtual void OnMeasStart();
    virtual void OnMeasStartKey() { OnMeasStart(); }
    virtual void OnMeasLive();
    virtual void OnMeasStop();
    virtual void OnMeasParams();
    virtual void OnMeasParamsKey() { OnMeasParams(); }
    virtual void OnRemoveActiveTrace() { RemoveActive(false); }
    virtual void OnRemoveActiveTraceMenu() { RemoveActive(true); }
    virtual void OnRemoveAllTraces();
    virtual void OnRemoveOtherTraces();
    virtual void OnActiveTraceToFront() { ActiveToFront(false); }
    virtual void OnActiveTraceToFrontMenu() { ActiveToFront(true); }
    // Analysis commands and the trace dialogs.
    virtual void OnTraceInfo();
    virtual void OnAnalysisParams();
    // The engine's full analysis of the active trace (also the view's after a measurement).
    virtual void OnApplyAutoAnalysis();
    virtual void OnAnalysisMenu();
    virtual void OnChangeRefIndex();
    virtual void OnChangeBackscatter();
    virtual void OnChangeSettings();
    // The engine's fibre-end analysis of a newly measured trace (the view's, automatic analysis off).
    void ProcessMeasuredTrace();
    // Event marks of the active trace.
    virtual void OnCreateEventMark();
    virtual void OnDeleteEventMark();
    virtual void OnMoveEventMark();
    virtual void OnDeleteAllEventMarks();

signals:
    void Updated(int hint);

private:
    void ToggleGroup(int group);
    void SetMarkerMethod(int method);
    bool Handle(int commandId);
    CMainFrame* Frame() const;
    void CollapseMeasGroup();
    // Starts the device anew while the engine is not ready; true when it is ready.
    bool EngineReady();
    // Refuses a new measurement on a full list (with the notice); true when one may start.
    bool RoomForMeasurement();
    void StartMeasurement();
    void SetLiveButton(bool liveLook);
    // The active trace's analysis with its own thresholds through the engine service `code`, the
    // trace first saved to `backup`.
    void AnalyseActive(int code, const char16_t* backup, bool keepFilter);
    void CollapseFilesGroup();
    void RefillTraceTree();
    // Writes the traces to their files; "ФАЙЛ СОХРАНЕН!" when all were written, else names the others.
    // The traces that were not written.
    std::vector<CTraceItem*> SaveItems(const std::vector<CTraceItem*>& items,
                                       hh::TSaveOver over = hh::TSaveOver::OwnFile);
    // Writes every trace's file or none (Save As of a group); the same notice, else a box that names the file
    // that failed, why, and that none was written. `stillWritten`: those whose file could not be taken back.
    bool SaveItemsWhole(const std::vector<CTraceItem*>& items, std::vector<CTraceItem*>& stillWritten);
    void RemoveActive(bool menu);
    void ActiveToFront(bool menu);
    TwString ReadPath(const char16_t* key);
    void WritePath(const char16_t* key, const TwString& path);

    std::array<std::unique_ptr<TTH>, kSlots> m_thresholds;
};

extern CLumetraDoc* g_pDoc;

// x / 0.2.
double DivideByFifth(double x);
