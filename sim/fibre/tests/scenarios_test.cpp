#include "sim/fibre/scenarios.h"

#include <gtest/gtest.h>

using namespace sim::fibre;

// Each ready-made scenario records its whole link: launch, every event and the end, in time order,
// with the noise floor well below the backscatter at the end.
TEST(FibreScenarios, EachRecordsItsWholeLink) {
    for (const Scenario& sc : AllScenarios()) {
        SCOPED_TRACE(sc.name);
        const FibreTrace tr = sc.Generate(1);
        EXPECT_TRUE(tr.fibreEndInTrace);
        EXPECT_NEAR(tr.fibreEndKm, sc.link.LengthKm(), 1e-9);
        size_t physical = 0;
        for (size_t i = 0; i < tr.events.size(); ++i) {
            if (i > 0) {
                EXPECT_LE(tr.events[i - 1].time, tr.events[i].time);
            }
            if (tr.events[i].kind != EventKind::Ghost)
                ++physical;
        }
        EXPECT_EQ(physical, sc.link.joints.size() + 2);
        EXPECT_EQ(tr.events.front().kind, EventKind::Launch);
        const int32_t nearEnd = static_cast<int32_t>(tr.TimeToPoint(0.9 * tr.fibreEndTime));
        EXPECT_LT(tr.noiseFloorDb, tr.StoredLevel(nearEnd) - 5.0);
        EXPECT_EQ(tr.AllPoints().size(), static_cast<size_t>(tr.PointCount()));
    }
}
