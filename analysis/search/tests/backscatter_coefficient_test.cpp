// Traces whose file stores no backscatter coefficient (BC 0): the reflectances are read with the typical
// coefficient for the wavelength, so a connector reads near its real reflectance instead of some 80 dB too
// strong, and the file's BC field stays as it was.
#include "analysis/search/analyse.h"
#include "analysis/search/tests/corpus_report.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace sim::fibre;

namespace {

// Reflectance the analysis stores for the event nearest `km` (within a pulse or 40 m); NaN when none.
double ReflectanceNear(const TSorData& t, const FibreTrace& ft, double km, int32_t pulseNs) {
    const double tol = std::max(5.0 * pulseNs * ft.KmPerTime(), 0.040);
    const TSorBlockKeyEvents& ke = *t.keyEvents;
    for (int i = 0; i < ke.events.count; ++i)
        if (std::fabs(ke.events.items[i]->EPT * ft.KmPerTime() - km) <= tol) return ke.events.items[i]->ER * 0.001;
    return std::nan("");
}

// A connector of -40 to -60 dB over pulses and rasters at each wavelength: the trace with its coefficient
// cleared reads what the same trace with the typical coefficient stored reads, and (where the peak does not
// reach the top of the scale, so its height says nothing) within 1 dB of the truth.
TEST(BackscatterCoefficient, AConnectorOnATraceThatStoresNoCoefficientReadsItsReflectance) {
    struct Raster {
        int32_t pulseNs;
        double resolutionM;
    };
    const std::vector<Raster> rasters = {{10, 0.25}, {30, 0.5}, {100, 1.0}, {300, 2.0}, {1000, 4.0}, {3000, 8.0}};
    uint64_t seed = 9300;
    int checked = 0;
    for (const Wavelength w : {Wavelength::Nm1310, Wavelength::Nm1550, Wavelength::Nm1625})
        for (const Raster& r : rasters)
            for (const double reflectanceDb : {-40.0, -45.0, -50.0, -55.0, -60.0}) {
                ++seed;
                SCOPED_TRACE(testing::Message() << WavelengthNm(w) << " nm " << r.pulseNs << " ns " << r.resolutionM
                                                << " m " << reflectanceDb << " dB seed " << seed);
                const Link link = LinkBuilder().Fibre(3.0).Connector(0.3, reflectanceDb).Fibre(5.0).End(-14.0);
                Acquisition a;
                a.wavelength = w;
                a.segments = {PulseSegment{r.pulseNs, r.resolutionM, static_cast<int32_t>(9500 / r.resolutionM)}};
                a.ghostOrder = 0;
                const FibreTrace ft = Generate(link, a, seed);
                auto stored = MakeSorData(ft);
                auto cleared = MakeSorData(ft);
                cleared->fxdParams->BC = 0;
                TAnalysisSession s1, s2;
                ASSERT_EQ(AnalyseRequest(s1, stored.get(), nullptr), 1);
                ASSERT_EQ(AnalyseRequest(s2, cleared.get(), nullptr), 1);
                const double got = ReflectanceNear(*cleared, ft, 3.0, r.pulseNs);
                EXPECT_EQ(got, ReflectanceNear(*stored, ft, 3.0, r.pulseNs));
                EXPECT_EQ(cleared->fxdParams->BC, 0);
                const auto connector = std::find_if(ft.events.begin(), ft.events.end(), [](const TruthEvent& e) {
                    return e.kind == EventKind::Connector;
                });
                ASSERT_NE(connector, ft.events.end());
                if (connector->saturated) continue;
                ++checked;
                EXPECT_NEAR(got, reflectanceDb, 1.0);
            }
    EXPECT_GE(checked, 60);
}

// A real trace whose instrument stores no coefficient: every reflectance the instrument stores is matched
// by a negative one of ours a few dB from it.
TEST(BackscatterCoefficient, ARealTraceThatStoresNoCoefficientReadsReflectancesNearTheInstruments) {
    corpus_report::fs::path path;
    for (const auto& p : corpus_report::CorpusFiles(LUMETRA_CORPUS_DIR))
        if (p.filename() == "Otdr_v2-11.sor") path = p;
    if (path.empty()) GTEST_SKIP() << "Otdr_v2-11.sor is absent";
    TSorData t;
    ASSERT_EQ(t.LoadFromFile(path.string().c_str()), 0);
    ASSERT_EQ(t.fxdParams->BC, 0);
    struct Stored {
        double km, reflectanceDb;
    };
    std::vector<Stored> stored;
    for (int i = 0; i < t.keyEvents->events.count; ++i) {
        const TSorBlockKeyEvents1E& e = *t.keyEvents->events.items[i];
        if (e.ER != 0) stored.push_back({t.LocationKm(t.EventTimeToTraceTime(e.EPT)), e.ER * 0.001});
    }
    ASSERT_GE(stored.size(), 5u);
    TAnalysisSession s;
    ASSERT_EQ(AnalyseRequest(s, &t, nullptr), 1);
    EXPECT_EQ(t.fxdParams->BC, 0);
    for (const Stored& st : stored) {
        SCOPED_TRACE(testing::Message() << st.km << " km, instrument " << st.reflectanceDb << " dB");
        double ours = std::nan("");
        for (int i = 0; i < t.keyEvents->events.count; ++i) {
            const TSorBlockKeyEvents1E& e = *t.keyEvents->events.items[i];
            if (std::fabs(t.LocationKm(t.EventTimeToTraceTime(e.EPT)) - st.km) <= 0.05) ours = e.ER * 0.001;
        }
        EXPECT_LT(ours, 0.0);
        EXPECT_NEAR(ours, st.reflectanceDb, 5.0);
    }
}

} // namespace
