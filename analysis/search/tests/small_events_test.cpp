// Small events that instruments store: splices of 0.1 to 0.25 dB a few hundred metres after another
// event, and weak reflections with small losses in the last third of long links where the noise grows.
// Links generated at the noise of real long-haul traces, analysed as the analysis module does (the
// thresholds most instruments store: 0.02 dB loss, -65.5 dB reflectance, 5 dB end); the figures printed:
// events of 0.1 dB or more found, and events reported where the link has none.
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
#include <cstdio>
#include <string>
#include <vector>

using namespace sim::fibre;

namespace {

struct SmallCase {
    const char* name;
    int32_t pulseNs;
    double resolutionM;
    double km;
    double tailNoiseSnrDb; // backscatter above the noise rms at the fibre end (5 log10 scale)
    Link link;
};

// Splices of 0.10 to 0.25 dB 250 to 400 m after a connector or a splice, or before a connector, along the
// whole link.
Link CloseSplices(double L) {
    return LinkBuilder()
        .Fibre(L * 0.2)
        .Connector(0.4, -45.0)
        .Fibre(0.30)
        .Splice(0.10)
        .Fibre(L * 0.25)
        .Splice(0.30)
        .Fibre(0.25)
        .Splice(0.15)
        .Fibre(L * 0.2)
        .Splice(0.20)
        .Fibre(0.40)
        .Splice(0.25)
        .Fibre(L * 0.15)
        .Splice(0.12)
        .Fibre(0.35)
        .Connector(0.3, -50.0)
        .Fibre(L * 0.2 - 1.3)
        .End(-14.0);
}

// Weak reflections (-58 to -63 dB) with losses under 0.2 dB and small splices in the last third.
Link WeakTail(double L) {
    return LinkBuilder()
        .Fibre(L * 0.68)
        .MechanicalSplice(0.12, -60.0)
        .Fibre(L * 0.06)
        .Splice(0.15)
        .Fibre(L * 0.06)
        .Connector(0.18, -58.0)
        .Fibre(L * 0.06)
        .Splice(0.10)
        .Fibre(L * 0.06)
        .MechanicalSplice(0.10, -63.0)
        .Fibre(L * 0.08)
        .End(-14.0);
}

std::vector<SmallCase> Cases() {
    return {
        {"close splices 100 ns 10 km", 100, 2.0, 10.0, 18.0, CloseSplices(10.0)},
        {"close splices 300 ns 20 km", 300, 4.0, 20.0, 15.0, CloseSplices(20.0)},
        {"close splices 1 us 30 km", 1000, 8.0, 30.0, 12.0, CloseSplices(30.0)},
        {"weak tail 1 us 40 km", 1000, 4.0, 40.0, 9.0, WeakTail(40.0)},
        {"weak tail 3 us 60 km", 3000, 8.0, 60.0, 9.0, WeakTail(60.0)},
        {"weak tail 3 us 80 km", 3000, 8.0, 80.0, 8.0, WeakTail(80.0)},
    };
}

struct Figures {
    int events = 0, found = 0, invented = 0, ends = 0, endsFound = 0;
};

Figures AnalyseCase(const SmallCase& c, uint64_t seed) {
    Acquisition a;
    a.wavelength = Wavelength::Nm1550;
    a.segments = {PulseSegment{c.pulseNs, c.resolutionM, static_cast<int32_t>(c.km * 1.15 * 1000 / c.resolutionM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    // The noise that leaves the backscatter at the fibre end the stated margin above the noise rms.
    const Link& link = c.link;
    double endLevel = a.startLevelDb;
    for (const Section& s : link.sections)
        endLevel -= s.lengthKm * s.fibre.attenuationDbPerKm[static_cast<size_t>(a.wavelength)];
    for (const Joint& j : link.joints) endLevel -= j.lossDb[static_cast<size_t>(a.wavelength)];
    a.singleShotNoiseDb = endLevel - c.tailNoiseSnrDb + 2.5 * std::log10(static_cast<double>(a.averages));

    const FibreTrace ft = Generate(link, a, seed);
    auto sor = MakeSorData(ft);
    sor->fxdParams->LT = 20;
    sor->fxdParams->RT = 65535;
    sor->fxdParams->ET = 5000;
    TAnalysisSession s;
    AnalyseRequest(s, sor.get(), nullptr);

    const TSorBlockKeyEvents& ke = *sor->keyEvents;
    const double kmPerTime = ft.KmPerTime();
    const double tol = std::max(5.0 * c.pulseNs * kmPerTime, 0.040); // as the corpus score: a pulse length
    std::vector<double> ours;
    for (int i = 0; i < ke.events.count; ++i) ours.push_back(ke.events.items[i]->EPT * kmPerTime);
    auto near = [&](double km, const std::vector<double>& at) {
        return std::any_of(at.begin(), at.end(), [&](double o) { return std::fabs(o - km) <= tol; });
    };
    Figures f;
    std::vector<double> truth{0.0};
    std::printf("== %s (tolerance %.3f km)\n", c.name, tol);
    for (const TruthEvent& te : ft.events) {
        truth.push_back(te.km);
        if (te.kind == EventKind::Launch || te.kind == EventKind::Ghost) continue;
        if (te.kind == EventKind::FibreEnd) {
            ++f.ends;
            const bool hit = !ours.empty() && std::fabs(ours.back() - te.km) <= tol;
            f.endsFound += hit;
            std::printf("  end %8.4f km -> %s %.4f km\n", te.km, hit ? "found" : "MISSED, last event at",
                        ours.empty() ? 0.0 : ours.back());
            continue;
        }
        if (std::fabs(te.lossDb) < 0.1 - 1e-9) continue;
        const bool hit = near(te.km, ours);
        ++f.events;
        f.found += hit;
        const int32_t pt = static_cast<int32_t>(ft.TimeToPoint(te.time));
        const double snr = ft.segments[0].cleanLevels[static_cast<size_t>(std::max(pt - 2, 0))] - ft.noiseRmsDb;
        std::printf("  %-17s %8.4f km loss %5.2f refl %6.1f snr %5.1f -> %s\n", EventKindName(te.kind), te.km,
                    te.lossDb, te.reflectanceDb.value_or(0.0), snr, hit ? "found" : "MISSED");
    }
    for (int i = 0; i < ke.events.count; ++i)
        if (!near(ours[static_cast<size_t>(i)], truth)) {
            ++f.invented;
            std::printf("  invented at %.4f km EL %.3f %s\n", ours[static_cast<size_t>(i)], ke.events.items[i]->EL * 0.001,
                        ke.events.items[i]->EC.text);
        }
    return f;
}

TEST(SmallEvents, MostFoundOnGeneratedLinksAndNoneInvented) {
    Figures all;
    uint64_t seed = 7100;
    for (const SmallCase& c : Cases()) {
        for (int k = 0; k < 3; ++k) {
            const Figures f = AnalyseCase(c, ++seed);
            all.events += f.events;
            all.found += f.found;
            all.invented += f.invented;
            all.ends += f.ends;
            all.endsFound += f.endsFound;
        }
    }
    std::printf("small events of 0.1 dB or more found: %d/%d (%.1f %%), ends %d/%d, invented %d\n", all.found,
                all.events, all.events ? 100.0 * all.found / all.events : 0.0, all.endsFound, all.ends,
                all.invented);
    EXPECT_GE(all.found * 100, all.events * 95);
    EXPECT_EQ(all.endsFound, all.ends);
    // Nothing reported where these links have no event.
    EXPECT_EQ(all.invented, 0);
}

} // namespace
