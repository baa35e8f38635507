// The mode-7 pass: one walk over the linear points that smooths the trace with an adaptive running mean
// and, on the same mean, follows rises and falls to collect event candidates.
#include "analysis/filter/sorfilter.h"

#include "analysis/noise/noise.h"
#include "analysis/numerics/detect.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/saturate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kKmPerTimeUnit = 2.997925e-5; // at group index 1
// The internal table: records 0 .. 99 from the edges, plus room for the end-of-trace records.
constexpr int kRecordCapacity = kFilterEventCapacity;
constexpr int kMaxEdges = 199;

int Strength(const TFilterEvent& r) {
    return std::max(r.PeakStrength, -r.DropStrength);
}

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

int TSorFilter::DetectEvents(TSorData* trace, TFilterEvent* events, int16_t* windowLengths) {
    if (!trace)
        trace = Trace;
    passTrace = trace;
    const int result = RunDetection(trace, events, windowLengths);
    passTrace = nullptr;
    return result;
}

int TSorFilter::RunDetection(TSorData* trace, TFilterEvent* events, int16_t* windowLengths) {
    // Setup.
    if (!trace || !trace->dataPts || !trace->fxdParams || !trace->ozmParams || !trace->embData)
        return -1;
    TSorBlockDataPoints* pts = trace->dataPts;
    TSorBlockFixedParameters* fx = trace->fxdParams;
    const TSorBlockOZMParameters* oz = trace->ozmParams;

    float F = static_cast<float>(fx->GetNoiseFloor());
    {
        const float diff = F - static_cast<float>(2.4 - oz->GetSnrDb());
        if (std::fabs(static_cast<double>(diff)) > 0.1) {
            EstimateNoiseFloor(trace);
            F = static_cast<float>(fx->GetNoiseFloor());
        }
    }
    const float Z = fx->DS.empty() ? 0.0f : static_cast<float>(fx->DS[0] * 0.0001);
    const int32_t N = pts->GetPointCount();
    // The linear copy must cover every point (the dispatcher builds it); a pass without it cannot run.
    if (LinearData && LinearCount < N)
        LinkLinearData(trace);
    if (N < 1 || static_cast<double>(Z) < 1e-6 || fx->GI <= 0 || !LinearData || LinearCount < N)
        return -1;
    const float a = static_cast<float>(ExpectedAttenuation(trace) * Z / (fx->GI * 1e-5) * kKmPerTimeUnit);
    const float u = static_cast<float>(EstimateRecoveryRate(trace));
    const int32_t d0 = SaturateI32(fx->TimeToPoint(0));
    const double kmToTime = 1.0 / (kKmPerTimeUnit / (fx->GI * 1e-5));

    float lo = 0.0f, hi = 0.0f;
    int W = 16;
    float prevLevel = -45.0f;
    float prevMean = 0.0f;
    int approx = 0;
    const bool givenStart = oz->IntFiber > d0 * static_cast<double>(Z) * 0.9 && d0 > 0;

    const float Pt = static_cast<float>(fx->GetPulseTimeAt(0));
    const int32_t m18 = Length(0.018 * kmToTime / Z);
    int k = fx->AO / (static_cast<double>(Z) + Pt) > 1.0 ? 2 : 0;
    const int32_t q = Length(2.5 / (u + 0.01) / Z + 0.5);
    const float T = u > 0.0f ? 1.5f / u : u;
    const int32_t w = Length((T + 16.0f) / Z) / 2 + 1;
    const int32_t v = Length((2.0f * T + 16.0f) / Z + 0.5f) / 3 + 1;
    const int32_t L = Length((3.0f * T + 500.0f) / Z + 0.5f) + 8;
    const int32_t Pi = Length((T + Pt) / Z + 0.5f);
    const int32_t P = Pi == 0 ? 1 : Pi;
    const int32_t P2 = Pi + 2;
    const int32_t sep = Pt > Z ? 2 : 1;
    const int32_t C0 = P2 + L;
    const int32_t B = w + P2 / 2;

    if (windowLengths) {
        windowLengths[0] = 1;
        for (int32_t i = std::max(0, N - L - 3); i < N; ++i)
            windowLengths[i] = 1;
    }

    int32_t c1 = (B > 0 && N / B > 400) ? N / 4 : N / 3;
    {
        const int32_t mw = std::max(w, 10);
        int32_t steps = ((c1 - C0) / mw) / std::max(B, 1) + 1;
        if (steps > 20) {
            steps = 20;
            c1 = std::max(C0 + 20 * mw, N / 10);
        }
        NoiseAmplitude = NoiseLevel(trace, C0, c1, steps, a);
    }
    const float A = NoiseAmplitude;

    const float S = oz->LogToLinearF(F, false);
    if (static_cast<double>(S) < 0.1)
        return -1;
    float R0 = Lin(c1);
    if (!(R0 > S))
        R0 = Lin(C0) / 3.0f;
    const float H5 = 5000.0f * S;

    std::array<TFilterEvent, kRecordCapacity> rec{};
    // Record -1 (and any index outside the table) reads as all zero; writes to it are lost.
    TFilterEvent scratch{};
    auto record = [&](int idx) -> TFilterEvent& {
        if (idx < 0 || idx >= kRecordCapacity) {
            scratch = TFilterEvent{};
            return scratch;
        }
        return rec[static_cast<size_t>(idx)];
    };

    float sum = k > 0 ? Lin(0) * 0.5f : 0.0f;
    float mean = sum;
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

    // Start point.
    int32_t y0;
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

    // One pass over the points.
    int32_t y = y0;
    for (; y <= N - 3; ++y) {
        if (windowLengths)
            windowLengths[y] = static_cast<int16_t>(n);

        if (due) {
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

        const bool inZone = z1 <= y && y <= z2;
        float d1 = Lin(y) - mean;
        float d2 = d1 > 0.0f ? Lin(y + 1) - mean : Lin(std::min(y + w, N - 1)) - mean;

        if (d1 < T3 && d2 < T4 && w < n && (P2 < 8 || (Lin(y + 2) - mean < T4 && Lin(y + 3) - mean < T4)))
            n = ShrinkWindow(y, n, d1 < T4 ? w : n / 2 + 1, sum);

        if (inZone && d1 > 0.0f && d2 < 0.2f * mean)
            d2 = Lin(z2 + 1) - mean;

        if (s == 2)
            s = 1;
        if (g > 0 && Lin(y) > Lin(x))
            x = y;

        TFilterEvent& prev = record(e / 2 - 1);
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

        const int32_t i3 = std::min(y + 2 * w, N - 1);
        const int32_t i4 = std::min(y + v, N - 1);
        const int32_t i5 = std::min(y + 2 * v, N - 1);
        const int32_t i6 = std::min(y + L, N - 1);

        TFilterEvent& cur = record(e / 2);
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

        if (s != 0) {
            // Edge registration.
            if (s * g < 0 && Lin(y) > 0.0f && e < kMaxEdges) {
                TFilterEvent& rc = record(e / 2);
                bool ended = false;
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
                    (y - l < sep || (Lin(y - 1) - Lin(y + 1) > 3.0f * (Lin(y) - Lin(y - 1)) && P2 > 5))) {
                    // A false rise: the fall before it did not end the event.
                    if (e > 0) {
                        --e;
                        g = -g;
                    }
                    z = 0;
                    ended = true;
                }
                bool counts = false;
                if (!ended) {
                    const bool rise = s >= 1;
                    if (!rise) {
                        const float X = static_cast<float>(0.5 * b + S + static_cast<double>(a) * Lin(y + 1));
                        rc.DropStrength = d1 < 0.0f ? DropStrength(y - 1, N - 3, P, w, X) : 0;
                        if (o > 0 && rc.DropStrength == 0)
                            s = 0;
                    } else {
                        if (n < P2 && d1 / S < 10.0f && y + n < N - 3)
                            d1 = (Lin(y) + Lin(y + n)) * 0.5f - mean;
                        const int32_t st = Lin(rc.Start - 1) > Lin(rc.Start) ? rc.Start : rc.Start - 1;
                        const int ps = PeakStrength(st, N - 3, P, q, v, T1 + S, f2);
                        if (y == 1 && ps < 1)
                            ++k;
                        rc.PeakStrength = d1 > 0.0f ? ps : 0;
                        if (ps < 0 && d1 > 0.0f) {
                            s = 1;
                            rc.PeakStrength = 0;
                        }
                    }
                    const int field = rise ? rc.PeakStrength : rc.DropStrength;
                    counts = field != 0 || std::abs(s) > 1 || (k > 0 && e < 2);
                    if (counts) {
                        if (!rise) {
                            z = 0;
                            l = y;
                        } else {
                            int64_t zz = int64_t{rc.PeakStrength} * std::min(v, P2) + y + P2 + w;
                            if (pts->GetPointF(rc.Start + P2 / 2 + 1) > -0.15f)
                                zz += int64_t{rc.PeakStrength} * L;
                            if ((e == 2 || (e > 2 && o > 0)) && rc.PeakStrength > 9 &&
                                Lin(rc.Start - w) < 10.0f * S)
                                ++o;
                            if (s == 2) {
                                int32_t j = y;
                                while (rc.Start < j && Lin(j - 1) <= Lin(j))
                                    --j;
                                approx = j;
                            }
                            if (e > 2)
                                zz += int64_t{record(e / 2 - 1).DropStrength} * P2;
                            z = Position(zz);
                        }
                        if (e > 1 && e % 2 == 1 && rc.FallStart - rc.Start < sep) {
                            // Too narrow to be an event: the fall is not counted.
                            rc.Start = rc.FallStart;
                            --e;
                        } else {
                            ++e;
                            if (e > 1 && s < 0 && d0 < y) {
                                TFilterEvent& rb = record(e / 2 - 1);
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
                                } else {
                                    rb.Peak = x;
                                    int64_t E0 = int64_t{std::max(y, rb.Start + P)} + int64_t{w} * str + L;
                                    if (str > 15)
                                        E0 += L < P ? int64_t{str - 15} * L : int64_t{str - 15} * P + L;
                                    const int32_t t1 = RefineEventEnd(trace, rb, Position(E0));
                                    r = rb.End;
                                    rb.Class = o > 0 ? 'G' : 'r';
                                    if (trace->levelMax - pts->GetPoint(rb.Peak) < 0.15) {
                                        rb.Class = 'R';
                                        rSum += str;
                                    }
                                    const int idx = e / 2 - 1;
                                    const TFilterEvent& before = record(idx - 1);
                                    if (std::abs(rb.DropStrength) < 4 && idx != 0 &&
                                        t1 - rb.FallStart >
                                            (pts->GetPointF(rb.Peak) - pts->GetPointF(t1)) * 3.0f * v &&
                                        rb.Start - before.FallStart < int64_t{before.PeakStrength} * v)
                                        e -= 2;
                                    if (rb.PeakStrength >= 9) {
                                        z1 = rb.Start + m18;
                                        z2 = std::min(Length(m18 * 1.07 + r), N - 4);
                                    }
                                }
                            }
                        }
                        g = s;
                    }
                }
            }
            // Window after an edge state.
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
        } else {
            // Window in the quiet state.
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

        // Level.
        if (n < 2) {
            mean = sum = Lin(y);
        } else {
            mean = sum / static_cast<float>(n);
            const float D = mean - prevMean;
            float level;
            if (20.0f * std::fabs(D) > prevMean || approx > 10 || Lin(y) == 0.0f || prevMean == 0.0f) {
                level = oz->LinearToLevelF(mean);
                approx = 0;
            } else {
                const float xr =
                    std::fabs(static_cast<double>(D)) > 2.0 ? (D + 0.27f) / prevMean : D / prevMean;
                level = prevLevel + 2.1714724f * xr * (1.0f - xr / 2.0f);
                ++approx;
            }
            prevLevel = level;
            prevMean = mean;
            pts->SetPointF(y, level);
        }

        // Band of the mean within which the target window stays.
        const float c = std::max(mean, 1.0f);
        if (c < lo || c > hi) {
            hi = 1.3f * c;
            lo = 0.75f * c;
            // New thresholds at the next point, but only once the noise window has been passed: before
            // it, those of the first point stand.
            due = y >= C0;
            float f = static_cast<float>(9.01 - std::log10(c / S) / std::log10(2.0));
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

    // Tail: the sliding mean of the final window runs on to the last point.
    for (int32_t p = std::max(y, y0); p < N; ++p) {
        sum = sum + Lin(p) - Lin(p - n);
        if (n >= 2)
            pts->SetPointF(p, oz->LinearToLevelF(sum * (1.0f / static_cast<float>(n))));
    }

    // End of the trace.
    int c = e / 2;
    // The data ends before the fibre does.
    if (fx->AR > 1.02 * fx->PointToTime(N) && record(c - 1).FallStart < N - L - 3 && Lin(N - 3) > S) {
        int j = 0, best = 0;
        for (int i = 0; i < c; ++i)
            if (Strength(rec[static_cast<size_t>(i)]) > best) {
                best = Strength(rec[static_cast<size_t>(i)]);
                j = i;
            }
        if (best < 20 && pts->GetPoint(record(j).Peak) + 0.1 < trace->levelMax) {
            record(c) = TFilterEvent{N - 3, N - 1, N - 3, N - 1, 0, 0, '0'};
            ++c;
        }
    }
    // A last event in the long-window tail.
    if (c > 0 && c < kRecordCapacity - 2 && record(c - 1).End + P2 < N - 3) {
        const TFilterEvent& last = record(c - 1);
        int32_t ew = Position(int64_t{last.End} + int64_t{Strength(last) - 1} * P2);
        const float before = pts->GetPointF(last.Start - 1);
        if (ew < N - 3 + 3 * P2 && windowLengths && pts->GetPointF(ew) > F &&
            (((before < pts->GetPointF(ew) + 3.0f || c == 1) && rSum < 10) ||
             (rSum == 0 && before < pts->GetPointF(ew) + 6.0f))) {
            ew = FindLateEvent(trace, ew, N - 3, P2, windowLengths, A);
            if (ew > 0 && ew < N) {
                const int32_t wl = windowLengths[ew];
                TFilterEvent& nr = record(c);
                nr = TFilterEvent{};
                nr.Start = ew;
                nr.FallStart = ew + P2 + wl / 2;
                nr.End = std::min(ew + P2 + wl, N - 3);
                float M = 0.0f;
                // The middle of a flat maximum is taken as the peak.
                nr.Peak = FindArrayMax(LinearData, ew, std::min(ew + wl + P2 / 4, N - 1), M, 0);
                const float ref =
                    Lin(ew) + 0.7f * static_cast<float>(static_cast<double>(A) * (5.0 / 11.0) * Lin(ew) + S);
                nr.Class = ref < M ? 'r' : 'E';
                ++c;
            }
        }
    }
    // The fibre end after the last record. Without any record the end is searched behind an empty
    // one, with the reference level of a single launch record.
    if (c < kRecordCapacity - 1) {
        const TFilterEvent last = record(c - 1);
        if (pts->GetPointF(last.End) > F && last.Class != 'E' && pts->GetPointF(last.End + P2 + L) > F) {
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
            const double kmPerTime = kKmPerTimeUnit / (fx->GI * 1e-5);
            const double dd = std::fabs(fx->PointToTime(ah) - fx->PointToTime(nr.End)) * kmPerTime;
            int32_t ai = ah - 3 * L - P2;
            ai = ai - ai / 100;
            ai = std::max(ai, last.FallStart);
            const float s1 = static_cast<float>(
                Lin(ai) - TSorBlockOZMParameters::Pow10Fifth(a * 0.8f * (vb - ai)) * Lin(vb));
            const float s2 = static_cast<float>(
                Lin(ah) - TSorBlockOZMParameters::Pow10Fifth(a * 0.8f * (nr.End - ah)) * Lin(nr.End));
            if (ah >= N - 4 ||
                (c == 1 && Strength(rec[0]) > 10 && dv >= 3.0 * dd * ExpectedAttenuation(trace) &&
                 std::fabs(s1) * (nr.End - ah) * 3.0f > std::fabs(s2) * (vb - ai))) {
                if (c > 0) {
                    record(c) = last;
                    record(c).Class = '0';
                    ++c;
                }
            } else if (int64_t{last.End} + int64_t{v} * (Strength(last) + 1) + P2 < ah) {
                nr.FallStart = ah;
                int32_t pk = ah;
                if (P2 < 11) {
                    while (pk > 0 && pk >= ah - L - P2 && Lin(pk - 1) > Lin(pk))
                        --pk;
                } else {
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
                }
                nr.Peak = pk;
                // The foot is walked down in steps of 0.01 dB, as for the end of an event.
                const int32_t f = FindEdgeFoot(trace, pk, pk - v - 2, 0.01);
                float fm = 0.0f;
                nr.Start = (f + FindLevelMin(trace, f - v - 2, f, fm)) / 2;
                const int32_t e3 = nr.End - nr.Start;
                const int32_t e4 = nr.Start - 3 * e3 - L;
                if (last.End < e4 && nr.End + L < N - 3 && nr.Start - e3 >= 0) {
                    const float M1 = MeanLevelF(trace, LinearData, nr.Start - e3, e3, 1);
                    const float M2 = MeanLevelF(trace, LinearData, e4, e3, 1);
                    const float M3 = MeanLevelF(trace, LinearData, nr.End + L, e3, 1);
                    if (4.0f * (M2 - M1) < M1 - M3 && (M3 < F || M1 - M3 > 3.0f)) {
                        nr.PeakStrength = nr.DropStrength = 0;
                        nr.Class = 'E';
                        record(c) = nr;
                        ++c;
                    }
                }
            }
        }
    }

    // Output: echoes trimmed, the stretch after strong events bridged.
    if (events && c > 0) {
        c = TrimEchoes(trace, c, rec.data(), events);
        BridgeDeadZones(trace, events, c);
        if (c == 1) {
            events[1] = events[0];
            events[1].Class = '0';
            c = 2;
        }
        FirstEventPoint = rec[0].Start;
    }
    return c;
}
