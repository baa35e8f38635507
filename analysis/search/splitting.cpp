// Cutting the sections of the event search at the events it stepped over.
#include "analysis/detect/sections.h"
#include "analysis/detect/stepsearch.h"
#include "analysis/numerics/linefit.h"
#include "analysis/search/search.h"
#include "analysis/search/search_detail.h"

#include <cmath>

using namespace search_detail;

namespace {

// A table of key events counts them in 16 bits; no trace yields anywhere near this many sections, so a
// split beyond it only means a trace that keeps producing steps, and the rest stays whole.
constexpr int32_t kMaxLines = 4000;
constexpr int kMaxSearchPasses = 100000;

int32_t PointOfDistance(const TSorData* t, double km) {
    const double c = KmPerTime(t);
    return c > 0 ? SaturateI32(t->fxdParams->TimeToPoint(km / c)) : 0;
}

// A window count above 20 compressed as the averaging windows are.
int32_t Compressed(int32_t w) { return w > 20 ? (w - 20) / 2 + 20 : w; }

// Refits a section left whole. A section of one or two points (a splice in a dead zone) has no line to
// fit: the truncated times would extrapolate the neighbouring point's step far off the trace, so it
// keeps the levels the search gave it.
void RefitLine(const TAnalysisSession& s, TAnalysisLine& line) {
    if (PointOfKm(s.Trace, line.L2) - PointOfKm(s.Trace, line.L1) < 2) return;
    s.FitLineLevels(line);
}

} // namespace

void SplitLines(TAnalysisSession& s) {
    if (!s.Trace) return;
    char r = '_';
    int32_t i = 0;
    do {
        if (i >= s.Lines->count) break;
        TAnalysisLine* line = s.Lines->items[i];
        const TAnalysisLine before = *line;
        TAnalysisLine cut = *line;
        r = s.Lines->count < kMaxLines ? SplitLine(s, cut, *line) : '_';
        // A cut must leave the rest of the section shorter, or the same section would be cut forever.
        if (r != '_' && !(line->L1 > before.L1)) {
            *line = before;
            r = '_';
        }
        if (r == '_') RefitLine(s, *line);
        else s.Lines->Insert(new TAnalysisLine(cut), i);
        ++i;
    } while (r != '_' || i < s.Lines->count);
}

char SplitLine(TAnalysisSession& s, TAnalysisLine& cut, TAnalysisLine& line) {
    const TSorData* t = s.Trace;
    const TTH& th = s.Thresholds;
    const int32_t P = s.PulsePoints;
    const int32_t E = s.EventPoints;
    const int32_t f = PointOfDistance(t, line.L1);
    const int32_t last = PointOfDistance(t, line.EventKm);
    if (last - f < th.MinPin) return '_';

    int32_t idx = 0;
    float amp = 0;
    if (FindHiddenEvent(s, f, last, idx, amp) == 0 || std::isnan(amp)) {
        s.FitLineLevels(line);
        return '_';
    }
    const char code = amp < 0 ? 'N' : 'R';

    cut.L1 = line.L1;
    cut.L2 = cut.EventKm = D(t, idx);
    const MinMaxResult pk = MinMax(t, idx, int64_t{idx} + E + 3);
    cut.Refl = pk.max;
    cut.PeakKm = D(t, pk.maxIndex);
    cut.Splice = amp;
    s.FitLineLevels(cut);

    // Where the backscatter resumes after the new event: past the pulse (or the event for a visible
    // peak), then the points the receiver needs to recover from the peak.
    int64_t u = int64_t{idx} + (cut.Refl - (cut.P2 - cut.Splice) < 1.5 ? P : E) + (cut.Refl >= th.RefSat ? E : 0);
    const int32_t ui = Idx(u);
    const double rate = (T(t, ui + 1) - T(t, ui)) * s.RecoveryRate;
    const float rr = rate > 0 ? static_cast<float>(1.0 / rate) : 0.0f;
    float A = static_cast<float>(MeanLevel(t, Idx(u + SaturateI32(2 * rr * amp + 0.5)), E, 0));
    const int32_t d = SaturateI32(2 * static_cast<double>(rr) * (cut.Refl - A) + 0.5);
    u = Idx(u + d);

    int64_t k = 2;
    A = static_cast<float>(MeanLevel(t, Idx(u + 2 * int64_t{E}), E, 0));
    if (cut.Refl - A > 4.300000190734863) {
        k = static_cast<int64_t>(std::ceil((cut.Refl - A) * 0.4651162584386312));
        float sv = 2.15f;
        for (int guard = 0; guard < 1000; ++guard) {
            A = static_cast<float>(MeanLevel(t, Idx(u + k * E), E, 0));
            if (cut.P2 - A > 2 * sv) sv = 1.5f;
            const int64_t k2 = static_cast<int64_t>(std::ceil((cut.Refl - A) / sv));
            if (k >= k2) break;
            k = k2;
        }
    }

    const double sl = cut.Slope();
    double limit = 0, margin = 0;
    if (cut.P2 - A > 5.0) {
        limit = sl * 1.4;
        margin = sl / 3;
    } else {
        limit = sl * 1.2;
        margin = sl * 0.5;
    }
    const int32_t b = FindBackscatterStart(s, Idx(u), E / 2 + 1, Idx(u + d + k * E), limit, margin);
    line.L1 = D(t, b);
    if (line.L1 > line.L2) line.L1 = D(t, idx + P);
    if (line.L1 > line.L2) line.L1 = D(t, idx + 1);
    return code;
}

int FindHiddenEvent(TAnalysisSession& s, int32_t first, int32_t last, int32_t& index, float& amp) {
    TSorData* t = s.Trace;
    const TTH& th = s.Thresholds;
    const int32_t P = s.PulsePoints;
    const int32_t E = s.EventPoints;
    const double noise = s.NoiseLevel;
    const float Floor = static_cast<float>(noise + th.NoiseMargin);

    const double dt = T(t, last) - T(t, last - 1);
    const double ds = KmOfTime(t, dt);
    const float O = s.RecoveryTime > 0 ? static_cast<float>(dt / s.RecoveryTime * 1.5 * 0.125) : 0.0f;

    const double A0 = MeanLevel(t, first, std::min(th.MaxWindow, E), 0);
    int32_t H = s.AveragingWindow(A0, 0.05, E / 2 + 4, th.MaxWindow);
    const float J = static_cast<float>(MeanLevel(t, E + first, H, 0));
    const double c0 = E + first + 0.5 * H;
    amp = 0;
    if (J < Floor) return 0;

    int32_t S = first;
    int32_t Sn = first;
    bool flag = true;
    float Lp = J;
    double s5 = 0;
    float U = 0, V = 0;
    for (int pass = 0; pass < kMaxSearchPasses; ++pass) {
        // level before the search point
        if (S - H >= first) Lp = MeanLevelF(t, nullptr, S - H, H, 0);
        const double cp = (S - H) + 0.5 * H;
        // windows for that level
        const int32_t w0 = Compressed(WindowForSnr(Lp - noise, 0.05));
        int32_t aj = std::min(std::max(w0, E / 2 + 4), th.MaxWindow);
        if (O > 0 && aj * O < 0.004f) aj = SaturateI32(0.004 / O);
        const int32_t Hn = std::min(std::max(w0, th.MinPin), th.MaxWindow);
        // a first short pass with the narrower window
        int32_t end = last;
        if (Hn < aj && flag) {
            end = first + 2 * aj;
            H = Hn;
        } else {
            flag = false;
            H = aj;
        }
        // thresholds
        const double tA = MeanNoise(Lp - Floor, H < 17 ? 4 : 16);
        const double tB = MeanNoise(Lp - Floor, 4);
        // the section's noise and slope before the search point
        const int32_t x = std::max(S - (H < E ? E + H : 2 * H), first);
        double fn = 0, slope = 0;
        s.FitSectionWindow(x, 2 * H, first, fn, slope);
        if (flag) {
            double fn2 = 0, slope2 = 0;
            s.FitSectionWindow(x - H, 2 * H, first - H, fn2, slope2);
            if (fn2 < fn) {
                fn = fn2;
                slope = slope2;
            }
        }
        s5 = slope;
        // a long section: the slope from the levels at its ends
        if (2 * H < x - first && cp != c0) slope = (J - Lp) / (cp - c0);
        if (slope < 0.16 * ds) slope = 0.16 * ds;
        U = static_cast<float>(tA + fn);
        V = static_cast<float>(tB + fn);
        if (last - x < 2 * P || flag) {
            U *= 2;
            V *= 2;
        }
        Sn = LocateStep(t, x, end, H, V, U, Floor, static_cast<float>(slope), amp);
        // a doubtful step is examined again around it
        if ((-amp > V && -amp < 2 * V) || amp > U) {
            const float V2 = amp < 0 ? 2 * V : V;
            float amp2 = 0;
            const int32_t S2 = LocateStep(t, Sn - H - 4, Sn + std::max(H, th.MinPin + E), H, V2,
                                          static_cast<float>(th.THEnd), Floor, static_cast<float>(slope), amp2);
            if ((-amp2 > amp && amp > 0) || (-amp2 > V2 && amp < 0)) {
                amp = amp2;
                Sn = S2;
            } else if (amp > 0 && Sn - H - 4 >= first) {
                const int32_t y = Sn - H - 4;
                float s2 = static_cast<float>(slope);
                if (x + H < y) {
                    const float local = (MeanLevelF(t, nullptr, x, H, 0) - MeanLevelF(t, nullptr, y, H, 0)) /
                                        static_cast<float>(y - x);
                    if (local < s2 && local > s.ExpectedSlope * ds) s2 = local;
                }
                Sn = LocateStep(t, y, end, H, V, U / 2, Floor, s2, amp);
            }
        }
        if (Sn >= end && flag) {
            flag = false;
            Sn = S + 1;
        }
        if (Sn <= S || flag) break;
        S = Sn;
    }

    int32_t idx = Sn;
    if (last - idx < E) return 0;
    if (amp < U / 2) {
        if (amp <= -V) {
            index = idx;
            return -1;
        }
        return 0;
    }
    idx = s.FindDropBelowStart(idx, idx + H);
    idx = s.FindEndStart(idx, Sn - H, s5);
    idx = s.FindEdgeFootNear(idx, Sn - H - 1, 2 * MeanNoise(L(t, idx) - Floor, 1));
    index = idx;
    return 1;
}
