#include "analysis/filter/sorfilter.h"
#include "analysis/filter/tests/trace_util.h"
#include "sim/fibre/scenarios.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace filtertest;

namespace {

// A 60 km link seen over a range of rangeKm (10 us pulse, 8 m points): the noise after the fibre end
// covers the far 40 % of a 100 km range.
std::unique_ptr<TSorData> GeneratedTrace(double rangeKm, uint64_t seed) {
    sim::fibre::Acquisition a;
    a.segments = {sim::fibre::PulseSegment{10000, 8.0, static_cast<int32_t>(rangeKm * 125.0)}};
    a.averages = 16384;
    const sim::fibre::Link link =
        sim::fibre::LinkBuilder().Fibre(20.0).Splice(0.05).Fibre(20.0).Splice(0.08).Fibre(20.0).End(
            std::nullopt);
    return ToTrace(sim::fibre::Generate(link, a, seed));
}

// Time of the fibre end of GeneratedTrace (60 km at the trace's group index).
double FibreEndTime(const TSorData& t) {
    return 60.0 / (2.997925e-5 / (t.fxdParams->GI * 1e-5));
}

// Adds background(u) in linear power to every point after the fibre end, u running from 0 there to 1
// at the end of the range.
void AddBackground(TSorData& t, double (*background)(double u)) {
    const double tEnd = FibreEndTime(t), A = t.fxdParams->AR;
    const TSorBlockOZMParameters& oz = *t.ozmParams;
    for (int32_t i = 0; i < t.dataPts->GetPointCount(); ++i) {
        const double ti = t.fxdParams->PointToTime(i);
        if (ti > tEnd)
            t.dataPts->SetPoint(i, oz.LinearToLevel(oz.LogToLinear(t.dataPts->GetPoint(i), false) +
                                                    background((ti - tEnd) / (A - tEnd))));
    }
}

// Mean linear power of the points whose time lies in [t0, t1).
double MeanLinear(const TSorData& t, double t0, double t1) {
    double sum = 0.0;
    int n = 0;
    for (int32_t i = 0; i < t.dataPts->GetPointCount(); ++i) {
        const double ti = t.fxdParams->PointToTime(i);
        if (ti >= t0 && ti < t1) {
            sum += t.ozmParams->LogToLinear(t.dataPts->GetPoint(i), false);
            ++n;
        }
    }
    return n ? sum / n : 0.0;
}

// The background left in the noise after the fibre end, block by block (2 % of the range; the noise of
// such a block mean is about 0.06 here): the corrected trace against the same trace without background.
// Blocks reach up to the end of the data.
std::vector<double> LeftOver(const TSorData& corrected, const TSorData& clean) {
    std::vector<double> left;
    const double tEnd = FibreEndTime(corrected), block = 0.02 * corrected.fxdParams->AR;
    for (double t0 = tEnd + block; t0 + block <= corrected.fxdParams->GetEndTime(); t0 += block)
        left.push_back(MeanLinear(corrected, t0, t0 + block) - MeanLinear(clean, t0, t0 + block));
    return left;
}

} // namespace

TEST(TailCorrection, RemovesAFarTailBackground) {
    struct Case {
        const char* what;
        double (*background)(double u);
    };
    const Case cases[] = {{"constant", [](double) { return -6.0; }},
                          {"constant plus a gentle quadratic", [](double u) { return -6.0 + 2.0 * u * u; }}};
    for (const Case& c : cases) {
        for (uint64_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
            auto clean = GeneratedTrace(100.0, seed);
            auto t = GeneratedTrace(100.0, seed);
            AddBackground(*t, c.background);
            const std::vector<float> before = Levels(*t);

            TSorFilter f(t.get());
            f.CorrectTracePoints(nullptr);

            // The background (4 to 6 units) is gone to within 0.3 units everywhere behind the fibre end.
            const std::vector<double> left = LeftOver(*t, *clean);
            ASSERT_EQ(left.size(), 19u);
            for (size_t k = 0; k < left.size(); ++k)
                EXPECT_NEAR(left[k], 0.0, 0.3) << "block " << k;

            // The fibre keeps its shape: the backscatter up to 1 km before the end (20 dB and more above
            // the zero level, so a constant of a few units is invisible there) moves by less than 0.01 dB.
            const double tKeep = FibreEndTime(*t) - 1.0 / (2.997925e-5 / (t->fxdParams->GI * 1e-5));
            const double z = t->ozmParams->GetZeroLevel();
            int kept = 0;
            for (int32_t i = 0; t->fxdParams->PointToTime(i) < tKeep; ++i)
                if (before[static_cast<size_t>(i)] > z + 20.0) {
                    ASSERT_NEAR(t->dataPts->GetPoint(i), before[static_cast<size_t>(i)], 0.01) << i;
                    ++kept;
                }
            EXPECT_GT(kept, 7000);

            // Nothing is recorded in the trace, but a corrected tail has no background left to remove.
            const std::vector<float> once = Levels(*t);
            f.CorrectTracePoints(t.get());
            const std::vector<float> twice = Levels(*t);
            for (size_t i = 0; i < once.size(); ++i)
                ASSERT_NEAR(twice[i], once[i], 0.01) << i;
        }
    }
}

TEST(TailCorrection, DataEndingBeforeTheRangeEnd) {
    // The data stop at 0.8 of the range: the samples past them are not used, and the background is
    // still removed up to the last point.
    auto clean = GeneratedTrace(100.0, 5);
    auto t = GeneratedTrace(100.0, 5);
    AddBackground(*t, [](double) { return -6.0; });
    for (TSorData* d : {clean.get(), t.get()})
        d->fxdParams->AR = static_cast<int32_t>(d->fxdParams->AR / 0.8);
    TSorFilter f(t.get());
    f.CorrectTracePoints(nullptr);
    const std::vector<double> left = LeftOver(*t, *clean);
    ASSERT_GE(left.size(), 8u);
    for (size_t k = 0; k < left.size(); ++k)
        EXPECT_NEAR(left[k], 0.0, 0.3) << "block " << k;
}

TEST(TailCorrection, LeavesABackgroundTheModelCannotFollow) {
    // A step up and back down in the middle of the tail: no parabola through three samples meets the
    // others, and a model that misses its samples is not subtracted.
    auto t = GeneratedTrace(100.0, 1);
    AddBackground(*t, [](double u) { return u > 0.4 && u < 0.6 ? 2.0 : -6.0; });
    const std::vector<uint16_t> raw = RawPoints(*t);
    TSorFilter f(t.get());
    f.CorrectTracePoints(nullptr);
    EXPECT_EQ(RawPoints(*t), raw);
}

TEST(TailCorrection, LeavesTracesItDoesNotApplyTo) {
    // The 60 km link with a constant background, its range or data moved; the controls just inside the
    // limits are corrected, so each refusal is what keeps its trace unchanged.
    struct Case {
        const char* what;
        double rangeKm;
        uint16_t max;         // vendor MAX: the zero level is -MAX x 1e-3 dB (0: as generated)
        double rangeFactor;   // AR scaled after generation: the data end at 1 / rangeFactor of the range
        double startFraction; // then the data moved to start at this fraction of the range
        bool corrected;
    };
    for (const Case c :
         {Case{"100 km range", 100.0, 0, 1.0, 0.0, true}, Case{"71 km range", 71.0, 0, 1.0, 0.0, true},
          Case{"range below 70 km", 69.0, 0, 1.0, 0.0, false},
          Case{"zero level above -1 dB", 100.0, 999, 1.0, 0.0, false},
          Case{"data starting at 0.39 of the range", 100.0, 0, 1.0 / 0.61, 0.39, true},
          Case{"data starting after 0.4 of the range", 100.0, 0, 1.0 / 0.59, 0.41, false},
          Case{"data ending before 0.45 of the range", 100.0, 0, 1.0 / 0.449, 0.0, false}}) {
        SCOPED_TRACE(c.what);
        auto t = GeneratedTrace(c.rangeKm, 1);
        AddBackground(*t, [](double) { return -6.0; });
        if (c.max) {
            t->ozmParams->MAX = c.max;
            t->ozmParams->Scale = 1000;
        }
        t->fxdParams->AR = static_cast<int32_t>(t->fxdParams->AR * c.rangeFactor);
        t->fxdParams->AO = static_cast<int32_t>(c.startFraction * t->fxdParams->AR);
        const std::vector<uint16_t> raw = RawPoints(*t);
        TSorFilter f(t.get());
        f.CorrectTracePoints(nullptr);
        EXPECT_EQ(RawPoints(*t) != raw, c.corrected);
    }
    TSorFilter none;
    none.CorrectTracePoints(nullptr);
}

TEST(TailCorrection, GeneratedLongHaulWithoutBackgroundKeepsItsPoints) {
    std::unique_ptr<TSorData> traces[] = {ToTrace(sim::fibre::LongHaulScenario().Generate(2)),
                                          GeneratedTrace(100.0, 4)};
    for (auto& t : traces) {
        ASSERT_GT(t->fxdParams->AR, 70.0 / (2.997925e-5 / (t->fxdParams->GI * 1e-5)));
        const std::vector<uint16_t> raw = RawPoints(*t);
        TSorFilter f(t.get());
        f.CorrectTracePoints(nullptr);
        EXPECT_EQ(RawPoints(*t), raw);
    }
}
