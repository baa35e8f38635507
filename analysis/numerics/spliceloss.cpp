#include "analysis/numerics/spliceloss.h"

#include "analysis/numerics/detect.h"
#include "common/trace/sordata.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A line spans at least this many pulses: over fewer, its points hold the light of too few pulses to give
// it a slope.
constexpr double kMinPulses = 4.0;
// A line whose slope is given only puts a level through its points: one pulse's light is one level, and
// how closely the points hold it is judged by their own scatter.
constexpr double kMinLevelPulses = 1.0;
// Independent levels a line rests on at the least. Its scatter and correlation are read from its own
// points, and from few levels they read low: its error is widened by (1 + (kFewLevels / levels)^2).
constexpr double kMinLevels = 10.0;
constexpr double kFewLevels = 12.0;
// Points scattering more than this about their line (dB) are noise, whatever their number.
constexpr double kNoiseScatter = 1.0;
// A line with this share of its points on the clipped floor lies on the floor.
constexpr double kFloorShare = 0.1;
// A trace clips its floor where at least this share of its points (and kFloorPoints) hold its lowest value.
constexpr double kClippedShare = 0.005;
constexpr int32_t kFloorPoints = 16;
// No fibre falls faster than this many times its typical attenuation; a faster fall, or a rise, clear of
// the line's own scatter by kClearOfScatter is an event's tail or the receiver's recovery.
constexpr double kFibreSteepest = 3.0;
constexpr double kClearOfScatter = 3.0;
// Neighbouring points about a line correlated less than this scatter each on its own.
constexpr double kIndependentCorrelation = 0.5;
// The residuals' means over this many equal stretches of a line show how closely its points hold their
// level, whatever their correlation (a long pulse, an instrument's smoothing).
constexpr int32_t kStretches = 16;

double Level(const TSorData& trace, int32_t k) {
    return trace.dataPts->GetPoint(k);
}

// The trace's lowest level where the instrument clipped its floor there, else nothing.
std::optional<double> ClippedFloor(const TSorData& trace, int32_t count) {
    double lowest = Level(trace, 0);
    for (int32_t k = 1; k < count; ++k)
        lowest = std::min(lowest, Level(trace, k));
    int32_t at = 0;
    for (int32_t k = 0; k < count; ++k)
        at += Level(trace, k) == lowest ? 1 : 0;
    if (at >= kFloorPoints && at >= kClippedShare * count)
        return lowest;
    return std::nullopt;
}

// Points per independent level of residuals r whose variance is `variance`: the variance of their means
// over kStretches equal stretches against that of single points (batch means), never under one point.
double PointsPerLevel(const std::vector<double>& r, double variance) {
    const size_t n = r.size(), m = n / kStretches;
    if (m < 2 || !(variance > 0))
        return 1.0;
    double squares = 0;
    for (int32_t k = 0; k < kStretches; ++k) {
        double sum = 0;
        for (size_t i = 0; i < m; ++i)
            sum += r[static_cast<size_t>(k) * m + i];
        squares += (sum / m) * (sum / m);
    }
    return std::max(1.0, static_cast<double>(m) * (squares / kStretches) / variance);
}

// Whether the points i..j about a line of given slope scatter each on its own (the receiver's noise, not a
// pulse's light shared by its neighbours): then even under a pulse they hold kMinLevels levels of their
// own, as where little fibre is left between two events at a short pulse.
bool IndependentPoints(const TSorData& trace, const TTraceLine& line, int32_t i, int32_t j) {
    if (j - i + 1 < kMinLevels)
        return false;
    const TSorBlockFixedParameters& fx = *trace.fxdParams;
    std::vector<double> r;
    double mean = 0;
    for (int32_t k = i; k <= j; ++k) {
        r.push_back(Level(trace, k) - line.slope * fx.PointToTime(k));
        mean += r.back();
    }
    mean /= static_cast<double>(r.size());
    double lag0 = 0, lag1 = 0;
    for (size_t k = 0; k < r.size(); ++k) {
        lag0 += (r[k] - mean) * (r[k] - mean);
        if (k > 0)
            lag1 += (r[k] - mean) * (r[k - 1] - mean);
    }
    return lag0 > 0 && lag1 <= kIndependentCorrelation * lag0;
}

} // namespace

TLineHold JudgeTraceLine(const TSorData& trace, const TTraceLine& line, double at) {
    TLineHold hold;
    const int32_t count = trace.dataPts ? trace.dataPts->GetPointCount() : 0;
    if (count < 2 || !trace.fxdParams)
        return hold;
    const TSorBlockFixedParameters& fx = *trace.fxdParams;
    const double lo = std::min(line.t1, line.t2), hi = std::max(line.t1, line.t2);
    if (!(hi >= fx.PointToTime(0)) || !(lo <= fx.PointToTime(count - 1)) || !std::isfinite(at))
        return hold;
    auto point = [&](double t) {
        return static_cast<int32_t>(std::clamp(std::trunc(fx.TimeToPoint(t)), 0.0, static_cast<double>(count - 1)));
    };
    const int32_t i = point(lo), j = point(hi), n = j - i + 1;
    const int32_t next = i + 1 < count ? i + 1 : i - 1;
    const double pointTime = std::fabs(fx.PointToTime(next) - fx.PointToTime(i));
    const double pulsePoints = pointTime > 0 ? std::max(1.0, fx.GetPulseTimeAt(fx.PointToTime(i)) / pointTime) : 1.0;
    // A level alone needs the light of fewer pulses than a slope does.
    const double fewest = line.slopeFitted ? kMinPulses : kMinLevelPulses;
    if (n < 3 || (n < fewest * pulsePoints && (line.slopeFitted || !IndependentPoints(trace, line, i, j)))) {
        hold.verdict = TLineVerdict::kShort;
        return hold;
    }

    std::vector<double> r(static_cast<size_t>(n));
    double sum = 0;
    for (int32_t k = i; k <= j; ++k)
        sum += fx.PointToTime(k);
    const double meanTime = sum / n;
    double squares = 0, residuals = 0;
    for (int32_t k = i; k <= j; ++k) {
        const double x = fx.PointToTime(k);
        const double e = Level(trace, k) - (line.slope * x + line.intercept);
        r[static_cast<size_t>(k - i)] = e;
        squares += (x - meanTime) * (x - meanTime);
        residuals += e * e;
    }
    const double variance = residuals / (n - (line.slopeFitted ? 2 : 1));

    if (const std::optional<double> floor = ClippedFloor(trace, count)) {
        int32_t onFloor = 0;
        for (int32_t k = i; k <= j; ++k)
            onFloor += Level(trace, k) == *floor ? 1 : 0;
        if (onFloor >= kFloorShare * n) {
            hold.verdict = TLineVerdict::kFloor;
            return hold;
        }
    }
    if (std::sqrt(variance) > kNoiseScatter) {
        hold.verdict = TLineVerdict::kNoise;
        return hold;
    }

    const double perLevel = PointsPerLevel(r, variance);
    if (line.slopeFitted && squares > 0) {
        const double kmPerTime = fx.TimeToKm(1.0);
        if (kmPerTime > 0) {
            const double fall = -line.slope / kmPerTime; // dB/km, positive where the level falls
            const double spread = std::sqrt(variance * perLevel / squares) / kmPerTime;
            const double steepest = kFibreSteepest * ExpectedAttenuation(&trace);
            const double off = fall < 0 ? -fall : std::max(0.0, fall - steepest);
            if (off > kClearOfScatter * spread) {
                hold.verdict = TLineVerdict::kNotFibre;
                return hold;
            }
        }
    }
    if (n / perLevel < kMinLevels || !(squares > 0)) {
        hold.verdict = TLineVerdict::kUncertain;
        return hold;
    }
    // The line takes up the correlated part of its points' scatter: their variance counts the degrees of
    // freedom its independent levels leave.
    const double levelVariance = residuals / (n - (line.slopeFitted ? 2.0 : 1.0) * perLevel);
    const double d = at - meanTime;
    const double widen = 1.0 + (kFewLevels * perLevel / n) * (kFewLevels * perLevel / n);
    hold.error = widen * std::sqrt(levelVariance * perLevel * (1.0 / n + (line.slopeFitted ? d * d / squares : 0.0)));
    hold.verdict = TLineVerdict::kHolds;
    return hold;
}

namespace {

// The line over the points of `line` with the given slope, its level through their mean, as the events'
// own loss measurement takes a side too short for a slope of its own.
TTraceLine WithSlope(const TSorData& trace, const TTraceLine& line, double slope) {
    TTraceLine level = line;
    level.slope = slope;
    level.slopeFitted = false;
    const int32_t count = trace.dataPts ? trace.dataPts->GetPointCount() : 0;
    const TSorBlockFixedParameters& fx = *trace.fxdParams;
    auto point = [&](double t) {
        return static_cast<int32_t>(std::clamp(std::trunc(fx.TimeToPoint(t)), 0.0, static_cast<double>(count - 1)));
    };
    const int32_t i = point(std::min(line.t1, line.t2)), j = point(std::max(line.t1, line.t2));
    double sx = 0, sy = 0;
    for (int32_t k = i; k <= j; ++k) {
        sx += fx.PointToTime(k);
        sy += Level(trace, k);
    }
    const double n = j - i + 1;
    level.intercept = sy / n - slope * sx / n;
    return level;
}

// The slope (dB per time unit) of the attenuation the key-event table gives the section a line lies in,
// between two neighbouring events (or before the first); nothing where the line reaches across an event
// or the section's attenuation was not measured.
std::optional<double> SectionSlope(const TSorData& trace, const TTraceLine& line) {
    if (!trace.keyEvents || !trace.genParams)
        return std::nullopt;
    const TSorBlockKeyEvents& table = *trace.keyEvents;
    const double lo = trace.TraceTimeToEventTime(std::min(line.t1, line.t2));
    const double hi = trace.TraceTimeToEventTime(std::max(line.t1, line.t2));
    for (int i = 0; i < table.events.count; ++i) {
        const TSorBlockKeyEvents1E* e = table.GetEvent(i);
        if (e->EPT < hi)
            continue;
        if ((i > 0 && table.GetEvent(i - 1)->EPT > lo) || e->ACI == 0)
            return std::nullopt;
        const double kmPerTime = trace.fxdParams->TimeToKm(1.0);
        if (!(kmPerTime > 0))
            return std::nullopt;
        return -e->ACI * 0.001 * kmPerTime;
    }
    return std::nullopt;
}

} // namespace

std::optional<double> SpliceLossAt(const TSorData& trace, const TTraceLine& before, const TTraceLine& after,
                                   double at) {
    if (!trace.dataPts || trace.dataPts->GetPointCount() < 2 || !trace.fxdParams)
        return std::nullopt;
    TTraceLine left = before, right = after;
    TLineHold a = JudgeTraceLine(trace, left, at);
    TLineHold b = JudgeTraceLine(trace, right, at);
    // At a long pulse the fibre between two events may hold a slope on one side only, or on neither. A side
    // too short for a slope of its own carries the attenuation measured over its section (the key-event
    // table's, where the line reaches across no event), else the other side's slope where that one holds,
    // and puts only its level through its own points. The fibre's typical slope is never carried: it
    // misses a section's own by enough to move a long pulse's levels tenths of a dB.
    const TTraceLine fittedLeft = left, fittedRight = right;
    const TLineHold holdLeft = a, holdRight = b;
    auto carry = [&](TTraceLine& line, TLineHold& hold, const TTraceLine& other, const TLineHold& otherHold) {
        if (hold.verdict != TLineVerdict::kShort || !line.slopeFitted)
            return;
        std::optional<double> slope = SectionSlope(trace, line);
        if (!slope && otherHold.verdict == TLineVerdict::kHolds && other.slopeFitted)
            slope = other.slope;
        if (slope) {
            line = WithSlope(trace, line, *slope);
            hold = JudgeTraceLine(trace, line, at);
        }
    };
    carry(left, a, fittedRight, holdRight);
    carry(right, b, fittedLeft, holdLeft);
    if (a.verdict != TLineVerdict::kHolds || b.verdict != TLineVerdict::kHolds ||
        !(std::hypot(a.error, b.error) <= kSpliceLossMaxError))
        return std::nullopt;
    return (left.slope - right.slope) * at + left.intercept - right.intercept;
}
