// The first pass on generated traces built to show where it used to miss events the trace plainly holds.
#include "analysis/search/analyse.h"
#include "analysis/search/search.h"
#include "analysis/thresholds/thresholds.h"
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

struct Found {
    double km;
    std::string code;
};

std::vector<Found> Analyse(const Link& link, const Acquisition& a) {
    auto sor = MakeSorData(Generate(link, a, 5));
    TAnalysisSession s;
    TTH th;
    th.ReadFromTrace(*sor);
    AnalyseRequest(s, sor.get(), &th);
    std::vector<Found> out;
    const double c = sor->fxdParams->KmPerTime();
    for (int i = 0; i < sor->keyEvents->events.count; ++i) {
        const TSorBlockKeyEvents1E& e = *sor->keyEvents->events.items[i];
        out.push_back({e.EPT * c, std::string(e.EC.text, 2)});
    }
    return out;
}

} // namespace

// A trace stored on a scale whose bottom lies just under the backscatter at the end of the range: the
// noise floor is estimated at the backscatter there, and mode 7 finds no fibre end after the connector.
// The fibre goes on to the end of the data, where the analysis must end it; the connector is no fibre end.
TEST(FirstPass, AFibreGoingOnPastItsLastReflectionIsOutOfRangeAtTheDataEnd) {
    Acquisition a;
    a.wavelength = Wavelength::Nm1550;
    a.segments = {PulseSegment{30, 0.64, 7800}}; // 5 km
    a.averages = 4096;
    a.startLevelDb = -62.0;
    a.singleShotNoiseDb = -100.0;
    const double dataEndKm = 7800 * 0.64e-3;
    struct Case {
        double fibreAfterKm;
        double endKm; // the last event
    };
    // a fibre that ends inside the data still ends there
    for (const Case& c : {Case{10.0, dataEndKm}, Case{2.0, 3.0}}) {
        const auto ev =
            Analyse(LinkBuilder().Fibre(1.0).Connector(0.2, -50.0).Fibre(c.fibreAfterKm).End(-14.0), a);
        // the launch, the connector, the end (the fibre's or the data's)
        ASSERT_EQ(ev.size(), 3u) << c.fibreAfterKm;
        EXPECT_NEAR(ev[1].km, 1.0, 0.01);
        EXPECT_EQ(ev[1].code[1], 'F');
        EXPECT_NEAR(ev[2].km, c.endKm, 0.02) << c.fibreAfterKm;
    }
}

// Three splices a few pulse lengths apart, the middle one the smallest: the detector's next call after
// the first starts with the other two in its first windows. It returns the first of them, not the larger
// one after it, which would make the walk go on behind both.
TEST(FirstPass, ASmallSpliceBetweenTwoLargerOnesIsNotSteppedOver) {
    struct Case {
        double noiseDb; // single-shot noise
        double gapKm;   // from the middle splice to the last
    };
    for (const Case& c : {Case{-10.0, 0.065}, Case{-30.0, 0.04}}) {
        Acquisition a;
        a.wavelength = Wavelength::Nm1550;
        a.segments = {PulseSegment{30, 0.64, 4000}};
        a.averages = 16384;
        a.singleShotNoiseDb = c.noiseDb;
        const auto ev = Analyse(LinkBuilder()
                                    .Fibre(1.0)
                                    .Splice(0.8)
                                    .Fibre(0.09)
                                    .Splice(0.3)
                                    .Fibre(c.gapKm)
                                    .Splice(0.6)
                                    .Fibre(1.0)
                                    .End(-14.0),
                                a);
        for (double km : {1.0, 1.09, 1.09 + c.gapKm})
            EXPECT_TRUE(std::any_of(ev.begin(), ev.end(),
                                    [&](const Found& f) { return std::fabs(f.km - km) < 0.01; }))
                << km << " with the last splice " << c.gapKm << " km after the middle one";
        EXPECT_EQ(ev.size(), 5u) << c.gapKm; // nothing else
    }
}

// After a splice the detector's next call starts with the backscatter still a splice higher before it,
// and its start test looks for the fall of an echo there. A drop found after the backscatter has settled
// (the next splice, a hundred metres on) is no such fall: it must not be taken for the end of the start
// and walked past.
TEST(FirstPass, ASpliceAfterTheBackscatterSettledIsNoFallAtTheStart) {
    for (double gapKm : {0.111, 0.08}) {
        Acquisition a;
        a.wavelength = Wavelength::Nm1550;
        a.segments = {PulseSegment{50, 0.255, 12000}};
        a.averages = 16384;
        a.singleShotNoiseDb = -10.0;
        const auto ev = Analyse(LinkBuilder()
                                    .Fibre(1.864)
                                    .Splice(1.35)
                                    .Fibre(0.15)
                                    .Splice(0.44)
                                    .Fibre(gapKm)
                                    .Splice(0.59)
                                    .Fibre(0.5)
                                    .End(-14.0),
                                a);
        for (double km : {1.864, 2.014, 2.014 + gapKm})
            EXPECT_TRUE(std::any_of(ev.begin(), ev.end(),
                                    [&](const Found& f) { return std::fabs(f.km - km) < 0.01; }))
                << km << " with the last splice " << gapKm << " km after the middle one";
        EXPECT_EQ(ev.size(), 5u) << gapKm; // nothing else
    }
}
