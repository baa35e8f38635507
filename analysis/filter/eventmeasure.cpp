// Measurement pieces of the mode-7 pass: the running sum when the window shrinks, the strength codes of
// drops and rises, the end of an event region, the late event in the smoothed tail, the bridging after
// strong events and the trimming of echo records.
#include "analysis/filter/eventdetector.h"

#include "analysis/noise/noise.h"
#include "analysis/numerics/detect.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/saturate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

float Level(const TSorData* t, int32_t i) {
    return t->dataPts->GetPointF(i);
}

double PointKm(const TSorData* t, int32_t i) {
    return t->fxdParams->VacuumTimeToKm(t->fxdParams->PointToTime(i));
}

// A strength code: about log2(1 + height / noise). No ratio of finite floats reaches 2^256, so codes are
// bounded by 256 (an infinite or NaN ratio from broken linear values included).
int Code(double ratio) {
    return std::clamp(SaturateI32(std::log2(ratio + 1.0)), 0, 256);
}

} // namespace

int TEventDetector::ShrinkWindow(int y, int n, int m, float& sum) const {
    if (2 * (n - m) < n) {
        for (int i = y - n; i < y - m; ++i)
            sum -= Lin(i);
    } else {
        sum = 0.0f;
        for (int i = y - m; i < y; ++i)
            sum += Lin(i);
    }
    return m;
}

int TEventDetector::DropStrength(int i, int end, int p, int w, float x) const {
    if (end - i <= 4)
        return 0;
    const bool narrow = p + w < 6;
    const float c = narrow ? Lin(i) : (Lin(i - 1) + Lin(i)) * 0.5f;
    float d;
    if (c < 4.0f * x) {
        const int32_t cnt = narrow ? 2 : 4;
        d = LinearData && i + 1 + cnt <= LinearCount ? ArrayMean(LinearData, i + 1, cnt) : 0.0f;
    } else {
        d = Lin(static_cast<int64_t>(i) + w + 1);
        if (w > 1)
            d = (d + Lin(static_cast<int64_t>(i) + w + 2)) * 0.5f;
    }
    const float h = c - d;
    if (!(h > x))
        return 0;
    return -std::clamp(SaturateI32(std::log10(static_cast<double>(h) / x + 1.0) / std::log10(2.0)), 0, 256);
}

int TEventDetector::PeakStrength(int i, int end, int p, int q, int v, float x, int& f2) const {
    const int end2 = end - 2;
    const int qq = q < 1 ? q + 1 : q;
    // Windows of ArrayMean are kept inside the linear values.
    auto mean = [&](int64_t first, int64_t cnt) -> float {
        if (!LinearData || cnt < 1)
            return 0.0f;
        if (first + cnt > LinearCount)
            cnt = LinearCount - first;
        if (cnt < 1 || first >= LinearCount)
            return 0.0f;
        return ArrayMean(LinearData, static_cast<int32_t>(first), static_cast<int32_t>(cnt));
    };
    auto arrayMax = [&](int32_t first, int32_t last, float& mx) -> int32_t {
        first = std::max(first, 0);
        last = std::min(last, LinearCount - 1);
        if (!LinearData || first > last) {
            mx = Lin(first);
            return first;
        }
        return FindArrayMax(LinearData, first, last, mx, 1);
    };

    float b0 = i < 1 ? Lin(i) : (Lin(i - 1) + Lin(i)) * 0.5f;
    const int t = p / 10;

    int j1 = i + t + qq + 1;
    float mx = 0.0f;
    int pk = arrayMax(i, j1, mx);
    if (Lin(j1 + 1) > Lin(j1)) {
        const int lim = i + t + qq + 1 + p / 3;
        do {
            ++j1;
            ++pk;
        } while (j1 < lim && Lin(j1 + 1) > Lin(j1));
    }

    int fl = 0;
    if (j1 == pk && p > 2) {
        while (pk < end2 && Lin(pk + 1) == Lin(j1))
            ++pk;
        fl = pk - j1;
    }

    const bool low = mx < 10.0f * x;
    if (b0 < 3.0f * x && i > 5) {
        const float m4 = mean(i - 4, 4);
        if (m4 < b0)
            b0 = m4;
    }

    int h1 = i;
    while (Lin(h1 + 1) < (mx + b0) * 0.5f && Lin(h1 + 1) > Lin(h1) && h1 < i + p && h1 < end2)
        ++h1;

    int ft = i;
    int climb = h1;
    if (low) {
        while (ft > 0 && Lin(ft - 1) < Lin(ft))
            --ft;
        climb = ft;
    }

    const int j = p + 2 * h1 - ft + 1;
    if (j + v >= end2)
        return -1;
    float a0 = (Lin(j) + Lin(j + 1)) * 0.5f;
    if (mx < 0.5f * x + a0 && low)
        return -1;

    float D;
    if (p < 8) {
        D = p < 1 ? 0.0f : mean(h1, p);
    } else {
        const int tt = p > 100 ? p / 20 : t;
        if (p > 20 && j + tt < end2) {
            mx = mean(pk - 1, tt);
            a0 = mean(j, tt);
            if (tt < 1) {
                b0 = 0.0f;
            } else if (h1 < tt) {
                b0 = mean(0, tt);
                const float a1 = mean(static_cast<int64_t>(j) + tt, tt);
                if (a1 < a0) {
                    const float atH1 = a0 + (a1 - a0) * static_cast<float>(h1 - j) / static_cast<float>(tt);
                    if (atH1 < b0)
                        b0 = atH1;
                }
            } else {
                b0 = mean(ft - tt, tt);
            }
        }
        D = p - 2 * tt < 1 ? 0.0f : mean(static_cast<int64_t>(h1) + tt, p - 2 * tt);
    }
    if (D < x)
        return -1;

    const float E = D - std::min(b0, (a0 + b0) * 0.5f);
    const float G = mx - b0;
    const float H = (G > 2.0f * E && E > x) ? G : std::min(G, E);
    const int code1 = H > x ? Code(static_cast<double>(H) / x) : -1;
    f2 = 0;
    if (b0 > a0 || p + j + v >= end2)
        return code1;

    int tp = climb;
    while (tp < p + h1 + qq && Lin(tp + 1) > Lin(tp))
        ++tp;
    int fe = tp;
    const int64_t feLimit = int64_t{tp} + int64_t{v} * code1 + p;
    while (Lin(fe + 1) <= Lin(fe) && fe < end2 && fe < feLimit)
        ++fe;

    if (p > 10 && fe < j) {
        float unused = 0.0f;
        int kk = arrayMax(j - p / 2, j, unused);
        if (Lin(kk - 1) <= Lin(kk))
            while (kk > fe && Lin(kk) > Lin(fe) + x && Lin(kk - 1) <= Lin(kk))
                --kk;
        if (kk - h1 - 1 > 1 && mean(h1 + 1, kk - h1 - 1) < b0)
            return -1;
        fe = kk;
    }

    float a1 = (Lin(fe + 1) + Lin(fe)) * 0.5f;
    if (a1 < 0.0f)
        a1 = 0.0f;
    const float ht = Lin(tp) - std::min(b0, a1);
    int code = ht > x ? Code(static_cast<double>(ht) / x) : -1;

    const TSorData* tr = Trace;
    if (fl > 0 && p > 0 && tr &&
        (Level(tr, tp) > tr->levelMax - 0.15 || (tr->ozmParams->ZERO == 0 && fl > 1)))
        code += (fl + p / 2) / p + 1;

    if (Lin(tp) - Lin(fe) >= x && fe - tp >= v + qq + 1 && fe - h1 > 1)
        f2 = fe;
    return code;
}

int TEventDetector::RefineEventEnd(TSorData* trace, TFilterEvent& rec, int limit) const {
    const int32_t N = trace->dataPts->GetPointCount();
    int32_t fs = rec.FallStart;
    float le = Level(trace, fs);
    const int str = Strength(rec);

    int32_t a = limit;
    if (str >= 15) {
        float ex = static_cast<float>(-0.01 * trace->ozmParams->begLevel -
                                      ExpectedAttenuation(trace) * PointKm(trace, fs));
        ex = std::max(ex, Level(trace, rec.Start - 1));
        while (Level(trace, a) > ex && a + 1 < N && a < 2 * int64_t{limit} - fs)
            ++a;
    }

    const int32_t f = FindEdgeFoot(trace, a, fs, 0.01);
    float mv = 0.0f;
    int32_t mxi = FindLevelMax(trace, fs, f, mv, 0);
    if (!(mv > Level(trace, rec.Peak)))
        mxi = f;
    float lv = 0.0f;
    int32_t mn = FindLevelMin(trace, fs, mxi, lv);
    bool flat = false;
    while (mn + 1 < N && Level(trace, mn + 1) == Level(trace, mn)) {
        ++mn;
        flat = true;
    }

    if ((lv < Level(trace, f) - 0.2f && str > 9) || flat) {
        fs = FindLevelMax(trace, mn + 1, mxi, le, 0);
        mn = FindLevelMin(trace, fs, mxi, lv);
    }

    const int32_t res = FindLevelBelowForward(trace, fs, (le + lv) * 0.5f);
    rec.End = std::max(mn, res);
    return res;
}

// The pass structure is ours: the threshold rises from just above the noise top until a point above it
// shows a step down of more than 1.5 dB (linear halving, a clear n-point deviation); the noise amplitude
// is not needed for that.
int TEventDetector::FindLateEvent(TSorData* trace, int start, int end, int p, const int16_t* windowLengths,
                              float /*amplitude*/) const {
    const int32_t N = trace->dataPts->GetPointCount();
    // Points outside the trace have no window length: nothing to search there.
    if (!windowLengths || start < 0 || start >= N)
        return -4;
    end = std::min(end, N - 1);
    auto wlAt = [&](int64_t i) -> int32_t {
        return i >= 0 && i < N ? std::max<int32_t>(windowLengths[i], 0) : 0;
    };
    const int32_t wl = wlAt(start);
    if (end - start < 3 * wl + 3 * p)
        return -4;

    const TSorBlockOZMParameters* oz = trace->ozmParams;

    // The tail is searched against its own noise top, which already carries the averaging gain of the
    // long windows (the floor lowered by 5 log10 of the window). Noise top of the last tenth, at least the
    // noise minimum mirrored about the zero level.
    const int32_t nf = static_cast<int32_t>(0.9 * end);
    float nt = 0.0f, nmin = 0.0f;
    FindLevelMax(trace, nf, end, nt, 0);
    FindLevelMin(trace, nf, end + 1, nmin);
    const float zero = oz->GetZeroLevelF();
    nt = std::max(nt, zero - oz->GetBelowZeroFactor() * (nmin - zero));

    const float h0 = Level(trace, start) - nt;
    if (h0 < 1.5f)
        return -1;
    bool plain = false;
    if (h0 > 3.0f) {
        const int linear = h0 < 7.5f ? 1 : 0;
        const int32_t n1 = p / 3 + wl / 4 + 1;
        const int32_t s2 = start + p + wlAt(static_cast<int64_t>(start) + p) + (end - start) / 200;
        const double drop = MeanLevel(trace, start, n1, linear) - MeanLevel(trace, s2, n1, linear);
        const double expected = ExpectedAttenuation(trace) * (PointKm(trace, s2) - PointKm(trace, start));
        plain = drop > expected * 2.0 / 3.0 && drop < expected * 1.5;
    }

    // Passes with a rising threshold: each takes the last point above it before the noise top and tests
    // for a step down there. The number of passes is bounded by the level range they can climb.
    float thr = nt + 0.75f;
    int32_t first = -1;
    for (int pass = 0; pass < 400; ++pass) {
        int32_t pt = FindLevelAboveBack(trace, end, thr);
        if (pt < start) {
            if (plain && first >= 0)
                return FindEdgeFoot(trace, first, start, 0.01);
            return -2;
        }
        if (pt < start + p)
            return -3;
        if (first < 0)
            first = pt;
        // The long window moved the edge late by about half its length; the best window of the pulse
        // size before it marks where the level still stands high.
        const int32_t wlp = wlAt(pt);
        int32_t cand = pt - wlp / 2;
        float best = 0.0f;
        const int32_t lo = std::max(start, cand - p - wlp);
        if (LinearData && cand > lo + p) {
            const int32_t k =
                FindMaxWindow(LinearData, lo, std::min(cand, LinearCount - 1), best, std::max(p, 1));
            if (k >= 0)
                cand = std::max(cand, k + 1 + p);
        }
        cand = std::clamp(cand, start + 1, end - 1);
        const int32_t span = std::max(p, 1);
        const float before = MeanLevelF(trace, LinearData, std::max(cand - span, 0), span, 2);
        const float after = MeanLevelF(trace, LinearData, cand + span, span, 2);
        const double dropDb =
            MeanLevel(trace, std::max(cand - span, 0), span, 0) - MeanLevel(trace, cand + span, span, 0);
        float mn = 0.0f, mx = 0.0f;
        int32_t mni = 0, mxi = 0;
        const float dev = MaxStepDeviation(trace, std::max(cand - 2 * span, 0),
                                           std::min(cand + 2 * span, end), span, mn, mni, mx, mxi, 0.0f);
        if (before > 2.0f * after + 0.3f && dev > 0.5f && dropDb > 1.5) {
            // cand is where the tail has come down; the event is where it starts to come down, up to a
            // pulse and a window earlier. Walk back to the last point still near the level before the fall
            // (a tenth of the drop below it), so that the event record does not sit behind its own fall.
            int32_t res = cand;
            const int32_t topAt = cand - 2 * span - wlp;
            if (topAt >= start) {
                const float top = static_cast<float>(MeanLevel(trace, topAt, span, 0));
                const int32_t k = FindLevelAboveBack(trace, cand, top - 0.1f * static_cast<float>(dropDb));
                if (k > topAt && k < cand)
                    res = k;
            }
            const int32_t wb = wlAt(static_cast<int64_t>(cand) - p);
            if (wb > 2 * p)
                res -= wb / 2;
            else if (wb > p)
                res -= wb / 4;
            res = std::max(res, start + 1);
            return FindEdgeFoot(trace, res, start, 0.01);
        }
        thr = std::max(thr + 0.3f, Level(trace, pt) + 0.3f);
    }
    return -3;
}

void TEventDetector::BridgeDeadZones(TSorData* trace, TFilterEvent* records, int count) const {
    if (!records || count < 2)
        return;
    const TSorBlockFixedParameters* fx = trace->fxdParams;
    // The length of 17.5 m in points of the first segment.
    const int64_t f =
        std::clamp<int64_t>(SaturateI32(fx->TimeToPoints(0, fx->KmToTime(0.0175))), 0, 1 << 30);
    const float F = static_cast<float>(fx->GetNoiseFloor());
    for (int idx = 0; idx + 1 < count; ++idx) {
        const TFilterEvent& rc = records[idx];
        if (!(records[idx + 1].Start - rc.FallStart > 2 * f && (rc.PeakStrength > 7 || rc.DropStrength < -7)))
            continue;
        const int32_t N = trace->dataPts->GetPointCount();
        const int64_t i = std::max<int64_t>(SaturateI32(0.9 * f + rc.Start), rc.End);
        // Points beyond the trace are not written (and read as -65.5).
        const int64_t e =
            std::min<int64_t>(f / 2 + 1 < rc.FallStart - rc.Start ? i + f / 2 + 1 : f + rc.FallStart, N);
        if (!(i < e))
            continue;
        const float u =
            (Level(trace, static_cast<int32_t>(i - 1)) + Level(trace, static_cast<int32_t>(i))) * 0.5f;
        const float w =
            (Level(trace, static_cast<int32_t>(e)) + Level(trace, static_cast<int32_t>(e + 1))) * 0.5f;
        if (w - F > 7.5f)
            continue;
        const float B = (u - w) / static_cast<float>(e - i + 1);
        const float weight = static_cast<float>(rc.PeakStrength - rc.DropStrength);
        int c = 1;
        for (int32_t kk = static_cast<int32_t>(i + 1); kk < e; ++kk, ++c) {
            const float D = u - c * B;
            const float E = Level(trace, kk);
            const float I = weight * std::fabs(D - E);
            // The raw coding rounds to the nearest count, so the level is stored as computed.
            trace->dataPts->SetPointF(kk, (I * D + E) / (I + 1.0f));
        }
    }
}

bool TEventDetector::DistinctEvents(TSorData* trace, const TFilterEvent& q, const TFilterEvent& r) const {
    if (Strength(r) > Strength(q) || Strength(r) == 0)
        return false;
    if (Lin(q.End) < Lin(r.Start - 1))
        return true;
    // A strong reflection ('R') hides a weaker echo behind it less; a level that falls across q does too.
    const bool falls = Lin(q.Start - 1) > Lin(q.End);
    const float f = q.Class == 'R' ? (falls ? 30.0f : 10.0f) : (falls ? 30.0f : 100.0f);
    const float e = std::max(Lin(q.End), Lin(q.Start - 1));
    const float F = static_cast<float>(trace->fxdParams->GetNoiseFloor());
    if (Level(trace, r.Start - 1) > F && e < (Lin(r.Start - 1) - Lin(r.End - 1)) * f)
        return false;
    return true;
}

// Kept count and first output record under the echo rules.
void TEventDetector::EchoRules(TSorData* trace, int count, const TFilterEvent* R, int& kept, int& first) const {
    kept = 0;
    first = 0;
    if (count <= 0)
        return;
    const TSorBlockFixedParameters* fx = trace->fxdParams;
    const double rate = EstimateRecoveryRate(trace);
    const double Z = fx->DS.empty() ? 0.0 : fx->DS[0] * 0.0001;
    // Without a recovery rate (or a time per point) the echo distances are unknown: nothing is trimmed.
    if (!(rate > 0.0) || !(Z > 0.0)) {
        kept = count;
        return;
    }
    const double Pt = fx->GetPulseTimeAt(0);
    const double Tr = 1.5 / rate / Z;
    const int32_t R1 = R[count - 1].Start;
    // Distances in points are bounded so that the sums and multiples below stay within 32 bits.
    auto span = [](double v) { return std::clamp(SaturateI32(v), -(1 << 28), 1 << 28); };
    const int32_t t = span(Tr + R1 / 8000.0 + 0.5);
    int32_t w = span(fx->TimeToPoint(0) + 0.5);
    int32_t S = t + span(100.0 / Z + 0.5) + 2;
    const int32_t Pp = span(Pt / Z + 0.5);
    const int32_t Q = span((0.8 / rate + Pt) / Z + 2.0);
    auto str = [&](int i) { return Strength(R[i]); };

    if (w == 0 && R[0].FallStart - R[0].Start < Pp && R[0].Class != 'I') {
        S += Pp - (R[0].FallStart - R[0].Start);
        w = (R[0].FallStart - R[0].Start) - Pp;
    }

    int N = count;
    if (N > 2 && R1 - R[N - 2].Start < Q + 2 * (str(N - 2) - str(N - 1)))
        --N;

    if (N >= 4) {
        // Echoes at three times a position, by start.
        for (int n = N - 2; n >= 2; --n) {
            const int rr = N - n;
            if (rr < 2)
                continue;
            const TFilterEvent& Lr = R[N - 1];
            if (std::abs(R1 + w / 2 - 3 * R[rr].Start / 2) <= 3 * S && Strength(Lr) < str(rr)) {
                for (int kk = 1; kk <= rr - 1; ++kk) {
                    if (std::abs(R1 + 2 * w - 3 * R[kk].Start) <= S + 3 * t &&
                        ((str(kk + 1) < str(kk) && str(kk + 2) < str(kk)) || R[kk].Class == 'R')) {
                        N = kk + 1;
                        break;
                    }
                }
            }
        }
        // The same by peak.
        if (N >= 4) {
            for (int m = N - 3; m >= 2; --m) {
                const int d = N - m;
                if (d <= 1)
                    continue;
                const TFilterEvent& Lr = R[N - 1];
                if (std::abs(Lr.Peak + w / 2 - 3 * R[d].Peak / 2) <= 3 * S && Strength(Lr) < str(d)) {
                    for (int kk = 1; kk <= d - 1; ++kk) {
                        if (std::abs(Lr.Peak + 2 * w - 3 * R[kk].Peak) <= S && str(kk + 1) < str(kk) &&
                            str(kk + 2) < str(kk)) {
                            N = kk + 1;
                            break;
                        }
                    }
                }
            }
        }
        // Echoes of a strong reflection combined with another event.
        if (N > 3 && R[N - 1].Start == R1) {
            const TFilterEvent& Lr = R[N - 1];
            int i = 0;
            for (int a = N - 2; a >= 1; --a)
                if (str(a) > 9 && str(a) > Strength(Lr)) {
                    i = a;
                    break;
                }
            for (int j = 1; j <= i - 1; ++j) {
                const bool near = std::abs(2 * R[i].Start + w - R[j].Start - R1) <= S ||
                                  std::abs(R[j].Start + R[i].Start - R1 - w) <= S ||
                                  std::abs(R[i].Peak + R[j].Peak - R1 - w) <= S;
                if (near && DistinctEvents(trace, R[j], Lr)) {
                    N = i + 1;
                    break;
                }
            }
        }
        // Echoes at twice a position.
        if (N > 2 && R[N - 1].Start == R1) {
            const TFilterEvent& Lr = R[N - 1];
            for (int qq = 1; qq <= N - 2; ++qq) {
                const bool near = std::abs(R1 + w - 2 * R[qq].Start + 1) <= S + 1 ||
                                  std::abs(Lr.Peak + w - 2 * R[qq].Peak + 1) <= S + 1;
                if (near && DistinctEvents(trace, R[qq], Lr)) {
                    N = qq + 1;
                    break;
                }
            }
        }
    }
    kept = N;

    // Records before time 0 are the launch.
    int s = 0;
    if (N >= 2 && R[0].FallStart <= w && R[1].Start <= w + Q / 2 + 1)
        s = 1;
    if (N >= 3 && s == 0) {
        if (R[0].FallStart <= w + 2 && R[1].Start <= w + 3)
            s = 1;
        else {
            first = 0;
            return;
        }
    }
    if (N >= 3 && s == 1 && R[1].FallStart <= w && R[2].Start <= w + Q / 2 + 1)
        s = 2;
    first = s;
}

int TEventDetector::TrimEchoes(TSorData* trace, int count, const TFilterEvent* records,
                           TFilterEvent* output) const {
    if (!trace || !records || count <= 0)
        return 0;
    // The first output record comes from the rules over all records; a second run over all but the
    // last only decides whether the last one is kept.
    int k = 0, s = 0;
    EchoRules(trace, count, records, k, s);
    int kept = k;
    const float F = static_cast<float>(trace->fxdParams->GetNoiseFloor());
    if (count - k >= 2 && Level(trace, records[count - 2].Start - 1) > F + 1.5) {
        int k2 = 0, s2 = 0;
        EchoRules(trace, count - 1, records, k2, s2);
        kept = k2 + 1 == count ? count : k;
    }
    const int n = std::max(kept - s, 0);
    if (output)
        for (int i = 0; i < n; ++i) {
            output[i] = records[s + i];
            output[i].Start -= 1;
        }
    return n;
}
