// The launch, the start of the backscatter and the walk along the trace to the fibre end.
#include "analysis/detect/sections.h"
#include "analysis/detect/stepsearch.h"
#include "analysis/numerics/detect.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/reflectance.h"
#include "analysis/search/search.h"
#include "analysis/search/search_detail.h"

#include <cmath>

using namespace search_detail;

namespace {

// The walk never closes more sections than a key-event table can hold many times over; a trace that
// would make it go on is cut short rather than searched without end.
constexpr int kMaxPasses = 4000;
// The launch recovery loop widens its window while the minimum keeps sitting on its last point.
constexpr int kMaxRecoverySteps = 1000;

double ZeroLevel(const TSorData* t) { return t->ozmParams ? t->ozmParams->GetZeroLevel() : 0.0; }

// A copy of `line` for the list, with the levels the walk has not measured yet taken from the trace
// at the section's ends and no splice; ValidateEvents and the splitting measure them properly later.
TAnalysisLine* CopyForList(const TSorData* t, const TAnalysisLine& line, bool keepP1) {
    auto* c = new TAnalysisLine(line);
    if (!keepP1) c->P1 = L(t, PointOfKm(t, line.L1));
    c->P2 = L(t, PointOfKm(t, line.L2));
    c->Splice = 0;
    return c;
}

} // namespace

namespace {

// The search for the backscatter after the launch (or after a strong reflection), phase by phase.
// Names: W the wide window (pulse and three recoveries), P the pulse, Z the zero level; B the acquisition
// offset in points; pk/bt the peak and bottom of the latest window, m/M its minimum and maximum; z where
// the leading edge crosses half its height; c the saturation length in pulses; w the level at the
// bottom of the dead zone; e1 where the tail has fallen below the tail threshold; K/J the end and extent
// of the recovery window, xK its maximum.
class LaunchSearch {
public:
    LaunchSearch(TAnalysisSession& s, int32_t a, int32_t n, double g, TAnalysisLine& out)
        : s(s), t(s.Trace), th(s.Thresholds), a(a), n(n), g(g), out(out) {}

    int32_t Run() {
        if (!t) return 0;
        Setup();
        FindLaunchPeak();
        if (a < W) FindHalfHeight();
        MeasureSaturation();
        FindDeadZoneBottom();
        CheckFlatWindow();
        if (FollowRecovery()) return n - 1;
        if (out.L1 < 0) FindSecondReflection();
        return FindBackscatterStart();
    }

private:
    TAnalysisSession& s;
    const TSorData* t;
    const TTH& th;
    const int32_t a, n;
    const double g;
    TAnalysisLine& out;

    int32_t W = 0, P = 0, B = 0;
    double Z = 0, noise = 0;
    // the latest min/max of the window scans
    double m = 0, M = 0;
    double m1 = 0, M1 = 0, m2 = 0, M2 = 0;
    int32_t k = 0, bt = 0, pk = 0, z = 0, c = 0, d = 0;
    double w = 0;
    int32_t e1 = 0;
    int64_t J = 0;
    int32_t K = 0, xK = 0;

    MinMaxResult Scan(int64_t first, int64_t last) {
        MinMaxResult r = MinMax(t, first, last);
        m = r.min;
        M = r.max;
        return r;
    }

    void Setup() {
        W = s.WidePoints;
        P = s.PulsePoints;
        Z = ZeroLevel(t);
        noise = s.NoiseLevel;
        const auto& fx = *t->fxdParams;
        // acquisition offset in points
        if (!fx.DS.empty() && fx.DS[0] != 0) B = SaturateI32(fx.AO / (fx.DS[0] * 1e-4));
        if (B < a) B = 0;
    }

    // the launch peak
    void FindLaunchPeak() {
        MinMaxResult r1 = Scan(a, int64_t{a} + W + B);
        m1 = r1.min;
        M1 = r1.max;
        k = r1.maxIndex;
        if (M1 <= Z + 5.0 && a == 0) {
            r1 = Scan(k, int64_t{k} + 2 * int64_t{W});
            m1 = r1.min;
            M1 = r1.max;
            k = r1.maxIndex;
        }
        const MinMaxResult r2 = Scan(k, int64_t{k} + W);
        m2 = r2.min;
        M2 = r2.max;
        bt = r2.minIndex;
        pk = r2.maxIndex;
        z = a;
    }

    // where the leading edge crosses half its height
    void FindHalfHeight() {
        const double h = (m2 + std::max(m1, Z)) * 0.5;
        z = FindLevelBelowBack(t, pk, static_cast<float>(h), 0);
        const double lz = L(t, z), lz1 = L(t, z + 1);
        const double v = lz1 != lz ? (h - lz) / (lz1 - lz) : 0.0;
        s.StartKm = KmOfTime(t, T(t, z) * (1 - v) + T(t, z + 1) * v);
        const MinMaxResult r2 = Scan(z, int64_t{z} + W);
        m2 = r2.min;
        M2 = r2.max;
        bt = r2.minIndex;
        pk = r2.maxIndex;
    }

    // saturation length in pulses
    void MeasureSaturation() {
        if (M2 > -0.5) {
            const int32_t e = FindLevelDrop(s, pk, static_cast<float>(M2 - 0.5), 1, 0.0f);
            c = P != 0 ? (e - pk) / P : 0;
        }
        if (a == 0) {
            s.FirstRefl = M2;
            s.FirstReflTime = T(t, pk);
        }
        out.L1 = -1.0;
        d = k;
    }

    // bottom of the dead zone, and a splice hidden in it
    void FindDeadZoneBottom() {
        if (c > 1) {
            w = m2;
            return;
        }
        MinMaxResult r3 = Scan(int64_t{pk} + 1, int64_t{pk} + W + 1);
        double m3 = r3.min, M3 = r3.max;
        int32_t rr = r3.minIndex;
        if (rr >= pk + W) {
            const int32_t q = pk + W;
            r3 = Scan(q, int64_t{q} + W);
            m3 = r3.min;
            M3 = r3.max;
            rr = r3.minIndex;
            const int32_t x = r3.maxIndex;
            pk = x < rr + W ? rr - W : q - 1;
            d = q;
        }
        int32_t f = (M3 < -1.0 && M3 - m3 < 3.0) ? 2 * (W - P) + W / 2 : W;
        if (a > 0) f += P / 2;
        if (int64_t{pk} + f < rr) {
            w = m3;
            return;
        }
        const int32_t e = SaturateI32(std::trunc(2.5 * f + pk + 1.0));
        const MinMaxResult r4 = Scan(int64_t{pk} + W, e);
        const double m4 = r4.min, M4 = r4.max;
        d = r4.minIndex;
        const int32_t x = r4.maxIndex;
        w = m4;
        if (int64_t{rr} + 1 < x && M4 - m4 > 0.5) {
            const int32_t tt = d < x ? d : rr;
            out.Refl = M4;
            out.L1 = D(t, tt - 1);
            out.L2 = out.EventKm = D(t, tt);
            out.Splice = 0.1;
            out.P1 = out.P2 = m4;
            out.PeakKm = D(t, x);
            out.Class = 'S';
            pk = x;
        }
    }

    // a flat window; a long saturation into the noise
    void CheckFlatWindow() {
        if (pk == bt) {
            const MinMaxResult r = Scan(int64_t{d} + W, int64_t{d} + 2 * int64_t{W} + 10);
            w = r.min;
            bt = r.minIndex;
            pk = r.maxIndex;
        }
        if (w < noise && c > 1) {
            const int32_t y =
                FindLevelBelowBack(t, Idx(int64_t{bt} + 2 * int64_t{P} * (c - 1)), static_cast<float>(noise), 0);
            const int32_t p = Scan(int64_t{y} + 1, int64_t{y} + W + 11).maxIndex;
            const MinMaxResult r = Scan(p, int64_t{p} + W + 10);
            w = r.min;
            bt = r.minIndex;
            pk = r.maxIndex;
        }
        if (w < noise) w = noise;
    }

    // The tail threshold, then the receiver's recovery followed until the window's minimum stops
    // sitting on its last point. True when the recovery runs past the search range.
    // A window with no peak over its bottom (a pad at the converter's lowest value before the front panel,
    // level with a floor written as that value) has no tail: the threshold would lie under the lowest value,
    // and the tail would be followed to the end of the data.
    bool FollowRecovery() {
        const double u = KmOfTime(t, T(t, bt - pk)) * s.ExpectedSlope;
        const double thTail = (M + w + u + s.Polar) * 0.5;
        e1 = M - w > s.Polar ? FindLevelDrop(s, pk + 1, static_cast<float>(thTail), 1, 0.0f) : pk + 1;

        xK = pk;
        for (int step = 0; step < kMaxRecoverySteps; ++step) {
            J = g > 0 ? static_cast<int64_t>(std::ceil(std::min((M - w + 0.5) / g, 1e9))) : 0;
            K = Idx(static_cast<int64_t>(std::trunc((e1 + J + 10) + 0.1 * P)));
            const double w0 = w;
            const MinMaxResult r = Scan(pk, K);
            w = std::max(r.min, noise);
            bt = r.minIndex;
            xK = r.maxIndex;
            if (!(bt == K - 1 && w0 - w >= g)) break;
        }
        if (e1 - pk >= 2) e1 = FindLevelDrop(s, pk, static_cast<float>(M - 0.1), 1, 0.0f);
        if (K >= n) return true;
        if (bt >= e1) e1 = bt == K - 1 ? K : FindLevelAboveBack(t, bt, static_cast<float>(w + 0.1)) + 1;
        if (L(t, e1) > L(t, e1 + 1)) ++e1;
        if (e1 < a + W) e1 = a + W;
        return false;
    }

    // a second reflection in the dead zone
    void FindSecondReflection() {
        const int32_t q0 = std::max(xK, bt);
        const MinMaxResult r6 = Scan(q0, int64_t{q0} + bt + J - z);
        const double M6 = r6.max;
        const int32_t i6 = r6.minIndex, x6 = r6.maxIndex;
        int32_t span = x6 - bt;
        int32_t third = span / 3;
        double U = M6 - w;
        if (!(int64_t{i6} - x6 >= P)) return;
        const double Y = EventHeightForReflectance(t, 0, th.THRef);
        int32_t N0 = FindLevelBelowBack(t, x6, static_cast<float>(U * 0.05 + th.THLoss + w), 0) - 1;
        if (bt < N0) {
            span = x6 - N0;
            third = span / 3;
            w = L(t, N0);
            U = M6 - w;
        } else {
            N0 = bt;
        }
        bool event = U > 0.5 * Y && U > th.THLoss;
        // The rise must bulge above the straight line from the bottom to the peak.
        if (event && M6 < -0.1 && third != 0 && span != 0)
            event = static_cast<double>(third) / span * U + w < L(t, N0 + third);
        if (!event) return;
        out.Refl = M6;
        e1 = i6;
        const MinMaxResult r7 = MinMax(t, pk, bt);
        const int32_t b7 = r7.minIndex, x7 = r7.maxIndex;
        const int32_t tt = FindLevelDrop(s, x7, static_cast<float>(L(t, b7) + th.THLoss), 1, 0.0f);
        out.L1 = D(t, std::min(tt, b7));
        out.L2 = out.EventKm = D(t, N0);
        out.P1 = out.P2 = w;
        out.Splice = 0;
        out.PeakKm = D(t, x6);
    }

    // start of the falling backscatter
    int32_t FindBackscatterStart() const {
        const int32_t q = P / 5;
        int32_t i = e1;
        for (;;) {
            const double li = L(t, i);
            if (li > L(t, i + 1)) {
                bool above = false;
                for (int32_t j = i + 2; j <= i + 1 + q && !above; ++j) above = L(t, j) > li;
                if (!above) {
                    const int32_t kk = i + q + 2;
                    if (li > L(t, kk)) {
                        double sa = 0, sb = 0;
                        for (int32_t j = 0; j <= q; ++j) {
                            sa += L(t, i + j);
                            sb += L(t, kk + j);
                        }
                        if (sa > sb) return i;
                    }
                }
            }
            ++i;
            if (i >= n - 2) return i;
        }
    }
};

} // namespace

int32_t FindFirstEvent(TAnalysisSession& s, int32_t a, int32_t n, double g, TAnalysisLine& out) {
    return LaunchSearch(s, a, n, g, out).Run();
}

namespace {

// The walk from the start of the backscatter to the fibre end, phase by phase. Names: P the pulse, E
// the event and W the wide window in points; Floor the noise level with its margin, Z the zero level;
// dt/ds the time and km of one point at the start, e0 the expected fall per point; m the averaging
// window, Lev the backscatter level reached, slope its fall per point, mb the level before the next
// stretch; per pass v the step window, thr the step threshold, l the step, st and es where its event
// starts and ends, amp its sign (negative: a rise), e the window of the end test, K where the walk goes
// on.
class EventWalk {
public:
    EventWalk(TAnalysisSession& s, TAnalysisLine& line, int32_t a)
        : s(s), t(s.Trace), th(s.Thresholds), line(line), a(a) {}

    double Run() {
        if (!t) return 0;
        Setup();
        if (!(M1 <= Floor || mb < Floor)) {
            Walk();
            if (fibreEnd) SettleFibreEnd();
        }
        Complete();
        return EndInTheNoise();
    }

private:
    TAnalysisSession& s;
    TSorData* t;
    const TTH& th;
    TAnalysisLine& line;
    const int32_t a;

    int32_t N = 0, P = 0, E = 0, W = 0;
    double noise = 0, THEnd = 0, Z = 0;
    float Floor = 0;
    int32_t l0 = 0;
    double dt = 0, ds = 0, e0 = 0;
    int32_t m = 0;
    float Lev = 0, M1 = 0, slope = 0;

    int32_t l = 0, st = 0, es = 0;
    float amp = 0;
    float thr = 0;
    bool sat = false;
    bool fibreEnd = false;
    float mb = 0;

    // the walk
    float sMin = 0;
    int32_t cur = 0;
    TAnalysisLine tmp;
    char cls = 0;
    double recoveryPerPoint = 0;
    // one pass
    int32_t v = 0, k = 0, nE = 0, e = 0, K = 0;
    float after = 0;

    void Setup() {
        N = s.PointCount;
        P = s.PulsePoints;
        E = s.EventPoints;
        W = s.WidePoints;
        noise = s.NoiseLevel;
        THEnd = th.THEnd;
        Floor = static_cast<float>(noise + th.NoiseMargin);
        Z = ZeroLevel(t);

        s.TrackLevel = static_cast<float>(noise + THEnd);
        l0 = FindLevelDrop(s, a, static_cast<float>(noise + THEnd), 1, 0.0f);
        dt = T(t, l0) - T(t, l0 - 1);
        ds = KmOfTime(t, dt);
        e0 = s.ExpectedSlope * ds;
        m = E;
        Lev = static_cast<float>(MeanLevel(t, a, m, 0));
        M1 = static_cast<float>(MeanLevel(t, a + m, m, 0));
        slope = m != 0 ? (Lev - M1) / static_cast<float>(m) : 0.0f;
        if (ds > 0) {
            const double perKm = slope / ds;
            if (perKm < 0.8 * s.ExpectedSlope || perKm > 1.5 * s.ExpectedSlope) slope = static_cast<float>(e0);
        } else {
            slope = static_cast<float>(e0);
        }
        line.L1 = D(t, a);

        l = l0;
        st = a;
        es = a;
        mb = static_cast<float>(MeanLevel(t, a - m, m, 0));
    }

    void Walk() {
        sMin = static_cast<float>(0.2 * ds);
        cur = a;
        recoveryPerPoint = s.RecoveryRate * dt;
        for (int pass = 0; pass < kMaxPasses; ++pass) {
            const int32_t passStart = cur;
            FindNextStep();
            if (!FindEventStart()) break;
            if (!EndTest()) break;
            MeasureEvent();
            if (int64_t{P} + (sat ? 2 : 1) * 2 * int64_t{m} < int64_t{es} - K) {
                LongDeadZone();
            } else if (!OrdinaryEvent()) {
                fibreEnd = true;
                break;
            }
            if (cur <= passStart) cur = passStart + 1;
            mb = static_cast<float>(MeanLevel(t, K - m, m, 0));
            if (!(mb >= Floor) || cur >= N) break;
        }
    }

    // The window and step threshold for the level reached, the coarse step, then the step refined
    // against the fitted section before it while it moves on.
    void FindNextStep() {
        v = s.AveragingWindow(mb - 0.5 * THEnd, 0.5 * THEnd, E, th.MaxWindow);
        m = v;
        thr = static_cast<float>(MeanNoise(mb - noise, v) + 0.05);
        l = FindStep(s, THEnd, thr, cur, N, v, P, W, slope, amp);
        if (int64_t{l} - a < 3 * int64_t{v}) l = FindStep(s, THEnd, thr, cur, N, v / 3 + 1, P, W, slope, amp);
        const int32_t l1 = l;
        for (int refine = 0; refine < kMaxPasses; ++refine) {
            const int32_t lp = l;
            const float D0 = static_cast<float>(MeanLevel(t, l - v, v, 1));
            if (D0 < Floor) break;
            const double sig = MeanNoise(D0 - Floor - P * slope, 4);
            const int32_t C = std::max(l1 - 2 * v, cur);
            double f2 = 0, s2 = 0;
            s.FitSection(C, l, f2, s2);
            if (v + cur < C) {
                double f3 = 0, s3 = 0;
                s.FitSection(C - v, l, f3, s3);
                if (s3 < s2 || f3 < f2) {
                    f2 = f3;
                    s2 = s3;
                }
            }
            slope = static_cast<float>(s2);
            thr = static_cast<float>(sig + f2);
            l = LocateStep(t, C, N, v, thr, static_cast<float>(THEnd), Floor, slope, amp);
            if (amp > 0) l = LocateStep(t, C, N, v, thr, thr, Floor, slope, amp);
            if (!(lp < l)) break;
        }
    }

    // Where the event starts, the level before it and the slope checked against the fall since the
    // start. False when the backscatter is gone.
    bool FindEventStart() {
        k = thr > 0.75f ? 2 * (E - P + 1) : E - P + 1;
        cur = std::max(cur, l - k);
        st = FindEdgeFoot(t, l, cur, thr);
        if (slope <= sMin) slope = sMin;
        const float Lnew = static_cast<float>(MeanLevel(t, st - m, m, 1) - (m / 2) * static_cast<double>(slope));
        s.TrackLevel = Lnew;
        const double span = D(t, l) - (a + E / 2) * ds;
        if (span != 0) {
            const double r = (Lev - Lnew) / span * ds;
            if (r < slope) slope = static_cast<float>(r);
            if (slope <= sMin) slope = sMin;
        }
        Lev = Lnew;
        nE = slope > 0 ? SaturateI32(THEnd / (10 * static_cast<double>(slope))) : 0;
        if (!(Lev - 0.05 < Floor)) return true;
        // The window was sized for independent points; where the noise moves neighbours together its mean
        // dips under the floor a pulse at a time. The backscatter is gone only when a window holding as
        // many independent levels is under it too.
        const double c = CorrelatedPoints(t, st - 4 * P, 4 * P);
        const int32_t mc = std::min(SaturateI32(m * c), std::max(st - a, m));
        if (mc <= m) return false;
        const double longer = MeanLevel(t, st - mc, mc, 1) - (mc / 2) * static_cast<double>(slope);
        return !(longer - 0.05 < Floor);
    }

    // Where the level has fallen by the end threshold; false when that is the event's start itself.
    bool EndTest() {
        e = s.AveragingWindow(Lev - THEnd, 0.5 * THEnd, m, th.MaxWindow);
        const int32_t qd = FindLevelDrop(s, l, static_cast<float>(Lev - THEnd), e, Floor);
        l = FindLevelDrop(s, qd, static_cast<float>(Lev - THEnd), 1, Floor);
        return l != st;
    }

    // The shape of the event, the level after it and its peak.
    void MeasureEvent() {
        es = FindLevelAboveBack(t, l, Lev);
        const int32_t j = FindLevelDrop(s, st + P / 2, Lev, 1, 0.0f);
        if (E < es - j && es - j < P + 2 * m) {
            const int32_t y = FindLevelBelowBack(t, es - P / 2, Lev, j);
            if (j < y) st = FindEdgeFoot(t, y, std::max(j, y - k), thr);
        }
        after = static_cast<float>(std::min(MeanLevel(t, l, e, 0), MeanLevel(t, l - m, m, 1)));
        K = FindLevelDrop(s, st + P, Lev, 1, 0.0f);
        s.SetLinePeak(st, e / 2 + K - st, line);
        sat = line.Refl >= -3.0;
    }

    // A strong reflection with a long dead zone closes a section; a weaker one is searched past.
    void LongDeadZone() {
        if (-amp > 3 * thr) {
            line.L2 = line.EventKm = D(t, st);
            s.Lines->Add(CopyForList(t, line, false));
            tmp = TAnalysisLine();
            K = FindFirstEvent(s, st, N, recoveryPerPoint, tmp);
            if (tmp.L1 >= 0) s.Lines->Add(new TAnalysisLine(tmp));
            cls = tmp.Class;
            line.L1 = D(t, K);
            cur = K;
            l = K;
        } else {
            // Not a reflection worth a section: search on behind it, so that the same step is not found
            // again.
            cur = std::max(K, cur + 1);
        }
    }

    // An ordinary event: two reflections closer than the dead zone, a dead zone after a reflection, or
    // a step the walk passes. False at the fibre end.
    bool OrdinaryEvent() {
        const double A = std::max<double>(after, Floor);
        const double H = line.Refl - A;
        int64_t f = 0;
        if (H > 15.0 && H > THEnd + 5.0) {
            f = int64_t{nE} + P;
            sat = true;
        } else if (sat) {
            f = int64_t{P} + nE;
        } else {
            f = dt > 0 ? 3 * int64_t{SaturateI32(H / dt * s.RecoveryTime * 2 / 3 + 1.0)} : 3;
        }
        const int32_t gRec = dt > 0 ? SaturateI32((line.Refl - Lev) / dt * s.RecoveryTime * 2 / 3 + 1.0) : 1;
        const int64_t cnt = f + gRec;
        if (!sat) SplitDoubleReflection();
        const int32_t X = (line.Refl - Lev > 2 * thr || cnt >= P) ? P / 2 : P / 10;
        // The dead zone of a saturated reflection is sized by the fibre's fall, and a steep loss kilometres
        // on (a splitter) can bring the level down by the end threshold within it. Where the trace is back on
        // backscatter a few pulses past the reflection's fall, not yet down by that threshold and clear of the
        // floor, the reflection is no end and the search goes on past it.
        bool backOnFibre = false;
        if (sat && int64_t{es} + 4 * int64_t{P} < l) {
            const double back = MeanLevel(t, es + 2 * P, P, 1);
            backOnFibre = Lev - back < THEnd && back > Floor + 3.0;
        }
        if (int64_t{P} + X + gRec + cnt < int64_t{l} - st || backOnFibre) {
            // dead zone after a reflection
            tmp = TAnalysisLine();
            K = FindFirstEvent(s, st, N, recoveryPerPoint, tmp);
            if (-amp > 3 * thr) {
                line.L2 = line.EventKm = D(t, st);
                line.P1 = L(t, a);
                s.Lines->Add(CopyForList(t, line, true));
                line.L1 = D(t, K);
            }
            cls = tmp.Class;
            cur = K;
            l = K;
            return true;
        }
        const float Pa = static_cast<float>(std::min(MeanLevel(t, l, e, 1), MeanLevel(t, l + e, e, 1)));
        if (Lev - Pa >= THEnd || Pa < Floor || sat) return false;
        cur = l;
        K = l;
        return true;
    }

    // two reflections closer than the dead zone
    void SplitDoubleReflection() {
        const int32_t dip = s.FindDipBetweenPeaks(st, es, E, m / 2);
        if (dip == 0) return;
        line.L2 = line.EventKm = D(t, st);
        s.Lines->Add(CopyForList(t, line, false));
        auto* dl = new TAnalysisLine();
        dl->L1 = D(t, dip - 1);
        dl->L2 = dl->EventKm = D(t, dip);
        dl->P1 = L(t, dip - 1);
        dl->P2 = L(t, dip);
        dl->Splice = 0;
        const MinMaxResult rd = MinMax(t, dip, int64_t{dip} + E + 1);
        dl->Refl = rd.max;
        dl->PeakKm = D(t, rd.maxIndex);
        dl->Class = cls;
        s.Lines->Add(dl);
        st = l;
        line.L1 = D(t, l);
    }

    // Where the fibre end starts: below a reflective end's rise, or at the start of a plain drop.
    void SettleFibreEnd() {
        if (amp < 0) {
            // a reflective end
            const double mid = (Lev + line.Refl) * 0.5;
            int32_t h = st;
            if (line.Refl - Lev > thr) h = FindLevelAboveForward(t, st, static_cast<float>(mid));
            if (mid - Lev > thr / 2) {
                l = FindLevelBelowBack(t, h, static_cast<float>(Lev + thr / 2), h - P);
                if (l <= h - P) {
                    l = h;
                    while (l > 0 && Lf(t, l - 1) < Lf(t, l)) --l;
                }
            } else {
                l = s.FindEdgeFootNear(h, st - 2, thr);
            }
            if (L(t, l + 1) <= Lev - (st - l - 1) * static_cast<double>(slope)) ++l;
            return;
        }
        // a plain drop
        l = s.FindEndStart(es, st - P, slope);
        if (!sat && Lev > noise) {
            const int32_t y = FindLevelBelowForward(t, es, static_cast<float>(Z));
            int32_t kd = es;
            MaxDropSlope(t, es, y, 1, kd);
            const auto& fx = *t->fxdParams;
            int32_t pw = 0;
            if (!fx.DS.empty() && fx.DS[0] != 0)
                pw = SaturateI32(std::ceil(fx.GetPulseWidthAt(0) / (fx.DS[0] * 1e-4) + 0.99));
            l = amp > 0 ? st : std::min(kd - pw, l);
        }
    }

    // The fibre-end line: a launch reflection's ghost taken for the end is undone, then the line's
    // levels, slope and splice, the end and its peak.
    void Complete() {
        line.P1 = L(t, a);
        line.L2 = line.EventKm = D(t, l);
        if (s.Lines->count > 0) {
            const double tol = (s.FirstRefl > -3.0 ? 5 : 3) * ds + 0.003;
            const TAnalysisLine B0 = *s.Lines->items[0];
            if (s.Lines->count == 1) {
                if (B0.Refl > -3.0 && B0.L2 < 30.0 && std::fabs(2 * B0.L2 - line.L2) < tol) {
                    line = B0;
                    s.Lines->Clear();
                }
            } else if (s.Lines->count == 2 && B0.L2 < 30.0) {
                const TAnalysisLine B1 = *s.Lines->items[1];
                auto takeLast = [&] {
                    if (s.Lines->count == 0) return;
                    line = *s.Lines->items[s.Lines->count - 1];
                    s.Lines->Delete(s.Lines->count - 1);
                };
                if (std::fabs(2 * B0.L2 - line.L2) < tol && B0.Refl > -3.0) takeLast();
                if (std::fabs(2 * B1.L2 - line.L2) < tol && B1.Refl > -3.0) takeLast();
                if (std::fabs(2 * B0.L2 - B1.L2) < tol && mb < Floor && B0.Refl > -5.0 &&
                    B0.Refl > B1.Refl - 0.02 && s.Lines->count > 0) {
                    line = *s.Lines->items[0];
                    s.Lines->Clear();
                }
            }
            const double c = KmPerTime(t);
            if (c > 0) l = SaturateI32(t->fxdParams->TimeToPoint(line.EventKm / c));
        }
        s.FitLineLevels(line);
        s.LastSlope = line.Slope();
        line.Splice = line.P2 - MeanLevel(t, N - m, m, 1);
        if (10 * s.LastSlope < s.SlopeLimit) {
            s.SlopeLimit = 10 * s.LastSlope;
            if (s.SlopeLimit < 1.0) s.SlopeLimit = 1.0;
        }
        s.LastEventKm = D(t, a);
        s.Lend = D(t, l);
        s.SetLinePeak(l, W, line);
        s.EndPeak = line.Refl;
    }

    // 0 when the level before the end stands above the noise; else the end is looked for beyond it.
    double EndInTheNoise() {
        const float Me = static_cast<float>(MeanLevel(t, l - m, m, 1));
        if (Me - noise > th.NoiseMargin) return 0;
        // The level before the end already lies in the noise: look for the end beyond it.
        int32_t b = FindLevelAboveForward(t, l, static_cast<float>(noise + 3.0));
        if (b >= N) return b;
        b = FindLevelBelowBack(t, b, static_cast<float>(noise), 0);
        s.Lend = D(t, b);
        s.EndPeak = MinMax(t, b, int64_t{b} + E + 1).max;
        s.TrackLevel = Me;
        if (b - l < m) {
            line.L2 = line.EventKm = s.Lend;
            line.Refl = s.EndPeak;
        }
        return Me;
    }
};

} // namespace

double SearchEvents(TAnalysisSession& s, TAnalysisLine& line, int32_t a) {
    return EventWalk(s, line, a).Run();
}
