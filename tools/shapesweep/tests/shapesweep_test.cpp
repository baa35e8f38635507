// The tool run as a developer runs it: a tiny sweep ends with its summary and an exit status that says
// whether every variant passed.
#include "tools/shapesweep/shapesweep.h"

#include "common/trace/tests/trace_test_util.h"
#include "platform/core/cli.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct SweepRun {
    int code = -1;
    std::string out, err;
};

SweepRun Sweep(std::vector<const char*> args) {
    args.insert(args.begin(), "shapesweep");
    SweepRun r;
    r.out = tracetest::Capture([&](FILE* out) {
        r.err = tracetest::Capture([&](FILE* err) {
            r.code = ShapeSweepMain(static_cast<int>(args.size()), args.data(), out, err);
        });
    });
    return r;
}

// A passing sweep prints no variant, and per shape and in all the figures by the truth and by the old rule.
TEST(ShapeSweep, ATinySweepThatPassesSaysSoPerShapeAndEndsWithZero) {
    const SweepRun r = Sweep({"--shapes", "launch,small", "--pulses", "100", "--rasters", "1", "--seeds", "1"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("launch cable 1/1 pass (old rule 1/1); ends right 1/1; events of 1: 0 missed, ", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("\nsmall events 1/1 pass (old rule 1/1); ends right 1/1; events of 6: 0 missed, "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nall 2/2 pass (old rule 2/2); ends right 2/2; events of 7: 0 missed, "), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

// A variant outside what its shape is made for (a launch cable forty 10 us pulses long) fails: the line
// names it and what failed, with its event table, and the status says so.
TEST(ShapeSweep, AFailedVariantIsListedWithWhatFailedAndItsTable) {
    const SweepRun r = Sweep({"--shapes", "launch", "--pulses", "10000", "--rasters", "40", "--seeds", "1"});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.out.rfind("FAIL launch cable, 10000 ns, 40 m, seed 21: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("END OFF: the end at "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" km "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nlaunch cable 0/1 pass (old rule 0/1); ends right 0/1;"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nall 0/1 pass (old rule 0/1)"), std::string::npos) << r.out;
}

// With --every each variant's line ends with its own events against the truth's, so that two builds' sweeps
// can be set side by side variant by variant; they add up to the figures of all, passing and failing alike.
TEST(ShapeSweep, EveryVariantsLineEndsWithItsOwnEventTally) {
    const SweepRun r = Sweep(
        {"--shapes", "launch,small", "--pulses", "100,10000", "--rasters", "1,40", "--seeds", "1", "--every"});
    std::istringstream in(r.out);
    int lines = 0, fails = 0;
    int sum[4] = {0, 0, 0, 0}, all[4] = {-1, -1, -1, -1};
    for (std::string line; std::getline(in, line);) {
        int n[4] = {0, 0, 0, 0};
        if (line.rfind("all ", 0) == 0) {
            const size_t at = line.find("events of ");
            ASSERT_NE(at, std::string::npos) << line;
            ASSERT_EQ(std::sscanf(line.c_str() + at, "events of %d: %d missed, %d invented, %d gains", &all[0],
                                  &all[1], &all[2], &all[3]),
                      4)
                << line;
            continue;
        }
        const bool pass = line.rfind("PASS ", 0) == 0, fail = line.rfind("FAIL ", 0) == 0;
        if (!pass && !fail && line.rfind("OLDFAIL ", 0) != 0 && line.rfind("DOUBT ", 0) != 0) continue;
        ++lines;
        fails += fail;
        const size_t at = line.rfind("; events of ");
        ASSERT_NE(at, std::string::npos) << line;
        ASSERT_EQ(std::sscanf(line.c_str() + at, "; events of %d: %d missed, %d invented, %d gains", &n[0],
                              &n[1], &n[2], &n[3]),
                  4)
            << line;
        EXPECT_EQ(line.substr(line.size() - 6), " gains") << line;
        for (int k = 0; k < 4; ++k) sum[k] += n[k];
    }
    EXPECT_EQ(lines, 8) << r.out; // two shapes, two pulses, two rasters
    EXPECT_GT(fails, 0) << r.out; // a launch cable forty 10 us pulses long fails
    for (int k = 0; k < 4; ++k) EXPECT_EQ(sum[k], all[k]) << k << "\n" << r.out;
    EXPECT_GT(all[0], 0) << r.out;
}

// A first seed of one's own, for every shape in place of each shape's own: its variants run from it on.
TEST(ShapeSweep, AFirstSeedGivenRunsEveryShapeFromIt) {
    const SweepRun r = Sweep({"--shapes", "launch,small", "--pulses", "10000", "--rasters", "40", "--seeds", "2",
                              "--first-seed", "4000000000"});
    EXPECT_NE(r.out.find("FAIL launch cable, 10000 ns, 40 m, seed 4000000000: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAIL launch cable, 10000 ns, 40 m, seed 4000000001: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("seed 21"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nsmall events "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nall "), std::string::npos) << r.out;
}

// The end rules' counter-shapes the analysis reads right today, at 1 us on every raster they take (the
// coarse raster's own 20 to 50 m): each end in place with nothing past it, and the end judge holding it. The
// others are shapesweep's report, run from the command line.
TEST(ShapeSweep, CounterShapesOfTheEndRulesReadRightTodayStaySo) {
    const SweepRun r = Sweep({"--shapes", "launchtop,1625,coarse", "--pulses", "1000", "--seeds", "2"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ncoarse raster 8/8 pass ("), std::string::npos) << r.out; // four rasters, two seeds
}

// Every shape over the pulses and rasters it is made for, two seeds each from a first seed drawn at random
// (shuf, once; no rule was written with it), in the receiver's noise and the noisy end in independent noise
// too, judged by the truth: each shape's share of variants passing at least its bound. A shape whose
// analysis reads it right is held at 90 %. Where the truth's rule (an end within half a pulse or a pulse of
// where its fall or its reflection begins) finds ends that the old rule (one or two pulses) let pass, the
// bound is what ten first seeds drawn at random (this one and nine more) gave, each run of two seeds a draw:
// the lowest draw's rate, rounded down to a tenth, with the mean and spread said beside it. None: the rate is
// printed, not held (a wide pulse on a short link, whose draws of two variants run from 0 % to 100 %).
TEST(ShapeSweep, EveryShapePassesOnSeedsDrawnAtRandom) {
    constexpr const char* kDrawn = "1429033236";
    const std::vector<std::pair<std::string, double>> bounds = {
        {"clipped floor", 0.9},
        {"fibre past the range", 0.9},
        {"small events", 0.9},
        {"ghost past a noisy end", 0.7}, // was 0.9; measured: mean 0.90, sd 0.06, lowest 0.75 of ten draws
        {"launch cable", 0.9},
        {"plain fibre with an end", 0.9},
        {"step over the end threshold", 0.9},
        {"fibre back from a floor", 0.9},            // mean 0.97, sd 0.04, lowest 0.93
        {"end reflection under the top", 0.9},
        {"launch under the top", 0.9},
        {"1625 nm link", 0.9},
        {"coarse raster", 0.8}, // was 0.9; measured: mean 0.95, sd 0.05, lowest 0.84
        {"noisy end in an echoing floor", 0.9},
        {"wide pulse on a short link", -1},          // mean 0.75, sd 0.34, lowest 0
        {"end reflection with a recovery tail", 0.9}, // was 0.7; mean 0.99, sd 0.02, lowest 0.93
        {"short pulse on a sparse raster", 0.9},      // was 0.5; mean 1.00, sd 0.00, lowest 1.00
        {"end near the noise", 0.7},                  // mean 0.91, sd 0.10, lowest 0.70
        {"bend before the end", 0.2},                 // mean 0.74, sd 0.23, lowest 0.20
        {"bends at 1625 nm", 0.7},                    // mean 0.95, sd 0.08, lowest 0.79
        {"link of a few pulses", 0.3},                // mean 0.68, sd 0.22, lowest 0.31
        {"open end with a tail at 108 km", 0.8},      // mean 0.97, sd 0.07, lowest 0.83
        {"held launch and six steps", 0.9},
    };
    std::string rates;
    for (const char* noise : {"receiver", "independent"}) {
        const bool receiver = std::string(noise) == "receiver";
        const SweepRun r = Sweep({"--seeds", "2", "--first-seed", kDrawn, "--noise", noise, "--shapes",
                                  receiver ? "clipped,range,small,ghost,launch,end,stepend,floorgap,endtop,launchtop,"
                                             "1625,coarse,noisyend,wide,tail,sparse,lowend,endbend,bend1625,short,"
                                             "opentail,steps"
                                           : "noisyend"});
        EXPECT_EQ(r.err, "");
        std::istringstream in(r.out);
        int shapes = 0;
        for (std::string line; std::getline(in, line);) {
            const size_t pass = line.find(" pass (old rule ");
            const size_t slash = line.rfind('/', pass);
            if (line.rfind("FAIL", 0) == 0 || line.rfind("OLDFAIL", 0) == 0 || line.rfind("  ", 0) == 0 ||
                line.rfind("all ", 0) == 0 || pass == std::string::npos || slash == std::string::npos)
                continue;
            const size_t space = line.rfind(' ', slash);
            const std::string name = line.substr(0, space);
            const int passed = std::stoi(line.substr(space + 1, slash - space - 1));
            const int run = std::stoi(line.substr(slash + 1, pass - slash - 1));
            ++shapes;
            rates += "\n  " + line + " (" + noise + " noise)";
            double bound = 0.9;
            bool known = false;
            for (const auto& [shape, b] : bounds)
                if (shape == name) {
                    bound = b;
                    known = true;
                }
            EXPECT_TRUE(known) << name;
            if (bound >= 0) {
                EXPECT_GE(passed, bound * run) << line << " (" << noise << " noise)\n" << r.out;
            }
        }
        EXPECT_EQ(shapes, receiver ? 22 : 1) << r.out;
    }
    std::printf("shapes on seeds from %s:%s\n", kDrawn, rates.c_str());
}

TEST(ShapeSweep, ABadValueIsNamedWithItsOption) {
    for (const auto& [args, says] : std::vector<std::pair<std::vector<const char*>, std::string>>{
             {{"--shapes", "clipped,round"}, "shapesweep: --shapes clipped,round: is not a list of"},
             {{"--pulses", "5"}, "shapesweep: --pulses 5: is not a list of ns"},
             {{"--rasters", "1,,2"}, "shapesweep: --rasters 1,,2: is not a list of m"},
             {{"--seeds", "2.5"}, "shapesweep: --seeds 2.5: is not a number"},
             {{"--seeds"}, "shapesweep: --seeds needs a value"},
             {{"--noise", "white"}, "shapesweep: --noise white: is not receiver or independent"},
             {{"--first-seed", "0"}, "shapesweep: --first-seed 0: is not a whole number from 1 to 4294967295"},
             {{"--first-seed", "4294967296"}, "shapesweep: --first-seed 4294967296: is not a whole number"},
             {{"--first-seed", "1.5"}, "shapesweep: --first-seed 1.5: is not a whole number"},
         }) {
        const SweepRun r = Sweep(args);
        EXPECT_EQ(r.code, plat::cli::kUsageStatus) << says;
        EXPECT_EQ(r.err.rfind(says, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

} // namespace

// Receiver noise: noise wandering over a few hundred metres used to read as small gains (a clipped floor,
// 1 us at 4 m seed 8, at 8 m seeds 4 and 10; 20 us at 40 m seeds 4, 8, 11 and 14, after sections of three
// pulses or across a gap of four; a plain fibre's end, 20 us at 40 m seed 57).
TEST(ShapeSweep, ReceiverNoiseInventsNoGain) {
    for (const auto& [shape, pulses, rasters, seeds] :
         std::vector<std::tuple<const char*, const char*, const char*, const char*>>{
             {"clipped", "1000", "4,8", "10"},
             {"clipped", "20000", "40", "18"},
             {"end", "20000", "40", "20"},
         }) {
        const SweepRun r = Sweep({"--shapes", shape, "--pulses", pulses, "--rasters", rasters, "--seeds", seeds});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out.find("a gain of"), std::string::npos) << r.out;
    }
}

// Where the noise moves neighbouring points together, a pulse-long dip of the backscatter near the noise
// used to end the walk along the fibre kilometres early (1 us at 2 m: seed 32 at 58.8 km). None of these ends
// is early; by the truth's rule (a pulse, 102 m, this near the noise) all four are right (seed 32 ended 104 m
// late before the start of the final fall was read on all of the fall).
TEST(ShapeSweep, ANoisyEndUnderReceiverNoiseIsNotEndedEarly) {
    const SweepRun r = Sweep({"--shapes", "ghost", "--pulses", "1000", "--rasters", "2", "--seeds", "4"});
    EXPECT_EQ(r.out.find(": -"), std::string::npos) << r.out; // no end before the truth's
    for (const char* few : {" 0/4 pass", " 1/4 pass", " 2/4 pass", " 3/4 pass"}) {
        EXPECT_EQ(r.out.find(few), std::string::npos) << r.out;
    }
}
