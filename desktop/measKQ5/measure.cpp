// The measurement of TKQ5: its start, the step machine over the instrument's cycles, the read plan of
// the host's region, and the trace built from the samples.
#include "desktop/measKQ5/kq5.h"

#include "common/ini/ini.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/saturate.h"
#include "common/instrument/unit.h"
#include "common/trace/sordata.h"
#include "engine/measT44/board_api.h"
#include "platform/core/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using instrument::Saturate;

namespace {

// The other bits of the word stay as they are.
void SetBit(uint16_t& flags, int bit, bool on) {
    flags = static_cast<uint16_t>(on ? (flags | (1u << bit)) : (flags & ~(1u << bit)));
}

} // namespace

// ---- start

int32_t TKQ5::InitMeasure(TSorData* trace, int32_t flag) {
    // A flag of 0 starts a live measurement, any other value an averaging. Resetting the step
    // state makes the next MeasStep begin with SETP.
    averaging = flag;
    stepState = 1;
    stopMode = 0;
    const bool live = flag == 0;
    // A refusal of an earlier file is no verdict on this one: the host asks again after its setup dialog.
    if (error == kq5::kOtherDevice)
        error = 0;
    // MeasStep refuses to run unless both this and params are set, so clearing it first means a
    // failed start can't measure with older settings.
    keptDataMode_.reset();
    auto P = std::make_unique<TParametersMF>();
    TIni ini(devInfo.measFile);
    if (!devInfo.measFile[0] || ini.Load() != 0) {
        // Without the file nothing is set up: measuring anyway would not be what the user chose.
        params.reset();
        error = kq5::kOtherDevice;
        return error;
    }
    ReadMeasSection(*P, ini);
    TIniSection* section = ini.FindSection("MEAS");
    // A missing DataMode, or one outside 0 to 2, falls back to 2.
    const int mode = section ? section->ReadInteger("DataMode", 2, false) : 2;
    keptDataMode_ = mode >= 0 && mode <= 2 ? mode : 2;
    // A file written for another model or unit is refused as a whole, and nothing of it is kept.
    if (P->Model != static_cast<int32_t>(devInfo.modelId) || P->Unit != unit->ID) {
        params.reset();
        keptDataMode_.reset();
        error = kq5::kOtherDevice;
        return error;
    }
    // The index is reversed here: with two lasers NumLaser 0 gives 1. TakeOver sends that as the
    // channel, and Setp then turns the current laser back to 0.
    unit->currentLaser = static_cast<int16_t>(unit->laserCount <= 1 ? 0 : std::clamp(1 - P->NumLaser, 0, unit->laserCount - 1));
    if (live) {
        // A live cycle gets as many accumulations as fit its refresh time. For 500 ms and a 50000
        // ns range that is about 10000, rounded to 156 x 64 = 9984 and halved to 4992. The clamp
        // keeps it between 1 and 65472, within the 16-bit field.
        const double round = 1e-9 * P->LmaxNs * P->Serial;
        double a = round > 0 ? std::trunc(P->FastMs / round * 0.001) : 1.0;
        a = std::trunc(a / accumulationQuantum + 0.5) * accumulationQuantum;
        a = std::trunc(a * 0.5);
        P->ScaleAVR = static_cast<uint16_t>(std::clamp(a, 1.0, static_cast<double>(kq5::kMaxLiveAccumulations)));
        P->AVR = 1;
    } else {
        P->ScaleAVR = kq5::kAveragedAccumulations;
    }
    P->fastMode = live ? 1 : 0;
    // The parameters are installed only after all checks have passed, and before FillStartHeader,
    // which reads them from here.
    params = std::move(P);
    if (trace) {
        FillStartHeader(trace);
        // The template starts as a copy of this header, so fields BuildTrace doesn't write keep
        // the values of the start.
        templ->Assign(trace);
    }
    return error;
}

void TKQ5::FillStartHeader(TSorData* trace) {
    const TParametersMF& p = *params;
    const bool live = averaging == 0;
    // Without lasers the index is 0 and the pointer stays null, so the wavelength fields become 0.
    const int n = std::clamp<int>(p.NumLaser, 0, std::max(unit->laserCount - 1, 0));
    const TLaserOTDR* laser = unit->laserCount > 0 ? &unit->lasers[n] : nullptr;
    const bool electrical = ElectricalTest() != 0;
    const bool multimode = unit->laserCount > 0 && unit->lasers[0].FB[0] == 'M';

    TSorBlockGeneralParameters& g = *trace->genParams;
    g.FT = static_cast<int16_t>(electrical ? 101 : (multimode ? 651 : 652));
    g.NW = static_cast<int16_t>(electrical || !laser ? 0 : laser->NW);

    TSorBlockSupplierParameters& s = *trace->supParams;
    s.MFID = mfidText;
    s.OTDR = otdrText;
    s.OMID = unit->ID;
    s.OMSN = unit->OMSN;
    char model[16];
    // The model number is padded to three digits and appended, so 7 adds "[007]".
    std::snprintf(model, sizeof model, "[%03d]", static_cast<int>(devInfo.modelId));
    s.OT += model;

    TSorBlockFixedParameters& x = *trace->fxdParams;
    x.DTS = static_cast<int32_t>(plat::NowUnixMs() / 1000);
    x.NAV = 0;
    x.AW = laser ? static_cast<int16_t>(laser->AW) : 0;
    x.SetPulseCount(1);
    x.PWU[0] = Saturate<int16_t>(p.Pulse, nullptr);
    const double serial = p.Serial != 0 ? p.Serial : 1;
    // DS holds the point spacing in ns times 50000: Takt 1 and Serial 1 at a TAKT of 12.5 give
    // 625000.
    x.DS[0] = Saturate<int32_t>(p.Takt * TAKT / serial * 50000.0, nullptr);
    x.GI = Saturate<int32_t>(p.GI * 100000.0 + 0.5, nullptr);
    x.BC = Saturate<int16_t>(p.BC * -10.0 + 0.5, nullptr);
    x.AR = Saturate<int32_t>(p.LmaxNs * 5.0, nullptr);
    // AT counts tenths of a second: 500 ms gives 5 and 30 s gives 300. For an averaging this is
    // only the plan, which BuildTrace replaces with the time taken.
    x.AT = live ? static_cast<uint16_t>(p.FastMs / 100) : Saturate<uint16_t>(p.TimeS * 10.0, nullptr);

    TSorBlockOZMParameters& o = *trace->ozmParams;
    SetBit(o.flags, 0, live);
    SetBit(o.flags, 2, p.Flags.hwFilter == 0);
    SetBit(o.flags, 3, p.Flags.lowPower != 0);
    SetBit(o.flags, 15, p.flTime != 0);
    o.ATP0 = Saturate<uint16_t>(p.PulseNs * 5.0, nullptr);
    // At least one mode entry must exist before MM[0] is used.
    if (o.MM.empty())
        o.SetMmCount(1);
    TOzmMeasurementMode& mm = o.MM[0];
    mm.PWU = Saturate<int16_t>(10.0 * LaserPower(unit->currentLaser), nullptr);
    mm.SUMC = Saturate<uint8_t>(p.Sum, nullptr);
    mm.TAKT = static_cast<uint8_t>(p.Takt & 0xFF);
    mm.SER = p.Serial;
    if (laser)
        o.SetFLevel(laser->FL);
    o.NASF = p.ScaleAVR;
    o.NLSF = 10;
    o.SetSnrPairCount(0);

    TSorWorkRecord& w = trace->workRecord;
    w.AcqState = live ? 2 : 1;
    w.Averages = p.AVR;
    w.AvgTime = x.AT;
    w.PointSpacingKm = x.GetPointSpacingKm();
    w.RangeStartNs = p.L1;
    w.RangeEndNs = p.L2;
    // This undoes the DS scaling: 625000 gives back 12.5 ns. A spacing of 0 yields no range points
    // instead of a division by zero.
    const double pointNs = x.DS[0] * 1e-4 * 0.2;
    w.RangePoints = pointNs > 0 ? Saturate<int32_t>((p.L2 - p.L1) / pointNs, nullptr) : 0;
}

// ---- steps

void TKQ5::TakeOver() {
    // Must run before Setp, which sends these fields. An Lmax of 5 gives a range time of 50000.
    const TParametersMF& p = *params;
    laserChannel = unit->laserCount <= 1 ? 0 : unit->currentLaser;
    rangeTime = p.Lmax * 10000.0;
    pulseWidth = p.PulseNs;
    dataMode = keptDataMode_.value_or(2);
    accumulations = p.ScaleAVR;
}

int32_t TKQ5::MeasStep(TSorData* trace, TRangeView* view, int32_t* state) {
    // Until a start has read its parameters there is nothing to measure with.
    if (!params || !keptDataMode_ || !state)
        return error != 0 ? error : kq5::kOtherDevice;
    // A stop or abort from the host is remembered here while a cycle is under way; with a trace
    // ready, the switch below handles it directly.
    if (stepState != measT44::kStatusTraceReady) {
        if (*state == measT44::kStatusStop)
            stopMode = 1;
        else if (*state == measT44::kStatusAbort)
            stopMode = 3;
    }
    // Each call carries out one phase and leaves the next in *state: start, acquiring, cycle over,
    // trace ready, then acquiring again or done. An error doesn't halt the sequence; the exchanges
    // do nothing and the caller sees the returned code.
    switch (stepState) {
    case measT44::kStatusStart:
        TakeOver();
        Setp();
        // The clock is read before MEAS so that the first cycle counts. Both ticks start equal, so
        // an averaging that never gets a report has measured no time.
        startTick_ = reportTick_ = plat::TickMs();
        Meas();
        *state = measT44::kStatusAcquiring;
        break;
    case measT44::kStatusAcquiring:
        WaitReport();
        *state = measT44::kStatusCycleOver;
        break;
    case measT44::kStatusCycleOver:
        // Only an averaging ends by its cycle count, and CALC has to go out before its final read.
        // A live measurement goes on until the host stops it.
        if (cycleCount >= params->AVR && averaging != 0) {
            stopMode = 1;
            Calc();
        }
        // The last read ignores the host's region and fetches every point.
        ReadSamples(stopMode == 1 ? nullptr : view);
        BuildTrace();
        if (trace)
            trace->Assign(templ.get());
        *state = measT44::kStatusTraceReady;
        break;
    case measT44::kStatusTraceReady:
        // A stop arriving with the trace ready goes back one phase and reads the whole trace again
        // without a new MEAS. If the whole trace was just read, the branch below ends the
        // measurement.
        if (*state == measT44::kStatusStop && stopMode != 1) {
            stopMode = 1;
            *state = measT44::kStatusCycleOver;
        } else if (stopMode != 0 || *state == measT44::kStatusAbort) {
            *state = measT44::kStatusDone;
        } else {
            // Live mode has an AVR of 1, so SETP is sent again after each reported cycle before
            // the next MEAS.
            if (cycleCount >= params->AVR && averaging == 0)
                Setp();
            Meas();
            *state = measT44::kStatusAcquiring;
        }
        break;
    default:
        break;
    }
    // The phase is kept in the device as well, since the host may overwrite *state with a request
    // before the next call.
    stepState = *state;
    return error;
}

// ---- samples

void TKQ5::ReadSamples(const TRangeView* view) {
    // Earlier samples are dropped first, even for a view that reads nothing.
    samples.Clear();
    const int32_t pc = std::max(pointCount, 0);
    if (!view) {
        Data(0, 1, pc, samples.main);
    } else if (view->Mode == measT44::kViewAccumulateOnly || view->Points <= 0) {
        return; // nothing read; the noise window stays
    } else if (view->Mode == measT44::kViewWhole) {
        // The step is rounded up so that the result never exceeds the requested points: 15000
        // samples for 4000 points give step 4 and 3750 values.
        const int32_t a = (pc - 1) / view->Points + 1;
        if (a > 0)
            Data(0, a, pc / a, samples.main);
    } else if (view->Mode == measT44::kViewZoom) {
        // A zoom reads three runs: coarse up to the window, fine inside it and coarse after it.
        // The ends may come in either order.
        int32_t a = PositionOf(view->WindowStart);
        int32_t b = PositionOf(view->WindowEnd);
        if (a > b)
            std::swap(a, b);
        Data(0, edgeStep, a / edgeStep, samples.before);
        // For a window from 1000 to 5000 and 1500 points the step is 3, giving 1333 values. At an
        // edge step of 10 the run before has 100 values and, of 15000 samples, the run after has
        // 1000.
        const int32_t c = (b - a - 1) / view->Points + 1;
        if (c > 0)
            Data(a, c, (b - a) / c, samples.main);
        Data(b, edgeStep, (pc - b) / edgeStep, samples.after);
    }
    const int64_t end = samples.End();
    // The last tenth of what was read serves as noise: an end of 15000 gives 1500 samples from
    // 13500. This has to follow the reads.
    samples.noiseLength = static_cast<int32_t>(end / 10);
    samples.noiseStart = static_cast<int32_t>(end - samples.noiseLength);
}

// ---- the trace

void TKQ5::BuildTrace() {
    // After an error the template keeps its previous contents, and MeasStep still hands it to the
    // host.
    if (error != 0 || divisor == 0)
        return;
    TSorData& t = *templ;
    t.SetLevelMin(-36.0);
    t.SetLevelMax(0.0);

    TIni ini;
    ini.ParseText(infoText.text, static_cast<size_t>(infoText.length));
    TIniSection* top = ini.FindSection("");
    auto topText = [&](const char* key, const char* def) { return top ? top->ReadString(key, def) : TString(def); };
    TSorBlockSupplierParameters& s = *t.supParams;
    s.SN = topText("SN", "OZM");
    s.MFID = topText("MFID", "");
    s.OTDR = otdrText;
    s.OMID = topText("OMID", "");
    s.OMSN = unit->OMSN;
    s.SR = topText("FW", "") + " & AU " + topText("AU", "");
    s.OT = TString("Connector ") + topText("CON", "");

    const int L = unit->currentLaser;
    // An index outside the unit's lasers gives null, and the wavelength and power fields then keep
    // what the template had.
    const TLaserOTDR* laser = L >= 0 && L < unit->laserCount ? &unit->lasers[L] : nullptr;
    TSorBlockGeneralParameters& g = *t.genParams;
    TSorBlockFixedParameters& x = *t.fxdParams;
    TSorBlockOZMParameters& o = *t.ozmParams;
    if (o.MM.empty())
        o.SetMmCount(1);
    TOzmMeasurementMode& mm = o.MM[0];
    if (laser) {
        g.NW = static_cast<int16_t>(laser->NW);
        x.AW = static_cast<int16_t>(laser->AW);
        mm.PWU = Saturate<int16_t>(10.0 * LaserPower(L), nullptr);
    }
    o.LFPO = 0;
    mm.BWU2 = 0;

    const bool multimode = unit->laserCount > 0 && unit->lasers[0].FB[0] == 'M';
    // AW is in tenths, so 13100 becomes 1310 nm. Values within a window snap to the usual nominal
    // wavelength, so 1310 turns into 1300 on multimode fibre; outside the windows the laser's own
    // NW stays.
    const int k = laser ? laser->AW / 10 : 0;
    if (multimode) {
        g.FT = 651;
        if (k >= 1250 && k <= 1349)
            g.NW = 1300;
        else if (k >= 800 && k <= 899)
            g.NW = 850;
    } else {
        g.FT = 652;
        if (k >= 1280 && k <= 1339)
            g.NW = 1310;
        else if (k >= 1520 && k <= 1579)
            g.NW = 1550;
    }

    // A cycle count of 0 would leave no scale to divide by.
    const int32_t cycles = std::max(cycleCount, 1);
    // This is the largest sum a sample can reach: 4096 accumulations x 2 cycles x 4095 = 33546240.
    // The linear samples are scaled against it.
    samples.fullScale = static_cast<double>(accumulations) * cycles * 4095.0;
    // Only mode 0 holds linear sums from which a noise offset can be subtracted; the other modes
    // are already logarithmic.
    const double mean = dataMode == 0 ? samples.NoiseMean() : 0.0;

    SetBit(o.flags, 2, false);
    mm.SUMC = 1;
    // TAKT and SER store the ratio of the sample step, 2 x multiplier to divisor, without the
    // clock period.
    mm.TAKT = static_cast<uint8_t>(2 * multiplier);
    mm.SER = static_cast<int16_t>(divisor);
    mm.NPMM = pointCount;
    mm.AVMM = 0;
    mm.BWU1 = static_cast<int16_t>(pulseWidth > 250 ? 400 : (multimode ? 2000 : 1400));
    const double scale = o.Scale != 0 ? o.Scale : 1000;
    o.MAX = Saturate<uint16_t>(36.0 / scale * 1e6, nullptr);
    // The offset is stored as a share of full scale: 1 percent gives about 655.
    o.ZERO = samples.fullScale > 0 ? Saturate<uint16_t>(mean / samples.fullScale * 65535.0, nullptr) : 0;
    o.NASF = Saturate<uint16_t>(accumulations, nullptr);
    o.NLSF = 10;
    o.SetSnrPairCount(0);
    // Stored in thousandths: an SNR of 100 gives 5 x 2 = 10, so 10000.
    o.SNL = Saturate<uint16_t>(1000.0 * kq5::SnrLevel(samples.Snr()), nullptr);

    const double dT = laser ? laser->dT : 0.0;
    const double gi = x.GI * 1e-5;
    x.AO = Saturate<int32_t>(5.0 * (sampleStep - dT) * gi / groupIndex + g.UO, nullptr);
    // 15000 points at 25 ns give 1875000, plus the user offset UO.
    x.AR = Saturate<int32_t>(5.0 * pointCount * sampleStep + g.UO, nullptr);
    x.NAV = Saturate<int32_t>(static_cast<double>(accumulations) * cycles, nullptr);
    // An averaging stores the time it took up to the cycle read, in tenths of a second as the board's
    // measurements do, whether it ran its plan or ended short (stopped, or the instrument gone). Every
    // average takes at least a round trip to the range's end: no clock reading may claim less.
    if (averaging != 0) {
        // Unsigned subtraction stays right when the tick counter wraps between the two readings.
        const double tookMs = static_cast<double>(static_cast<uint32_t>(reportTick_ - startTick_));
        // Needs NAV and AR from above. With 8192 averages and an AR of 1875000 the floor is 30.72
        // tenths, rounded up to 31. A measured 1260 ms would round to 13, so 31 is stored.
        const double roundTrips = static_cast<double>(x.NAV) * 2.0 * x.AR * 1e-10 * 10.0; // 0.1 s
        x.AT =
            Saturate<uint16_t>(std::max(std::floor((tookMs + 50.0) / 100.0), std::ceil(roundTrips)), nullptr);
    }
    x.NFSF = 5000;
    const double w = 2.4 - o.SNL / 1000.0;
    if (w < -65.535)
        x.NFSF = Saturate<int16_t>(-w / 65.0 * 1000.0, nullptr);
    if (x.NFSF == 0)
        x.NFSF = 1000;
    // NF and its factor together hold -w. An SNL of 10000 gives w = 2.4 - 10 = -7.6, and with a
    // factor of 5000 NF is 1520.
    x.NF = Saturate<uint16_t>(-w / x.NFSF * 1e6, nullptr);

    const TLinCode* runs[] = {&samples.before, &samples.main, &samples.after};
    x.SetPulseCount(samples.Runs());
    int seg = 0;
    for (const TLinCode* run : runs) {
        // Empty edge runs take no segment, but the main run keeps its own even when empty. The
        // order of the runs follows the fibre, as the segments must.
        if (run != &samples.main && run->Empty())
            continue;
        if (seg >= x.TPW)
            break;
        // The spacing belongs to the run: a step of 4 at 25 ns gives 5000000, so coarse and fine
        // parts keep their own scale.
        x.DS[static_cast<size_t>(seg)] = Saturate<int32_t>(run->step * sampleStep * 5.0 * 10000.0, nullptr);
        x.NPPW[static_cast<size_t>(seg)] = run->count;
        x.PWU[static_cast<size_t>(seg)] = Saturate<int16_t>(pulseWidth, nullptr);
        ++seg;
    }

    TSorBlockDataPoints& d = *t.dataPts;
    TSorBlockDataPoints1SF& set = *d.GetFirstSet();
    const int32_t total = samples.TotalCount();
    set.SF = 1000;
    set.points.assign(static_cast<size_t>(total), 0);
    for (int32_t i = 0; i < total; ++i) {
        const uint32_t v = samples.Sample(i);
        // At one cycle of 4096 accumulations, a linear sample 4096 above the mean scales to a
        // level of 1 and point 18067. Samples at or below the mean end on the floor of 33067.
        set.points[static_cast<size_t>(i)] =
            dataMode == 0 ? kq5::PointOfLinear((static_cast<double>(v) - mean) * 4095.0 / samples.fullScale)
                          : kq5::PointOfLevel(v);
    }
    // The derived values are rebuilt last, once the segments, the scale factor and the points are
    // all in place.
    d.RebuildValues();
    t.modified = true;
}
