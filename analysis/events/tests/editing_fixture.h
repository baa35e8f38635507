/*
 * Builds the trace that the editing tests start from and checks it after their edits.
 * MakeLinkWithSideTables fills the key events first and then calls SyncEventSideTables, which
 * gives each alarm level its threshold sets from the finished table; landmarks point into that
 * table by event number. The Add helpers append to a list and set the stored count from it, so
 * that ExpectConsistent can hold the count and the list against each other.
 */
#pragma once
// A trace with its side tables in step: key events start (0), splice (500), connector (1000) and fibre
// end (1500) on a 2000-point line, two alarm levels with one threshold set per event, monitoring records
// in use, five landmarks related to events 1..4 and to none, and two vendor events.
#include "analysis/events/editing.h"
#include "events_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace events_test {

// The marker goes into the level's default set. Sets made later from the defaults carry it, which
// tells a test whose level a new set came from.
inline void AddLevel(TSorData& t, const char* name, uint16_t marker) {
    auto* level = new TRFTSLevel();
    level->LevelName = name;
    level->DefaultThresholds.Thresholds[0].AbsoluteThreshold = marker;
    t.rftsParams->Levels.Add(level);
    t.rftsParams->TNL = static_cast<uint16_t>(t.rftsParams->Levels.count);
}

// REN is the one-based number of the related key event, 0 for none.
inline void AddLandmark(TSorData& t, int16_t ren) {
    auto* l = new TSorBlockLinkParamLandmark();
    l->REN = ren;
    l->LMN = static_cast<int16_t>(t.lnkParams->landmarks.count + 1);
    t.lnkParams->landmarks.Add(l);
    t.lnkParams->TNL = static_cast<int16_t>(t.lnkParams->landmarks.count);
}

// Appends without sorting: callers add in ascending ML1, the order ExpectConsistent demands.
inline void AddVendorEvent(TSorData& t, int32_t ml1, int32_t ml2, int32_t ml3 = 0) {
    auto* e = new TSorBlockOZMEvents1E();
    e->ML[0] = ml1;
    e->ML[1] = ml2;
    e->ML[2] = ml3;
    t.ozmEvents->events.Add(e);
    t.ozmEvents->TNE = static_cast<int16_t>(t.ozmEvents->events.count);
}

// The event times below are stored ones and do not follow uo: with uo = 300 the step at point 500
// lies at stored time 200, while the splice stays at 500.
inline std::unique_ptr<TSorData> MakeLinkWithSideTables(int n = 2000, int32_t gi = kGi, int32_t uo = 0) {
    auto t = MakeTrace(StepLine(n, 500, 0.2), gi);
    t->genParams->UO = uo;
    TSorBlockKeyEvents& k = *t->keyEvents;
    k.events.Add(NewEvent(0, "1F9999", 0, 0, 50, 450));
    k.events.Add(NewEvent(500, "0F9999", 60, 450, 550, 950));
    k.events.Add(NewEvent(1000, "1F9999", 560, 950, 1050, 1450));
    k.events.Add(NewEvent(1500, "0E9999", 1060, 1450, 1600, 1900));
    k.TNKE = 4;
    k.Renumber();
    AddLevel(*t, "L1", 11);
    AddLevel(*t, "L2", 22);
    SyncEventSideTables(t.get()); // one threshold set per event
    t->rftsEvents->LevelName = "L1";
    for (int i = 0; i < 4; ++i)
        t->rftsEvents->InsertEvent(i);
    for (int16_t ren : {1, 2, 3, 4, 0})
        AddLandmark(*t, ren);
    AddVendorEvent(*t, 100, 300);
    AddVendorEvent(*t, 700, 900);
    return t;
}

// Every cross-block invariant of the event tables.
inline void ExpectConsistent(const TSorData& t) {
    // A failed ASSERT returns from this function only; a caller that goes on to index the tables
    // has to stop by itself.
    const TSorBlockKeyEvents& k = *t.keyEvents;
    const int32_t n = k.events.count;
    ASSERT_EQ(k.TNKE, n);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(k.events.items[i]->EN, i + 1);
        // Equal positions are allowed, since an event may be inserted where another one stands.
        if (i > 0) {
            EXPECT_LE(k.events.items[i - 1]->EPT, k.events.items[i]->EPT);
        }
    }
    for (int32_t l = 0; l < t.rftsParams->Levels.count; ++l) {
        const TRFTSLevel& level = *t.rftsParams->Levels.items[l];
        EXPECT_EQ(level.EventThresholds.count, n);
        EXPECT_EQ(level.TNTS, n);
    }
    if (t.rftsEvents->IsEmpty()) {
        EXPECT_EQ(t.rftsEvents->Events.count, 0);
    } else {
        EXPECT_EQ(t.rftsEvents->Events.count, n);
        EXPECT_EQ(t.rftsEvents->TNRFTSE, n);
    }
    for (int32_t i = 0; i < t.lnkParams->landmarks.count; ++i) {
        EXPECT_GE(t.lnkParams->landmarks.items[i]->REN, 0);
        EXPECT_LE(t.lnkParams->landmarks.items[i]->REN, n);
    }
    const TSorBlockOZMEvents& v = *t.ozmEvents;
    EXPECT_EQ(v.TNE, v.events.count);
    for (int32_t i = 1; i < v.events.count; ++i) {
        EXPECT_LE(v.events.items[i - 1]->ML[0], v.events.items[i]->ML[0]);
    }
}

} // namespace events_test
