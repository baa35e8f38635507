#include "engine/measT44/acq/tests/sortrace_fixture.h"
#include "engine/measT44/acq/tracecleanup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using cleanup_fixture::Linear;
using cleanup_fixture::Make;
using cleanup_fixture::Points;
using cleanup_fixture::Spec;

namespace {

// Period 8, zero mean.
const float kPattern[8] = {0.03f, -0.02f, 0.01f, -0.04f, 0.02f, 0.0f, -0.01f, 0.01f};

std::vector<float> Line(int n, float start, float slope) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = start + slope * static_cast<float>(i);
    return v;
}

std::vector<float> WithPattern(std::vector<float> v, float gain = 1.0f) {
    for (size_t i = 0; i < v.size(); ++i) v[i] += gain * kPattern[i % 8];
    return v;
}

} // namespace

// The default spec: SER 8, a 100 ns pulse of 6 points (half 3), so the chunks start at 8; the whole trace
// stands 20 dB above the noise, so they end at N - 3 x 8 - 8.
TEST(TraceCleanup, PeriodicPatternBelowTheCutIsRemoved) {
    const int n = 8000;
    const std::vector<float> base = Line(n, -3.0f, -0.0001f);
    Spec spec;
    spec.dM = 2000;       // with the step after dM: cut at -(2000 + 400) / 1000 - 1 = -3.4 dB
    spec.gainStep = 400;
    spec.linf = true;
    auto t = Make(WithPattern(base), spec);
    auto clean = Make(base, spec);
    const std::vector<float> before = Points(*t);
    const std::vector<float> linearBefore = Linear(*t);

    RemovePeriodicPattern(t.get());

    const std::vector<float> after = Points(*t);
    const std::vector<float> linear = Linear(*t);
    ASSERT_EQ(linear.size(), static_cast<size_t>(n));
    const int end = n - 3 * 8 - 8;
    int corrected = 0;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        if (i >= 8 && i < end && before[k] < -3.4f) {
            EXPECT_NEAR(after[k], clean->dataPts->GetPointF(i), 0.002) << i;
            EXPECT_EQ(linear[k], t->ozmParams->LogToLinearF(after[k], false)) << "the linear copy follows, " << i;
            ++corrected;
        } else {
            EXPECT_EQ(after[k], before[k]) << "at or above the cut, or outside the chunks: " << i;
            EXPECT_EQ(linear[k], linearBefore[k]) << i;
            ++kept;
        }
    }
    EXPECT_GT(corrected, 3000);
    EXPECT_GT(kept, 3000);
    // The raw points moved with the decoded ones.
    TSorData reread;
    reread.Assign(t.get());
    reread.dataPts->RebuildValues();
    EXPECT_NEAR(reread.dataPts->GetPointF(5000), after[5000], 0.0005);

    // Without a linear copy the points alone are corrected, the same way.
    Spec plain = spec;
    plain.linf = false;
    auto p = Make(WithPattern(base), plain);
    RemovePeriodicPattern(p.get());
    EXPECT_EQ(Points(*p), after);

    // The offsets are whole thousandths of a dB whatever the points' scale factor: with SF 500 (half a
    // thousandth per raw step) the pattern comes off once, not twice.
    Spec half = plain;
    half.sf = 500;
    auto h = Make(WithPattern(base), half);
    RemovePeriodicPattern(h.get());
    for (int i = 5000; i < 5016; ++i) EXPECT_NEAR(h->dataPts->GetPointF(i), clean->dataPts->GetPointF(i), 0.002) << i;
}

TEST(TraceCleanup, PeriodicPatternLeftAlone) {
    struct Case {
        std::string what;
        int n;
        float slope;
        float patternGain;
        Spec spec;
    };
    Spec ser3;
    ser3.ser = 3;
    Spec longPulse;
    longPulse.pulseNs = 400; // 21 points: half a pulse (10) above the period
    Spec noisy;
    noisy.snl = 0; // reserve 2.4 dB: no point stands out of the noise, the scan finds no end
    const Case cases[] = {
        {"SER below 4", 8000, -0.0001f, 1.0f, ser3},
        {"SER below half a pulse", 8000, -0.0001f, 1.0f, longPulse},
        {"chunk means 0.16 dB apart", 8000, -0.02f, 1.0f, Spec{}},
        {"deviations beyond the tolerance", 8000, -0.0001f, 3.0f, Spec{}},
        {"one quiet chunk", 56, -0.0001f, 1.0f, Spec{}},
        {"nothing above the noise", 8000, -0.0001f, 1.0f, noisy},
    };
    for (const Case& c : cases) {
        auto t = Make(WithPattern(Line(c.n, -3.0f, c.slope), c.patternGain), c.spec);
        const std::vector<float> before = Points(*t);
        RemovePeriodicPattern(t.get());
        EXPECT_EQ(Points(*t), before) << c.what;
    }
    // Two quiet chunks are enough.
    auto two = Make(WithPattern(Line(64, -3.0f, -0.0001f)));
    const std::vector<float> before = Points(*two);
    RemovePeriodicPattern(two.get());
    EXPECT_NE(Points(*two), before);
    EXPECT_NEAR(two->dataPts->GetPointF(19), -3.0f - 0.0001f * 19, 0.002);

    // Nothing to work on.
    RemovePeriodicPattern(nullptr);
    auto empty = Make({});
    RemovePeriodicPattern(empty.get());
    EXPECT_EQ(empty->dataPts->GetPointCount(), 0);
}

namespace {

// SER 8 / TAKT 2: D = 4; with the count 14, M = 56; a pulse and 5 ns are 6 points (W1).
constexpr int kCount = 14;
constexpr int kN = 4000;

float Base(int i) { return -10.0f - 0.0005f * static_cast<float>(i); }

// A 5 dB peak at `at` lasting 8 points, 0.1 dB loss behind it, and from 54 to 79 points behind the start
// a ringing of +-0.3 dB (negative at 62, so the level W1 + M behind the start lies below it).
void AddPeak(std::vector<float>& v, int at) {
    for (int k = 1; k <= 8; ++k) v[static_cast<size_t>(at + k)] += 5.0f;
    for (int i = at + 9; i < kN; ++i) v[static_cast<size_t>(i)] -= 0.1f;
    for (int k = 54; k < 80; ++k) v[static_cast<size_t>(at + k)] += (k % 2 == 0) ? -0.3f : 0.3f;
}

std::vector<float> BaseTrace() {
    std::vector<float> v(kN);
    for (int i = 0; i < kN; ++i) v[static_cast<size_t>(i)] = Base(i);
    return v;
}

// Sum of |level - the level without ringing| over [from, to).
double Ringing(const std::vector<float>& v, int at, int from, int to) {
    double sum = 0;
    for (int i = from; i < to; ++i) sum += std::fabs(v[static_cast<size_t>(i)] - (Base(i) - (i > at + 8 ? 0.1f : 0.0f)));
    return sum;
}

} // namespace

TEST(TraceCleanup, SmoothEventTailsSmoothsTheRingingBehindAPeak) {
    std::vector<float> v = BaseTrace();
    const int at = 1000;
    AddPeak(v, at);
    auto t = Make(v);
    const std::vector<float> before = Points(*t);

    SmoothEventTails(t.get(), kCount);

    const std::vector<float> after = Points(*t);
    // The peak's top is at + 1, it falls below top - 4 at at + 9, most steeply at at + 8: the stretch runs
    // from at + 56 to 2 (at + 8) - (at + 9) + 4 + 56 = at + 67, then the second pass to at + 75.
    const int from = at + 56;
    const int to = at + 67;
    for (int i = 0; i < kN; ++i) {
        if (i < from || i >= to + 8) {
            EXPECT_EQ(after[static_cast<size_t>(i)], before[static_cast<size_t>(i)]) << i;
        }
    }
    EXPECT_LT(Ringing(after, at, from, to), 0.6 * Ringing(before, at, from, to));
    EXPECT_LT(Ringing(after, at, to, to + 8), Ringing(before, at, to, to + 8));
    // The floor half a dB below the ends holds.
    for (int i = from; i < to; ++i) EXPECT_GE(after[static_cast<size_t>(i)], Base(i) - 0.1f - 0.5f - 0.01f) << i;
}

TEST(TraceCleanup, SmoothEventTailsLeftAlone) {
    // No peak: the ringing alone is not smoothed.
    std::vector<float> v = BaseTrace();
    for (int k = 54; k < 80; ++k) v[static_cast<size_t>(1000 + k)] += (k % 2 == 0) ? -0.3f : 0.3f;
    auto flat = Make(v);
    std::vector<float> before = Points(*flat);
    SmoothEventTails(flat.get(), kCount);
    EXPECT_EQ(Points(*flat), before) << "no peak";

    // TAKT above SER: D = 0.
    std::vector<float> peaked = BaseTrace();
    AddPeak(peaked, 1000);
    Spec takt;
    takt.takt = 9;
    auto t = Make(peaked, takt);
    before = Points(*t);
    SmoothEventTails(t.get(), kCount);
    EXPECT_EQ(Points(*t), before) << "TAKT above SER";

    // Nothing above the noise (reserve + 3 dB lies above every point).
    Spec noisy;
    noisy.snl = 0;
    auto n = Make(peaked, noisy);
    before = Points(*n);
    SmoothEventTails(n.get(), kCount);
    EXPECT_EQ(Points(*n), before) << "no usable end";
}

// The ends of the first peak's stretch differ by a step placed between them (points at + 64 on); a
// difference beyond the limits stops the routine, and the second peak stays as it is too.
TEST(TraceCleanup, SmoothEventTailsStopsAtUnevenEnds) {
    struct Case {
        float step;
        bool stops;
    } cases[] = {{0.5f, true}, {0.3f, false}, {-0.7f, true}, {-0.5f, false}};
    for (const Case& c : cases) {
        std::vector<float> v = BaseTrace();
        AddPeak(v, 1000);
        AddPeak(v, 2000);
        for (int i = 1064; i < kN; ++i) v[static_cast<size_t>(i)] += c.step;
        auto t = Make(v);
        const std::vector<float> before = Points(*t);
        SmoothEventTails(t.get(), kCount);
        const std::vector<float> after = Points(*t);
        bool firstChanged = false;
        bool secondChanged = false;
        for (int i = 1000; i < 1100; ++i) firstChanged |= after[static_cast<size_t>(i)] != before[static_cast<size_t>(i)];
        for (int i = 2000; i < 2100; ++i) secondChanged |= after[static_cast<size_t>(i)] != before[static_cast<size_t>(i)];
        EXPECT_EQ(firstChanged, !c.stops) << c.step;
        EXPECT_EQ(secondChanged, !c.stops) << c.step;
    }
}
