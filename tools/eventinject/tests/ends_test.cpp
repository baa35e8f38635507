// Fibre ends put into traces: the cut itself on a generated trace, and the mode run on a few real files.
#include "tools/eventinject/ends.h"
#include "tools/eventinject/tests/corpus_file.h"
#include "tools/eventinject/eventinject.h"

#include "analysis/score/endcheck.h"
#include "analysis/score/score.h"
#include "common/base/tests/temp_dir.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "common/trace/tests/trace_test_util.h"
#include "platform/core/cli.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::unique_ptr<TSorData> Span() {
    return sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(5));
}

struct Cut {
    std::unique_ptr<TSorData> orig;
    eventinject::EndCut cut;
    int32_t n = 0, first = 0; // the points, and the first past the end
    double dp = 0, pulse = 0;
};

// A cut a quarter into the generated trace, between two points, onto the last tenth of its points.
Cut QuarterCut() {
    Cut c;
    c.orig = Span();
    c.n = static_cast<int32_t>(c.orig->dataPts->values.size());
    c.dp = c.orig->fxdParams->DS[0] * 1e-4;
    c.cut.time = c.orig->fxdParams->PointToTime(c.n / 4) - 0.4 * c.dp;
    c.cut.floorFirst = c.n - c.n / 10;
    c.cut.floorLast = c.n;
    c.cut.floorOffset = 17;
    c.pulse = c.orig->fxdParams->GetPulseTimeAt(c.cut.time);
    c.first = c.n / 4;
    return c;
}

uint16_t Raw(const TSorData& t, int32_t i) {
    return t.dataPts->GetFirstSet()->points[static_cast<size_t>(i)];
}

// Past the pulse every point is a point of the floor as it stands (its noise and its clipping), taken in
// turn forth and back from the offset; before the end nothing moves; across the pulse the level lies
// between the floor and the fibre it leaves. A reflection stands over the backscatter while the pulse passes.
TEST(EventInjectEnds, ACutTakesTheFloorsOwnPointsPastThePulseAndLeavesTheFibreBefore) {
    for (const std::optional<double> reflectance : {std::optional<double>{}, std::optional<double>{-40.0}}) {
        SCOPED_TRACE(reflectance ? "with an end reflection" : "without a reflection");
        Cut c = QuarterCut();
        c.cut.reflectanceDb = reflectance;
        TSorData copy;
        copy.Assign(c.orig.get());
        ASSERT_TRUE(eventinject::CutFibre(copy, c.cut));
        const int32_t len = c.cut.floorLast - c.cut.floorFirst;
        double highest = -100;
        int past = 0;
        for (int32_t i = 0; i < c.n; ++i) {
            const double t = c.orig->fxdParams->PointToTime(i);
            if (i < c.first) {
                ASSERT_EQ(Raw(copy, i), Raw(*c.orig, i)) << "point " << i << " before the end";
            } else if (t > c.cut.time + c.pulse + c.dp) {
                const int32_t k = static_cast<int32_t>(
                    (static_cast<uint64_t>(i - c.first) + c.cut.floorOffset) % (2 * len));
                const int32_t j = c.cut.floorFirst + (k < len ? k : 2 * len - 1 - k);
                ASSERT_EQ(Raw(copy, i), Raw(*c.orig, j)) << "point " << i;
                ++past;
            } else {
                highest = std::max(highest, copy.dataPts->GetPoint(i) - c.orig->dataPts->GetPoint(i));
            }
        }
        EXPECT_GT(past, c.n / 2);
        if (reflectance) {
            const double height = eventinject::PeakHeight(*c.orig, c.cut.time, *reflectance);
            EXPECT_NEAR(highest, height, 0.5);
        } else {
            EXPECT_LT(highest, 0.05);
        }
    }
}

// A launch holds the top of the scale over its length and gives the trace back within a pulse; a cut onto a
// floor outside the points, or past the last point, leaves the trace as it was.
TEST(EventInjectEnds, ALaunchHoldsTheTopAndABadCutLeavesTheTraceWhole) {
    Cut c = QuarterCut();
    c.cut.launchFrom = c.orig->fxdParams->PointToTime(10);
    c.cut.launchTime = 30 * c.dp;
    TSorData copy;
    copy.Assign(c.orig.get());
    ASSERT_TRUE(eventinject::CutFibre(copy, c.cut));
    for (int32_t i = 0; i < c.first; ++i) {
        const double t = c.orig->fxdParams->PointToTime(i);
        if (t < c.cut.launchFrom || t > c.cut.launchFrom + c.cut.launchTime + c.pulse)
            ASSERT_EQ(Raw(copy, i), Raw(*c.orig, i)) << "point " << i;
        else if (t <= c.cut.launchFrom + c.cut.launchTime)
            ASSERT_EQ(Raw(copy, i), 0) << "point " << i << " within the launch";
        else
            ASSERT_LE(Raw(copy, i), Raw(*c.orig, i)) << "point " << i << " as the receiver comes back";
    }

    for (const auto& [name, bad] : std::vector<std::pair<const char*, eventinject::EndCut>>{
             {"floor past the points",
              [&] {
                  auto b = c.cut;
                  b.floorLast = c.n + 1;
                  return b;
              }()},
             {"no floor",
              [&] {
                  auto b = c.cut;
                  b.floorFirst = b.floorLast;
                  return b;
              }()},
             {"end past the points",
              [&] {
                  auto b = c.cut;
                  b.time = c.orig->fxdParams->PointToTime(c.n + 5);
                  return b;
              }()},
         }) {
        TSorData again;
        again.Assign(c.orig.get());
        EXPECT_FALSE(eventinject::CutFibre(again, bad)) << name;
        EXPECT_EQ(again.dataPts->GetFirstSet()->points, c.orig->dataPts->GetFirstSet()->points) << name;
    }
}

struct EndsRan {
    int code = -1;
    std::string out, err;
};

EndsRan RunEnds(std::vector<const char*> args) {
    args.insert(args.begin(), "eventinject");
    EndsRan r;
    r.out = tracetest::Capture([&](FILE* out) {
        r.err = tracetest::Capture([&](FILE* err) {
            r.code = eventinject::EventInjectMain(static_cast<int>(args.size()), args.data(), out, err);
        });
    });
    return r;
}

// The counts of a run's summary: ends in place of those put by the truth's rule and by the old one, and the
// end judge's doubts (said, not scored) on analysed ends and on the cuts themselves.
struct EndCounts {
    int placed = 0, put = 0, oldPlaced = 0, doubtedEnds = 0, analysed = 0, doubtedCuts = 0, cuts = 0;
    void Add(const EndCounts& o) {
        placed += o.placed, put += o.put, oldPlaced += o.oldPlaced, doubtedEnds += o.doubtedEnds;
        analysed += o.analysed, doubtedCuts += o.doubtedCuts, cuts += o.cuts;
    }
    std::string Text() const {
        char line[224];
        std::snprintf(line, sizeof line,
                      "in place %d of %d (%.1f %%; old rule %d, %.1f %%), end judge doubts %d of %d analysed "
                      "ends, %d of %d cuts",
                      placed, put, put ? 100.0 * placed / put : 0.0, oldPlaced, put ? 100.0 * oldPlaced / put : 0.0,
                      doubtedEnds, analysed, doubtedCuts, cuts);
        return line;
    }
};

EndCounts CountsOf(const std::string& out) {
    EndCounts c;
    const size_t all = out.rfind("\nall: ");
    const size_t old = out.rfind("\nold rule (two pulses and a raster step): ");
    const size_t judge = out.rfind("\nend judge (says, scores nothing): ");
    if (all == std::string::npos || old == std::string::npos || judge == std::string::npos) return c;
    const size_t placed = out.find("ends in place ", all);
    if (placed == std::string::npos) return c;
    std::sscanf(out.c_str() + placed, "ends in place %d of %d", &c.placed, &c.put);
    std::sscanf(out.c_str() + old, "\nold rule (two pulses and a raster step): ends in place %d", &c.oldPlaced);
    std::sscanf(out.c_str() + judge, "\nend judge (says, scores nothing): doubts %d of %d analysed ends, %d of %d cuts",
                &c.doubtedEnds, &c.analysed, &c.doubtedCuts, &c.cuts);
    return c;
}

// The analysis runs some ten times slower under the sanitizers and unoptimised: there the corpus runs are cut
// down, as each test says.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ENDS_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
#define ENDS_TEST_SANITIZED 1
#endif
#ifdef ENDS_TEST_SANITIZED
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif

// Ends put into the whole corpus at seeds 1 to 3 (bare, with a reflection, behind a saturating launch), each
// in place where the truth's rule has it (within half a pulse or two raster steps of the cut where the
// backscatter before it stands 6 dB over the noise, a pulse nearer it) with nothing past it: at least 93 %.
// The old rule (two pulses and a raster step) held 98 %; by the truth's rule three seeds gave 94.8, 95.8
// and 95.2 % (95.3 % in all; 99.0 % by the old rule, printed beside): the bound is the lowest seed's less the
// spread of a sanitized build's smaller draw. The end judge's doubts are printed, not scored. In a sanitized
// or unoptimised build each seed cuts a sixth of the files at one place (the three seeds together half the
// corpus), the rates stated over those; an optimised build runs the command line's three places a file.
TEST(EventInjectEnds, EndsPutIntoTheCorpusAtSeedsOneToThreeComeOutWhereTheyWerePut) {
    const std::vector<score::fs::path> all = score::SorFiles(LUMETRA_CORPUS_DIR);
    if (all.empty())
        GTEST_SKIP() << "no corpus under " << LUMETRA_CORPUS_DIR;
    EndCounts total;
    std::string perSeed;
    for (int seed = 1; seed <= 3; ++seed) {
        std::vector<std::string> files;
        for (size_t i = 0; i < all.size(); ++i)
            if (!kSlowBuild || static_cast<int>(i % 6) == seed - 1) files.push_back(all[i].string());
        const std::string seedText = std::to_string(seed);
        std::vector<const char*> args = {"--ends", "--seed", seedText.c_str()};
        if (kSlowBuild) args.insert(args.end(), {"--cuts", "1"});
        for (const std::string& f : files)
            args.push_back(f.c_str());
        const EndsRan r = RunEnds(args);
        EXPECT_EQ(r.err, "");
        const EndCounts c = CountsOf(r.out);
        ASSERT_GT(c.put, 0) << r.out;
        perSeed += "\n  seed " + seedText + ": " + c.Text();
        total.Add(c);
    }
    std::printf("ends put into the corpus at seeds 1-3%s: %s%s\n",
                kSlowBuild ? " (a sixth of it a seed, one place a file)" : "", total.Text().c_str(),
                perSeed.c_str());
    EXPECT_GE(total.placed, 0.93 * total.put) << total.Text() << perSeed;
}

// Traces whose floor holds spikes and echoes that stand out of it as reflections, cut short where the
// backscatter stands 20 dB and more over that floor (behind the step into the floor its flat stretches and
// spikes read as sections and events), and cut behind a saturating launch with a strong end reflection (the
// receiver's tail after it stands 24 dB under the backscatter for pulses, over the floor's own reach, then
// drops onto it): over seeds 1 to 10 (1 to 4 in a sanitized or unoptimised build), the fibre ends at the cut,
// by the truth's rule, at 85 % of the places and more. The old rule (two pulses and a raster step) held 95 %
// (100 and 98.3 % over seeds 1 to 10); by the truth's rule the two files gave 89.0 and 94.1 % there.
TEST(EventInjectEnds, EndsPutBeforeAnEchoingFloorOrAReceiversTailComeOutAtTheCut) {
    int checked = 0;
    for (const char* name : {"otdrparser-1310_0046.sor", "otdrparser-1310_0002.sor"}) {
        const std::string file = CorpusFile(name);
        if (file.empty())
            continue;
        ++checked;
        EndCounts total;
        for (int seed = 1; seed <= (kSlowBuild ? 4 : 10); ++seed) {
            const std::string seedText = std::to_string(seed);
            const EndsRan r = RunEnds({"--ends", "--seed", seedText.c_str(), file.c_str()});
            total.Add(CountsOf(r.out));
        }
        ASSERT_GT(total.put, 0) << name;
        EXPECT_GE(total.placed, 0.85 * total.put) << name << ": " << total.Text();
    }
    if (checked == 0)
        GTEST_SKIP() << "the named corpus files are absent from " << LUMETRA_CORPUS_DIR;
}

// A real trace cut onto its own floor as the run cuts it (a floor that holds echo spikes, and one the
// receiver clips at its lowest code): the end judge, which reads the points alone, holds at the cut, sees the
// fibre go on after an end put well before it, and the floor before an end put well past it.
TEST(EventInjectEnds, TheEndJudgeReadsACutRealTraceRight) {
    int checked = 0;
    for (const char* name : {"otdrparser-1310_0046.sor", "otdrparser-issue15a.sor"}) {
        const std::string file = CorpusFile(name);
        if (file.empty())
            continue;
        ++checked;
        SCOPED_TRACE(name);
        TSorData orig;
        ASSERT_EQ(orig.LoadFromFile(file.c_str()), 0);
        const int32_t n = static_cast<int32_t>(orig.dataPts->values.size());
        const double dp = orig.fxdParams->DS[0] * 1e-4, pulse = orig.fxdParams->GetPulseTimeAt(0);
        // the stored end, and the last fifth of the points for the floor (well past it on both traces)
        const TOxArray<TSorBlockKeyEvents1E>& stored = orig.keyEvents->events;
        ASSERT_GT(stored.count, 1);
        const double endTime = orig.EventTimeToTraceTime(stored.items[stored.count - 1]->EPT);
        ASSERT_LT(orig.fxdParams->TimeToPoint(endTime), 0.7 * n);
        eventinject::EndCut cut;
        cut.time = 0.6 * endTime + 0.37 * dp;
        cut.floorFirst = n - n / 5;
        cut.floorLast = n;
        TSorData copy;
        copy.Assign(&orig);
        ASSERT_TRUE(eventinject::CutFibre(copy, cut));
        const endcheck::Trace points = endcheck::FromSor(copy);
        auto at = [&](double time) { return endcheck::Check(points, endcheck::KmOfTraceTime(copy, time)); };
        const endcheck::Verdict right = at(cut.time);
        EXPECT_TRUE(right.judged);
        EXPECT_TRUE(right.Holds()) << right.Text();
        const endcheck::Verdict early = at(cut.time - std::max(20 * pulse, 0.3 * cut.time));
        EXPECT_TRUE(early.fibreAfter) << early.Text();
        const endcheck::Verdict late = at(cut.time + std::max(20 * pulse, 0.1 * cut.time));
        EXPECT_FALSE(late.clearBefore) << late.Text();
    }
    if (checked == 0)
        GTEST_SKIP() << "the named corpus files are absent from " << LUMETRA_CORPUS_DIR;
}

// A folder whose trace cannot be loaded is summed up as the other walks sum theirs up.
TEST(EventInjectEnds, AFolderWithATraceNotLoadedIsSummedUp) {
    TempFolder folder;
    const std::string walked = folder.Path("walked");
    std::filesystem::create_directories(walked);
    std::FILE* f = std::fopen((walked + "/broken.sor").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a trace", f);
    std::fclose(f);
    const EndsRan r = RunEnds({"--ends", walked.c_str()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("eventinject: " + walked + ": 1 of 1 SOR files not loaded\n"), std::string::npos) << r.err;
}

TEST(EventInjectEnds, ABadCommandLineIsNamedWithItsOption) {
    for (const auto& [args, says] : std::vector<std::pair<std::vector<const char*>, std::string>>{
             {{"--ends"}, "eventinject: no SOR file or folder given"},
             {{"--ends", "--cuts", "0", "x.sor"}, "eventinject: --cuts 0: is not a number from 1 to 100"},
             {{"x.sor", "--ends", "--seed", "-1"}, "eventinject: --seed -1: is not a whole number"},
             {{"--ends", "--steps", "0.1", "x.sor"}, "eventinject: unknown option --steps"},
             {{"--ends", "--save", "/nonexistent-folder", "x.sor"},
              "eventinject: --save /nonexistent-folder: is not a folder"},
             {{"--ends", "--cuts"}, "eventinject: --cuts needs a value"},
         }) {
        const EndsRan r = RunEnds(args);
        EXPECT_EQ(r.code, plat::cli::kUsageStatus) << says;
        EXPECT_EQ(r.err.rfind(says, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const EndsRan help = RunEnds({"--ends", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("usage: eventinject --ends", 0), 0u) << help.out;
    // after "--" a word is a path, also "--ends"
    const EndsRan path = RunEnds({"--", "--ends"});
    EXPECT_EQ(path.code, 1);
    EXPECT_NE(path.err.find("--ends: not loaded"), std::string::npos) << path.err;
}

} // namespace
