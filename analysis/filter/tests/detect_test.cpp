#include "analysis/filter/eventdetector.h"
#include "analysis/filter/sorfilter.h"
#include "analysis/filter/tests/trace_util.h"
#include "sim/fibre/scenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

using namespace filtertest;
using namespace sim::fibre;

namespace {

struct Detection {
    std::unique_ptr<TSorData> trace;
    std::vector<TFilterEvent> events = std::vector<TFilterEvent>(kFilterEventCapacity);
    std::vector<int16_t> lengths;
    int count = 0;
    int untrimmed = 0; // records before the echo trimming
    int32_t firstEventPoint = 0;
};

Detection Detect(const FibreTrace& g) {
    Detection r;
    {
        auto copy = ToTrace(g);
        r.untrimmed = TEventDetector(copy.get()).Run(nullptr, nullptr);
    }
    r.trace = ToTrace(g);
    r.lengths.assign(static_cast<size_t>(r.trace->dataPts->GetPointCount()), 0);
    TSorFilter f(r.trace.get());
    f.Events = r.events.data();
    f.WindowLengths = r.lengths.data();
    r.count = f.ProcessTrace(7);
    r.firstEventPoint = f.FirstEventPoint;
    return r;
}

// Points the pulse spans in the segment of point i.
double PulsePoints(const FibreTrace& g, double point) {
    const SegmentTrace& s = g.segments[static_cast<size_t>(g.SegmentOfPoint(static_cast<int32_t>(point)))];
    return 5.0 * s.pulseWidthNs / s.spacing;
}

// A detector over a bare linear array, for the pieces that read only LinearData.
struct LinearFixture {
    std::vector<float> values;
    TEventDetector filter;
    explicit LinearFixture(std::vector<float> v) : values(std::move(v)) {
        filter.LinearData = values.data();
        filter.LinearCount = static_cast<int32_t>(values.size());
    }
};

} // namespace

TEST(DetectPieces, ShrinkWindowSubtractsTheOldestOrRecomputes) {
    std::vector<float> v(20);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(i * i);
    LinearFixture fx(v);
    const int y = 15;
    auto sumOf = [&](int from, int to) {
        float s = 0;
        for (int i = from; i < to; ++i)
            s += v[static_cast<size_t>(i)];
        return s;
    };
    float sum = sumOf(y - 10, y);
    EXPECT_EQ(fx.filter.ShrinkWindow(y, 10, 7, sum), 7);
    EXPECT_FLOAT_EQ(sum, sumOf(y - 7, y));
    sum = -1000.0f; // recomputed, not adjusted
    EXPECT_EQ(fx.filter.ShrinkWindow(y, 10, 4, sum), 4);
    EXPECT_FLOAT_EQ(sum, sumOf(y - 4, y));
    // Near the start the window reads 0 before the first value.
    sum = 0.0f;
    EXPECT_EQ(fx.filter.ShrinkWindow(2, 10, 3, sum), 3);
    EXPECT_FLOAT_EQ(sum, sumOf(0, 2));
}

TEST(DetectPieces, DropStrengthCodesTheDropOverTheNoise) {
    struct Case {
        float drop;
        int code;
    };
    const float x = 2.0f;
    for (const Case c : {Case{0.9f * x, 0}, Case{1.01f * x, -1}, Case{3.01f * x, -2}, Case{7.1f * x, -3}}) {
        // A level of 100 dropping to 100 - drop after point 10 (narrow pulse: the next two values).
        std::vector<float> v(40, 100.0f);
        for (size_t i = 11; i < v.size(); ++i)
            v[i] = 100.0f - c.drop;
        LinearFixture fx(v);
        EXPECT_EQ(fx.filter.DropStrength(10, 37, 2, 1, x), c.code) << c.drop;
        // Far from the level (c above 4x) the point after the short window is taken.
        EXPECT_EQ(fx.filter.DropStrength(10, 37, 5, 3, x), c.code) << c.drop;
    }
    LinearFixture fx(std::vector<float>(40, 100.0f));
    EXPECT_EQ(fx.filter.DropStrength(33, 37, 2, 1, 2.0f), 0); // too close to the end
}

TEST(DetectPieces, PeakStrengthGrowsWithTheHeight) {
    auto peak = [](float height) {
        std::vector<float> v(200, 10.0f);
        for (int i = 50; i < 56; ++i)
            v[static_cast<size_t>(i)] = 10.0f + height;
        LinearFixture fx(v);
        int f2 = -7;
        const int code = fx.filter.PeakStrength(49, 197, 6, 2, 3, 1.0f, f2);
        return code;
    };
    EXPECT_EQ(peak(0.5f), -1); // below the noise
    const int c3 = peak(3.0f), c30 = peak(30.0f), c300 = peak(300.0f);
    EXPECT_EQ(c3, 2);
    EXPECT_EQ(c30, 4);
    EXPECT_EQ(c300, 8);
}

TEST(DetectPieces, TrimEchoesDropsGhostsAfterTheEnd) {
    // A launch, the fibre end and its ghosts at twice and three times its distance.
    Link link = LinkBuilder().Fibre(2.0).End(-14.0);
    Acquisition a;
    a.segments = {PulseSegment{100, 1.0, 8000}};
    auto t = ToTrace(Generate(link, a, 1));
    TEventDetector f(t.get());
    const std::vector<TFilterEvent> records = {{1, 14, 2, 230, 28, -14, 'R'},
                                               {2000, 2016, 2001, 2190, 28, -15, 'R'},
                                               {4000, 4012, 4005, 4090, 20, -15, 'r'},
                                               {6000, 6010, 6004, 6050, 8, -6, 'r'}};
    EXPECT_EQ(f.TrimEchoes(t.get(), 4, records.data(), nullptr), 2);
    std::vector<TFilterEvent> out(kFilterEventCapacity);
    ASSERT_EQ(f.TrimEchoes(t.get(), 4, records.data(), out.data()), 2);
    EXPECT_EQ(out[0].Start, 0); // one less, as handed to the analysis
    EXPECT_EQ(out[1].Start, 1999);
    EXPECT_EQ(out[1].Peak, 2001);
    // Without a recovery rate (none stored, none measurable without a group index) nothing is trimmed.
    t->ozmParams->MM[0].BWU1 = 0;
    t->ozmParams->MM[0].BWU2 = 0;
    t->fxdParams->GI = 0;
    EXPECT_EQ(f.TrimEchoes(t.get(), 4, records.data(), nullptr), 4);
}

TEST(DetectPieces, TrimEchoesGoesByPositionAndStrengthCode) {
    // Connectors at 25 and 50 km, a mechanical splice at 75 km and a reflective end at 100 km, all at
    // multiples of the first connector's distance. With a 3 us pulse the end's peak stands as high as
    // the 50 km connector's (equal strength codes), so the end is taken for that connector's echo at
    // twice its distance, and the splice at three times 25 km for an echo too: the records are those
    // the mode-7 pass finds on this trace.
    Link link = LinkBuilder()
                    .Fibre(25)
                    .Connector(0.5, -45.0)
                    .Fibre(25)
                    .Connector(0.3, -35.0)
                    .Fibre(25)
                    .MechanicalSplice(0.4, -50.0)
                    .Fibre(25)
                    .End(-14.0);
    Acquisition a;
    a.wavelength = Wavelength::Nm1550;
    a.segments = {PulseSegment{3000, 16.0, 7812}};
    a.averages = 8192;
    auto t = ToTrace(Generate(link, a, 128));
    TEventDetector f(t.get());
    std::vector<TFilterEvent> records = {{1, 20, 19, 103, 21, -10, 'r'},
                                         {1563, 1573, 1563, 1615, 16, -2, 'r'},
                                         {3125, 3136, 3126, 3167, 15, 0, 'r'},
                                         {4688, 4698, 4688, 4722, 7, -2, 'r'},
                                         {6250, 6269, 6251, 6278, 15, 0, 'r'}};
    EXPECT_EQ(f.TrimEchoes(t.get(), 5, records.data(), nullptr), 3);
    // Off the multiples of the first record, the splice is no echo; the rules over all but the last
    // record then keep every one of them, and that keeps the last record as well.
    records[1] = {1582, 1592, 1582, 1634, 16, -2, 'r'};
    EXPECT_EQ(f.TrimEchoes(t.get(), 5, records.data(), nullptr), 5);
}

TEST(DetectPieces, BridgeDeadZonesNeedsTwoRecords) {
    auto t = ToTrace(GhostScenario().Generate(1));
    const std::vector<float> before = Levels(*t);
    TEventDetector f(t.get());
    TFilterEvent strong{10, 20, 12, 30, 25, -14, 'R'};
    f.BridgeDeadZones(t.get(), &strong, 1);
    EXPECT_EQ(Levels(*t), before);
    // Two strong records far apart: only the stretch after the first one may move.
    TFilterEvent two[2] = {strong, {5000, 5010, 5001, 5100, 20, -10, 'r'}};
    f.BridgeDeadZones(t.get(), two, 2);
    const std::vector<float> after = Levels(*t);
    for (size_t i = 0; i < before.size(); ++i) {
        if (i <= 30 || i > 200) {
            ASSERT_EQ(after[i], before[i]) << i;
        }
    }
}

TEST(DetectEvents, RefusesWhatItCannotRun) {
    TEventDetector none;
    EXPECT_EQ(none.Run(nullptr, nullptr), -1);
    EXPECT_EQ(TSorFilter().ProcessTrace(7), -1);

    // A temperature trace has no linear copy.
    auto t = ToTrace(Span25kmScenario().Generate(1));
    t->ozmParams->TYP = "TC";
    t->embData->Clear();
    std::vector<uint16_t> raw = RawPoints(*t);
    TSorFilter f(t.get());
    EXPECT_EQ(f.ProcessTrace(7), -1);
    EXPECT_EQ(RawPoints(*t), raw);

    // All noise at the zero level: the noise floor is 0 in linear terms.
    std::vector<double> flat(3000, -50.0);
    auto n = MakeTrace(flat);
    n->fxdParams->SetNoiseFloor(-50.0);
    n->ozmParams->SNL = 52400; // an SNR figure that agrees with the stored floor: no new estimate
    TEventDetector g(n.get());
    std::vector<TFilterEvent> events(kFilterEventCapacity);
    std::vector<int16_t> lengths(3000);
    EXPECT_EQ(g.Run(events.data(), lengths.data()), -1);
    for (size_t i = 0; i < flat.size(); ++i)
        ASSERT_FLOAT_EQ(n->dataPts->GetPointF(static_cast<int32_t>(i)), -50.0f);
}

TEST(DetectEvents, FindsLaunchReflectionsAndFibreEndOnGeneratedTraces) {
    for (const Scenario& sc : AllScenarios())
        for (uint64_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << sc.name << " seed " << seed);
            const FibreTrace g = sc.Generate(seed);
            const Detection r = Detect(g);
            ASSERT_GE(r.count, 2);
            const TFilterEvent* ev = r.events.data();

            EXPECT_LE(ev[0].Start, PulsePoints(g, 0));
            EXPECT_LE(r.firstEventPoint, PulsePoints(g, 0));

            auto near = [&](double point, double tolerance, bool byPeak) {
                for (int i = 0; i < r.count; ++i)
                    if (std::abs((byPeak ? ev[i].Peak : ev[i].Start) - point) <= tolerance)
                        return true;
                return false;
            };
            for (const TruthEvent& e : g.events) {
                if (!e.reflectanceDb || e.kind == EventKind::Ghost || e.kind == EventKind::Launch ||
                    e.peakHeightDb < 1.0)
                    continue;
                const double pt = g.TimeToPoint(e.time);
                EXPECT_TRUE(near(pt, std::max(PulsePoints(g, pt), 3.0), true))
                    << EventKindName(e.kind) << " at " << pt;
            }
            if (g.fibreEndInTrace) {
                const double pt = g.TimeToPoint(g.fibreEndTime);
                EXPECT_TRUE(near(pt, PulsePoints(g, pt), false)) << "fibre end at " << pt;
            }
            // Deep in the noise after the end the window grows to its largest.
            if (sc.name == std::string("25 km span")) {
                int longest = 0;
                for (size_t i = 26000; i < 29990; ++i)
                    longest = std::max<int>(longest, r.lengths[i]);
                EXPECT_EQ(longest, 128);
            }
        }
}

TEST(DetectEvents, TrimsGhostsOfAStrongEnd) {
    Link link = LinkBuilder().Fibre(2.0).End(-14.0);
    Acquisition a;
    a.segments = {PulseSegment{100, 1.0, 8000}};
    a.launchReflectanceDb = -30.0;
    a.ghostOrder = 3;
    a.singleShotNoiseDb = -35.0;
    for (uint64_t seed : {1u, 2u, 3u}) {
        const FibreTrace g = Generate(link, a, seed);
        const Detection r = Detect(g);
        // The ghosts at 4 km and 6 km are found, then trimmed: the end is the last record.
        EXPECT_GE(r.untrimmed, 4) << seed;
        ASSERT_EQ(r.count, 2) << seed;
        EXPECT_NEAR(r.events[1].Start, 2000, PulsePoints(g, 2000)) << seed;
    }
}

TEST(DetectEvents, SeededRandomLinksRunClean) {
    for (uint64_t seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
        LinkBuilder b;
        const int joints = static_cast<int>(uni(0, 6));
        for (int j = 0; j < joints; ++j) {
            b.Fibre(uni(0.05, 4.0));
            switch (static_cast<int>(uni(0, 4))) {
            case 0:
                b.Splice(uni(0.0, 1.5));
                break;
            case 1:
                b.Connector(uni(0.1, 1.0), uni(-60.0, -20.0));
                break;
            case 2:
                b.MechanicalSplice(uni(0.1, 0.8), uni(-60.0, -35.0));
                break;
            default:
                b.Gainer(0.1, 0.3);
                break;
            }
        }
        b.Fibre(uni(0.05, 4.0));
        const Link link = b.End(uni(0, 1) < 0.5 ? std::optional<double>(uni(-40.0, -14.0)) : std::nullopt);
        Acquisition a;
        const int32_t pulses[] = {3, 10, 30, 100, 300, 1000};
        a.segments = {PulseSegment{pulses[static_cast<int>(uni(0, 6))], uni(0.25, 4.0),
                                   static_cast<int32_t>(uni(500, 8000))}};
        a.singleShotNoiseDb = uni(-45.0, -15.0);
        a.recoveryRateDbPerKm = uni(200.0, 20000.0);
        a.ghostOrder = static_cast<int32_t>(uni(0, 4));
        a.belowZeroFactor = static_cast<int32_t>(uni(1, 5));
        if (uni(0, 1) < 0.3)
            a.launchReflectanceDb = std::nullopt;
        FibreTrace g;
        try {
            g = Generate(link, a, seed);
        } catch (const std::exception&) {
            continue; // a setting the generator refuses
        }
        const Detection r = Detect(g);
        const int32_t N = r.trace->dataPts->GetPointCount();
        ASSERT_GE(r.count, -1);
        ASSERT_LE(r.count, kFilterEventCapacity);
        for (int i = 0; i < r.count; ++i) {
            EXPECT_GE(r.events[i].Start, -1);
            EXPECT_LT(r.events[i].Start, N);
        }
        for (int16_t w : r.lengths)
            ASSERT_TRUE(w >= 0 && w <= 192) << w;
    }
}

TEST(DetectEvents, HostileLinearValuesRunClean) {
    std::mt19937 rng(5);
    const float specials[] = {0.0f, -1.0f, 1e30f, -1e30f, std::nanf(""), INFINITY, 1e-30f, 5.0f};
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        std::vector<double> levels(1500);
        for (double& v : levels)
            v = -std::uniform_real_distribution<double>(0.0, 60.0)(rng);
        auto t = MakeTrace(levels, 20000 + 30000 * round, static_cast<int16_t>(3 + 100 * round));
        t->ozmParams->MM[0].BWU1 = static_cast<int16_t>(round * 3000);
        auto* lin = reinterpret_cast<float*>(t->embData->FindItem(TString("LINF"))->GetBytes());
        for (size_t i = 0; i < levels.size(); ++i) {
            const int pick = static_cast<int>(rng() % 16);
            if (pick < 8)
                lin[i] = specials[pick];
        }
        TSorFilter f(t.get());
        std::vector<TFilterEvent> events(kFilterEventCapacity);
        std::vector<int16_t> lengths(levels.size());
        f.Events = events.data();
        f.WindowLengths = lengths.data();
        const int c = f.ProcessTrace(7);
        EXPECT_GE(c, -1);
        EXPECT_LE(c, kFilterEventCapacity);
    }
}

TEST(DetectPieces, FindLateEventFindsAStepDownInTheSmoothedTail) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    std::vector<double> levels(6000);
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = (i < 3000 ? -30.0 - 0.001 * static_cast<double>(i) : -40.0) + jitter(rng);
    auto t = MakeTrace(levels);
    TEventDetector f(t.get());
    std::vector<int16_t> lengths(levels.size(), 16);
    const int at = f.FindLateEvent(t.get(), 100, 5996, 10, lengths.data(), 0.0f);
    EXPECT_NEAR(at, 3000, 30);

    // A fibre end falls over the pulse: the event is where the fall begins, not where it reaches the noise.
    std::vector<double> end(6000);
    for (size_t i = 0; i < end.size(); ++i) {
        const double x = static_cast<double>(i) - 3000.0;
        const double backscatter = -30.0 - 0.001 * static_cast<double>(i) + 0.2 * jitter(rng);
        end[i] = x < 0 ? backscatter
                       : 5 * std::log10(std::pow(10.0, backscatter / 5) * std::max(0.0, 1 - x / 20) + 1e-8) +
                             jitter(rng);
    }
    auto e = MakeTrace(end);
    TEventDetector fe(e.get());
    std::vector<int16_t> ones(end.size(), 1);
    EXPECT_NEAR(fe.FindLateEvent(e.get(), 100, 5996, 20, ones.data(), 0.0f), 3000, 4);

    // Too small a step, too short a section, a start outside the trace.
    std::vector<double> flat(6000);
    for (size_t i = 0; i < flat.size(); ++i)
        flat[i] = -40.0 + jitter(rng);
    auto n = MakeTrace(flat);
    TEventDetector g(n.get());
    EXPECT_EQ(g.FindLateEvent(n.get(), 100, 5996, 10, lengths.data(), 0.0f), -1);
    EXPECT_EQ(f.FindLateEvent(t.get(), 5950, 5996, 10, lengths.data(), 0.0f), -4);
    EXPECT_EQ(f.FindLateEvent(t.get(), 7000, 5996, 10, lengths.data(), 0.0f), -4);
}
