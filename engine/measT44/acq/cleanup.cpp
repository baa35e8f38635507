#include "common/base/truncwrap.h"
#include "common/trace/sordata.h"
#include "engine/measT44/acq/tracecleanup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

bool Usable(const TSorData* t) {
    return t && t->dataPts && t->ozmParams && t->fxdParams && !t->ozmParams->MM.empty();
}

inline float Point(const TSorData* t, int64_t i) { return t->dataPts->GetPointF(i); }

inline void SetPoint(TSorData* t, int64_t i, float level) {
    if (i >= 0 && i < t->dataPts->GetPointCount()) t->dataPts->SetPointF(static_cast<int32_t>(i), level);
}

inline int32_t ToInt32(double v) {
    return static_cast<int32_t>(std::clamp<int64_t>(TruncToInt64(v), INT32_MIN, INT32_MAX));
}

inline int32_t ClampInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Pulse width (ns) of the segment that holds time zero, and the point spacing of the first segment (km).
// False when the trace has no segment to take them from or a spacing that cannot divide.
bool PulseGeometry(const TSorData* t, double* pulseNs, double* spacingKm) {
    const TSorBlockFixedParameters* x = t->fxdParams;
    const int32_t k0 = ToInt32(x->TimeToPoint(0));
    const int32_t s = x->GetPulseIndex(k0);
    if (s < 0 || static_cast<size_t>(s) >= x->PWU.size()) return false;
    *pulseNs = x->PWU[static_cast<size_t>(s)];
    *spacingKm = x->GetPointSpacingKm();
    return std::isfinite(*spacingKm) && *spacingKm > 0;
}

} // namespace

void RemovePeriodicPattern(TSorData* trace) {
    if (!Usable(trace)) return;
    const TSorBlockOZMParameters* o = trace->ozmParams;
    double pulseNs = 0;
    double spacingKm = 0;
    if (!PulseGeometry(trace, &pulseNs, &spacingKm)) return;

    const int32_t period = o->MM[0].SER;
    const int32_t halfPulse = ToInt32(pulseNs / spacingKm * 1e-4 + 1.5) / 2;
    if (period < halfPulse || period < 4) return;

    const double t1 = o->GetSnrReserve() + 5.0;
    const double cut = -(static_cast<double>(static_cast<uint16_t>(o->dM)) + o->GainStepG()) * 0.001 - 1.0;
    const int64_t p = period;
    const int64_t start = (halfPulse / p + 1) * p; // the first multiple of the period beyond half a pulse
    const int64_t n = trace->dataPts->GetPointCount();

    // The quiet stretch ends a period before the last point (scanning back in periods) that stands out
    // of the noise.
    int64_t i = n - 3 * start;
    for (; i >= start; i -= p)
        if (Point(trace, i) > t1) break;
    const int64_t end = i - p;
    if (end <= start) return;

    // Mean deviation of each phase from its chunk's mean, over the chunks whose mean moved little from
    // the chunk before and whose deviations all stay within the tolerance.
    std::vector<double> pattern(static_cast<size_t>(p), 0.0);
    std::vector<float> chunk(static_cast<size_t>(p));
    const float invP = 1.0f / static_cast<float>(p);
    auto chunkMean = [&](int64_t k) {
        float sum = 0;
        for (int64_t j = 0; j < p; ++j) {
            chunk[static_cast<size_t>(j)] = Point(trace, k + j);
            sum += chunk[static_cast<size_t>(j)];
        }
        return invP * sum;
    };
    float previous = chunkMean(start);
    int64_t counted = 0;
    for (int64_t k = start + p; k < end; k += p) {
        const float m = chunkMean(k);
        const double d = std::fabs(static_cast<double>(previous - m));
        if (d < static_cast<double>(0.1f)) {
            float tol = static_cast<float>(2 * d);
            if (tol < 0.1f) tol = 0.1f;
            bool quiet = true;
            for (int64_t j = 0; j < p && quiet; ++j) quiet = std::fabs(chunk[static_cast<size_t>(j)] - m) <= tol;
            if (quiet) {
                for (int64_t j = 0; j < p; ++j) pattern[static_cast<size_t>(j)] += chunk[static_cast<size_t>(j)] - m;
                ++counted;
            }
        }
        previous = m;
    }
    if (counted <= 1) return;

    // Whole thousandths of a dB, whatever the scale factor of the points.
    std::vector<float> offset(static_cast<size_t>(p));
    for (int64_t j = 0; j < p; ++j)
        offset[static_cast<size_t>(j)] = static_cast<float>(
            std::floor(pattern[static_cast<size_t>(j)] / static_cast<double>(counted) * 1000.0 + 0.5) * 0.001);

    TEmbData1E* linear = trace->embData ? trace->embData->FindItem(TString("LINF")) : nullptr;
    uint8_t* linearBytes = linear ? linear->GetBytes() : nullptr;
    const int64_t linearCount = linearBytes ? linear->dataSize / 4 : 0;
    for (int64_t k = start; k < end; k += p) {
        for (int64_t j = 0; j < p; ++j) {
            const int64_t at = k + j;
            const float v = Point(trace, at);
            if (!(v < cut)) continue;
            const float x = v - offset[static_cast<size_t>(j)];
            SetPoint(trace, at, x);
            if (at < linearCount) {
                const float lin = o->LogToLinearF(x, false);
                std::memcpy(linearBytes + 4 * at, &lin, 4);
            }
        }
    }
}

void SmoothEventTails(TSorData* trace, int32_t count) {
    if (!Usable(trace) || count < 0) return;
    const TSorBlockOZMParameters* o = trace->ozmParams;
    double pulseNs = 0;
    double spacingKm = 0;
    if (!PulseGeometry(trace, &pulseNs, &spacingKm)) return;

    const float t2 = static_cast<float>(o->GetSnrReserve() + 3.0);
    const int64_t w1 = ToInt32(std::ceil((pulseNs + 5.0) / spacingKm * 1e-4)); // a pulse and 5 ns, in points
    const int32_t takt = static_cast<int8_t>(o->MM[0].TAKT);
    if (takt == 0) return;
    const int64_t d = o->MM[0].SER / takt;
    if (d <= 0) return;
    const int64_t m = d * count;
    const int64_t n = trace->dataPts->GetPointCount();

    int64_t last = ToInt32(static_cast<double>(n) * 0.95 - static_cast<double>(m) - static_cast<double>(w1));
    for (; last >= m; --last)
        if (Point(trace, last) > t2) break;
    const int64_t limit = last - w1 - m;
    if (limit <= 0) return;

    for (int64_t j = 0; j < limit;) {
        const float a = Point(trace, j);
        // Only the start of a rise of 4 dB within a pulse length that falls back to its start level
        // qualifies.
        if (a < t2 || Point(trace, j + w1) - a < 4.0f || a > Point(trace, j + 1) || a < Point(trace, j + w1 + m)) {
            ++j;
            continue;
        }
        int64_t top = j + 2 * w1;
        for (int64_t k = j; k < j + 2 * w1; ++k) {
            if (static_cast<double>(Point(trace, k + 1)) <= static_cast<double>(Point(trace, k)) + 0.02 &&
                Point(trace, k) > a + 4.0f) {
                top = k;
                break;
            }
        }
        const int64_t below = FindLevelBelow(trace, ClampInt32(top), Point(trace, top) - 4.0f);
        int32_t steepest = ClampInt32(top);
        float fall = 0;
        FindSteepestSteps(trace, ClampInt32(j), ClampInt32(below + d), &fall, &steepest);

        const int64_t from = j + m;
        const int64_t to = 2 * static_cast<int64_t>(steepest) - below + d + m;
        const float s1 = (Point(trace, from) + Point(trace, from + 1)) * 0.5f;
        const float s2 = (Point(trace, to) + Point(trace, to + 1)) * 0.5f;
        if (s1 > s2 + 0.6 || s2 > s1 + 0.4) return;
        const float floorLevel = static_cast<float>((static_cast<double>(s1) + s2) * 0.5 - 0.5);
        float lowest = 0;
        float highest = 0;
        FindMinimum(trace, ClampInt32(from), ClampInt32(to), &lowest);
        FindMaximum(trace, ClampInt32(from), ClampInt32(to), &highest);
        const float alpha = (highest - lowest > 0.8 || highest - s2 > 0.4 || s2 - lowest > 0.4) ? 0.6f : 0.4f;
        const float beta = static_cast<float>(alpha * 2.0 / 3.0);
        for (int64_t i = from; i < to; ++i) {
            float y = Point(trace, i - 1) * alpha + Point(trace, i) * (1 - alpha);
            if (y < floorLevel) y = floorLevel;
            SetPoint(trace, i, y);
        }
        for (int64_t i = to; i < to + 2 * d; ++i)
            SetPoint(trace, i, Point(trace, i - 1) * beta + Point(trace, i) * (1 - beta));
        // Onward behind the stretch; a stretch that ends before the peak it belongs to must not send the
        // scan back.
        j = std::max(to + 1, j + 1);
    }
}
