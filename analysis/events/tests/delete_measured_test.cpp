// Deleting an event measures the fibre before the event that moves into its row on the trace, also where
// the file stores no markers for that stretch.
#include "analysis/events/editing.h"
#include "editing_fixture.h"
#include "common/sor/sorevents.h"
#include "common/trace/sordata.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

const std::string kJdsu = std::string(LUMETRA_CORPUS_DIR) + "/Viavi-JDSU/Sor-Viewer-JDSU_MTS6000_1310_G.sor";

} // namespace

// A table whose events keep no markers (ML1 = ML2 = 0): the event after a deleted splice gets the fibre
// from the splice to it measured on the trace, and stores where; one with markers keeps its own.
TEST(DeleteMeasured, TheFibreBeforeAnEventWithoutMarkersIsMeasuredFromTheDeletedEvent) {
    for (const bool markers : {false, true}) {
        SCOPED_TRACE(markers ? "stored markers" : "no markers");
        auto t = events_test::MakeLinkWithSideTables();
        TSorBlockKeyEvents1E& connector = *t->keyEvents->events.items[2];
        if (!markers) connector.ML[0] = connector.ML[1] = 0;
        DeleteEvent(t.get(), 1, 1);
        events_test::ExpectConsistent(*t);
        const TSorBlockKeyEvents1E& moved = *t->keyEvents->events.items[1];
        EXPECT_EQ(moved.EPT, 1000);
        EXPECT_NEAR(moved.ACI, events_test::AciOfLine(), 2);
        EXPECT_EQ(moved.ML[0], markers ? 560 : 500);
        EXPECT_EQ(moved.ML[1], markers ? 950 : 1000);
    }
}

// The JDSU file keeps ML1 = ML2 = 0 on every event: the splice at 1.16189 km deleted, the splice after it
// reads the fibre's attenuation between the two, and its stored figures stay as they were.
TEST(DeleteMeasured, AnEventWithNoStoredMarkersHasItsFibreMeasuredOnTheTrace) {
    if (!std::filesystem::exists(kJdsu)) GTEST_SKIP() << "corpus file " << kJdsu << " is absent";
    TSorData t;
    ASSERT_EQ(t.LoadFromFile(kJdsu.c_str()), 0);
    ASSERT_EQ(t.keyEvents->events.count, 6);
    const TSorBlockKeyEvents1E& next = *t.keyEvents->events.items[3];
    ASSERT_EQ(next.ML[0], 0);
    ASSERT_EQ(next.ML[1], 0);
    const int16_t loss = next.EL;
    const int32_t ept = next.EPT;
    DeleteEvent(&t, 2, 1);
    ASSERT_EQ(t.keyEvents->events.count, 5);
    const TSorBlockKeyEvents1E& moved = *t.keyEvents->events.items[2];
    EXPECT_EQ(moved.EPT, ept);
    EXPECT_EQ(moved.EL, loss);
    EXPECT_GE(moved.ACI, 300);
    EXPECT_LE(moved.ACI, 400);
    EXPECT_LT(moved.ML[0], moved.ML[1]);
}
