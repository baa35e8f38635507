// The launch search, the event walk and the section splitting on generated traces, and traces built to
// make the walk find the same step again and again.
#include "analysis/search/analyse.h"
#include "analysis/search/search.h"
#include "analysis/search/search_detail.h"
#include "analysis/thresholds/thresholds.h"
#include "common/sor/sordatapts.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "common/trace/sorozmparams.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>

using namespace sim::fibre;

namespace {

// A session set up as the driver does before the launch search (100 ns, 2 m points).
struct Fixture {
    FibreTrace ft;
    std::unique_ptr<TSorData> trace;
    TAnalysisSession s;

    explicit Fixture(const Link& link, int32_t points = 12500) {
        Acquisition a;
        a.wavelength = Wavelength::Nm1550;
        a.segments = {PulseSegment{100, 2.0, points}};
        a.averages = 16384;
        ft = Generate(link, a, 21);
        trace = MakeSorData(ft);
        s.Trace = trace.get();
        s.PointCount = trace->fxdParams->GetPointCount();
        s.ExpectedSlope = 0.2;
        s.NoiseLevel = ft.noiseFloorDb;
        s.RecoveryRate = ft.recoveryRatePerTime;
        s.RecoveryTime = 1.5 / s.RecoveryRate;
        const double D = ft.segments[0].spacing;
        const double W = 5.0 * 100;
        s.PulsePoints = static_cast<int32_t>(std::ceil(W / D + 1.0));
        s.EventPoints = static_cast<int32_t>(std::ceil((W + s.RecoveryTime) / D + 1.0));
        s.WidePoints = static_cast<int32_t>(std::ceil((W + 3 * s.RecoveryTime) / D + 1.0));
        s.Thresholds.THEnd = 3.0;
        s.Polar = s.Thresholds.polar;
    }
    double Spacing() const { return ft.segments[0].spacing; }
    double Km(int32_t i) const { return ft.TimeToKm(ft.PointTime(i)); }
};

} // namespace

TEST(FindFirstEvent, LaunchAndStartOfTheBackscatter) {
    Fixture f(LinkBuilder().Fibre(10.0).Splice(0.5).Fibre(10.0).End(std::nullopt));
    TAnalysisLine out;
    const int32_t start = FindFirstEvent(f.s, 0, f.s.PointCount, f.s.RecoveryRate * f.Spacing(), out);
    EXPECT_LT(out.L1, 0); // nothing hidden in the dead zone
    // The backscatter begins after the dead zone and well before the splice.
    EXPECT_GT(start, 0);
    EXPECT_LT(f.Km(start), 1.0);
    EXPECT_LT(f.s.StartKm, 0.05);
    double top = -100;
    for (int32_t i = 0; i < f.s.WidePoints; ++i) top = std::max(top, f.trace->dataPts->GetPoint(i));
    EXPECT_DOUBLE_EQ(f.s.FirstRefl, top);
    EXPECT_GE(f.s.FirstRefl, f.trace->dataPts->GetPoint(start));

    TAnalysisSession none;
    EXPECT_EQ(FindFirstEvent(none, 0, 100, 0.1, out), 0);
}

TEST(SearchEvents, ClosesSectionsAndFindsTheEnd) {
    Fixture f(LinkBuilder().Fibre(8.0).Connector(0.5, -50.0).Fibre(8.0).End(-14.0));
    TAnalysisLine launch;
    const int32_t start = FindFirstEvent(f.s, 0, f.s.PointCount, f.s.RecoveryRate * f.Spacing(), launch);
    TAnalysisLine end;
    SearchEvents(f.s, end, start);
    EXPECT_NEAR(f.s.Lend, 16.0, 0.02);
    EXPECT_NEAR(end.EventKm, 16.0, 0.02);
    EXPECT_GE(f.s.SlopeLimit, 1.0);
    EXPECT_NEAR(f.s.LastSlope, 0.2, 0.05);
}

TEST(SearchEvents, ABackscatterBelowTheFloorEndsAtOnce) {
    Fixture f(LinkBuilder().Fibre(20.0).End(std::nullopt));
    f.s.NoiseLevel = 0.0; // every level lies below the floor
    TAnalysisLine end;
    SearchEvents(f.s, end, 200);
    EXPECT_EQ(f.s.Lines->count, 0);
    EXPECT_DOUBLE_EQ(end.L1, f.Km(200));
    // The end is the first point below the noise plus the end threshold: the start itself.
    EXPECT_DOUBLE_EQ(end.EventKm, f.Km(200));
}

TEST(SplitLines, HiddenSplicesCutTheSection) {
    Fixture f(LinkBuilder().Fibre(6.0).Splice(0.5).Fibre(6.0).Splice(0.4).Fibre(8.0).End(std::nullopt));
    auto* whole = new TAnalysisLine();
    whole->L1 = 0.2;
    whole->L2 = whole->EventKm = 19.8;
    whole->Class = 'V';
    f.s.Lines->Add(whole);
    SplitLines(f.s);
    ASSERT_EQ(f.s.Lines->count, 3);
    EXPECT_NEAR(f.s.Lines->items[0]->EventKm, 6.0, 0.02);
    EXPECT_NEAR(f.s.Lines->items[0]->Splice, 0.5, 0.1);
    EXPECT_NEAR(f.s.Lines->items[1]->EventKm, 12.0, 0.02);
    EXPECT_DOUBLE_EQ(f.s.Lines->items[2]->EventKm, 19.8);
    for (int i = 0; i + 1 < f.s.Lines->count; ++i)
        EXPECT_LE(f.s.Lines->items[i]->EventKm, f.s.Lines->items[i + 1]->L1);
    // The cut-off sections keep the class of the line they came from, whatever their step.
    for (int i = 0; i < f.s.Lines->count; ++i) EXPECT_EQ(f.s.Lines->items[i]->Class, 'V');

    // A section shorter than MinPin points is left whole.
    TAnalysisLine shortLine;
    shortLine.L1 = f.Km(1000);
    shortLine.L2 = shortLine.EventKm = f.Km(1000 + f.s.Thresholds.MinPin - 1);
    TAnalysisLine cut;
    EXPECT_EQ(SplitLine(f.s, cut, shortLine), '_');
    EXPECT_DOUBLE_EQ(shortLine.L1, f.Km(1000));
}

// Traces whose points keep producing steps: the walk must advance and end.
TEST(AnalyseRequest, AdversarialTracesEnd) {
    const std::function<double(int32_t, std::mt19937&)> shapes[] = {
        [](int32_t i, std::mt19937&) { return -10.0 - (i % 50) * 0.2; },             // sawtooth
        [](int32_t i, std::mt19937&) { return (i / 40) % 2 ? -12.0 : -10.0; },        // square wave
        [](int32_t, std::mt19937& r) { return -5.0 - 35.0 * (r() / 4294967296.0); }, // random levels
        [](int32_t, std::mt19937&) { return 0.0; },                                   // saturated
        [](int32_t, std::mt19937&) { return -65.0; },                                 // empty
        [](int32_t i, std::mt19937&) { return i % 100 < 3 ? -1.0 : -20.0 - i * 1e-4; }, // a reflection every 100 points
    };
    int k = 0;
    for (const auto& shape : shapes) {
        for (int skip : {0, 1}) {
            Fixture f(LinkBuilder().Fibre(20.0).End(std::nullopt), 4000);
            std::mt19937 rng(7);
            for (int32_t i = 0; i < f.trace->dataPts->GetPointCount(); ++i) f.trace->dataPts->SetPoint(i, shape(i, rng));
            TTH th;
            th.SkipFirstPass = skip;
            TAnalysisSession s;
            AnalyseRequest(s, f.trace.get(), &th);
            const TSorBlockKeyEvents& ke = *f.trace->keyEvents;
            EXPECT_EQ(ke.TNKE, ke.events.count) << "shape " << k << " skip " << skip;
        }
        ++k;
    }
}

TEST(AnalyseRequest, TinyTracesEnd) {
    for (int32_t n : {1, 2, 5, 30}) {
        Acquisition a;
        a.segments = {PulseSegment{100, 2.0, n}};
        auto t = MakeSorData(Generate(LinkBuilder().Fibre(1.0).End(std::nullopt), a, 1));
        for (int skip : {0, 1}) {
            TTH th;
            th.SkipFirstPass = skip;
            TAnalysisSession s;
            AnalyseRequest(s, t.get(), &th);
            EXPECT_EQ(t->keyEvents->TNKE, t->keyEvents->events.count) << n;
        }
    }
}

// Settings a damaged file may carry: the analysis ends without a crash and leaves a consistent table.
TEST(AnalyseRequest, OddSettingsEnd) {
    const std::function<void(TSorData&)> changes[] = {
        [](TSorData& t) { t.fxdParams->GI = 0; },
        [](TSorData& t) { t.fxdParams->GI = -146800; },
        [](TSorData& t) { t.fxdParams->DS[0] = -1000; },
        [](TSorData& t) { t.fxdParams->PWU[0] = 0; },
        [](TSorData& t) { t.fxdParams->PWU[0] = -5; },
        [](TSorData& t) { t.fxdParams->AO = -2000000000; },
        [](TSorData& t) { t.fxdParams->AO = 2000000000; },
        [](TSorData& t) { t.fxdParams->NPPW[0] = 2000000000; },
        [](TSorData& t) { t.fxdParams->NPPW[0] = 3; },
        [](TSorData& t) { t.fxdParams->NF = 65535; t.fxdParams->NFSF = 0; },
        [](TSorData& t) { t.ozmParams->MAX = 65535; t.ozmParams->Scale = 32767; },
        [](TSorData& t) { t.ozmParams->MAX = 0; t.ozmParams->MM[0].BWU1 = 0; },
        [](TSorData& t) { t.ozmParams->IntFiber = -2000000000; t.fxdParams->AO = -10; },
    };
    int k = 0;
    for (const auto& change : changes) {
        for (int skip : {0, 1}) {
            Fixture f(LinkBuilder().Fibre(5.0).Splice(0.5).Fibre(5.0).End(-14.0), 6000);
            change(*f.trace);
            TTH th;
            th.SkipFirstPass = skip;
            TAnalysisSession s;
            AnalyseRequest(s, f.trace.get(), &th);
            EXPECT_EQ(f.trace->keyEvents->TNKE, f.trace->keyEvents->events.count) << "change " << k;
        }
        ++k;
    }
}

// A fibre end at twice the distance of a single strong reflection is taken for that reflection's echo: the
// fibre then ends at the reflection, unless the trace holds a fibre's backscatter up to that end. At three
// times the distance the end stands.
TEST(SearchEvents, EndAtTwiceAStrongReflectionIsItsEcho) {
    struct Case {
        const char* what;
        double endKm;
        bool fibreAfter; // fibre after the reflection (else the noise and the reflection's echo)
        double expectedEndKm;
    } cases[] = {{"the echo of an end reflection", 1.0, false, 1.0},
                 {"fibre on to twice the reflection's distance", 2.0, true, 2.0},
                 {"fibre on to three times its distance", 3.0, true, 3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Acquisition a;
        a.wavelength = Wavelength::Nm1550;
        a.segments = {PulseSegment{100, 1.0, 6000}};
        a.averages = 16384;
        a.ghostOrder = c.fibreAfter ? 0 : 2;
        const Link link = c.fibreAfter
                              ? LinkBuilder().Fibre(1.0).Connector(0.5, -25.0).Fibre(c.endKm - 1.0).End(std::nullopt)
                              : LinkBuilder().Fibre(1.0).End(-25.0);
        const FibreTrace ft = Generate(link, a, 3);
        ASSERT_TRUE(ft.events[1].saturated);
        auto t = MakeSorData(ft);
        TTH th;
        th.ReadFromTrace(*t);
        th.SkipFirstPass = 1;
        TAnalysisSession s;
        AnalyseRequest(s, t.get(), &th);
        EXPECT_NEAR(s.Lend, c.expectedEndKm, 0.01);
        const TSorBlockKeyEvents& ke = *t->keyEvents;
        const double kmPerTime = 2.997925e-5 / (t->fxdParams->GI * 1e-5);
        EXPECT_NEAR(ke.events.items[ke.events.count - 1]->EPT * kmPerTime, c.expectedEndKm, 0.01);
    }
}

// How many neighbouring points the noise moves together, read on the noise past a fibre's end: about one
// for white noise, and (1 + r) / (1 - r) for the generator's receiver filter of lag-1 correlation r; and
// the noise of a window's mean that follows from it.
TEST(CorrelatedPoints, ReadsTheReceiversFilterFromTheNoise) {
    for (const bool filtered : {false, true}) {
        Acquisition a;
        a.wavelength = Wavelength::Nm1550;
        a.segments = {PulseSegment{1000, 2.0, 20000}};
        a.averages = 256;
        if (filtered) a.noiseFilterPulses = 0.05;
        const FibreTrace ft = Generate(LinkBuilder().Fibre(10.0).End(std::nullopt), a, 7);
        const std::unique_ptr<TSorData> trace = MakeSorData(ft);
        const int32_t from = 12000, n = 6000; // 24 to 36 km, in the noise
        const double c = search_detail::CorrelatedPoints(trace.get(), from, n);
        const double r = ft.noiseCorrelation;
        const double expected = filtered ? (1 + r) / (1 - r) : 1.0;
        SCOPED_TRACE(filtered ? "receiver filter" : "white noise");
        if (filtered) {
            ASSERT_GT(r, 0.5);
        }
        EXPECT_NEAR(c, expected, 0.35 * expected);

        // The noise a window's mean is given is the noise such means show: the spread of many of them
        // about their own mean (the noise past the end stands level), on average and in every window (a
        // window's few pulse-long parts can read low, the points taken as independent lower still).
        const int32_t w = 300;
        double sum = 0, sumSq = 0, told = 0, least = 1e9;
        int count = 0;
        for (int32_t k = from; k + w <= from + n; k += w, ++count) {
            const double m = MeanLevel(trace.get(), k, w, 0);
            sum += m;
            sumSq += m * m;
            const double q = search_detail::NoiseOfWindowMeanOfPoints(trace.get(), k, w);
            told += q;
            least = std::min(least, q);
        }
        const double shown = std::sqrt((sumSq - sum * sum / count) / (count - 1));
        EXPECT_NEAR(told / count, shown, 0.4 * shown);
        EXPECT_GT(least, 0.5 * shown);
    }
}
