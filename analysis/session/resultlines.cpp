// Result lines and the noise statistics that size the averaging windows.
#include "analysis/numerics/detect.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/reflectance.h"
#include "analysis/numerics/saturate.h"
#include "analysis/numerics/fibreslope.h"
#include "analysis/session/session.h"
#include "common/trace/sordata.h"

#include <algorithm>
#include <cmath>

namespace {

// 5 log10 of a positive argument; a term of a non-positive argument counts as 0.
double Log5OrZero(double x) { return x > 0 ? 5.0 * std::log10(x) : 0.0; }

struct Extreme {
    double value;
    int32_t index;
};

// Highest level over first .. last (inclusive), first occurrence.
Extreme HighestBetween(const TSorData* t, int32_t first, int32_t last) {
    double mn = 0, mx = 0;
    int32_t mnIndex = 0, mxIndex = 0;
    t->dataPts->GetMinMax(first, last + 1, mn, mx, mnIndex, mxIndex);
    return {mx, mxIndex};
}

// Lowest level over first .. last (inclusive), first occurrence.
Extreme LowestBetween(const TSorData* t, int32_t first, int32_t last) {
    double mn = 0, mx = 0;
    int32_t mnIndex = 0, mxIndex = 0;
    t->dataPts->GetMinMax(first, last + 1, mn, mx, mnIndex, mxIndex);
    return {mn, mnIndex};
}

} // namespace

// ---- noise statistics

double MeanNoise(double x, int n) {
    // A window of no points has the noise of one.
    const double root = std::sqrt(static_cast<double>(std::max(n, 1)));
    const double v = 5.0 * std::log10(1.0 + std::pow(10.0, 0.2 * std::min(2.0 - x, 65.535)) / root) + 0.002;
    return std::max(v, 0.002);
}

double SnrForNoise(double q) {
    const double qq = q <= 0 ? 0.001 : q;
    return 2.0 - 5.0 * std::log10(std::pow(10.0, 0.2 * std::min(qq, 65.535)) - 1.0);
}

int WindowForSnr(double p, double q) {
    return static_cast<int>(std::min(std::pow(10.0, 0.4 * (SnrForNoise(q) - p)), 32767.0) + 0.999);
}

int TAnalysisSession::AveragingWindow(double level, double q, int minimum, int maximum) const {
    int g = WindowForSnr(level - NoiseLevel, q);
    if (g > 20) g = (g - 20) / 2 + 20;
    g = std::max(g, minimum);
    return std::min(g, maximum);
}

bool TAnalysisSession::IsPlausibleLoss(double x) const { return IsFibreSlope(x); }

double TAnalysisSession::SteepestFibreSlope() const { return FibreSlopesAt(Trace->genParams->NW).most; }

bool TAnalysisSession::IsFibreSlope(double x, double unsure) const {
    const FibreSlopes fibre = FibreSlopesAt(Trace->genParams->NW);
    return fibre.least - unsure < x && x < fibre.most + unsure;
}

double TAnalysisSession::PulseNoiseLimit() const {
    // A trace without a pulse width is taken as 1 ns rather than dividing by zero.
    const int w = std::max<int>(Trace->fxdParams->GetPulseWidthAt(0), 1);
    return 0.5 / std::sqrt(static_cast<double>(w)) + 0.002;
}

double SectionAttenuation(const TSorData* trace, int a, int b) {
    if (!trace || a == b) return 0;
    double s = 0, intercept = 0;
    FitLine(trace, a, b, s, intercept);
    const double span = static_cast<double>(b) - a;
    const double km = trace->fxdParams->TimeToKm(span);
    return km == 0 ? 0 : s * span / -km;
}

// ---- conversions

double TAnalysisSession::Level(int i) const { return Trace->dataPts->GetPoint(i); }

double TAnalysisSession::DistanceOf(int i) const {
    return Trace->fxdParams->TimeToKm(Trace->fxdParams->PointToTime(i));
}

double TAnalysisSession::TimeOf(double km) const { return Trace->fxdParams->KmToTime(km); }

// Truncated like every point of a position, but a distance made from point i comes back as i even when
// the round trip through the time scale lands a hair below it.
int TAnalysisSession::PointOf(double km) const {
    return SaturateI32(Trace->fxdParams->TimeToPoint(TimeOf(km)) + 1e-6);
}

// ---- point searches

int TAnalysisSession::FindDropBelowStart(int a, int e) const {
    const double v = Level(a);
    const int32_t n = Trace->dataPts->GetPointCount();
    auto at = [&](int i) { return i >= 0 && i < n ? Level(i) : 0.0; };
    for (int r = a; r < e - 2; ++r)
        if (at(r + 1) < v && at(r + 2) < v) return r;
    return std::max(a, e - 2);
}

int TAnalysisSession::FindEndStart(int i, int a, double x) const {
    float c = static_cast<float>(Level(i));
    if (i <= a + 1) return i;
    do {
        const float m = static_cast<float>(c + 1.5 * x);
        c = static_cast<float>(Level(i - 1));
        if (Level(i - 1) < m) {
            if (i <= a + 2) return i;
            if (Level(i - 2) < m + 3 * x) return i;
        }
        --i;
    } while (i > a + 1);
    return i;
}

int TAnalysisSession::FindEdgeFootNear(int a, int b, double x) const {
    int k = EventPoints - PulsePoints + 1;
    if (x > 0.75) k *= 2;
    return FindEdgeFoot(Trace, a, std::max(b, a - k), x);
}

int TAnalysisSession::FindDipBetweenPeaks(int i, int a, int b, int c) const {
    if (a - i < 2 * b || a - i < 3 * c) return 0;
    Extreme h1 = HighestBetween(Trace, i, i + b);
    Extreme h2 = HighestBetween(Trace, a - b - 1, a - 1);
    Extreme m = LowestBetween(Trace, h1.index, h2.index);
    if (m.index >= h2.index) return 0;
    if (!(static_cast<float>(h1.value - m.value) > 0.5f) || !(static_cast<float>(h2.value - m.value) > 0.5f))
        return 0;
    if (c > 1) {
        // Near the noise a single point is no measure of a level: average it linearly.
        for (Extreme* x : {&h1, &h2, &m})
            if (x->value < NoiseLevel + 5) x->value = MeanLevel(Trace, x->index, c, 1);
    }
    return h1.value - m.value > 0.5 && h2.value - m.value > 0.5 ? m.index : 0;
}

double TAnalysisSession::ShiftLevelBySlope(int a, int n, bool linear, double p) const {
    if (n < 1) return p;
    const TSorBlockOZMParameters& ozm = *Trace->ozmParams;
    if (linear) {
        const double rise = (ozm.LogToLinear(Level(a + n - 1), false) - ozm.LogToLinear(Level(a - 1), false)) / n;
        return ozm.ExpandBelowZero(ozm.LinearToLevel(rise + ozm.LogToLinear(p, false)));
    }
    return p + (ozm.ExpandBelowZero(Level(a + n - 1)) - ozm.ExpandBelowZero(Level(a - 1))) / n;
}

// ---- line refits and peaks

double TAnalysisSession::SetLinePeak(int i, int n, TAnalysisLine& line) const {
    const Extreme h = HighestBetween(Trace, i, i + n);
    line.Refl = h.value;
    line.PeakKm = DistanceOf(h.index);
    return line.PeakKm;
}

void TAnalysisSession::FitLineLevels(TAnalysisLine& line) const {
    const int32_t a = SaturateI32(TimeOf(line.L1));
    const int32_t b = SaturateI32(TimeOf(line.L2));
    // a damaged file's distances saturate the times at the 32-bit limit
    if (int64_t{a} + 1 >= b) return;
    FitLineEnds(Trace, a, b, line.P1, line.P2);
}

void TAnalysisSession::FitLineLevelsByIndex(TAnalysisLine& line) const {
    const int32_t i = PointOf(line.L1);
    const int32_t j = PointOf(line.L2);
    if (int64_t{i} + 1 >= j) return;
    float s = 0, q = 0;
    FitLineByIndex(Trace, i, j, s, q);
    line.P1 = static_cast<float>((j - i) * s + q);
    line.P2 = q;
}

int TAnalysisSession::FitSection(int a, int b, double& value, double& slope) const {
    value = 0;
    slope = 0;
    float r = 0, u = 0, v = 0;
    if (!LineDeviationRms(Trace, a, b, r, u, v)) return 0;
    slope = static_cast<double>(u - v) / (b - a);
    if (v - r < NoiseLevel + 3.0) return 1;
    // The spread of the levels, taken as +-2 rms, with the noise power added and removed.
    const double z = 2.0 * std::pow(10.0, 0.2 * (NoiseLevel - 2.4));
    value = Log5OrZero(std::pow(10.0, 0.2 * (v + 2.0 * r)) - z) - Log5OrZero(std::pow(10.0, 0.2 * (v - 2.0 * r)) + z);
    if (value < 0.002) {
        value = 0.002;
        return 1;
    }
    if (value > 0.25) {
        value = 0.25;
        return 1;
    }
    return 0;
}

int TAnalysisSession::FitSectionWindow(int a, int n, int c, double& value, double& slope) const {
    const int reach = std::max(c, a - 4 * n);
    const int s = std::min((a + c) / 2, reach);
    FitSection(s, a + n, value, slope);
    const int f = value > PulseNoiseLimit() ? 1 : 0;
    if (!f || n < Thresholds.MinPin) return f;
    double value2 = 0, slope2 = 0;
    FitSection(a, a + n, value2, slope2);
    if (value2 < value) {
        value = value2;
        slope = slope2;
        return 1;
    }
    return 0;
}

// ---- result lines

TAnalysisLine* TAnalysisSession::NewLine(TAnalysisLine* P, int a, int b, int k, int c, float d, float e, float f) {
    auto* N = new TAnalysisLine();
    N->P1 = e;
    N->P2 = f;
    N->L1 = DistanceOf(a);
    N->L2 = DistanceOf(b);
    N->EventKm = DistanceOf(k);
    const Extreme peak = HighestBetween(Trace, k, k + c + 2);
    N->Refl = peak.value;
    N->PeakKm = DistanceOf(peak.index);

    // Short sections ripple more; a long one may still hide the tail of the previous peak.
    const float ripple = c <= 100 ? static_cast<float>(0.2 / std::sqrt(static_cast<double>(c) + 1)) : 0.0f;
    const float margin = P ? static_cast<float>((P->Refl - P->P2) * 0.00025 + 0.001) : 0.001f;
    const float floor = static_cast<float>(Trace->levelMin);

    if (2 * c < b - a && DistanceOf(b) - DistanceOf(a + c) > margin) {
        if (e + f >= 0) FitLineLevelsByIndex(*N);
        N->Extra = N->P2 - (N->EventKm - N->L2) * N->Slope();
        const float h = static_cast<float>(N->Refl - N->Extra);
        if (N->Refl < N->Extra + 0.001) N->Class = 'P';
        else N->Class = h - ripple < ReflectiveHeightThreshold(Trace, N->Refl) ? 'N' : 'R';
    } else {
        N->P2 = Level(b);
        N->P1 = N->P2 + (b - a) * d;
        N->Class = N->Refl > N->P1 ? 'V' : 'S';
    }
    if (N->P2 < floor) N->P2 = floor;
    if (N->P1 < floor) N->P1 = floor;

    if (!P) return N;

    if (N->Class == 'V') {
        const int32_t pk = PointOf(P->EventKm);
        if ((P->Class == 'R' || P->Class == 'V') && N->P1 > P->P2 && pk > c && P->EventKm > 0.005) {
            N->P1 = P->P2;
            N->P2 = P->P2 - (b - a) * d;
            const Extreme h = HighestBetween(Trace, pk, b);
            P->Refl = h.value;
            N->PeakKm = DistanceOf(h.index);
        }
        P->Splice = 0;
    } else {
        // The gap between the end of P and the start of N, as points at the spacing of N's start,
        // rounded (0 or negative): N's line is carried back over it at d dB per point.
        const double gapTime = TimeOf(N->L1 - P->L2);
        const int32_t gap = -SaturateI32(std::round(Trace->fxdParams->TimeToPoints(a, gapTime)));
        P->Splice = d * gap + (P->P2 - N->P1);
        if (P->Splice < 0 && P->Refl - N->P1 < 1.0) {
            P->Class = 'N';
            P->Refl = N->P1 > P->Refl - Polar ? P->P2 : P->P2 + P->Refl - N->P1 - Polar;
        }
        if (P->Splice < -0.5) {
            if (P->Class != 'V') P->Class = 'R';
            P->Splice = 0;
        }
        if (N->Refl < N->P2 + 0.75 && P->P2 < N->P1) N->Class = 'N';
    }
    return N;
}

double TAnalysisSession::ComputeSplices() {
    double last = 0;
    for (int32_t x = 0; x + 1 < Lines->count; ++x) last = ComputeSplice(x);
    return last;
}

double TAnalysisSession::ComputeSplice(int32_t x) {
    TAnalysisLine& q = *Lines->items[x];
    TAnalysisLine& r = *Lines->items[x + 1];
    const double s = r.L2 - r.L1;
    const double gap = r.L1 - q.L2;
    if (s < r.L1 - q.EventKm && std::fabs(q.Slope() - ExpectedSlope) < std::fabs(r.Slope() - ExpectedSlope)) {
        // r is too short to trust its own slope: lean its start on q's slope.
        float t = static_cast<float>(q.Slope());
        const double slope = t > 0 ? t : ExpectedSlope;
        const double lq = q.L2 - q.L1;
        if (s + lq > 0) r.P1 = ((slope * s + r.P2) * lq + r.P1 * s) / (s + lq);
    }
    q.Splice = q.P2 - (r.P1 + gap * r.Slope());
    return q.Splice;
}
