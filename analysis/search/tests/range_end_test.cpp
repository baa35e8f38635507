// A fibre that runs on past the range: the events before the range's end are found and measured as on
// a trace that holds the whole fibre, at both wavelengths and over the pulse widths, with the
// instrument's floor stored and without it (the points at the data's end are fibre, not floor).
#include "analysis/search/analyse.h"
#include "analysis/search/search.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace sim::fibre;

namespace {

TEST(RangeEnd, ASpliceBeforeTheRangeEndIsFoundAndTheSectionBeforeItMeasuredOnItsOwn) {
    struct Pulse {
        int32_t ns;
        double rasterM;
    };
    const double rangeKm = 5.0, spliceKm = 4.0, spliceDb = 0.30;
    const Link link = LinkBuilder().Fibre(1.0).Connector(0.5, -45.0).Fibre(spliceKm - 1.0).Splice(spliceDb)
                          .Fibre(6.0).End(-14.0);
    for (const Wavelength wl : {Wavelength::Nm1310, Wavelength::Nm1550}) {
        const double attenuation = StandardSingleMode().attenuationDbPerKm[static_cast<size_t>(wl)];
        for (const Pulse p : {Pulse{30, 0.5}, Pulse{100, 2.0}, Pulse{1000, 8.0}}) {
            for (const bool figures : {true, false}) {
                for (uint64_t seed = 1; seed <= 3; ++seed) {
                    SCOPED_TRACE(testing::Message() << WavelengthNm(wl) << " nm, " << p.ns << " ns, seed " << seed
                                                    << (figures ? "" : ", no stored floor"));
                    Acquisition acq;
                    acq.wavelength = wl;
                    acq.segments = {PulseSegment{p.ns, p.rasterM, static_cast<int32_t>(rangeKm * 1000 / p.rasterM)}};
                    acq.averages = 16384;
                    const FibreTrace ft = Generate(link, acq, seed);
                    SorOptions o;
                    o.noiseFigures = figures;
                    auto sor = MakeSorData(ft, o);
                    ASSERT_TRUE(AnalyseOnItsOwnThresholds(*sor, false));
                    const TSorBlockKeyEvents& ke = *sor->keyEvents;
                    const double pulseKm = std::max(0.02, p.ns * 1e-4 * ft.KmPerTime() * 1.5);
                    bool found = false;
                    for (int i = 0; i < ke.events.count; ++i) {
                        const TSorBlockKeyEvents1E* e = ke.events.items[i];
                        const double km = sor->LocationKm(sor->EventTimeToTraceTime(e->EPT));
                        if (std::fabs(km - spliceKm) > pulseKm) continue;
                        found = true;
                        EXPECT_NEAR(e->EL * 0.001, spliceDb, 0.05);
                        EXPECT_NEAR(e->ACI * 0.001, attenuation, 0.02);
                    }
                    EXPECT_TRUE(found) << "no event at the splice";
                }
            }
        }
    }
}

} // namespace
