// Temperature traces from a trace flattened along its events.
#include "analysis/events/editing.h"
#include "analysis/events/measure.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/reflectance.h"
#include "analysis/numerics/saturate.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/thermo/thermo_detail.h"
#include "desktop/thermo/thermo_trace.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace thermo_detail;

namespace {

// Stores a loss in thousandths into both loss fields of an event.
void SetLoss(TSorBlockKeyEvents1E* ev, double loss) {
    // unclampedLoss keeps what the 16-bit EL cannot hold: a loss of 40000 stays 40000 here and
    // becomes 32767 in EL.
    ev->unclampedLoss = SaturateI32(loss);
    ev->EL = SaturateI16(std::min(loss, 32767.0));
}

// The first index past a pulse of D points from `from` (the walk j = from, from + 1, ... while j <= from + D).
int64_t PastPulse(int64_t from, double D) {
    // With from = 10 and D = 5.7 the walk covers points 10 to 15 and the result is 16; a negative
    // D gives an empty walk.
    return D >= 0 ? from + static_cast<int64_t>(std::floor(D)) + 1 : from;
}

double LevelAt(const TSorData* s, int64_t i) {
    return s->dataPts->GetPoint(i);
}

void AddToLevel(TSorData* s, int64_t i, double delta) {
    if (i < 0 || i >= PointCount(s))
        return;
    s->dataPts->SetPoint(static_cast<int32_t>(i), s->dataPts->GetPoint(i) + delta);
}

} // namespace

// Events are paired by index from `first` up to the shorter list's end; each pair yields a
// weighted loss and attenuation and a lowered ER. Without an embedded trace E the results stay in
// the events of s.
void MergeRefEvents(TSorData* s, TSorData* r, int as2el) {
    if (!s || !r)
        return;
    double w1 = 0.5;
    double w2 = 0.5;
    double shift = 11.0;
    // These weights extrapolate: losses of 100 in s and 200 in r give 1.4 x 100 - 0.4 x 200 = 60,
    // where equal weights give 150.
    if (s->genParams->FT == 651) {
        w1 = -0.4;
        w2 = 1.2;
    }
    TUnitATP atp;
    const bool hasAtp = ReadTraceAtp(s, atp);
    TSorData* E = EmbeddedSorTrace(s);

    CopyEventsFromTrace(s, r);
    if (E)
        CopyEventsFromTrace(E, r);

    // Event 0 takes part only when |AO| exceeds half of L1: with L1 = 1000, AO = 500 keeps 1 and
    // 501 gives 0. FinishThermoTraceEnds picks its event by the same test, so the two must change
    // together.
    int first = 1;
    if (std::fabs(static_cast<double>(s->fxdParams->AO)) > atp.L1 / 2.0)
        first = 0;

    TSorBlockKeyEvents* evsS = s->keyEvents;
    TSorBlockKeyEvents* evsR = r->keyEvents;
    if (hasAtp) {
        // R2AS = 5000 gives shift 5, so ER drops by 2 x 5 x 1000 = 10000 instead of the 22000 of
        // the default.
        if (atp.R2AS > 0)
            shift = atp.R2AS * 0.001;
        if (first < evsR->events.count && first < evsS->events.count) {
            RecalcEvent(r, evsR->GetEvent(first), 0);
            evsS->GetEvent(first)->Assign(*evsR->GetEvent(first));
            RecalcEvent(s, evsS->GetEvent(first), 0);
        }
    }

    const double kmtR = KmPerTime(r);
    const int last = std::min(evsR->events.count, evsS->events.count);
    for (int i = first; i < last; ++i) {
        TSorBlockKeyEvents1E* evS = evsS->GetEvent(i);
        const TSorBlockKeyEvents1E* evR = evsR->GetEvent(i);
        const TSorBlockKeyEvents1E* evE = E && i < E->keyEvents->events.count ? E->keyEvents->GetEvent(i) : nullptr;

        double loss = as2el && i != first && evE ? evE->unclampedLoss
                                                 : evS->unclampedLoss * (1 - w1) + evR->unclampedLoss * w1;
        // Length in km between the markers of the reference event. From 2 km on, the attenuation
        // comes from lines fitted to both traces; shorter spans fall back on the stored ACI
        // values.
        const double span = kmtR * (evR->ML[1] - evR->ML[0]);
        double aci = 0;
        if (i == first && hasAtp) {
            aci = atp.ACI0;
            loss += atp.dEL0 * 1e-4 * 1000;
        } else if (span >= 2) {
            double s1 = 0, s2 = 0, r1 = 0, r2 = 0;
            FitLineEnds(s, EventTime(s, evS->ML[0]), EventTime(s, evS->ML[1]), s1, s2);
            FitLineEnds(r, EventTime(r, evS->ML[0]), EventTime(r, evS->ML[1]), r1, r2);
            aci = (((s1 - s2) * (1 - w2) + (r1 - r2) * w2) / span + atp.dACI * 1e-5) * 1000 * 10;
        } else {
            // ACI goes in as thousandths and comes out as ten-thousandths, the scale
            // CalcThermoTraceEvents reads: 200 in both events becomes 2000 when dACI is 0.
            aci = (evS->ACI * 0.001 * (1 - w2) + evR->ACI * 0.001 * w2 + atp.dACI * 1e-5) * 1000 * 10;
        }
        SetLoss(evS, loss);
        evS->ACI = SaturateI16(aci);
        evS->ER = SaturateI32(evS->ER - 2 * shift * 1000);
    }

    if (E) {
        // GI and TEMPK are taken from s before AssignTrace and set again after it, so the result
        // carries the mean of both GI values (146800 and 146820 give 146810) and the TEMPK of s.
        const double giS = s->fxdParams->GI * 1e-5;
        const double giR = r->fxdParams->GI * 1e-5;
        const uint16_t temp = s->ozmParams->TEMPK;
        s->AssignTrace(E);
        s->fxdParams->GI = SaturateI32((giS + giR) / 2 * 99999.99999999999 + 0.5);
        s->ozmParams->TEMPK = temp;
        s->modified = true;
    }
}

// Without events the window is a and 0.12 km. Otherwise the limits in the ATP data win, and
// failing those an event's markers decide.
void ThermoReferenceWindow(const TSorData* s, const TSorBlockKeyEvents* events, double a, double& startKm,
                           double& widthKm) {
    startKm = a;
    widthKm = 0.12;
    const int N = events ? events->events.count : 0;
    if (N < 1)
        return;
    const double kmt = KmPerTime(s);
    TUnitATP atp;
    double start = 0;
    if (ReadTraceAtp(s, atp)) {
        start = atp.LbegT0;
        widthKm = kmt * (static_cast<double>(atp.LendT0) - atp.LbegT0);
    } else {
        // The window is the last three quarters of the marker span: markers 100 and 500 give a
        // width of 300 that ends at 500. A lone event 0 stands in for event 1.
        const TSorBlockKeyEvents1E* ev = events->GetEvent(N < 2 ? N - 1 : 1);
        const double wT = 0.75 * (static_cast<double>(ev->ML[1]) - ev->ML[0]);
        start = EventTime(s, ev->ML[1]) - wT - s->genParams->UO;
        widthKm = kmt * wT;
    }
    startKm = kmt * start;
}

// Works in place and in a fixed order: flatten the levels, convert them against the reference
// window, store the temperatures, then redo both ends. Flattening may also rewrite ER in the
// events it uses, which belong to eventSource when one is given.
void CalcThermoTraceEvents(TSorData* s, TSorData* eventSource, double a, double k) {
    // The conversion divides by the factor and by the logarithm of a ratio it builds.
    if (!Usable(s) || !(k > 0))
        return;
    TSorBlockKeyEvents* events = (eventSource ? eventSource : s)->keyEvents;
    const int N = events->events.count;
    const TSorBlockFixedParameters* fx = s->fxdParams;
    const double kmt = KmPerTime(s);
    const double UO = s->genParams->UO;

    TUnitATP atp;
    ReadTraceAtp(s, atp);
    double width = 0;
    // a is passed by value and also receives the result, so from here on it is the start of the
    // window in km.
    ThermoReferenceWindow(s, events, a, a, width);

    // Pulse length in points. A width of 100 with DS[0] = 80000 gives 62.5; PastPulse uses the
    // fraction, while the pulse model gets the truncated 62.
    const double D = 5.0 * s->GetPulseWidthAt(0) / (fx->DS[0] * 1e-4);
    const int32_t Dn = static_cast<int32_t>(D);
    const double step = Dist(s, fx->PointToTime(1)) - Dist(s, fx->PointToTime(0));
    if (!s->ozmParams->MM.empty())
        s->ozmParams->MM[0].BWU1 = 450;

    const int32_t n = PointCount(s);
    // Flattening: the attenuation slope, the loss steps and the reflection peaks come out.
    double q = 0;
    // First point not yet flattened; after the loop it also determines where the conversion stops.
    int64_t o = 0;
    int64_t startPoint = 0;
    for (int e = 0; e < N; ++e) {
        TSorBlockKeyEvents1E* ev = events->GetEvent(e);
        const TSorBlockKeyEvents1E* next = e + 1 < N ? events->GetEvent(e + 1) : nullptr;
        const double alpha = ev->ACI * 0.0001;
        double I = alpha * step;
        // Equal markers leave no stretch to take a level from, so the next event's markers and
        // attenuation serve instead. q is set afresh here, not added to.
        if (ev->ML[0] == ev->ML[1]) {
            o = static_cast<int64_t>(fx->TimeToPoint(EventTime(s, ev->EPT)) + 0.5);
            if (!next)
                continue;
            const double alphaN = next->ACI * 0.0001;
            const double ml1 = EventTime(s, next->ML[0]);
            const double ml2 = EventTime(s, next->ML[1]);
            const double L = s->levelMin - ((Dist(s, ml2) + Dist(s, ml1)) * alphaN * 0.5 - o * step +
                                            MeanLevelAt(s, ml1, ml2 - ml1, 0));
            I = alphaN * step;
            const int64_t j = PastPulse(o, D);
            for (int64_t p = o; p < j && p < n; ++p)
                AddToLevel(s, p,
                           -L + PulseModelLevel(static_cast<float>(L), 0.0f, static_cast<float>(I), Dn,
                                                static_cast<int>(p - o)));
            q = (j - o - 1) * I;
            o = j;
        } else {
            if (ev->ML[1] > ev->ML[0] && ev->ML[0] < 0) {
                o = static_cast<int64_t>(fx->TimeToPoint(EventTime(s, ev->ML[0])) + 0.5);
                startPoint = o;
            }
            const int64_t end = static_cast<int64_t>(fx->TimeToPoint(EventTime(s, ev->EPT)) + 0.5);
            const double alphaN = next ? next->ACI * 0.0001 : 0.0;
            const double loss = ev->unclampedLoss * 0.001;
            // Both points estimate the level at `end`: 20.02 before it, 20.00 on it and I = 0.02
            // give 20.00. This must precede the loop below, which changes point end - 1.
            const double base = (LevelAt(s, end) + LevelAt(s, end - 1) - I) * 0.5;
            const double h = ReflectanceByPulseFit(s, static_cast<int32_t>(end), base, alpha, alphaN, loss);
            // The fitted value replaces ER unless it is higher by 4 or more: with ER = -50000, -47
            // is stored as -47000 and -45 is ignored.
            if (ev->ER * 0.001 + 4 > h)
                ev->ER = SaturateI32(h * 1000);
            // The ramp counts from o even when o is negative, so the clamped start does not shift
            // the correction.
            for (int64_t p = std::max<int64_t>(o, 0); p < end && p < n; ++p)
                AddToLevel(s, p, (p - o) * I + q);
            q += (end - o) * I;
            const double R = EventHeightForReflectance(s, fx->PointToTime(static_cast<int32_t>(end)), ev->ER * 0.001);
            const double Eh = std::pow(10.0, 0.2 * R) - 1;
            const int64_t j = PastPulse(end, D);
            for (int64_t m = end; m < j && m < n; ++m) {
                // Takes the reflection peak off. For R = 5, Eh is 9; a level 5 above base gives p
                // = 1 - 0.1 x 9 = 0.1 and u = -5, back to base. A p of 0 or less has no logarithm
                // and leaves u at 0.
                const double p = m == end ? 1.0 : 1 - std::pow(10.0, 0.2 * (base - LevelAt(s, m))) * Eh;
                const double u = p > 0 ? 5 * std::log10(p) : 0.0;
                AddToLevel(s, m,
                           u +
                               PulseModelLevel(static_cast<float>(loss), static_cast<float>(I),
                                               static_cast<float>(alphaN * step), Dn, static_cast<int>(m - end)) +
                               q);
            }
            // The loss joins the running correction, so levels behind the event line up with those
            // ahead of it.
            q += (j - end - 1) * I + loss;
            o = j;
        }
    }

    // Conversion of each level against the reference window.
    const double Tdev = DeviceTemperature(s);
    // Reads flattened levels, so it must follow the loop above. A level equal to Z gives M = 0 and
    // thus T0, the device temperature, before drift; higher levels give higher temperatures.
    const double Z = MeanLevelAt(s, a / kmt + UO, width / kmt, 1);
    const double drift = step * atp.dTdT * 0.1 * (Tdev - 25) * 0.01;
    const double C = k * 298.0 * 298.0 / (5 * std::log10(std::exp(1.0)));
    double T0 = Tdev + 273.15;
    if (T0 == 0)
        T0 = 22.0;
    const double G = std::exp(C / T0) - 1;

    // Points outside the converted range keep the device temperature.
    std::vector<double> T(static_cast<size_t>(n), Tdev);
    // With a last event at point 100 and D = 5.7, o is 106 and stop is 101, so the event's own
    // point is the last one converted.
    const int64_t stop = static_cast<int64_t>(o - D + 1);
    for (int64_t i = std::max<int64_t>(startPoint, 0); i < stop && i < n; ++i) {
        const double M = std::clamp(Z - LevelAt(s, i), -2.0, 2.0);
        T[static_cast<size_t>(i)] = C / std::log(1 + G * std::pow(10.0, 0.2 * M)) - 273.15 + drift * i;
    }
    StoreTemperatures(s, T);
    s->SetLevelMax(140);
    s->SetLevelMin(-60);
    FinishThermoTraceEnds(s);
}

// Expects points that already hold temperatures. The start, up to the marker ML[0], becomes the
// line fitted between the event's markers, and everything from the last event on gets the device
// temperature. With fewer than three events nothing changes.
void FinishThermoTraceEnds(TSorData* s) {
    const int N = s->keyEvents->events.count;
    if (N < 3 || !Usable(s))
        return;
    TUnitATP atp;
    ReadTraceAtp(s, atp);
    const TSorBlockKeyEvents1E* ev =
        s->keyEvents->GetEvent(atp.L1 / 2.0 >= std::fabs(static_cast<double>(s->fxdParams->AO)) ? 1 : 0);
    double slope = 0, intercept = 0;
    FitLineBetween(s, EventTime(s, ev->ML[0]), EventTime(s, ev->ML[1]), slope, intercept);

    const int32_t n = PointCount(s);
    // PointOf gives -1 for a marker before the start, and the loop then writes nothing.
    const int32_t lineEnd = std::min(PointOf(s, EventTime(s, ev->ML[0])), n - 1);
    for (int32_t i = 0; i <= lineEnd; ++i)
        s->dataPts->SetPoint(i, s->fxdParams->PointToTime(i) * slope + intercept);
    const double Tdev = DeviceTemperature(s);
    for (int32_t i = std::max(PointOf(s, EventTime(s, s->keyEvents->GetEvent(N - 1)->EPT)), 0); i < n; ++i)
        s->dataPts->SetPoint(i, Tdev);
}
