// The checks a field engineer makes of a fibre end with his eyes, on generated traces of the shapes real
// instruments leave and on real traces: no fibre past a floor the trace falls to and comes back from, no end
// carried into a noise over a floor the converter clips.
#include "analysis/noise/noise.h"
#include "analysis/score/endcheck.h"
#include "analysis/numerics/detect.h"
#include "analysis/search/analyse.h"
#include "analysis/search/search.h"
#include "analysis/search/tests/corpus_report.h"
#include "common/sor/sordatapts.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/link.h"
#include "sim/fibre/sor/fibresor.h"
#include "tools/shapes/shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace sim::fibre;
namespace fs = std::filesystem;

namespace {

struct Event {
    double km, loss;
    bool end;
};

std::vector<Event> Analysed(const FibreTrace& ft, bool mainSequenceAlone) {
    auto sor = MakeSorData(ft);
    sor->fxdParams->LT = 50;
    sor->fxdParams->RT = 65535;
    sor->fxdParams->ET = 5000;
    std::vector<Event> out;
    if (!AnalyseOnItsOwnThresholds(*sor, mainSequenceAlone)) return out;
    const double zero = sor->LocationKm(sor->EventTimeToTraceTime(0));
    for (int i = 0; i < sor->keyEvents->events.count; ++i) {
        const TSorBlockKeyEvents1E* e = sor->keyEvents->events.items[i];
        out.push_back({sor->LocationKm(sor->EventTimeToTraceTime(e->EPT)) - zero, e->EL * 0.001,
                       e->EC.length > 1 && e->EC.text[1] == 'E'});
    }
    return out;
}

std::string Listing(const std::vector<Event>& ev) {
    std::string s;
    for (const Event& e : ev) s += "\n  " + std::to_string(e.km) + " km, " + std::to_string(e.loss) + " dB";
    return s;
}

// A session on trace `t` as the analysis sets one up, its searches having ended the fibre's one section (from
// `fromKm`) at `endKm`.
TAnalysisLine& EndedAt(TAnalysisSession& s, TSorData& t, double fromKm, double endKm) {
    s.Trace = &t;
    s.Thresholds.SetDefaults();
    s.Thresholds.ReadFromTrace(t);
    s.NoiseLevel = EstimateNoiseFloor(&t);
    s.ExpectedSlope = ExpectedAttenuation(&t);
    auto* line = new TAnalysisLine();
    line->L1 = fromKm;
    line->L2 = line->EventKm = line->PeakKm = endKm;
    s.FitLineLevels(*line);
    line->Refl = line->P2;
    s.Lines->Add(line);
    s.Lend = endKm;
    return *line;
}

// A patch cord or short fibre ending in a strong reflection, after which the converter writes its lowest
// value for many pulses; then the receiver comes back, through its recovery, to a level of its own a few dB
// under the fibre's that runs flat (or falls slowly) to the end of the data. The end is the cord's end,
// nothing past it is an event, and no event reads a gain.
TEST(EndChecks, AFibreIsNoFibrePastAFloorTheTraceComesBackFrom) {
    struct Case {
        int32_t pulseNs;
        double rasterM, lengthKm, floorKm, rangeKm, fallDbKm;
    } cases[] = {
        {10, 0.16, 0.093, 0.15, 10.0, 0.15}, {10, 0.25, 0.5, 0.3, 5.0, 0.0}, {30, 0.5, 1.2, 0.5, 8.0, 0.15},
        {100, 1.0, 2.0, 1.0, 20.0, 0.1},
    };
    for (const Case& c : cases) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << c.pulseNs << " ns, " << c.rasterM << " m, " << c.lengthKm
                                            << " km of fibre, seed " << seed);
            const Link link = LinkBuilder().Fibre(c.lengthKm).End(-14.0);
            Acquisition a;
            a.wavelength = Wavelength::Nm1625;
            a.segments = {PulseSegment{c.pulseNs, c.rasterM, static_cast<int32_t>(c.rangeKm * 1000 / c.rasterM)}};
            a.ghostOrder = 0;
            a.averages = 4096;
            a.noiseFilterPulses = 0.05;
            a.singleShotNoiseDb = a.startLevelDb - 12.0 + 2.5 * std::log10(4096.0);
            a.lowestLevelDb = a.startLevelDb - 20.0;
            FibreTrace ft = Generate(link, a, seed);
            SegmentTrace& sg = ft.segments[0];
            // the floor after the end reflection's fall, then the receiver's own level coming back
            const double pulseKm = c.pulseNs * 1e-9 * 2.0e5;
            const double from = ft.fibreEndKm + 3 * pulseKm + 0.01, back = from + c.floorKm;
            const double lowest = *a.lowestLevelDb, own = a.startLevelDb - 2.0;
            std::mt19937 rng(static_cast<uint32_t>(seed));
            std::normal_distribution<double> noise(0.0, 0.4);
            for (int32_t i = 0; i < ft.PointCount(); ++i) {
                const double km = ft.TimeToKm(ft.PointTime(i));
                if (km < from) continue;
                double level = lowest;
                if (km >= back) {
                    const double recovered = own - c.fallDbKm * (km - back);
                    level = std::max(lowest, recovered - 15.0 * std::exp(-(km - back) / 0.05)) + noise(rng);
                }
                sg.points[static_cast<size_t>(i)] = static_cast<uint16_t>(std::clamp(-level * 1000, 0.0, 65535.0));
            }
            for (const bool alone : {false, true}) {
                const std::vector<Event> ev = Analysed(ft, alone);
                SCOPED_TRACE((alone ? "main sequence alone" : "") + Listing(ev));
                ASSERT_GE(ev.size(), 2u);
                EXPECT_NEAR(ev.back().km, ft.fibreEndKm, std::max(2 * pulseKm, 0.01));
                for (size_t i = 1; i < ev.size(); ++i) EXPECT_GE(ev[i].loss, 0.0) << "a gain at " << ev[i].km << " km";
            }
        }
    }
}

// A fibre that ends without a reflection ends where its backscatter starts to fall: on a short pulse over a
// raster of a few metres the detector's window starts the end's record a few points before that fall, and
// where the receiver widens the fall to twice the pulse (a fall the fit of an event's start models longer
// than it is), the fitted start lies a pulse and more before it. Within two pulses and a raster step, with
// the first pass and with the main sequence alone.
TEST(EndChecks, ABareEndEndsWhereItsFallBegins) {
    struct Case {
        int32_t pulseNs;
        double rasterM, fallM; // fallM: the width of the fall past the end, 0: as generated
    } cases[] = {{5, 0.08, 1.2}, {10, 1.0, 0}, {20, 2.0, 0}, {20, 2.8, 0}, {40, 2.8, 0}};
    for (const Case& c : cases) {
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << c.pulseNs << " ns, " << c.rasterM << " m, fall " << c.fallM << " m, seed "
                                            << seed);
            const double lengthKm = 1.0 + 0.37 * seed;
            // a fall wider than the generator's: the fibre runs on and is cut, its points past the cut falling
            // over fallM onto the floor at the end of the data
            const double fibreKm = c.fallM > 0 ? lengthKm + 1.0 : lengthKm;
            Acquisition a;
            a.segments = {PulseSegment{c.pulseNs, c.rasterM, static_cast<int32_t>((lengthKm + 2.5) * 1000 / c.rasterM)}};
            a.averages = 16384;
            a.ghostOrder = 0;
            a.noiseFilterPulses = 0.3;
            FibreTrace ft = Generate(LinkBuilder().Fibre(fibreKm).End(std::nullopt), a, seed);
            if (c.fallM > 0) {
                SegmentTrace& sg = ft.segments[0];
                const int32_t n = ft.PointCount(), floorFirst = n - n / 8;
                auto power = [](double level) { return std::pow(10.0, level / 5.0); };
                int32_t j = 0;
                for (int32_t i = 0; i < floorFirst; ++i) {
                    const double km = ft.TimeToKm(ft.PointTime(i)) - lengthKm;
                    if (km <= 0) continue;
                    const double onFibre = 1.0 - std::min(km * 1000 / c.fallM, 1.0);
                    const double floor = -sg.points[static_cast<size_t>(floorFirst + j++ % (n - floorFirst))] * 0.001;
                    const double level = 5.0 * std::log10(power(-sg.points[static_cast<size_t>(i)] * 0.001) * onFibre + power(floor));
                    sg.points[static_cast<size_t>(i)] = static_cast<uint16_t>(std::clamp(-level * 1000, 0.0, 65535.0));
                }
                ft.fibreEndKm = lengthKm;
            }
            const double tolKm = 2 * c.pulseNs * 1e-9 * 2.04e5 / 2 + c.rasterM / 1000;
            for (const bool alone : {false, true}) {
                const std::vector<Event> ev = Analysed(ft, alone);
                SCOPED_TRACE((alone ? "main sequence alone" : "") + Listing(ev));
                ASSERT_GE(ev.size(), 2u);
                EXPECT_TRUE(ev.back().end);
                EXPECT_NEAR(ev.back().km, ft.fibreEndKm, tolKm);
            }
        }
    }
}

// A connector swings the receiver under its floor as it leaves the overload, and the trace climbs back onto the
// fibre, which goes on to its end (the `floorgap` shape): the fibre ends there, first pass or not. The same
// trace with the fibre after the floor made the receiver's own level, flat to the end of the data (a floor,
// which never falls into one), ends at the connector.
TEST(EndChecks, AFibreGoesOnPastAFloorItsConnectorSwungTheReceiverUnder) {
    namespace shapes = sim::fibre::shapes;
    const shapes::Variant variants[] = {{shapes::Shape::FibreBackFromAFloor, 10, 0.25, 201},
                                        {shapes::Shape::FibreBackFromAFloor, 30, 0.5, 205},
                                        {shapes::Shape::FibreBackFromAFloor, 100, 1.0, 202},
                                        {shapes::Shape::FibreBackFromAFloor, 100, 0.25, 207},
                                        // the connector's record runs on over the floor and the fibre to the end's
                                        {shapes::Shape::FibreBackFromAFloor, 100, 0.5, 220}};
    for (shapes::Variant v : variants) {
        v.noise = shapes::Noise::Receiver;
        v.splitterDb = 0.0;
        SCOPED_TRACE(shapes::Describe(v));
        FibreTrace ft = *shapes::CounterShapeTrace(v);
        // (the end where its reflection begins to rise, within half a pulse: the backscatter before it stands 10
        // dB and more over the noise)
        const double pulseKm = 5.0 * v.pulseNs * ft.KmPerTime(), tol = 2 * pulseKm + v.rasterM * 1e-3;
        const double truthTol = shapes::EndToleranceKm(pulseKm, v.rasterM * 1e-3, 10.0);
        double connectorKm = 0;
        for (const TruthEvent& e : ft.events)
            if (e.kind == EventKind::Connector) connectorKm = e.km;
        for (const bool alone : {false, true}) {
            const std::vector<Event> ev = Analysed(ft, alone);
            SCOPED_TRACE((alone ? "main sequence alone" : "") + Listing(ev));
            ASSERT_GE(ev.size(), 2u);
            EXPECT_NEAR(ev.back().km, ft.fibreEndKm, truthTol);
        }
        // the fibre's level from where it is back on its line (two thirds of the way from the connector to
        // its end) held flat to the end of the data
        SegmentTrace& sg = ft.segments[0];
        const double from = connectorKm + (ft.fibreEndKm - connectorKm) * 2 / 3;
        uint16_t held = 0;
        for (int32_t i = 0; i < ft.PointCount(); ++i) {
            const double km = ft.TimeToKm(ft.PointTime(i));
            if (km < from) held = sg.points[static_cast<size_t>(i)];
            else sg.points[static_cast<size_t>(i)] = held;
        }
        for (const bool alone : {false, true}) {
            const std::vector<Event> ev = Analysed(ft, alone);
            SCOPED_TRACE((alone ? "receiver's level, main sequence alone" : "receiver's level") + Listing(ev));
            ASSERT_GE(ev.size(), 2u);
            EXPECT_NEAR(ev.back().km, connectorKm, tol);
        }
    }
}

// Real traces whose fibre ends in a reflection, past which the converter is made to write its lowest value
// for twenty pulses and the receiver then to come back to a level of its own 2 dB under the backscatter
// before the end, with the trace's own point scatter, falling half as fast as fibre: the end stays where it
// was. The traces named below are the analysis's to mend, each for the reason given; they must still miss,
// so that one it comes to hold leaves the list.
TEST(EndChecks, RealEndsStayWhereTheTraceComesBackFromItsFloor) {
    const auto files = corpus_report::CorpusFiles(LUMETRA_CORPUS_DIR);
    if (files.empty()) GTEST_SKIP() << "corpus folder " << LUMETRA_CORPUS_DIR << " is absent or holds no SOR files";
    struct Miss {
        const char* file;
        const char* reason;
    } const misses[] = {
        {"otdr_ml-St4.sor",
         "the main sequence puts no section on the 0.41 km of backscatter between the 1.30 km step and the end "
         "reflection; with that reflection's fall cut short, the end lands on the fall, 28 m past its foot"},
    };
    int checked = 0;
    for (const auto& p : files) {
        TSorData t;
        if (t.LoadFromFile(p.string().c_str()) != 0 || t.genParams->UO != 0) continue;
        TSorData a;
        a.LoadFromFile(p.string().c_str());
        if (!AnalyseOnItsOwnThresholds(a, false)) {
            ADD_FAILURE() << p.filename().string() << ": the untouched trace is not analysed";
            continue;
        }
        const TOxArray<TSorBlockKeyEvents1E>& ev = a.keyEvents->events;
        if (ev.count < 2) continue;
        const TSorBlockKeyEvents1E& end = *ev.items[ev.count - 1];
        if (end.EC.length < 2 || end.EC.text[1] != 'E' || end.EC.text[0] == '0') continue;
        const TSorBlockFixedParameters& fx = *t.fxdParams;
        const int N = t.dataPts->GetPointCount();
        const int P = std::max(1, static_cast<int>(std::ceil(fx.GetPulseTimeAt(0) / (fx.DS[0] * 1e-4))));
        const int e = static_cast<int>(fx.TimeToPoint(end.EPT));
        if (e < 8 * P || e + 80 * P >= N) continue;
        // the backscatter before the end, and the points' scatter on it
        double level = 0, scatter = 0;
        for (int i = e - 6 * P; i < e - 2 * P; ++i) level += t.dataPts->GetPoint(i) / (4 * P);
        for (int i = e - 6 * P + 1; i < e - 2 * P; ++i)
            scatter += std::fabs(t.dataPts->GetPoint(i) - t.dataPts->GetPoint(i - 1)) / (4 * P);
        double lowest = 0;
        for (int i = 0; i < N; ++i) lowest = std::min(lowest, t.dataPts->GetPoint(i));
        if (level - lowest < 10.0) continue;
        const double perPoint = 0.2 * fx.KmPerTime() * (fx.PointToTime(1) - fx.PointToTime(0));
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0.0, std::max(scatter, 0.02));
        const int floorFrom = e + 4 * P, backFrom = floorFrom + 20 * P;
        for (int i = floorFrom; i < N; ++i) {
            double v = lowest;
            if (i >= backFrom) {
                const double own = level - 2.0 - perPoint * (i - backFrom) * 0.5;
                v = std::max(lowest, own - 15.0 * std::exp(-(i - backFrom) / (2.0 * P)) + noise(rng));
            }
            t.dataPts->SetPoint(i, v);
        }
        SCOPED_TRACE(p.filename().string());
        // an analysis that fails leaves the file's own table in place, which would pass for its result
        if (!AnalyseOnItsOwnThresholds(t, false)) {
            ADD_FAILURE() << "not analysed";
            continue;
        }
        const TOxArray<TSorBlockKeyEvents1E>& got = t.keyEvents->events;
        ASSERT_GE(got.count, 2);
        // within two pulses and a raster step: on a raster coarser than the pulse, the foot of a rise one point
        // long lies on either side of that point
        const double pulseKm = fx.TimeToKm(fx.GetPulseTimeAt(0)), stepKm = fx.TimeToKm(fx.PointToTime(1) - fx.PointToTime(0));
        const double gotKm = fx.TimeToKm(got.items[got.count - 1]->EPT), wasKm = fx.TimeToKm(end.EPT);
        const auto miss = std::find_if(std::begin(misses), std::end(misses),
                                       [&](const Miss& m) { return p.filename() == m.file; });
        if (miss != std::end(misses))
            EXPECT_GT(std::fabs(gotKm - wasKm), 2 * pulseKm + stepKm) << "in place now; no longer a miss (" << miss->reason << ")";
        else
            EXPECT_NEAR(gotKm, wasKm, 2 * pulseKm + stepKm);
        ++checked;
    }
    std::printf("%d real ends checked\n", checked);
    EXPECT_GT(checked, 10);
}

// Real traces cut onto their own floor (every point past the cut taken from the floor well past the fibre's
// end, from the place given): the fibre ends at the cut, within two pulses and a raster step, with the first
// pass and with the main sequence alone.
TEST(EndChecks, RealTracesCutOntoTheirOwnFloorEndAtTheCut) {
    struct Case {
        const char* file;
        double cutKm, floorFromKm;
        double launchKm = 0; // the points up to here held at the trace's top: a launch that overloads it
    } const cases[] = {
        // a short fibre on a receiver still recovering from a launch reflection that held it at its top: the
        // backscatter falls several dB over its first half kilometre, faster than any fibre, then drops onto
        // the floor where the fibre ends
        {"gotdr-3.sor", 0.2963, 8.1},
        {"gotdr-3.sor", 0.4295, 8.1},
        {"gotdr-3.sor", 0.6341, 8.1},
        // a floor the converter clips in runs of its lowest code, smoothed between them into stretches of a
        // few pulses that lie flat, dBs over that code: one of them starts a few pulses after the cut
        {"otdrparser-1310_0045.sor", 3.7907, 18.80},
        {"otdrparser-1310_0045.sor", 3.7907, 18.82},
        {"otdrparser-1310_0046.sor", 0.2553, 12.83},
        // a launch holding the receiver at its top, then fibre, a connector, and three and a half pulses of
        // fibre from the connector's fall to the cut
        {"otdr-suite-ELMMIL0010_1550.sor", 1.2746, 71.1, 0.261},
    };
    const auto files = corpus_report::CorpusFiles(LUMETRA_CORPUS_DIR);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " cut at " << c.cutKm << " km onto the floor from "
                                        << c.floorFromKm << " km");
        const auto path = std::find_if(files.begin(), files.end(),
                                       [&](const fs::path& p) { return p.filename() == c.file; });
        if (path == files.end()) GTEST_SKIP() << "corpus file " << c.file << " is absent";
        TSorData t;
        ASSERT_EQ(t.LoadFromFile(path->string().c_str()), 0);
        const TSorBlockFixedParameters& fx = *t.fxdParams;
        const int N = t.dataPts->GetPointCount();
        const int cut = static_cast<int>(fx.TimeToPoint(fx.KmToTime(c.cutKm)));
        const int floorFrom = static_cast<int>(fx.TimeToPoint(fx.KmToTime(c.floorFromKm)));
        ASSERT_LT(floorFrom, N - 500);
        for (int i = cut; i < N; ++i)
            t.dataPts->SetPoint(i, t.dataPts->GetPoint(floorFrom + (i - cut) % (N - floorFrom)));
        double top = t.dataPts->GetPoint(0);
        for (int i = 0; i < N; ++i) top = std::max(top, t.dataPts->GetPoint(i));
        const int launchEnd = static_cast<int>(fx.TimeToPoint(fx.KmToTime(c.launchKm)));
        for (int i = 0; i < launchEnd; ++i) t.dataPts->SetPoint(i, top);
        t.keyEvents->events.Clear();
        const double pulseKm = fx.TimeToKm(fx.GetPulseTimeAt(0));
        const double tolKm = 2 * pulseKm + fx.TimeToKm(fx.DS[0] * 1e-4);
        for (const bool alone : {false, true}) {
            SCOPED_TRACE(alone ? "main sequence alone" : "first pass");
            TSorData a;
            a.Assign(&t);
            ASSERT_TRUE(AnalyseOnItsOwnThresholds(a, alone));
            const TOxArray<TSorBlockKeyEvents1E>& ev = a.keyEvents->events;
            ASSERT_GE(ev.count, 2);
            const double endKm = fx.TimeToKm(a.EventTimeToTraceTime(ev.items[ev.count - 1]->EPT));
            EXPECT_NEAR(endKm, c.cutKm, tolKm);
        }
    }
}

// A 20 us trace whose noise past its end sits over a floor the converter clips in runs, the share of clipped
// points growing with distance, so that the mean level of the noise keeps falling for tens of kilometres: an
// end put where the backscatter meets that noise stays there, out of the noise: within two pulses and a
// raster step of the instrument's own end, and the end judge, which reads the points alone, holds it.
TEST(EndChecks, AnEndBeforeANoiseClippedInRunsStaysOutOfIt) {
    fs::path path;
    for (const auto& p : corpus_report::CorpusFiles(LUMETRA_CORPUS_DIR))
        if (p.filename() == "js-otdr-yokogawa.sor") path = p;
    if (path.empty()) GTEST_SKIP() << "corpus file js-otdr-yokogawa.sor is absent";
    TSorData t;
    ASSERT_EQ(t.LoadFromFile(path.string().c_str()), 0);
    if (!t.GetEmbeddedData("LINF")) t.BuildLinearData();
    TAnalysisSession s;
    s.Trace = &t;
    s.Thresholds.ReadFromTrace(t);
    s.NoiseLevel = EstimateNoiseFloor(&t);
    s.ExpectedSlope = ExpectedAttenuation(&t);
    // a clipped floor, as the analysis reads one: a twentieth of the points and more at the lowest value
    const int N = t.dataPts->GetPointCount();
    double lowest = 0;
    int held = 0;
    for (int i = 0; i < N; ++i) lowest = std::min(lowest, t.dataPts->GetPoint(i));
    for (int i = 0; i < N; ++i) held += t.dataPts->GetPoint(i) == lowest;
    ASSERT_GE(held, N / 20);
    s.FloorClipped = true;
    // the sections a pass put on it: the fibre up to 38.96 km, where its final fall begins
    for (const auto& [from, to] : {std::pair{2.89, 8.41}, std::pair{11.86, 38.96}}) {
        auto* line = new TAnalysisLine();
        line->L1 = from;
        line->L2 = line->EventKm = line->PeakKm = to;
        s.FitLineLevels(*line);
        line->Refl = line->P2;
        s.Lines->Add(line);
    }
    s.Lend = 38.96;
    DecideFibreEnd(s);
    const TOxArray<TSorBlockKeyEvents1E>& stored = t.keyEvents->events;
    ASSERT_GT(stored.count, 1);
    const TSorBlockFixedParameters& fx = *t.fxdParams;
    const double instrumentKm = fx.TimeToKm(t.EventTimeToTraceTime(stored.items[stored.count - 1]->EPT));
    EXPECT_NEAR(s.Lend, instrumentKm, 2 * fx.TimeToKm(fx.GetPulseTimeAt(0)) + fx.TimeToKm(fx.DS[0] * 1e-4));
    const endcheck::Verdict judged = endcheck::Check(endcheck::FromSor(t), s.Lend);
    EXPECT_TRUE(judged.Holds()) << judged.Text();
}

// A fibre sinking into its noise with no reflection (2 dB over the noise's rms at its end), its end put five
// pulses into that noise: the end check takes it back out of the floor, to within two pulses and a raster
// step of the fibre's end, where the end judge, reading the points alone, holds it.
TEST(EndChecks, TheEndCheckTakesAnEndInTheNoiseBackOutOfTheFloor) {
    struct Case {
        int32_t pulseNs;
        double rasterM;
    } cases[] = {{1000, 2.0}, {3000, 8.0}, {10000, 20.0}};
    for (const Case& c : cases) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << c.pulseNs << " ns, " << c.rasterM << " m, seed " << seed);
            const double L = 60.0;
            Acquisition a;
            a.segments = {PulseSegment{c.pulseNs, c.rasterM, static_cast<int32_t>(1.6 * L * 1000 / c.rasterM)}};
            a.ghostOrder = 0;
            a.noiseFilterPulses = 0.05;
            a.singleShotNoiseDb = a.startLevelDb - 0.2 * L - 2.0 + 2.5 * std::log10(static_cast<double>(a.averages));
            const FibreTrace ft = Generate(LinkBuilder().Fibre(L).End(std::nullopt), a, seed);
            auto t = MakeSorData(ft);
            if (!t->GetEmbeddedData("LINF")) t->BuildLinearData();
            const double pulseKm = 5.0 * c.pulseNs * ft.KmPerTime(), tol = 2 * pulseKm + c.rasterM * 1e-3;
            TAnalysisSession s;
            const std::vector<TAnalysisLine> found = {EndedAt(s, *t, 1.0, ft.fibreEndKm + 5 * pulseKm)};
            EndWhereTheBackscatterEnds(s, found);
            EXPECT_NEAR(s.Lend, ft.fibreEndKm, tol);
            const endcheck::Verdict judged = endcheck::Check(endcheck::FromSor(*t), s.Lend);
            EXPECT_TRUE(judged.Holds()) << judged.Text();
        }
    }
}

// Every corpus trace's analysed end ('E', or 'O'/'D' as the corpus score reads them, else the last event) held
// by the end judge, which reads the points alone: no fibre's line clear of the floor for more than a few
// pulses after it, the level clear of the floor before it. The traces named below are the judge's to mend,
// each for the reason given; they must still fail it, so that one the judge comes to hold leaves the list.
TEST(EndChecks, EveryCorpusEndIsHeldByTheEndJudge) {
    const auto files = corpus_report::CorpusFiles(LUMETRA_CORPUS_DIR);
    if (files.empty()) GTEST_SKIP() << "corpus folder " << LUMETRA_CORPUS_DIR << " is absent or holds no SOR files";
    struct Exemption {
        const char* file;
        const char* reason;
    } const exemptions[] = {
        {"Otdr_v2-File_1550_50ns_2km_0009.sor",
         "the trace is noise throughout (-60 to -65.5 dB): there is no fibre, and any end lies in the floor"},
        {"pySorReader-1_8.sor",
         "the backscatter sinks into the noise to the end of the data (1 km means falling 0.14 to 0.25 dB/km from 40 "
         "to 81 km) with no fall and no level floor: the judge reads its floor on the last kilometres, still "
         "falling, and takes the backscatter within the end threshold of the noise for fibre; the end read on the "
         "trace (51.81 km, where it comes within that threshold) fails it as well"},
        {"pySorReader-3.sor",
         "10 ns on 93 m of fibre: the end at the foot of its reflection's rise (0.0934 km; stored 0.0932) reads, on the "
         "judge's two blocks a pulse before it, 0.1 dB under the clear level of a floor it reads past the "
         "reflection; an end 1.4 m before it, on the backscatter, passes it"},
    };
    int judged = 0;
    for (const auto& p : files) {
        TSorData t;
        if (t.LoadFromFile(p.string().c_str()) != 0) continue;
        const endcheck::Trace points = endcheck::FromSor(t);
        if (points.levels.empty()) continue;
        if (!AnalyseOnItsOwnThresholds(t, false)) {
            ADD_FAILURE() << p.filename().string() << ": not analysed";
            continue;
        }
        const TOxArray<TSorBlockKeyEvents1E>& ev = t.keyEvents->events;
        if (ev.count == 0) {
            ADD_FAILURE() << p.filename().string() << ": no events";
            continue;
        }
        const TSorBlockKeyEvents1E* end = ev.items[ev.count - 1];
        for (int i = 0; i < ev.count; ++i) {
            const char c = ev.items[i]->EC.length > 1 ? ev.items[i]->EC.text[1] : ' ';
            if (c == 'E' || c == 'O' || c == 'D') {
                end = ev.items[i];
                break;
            }
        }
        const endcheck::Verdict v =
            endcheck::Check(points, endcheck::KmOfTraceTime(t, t.EventTimeToTraceTime(end->EPT)));
        judged += v.judged;
        const auto exempt = std::find_if(std::begin(exemptions), std::end(exemptions),
                                         [&](const Exemption& x) { return p.filename() == x.file; });
        const std::string where =
            p.filename().string() + ": " + std::to_string(t.fxdParams->TimeToKm(t.EventTimeToTraceTime(end->EPT))) + " km: ";
        if (exempt != std::end(exemptions)) {
            EXPECT_FALSE(v.Holds()) << where << "held now; no longer exempt (" << exempt->reason << ")";
            continue;
        }
        EXPECT_TRUE(v.Holds()) << where << v.Text();
    }
    EXPECT_GT(judged, 100);
}

// A last stretch of fibre after a step, standing within the end threshold of a noise that the converter clips
// at its lowest value (the noise level is read at the top of its band), that ends in a fall into that floor:
// the fibre ends at the fall, not at the step. Where the fibre runs on past the data instead, its
// backscatter sinking slowly into the noise, no fall ends it there: the end goes no further than where the
// backscatter comes within the end threshold of the noise.
TEST(EndChecks, BackscatterNearAClippedFloorEndsWhereItFalls) {
    struct Case {
        const char* what;
        double lastKm;     // fibre after the step
        double expectedKm; // the end, within two pulses; 0: no further than the step and a kilometre
    } cases[] = {{"an end 0.7 km after the step", 0.7, 3.4}, {"fibre on past the data", 30.0, 0}};
    for (const Case& c : cases) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
            Acquisition a;
            a.wavelength = Wavelength::Nm1310;
            a.segments = {PulseSegment{500, 2.0, 2200}};
            a.averages = 4096;
            a.launchReflectanceDb = -30.0;
            a.ghostOrder = 0;
            a.noiseFilterPulses = 0.05;
            a.singleShotNoiseDb = -8.0;
            a.lowestLevelDb = -30.0;
            const FibreTrace ft = Generate(LinkBuilder().Fibre(2.7).Splice(3.0).Fibre(c.lastKm).End(std::nullopt), a, seed);
            auto t = MakeSorData(ft);
            t->fxdParams->ET = 3000;
            if (!t->GetEmbeddedData("LINF")) t->BuildLinearData();
            ASSERT_LT(ft.events[1].km, 2.71);
            // the searches ended the fibre at the step
            TAnalysisSession s;
            EndedAt(s, *t, 0.2, 2.69);
            s.FloorClipped = true;
            DecideFibreEnd(s);
            if (c.expectedKm > 0) {
                EXPECT_NEAR(s.Lend, c.expectedKm, 0.1) << s.Lend;
            } else {
                EXPECT_LT(s.Lend, 3.7) << s.Lend;
            }
        }
    }
}

// A step over the end threshold that leaves a pulse or two of fibre past its dead zone before the end (the
// `stepend` shape): too short a stretch for a fibre's line of four blocks, but flat, under the backscatter
// before the step and falling into the floor at its end. The fibre ends there, by the truth and by the end
// judge, first pass or not.
TEST(EndChecks, AFibreAPulseOrTwoPastTheLastStepEndsWhereItFalls) {
    namespace shapes = sim::fibre::shapes;
    // (1000 ns, 8 m, seed 106: the fibre ends in a reflection)
    const shapes::Variant variants[] = {{shapes::Shape::StepOverTheEndThreshold, 1000, 4.0, 107},
                                        {shapes::Shape::StepOverTheEndThreshold, 1000, 8.0, 106},
                                        {shapes::Shape::StepOverTheEndThreshold, 3000, 8.0, 117},
                                        {shapes::Shape::StepOverTheEndThreshold, 3000, 20.0, 104},
                                        {shapes::Shape::StepOverTheEndThreshold, 3000, 20.0, 116}};
    for (shapes::Variant v : variants) {
        v.noise = shapes::Noise::Receiver;
        for (const bool alone : {false, true}) {
            SCOPED_TRACE(shapes::Describe(v) + (alone ? ", main sequence alone" : ""));
            const shapes::Verdict verdict =
                shapes::Judge(v, [alone](TSorData& t, bool) { return AnalyseOnItsOwnThresholds(t, alone); });
            std::string failures;
            for (const std::string& f : verdict.failures) failures += "\n" + f;
            if (verdict.end)
                failures += "\nthe end at " + std::to_string(verdict.end->km) + " km, the truth's at " +
                            std::to_string(verdict.end->truthKm) + " km within " + std::to_string(verdict.end->tolKm);
            for (const std::string& f : verdict.endCheck) failures += "\nend judge doubts: " + f;
            EXPECT_TRUE(verdict.Passes()) << failures << verdict.listing;
        }
    }
}

// The last fibre after a step over the end threshold ends the fibre where it ends, however short a stretch
// of it the step's fall leaves before the end (a pulse of it before an end reflection's rise, a stretch too
// short for two blocks before the end's fall), however near the noise level it stands, however few pulses
// of floor the range leaves past the step, and through a further step onto more fibre. At 3 us on 8 and 20 m,
// where a pulse is a tenth of the shortest last fibre, over 300 seeds drawn afresh on every run: the end right
// by the truth (within half a pulse of where its fall or its reflection begins, 6 dB over the noise, else a
// pulse) in 90 % of the variants and more. By the old rule (two pulses and a raster step, the end judge holding
// it) the bound was 97 %; by the truth seven draws of 600 gave 91.7 to 95.2 %, a mean of 94.0 % and a spread of
// 1 %: the bound is the lowest draw less two spreads.
TEST(EndChecks, TheFibreAfterTheLastStepIsReadOnSeedsDrawnAtRandom) {
    namespace shapes = sim::fibre::shapes;
    std::random_device device;
    const uint64_t first = device() % 4000000000u + 1;
    int run = 0, passed = 0;
    std::string failures;
    for (const double rasterM : {8.0, 20.0}) {
        for (uint64_t seed = first; seed < first + 300; ++seed) {
            shapes::Variant v{shapes::Shape::StepOverTheEndThreshold, 3000, rasterM, seed};
            v.noise = shapes::Noise::Receiver;
            const shapes::Verdict verdict =
                shapes::Judge(v, [](TSorData& t, bool alone) { return AnalyseOnItsOwnThresholds(t, alone); });
            ++run;
            passed += verdict.Passes();
            if (!verdict.Passes()) failures += "\n" + shapes::Describe(v);
        }
    }
    EXPECT_GE(passed, 0.9 * run) << "seeds from " << first << ": " << passed << "/" << run << failures;
    std::printf("last fibre after a step, seeds from %llu: %d/%d\n", static_cast<unsigned long long>(first), passed, run);
}

} // namespace

// The end decision never leaves an end silently: where the fibre runs on past the data there is no floor to
// judge an end against, and the session's note says so (the end then stays on the data's last stretch);
// where the trace falls to a floor well before its end, the end is judged and no note is written. Over seeds
// drawn afresh on every run.
TEST(EndChecks, AnEndTheDecisionCannotJudgeSaysWhy) {
    std::random_device device;
    const uint64_t first = device();
    for (uint64_t seed = first; seed < first + 4; ++seed) {
        for (const bool pastTheRange : {true, false}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << (pastTheRange ? ", fibre past the range" : ""));
            const Link link = LinkBuilder().Fibre(pastTheRange ? 12.0 : 4.0).End(-40.0);
            Acquisition a;
            a.segments = {PulseSegment{100, 1.0, 8000}};
            FibreTrace ft = Generate(link, a, seed);
            auto sor = MakeSorData(ft);
            TAnalysisSession s;
            ASSERT_EQ(AnalyseRequest(s, sor.get(), nullptr), 1);
            if (pastTheRange) {
                EXPECT_EQ(s.EndNote.rfind("the fibre end at ", 0), 0u) << s.EndNote;
                EXPECT_NE(s.EndNote.find("too few points past the end"), std::string::npos) << s.EndNote;
                EXPECT_GT(s.Lend, 7.5);
            } else {
                EXPECT_EQ(s.EndNote, "");
                EXPECT_NEAR(s.Lend, ft.fibreEndKm, 0.05);
            }
        }
    }
}

// A fibre sinking into a clipped floor 5 dB over the noise, the data ending nine pulses past it, with an echo
// a pulse long 10 dB over the noise four pulses past the end and another half a pulse before the data's end:
// that one lifts both of the last blocks a floor is read on, and used to keep the end on it (half of the
// variants ended on an echo, or kilometres early). Over seeds drawn afresh on every run, at 10 and 20 us: the
// end within a pulse of the fibre's at 60 % and more (69 to 86 % over 50 seeds, 75 % over 200; at 10 us a
// floor read on nine pulses, four of them lifted, still leaves a third of the ends on the echoes or early).
TEST(EndChecks, AnEchoAtTheDataEndKeepsNoEndOnIt) {
    namespace shapes = sim::fibre::shapes;
    std::random_device device;
    const uint64_t first = device();
    int run = 0, inPlace = 0;
    std::string failed;
    for (uint64_t seed = first; seed < first + 50; ++seed) {
        for (const int32_t pulseNs : {10000, 20000}) {
            const double L = 40.0;
            const Link link = LinkBuilder().Fibre(L).End(std::nullopt);
            Acquisition a;
            const double rasterM = 40.0, pulseKm = 5.0 * pulseNs * kKmPerTimeAtIndex1 / 1.468;
            a.segments = {PulseSegment{pulseNs, rasterM, static_cast<int32_t>((L + 9 * pulseKm) * 1000 / rasterM)}};
            a.ghostOrder = 0;
            a.averages = 1024;
            a.singleShotNoiseDb = a.startLevelDb - 0.2 * L - 5.0 + 2.5 * std::log10(1024.0);
            // the receiver's noise, neighbouring points moving together, over a floor clipped at its lowest code
            a.noiseFilterPulses = shapes::kNoiseFilterPulses;
            a.lowestLevelDb = a.singleShotNoiseDb - 2.5 * std::log10(1024.0) - 13.6;
            a.noiseMeanRms = -0.17;
            FibreTrace ft = Generate(link, a, seed);
            const double rms = a.singleShotNoiseDb - 2.5 * std::log10(1024.0), pulse = 5.0 * pulseNs;
            const double dataEnd = ft.PointTime(ft.PointCount() - 1);
            for (const double at : {ft.fibreEndTime + 4.0 * pulse, dataEnd - 1.5 * pulse})
                for (int32_t i = 0; i < ft.PointCount(); ++i)
                    if (const double t = ft.PointTime(i); t >= at && t < at + pulse)
                        ft.segments[0].points[static_cast<size_t>(i)] = static_cast<uint16_t>(-(rms + 10.0) * 1000);
            const std::vector<Event> ev = Analysed(ft, false);
            ++run;
            if (!ev.empty() && std::fabs(ev.back().km - ft.fibreEndKm) <= pulseKm) {
                ++inPlace;
                continue;
            }
            failed += "\nseed " + std::to_string(seed) + ", " + std::to_string(pulseNs) + " ns:" + Listing(ev);
        }
    }
    std::printf("an echo at the data's end, seeds from %llu: %d of %d in place\n", static_cast<unsigned long long>(first),
                inPlace, run);
    EXPECT_GE(inPlace, 0.60 * run) << inPlace << " of " << run << failed;
}

// A fibre sinking into a clipped floor 5 to 7 dB over the receiver's noise with no reflection, at 10 and 20 us:
// near the noise its backscatter wanders under its line for a pulse and more before it falls. An end the
// searches leave on that backscatter more than a pulse before the fall, or in the noise a pulse past it, goes
// to within half a pulse of where the fall begins, over seeds drawn per run.
TEST(EndChecks, AnEndNearTheNoiseGoesToWhereItsFallBegins) {
    namespace shapes = sim::fibre::shapes;
    std::random_device device;
    const uint64_t first = device();
    struct Count {
        const char* what;
        double placedPulses; // where the searches left the end, in pulses past the fibre's
        int run = 0, inPlace = 0;
        std::string failed;
    } counts[] = {{"left on the backscatter before the fall", -1.25, 0, 0, {}},
                  {"left in the noise past the fall", 1.0, 0, 0, {}}};
    for (uint64_t seed = first; seed < first + 100; ++seed) {
        std::mt19937_64 draw(seed);
        const double L = std::uniform_real_distribution<double>(30.0, 60.0)(draw);
        const double overNoiseDb = std::uniform_real_distribution<double>(5.0, 7.0)(draw);
        for (const int32_t pulseNs : {10000, 20000}) {
            Acquisition a;
            a.segments = {PulseSegment{pulseNs, 40.0, static_cast<int32_t>(1.5 * L * 1000 / 40.0)}};
            a.ghostOrder = 0;
            a.averages = 1024;
            a.singleShotNoiseDb = a.startLevelDb - 0.2 * L - overNoiseDb + 2.5 * std::log10(1024.0);
            a.noiseFilterPulses = shapes::kNoiseFilterPulses;
            a.lowestLevelDb = a.singleShotNoiseDb - 2.5 * std::log10(1024.0) - 13.6;
            a.noiseMeanRms = -0.17;
            const FibreTrace ft = Generate(LinkBuilder().Fibre(L).End(std::nullopt), a, seed);
            auto t = MakeSorData(ft);
            if (!t->GetEmbeddedData("LINF")) t->BuildLinearData();
            const double pulseKm = 5.0 * pulseNs * ft.KmPerTime();
            for (Count& c : counts) {
                TAnalysisSession s;
                EndedAt(s, *t, 1.0, ft.fibreEndKm + c.placedPulses * pulseKm);
                EndAtTheStartOfTheFinalFall(s, s.NoiseLevel, true);
                ++c.run;
                if (std::fabs(s.Lend - ft.fibreEndKm) <= pulseKm / 2) {
                    ++c.inPlace;
                    continue;
                }
                c.failed += "\n  seed " + std::to_string(seed) + ", " + std::to_string(pulseNs) + " ns: the end at " +
                            std::to_string(s.Lend) + " km, the fibre's at " + std::to_string(ft.fibreEndKm) + " km";
            }
        }
    }
    for (const Count& c : counts) {
        std::printf("an end %s, seeds from %llu: %d of %d in place\n", c.what, static_cast<unsigned long long>(first),
                    c.inPlace, c.run);
        EXPECT_GE(c.inPlace, 0.95 * c.run) << c.what << ": " << c.inPlace << " of " << c.run << c.failed;
    }
}

namespace end_checks_tail {

// A long link whose end is an open connector: at 2.5 us its reflection holds the receiver at the top of its
// scale for a pulse and a half, and the receiver, as it recovers, leaves a tail that falls `tailDb` over
// `tailKm` onto the floor (the top of the floor's noise band, its level where it starts): an exponential
// recovery, one smooth line in dB, many pulses long. The data run on `pastKm` past the end.
struct TailCase {
    double lengthKm, snrDb, tailDb, tailKm, pastKm;
    uint64_t seed;
};
FibreTrace TailTrace(const TailCase& c) {
    constexpr int32_t kPulseNs = 2500;
    constexpr double kRasterM = 8.0;
    Acquisition a;
    a.wavelength = Wavelength::Nm1550;
    a.ghostOrder = 0;
    a.averages = 1024;
    a.segments = {PulseSegment{kPulseNs, kRasterM, static_cast<int32_t>((c.lengthKm + c.pastKm) * 1000 / kRasterM)}};
    // the backscatter at the end `snrDb` over the noise's rms, the floor clipped at the converter's lowest code
    const double rms = a.startLevelDb + 5 * std::log10(kPulseNs / 100.0) - 0.2 * c.lengthKm - c.snrDb;
    a.singleShotNoiseDb = rms + 2.5 * std::log10(1024.0);
    a.noiseFilterPulses = 0.05;
    a.lowestLevelDb = rms - 13.6;
    a.noiseMeanRms = -0.17;
    FibreTrace ft = Generate(LinkBuilder().Fibre(c.lengthKm).End(-14.0), a, c.seed);
    SegmentTrace& sg = ft.segments[0];
    std::vector<double> floor;
    for (int32_t i = 0; i < ft.PointCount(); ++i)
        if (ft.TimeToKm(ft.PointTime(i)) > c.lengthKm + std::min(5.0, c.pastKm - 0.5)) floor.push_back(sg.levels[static_cast<size_t>(i)]);
    std::nth_element(floor.begin(), floor.begin() + static_cast<std::ptrdiff_t>(floor.size() * 9 / 10), floor.end());
    const double floorTop = floor[floor.size() * 9 / 10];
    auto power = [](double level) { return std::pow(10.0, level / 5.0); };
    const double held = ft.fibreEndTime + 5.0 * kPulseNs * 1.5;
    for (int32_t i = 0; i < ft.PointCount(); ++i) {
        const double t = ft.PointTime(i);
        const auto k = static_cast<size_t>(i);
        if (t < ft.fibreEndTime + 2.0) continue;
        if (t < held) {
            sg.levels[k] = 0.0;
        } else {
            const double tail = floorTop + c.tailDb - c.tailDb / c.tailKm * (t - held) * ft.KmPerTime();
            const double y = std::max(power(sg.levels[k]), power(sg.levels[k]) - power(floorTop) + power(tail));
            sg.levels[k] = std::min(0.0, 5 * std::log10(y));
        }
        sg.points[k] = static_cast<uint16_t>(std::clamp(-sg.levels[k] * 1000, 0.0, 65535.0));
    }
    return ft;
}

} // namespace end_checks_tail

// An open connector at the end of a long link holds the receiver at its top, and its recovery sinks onto the
// floor over many pulses: the tail is no fibre, the reflection is the end (where it begins to rise, within half
// a pulse and two raster steps), and nothing stands past it. Where the tail starts at or under the
// backscatter's level before the reflection, parts of it were read as fibre, the end moved to where it meets
// the floor, and the reflection stood as an event of its own.
TEST(EndChecks, AnEndReflectionsRecoveryTailIsNoFibre) {
    using end_checks_tail::TailCase;
    const TailCase cases[] = {
        {108.0, 16.0, 10.0, 1.7, 5.0, 2},       {108.0, 16.0, 10.0, 1.7, 3.5, 2},  {103.2042, 15.53, 10.0, 1.24, 6.6, 108},
        {100.7765, 15.87, 8.64, 1.69, 8.1, 131}, {108.0, 16.0, 8.0, 1.2, 20.0, 1}, {108.0, 20.0, 10.0, 1.7, 20.0, 1},
        // the tail starting over the backscatter before the end
        {108.0, 13.0, 10.0, 1.7, 5.0, 1},        {108.0, 16.0, 14.0, 1.7, 5.0, 1},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lengthKm << " km, " << c.snrDb << " dB over the noise, tail " << c.tailDb
                                        << " dB over " << c.tailKm << " km, " << c.pastKm << " km of data past the end, seed "
                                        << c.seed);
        const FibreTrace ft = end_checks_tail::TailTrace(c);
        const double tolKm = std::max(0.5 * ft.TimeToKm(5.0 * 2500), 2 * ft.TimeToKm(ft.segments[0].spacing));
        const std::vector<Event> ev = Analysed(ft, false);
        SCOPED_TRACE(Listing(ev));
        ASSERT_EQ(ev.size(), 2u) << "the launch and the end, nothing between or past them";
        EXPECT_TRUE(ev.back().end);
        EXPECT_NEAR(ev.back().km, ft.fibreEndKm, tolKm);
    }
}

namespace end_checks_swing {

// The held launch and its six steps (the shapes' family) with the swing a real instrument left after such a
// launch: once down from the top the trace goes on falling to the converter's lowest code within `downM`, lies
// there for `lowM`, climbs back onto the backscatter over `backM`, and the receiver's recovery leaves a tail
// `tailDb` over the backscatter there that sinks onto it over `tailM`.
struct SwingCase {
    uint64_t seed;
    double downM, lowM, backM, tailDb, tailM;
};
struct Swung {
    FibreTrace ft;
    double swingEndKm; // where the tail has sunk onto the backscatter
};
Swung SwungLaunchSteps(const SwingCase& c) {
    shapes::Variant v;
    v.shape = shapes::Shape::HeldLaunchSteps;
    v.pulseNs = 1000;
    v.rasterM = 2.0;
    v.seed = c.seed;
    v.noise = shapes::Noise::Receiver;
    FibreTrace ft = *shapes::CounterShapeTrace(v);
    SegmentTrace& sg = ft.segments[0];
    // the last point held at the top
    int32_t top = 0;
    while (top + 1 < ft.PointCount() && sg.points[static_cast<size_t>(top) + 1] == 0) ++top;
    const double fromM = ft.TimeToKm(ft.PointTime(top)) * 1000.0;
    const double backAtM = c.downM + c.lowM + c.backM, lowEndM = c.downM + c.lowM;
    for (int32_t i = top + 1; i < ft.PointCount(); ++i) {
        const double m = ft.TimeToKm(ft.PointTime(i)) * 1000.0 - fromM;
        if (m > std::max(backAtM, lowEndM + c.tailM)) break;
        const auto k = static_cast<size_t>(i);
        double code = sg.points[k];
        double share = 0.0; // of the way down to the lowest code
        if (m < c.downM) share = m / c.downM;
        else if (m <= lowEndM) share = 1.0;
        else if (m < backAtM) share = 1.0 - (m - lowEndM) / c.backM;
        code += share * (65535.0 - code);
        // the tail, from where the trace leaves the lowest code
        if (m > lowEndM && m < lowEndM + c.tailM) code -= 1000.0 * c.tailDb * (1.0 - (m - lowEndM) / c.tailM);
        sg.points[k] = static_cast<uint16_t>(std::clamp(code, 0.0, 65535.0));
    }
    return {std::move(ft), (fromM + std::max(backAtM, lowEndM + c.tailM)) / 1000.0};
}

} // namespace end_checks_swing

// A launch that holds the receiver at its top can swing it to the converter's lowest code on its way down; the
// backscatter comes back from there a few tens of metres on, under the receiver's recovery tail. That swing is
// no end and no event: where the searches took it for the end of the data, they stopped there, the end
// decision carried the end on over fibre no search read, and the table listed a gain of several dB on the swing
// and steps only where the decision's line walks stopped. Nothing but the launch lies on the swing and its
// tail, no gain anywhere, and the end stands where its reflection begins to rise.
TEST(EndChecks, ALaunchsSwingToTheLowestCodeIsNoEnd) {
    using end_checks_swing::SwingCase;
    // seeds where mode 7 closes a record on the swing and its tail, as on the real trace; where it reads the
    // swing's climb and all the fibre after it as one record up to the end's reflection, the steps along it go
    // unread whatever the swing
    const SwingCase cases[] = {
        {2, 20.0, 20.0, 30.0, 3.0, 150.0}, {4, 20.0, 20.0, 30.0, 3.0, 150.0}, {5, 20.0, 20.0, 30.0, 3.0, 150.0},
    };
    for (const SwingCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", tail " << c.tailDb << " dB over " << c.tailM
                                        << " m");
        const end_checks_swing::Swung sw = end_checks_swing::SwungLaunchSteps(c);
        const FibreTrace& ft = sw.ft;
        const double pulseKm = ft.TimeToKm(5.0 * 1000);
        const std::vector<Event> ev = Analysed(ft, false);
        SCOPED_TRACE(Listing(ev));
        ASSERT_GE(ev.size(), 2u);
        // (the table's last event is the end; at 4 to 7 dB over the noise its fall can stay under the end
        // threshold these tables are analysed on)
        const double endTolKm = std::max(0.5 * pulseKm, 2 * ft.TimeToKm(ft.segments[0].spacing));
        EXPECT_NEAR(ev.back().km, ft.fibreEndKm, endTolKm);
        for (size_t i = 1; i + 1 < ev.size(); ++i) {
            EXPECT_GT(ev[i].km, sw.swingEndKm) << "an event on the swing or its tail at " << ev[i].km << " km";
            EXPECT_GE(ev[i].loss, 0.0) << "a gain at " << ev[i].km << " km";
        }
    }
}

namespace end_checks_tail_over_fibre {

// A connector of -14 dB `connectorKm` into the link holds the receiver at its top for a pulse, and the
// receiver's recovery after it, an exponential (one line in dB) from the top onto the noise's rms over
// `tailPulses` pulses, adds to the backscatter of the `afterKm` of fibre that go on past it to a weak end
// reflection, `snrDb` over the noise's rms; the floor clipped as a receiver clips it.
struct Case {
    int32_t pulseNs;
    double rasterM, connectorKm, afterKm, tailPulses, snrDb;
    uint64_t seed;
};
FibreTrace Trace(const Case& c) {
    const double lengthKm = c.connectorKm + c.afterKm;
    const Link link = LinkBuilder().Fibre(c.connectorKm).Connector(0.5, -14.0).Fibre(c.afterKm).End(-40.0);
    Acquisition a;
    a.ghostOrder = 0;
    a.averages = 1024;
    a.segments = {PulseSegment{
        c.pulseNs, c.rasterM,
        static_cast<int32_t>((lengthKm + 20 + c.tailPulses * c.pulseNs / 1000.0) * 1000 / c.rasterM)}};
    a.singleShotNoiseDb = a.startLevelDb - (0.2 * lengthKm + 0.5) - c.snrDb + 2.5 * std::log10(1024.0);
    a.noiseFilterPulses = sim::fibre::shapes::kNoiseFilterPulses;
    a.lowestLevelDb = a.singleShotNoiseDb - 2.5 * std::log10(1024.0) - 13.6;
    a.noiseMeanRms = -0.17;
    FibreTrace ft = Generate(link, a, c.seed);
    SegmentTrace& sg = ft.segments[0];
    auto power = [](double level) { return std::pow(10.0, level / 5.0); };
    const double pulse = 5.0 * c.pulseNs, at = c.connectorKm / ft.KmPerTime();
    const double tau = c.tailPulses * pulse / std::log(std::max(1.0 / power(sg.noiseRmsDb), 1.5));
    for (int32_t i = 0; i < ft.PointCount(); ++i) {
        const double t = ft.PointTime(i);
        const auto k = static_cast<size_t>(i);
        if (t < at)
            continue;
        const double y = t < at + pulse ? 1.0 : power(sg.levels[k]) + std::exp(-(t - at - pulse) / tau);
        sg.levels[k] = std::clamp(5.0 * std::log10(y), -65.535, 0.0);
        sg.points[k] = static_cast<uint16_t>(std::clamp(-sg.levels[k] * 1000, 0.0, 65535.0));
    }
    return ft;
}

} // namespace end_checks_tail_over_fibre

// A connector that holds the receiver at its top leaves a recovery tail like an end reflection's, and the
// fibre goes on under it: where the tail sinks onto that fibre's backscatter, or the fibre's end bends it,
// the fibre is read on to its end, though the tail stands over the backscatter before the connector. Reading
// all of a tail that stood so as the connector's own took the end back to the connector, 6 to 9 km early.
TEST(EndChecks, AFibreUnderAConnectorsRecoveryTailGoesOnToItsEnd) {
    using end_checks_tail_over_fibre::Case;
    for (const Case& c : std::vector<Case>{{3000, 20.0, 12.0, 9.0, 31.0, 4.0, 32},
                                           {10000, 20.0, 7.0, 11.0, 16.0, 4.0, 38},
                                           {10000, 20.0, 8.0, 6.0, 10.0, 5.0, 18}}) {
        SCOPED_TRACE(testing::Message()
                     << c.pulseNs << " ns, " << c.rasterM << " m, the connector at " << c.connectorKm
                     << " km, " << c.afterKm << " km after it, a tail over " << c.tailPulses << " pulses, "
                     << c.snrDb << " dB over the noise, seed " << c.seed);
        const FibreTrace ft = end_checks_tail_over_fibre::Trace(c);
        const std::vector<Event> ev = Analysed(ft, false);
        SCOPED_TRACE(Listing(ev));
        ASSERT_FALSE(ev.empty());
        const double pulseKm = ft.TimeToKm(5.0 * c.pulseNs), rasterKm = ft.TimeToKm(ft.segments[0].spacing);
        EXPECT_NEAR(ev.back().km, ft.fibreEndKm,
                    sim::fibre::shapes::EndToleranceKm(pulseKm, rasterKm, c.snrDb));
    }
}
