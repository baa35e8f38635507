// The main form's instrument side: the model and its windows, connecting and releasing the
// instrument, the port command and the optical power meter.
#include "desktop/app/main_form.h"

#include "analysis/thresholds/thresholds.h"
#include "common/base/logfile.h"
#include "common/instrument/array_params.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "common/ref/ref.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/display/progressbar.h"
#include "desktop/files/module_files.h"
#include "desktop/instrument/connection.h"
#include "desktop/instrument/meas_setup.h"
#include "desktop/instrument/measure.h"
#include "desktop/instrument/otdr.h"
#include "desktop/instrument/port_dialog.h"
#include "desktop/instrument/power_meter.h"
#include "desktop/modules/modules.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/localize.h"
#include "common/lang/strings.h"
#include "common/units/lenunit.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"
#include "platform/ui/sync.h"
#include "platform/ui/text.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QLabel>
#include <QToolButton>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

// Owns the instrument object OTDR, its parameters Params and its windows, and runs measurements on
// a worker thread, MeasThread. ConnectDevice replaces OTDR, loads Params and writes the
// measurement file; MeasStart then prepares the instrument and starts the thread. A stop sets
// OTDR->stopRequest and waits while serving the thread's calls to the GUI. At the end of a pass
// MeasNextWavelength uses SeriesPos to go on to the next laser or end the series. The menu proxies
// read the same state to choose between start and stop.
void TfrmMain::CreateInstrument() {
    Thresholds = std::make_unique<TTH>(EtcFilePath("ThresH.ini").text);
    OTDR = std::make_unique<TOTDR>();
    OTDR->thresholds = Thresholds.get();
    Params = std::make_unique<TArrayParameters>(OTDR->model, OTDR->filePath.text);
    frmProgress = new TfrmProgress(this);
    frmPowerMeas = new TfrmPowerMeas(this);
}

// Takes things down in order of use: first the measurement threads, then the windows, and last the
// instrument with its thresholds. Deleting a window or OTDR while a measurement still ran would
// leave the thread with dangling pointers.
void TfrmMain::ReleaseInstrument() {
    if (MeasurementRunning())
        MeasStopQuick();
    // A retired thread is no longer in MeasThread, so MeasurementRunning does not see it and it
    // needs its own wait.
    AwaitRetiredMeasThread();
    delete MeasThread;
    MeasThread = nullptr;
    delete frmPowerMeas;
    frmPowerMeas = nullptr;
    Params.reset();
    delete frmProgress;
    frmProgress = nullptr;
    if (OTDR) {
        // OTDR only borrows the thresholds, which are destroyed a few lines below, so the pointer
        // is cleared first.
        OTDR->thresholds = nullptr;
        OTDR->StopConnection();
        OTDR->SetCooling(0);
    }
    Thresholds.reset();
    OTDR.reset();
}

namespace {

// The status bar's device field while no instrument answers, until a connection succeeds.
constexpr const char* kNoInstrumentText = "No instrument connected";

} // namespace

// Succeeds only when the connection window returns 1. After a failure OTDR still exists but is
// disconnected, and Params keeps its former contents, so callers must look at Connected and not at
// OTDR alone.
bool TfrmMain::ConnectDevice() {
    ReleaseDevice();
    // Reset before the new object is made: assigning over the old one would construct the second
    // instrument while the first still held the link.
    OTDR.reset(); // its connection thread and link go with it
    OTDR = std::make_unique<TOTDR>();
    OTDR->thresholds = Thresholds.get();
    OTDR->StartConnection();
    {
        TfrmConnection window(this, OTDR.get());
        if (UiServices().ExecDialog(window) == 1) {
            Connected = true;
        } else {
            SetDeviceText(kNoInstrumentText);
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            OTDR->StopConnection();
            QGuiApplication::restoreOverrideCursor();
            OTDR->Disconnect();
            Connected = false;
        }
    }
    if (!Connected)
        return false;
    // The model and file path come from the new instrument, so the parameters are rebuilt for it
    // and laser 1 is loaded below. The measurement file is written last because it records both
    // Params and the unit's selected laser.
    Params = std::make_unique<TArrayParameters>(OTDR->model, OTDR->filePath.text);
    if (TUnitOTDR* unit = OTDR->unit) {
        TString laser = unit->GetLaserName();
        Params->LoadLaserFileAt(OTDR->laserFilePath.text, unit->ID.text, laser, 1);
        unit->SelectLaser(laser.text);
        SaveMeasFile();
    }
    ShowMeasParameters(0);
    SetDeviceText(OTDR->deviceName.text);
    StartPowerMeter();
    return Connected;
}

// Writes what Params and the unit hold now, so both must be up to date before the call. Without a
// unit or Params it returns false silently; a failed write is logged and shown to the user as
// well.
bool TfrmMain::SaveMeasFile() {
    TUnitOTDR* unit = OTDR ? OTDR->unit : nullptr;
    if (!unit || !Params)
        return false;
    TParametersMF record;
    record.SetFrom(*Params, *unit);
    // The module measures with what this file holds: a stale file must not pass unnoticed.
    if (record.SaveToFile(OTDR->devInfo->measFile) == 0)
        return true;
    if (Log)
        Log->Error('D', "error writing file:", OTDR->devInfo->measFile);
    UiServices().MessageBox(ShellString(3103).text, ShellString(3001).text, MB_ICONERROR | MB_TASKMODAL);
    return false;
}

// Stops activity on the instrument but leaves OTDR alive; the result is always 1.
int32_t TfrmMain::ReleaseDevice() {
    StopPowerMeter();
    if (Measuring)
        MeasStopQuick();
    return 1;
}

// Tests for "not finished" and not for "running", so a thread object counts from its creation,
// even before it starts. A retired thread does not count, since MeasThread is null by then.
bool TfrmMain::MeasurementRunning() const {
    return MeasThread && !MeasThread->isFinished();
}

namespace {

// The measurement thread has ended (or is asked to end): waits for it, serving its calls meanwhile.
void AwaitMeasurement(TMeasure* thread) {
    if (!thread)
        return;
    // The thread may be blocked on a call into the GUI thread; a plain wait here would then never
    // return. The wait() below joins what remains and returns at once for a finished thread.
    if (thread->isRunning())
        WaitServingGui(*thread);
    thread->wait();
}

} // namespace

void TfrmMain::RetireMeasThread() {
    // Called from inside the thread's own end step: it finishes by itself and goes once it has.
    if (!MeasThread)
        return;
    // There is room for one retired thread, so an earlier one must be gone before this one takes
    // its place.
    AwaitRetiredMeasThread();
    retiredMeasThread_ = MeasThread;
    connect(MeasThread, &QThread::finished, MeasThread, &QObject::deleteLater);
    MeasThread = nullptr;
}

void TfrmMain::AwaitRetiredMeasThread() {
    auto* thread = qobject_cast<TMeasure*>(retiredMeasThread_.data());
    if (!thread)
        return;
    // Cleared before the wait, which serves GUI calls: if one of them gets here again, it finds no
    // thread and cannot delete it a second time.
    retiredMeasThread_.clear();
    AwaitMeasurement(thread);
    delete thread;
}

// Tag 201 asks for a live measurement, another tag for an averaged one. A running live measurement
// is stopped and replaced in the same window and trace; a running averaged one makes the call
// return without effect. When nothing runs, a new trace is made, in a new window for the first
// pass of a series and in the existing one for later passes.
void TfrmMain::MeasStart(TAction* sender) {
    if (!OTDR || !sender)
        return;
    const bool live = sender->Tag == 201;
    const bool switching = MeasurementRunning();
    if (switching && OTDR->averaging != 0)
        return;
    StopPowerMeter();
    if (FiberFree == 0) {
        if (AutoModeOn())
            EndAutoMode(kAutoMeasurementFailed, "light on the fibre: no measurement");
        else if (frmPowerMeas)
            frmPowerMeas->show();
        return;
    }
    OTDR->trace->ozmParams->SetFlagBit11(Params && Params->flAuto != 0);
    if (SeriesPos != 0)
        AutoSetup(nullptr, 3);
    MeasStopped = false;
    // The old thread must have ended before its object is deleted and the instrument prepared
    // again. The trace is reused, so its key events, which it owns, are replaced by an empty block
    // and do not carry over into the new measurement.
    if (switching) {
        OTDR->stopRequest = 3;
        AwaitMeasurement(MeasThread);
        if (MeasChild)
            if (TRef* first = MeasChild->RefList.Get(0)) {
                delete first->data->keyEvents;
                first->data->keyEvents = new TSorBlockKeyEvents();
            }
    }
    delete MeasThread;
    MeasThread = nullptr;
    // Cleared after the former thread has ended, so that an earlier quick stop does not keep the
    // new series from advancing.
    abortRequested_ = false;
    // Set before InitMeasure. The menu updates also read it to tell a running live measurement (0)
    // from an averaged one (1).
    OTDR->averaging = live ? 0 : 1;
    if (live && Params)
        Params->flAuto = 0;
    // An unattended run ends with the code as its reason. Otherwise error 11 opens the measurement
    // setup, a refused pulse gets its own message, and other failures get the general one, after
    // the form has been marked disconnected if the link is lost.
    if (!OTDR->InitMeasure()) {
        if (AutoModeOn()) {
            char reason[96];
            std::snprintf(reason, sizeof reason, "the measurement could not be prepared (code %d)",
                          static_cast<int>(OTDR->lastError));
            EndAutoMode(kAutoMeasurementFailed, reason);
        } else if (OTDR->lastError == 11) {
            MeasSetup();
        } else if (OTDR->initMeasureCode == TOTDR::kPulseRefused) {
            // The instrument is there: the pulse chosen (an older file's) is one its board cannot fire.
            const double clock = OTDR->devInfo ? OTDR->devInfo->clock : 0.0;
            // Stays empty when the clock is unknown or zero, so the message then leaves out the
            // figure.
            char shortest[48] = "";
            if (clock > 0)
                std::snprintf(shortest, sizeof shortest, " of %.2f ns", PulseStepNs(clock));
            char text[256];
            std::snprintf(text, sizeof text,
                          "The pulse chosen is shorter than the instrument's shortest pulse%s: no light would be "
                          "measured. Choose a longer pulse in the measurement parameters.",
                          shortest);
            UiServices().MessageBox(text, ShellString(3001).text, MB_ICONERROR | MB_TASKMODAL);
        } else {
            if (LinkLost(OTDR->link))
                InstrumentLost();
            UiServices().MessageBox(ShellString(3203).text, ShellString(3001).text, MB_ICONERROR | MB_TASKMODAL);
        }
        return;
    }
    if (!switching) {
        // Counts once per series: from 4 it goes to 5, the built-in format gives "meas05.sor", and
        // passes with SeriesPos 1 or 2 keep the number 5.
        if (SeriesPos == 0)
            ++MeasNameCounter;
        // A language's text takes the built-in one's arguments, or the built-in one stands.
        const TString format = ShellString(2520);
        char name[260];
        std::snprintf(name, sizeof name, *format.text ? format.text : "meas%02d.sor", static_cast<int>(MeasNameCounter));
        auto* ref = new TRef(TString(name));
        // The new trace starts from the instrument's trace data, then loses its points, so the
        // window opens with the right parameters and no old curve.
        ref->data->Assign(OTDR->trace);
        if (TSorBlockDataPoints1SF* set = ref->data->dataPts->GetFirstSet())
            set->points.clear();
        ref->data->dataPts->RebuildValues();
        ref->IsNew = 1;
        const bool newWindow = SeriesPos == 0 || !MeasChild;
        if (newWindow)
            MeasChild = NewChildWindow(name);
        // No window has taken the reference yet, so it is still this method's to delete.
        if (!MeasChild) {
            delete ref;
            return;
        }
        MeasChild->AddRef(ref, newWindow);
        MeasChild->Modified = true;
    }
    if (!MeasChild)
        return;
    // A live start has cleared flAuto above, so this is true for averaged measurements alone.
    const bool autoSetup = Params && Params->flAuto != 0;
    MeasThread = new TMeasure(true, MeasChild, this);
    MeasThread->DoAuto = (Prefs.DoAuto || autoSetup) ? 1 : 0;
    MeasThread->DoFilter = Prefs.DoFilter ? 1 : 0;
    MeasThread->DoBeep = Prefs.DoBeep ? 1 : 0;
    MeasThread->Restart = switching ? 1 : 0;
    MeasThread->SeriesPos = SeriesPos;
    // Automatic setup belongs to the first pass; with SeriesPos 1 or more this is 0 even when
    // flAuto is set.
    MeasThread->AutoSetup = SeriesPos == 0 && autoSetup ? 1 : 0;
    if (ChildCount() >= 2) {
        const QList<QMdiSubWindow*> order = MdiArea->subWindowList(QMdiArea::StackingOrder);
        MeasThread->AutoZoom = Prefs.DoAutoZoom ? 1 : 0;
        // The second window in the MDI order, the one the new trace's window covers.
        if (order.size() >= 2)
            if (auto* other = qobject_cast<TfrmChild*>(order[order.size() - 2]->widget()))
                MeasThread->OtherView = other->RefBox;
    }
    // The thread may read its settings from here on, so they are all assigned before this call.
    MeasThread->start(QThread::NormalPriority);
    if (autoSetup && frmProgress) {
        frmProgress->ProgressBar->SetPosition(2);
        frmProgress->show();
        // Later wavelengths keep the flag, so a bad connection found in one pass is not forgotten
        // in the next.
        if (SeriesPos == 0)
            frmProgress->BadConnection = false;
    }
}

// The ordinary stop: MeasStopped is set before the wait because the thread's end step runs during
// it, and MeasNextWavelength then loads index 0 in place of the next laser.
void TfrmMain::MeasStop() {
    if (!OTDR)
        return;
    OTDR->stopRequest = 1;
    MeasStopped = true;
    AwaitMeasurement(MeasThread);
}

// The abrupt stop: unlike MeasStop it sets abortRequested_, which makes MeasNextWavelength return
// at once. It does nothing when no measurement runs.
void TfrmMain::MeasStopQuick() {
    if (!MeasurementRunning() || !OTDR)
        return;
    OTDR->stopRequest = 3;
    // A pass that ended before the request arrived must not move the series on either.
    abortRequested_ = true;
    AwaitMeasurement(MeasThread);
}

// Returns true when a further pass has been requested. SeriesPos counts from 0 and the laser file
// from 1: after the first pass SeriesPos becomes 1 and index 2 is loaded. With two lasers the next
// call asks for index 3, the load returns 0 or more because the file has run out, and SeriesPos
// goes back to 0.
bool TfrmMain::MeasNextWavelength(bool thermoPlus) {
    if (abortRequested_ || !OTDR)
        return false;
    const int32_t previous = SeriesPos++;
    TUnitOTDR* unit = OTDR->unit;
    if (!unit || !Params) {
        SeriesPos = 0;
        MeasStopped = false;
        return false;
    }
    TString laser = unit->GetLaserName();
    const int index = MeasStopped ? 0 : SeriesPos + 1;
    if (Params->LoadLaserFileAt(OTDR->laserFilePath.text, unit->ID.text, laser, index) >= 0)
        SeriesPos = 0;
    // Done even when the series has just ended, so the unit and the measurement file match the
    // laser that Params now holds.
    unit->SelectLaser(laser.text);
    // Without its parameters the next wavelength would be measured with the last one's: the series ends.
    if (!SaveMeasFile() || !MeasChild)
        SeriesPos = 0;
    if (SeriesPos != 0) {
        TAction* next = Action(Params->flFast ? "actMeasFastStart"
                               : thermoPlus   ? "actMeasAverStartThermoPlus"
                                              : "actMeasAverStart");
        // The finishing thread is still in its end step. Left in MeasThread, it would look like a
        // running measurement to MeasStart, which would give up or wait for it.
        RetireMeasThread();
        MeasStart(next);
        return true;
    }
    // A nonzero previous position means more than one wavelength was measured, so the traces in
    // the window need their wavelength names.
    if (previous != 0 && MeasChild) {
        if (TModuleFiles* files = Files())
            files->SetWavelengthNames(&MeasChild->RefList);
        MeasChild->UpdateMainRefList(false);
    }
    MeasStopped = false;
    return false;
}

// Makes the next start a first pass, with a new number and window.
void TfrmMain::EndSeries() {
    SeriesPos = 0;
    MeasStopped = false;
}

// The tag decides which branch of MeasProxy a click takes.
void TfrmMain::SetProxyAction(TAction* proxy, int32_t tag) {
    proxy->OnExecute = [this](TAction* act) { MeasProxy(act); };
    proxy->OnUpdate = [this](TAction* act) { MeasProxyUpdate(act); };
    proxy->Tag = tag;
}

void TfrmMain::MeasProxyUpdate(TAction* sender) {
    TAction* aver = Action("actMeasAverStart");
    TAction* fast = Action("actMeasFastStart");
    TAction* thermo = Action("actMeasAverStartThermoPlus");
    TAction* stop = Action("actMeasStop");
    // The sources are updated first because the proxies copy their state below.
    MeasStartUpdate(aver);
    MeasStartUpdate(fast);
    MeasStartUpdate(thermo);
    MeasStopUpdate(stop);
    const bool running = MeasurementRunning();
    const bool live = running && OTDR && OTDR->averaging == 0;
    if (sender->Tag == 1015)
        sender->SetHint(running ? "Stop" : "Start");
    // A proxy looks like its source but keeps its own key: one key on two actions would run neither.
    auto look = [this](const char* proxyName, TAction* source) {
        TAction* proxy = Action(proxyName);
        // Kept across the copy and set again with the handlers, so a click still reaches MeasProxy
        // under the proxy's own tag.
        const int32_t tag = proxy->Tag;
        proxy->AssignFrom(*source);
        proxy->setShortcuts({});
        SetProxyAction(proxy, tag);
    };
    const QKeySequence enter(Qt::Key_Return);
    // Ctrl+M, which the menu shows, starts the averaged measurement whether or not a live one runs.
    const QKeySequence run(Qt::CTRL | Qt::Key_M);
    // When idle, the proxies offer the starts. During a live run the second one becomes the stop
    // and the first still starts averaging; during an averaged run the first becomes the stop.
    if (!running) {
        look("actMeasProxy1", aver);
        look("actMeasProxy3", thermo);
        look("actMeasProxy2", fast);
        fast->setShortcut(enter);
        // setShortcut replaces the whole list, so this also takes away the Enter key that the live
        // branch gives to averaging.
        aver->setShortcut(run);
    } else if (live) {
        look("actMeasProxy1", aver);
        look("actMeasProxy3", thermo);
        look("actMeasProxy2", stop);
        aver->setShortcuts({enter, run});
        fast->setShortcut(QKeySequence());
    } else {
        look("actMeasProxy1", stop);
        look("actMeasProxy2", fast);
    }
    if (btnAStart) {
        btnAStart->setVisible(!running);
        btnAStop->setVisible(running);
    }
}

void TfrmMain::MeasProxy(TAction* sender) {
    const bool running = MeasurementRunning();
    const bool automatic = Params && Params->flAuto != 0;
    switch (sender->Tag) {
    case 1015:
        // A visible progress window means automatic setup is still under way, so the press is
        // ignored.
        if (!Connected || (frmProgress && frmProgress->isVisible()))
            return;
        if (running) {
            MeasStop();
            return;
        }
        SeriesPos = 0;
        if (Params && Params->flFast)
            Params->flAuto = 0;
        AutoSetup(nullptr, Params && Params->flAuto ? TModules::kSetupStart : TModules::kSetupReset);
        MeasStart(Action(Params && Params->flFast ? "actMeasFastStart" : "actMeasAverStart"));
        break;
    case 211:
        if (running) {
            MeasStop();
            return;
        }
        if (Params)
            Params->flAuto = 0;
        MeasStart(Action("actMeasFastStart"));
        break;
    case 210:
    case 212:
        // A live run is not stopped here: control goes on to MeasStart, which switches it to
        // averaging.
        if (running && OTDR && OTDR->averaging != 0) {
            MeasStop();
            return;
        }
        SeriesPos = 0;
        AutoSetup(nullptr, automatic ? TModules::kSetupStart : TModules::kSetupReset);
        MeasStart(Action(sender->Tag == 210 ? "actMeasAverStart" : "actMeasAverStartThermoPlus"));
        break;
    default:
        break;
    }
}

// A live start needs an idle instrument, while an averaged start may also interrupt a live run.
void TfrmMain::MeasStartUpdate(TAction* action) {
    const bool running = MeasurementRunning();
    const bool liveRunning = running && OTDR && OTDR->averaging == 0;
    const bool connected = !ViewerMode && Connected;
    if (action->Tag == 201)
        action->setEnabled(connected && !running);
    else
        action->setEnabled(connected && (!running || liveRunning));
    // A disabled command says why in its hint.
    QString base = action->property("BaseHint").toString();
    // The reason is appended to a remembered base, or it would pile up with each update. "Start (a
    // measurement is running)" still begins with "Start", so the base stays; a tip with another
    // beginning, such as one in a new language, becomes the new base.
    if (base.isEmpty() || (!action->statusTip().startsWith(base) && !action->statusTip().isEmpty())) {
        base = action->statusTip();
        action->setProperty("BaseHint", base);
    }
    QString hint = base;
    if (ViewerMode)
        hint += QStringLiteral(" (no instrument is set up: Setup > Port)");
    else if (!Connected)
        hint += QStringLiteral(" (no instrument connected: Setup > Port, Reconnect)");
    else if (!action->isEnabled())
        hint += QStringLiteral(" (a measurement is running)");
    action->setStatusTip(hint);
    action->setToolTip(hint);
}

void TfrmMain::MeasStopUpdate(TAction* action) {
    action->setEnabled(MeasurementRunning());
}

// Tries to connect first unless StartConnect is set, and opens the dialog even if that fails,
// since ConnectDevice leaves an OTDR behind. Models up to 200 get one dialog, higher ones the
// other.
void TfrmMain::MeasSetup() {
    if (!Connected && !StartConnect)
        ConnectDevice();
    if (!OTDR)
        return;
    ActiveRefBoxEnterExit(false);
    int result = 0;
    if (OTDR->model <= 200) {
        TfrmMeasSetupKQ dialog(this, this);
        result = UiServices().ExecDialog(dialog);
    } else {
        TfrmMeasSetupKel dialog(this, this);
        result = UiServices().ExecDialog(dialog);
    }
    // The value 2 keeps the edited Params; 1 would rebuild them from the file.
    if (result == 1)
        ShowMeasParameters(2);
    ActiveRefBoxEnterExit(true);
}

bool TfrmMain::TraceMeasured(const TRef* ref) {
    // The measurement thread marks the trace it fills with its live values.
    return ref && ref->data && ref->data->workRecord.AcqState != 0;
}

void TfrmMain::ShowBusy(bool on) {
    if (LinkPicture)
        LinkPicture->setVisible(on);
}

void TfrmMain::ExportMeasurement(TSorData* trace, const char* path) {
    ExcelOpen();
    if (!ExportToExcel(trace, path) && Log)
        Log->Error('D', "error writing file:", path);
    ExcelClose();
}

// A second call must return early, or the unattended services would be stored as the attended ones
// they wrap.
void TfrmMain::BeginAutoMode() {
    if (unattended_)
        return;
    if (Log)
        Log->errorsOn = 1;
    attendedServices_ = &UiServices();
    unattended_ = std::make_unique<TUnattendedUiServices>(Log.get(), *attendedServices_);
    SetUiServices(unattended_.get());
}

void TfrmMain::EndAutoMode(int32_t status, const char* reason) {
    // The first outcome stands: the end of a run that failed is no second run.
    if (autoEnding_)
        return;
    autoEnding_ = true;
    autoExitStatus_ = status;
    if (status != 0) {
        if (Log)
            Log->Error('M', "unattended measurement ended:", reason ? reason : "");
        std::fprintf(stderr, "lumetra_T /AUTO: %s\n", reason ? reason : "failed");
    }
    // Queued so that the caller, which may be deep inside MeasStart, returns before the form
    // closes. The explicit exit carries the status to the process.
    QMetaObject::invokeMethod(
        this,
        [this] {
            close();
            QCoreApplication::exit(autoExitStatus_);
        },
        Qt::QueuedConnection);
}

void TfrmMain::StartPowerMeter() {
    if (PowerThread || !OTDR || !frmPowerMeas)
        return;
    int32_t value = 0;
    // The second request is sent only if the first fails; the value read becomes the thread's
    // initial one.
    int32_t mode = 1;
    // No answer twice: the instrument has no power meter.
    if (!OTDR->ServiceFunction(15, &value, &mode) && !OTDR->ServiceFunction(15, &value, &mode))
        return;
    PowerThread = new TPowerMeasure(true, frmPowerMeas, this);
    PowerThread->Value = value;
    PowerThread->start(QThread::NormalPriority);
}

// Marks the connection as gone but keeps OTDR, because callers may still be using it.
void TfrmMain::InstrumentLost() {
    StopPowerMeter();
    Connected = false;
    SetDeviceText(kNoInstrumentText);
    if (UpdatePump && !IsClosed())
        UpdatePump->UpdateAll();
}

void TfrmMain::StopPowerMeter() {
    if (!PowerThread)
        return;
    if (PowerThread->isRunning()) {
        PowerThread->Terminate();
        // It may be waiting for the GUI thread to show a reading.
        WaitServingGui(*PowerThread);
    }
    PowerThread->wait();
    delete PowerThread;
    PowerThread = nullptr;
}

// The meter must not use the instrument while the port dialog is open. Starting it again
// afterwards asks whichever instrument is then present whether it has a meter.
void TfrmMain::SetupPort() {
    ActiveRefBoxEnterExit(false);
    StopPowerMeter();
    {
        TfrmPort dialog(this, this);
        UiServices().ExecDialog(dialog);
    }
    StartPowerMeter();
    ActiveRefBoxEnterExit(true);
}

void TfrmMain::actPowerFrmExecute() {
    if (!frmPowerMeas)
        return;
    // Hidden first, since show() on a visible window does nothing.
    frmPowerMeas->hide();
    frmPowerMeas->LinearMode = true;
    frmPowerMeas->show();
}

// With reload 0 a connection is required, 1 rebuilds Params from the file, and 2 shows them as
// they are. Without a unit the labels read "No device" in each case.
void TfrmMain::ShowMeasParameters(int32_t reload) {
    if (!SText1 || !Strings)
        return;
    TStringResource* strings = Strings.get();
    auto put = [strings](QLabel* label, const std::string& text) {
        SetControlCaption(label, strings->GetFontName().text, strings->GetCharset().text, text.c_str());
    };
    auto text = [strings](int32_t id) { return std::string(strings->GetString(id).text); };
    TUnitOTDR* unit = OTDR ? OTDR->unit : nullptr;
    if ((reload == 0 && !Connected) || !unit) {
        put(SText1, "\nNo device");
        for (QLabel* label : {SText2, SText3, SText4, SText5, SText6, SText8})
            put(label, "No device");
        return;
    }
    LocalizeControl(SText8, strings, 31008);
    if (reload == 1 || !Params)
        Params = std::make_unique<TArrayParameters>(OTDR->model, OTDR->filePath.text);
    TArrayParameters& params = *Params;
    const char* laserFile = OTDR->laserFilePath.text;
    TString laser = unit->GetLaserName();
    // The per-laser lists below take the loaded laser as their first entry, so laser 1 must be
    // loaded here.
    params.LoadLaserFileAt(laserFile, unit->ID.text, laser, 1);
    const bool automatic = params.flAuto != 0;
    if (automatic)
        LocalizeControl(SText8, strings, 31009);

    // One entry per laser of the laser file; the tables end with laser 1 loaded again.
    auto perLaser = [&](const std::function<std::string()>& entry) {
        // Adds the current entry, then loads the next laser; -1 means there was one. With two
        // lasers, index 2 gives -1 and index 3 ends the loop, leaving laser 1 loaded for the next
        // list.
        std::string list;
        for (int n = 1;; ++n) {
            if (n > 1)
                list += " ";
            list += entry();
            if (params.LoadLaserFileAt(laserFile, unit->ID.text, laser, n + 1) != -1)
                break;
        }
        return list;
    };
    auto format = [](const char* f, auto value) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, f, value);
        return std::string(buffer);
    };
    const std::string autoText = text(26010);

    put(SText1, text(31001) + "," + text(2012) + ":\n" + perLaser([&] {
                    const int k = unit->FindLaser(laser.text);
                    const bool known = unit->lasers && k >= 0 && k < unit->laserCount;
                    return format("%d", known ? static_cast<int>(unit->lasers[k].NW) : 0);
                }));

    // Range in the preferred unit, resolution in its fine unit (metres or feet).
    const int32_t preferred = Prefs.DistanceUnit;
    // Miles and kilofeet also count as feet: with miles preferred, the range is in miles and the
    // resolution in feet.
    const bool feet = preferred == TLenUnit::kFt || preferred == TLenUnit::kKft || preferred == TLenUnit::kMi;
    char number[64];
    std::string range = autoText;
    if (!automatic) {
        const TRangeEntry* r = params.CurrentRange();
        LengthUnit->FormatRounded(number, sizeof number, LengthUnit->FromKm(r ? r->Label : 0, preferred));
        range = std::string(number) + " ";
    }
    put(SText2, text(31002) + "," + LengthUnit->GetUnitNameAt(preferred) + ": " + range);
    // Half the distance light covers in one sampling interval, as it travels out and back. For 10
    // ns and an Index of 146800 (1.468) that is about 0.00102 km, shown as roughly 1.02 m.
    std::string resolution = autoText;
    if (!automatic) {
        // The raster the trace will have, finer than the cycle's own for a short pulse.
        const double km =
            MeasuredSamplingNs(params, params.iCikl) * 1e-9 * kLightKmPerSecond * 0.5 / (params.Index * 0.00001);
        LengthUnit->FormatRounded(number, sizeof number, feet ? LengthUnit->KmToFt(km) : LengthUnit->KmToM(km));
        resolution = std::string(number) + " ";
    }
    put(SText3, text(31003) + "," + LengthUnit->GetUnitNameAt(feet ? TLenUnit::kFt : TLenUnit::kM) + ": " +
                    resolution);
    put(SText4, text(31004) + "," + text(2010) + ": " + (automatic ? autoText : perLaser([&] {
        const TPulseEntry* p = params.CurrentPulse();
        return format("%d", static_cast<int>(p ? p->Label : 0));
    })));
    put(SText5, text(31006) + ": " + (automatic ? autoText : perLaser([&] { return std::string(params.TimeA.text); })));
    put(SText6, text(31007) + ": " + perLaser([&] { return format("%.3lf", params.Index * 0.00001); }));
}

void TfrmMain::OnAdvancedSetupShow() {
    if (!OTDR)
        return;
    int32_t input = 0;
    const char* info = nullptr;
    if (OTDR->ServiceFunction(14, &input, &info) == 0 || !info)
        return;
    // The module's text, as far as its terminator and no further than a screenful.
    const std::string shown(info, strnlen(info, 4096));
    UiServices().MessageBox(shown.c_str(), "Info", MB_OK);
}

int TfrmMain::DeviceServiceCount() {
    if (!OTDR)
        return 0;
    int32_t input = 0;
    int32_t output = 0;
    return OTDR->ServiceFunction(11, &input, &output);
}

// Without modules there is no check, and the connection passes as good.
bool TfrmMain::CheckFiberConnection(TSorData* trace) {
    return !Modules || Modules->CheckFiberConnection(trace) != 0;
}

int TfrmMain::AutoSetup(TSorData* trace, int step) {
    if (!Modules)
        return 0;
    // The module receives an untyped pointer: the instrument for kSetupStart, the trace, which may
    // be null, for other steps. The compiler cannot catch a mismatch, so a new step must be
    // matched to its type here.
    void* object = step == TModules::kSetupStart ? static_cast<void*>(OTDR.get()) : static_cast<void*>(trace);
    return Modules->AutoSetup(object, step);
}

// Queued, so DeviceReady runs later in the form's own thread, whichever thread posts it.
void TfrmMain::PostDeviceReady() {
    QMetaObject::invokeMethod(this, [this] { DeviceReady(); }, Qt::QueuedConnection);
}

void TfrmMain::DeviceReady() {
    if (UpdatePump && !IsClosed())
        UpdatePump->UpdateAll();
}

// Expects text in code page 1251; null clears the field.
void TfrmMain::SetDeviceText(const char* text) {
    StatusPanels[0]->setText(FromCp1251(text ? text : ""));
}
