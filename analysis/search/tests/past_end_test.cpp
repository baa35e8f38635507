// What the end decision reads past an end on its own, on generated links judged by their truth.
#include "analysis/search/pastend.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/link.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace sim::fibre;

namespace past_end_test {

// A 30 km link, its end reflective or not, read past its true end, past an end put 10 km early, and past an
// end within the data's last stretches. At the true end: the floor, with no fibre's line clear of it. At the
// early end: the fibre's line from where it is first looked for, falling at the fibre's attenuation, clear of
// the floor up to the true end (within two pulses and two blocks). Near the data's end: nothing read. The floor
// alone reads the same whether asked first or from a kept reading.
TEST(PastTheEnd, ReadsTheFibreAfterAnEarlyEndAndOnlyTheFloorAfterTheTrueOne) {
    struct Case {
        int32_t pulseNs;
        double rasterM;
        std::optional<double> endReflectanceDb;
    } const cases[] = {{1000, 2.0, -40.0}, {1000, 2.0, std::nullopt}, {3000, 8.0, -30.0}, {10000, 20.0, std::nullopt}};
    const double L = 30.0, early = 10.0;
    for (const Case& c : cases) {
        for (uint64_t seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(testing::Message() << c.pulseNs << " ns, " << c.rasterM << " m, "
                                            << (c.endReflectanceDb ? "reflective" : "plain") << " end, seed " << seed);
            Acquisition a;
            a.segments = {PulseSegment{c.pulseNs, c.rasterM, static_cast<int32_t>(1.6 * L * 1000 / c.rasterM)}};
            a.noiseFilterPulses = 0.05;
            const FibreTrace ft = Generate(LinkBuilder().Fibre(L).End(c.endReflectanceDb), a, seed);
            const auto t = MakeSorData(ft);
            const double attenuation = StandardSingleMode().attenuationDbPerKm[static_cast<size_t>(a.wavelength)];
            const double pulseKm = 5.0 * c.pulseNs * ft.KmPerTime();

            search_detail::LevelPowers memory(t.get());
            search_detail::PastTheEnd beyond(t.get(), memory);
            const search_detail::FloorBeyond floorFirst = beyond.FloorAt(ft.fibreEndKm);

            const search_detail::Beyond atTheEnd = beyond.At(ft.fibreEndKm);
            ASSERT_TRUE(atTheEnd.read);
            EXPECT_FALSE(atTheEnd.line) << "a line from " << atTheEnd.lineFromKm << " to " << atTheEnd.lineToKm << " km";
            EXPECT_TRUE(floorFirst.read);
            EXPECT_EQ(floorFirst.power, atTheEnd.floor.power);
            EXPECT_EQ(floorFirst.clear, atTheEnd.floor.clear);
            EXPECT_EQ(beyond.FloorAt(ft.fibreEndKm).clear, atTheEnd.floor.clear);
            EXPECT_GT(atTheEnd.floor.clear, atTheEnd.floor.power);

            const search_detail::Beyond atEarly = beyond.At(ft.fibreEndKm - early);
            ASSERT_TRUE(atEarly.read);
            ASSERT_TRUE(atEarly.line);
            EXPECT_LE(atEarly.lineFromKm, atEarly.lookFromKm + atEarly.blockKm);
            EXPECT_NEAR(atEarly.lineFall, attenuation, std::max(atEarly.lineUnsure, 0.02));
            EXPECT_NEAR(atEarly.lineToKm, ft.fibreEndKm, 2 * pulseKm + 2 * atEarly.blockKm);

            const double lastKm = t->fxdParams->TimeToKm(t->fxdParams->PointToTime(static_cast<int32_t>(t->dataPts->values.size()) - 1));
            EXPECT_FALSE(beyond.At(lastKm - 20 * c.rasterM * 1e-3).read);
            EXPECT_FALSE(beyond.FloorAt(lastKm - 20 * c.rasterM * 1e-3).read);
        }
    }
}

} // namespace past_end_test
