// The trace commands the main form forwards to the active window, dispatched by the action's Tag.
#include "desktop/child/child.h"
#include "analysis/autoan/autoan_api.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "analysis/filter/sorfilter.h"
#include "desktop/child/child_host.h"
#include "desktop/child/wnd_pickers.h"
#include "desktop/dialogs/adddata.h"
#include "desktop/dialogs/avr.h"
#include "desktop/dialogs/trace_dialogs.h"
#include "desktop/painters/refoverview.h"
#include "desktop/refbox/refbox.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/preferences.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMdiSubWindow>
#include <QPainter>

#include <memory>
#include <string>

namespace {

// Runs and enables the window's commands, choosing the work by the action's Tag. ActionExecute
// sends zoom tags straight to the display; another tag runs its own case or, without one, is tried
// as a display regime and then as a compare command. ActionUpdate starts from disabled and lets
// two groups of rules enable the action, the second only while no trace of the window is being
// measured. The two sides are separate switches, so a new command needs both an execution branch
// and an enabling rule, or it stays disabled.
struct TZoomPair {
    TZoomCommand x;
    TZoomCommand y;
};

// Tags 601..611: the zoom of each axis.
bool ZoomOfTag(int32_t tag, TZoomPair& zoom) {
    static constexpr TZoomPair kZoom[] = {
        {zcInLarge, zcNone},  {zcInSmall, zcNone}, {zcOutSmall, zcNone}, {zcOutLarge, zcNone},
        {zcAll, zcNone},      {zcNone, zcInLarge}, {zcNone, zcInSmall},  {zcNone, zcOutSmall},
        {zcNone, zcOutLarge}, {zcNone, zcAll},     {zcAll, zcAll},
    };
    if (tag < 601 || tag > 611)
        return false;
    // The table's order is the tag order, so an entry moved or left out shifts the commands after
    // it. Tag 606, for example, reads index 5, which zooms in on the y axis by the large step and
    // leaves x alone.
    zoom = kZoom[tag - 601];
    return true;
}

// What a zoom command's enabling asks of the display: one step in that direction.
bool ZoomProbeOfTag(int32_t tag, TZoomPair& probe) {
    // The probe is not always the command's own step: 601 runs zcInLarge but asks for zcInSmall,
    // and 603 runs zcOutSmall but asks for zcOutLarge. Both sizes of a direction are therefore
    // enabled and disabled together.
    switch (tag) {
    case 601:
    case 602:
        probe = {zcInSmall, zcNone};
        return true;
    case 603:
    case 604:
        probe = {zcOutLarge, zcNone};
        return true;
    case 605:
        probe = {zcAll, zcNone};
        return true;
    case 606:
    case 607:
        probe = {zcNone, zcInSmall};
        return true;
    case 608:
    case 609:
        probe = {zcNone, zcOutLarge};
        return true;
    case 610:
        probe = {zcNone, zcAll};
        return true;
    case 611:
        probe = {zcAll, zcAll};
        return true;
    default:
        return false;
    }
}

// Leaves regime untouched when it returns false. ActionExecute reaches it only from its default
// branch, so a tag listed here must not get a case of its own there, or the regime would no longer
// be set.
bool RegimeOfTag(int32_t tag, TRefRegime& regime) {
    switch (tag) {
    case 401:
        regime = rgLength;
        return true;
    case 402:
        regime = rgApprox;
        return true;
    case 403:
        regime = rgDamping;
        return true;
    case 404:
        regime = rgReflection;
        return true;
    case 413:
        regime = rgORL;
        return true;
    case 421:
        regime = rgDeadZone;
        return true;
    default:
        return false;
    }
}

constexpr double kLowestLevel = -65.535;
// The batch-add modes (the Tags of their commands).
constexpr int32_t kBatchAddAuto = 1103;
constexpr int32_t kBatchAddByCommand = 1104;
constexpr int32_t kBatchAddWithData = 1105;
constexpr int32_t kDampAver = 12;

} // namespace

bool TfrmChild::AnyTraceMeasured() {
    // One measured trace is enough to hold back the second group of commands for the whole window,
    // whichever trace is current.
    for (const TRef* ref : RefList.Items)
        if (ref && host_.TraceMeasured(ref))
            return true;
    return false;
}

void TfrmChild::AnalyseCurrentTrace() {
    TRef* ref = RefList.CurrentRef();
    if (!ref)
        return;
    // No thresholds handed in: the module reads the trace's own, as for a new measurement, a file
    // opened without events and the command-line tool, so one trace with one set of thresholds gets
    // one answer. Handed in, they would also be the floor of the final pass, and a file that stores
    // no loss threshold (0) would keep splices of a few thousandths of a dB the others drop.
    TAutoData request;
    request.trace = ref->data;
    // Only a nonzero result marks the window modified and rebuilds the events; on 0 the window
    // stays as it was.
    if (host_.RunAnalysis(AUTOAN_ANALYSE, request) != 0) {
        Modified = true;
        RebuildEvents(true);
    }
}

TLenUnit& TfrmChild::LengthUnit() {
    return host_.LenUnit();
}

void TfrmChild::Reactivate() {
    FormActivate();
    RefBoxMarkerPositionChanged(nullptr, 0);
}

void TfrmChild::FilterCurrentTrace(int mode) {
    TRef* ref = RefList.CurrentRef();
    if (!ref)
        return;
    TSorFilter filter(ref->data);
    filter.ProcessTrace(mode);
    // The overview belongs to the main form and shows the active window, so a window in the
    // background must not paint it.
    if (IsActive())
        PaintOverview();
    // Markers and lines are placed again on the new points.
    const TRefRegime regime = RefBox->Regime();
    // The regime was read beforehand, because after this line the display no longer knows which
    // one to go back to.
    RefBox->SetRegime(rgNone);
    RefBox->SetRegime(regime);
    RefreshValues(true);
}

void TfrmChild::ShowDeviceCount() {
    const int count = host_.DeviceServiceCount();
    const std::string text = "       " + std::to_string(count);
    UiServices().MessageBox(text.c_str(), ShellString(3504).c_str(), MB_OK);
}

void TfrmChild::UpdateAveragingWindow() {
    // Positions count in steps of 1e-5 km, so 250000 is handed over as 2.5 km. Marker 3 comes
    // before marker 1, in the same order as in the constructor call of ShowAveragingWindow.
    if (AvrWindow)
        AvrWindow->Update(RefList.CurrentRef(), RefBox->GetMarker(3)->GetPosition() * 1e-5,
                          RefBox->GetMarker(1)->GetPosition() * 1e-5);
}

void TfrmChild::ShowAveragingWindow() {
    if (!AvrWindow)
        AvrWindow = new TfrmAVR(this, RefBox->GetMarker(3)->GetPosition() * 1e-5,
                                RefBox->GetMarker(1)->GetPosition() * 1e-5, RefList.CurrentRef());
    UpdateAveragingWindow();
    AvrWindow->show();
}

void TfrmChild::CopyPictureToClipboard() {
    const TMarkersBox* box = RefBox->MarkersBox();
    // The copy has no alpha channel and starts out white, so transparent parts of the display's
    // image come out white when pasted.
    QImage picture(box->size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        // The inner block destroys the painter, which ends painting before the picture goes to the
        // clipboard.
        QPainter painter(&picture);
        painter.drawImage(0, 0, box->Image());
    }
    QGuiApplication::clipboard()->setImage(picture);
}

bool TfrmChild::RunTraceDialog(int32_t tag) {
    // The dialog lives only for this call. It reaches the traces through the window's
    // TTraceDialogOwner side, so its effects must be in the window before it is destroyed; the
    // caller learns only whether it was accepted.
    std::unique_ptr<QDialog> dialog;
    switch (tag) {
    case 405:
        dialog = std::make_unique<TfrmRI>(*this);
        break;
    case 411:
        dialog = std::make_unique<TfrmTH>(*this);
        break;
    case 412:
        dialog = std::make_unique<TfrmBC>(*this);
        break;
    case 426:
        dialog = std::make_unique<TfrmBase>(*this);
        break;
    case 507:
        dialog = std::make_unique<TfrmRefShift>(*this);
        break;
    default:
        return false;
    }
    return UiServices().ExecDialog(*dialog) == QDialog::Accepted;
}

void TfrmChild::AddCurrentToBatch() {
    // The preference decides what the command adds: by-command mode hands over the current trace
    // at once without extra data, with-data mode asks first and adds only on Ok, and automatic
    // mode adds nothing here.
    const int32_t mode = host_.Preferences().Add2BatchMode;
    if (mode == kBatchAddByCommand) {
        host_.AddToBatch(RefList.CurrentRef(), nullptr);
    } else if (mode == kBatchAddWithData) {
        TfrmAddData dialog(this, 4);
        if (UiServices().ExecDialog(dialog) == QDialog::Accepted)
            host_.AddToBatch(RefList.CurrentRef(), &dialog.Result());
    }
    if (mode != kBatchAddAuto)
        BatchAdded = true;
}

void TfrmChild::ZoomByTag(TAction* action) {
    TZoomPair zoom{};
    if (action && ZoomOfTag(action->Tag, zoom))
        RefBox->Zoom(zoom.x, zoom.y);
}

void TfrmChild::ActionExecute(TAction* action) {
    if (!action)
        return;
    const int32_t tag = action->Tag;
    // The range is wider than the zoom table: tags 612 to 699 also end here and do nothing. Zoom
    // commands skip DoExit, Repaint and DoEnter below.
    if (tag >= 601 && tag <= 699) {
        ZoomByTag(action);
        return;
    }
    // Paired with DoEnter at the end. A case that returns instead of breaking skips both the
    // repaint and DoEnter, so break is the normal way out.
    RefBox->DoExit();
    TRef* current = RefList.CurrentRef();
    TRefRegime regime = rgNone;
    switch (tag) {
    case 102:
        // The window's own close query decides; the MDI frame closes with it.
        if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
            sub->close();
        else
            close();
        return;
    case 103: {
        TRef* first = RefList.Get(0);
        if (first && (first->IsNew || first->IsPdf))
            SaveAs();
        else
            Save(true);
        break;
    }
    case 105:
        SaveAs();
        break;
    case 107:
    case 108: {
        TRect value = ValueRect(), border = BorderRect();
        // The subtraction turns the two commands into report variants 0 (tag 107) and 1 (tag 108).
        host_.PrintReport(&RefList, &value, nullptr, tag - 107, &border);
        break;
    }
    case 110:
        ReportToPdf();
        break;
    case 405:
    case 412:
    case 426:
    case 507:
        RunTraceDialog(tag);
        break;
    case 411:
        // The only dialog here whose acceptance marks the window modified; the others can do so
        // themselves through SetTraceModified.
        if (RunTraceDialog(tag))
            Modified = true;
        break;
    case 406:
        if (current && host_.ShowTraceInfo(current) != 0)
            Modified = true;
        break;
    case 407:
        InsertEventAtMarkers();
        break;
    case 408:
        DeleteEventsBetweenMarkers();
        break;
    case 409:
        AnalyseCurrentTrace();
        break;
    case 410:
        // Shown, the table keeps the keyboard; hidden, the display takes it back.
        if (host_.ToggleEventsTable())
            return;
        break;
    case 414:
    case 428:
        if (current) {
            const bool filtered = current->data->ozmParams->IsFiltered();
            // Both commands are toggles: a filtered trace gets its points back with mode 0,
            // whichever of them filtered it. Otherwise 414 uses mode 6 in a temperature window and
            // 5 elsewhere, while 428 uses 5 in either.
            FilterCurrentTrace(filtered ? 0 : (tag == 414 && IsThermoTrace() ? 6 : 5));
        }
        break;
    case 420:
        // Here the count is shown only when above zero; command 423 shows it even when it is 0.
        if (host_.DeviceServiceCount() > 0)
            ShowDeviceCount();
        ShowAveragingWindow();
        break;
    case 422:
        LinearOverview = !LinearOverview;
        FormActivate();
        if (TRefOverview* overview = host_.Overview()) {
            overview->DrawViewFrame(false, TRect{RefBox->XBorderMin(), RefBox->YBorderMin(), RefBox->XBorderMax(),
                                                 RefBox->YBorderMax()});
            host_.RepaintOverview();
        }
        break;
    case 423:
        ShowDeviceCount();
        break;
    case 424:
        if (TRef* first = RefList.Get(0)) {
            // A toggle without a flag of its own: the first run sets the constant, the next finds
            // it and recomputes the levels. The exact comparison relies on levelMin holding the
            // very value that was set. The first trace is changed, not the current one, because
            // the value range is taken from it.
            if (first->data->levelMin != kLowestLevel)
                first->data->SetLevelMin(kLowestLevel);
            else
                first->data->InitLevels();
            RefreshRefs(true);
        }
        break;
    case 425: {
        const bool on = !host_.CorrectZero();
        // The setting is held by the host, not by this window. Switching it off changes no trace
        // points here.
        host_.SetCorrectZero(on);
        UiServices().MessageBox(on ? "CorrectZero = ON" : "CorrectZero = OFF", "!", MB_OK);
        if (on && current) {
            TSorFilter filter(current->data);
            filter.CorrectTracePoints(current->data);
            filter.CorrectTracePoints(current->data);
            RefreshRefs(true);
        }
        break;
    }
    case 431:
        // Any mode other than 12 switches to 12, and 12 goes back to 0.
        DampAverMode = DampAverMode == kDampAver ? 0 : kDampAver;
        RefreshValues(true);
        break;
    case 508:
        SelectRefFromMainList();
        // The selection may have changed the current trace, and the events shown must follow it.
        RebuildEvents(true);
        break;
    case 432:
        ShowTemperatureExcess();
        break;
    case 509:
        CopyPictureToClipboard();
        break;
    case 1102:
        AddCurrentToBatch();
        break;
    case 512: {
        TfrmWndPast dialog(*this);
        UiServices().ExecDialog(dialog);
        break;
    }
    default:
        if (RegimeOfTag(tag, regime)) {
            RefBox->SetRegime(regime);
            RefreshValues(true);
            // Brings this action's check mark up to date at once. The mark of the regime just left
            // is cleared when that action's own update runs.
            if (tag == 401 || tag == 402)
                ActionUpdate(action);
        } else {
            // The result is ignored, so a tag nobody knows leads only to the repaint and focus
            // steps below.
            CompareExecute(tag);
        }
        break;
    }
    RefBox->Repaint();
    // A command may have closed the window or moved the keyboard to the events table; in both
    // cases the display must not take the focus.
    if (!closed_ && !host_.EventsTableActive())
        RefBox->DoEnter();
}

// Rules that hold whether or not a trace of the window is being measured.
void TfrmChild::UpdateFirstGroup(TAction* action) {
    const int32_t tag = action->Tag;
    const TRefRegime current = RefBox->Regime();
    const TRef* ref = RefList.CurrentRef();
    TZoomPair probe{};
    if (ZoomProbeOfTag(tag, probe)) {
        action->setEnabled(RefBox->CanDoZoom(probe.x, probe.y));
        return;
    }
    // This call also writes the compare buffer's name into its label for tag 502, so the label is
    // refreshed by action updates.
    if (CompareUpdateFirst(action))
        return;
    switch (tag) {
    case 401:
    case 402:
    case 403:
    case 404: {
        TRefRegime regime = rgNone;
        RegimeOfTag(tag, regime);
        action->setChecked(current == regime);
        action->setEnabled(tag != 404 || !IsThermoTrace());
        break;
    }
    case 406:
    case 428:
        action->setEnabled(true);
        break;
    case 414:
        action->setEnabled(ref && !host_.TraceMeasured(ref));
        action->setChecked(ref && ref->data->ozmParams->IsFiltered());
        break;
    case 420:
    case 421:
    case 422:
    case 423:
    case 424:
    case 425:
        action->setEnabled(!IsThermoTrace());
        break;
    case 427: {
        const TRef* tmplT = host_.CompareTemplateT();
        const bool embedded = ref && ref->data->genParams->FT == 651 && ref->data->embData->items.count > 0;
        action->setEnabled((!IsThermoTrace() && tmplT && !tmplT->IsEmpty) || embedded);
        break;
    }
    case 431:
        action->setChecked(DampAverMode == kDampAver);
        action->setEnabled(true);
        break;
    case 507:
        // Index 0 is the window's first trace, which cannot be shifted; one of the later traces
        // must be current.
        action->setEnabled(RefList.Current > 0);
        break;
    case 508:
        action->setEnabled(current != rgDeadZone);
        break;
    case 432:
        // The order matters: the check creates the temperature controller on its first query, so
        // it must run only for temperature windows. It is repeated at each update of this action.
        action->setEnabled(IsThermoTrace() && CheckTemperatureExcess());
        break;
    default:
        break;
    }
}

// Rules that hold only while no trace of the window is being measured.
void TfrmChild::UpdateSecondGroup(TAction* action) {
    const int32_t tag = action->Tag;
    const TRefRegime current = RefBox->Regime();
    if (CompareUpdateSecond(action))
        return;
    switch (tag) {
    case 102:
    case 107:
    case 108:
    case 110:
    case 405:
    case 408:
    case 411:
    case 412:
    case 426:
    case 512:
    case 1102:
        action->setEnabled(true);
        break;
    case 103:
    case 105: {
        const TRef* ref = RefList.CurrentRef();
        // Saving is refused while a comparison trace is current. The index test keeps it open for
        // the first trace, which can carry IsAdded too after PasteFromBuffer filled an empty
        // window.
        action->setEnabled(!(RefList.Current > 0 && ref && ref->IsAdded));
        break;
    }
    case 407:
        action->setEnabled(current != rgDeadZone && current != rgORL);
        break;
    case 409:
        action->setEnabled(host_.AnalysisAvailable() && !IsThermoTrace());
        break;
    case 410:
        action->setChecked(host_.EventsTableVisible());
        action->setEnabled(true);
        break;
    case 413:
        action->setChecked(current == rgORL);
        action->setEnabled(!IsThermoTrace());
        break;
    default:
        break;
    }
}

void TfrmChild::ActionUpdate(TAction* action) {
    if (!action)
        return;
    // Tags without a rule, an empty window, and second-group tags during a measurement all rely on
    // this line to stay disabled. Check marks are not reset, so those of 410 and 413 keep their
    // last state while measuring.
    action->setEnabled(false);
    if (RefList.Count() == 0)
        return;
    UpdateFirstGroup(action);
    if (!AnyTraceMeasured())
        UpdateSecondGroup(action);
}
