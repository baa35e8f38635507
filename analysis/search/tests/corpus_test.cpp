// Every instrument file of the corpus analysed: no crash, no hang, a consistent table, and the events
// and fibre ends the instruments stored found (the report per maker is printed).
#include "analysis/search/tests/corpus_report.h"
#include "analysis/search/tests/measured_again.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<corpus_report::fs::path> Files() { return corpus_report::CorpusFiles(LUMETRA_CORPUS_DIR); }

// A corpus file by name, or an empty path.
corpus_report::fs::path CorpusFile(const std::string& name) {
    for (const auto& p : Files())
        if (p.filename() == name) return p;
    return {};
}

} // namespace

TEST(Corpus, TheAnalysisFindsTheEventsAndEndsTheInstrumentsStored) {
    const auto files = Files();
    if (files.empty()) GTEST_SKIP() << "corpus folder " << LUMETRA_CORPUS_DIR << " is absent or holds no SOR files";
    const corpus_report::Report rep = corpus_report::Run(LUMETRA_CORPUS_DIR, files);
    corpus_report::Print(rep, stdout, true);
    EXPECT_GT(rep.total.files, 100);
    EXPECT_GE(rep.EventRate(), 0.90);
    // the ends as the instruments stored them, or as read on the trace where ENDS.tsv lists the file
    EXPECT_GE(rep.EndRate(), 0.99);

    // Every instrument event and every fibre end the analysis found when the list was last written is still
    // found: a rate can hold while single events are traded away. Written by scripts/corpus_found_events.sh.
    struct Found {
        const char* file; // maker folder/file name
        double km;        // the instrument's distance, from the user offset, as the listing prints it
        char code;
        bool fibreEnd = false; // the instrument's fibre end, where the analysis ends the fibre
    };
    static const Found kFound[] = {
#include "analysis/search/tests/corpus_found_events.inc"
    };
    int lost = 0, absent = 0;
    for (const Found& f : kFound) {
        const auto r = std::find_if(rep.files.begin(), rep.files.end(),
                                    [&](const corpus_report::FileResult& x) { return x.maker + "/" + x.file == f.file; });
        if (r == rep.files.end()) {
            ++absent;
            continue;
        }
        if (f.fibreEnd) {
            if (r->tally.endsFound == 1 && std::fabs(r->instEndKm - f.km) < 0.00051 && r->instEndCode == f.code) continue;
            ++lost;
            ADD_FAILURE() << f.file << ": the fibre end at " << std::fixed << std::setprecision(4) << f.km
                          << " km is no longer found (the analysis ends the fibre at " << r->ourEndKm << " km)";
            continue;
        }
        const bool found = std::any_of(r->instrument.begin(), r->instrument.end(), [&](const auto& e) {
            return std::fabs(e.km - f.km) < 0.00051 && e.code == f.code && e.matched;
        });
        if (!found) {
            ++lost;
            ADD_FAILURE() << f.file << ": the instrument's " << f.code << " event at " << std::fixed << std::setprecision(4) << f.km
                          << " km is no longer found";
        }
    }
    if (absent > 0) std::printf("%d listed events in files absent from the corpus folder\n", absent);
    EXPECT_EQ(lost, 0);
}

// Every file whose end was read on the trace (ENDS.tsv beside the corpus: the file stores no end or a wrong
// one) ends within that end's tolerance.
TEST(Corpus, EveryEndReadOnTheTraceIsFoundWithinItsTolerance) {
    const std::vector<score::HandReadEnd> ends = score::ReadHandReadEnds(LUMETRA_CORPUS_DIR);
    if (ends.empty()) GTEST_SKIP() << "no ends read on the traces (ENDS.tsv) in " << LUMETRA_CORPUS_DIR;
    for (const score::HandReadEnd& e : ends) {
        SCOPED_TRACE(e.file + ": " + e.how);
        const corpus_report::fs::path path = corpus_report::fs::path(LUMETRA_CORPUS_DIR) / e.file;
        ASSERT_TRUE(corpus_report::fs::is_regular_file(path)) << "listed, not in the corpus";
        const corpus_report::FileResult r = corpus_report::AnalyseFile(LUMETRA_CORPUS_DIR, path);
        ASSERT_TRUE(r.analysed);
        EXPECT_EQ(r.handReadTolKm, e.tolKm);
        EXPECT_NEAR(r.ourEndKm, e.km, e.tolKm);
        EXPECT_EQ(r.tally.endsFound, 1);
    }
}

// Files that showed each fault, analysed right: every stored event that matters found, and the fibre end.
TEST(Corpus, NamedFilesAreAnalysedRight) {
    struct Case {
        const char* file;
        const char* mechanism;
        bool events; // every stored event that matters found
        bool end;    // the end found
    } cases[] = {
        {"otdr-suite-ELMMIL0001_1550.sor", "launch 2 dB over the backscatter: recovery rate", true, true},
        {"otdr-suite-ELMMIL0012_1550.sor", "launch 2 dB over the backscatter: recovery rate", true, true},
        {"otdr-suite-MILELM0003_1550.sor", "launch under 1 dB over the backscatter: recovery rate", true, true},
        {"otdr-suite-BARTUL003_1550.sor", "recovery rate; user offset 1 km", true, true},
        {"otdr-suite-HOWLAN194_1550.sor", "user offset 1 km", true, true},
        {"otdr-suite-TOPMIL0195_1550.sor", "user offset 1 km", true, true},
        {"otdrs-example1-noyes-ofl280.sor", "user offset 0.5 km; a tail falling faster than fibre after the end", true,
         true},
        {"otdr-suite-HOWLAN309_1550.sor", "the fibre ends at the zero point: the recovery and an echo are no fibre",
         true, true},
        {"otdr-suite-NORSEA109_1550.sor", "long pulse: end at the start of the final fall", true, true},
        {"Otdr_v2-11.sor", "10 us pulse: end at the start of the end reflection", true, true},
        {"gotdr-2.sor", "noise floor estimated above the tail", false, true}, // one weak event in the launch
        {"Otdr_v2-File_0001.sor", "10 us pulse on a short fibre: end inside the launch plateau", true, true},
        {"otdrs-example2-exfo-maxtester730c.sor", "echoes past a strong end reflection", true, true},
        {"otdr-suite-WSCSUIsh0001.sor", "the fibre goes on past its last reflection to the end of the data", true,
         true},
        {"Sor-Viewer-JDSU_MTS6000_1550_G.sor", "three splices a few pulses apart: the first of two steps is taken",
         true, true},
        {"test_data-ofl100_1.sor", "a splice after the backscatter settled is no fall at the start", true, true},
    };
    int checked = 0;
    for (const Case& c : cases) {
        const auto path = CorpusFile(c.file);
        if (path.empty()) continue;
        ++checked;
        const corpus_report::FileResult r =
            corpus_report::AnalyseFile(LUMETRA_CORPUS_DIR, path);
        SCOPED_TRACE(std::string(c.file) + ": " + c.mechanism);
        ASSERT_TRUE(r.loaded);
        if (c.events) {
            EXPECT_EQ(r.tally.found, r.tally.events);
        }
        if (c.end) {
            EXPECT_EQ(r.tally.endsFound, 1) << "instrument end " << r.instEndKm << " km, ours " << r.ourEndKm;
        }
    }
    if (checked == 0) GTEST_SKIP() << "the named corpus files are absent";
}

// Instruments store event times measured from the user offset: on every file with an offset, each stored
// reflective end sits on its reflection at that time on the points.
TEST(Corpus, StoredEventsSitOnTheirReflectionsFromTheUserOffset) {
    int checked = 0;
    for (const auto& p : Files()) {
        if (p.filename() == "otdrs-example1-noyes-ofl280-fastreporter-save.sor") continue; // moved events
        TSorData t;
        if (t.LoadFromFile(p.string().c_str()) != 0 || t.genParams->UO == 0) continue;
        const TSorBlockFixedParameters& fx = *t.fxdParams;
        const double pulse = 5.0 * fx.GetPulseWidthAt(0);
        for (int i = 0; i < t.keyEvents->events.count; ++i) {
            const TSorBlockKeyEvents1E& e = *t.keyEvents->events.items[i];
            if (e.EC.length < 2 || e.EC.text[1] != 'E' || e.EC.text[0] == '0' || e.EPT == 0) continue;
            // the rise of the reflection above the level just before it
            auto rise = [&](double time) {
                int at = 0;
                return t.GetMaxInRange(static_cast<int>(time), static_cast<int>(time + 2 * pulse), at) -
                       t.GetValueAtTime(time - pulse, 0);
            };
            const double onOffset = rise(t.EventTimeToTraceTime(e.EPT));
            EXPECT_GT(onOffset, 3.0) << p.filename() << " end at " << e.EPT;
            EXPECT_GT(onOffset, rise(e.EPT) + 3.0) << p.filename() << " end at " << e.EPT;
            ++checked;
        }
    }
    if (checked == 0) GTEST_SKIP() << "no corpus file with a user offset and a reflective end";
}

// Every corpus file, with and without a user offset, analysed and its events measured again twice: the
// class and figures of the analysis come back (the measurement reads the stored times from the offset, and
// an event classed reflective only by the analysis' measurement already has its peak where a later
// measurement looks for it).
TEST(Corpus, AnalysedEventsMeasuredAgainKeepTheirClassAndFigures) {
    int files = 0, withOffset = 0;
    for (const auto& p : Files()) {
        TSorData t;
        if (t.LoadFromFile(p.string().c_str()) != 0) continue;
        SCOPED_TRACE(p.filename().string());
        TAnalysisSession s;
        AnalyseRequest(s, &t, nullptr);
        if (ExpectMeasuredAgainAlike(t) == 0) continue;
        ++files;
        if (t.genParams->UO != 0) ++withOffset;
    }
    if (files == 0) GTEST_SKIP() << "no corpus file with events in " << LUMETRA_CORPUS_DIR;
    EXPECT_GE(files, 90);
    EXPECT_GE(withOffset, 10);
}

// The main sequence alone (the first pass skipped) runs over every file without harm and keeps its table
// consistent; under the sanitizers over a spread of the files only.
TEST(Corpus, TheMainSequenceAloneKeepsAConsistentTable) {
    const auto files = Files();
    if (files.empty()) GTEST_SKIP() << "corpus folder " << LUMETRA_CORPUS_DIR << " is absent or holds no SOR files";
    size_t step = 1;
#if defined(__SANITIZE_ADDRESS__)
    step = 4;
#endif
    for (size_t i = 0; i < files.size(); i += step) {
        TSorData trace;
        if (trace.LoadFromFile(files[i].string().c_str()) != 0) continue;
        TTH th;
        th.ReadFromTrace(trace);
        th.SkipFirstPass = 1;
        TAnalysisSession s;
        AnalyseRequest(s, &trace, &th);
        ASSERT_EQ(trace.keyEvents->TNKE, trace.keyEvents->events.count) << files[i];
        for (int k = 0; k < trace.keyEvents->events.count; ++k)
            EXPECT_EQ(trace.keyEvents->events.items[k]->EN, k + 1) << files[i];
    }
}

// A file on which the event walk meets a step it neither closes a section at nor passes: the walk must
// go on behind it instead of finding it again and again.
TEST(Corpus, WalkPassesAStepThatClosesNoSection) {
    const auto file = CorpusFile("otdr-suite-WSCSUIsh0001.sor");
    if (file.empty()) GTEST_SKIP() << "corpus file otdr-suite-WSCSUIsh0001.sor is absent";
    TSorData trace;
    ASSERT_EQ(trace.LoadFromFile(file.string().c_str()), 0);
    TTH th;
    th.ReadFromTrace(trace);
    th.SkipFirstPass = 1;
    TAnalysisSession s;
    AnalyseRequest(s, &trace, &th);
    ASSERT_GE(trace.keyEvents->events.count, 2);
    EXPECT_GT(s.Lend, 0.0);
}

// A zero point set past the instrument's own launch (a launch cable): the fibre's launch is the one event at
// the zero point, with the reflectance the instrument stored for it, not a second event before it.
TEST(Corpus, OneLaunchEventAtTheZeroPoint) {
    int checked = 0;
    for (const char* name : {"otdrs-example1-noyes-ofl280.sor", "otdr-suite-BARTUL002_1550.sor",
                             "otdr-suite-HOWLAN194_1550.sor", "otdr-suite-TOPMIL0195_1550.sor"}) {
        const auto path = CorpusFile(name);
        if (path.empty()) continue;
        SCOPED_TRACE(name);
        TSorData t;
        ASSERT_EQ(t.LoadFromFile(path.string().c_str()), 0);
        ASSERT_GT(t.genParams->UO, 0);
        ASSERT_GE(t.keyEvents->events.count, 1);
        const double storedReflectance = t.keyEvents->events.items[0]->ER * 0.001;
        TAnalysisSession s;
        ASSERT_EQ(AnalyseRequest(s, &t, nullptr), 1);
        const double pulse = 5.0 * t.fxdParams->GetPulseWidthAt(0);
        int atZero = 0;
        for (int i = 0; i < t.keyEvents->events.count; ++i)
            if (t.keyEvents->events.items[i]->EPT <= pulse) ++atZero;
        EXPECT_EQ(atZero, 1);
        EXPECT_EQ(t.keyEvents->events.items[0]->EN, 1);
        // The instrument's own launch, before the zero point, reflects some 4 to 8 dB less.
        EXPECT_NEAR(t.keyEvents->events.items[0]->ER * 0.001, storedReflectance, 2.0);
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "the named corpus files are absent";
}

// Real traces whose generated look-alikes passed while they failed: each read as its instrument reads it.
// Events are looked up within 0.02 km of the instrument's distance.
TEST(Corpus, RealTracesReadAsTheirInstrumentsReadThem) {
    struct Event {
        double km, loss;         // the instrument's figures
        double tol = 0.15;       // the loss within this, dB
        double maxBefore = 1.5;  // the section before it no steeper than this, dB/km
        double heldToKm = 0;     // not 0: the loss the trace's levels hold instead, the mean over the 40 m
                                 // before the event less the lowest level from it up to this distance
    };
    struct Case {
        const char* file;
        const char* shape;
        double endKm, endTolKm; // the fibre end, from the zero point; a negative tolerance: not checked
        double eel;             // the end-to-end loss within 0.05 dB; negative: not checked
        std::vector<Event> events;
        bool noGains = false; // no event anywhere reads a gain beyond 0.3 dB
    } cases[] = {
        {"otdr-suite-WSC_SUIsh_0019.sor", "fibre past the range after a reflective splice", 4.9987, 0.05, 1.226, {}},
        {"gotdr-2.sor", "two connectors two pulses apart", 59.319, 0.05, -1, {{37.1159, 0.858}, {37.3334, 0.363}}},
        {"otdrparser-issue15a.sor", "a noisy far end over a clipped floor", 42.278, 0.5, -1, {}, true},
        // The splitter's loss as the trace holds it: the instrument reads 5.669 dB on a 10.6 dB/km line over
        // the 80 m to the next connector, where the trace's levels hold about 6.4 dB (the last points before
        // that connector against the level before the splitter); those 80 m are the receiver recovering from
        // the step, less steep than the instrument's line but steeper than fibre, so the analysis, reading
        // the level after the step on them, may read up to 0.2 dB less.
        {"otdr_ml-PON_1.sor",
         "a splitter after a connector that saturates the receiver",
         4.993,
         0.1,
         -1,
         {{1.0047, 0.803},
          {2.6470, 0.273},
          {3.1265, 0.196},
          {3.4758, -0.186},
          {3.7589, 0.119},
          {4.1286, 0, 0.2, 1.5, 4.2103},
          {4.2103, 0.260, 0.15, 2.0},
          {4.3403, 0.323},
          {4.4551, 0.297},
          {4.5953, 0.498}},
         true},
    };
    int checked = 0;
    for (const Case& c : cases) {
        const auto path = CorpusFile(c.file);
        if (path.empty()) continue;
        ++checked;
        SCOPED_TRACE(std::string(c.file) + ": " + c.shape);
        TSorData t;
        ASSERT_EQ(t.LoadFromFile(path.string().c_str()), 0);
        TAnalysisSession s;
        TTH th;
        th.ReadFromTrace(t);
        ASSERT_EQ(AnalyseRequest(s, &t, &th), 1);
        const double km = 2.997925e-5 / (t.fxdParams->GI * 1e-5);
        const TSorBlockKeyEvents& ke = *t.keyEvents;
        ASSERT_GE(ke.events.count, 2);
        const TSorBlockKeyEvents1E& end = *ke.events.items[ke.events.count - 1];
        if (c.endTolKm >= 0) {
            EXPECT_NEAR(end.EPT * km, c.endKm, c.endTolKm);
        }
        if (c.eel >= 0) {
            EXPECT_NEAR(ke.EEL * 0.001, c.eel, 0.05);
        }
        for (const Event& want : c.events) {
            const TSorBlockKeyEvents1E* got = nullptr;
            for (int i = 0; i < ke.events.count; ++i)
                if (std::fabs(ke.events.items[i]->EPT * km - want.km) <= 0.02) got = ke.events.items[i];
            ASSERT_NE(got, nullptr) << "no event at " << want.km << " km";
            double loss = want.loss;
            if (want.heldToKm > 0) {
                const TSorBlockFixedParameters& fx = *t.fxdParams;
                auto point = [&](double at) { return static_cast<int>(fx.TimeToPoint(t.LocationTime(at))); };
                double before = 0, lowest = 0;
                const int a = point(want.km - 0.045), e = point(want.km - 0.005), b = point(want.heldToKm);
                for (int i = a; i < e; ++i) before += t.dataPts->GetPoint(i) / (e - a);
                lowest = before;
                for (int i = e; i < b; ++i) lowest = std::min(lowest, t.dataPts->GetPoint(i));
                loss = before - lowest;
                EXPECT_LE(got->EL * 0.001, loss + 0.05) << "at " << want.km << " km";
            }
            EXPECT_NEAR(got->EL * 0.001, loss, want.tol) << "at " << want.km << " km";
            // the section before it: no attenuation a fibre does not have
            EXPECT_LT(got->ACI * 0.001, want.maxBefore) << "before " << want.km << " km";
        }
        for (int i = 1; i < ke.events.count; ++i) {
            const TSorBlockKeyEvents1E& e = *ke.events.items[i];
            const bool near = std::any_of(c.events.begin(), c.events.end(),
                                          [&](const Event& w) { return std::fabs(e.EPT * km - w.km) <= 0.5; });
            if (near || c.noGains) {
                EXPECT_GT(e.EL, -300) << "a gain at " << e.EPT * km << " km";
            }
        }
    }
    if (checked == 0) GTEST_SKIP() << "the named corpus files are absent";
}

// Two traces whose ends moved far into what follows the fibre, read as a field engineer reads them.
// - A 40 km link at 20 us, 32.8 m raster (a pulse is 2 km): the receiver saturated for the first 2 km,
//   steps of 2.0, 4.9 and 12 dB at 21, 29.5 and 36 km whose falls spread over two pulses, the trace in the
//   noise (over a floor clipped in runs) from about 40 km. The end where it meets the noise, the steps in
//   place with their losses, and the end-to-end loss the trace's own drop from the line of its first
//   kilometres of backscatter to the level just before the end.
// - A 93 m cord at 10 ns, 0.16 m raster: after the cord's end reflection the trace sits at the converter's
//   floor for 150 m, then rises to a flat receiver level that runs to 10 km. The end at the cord's end and
//   no gain anywhere.
TEST(Corpus, ATraceRisingFromItsFloorAndAStepTraceEndWhereTheFibreEnds) {
    struct Step {
        double km, loss, tol; // the instrument's place, the loss within tol
    };
    struct Case {
        const char* file;
        double endKm, endTolKm;
        std::vector<Step> steps;
        double startFromKm, startToKm; // the backscatter the start level is read on; 0: no loss checked
    } cases[] = {
        {"js-otdr-yokogawa.sor", 39.49, 1.5, {{20.96, 1.97, 0.2}, {29.50, 4.92, 0.49}, {35.98, 11.98, 1.5}}, 3.0, 8.0},
        {"pySorReader-3.sor", 0.0932, 0.010, {}, 0, 0},
    };
    int checked = 0;
    for (const Case& c : cases) {
        const auto path = CorpusFile(c.file);
        if (path.empty()) continue;
        ++checked;
        SCOPED_TRACE(c.file);
        TSorData t;
        ASSERT_EQ(t.LoadFromFile(path.string().c_str()), 0);
        ASSERT_TRUE(AnalyseOnItsOwnThresholds(t, false));
        const TSorBlockFixedParameters& fx = *t.fxdParams;
        const TOxArray<TSorBlockKeyEvents1E>& ev = t.keyEvents->events;
        ASSERT_GE(ev.count, 2);
        auto km = [&](int i) { return t.LocationKm(t.EventTimeToTraceTime(ev.items[i]->EPT)); };
        const double endKm = km(ev.count - 1), pulseKm = fx.TimeToKm(fx.GetPulseTimeAt(0));
        EXPECT_NEAR(endKm, c.endKm, c.endTolKm);
        for (int i = 1; i < ev.count; ++i) {
            EXPECT_LE(km(i), endKm) << "an event past the end";
            EXPECT_GE(ev.items[i]->EL, 0) << "a gain at " << km(i) << " km";
        }
        for (const Step& want : c.steps) {
            int got = -1;
            for (int i = 1; i + 1 < ev.count; ++i)
                if (std::fabs(km(i) - want.km) <= pulseKm) got = i;
            ASSERT_GE(got, 0) << "no event within a pulse of " << want.km << " km";
            EXPECT_NEAR(ev.items[got]->EL * 0.001, want.loss, want.tol) << want.km << " km";
        }
        if (c.startToKm > 0) {
            // the line over the first kilometres of backscatter, at the zero point
            double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
            const int a = static_cast<int>(fx.TimeToPoint(fx.KmToTime(c.startFromKm)));
            const int b = static_cast<int>(fx.TimeToPoint(fx.KmToTime(c.startToKm)));
            for (int i = a; i <= b; ++i) {
                const double x = fx.TimeToKm(fx.PointToTime(i)), y = t.dataPts->GetPoint(i);
                sx += x, sy += y, sxx += x * x, sxy += x * y, n += 1;
            }
            const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx), start = (sy - slope * sx) / n;
            // the level over the last half pulse before the end
            const int e = static_cast<int>(fx.TimeToPoint(fx.KmToTime(endKm)));
            const int h = std::max(1, static_cast<int>(fx.TimeToPoint(fx.KmToTime(pulseKm / 2)) - fx.TimeToPoint(0)));
            double level = 0;
            for (int i = e - h; i < e; ++i) level += t.dataPts->GetPoint(i) / h;
            EXPECT_NEAR(t.keyEvents->EEL * 0.001, start - level, 1.0);
        }
    }
    if (checked == 0) GTEST_SKIP() << "the named corpus files are absent";
}

// A 71 km fibre measured with a 4 us pulse on a 20 m raster, its splices of 0.1 to 0.7 dB down to 12 dB
// over the noise: the instrument's events that matter (a loss or gain of 0.1 dB or more, the end) found
// with their losses, on the trace's own thresholds. The instrument places an event where its fall starts
// and the analysis up to half a pulse (0.2 km) later; the backscatter of this trace wanders by up to
// 0.06 dB about straight lines over kilometres, which moves a loss measured over other sections by as much.
// Two of the instrument's events the trace does not show as it reads them:
// - 2.82 km, -0.159 dB: its line over the launch's recovery meets the fibre's there; the trace runs
//   straight through at the fibre's attenuation.
// - 45.04 km, 0.105 dB: the trace steps by 0.07 dB there, the step complete within a pulse and a half
//   whatever the window (under the file's 0.080 dB threshold); the instrument's line after it runs over a
//   0.1 dB rise of the backscatter at 48.0-49.8 km that its table does not show, and reads the step larger.
TEST(Corpus, TheSmallEventsOfALongFarTraceFoundWithTheirLosses) {
    const auto path = CorpusFile("OTDRAnalysis-test.sor");
    if (path.empty()) GTEST_SKIP() << "corpus file OTDRAnalysis-test.sor is absent";
    TSorData t;
    ASSERT_EQ(t.LoadFromFile(path.string().c_str()), 0);
    const double km = t.fxdParams->KmPerTime();
    struct Event {
        double km, loss;
        bool end;
    };
    auto table = [&](const TSorData& x) {
        std::vector<Event> out;
        const TOxArray<TSorBlockKeyEvents1E>& ev = x.keyEvents->events;
        for (int i = 0; i < ev.count; ++i) {
            const TSorBlockKeyEvents1E& e = *ev.items[i];
            out.push_back({e.EPT * km, e.EL * 0.001, e.EC.length > 1 && e.EC.text[1] == 'E'});
        }
        return out;
    };
    std::vector<Event> instrument;
    for (const Event& e : table(t))
        if (std::fabs(e.loss) >= 0.1 || e.end) instrument.push_back(e);
    ASSERT_EQ(instrument.size(), 14u);
    ASSERT_TRUE(AnalyseOnItsOwnThresholds(t, false));
    const std::vector<Event> ours = table(t);
    const double unseen[] = {2.8211, 45.0358};
    int found = 0;
    for (const Event& want : instrument) {
        const bool hit = std::any_of(ours.begin(), ours.end(), [&](const Event& got) {
            const double after = got.km - want.km;
            if (after < -0.05 || after > 0.2 || got.end != want.end) return false;
            return want.end || std::fabs(got.loss - want.loss) <= 0.06 + 0.1 * std::fabs(want.loss);
        });
        found += hit;
        const bool expected = std::none_of(std::begin(unseen), std::end(unseen),
                                           [&](double x) { return std::fabs(x - want.km) < 0.001; });
        if (expected) {
            EXPECT_TRUE(hit) << want.loss << " dB at " << want.km << " km";
        }
    }
    EXPECT_GE(found, 12);
}

// A 3 us pulse on a 40 m raster and a PON with a splitter: the first pass reads the events where the main
// sequence alone reads them, and the instrument's. On the coarse raster the detector's lagging means once
// moved the 0.97 dB splice at 50.54 km 4.5 km late and made gains on a clean trace, where the detector found
// nothing to build on (with the noise floor read as 0 dB) and the searches that took over read its means
// instead of the points as measured.
TEST(Corpus, TheFirstPassReadsTheEventsWhereTheMainSequenceDoes) {
    struct Event {
        double km, loss; // loss < 0: not checked (the end)
    };
    struct Case {
        const char* file;
        std::vector<Event> events; // as the instrument stored them
    } cases[] = {
        {"otdr_ml-St3.sor", {{25.187, 0.552}, {50.537, 0.967}, {101.074, -1}}},
        {"otdr_ml-PON_1.sor", {}},
    };
    int checked = 0;
    for (const Case& c : cases) {
        const auto path = CorpusFile(c.file);
        if (path.empty()) continue;
        ++checked;
        SCOPED_TRACE(c.file);
        TSorData a, b;
        ASSERT_EQ(a.LoadFromFile(path.string().c_str()), 0);
        ASSERT_EQ(b.LoadFromFile(path.string().c_str()), 0);
        ASSERT_TRUE(AnalyseOnItsOwnThresholds(a, false));
        ASSERT_TRUE(AnalyseOnItsOwnThresholds(b, true));
        const TOxArray<TSorBlockKeyEvents1E>& ea = a.keyEvents->events;
        const TOxArray<TSorBlockKeyEvents1E>& eb = b.keyEvents->events;
        const double kmPerTime = a.fxdParams->KmPerTime();
        const double pulseKm = 5.0 * a.fxdParams->GetPulseWidthAt(0) * kmPerTime;
        ASSERT_EQ(ea.count, eb.count);
        for (int i = 0; i < ea.count; ++i) {
            EXPECT_LE(std::fabs(ea.items[i]->EPT - eb.items[i]->EPT) * kmPerTime, pulseKm) << i;
            // 0.1 dB, or 2 % of a splitter's step: the two read its levels over slightly different stretches
            const double loss = std::fabs(eb.items[i]->EL * 0.001);
            EXPECT_NEAR(ea.items[i]->EL * 0.001, eb.items[i]->EL * 0.001, std::max(0.1, 0.02 * loss)) << i;
            EXPECT_EQ(ea.items[i]->EC.text[0], eb.items[i]->EC.text[0]) << i;
        }
        for (const Event& want : c.events) {
            const TSorBlockKeyEvents1E* at = nullptr;
            for (int i = 1; i < ea.count; ++i)
                if (std::fabs(ea.items[i]->EPT * kmPerTime - want.km) <= pulseKm) at = ea.items[i];
            ASSERT_NE(at, nullptr) << "no event within a pulse of " << want.km << " km";
            if (want.loss >= 0) {
                EXPECT_NEAR(at->EL * 0.001, want.loss, 0.1) << want.km << " km";
            }
        }
        if (!c.events.empty()) {
            EXPECT_EQ(ea.count, static_cast<int>(c.events.size()) + 1) << "no event the instrument does not show";
        }
    }
    if (checked == 0) GTEST_SKIP() << "the named corpus files are absent";
}

// Over the corpus, analysed on each file's own thresholds: no event that does not reflect shows a loss
// (or gain) under the loss threshold the analysis ran with, whichever step found it.
TEST(Corpus, NoEventUnderTheLossThreshold) {
    const auto files = Files();
    if (files.empty()) GTEST_SKIP() << "corpus folder " << LUMETRA_CORPUS_DIR << " is absent or holds no SOR files";
    int under = 0, events = 0;
    for (const auto& p : files) {
        TSorData t;
        if (t.LoadFromFile(p.string().c_str()) != 0) continue;
        if (!AnalyseOnItsOwnThresholds(t, false)) continue;
        const double x = t.fxdParams->LT * 0.001;
        const TOxArray<TSorBlockKeyEvents1E>& ev = t.keyEvents->events;
        for (int i = 1; i < ev.count; ++i) {
            const TSorBlockKeyEvents1E& e = *ev.items[i];
            if (e.EC.length < 2 || e.EC.text[0] != '0' || e.EC.text[1] != 'F') continue;
            ++events;
            if (std::fabs(e.unclampedLoss * 0.001) < x) {
                ++under;
                ADD_FAILURE() << p.filename() << ": " << e.unclampedLoss * 0.001 << " dB at event " << i
                              << ", threshold " << x << " dB";
            }
        }
    }
    EXPECT_GT(events, 300);
    EXPECT_EQ(under, 0);
}

// Over the corpus, analysed on each file's own thresholds: no event past the fibre end (the table in distance
// order), no event reads a gain beyond 0.5 dB, and no section
// longer than three pulses reads steeper than 1.5 dB/km, where the instrument's own table shows no such
// section (multimode fibres' tables do). The receiver recovering after the launch or a reflection, an
// event's tail and a noisy far end are no fibre: their sections show no attenuation.
TEST(Corpus, NoGainOrSteepSectionTheInstrumentsDoNotShow) {
    const auto files = Files();
    if (files.empty()) GTEST_SKIP() << "corpus folder " << LUMETRA_CORPUS_DIR << " is absent or holds no SOR files";
    constexpr double kGainDb = -0.5, kSteepDbKm = 1.5, kPulses = 3.0;
    int gains = 0, steep = 0, sections = 0;
    for (const auto& p : files) {
        TSorData t;
        if (t.LoadFromFile(p.string().c_str()) != 0) continue;
        const TOxArray<TSorBlockKeyEvents1E>& stored = t.keyEvents->events;
        bool storedSteep = false;
        for (int i = 0; i < stored.count; ++i)
            storedSteep = storedSteep || stored.items[i]->ACI * 0.001 > kSteepDbKm;
        if (!AnalyseOnItsOwnThresholds(t, false)) continue;
        const TSorBlockFixedParameters& fx = *t.fxdParams;
        const double pulseKm = fx.TimeToKm(fx.GetPulseTimeAt(0));
        const TOxArray<TSorBlockKeyEvents1E>& ev = t.keyEvents->events;
        auto km = [&](int i) { return t.LocationKm(t.EventTimeToTraceTime(ev.items[i]->EPT)); };
        for (int i = 1; i < ev.count; ++i) {
            const TSorBlockKeyEvents1E& e = *ev.items[i];
            ++sections;
            // nothing past the fibre end: the table runs in distance order to it
            if (!(km(i) >= km(i - 1)))
                ADD_FAILURE() << p.filename() << ": an event at " << km(i) << " km after one at " << km(i - 1);
            if (e.EL * 0.001 < kGainDb) {
                ++gains;
                ADD_FAILURE() << p.filename() << ": gain of " << e.EL * 0.001 << " dB at " << km(i) << " km";
            }
            const double from = km(i - 1), to = km(i), a = e.ACI * 0.001;
            if (!storedSteep && e.AttenuationMeasured() && a > kSteepDbKm && to - from > kPulses * pulseKm) {
                ++steep;
                ADD_FAILURE() << p.filename() << ": " << a << " dB/km over " << from << " - " << to << " km";
            }
        }
    }
    EXPECT_GT(sections, 900);
    EXPECT_EQ(gains, 0);
    EXPECT_EQ(steep, 0);
}

// Events classed as the instruments class them: a reflection is reflective with its reflectance, a step
// whose peak reflects under the file's reflectance threshold is a splice. On the SvPribor traces, which
// store a negative noise-floor scale, the floor the analysis sets used to read 0 dB, and no peak under
// it counted as a reflection. Over the corpus, no event along the fibre is reflective under the threshold
// the analysis ran with.
TEST(Corpus, EventsAreReflectiveAsTheirReflectionsAndThresholdsHaveThem) {
    struct Event {
        double km;
        double reflectance; // the instrument's; 0: a splice
    };
    struct Case {
        const char* file;
        std::vector<Event> events;
    } cases[] = {
        {"otdr_ml-St3.sor", {{25.1868, -45.33}, {50.5369, 0}}},
        {"otdr_ml-PON_1.sor",
         {{2.6470, 0}, {3.1265, 0}, {3.7589, 0}, {4.1286, -59.33}, {4.2103, -50.63}, {4.3403, -46.45},
          {4.5953, -51.89}}},
        {"otdrparser-issue14.sor", {{40.0226, 0}}},
        {"otdrparser-1310_0046.sor", {{3.6567, 0}}},
        {"otdrparser-1310_0001.sor", {{3.2796, 0}}},
    };
    int checked = 0;
    for (const Case& c : cases) {
        const auto path = CorpusFile(c.file);
        if (path.empty()) continue;
        ++checked;
        SCOPED_TRACE(c.file);
        TSorData t;
        ASSERT_EQ(t.LoadFromFile(path.string().c_str()), 0);
        ASSERT_TRUE(AnalyseOnItsOwnThresholds(t, false));
        const double km = t.fxdParams->KmPerTime();
        const TOxArray<TSorBlockKeyEvents1E>& ev = t.keyEvents->events;
        for (const Event& want : c.events) {
            const TSorBlockKeyEvents1E* got = nullptr;
            for (int i = 1; i + 1 < ev.count; ++i)
                if (std::fabs(ev.items[i]->EPT * km - want.km) <= 0.03) got = ev.items[i];
            ASSERT_NE(got, nullptr) << "no event at " << want.km << " km";
            EXPECT_EQ(got->EC.text[0], want.reflectance < 0 ? '1' : '0') << want.km << " km";
            if (want.reflectance < 0) {
                EXPECT_NEAR(got->ER * 0.001, want.reflectance, 1.5) << want.km << " km";
            }
        }
    }
    if (checked == 0) GTEST_SKIP() << "the named corpus files are absent";

    int reflective = 0;
    for (const auto& p : Files()) {
        TSorData t;
        if (t.LoadFromFile(p.string().c_str()) != 0) continue;
        if (!AnalyseOnItsOwnThresholds(t, false)) continue;
        const double threshold = -(t.fxdParams->RT * 0.001);
        if (!(threshold < 0)) continue; // a file that sets none
        const TOxArray<TSorBlockKeyEvents1E>& ev = t.keyEvents->events;
        for (int i = 1; i < ev.count; ++i) {
            const TSorBlockKeyEvents1E& e = *ev.items[i];
            if (e.EC.length < 2 || e.EC.text[0] != '1' || e.EC.text[1] != 'F') continue;
            ++reflective;
            EXPECT_GE(e.ER * 0.001, threshold) << p.filename() << ": event " << i;
        }
    }
    EXPECT_GT(reflective, 100);
}
