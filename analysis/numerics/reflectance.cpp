// The reflectance formulas that correct for the receiver: they need its recovery rate, estimated (and
// stored into the trace) by the noise-floor unit.
#include "analysis/numerics/reflectance.h"

#include "analysis/noise/noise.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/trace_access.h"
#include "common/trace/sorfigures.h"

#include <algorithm>
#include <cmath>

using numerics_detail::P;
using numerics_detail::PointOfTime;

double ReflectancePulseCorrection(TSorData* trace, double t) {
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const int32_t k = fx.GetPulseIndex(PointOfTime(trace, t));
    // Without segments there is no pulse to correct for.
    if (k < 0 || static_cast<size_t>(k) >= fx.PWU.size() || static_cast<size_t>(k) >= fx.DS.size()) return 1.0;
    const double rate = EstimateRecoveryRate(trace);
    return PulseCorrectionFactor(fx.PWU[static_cast<size_t>(k)], 5 * rate, 0.2 * fx.DS[static_cast<size_t>(k)] * 1e-4);
}

double ReflectanceAtPosition(TSorData* trace, double t, double H) {
    if (H <= 0) H = 0.001;
    const auto& mm = trace->ozmParams->MM;
    double c = (!mm.empty() && mm[0].BWU1 != 0) ? ReflectancePulseCorrection(trace, t) : 1.0;
    // A factor that is not positive (no recovery rate, no pulse) cannot correct anything.
    if (!(c > 0)) c = 1.0;
    double h;
    if (H > 0.2 && c < 1) {
        const double arg = (std::pow(10.0, 0.2 * H) - 1) / c + 1;
        h = arg > 0 ? 5 * std::log10(arg) : 0;
    } else {
        h = H / c;
    }
    return ReflectanceFromHeight(h, trace->GetPulseWidthAt(t), GetBackscatterCoefficient(*trace));
}

double ReflectanceBetween(TSorData* trace, double t1, double t2) {
    return ReflectanceAtPosition(trace, t2, trace->GetValueAtTime(t2, 1) - trace->GetValueAtTime(t1, 1));
}

double ReflectanceOfPeakAtLeast(TSorData* trace, TSorBlockKeyEvents1E* event, double x) {
    int32_t t5 = 0;
    double h = numerics_detail::PeakHeightOf(trace, event, t5);
    if (h < x) h = x;
    return ReflectanceAtPosition(trace, t5, h);
}

double ReflectanceOverPulse(TSorData* trace, int32_t i, double yi, int32_t j, double yj, double g) {
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    if (fx.DS.empty()) return 0;
    const double pw = fx.GetPulseWidthAt(0);
    const int32_t v = SaturateI32(5 * pw / (fx.DS[0] * 1e-4) + 0.5);
    if (v < 2 || i >= j) return 0;
    const double s = (yi - yj - g) / (static_cast<double>(j) - i) + g / v;
    // Points past the end read -65.5; their share of the sum is taken at once, so a pulse far longer
    // than the trace costs nothing.
    const int64_t inside = std::min<int64_t>(v - 1, static_cast<int64_t>(numerics_detail::PointCount(trace)) - 1 - i);
    double m = 0;
    int64_t k = 1;
    for (; k <= inside; ++k) m += k * s + P(trace, i + k) - yi;
    if (k <= v - 1) {
        const double count = static_cast<double>(v - k);
        const double sumK = (static_cast<double>(k) + (v - 1)) * count / 2;
        m += sumK * s + count * (SOR_NO_POINT_LEVEL - yi);
    }
    return ReflectanceAtPosition(trace, fx.PointToTime(i), m / (v - 1));
}

double ReflectanceByPulseFit(TSorData* trace, int32_t a, double b, double c, double d, double e) {
    if (!trace || a < 0)
        return 0.0;
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const TSorBlockDataPoints& pts = *trace->dataPts;
    const double bc = GetBackscatterCoefficient(*trace);
    const double w = trace->GetPulseWidthAt(0);
    const double l = (fx.DS.empty() ? 0.0 : fx.DS[0]) * 0.0001;
    if (!(l > 0))
        return 0.0; // no point spacing: no pulse in points

    const double m = EstimateRecoveryRate(trace) * l;
    // Points the receiver needs to recover by 1.5 dB; kept in double so that a tiny rate cannot overflow.
    const double r = m <= 0 ? 0.0 : std::floor(1.5 / m + 1);
    const double t = fx.GetPulseWidthAt(0) * 4.9999999999999997224 / l;
    const double n = pts.GetPointCount();
    if (r + 1 >= t || a + r + t + 1 >= n)
        return 0.0;

    const double uo = trace->genParams->UO;
    auto dist = [&](int32_t k) { return fx.LightTimeToKm(fx.PointToTime(k) - uo); };
    const double cell = dist(a + 1) - dist(a);

    // r < t < n - a here, so every index below stays inside the points.
    auto p = [&](double k) { return pts.GetPoint(static_cast<int32_t>(a + k)); };
    double i = r;
    while (i < t * 0.5) {
        if (p(i) >= p(i + 1))
            break;
        i += 1;
    }
    const int tp = static_cast<int>(t);
    double sum = 0;
    int32_t count = 0;
    for (double f = i; f <= t; f += 1) {
        const float model = PulseModelLevel(static_cast<float>(e), static_cast<float>(c * cell),
                                            static_cast<float>(d * cell), tp, static_cast<int>(f));
        sum += std::pow(10.0, 0.2 * p(f)) - std::pow(10.0, 0.2 * (b - model));
        ++count;
    }
    const double g = sum / count;
    // No excess (a zero sum included) leaves nothing to take the logarithm of.
    if (g <= 0)
        return bc;
    return bc + 10 * std::log10(w * g / std::pow(10.0, 0.2 * b));
}
