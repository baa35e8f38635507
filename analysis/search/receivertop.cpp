// A section laid on the receiver's top: the plateau of a launch or reflection that saturates the receiver.
#include "analysis/search/search.h"
#include "analysis/search/search_detail.h"
#include "analysis/numerics/linefit.h"
#include "common/sor/sorgenparams.h"

#include <algorithm>
#include <cmath>

using namespace search_detail;

namespace {

// How far under the trace's highest level a point still stands at the receiver's top: a clipped top is
// flat to the count, one the receiver compresses wanders by a tenth or two.
constexpr double kTopMarginDb = 0.3;
// What the trace must fall from the top to the fibre after it, and stand over the noise there, for the
// plateau and the fibre to be told apart.
constexpr double kClearDb = 3.0;
// Pulses of the trace after the fall that must lie on a fibre's line.
constexpr int kFibreParts = 3;

} // namespace

bool SectionOnTheReceiversTop(const TAnalysisSession& s, int32_t i) {
    const TSorData* t = s.Trace;
    const TOxArray<TAnalysisLine>& lines = *s.Lines;
    if (!t || !t->genParams || i < 0 || i + 1 >= lines.count) return false;
    const TAnalysisLine& sl = *lines.items[i];
    const TAnalysisLine& nl = *lines.items[i + 1];
    const int32_t pulse = PulseSpan(t);
    if (pulse <= 0) return false;
    // cheap first: the section's own line is flat and stands well over the next one
    if (!(sl.P2 - nl.P1 > kClearDb) || !(std::fabs(sl.P1 - sl.P2) <= kTopMarginDb)) return false;
    const int32_t N = Points(t), w = std::max(pulse, 8);
    const int32_t a = std::max(PointOfKm(t, sl.L1), 0), b = PointOfKm(t, sl.L2), c = PointOfKm(t, nl.L1);
    // the stretch after the fall judged: a few pulses, within the next section where that holds two
    int64_t e = int64_t{c} + kFibreParts * int64_t{w};
    const int32_t d = PointOfKm(t, nl.L2);
    if (d - c >= 2 * w) e = std::min<int64_t>(e, d);
    if (b < a || c <= b || e > N) return false;
    double top = L(t, 0);
    for (int32_t k = 1; k < N; ++k) top = std::max(top, L(t, k));
    for (int32_t k = a; k <= b; ++k)
        if (!(L(t, k) > top - kTopMarginDb)) return false;
    // the fibre after the fall: pulse-long means at its start, middle and end clear of the floor and of the
    // top, on a line no steeper than fibre falls (nor rising beyond their noise)
    const int32_t at[3] = {c, static_cast<int32_t>((c + e - w) / 2), static_cast<int32_t>(e - w)};
    double m[3] = {};
    for (int p = 0; p < 3; ++p) {
        m[p] = MeanLevel(t, at[p], w, 0);
        if (!(m[p] > s.NoiseLevel + kClearDb) || !(m[p] < top - kClearDb)) return false;
    }
    const double lowest = std::min({m[0], m[1], m[2]});
    const double km = D(t, at[2]) - D(t, at[0]);
    const double steepest = t->genParams->NW < 1000 ? 5.0 : 2.0; // dB/km, as a plausible section's
    const double margin = 0.1 + 3.0 * std::sqrt(2.0) * MeanNoise(lowest - s.NoiseLevel, 1);
    const double fall = m[0] - m[2];
    return fall > -margin && fall < steepest * km + margin;
}
