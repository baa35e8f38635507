// One trace, one set of figures: after the analysis the cumulative loss at the fibre's end (the events'
// losses and the sections' attenuations, added up as every events table adds them) agrees with the
// end-to-end loss, one event stands at the zero point, and no section is too short for its attenuation to
// mean anything.
#include "analysis/events/measure.h"
#include "analysis/numerics/linefit.h"
#include "analysis/search/tests/corpus_report.h"

#include <cmath>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

std::vector<corpus_report::fs::path> Files() { return corpus_report::CorpusFiles(LUMETRA_CORPUS_DIR); }

corpus_report::fs::path CorpusFile(const std::string& name) {
    for (const auto& p : Files())
        if (p.filename() == name) return p;
    return {};
}

double KmOf(const TSorData& t, const TSorBlockKeyEvents1E& e) {
    return t.LocationKm(t.EventTimeToTraceTime(e.EPT));
}

// The cumulative loss at the last event: each section's attenuation over its length, and the loss of every
// event before the last.
double EndCumulativeLoss(const TSorData& t) {
    const TOxArray<TSorBlockKeyEvents1E>& ev = t.keyEvents->events;
    double sum = 0;
    for (int i = 1; i < ev.count; ++i)
        sum += (KmOf(t, *ev.items[i]) - KmOf(t, *ev.items[i - 1])) * ev.items[i]->ACI * 0.001 +
               ev.items[i - 1]->EL * 0.001;
    return sum;
}

// Events within a pulse of the zero point.
int EventsAtTheZeroPoint(const TSorData& t) {
    const double pulse = t.fxdParams->GetPulseTimeAt(t.EventTimeToTraceTime(0));
    int n = 0;
    for (int i = 0; i < t.keyEvents->events.count; ++i) n += t.keyEvents->events.items[i]->EPT <= pulse;
    return n;
}

struct Analysed {
    TSorData trace;
    double storedFirstLoss = 0;
};

// The corpus file analysed with its own thresholds; false when it is absent.
bool Analyse(const std::string& name, Analysed& a) {
    const auto path = CorpusFile(name);
    if (path.empty()) return false;
    EXPECT_EQ(a.trace.LoadFromFile(path.string().c_str()), 0);
    if (a.trace.keyEvents->events.count > 0) a.storedFirstLoss = a.trace.keyEvents->events.items[0]->EL * 0.001;
    TAnalysisSession s;
    EXPECT_EQ(AnalyseRequest(s, &a.trace, nullptr), 1);
    return true;
}

} // namespace

// A zero point set past a launch cable: the launch there has the cable's backscatter before it, and its
// loss is measured as the instrument measured it; the end-to-end loss runs from before it.
TEST(FiguresAgree, TheLaunchAtAZeroPointPastALaunchCableKeepsItsLoss) {
    int checked = 0;
    for (const char* name : {"otdr-suite-BARTUL002_1550.sor", "otdr-suite-HOWLAN194_1550.sor",
                             "otdr-suite-TOPMIL0388_1550.sor", "otdrparser-example.sor"}) {
        SCOPED_TRACE(name);
        Analysed a;
        if (!Analyse(name, a)) continue;
        ++checked;
        ASSERT_GE(a.trace.keyEvents->events.count, 2);
        const double launch = a.trace.keyEvents->events.items[0]->EL * 0.001;
        EXPECT_GE(launch, 0.1);
        EXPECT_NEAR(launch, a.storedFirstLoss, 0.05);
        EXPECT_NEAR(EndCumulativeLoss(a.trace), a.trace.keyEvents->EEL * 0.001, 0.1);
    }
    if (checked == 0) GTEST_SKIP() << "the named corpus files are absent";
}

// Events before a zero point set past the instrument's launch lie on the launch cable, and an event a few
// metres after the launch is its own fall: one event stands at the zero point, and no section between
// events piled there reads an attenuation of tens of dB/km.
TEST(FiguresAgree, OneEventAtTheZeroPointAndNoSectionTooShortForItsAttenuation) {
    int checked = 0;
    for (const char* name : {"otdrs-example1-noyes-ofl280-fastreporter-save.sor", "otdrparser-1310_0045.sor",
                             "otdrparser-1310_0046.sor", "otdr-suite-HOWLAN309_1550.sor",
                             "otdr-suite-LAGDUR0036.sor"}) {
        SCOPED_TRACE(name);
        Analysed a;
        if (!Analyse(name, a)) continue;
        ++checked;
        EXPECT_EQ(EventsAtTheZeroPoint(a.trace), 1);
        EXPECT_LT(a.trace.keyEvents->ORL, 60000) << "a return loss at the limit of its field";
        for (int i = 0; i < a.trace.keyEvents->events.count; ++i)
            EXPECT_LT(a.trace.keyEvents->events.items[i]->ACI, 30000) << "event " << i;
    }
    if (checked == 0) GTEST_SKIP() << "the named corpus files are absent";
}

// Files on which no end-to-end loss is measured: noise only, a cord that lies within the launch's fall
// (the receiver's recovery from it, or a 10 us launch's plateau and recovery over the whole fibre), or a cord
// whose sections between its reflections are too short for an attenuation (93 m at 10 ns).
const std::set<std::string> kNoEndToEndLoss = {
    "otdr-suite-HOWLAN309_1550.sor", "otdr-suite-LAGDUR0036.sor", "otdrs-example5-exfo-rtu2ftbx735c-sm7r-ea-hrd.sor",
    "Otdr_v2-File_0003.sor", "Otdr_v2-File_1550_50ns_2km_0009.sor", "otdrparser-otdr5.sor",
    "Otdr_v2-File_0001.sor", "Otdr_v2-File_0004.sor", "Otdr_v2-File_0006.sor", "pySorReader-3.sor"};

// Over the whole corpus: never more than one event at the zero point, and the end's cumulative loss and the
// end-to-end loss one figure where the trace's levels hold what the table adds up to; elsewhere (a section's
// attenuation not measured, or measured over a fall into the noise) the note for the analysis log says which
// figure stands, and it names the sections left out. Those files are printed; 12 of them today.
TEST(FiguresAgree, AcrossTheCorpusOneEventAtTheZeroPointAndTheTwoLossesAgree) {
    const auto files = Files();
    if (files.empty()) GTEST_SKIP() << "corpus folder " << LUMETRA_CORPUS_DIR << " is absent or holds no SOR files";
    int analysed = 0, apart = 0;
    for (const auto& p : files) {
        TSorData t;
        if (t.LoadFromFile(p.string().c_str()) != 0) continue;
        TAnalysisSession s;
        AnalyseRequest(s, &t, nullptr);
        SCOPED_TRACE(p.filename().string());
        EXPECT_LE(EventsAtTheZeroPoint(t), 1);
        // A link with no end-to-end loss measured (no fibre section to read it on) has no figure to agree
        // with; only the files named here are such links, so that a loss no longer measured is caught.
        if (t.keyEvents->events.count < 2 || t.keyEvents->EEL == 0) {
            EXPECT_TRUE(kNoEndToEndLoss.count(p.filename().string()))
                << "no end-to-end loss measured (" << t.keyEvents->events.count << " events)";
            continue;
        }
        ++analysed;
        const double cumulative = EndCumulativeLoss(t), eel = t.keyEvents->EEL * 0.001;
        const std::string note = EndToEndNote(&t);
        bool unmeasured = false;
        for (int i = 1; i < t.keyEvents->events.count; ++i)
            unmeasured = unmeasured || !t.keyEvents->events.items[i]->AttenuationMeasured();
        EXPECT_EQ(note.find(" out the fibre of ") != std::string::npos, unmeasured) << note;
        if (std::fabs(cumulative - eel) <= 0.0015) continue;
        ++apart;
        EXPECT_GT(std::fabs(cumulative - eel), 0.2);
        EXPECT_EQ(note.rfind("the end-to-end loss of ", 0), 0u) << note;
        std::printf("%s: cumulative loss %.3f dB, end-to-end loss %.3f dB: %s\n", p.filename().c_str(), cumulative,
                    eel, note.c_str());
    }
    EXPECT_GT(analysed, 100);
    EXPECT_LE(apart, 12);
}

// A launch that holds the receiver at its top for the first section: the start level is read on the next
// section's line, not on the held points; that section's fibre is left out of both figures and named in the
// note, and the two agree (they stood 11.39 against 6.97 dB).
TEST(FiguresAgree, ALaunchHoldingTheReceiverAtItsTopGivesNoStartLevelOffItsPoints) {
    Analysed a;
    if (!Analyse("otdr_ml-100601_12015_15.sor", a)) GTEST_SKIP() << "otdr_ml-100601_12015_15.sor is absent";
    const TSorBlockKeyEvents& ke = *a.trace.keyEvents;
    ASSERT_GE(ke.events.count, 3);
    EXPECT_FALSE(ke.events.items[1]->AttenuationMeasured());
    EXPECT_NEAR(EndCumulativeLoss(a.trace), ke.EEL * 0.001, 0.01);
    EXPECT_LT(ke.EEL * 0.001, 8.0);
    const std::string note = EndToEndNote(&a.trace);
    EXPECT_EQ(
        note.rfind("the events' losses and the sections' attenuations leave out the fibre of 0.000-0.3", 0),
        0u)
        << note;
}

// Over the whole corpus no section reads an attenuation at a limit of its 16-bit field, and one that reads a
// gain stands where the trace itself rises: the mean level of its last third above that of its first third.
TEST(FiguresAgree, NoSectionAtAFieldsLimitAndAGainOnlyWhereTheTraceRises) {
    const auto files = Files();
    if (files.empty()) GTEST_SKIP() << "corpus folder " << LUMETRA_CORPUS_DIR << " is absent or holds no SOR files";
    for (const auto& p : files) {
        TSorData t;
        if (t.LoadFromFile(p.string().c_str()) != 0) continue;
        TAnalysisSession s;
        AnalyseRequest(s, &t, nullptr);
        const TOxArray<TSorBlockKeyEvents1E>& ev = t.keyEvents->events;
        for (int i = 1; i < ev.count; ++i) {
            const TSorBlockKeyEvents1E& e = *ev.items[i];
            SCOPED_TRACE(p.filename().string() + " event " + std::to_string(i));
            EXPECT_NE(e.ACI, 32767);
            EXPECT_NE(e.ACI, -32768);
            if (e.ACI >= 0) continue;
            const double a = t.EventTimeToTraceTime(e.ML[0]), b = t.EventTimeToTraceTime(e.ML[1]);
            const double third = (b - a) / 3;
            EXPECT_GT(MeanLevelAt(&t, b - third, third, 0), MeanLevelAt(&t, a, third, 0));
        }
    }
}

// A splice a couple of metres before a connector, closer than the trace tells apart (EXFO, 5 ns): one event
// where the instrument stores one, its gain measured across the whole feature, and no section of a few
// points between. A cord of 19 m into nothing (Grandway): the cord lies within the launch's fall, so neither
// its attenuation nor an end-to-end loss is measured.
TEST(FiguresAgree, OneEventPerFeatureAndNoSectionTooShortToMeasure) {
    int checked = 0;
    Analysed a;
    if (Analyse("otdr-suite-DNN1DNN20005.sor", a)) {
        ++checked;
        const TOxArray<TSorBlockKeyEvents1E>& ev = a.trace.keyEvents->events;
        std::vector<const TSorBlockKeyEvents1E*> near;
        for (int i = 0; i < ev.count; ++i)
            if (std::fabs(KmOf(a.trace, *ev.items[i]) - 1.0049) < 0.01) near.push_back(ev.items[i]);
        ASSERT_EQ(near.size(), 1u);
        EXPECT_NEAR(KmOf(a.trace, *near[0]), 1.0049, 0.002);
        EXPECT_NEAR(near[0]->EL * 0.001, -0.285, 0.1); // the instrument's figure
        EXPECT_GT(near[0]->ACI, 0);
        EXPECT_NEAR(EndCumulativeLoss(a.trace), a.trace.keyEvents->EEL * 0.001, 0.1);
    }
    Analysed cord;
    if (Analyse("Otdr_v2-File_0003.sor", cord)) {
        ++checked;
        const TOxArray<TSorBlockKeyEvents1E>& ev = cord.trace.keyEvents->events;
        for (int i = 1; i < ev.count; ++i) EXPECT_FALSE(ev.items[i]->AttenuationMeasured()) << "event " << i;
        EXPECT_EQ(cord.trace.keyEvents->EEL, 0);
    }
    if (checked == 0) GTEST_SKIP() << "the named corpus files are absent";
}
