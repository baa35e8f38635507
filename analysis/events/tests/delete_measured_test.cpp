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

// The JDSU file keeps ML1 = ML2 = 0 on every event: the 0.6 dB splice at 1.16189 km deleted, the splice
// after it reads what the merged section falls, the deleted loss with it, so that the losses to the end
// add up as before; its own stored figures stay as they were.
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
    auto km = [&](int i) { return t.LocationKm(t.EventTimeToTraceTime(t.keyEvents->events.items[i]->EPT)); };
    auto sectionLoss = [&](int i) { return (km(i) - km(i - 1)) * t.keyEvents->events.items[i]->ACI * 0.001; };
    const double before = sectionLoss(2) + t.keyEvents->events.items[2]->EL * 0.001 + sectionLoss(3);
    DeleteEvent(&t, 2, 1);
    ASSERT_EQ(t.keyEvents->events.count, 5);
    const TSorBlockKeyEvents1E& moved = *t.keyEvents->events.items[2];
    EXPECT_EQ(moved.EPT, ept);
    EXPECT_EQ(moved.EL, loss);
    // The file's figures for these three events 130 m apart leave a fifth of a dB to the trace's levels.
    EXPECT_NEAR(sectionLoss(2), before, 0.25);
    EXPECT_GT(sectionLoss(2), before - 0.1);
    EXPECT_LT(moved.ML[0], moved.ML[1]);
}
