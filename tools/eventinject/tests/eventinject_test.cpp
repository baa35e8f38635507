// The injection itself on a generated trace, and the tool run as a developer runs it on a few real files.
#include "tools/eventinject/eventinject.h"
#include "tools/eventinject/tests/corpus_file.h"

#include "analysis/numerics/reflectance.h"
#include "common/base/tests/temp_dir.h"
#include "analysis/score/score.h"
#include "common/sor/sorevents.h"
#include "common/trace/sorfigures.h"
#include "common/trace/tests/trace_test_util.h"
#include "platform/core/cli.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::unique_ptr<TSorData> Generated() {
    return sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(3));
}

eventinject::Injection At(double time, double loss, std::optional<double> reflectance = std::nullopt,
                          double spread = 0) {
    eventinject::Injection e;
    e.time = time;
    e.lossDb = loss;
    e.reflectanceDb = reflectance;
    e.spreadTime = spread;
    return e;
}

double Quantum(const TSorData& t) { return t.dataPts->GetFirstSet()->SF * 1e-6; }

// A point of the generated trace well inside its fibre.
int32_t MidPoint(const TSorData& t) { return static_cast<int32_t>(t.dataPts->values.size() / 4); }

// Past the pulse every point is lower by the loss (higher by a gain) to the raw step, whatever its own noise:
// the differences between neighbouring points (the noise) are those of the untouched trace. Before the
// event nothing moves, and across the pulse (or the trace's own wider spread) the level moves one way only.
TEST(EventInject, AStepLowersEveryPointPastThePulseByTheLossAndKeepsTheNoise) {
    for (const auto& [loss, spreadPulses] : std::vector<std::pair<double, double>>{
             {0.05, 0}, {0.1, 0}, {0.2, 0}, {0.5, 0}, {3.0, 0}, {0.1, 3}, {0.5, 3}, {-0.1, 0}, {-1.0, 0}, {-0.5, 3}}) {
        SCOPED_TRACE(testing::Message() << loss << " dB, spread over " << spreadPulses << " pulses");
        const auto orig = Generated();
        TSorData copy;
        copy.Assign(orig.get());
        const int32_t c = MidPoint(*orig);
        const double t0 = orig->fxdParams->PointToTime(c) + 0.37 * orig->fxdParams->DS[0] * 1e-4;
        const double spread = spreadPulses * orig->fxdParams->GetPulseTimeAt(t0);
        ASSERT_TRUE(eventinject::Inject(copy, At(t0, loss, std::nullopt, spread)));
        const double pulse = std::max(orig->fxdParams->GetPulseTimeAt(t0), spread);
        const auto n = static_cast<int32_t>(orig->dataPts->values.size());
        const double q = Quantum(*orig);
        int past = 0;
        double previousDrop = 0;
        for (int32_t i = 0; i < n; ++i) {
            const double t = orig->fxdParams->PointToTime(i);
            const double drop = orig->dataPts->GetPoint(i) - copy.dataPts->GetPoint(i);
            const uint16_t raw = orig->dataPts->GetFirstSet()->points[static_cast<size_t>(i)];
            if (t + orig->fxdParams->DS[0] * 1e-4 < t0) {
                ASSERT_EQ(drop, 0.0) << "point " << i << " before the event";
            } else if (t > t0 + pulse + orig->fxdParams->DS[0] * 1e-4 && raw + std::lround(loss / q) <= 65535 &&
                       raw + std::lround(loss / q) >= 0) {
                ASSERT_NEAR(drop, loss, 1e-4) << "point " << i;
                ++past;
            } else if (t <= t0 + pulse) {
                const double way = loss > 0 ? 1.0 : -1.0;
                ASSERT_GE(way * drop, way * previousDrop - 1e-6) << "point " << i << " turns within the transition";
                ASSERT_LE(way * drop, way * loss + q / 2) << "point " << i;
                previousDrop = drop;
            }
        }
        EXPECT_GT(past, n / 2);
        // spread over the wider time, the transition still falls short of the loss a pulse past the event
        if (spreadPulses > 1) {
            const auto mid = static_cast<int32_t>(orig->fxdParams->TimeToPoint(t0 + pulse / 2));
            EXPECT_LT(std::fabs(orig->dataPts->GetPoint(mid) - copy.dataPts->GetPoint(mid)), 0.75 * std::fabs(loss));
        }
        for (int32_t i = c + 200; i + 1 < n; ++i) {
            const double before = orig->dataPts->GetPoint(i + 1) - orig->dataPts->GetPoint(i);
            const double after = copy.dataPts->GetPoint(i + 1) - copy.dataPts->GetPoint(i);
            const long moved = orig->dataPts->GetFirstSet()->points[static_cast<size_t>(i + 1)] + std::lround(loss / q);
            if (moved > 65535 || moved < 0) break;
            ASSERT_NEAR(after, before, 1e-4) << "point " << i;
        }
    }
}

// A reflection stands the height its reflectance gives over the backscatter for about a pulse, then the
// trace lies lower by its loss; one that would pass the top of the scale leaves the trace untouched.
TEST(EventInject, AReflectionStandsItsHeightForAPulseAndTheTopOfTheScaleIsKept) {
    const auto orig = Generated();
    const int32_t c = MidPoint(*orig);
    const double dp = orig->fxdParams->DS[0] * 1e-4;
    const double t0 = orig->fxdParams->PointToTime(c);
    const double pulse = orig->fxdParams->GetPulseTimeAt(t0);
    const double height = eventinject::PeakHeight(*orig, t0, -45.0);
    EXPECT_NEAR(height, HeightFromReflectance(-45.0, orig->fxdParams->GetPulseWidthAt(t0),
                                              GetBackscatterCoefficient(*orig)), 1e-12);
    EXPECT_GT(height, 0.1);
    TSorData copy;
    copy.Assign(orig.get());
    ASSERT_TRUE(eventinject::Inject(copy, At(t0, 0.2, -45.0)));
    const auto n = static_cast<int32_t>(orig->dataPts->values.size());
    int onTop = 0;
    for (int32_t i = c; i < n; ++i) {
        const double t = orig->fxdParams->PointToTime(i);
        const double rise = copy.dataPts->GetPoint(i) - orig->dataPts->GetPoint(i);
        // wholly within the pulse: the peak over the lowered share of the backscatter
        if (t - dp / 2 >= t0 && t + dp / 2 <= t0 + pulse) {
            const double share = (t - t0) / pulse;
            const double expected = 5 * std::log10(1 - share + share * std::pow(10, -0.2 / 5) +
                                                   std::pow(10, height / 5) - 1);
            ASSERT_NEAR(rise, expected, 0.02) << "point " << i;
            ++onTop;
        }
        if (t > t0 + pulse + 2 * dp && orig->dataPts->GetFirstSet()->points[static_cast<size_t>(i)] < 65000) {
            ASSERT_NEAR(rise, -0.2, 1e-4) << "point " << i;
        }
    }
    EXPECT_GE(onTop, 1);

    TSorData strong;
    strong.Assign(orig.get());
    const std::vector<uint16_t> before = strong.dataPts->GetFirstSet()->points;
    EXPECT_FALSE(eventinject::Inject(strong, At(orig->fxdParams->PointToTime(5), 0.1, -10.0)));
    EXPECT_EQ(strong.dataPts->GetFirstSet()->points, before);
}

// With the noise floor kept, the backscatter well over it falls by the loss while the noise past the
// fibre's end keeps its mean power, as a real receiver's noise would.
TEST(EventInject, WithTheFloorKeptTheBackscatterFallsAndTheNoiseStays) {
    const auto orig = Generated();
    const auto n = static_cast<int32_t>(orig->dataPts->values.size());
    double power = 0;
    for (int32_t i = n - n / 10; i < n; ++i) power += std::pow(10.0, orig->dataPts->GetPoint(i) / 5.0);
    const double floor = 5 * std::log10(power / (n / 10));
    TSorData copy;
    copy.Assign(orig.get());
    eventinject::Injection e = At(orig->fxdParams->PointToTime(MidPoint(*orig)), 0.5);
    e.floorDb = floor;
    ASSERT_TRUE(eventinject::Inject(copy, e));
    double aboveWas = 0, aboveNow = 0, noiseWas = 0, noiseNow = 0;
    int above = 0, noise = 0;
    auto p = [](double level) { return std::pow(10.0, level / 5.0); };
    for (int32_t i = MidPoint(*orig) + 100; i < n; ++i) {
        const double was = orig->dataPts->GetPoint(i), now = copy.dataPts->GetPoint(i);
        if (was > floor + 15) aboveWas += p(was), aboveNow += p(now), ++above;
        if (i >= n - n / 10) noiseWas += p(was), noiseNow += p(now), ++noise;
    }
    ASSERT_GT(above, 100);
    ASSERT_GT(noise, 100);
    EXPECT_NEAR(5 * std::log10(aboveWas / aboveNow), 0.5, 0.01);
    EXPECT_NEAR(5 * std::log10(noiseWas / noiseNow), 0.0, 0.02);
}

struct Ran {
    int code = -1;
    std::string out, err;
};

Ran RunTool(std::vector<const char*> args) {
    args.insert(args.begin(), "eventinject");
    Ran r;
    r.out = tracetest::Capture([&](FILE* out) {
        r.err = tracetest::Capture([&](FILE* err) {
            r.code = eventinject::EventInjectMain(static_cast<int>(args.size()), args.data(), out, err);
        });
    });
    return r;
}

// A few real traces of different makers and pulses: the run puts every event into each, answers each
// with a verdict, and sums them up; a 0.5 dB step is found wherever it is put, with its loss, as a splice.
TEST(EventInject, RealTracesAreAnsweredEventByEvent) {
    std::vector<std::string> files;
    for (const char* name : {"otdr-suite-BARTUL002_1550.sor", "otdrparser-issue15a.sor",
                             "otdr-parser-F1_TT07_FO_004_1310_OE-2.sor"})
        if (const std::string f = CorpusFile(name); !f.empty()) files.push_back(f);
    if (files.empty()) GTEST_SKIP() << "the named corpus files are absent from " << LUMETRA_CORPUS_DIR;
    std::vector<const char*> args = {"--points", "2", "--steps", "0.05,0.5", "--reflections", "-40"};
    for (const std::string& f : files) args.push_back(f.c_str());
    const Ran r = RunTool(args);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code;
    EXPECT_EQ(r.code == 1, r.out.find("MISSED") != std::string::npos) << r.out;
    int lines = 0, bigSteps = 0;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.find(" km  ") == std::string::npos) continue;
        ++lines;
        EXPECT_TRUE(line.find("  found ") != std::string::npos || line.find("  MISSED") != std::string::npos ||
                    line.find("  not expected") != std::string::npos ||
                    line.find("  at the threshold") != std::string::npos)
            << line;
        if (line.find("step  0.500 dB") != std::string::npos) {
            ++bigSteps;
            EXPECT_NE(line.find("  found non-reflective 0."), std::string::npos) << line;
            EXPECT_EQ(line.find("LOSS OFF"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(lines, 3 * bigSteps) << r.out;
    EXPECT_EQ(bigSteps, 2 * static_cast<int>(files.size())) << r.out;
    EXPECT_NE(r.out.find("\nall: " + std::to_string(files.size()) + " files (0 without a clean stretch), " +
                         std::to_string(lines) + " injected"),
              std::string::npos)
        << r.out;
}

// Traces on which events put in were read wrongly, now answered event by event with size and class: a 10 ns
// trace whose -17 dB end leaves the receiver recovering over tens of metres (an event in the last kilometre
// before the end became the fibre end, taking its loss and reflectance: the floor past the end was measured
// on that recovery and the backscatter after the event read as noise), and a 3 us trace on a 40 m raster
// whose file stores a negative noise-floor scale (the floor read 0 dB, and no reflection counted as one).
TEST(EventInject, EventsNearAStrongEndAndOnACoarseRasterAreFoundAsTheyAre) {
    int checked = 0;
    for (const char* name : {"otdrs-example2-exfo-maxtester730c.sor", "otdr_ml-St3.sor"}) {
        const std::string f = CorpusFile(name);
        if (f.empty()) continue;
        ++checked;
        SCOPED_TRACE(name);
        const Ran r = RunTool({"--points", "6", "--steps", "0.5", "--reflections", "-55,-45,-35", f.c_str()});
        EXPECT_EQ(r.code, 0) << r.out; // every expected event found
        EXPECT_EQ(r.out.find("LOST"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("OFF"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nall: 1 files (0 without a clean stretch), 24 injected, "), std::string::npos) << r.out;
    }
    if (checked == 0) GTEST_SKIP() << "the named corpus files are absent from " << LUMETRA_CORPUS_DIR;
}

// Reflections wider than the pulse (a 5 ns trace whose reflections spread over 1.2 m, a 100 ns one over 24 m):
// the search marked a second reflection on the same top, and the sliver of section between them measured a
// gain of the peak's height for the reflection (-6 to -20 dB) and as large a loss a metre later. Whatever
// becomes of each reflection put in, none reads as a gain.
TEST(EventInject, AReflectionWiderThanThePulseIsNoGain) {
    int checked = 0;
    for (const char* name : {"otdr-suite-DNN1DNN20005.sor", "otdrparser-1310_0045.sor"}) {
        const std::string f = CorpusFile(name);
        if (f.empty()) continue;
        ++checked;
        SCOPED_TRACE(name);
        const Ran r = RunTool({"--points", "6", "--steps", "0.5", "--reflections", "-55,-45,-35", f.c_str()});
        int found = 0;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            if (line.find("  reflection  ") == std::string::npos) continue;
            const size_t at = line.find("reflective ");
            if (line.find("  found ") == std::string::npos || at == std::string::npos) continue;
            ++found;
            EXPECT_GT(std::stod(line.substr(at + 11)), -0.3) << line;
        }
        EXPECT_GE(found, 12) << r.out;
    }
    if (checked == 0) GTEST_SKIP() << "the named corpus files are absent from " << LUMETRA_CORPUS_DIR;
}

// Real traces on which steps put into the fibre used to end it early: 10 ns traces whose range ends inside
// the fibre, 1 dB over the instrument's lowest level (their last points are backscatter, not noise), and a
// PON whose connector at 1 km saturates the receiver, with a 5.7 dB splitter 3 km after it. Steps of 0.2
// and 0.5 dB are found (the larger with their loss), and none ends the fibre before it.
TEST(EventInject, StepsOnTheFibreAreFoundAndTheFibreGoesOnPastThem) {
    const std::vector<std::vector<const char*>> cases = {
        {"otdr-suite-WSC_SUIsh_0019.sor", "otdr-suite-WSC_SUIsh_0021.sor"}, {"otdr_ml-PON_1.sor"}};
    bool any = false;
    for (const auto& names : cases) {
        std::vector<std::string> files;
        for (const char* name : names)
            if (const std::string f = CorpusFile(name); !f.empty()) files.push_back(f);
        if (files.empty()) continue;
        any = true;
        for (const char* seed : {"1", "2"}) {
            SCOPED_TRACE(std::string(names[0]) + ", seed " + seed);
            std::vector<const char*> args = {"--seed", seed, "--steps", "0.2,0.5", "--reflections", "-45"};
            for (const std::string& f : files) args.push_back(f.c_str());
            const Ran r = RunTool(args);
            EXPECT_EQ(r.err, "");
            int steps = 0, found = 0;
            std::istringstream in(r.out);
            for (std::string line; std::getline(in, line);) {
                if (line.find(" km  ") == std::string::npos) continue;
                EXPECT_EQ(line.find("the fibre ends at"), std::string::npos) << line;
                if (line.find("  step  ") == std::string::npos) continue;
                ++steps;
                found += line.find("  found ") != std::string::npos;
                if (line.find("step  0.500 dB") != std::string::npos) {
                    EXPECT_NE(line.find("  found "), std::string::npos) << line;
                    EXPECT_EQ(line.find("LOSS OFF"), std::string::npos) << line;
                }
            }
            EXPECT_EQ(steps, 6 * static_cast<int>(files.size())) << r.out;
            EXPECT_GE(found, steps - 2) << r.out;
        }
    }
    if (!any) GTEST_SKIP() << "the named corpus files are absent from " << LUMETRA_CORPUS_DIR;
}

// A 500 ns trace whose receiver recovers over more than half a pulse: a small reflection's flat top lasts
// the pulse and that recovery, and read as a short section (a "gain" onto it, a loss off it) it came out as
// a pair of steps of up to 4 dB. Each reflection is one reflective event with the loss it has.
TEST(EventInject, ReflectionsPutIntoALongPulseTraceAreReflectionsWithTheirLoss) {
    const std::string f = CorpusFile("otdr-suite-TOPMIL0195_1550.sor");
    if (f.empty()) GTEST_SKIP() << "otdr-suite-TOPMIL0195_1550.sor is absent from " << LUMETRA_CORPUS_DIR;
    const Ran r = RunTool({"--steps", "0.5", "--reflections", "-55,-45,-35", f.c_str()});
    EXPECT_EQ(r.err, "");
    int reflections = 0;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.find(" km  reflection ") == std::string::npos) continue;
        ++reflections;
        EXPECT_NE(line.find("  found reflective "), std::string::npos) << line;
        EXPECT_EQ(line.find("LOSS OFF"), std::string::npos) << line;
        EXPECT_EQ(line.find("NEW "), std::string::npos) << line;
    }
    EXPECT_EQ(reflections, 9) << r.out;
}

// A 50 ns trace with a 1.4 dB splice: a reflection put a few hundred metres before it leaves a "gain" of the
// scatter between them that the means do not show; the search for the largest step goes on past it and
// finds the splice where it is, not 60 m early.
TEST(EventInject, AReflectionPutBeforeARealSpliceLeavesTheSpliceInPlace) {
    const std::string f = CorpusFile("test_data-ofl100_3.sor");
    if (f.empty()) GTEST_SKIP() << "test_data-ofl100_3.sor is absent from " << LUMETRA_CORPUS_DIR;
    const Ran r = RunTool({"--steps", "0.5", "--reflections", "-45", f.c_str()});
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("0.5881 km  reflection  -45.0 dB"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("LOST"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("NEW "), std::string::npos) << r.out;
}

TEST(EventInject, ABadCommandLineIsNamedWithItsOption) {
    for (const auto& [args, says] : std::vector<std::pair<std::vector<const char*>, std::string>>{
             {{}, "eventinject: no SOR file or folder given"},
             {{"--steps", "0.1,,0.2", "x.sor"}, "eventinject: --steps 0.1,,0.2: is not a list of dB"},
             {{"--reflections", "-5", "x.sor"}, "eventinject: --reflections -5: is not a list of dB"},
             {{"--points", "0", "x.sor"}, "eventinject: --points 0: is not a number from 1 to 100"},
             {{"--seed", "1.5", "x.sor"}, "eventinject: --seed 1.5: is not a whole number"},
             {{"--points"}, "eventinject: --points needs a value"},
             {{"--depth", "x.sor"}, "eventinject: unknown option --depth"},
         }) {
        const Ran r = RunTool(args);
        EXPECT_EQ(r.code, plat::cli::kUsageStatus) << says;
        EXPECT_EQ(r.err.rfind(says, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Copies of same-named traces of two folders keep their folder in the name; a copy that cannot be written
// (the disk full: here a limit on the size of a file) is named and ends the run with 1, where it ends 0
// otherwise. The trace gives copies with every expected event found (reflections read with a class off).
// A copy keeps none of the original's events.
TEST(EventInject, CopiesOfSameNamedTracesKeepTheirFolderAndAFailedSaveEndsWithOne) {
    const std::string trace = CorpusFile("otdrs-example1-noyes-ofl280-fastreporter-save.sor");
    if (trace.empty()) GTEST_SKIP() << "otdrs-example1-noyes-ofl280-fastreporter-save.sor is absent from " << LUMETRA_CORPUS_DIR;
    TempFolder folder;
    const std::string walked = folder.Path("walked"), saved = folder.Path("saved"), full = folder.Path("full");
    for (const std::string& f : {walked + "/A", walked + "/B", saved, full}) std::filesystem::create_directories(f);
    std::filesystem::copy_file(trace, walked + "/A/x.sor");
    std::filesystem::copy_file(trace, walked + "/B/x.sor");
    const Ran r = RunTool({"--reflections", "-45", "--steps", "0.5", "--save", saved.c_str(), walked.c_str()});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(saved)) names.push_back(e.path().filename().string());
    ASSERT_FALSE(names.empty()) << r.out;
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(n.rfind("A_x-", 0) == 0 || n.rfind("B_x-", 0) == 0);
        EXPECT_TRUE(std::filesystem::exists(saved + "/" + (n[0] == 'A' ? "B" : "A") + n.substr(1)));
        // written without the original's events, which no longer fit the copy's points
        TSorData copy;
        ASSERT_EQ(copy.LoadFromFile((saved + "/" + n).c_str()), 0);
        EXPECT_EQ(copy.keyEvents->events.count, 0);
        EXPECT_EQ(copy.keyEvents->EEL, 0);
    }

    const pid_t pid = fork();
    if (pid == 0) {
        // A copy is far larger than the limit; what is said about it is not.
        const rlimit limit{16384, 16384};
        std::signal(SIGXFSZ, SIG_IGN);
        FILE* out = std::fopen("/dev/null", "w");
        FILE* err = std::fopen(folder.Path("err.txt").c_str(), "w");
        if (!out || !err || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
        const char* args[] = {"eventinject", "--reflections", "-45", "--steps", "0.5", "--save", full.c_str(), walked.c_str()};
        const int code = eventinject::EventInjectMain(8, args, out, err);
        std::fclose(err);
        _exit(code);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const auto errBytes = tracetest::ReadFileBytes(folder.Path("err.txt"));
    const std::string err(errBytes.begin(), errBytes.end());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << err;
    EXPECT_NE(err.find(full + "/A_x-"), std::string::npos) << err;
    // with the system's reason
    EXPECT_NE(err.find(": not saved: cannot write the file: File too large\n"), std::string::npos) << err;
    EXPECT_NE(err.find("eventinject: " + std::to_string(names.size()) + " copies not saved"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_empty(full)) << "nothing half written is left";
}

} // namespace

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAIRS_TEST_SLOW 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
#define PAIRS_TEST_SLOW 1
#endif
#ifdef PAIRS_TEST_SLOW
constexpr bool kPairsSlowBuild = true;
#else
constexpr bool kPairsSlowBuild = false;
#endif

} // namespace

// A gain of 1 dB and a loss of 0.3 dB 2, 3 and 4 pulses after it, put into the corpus's clean stretches at
// places drawn from a seed drawn at random (shuf, once): where the trace between them holds fibre, or the two
// steps' transitions leave half a pulse of it between them, both are events of their own with their sizes.
// The rate is statistical (a share of the places lie on a trace too noisy, or whose steps spread over so much
// more than a pulse that no level is left between them): 68 % at 2 pulses, 72 % at 3 and 76 % at 4 are found
// today over the whole corpus (69 %, 77 % and 77 % over the third of it, one place a file, that a sanitized or
// unoptimised build runs), and each holds at least 55 %, 62 % and 64 %; the rates are printed.
TEST(EventInject, AGainThenALossAFewPulsesLaterAreTwoEventsWithTheirSizes) {
    const std::vector<score::fs::path> all = score::SorFiles(LUMETRA_CORPUS_DIR);
    if (all.empty()) GTEST_SKIP() << "no corpus under " << LUMETRA_CORPUS_DIR;
    constexpr const char* kDrawn = "1170262433";
    std::vector<std::string> files;
    for (size_t i = 0; i < all.size(); ++i)
        if (!kPairsSlowBuild || i % 3 == 0) files.push_back(all[i].string());
    std::vector<const char*> args = {"--pairs", "2,3,4", "--seed", kDrawn};
    if (kPairsSlowBuild) args.insert(args.end(), {"--points", "1"});
    for (const std::string& f : files) args.push_back(f.c_str());
    const Ran r = RunTool(args);
    EXPECT_EQ(r.err, "");
    std::string rates;
    for (const auto& [pulses, least] : {std::pair{2, 0.55}, std::pair{3, 0.62}, std::pair{4, 0.64}}) {
        const std::string kind = "pair -1.0/+0.3 dB " + std::to_string(pulses) + " pulses";
        const size_t at = r.out.find("\n" + kind);
        ASSERT_NE(at, std::string::npos) << r.out;
        int injected = 0, expected = 0, found = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str() + at + 1 + kind.size(), "%d %d %d", &injected, &expected, &found), 3)
            << r.out;
        ASSERT_GT(expected, 0) << r.out;
        rates += " " + std::to_string(pulses) + " pulses " + std::to_string(found) + "/" + std::to_string(expected);
        EXPECT_GE(found, least * expected) << kind << "\n" << r.out;
    }
    std::printf("gain-then-loss pairs found at seed %s%s:%s\n", kDrawn,
                kPairsSlowBuild ? " (a third of the corpus, one place a file)" : "", rates.c_str());
}
