// The generator's ready-made links as `fibregen` writes them, analysed: a short patch cord and two
// reflections a few metres apart, within the first one's dead zone.
#include "analysis/search/analyse.h"
#include "common/sor/sorevents.h"
#include "common/trace/sordata.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace sim::fibre;

namespace {

std::unique_ptr<TSorData> Analysed(const Scenario& sc, uint64_t seed) {
    auto sor = MakeSorData(sc.Generate(seed));
    EXPECT_TRUE(AnalyseOnItsOwnThresholds(*sor, false));
    return sor;
}

double Km(const TSorData& t, const TSorBlockKeyEvents1E& e) { return t.LocationKm(t.EventTimeToTraceTime(e.EPT)); }

// 30 m of fibre whose launch's region, as the first pass's detector marks it, reaches the end reflection,
// and whose end reflection saturates the receiver for metres. The fibre once read as a line of no length,
// its start level the noise's (a launch reflectance of +8 dB), and its end where the receiver's recovery
// after the end reflection meets the noise (50 m), that recovery taken for fibre. The launch reads the
// -45 dB it was given, and the fibre ends at 30 m with its own loss.
TEST(Scenarios, APatchCordEndsAtItsEndWithTheLaunchReflectanceItWasGiven) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        auto t = Analysed(PatchCordScenario(), seed);
        const TOxArray<TSorBlockKeyEvents1E>& ev = t->keyEvents->events;
        ASSERT_EQ(ev.count, 2);
        EXPECT_NEAR(ev.items[0]->ER * 0.001, -45.0, 1.0);
        EXPECT_NEAR(Km(*t, *ev.items[1]), 0.030, 0.002);
        EXPECT_EQ(ev.items[1]->EC.text[1], 'E');
        EXPECT_GT(ev.items[1]->ACI, 0);
        EXPECT_NEAR(t->keyEvents->EEL * 0.001, 0.030 * 0.35, 0.05);
    }
}

// A -35 dB connector saturates the receiver for a few metres, and a splice and a second connector 4 and
// 8 m after it lie in its dead zone: the trace never gets back to its backscatter between the two
// reflections. Their joint 0.8 dB is read against the fibre on either side of the pair, not against the
// first one's tail (a gain of 1.7 dB at the first, 2.5 dB at the second); the table's losses add up to the
// end-to-end loss.
TEST(Scenarios, TwoReflectionsInOneDeadZoneReadTheirJointLossWithNoGain) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        auto t = Analysed(DeadZoneScenario(), seed);
        const TOxArray<TSorBlockKeyEvents1E>& ev = t->keyEvents->events;
        double pair = 0, cumulative = 0;
        int near = 0;
        for (int i = 1; i < ev.count; ++i) {
            const TSorBlockKeyEvents1E& e = *ev.items[i];
            const double km = Km(*t, e);
            cumulative += (km - Km(*t, *ev.items[i - 1])) * e.ACI * 0.001;
            if (i + 1 < ev.count) cumulative += e.EL * 0.001;
            EXPECT_GT(e.EL, -500) << "event at " << km << " km";
            if (std::fabs(km - 1.004) < 0.01) {
                ++near;
                pair += e.EL * 0.001;
            }
        }
        EXPECT_EQ(near, 2);
        EXPECT_NEAR(pair, 0.8, 0.1);
        EXPECT_NEAR(cumulative, t->keyEvents->EEL * 0.001, 0.1);
    }
}

} // namespace
