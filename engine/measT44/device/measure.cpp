// A measurement driven step by step by its host: preparation from the parameter file, the state machine
// on the shared status word, the round start and the read step that turns each board cycle into a trace.
#include "engine/measT44/device/device.h"

#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "common/trace/soremb.h"
#include "common/trace/sordata.h"
#include "common/trace/sorozmparams.h"
#include "engine/measT44/acq/acqtrace.h"
#include "engine/measT44/acq/tracecleanup.h"
#include "engine/measT44/result/sorresult.h"
#include "platform/core/clock.h"

#include <algorithm>
#include <cmath>

using namespace measT44;

namespace {

// TAcqDevice2 is the only device class ever made; the measurement needs its planning and read-out.
TAcqDevice2& Self(TAcqDevice* d) { return static_cast<TAcqDevice2&>(*d); }

// Lengths beyond which a fibre longer than the range is not followed ('M': multimode lasers).
constexpr double kGhostLimitMultimodeNs = 150000.0;
constexpr double kGhostLimitNs = 450000.0;

// Finds the companion trace carried inside another one, or null when there is none; ReadStep fills
// it from a second reading.
TSorData* EmbeddedSor(TSorData* trace) {
    if (!trace || !trace->embData)
        return nullptr;
    const TEmbData1E* item = trace->embData->FindItem("SOR");
    return item ? item->GetSorData() : nullptr;
}

} // namespace

namespace measT44 {

// Turns the wanted refresh time into a number of sums, rounded to the nearest multiple of
// sumCount. With 500 ms, 0.0019 s a round and a sumCount of 100, 263 rounds fit and the result is
// 300. An unusable time gives 1, and the upper bound keeps the result within 16 bits.
int32_t ContinuousScale(uint16_t fastMs, double roundS, int32_t sumCount) {
    const int32_t step = std::max(sumCount, 1);
    double n = 0;
    if (fastMs > 0 && std::isfinite(roundS) && roundS > 0)
        n = std::min(std::trunc(fastMs / roundS * 0.001), 65536.0);
    const double scale = std::trunc(n / step + 0.5) * step;
    return static_cast<int32_t>(std::clamp(scale, 1.0, std::max(65536.0 - step, 1.0)));
}

} // namespace measT44

// Checks the file against the board and adjusts its record before storing it in measParams. Every
// refusal leaves measParams empty, which MeasStep takes as nothing prepared.
int32_t TAcqDevice::InitMeasure(TSorData* trace, int32_t continuous, const char* paramFile) {
    TAcqDevice2& d = Self(this);
    if (error == kErrOtherBoard || error == kErrPulse)
        error = kErrNone; // a previous refusal; this file gets its own verdict
    measParams.reset();
    // The board may have been started again since the last measurement (its registers back at their
    // defaults): the mode (laser), range and bias words are sent anew, never taken as still set.
    lastModeWord = 0;
    lastRangeWord = 0;
    lastBiasWord = -1;
    auto P = std::make_unique<TParametersMF>();
    P->Flags.ModeZ = (devInfo.modelId >= 642 && devInfo.modelId <= 699) ? 2 : 0;
    if (!paramFile || ReadMeasFile(*P, paramFile) != 0) {
        // Without its file nothing is prepared: measuring with defaults would not be what was set up.
        LogError("InitMeasure", paramFile ? paramFile : "no parameter file");
        error = kErrOtherBoard;
        return error;
    }
    const TString unitId = unitDesc ? unitDesc->ID : TString();
    if (P->Model != static_cast<int32_t>(devInfo.modelId) || P->Unit != unitId) {
        error = kErrOtherBoard;
        return error;
    }
    TParametersMF& r = *P;
    // A pulse word of 0 fires no light: a trace of the floor alone must not end as a measurement.
    if (PulseWord(&r, devInfo.clock) < 1) {
        LogError("InitMeasure", "pulse shorter than the board's pulse step");
        error = kErrPulse;
        return error;
    }
    // Spreads the sums over X phases with about the same total: for X = 4, ScaleAVR 1000 and AVR
    // 10 become 250 and 40.
    if (r.X > 1) {
        r.ScaleAVR = static_cast<uint16_t>(r.ScaleAVR / r.X);
        r.AVR = static_cast<uint16_t>(std::min<int32_t>(r.AVR * r.X, 65535));
    }
    if (devInfo.protocolVersion >= 104)
        r.Flags.crcMode = 1;
    r.fastMode = continuous;
    // RoundStart skips the gain-range records under this same condition, so their flags must be
    // off before MeasStep sizes the phase table from them.
    if (continuous && Vf == 0)
        r.Flags.vG = r.Flags.vM = 0;
    const double gainG = unitDesc ? std::fabs(unitDesc->swG_5dB) : 0.0;
    const double gainM = unitDesc ? std::fabs(unitDesc->dM) : 0.0;
    // A gain step below 0.1, or no unit description at all, means the range is not there to switch
    // to, so both its request and its current setting are cleared.
    if (gainG < 0.1)
        r.Flags.vG = r.Flags.lowG = 0;
    if (gainM < 0.1)
        r.Flags.vM = r.Flags.lowM = 0;

    const TDescriptionFigures u = DescribeUnit(unitDesc.get(), r.NumLaser);
    const double ghostLimit = u.fibreLetter == 'M' ? kGhostLimitMultimodeNs : kGhostLimitNs;
    r.extraNs = (r.Flags.aGost && r.LmaxNs <= ghostLimit && sensorKind == 0) ? r.LmaxNs : 0.0;
    if (r.extraNs > 0)
        segmentSpan = 20;
    if (continuous) {
        // RoundTime must see a ScaleAVR of 1, because ContinuousScale expects the time of a single
        // round.
        r.ScaleAVR = 1;
        r.ScaleAVR = static_cast<uint16_t>(ContinuousScale(r.FastMs, RoundTime(r), sumCount));
        r.InitialScaleAVR = r.ScaleAVR;
        r.AVR = 1;
    }
    measParams = std::move(P);
    d.BuildResult(measParams.get(), trace);
    return error;
}

// Copies the range limits from the prepared record; the mode then decides the window and point
// count, so set Mode before calling. Modes without a case keep the window their caller gave.
void TAcqDevice::FillRangeView(TRangeView* view) {
    if (!view || !measParams)
        return;
    const TParametersMF& r = *measParams;
    // The extra length moves the noise region outwards: with LmaxNs and extraNs both 100000 and a
    // factor of 0.9, noise starts at 190000.
    const double k = segmentSpan + gapOffset > 100 ? 0.95 : 0.9;
    view->RangeLength = r.LmaxNs;
    view->Limit95 = r.LmaxNs * 0.95;
    view->NoiseStart = r.LmaxNs * k + r.extraNs;
    view->RangeStart = r.L1;
    view->RangeEnd = r.L2;
    switch (view->Mode) {
    case kViewAccumulateOnly:
        view->Points = 0;
        break;
    case kViewPercent:
    case kViewWhole:
        view->WindowStart = view->RangeStart;
        view->WindowEnd = view->RangeEnd;
        break;
    case kViewFull:
    case kViewFullFloor:
        view->WindowStart = view->RangeStart;
        view->WindowEnd = view->RangeEnd;
        view->Points = bufferSpan;
        break;
    default:
        break;
    }
}

// Does one state per call: start, acquiring, cycle over, trace ready, then back to acquiring or on
// to done. The device's own measState selects the work; the host's status word brings in stop and
// abort requests and takes the new state back.
int32_t TAcqDevice::MeasStep(TSorData* trace, TRangeView* view, int32_t* status) {
    TAcqDevice2& d = Self(this);
    if (!measParams || !status)
        return error; // nothing prepared: InitMeasure has to succeed first
    TParametersMF& P = *measParams;
    int32_t st = *status;
    // Requests arriving in mid-cycle are kept in stopRequest until ReadStep sees them: 1 finishes
    // with a full trace, 3 aborts. With a trace ready, the case below answers them directly.
    if (measState != kStatusTraceReady) {
        if (st == kStatusStop)
            stopRequest = 1;
        else if (st == kStatusAbort)
            stopRequest = 3;
    }
    switch (measState) {
    case kStatusStart: {
        phaseTable.reset();
        // One row for the main range and one for each extra gain range, with X phases in each:
        // both ranges and X = 4 make 12 cells.
        const int64_t rows = 1 + static_cast<int64_t>(P.Flags.vG != 0) + (P.Flags.vM != 0);
        const int64_t cells = rows * P.X;
        if (P.X < 1 || cells > kMaxPhaseCells) {
            LogError("MeasStep", "phase table too large");
            error = kErrPlan;
            st = kStatusDone;
            break;
        }
        // The table must exist before RoundStart, which stores the gain-range records in rows 1
        // and 2.
        phaseTable = std::make_unique<TPhaseTable>(static_cast<int32_t>(rows), P.X);
        d.RoundStart(trace, view);
        st = kStatusAcquiring;
        break;
    }
    case kStatusAcquiring:
        WaitCykl(&P);
        st = kStatusCycleOver;
        break;
    case kStatusCycleOver:
        d.ReadStep(view, trace, &stopRequest);
        st = kStatusTraceReady;
        break;
    case kStatusTraceReady:
        // A stop at this point goes back one state, so ReadStep reads the finished cycle again,
        // this time as a full trace, before the measurement ends.
        if (st == kStatusStop && stopRequest != 1) {
            st = kStatusCycleOver;
            stopRequest = 1;
        } else if (stopRequest != 0 || st == kStatusAbort) {
            fibreEndNs = 0;
            EndMeasurement();
            if (trace)
                trace->workRecord.AcqState = 0;
            st = kStatusDone;
        } else if (P.fastMode && accumDone >= static_cast<int64_t>(P.AVR) * P.ScaleAVR) {
            d.RoundStart(trace, view);
            st = kStatusAcquiring;
        } else {
            const int32_t per = std::max(sumsPerReadout, 1);
            // Plans only the sums still missing: ScaleAVR 1000 with 600 done and 100 per readout
            // gives 4 readouts. Once the target is reached, a full set of 10 is planned.
            readoutCount = P.ScaleAVR > accumDone ? (P.ScaleAVR - accumDone) / per : P.ScaleAVR / per;
            CRC_SetCkl(&P);
            st = kStatusAcquiring;
        }
        break;
    default:
        break;
    }
    *status = st;
    // In a state without a case, the host's own status word becomes the next state.
    measState = st;
    return error;
}

// Runs the whole state machine in one call; kind 0 means continuous. A refused InitMeasure leaves
// the error set, so the loop is not entered. The view only accumulates until ReadStep switches it
// to a full one for a closing cycle.
int32_t TAcqDevice::MeasFull(TSorData* trace, int32_t kind, const char*) {
    measMode = kind;
    measState = kStatusStart;
    stopRequest = 0;
    InitMeasure(trace, kind == 0 ? 1 : 0, devInfo.measFile);
    TRangeView view;
    view.Mode = kViewAccumulateOnly;
    view.Points = 500;
    FillRangeView(&view);
    int32_t status = kStatusStart;
    while (error == 0 && measParams && status != kStatusDone)
        MeasStep(trace, &view, &status);
    measMode = 2;
    return error;
}

// Plans, runs and reads one complete acquisition outside the state machine. Existing records are
// reused, and null params or view fall back to the prepared record and a full view.
bool TAcqDevice2::AcquireCalibration(std::unique_ptr<TAcqTrace>* rec, std::unique_ptr<TAcqTrace>* rec2,
                                     TParametersMF* params, TRangeView* view) {
    TParametersMF* p = params ? params : measParams.get();
    if (!rec || !p)
        return false;
    TRangeView local;
    local.Mode = kViewFull;
    local.Points = 500;
    TRangeView& v = view ? *view : local;
    PlanAcquisition(p);
    CRC_SetCkl(p);
    FillRangeView(&v);
    if (!*rec)
        *rec = std::make_unique<TAcqTrace>();
    PlanRecord(**rec, v);
    WaitCykl(p);
    bool ok = AcquireRecord(**rec);
    // The second record comes from the same cycle, read again at gain range 0 with no new wait.
    // Range 3 is put back even if that reading fails.
    if (rec2 && p->Flags.twoK && !p->Flags.Ch2 && rangeIndex != 0 && ok) {
        if (!*rec2)
            *rec2 = std::make_unique<TAcqTrace>();
        PlanRecord(**rec2, v);
        SetGainRange(0);
        ok = AcquireRecord(**rec2);
        SetGainRange(3);
    }
    return ok;
}

// Order matters: fibre length first, then the gain-range records, then the plan for the main
// range, since the calibration plans and runs acquisitions of its own.
int32_t TAcqDevice2::RoundStart(TSorData*, TRangeView* view) {
    if (!measParams)
        return error;
    TParametersMF& P = *measParams;
    // AcquireGainRanges may multiply this value, so each round has to begin from 1.
    gainRatio = 1.0;
    measStartTick = plat::TickMs();
    if (fibreEndNs < 1)
        EstimateFibreEnd(0);
    if (static_cast<double>(fibreEndNs) > P.LmaxNs && P.Flags.aGost) {
        P.extraNs = fibreEndNs - P.LmaxNs;
        if (P.extraNs > P.LmaxNs && P.LmaxNs > 0) {
            // A longer recording gets fewer sums. With LmaxNs 100000, extraNs 250000, 10 sums per
            // readout and an initial scale of 1200, n is 2, the block 40 and the new scale 1200 /
            // 120 * 40 = 400. Starting from InitialScaleAVR keeps repeated rounds from shrinking
            // it further.
            const int64_t n = static_cast<int64_t>(P.extraNs / P.LmaxNs);
            const int64_t block = static_cast<int64_t>(std::max(sumsPerReadout, 1)) * 4;
            P.ScaleAVR = static_cast<uint16_t>(P.InitialScaleAVR / ((n + 1) * block) * block);
        }
    } else {
        P.extraNs = 0;
    }
    if (P.fastMode == 0 || Vf != 0)
        AcquireGainRanges(P, view);
    pwm(&P);
    // Has to run before rangeIndex returns to 0, because it acts only while the index is 1.
    ScaleCalibrationToRangeWord();
    rangeIndex = 0;
    PlanAcquisition(&P);
    accumEarlier = 0;
    averagingComplete = false;
    if (P.fastMode == 0) {
        const double t = RoundTime(P);
        // Long rounds are split into shorter cycles, so a trace and a chance to stop come sooner;
        // a 3 s round is read out in quarters.
        if (t > 2.0)
            readoutCount /= 4;
        else if (t > 1.0)
            readoutCount /= 2;
    }
    CRC_SetCkl(&P);
    return error;
}

// Decides whether the averaging is complete, reads the cycle and builds the trace. In *stop, 0
// goes on, 1 finishes, 2 closes a phase and 3 aborts; a 2 is turned back into 0 before returning.
int32_t TAcqDevice2::ReadStep(TRangeView* view, TSorData* trace, int32_t* stop) {
    if (!view || !trace || !stop) {
        error = kErrNoView;
        return error;
    }
    if (!measParams)
        return error;
    TParametersMF& P = *measParams;
    // The layout chosen here holds for this step only: the host's own choice comes back for the next.
    struct Restore {
        TRangeView* v;
        int32_t mode, points;
        ~Restore() {
            v->Mode = mode;
            v->Points = points;
        }
    } restore{view, view->Mode, view->Points};
    TAcqTrace R;
    const uint32_t elapsed = plat::TickMs() - measStartTick;
    uint32_t limit = static_cast<uint32_t>(std::min<double>(P.TimeS * 1000.0, UINT32_MAX));
    // In the first 50 seconds the limit is brought forward by 70 percent of a round, so that the
    // last one overruns less: 15 s with 2 s rounds ends at 13600 ms.
    if (elapsed < 50000) {
        const double shortened = P.TimeS * 1000.0 - RoundTime(P) * 700.0;
        limit = shortened > 0 ? static_cast<uint32_t>(shortened) : 0;
    }
    const int32_t stride = phaseTable ? std::max(phaseTable->Stride, 1) : 1;
    const int64_t perReadout = static_cast<int64_t>(readoutCount) * sumsPerReadout;
    if (P.fastMode == 0) {
        int64_t total = perReadout;
        if (phaseTable)
            for (int32_t c = 0; c < stride && c < static_cast<int32_t>(phaseTable->Cells.size()); ++c)
                if (phaseTable->Cells[c])
                    total += phaseTable->Cells[c]->Accumulations;
        const float perPhase = std::ceil(static_cast<float>(P.AVR) / static_cast<float>(stride));
        if ((P.flTime == 0 && total >= static_cast<int64_t>(P.AVR) * P.ScaleAVR) ||
            (P.flTime != 0 && elapsed >= limit)) {
            *stop = 1;
            averagingComplete = true;
        } else if (flags.twoK == 0 && total >= P.ScaleAVR && perReadout > 0) {
            // q counts the cycles of the current plan. A phase closes after stride * readBlock of
            // them, or after its share of AVR rounded up, such as 3 for an AVR of 10 over 4
            // phases.
            const int64_t q = accumDone / perReadout;
            if (q == static_cast<int64_t>(stride) * readBlock)
                *stop = 2;
            if (static_cast<float>(q) == perPhase && stride > 1)
                *stop = 2;
        }
    }
    switch (*stop) {
    case 0: {
        const int64_t n = accumDone + (sumTrace ? static_cast<int64_t>(sumTrace->Accumulations) : 0);
        if (!IsAveragingAllowed(P, n) && n >= P.ScaleAVR)
            view->Mode = kViewAccumulateOnly;
        break;
    }
    case 1:
    case 2:
        view->Mode = kViewFull;
        break;
    case 3:
        view->Mode = kViewAccumulateOnly;
        break;
    default:
        break;
    }
    // Must follow the switch, because the mode chosen there sets the window and points that
    // PlanRecord uses.
    FillRangeView(view);
    PlanRecord(R, *view);
    if (flags.twoK)
        SetGainRange(3);
    bool finish = false;
    // A failed read ends the measurement but leaves the trace as the last good step built it.
    if (!AcquireRecord(R)) {
        *stop = 1;
        finish = true;
    }
    if (!finish) {
        if (phaseTable) {
            phaseTable->Store(R, 0);
            if (*stop == 1 && stride > 1)
                phaseTable->Combine(R);
        }
        if (flags.K2) {
            SetGainRange(0);
            TAcqTrace R2;
            // The first reading is kept in R2 while R is read again at gain range 0 with its zero
            // level cleared; MergePhase then joins the two.
            R2.Assign(R);
            R.ZeroLevel = 0;
            AcquireRecord(R);
            R.MergePhase(R2, std::max<int32_t>(P.Serial, 1));
            R2.Clear();
            if (*stop == 0)
                SetGainRange(3);
        }
        const TDescriptionFigures u = DescribeUnit(unitDesc.get(), P.NumLaser);
        if (stopRequest == 1 && elapsed > 3000 && gainRangeWord == 0 && u.temperatureSensors >= 1) {
            int32_t value = 0;
            ServiceFunction(13, &value, nullptr);
        }
        BuildTrace(&R, trace);
        RemovePeriodicPattern(trace);
        // Converts the pulse limit from nanoseconds to samples, plus one: 100 ns at 10 ns a sample
        // gives 11. Smoothing is then limited to short pulses in an undecimated window.
        const double shortPulse = SampleStep() > 0 ? u.shortPulseLimitNs / SampleStep() + 1.0 : 0.0;
        if (R.Window.Step == 1 && R.Window.Count > 100 && (flags.hwFilter & 1) == 0 && pulseWord <= shortPulse &&
            flags.Beard == 0)
            SmoothEventTails(trace, (boardSettings ? boardSettings->firstSampleOffset : 0) + 2);
        if (flags.twoK) {
            if (TSorData* companion = EmbeddedSor(trace)) {
                SetGainRange(0);
                if (sensorKind == 1)
                    R.Window.First -= 2;
                R.ZeroLevel = 0;
                R.Gain = 1.0;
                // If this reading fails, the companion keeps its earlier contents and the
                // measurement goes on. The window shift is undone either way, since R is still in
                // use.
                const bool ok2 = AcquireRecord(R);
                if (sensorKind == 1)
                    R.Window.First += 2;
                if (ok2) {
                    BuildTrace(&R, companion);
                    SetGainRange(3);
                }
            }
        }
        // Moves on to the next phase: the finished sums go to accumEarlier, a new plan is made,
        // and clearing *stop lets MeasStep start another cycle.
        if (*stop == 2) {
            if (stride > 1 && phaseTable)
                ++phaseTable->Current;
            accumEarlier += accumDone;
            PlanAcquisition(&P);
            *stop = 0;
        }
        if (*stop == 0) {
            R.Clear();
            return error;
        }
    }
    // The measurement is over (complete, stopped, aborted or failed): the trace keeps what it holds.
    if ((flags.swFilter & 1) && trace->ozmParams)
        trace->ozmParams->SetFiltered(true);
    trace->workRecord.AcqState = 0;
    if (TSorData* companion = EmbeddedSor(trace))
        companion->workRecord.AcqState = 0;
    // Working records are dropped only at the end; the early return above keeps them, as later
    // cycles still add to them.
    phaseTable.reset();
    sumTrace.reset();
    highTrace.reset();
    midTrace.reset();
    R.Clear();
    return error;
}
