#pragma once
// Point, time and distance access shared by the event search, the splitting, the key-event table and
// the driver (not part of their interface). Levels read -65.5 dB outside the points.
#include "analysis/numerics/keptbuffer.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/pointtimes.h"
#include "analysis/numerics/saturate.h"
#include "analysis/session/session.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "common/trace/sorozmparams.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace search_detail {

inline int32_t Points(const TSorData* t) { return static_cast<int32_t>(t->dataPts->values.size()); }
inline double L(const TSorData* t, int64_t i) { return t->dataPts->GetPoint(i); }
inline float Lf(const TSorData* t, int64_t i) { return static_cast<float>(L(t, i)); }

inline double T(const TSorData* t, int32_t i) { return t->fxdParams->PointToTime(i); }
// km per time unit of the trace; 0 for a trace without a group index.
inline double KmPerTime(const TSorData* t) { return t->fxdParams->KmPerTime(); }
// km of a time span, by the trace's km per time unit.
inline double KmOfTime(const TSorData* t, double time) { return time * KmPerTime(t); }
inline double D(const TSorData* t, int32_t i) { return KmOfTime(t, T(t, i)); }
// Time of a distance, truncated toward zero.
inline int32_t TimeOfKm(const TSorData* t, double km) {
    const double c = KmPerTime(t);
    return c > 0 ? SaturateI32(km / c) : 0;
}
// Point of a distance, truncated toward zero; a distance made from point i comes back as i even when the
// round trip through the time scale lands a hair below it.
inline int32_t PointOfKm(const TSorData* t, double km) {
    const double c = KmPerTime(t);
    if (c <= 0) return 0;
    return SaturateI32(t->fxdParams->TimeToPoint(km / c) + 1e-6);
}
// Points a pulse spans, rounded up; -1 where the trace holds no point spacing.
inline int32_t PulseSpan(const TSorData* t) {
    const double dp = t->fxdParams->DS.empty() ? 0.0 : t->fxdParams->DS[0] * 1e-4;
    return dp > 0 ? SaturateI32(std::ceil(t->fxdParams->GetPulseTimeAt(0) / dp)) : -1;
}

// Points of a pulse, at least one.
inline int32_t PulsePoints(const TSorData* t) { return std::max(PulseSpan(t), 1); }

// The value of rank k from the lowest among n values from `a`, reordered as std::nth_element leaves them. Over a
// long run the partitions move every value whichever side it falls on, and advance by a comparison's outcome
// rather than branch on it: noise falls either side of a pivot at random, and no branch predictor follows it.
template <typename V>
V OfRank(V* a, size_t n, size_t k) {
    size_t lo = 0, hi = n;
    while (hi - lo > 128) {
        const V x = a[lo], y = a[lo + (hi - lo) / 2], z = a[hi - 1];
        const V pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
        // [lo, i) under the pivot, then [i, m) at it (the pivot among them): each round leaves out one part
        size_t i = lo;
        for (size_t j = lo; j < hi; ++j) {
            const V v = a[j];
            a[j] = a[i];
            a[i] = v;
            i += v < pivot;
        }
        if (k < i) {
            hi = i;
            continue;
        }
        size_t m = i;
        for (size_t j = i; j < hi; ++j) {
            const V v = a[j];
            a[j] = a[m];
            a[m] = v;
            m += !(pivot < v);
        }
        if (k < m) return pivot;
        lo = m;
    }
    std::nth_element(a + lo, a + k, a + hi);
    return a[k];
}

// The noise of points a .. a + n - 1 as their differences show it: the scatter (dB, rms) of one point, and
// how many neighbouring points the noise moves together (1 for independent points; where the receiver's
// filter gives neighbours a correlation r, (1 + r) / (1 - r)). Read from the differences of points half a
// pulse apart, where that correlation has died away, and of neighbours (1 - r of it); each taken about its
// median, so that the fibre's fall moves neither and a reflection among the points little. The count is
// kept between 1 and half a pulse.
struct CorrelatedNoise {
    double scatter = 0.0, points = 1.0;
};
inline CorrelatedNoise NoiseOfPoints(const TSorData* t, int32_t a, int32_t n) {
    const int32_t half = PulsePoints(t) / 2;
    a = std::max(a, half);
    n = std::min(n, Points(t) - a);
    if (half < 2 || n < 16) return {};
    std::vector<double> d; // one buffer for both lags
    d.reserve(static_cast<size_t>(n));
    auto spread = [&](int32_t lag) {
        d.clear();
        for (int32_t k = a; k < a + n; ++k) d.push_back(L(t, k) - L(t, k - lag));
        const size_t h = d.size() / 2;
        const double mid = OfRank(d.data(), d.size(), h);
        for (double& x : d) x = std::fabs(x - mid);
        return OfRank(d.data(), d.size(), h);
    };
    const double near = spread(1), far = spread(half);
    CorrelatedNoise r;
    r.scatter = 1.4826 * far / std::sqrt(2.0);
    if (!(near > 0) || !(far > near)) return r;
    const double oneLessR = std::min(near * near / (far * far), 1.0);
    r.points = std::clamp((2.0 - oneLessR) / oneLessR, 1.0, static_cast<double>(half));
    return r;
}
inline double CorrelatedPoints(const TSorData* t, int32_t a, int32_t n) { return NoiseOfPoints(t, a, n).points; }

// Noise (dB) of the mean level of points a .. a + n - 1, measured: the scatter of its pulse-long parts'
// means about the window's line (one independent level per pulse), over the root of their number. `line`:
// that line (FitLine's over the window), where the caller has it.
struct WindowLine {
    double slope = 0, q = 0;
};
inline WindowLine FitWindowLine(const TSorData* t, int32_t a, int32_t n) {
    WindowLine l;
    FitLine(t, T(t, a), T(t, a + n - 1), l.slope, l.q);
    return l;
}
inline double NoiseOfWindowMean(const TSorData* t, int32_t a, int32_t n, const WindowLine* line = nullptr) {
    const int32_t pulse = PulsePoints(t), parts = n / pulse;
    if (parts < 4) return MeanNoise(0.0, 1);
    const WindowLine l = line ? *line : FitWindowLine(t, a, n);
    const double slope = l.slope, q = l.q;
    const TPointTimes time(*t->fxdParams);
    double ss = 0;
    for (int32_t p = 0; p < parts; ++p) {
        double e = 0;
        for (int32_t k = a + p * pulse; k < a + (p + 1) * pulse; ++k) e += L(t, k) - (slope * time(k) + q);
        e /= pulse;
        ss += e * e;
    }
    return std::max(std::sqrt(ss / (parts - 1)) / std::sqrt(static_cast<double>(parts)), 0.002);
}

// The noise (dB) the points' own scatter gives the mean of points a .. a + n - 1: their spread about their
// line over the root of their number, or where the noise moves neighbours together, over the root of as
// many independent levels as remain (the spread then no more than their scatter, which a reflection among
// them does not lift).
inline double NoiseOfMeanOfPoints(const TSorData* t, int32_t a, int32_t n, const WindowLine* line = nullptr) {
    if (n < 3) return 0.0;
    const WindowLine l = line ? *line : FitWindowLine(t, a, n);
    const double slope = l.slope, q = l.q;
    const TPointTimes time(*t->fxdParams);
    double ss = 0;
    for (int32_t k = a; k < a + n; ++k) {
        const double r = L(t, k) - (slope * time(k) + q);
        ss += r * r;
    }
    const CorrelatedNoise c = NoiseOfPoints(t, a, n);
    const double spread = std::sqrt(ss / (n - 2));
    return std::max(spread / std::sqrt(n), std::min(spread, c.scatter) * std::sqrt(c.points / n));
}

// NoiseOfWindowMean, at least the noise the points' own scatter gives the mean. A few pulse-long parts
// give their scatter from a few values only, which reads it as low as a third of what it is; the points,
// as independent as the noise's correlation leaves them, bound it from below. Both read one line.
inline double NoiseOfWindowMeanOfPoints(const TSorData* t, int32_t a, int32_t n) {
    if (n < 3) return std::max(NoiseOfWindowMean(t, a, n), NoiseOfMeanOfPoints(t, a, n));
    const WindowLine line = FitWindowLine(t, a, n);
    return std::max(NoiseOfWindowMean(t, a, n, &line), NoiseOfMeanOfPoints(t, a, n, &line));
}

// The points as measured: the analysis's first pass smooths the stored ones for its event search.
inline const TSorBlockDataPoints* MeasuredPoints(const TSorData* t) {
    return t->ozmParams && t->ozmParams->IsFiltered() && t->unprocessedDataPts ? t->unprocessedDataPts : t->dataPts;
}

// Point-to-point scatter (dB, as an rms of one point) of points a .. a + n - 1, from the median of the
// differences between neighbours: a step or a peak among them moves it little. Read on the points as
// measured: those smoothed for the event search scatter less than the noise does.
inline double PointScatter(const TSorData* t, int32_t a, int32_t n) {
    const TSorBlockDataPoints* pts = MeasuredPoints(t);
    a = std::max(a, 1);
    n = std::min(n, Points(t) - a);
    if (n < 4) return 0.0;
    std::vector<double> d;
    d.reserve(static_cast<size_t>(n));
    for (int32_t k = a; k < a + n; ++k) d.push_back(std::fabs(pts->GetPoint(k) - pts->GetPoint(k - 1)));
    return 1.4826 * OfRank(d.data(), d.size(), static_cast<size_t>(n / 2)) / std::sqrt(2.0);
}

// Length in km of the point step that ends at i.
inline double StepKm(const TSorData* t, int32_t i) { return KmOfTime(t, T(t, i) - T(t, i - 1)); }

// Minimum and maximum of the points first .. last-1 (first index of each), the window clipped to the
// points; an empty window reads the level at first.
struct MinMaxResult {
    double min;
    double max;
    int32_t minIndex;
    int32_t maxIndex;
};
inline MinMaxResult MinMax(const TSorData* t, int64_t first, int64_t last) {
    const int32_t n = Points(t);
    const int64_t a = std::max<int64_t>(first, 0);
    const int64_t b = std::min<int64_t>(last, n);
    MinMaxResult r{};
    if (a >= b) {
        const int32_t f = SaturateI32(static_cast<double>(first));
        r.min = r.max = L(t, f);
        r.minIndex = r.maxIndex = f;
        return r;
    }
    t->dataPts->GetMinMax(static_cast<int32_t>(a), static_cast<int32_t>(b), r.min, r.max, r.minIndex, r.maxIndex);
    return r;
}

// Clamps a 64-bit index computation into the 32-bit point range the routines take.
inline int32_t Idx(int64_t i) {
    return static_cast<int32_t>(std::clamp<int64_t>(i, INT32_MIN / 2, INT32_MAX / 2));
}

// The powers of the trace's points as measured (the first pass's smoothing carries backscatter on into the
// noise), worked out once for all the means an end rule takes (see MeanPowers), over the points asked for.
class LevelPowers {
public:
    explicit LevelPowers(const TSorData* t)
        : v_(MeasuredPoints(t)->values) {}
    // The memory goes to the next powers: its pages are already the process's.
    ~LevelPowers() {
        if (powers_) keptPowers.Keep(std::move(powers_), powersRoom_);
        if (spare_) keptSums.Keep(std::move(spare_), spareRoom_);
    }
    LevelPowers(const LevelPowers&) = delete;
    LevelPowers& operator=(const LevelPowers&) = delete;
    int32_t Size() const { return static_cast<int32_t>(v_.size()); }
    // the trace's highest level, dB (the trace holds points)
    double Top() {
        if (!topRead_) top_ = Highest(v_), topRead_ = true;
        return top_;
    }
    // the powers of points [a, b) (within the trace) worked out, where they are not yet
    void Cover(int32_t a, int32_t b) {
        if (a >= b) return;
        if (!powers_) {
            auto [kept, room] = keptPowers.Take(); // filled as covered
            if (kept && room >= v_.size()) powers_ = std::move(kept), powersRoom_ = room;
            else powers_.reset(new float[v_.size()]), powersRoom_ = v_.size();
            lo_ = hi_ = a;
        }
        if (a < lo_) Fill(a, lo_), lo_ = a;
        if (b > hi_) Fill(hi_, b), hi_ = b;
    }
    // the powers of the points from k on, covered
    const float* From(int32_t k) const { return powers_.get() + k; }
    // Memory for a set of means, room for the whole trace, never cleared (a set writes what it reads), and given
    // back by the last set done with: its pages are already the process's, where fresh memory for each set
    // costs a page fault every 512 points it covers.
    std::unique_ptr<double[]> TakeBuffer(size_t& room) {
        if (spare_) return room = spareRoom_, std::move(spare_);
        auto [kept, keptRoom] = keptSums.Take();
        room = keptRoom;
        if (!kept || room < v_.size() + 1) kept = std::make_unique_for_overwrite<double[]>(v_.size() + 1), room = v_.size() + 1;
        return std::move(kept);
    }
    void GiveBack(std::unique_ptr<double[]> buffer, size_t room) {
        if (spare_) keptSums.Keep(std::move(spare_), spareRoom_);
        spare_ = std::move(buffer), spareRoom_ = room;
    }
    // a buffer of at least `room` sums that outlived the powers it was taken from
    static void Keep(std::unique_ptr<double[]> buffer, size_t room) { keptSums.Keep(std::move(buffer), room); }
    // A kept buffer of at least `need` sums (fresh memory where none is that large), for sums of another kind
    // taken while no set of means holds it: the memory of a trace's sums serves them all. Given back by Keep.
    static std::unique_ptr<double[]> TakeKept(size_t need, size_t& room) {
        auto [kept, keptRoom] = keptSums.Take();
        if (kept && keptRoom >= need) return room = keptRoom, std::move(kept);
        if (kept) keptSums.Keep(std::move(kept), keptRoom);
        room = need;
        return std::make_unique_for_overwrite<double[]>(need);
    }

private:
    void Fill(int32_t a, int32_t b) {
        constexpr float kPerDb = 0.460517019f; // ln 10 / 5: the power of a level is e^(level x this)
        for (int32_t k = a; k < b; ++k) powers_[static_cast<size_t>(k)] = std::exp(v_[static_cast<size_t>(k)] * kPerDb);
    }
    // The highest of a non-empty run of levels (what std::max_element finds), over eight interleaved runs: one
    // running maximum waits on each comparison before it, eight do not.
    static float Highest(const std::vector<float>& v) {
        constexpr size_t kLanes = 8;
        float lanes[kLanes];
        std::fill(lanes, lanes + kLanes, v[0]);
        size_t i = 0;
        for (; i + kLanes <= v.size(); i += kLanes)
            for (size_t l = 0; l < kLanes; ++l) lanes[l] = lanes[l] < v[i + l] ? v[i + l] : lanes[l];
        for (; i < v.size(); ++i) lanes[0] = lanes[0] < v[i] ? v[i] : lanes[0];
        float top = lanes[0];
        for (size_t l = 1; l < kLanes; ++l) top = top < lanes[l] ? lanes[l] : top;
        return top;
    }

    // the memory the last powers left (defined in the end rules' source, not inline, so that the module unloads)
    static KeptBuffer<std::unique_ptr<float[]>> keptPowers;
    static KeptBuffer<std::unique_ptr<double[]>> keptSums;

    const std::vector<float>& v_;
    std::unique_ptr<float[]> powers_; // of every point, worked out for points lo_ .. hi_ - 1
    size_t powersRoom_ = 0;
    int32_t lo_ = 0, hi_ = 0;
    std::unique_ptr<double[]> spare_;
    size_t spareRoom_ = 0; // sums the spare holds
    double top_ = 0;
    bool topRead_ = false;
};

// Means of the trace's power over points [a, b), as measured, from point `first` on (the end rules read
// nothing before the end they judge). A floor the instrument clips at its lowest code every other point, or in
// runs, reads as the little power it holds, a floor written as one constant as that constant: the mean power
// says what stands over them, where the mean of the levels falls with the share of points clipped.
struct MeanPowers {
    int32_t first = 0, n = 0;
    std::unique_ptr<double[]> sums; // of the powers of points first .. first + k - 1 at k
    double top = -100; // the trace's highest level, dB
    // over the points from .. to - 1 (to the trace's end where it lies past it), the trace ending at `to`
    MeanPowers(const TSorData* t, int32_t from, int32_t to = INT32_MAX) {
        LevelPowers powers(t);
        Sum(powers, from, to);
    }
    // the same, on powers already worked out (and kept for the next means, with this one's memory)
    MeanPowers(LevelPowers& powers, int32_t from, int32_t to = INT32_MAX) : lender_(&powers) { Sum(powers, from, to); }
    // the same over a few blocks, in memory of its own as large as they are: they need no room for the whole
    // trace, nor one of the kept buffers while another set holds its own
    struct Short {};
    MeanPowers(LevelPowers& powers, int32_t from, int32_t to, Short) : short_(true) { Sum(powers, from, to); }
    ~MeanPowers() {
        if (short_) return;
        if (lender_) lender_->GiveBack(std::move(sums), room_);
        else if (sums) LevelPowers::Keep(std::move(sums), room_);
    }
    MeanPowers(const MeanPowers&) = delete;
    MeanPowers& operator=(const MeanPowers&) = delete;
    int32_t N() const { return n; }
    double Mean(int32_t a, int32_t b) const {
        a = std::clamp(a, first, n);
        b = std::clamp(b, first, n);
        return b > a ? (sums[static_cast<size_t>(b - first)] - sums[static_cast<size_t>(a - first)]) / (b - a) : 0.0;
    }

private:
    void Sum(LevelPowers& powers, int32_t from, int32_t to) {
        n = std::clamp(to, 0, powers.Size());
        first = std::clamp(from, 0, n);
        if (n > 0) top = powers.Top();
        powers.Cover(first, n);
        if (short_) {
            room_ = static_cast<size_t>(n - first) + 1;
            sums = std::make_unique_for_overwrite<double[]>(room_);
        } else {
            sums = powers.TakeBuffer(room_);
        }
        sums[0] = 0;
        if (n == first) return;
        const float* p = powers.From(first);
        double* out = sums.get();
        double sum = 0;
        for (int32_t k = first; k < n; ++k) *++out = sum += *p++;
    }

    LevelPowers* lender_ = nullptr;
    bool short_ = false;
    size_t room_ = 0; // sums the buffer holds at least
};

} // namespace search_detail
