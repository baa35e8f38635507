// The mode-7 pass: one walk over the linear points that smooths the trace with an adaptive running mean
// and, on the same mean, follows rises and falls to collect event candidates.
#include "analysis/filter/eventdetector.h"

#include "analysis/noise/noise.h"
#include "analysis/numerics/detect.h"
#include "analysis/numerics/keptbuffer.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/saturate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// The internal table: records 0 .. 99 from the edges, plus room for the end-of-trace records.
constexpr int kRecordCapacity = kFilterEventCapacity;
constexpr int kMaxEdges = 199;

// Derived lengths in points are kept well inside 32 bits, so that sums of a few of them with point
// indexes cannot overflow; no trace has lengths anywhere near this.
int32_t Length(double v) {
    return std::clamp(SaturateI32(v), -(1 << 26), 1 << 26);
}
// Positions computed from strengths and lengths are formed in 64 bits and kept within 32.
int32_t Position(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -(1 << 30), 1 << 30));
}

} // namespace

// The state of one pass, phase by phase. Names of the derived quantities (set once in Setup):
//   Z    point spacing, time units           Pt   pulse time of the first segment
//   F    noise floor, dB                     S    the noise floor in linear terms
//   a    expected attenuation per point, dB  u    receiver recovery rate; T = 1.5 / u its recovery time
//   A    noise amplitude of the noise window, relative to the level (NoiseAmplitude)
//   d0   point of time 0                     N    points
// Lengths in points:
//   m18  18 m of fibre                       q    the receiver's recovery by 2.5 dB
//   w    half a recovery and 16 time units   v    a third of two recoveries and 16 time units
//   L    three recoveries and 500 time units, and 8 points: how far an event's tail reaches
//   Pi   the pulse and one recovery (P: at least 1; P2: Pi + 2)
//   sep  shortest rise before a fall that still makes an event
//   C0   P2 + L: the noise window; thresholds are those of its end until the walk has passed it
//   B    w + P2 / 2: how far a rise's start is followed back
// Walk state: y the point, n/sum/mean the running window, W its target length; e the edges registered
// (record e / 2 is open, an odd e inside an event), s the state of the point (> 0 rising, 2 a slow rise,
// < 0 falling, 0 quiet), g the state of the last edge; x the highest point since the last rise, l the
// last fall; r the end of the last closed event, [z1, z2] the zone after a strong one, z the point
// until which a rise's tail is expected, o the count of ghost-marking strong events; T1..T4 the rise and
// fall thresholds (b the noise-dependent part), due when they are to be set again.
namespace {
KeptBuffer<std::vector<int32_t>> keptQuietWindows;
}

class TEventDetector::Pass {
public:
    Pass(TEventDetector& detector, int16_t* windowLengths)
        : det(detector), trace(detector.Trace), windowLengths(windowLengths) {}
    ~Pass() {
        const size_t room = quiet.capacity();
        keptQuietWindows.Keep(std::move(quiet), room);
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    int Run(TFilterEvent* events) {
        if (!Setup() || !MeasureNoise())
            return -1;
        FindStart();
        Walk();
        SmoothTail();
        TakeBackLag();
        c = e / 2;
        AddDataEndRecord();
        AddLateEvent();
        AddFibreEnd();
        return Output(events);
    }

private:
    TEventDetector& det;
    TSorData* trace;
    int16_t* windowLengths;
    TSorBlockDataPoints* pts = nullptr;
    TSorBlockFixedParameters* fx = nullptr;
    const TSorBlockOZMParameters* oz = nullptr;

    float F = 0, Z = 0, a = 0, u = 0, Pt = 0, T = 0, A = 0, S = 0, R0 = 0, H5 = 0;
    int32_t N = 0, d0 = 0;
    double kmToTime = 0;
    bool givenStart = false;
    int32_t m18 = 0, q = 0, w = 0, v = 0, L = 0, Pi = 0, P = 0, P2 = 0, sep = 0, C0 = 0, B = 0, c1 = 0;

    std::array<TFilterEvent, kRecordCapacity> rec{};
    TFilterEvent scratch{};

    float lo = 0.0f, hi = 0.0f;
    int W = 16;
    float prevLevel = -45.0f;
    float prevMean = 0.0f;
    int approx = 0;
    int k = 0;
    float sum = 0, mean = 0;
    int n = 1;
    int s = -1;
    int g = -1;
    int e = 0;
    int32_t z = 0;
    int o = 0;
    int32_t r = 0;
    int32_t z1 = 0, z2 = 0;
    int32_t x = 0;
    int32_t l = 0;
    int rSum = 0;
    int f2 = 0;
    bool due = true;
    float b = 0.0f, T1 = 0.0f, T2 = 0.0f, T3 = 0.0f, T4 = 0.0f;
    int32_t y0 = 0, y = 0;
    // of the current point
    bool inZone = false;
    float d1 = 0, d2 = 0;
    int32_t i3 = 0, i4 = 0, i5 = 0, i6 = 0;
    // records in the table after the walk
    int c = 0;
    // Per point, the window of the mean written there in the quiet state (0: another state); the memory the last
    // pass left, where it is free.
    std::vector<int32_t> quiet = keptQuietWindows.Take().first;

    // The detector's linear copy, held here so that the walk reads it without going through the detector.
    const float* lin = nullptr;
    int32_t linCount = 0;
    [[gnu::always_inline]] float Lin(int64_t i) const { return lin && i >= 0 && i < linCount ? lin[i] : 0.0f; }

    // Record -1 (and any index outside the table) reads as all zero; writes to it are lost.
    TFilterEvent& Record(int idx) {
        if (idx < 0 || idx >= kRecordCapacity) {
            scratch = TFilterEvent{};
            return scratch;
        }
        return rec[static_cast<size_t>(idx)];
    }

    // The noise floor, the spacing and the derived lengths; false when the pass cannot run.
    bool Setup() {
        if (!trace || !trace->dataPts || !trace->fxdParams || !trace->ozmParams || !trace->embData)
            return false;
        pts = trace->dataPts;
        fx = trace->fxdParams;
        oz = trace->ozmParams;

        F = static_cast<float>(fx->GetNoiseFloor());
        {
            const float diff = F - static_cast<float>(2.4 - oz->GetSnrDb());
            if (std::fabs(static_cast<double>(diff)) > 0.1) {
                EstimateNoiseFloor(trace);
                F = static_cast<float>(fx->GetNoiseFloor());
            }
        }
        Z = fx->DS.empty() ? 0.0f : static_cast<float>(fx->DS[0] * 0.0001);
        N = pts->GetPointCount();
        // The linear copy must cover every point; a pass without it cannot run.
        if (det.LinearData && det.LinearCount < N)
            det.LinkLinearData();
        if (N < 1 || static_cast<double>(Z) < 1e-6 || fx->GI <= 0 || !det.LinearData || det.LinearCount < N)
            return false;
        lin = det.LinearData;
        linCount = det.LinearCount;
        a = static_cast<float>(fx->TimeToKm(ExpectedAttenuation(trace) * Z));
        u = static_cast<float>(EstimateRecoveryRate(trace));
        d0 = SaturateI32(fx->TimeToPoint(0));
        kmToTime = fx->KmToTime(1.0);
        givenStart = oz->IntFiber > d0 * static_cast<double>(Z) * 0.9 && d0 > 0;

        Pt = static_cast<float>(fx->GetPulseTimeAt(0));
        m18 = Length(0.018 * kmToTime / Z);
        k = fx->AO / (static_cast<double>(Z) + Pt) > 1.0 ? 2 : 0;
        q = Length(2.5 / (u + 0.01) / Z + 0.5);
        T = u > 0.0f ? 1.5f / u : u;
        w = Length((T + 16.0f) / Z) / 2 + 1;
        v = Length((2.0f * T + 16.0f) / Z + 0.5f) / 3 + 1;
        L = Length((3.0f * T + 500.0f) / Z + 0.5f) + 8;
        Pi = Length((T + Pt) / Z + 0.5f);
        P = Pi == 0 ? 1 : Pi;
        P2 = Pi + 2;
        sep = Pt > Z ? 2 : 1;
        C0 = P2 + L;
        B = w + P2 / 2;

        if (windowLengths) {
            windowLengths[0] = 1;
            for (int32_t i = std::max(0, N - L - 3); i < N; ++i)
                windowLengths[i] = 1;
        }
        return true;
    }

    // The noise amplitude over the noise window and the linear levels the thresholds start from; false
    // with a noise floor at zero.
    bool MeasureNoise() {
        c1 = (B > 0 && N / B > 400) ? N / 4 : N / 3;
        {
            const int32_t mw = std::max(w, 10);
            int32_t steps = ((c1 - C0) / mw) / std::max(B, 1) + 1;
            if (steps > 20) {
                steps = 20;
                c1 = std::max(C0 + 20 * mw, N / 10);
            }
            det.NoiseAmplitude = NoiseLevel(trace, C0, c1, steps, a);
        }
        A = det.NoiseAmplitude;

        S = oz->LogToLinearF(F, false);
        if (static_cast<double>(S) < 0.1)
            return false;
        R0 = Lin(c1);
        if (!(R0 > S))
            R0 = Lin(C0) / 3.0f;
        H5 = 5000.0f * S;
        return true;
    }

    void FindStart() {
        sum = k > 0 ? Lin(0) * 0.5f : 0.0f;
        mean = sum;
        if (givenStart) {
            y0 = d0;
            k = 1;
        } else if (P + 1 < d0) {
            // The launch pulse just before time 0 is included.
            int32_t i = d0 - 1;
            while (i >= 0 && Lin(i) > 2.0f * S && Lin(i) > 0.25f * Lin(d0))
                --i;
            y0 = std::max(0, i + 1);
        } else {
            y0 = 1;
        }
    }

    // The per-point phases are inlined into the walk: as calls they cost about a tenth of the pass.
    void Walk() {
        quiet.assign(static_cast<size_t>(N), 0);
        for (y = y0; y <= N - 3; ++y) {
            if (windowLengths)
                windowLengths[y] = static_cast<int16_t>(n);
            if (due)
                SetThresholds();
            ReadPoint();
            ClassifyPoint();
            if (s != 0) {
                RegisterEdge();
                WindowAfterEdge();
            } else {
                QuietWindow();
            }
            UpdateLevel();
            if (s == 0 && n >= 2)
                quiet[static_cast<size_t>(y)] = n;
            UpdateBand();
        }
    }

    [[gnu::always_inline]] void SetThresholds() {
        const float X = y < C0 ? Lin(C0) : Lin(y);
        b = static_cast<float>(static_cast<double>(X) * A * (5.0 / 11.0));
        if (o > 0 && A < 0.1f)
            b = static_cast<float>(Lin(y) * 0.0454545454545);
        const float p = Lin(y);
        if (p != 0.0f && p + R0 > 1.0f)
            b = b - p * S / (p + R0);
        if (b < 0.0f)
            b = 0.0f;
        T1 = 0.5f * (b + S);
        T2 = w < v ? T1 * 4.0f : T1 * 3.0f;
        T3 = -0.7f * (b + S);
        T4 = 1.5f * T3;
        due = false;
    }

    // The point's rise over the mean now (d1) and just ahead (d2); a steep fall shrinks the window.
    [[gnu::always_inline]] void ReadPoint() {
        inZone = z1 <= y && y <= z2;
        d1 = Lin(y) - mean;
        d2 = d1 > 0.0f ? Lin(y + 1) - mean : Lin(std::min(y + w, N - 1)) - mean;

        if (d1 < T3 && d2 < T4 && w < n && (P2 < 8 || (Lin(y + 2) - mean < T4 && Lin(y + 3) - mean < T4)))
            n = det.ShrinkWindow(y, n, d1 < T4 ? w : n / 2 + 1, sum);

        if (inZone && d1 > 0.0f && d2 < 0.2f * mean)
            d2 = Lin(z2 + 1) - mean;

        if (s == 2)
            s = 1;
        if (g > 0 && Lin(y) > Lin(x))
            x = y;
    }

    // The state of the point: a rise, a slow rise, a fall or quiet.
    [[gnu::always_inline]] void ClassifyPoint() {
        {
            TFilterEvent& prev = Record(e / 2 - 1);
            if (y < r && g < 0 && (Lin(y) - Lin(y - 1) > 0.0f || d1 > 0.0f)) {
                const float h = Lin(y) - oz->LogToLinearF(pts->GetPointF(y), false);
                d1 = h + std::max(Lin(y) - Lin(y - 1), d1);
                d2 = std::max(d2, Lin(y + 1) - Lin(y - 1));
                if (Lin(y + 2) < Lin(y))
                    d1 *= 0.5f;
                if (d1 > T1 && 2.0f * h + d2 > 1.5f * T1) {
                    const int ps = Strength(prev);
                    if (ps < 10 || pts->GetPointF(y + P / 2) - pts->GetPointF(y - 1) > 0.05f * ps)
                        s = 2;
                }
            }

            if (e > 0 && s < 1 && d1 > T1 && (y - prev.End < L || y + prev.FallStart < 2 * prev.End)) {
                const float damp = 2.0f / static_cast<float>(rSum / 5 + 3);
                d1 *= damp;
                d2 *= damp;
                if (y < r)
                    d1 = d2 = 0.0f;
            }
        }

        i3 = std::min(y + 2 * w, N - 1);
        i4 = std::min(y + v, N - 1);
        i5 = std::min(y + 2 * v, N - 1);
        i6 = std::min(y + L, N - 1);

        TFilterEvent& cur = Record(e / 2);
        if (s != 2) {
            if ((d1 > 2.0f * T1 && d2 > 5.0f * T2) ||
                (d1 > T1 && d2 > T2 && Lin(i3) - mean > T2 && Lin(i4) - mean > T1) || (d1 > T2 && P <= 1)) {
                if (pts->GetPointF(y - P / 2) - P * a < pts->GetPointF(y + P / 2) || e == 0 || L < P)
                    s = 1;
            } else if (g > 0 && d2 < T4 &&
                       static_cast<float>(y - cur.Start) >= static_cast<float>(P / 2) + T4 * P * 0.5f / d2 &&
                       (d1 < T3 || (Lin(y) - Lin(x) < T3 && Lin(y) - Lin(cur.Start) > 1.5f * T4))) {
                if (s == 0 && Lin(y) < 1.5f * S && y - cur.Start < P - 1)
                    T4 = 2.0f * T4;
                if (y == f2) {
                    s = -1;
                } else {
                    auto outside = [&](int32_t i) {
                        const float dv = Lin(i) - mean;
                        return dv < T4 || dv > T2;
                    };
                    if (Lin(i4) - mean < T4 && outside(i3) && outside(i5) && outside(i6))
                        s = s < 0 ? s - 1 : -1;
                }
            } else {
                if (s < -1) {
                    cur.FallStart = y;
                    s = s * 2 / 3;
                } else {
                    s = 0;
                }
            }
        }

        if (g > 0 && cur.PeakStrength == 0 && d1 < 0.25f * T3 && r >= y && Lin(i4) - mean < 0.5f * T3 &&
            cur.Start + P2 < N - 3 && Lin(cur.Start + P2) - Lin(cur.Start) < 2.0f * T3)
            s = -2;

        // Leaving the zone after a strong event.
        if (z > 0 && o == 0 && z < y && !inZone) {
            if (e == 1) {
                s = -1;
                k = std::max(k, 1);
            } else {
                if (cur.PeakStrength > 0 && Lin(y) + Lin(cur.Start) < 3.0f * T2) {
                    s = -2;
                } else if (Lin(y) - Lin(cur.Start) < 3.0f * T2 && e > 0) {
                    --e;
                    g = -g;
                }
                z = 0;
            }
        }
    }

    // A change of direction opens or closes an edge of the record under way.
    void RegisterEdge() {
        if (!(s * g < 0 && Lin(y) > 0.0f && e < kMaxEdges))
            return;
        TFilterEvent& rc = Record(e / 2);
        if (g < 0) {
            rc.Start = y;
            x = y;
            if (y > 1 && Lin(y) - Lin(y - 1) > 0.0f && Lin(y - 1) > Lin(y - 2)) {
                for (int32_t j = 1; j <= B && y >= j + 3; ++j) {
                    const float p = Lin(y - j);
                    if (p > mean && p > 0.5f * T1 + Lin(y - j - 1) && p > Lin(y - j - 2) &&
                        (j + 1 < n || p > Lin(y - j - 3)))
                        --rc.Start;
                    else
                        break;
                }
            }
        }
        if (g > 0)
            rc.FallStart = y;
        if (s > 0 && s != 2) {
            int32_t pk = y;
            for (int32_t st = 0; st < P2 / 2 + 2 && pk < N - 1 && Lin(pk + 1) > Lin(pk); ++st)
                ++pk;
            rc.Peak = pk;
            d1 = Lin(pk) - mean;
        }
        if (e % 2 == 0 && Lin(y) >= Lin(y + 1) && y < r &&
            ((y - l < sep && !FallEnded()) || (Lin(y - 1) - Lin(y + 1) > 3.0f * (Lin(y) - Lin(y - 1)) && P2 > 5))) {
            // A false rise: the fall before it did not end the event.
            if (e > 0) {
                --e;
                g = -g;
            }
            z = 0;
            return;
        }
        const bool rise = s >= 1;
        MeasureEdge(rc, rise);
        const int field = rise ? rc.PeakStrength : rc.DropStrength;
        if (field != 0 || std::abs(s) > 1 || (k > 0 && e < 2))
            CountEdge(rc, rise);
    }

    // A rise just after the fall that closed an event undoes that fall where the trace climbs back by a
    // good part of it (a ripple on a reflection's top) or goes on falling after it. One that regains
    // little of a fall the trace then stays at is the noise on the backscatter the event fell to: undoing
    // that fall would leave the event open along the whole fibre, no fall of the backscatter closing it.
    bool FallEnded() {
        const float before = Lin(Record(e / 2 - 1).Peak), at = Lin(l);
        if (!(before > at) || Lin(y) - at > 0.25f * (before - at))
            return false;
        const int32_t ahead = std::min(P2, N - 1 - y);
        if (ahead < 1)
            return false;
        float m = 0.0f;
        for (int32_t i = 1; i <= ahead; ++i)
            m += Lin(y + i);
        return m / static_cast<float>(ahead) >= at + T3;
    }

    // The strength code of the edge.
    void MeasureEdge(TFilterEvent& rc, bool rise) {
        if (!rise) {
            const float X = static_cast<float>(0.5 * b + S + static_cast<double>(a) * Lin(y + 1));
            rc.DropStrength = d1 < 0.0f ? det.DropStrength(y - 1, N - 3, P, w, X) : 0;
            if (o > 0 && rc.DropStrength == 0)
                s = 0;
        } else {
            if (n < P2 && d1 / S < 10.0f && y + n < N - 3)
                d1 = (Lin(y) + Lin(y + n)) * 0.5f - mean;
            const int32_t st = Lin(rc.Start - 1) > Lin(rc.Start) ? rc.Start : rc.Start - 1;
            const int ps = det.PeakStrength(st, N - 3, P, q, v, T1 + S, f2);
            if (y == 1 && ps < 1)
                ++k;
            rc.PeakStrength = d1 > 0.0f ? ps : 0;
            if (ps < 0 && d1 > 0.0f) {
                s = 1;
                rc.PeakStrength = 0;
            }
        }
    }

    // An edge that counts: a rise sets how far its tail reaches, a fall closes the record.
    void CountEdge(TFilterEvent& rc, bool rise) {
        if (!rise) {
            z = 0;
            l = y;
        } else {
            int64_t zz = int64_t{rc.PeakStrength} * std::min(v, P2) + y + P2 + w;
            if (pts->GetPointF(rc.Start + P2 / 2 + 1) > -0.15f)
                zz += int64_t{rc.PeakStrength} * L;
            if ((e == 2 || (e > 2 && o > 0)) && rc.PeakStrength > 9 && Lin(rc.Start - w) < 10.0f * S)
                ++o;
            if (s == 2) {
                int32_t j = y;
                while (rc.Start < j && Lin(j - 1) <= Lin(j))
                    --j;
                approx = j;
            }
            if (e > 2)
                zz += int64_t{Record(e / 2 - 1).DropStrength} * P2;
            z = Position(zz);
            // A pulse within a raster step rises and tops out within one: the point after the rise already
            // falls, and the zone's end read there would undo every such reflection that a strong event's
            // fall before it drew the zone back onto. Where the top stands over the point before the rise by
            // what that end asks of the trace after it, the zone reaches past the pulse.
            if (z > 0 && Pt <= Z && Lin(rc.Peak) - Lin(rc.Start - 1) >= 3.0f * T2)
                z = std::max(z, Position(int64_t{y} + P2));
        }
        if (e > 1 && e % 2 == 1 && rc.FallStart - rc.Start < sep) {
            // Too narrow to be an event: the fall is not counted.
            rc.Start = rc.FallStart;
            --e;
        } else {
            ++e;
            if (e > 1 && s < 0 && d0 < y)
                CloseEvent();
        }
        g = s;
    }

    // The record whose fall was just counted: a weak one right after the launch is a splice or the
    // launch's own edge, any other gets its end, its class and, when strong, the zone after it.
    void CloseEvent() {
        TFilterEvent& rb = Record(e / 2 - 1);
        const int str = Strength(rb);
        if (o > 0 && std::abs(y - rb.Start) < P + L && rb.DropStrength < 0 &&
            trace->levelMax - pts->GetPoint(rb.Start + P2 / 3 + 1) > 0.1)
            o = 0;
        if (k > 0 && str <= 5) {
            if (k < 2) {
                rb.FallStart = rb.End = rb.Start + P2;
                rb.Class = 's';
            } else {
                rb.FallStart = rb.End = rb.Start + 1;
                rb.Class = 'I';
            }
            rb.DropStrength = 0;
            k = 0;
            return;
        }
        rb.Peak = x;
        int64_t E0 = int64_t{std::max(y, rb.Start + P)} + int64_t{w} * str + L;
        if (str > 15)
            E0 += L < P ? int64_t{str - 15} * L : int64_t{str - 15} * P + L;
        const int32_t t1 = det.RefineEventEnd(trace, rb, Position(E0));
        r = rb.End;
        rb.Class = o > 0 ? 'G' : 'r';
        if (trace->levelMax - pts->GetPoint(rb.Peak) < 0.15) {
            rb.Class = 'R';
            rSum += str;
        }
        const int idx = e / 2 - 1;
        const TFilterEvent& before = Record(idx - 1);
        if (std::abs(rb.DropStrength) < 4 && idx != 0 &&
            t1 - rb.FallStart > (pts->GetPointF(rb.Peak) - pts->GetPointF(t1)) * 3.0f * v &&
            rb.Start - before.FallStart < int64_t{before.PeakStrength} * v)
            e -= 2;
        if (rb.PeakStrength >= 9) {
            z1 = rb.Start + m18;
            z2 = std::min(Length(m18 * 1.07 + r), N - 4);
        }
    }

    // The window after an edge state: it keeps shrinking along a fall, else starts again.
    [[gnu::always_inline]] void WindowAfterEdge() {
        if (g < 0 && s < 0 && d1 > 2.5f * T3 && n >= 3) {
            sum = sum + Lin(y) - Lin(y - n) - Lin(y - n + 1);
            if (d1 < 1.5f * T3) {
                sum -= Lin(y - n + 2);
                n -= 2;
            } else {
                n -= 1;
            }
        } else {
            n = 1;
        }
    }

    // The window in the quiet state grows towards W or shrinks to it.
    [[gnu::always_inline]] void QuietWindow() {
        if (e % 2 == 1 || Lin(y) > H5) {
            n = 1;
        } else if (n < W) {
            if (d1 < 0.0f && d1 > T3 && d2 > T3 && Lin(y + 2) - Lin(y - n + 2) > T4) {
                sum += Lin(y);
                ++n;
            } else {
                sum = sum + Lin(y) - Lin(y - n);
            }
        } else if (n > W) {
            sum = sum + Lin(y) - Lin(y - n) - Lin(y - n + 1);
            --n;
        } else {
            sum = sum + Lin(y) - Lin(y - n);
        }
    }

    // The smoothed level of the point, by the logarithm or, for a small change, its series.
    [[gnu::always_inline]] void UpdateLevel() {
        if (n < 2) {
            mean = sum = Lin(y);
            return;
        }
        mean = sum / static_cast<float>(n);
        const float D = mean - prevMean;
        float level;
        if (20.0f * std::fabs(D) > prevMean || approx > 10 || Lin(y) == 0.0f || prevMean == 0.0f) {
            level = oz->LinearToLevelF(mean);
            approx = 0;
        } else {
            const float xr = std::fabs(static_cast<double>(D)) > 2.0 ? (D + 0.27f) / prevMean : D / prevMean;
            level = prevLevel + 2.1714724f * xr * (1.0f - xr / 2.0f);
            ++approx;
        }
        prevLevel = level;
        prevMean = mean;
        pts->SetPointF(y, level);
    }

    // Band of the mean within which the target window stays.
    [[gnu::always_inline]] void UpdateBand() {
        const float cm = std::max(mean, 1.0f);
        if (cm < lo || cm > hi) {
            hi = 1.3f * cm;
            lo = 0.75f * cm;
            // New thresholds at the next point, but only once the noise window has been passed: before
            // it, those of the first point stand.
            due = y >= C0;
            float f = static_cast<float>(9.01 - std::log10(cm / S) / std::log10(2.0));
            // A mean that broken linear values made NaN counts as strong signal.
            if (!(f > 0.0f))
                f = 0.0f;
            else if (f > 7.0f)
                f = 7.0f;
            const int j = static_cast<int>(f);
            W = 1 << j;
            if (f - static_cast<float>(j) > 0.5f)
                W = W * 3 / 2;
        } else {
            due = false;
        }
    }

    // The sliding mean of the final window runs on to the last point.
    void SmoothTail() {
        for (int32_t p = std::max(y, y0); p < N; ++p) {
            sum = sum + Lin(p) - Lin(p - n);
            if (n >= 2) {
                pts->SetPointF(p, oz->LinearToLevelF(sum * (1.0f / static_cast<float>(n))));
                quiet[static_cast<size_t>(p)] = n;
            }
        }
    }

    // A trailing mean of n points stands (n - 1) / 2 points behind: on a falling backscatter it reads
    // high, the more the longer its window, and the window grows as the backscatter weakens. The walk
    // needs the trailing means and they stay on the points; the levels the trace is measured on later
    // have the lag taken back. The mean written at a quiet point q is the level at the middle of its
    // window, x(q) = q - (n - 1) / 2: a quiet point p takes the level the means ahead of it give at p,
    // interpolated between the two whose middles stand on either side of it. An event's rise begins up
    // to a pulse before the walk leaves the quiet state, so no mean nearer than that to the next point
    // that is not quiet is read (the data's end is no event). Where the means that may be read end
    // before p, the level is carried on from the last of them along the fall the means behind it show,
    // over up to two windows, from means whose windows start a pulse clear of the stretch's start (an
    // event's tail). Without half a window of such means behind it, the point keeps its trailing mean.
    // LagCorrection gets the change from the trailing mean.
    void TakeBackLag() {
        float* out = det.LagCorrection;
        if (!out)
            return;
        std::fill(out, out + N, 0.0f);
        auto mid = [&](int32_t q) { return q - 0.5 * (quiet[static_cast<size_t>(q)] - 1); };
        // The first point of p's quiet stretch (from the point after one that is not quiet). Every point q the
        // search below asks `clear` of lies in that stretch, up to the point before it, which is not quiet
        // and so never clear: one start per p serves them all. Worked out as p walks down, once per stretch.
        int32_t from = N;
        auto clear = [&](int32_t q) {
            return quiet[static_cast<size_t>(q)] >= 2 && q - quiet[static_cast<size_t>(q)] + 1 >= int64_t{from} + P2;
        };
        // The first q from p on whose middle is not before p: mid(q) < p read in whole numbers is
        // quiet[q] > 2 (q - p) + 1, so q is the first from p on with h(q) = quiet[q] - 2 q <= 1 - 2 p. A stack
        // holds the points from p on that come first to such a bound: each under the h of every point
        // before it (h rising from its bottom to its top, the points falling); those at or under the
        // bound are its bottom `met` entries, and the bound only rises as p walks down. Every point is
        // pushed and popped once, where a search from each p would run over half a window of points. The
        // entries under the top one met are never read again (a pop down to it leaves p met): they go now
        // and then, so that the stack stays within a few windows of points.
        auto h = [&](int32_t i) { return int64_t{quiet[static_cast<size_t>(i)]} - 2 * int64_t{i}; };
        constexpr size_t kDropAt = 4096;
        std::vector<int32_t> stack;
        stack.reserve(2 * kDropAt);
        size_t met = 0;
        int32_t next = N; // the first point from p on that is not quiet
        for (int32_t p = N - 1; p >= 0; --p) {
            const int64_t hp = h(p);
            while (!stack.empty() && h(stack.back()) >= hp)
                stack.pop_back();
            met = std::min(met, stack.size());
            stack.push_back(p);
            for (const int64_t bound = 1 - 2 * int64_t{p}; met < stack.size() && h(stack[met]) <= bound;)
                ++met;
            if (met > kDropAt) {
                stack.erase(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(met - 1));
                met = 1;
            }
            const int32_t n0 = quiet[static_cast<size_t>(p)];
            if (n0 < 2)
                next = p;
            if (n0 < 3)
                continue;
            if (p < from)
                for (from = p; from > 0 && quiet[static_cast<size_t>(from) - 1] >= 2;)
                    --from;
            // no further than `last`
            const int32_t last = next < N ? std::max(next - 1 - P2, p) : N - 1;
            const int32_t q = met > 0 ? std::min(stack[met - 1], last) : last;
            double level = 0.0;
            if (mid(q) >= p) {
                const double x0 = mid(q - 1), x1 = mid(q);
                const double f = x1 > x0 ? (p - x0) / (x1 - x0) : 1.0;
                level = pts->GetPointF(q - 1) + f * (pts->GetPointF(q) - pts->GetPointF(q - 1));
            } else {
                const double x1 = mid(q), reach = 2.0 * quiet[static_cast<size_t>(q)];
                int32_t b = q;
                while (b > 0 && clear(b - 1) && mid(b - 1) > x1 - reach)
                    --b;
                const double x0 = mid(b);
                if (!clear(q) || x1 - x0 < 0.5 * quiet[static_cast<size_t>(q)])
                    continue;
                const double slope = (pts->GetPointF(q) - pts->GetPointF(b)) / (x1 - x0);
                level = pts->GetPointF(q) + slope * (p - x1);
            }
            out[p] = static_cast<float>(level - pts->GetPointF(p));
        }
    }

    // The data ends before the fibre does.
    void AddDataEndRecord() {
        if (!(fx->AR > 1.02 * fx->PointToTime(N) && Record(c - 1).FallStart < N - L - 3 && Lin(N - 3) > S))
            return;
        int j = 0, best = 0;
        for (int i = 0; i < c; ++i)
            if (Strength(rec[static_cast<size_t>(i)]) > best) {
                best = Strength(rec[static_cast<size_t>(i)]);
                j = i;
            }
        if (best < 20 && pts->GetPoint(Record(j).Peak) + 0.1 < trace->levelMax) {
            Record(c) = TFilterEvent{N - 3, N - 1, N - 3, N - 1, 0, 0, '0'};
            ++c;
        }
    }

    // Whether the last tenth of the data still falls as the fibre does, by a fall the scatter of its points
    // cannot make: backscatter that runs on to the last point, no floor a fibre's end falls to.
    bool BackscatterToTheDataEnd() const {
        const int32_t last = N - 3, first = static_cast<int32_t>(0.9 * N);
        const int32_t n = (last - first) / 4;
        if (n < 4 || !(a > 0))
            return false;
        double before = 0, after = 0, squares = 0;
        for (int32_t i = 0; i < n; ++i) {
            before += pts->GetPoint(first + i);
            after += pts->GetPoint(last - n + 1 + i);
        }
        for (int32_t i = first; i < last; ++i) {
            const double d = pts->GetPoint(i + 1) - pts->GetPoint(i) + a;
            squares += d * d;
        }
        const double fall = (before - after) / n, expected = static_cast<double>(a) * (last - n + 1 - first);
        // the scatter of the two means' difference, from that of neighbouring points
        const double scatter = std::sqrt(squares / (last - first) / n);
        return fall > expected * 2.0 / 3.0 && fall < expected * 1.5 && fall > 5.0 * scatter;
    }

    // A last event in the long-window tail.
    void AddLateEvent() {
        if (!(c > 0 && c < kRecordCapacity - 2 && Record(c - 1).End + P2 < N - 3))
            return;
        const TFilterEvent& last = Record(c - 1);
        int32_t ew = Position(int64_t{last.End} + int64_t{Strength(last) - 1} * P2);
        const float before = pts->GetPointF(last.Start - 1);
        if (!(ew < N - 3 + 3 * P2 && windowLengths && pts->GetPointF(ew) > F &&
              (((before < pts->GetPointF(ew) + 3.0f || c == 1) && rSum < 10) ||
               (rSum == 0 && before < pts->GetPointF(ew) + 6.0f))))
            return;
        ew = det.FindLateEvent(trace, ew, N - 3, P2, windowLengths, A);
        if (!(ew > 0 && ew < N))
            return;
        const int32_t wl = windowLengths[ew];
        TFilterEvent& nr = Record(c);
        nr = TFilterEvent{};
        nr.Start = ew;
        nr.FallStart = ew + P2 + wl / 2;
        nr.End = std::min(ew + P2 + wl, N - 3);
        float M = 0.0f;
        // The middle of a flat maximum is taken as the peak.
        nr.Peak = FindArrayMax(det.LinearData, ew, std::min(ew + wl + P2 / 4, N - 1), M, 0);
        const float ref = Lin(ew) + 0.7f * static_cast<float>(static_cast<double>(A) * (5.0 / 11.0) * Lin(ew) + S);
        nr.Class = ref < M ? 'r' : 'E';
        // the tail's "noise" is backscatter: the fibre goes on past the data, and ends nowhere in it
        if (nr.Class == 'E' && BackscatterToTheDataEnd())
            return;
        ++c;
    }

    // The fibre end after the last record. Without any record the end is searched behind an empty one,
    // with the reference level of a single launch record.
    void AddFibreEnd() {
        if (c >= kRecordCapacity - 1)
            return;
        const TFilterEvent last = Record(c - 1);
        if (!(pts->GetPointF(last.End) > F && last.Class != 'E' && pts->GetPointF(last.End + P2 + L) > F))
            return;
        TFilterEvent nr{};
        const float mc = c <= 1 ? F + 6.0f : pts->GetPointF(last.Start - 1);
        const float md = (3.0f * F + mc) * 0.25f;
        const int32_t me = FindLevelAboveBack(trace, N - 4, md);
        nr.End = me + 1;
        const int32_t vb = me - P2 - L;
        const float lvb = pts->GetPointF(vb);
        const float rl = lvb - mc > 1.0f ? lvb - 1.0f : (4.0f * lvb + md) * 0.2f;
        const int32_t ah = FindLevelAboveBack(trace, me, rl);
        const float dv = std::fabs(pts->GetPointF(nr.End) - rl);
        const double dd = std::fabs(fx->PointToTime(ah) - fx->PointToTime(nr.End)) * fx->KmPerTime();
        int32_t ai = ah - 3 * L - P2;
        ai = ai - ai / 100;
        ai = std::max(ai, last.FallStart);
        const float s1 =
            static_cast<float>(Lin(ai) - TSorBlockOZMParameters::Pow10Fifth(a * 0.8f * (vb - ai)) * Lin(vb));
        const float s2 = static_cast<float>(
            Lin(ah) - TSorBlockOZMParameters::Pow10Fifth(a * 0.8f * (nr.End - ah)) * Lin(nr.End));
        if (ah >= N - 4 ||
            (c == 1 && Strength(rec[0]) > 10 && dv >= 3.0 * dd * ExpectedAttenuation(trace) &&
             std::fabs(s1) * (nr.End - ah) * 3.0f > std::fabs(s2) * (vb - ai))) {
            // The level holds to the end of the data: the last record is the end.
            if (c > 0) {
                Record(c) = last;
                Record(c).Class = '0';
                ++c;
            }
            return;
        }
        // The fall must lie past the last record's reach: its end and a recovery by its strength; where the
        // pulse lies within a raster step, where its reflection's tail has come down to the backscatter and a
        // pulse (its end, counted in points, lies kilometres past such a tail).
        const int32_t reach = Pt <= Z ? TailBackOnTheBackscatter(last) + P2 : last.End;
        if (!(Pt <= Z ? reach < ah : int64_t{last.End} + int64_t{v} * (Strength(last) + 1) + P2 < ah))
            return;
        nr.FallStart = ah;
        nr.Peak = EndPeak(nr, ah);
        // The foot is walked down in steps of 0.01 dB, as for the end of an event.
        const int32_t f = FindEdgeFoot(trace, nr.Peak, nr.Peak - v - 2, 0.01);
        float fm = 0.0f;
        nr.Start = (f + FindLevelMin(trace, f - v - 2, f, fm)) / 2;
        const int32_t e3 = nr.End - nr.Start;
        const int32_t e4 = nr.Start - 3 * e3 - L;
        if (reach < e4 && nr.End + L < N - 3 && nr.Start - e3 >= 0) {
            const float M1 = MeanLevelF(trace, det.LinearData, nr.Start - e3, e3, 1);
            const float M2 = MeanLevelF(trace, det.LinearData, e4, e3, 1);
            const float M3 = MeanLevelF(trace, det.LinearData, nr.End + L, e3, 1);
            if (4.0f * (M2 - M1) < M1 - M3 && (M3 < F || M1 - M3 > 3.0f)) {
                nr.PeakStrength = nr.DropStrength = 0;
                nr.Class = 'E';
                Record(c) = nr;
                ++c;
            }
        }
    }

    // What a point may stand over the next on the backscatter before point `to`: the median fall from point to
    // point of the 16 and more before it, and three spreads of those falls (their median deviation). 0 where
    // too few points lie there.
    float FallBetweenPoints(int32_t to) const {
        const int32_t n = std::max(16, L + P2);
        if (to - n < 1)
            return 0.0f;
        std::vector<float> falls, off;
        falls.reserve(static_cast<size_t>(n));
        for (int32_t i = to - n; i < to; ++i)
            falls.push_back(Lin(i) - Lin(i + 1));
        auto median = [](std::vector<float>& x) {
            std::nth_element(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(x.size() / 2), x.end());
            return x[x.size() / 2];
        };
        const float typical = median(falls);
        for (const float f : falls)
            off.push_back(std::fabs(f - typical));
        const float spread = 1.4826f * median(off);
        return std::max(0.0f, typical + 3.0f * spread);
    }

    // Where the tail of a record's reflection has come down to the backscatter: the first point from its peak
    // that stands over the next by no more than the backscatter's own fall and its scatter; its end at most.
    int32_t TailBackOnTheBackscatter(const TFilterEvent& r) const {
        const float fall = FallBetweenPoints(r.Start - 1);
        int32_t k = std::max(r.Peak, r.FallStart);
        while (k < r.End && Lin(k) - Lin(k + 1) > fall)
            ++k;
        return k;
    }

    // The peak of the fibre end that starts to fall at ah.
    int32_t EndPeak(const TFilterEvent& nr, int32_t ah) const {
        int32_t pk = ah;
        if (P2 < 11) {
            // A pulse within a raster step falls off the backscatter within a point or two: the walk climbs
            // while each point stands over the next by more than the backscatter's own fall from point to
            // point and its scatter show (read on the stretch before the walk's reach). On clean backscatter
            // every point stands over the next by its fall alone, and the walk would climb the fibre for a
            // dozen steps.
            const float climb = Pt <= Z ? FallBetweenPoints(ah - L - P2) : 0.0f;
            while (pk > 0 && pk >= ah - L - P2 && Lin(pk - 1) - Lin(pk) > climb)
                --pk;
            return pk;
        }
        auto lv = [&](int32_t i) { return pts->GetPointF(i); };
        while (pk > 0) {
            if (lv(pk - 1) < lv(pk) && lv(pk - 2) < lv(pk))
                break;
            if (!(lv(pk - 2) - lv(pk) > 2.5f * a) && nr.End - P2 / 2 >= pk)
                break;
            --pk;
            if (pk < nr.End - P2)
                break;
        }
        if (lv(pk - 2) < lv(pk - 1) && lv(pk - 1) > lv(pk))
            --pk;
        return pk;
    }

    // Echoes trimmed, the stretch after strong events bridged.
    int Output(TFilterEvent* events) {
        if (events && c > 0) {
            c = det.TrimEchoes(trace, c, rec.data(), events);
            det.BridgeDeadZones(trace, events, c);
            if (c == 1) {
                events[1] = events[0];
                events[1].Class = '0';
                c = 2;
            }
            det.FirstEventPoint = rec[0].Start;
        }
        return c;
    }
};

TEventDetector::TEventDetector(TSorData* trace) : Trace(trace) {
    LinkLinearData();
}

void TEventDetector::LinkLinearData() {
    LinearData = Trace && Trace->embData && Trace->dataPts ? GetLinearPoints(Trace) : nullptr;
    LinearCount = LinearData ? Trace->dataPts->GetPointCount() : 0;
}

int TEventDetector::Run(TFilterEvent* events, int16_t* windowLengths) {
    return Pass(*this, windowLengths).Run(events);
}
