// A reflection with a dip just before it, closer than the pulse lets the trace tell apart (as a receiver's
// undershoot draws it), is one feature: the analysis reports one event there with the loss across both, and
// no sliver of fibre between them with a gain and an attenuation of its own. Generated over pulses of 10 ns
// to 3 us, rasters of 0.25 to 16 m and several seeds. (The corpus shows the split these guard against on
// real traces; see the figures tests.)
#include "analysis/search/analyse.h"
#include "analysis/search/search.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace sim::fibre;

namespace {

TEST(OneEventPerFeature, ADipBeforeAReflectionIsOneEventOverPulsesAndRasters) {
    struct Case {
        int32_t pulseNs;
        double resolutionM;
        double km;
    } cases[] = {{10, 0.25, 2.0}, {30, 0.5, 4.0}, {100, 1.0, 8.0}, {300, 4.0, 20.0}, {1000, 8.0, 30.0},
                 {3000, 16.0, 50.0}};
    uint64_t seed = 9100;
    for (const Case& c : cases) {
        const double at = c.km * 0.4;
        const Link link = LinkBuilder().Fibre(at).Connector(0.3, -45.0).Fibre(c.km - at).End(-14.0);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(std::to_string(c.pulseNs) + " ns, " + std::to_string(c.resolutionM) + " m, seed " +
                         std::to_string(seed + 1));
            Acquisition a;
            a.wavelength = Wavelength::Nm1550;
            a.segments = {PulseSegment{c.pulseNs, c.resolutionM,
                                       static_cast<int32_t>(c.km * 1.3 * 1000 / c.resolutionM)}};
            a.ghostOrder = 0;
            a.averages = 1024;
            // the backscatter at the fibre end some 20 dB above the noise
            a.singleShotNoiseDb = a.startLevelDb - 0.2 * c.km - 0.3 - 20.0 + 2.5 * std::log10(1024.0);
            const FibreTrace ft = Generate(link, a, ++seed);
            auto sor = MakeSorData(ft);
            sor->fxdParams->LT = 20;
            sor->fxdParams->RT = 65535;
            sor->fxdParams->ET = 5000;
            // a dip of 0.2 dB over the pulse and a half before the reflection
            const auto connector = std::find_if(ft.events.begin(), ft.events.end(),
                                                [](const TruthEvent& e) { return e.kind == EventKind::Connector; });
            ASSERT_NE(connector, ft.events.end());
            const double pulseTime = 5.0 * c.pulseNs;
            const int32_t from = static_cast<int32_t>(ft.TimeToPoint(connector->time - 1.5 * pulseTime));
            const int32_t to = static_cast<int32_t>(ft.TimeToPoint(connector->time));
            for (int32_t i = from; i < to; ++i) sor->dataPts->SetPoint(i, sor->dataPts->GetPoint(i) - 0.2);

            TAnalysisSession s;
            AnalyseRequest(s, sor.get(), nullptr);
            const TOxArray<TSorBlockKeyEvents1E>& ev = sor->keyEvents->events;
            const double kmPerTime = ft.KmPerTime();
            const double tol = std::max(2 * pulseTime * kmPerTime, 0.005);
            int there = 0;
            for (int i = 1; i < ev.count; ++i) {
                const TSorBlockKeyEvents1E& e = *ev.items[i];
                const double km = sor->EventTimeToTraceTime(e.EPT) * kmPerTime;
                if (std::fabs(km - connector->km) <= tol) {
                    ++there;
                    EXPECT_NEAR(e.EL * 0.001, 0.3, 0.2) << "at " << km << " km";
                }
                EXPECT_GE(e.ACI, 0) << "event " << i << " at " << km << " km";
                EXPECT_LT(e.ACI, 32767) << "event " << i << " at " << km << " km";
            }
            EXPECT_EQ(there, 1);
        }
    }
}

} // namespace
