/*
 * Runs a measurement on a worker thread and shows its result in the window. Execute steps the
 * module through the instrument model, passing one status word back and forth, until a step fails
 * or reports it is done. Partial traces go to ShowProgress, and each pass ends in MeasureDone or
 * MeasureFailed, all three run through Synchronize because they touch windows. DisplayCounter
 * links the two sides: it marks the first partial trace of a pass and tells Execute when the view
 * borders can steer the read-out. MeasureDone also updates AutoSetup, which decides whether
 * Execute runs another pass.
 */
#include "desktop/instrument/measure.h"

#include "analysis/autoan/autoan_api.h"
#include "analysis/filter/sorfilter.h"
#include "analysis/thresholds/thresholds.h"
#include "common/base/cmdline.h"
#include "common/instrument/unit.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/display/markers.h"
#include "desktop/display/progressbar.h"
#include "desktop/instrument/connection.h"
#include "desktop/instrument/device_log.h"
#include "desktop/instrument/instrument_host.h"
#include "desktop/instrument/otdr.h"
#include "desktop/modules/modules.h"
#include "desktop/refbox/refbox.h"
#include "engine/measT44/board_api.h"
#include "links/port/port.h"
#include "platform/core/paths.h"
#include "platform/sound/sound.h"
#include "platform/ui/services.h"
#include "platform/ui/sync.h"
#include "platform/ui/ui_types.h"

#include <QApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The colour bytes run blue, green, red from high to low, so 0x80 in the top colour byte gives a
// dark blue, not a dark red.
constexpr TColor kProgressAveraging = 0x00800000; // navy
constexpr TColor kProgressLive = 0x00808000;      // teal

// Distance of a trace time (100 ps) in 1e-5 km.
int32_t TimeToDistance(const TSorData& t, double time) {
    // The cast drops the fraction: 12.345678 km gives 1234567.
    return static_cast<int32_t>(t.LocationKm(time) * 100000.0);
}

// Round-trip nanoseconds of a view border (1e-5 km) on the template's time axis.
double DistanceToRegion(const TSorData& t, int32_t border) {
    // The factor 0.2 is 0.1 ns per 100 ps unit, doubled for the way back: a location time of 50000
    // is 5000 ns one way and 10000 ns here.
    return t.LocationTime(border * 1e-5) * 0.2;
}

// What a failed measurement step's code says. The board and USB measurement modules share these codes;
// the others are a module's own.
const char* MeasureErrorMeaning(int32_t code) {
    switch (code) {
    case 1: return "The instrument did not answer.";
    case 3: return "The link to the instrument is not open.";
    case 4: return "The instrument did not identify itself.";
    case 11: return "The measurement parameters are not this instrument's.";
    case TOTDR::kNoModule: return "No measurement module is loaded.";
    default: return "The measurement module stopped the measurement with this error.";
    }
}

// Only the start of the text has to be a number: "12A" passes, while "A12", an empty text and null
// do not.
bool HoldsInteger(const char* text) {
    int value = 0;
    return text && std::sscanf(text, "%d", &value) == 1;
}

} // namespace

bool LinkLost(const TPort* link) {
    // No link counts as not lost. A true result therefore also tells the caller that the pointer
    // can be dereferenced, which Execute uses for the port name.
    if (!link)
        return false;
    switch (link->lastOsError) {
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ESHUTDOWN:
    case ENODEV:
    case ENXIO:
        return true;
    // Other errors, a timeout among them, leave the link counted as present, so the failure is
    // reported by its code instead.
    default:
        return false;
    }
}

namespace {

std::string SharePath(const char* name) {
    return plat::JoinPath(plat::FolderPath(plat::Folder::Share), name);
}

} // namespace

// The model is fetched once, here. Without a host it stays null, and Execute then returns before
// touching anything.
TMeasure::TMeasure(bool createSuspended, TfrmChild* child, TInstrumentHost* main)
    : MainForm(main), Child(child), Model(main ? main->Instrument() : nullptr) {
    (void)createSuspended; // a QThread runs only once started
}

void TMeasure::Execute() {
    if (!Model || !Child || !MainForm)
        return;
    TSorData& t = *Model->trace;
    PassCounter = 0;
    bool failed = false;
    // A set-up pass leaves PassCounter at 0, so the loop repeats. MeasureDone sets AutoSetup for
    // the next round; once it is 0, the following pass raises the counter to 1 and is the last.
    do {
        if (AutoSetup == 0)
            ++PassCounter;
        DisplayCounter = 0;
        MainForm->Measuring = true;
        Child->PassFinished = 0;
        // The first steps of a counted pass read the whole trace, because there is no view yet
        // whose borders could limit it. A set-up pass only accumulates.
        Model->region->Mode = AutoSetup ? measT44::kViewAccumulateOnly : measT44::kViewWhole;
        Model->region->Points = 1000;
        Synchronize([this] { LinkIndicatorOn(); });
        // What the link reports from here on belongs to this pass.
        if (Model->link)
            Model->link->lastOsError = 0;
        State = measT44::kStatusStart;
        // The module rewrites State at each step, so what this thread asked for is kept apart.
        // MeasureDone and MeasureFailed use it to recognise an abort.
        RequestedState = measT44::kStatusStart;
        int32_t error = 0;
        while (error == 0 && State != measT44::kStatusDone) {
            try {
                // Nonzero once ShowProgress has drawn a trace in this pass, so the borders read
                // below belong to it. During the set-up it stays 0, because ShowProgress returns
                // before counting.
                if (DisplayCounter != 0) {
                    int32_t xMin = 0, xMax = 0;
                    // The read-out follows the window's horizontal zoom.
                    Synchronize([&] {
                        // The borders are written into this thread's locals by reference and used
                        // right after, so the code relies on Synchronize returning only when the
                        // lambda has run.
                        TMarkersBox* box = Child->RefBox ? Child->RefBox->MarkersBox() : nullptr;
                        if (box) {
                            xMin = box->XBorderMin;
                            xMax = box->XBorderMax;
                        }
                    });
                    Model->region->Mode = AutoSetup ? measT44::kViewAccumulateOnly : measT44::kViewZoom;
                    Model->region->Points = 1000;
                    Model->region->WindowStart = DistanceToRegion(t, xMin);
                    Model->region->WindowEnd = DistanceToRegion(t, xMax);
                }
                // Reading and clearing in one atomic step means a request is acted on once, and
                // one that arrives just after is kept for the next step.
                const int32_t request = Model->stopRequest.exchange(0);
                if (request != 0) {
                    // Request 3 aborts, and any other nonzero request stops. After an abort
                    // MeasureDone skips the power meter, the next wavelength and the beeps.
                    State = request == 3 ? measT44::kStatusAbort : measT44::kStatusStop;
                    RequestedState = State;
                }
                error = Model->MeasStep(&State);
                // A trace is drawn only when it has averages and at least one point in its first
                // set.
                if (State == measT44::kStatusTraceReady && t.fxdParams->NAV != 0 && t.dataPts->sets.Get(0) &&
                    !t.dataPts->sets.Get(0)->points.empty())
                    Synchronize([this] { ShowProgress(); });
            } catch (...) {
                // An exception does not fail the pass: the loop goes on with the next step unless
                // the thread was told to terminate.
                if (Terminated())
                    break;
            }
        }
        // A failed step is reported with its code, and nothing of the pass is analysed, saved or greeted.
        const int32_t code = error != 0 ? error : Model->lastError;
        // The step's own error comes first and Model->lastError is used only when the steps
        // returned 0. The text stays empty when both are 0.
        char codeText[320] = "";
        if (code != 0 && LinkLost(Model->link))
            std::snprintf(codeText, sizeof codeText, "Connection to the instrument lost (port %s).",
                          Model->link->portName ? Model->link->portName : "");
        else if (code != 0)
            std::snprintf(codeText, sizeof codeText, "Code: %d\n%s", static_cast<int>(code), MeasureErrorMeaning(code));
        // An unattended run has nobody to read a box: the code goes to the log with the run's end.
        if (code != 0 && !MainForm->AutoModeOn()) {
            Synchronize(
                [&codeText] { UiServices().MessageBox(codeText, "Error!", MB_ICONERROR | MB_TASKMODAL); });
        }
        // Only a step's error fails the pass. A code taken from Model->lastError is shown to the
        // user, but the pass still ends in MeasureDone.
        failed = error != 0;
        // Both flags change before the closing call, so window code run from MeasureDone or
        // MeasureFailed already finds the measurement ended.
        Child->PassFinished = 1;
        MainForm->Measuring = false;
        Synchronize([this, failed, &codeText] {
            if (failed)
                MeasureFailed(codeText);
            else
                MeasureDone();
        });
        // A failed pass, or the program going away, ends the automatic set-up too.
        if (failed || Terminated())
            break;
    } while (PassCounter <= 0);
    // Reached once, after the last pass, so set-up passes are not exported one by one.
    if (failed || Terminated() || !MainForm->SpreadsheetExportOn())
        return;
    Synchronize([this] {
        TRef* first = Child->RefList.Get(0);
        if (first)
            MainForm->ExportMeasurement(first->data, SharePath("meas.xls").c_str());
    });
}

// Control(1) at the start of a pass is paired with Control(0) in both MeasureDone and
// MeasureFailed.
void TMeasure::LinkIndicatorOn() {
    if (Model && Model->link)
        Model->link->Control(1);
}

// Refreshes the window's trace from the model's and draws it. The edits below are made on the
// window's trace, so they have to be applied again on each call.
void TMeasure::ShowProgress() {
    TRef* ref = Child->RefList.Get(SeriesPos);
    if (!ref)
        return;
    TSorData& trace = *ref->data;
    const TSorData& templ = *Model->trace;
    trace.Assign(&templ);
    trace.workRecord = templ.workRecord;
    trace.InitLevels();
    ref->AutoSetupPass = AutoSetup;
    TfrmProgress* progress = MainForm->ProgressWindow();
    // A set-up pass shows no trace, it only moves the progress window's bar on by 2. Returning
    // here keeps DisplayCounter at 0.
    if (AutoSetup) {
        if (progress)
            progress->ProgressBar->SetPosition(progress->ProgressBar->Position() + 2);
        return;
    }
    if (progress)
        progress->hide();
    TQProgressBar* bar = MainForm->MeasProgressBar();
    const bool averaging = trace.workRecord.AcqState == 1;
    // The bar is prepared once per pass. Averaging has a known length, PlannedSteps; a live
    // measurement has none, so its bar runs over 10 steps and starts again.
    if (DisplayCounter == 0) {
        if (bar) {
            bar->SetMin(0);
            bar->SetPosition(0);
            if (averaging) {
                bar->SetMax(trace.workRecord.PlannedSteps);
                bar->SetClrForeground(kProgressAveraging);
                bar->SetShowText(true);
            } else {
                bar->SetClrForeground(kProgressLive);
                bar->SetShowText(false);
                bar->SetMax(10);
            }
            bar->show();
        }
        MainForm->ShowBusy(true);
    }
    if (MainForm->CorrectZeroOn()) {
        TSorFilter filter(&trace);
        filter.CorrectTracePoints(&trace);
        filter.CorrectTracePoints(&trace);
    }
    TSorBlockSupplierParameters& gen = *trace.supParams;
    if (!HoldsInteger(gen.OTDR.text))
        gen.OTDR = "";
    // Kind 4 is set by TOTDR::SetStatus for a serial with a slash. With OMSN "AB/123" and OMID
    // "M1", OMID becomes "AB M1" and OMSN becomes "123".
    if (Model->identKind == 4) {
        const char* slash = std::strchr(gen.OMSN.text, '/');
        if (slash) {
            // Both halves are copied before any field is assigned, because slash points into the
            // OMSN text that is about to be replaced.
            const std::string prefix(gen.OMSN.text, static_cast<size_t>(slash - gen.OMSN.text));
            const std::string serial(slash + 1);
            gen.OTDR = "XXXXX";
            gen.OMID = (prefix + " " + gen.OMID.text).c_str();
            gen.OMSN = serial.c_str();
        }
    }
    if (DisplayCounter == 0) {
        if (!Restart)
            Child->RefreshRefs(SeriesPos == 0);
        else
            KeepViewOnRestart();
        if (AutoZoom && !Restart && SeriesPos == 0 && OtherView) {
            // Taking over the other view is optional: if it throws, the new trace is still drawn,
            // with whatever borders it has by then.
            try {
                CopyOtherView();
            } catch (...) {
            }
        }
    }
    Child->RefreshRefs(false);
    // Counted only after the first-trace branches above have run; from now on Execute asks the
    // module for the zoomed window.
    ++DisplayCounter;
    if (!bar)
        return;
    if (trace.workRecord.AcqState == 2) {
        // A live bar goes 1, 2 and so on to 10, then drops to 0 and is moved to 1 in the same
        // call.
        if (bar->Position() >= bar->Max())
            bar->SetPosition(0);
        bar->SetPosition(bar->Position() + 1);
    } else {
        // Averages done divided by NASF give the steps done: NAV 4096 with NASF 1024 puts the bar
        // at 4. A missing or zero NASF gives 0 instead of a division by zero.
        const int32_t nasf = trace.ozmParams ? trace.ozmParams->NASF : 0;
        bar->SetPosition(nasf != 0 ? trace.fxdParams->NAV / nasf : 0);
    }
}

// Puts the new trace's value range into the markers box but keeps the part the user was looking
// at, since a switched live measurement should not jump back to the full view.
void TMeasure::KeepViewOnRestart() {
    TMarkersBox* box = Child->RefBox ? Child->RefBox->MarkersBox() : nullptr;
    TRef* ref = Child->RefList.Get(SeriesPos);
    if (!box || !ref)
        return;
    const TSorData& t = *ref->data;
    // The zoom test and the sum must be taken from the old range, before SetValueRect replaces it.
    const bool noVerticalZoom = box->YBorderMin == box->YValueMin && box->YBorderMax == box->YValueMax;
    const int32_t sum = box->YValueMin + box->YValueMax;
    box->SetValueRect(TRect(TimeToDistance(t, t.GetStartTime()), static_cast<int32_t>(t.levelMin * 1000),
                            TimeToDistance(t, t.GetEndTime()), static_cast<int32_t>(t.levelMax * 1000)));
    // Moves the range so that its top is 0: 5000 to 40000 becomes -35000 to 0. The minimum has to
    // be computed first, while the maximum still holds its old value.
    box->SetYValueMin(box->YValueMin - box->YValueMax);
    box->SetYValueMax(0);
    if (noVerticalZoom) {
        box->YBorderMin = box->YValueMin;
        box->YBorderMax = box->YValueMax;
    } else {
        // Keeps the vertical window at the same mirrored level (minimum plus maximum minus
        // border). If the range goes from -35000..0 to -30000..0, the shift is 5000, and a border
        // at -20000 moves to -15000; both mirror to -15000.
        const int32_t shift = box->YValueMin + box->YValueMax - sum;
        box->YBorderMin += shift;
        box->YBorderMax += shift;
    }
    Child->UpdateStatusBar();
}

// Carries the zoom of another window over to this one, then corrects it where the two traces
// differ in length or level range. The order counts, as later steps work on borders set by earlier
// ones.
void TMeasure::CopyOtherView() {
    TMarkersBox* b = Child->RefBox ? Child->RefBox->MarkersBox() : nullptr;
    TMarkersBox* o = OtherView->MarkersBox();
    if (!b || !o)
        return;
    // Reflects the other view's vertical borders within its own range: with values -40000..0 and
    // borders -30000..-5000 the mirrored borders are -35000..-10000.
    const int32_t mirroredMin = o->YValueMin + o->YValueMax - o->YBorderMax;
    const int32_t mirroredMax = o->YValueMin + o->YValueMax - o->YBorderMin;
    // The other view reaches past this trace on all four sides, so there is no zoom worth copying
    // and the borders stay as they are.
    if (o->XBorderMin < b->XValueMin && mirroredMin < b->YValueMin && o->XBorderMax > b->XValueMax &&
        mirroredMax > b->YValueMax)
        return;
    b->SetBorderRect(o->GetBorderRect());
    // The copied window may start before or end after this trace, so each side is cut to the
    // trace's own length.
    if (b->XValueMin > o->XBorderMin)
        b->XBorderMin = b->XValueMin;
    if (b->XValueMax < o->XBorderMax)
        b->XBorderMax = b->XValueMax;
    // Subtracts in advance the same shift that is added further down, so the upper border then
    // lands exactly on YValueMax.
    if (mirroredMin < b->YValueMin)
        b->YBorderMax = b->YValueMax - (b->YValueMin + b->YValueMax - o->YValueMin - o->YValueMax);
    if (o->YBorderMin == o->YValueMin && o->YBorderMax == o->YValueMax) {
        b->YBorderMin = b->YValueMin;
        b->YBorderMax = b->YValueMax;
    }
    // The other window showed its full length, so this one shows its own full length, even where
    // the new trace is longer.
    if (o->XBorderMin == o->XValueMin && o->XBorderMax == o->XValueMax) {
        b->XBorderMin = b->XValueMin;
        b->XBorderMax = b->XValueMax;
    }
    // Uses the relation from KeepViewOnRestart: with ranges -30000..0 here and -40000..0 there the
    // shift is 10000, and a border at -25000 moves to -15000.
    const int32_t shift = b->YValueMin + b->YValueMax - o->YValueMin - o->YValueMax;
    b->YBorderMin += shift;
    b->YBorderMax += shift;
    // The whole mirrored window lies below this trace's range and would show nothing, so the full
    // height is used.
    if (o->YValueMin + o->YValueMax - o->YBorderMin < b->YValueMin) {
        b->YBorderMin = b->YValueMin;
        b->YBorderMax = b->YValueMax;
    }
    // Same fallback for distance: windows that do not overlap this trace at all give way to its
    // full length.
    if (b->XValueMax < o->XBorderMin || o->XBorderMax < b->XValueMin) {
        b->XBorderMin = b->XValueMin;
        b->XBorderMax = b->XValueMax;
    }
    Child->RefBox->AdjustBordersX();
    Child->RefBox->AdjustBordersY();
    // Only the view is taken over: markers of another fibre, and the mode they were set for, would read
    // the launch or an event of this one. The new trace keeps the markers placed on its backscatter.
}

// Ends a pass that had no step error. A set-up pass only prepares the next one; an averaged trace
// is analysed and saved; a live trace is just released.
void TMeasure::MeasureDone() {
    if (Model->link)
        Model->link->Control(0);
    TRef* ref = Child->RefList.Get(SeriesPos);
    TSorData* trace = ref ? ref->data : nullptr;
    TfrmProgress* progress = MainForm->ProgressWindow();
    if (AutoSetup) {
        // Without a good fibre connection the set-up ends here and AutoSetup becomes 0, so Execute
        // still runs one counted pass. The warning is kept in BadConnection until the measurements
        // are over.
        if (!MainForm->CheckFiberConnection(trace)) {
            MainForm->AutoSetup(nullptr, 6);
            AutoSetup = 0;
            Model->InitMeasure();
            if (progress) {
                progress->ProgressBar->SetPosition(progress->ProgressBar->Max());
                progress->BadConnection = true;
            }
        } else {
            // A nonzero result asks for a further set-up pass. InitMeasure follows in either case,
            // so the next pass starts from the trace settings the set-up just left.
            AutoSetup = MainForm->AutoSetup(trace, 0);
            Model->InitMeasure();
            if (AutoSetup == 0 && progress)
                progress->ProgressBar->SetPosition(progress->ProgressBar->Max());
        }
        // Leaves before EndPassDisplay, since Execute goes straight on to the next pass.
        return;
    }
    if (trace) {
        if (TTH* th = Model->thresholds) {
            if (Model->unit)
                th->ReadWrite(Model->unit->GetLaserName().text, "r");
            th->WriteToTrace(*trace);
        }
        TProjectRCVersion version(nullptr);
        const char* fileVersion = nullptr;
        // The version is added only if the text has no "SWv" yet: "ABC" with file version 2.1
        // becomes "ABC SWv 2.1" and stays so afterwards.
        if (version.GetFileVersion(&fileVersion) && fileVersion && *fileVersion &&
            !std::strstr(trace->supParams->SR.text, "SWv")) {
            const std::string sr = std::string(trace->supParams->SR.text) + " SWv " + fileVersion;
            trace->supParams->SR = sr.c_str();
        }
        // State 2 is a live trace, which is neither analysed nor saved.
        if (trace->workRecord.AcqState != 2) {
            if (TModules* modules = ProgramModules()) {
                TAutoData request;
                request.trace = trace;
                modules->DoAuto(DoAuto ? 0 : 1, &request, 0);
            }
            trace->workRecord.AcqState = 0;
            TSorFilter filter(trace);
            filter.ProcessTrace(0);
            if (DoFilter)
                filter.ProcessTrace(5);
            // Markers belong to the current trace, so finishing another one must not move them.
            if (ref == Child->RefList.CurrentRef())
                Child->PlaceMarkersOnCompletedTrace();
            // Holds the first file that could not be written. Both files are still tried and each
            // failure is logged, but the automatic mode reports only this name.
            std::string unsaved;
            const std::string sorPath = SharePath("meas.sor");
            if (trace->SaveToFile(sorPath.c_str()) != 0) {
                DeviceLogWarning("error writing file:", sorPath.c_str());
                unsaved = sorPath;
            }
            const std::string dumpPath = SharePath("damp.txt");
            if (trace->PrintToFile(dumpPath, false) != 0) {
                DeviceLogWarning("error writing file:", dumpPath.c_str());
                if (unsaved.empty())
                    unsaved = dumpPath;
            }
            if (MainForm->AutoModeOn()) {
                EndPassDisplay();
                if (unsaved.empty())
                    MainForm->EndAutoMode(0, "");
                else
                    MainForm->EndAutoMode(TInstrumentHost::kAutoNotSaved,
                                          ("error writing file: " + unsaved).c_str());
                return;
            }
        }
    }
    EndPassDisplay();
    // In automatic mode this point is reached only without a trace or with a live one, so the run
    // ends as not saved.
    if (MainForm->AutoModeOn()) {
        MainForm->EndAutoMode(TInstrumentHost::kAutoNotSaved, "no averaged trace to save");
        return;
    }
    if (RequestedState == measT44::kStatusAbort)
        return;
    MainForm->StartPowerMeter();
    // The connection warning waits until no further wavelength follows, so it does not cover a
    // running series. Clearing the flag shows it once.
    if (!MainForm->MeasNextWavelength(false) && progress && progress->BadConnection) {
        progress->show();
        progress->BadConnection = false;
    }
    if (DoBeep) {
        QApplication::beep();
        QApplication::beep();
        SoundService().Tone(2000, 1500);
    }
}

void TMeasure::MeasureFailed(const char* code) {
    // Read before Control(0), which uses the same link and could change the error it holds.
    const bool lost = LinkLost(Model->link);
    if (Model->link)
        Model->link->Control(0);
    // The window keeps the last trace shown, read for the view: the status bar now shows what that
    // trace holds (its averages, time and point spacing), not what the measurement had planned. A
    // window that never got a trace holds nothing to save, and closing it asks nothing.
    EndPassDisplay();
    // A later wavelength of a series that got nothing leaves the window: the ones measured are saved
    // as they are. The series ends here, so a later start opens a window of its own.
    Child->DropEmptySeriesRef(SeriesPos);
    MainForm->EndSeries();
    bool anyPoints = false;
    for (const TRef* ref : Child->RefList.Items)
        anyPoints = anyPoints || (ref && ref->data->dataPts && ref->data->dataPts->GetPointCount() > 0);
    if (!anyPoints)
        Child->Modified = false;
    // The unattended run ends with the code in its message, and returning here keeps the
    // interactive follow-ups below from starting.
    if (MainForm->AutoModeOn()) {
        MainForm->EndAutoMode(TInstrumentHost::kAutoMeasurementFailed,
                              (std::string("measurement failed: ") + code).c_str());
        return;
    }
    if (lost)
        MainForm->InstrumentLost();
    else if (RequestedState != measT44::kStatusAbort)
        MainForm->StartPowerMeter();
}

// Shared end of MeasureDone and MeasureFailed: it takes back the bar and busy state that
// ShowProgress switched on. The state is cleared before the refresh, so the redraw sees a finished
// trace.
void TMeasure::EndPassDisplay() {
    // The trace is no longer being measured (a live one keeps its kind otherwise, and with it the
    // window's commands stay locked).
    if (TRef* ref = Child->RefList.Get(SeriesPos))
        ref->data->workRecord.AcqState = 0;
    Child->RefreshRefs(false);
    Child->UpdateStatusBar();
    if (TQProgressBar* bar = MainForm->MeasProgressBar()) {
        bar->hide();
        bar->SetShowText(false);
    }
    MainForm->ShowBusy(false);
}
