// The reflectance formulas that need nothing but the trace itself (no receiver recovery rate).
#include "analysis/numerics/reflectance.h"

#include "analysis/numerics/trace_access.h"
#include "common/trace/sorfigures.h"

#include <algorithm>
#include <cmath>

double ReflectanceFromHeight(double H, double D, double B) {
    if (H <= 0) H = 0.001;
    return 10 * std::log10((std::pow(10.0, 0.2 * H) - 1) * D) + B;
}

double HeightFromReflectance(double R, double D, double B) {
    return 5 * std::log10(std::pow(10.0, (R - B) * 0.1) / D + 1);
}

double EventHeightForReflectance(const TSorData* trace, double t, double R) {
    return HeightFromReflectance(R, trace->GetPulseWidthAt(t), GetBackscatterCoefficient(*trace));
}

double PulseCorrectionFactor(double p, double q, double r) {
    const double g = 1 - std::pow(10.0, -0.2 * p * q);
    const double f = 0.8333333333333334 * std::min(p, r);
    // (p / f)(1 - e^(-f / p)) tends to 1 as f / p does to 0; take the limit rather than 0 / 0.
    if (f == 0 || p == 0) return g;
    return g * (p / f) * (1 - std::exp(-f / p));
}

double ReflectiveHeightThreshold(const TSorData* trace, double L) {
    const double nf = trace->fxdParams->GetNoiseFloor();
    return 2 * (2.2 / (TSorBlockOZMParameters::Pow10Fifth(L - nf) + 0.5) + 0.01);
}

namespace {

// Event times are stored from the trace's user offset; the points lie on their own time axis.
double OnPoints(const TSorData* trace, int32_t stored) {
    return trace->EventTimeToTraceTime(stored);
}

// ML5 of an event on the points, set to the time of the maximum between ML2 and ML3 when still 0.
double PeakTime(const TSorData* trace, TSorBlockKeyEvents1E* event) {
    if (event->ML[4] == 0) {
        int timeOfMax = 0;
        trace->GetMaxInRange(static_cast<int>(OnPoints(trace, event->ML[1])),
                             static_cast<int>(OnPoints(trace, event->ML[2])), timeOfMax);
        event->ML[4] = static_cast<int32_t>(trace->TraceTimeToEventTime(timeOfMax));
    }
    return OnPoints(trace, event->ML[4]);
}

} // namespace

bool PeakHeightAbove(const TSorData* trace, TSorBlockKeyEvents1E* event, double x) {
    const double t5 = PeakTime(trace, event);
    return trace->GetValueAtTime(t5, 1) - trace->GetValueAtTime(OnPoints(trace, event->ML[1]), 1) > x;
}

double numerics_detail::PeakHeightOf(const TSorData* trace, TSorBlockKeyEvents1E* event, int32_t& peakTime) {
    peakTime = static_cast<int32_t>(PeakTime(trace, event));
    return trace->GetValueAtTime(peakTime, 1) - trace->GetValueAtTime(OnPoints(trace, event->ML[1]), 1);
}
