// The far end of a long trace whose backscatter sinks into the noise before it ends in a strong
// reflection: the fibre ends at that reflection, no event the noise alone makes is reported, and the
// end-to-end loss agrees with the events and the fibre.
#include "analysis/search/analyse.h"
#include "analysis/search/search.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sim::fibre;

namespace {

TEST(FarEnd, ANoisyFarEndEndsAtItsReflectionWithNoEventInTheNoise) {
    struct Case {
        double rasterM;
        bool firstPass;
        double singleShotNoiseDb; // 0: the scenario's; higher: the backscatter sinks into the floor sooner
    };
    // The end-to-end loss is held to the events only on the scenario's noise with the first pass: the main
    // sequence alone reads its end level on a few points, off by up to 0.3 dB in this noise, and where the
    // backscatter has sunk into the floor the floor lifts the end level the trace shows.
    for (const Case c : {Case{10.0, true, 0}, Case{20.0, true, 0}, Case{10.0, false, 0}, Case{20.0, false, 0},
                         Case{10.0, true, -15.0}, Case{20.0, true, -15.0}, Case{10.0, false, -15.0},
                         Case{20.0, false, -15.0}}) {
        const double rasterM = c.rasterM;
        Scenario sc = NoisyFarEndScenario();
        if (c.singleShotNoiseDb != 0) sc.acquisition.singleShotNoiseDb = c.singleShotNoiseDb;
        PulseSegment& seg = sc.acquisition.segments[0];
        seg.pointCount = static_cast<int32_t>(seg.pointCount * seg.resolutionM / rasterM);
        seg.resolutionM = rasterM;
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << rasterM << " m raster, seed " << seed << ", noise "
                                            << sc.acquisition.singleShotNoiseDb
                                            << (c.firstPass ? "" : ", main sequence alone"));
            const FibreTrace ft = sc.Generate(seed);
            auto sor = MakeSorData(ft);
            TAnalysisSession s;
            TTH th;
            th.SetDefaults();
            th.ReadFromTrace(*sor);
            th.SkipFirstPass = c.firstPass ? 0 : 1;
            AnalyseRequest(s, sor.get(), &th);
            const TSorBlockKeyEvents& ke = *sor->keyEvents;
            const int n = ke.events.count;
            ASSERT_GE(n, 2);
            const double pulseKm = 5.0 * sc.acquisition.segments[0].pulseWidthNs * ft.KmPerTime();
            const double threshold = sor->fxdParams->LT * 0.001;
            double cumulative = 0, previousKm = 0;
            for (int i = 0; i < n; ++i) {
                const TSorBlockKeyEvents1E* e = ke.events.items[i];
                const double km = sor->LocationKm(sor->EventTimeToTraceTime(e->EPT));
                if (i > 0) cumulative += (km - previousKm) * e->ACI * 0.001;
                if (i == n - 1) {
                    EXPECT_NEAR(km, ft.fibreEndKm, pulseKm);
                } else {
                    cumulative += e->EL * 0.001;
                    // the link is plain fibre: any event before the end is the noise's
                    if (i > 0 && std::fabs(e->EL * 0.001) >= threshold)
                        ADD_FAILURE() << "an event of " << e->EL * 0.001 << " dB at " << km << " km";
                }
                previousKm = km;
            }
            if (c.firstPass && c.singleShotNoiseDb == 0) {
                EXPECT_NEAR(ke.EEL * 0.001, cumulative, 0.2);
            }
        }
    }
}

} // namespace
