/*
 * Filters the points of a trace in place, in one of several ways chosen by a mode number.
 * ProcessTrace first saves or restores a copy of the points, then runs the chosen procedure, and
 * last records the filtered flag. Pulse and section smoothing share LinearData, a borrowed view of
 * linear values stored inside the trace. The weighted average instead uses the inherited weight
 * table, which it exchanges with the trace's parameter block. Section smoothing is entered
 * directly, outside the modes.
 */
#include "analysis/filter/sorfilter.h"

#include "analysis/filter/eventdetector.h"

#include "analysis/noise/noise.h"
#include "analysis/numerics/detect.h"
#include "analysis/numerics/saturate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The raw weights fall geometrically to 0.125 at the last tap and are divided by their sum, so a
// constant signal passes unchanged. For n = 3 they are 0.5, 0.25 and 0.125, which become about
// 0.571, 0.286 and 0.143.
void TFilter::SetSize(int n) {
    weights.clear();
    weights.shrink_to_fit();
    count = 0;
    // Negative sizes release too: there is no table of fewer than two taps.
    if (n < 2)
        return;
    weights.resize(static_cast<size_t>(n));
    const double a = std::log(0.125) / n;
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        weights[static_cast<size_t>(i)] = std::exp((i + 1) * a);
        s += weights[static_cast<size_t>(i)];
    }
    const double k = 1.0 / s;
    for (double& w : weights)
        w *= k;
    count = n;
}

// Both members are cleared first, so a trace without a suitable item leaves null and 0, not a view
// of the previous trace. The pointer goes straight into the item's bytes and must be linked again
// whenever these are replaced or freed.
void TSorFilter::LinkLinearData(TSorData* trace) {
    LinearData = nullptr;
    LinearCount = 0;
    if (!trace || !trace->embData || !trace->dataPts)
        return;
    const TEmbData1E* item = trace->embData->FindItem(TString("LINF"));
    const int32_t n = trace->dataPts->GetPointCount();
    // An item of that name may come from a file with any size: it serves only when it holds a value for
    // every point.
    if (!item || !item->GetBytes() || item->dataSize / 4 < n)
        return;
    LinearData = reinterpret_cast<float*>(item->GetBytes());
    LinearCount = n;
}

void TSorFilter::SetTrace(TSorData* trace) {
    if (!trace)
        return;
    Trace = trace;
    LinkLinearData(trace);
}

namespace {

constexpr int32_t kMaxTaps = 1024;
constexpr int kMaxPasses = 16;

bool Usable(const TSorData* t) {
    return t && t->dataPts && t->fxdParams && t->ozmParams && t->embData;
}

} // namespace

int TSorFilter::ProcessTrace(int mode) {
    if (!Usable(Trace))
        return -1;
    if (mode == -1)
        mode = Trace->ozmParams->IsFiltered() ? 1 : 0;
    // Must come before any procedure overwrites the points and before the flag changes below,
    // because it reads the flag's old value.
    KeepOriginalData(mode);

    int result = 0;
    switch (mode) {
    case 0:
        break;
    case 5:
        SmoothByPulse(Trace);
        break;
    case 6:
        SmoothByReference(Trace);
        break;
    case 7:
        if (!LinearData) {
            EstimateNoiseFloor(Trace);
            Trace->BuildLinearData();
            LinkLinearData(Trace);
        }
        {
            TEventDetector detector(Trace);
            // NoiseAmplitude and FirstEventPoint travel both ways, so values left by one run are
            // handed to the next.
            detector.NoiseAmplitude = NoiseAmplitude;
            detector.FirstEventPoint = FirstEventPoint;
            detector.LagCorrection = LagCorrection;
            EventCount = detector.Run(Events, WindowLengths);
            NoiseAmplitude = detector.NoiseAmplitude;
            FirstEventPoint = detector.FirstEventPoint;
        }
        result = EventCount;
        break;
    default:
        ApplyWeights(Trace);
        break;
    }
    Trace->ozmParams->SetFiltered(mode != 0);
    return result;
}

// While the flag is set, an existing copy is left alone, since the current points are already
// processed and would overwrite the original. Filtering twice therefore works on filtered points,
// yet mode 0 still returns to the saved copy.
void TSorFilter::KeepOriginalData(int mode) {
    if (!Usable(Trace))
        return;
    TSorData* t = Trace;
    if (mode > 0) {
        if (!t->unprocessedDataPts) {
            t->unprocessedDataPts = new TSorBlockDataPoints();
            t->unprocessedDataPts->Assign(*t->dataPts);
        } else if (!t->ozmParams->IsFiltered()) {
            t->unprocessedDataPts->Assign(*t->dataPts);
        }
    } else if (mode == 0) {
        if (t->unprocessedDataPts) {
            t->dataPts->Assign(*t->unprocessedDataPts);
            // Dropping the copy makes a second restore leave the points alone and lets the next
            // filter run take a fresh one.
            delete t->unprocessedDataPts;
            t->unprocessedDataPts = nullptr;
        }
    }
}

// Works in two passes: the first averages along the trace but follows jumps, the second smooths
// further only below a threshold tied to the noise floor. LinearData is linked to the trace passed
// in and stays so afterwards.
void TSorFilter::SmoothByPulse(TSorData* trace) {
    if (!trace)
        trace = Trace;
    if (!Usable(trace))
        return;
    LinkLinearData(trace);
    if (!LinearData)
        return;
    TSorBlockDataPoints* pts = trace->dataPts;
    const TSorBlockOZMParameters* oz = trace->ozmParams;
    const int32_t N = pts->GetPointCount();

    const float d = static_cast<float>(trace->fxdParams->GetPointSpacingKm());
    const float L = static_cast<float>(oz->GetFLevel());
    const float X = static_cast<float>(std::sqrt((trace->fxdParams->GetPulseWidthAt(0) + 0.1) * 5e-5));
    // Without a spacing or a filter level the time constants are meaningless: leave the points.
    if (!(d > 0.0f) || !(L > 0.0f))
        return;
    // A is the share of the old average kept per point. With a pulse width of 99.9, L = 1 and d =
    // 0.005, X is about 0.0707 and A about 0.35. At 0.05 or less the first pass is skipped, as it
    // would hardly mix neighbours.
    const float A =
        static_cast<float>(std::exp(-static_cast<double>(d) / (static_cast<double>(X) * L * 0.067)));
    const float B = 1.0f - A;

    std::vector<float> S;
    const bool stage1 = A > 0.05f;
    if (stage1 && N > 0) {
        S.assign(static_cast<size_t>(N), 0.0f);
        float D = 0.0f;
        float H = LinearData[0];
        bool jump = false;
        for (int32_t i = 1; i < N; ++i) {
            const float p = pts->GetPointF(i);
            // Near the running level, the level and linear averages advance side by side. A
            // difference of 0.1 or more switches to the linear average alone and derives the level
            // from it, which brings the two scales back together after a step.
            if (std::fabs(D - p) < 0.1f) {
                D = p * B + D * A;
                S[static_cast<size_t>(i)] = LinearData[i] * B + A * S[static_cast<size_t>(i) - 1];
                jump = false;
            } else {
                if (!jump) {
                    H = S[static_cast<size_t>(i) - 1];
                    jump = true;
                }
                H = LinearData[i] * B + H * A;
                S[static_cast<size_t>(i)] = H;
                D = oz->LinearToLevelF(H);
            }
            pts->SetPointF(i, D);
        }
    }

    const float Q = static_cast<float>(EstimateNoiseFloor(trace) + 2.5);
    const float G = 2.0f * A - 1.0f;
    const float R = 4.0f / (1.0f - G);
    const float G0 = G >= 0.0f ? G : 0.0f;
    const float M = static_cast<float>(std::exp(-static_cast<double>(d) / (L * (X * L) * 0.18)));
    bool run = false;
    float last = 0.0f;
    float P = 0.0f;
    for (int32_t i = 10; i < N; ++i) {
        float v = pts->GetPointF(i);
        const float x = stage1 ? S[static_cast<size_t>(i)] : LinearData[i];
        if (v >= Q) {
            run = false;
            continue;
        }
        // The first point below Q only seeds P, so the average from before a peak is not carried
        // past it.
        if (run) {
            float V = M;
            // The history's weight grows with depth below Q. With A = 0.75, G0 is 0.5 and R is 8,
            // so 2 below Q it is 0.25 M + 0.5, capped at M. At 4 below, the cap is reached, which
            // joins the constant M used deeper down without a step.
            if (last > Q - 4.0f) {
                V = (Q - last) / R * M + G0;
                if (V > M)
                    V = M;
            }
            P = (1.0f - V) * x + V * P;
            v = oz->LinearToLevelF(P);
            pts->SetPointF(i, v);
        } else {
            P = x;
        }
        run = true;
        last = v;
    }
}

void TSorFilter::SmoothByReference(TSorData* trace) {
    if (!trace)
        trace = Trace;
    if (!Usable(trace))
        return;
    const TEmbData1E* item = trace->embData->FindItem(TString("SOR"));
    const TSorData* ref = item ? item->GetSorData() : nullptr;
    if (!ref || !ref->dataPts)
        return;
    TSorBlockDataPoints* pts = trace->dataPts;
    const TSorBlockOZMParameters* oz = trace->ozmParams;
    const double f = 0.5;

    const double d = trace->fxdParams->GetPointSpacingKm();
    const double L = oz->GetFLevel();
    if (!(d > 0.0) || !(L > 0.0))
        return;
    // A pulse width of 1050 with d = 0.005 gives 22.5 before conversion, hence i0 = 11. Points up
    // to i0 stay as they are, and the one at i0 seeds the average.
    const int32_t k = SaturateI32(trace->fxdParams->GetPulseWidthAt(0) / d * 0.0001 + 1.5);
    const int32_t i0 = k / 2;
    const float r = static_cast<float>(oz->GetSnrReserve());

    float u = static_cast<float>(pts->GetPoint(i0));
    const float t = static_cast<float>(std::exp(-d / (f * 0.067 * L)));
    const int32_t N = pts->GetPointCount();
    for (int32_t i = i0 + 1; i < N; ++i) {
        const float m =
            static_cast<float>((ref->dataPts->GetPoint(i - 1) + ref->dataPts->GetPoint(i)) * 0.5) - r;
        double E;
        if (m > 12.0f) {
            E = 1.0 - TSorBlockOZMParameters::Pow10Fifth(m - 12.0f) * (1.0 - t);
            // With E at 0 the point passes unsmoothed and the history is dropped; a negative E
            // would push the result beyond the point itself.
            if (E < 0.0)
                E = 0.0;
        } else {
            E = t;
        }
        u = static_cast<float>((1.0 - E) * static_cast<float>(pts->GetPoint(i)) + E * u);
        pts->SetPoint(i, u);
    }
}

// Stored weights are integers in ten-thousandths: 5714 loads as 0.5714. They are not normalised
// again.
void TSorFilter::LoadWeights(TSorData* trace) {
    if (!trace)
        trace = Trace;
    if (!Usable(trace))
        return;
    const TSorBlockOZMParameters* oz = trace->ozmParams;
    SetSize(oz->TMC);
    // TMC counts the stored values; a table shorter than it leaves the missing weights at 0.
    for (int32_t i = 0; i < count && static_cast<size_t>(i) < oz->MC.size(); ++i)
        weights[static_cast<size_t>(i)] = oz->MC[static_cast<size_t>(i)] * 0.0001;
    for (int32_t i = static_cast<int32_t>(oz->MC.size()); i < count; ++i)
        weights[static_cast<size_t>(i)] = 0.0;
}

void TSorFilter::StoreWeights(TSorData* trace) {
    if (!trace)
        trace = Trace;
    if (!Usable(trace))
        return;
    TSorBlockOZMParameters* oz = trace->ozmParams;
    oz->SetMcCount(count);
    // Saturation limits a stored weight to 3.2767, and digits beyond the fourth decimal are lost.
    for (int32_t i = 0; i < count; ++i)
        oz->MC[static_cast<size_t>(i)] = SaturateI16(weights[static_cast<size_t>(i)] * 10000.0);
}

void TSorFilter::ApplyWeights(TSorData* trace) {
    if (!trace)
        trace = Trace;
    if (!Usable(trace))
        return;
    TSorBlockDataPoints* pts = trace->dataPts;
    const TSorBlockOZMParameters* oz = trace->ozmParams;
    // A stored table replaces weights set through SetSize. As this method ends by storing, a later
    // run on the same trace starts from the rounded values.
    if (oz->TMC != 0)
        LoadWeights(trace);
    // A stored table longer than any real filter, or a filter level beyond any real one, would only make
    // the pass run for minutes over a file's values: such a table is not used, such a level is capped.
    if (count > kMaxTaps)
        SetSize(0);
    if (count == 0)
        return;

    const int32_t N = pts->GetPointCount();
    std::vector<double> ring(static_cast<size_t>(count));
    const double passes = std::min(oz->GetFLevel(), static_cast<double>(kMaxPasses));
    // A fractional level rounds up: 2.5 gives three passes, each filtering the result of the one
    // before.
    for (int k = 0; k < passes; ++k) {
        const double first = oz->LogToLinear(pts->GetPoint(0), false);
        // Filling the ring with point 0 stands in for the samples before the start, so the first
        // outputs are not pulled towards zero.
        for (double& v : ring)
            v = first;
        for (int32_t e = 1; e < N; ++e) {
            // The value is saved before the point is overwritten, so within a pass the sum uses
            // only unfiltered input.
            ring[static_cast<size_t>(e % count)] = oz->LogToLinear(pts->GetPoint(e), false);
            double sum = 0.0;
            for (int32_t j = 0; j < count; ++j) {
                // Adding count keeps the slot non-negative: for count = 3, e = 1 and j = 2, -1
                // becomes slot 2, which still holds the starting value.
                const int32_t slot = ((e - j) % count + count) % count;
                sum += ring[static_cast<size_t>(slot)] * weights[static_cast<size_t>(j)];
            }
            pts->SetPoint(e, oz->LinearToLevel(sum));
        }
    }
    StoreWeights(trace);
}

int TSorFilter::SmoothSection(TSorData* trace, int first, int end, float slope) {
    if (!trace)
        trace = Trace;
    if (!Usable(trace))
        return 0;
    // Only a section starting within 0.1 of the trace's maximum level, or above it, is smoothed.
    if (trace->dataPts->GetPoint(first) < trace->levelMax - 0.1)
        return 0;
    float a = 0.0f, b = 0.0f;
    const int32_t ok = FitSectionDecay(trace, first, end, slope, a, b);
    if (ok == 0)
        return 0;
    int rangeEnd = end;
    // The fitted decay b is in points. With first = 100 and b = 20 the range stops at 250, where
    // the decay has fallen to about 0.0006.
    if (end - first > 7.5 * b)
        rangeEnd = SaturateI32(first + 7.5 * b);
    SmoothLinearRange(trace, a, b, first, rangeEnd);
    return ok;
}

// Reads the LinearData linked earlier without linking it to the trace argument, so both must
// belong to the same trace.
void TSorFilter::SmoothLinearRange(TSorData* trace, float blend, float decay, int first, int end) {
    if (!trace)
        trace = Trace;
    if (!Usable(trace) || !LinearData)
        return;
    const float e = static_cast<float>(std::exp(-1.0 / decay));
    // The range is clipped to the linear values there are.
    if (first < 0)
        first = 0;
    if (end > LinearCount)
        end = LinearCount;
    if (first >= LinearCount)
        return;
    float F = LinearData[first];
    for (int i = first + 1; i < end; ++i) {
        F = LinearData[i] * (1.0f - e) + F * e;
        // A blend of 0 keeps the raw value and 1 takes the running average. For values 10 then 20,
        // with e = 0.95 and blend 0.5, F is 10.5 and m is 15.25.
        const float m = (1.0f - blend) * LinearData[i] + F * blend;
        trace->dataPts->SetPoint(i, trace->ozmParams->LinearToLevelF(m));
    }
}
