// One trace record of an acquisition round: which raster positions are read and at what step, the
// read-out itself with the zero level, the receiver corrections, the running sum and the scale, and the
// zero level in the units of the service functions.
#include "engine/measT44/device/device.h"

#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "engine/measT44/acq/acqtrace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace measT44;

namespace {

// trunc(log2 x + 1); 0 for 0.
int32_t Bits(double x) { return x >= 1.0 ? static_cast<int32_t>(std::log2(x) + 1.0) : 0; }

// Converts with saturation, because casting a double outside the range of uint32_t is undefined:
// 5e9 gives 4294967295 and -3 gives 0.
uint32_t ToU32(double x) {
    // The negated comparison also catches NaN, which fails every ordering test and would pass a
    // plain x <= 0.
    if (!(x > 0))
        return 0;
    return x >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(x);
}

// Odd steps above 1 go up to the next even one, so 3 becomes 4 and 4 stays. A step of 1 is kept,
// as it means that every position is read.
int32_t RoundUpEven(int32_t x) { return x > 1 ? (x + 1) / 2 * 2 : x; }

} // namespace

// Positions are raster positions over all phases, hence the factor serial. The segments are
// emptied first, so the same record can be planned again for another view, and memory is taken at
// the end only for segments that will hold samples.
void TAcqDevice2::PlanRecord(TAcqTrace& rec, const TRangeView& view) {
    for (TAcqSegment* s : {&rec.Before, &rec.Window, &rec.After}) {
        s->Free();
        s->Count = 0;
    }
    rec.Clear();
    rec.Reserved = 0;
    const int32_t serial = std::max<int32_t>(phases, 1);
    const int32_t N = sampleCount;
    auto position = [&](double t) { return serial * PositionOf(t, 0); };
    // Snaps a position to the end of the raster when it lies beyond it or closer than N / 500.
    // With N = 10000, 9981 becomes 10000 and 9980 stays.
    auto limit = [&](int32_t p) {
        if (p > N || N - p < N / 500)
            return N;
        return p;
    };
    const int32_t ws = position(view.WindowStart);
    int32_t we = position(view.WindowEnd);
    const int32_t rs = position(view.RangeStart);
    int32_t re = position(view.RangeEnd);
    // Only a window with some length is widened by two positions; an empty one must stay empty.
    if (we > ws)
        we += 2;
    if (re > rs)
        re += 2;
    const int32_t pWs = limit(ws), pWe = limit(we), pRs = limit(rs), pRe = limit(re);

    const double step = SampleStep();
    const double per400 = pointSpacing > 0 && step > 0 ? 400.0 / (pointSpacing * step / serial) : 0.0;
    // A start normally moves back by one position per phase, so p = 0 gives a negative start,
    // which ReadSamples fills from the samples that follow. A view that begins at or before time 0
    // but whose position lies beyond per400 is read from position 0 instead.
    auto startOf = [&](int32_t p, double t) { return (p > per400 && t <= 0) ? 0 : p - serial; };
    const int32_t sWindow = startOf(pWs, view.WindowStart);
    const int32_t sRange = startOf(pRs, view.RangeStart);
    // What is read is the overlap of window and range. The two may not overlap, so e can be less
    // than s; the counts below are held at 0 for that case.
    const int32_t s = std::max(sWindow, sRange);
    const int32_t e = std::min(pWe, pRe);

    int32_t i = PositionOf(view.NoiseStart, lastPoint);
    if (gapOffset > 0)
        ++i;
    // Length and start are worked out in points of one phase and then multiplied up. With N =
    // 8000, serial = 4, i = 1500 and splitPoints = 1, the noise stretch is 2000 positions long and
    // starts at 6000.
    rec.NoiseLength = serial * (N / serial - i + splitPoints - 1);
    rec.NoiseFirst = serial * i;

    int32_t P = view.Points;
    // The product is formed in 64 bits, since points times span can exceed 32 bits before the
    // division by 100.
    if (view.Mode == kViewPercent)
        P = static_cast<int32_t>(static_cast<int64_t>(view.Points) * bufferSpan / 100);
    if (P <= 0) {
        rec.Window.Step = e - s;
        rec.Window.Count = 0;
        rec.Window.First = s;
    } else {
        // The step is the length divided by the wanted points, rounded up and then made even, so
        // the count cannot exceed P. For 10000 positions and P = 4000 the quotient 3 becomes 4,
        // which gives 2500 samples.
        int32_t w = std::max((e - s - 1) / P + 1, 1);
        w = RoundUpEven(w);
        if (w == 1 && view.Mode == kViewZoom && flags.ModeZ)
            w = 2;
        rec.Window.Step = w;
        rec.Window.Count = std::max((e - s) / w, 0);
        rec.Window.First = s;
        if (view.Mode == kViewZoom) {
            // A zoom keeps the whole range at the coarse step c around the fine window. The window
            // start is moved back to the end of the last whole coarse step, so no gap is left:
            // with s0 = 0, s = 105 and c = 10, Before holds 10 samples and the window starts at
            // 100. Its count is therefore taken again from the new start.
            const int32_t s0 = sRange;
            const int32_t e3 = pRe;
            const int32_t c = std::max(RoundUpEven((e3 - s0 - 1) / P + 1), 1);
            rec.Before.Step = rec.After.Step = c;
            rec.Before.First = s0;
            rec.Before.Count = std::max((s - s0) / c, 0);
            rec.Window.First = s0 + rec.Before.Count * c;
            rec.Window.Count = std::max((e - rec.Window.First) / rec.Window.Step, 0);
            rec.After.First = e;
            rec.After.Count = std::max((e3 - e) / c, 0);
        }
    }
    if (view.Mode == kViewFullFloor)
        rec.Floor = 1;
    for (TAcqSegment* seg : {&rec.Before, &rec.Window, &rec.After})
        if (seg->Count > 0)
            seg->Allocate(seg->Count);
}

// The zero reference has to be complete before ReadTrace, because ReadSamples inverts the raw sums
// against its ceilings. The zero level follows, then the corrections that depend on it, the
// running sum, and last the scale and the nonlinearity.
bool TAcqDevice2::AcquireRecord(TAcqTrace& rec) {
    if (error)
        return false;
    const double S = std::max(accumDone, 0);
    const double C = boardSettings ? boardSettings->adcFullScale : 0;
    const double sum = sumValue > 0 ? sumValue : 1.0;
    TZeroRef& z = zeroRef;
    // The largest sum the converter can give over all accumulations. With a full scale of 4095,
    // 1000 accumulations and a sum factor of 1 it is 4095000, and fullCeilingPlus, one count more
    // per accumulation, is 4096000.
    z.fullCeiling = ToU32(C * S * sum);
    z.fullCeilingPlus = ToU32(static_cast<double>(z.fullCeiling) + std::trunc(S * sum));
    // Estimates the bits a sum needs, half of those of the accumulations times step plus those of
    // the full scale. With C * sum = 65535 (16 bits), S * step = 16384 adds 7.5 and asks for the
    // wide form, while 8192 adds 7 and just stays within 23.
    z.wideSum = (flags.sseMode && rec.Window.Count != 0 &&
                 Bits(S * rec.Window.StepOrOne()) * 0.5 + Bits(std::trunc(C * sum)) > 23)
                    ? 1
                    : 0;
    NormalizeZeroRef();
    const int32_t range = std::clamp(rangeIndex, 0, 2);
    auto calibrate = [&] { RefreshZeroLevel(&rec); };
    // Ranges 1 and 2 get their zero level before the read-out. Range 0 takes it from its own
    // samples when each position was read, and falls back on the same call afterwards if the level
    // is still 0.
    if (range != 0)
        calibrate();
    if (!ReadTrace(&rec) || error)
        return false;
    if (range == 0 && rec.Window.Step == 1) {
        rec.EstimateZeroLevel();
        rec.EstimateNoise();
    }
    if (rec.ZeroLevel == 0)
        calibrate();
    if (error)
        return false;
    // Kept per range as a share of the ceiling, so it no longer depends on the number of
    // accumulations. ReadSamples derives its overload threshold from it and ZeroLevelValue its
    // service units.
    if (rec.Ceiling != 0)
        fillRatio[range] = static_cast<double>(rec.ZeroLevel) / rec.Ceiling;
    CorrectZeroAtReference(rec);

    if (range < 2 && rec.SampleCount() > 0 && unitDesc) {
        // Picks the entries of the tail table: all four for sensor kind 0, otherwise the first two
        // when gainRangeWord is 0 and the last two when it is not.
        int from = 0, to = 4;
        if (sensorKind != 0)
            (gainRangeWord == 0 ? to : from) = 2;
        TailRecord tails[4];
        int n = 0;
        for (int k = from; k < to; ++k)
            tails[n++] = {unitDesc->tailTable[k].AF, unitDesc->tailTable[k].TF};
        rec.CorrectTail(tails, PointTime(), n);
    }
    if (extraPoints != 0 && range == 0)
        rec.RefineZeroLevel();
    rec.Accumulations = static_cast<uint32_t>(S);
    if (sumTrace)
        rec.Accumulate(*sumTrace);
    // The sum is stored at the end of a readout block, before the scale and the nonlinearity
    // correction below; otherwise they would be part of the sum that the next record adds.
    if (flags.twoK == 0 && readoutCount > 0 && sumsPerReadout > 0 &&
        accumDone / readoutCount / sumsPerReadout == readBlock) {
        if (!sumTrace)
            sumTrace = std::make_unique<TAcqTrace>();
        sumTrace->Assign(rec);
    }
    rec.ReadoutFactor = static_cast<uint32_t>(pointSpacing > 0 ? phases * pulseWord / pointSpacing + 1 : 1);
    if (unitDesc) {
        rec.Scale = unitDesc->SensitivityScale();
        if (flags.lowM) {
            const double ratio = UnitRoleValue("GR");
            if (ratio != 0)
                rec.Scale /= ratio;
        }
        // A calibration read at the laser's low power while the main range measures at full power: its
        // levels stand for the power step more light, or the join's nominal ratio would miss that step.
        if (range != 0 && flags.vP && unitDesc->lowPower) {
            const double g = PowerStepGain();
            if (std::isfinite(g) && g > 1.0)
                rec.Scale /= g;
        }
        if (flags.lowM) {
            rec.CorrectNonlinearity(0.0f, 0.0f, 0);
        } else {
            const double w = devInfo.clock > 0 ? pulseWord * 2000.0 / devInfo.clock : 0.0;
            const float A = static_cast<float>(unitDesc->NonlinearityAt(w));
            const float B = static_cast<float>(unitDesc->LF2);
            // Sensor kind 2 is corrected with a single coefficient, B when gainRangeWord is set
            // and sw12 is not, else A. The other kinds use both.
            if (sensorKind == 2 && gainRangeWord != 0 && flags.sw12 == 0)
                rec.CorrectNonlinearity(B, 0.0f, 0);
            else if (sensorKind == 2)
                rec.CorrectNonlinearity(A, 0.0f, 1);
            else
                rec.CorrectNonlinearity(A, B, 1);
        }
    }
    return error == 0;
}

// Shifts the zero level so that the trace meets the expected level at the reference position.
// Returns 1 if it was moved, and 0 if the reference data is incomplete or the shift is
// implausible.
int32_t TAcqDevice2::CorrectZeroAtReference(TAcqTrace& rec) {
    if (fibreEndNs <= 0 || !measParams || !(measParams->extraNs > 0) || referencePosNs == 0)
        return 0;
    const double pointTime = PointTime();
    if (!(pointTime > 0))
        return 0;
    const double t = referencePosNs - (leadOffset * SampleStep() + StartOffset());
    const int32_t p = static_cast<int32_t>(std::clamp(t / pointTime, -2e9, 2e9));
    // The sample one step before the reference counts twice as much as the one at it.
    const double m = (static_cast<double>(rec.ValueAtPosition(p)) +
                      2.0 * rec.ValueAtPosition(p - rec.Window.StepOrOne())) /
                     3.0;
    const double d = std::trunc(m - rec.Ceiling * referenceFraction - rec.ZeroLevel);
    // A shift above a thousandth of the ceiling is taken for something other than zero drift and
    // dropped: for a ceiling of 4000000 at most 4000 is accepted.
    if (std::fabs(d) > rec.Ceiling / 1000)
        return 0;
    rec.ZeroLevel = ToU32(rec.ZeroLevel + d);
    return 1;
}

// Turns the stored fill ratio into 12-bit codes and removes the temperature-dependent offset. Kind
// 0 returns sixteenths of a code, kind 1 the same in dB of 65535, any other kind a level in dB.
// With r = 0.05, offset 4.75 and scale 1, kind 0 gives 200 * 16 = 3200 and kind 1 about -13.1.
double TAcqDevice2::ZeroLevelValue(int32_t kind) {
    const double r = fillRatio[std::clamp(rangeIndex, 0, 2)];
    const double T = unitDesc ? unitDesc->boardTemp : 25.0;
    const double offset = (T - 25.0) * UnitRoleValue("dZdT") + UnitRoleValue("Z0");
    double scale = UnitRoleValue("Zsc");
    if (scale == 0)
        scale = 1.0; // a description without a scale reads its codes as they are
    if (kind == 0 || kind == 1) {
        double v = (r * 4095.0 - offset) / scale * 16.0;
        if (v < 1.0)
            v = 1.0;
        return kind == 0 ? v : 10.0 * std::log10(v / 65535.0);
    }
    // Here the lower bound of one code applies before the scale; it keeps the logarithm defined
    // when the offset exceeds the reading.
    double u = r * 4095.0 - offset;
    if (u < 1.0)
        u = 1.0;
    const double y = u / 4095.0;
    if (!unitDesc)
        return 10.0 * std::log10(y / scale);
    const double G = unitDesc->ActiveGainDb();
    // Within the logarithm the power of ten adds 2 * G, so a gain of 3 dB raises the result by 6.
    // Twice dM is taken off unless lowM is 1.
    return 10.0 * std::log10(unitDesc->LinearityFactor(y) * y / scale * std::pow(10.0, 0.2 * G)) -
           2.0 * unitDesc->dM * (1 - unitDesc->lowM);
}
