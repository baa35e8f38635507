/*
 * Checks the cut of a four-event table down to its start and end, with the tables linked to it
 * kept in step, and the cases where the table stays as it is.
 */
#include "analysis/events/fibreend.h"

#include "editing_fixture.h"

#include <gtest/gtest.h>

using namespace events_test;

namespace {

TEST(FibreEndOnly, KeepsStartAndEndWithTheirRowsAndRemeasuresTheEndLeadIn) {
    auto t = MakeLinkWithSideTables();
    TSorBlockKeyEvents1E* end = t->keyEvents->events.items[3];
    // Planted values: 7 must be replaced by the fitted slope, 1234 must survive.
    end->ACI = 7;
    end->EL = 1234;
    const int16_t startLoss = t->keyEvents->events.items[0]->EL;
    EXPECT_EQ(FibreEndOnly(t.get()), 1);
    ExpectConsistent(*t);
    ASSERT_EQ(t->keyEvents->events.count, 2);
    // The same object moves from index 3 to 1, so `end` stays valid.
    EXPECT_EQ(t->keyEvents->events.items[1], end);
    EXPECT_EQ(end->EN, 2);
    EXPECT_NEAR(end->ACI, AciOfLine(), 1.0); // from its own, unmoved ML1 and ML2
    EXPECT_EQ(end->ML[0], 1060);
    EXPECT_EQ(end->ML[1], 1450);
    EXPECT_EQ(end->EL, 1234); // nothing else is measured again
    EXPECT_EQ(t->keyEvents->events.items[0]->EL, startLoss);
    const TSorBlockLinkParameters& l = *t->lnkParams;
    EXPECT_EQ(l.landmarks.items[0]->REN, 1);
    // A landmark whose event went gets 0.
    EXPECT_EQ(l.landmarks.items[1]->REN, 0);
    EXPECT_EQ(l.landmarks.items[2]->REN, 0);
    EXPECT_EQ(l.landmarks.items[3]->REN, 2); // still on the end
    EXPECT_EQ(t->rftsEvents->Events.count, 2);
}

TEST(FibreEndOnly, LeavesShortTablesAndAnEarlyEndAlone) {
    auto two = MakeLinkWithSideTables();
    FibreEndOnly(two.get());
    // Planted after the cut to two events; a second call that measured again would overwrite it.
    two->keyEvents->events.items[1]->ACI = 7;
    EXPECT_EQ(FibreEndOnly(two.get()), 1);
    EXPECT_EQ(two->keyEvents->events.count, 2);
    EXPECT_EQ(two->keyEvents->events.items[1]->ACI, 7);

    auto early = MakeLinkWithSideTables();
    // With the end second of four, nothing is removed, yet the result is still 1.
    early->keyEvents->events.items[1]->EC = "0E9999";
    EXPECT_EQ(FibreEndOnly(early.get()), 1);
    EXPECT_EQ(early->keyEvents->events.count, 4);
    ExpectConsistent(*early);
}

} // namespace
