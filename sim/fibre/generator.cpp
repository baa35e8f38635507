/*
 * Computes the trace that a reflectometer would record for a fibre link, together with the true
 * events behind it. The link becomes exponential backscatter pieces and a list of rectangular
 * reflections, which a first-order receiver model smooths into linear power; both are kept on the
 * scale of the first segment's pulse. Generate then works segment by segment: clip at the top of
 * the scale, add noise, apply the level law and store integers. Events are measured last, since
 * they need the finished time axis and noise levels. Validation has to come first, because the
 * model indexes and divides by the link's values unchecked.
 */
#include "sim/fibre/generator.h"

#include "sim/fibre/random.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace sim::fibre {

namespace {

// Turns a level in dB into a natural exponent: 10^(0.2 L) equals exp(0.4605 L).
constexpr double kLn10Over5 = 0.46051701859880914;
constexpr double kFiveLog10e = 2.1714724095162588; // dB fall per time constant on the one-way scale
// This is 5 log10(2) / 2, so the straight piece of the level law meets the logarithm at a ratio of
// 2, where both give 1.505 dB. Another slope would put a step there.
constexpr double kLinearPieceSlope = 0.752574989159953;
constexpr double kHalfDbAbove = 0.2589254117941673; // 10^0.1 - 1: a tail this strong lifts the trace 0.5 dB
constexpr int32_t kMaxPoints = 1000000;
constexpr double kTailSpan = 60.0;   // time constants after which a receiver tail is dropped (e^-60)
constexpr double kWarmUpSpan = 40.0; // time constants of backscatter run before a segment's first point
constexpr int64_t kMaxWarmUpSteps = 200000;
constexpr int kPeakSearchSteps = 256;

[[noreturn]] void Bad(const std::string& what) {
    throw std::invalid_argument("fibre trace: " + what);
}

// Levels are one-way decibels, 5 log10 of power, so Lin(-5) is 0.1 and doubling the power adds
// 1.505 dB. Lin and Db are inverses for positive power.
double Lin(double levelDb) {
    return std::pow(10.0, 0.2 * levelDb);
}
double Db(double linear) {
    return 5.0 * std::log10(linear);
}

// NaN and infinities fail as well, which keeps them out of the model's exponentials and
// logarithms.
bool InRange(double v, double lo, double hi) {
    return std::isfinite(v) && v >= lo && v <= hi;
}

void CheckReflectance(const std::optional<double>& r, const std::string& what) {
    if (r && !InRange(*r, -150.0, 0.0))
        Bad(what + " reflectance must lie between -150 and 0 dB");
}

// Backscatter density (linear power) along the time axis: on each piece b0 x exp(-k (t - t0)).
struct Piece {
    double t0, t1, b0, k;
};

// The pieces must stand in rising time order without overlap; Integral searches them by halves and
// relies on it. Time outside the pieces counts as zero power.
class Backscatter {
public:
    std::vector<Piece> pieces;

    // Integral of the density over [a, b].
    double Integral(double a, double b) const {
        double sum = 0.0;
        if (!(b > a))
            return sum;
        // Finds the first piece that ends after a, so a start exactly on a joint goes to the later
        // piece.
        auto it = std::upper_bound(pieces.begin(), pieces.end(), a,
                                   [](double v, const Piece& p) { return v < p.t1; });
        for (; it != pieces.end() && it->t0 < b; ++it) {
            const double x0 = std::max(a, it->t0);
            const double x1 = std::min(b, it->t1);
            if (!(x1 > x0))
                continue;
            const double d = x1 - x0;
            const double start = it->b0 * std::exp(-it->k * (x0 - it->t0));
            // The integral of the decaying exponential is start (1 - e^(-kd)) / k. expm1 keeps its
            // digits when k d is tiny, and a lossless fibre with k = 0 takes the plain product
            // instead of dividing by zero.
            sum += start * (it->k > 0.0 ? -std::expm1(-it->k * d) / it->k : d);
        }
        return sum;
    }

    // Power seen while a pulse of extent w has its leading edge at t.
    double PulseAverage(double t, double w) const { return Integral(t - w, t) / w; }

    // Density just after (after = true) or just before t; 0 outside the fibre.
    double Density(double t, bool after) const {
        for (const Piece& p : pieces) {
            const bool inside = after ? (t >= p.t0 && t < p.t1) : (t > p.t0 && t <= p.t1);
            if (inside)
                return p.b0 * std::exp(-p.k * (t - p.t0));
        }
        return 0.0;
    }
};

// First-order receiver: exact update over one step h for an input that is linear between samples.
struct Receiver {
    double tau;

    double Step(double y, double x0, double x1, double h) const {
        // Solves y' = (x - y) / tau with x running straight from x0 to x1. The weights of y, x0
        // and x1 add up to 1, so a constant input is held whatever the step; for h = tau they are
        // 0.368, 0.264 and 0.368.
        const double a = h / tau;
        // A step of no length leaves the output alone and avoids dividing zero by zero in c.
        if (a <= 0.0)
            return y;
        const double e = std::exp(-a);
        const double c = -std::expm1(-a) / a;
        return e * y + x0 * (c - e) + x1 * (1.0 - c);
    }
};

// One reflection as the receiver sees it on the first segment's scale.
struct Reflection {
    // The index holds only while the truth list keeps its insertion order, so sorting is done on
    // copies.
    size_t truth; // index into the truth list
    double time;
    double levelDb; // pulse power at the receiver
};

// Response of the receiver to a rectangular pulse of power `amp` and extent w, u after its start;
// an overloaded receiver holds its output for `hold` before it recovers.
double PulseResponse(double amp, double w, double hold, double tau, double u) {
    if (u < 0.0)
        return 0.0;
    // While the pulse lasts the output climbs towards amp without reaching it: a pulse as long as
    // tau ends at 0.632 amp. That value is then held and decays from there.
    if (u < w)
        return -amp * std::expm1(-u / tau);
    const double peak = -amp * std::expm1(-w / tau);
    return u < w + hold ? peak : peak * std::exp(-(u - w - hold) / tau);
}

// Unit-rms noise as it leaves the receiver: white, or through two equal first-order stages that keep
// `rho` of their last output per point. Two stages give what real floors show: runs of points below zero
// of a median 7 where one stage of the same correlation gives 3.
class ReceiverNoise {
public:
    ReceiverNoise(GaussianSource& source, double rho) : source_(source), rho_(rho) {
        if (rho_ <= 0.0)
            return;
        // The two stages answer a single input with g² (n + 1) rho^n, whose squares sum to g⁴ (1 +
        // q) / (1 - q)³. The gain is one over the root of that, bringing the rms back to 1; for
        // rho = 0.5 it is about 2.32.
        const double g = 1.0 - rho_, q = rho_ * rho_;
        gain_ = 1.0 / (g * g * std::sqrt((1.0 + q) / ((1.0 - q) * (1.0 - q) * (1.0 - q))));
        // settled before the first point
        const int64_t warmUp = std::min<int64_t>(static_cast<int64_t>(std::ceil(20.0 / g)), 1000000);
        for (int64_t i = 0; i < warmUp; ++i)
            Step();
    }
    double Next() { return rho_ > 0.0 ? Step() * gain_ : source_.Next(); }
    // Of neighbouring outputs.
    double Correlation() const { return rho_ > 0.0 ? 2.0 * rho_ / (1.0 + rho_ * rho_) : 0.0; }

private:
    double Step() {
        first_ = rho_ * first_ + (1.0 - rho_) * source_.Next();
        // The second stage takes the first stage's new output, not the previous one; gain and
        // correlation are derived for this order.
        second_ = rho_ * second_ + (1.0 - rho_) * first_;
        return second_;
    }
    GaussianSource& source_;
    double rho_, gain_ = 1.0, first_ = 0.0, second_ = 0.0;
};

uint16_t Quantise(double level) {
    // Stored points are thousandths of a dB below zero: -12.3456 dB becomes 12346. Levels at or
    // above 0 dB store 0, and so does NaN because of the negated test; anything under -65.535 dB
    // stores 65535.
    double q = std::round(-level * 1000.0);
    if (!(q > 0.0))
        return 0;
    if (q > 65535.0)
        return 65535;
    return static_cast<uint16_t>(q);
}

int16_t SaturateInt16(double v) {
    // The negated comparison also catches NaN, which becomes 0. In-range values lose their
    // fraction towards zero, so a caller that wants rounding does it beforehand.
    if (!(v > -32768.0))
        return std::isnan(v) ? 0 : INT16_MIN;
    if (v > 32767.0)
        return INT16_MAX;
    return static_cast<int16_t>(v);
}

// Checks the values of wavelength w only; other wavelengths of the link may hold anything. The
// index itself is checked first because the array accesses below depend on it.
void ValidateLink(const Link& link, int w) {
    if (w < 0 || w >= kWavelengthCount)
        Bad("unknown wavelength");
    if (link.sections.empty())
        Bad("the link has no fibre");
    // The builder reads joints[i] between sections i and i + 1, so this count keeps its index in
    // bounds.
    if (link.joints.size() + 1 != link.sections.size())
        Bad("the link needs one event between each two fibres");
    for (const Section& s : link.sections) {
        if (!InRange(s.lengthKm, 1e-6, 20000.0))
            Bad("a fibre length must lie between 1 mm and 20000 km");
        if (!InRange(s.fibre.attenuationDbPerKm[w], 0.0, 1000.0))
            Bad("attenuation must lie between 0 and 1000 dB/km");
        if (!InRange(s.fibre.backscatterDb[w], -150.0, -20.0))
            Bad("backscatter coefficient must lie between -150 and -20 dB");
        if (!InRange(s.fibre.groupIndex[w], 1.0, 2.0))
            Bad("group index must lie between 1 and 2");
    }
    for (const Joint& j : link.joints) {
        if (!InRange(j.lossDb[w], 0.0, 60.0))
            Bad("an event's insertion loss must lie between 0 and 60 dB");
        CheckReflectance(j.reflectanceDb, "an event's");
    }
    CheckReflectance(link.end.reflectanceDb, "the fibre end's");
}

void Validate(const Link& link, const Acquisition& acq, int w) {
    ValidateLink(link, w);
    CheckReflectance(acq.launchReflectanceDb, "the launch");

    if (acq.segments.empty() || acq.segments.size() > 3)
        Bad("one to three pulse-width segments are needed");
    // A 64-bit sum cannot overflow with three 32-bit counts, so the limit below sees the true
    // total.
    int64_t total = 0;
    for (const PulseSegment& s : acq.segments) {
        if (s.pulseWidthNs < 1 || s.pulseWidthNs > INT16_MAX)
            Bad("pulse width must lie between 1 and 32767 ns");
        if (!InRange(s.resolutionM, 1e-4, 1e5))
            Bad("sampling resolution must lie between 0.1 mm and 100 km");
        if (s.pointCount < 1)
            Bad("a segment needs at least one point");
        total += s.pointCount;
    }
    if (total > kMaxPoints)
        Bad("at most 1000000 points");
    if (acq.averages < 1)
        Bad("averaging count must be at least 1");
    if (!InRange(acq.startLevelDb, -65.0, 0.0))
        Bad("start level must lie between -65 and 0 dB");
    if (!InRange(acq.singleShotNoiseDb, -1000.0, 1000.0))
        Bad("noise level must be finite");
    // Averaging lowers the noise by 2.5 log10(n) dB, 10 dB for 10000 averages. The count was
    // checked above, so the logarithm gets at least 1.
    if (!(acq.singleShotNoiseDb - 2.5 * std::log10(acq.averages) < acq.startLevelDb))
        Bad("the averaged noise must lie below the start level");
    if (!InRange(acq.recoveryRateDbPerKm, 1e-3, 1e7))
        Bad("recovery rate must lie between 0.001 and 1e7 dB/km");
    if (!InRange(acq.overloadHoldM, 0.0, 1e5))
        Bad("overload hold must lie between 0 and 100 km");
    if (acq.ghostOrder < 0 || acq.ghostOrder > 3)
        Bad("ghost order must lie between 0 and 3");
    if (acq.belowZeroFactor < 1 || acq.belowZeroFactor > 4)
        Bad("below-zero factor must lie between 1 and 4");
    if (acq.zeroLevelDb && !InRange(*acq.zeroLevelDb, -2000.0, 0.0))
        Bad("zero level must lie between -2000 and 0 dB");
    if (acq.groupIndex && (*acq.groupIndex < 100000 || *acq.groupIndex > 200000))
        Bad("group index must lie between 100000 and 200000");
    if (acq.noiseFilterPulses && !InRange(*acq.noiseFilterPulses, 0.0, 100.0))
        Bad("noise filter must lie between 0 and 100 pulses");
    if (acq.lowestLevelDb && !InRange(*acq.lowestLevelDb, -65.535, 0.0))
        Bad("lowest level must lie between -65.535 and 0 dB");
    if (!InRange(acq.noiseMeanRms, -3.0, 3.0))
        Bad("noise mean must lie between -3 and 3 rms");
}

// Covers the same optical ranges as Validate for callers who build an OpticalResponse directly.
// Generate does not come through here, so a range changed in one place must be changed in the
// other.
void ValidateOptics(const Link& link, const Optics& o) {
    ValidateLink(link, static_cast<int>(o.wavelength));
    CheckReflectance(o.launchReflectanceDb, "the launch");
    if (o.referencePulseNs < 1 || o.referencePulseNs > INT16_MAX)
        Bad("pulse width must lie between 1 and 32767 ns");
    if (!InRange(o.startLevelDb, -65.0, 0.0))
        Bad("start level must lie between -65 and 0 dB");
    if (!InRange(o.recoveryRateDbPerKm, 1e-3, 1e7))
        Bad("recovery rate must lie between 0.001 and 1e7 dB/km");
    if (!InRange(o.overloadHoldM, 0.0, 1e5))
        Bad("overload hold must lie between 0 and 100 km");
    if (o.ghostOrder < 0 || o.ghostOrder > 3)
        Bad("ghost order must lie between 0 and 3");
    if (o.groupIndex && (*o.groupIndex < 100000 || *o.groupIndex > 200000))
        Bad("group index must lie between 100000 and 200000");
}

// Fibre length at time t, extending the last fibre past the end.
double PhysicalKm(const Link& link, int w, double t) {
    double km = 0.0, t0 = 0.0;
    for (size_t i = 0; i < link.sections.size(); ++i) {
        const Section& s = link.sections[i];
        // Time units per kilometre grow with the fibre's own group index, so sections of different
        // fibre take different times for the same length.
        const double perKm = s.fibre.groupIndex[w] / kKmPerTimeAtIndex1;
        const double t1 = t0 + s.lengthKm * perKm;
        // The last section takes whatever time is left, which gives ghosts beyond the fibre end a
        // length as if that fibre went on.
        if (t < t1 || i + 1 == link.sections.size())
            return km + (t - t0) / perKm;
        km += s.lengthKm;
        t0 = t1;
    }
    return km;
}

} // namespace

double LinearToTraceLevel(double y, double z0Db, int32_t f) {
    // Works on the ratio to the zero level's power. With z0 = -40 dB a ratio of 4 gives 3.01 dB
    // above it, -36.99 dB; a ratio of -4 with f = 2 gives half of that below it, -41.505 dB.
    // Negative noise thus stays visible, and the result is capped at 0 dB.
    const double a = y / Lin(z0Db);
    double l;
    if (std::fabs(a) <= 2.0)
        l = kLinearPieceSlope * a;
    else
        l = a > 0.0 ? Db(a) : -Db(-a);
    const double d = l < 0.0 ? l / f + z0Db : l + z0Db;
    return d > 0.0 ? 0.0 : d;
}

double ClippedTraceLevel(double y, double lowestDb) {
    // Zero and negative power have no logarithm here and go straight to the lowest level, so this
    // law cannot be inverted there.
    const double l = y > 0.0 ? std::max(Db(y), lowestDb) : lowestDb;
    return l > 0.0 ? 0.0 : l;
}

double TraceLevelToLinear(double level, double z0Db, int32_t f) {
    // Runs LinearToTraceLevel backwards, undoing the below-zero division first and then choosing
    // the piece by the level that a ratio of 2 gives. Power that was capped at 0 dB does not come
    // back; the result is the power at the cap.
    double l = level - z0Db;
    if (l < 0.0)
        l *= f;
    const double a = std::fabs(l) <= kLinearPieceSlope * 2.0 ? l / kLinearPieceSlope
                                                             : std::copysign(Lin(std::fabs(l)), l);
    return a * Lin(z0Db);
}

int32_t FibreTrace::PointCount() const {
    int32_t n = 0;
    for (const SegmentTrace& s : segments)
        n += s.pointCount;
    return n;
}

int32_t FibreTrace::SegmentOfPoint(int32_t i) const {
    // An index out of range is pulled to the nearest segment instead of failing: negative ones to
    // the first, those past the end to the last.
    if (segments.empty() || i < 0)
        return 0;
    int32_t sum = 0;
    for (size_t k = 0; k < segments.size(); ++k) {
        sum += segments[k].pointCount;
        if (i < sum)
            return static_cast<int32_t>(k);
    }
    return static_cast<int32_t>(segments.size()) - 1;
}

double FibreTrace::PointTime(int32_t i) const {
    for (const SegmentTrace& s : segments) {
        // The index is reduced segment by segment: with segments of 100 and 200 points, point 150
        // is point 50 of the second. Past the last point the end time is returned.
        if (i < s.pointCount)
            return s.PointTime(i);
        i -= s.pointCount;
    }
    return EndTime();
}

double FibreTrace::EndTime() const {
    if (segments.empty())
        return startOffset;
    const SegmentTrace& s = segments.back();
    return s.startTime + s.spacing * s.pointCount;
}

double FibreTrace::TimeToPoint(double t) const {
    // The result is a fractional index over all segments. A time before the start gives -1, and a
    // time at or after the end gives the total count, one more than the last valid index.
    if (segments.empty() || t < segments.front().startTime)
        return -1.0;
    double n = 0.0;
    for (const SegmentTrace& s : segments) {
        const double span = s.spacing * s.pointCount;
        if (t < s.startTime + span)
            return n + (t - s.startTime) / s.spacing;
        n += s.pointCount;
    }
    return n;
}

double FibreTrace::StoredLevel(int32_t i) const {
    for (const SegmentTrace& s : segments) {
        if (i >= 0 && i < s.pointCount)
            return -0.001 * s.points[static_cast<size_t>(i)];
        i -= s.pointCount;
    }
    // An index outside the trace, negative or too large, reads as this fixed low level.
    return -65.5;
}

std::vector<uint16_t> FibreTrace::AllPoints() const {
    std::vector<uint16_t> all;
    all.reserve(static_cast<size_t>(PointCount()));
    for (const SegmentTrace& s : segments)
        all.insert(all.end(), s.points.begin(), s.points.end());
    return all;
}

Optics Optics::Of(const Acquisition& acq) {
    Optics o;
    o.wavelength = acq.wavelength;
    // The first segment's pulse sets the scale that all levels refer to. The fallback merely keeps
    // Of usable without segments; Generate has refused such an acquisition before it calls this.
    o.referencePulseNs = acq.segments.empty() ? 100 : acq.segments[0].pulseWidthNs;
    o.startLevelDb = acq.startLevelDb;
    o.launchReflectanceDb = acq.launchReflectanceDb;
    o.recoveryRateDbPerKm = acq.recoveryRateDbPerKm;
    o.overloadHoldM = acq.overloadHoldM;
    o.ghostOrder = acq.ghostOrder;
    o.groupIndex = acq.groupIndex;
    return o;
}

// The link's geometry on the reference pulse's scale: backscatter pieces, reflections with their
// ghosts, the truth behind them, and the receiver.
struct OpticalResponse::Impl {
    int w = 0;
    int32_t groupIndex = 0;
    double kmPerTime = 0.0;
    double recoveryRatePerTime = 0.0;
    Receiver rx{1.0};
    double holdTime = 0.0;
    double d0 = 0.0;
    double b0Db = 0.0;
    Backscatter bs;
    // Kept in the order of creation, since reflections point into it by index.
    std::vector<TruthEvent> truth;
    std::vector<Reflection> reflections;
    double fibreEndTime = 0.0;
    double fibreEndKm = 0.0;

    Impl(const Link& link, const Optics& o);

    // Backscatter just before (else after) a time; `floor` where there is no fibre.
    double Background(double time, double floor) const {
        // Prefers the level in front of an event, the one its height is measured from. At the
        // launch nothing lies in front, so the level behind is used; past the fibre end both are
        // zero and the floor keeps later divisions sound.
        double b = bs.Density(time, false);
        if (!(b > 0.0))
            b = bs.Density(time, true);
        return b > 0.0 ? b : floor;
    }
    // Hold after a reflection: only when it overloads the receiver.
    double HoldAfter(const Reflection& r, double extent, const ResponseScale& scale) const {
        const double amp = Lin(r.levelDb + scale.scaleDb);
        // Compares the pulse's peak plus the backscatter with the top of the segment's scale, so
        // the same reflection may overload in a segment with a wide pulse and not in one with a
        // narrow pulse.
        const double peak = -amp * std::expm1(-extent / rx.tau) + Background(r.time, scale.floor);
        return peak >= scale.top ? holdTime : 0.0;
    }
    std::vector<double> Sample(int32_t pulseWidthNs, const ResponseScale& scale, double t0, double h, size_t n) const;
};

OpticalResponse::Impl::Impl(const Link& link, const Optics& o) {
    w = static_cast<int>(o.wavelength);
    // The index is held as an integer times 100000, so 1.468 becomes 146800. It sets the
    // conversion between time and distance for the trace as a whole; event times below use each
    // fibre's own index.
    groupIndex = o.groupIndex ? *o.groupIndex
                              : static_cast<int32_t>(std::lround(link.sections[0].fibre.groupIndex[w] * 1e5));
    kmPerTime = kKmPerTimeAtIndex1 / (groupIndex * 1e-5);
    recoveryRatePerTime = o.recoveryRateDbPerKm * kmPerTime;
    // A decay exp(-t / tau) falls by 2.171 / tau dB per time unit, so this tau gives the requested
    // recovery rate.
    rx = Receiver{kFiveLog10e / recoveryRatePerTime};
    holdTime = o.overloadHoldM * 1e-3 / kmPerTime;
    d0 = o.referencePulseNs;

    // Backscatter pieces and the one-way loss up to each joint. Levels are on the reference pulse's
    // scale; a total reflection at the front panel would show at fullDb.
    b0Db = link.sections[0].fibre.backscatterDb[w];
    // A total reflection stands above the backscatter by minus half of the coefficient plus 10
    // log10 of the pulse: with -80 dB and 100 ns that is 30 dB above the start level.
    const double fullDb = o.startLevelDb - 0.5 * (b0Db + 10.0 * std::log10(d0));
    auto addReflection = [&](TruthEvent e, double levelDb) {
        // The truth entry goes in first, so that size() - 1 is its own index.
        truth.push_back(e);
        reflections.push_back(Reflection{truth.size() - 1, e.time, levelDb});
    };
    if (o.launchReflectanceDb) {
        TruthEvent e;
        e.kind = EventKind::Launch;
        e.reflectanceDb = o.launchReflectanceDb;
        // A reflectance counts half on the one-way scale: -40 dB lies 20 dB below a total
        // reflection.
        addReflection(e, fullDb + 0.5 * *o.launchReflectanceDb);
    }
    double loss = 0.0, km = 0.0, t = 0.0;
    for (size_t i = 0; i < link.sections.size(); ++i) {
        const Section& s = link.sections[i];
        const double perKm = s.fibre.groupIndex[w] / kKmPerTimeAtIndex1;
        const double t1 = t + s.lengthKm * perKm;
        // Half of the coefficient's difference to the first fibre shifts the section, as the scale
        // is one-way.
        const double levelDb = o.startLevelDb + 0.5 * (s.fibre.backscatterDb[w] - b0Db) - loss;
        const double kTime = s.fibre.attenuationDbPerKm[w] / perKm * kLn10Over5;
        bs.pieces.push_back(Piece{t, t1, Lin(levelDb), kTime});
        loss += s.fibre.attenuationDbPerKm[w] * s.lengthKm;
        km += s.lengthKm;
        t = t1;

        TruthEvent e;
        e.time = t;
        e.km = km;
        if (i + 1 < link.sections.size()) {
            const Joint& j = link.joints[i];
            e.kind = j.kind;
            e.insertionLossDb = j.lossDb[w];
            // This is the step the trace shows, which may be negative: 0.1 dB of loss into a fibre
            // with a coefficient 1 dB higher appears as a gain of 0.4 dB.
            e.lossDb =
                j.lossDb[w] - 0.5 * (link.sections[i + 1].fibre.backscatterDb[w] - s.fibre.backscatterDb[w]);
            e.reflectanceDb = j.reflectanceDb;
            if (j.reflectanceDb)
                addReflection(e, fullDb + 0.5 * *j.reflectanceDb - loss);
            else
                truth.push_back(e);
            // Added after the reflection was placed, because light reflected at the joint has not
            // passed through its loss.
            loss += j.lossDb[w];
        } else {
            e.kind = EventKind::FibreEnd;
            e.reflectanceDb = link.end.reflectanceDb;
            if (link.end.reflectanceDb)
                addReflection(e, fullDb + 0.5 * *link.end.reflectanceDb - loss);
            else
                truth.push_back(e);
        }
    }
    fibreEndTime = t;
    fibreEndKm = km;

    // Ghosts: light reflected back to the front panel, launched again and reflected once more,
    // arriving at twice (three times) the time with the extra round trip's loss.
    if (o.launchReflectanceDb && o.ghostOrder >= 2) {
        // The count is fixed before the loop, since addReflection appends to the same list and
        // ghosts would otherwise breed ghosts of their own.
        const size_t physical = reflections.size();
        for (size_t r = 0; r < physical; ++r) {
            // A copy, because addReflection may move the truth list's storage while the source is
            // still needed.
            const TruthEvent src = truth[reflections[r].truth];
            if (src.kind == EventKind::Launch)
                continue;
            const double srcLoss =
                fullDb + 0.5 * *src.reflectanceDb - reflections[r].levelDb; // one-way loss to it
            // Each extra round trip costs both reflectances halved plus the one-way loss: a -40 dB
            // launch and a -14 dB event behind 2 dB of loss give -29 dB, so the second-order ghost
            // lies 29 dB and the third-order one 58 dB below the source.
            const double bounceDb = 0.5 * (*o.launchReflectanceDb + *src.reflectanceDb) - srcLoss;
            for (int m = 2; m <= o.ghostOrder; ++m) {
                TruthEvent g;
                g.kind = EventKind::Ghost;
                g.time = m * src.time;
                g.km = PhysicalKm(link, w, g.time);
                addReflection(g, reflections[r].levelDb + (m - 1) * bounceDb);
            }
        }
    }
}

std::vector<double> OpticalResponse::Impl::Sample(int32_t pulseWidthNs, const ResponseScale& scale, double t0,
                                                  double h, size_t n) const {
    // A pulse spans 5 time units per nanosecond, so 100 ns covers 500.
    const double we = 5.0 * pulseWidthNs;
    std::vector<double> sig(n);
    // Times are computed from the index, not summed up, so rounding errors do not pile up along
    // the trace.
    auto timeOf = [&](size_t i) { return t0 + h * static_cast<int32_t>(i); };

    // Backscatter through the receiver, started early enough to have settled.
    double y = 0.0, xPrev = bs.PulseAverage(t0, we);
    // A segment starting at or before time 0 needs no warm-up, as no light has arrived yet. Others
    // must begin with the output the receiver would already have, or a false rise would show at
    // their start.
    if (t0 > 0.0) {
        const double tw = std::max(0.0, t0 - kWarmUpSpan * rx.tau);
        const double span = t0 - tw;
        // Steps are no longer than the sampling or the time constant, unless the cap forces longer
        // ones; the receiver's exact update tolerates those, losing only the curvature of the
        // input within a step.
        const int64_t steps =
            std::clamp<int64_t>(static_cast<int64_t>(std::ceil(span / std::min(h, rx.tau))), 1, kMaxWarmUpSteps);
        // On a slowly falling input the output lags by about one time constant, which makes this a
        // close first guess; what error remains fades over the warm-up.
        y = tw > 0.0 ? bs.PulseAverage(tw - rx.tau, we) : 0.0;
        xPrev = bs.PulseAverage(tw, we);
        for (int64_t i = 1; i <= steps; ++i) {
            const double xi = bs.PulseAverage(tw + span * static_cast<double>(i) / static_cast<double>(steps), we);
            y = rx.Step(y, xPrev, xi, span / static_cast<double>(steps));
            xPrev = xi;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const double ti = timeOf(i);
        // The first point takes the state as it stands; each later one advances the receiver by
        // one spacing.
        if (i > 0) {
            const double xi = bs.PulseAverage(ti, we);
            y = rx.Step(y, xPrev, xi, h);
            xPrev = xi;
        }
        sig[i] = y;
    }

    // Reflections, exact for a rectangular pulse through the first-order receiver.
    for (const Reflection& r : reflections) {
        const double amp = Lin(r.levelDb + scale.scaleDb);
        const double hold = HoldAfter(r, we, scale);
        const double last = r.time + we + hold + kTailSpan * rx.tau;
        // A reflection whose tail has died out before the segment starts adds nothing to it.
        if (last < t0)
            continue;
        // Rounds up to the first sample not before the reflection: time 105 with t0 = 100 and h =
        // 2 gives index 3, at 106. A reflection from before the segment starts at index 0 and
        // contributes its tail.
        const double first = std::ceil((r.time - t0) / h);
        for (size_t i = first > 0.0 ? static_cast<size_t>(first) : 0; i < n; ++i) {
            const double ti = timeOf(i);
            if (ti > last)
                break;
            sig[i] += PulseResponse(amp, we, hold, rx.tau, ti - r.time);
        }
    }
    return sig;
}

OpticalResponse::OpticalResponse(const Link& link, const Optics& optics) {
    // Must precede the model's construction, which reads sections[0] without a check.
    ValidateOptics(link, optics);
    impl_ = std::make_unique<const Impl>(link, optics);
}

// Takes a finished model as it is; Generate uses this after its own wider validation.
OpticalResponse::OpticalResponse(std::unique_ptr<const Impl> impl) : impl_(std::move(impl)) {}
// The destructor and the moves are defined here because unique_ptr needs the complete Impl to
// destroy it.
OpticalResponse::~OpticalResponse() = default;
OpticalResponse::OpticalResponse(OpticalResponse&&) noexcept = default;
OpticalResponse& OpticalResponse::operator=(OpticalResponse&&) noexcept = default;

std::vector<double> OpticalResponse::Sample(int32_t pulseNs, const ResponseScale& scale, double t0, double spacing,
                                            size_t n) const {
    if (pulseNs < 1 || pulseNs > INT16_MAX)
        Bad("pulse width must lie between 1 and 32767 ns");
    if (!(spacing > 0.0) || !std::isfinite(t0) || !std::isfinite(spacing))
        Bad("the sampling needs a finite start and a spacing above 0");
    return impl_->Sample(pulseNs, scale, t0, spacing, n);
}

std::vector<double> OpticalResponse::Power(int32_t pulseNs, double t0, double spacing, size_t n) const {
    // The backscatter grows with the pulse; the reflections do not.
    const double ratio = pulseNs / impl_->d0;
    ResponseScale scale;
    // On the reference scale the backscatter is the same for every pulse, so the reflections are
    // lowered instead and the product below restores them. With ten times the pulse they drop by 5
    // dB, a factor of 0.1, and times 10 they are unchanged while the backscatter is ten times as
    // strong.
    scale.scaleDb = -Db(ratio);
    std::vector<double> p = Sample(pulseNs, scale, t0, spacing, n);
    for (double& v : p)
        v *= ratio;
    return p;
}

// With one point the spacing places no second sample, but it still limits the step of the
// receiver's warm-up.
double OpticalResponse::PowerAt(int32_t pulseNs, double t) const { return Power(pulseNs, t, 1.0, 1)[0]; }

double OpticalResponse::KmPerTime() const { return impl_->kmPerTime; }
int32_t OpticalResponse::GroupIndex() const { return impl_->groupIndex; }
double OpticalResponse::FibreEndTime() const { return impl_->fibreEndTime; }

std::vector<TruthEvent> OpticalResponse::Events() const {
    // Sorts a copy so the model's indices stay valid; events at equal times keep the order of
    // creation. Ghosts too weak to see are included here, unlike in Generate's list.
    std::vector<TruthEvent> events = impl_->truth;
    std::stable_sort(events.begin(), events.end(),
                     [](const TruthEvent& a, const TruthEvent& b) { return a.time < b.time; });
    return events;
}

FibreTrace Generate(const Link& link, const Acquisition& acq, uint64_t seed) {
    const int w = static_cast<int>(acq.wavelength);
    Validate(link, acq, w);
    const OpticalResponse response(std::make_unique<const OpticalResponse::Impl>(link, Optics::Of(acq)));
    const OpticalResponse::Impl& optics = *response.impl_;

    FibreTrace out;
    out.seed = seed;
    out.wavelengthNm = WavelengthNm(acq.wavelength);
    out.actualWavelength = static_cast<int16_t>(out.wavelengthNm * 10);
    out.groupIndex = optics.groupIndex;
    // Stored in tenths of a dB with the sign turned: -81.5 dB becomes 815.
    out.backscatterCoefficient = SaturateInt16(std::round(-link.sections[0].fibre.backscatterDb[w] * 10.0));
    out.averages = acq.averages;
    out.startOffset = acq.startOffset;
    out.belowZeroFactor = acq.belowZeroFactor;
    out.recoveryRateDbPerKm = acq.recoveryRateDbPerKm;
    out.recoveryRateBwu1 = SaturateInt16(std::trunc(acq.recoveryRateDbPerKm));
    const double kmPerTime = out.KmPerTime();
    out.recoveryRatePerTime = optics.recoveryRatePerTime;
    const Receiver& rx = optics.rx;

    // Time axis of the segments, each one continuing where the previous one ended.
    const double d0 = acq.segments[0].pulseWidthNs;
    double t = acq.startOffset;
    for (const PulseSegment& ps : acq.segments) {
        SegmentTrace s;
        s.pulseWidthNs = static_cast<int16_t>(ps.pulseWidthNs);
        // The spacing is rounded to whole ten-thousandths of a time unit and then taken back from
        // that integer, so the computed points lie where the stored spacing says: 50.12344 becomes
        // 501234 and then 50.1234.
        const double ds = std::round(ps.resolutionM * 1e-3 / kmPerTime * 1e4);
        if (!(ds >= 1.0 && ds <= INT32_MAX))
            Bad("sampling resolution gives no valid data spacing");
        s.dataSpacing = static_cast<int32_t>(ds);
        s.spacing = s.dataSpacing * 1e-4;
        s.pointCount = ps.pointCount;
        s.startTime = t;
        // A pulse wider than the first has its scale moved down on the shared axis, by 5 dB for
        // ten times the width.
        s.levelOffsetDb = -Db(ps.pulseWidthNs / d0);
        t += s.spacing * s.pointCount;
        out.segments.push_back(std::move(s));
    }
    if (!(std::fabs(t) < 2147483647.0))
        Bad("the trace is longer than the time axis can hold");
    out.acquisitionRange = static_cast<int32_t>(std::trunc(out.EndTime()));

    // Noise: averaging divides the rms by sqrt(n); each segment's scale shift moves it too.
    const double noiseDb = acq.singleShotNoiseDb - 2.5 * std::log10(static_cast<double>(acq.averages));
    for (SegmentTrace& s : out.segments)
        s.noiseRmsDb = noiseDb + s.levelOffsetDb;
    out.noiseRmsDb = out.segments.back().noiseRmsDb;

    // Zero level, kept exactly as the MAX and Scale integers can hold it.
    const double z0Wanted = acq.zeroLevelDb ? *acq.zeroLevelDb : std::min(out.noiseRmsDb, 0.0);
    // Down to -65.535 dB the MAX integer holds thousandths directly: -43.2 dB is 43200 at scale
    // 1000. Lower levels fix MAX at 65000 and round the scale, so -100 dB becomes scale 1538 and
    // is held as -99.97 dB.
    if (-z0Wanted <= 65.535) {
        out.zeroLevelScale = 1000;
        out.zeroLevelMax = static_cast<uint16_t>(std::lround(-z0Wanted * 1000.0));
    } else {
        out.zeroLevelMax = 65000;
        const double scale = std::round(-z0Wanted * 1e6 / 65000.0);
        if (scale > INT16_MAX)
            Bad("zero level too low for the vendor scale");
        out.zeroLevelScale = static_cast<int16_t>(scale);
    }
    out.zeroLevelDb = -static_cast<double>(out.zeroLevelMax) * out.zeroLevelScale * 1e-6;
    // From here on the level rebuilt from the integers is used, not the wanted one, so a reader of
    // those integers can undo the law.
    const double z0 = out.zeroLevelDb;
    const int32_t f = acq.belowZeroFactor;
    out.lowestLevelDb = acq.lowestLevelDb;
    // A lowest level switches to the clipped law; the zero level and the below-zero factor then
    // play no part in the points.
    auto law = [&](double y) {
        return acq.lowestLevelDb ? ClippedTraceLevel(y, *acq.lowestLevelDb) : LinearToTraceLevel(y, z0, f);
    };
    for (SegmentTrace& s : out.segments)
        s.noiseFloorDb = law(3.0 * Lin(s.noiseRmsDb));
    out.noiseFloorDb = out.segments.back().noiseFloorDb;

    const Backscatter& bs = optics.bs;
    // Copied because the model is const, and left in the same order until the reflections have
    // been worked through.
    std::vector<TruthEvent> truth = optics.truth;
    const std::vector<Reflection>& reflections = optics.reflections;
    out.fibreEndTime = optics.fibreEndTime;
    out.fibreEndKm = optics.fibreEndKm;

    // Per segment: pulse extent, scale top and noise in the shared linear scale.
    const size_t nseg = out.segments.size();
    std::vector<double> extent(nseg), top(nseg), sigma(nseg);
    std::vector<ResponseScale> scales(nseg);
    for (size_t k = 0; k < nseg; ++k) {
        extent[k] = 5.0 * out.segments[k].pulseWidthNs;
        // The 0 dB line of a wide pulse lies lower on the shared scale: ten times the width gives
        // 0.1, so the receiver saturates at a tenth of the value.
        top[k] = Lin(out.segments[k].levelOffsetDb);
        sigma[k] = Lin(out.segments[k].noiseRmsDb);
        scales[k] = ResponseScale{out.segments[k].levelOffsetDb, top[k], sigma[k]};
    }

    // One source serves the segments in turn, so changing a segment's point count or filter
    // changes the noise of those after it.
    GaussianSource gaussian(seed);
    for (size_t k = 0; k < nseg; ++k) {
        SegmentTrace& s = out.segments[k];
        const size_t n = static_cast<size_t>(s.pointCount);
        const std::vector<double> sig = optics.Sample(s.pulseWidthNs, scales[k], s.startTime, s.spacing, n);
        // The filter's time constant is the given number of pulse extents plus the receiver's own;
        // without the option rho is 0 and the noise is white.
        const double rho = acq.noiseFilterPulses
                               ? std::exp(-s.spacing / (*acq.noiseFilterPulses * extent[k] + rx.tau))
                               : 0.0;
        ReceiverNoise noise(gaussian, rho);
        // Overwritten on each pass, so the last segment's value remains.
        out.noiseCorrelation = noise.Correlation();

        // Saturation, noise, the log law and the stored form.
        s.points.resize(n);
        s.levels.resize(n);
        s.cleanLevels.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const double e = noise.Next();
            // Clipping comes before the noise, so a saturated stretch still carries noise below 0
            // dB, while the law cuts what rises above.
            const double clean = std::min(sig[i], top[k]);
            s.cleanLevels[i] = law(clean);
            s.levels[i] = law(clean + sigma[k] * (e + acq.noiseMeanRms));
            s.points[i] = Quantise(s.levels[i]);
        }
    }

    // Ground truth per event, on the segment that records it.
    auto segmentAt = [&](double time) {
        // An event before the trace is assigned to the first segment and one past the end to the
        // last, so the index is valid even for events that are dropped later.
        const double p = out.TimeToPoint(time);
        return static_cast<size_t>(out.SegmentOfPoint(p < 0.0 ? 0 : static_cast<int32_t>(p)));
    };
    for (TruthEvent& e : truth) {
        const size_t k = segmentAt(e.time);
        e.segment = static_cast<int32_t>(k);
        // Stands for events without a reflection; the next loop replaces it for the others.
        e.deadZoneEnd = e.time + extent[k] + rx.tau;
    }
    std::vector<bool> faint(truth.size(), false);
    for (const Reflection& r : reflections) {
        TruthEvent& e = truth[r.truth];
        const size_t k = static_cast<size_t>(e.segment);
        const double we = extent[k];
        const double hold = optics.HoldAfter(r, we, scales[k]);
        const double amp = Lin(r.levelDb + out.segments[k].levelOffsetDb);
        const double peak = -amp * std::expm1(-we / rx.tau);
        // The highest the trace gets while the pulse passes: the reflection still rising, the
        // backscatter under it already falling by the event's loss.
        double highest = 0.0;
        for (int j = 1; j <= kPeakSearchSteps; ++j) {
            const double u = we * j / kPeakSearchSteps;
            highest =
                std::max(highest, PulseResponse(amp, we, hold, rx.tau, u) + bs.PulseAverage(e.time + u, we));
        }
        // Backscatter alone at the end of the pulse. A ghost may lie where there is no fibre, so
        // the noise serves as its base when that is stronger.
        const double under = bs.PulseAverage(e.time + we, we);
        e.peakHeightDb = Db(highest / (e.kind == EventKind::Ghost ? std::max(under, sigma[k])
                                                                   : optics.Background(e.time, sigma[k])));
        e.peakLevelDb = law(std::min(highest, top[k]));
        e.saturated = highest >= top[k];
        // A tail of 0.2589 times the backscatter lifts the trace by 5 log10(1.2589) = 0.5 dB.
        // Where the backscatter is weaker than the noise, the dead zone ends when the tail sinks
        // to the noise.
        const double ref = std::max(bs.Density(e.time, true) * kHalfDbAbove, sigma[k]);
        // The decay from peak to ref takes tau ln(peak / ref), 4.6 tau for a ratio of 100; a peak
        // already below ref adds nothing.
        e.deadZoneEnd = e.time + we + hold + (peak > ref ? rx.tau * std::log(peak / ref) : 0.0);
        if (e.kind == EventKind::Ghost) {
            faint[r.truth] = peak < sigma[k] || e.peakHeightDb < 0.05;
            // What the ghost would be taken for: a reflection on the local backscatter.
            const double b = bs.Density(e.time, false);
            // Inverts the level formula of the model's constructor with the segment's own pulse
            // width, so a true reflection of this height on the same backscatter would have this
            // reflectance.
            if (b > 0.0)
                e.reflectanceDb = 10.0 * std::log10(amp / b * out.segments[k].pulseWidthNs) + optics.b0Db;
        }
    }

    // Keep what the trace records (ghosts only where they stand out), in time order.
    const double tStart = out.segments.front().startTime, tEnd = out.EndTime();
    std::vector<TruthEvent> kept;
    for (size_t i = 0; i < truth.size(); ++i) {
        // The window includes the start and excludes the end, and faint is read by truth index, so
        // this filter must run before the sort.
        if (truth[i].time >= tStart && truth[i].time < tEnd && !faint[i])
            kept.push_back(truth[i]);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TruthEvent& a, const TruthEvent& b) { return a.time < b.time; });
    double blindUntil = -std::numeric_limits<double>::infinity();
    for (TruthEvent& e : kept) {
        e.inDeadZone = e.time < blindUntil;
        // The furthest end so far counts, not the last one: if zones end at 500 and then 300, an
        // event at 400 is still hidden.
        blindUntil = std::max(blindUntil, e.deadZoneEnd);
    }
    out.events = std::move(kept);
    out.fibreEndInTrace = out.fibreEndTime >= tStart && out.fibreEndTime < tEnd;
    return out;
}

} // namespace sim::fibre
