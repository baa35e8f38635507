#pragma once
// The MDI trace window: up to eight traces (TRefList) shown by one trace display, with its read-outs,
// status bar, event marks, info boxes, saving and close question. It keeps the main form's trace
// list, overview and marker read-outs in step while it is the active window.
#include "common/base/tstring.h"
#include "desktop/dialogs/dialog_owner.h"
#include "desktop/painters/refdraw.h"
#include "desktop/refbox/refbox_math.h"
#include "desktop/tracelist/readouts.h"
#include "desktop/tracelist/reflist.h"
#include "platform/ui/ui_types.h"

#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QFrame;
class TChildHost;
class TMarker;
class TRef;
class TRefBox;
class TRefEventInfoDraw;
class TfrmAVR;

class TAction;
class TTemperatureController;

class TfrmChild : public QWidget, public TTraceDialogOwner {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 1024;
    static constexpr int kStatusPanels = 9;

    // Form parts.
    TRefBox* RefBox = nullptr;
    QFrame* panBottom = nullptr;
    QLabel* lblViewAreaX = nullptr;
    QLabel* lblViewAreaY = nullptr;
    QFrame* panLbls = nullptr;
    QLabel* lblRefTemplateName = nullptr;
    QLabel* lblRefBufferName = nullptr;
    QLabel* lblRefTemplateTName = nullptr;
    QFrame* panLblsName = nullptr;
    QLabel* lblTemplate = nullptr;
    QLabel* lblBuffer = nullptr;
    QLabel* lblTemplateT = nullptr;
    QFrame* StatusBar = nullptr;
    std::array<QLabel*, kStatusPanels> StatusPanels{};

    // State.
    double ThresholdLevels[4] = {kThresholdUnset, kThresholdUnset, kThresholdUnset, kThresholdUnset};
    TRefEventInfoDraw* EventInfo = nullptr; // owned
    int32_t DampAverMode = 0;
    bool LinearOverview = false;
    bool EventBarGuard = false;
    bool Activating = false;
    bool BatchAdded = false;
    TString OfText;
    TString DivText;
    int32_t ThermoWindow = 0;
    bool Modified = false;
    bool CanClose = true;
    TRefList RefList;
    // 0 while a measurement pass fills a trace of this window (written by the measurement thread).
    std::atomic<int32_t> PassFinished{1};
    // Fitted approximation lines 0..2 (level per SOR time unit, level).
    std::array<TApproxFit, 3> ApproxFits{};
    // The excess check of a temperature window, made on its first query over the window's first trace.
    std::shared_ptr<TTemperatureController> TemperatureController;
    // The averaging statistics window, made on first use; a child of this window.
    TfrmAVR* AvrWindow = nullptr;

    explicit TfrmChild(TChildHost& host, QWidget* owner = nullptr);
    ~TfrmChild() override;

    TChildHost& Host() { return host_; }
    // True while this is the main form's active window.
    bool IsActive();
    std::string Caption() const; // UTF-8
    void SetCaption(const std::string& caption);

    // Takes ownership of ref (null: only recomputes and reapplies the ranges). False when the list was
    // full; the trace is then deleted.
    bool AddRef(TRef* ref, bool append);
    void RefreshRefs(bool resetView);
    // A measurement's completed trace: L and R stand again on its backscatter, unless they were moved
    // since they were placed on the first picture of a trace still averaging.
    void PlaceMarkersOnCompletedTrace();
    void UpdateMainRefList(bool altNames);
    void SelectRefFromMainList();
    void RebuildEvents(bool reattach);
    void TraceChanged();
    void SelectEvent(int index, bool keyEvent, int mode);
    void PaintOverview();
    void LocalizeCaptions();
    void ApplyColors();
    void ApplyPreferences();
    void RefreshValues(bool regimeChanged);
    bool IsThermoTrace() const { return ThermoWindow == 1; }
    // The temperature-excess command (tag 432): whether a threshold is exceeded, and the alert frame.
    bool CheckTemperatureExcess();
    void ShowTemperatureExcess();
    // Display ordinate of a level already multiplied by 1000, for the current trace; 10.0 without one.
    double LevelToDisplay(double level1000) const;
    // The level at the top of the value range: the first trace's upper display level (0 without one).
    double TopLevel() const;

    // Handlers of the display's events.
    void RefBoxApproxLineNeedData(TApproxLine* line);
    int RefBoxClipLine(TApproxLine* line, TRect clipRect);
    void RefBoxEventMarkSelected(int mark, bool& canDraw);
    int RefBoxNeedValueForPosition(int32_t position);
    void RefBoxPaint();
    // The event labels, drawn after the display's grid.
    void RefBoxPaintLabels();

    // Read-outs and status bar.
    void RefBoxMarkerPositionChanged(TMarker* marker, int32_t position);
    void RefBoxViewAreaChanged(int32_t xBorderMin, int32_t xBorderMax, int32_t xValueMin, int32_t xValueMax,
                               int32_t yBorderMin, int32_t yBorderMax, int32_t yValueMin, int32_t yValueMax);
    void UpdateStatusBar();
    QString StatusText(int panel) const;

    // The display's whole data range and its visible part (x in 1e-5 km, y in 0.001 dB).
    TRect ValueRect() const;
    TRect BorderRect() const;

    // Saving: true when the window's traces were written and verified.
    bool Save(bool askOldFormat);
    bool SaveAs();
    // True, after saying so, when a trace the window would save holds no points (a measurement lost
    // before its first trace was read): such a file would be a header alone.
    bool NothingToSave();
    // Command 110: the report as a PDF with the traces embedded, into a file the user chooses.
    bool ReportToPdf();

    // The main form's trace commands, by the action's Tag; tags the window does not carry do nothing
    // and stay disabled.
    void ActionExecute(TAction* action);
    void ActionUpdate(TAction* action);
    void ZoomByTag(TAction* action);
    // Command 1102: the current trace into the batch list as the batch-add mode says.
    void AddCurrentToBatch();

    // Event editing at the markers: a key or vendor event of the display regime inserted at the
    // markers (407), the events between markers 1 and 3 deleted (408).
    void InsertEventAtMarkers();
    void DeleteEventsBetweenMarkers();

    // TTraceDialogOwner: what the trace dialogs reach.
    QWidget* OwnerWindow() override { return this; }
    TRef* CurrentTrace() override { return RefList.CurrentRef(); }
    TRef* FirstTrace() override { return RefList.Get(0); }
    TRefBox* Display() override { return RefBox; }
    TLenUnit& LengthUnit() override;
    void RefreshTraces(bool resetView) override { RefreshRefs(resetView); }
    void Reactivate() override;
    void SetTraceModified() override { Modified = true; }

    // Compare buffers, templates and embedded traces.
    // Adds the compare buffer as a comparison trace, or loads it into the window's only trace while
    // that one has no points yet.
    void PasteFromBuffer();
    // Removes the current trace when it is an added one other than the first.
    void DeleteCurrentRef();
    // Takes out a trace of a wavelength series that got no points when its run failed, so that the
    // window holds and saves the wavelengths that were measured. True when it went.
    bool DropEmptySeriesRef(int index);
    // Imposes the template's events on the current trace (and its description, with CopyDescript).
    void ApplyTemplate(const TRef* source);
    // Makes the current trace's embedded "SOR" item a comparison trace of its own; deleteItem then
    // removes the item from the trace.
    void SeparateEmbeddedTrace(bool deleteItem);
    void DeleteEmbeddedTrace();
    // The compare buffer holds a trace that this window may take: a temperature trace only into a
    // temperature window, any other only into an ordinary one.
    bool BufferFitsWindow();

    // Form events.
    void FormActivate();
    void FormDeactivate();
    // True when the window may close (asks to save a modified window).
    bool FormCloseQuery();
    void FormClose();

    // The window's default size: a frame placed, tiled or cascaded without a size of its own gets it.
    QSize sizeHint() const override { return {672, 474}; }

protected:
    void closeEvent(QCloseEvent* event) override;

    // A trace of the window carries live values of a running measurement.
    bool AnyTraceMeasured();
    // Command 409: the automatic analysis of the current trace with its own thresholds.
    void AnalyseCurrentTrace();
    // Commands 414 and 428: the trace filter in `mode` on the current trace (0 restores the points).
    void FilterCurrentTrace(int mode);
    // Commands 420 and 423: the instrument's count in a message box.
    void ShowDeviceCount();
    // Command 420: the averaging statistics window, made on first use, updated and shown.
    void ShowAveragingWindow();
    void UpdateAveragingWindow();
    // Command 509: the display's picture on the clipboard.
    void CopyPictureToClipboard();
    // Commands 405, 411, 412, 426, 507: their dialog, shown modally; true when it closed with Ok.
    bool RunTraceDialog(int32_t tag);

private:
    void NameAfterCurrentTrace();
    // Markers L and R at the start of the fibre and half way to the trace's end.
    void PlaceMarkersOnFibre();
    // The ".pdf" and ".csv" branches of Save As.
    bool SaveAsPdf(const std::string& chosen);
    bool SaveAsCsv(const std::string& chosen);
    void ApplyRanges();
    void SetZoomLimits(bool withFallback);
    void RequestApproxLines();
    // The compare commands (tags 501-519); false for any other tag.
    bool CompareExecute(int32_t tag);
    // The controller of a temperature window with a trace (created when missing), else null.
    TTemperatureController* AttachTemperatureController();
    // Enabling rules: the first group always applies, the second only while nothing is measured.
    void UpdateFirstGroup(TAction* action);
    void UpdateSecondGroup(TAction* action);
    // Enabling of the compare commands of each group; false for a tag of neither.
    bool CompareUpdateFirst(TAction* action);
    bool CompareUpdateSecond(TAction* action);

    TChildHost& host_;
    bool closed_ = false;
    // Where PlaceMarkersOnFibre last put L and R; -1 before.
    std::array<int32_t, 2> fibreMarkers_{-1, -1};
};
