// Where a new trace's markers stand: on its longest stretch of backscatter.
#include "common/trace/backscatter_markers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A trace of 1000 steps, 10 m each: a launch (rising edge, a peak and its fall over `fall` steps, or
// none), 0.35 dB/km backscatter with an optional splice at step 400, the fibre's end at `end` with noise
// beyond (the noise in dB of a few averages, reaching far down, where `wideNoise`), optionally a
// receiver's slow recovery after the launch; a little noise everywhere.
std::vector<double> LaunchAndFibre(double peakAbove, int fall, bool clipped, double splice, size_t end,
                                   bool tail = false, bool wideNoise = false) {
    std::vector<double> levels(1000);
    unsigned seed = 7;
    for (size_t i = 0; i < levels.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        const double noise = ((seed >> 16) % 1000 / 1000.0 - 0.5) * 0.01;
        double level = -0.0035 * static_cast<double>(i) + noise - (i > 400 ? splice : 0.0);
        if (i < 3)
            level = -30.0 + 10.0 * static_cast<double>(i); // the rising edge from the floor
        else if (peakAbove > 0 && i < static_cast<size_t>(3 + fall))
            level += clipped && i < 8 ? peakAbove : peakAbove * (1.0 - static_cast<double>(i - 3) / fall);
        if (i > end)
            level = wideNoise ? -8.0 + 10.0 * std::log10(((seed >> 16) % 1000 + 1) / 1000.0) // a few averages
                              : -25.0 + noise * 600; // +-3 dB of noise
        if (tail && i >= 3)
            level += 0.15 * std::exp(-static_cast<double>(i - 3) / 20.0); // a receiver's slow recovery
        levels[i] = level;
    }
    return levels;
}

// The markers of a new trace stand on one stretch of its backscatter: L past the launch's fall (and past
// any event), R half way to the stretch's end, whatever the launch looks like.
TEST(BackscatterMarkers, BothStandOnTheLongestStretchOfBackscatter) {
    struct Case {
        const char* name;
        double peakAbove;
        int fall;
        bool clipped;
        double splice;
        size_t end;
        bool endKnown;
        size_t leftFrom, leftTo, stretchEnd;
        bool tail = false;
        bool wideNoise = false;
    };
    for (const Case& c : {Case{"reflective launch", 20.0, 30, false, 0.0, 999, true, 30, 40, 999},
                          Case{"clipped flat top", 25.0, 20, true, 0.0, 999, true, 20, 30, 999},
                          Case{"no launch reflection", 0.0, 0, false, 0.0, 999, true, 3, 8, 999},
                          Case{"a splice: the longer stretch after it", 15.0, 25, false, 0.5, 999, true, 395, 410, 999},
                          Case{"the end found before the noise", 20.0, 30, false, 0.0, 600, false, 30, 40, 600},
                          Case{"a slow recovery after the launch", 0.0, 0, false, 0.0, 999, true, 40, 70, 999, true},
                          Case{"the end found before the noise of a few averages", 20.0, 30, false, 0.0, 600, false,
                               30, 40, 600, false, true}}) {
        SCOPED_TRACE(c.name);
        const std::vector<double> levels = LaunchAndFibre(c.peakAbove, c.fall, c.clipped, c.splice, c.end, c.tail, c.wideNoise);
        const TBackscatterMarkers m = MarkersOnBackscatter(levels, 5, c.endKnown);
        EXPECT_GE(m.left, c.leftFrom);
        EXPECT_LE(m.left, c.leftTo);
        EXPECT_NEAR(static_cast<double>(m.right), m.left + (c.stretchEnd - m.left) / 2.0, 10.0);
    }
    // Too few points to judge: the start and the middle.
    const TBackscatterMarkers few = MarkersOnBackscatter(std::vector<double>(9, -1.0), 2);
    EXPECT_EQ(few.left, 0u);
    EXPECT_EQ(few.right, 4u);
}

} // namespace
