// The whole analysis on generated traces against their ground truth, and the driver's own rules
// (thresholds, first pass, revision tag).
#include "analysis/search/analyse.h"
#include "analysis/events/measure.h"
#include "analysis/filter/sorfilter.h"
#include "analysis/search/search.h"
#include "analysis/thresholds/thresholds.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/sordata.h"
#include "common/trace/sorozmparams.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace sim::fibre;

namespace {

struct SuiteCase {
    std::string name;
    Link link;
    Acquisition acq;
    bool clean = false; // no event between the launch and the end
};

// Thirty links: six pulse widths (10 ns to 3 us) with lengths growing with the pulse up to 100 km, each
// as a clean fibre, a splice mix, a connector mix, gainers with events closer than the dead zone, and a
// strong launch and connector that throw ghosts.
std::vector<SuiteCase> Suite() {
    struct Pulse {
        int32_t ns;
        double km;
        double resolutionM;
    };
    const Pulse pulses[] = {{10, 2.0, 0.25}, {30, 5.0, 0.5}, {100, 20.0, 2.0},
                            {300, 40.0, 4.0}, {1000, 80.0, 8.0}, {3000, 100.0, 16.0}};
    std::vector<SuiteCase> out;
    for (const Pulse& p : pulses) {
        const double L = p.km;
        const double gap = std::max(0.002, p.ns * 1e-4 * 0.8); // about 0.8 pulse lengths
        auto acquisition = [&](int32_t averages) {
            Acquisition a;
            a.wavelength = Wavelength::Nm1550;
            a.segments = {PulseSegment{p.ns, p.resolutionM, static_cast<int32_t>(L * 1.25 * 1000 / p.resolutionM)}};
            a.averages = averages;
            return a;
        };
        const std::string tag = std::to_string(p.ns) + " ns " + std::to_string(static_cast<int>(L)) + " km";
        out.push_back({"clean " + tag, LinkBuilder().Fibre(L).End(-14.0), acquisition(16384), true});
        out.push_back({"splices " + tag,
                       LinkBuilder()
                           .Fibre(L * 0.2)
                           .Splice(0.5)
                           .Fibre(L * 0.2)
                           .Splice(0.3)
                           .Fibre(L * 0.2)
                           .Splice(1.0)
                           .Fibre(L * 0.2)
                           .Splice(0.25)
                           .Fibre(L * 0.2)
                           .End(std::nullopt),
                       acquisition(16384)});
        out.push_back({"connectors " + tag,
                       LinkBuilder()
                           .Fibre(L * 0.23)
                           .Connector(0.5, -45.0)
                           .Fibre(L * 0.29)
                           .Connector(0.3, -35.0)
                           .Fibre(L * 0.24)
                           .MechanicalSplice(0.4, -50.0)
                           .Fibre(L * 0.24)
                           .End(-14.0),
                       acquisition(8192)});
        out.push_back({"gainer and close events " + tag,
                       LinkBuilder()
                           .Fibre(L * 0.3)
                           .Gainer(-0.3)
                           .Fibre(L * 0.3)
                           .Connector(0.4, -40.0)
                           .Fibre(gap)
                           .Splice(0.6)
                           .Fibre(L * 0.4 - gap)
                           .End(-20.0),
                       acquisition(8192)});
        Acquisition ghostAcq = acquisition(8192);
        ghostAcq.launchReflectanceDb = -30.0;
        ghostAcq.ghostOrder = 3;
        out.push_back({"ghosts " + tag,
                       LinkBuilder().Fibre(L * 0.3).Connector(0.5, -25.0).Fibre(L * 0.5).End(-14.0), ghostAcq});
    }
    return out;
}

double KmPerTime(const TSorData& t) { return 2.997925e-5 / (t.fxdParams->GI * 1e-5); }

struct Tally {
    int events = 0;
    int found = 0;
};

} // namespace

struct SuiteResult {
    int ends = 0, endsWithin = 0, lossChecked = 0, lossWithin = 0, reflChecked = 0, reflWithin = 0;
    int falseOnClean = 0, missedStrong = 0, strong = 0;
};

// The ground-truth suite. Positions, losses, reflectances and ends are compared with the stated
// tolerances and printed; the detection rate against the local SNR is a report.
SuiteResult RunSuite(int skipFirstPass) {
    SuiteResult r;
    int& ends = r.ends; int& endsWithin = r.endsWithin; int& lossChecked = r.lossChecked; int& lossWithin = r.lossWithin;
    int& reflChecked = r.reflChecked; int& reflWithin = r.reflWithin; int& falseOnClean = r.falseOnClean;
    int& missedStrong = r.missedStrong;
    std::map<int, Tally> bySnr; // lower edge of a 5 dB band
    Tally deadZone;
    uint64_t seed = 100;
    for (const SuiteCase& sc : Suite()) {
        const FibreTrace ft = Generate(sc.link, sc.acq, ++seed);
        auto sor = MakeSorData(ft);
        TAnalysisSession s;
        TTH th;
        th.ReadFromTrace(*sor);
        th.SkipFirstPass = skipFirstPass;
        AnalyseRequest(s, sor.get(), &th);
        const TSorBlockKeyEvents& ke = *sor->keyEvents;
        EXPECT_GE(ke.events.count, 2) << sc.name;
        if (ke.events.count < 2) continue;
        const double c = KmPerTime(*sor);
        const double pulseKm = 5.0 * sc.acq.segments[0].pulseWidthNs * c;
        const double pointKm = ft.segments[0].spacing * c;
        const double tol = std::max(2 * pointKm, 0.5 * pulseKm);
        const double THLoss = s.Thresholds.THLoss;
        std::printf("== %-36s THLoss %.2f tol %.4f km, events %d\n", sc.name.c_str(), THLoss, tol, ke.events.count);

        auto nearest = [&](double km) -> const TSorBlockKeyEvents1E* {
            const TSorBlockKeyEvents1E* best = nullptr;
            for (int i = 1; i < ke.events.count; ++i) {
                const TSorBlockKeyEvents1E* e = ke.events.items[i];
                if (!best || std::fabs(e->EPT * c - km) < std::fabs(best->EPT * c - km)) best = e;
            }
            return best;
        };
        for (const TruthEvent& te : ft.events) {
            if (te.kind == EventKind::Launch || te.kind == EventKind::Ghost || te.kind == EventKind::FibreEnd) continue;
            const bool reflective = te.reflectanceDb.has_value();
            if (std::fabs(te.lossDb) < THLoss && !(reflective && *te.reflectanceDb > s.Thresholds.THRef)) continue;
            const int32_t pt = static_cast<int32_t>(ft.TimeToPoint(te.time));
            const double snr = ft.segments[0].cleanLevels[static_cast<size_t>(std::max(pt - 2, 0))] - ft.noiseRmsDb;
            const TSorBlockKeyEvents1E* e = nearest(te.km);
            const bool hit = e && std::fabs(e->EPT * c - te.km) <= tol;
            // Events inside an earlier event's dead zone are tallied apart: their local SNR means little.
            Tally& band = te.inDeadZone ? deadZone : bySnr[static_cast<int>(std::floor(snr / 5)) * 5];
            ++band.events;
            band.found += hit;
            if (snr >= 15 && !te.inDeadZone) {
                ++r.strong;
                if (!hit) ++missedStrong;
            }
            std::printf("  %-18s %8.4f km loss %6.3f refl %6.1f snr %5.1f -> %s", EventKindName(te.kind), te.km, te.lossDb,
                        te.reflectanceDb.value_or(0.0), snr, hit ? "found" : "missed");
            if (hit) {
                std::printf(" at %.4f km EL %.3f ER %.1f %s", e->EPT * c, e->EL * 0.001, e->ER * 0.001, e->EC.text);
                if (!reflective && snr >= 15 && !te.inDeadZone) {
                    ++lossChecked;
                    lossWithin += std::fabs(e->EL * 0.001 - te.lossDb) <= 0.05;
                }
                if (reflective && !te.saturated && e->ER != 0) {
                    ++reflChecked;
                    reflWithin += std::fabs(e->ER * 0.001 - *te.reflectanceDb) <= 1.5;
                }
            }
            std::printf("\n");
        }
        // The fibre end: the last key event.
        const TSorBlockKeyEvents1E* last = ke.events.items[ke.events.count - 1];
        if (ft.fibreEndInTrace) {
            ++ends;
            const bool within = std::fabs(last->EPT * c - ft.fibreEndKm) <= pulseKm;
            endsWithin += within;
            std::printf("  end %.4f km, found %.4f km %s%s\n", ft.fibreEndKm, last->EPT * c, last->EC.text,
                        within ? "" : "  (outside one pulse length)");
        }
        if (sc.clean) {
            for (int i = 1; i + 1 < ke.events.count; ++i)
                if (std::fabs(ke.events.items[i]->EL * 0.001) >= THLoss) {
                    ++falseOnClean;
                    std::printf("  false event at %.4f km EL %.3f\n", ke.events.items[i]->EPT * c,
                                ke.events.items[i]->EL * 0.001);
                }
        }
    }
    std::printf("\nDetection rate against local SNR (events at or above the loss or reflectance threshold):\n");
    for (const auto& [band, t] : bySnr)
        std::printf("  SNR %3d..%3d dB: %3d of %3d (%5.1f %%)\n", band, band + 5, t.found, t.events,
                    t.events ? 100.0 * t.found / t.events : 0.0);
    std::printf("  inside a dead zone: %3d of %3d\n", deadZone.found, deadZone.events);
    std::printf("Fibre end within one pulse length: %d of %d\n", endsWithin, ends);
    std::printf("Splice losses within 0.05 dB (SNR >= 15 dB): %d of %d\n", lossWithin, lossChecked);
    std::printf("Reflectances within 1.5 dB (unsaturated): %d of %d\n", reflWithin, reflChecked);
    std::printf("Events at SNR >= 15 dB outside dead zones missed: %d\n", missedStrong);
    std::printf("False events above the loss threshold on clean fibres: %d\n", falseOnClean);
    return r;
}

// The main sequence (noise floor, launch, backscatter start, event search, splitting, validation).
TEST(GeneratedSuite, MainSequenceAgainstGroundTruth) {
    const SuiteResult r = RunSuite(1);
    EXPECT_EQ(r.ends, r.endsWithin);
    EXPECT_EQ(r.lossChecked, r.lossWithin);
    EXPECT_EQ(r.reflChecked, r.reflWithin);
    EXPECT_EQ(r.falseOnClean, 0);
    EXPECT_GT(r.strong, 0);
    EXPECT_EQ(r.missedStrong, 0);
}

// The full analysis as a request runs it, the first pass included. Real events are kept off exact multiples
// of each other's distance: there the mode-7 echo rules take them for ghosts, as they should. Splice losses
// are held to 0.05 dB as for the main sequence: the last splice before a fibre end found in the smoothed
// tail is measured against a section that stops where the end's fall begins.
TEST(GeneratedSuite, FullAnalysisAgainstGroundTruth) {
    const SuiteResult r = RunSuite(0);
    EXPECT_EQ(r.ends, r.endsWithin);
    EXPECT_EQ(r.lossChecked, r.lossWithin);
    EXPECT_EQ(r.reflChecked, r.reflWithin);
    EXPECT_EQ(r.falseOnClean, 0);
    EXPECT_GT(r.strong, 0);
    EXPECT_EQ(r.missedStrong, 0);
}

namespace {

std::unique_ptr<TSorData> SpanTrace(uint64_t seed = 3) {
    return MakeSorData(Span25kmScenario().Generate(seed));
}

} // namespace

// The return loss an analysed trace stores is the one its final table gives, whether the table ends in an
// end-type event (whose measurement works it out last) or the fibre runs on past the data.
TEST(AnalyseRequest, TheReturnLossIsTheFinalTables) {
    std::vector<std::unique_ptr<TSorData>> traces;
    for (const SuiteCase& c : Suite()) traces.push_back(MakeSorData(Generate(c.link, c.acq, 5)));
    Acquisition past;
    past.segments = {PulseSegment{100, 1.0, 8000}};
    traces.push_back(MakeSorData(Generate(LinkBuilder().Fibre(12.0).End(-40.0), past, 5)));
    traces.push_back(SpanTrace());
    for (const auto& t : traces) {
        TAnalysisSession s;
        ASSERT_EQ(AnalyseRequest(s, t.get(), nullptr), 1);
        const uint16_t stored = t->keyEvents->ORL;
        UpdateReturnLoss(t.get());
        EXPECT_EQ(t->keyEvents->ORL, stored) << t->keyEvents->events.count << " events, the last at "
                                             << t->keyEvents->events.items[t->keyEvents->events.count - 1]->EPT;
        EXPECT_NE(stored, 0);
    }
}

TEST(AnalyseRequest, SoftwareRevisionTag) {
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"", " VA=140128"},
        {"v2.1", "v2.1 VA=140128"},
        {"v2.1 VA=131201 beta", "v2.1 beta VA=140128"}, // an older tag in the middle loses its ten characters
        {"v2.1 VA=14", "v2.1 VA=140128"},               // a short tag at the end goes entirely
        {"v2.1 VA=140128", "v2.1 VA=140128"},
    };
    for (const Case& c : cases) {
        TString sr(c.before);
        TagSoftwareRevision(sr);
        EXPECT_STREQ(sr.text, c.after) << c.before;
    }
    auto t = SpanTrace();
    t->supParams->SR = "fw 3 VA=120101";
    TAnalysisSession s;
    AnalyseRequest(s, t.get(), nullptr);
    EXPECT_STREQ(t->supParams->SR.text, "fw 3 VA=140128");
}

TEST(AnalyseRequest, WithoutThresholdsTheTraceOwnAreUsedAndWrittenBack) {
    auto t = SpanTrace();
    t->fxdParams->LT = 150;
    t->fxdParams->RT = 55000;
    t->fxdParams->ET = 4000;
    t->ozmParams->CT = 300;
    TAnalysisSession s;
    AnalyseRequest(s, t.get(), nullptr);
    EXPECT_DOUBLE_EQ(s.Thresholds.THLoss, 0.15);
    EXPECT_DOUBLE_EQ(s.Thresholds.THRef, -55);
    EXPECT_DOUBLE_EQ(s.Thresholds.THEnd, 4);
    EXPECT_DOUBLE_EQ(s.Thresholds.dBkm, 0.3);
    EXPECT_EQ(t->fxdParams->LT, 150);
    EXPECT_EQ(t->fxdParams->RT, 55000);
    EXPECT_EQ(t->fxdParams->ET, 4000);
    EXPECT_EQ(t->ozmParams->CT, 300);
    // The table is numbered in order and its side tables follow it.
    const TSorBlockKeyEvents& ke = *t->keyEvents;
    ASSERT_GE(ke.events.count, 2);
    for (int i = 0; i < ke.events.count; ++i) EXPECT_EQ(ke.events.items[i]->EN, i + 1);
}

TEST(AnalyseRequest, EndThresholdIsRaisedToOneAndTheEventThresholdFollowsTheLoss) {
    for (int skip : {0, 1}) {
        auto t = SpanTrace();
        TTH th;
        th.THEnd = 0.5;
        th.Event = 1.25;
        th.SkipFirstPass = skip;
        TAnalysisSession s;
        AnalyseRequest(s, t.get(), &th);
        EXPECT_DOUBLE_EQ(s.Thresholds.THEnd, 1.0);
        EXPECT_DOUBLE_EQ(s.Thresholds.Event, s.Thresholds.THLoss);
        EXPECT_EQ(t->fxdParams->ET, 1000) << skip;
    }
}

TEST(AnalyseRequest, FirstPassIsSkippedForLongPulsesOrOnRequest) {
    auto t = SpanTrace();
    TAnalysisSession s;
    s.Trace = t.get();
    s.ExpectedSlope = 0.2;
    s.Thresholds.SkipFirstPass = 1;
    EXPECT_EQ(FirstPass(s), 0);
    EXPECT_EQ(s.Lines->count, 0);
    s.Thresholds.SkipFirstPass = 0;
    t->fxdParams->PWU[0] = 31101;
    EXPECT_EQ(FirstPass(s), 0);
    t->fxdParams->PWU[0] = 100;
    EXPECT_GE(FirstPass(s), 2);
    EXPECT_GT(s.Lines->count, 0);
}

TEST(AnalyseRequest, ProcessedPointsAreAnalysedAsMeasured) {
    auto t = SpanTrace();
    const std::vector<float> measured = t->dataPts->values;
    TSorFilter filter(t.get());
    filter.ProcessTrace(5);
    ASSERT_TRUE(t->ozmParams->IsFiltered());
    ASSERT_NE(t->unprocessedDataPts, nullptr);
    TTH th;
    th.ReadFromTrace(*t);
    th.SkipFirstPass = 1;
    TAnalysisSession s;
    AnalyseRequest(s, t.get(), &th);
    EXPECT_EQ(t->dataPts->values, measured);
    EXPECT_FALSE(t->ozmParams->IsFiltered());
}

// A trace analysed again in memory (the Analysis command after the analysis at opening or after a
// measurement, with the thresholds handed in) gives the events of its first analysis, also on a copy:
// the noise floor, zero level and recovery the analysis wrote back are not taken as given.
TEST(AnalyseRequest, AnalysedAgainTheTraceGivesTheSameEvents) {
    auto events = [](const TSorData& t) {
        std::vector<std::pair<int32_t, std::string>> r;
        for (int i = 0; i < t.keyEvents->events.count; ++i)
            r.emplace_back(t.keyEvents->events.items[i]->EPT, std::string(t.keyEvents->events.items[i]->EC.text, 2));
        return r;
    };
    for (uint64_t seed : {3u, 11u}) {
        auto t = SpanTrace(seed);
        // as an instrument that stores no noise floor, zero level or recovery hands it over
        t->fxdParams->NF = 65535;
        t->ozmParams->MAX = 0;
        t->ozmParams->MM[0].BWU1 = 0;
        TAnalysisSession first;
        AnalyseRequest(first, t.get(), nullptr);
        const auto once = events(*t);
        ASSERT_GE(once.size(), 3u);
        EXPECT_NE(t->ozmParams->MM[0].BWU1, 0); // written back

        TTH given;
        given.ReadFromTrace(*t);
        given.GivenThresholds = 1;
        TAnalysisSession again;
        AnalyseRequest(again, t.get(), &given);
        EXPECT_EQ(events(*t), once) << seed;
        TSorData copy;
        copy.Assign(t.get());
        TAnalysisSession onCopy;
        AnalyseRequest(onCopy, &copy, nullptr);
        EXPECT_EQ(events(copy), once) << seed;
    }
}

TEST(AnalyseTrace, UnusableTracesStopEarly) {
    TAnalysisSession s;
    EXPECT_EQ(AnalyseTrace(s), 0); // no trace
    auto t = SpanTrace();
    t->fxdParams->DS[0] = 0; // no point spacing
    TTH th;
    th.SkipFirstPass = 1;
    AnalyseRequest(s, t.get(), &th);
    EXPECT_EQ(s.Lines->count, 0);
    // The table is rebuilt all the same: nothing to build from, so the old one stays.
    EXPECT_STREQ(t->supParams->SR.text + t->supParams->SR.length - 10, " VA=140128");
}
