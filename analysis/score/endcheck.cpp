#include "analysis/score/endcheck.h"
#include "analysis/numerics/keptbuffer.h"

#include "common/sor/sordatapts.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/sordata.h"
#include "common/trace/sorozmparams.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace endcheck {

namespace {

double Power(double db) { return std::pow(10.0, db / 5.0); }

double Db(double power) { return power > 0 ? 5.0 * std::log10(power) : -100.0; }

// Stretches past the end that the floor is read from, at least, and the points of each at least; pulse-long
// blocks a fibre's line must hold clear of it ("more than a few pulses"), and how many blocks past the end's
// own fall it may start (the dead zone of an end reflection).
constexpr int32_t kFloorStretches = 4;
constexpr int32_t kFloorStretchPoints = 32;
constexpr int32_t kLineBlocks = 4;
constexpr int32_t kStartBlocks = 2;
// Points before the end whose level must stand clear of the floor, at least.
constexpr int32_t kBeforePoints = 32;
// How far over the floor a block's mean stands clear of it: in the floor's own noise, and at least.
constexpr double kClearNoises = 4.0;
constexpr double kClearLeastDb = 1.0;
// The scatter of a block of backscatter well over the floor: its speckle and the receiver's steps.
constexpr double kLeastScatterDb = 0.1;
// How unsure a fibre's fall may be read, in the steepest fibre's falls.
constexpr double kUnsureMost = 5.0;
// Stretches whose mean lies within this of the floor's level are the floor's own.
constexpr double kOwnStretchDb = 1.5;
// The floor's band: the share of its points under its top.
constexpr double kBandTop = 0.9;
// A receiver held at one level (a reflection's flat top under the top of its scale) writes one value to
// within a count: a block that does so standing a dB and more over the backscatter before the end is that
// reflection's, no fibre's (clean backscatter can hold a count over a block, but never stands over the
// backscatter before it).
constexpr double kHeldSpreadDb = 0.0015; // a count (0.001 dB) and rounding
// Points scatter as noise where their power's scatter reaches this share of its mean (backscatter a few dB
// over the noise scatters by a tenth of it and less).
constexpr double kNoiseScatter = 0.3;

// The points' powers from `first` on, each read once. Over a floor or a fibre a trace holds a few hundred
// codes at most: each one's power is worked out once (kept by a hash of the level; another level on its
// place works its own out again).
struct Powers {
    static constexpr int kBits = 12;
    int32_t first = 0;
    std::vector<double> p;
    std::vector<double> levelsKept, powersKept;
    void Read(const std::vector<double>& levels, int32_t from) {
        if (levelsKept.empty()) {
            levelsKept.assign(size_t{1} << kBits, std::numeric_limits<double>::quiet_NaN());
            powersKept.assign(size_t{1} << kBits, 0.0);
        }
        first = from;
        p.resize(levels.size() - static_cast<size_t>(from));
        for (size_t i = 0; i < p.size(); ++i) p[i] = PointPower(levels[i + static_cast<size_t>(from)]);
    }
    double At(int32_t i) const { return p[static_cast<size_t>(i - first)]; }

private:
    double PointPower(double level) {
        const uint64_t bits = std::bit_cast<uint64_t>(level);
        const size_t at = ((bits ^ (bits >> 32)) * 0x9E3779B97F4A7C15ull) >> (64 - kBits);
        if (!(levelsKept[at] == level)) { // NaN, where nothing is kept yet, equals nothing
            levelsKept[at] = level;
            powersKept[at] = Power(level);
        }
        return powersKept[at];
    }
};

// Kept from one check to the next in a plain static: the module is unloaded and loaded again, and
// thread_local storage with a destructor would pin it.
KeptBuffer<Powers> keptPowers;

// A reading taken from the kept ones, and given back when the check is done.
class KeptPowers {
public:
    KeptPowers() : w_(keptPowers.Take().first) {}
    ~KeptPowers() {
        const size_t room = w_.p.capacity() + 1; // a reading with its table is worth keeping, however short
        keptPowers.Keep(std::move(w_), room);
    }
    KeptPowers(const KeptPowers&) = delete;
    KeptPowers& operator=(const KeptPowers&) = delete;
    Powers& operator*() { return w_; }

private:
    Powers w_;
};

double MeanPower(const Powers& w, int32_t a, int32_t b) {
    double sum = 0;
    for (int32_t i = a; i < b; ++i) sum += w.At(i);
    return b > a ? sum / (b - a) : 0.0;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

struct Line {
    double slope = 0, scatter = 0; // dB/km; the points' robust scatter about it, dB
};

// The median slope of the pairs of the first m points (at most 64 of them, evenly taken), and the
// points' scatter about the line through their median: a step within the stretch moves neither much.
Line RobustLine(const std::vector<double>& x, const std::vector<double>& y, int32_t m) {
    std::vector<size_t> at;
    const int32_t take = std::min(m, 64);
    for (int32_t k = 0; k < take; ++k) at.push_back(static_cast<size_t>(static_cast<int64_t>(k) * (m - 1) / std::max(take - 1, 1)));
    std::vector<double> slopes;
    for (size_t i = 0; i < at.size(); ++i)
        for (size_t j = i + 1; j < at.size(); ++j)
            if (x[at[j]] > x[at[i]]) slopes.push_back((y[at[j]] - y[at[i]]) / (x[at[j]] - x[at[i]]));
    Line l;
    l.slope = Median(slopes);
    std::vector<double> r;
    for (const size_t k : at) r.push_back(y[k] - l.slope * x[k]);
    const double mid = Median(r);
    for (double& d : r) d = std::fabs(d - mid);
    l.scatter = 1.4826 * Median(r);
    return l;
}

// Where the data's last value, held by all but a hundredth of the points to the end, begins: the points
// from there on are a pad, not a measured floor. n when there is none (a pad shorter than 64 points).
int32_t PadStart(const std::vector<double>& levels, int32_t from) {
    const auto n = static_cast<int32_t>(levels.size());
    const double last = levels.back();
    int32_t start = n, held = 0;
    for (int32_t i = n - 1; i >= from; --i) {
        held += levels[static_cast<size_t>(i)] == last;
        if (levels[static_cast<size_t>(i)] == last && 100 * int64_t{held} >= 99 * int64_t{n - i}) start = i;
    }
    return n - start >= 64 ? start : n;
}

// A floor read from points [a, b) in stretches of F points. Its stretches are those whose points scatter as
// noise does (by as much as their mean power; backscatter over the noise scatters by a tenth of it and
// less) where four such follow one another (a spike or a fall makes one or two); else, for a floor held at
// one value, those within a dB and a half
// of the median of the lowest quarter of the stretches' mean powers (echoes and spikes lift a few others).
// Its level is the median of their blocks' means (of B points), its noise their spread, its band's top the
// median of theirs (a stretch that straddles a fall or holds an echo moves neither).
struct FloorReading {
    double floor = 0, noise = 0, bandTop = 0;
    bool noiseLike = false;
};
FloorReading ReadFloor(const std::vector<double>& levels, const Powers& w, int32_t a, int32_t b, int32_t F, int32_t B) {
    const int32_t stretches = (b - a) / F;
    std::vector<double> means, scatters, tops, band;
    for (int32_t k = 0; k < stretches; ++k) {
        const int32_t from = a + k * F;
        const double mean = MeanPower(w, from, from + F);
        double ss = 0;
        band.assign(levels.begin() + from, levels.begin() + from + F);
        for (int32_t i = from; i < from + F; ++i) {
            const double p = w.At(i);
            ss += (p - mean) * (p - mean);
        }
        const auto top = band.begin() + static_cast<std::ptrdiff_t>(kBandTop * static_cast<double>(band.size() - 1));
        std::nth_element(band.begin(), top, band.end());
        means.push_back(mean);
        scatters.push_back(std::sqrt(ss / F) / mean);
        tops.push_back(Power(*top));
    }
    FloorReading f;
    std::vector<int32_t> own;
    for (int32_t k = 0; k < stretches; ++k)
        if (scatters[static_cast<size_t>(k)] > kNoiseScatter) own.push_back(k);
    int32_t run = 0;
    for (int32_t k = 0; k < stretches && !f.noiseLike; ++k) {
        run = scatters[static_cast<size_t>(k)] > kNoiseScatter ? run + 1 : 0;
        f.noiseLike = run >= kFloorStretches;
    }
    if (!f.noiseLike) {
        std::vector<double> sorted = means;
        std::sort(sorted.begin(), sorted.end());
        const double level = Median(std::vector<double>(
            sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(std::max<size_t>(2, sorted.size() / 4))));
        own.clear();
        for (int32_t k = 0; k < stretches; ++k)
            if (means[static_cast<size_t>(k)] <= std::max(level * Power(kOwnStretchDb), sorted[1])) own.push_back(k);
    }
    std::vector<double> blocks, ownTops;
    for (const int32_t k : own) {
        for (int32_t i = a + k * F; i + B <= a + (k + 1) * F; i += B) blocks.push_back(MeanPower(w, i, i + B));
        ownTops.push_back(tops[static_cast<size_t>(k)]);
    }
    f.floor = Median(blocks);
    std::vector<double> spread;
    for (const double m : blocks) spread.push_back(std::fabs(m - f.floor));
    f.noise = 1.4826 * Median(spread);
    f.bandTop = Median(ownTops);
    return f;
}

// The floor past point `from` to the data's end and the level a block's mean stands clear of it over: four
// times its noise over it, the top of its band, and a dB over it. An instrument that stops measuring can pad
// the rest of the data with one value; where the points before that pad are noise (a floor, not a fibre an
// early end left), the floor is that noise.
struct ClearOfTheFloor {
    FloorReading f;
    double clear = 0;
};
ClearOfTheFloor ReadClear(const std::vector<double>& levels, const Powers& w, int32_t from, int32_t F, int32_t B) {
    const auto n = static_cast<int32_t>(levels.size());
    ClearOfTheFloor c;
    c.f = ReadFloor(levels, w, from, n, F, B);
    const int32_t pad = PadStart(levels, from);
    if (pad < n && (pad - from) / F >= kFloorStretches) {
        const FloorReading before = ReadFloor(levels, w, from, pad, F, B);
        if (before.noiseLike) c.f = before;
    }
    c.clear = std::max({c.f.floor + kClearNoises * c.f.noise, c.f.bandTop, c.f.floor * Power(kClearLeastDb)});
    return c;
}

// Where the judge reads an end at `endKm`: its point, the pulse's and a block's points, and where the floor
// past the end's own fall (a pulse and the point it lies between) starts. No points: nothing to read.
struct EndPoints {
    int32_t n = 0, P = 1, B = 8, e = 0, from = 0, F = kFloorStretchPoints;
};
std::optional<EndPoints> PointsOfTheEnd(const Trace& t, double endKm) {
    EndPoints p;
    p.n = static_cast<int32_t>(t.levels.size());
    if (p.n < 16 || !(t.pointKm > 0)) return std::nullopt;
    p.P = std::max(1, static_cast<int32_t>(std::ceil(t.pulseKm / t.pointKm - 1e-9)));
    p.B = std::max(p.P, 8);
    const double endAt = std::clamp((endKm - t.firstKm) / t.pointKm, 0.0, static_cast<double>(p.n));
    p.e = static_cast<int32_t>(std::lround(endAt));
    p.from = std::min(p.n, p.e + p.P + 2);
    p.F = std::max(p.B, kFloorStretchPoints);
    return p;
}

} // namespace

FloorPast FloorPastTheEnd(const Trace& t, double endKm) {
    FloorPast out;
    const std::optional<EndPoints> p = PointsOfTheEnd(t, endKm);
    if (!p || (p->n - p->from) / p->F < kFloorStretches) return out;
    KeptPowers kept;
    Powers& w = *kept;
    w.Read(t.levels, p->from);
    const ClearOfTheFloor c = ReadClear(t.levels, w, p->from, p->F, p->B);
    out.judged = true;
    out.power = c.f.floor;
    out.noise = c.f.noise;
    out.clear = c.clear;
    return out;
}

SlopeRange FibreSlopeAt(double wavelengthNm) { return {-0.5, wavelengthNm < 1000 ? 5.0 : 2.0}; }

Trace FromSor(const TSorData& t) {
    Trace out;
    FromSor(t, out);
    return out;
}

void FromSor(const TSorData& t, Trace& out) {
    out.levels.clear();
    out.firstKm = out.pointKm = out.pulseKm = 0;
    out.wavelengthNm = 1550;
    if (!t.fxdParams || !t.dataPts || t.GetDataMode() == 2 || t.fxdParams->DS.empty() || t.fxdParams->DS[0] <= 0 ||
        !(t.fxdParams->GI > 0))
        return;
    const TSorBlockFixedParameters& f = *t.fxdParams;
    size_t n = t.dataPts->values.size();
    if (!f.NPPW.empty() && f.NPPW[0] > 0) n = std::min(n, static_cast<size_t>(f.NPPW[0]));
    out.levels.assign(t.dataPts->values.begin(), t.dataPts->values.begin() + static_cast<std::ptrdiff_t>(n));
    const double t0 = f.PointToTime(0);
    out.firstKm = f.TimeToKm(t0);
    out.pointKm = f.TimeToKm(f.DS[0] * 1e-4);
    out.pulseKm = f.TimeToKm(f.GetPulseTimeAt(t0));
    out.wavelengthNm = f.AW > 0 ? f.AW * 0.1 : t.genParams ? t.genParams->NW : 1550;
}

Trace MeasuredFromSor(const TSorData& t) {
    Trace out = FromSor(t);
    const TSorBlockDataPoints* measured = t.dataPts;
    if (t.ozmParams && t.ozmParams->IsFiltered() && t.unprocessedDataPts) measured = t.unprocessedDataPts;
    if (measured == t.dataPts) return out;
    const size_t n = std::min(out.levels.size(), measured->values.size());
    out.levels.assign(measured->values.begin(), measured->values.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

double KmOfTraceTime(const TSorData& trace, double time) {
    return trace.fxdParams ? trace.fxdParams->TimeToKm(time) : 0.0;
}

Verdict Check(const Trace& t, double endKm) {
    Verdict v;
    const std::optional<EndPoints> at = PointsOfTheEnd(t, endKm);
    if (!at) return v;
    // plain copies, not a structured binding: the lambdas below capture them
    const int32_t n = at->n, P = at->P, B = at->B, e = at->e, from = at->from, F = at->F;
    auto km = [&](double point) { return t.firstKm + point * t.pointKm; };

    // The floor: past the end's own fall, read in stretches of at least 32 points, so that runs of points
    // the instrument clips at its lowest code average out.
    if ((n - from) / F < kFloorStretches) return v;
    const int32_t b1 = std::max(0, e - P), b0 = std::max(0, b1 - std::max(2 * B, kBeforePoints));
    KeptPowers kept;
    Powers& w = *kept;
    w.Read(t.levels, std::min(b0, from));
    const ClearOfTheFloor c = ReadClear(t.levels, w, from, F, B);
    const double floor = c.f.floor, noise = c.f.noise, clear = c.clear;
    v.judged = true;
    v.floor = {true, floor, noise, clear};
    v.readFromKm = km(from);
    v.blockKm = B * t.pointKm;
    v.floorDb = Db(floor);
    v.clearDb = Db(clear);

    // Before the end: the two blocks (and 32 points at least) that end a pulse before it (an end put at its
    // reflection's far foot would otherwise read the fall).
    double before = 0;
    if (b1 > b0) {
        before = MeanPower(w, b0, b1);
        v.beforeDb = Db(before);
        v.clearBefore = before > clear;
    }

    // After it: a fibre's line clear of the floor starting within a few blocks of the end's fall, and how
    // far it stays clear. Its fall is read over the stretch's first quarter and first half, never over
    // fewer than four blocks, and both must be a fibre's: a receiver's tail falls fastest at first and then
    // flattens, and a fibre further on may hold events. What a block's mean may stray by is known without
    // the line (a tail's curve would pass for scatter): the backscatter's own and the floor's noise.
    const SlopeRange fibre = FibreSlopeAt(t.wavelengthNm);
    auto blockMean = [&](int32_t s, int32_t k) { return MeanPower(w, s + k * B, s + (k + 1) * B); };
    auto held = [&](int32_t s, int32_t k) {
        if (!(before > 0) || !(blockMean(s, k) > before * Power(kClearLeastDb))) return false;
        const auto first = t.levels.begin() + s + static_cast<std::ptrdiff_t>(k) * B;
        const auto [lo, hi] = std::minmax_element(first, first + B);
        return *hi - *lo <= kHeldSpreadDb;
    };
    for (int32_t s = from; s <= from + kStartBlocks * B && s + kLineBlocks * B <= n; s += std::max(1, B / 2)) {
        int32_t run = 0;
        while (s + (run + 1) * B <= n && blockMean(s, run) > clear && !held(s, run)) ++run;
        if (run < kLineBlocks) continue;
        std::vector<double> x, y, dy;
        for (int32_t k = 0; k < run; ++k) {
            const double above = blockMean(s, k) - floor;
            x.push_back(km(s + (k + 0.5) * B));
            y.push_back(Db(above));
            // a block's mean moves by the floor's noise: in dB over what stands above the floor
            dy.push_back(5.0 / std::log(10.0) * noise / above);
        }
        bool line = true;
        double fall = 0, fallUnsure = 0;
        for (const int32_t part : {4, 2}) {
            const int32_t m = std::max(kLineBlocks, run / part);
            const Line l = RobustLine(x, y, m);
            // the blocks' own scatter (the backscatter's speckle, the receiver's steps), and the floor's noise
            // carried into them
            const double scatter = std::hypot(kLeastScatterDb, Median(std::vector<double>(dy.begin(), dy.begin() + m)));
            const double span = x[static_cast<size_t>(m) - 1] - x[0];
            // a least-squares slope's error for m even steps over the span, three times
            const double unsure = 3.0 * scatter * std::sqrt(12.0 / m) / std::max(span, 1e-9);
            fall = -l.slope;
            fallUnsure = unsure;
            // a stretch too short or too near the floor to tell a fibre's fall from a tail's is no fibre's line
            // the range's rise allowance is already a slope error's: widen it only where this fit's own
            // error is larger, never by both
            line = line && unsure <= kUnsureMost * fibre.most && fall >= std::min(fibre.least, -unsure) &&
                   fall <= fibre.most + unsure;
        }
        if (!line) continue;
        v.fibreAfter = true;
        v.fibreFromKm = km(s);
        v.fibreToKm = km(s + run * B);
        v.fibreSlope = fall;
        v.fibreSlopeUnsure = fallUnsure;
        break;
    }
    return v;
}

std::string Verdict::Text() const {
    char buf[256];
    if (!judged) return "not judged: too few points past the end for a floor";
    std::string out;
    if (fibreAfter) {
        std::snprintf(buf, sizeof buf, "FIBRE AFTER THE END from %.4f to %.4f km (%.2f dB/km)", fibreFromKm, fibreToKm,
                      fibreSlope);
        out += buf;
    }
    if (!clearBefore) {
        std::snprintf(buf, sizeof buf, "%sIN THE FLOOR BEFORE THE END (%.2f dB)", out.empty() ? "" : "; ", beforeDb);
        out += buf;
    }
    if (out.empty()) out = "holds";
    std::snprintf(buf, sizeof buf, " (floor %.2f dB, clear over %.2f dB)", floorDb, clearDb);
    return out + buf;
}

} // namespace endcheck
