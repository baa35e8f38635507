#include "analysis/filter/sorfilter.h"
#include "analysis/filter/tests/trace_util.h"
#include "sim/fibre/scenarios.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace filtertest;

namespace {

constexpr double kZero = -50.0; // zero level of MakeTrace

struct TailCase {
    double rangeKm = 100.0;
    double endKm = 60.0;
    double offset = -6.0;    // background at the fibre end, linear
    double curvature = -4.0; // added at the end of the range, growing with the square of the time
};

// 10 m points: backscatter falling from -5 dB to the fibre end, then noise of rms 3 (linear) on the
// background, the levels made with the trace's own law.
std::unique_ptr<TSorData> TailTrace(const TailCase& c, uint32_t seed = 1) {
    const int n = static_cast<int>(c.rangeKm * 100);
    auto t = MakeTrace(std::vector<double>(static_cast<size_t>(n), kZero), 4896710);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 3.0);
    const TSorBlockOZMParameters& oz = *t->ozmParams;
    for (int i = 0; i < n; ++i) {
        const double km = i * 0.01;
        double lin;
        if (km < c.endKm) {
            lin = oz.LogToLinear(-5.0 - 0.2 * km, false) + noise(rng);
        } else {
            const double u = (km - c.endKm) / (c.rangeKm - c.endKm);
            lin = c.offset + c.curvature * u * u + noise(rng);
        }
        t->dataPts->SetPoint(i, oz.LinearToLevel(lin));
    }
    t->BuildLinearData();
    return t;
}

double MeanLinear(const TSorData& t, int from, int to) {
    double s = 0;
    for (int i = from; i < to; ++i)
        s += t.ozmParams->LogToLinear(t.dataPts->GetPoint(i), false);
    return s / (to - from);
}

} // namespace

TEST(TailCorrection, RemovesTheBackgroundBehindTheFibreEnd) {
    for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        auto t = TailTrace(TailCase{}, seed);
        const std::vector<float> before = Levels(*t);
        // The far tail sits well below the zero level before the correction.
        EXPECT_LT(MeanLinear(*t, 9000, 10000), -8.0);

        TSorFilter f(t.get());
        f.CorrectTracePoints(nullptr);
        for (int from = 6200; from + 400 <= 10000; from += 400)
            EXPECT_NEAR(MeanLinear(*t, from, from + 400), 0.0, 1.0) << from;
        // The fibre keeps its shape.
        for (int i = 0; i < 5500; ++i)
            ASSERT_NEAR(t->dataPts->GetPoint(i), before[static_cast<size_t>(i)], 0.002) << i;

        // Nothing is recorded in the trace, but a corrected tail has no background left to remove.
        const std::vector<float> once = Levels(*t);
        f.CorrectTracePoints(t.get());
        EXPECT_EQ(Levels(*t), once);
    }
}

TEST(TailCorrection, LeavesTracesItDoesNotApplyTo) {
    struct Case {
        const char* what;
        double rangeKm;
        uint16_t max;
        int32_t startOffset;
        double arFactor;
    };
    for (const Case c :
         {Case{"range below 70 km", 65.0, 50000, 0, 1.0}, Case{"zero level above -1 dB", 100.0, 800, 0, 1.0},
          Case{"data starting after 0.4 of the range", 100.0, 50000, 2500000, 1.0},
          Case{"data ending before 0.45 of the range", 100.0, 50000, 0, 2.3}}) {
        SCOPED_TRACE(c.what);
        TailCase tc;
        tc.rangeKm = c.rangeKm;
        tc.endKm = c.rangeKm * 0.6;
        auto t = TailTrace(tc);
        t->ozmParams->MAX = c.max;
        t->fxdParams->AO = c.startOffset;
        t->fxdParams->AR = static_cast<int32_t>(t->fxdParams->AR * c.arFactor);
        const std::vector<uint16_t> raw = RawPoints(*t);
        TSorFilter f(t.get());
        f.CorrectTracePoints(nullptr);
        EXPECT_EQ(RawPoints(*t), raw);
    }
    TSorFilter none;
    none.CorrectTracePoints(nullptr);
}

TEST(TailCorrection, GeneratedLongHaulWithoutBackgroundKeepsItsPoints) {
    auto t = ToTrace(sim::fibre::LongHaulScenario().Generate(2));
    ASSERT_GT(t->fxdParams->AR, 70.0 / (2.997925e-5 / (t->fxdParams->GI * 1e-5)));
    const std::vector<uint16_t> raw = RawPoints(*t);
    TSorFilter f(t.get());
    f.CorrectTracePoints(nullptr);
    EXPECT_EQ(RawPoints(*t), raw);
}
