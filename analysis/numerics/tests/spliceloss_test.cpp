#include "analysis/numerics/spliceloss.h"

#include "analysis/numerics/linefit.h"
#include "analysis/numerics/tests/trace_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace numerics_test;

namespace {

// 0.5 m a point (25 time units), a 10 ns pulse over two points.
constexpr int32_t kDs = 250000;
constexpr double kUnitsPerPoint = 25.0;
constexpr int16_t kPulseNs = 10;
// 0.2 dB/km on the one-way scale, per point.
constexpr double kFibrePerPoint = -0.2 * 0.0005;

// Noise as a receiver leaves it: Gaussian, averaged over `width` neighbouring points, rms `sigma`.
std::vector<double> ReceiverNoise(int n, double sigma, int width, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> w(static_cast<size_t>(n + width)), v(static_cast<size_t>(n));
    for (double& x : w) x = white(rng);
    for (int k = 0; k < n; ++k) {
        double s = 0;
        for (int j = 0; j < width; ++j) s += w[static_cast<size_t>(k + j)];
        v[static_cast<size_t>(k)] = sigma * s / std::sqrt(static_cast<double>(width));
    }
    return v;
}

std::unique_ptr<TSorData> Trace(const std::vector<double>& levels) {
    return MakeTrace(levels, {{kPulseNs, kDs, static_cast<int32_t>(levels.size())}});
}

double T(double point) { return point * kUnitsPerPoint; }

// The line the read-out draws over points a .. b.
TTraceLine Fitted(const TSorData& trace, double a, double b) {
    TTraceLine line{T(a), T(b)};
    FitLineBetween(&trace, line.t1, line.t2, line.slope, line.intercept);
    return line;
}

// Flat fibre, 4000 points (2 km), a splice of `step` dB at point 2000, receiver noise of 0.02 dB.
std::vector<double> Fibre(double step, uint32_t seed) {
    std::vector<double> v = ReceiverNoise(4000, 0.02, 6, seed);
    for (int k = 0; k < 4000; ++k)
        v[static_cast<size_t>(k)] += -20.0 + kFibrePerPoint * k - (k >= 2000 ? step : 0.0);
    return v;
}

} // namespace

// On flat fibre a figure, wherever one is given, lies within 0.05 dB of the trace's own loss, over lines
// of every length near the splice and many noises; long lines near it always give one; a real splice
// reads as itself.
TEST(SpliceLoss, AFigureReadsTheTracesLossWithinFiveHundredths) {
    for (const double step : {0.0, 0.3}) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            auto trace = Trace(Fibre(step, seed));
            for (const double length : {6.0, 10.0, 20.0, 40.0, 80.0, 200.0, 600.0}) {
                for (const double gap : {2.0, 10.0, 40.0, 150.0}) {
                    const TTraceLine before = Fitted(*trace, 2000 - gap - length, 2000 - gap);
                    const TTraceLine after = Fitted(*trace, 2000 + gap, 2000 + gap + length);
                    const std::optional<double> loss = SpliceLossAt(*trace, before, after, T(2000));
                    // Long lines close to the splice always hold.
                    if (length >= 200 && gap <= 40) {
                        EXPECT_TRUE(loss) << "lines of " << length << " points " << gap << " from the splice";
                    }
                    if (!loss) continue;
                    EXPECT_NEAR(*loss, step, 0.05) << "seed " << seed << ", lines of " << length << " points "
                                                   << gap << " from the splice";
                }
            }
        }
    }
}

// Each way a line fails to carry a figure, told apart on numbers.
TEST(SpliceLoss, LinesThatCannotCarryAFigure) {
    // Fibre for 1000 points, then its end: a clipped floor (the instrument's lowest value) or a noise floor.
    auto withEnd = [](bool clipped) {
        std::vector<double> v = Fibre(0.0, 7);
        v.resize(2000);
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(0.0, 2.5);
        for (int k = 1000; k < 2000; ++k)
            v[static_cast<size_t>(k)] = clipped ? std::max(-38.0, -36.0 + noise(rng)) : -36.0 + noise(rng);
        return Trace(v);
    };
    // Fibre after the receiver's recovery: falling 20 dB/km over its first 80 points.
    std::vector<double> recovery = Fibre(0.0, 5);
    for (int k = 0; k < 80; ++k) recovery[static_cast<size_t>(k)] += 0.01 * (80 - k);
    // A 0.5 dB step at point 1000, hardly any noise: the line over it falls faster than fibre.
    std::vector<double> cliff = Line(2000, -20.0, kFibrePerPoint, 0.002, 9);
    for (int k = 1000; k < 2000; ++k) cliff[static_cast<size_t>(k)] -= 0.5;

    struct Case {
        const char* name;
        std::unique_ptr<TSorData> trace;
        double from, to; // points
        TLineVerdict verdict;
    };
    Case cases[] = {
        {"fibre", Trace(Fibre(0.0, 1)), 100, 900, TLineVerdict::kHolds},
        {"shorter than four pulses", Trace(Fibre(0.0, 1)), 100, 106, TLineVerdict::kShort},
        {"past the trace", Trace(Fibre(0.0, 1)), 5000, 6000, TLineVerdict::kOutside},
        {"on a clipped floor", withEnd(true), 1200, 1900, TLineVerdict::kFloor},
        {"in a noise floor", withEnd(false), 1200, 1900, TLineVerdict::kNoise},
        {"on the receiver's recovery", Trace(recovery), 0, 60, TLineVerdict::kNotFibre},
        {"across a step", Trace(cliff), 600, 1400, TLineVerdict::kNotFibre},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TTraceLine line = Fitted(*c.trace, c.from, c.to);
        const TLineHold hold = JudgeTraceLine(*c.trace, line, T(c.to + 10));
        EXPECT_EQ(static_cast<int>(hold.verdict), static_cast<int>(c.verdict));
        if (c.verdict != TLineVerdict::kHolds) {
            EXPECT_FALSE(SpliceLossAt(*c.trace, Fitted(*c.trace, 100, 900), line, T(950)));
        }
    }
}

// A line whose slope was given (the fibre's typical one, only its level fitted) is judged by its level
// alone: a figure from two such lines on flat fibre.
TEST(SpliceLoss, ALineOfAGivenSlopeIsJudgedByItsLevel) {
    auto trace = Trace(Fibre(0.0, 4));
    auto given = [&](double a, double b) {
        const double mean = MeanLevelBetween(trace.get(), T(a), T(b), 1.0);
        const double slope = kFibrePerPoint / kUnitsPerPoint;
        return TTraceLine{T(a), T(b), slope, mean - slope * (T(a) + T(b)) * 0.5, false};
    };
    const std::optional<double> loss = SpliceLossAt(*trace, given(1000, 1900), given(2100, 3000), T(2000));
    ASSERT_TRUE(loss);
    EXPECT_NEAR(*loss, 0.0, 0.05);
    // Five points hold too few levels for a figure.
    EXPECT_NE(static_cast<int>(JudgeTraceLine(*trace, given(1000, 1004), T(2000)).verdict),
              static_cast<int>(TLineVerdict::kHolds));
    EXPECT_FALSE(SpliceLossAt(*trace, given(1000, 1004), given(2100, 3000), T(2000)));
}

namespace spliceloss_short_sides {

// 0.5 m a point, a 200 ns pulse over 40 points.
constexpr int16_t kLongPulseNs = 200;
constexpr int kPulsePoints = 40;

std::unique_ptr<TSorData> LongPulseTrace(const std::vector<double>& levels) {
    return MakeTrace(levels, {{kLongPulseNs, kDs, static_cast<int32_t>(levels.size())}});
}

// A splice-type key event at point k storing the attenuation of the section before it (0.001 dB/km).
void AddEvent(TSorData& trace, int k, int16_t aci) {
    auto* e = new TSorBlockKeyEvents1E;
    e->EPT = static_cast<int32_t>(T(k));
    e->EC = "0F9999";
    e->ACI = aci;
    trace.keyEvents->events.Add(e);
}

} // namespace spliceloss_short_sides

// Between neighbours under four pulses apart at a long pulse neither line holds a slope of its own: each
// carries the attenuation the key-event table stores for its section, and the figure lies within 0.05 dB
// of the splice; without a measured attenuation, or with a line reaching across an event, no figure.
TEST(SpliceLoss, ShortLinesCarryTheirSectionsMeasuredAttenuation) {
    using namespace spliceloss_short_sides;
    // 0.35 dB/km fibre, far from the typical slope, a 0.3 dB splice at point 2000.
    constexpr double kSteepPerPoint = -0.35 * 0.0005;
    std::vector<double> v = ReceiverNoise(4000, 0.005, 6, 3);
    for (int k = 0; k < 4000; ++k)
        v[static_cast<size_t>(k)] += -20.0 + kSteepPerPoint * k - (k >= 2000 ? 0.3 : 0.0);
    const TTraceLine before = Fitted(*LongPulseTrace(v), 1740, 1860), after = Fitted(*LongPulseTrace(v), 2140, 2260);

    struct Case {
        const char* name;
        std::vector<std::pair<int, int16_t>> events;
        bool figure;
    };
    const Case cases[] = {
        {"sections measured", {{1700, 350}, {2000, 350}, {2300, 350}}, true},
        {"no table", {}, false},
        {"section after not measured", {{1700, 350}, {2000, 350}, {2300, 0}}, false},
        {"an event under the line before", {{1800, 350}, {2000, 350}, {2300, 350}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto trace = LongPulseTrace(v);
        for (const auto& [k, aci] : c.events)
            AddEvent(*trace, k, aci);
        EXPECT_EQ(static_cast<int>(JudgeTraceLine(*trace, before, T(2000)).verdict),
                  static_cast<int>(TLineVerdict::kShort));
        const std::optional<double> loss = SpliceLossAt(*trace, before, after, T(2000));
        ASSERT_EQ(loss.has_value(), c.figure);
        if (loss) {
            EXPECT_NEAR(*loss, 0.3, 0.05);
        }
    }
}

// A line of given slope under a pulse holds a level where its points scatter each on its own (the
// receiver's noise at a short pulse), not where neighbours share a pulse's light.
TEST(SpliceLoss, ALevelUnderAPulseHoldsOnlyWhereItsPointsScatterOnTheirOwn) {
    using namespace spliceloss_short_sides;
    for (const int width : {1, kPulsePoints}) {
        SCOPED_TRACE(width);
        std::vector<double> v = ReceiverNoise(4000, 0.01, width, 5);
        for (int k = 0; k < 4000; ++k)
            v[static_cast<size_t>(k)] += -20.0 + kFibrePerPoint * k;
        auto trace = LongPulseTrace(v);
        const double slope = kFibrePerPoint / kUnitsPerPoint;
        const double mean = MeanLevelBetween(trace.get(), T(1000), T(1024), 1.0);
        const TTraceLine level{T(1000), T(1024), slope, mean - slope * T(1012), false};
        const TLineVerdict verdict = JudgeTraceLine(*trace, level, T(1030)).verdict;
        EXPECT_EQ(verdict == TLineVerdict::kShort, width == kPulsePoints);
    }
}
