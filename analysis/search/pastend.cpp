#include "analysis/search/pastend.h"

#include "analysis/numerics/fibreslope.h"
#include "common/sor/sordatapts.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace search_detail {

namespace {

double Power(double db) { return std::pow(10.0, db / 5.0); }
double Db(double power) { return power > 0 ? 5.0 * std::log10(power) : -100.0; }

// Stretches past the end the floor is read from, at least, and the points of each at least; pulse-long blocks
// a fibre's line must hold clear of it ("more than a few pulses"), and how many blocks past the end's own fall
// it may start (the dead zone of an end reflection).
constexpr int32_t kStretches = 4;
constexpr int32_t kStretchPoints = 32;
constexpr int32_t kLineBlocks = 4;
constexpr int32_t kStartBlocks = 2;
// Points before the end whose level is read, at least.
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
// A receiver held at one level by a reflection writes one value to within a count: a block that does so
// standing a dB and more over the backscatter before the end is that reflection's, no fibre's.
constexpr double kHeldSpreadDb = 0.0015;
// Points scatter as noise where their power's scatter reaches this share of its mean.
constexpr double kNoiseScatter = 0.3;

double MedianOf(std::vector<double> v) { return v.empty() ? 0 : OfRank(v.data(), v.size(), v.size() / 2); }

// The powers of levels: over a floor or a fibre a trace holds a few thousand codes at most, each one's power
// worked out once and kept on the place its code gives (levels a code apart lie on neighbouring places; a
// level off the codes' grid only shares a place). Kept from trace to trace, in a plain static: the module is
// unloaded and loaded again.
class PowersOfLevels {
public:
    PowersOfLevels() : t_(kept.Take().first) {
        if (t_.levels.empty()) {
            t_.levels.assign(kPlaces, std::numeric_limits<float>::quiet_NaN());
            t_.powers.assign(kPlaces, 0.0);
        }
    }
    ~PowersOfLevels() { kept.Keep(std::move(t_), 1); }
    PowersOfLevels(const PowersOfLevels&) = delete;
    PowersOfLevels& operator=(const PowersOfLevels&) = delete;
    double operator()(float level) {
        const float code = level * 1000.0f;
        const int32_t rounded = code > -1e9f && code < 1e9f ? static_cast<int32_t>(code + (code < 0 ? -0.5f : 0.5f)) : 0;
        const size_t at = static_cast<uint32_t>(rounded) & (kPlaces - 1);
        if (!(t_.levels[at] == level)) { // NaN, where nothing is kept yet, equals nothing
            t_.levels[at] = level;
            t_.powers[at] = Power(level);
        }
        return t_.powers[at];
    }

private:
    static constexpr size_t kPlaces = size_t{1} << 13;
    struct Table {
        std::vector<float> levels;
        std::vector<double> powers;
    };
    static KeptBuffer<Table> kept;
    Table t_;
};
KeptBuffer<PowersOfLevels::Table> PowersOfLevels::kept;

// The powers of points [first, n), in memory taken from the decision's means and given back when done.
class PointPowers {
public:
    PointPowers(LevelPowers& memory, const float* v, int32_t first, int32_t n) : memory_(memory), first_(first) {
        p_ = memory.TakeBuffer(room_);
        PowersOfLevels power;
        double* out = p_.get();
        for (int32_t i = first; i < n; ++i) *out++ = power(v[i]);
    }
    ~PointPowers() { memory_.GiveBack(std::move(p_), room_); }
    PointPowers(const PointPowers&) = delete;
    PointPowers& operator=(const PointPowers&) = delete;
    double At(int32_t i) const { return p_[static_cast<size_t>(i - first_)]; }
    double Mean(int32_t a, int32_t b) const {
        if (b <= a) return 0.0;
        const double* p = p_.get() + (a - first_);
        double sum = 0;
        for (int32_t i = a; i < b; ++i) sum += *p++;
        return sum / (b - a);
    }

private:
    LevelPowers& memory_;
    int32_t first_;
    std::unique_ptr<double[]> p_;
    size_t room_ = 0;
};

// The median slope of the pairs of the first m points (at most 64 of them, evenly taken).
double MedianSlope(const std::vector<double>& x, const std::vector<double>& y, int32_t m) {
    std::vector<size_t> at;
    const int32_t take = std::min(m, 64);
    for (int32_t k = 0; k < take; ++k)
        at.push_back(static_cast<size_t>(static_cast<int64_t>(k) * (m - 1) / std::max(take - 1, 1)));
    std::vector<double> slopes;
    for (size_t i = 0; i < at.size(); ++i)
        for (size_t j = i + 1; j < at.size(); ++j)
            if (x[at[j]] > x[at[i]]) slopes.push_back((y[at[j]] - y[at[i]]) / (x[at[j]] - x[at[i]]));
    return MedianOf(std::move(slopes));
}

// Where the data's last value, held by all but a hundredth of the points to the end, begins: the points from
// there on are a pad, not a measured floor. n when there is none (a pad shorter than 64 points).
int32_t PadFrom(const float* v, int32_t n, int32_t from) {
    const float last = v[n - 1];
    int32_t start = n, held = 0;
    for (int32_t i = n - 1; i >= from; --i) {
        held += v[i] == last;
        if (v[i] == last && 100 * int64_t{held} >= 99 * int64_t{n - i}) start = i;
    }
    return n - start >= 64 ? start : n;
}

// The floor read on points [a, b) in stretches of F points (blocks of B).
struct FloorRead {
    double floor = 0, noise = 0, bandTop = 0;
    bool noiseLike = false;
};
FloorRead ReadTheFloor(const float* v, const PointPowers& w, int32_t a, int32_t b, int32_t F, int32_t B) {
    const int32_t stretches = (b - a) / F;
    std::vector<double> means, scatters, tops;
    std::vector<float> band(static_cast<size_t>(F));
    const size_t topRank = static_cast<size_t>(kBandTop * static_cast<double>(F - 1));
    PowersOfLevels power;
    for (int32_t k = 0; k < stretches; ++k) {
        const int32_t from = a + k * F;
        const double mean = w.Mean(from, from + F);
        double ss = 0;
        std::copy(v + from, v + from + F, band.begin());
        for (int32_t i = from; i < from + F; ++i) {
            const double p = w.At(i);
            ss += (p - mean) * (p - mean);
        }
        means.push_back(mean);
        scatters.push_back(std::sqrt(ss / F) / mean);
        tops.push_back(power(OfRank(band.data(), band.size(), topRank)));
    }
    FloorRead f;
    std::vector<int32_t> own;
    for (int32_t k = 0; k < stretches; ++k)
        if (scatters[static_cast<size_t>(k)] > kNoiseScatter) own.push_back(k);
    int32_t run = 0;
    for (int32_t k = 0; k < stretches && !f.noiseLike; ++k) {
        run = scatters[static_cast<size_t>(k)] > kNoiseScatter ? run + 1 : 0;
        f.noiseLike = run >= kStretches;
    }
    if (!f.noiseLike) {
        std::vector<double> sorted = means;
        std::sort(sorted.begin(), sorted.end());
        const double level = MedianOf(std::vector<double>(
            sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(std::max<size_t>(2, sorted.size() / 4))));
        own.clear();
        for (int32_t k = 0; k < stretches; ++k)
            if (means[static_cast<size_t>(k)] <= std::max(level * Power(kOwnStretchDb), sorted[1])) own.push_back(k);
    }
    std::vector<double> blocks, ownTops;
    for (const int32_t k : own) {
        for (int32_t i = a + k * F; i + B <= a + (k + 1) * F; i += B) blocks.push_back(w.Mean(i, i + B));
        ownTops.push_back(tops[static_cast<size_t>(k)]);
    }
    f.floor = MedianOf(blocks);
    std::vector<double> spread;
    for (const double m : blocks) spread.push_back(std::fabs(m - f.floor));
    f.noise = 1.4826 * MedianOf(std::move(spread));
    f.bandTop = MedianOf(std::move(ownTops));
    return f;
}

// The floor past point `from` to the data's end, and the level a block's mean stands clear of it over; where
// the data ends in a pad of one value, and the points before it are noise, the floor is that noise.
FloorBeyond ReadTheClear(const float* v, int32_t n, const PointPowers& w, int32_t from, int32_t F, int32_t B) {
    FloorRead f = ReadTheFloor(v, w, from, n, F, B);
    const int32_t pad = PadFrom(v, n, from);
    if (pad < n && (pad - from) / F >= kStretches) {
        const FloorRead before = ReadTheFloor(v, w, from, pad, F, B);
        if (before.noiseLike) f = before;
    }
    FloorBeyond out;
    out.read = true;
    out.power = f.floor;
    out.noise = f.noise;
    out.clear = std::max({f.floor + kClearNoises * f.noise, f.bandTop, f.floor * Power(kClearLeastDb)});
    return out;
}

} // namespace

// Where an end at a km lies among the points: its point, the pulse's and a block's points, and where the
// floor past the end's own fall starts.
struct PastTheEnd::Points {
    int32_t P = 1, B = 8, e = 0, from = 0, F = kStretchPoints;
};

PastTheEnd::PastTheEnd(const TSorData* t, LevelPowers& memory) : memory_(memory) {
    if (!t || !t->fxdParams || !t->dataPts || t->GetDataMode() == 2 || t->fxdParams->DS.empty() ||
        t->fxdParams->DS[0] <= 0 || !(t->fxdParams->GI > 0))
        return;
    const TSorBlockFixedParameters& f = *t->fxdParams;
    const std::vector<float>& measured = MeasuredPoints(t)->values;
    size_t n = t->dataPts->values.size();
    if (!f.NPPW.empty() && f.NPPW[0] > 0) n = std::min(n, static_cast<size_t>(f.NPPW[0]));
    n = std::min(n, measured.size());
    v_ = measured.data();
    n_ = static_cast<int32_t>(n);
    const double t0 = f.PointToTime(0);
    firstKm_ = f.TimeToKm(t0);
    pointKm_ = f.TimeToKm(f.DS[0] * 1e-4);
    pulseKm_ = f.TimeToKm(f.GetPulseTimeAt(t0));
    wavelengthNm_ = f.AW > 0 ? f.AW * 0.1 : t->genParams ? t->genParams->NW : 1550;
}

bool PastTheEnd::Where(double endKm, Points& p) const {
    if (n_ < 16 || !(pointKm_ > 0)) return false;
    p.P = std::max(1, static_cast<int32_t>(std::ceil(pulseKm_ / pointKm_ - 1e-9)));
    p.B = std::max(p.P, 8);
    const double endAt = std::clamp((endKm - firstKm_) / pointKm_, 0.0, static_cast<double>(n_));
    p.e = static_cast<int32_t>(std::lround(endAt));
    p.from = std::min(n_, p.e + p.P + 2);
    p.F = std::max(p.B, kStretchPoints);
    return (n_ - p.from) / p.F >= kStretches;
}

FloorBeyond PastTheEnd::FloorAt(double endKm) {
    if (kept_ && keptKm_ == endKm) return beyond_.floor;
    Points p;
    if (!Where(endKm, p)) return {};
    const PointPowers w(memory_, v_, p.from, n_);
    return ReadTheClear(v_, n_, w, p.from, p.F, p.B);
}

const Beyond& PastTheEnd::At(double endKm) {
    if (!kept_ || keptKm_ != endKm) {
        Read(endKm);
        keptKm_ = endKm;
        kept_ = true;
    }
    return beyond_;
}

void PastTheEnd::Read(double endKm) {
    beyond_ = Beyond{};
    Points at;
    if (!Where(endKm, at)) return;
    // plain copies, not a structured binding: the lambdas below capture them
    const int32_t n = n_, P = at.P, B = at.B, e = at.e, from = at.from;
    const float* v = v_;
    auto km = [&](double point) { return firstKm_ + point * pointKm_; };
    const int32_t b1 = std::max(0, e - P), b0 = std::max(0, b1 - std::max(2 * B, kBeforePoints));
    const PointPowers w(memory_, v, std::min(b0, from), n);
    const FloorBeyond c = ReadTheClear(v, n, w, from, at.F, B);
    const double floor = c.power, noise = c.noise, clear = c.clear;
    Beyond& r = beyond_;
    r.read = true;
    r.floor = c;
    r.lookFromKm = km(from);
    r.blockKm = B * pointKm_;

    // the backscatter before the end: the two blocks (and 32 points at least) that end a pulse before it
    const double before = b1 > b0 ? w.Mean(b0, b1) : 0.0;

    // After it: a fibre's line clear of the floor starting within a few blocks of the end's fall, and how far
    // it stays clear. Its fall is read over the stretch's first quarter and first half, never over fewer than
    // four blocks, and both must be a fibre's: a receiver's tail falls fastest at first and then flattens. What
    // a block's mean may stray by is known without the line: the backscatter's own and the floor's noise.
    const FibreSlopes fibre = FibreSlopesAt(wavelengthNm_);
    auto blockMean = [&](int32_t s, int32_t k) { return w.Mean(s + k * B, s + (k + 1) * B); };
    auto held = [&](int32_t s, int32_t k) {
        if (!(before > 0) || !(blockMean(s, k) > before * Power(kClearLeastDb))) return false;
        const float* first = v + s + static_cast<std::ptrdiff_t>(k) * B;
        const auto [lo, hi] = std::minmax_element(first, first + B);
        return static_cast<double>(*hi) - static_cast<double>(*lo) <= kHeldSpreadDb;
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
            const double slope = MedianSlope(x, y, m);
            const double spread = MedianOf(std::vector<double>(dy.begin(), dy.begin() + m));
            const double scatter = std::hypot(kLeastScatterDb, spread);
            const double span = x[static_cast<size_t>(m) - 1] - x[0];
            // a least-squares slope's error for m even steps over the span, three times
            const double unsure = 3.0 * scatter * std::sqrt(12.0 / m) / std::max(span, 1e-9);
            fall = -slope;
            fallUnsure = unsure;
            // too short or too near the floor to tell a fibre's fall from a tail's: no fibre's line; the range's
            // rise allowance is already a slope error's, widened only where this fit's own error is larger
            line = line && unsure <= kUnsureMost * fibre.most && fall >= std::min(fibre.least, -unsure) &&
                   fall <= fibre.most + unsure;
        }
        if (!line) continue;
        r.line = true;
        r.lineFromKm = km(s);
        r.lineToKm = km(s + run * B);
        r.lineFall = fall;
        r.lineUnsure = fallUnsure;
        break;
    }
}

} // namespace search_detail
