/*
 * Checks that inserting, deleting and copying events keeps the key event table and its side tables
 * in step, and that an edit measures what it should and leaves the rest alone. The tests start
 * from the fixture's trace, edit it and follow each row by something that travels with it:
 * landmarks by REN, threshold sets by a planted mark, events by their pointer. The copy tests use
 * a longer source to force dropping and clamping, and a different group index and user offset to
 * check positions. The last test mixes all edits at random against a small model of the expected
 * relations.
 */
#include "analysis/events/editing.h"

#include "editing_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace events_test;

namespace {

// In landmark order, so a comparison also shows a landmark that was lost or moved.
std::vector<int16_t> Rens(const TSorData& t) {
    std::vector<int16_t> r;
    for (int32_t i = 0; i < t.lnkParams->landmarks.count; ++i)
        r.push_back(t.lnkParams->landmarks.items[i]->REN);
    return r;
}

// Stored times, counted from the user offset, not positions on the points.
std::vector<int32_t> Epts(const TSorData& t) {
    std::vector<int32_t> r;
    for (int32_t i = 0; i < t.keyEvents->events.count; ++i)
        r.push_back(t.keyEvents->events.items[i]->EPT);
    return r;
}

// Marks the threshold sets of level 0 with 100 + their index, to follow them through edits.
void MarkThresholds(TSorData& t) {
    // Threshold 1 is used because threshold 0 already holds the marker of the level. A set created
    // after this call shows no mark.
    TRFTSLevel& level = *t.rftsParams->Levels.items[0];
    for (int32_t i = 0; i < level.EventThresholds.count; ++i)
        level.EventThresholds.items[i]->Thresholds[1].AbsoluteThreshold = static_cast<uint16_t>(100 + i);
}

std::vector<int> Marks(const TSorData& t) {
    std::vector<int> r;
    const TRFTSLevel& level = *t.rftsParams->Levels.items[0];
    for (int32_t i = 0; i < level.EventThresholds.count; ++i)
        r.push_back(level.EventThresholds.items[i]->Thresholds[1].AbsoluteThreshold);
    return r;
}

TEST(InsertEvent, GoesAfterEventsAtTheSamePositionAndShiftsTheSideTables) {
    auto t = MakeLinkWithSideTables();
    MarkThresholds(*t);
    TSorBlockKeyEvents1E* e = NewEvent(500, "0F9999", 60, 450, 550, 950);
    // The splice at 500 is row 1, so the new event lands in row 2, and the return value is that
    // row.
    EXPECT_EQ(InsertEvent(t.get(), e, 1), 2);
    ExpectConsistent(*t);
    EXPECT_EQ(t->keyEvents->events.items[2], e);
    EXPECT_EQ(e->EN, 3);
    EXPECT_EQ(t->keyEvents->events.items[1]->EN, 2);
    // The landmarks on events 3 and 4 move to 4 and 5 with their events; those on 1 and 2 and the
    // unrelated one stay.
    EXPECT_EQ(Rens(*t), (std::vector<int16_t>{1, 2, 4, 5, 0}));
    // The new set stands between 101 and 102 and reads 0, so it was not copied from a neighbour;
    // the 22 checked next shows that it came from the defaults of its own level.
    EXPECT_EQ(Marks(*t), (std::vector<int>{100, 101, 0, 102, 103}));
    EXPECT_EQ(t->rftsParams->Levels.items[1]->EventThresholds.items[2]->Thresholds[0].AbsoluteThreshold, 22);
    EXPECT_EQ(e->LMT, "LS"); // measured on insertion
    // The line drops 0.2 dB at 500, which is 200 thousandths.
    EXPECT_NEAR(e->unclampedLoss, 200, 1);
}

TEST(InsertEvent, RefusesPositionsOutsideTheTraceAndLeavesTheEventWithTheCaller) {
    auto t = MakeLinkWithSideTables();
    // The end of the trace is at 2000, so 2001 is the first time beyond it.
    for (int32_t ept : {-5, 2001, 100000}) {
        std::unique_ptr<TSorBlockKeyEvents1E> e(NewEvent(ept, "0F9999", 0, 0, 0, 0));
        EXPECT_EQ(InsertEvent(t.get(), e.get(), 1), -1) << ept;
        // A measured event would read LS, as in the insertion test above; an unchanged 2P shows
        // that the refusal came before any measuring. The unique_ptr frees the event because the
        // trace did not take it.
        EXPECT_EQ(e->LMT, "2P");
    }
    EXPECT_EQ(t->keyEvents->events.count, 4);
    ExpectConsistent(*t);
    EXPECT_EQ(Rens(*t), (std::vector<int16_t>{1, 2, 3, 4, 0}));
}

// Markers dragged off the fibre are stored at the zero point or the end of the trace: no reader sees a
// negative (wrapped) time or one past the points.
TEST(InsertEvent, KeepsMarkersOffTheFibreOnTheTrace) {
    auto t = MakeLinkWithSideTables();
    const int32_t end = static_cast<int32_t>(t->GetEndTime());
    // The first marker lies before the zero point and the fourth 4000 past the end, while EPT
    // itself is valid: markers off the trace are clamped and do not cause a refusal.
    TSorBlockKeyEvents1E* e = NewEvent(500, "0F9999", -300, 450, 550, end + 4000);
    e->ML[4] = -1;
    ASSERT_GE(InsertEvent(t.get(), e, 1), 0);
    EXPECT_EQ(e->ML[0], 0);
    EXPECT_EQ(e->ML[3], end);
    // Only the range is checked for the fifth marker, since measuring may set it as well.
    EXPECT_GE(e->ML[4], 0);
    EXPECT_LE(e->ML[4], end);
}

TEST(DeleteEvent, RemovesTheRowsEverywhereAndRemeasuresOnlyTheNextLeadIn) {
    auto t = MakeLinkWithSideTables();
    MarkThresholds(*t);
    // The 7 is a planted value: a row that still has it afterwards was not measured again.
    for (int32_t i = 0; i < 4; ++i)
        t->keyEvents->events.items[i]->ACI = 7;
    // The pointer is taken before the deletion, because the connector moves from row 2 to row 1.
    TSorBlockKeyEvents1E* connector = t->keyEvents->events.items[2];
    DeleteEvent(t.get(), 1, 1);
    ExpectConsistent(*t);
    EXPECT_EQ(Epts(*t), (std::vector<int32_t>{0, 1000, 1500}));
    // The landmark on the deleted event 2 falls back to 0, and those on 3 and 4 follow their
    // events to 2 and 3.
    EXPECT_EQ(Rens(*t), (std::vector<int16_t>{1, 0, 2, 3, 0}));
    EXPECT_EQ(Marks(*t), (std::vector<int>{100, 102, 103}));
    EXPECT_EQ(t->rftsEvents->Events.count, 3);
    EXPECT_EQ(t->keyEvents->events.items[0]->ACI, 7);
    EXPECT_NEAR(connector->ACI, AciOfLine(), 1.0);
    EXPECT_EQ(t->keyEvents->events.items[2]->ACI, 7);
}

TEST(DeleteEvent, LeavesStartEndAndUnknownIndexesAlone) {
    auto t = MakeLinkWithSideTables();
    // Row 0 is the start and row 3 the end; -1, 4 and 1000 are not rows of the table.
    for (int index : {0, 3, -1, 4, 1000}) {
        DeleteEvent(t.get(), index, 1);
        EXPECT_EQ(t->keyEvents->events.count, 4) << index;
    }
    // Row 1 could be deleted as a splice; with D or O as the second character of its code it
    // counts as an end and has to stay.
    for (const char* code : {"0D9999", "0O9999"}) {
        t->keyEvents->events.items[1]->EC = code;
        DeleteEvent(t.get(), 1, 1);
        EXPECT_EQ(t->keyEvents->events.count, 4) << code;
    }
    EXPECT_EQ(Rens(*t), (std::vector<int16_t>{1, 2, 3, 4, 0}));
    ExpectConsistent(*t);
}

TEST(DeleteEvent, VendorEventsByIndexAndNothingOnAnEmptyTable) {
    auto t = MakeLinkWithSideTables();
    // The last argument 0 selects the vendor events, where 1 selects the key events. Row 5 does
    // not exist, so nothing is removed.
    DeleteEvent(t.get(), 5, 0);
    EXPECT_EQ(t->ozmEvents->TNE, 2);
    DeleteEvent(t.get(), 0, 0);
    EXPECT_EQ(t->ozmEvents->TNE, 1);
    EXPECT_EQ(t->ozmEvents->events.items[0]->ML[0], 700);
    DeleteEvent(t.get(), 0, 0);
    // The table is already empty here, and its count must stay at 0 and not go negative.
    DeleteEvent(t.get(), 0, 0);
    EXPECT_EQ(t->ozmEvents->TNE, 0);
    EXPECT_EQ(t->ozmEvents->events.count, 0);
    EXPECT_EQ(t->keyEvents->events.count, 4);
}

TEST(InsertOZMEvent, OrdersByFirstMarkerMeasuresAndRefusesMarkersOutside) {
    auto t = MakeLinkWithSideTables();
    auto* e = new TSorBlockOZMEvents1E();
    e->ML[0] = 700;
    e->ML[1] = 1200;
    // Any LMT other than LS makes the measurement a plain level difference between the two
    // markers, which is what the expected EL below is computed from.
    e->LMT = "2P";
    EXPECT_EQ(InsertOZMEvent(t.get(), e), 0);
    EXPECT_EQ(t->ozmEvents->events.items[2], e); // after the event with the same ML1
    EXPECT_EQ(t->ozmEvents->TNE, 3);
    EXPECT_NEAR(e->EL, (LineAt(700) - LineAt(1200)) * 1000, 1);

    std::unique_ptr<TSorBlockOZMEvents1E> outside(new TSorBlockOZMEvents1E());
    outside->ML[0] = 100;
    outside->ML[1] = 300;
    // The first two markers fit the trace; the third alone, past the 2000 points, is enough for a
    // refusal. The event then stays with the caller.
    outside->ML[2] = 2500;
    EXPECT_EQ(InsertOZMEvent(t.get(), outside.get()), 1);
    EXPECT_EQ(t->ozmEvents->TNE, 3);
    ExpectConsistent(*t);
}

TEST(SyncEventSideTables, RebuildsDefaultsAndDropsLandmarkRelations) {
    auto t = MakeLinkWithSideTables();
    t->rftsEvents->ClearEvents();
    t->rftsEvents->LevelName = ""; // not in use
    // Deletes from the list itself and not through DeleteEvent, so that the side tables and the
    // numbering fall out of step and have to be rebuilt.
    t->keyEvents->events.Delete(1);
    t->keyEvents->events.items[2]->EN = 9;
    SyncEventSideTables(t.get());
    ExpectConsistent(*t);
    EXPECT_EQ(t->rftsEvents->Events.count, 0);
    EXPECT_EQ(t->rftsParams->Levels.items[1]->EventThresholds.items[2]->Thresholds[0].AbsoluteThreshold, 22);
    // After a bare rebuild nothing tells which event a landmark belonged to, so all five lose
    // their relation.
    EXPECT_EQ(Rens(*t), (std::vector<int16_t>{0, 0, 0, 0, 0}));
}

// A source longer than the 2000-point targets: start, splice 500, connector 1000 (right marker at
// 2400), splice 2200 and end 2500; landmarks on every event.
std::unique_ptr<TSorData> LongSource() {
    auto s = MakeTrace(StepLine(3000, 500, 0.2));
    TSorBlockKeyEvents& k = *s->keyEvents;
    k.events.Add(NewEvent(0, "1F9999", 0, 0, 50, 450));
    k.events.Add(NewEvent(500, "0F9999", 60, 450, 550, 950));
    k.events.Add(NewEvent(1000, "1F9999", 560, 950, 1050, 2400));
    k.events.Add(NewEvent(2200, "0F9999", 1600, 2100, 2300, 2450));
    k.events.Add(NewEvent(2500, "0E9999", 2300, 2450, 2600, 2900));
    k.TNKE = 5;
    k.Renumber();
    AddLevel(*s, "L1", 11);
    SyncEventSideTables(s.get());
    MarkThresholds(*s);
    for (int16_t ren : {1, 2, 3, 4, 5, 0})
        AddLandmark(*s, ren);
    AddVendorEvent(*s, 100, 300);
    AddVendorEvent(*s, 700, 900, 1100);
    // Ends at 2500, so a target of 2000 points cannot hold it; the other two vendor events fit.
    AddVendorEvent(*s, 1800, 2500);
    return s;
}

TEST(CopyEventsFromTrace, DropsWhatLiesBeyondTheTargetAndKeepsTheRowsOnTheirEvents) {
    auto source = LongSource();
    auto target = MakeLinkWithSideTables(2000, kGi, 0);
    target->fxdParams->AO = 100; // the target starts later
    // With the offset of 100, 1900 points end at 2000: the target loses its first stretch but
    // keeps its end.
    target->fxdParams->NPPW[0] = 1900;
    target->dataPts->GetFirstSet()->points.resize(1900);
    target->dataPts->RebuildValues();
    const std::vector<float> before = target->dataPts->values;

    CopyEventsFromTrace(target.get(), source.get());
    ExpectConsistent(*target);
    EXPECT_EQ(Epts(*target), (std::vector<int32_t>{100, 500, 1000})); // the start raised to the data
    const TSorBlockKeyEvents1E& connector = *target->keyEvents->events.items[2];
    EXPECT_EQ(connector.ML[3], 2000);                          // clamped to the end
    EXPECT_EQ(connector.ML[4] != 0, true);                     // the peak found again on the target
    EXPECT_EQ(target->keyEvents->events.items[0]->ML[0], 100); // clamped to the start
    EXPECT_EQ(Marks(*target), (std::vector<int>{100, 101, 102}));
    EXPECT_EQ(target->rftsParams->Levels.count, 1);
    // The source's six landmarks all arrive; the three that follow 1, 2 and 3 read 0, because
    // events 4 and 5 were dropped and the last had no relation.
    EXPECT_EQ(Rens(*target), (std::vector<int16_t>{1, 2, 3, 0, 0, 0}));
    EXPECT_EQ(target->rftsEvents->Events.count, 3);
    ASSERT_EQ(target->ozmEvents->TNE, 2);
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_EQ(target->ozmEvents->events.items[i]->EC.text[1], 'T');
    // Copying events must leave the measured points untouched.
    EXPECT_EQ(target->dataPts->values, before);

    // The source keeps its five events and its own vendor code, although the copies carry a T
    // there: the copies are separate objects.
    EXPECT_EQ(source->keyEvents->events.count, 5);
    EXPECT_EQ(source->ozmEvents->events.items[0]->EC, "GU9999");
}

TEST(CopyEventsFromTrace, CarriesPositionsByDistance) {
    auto source = LongSource();
    // Half the group index and a user offset of 50: a source time t lies at t / 2 + 50 on the target's
    // points, and is stored from its offset as t / 2.
    auto target = MakeTrace(StepLine(3000, 500, 0.2), kGi / 2);
    target->genParams->UO = 50;
    CopyEventsFromTrace(target.get(), source.get());
    ExpectConsistent(*target);
    EXPECT_EQ(Epts(*target), (std::vector<int32_t>{0, 250, 500, 1100, 1250}));
    const TSorBlockKeyEvents1E& splice = *target->keyEvents->events.items[1];
    // 60 / 2 = 30: the offset of 50 is added for the position on the points and taken off again
    // for storing.
    EXPECT_EQ(splice.ML[0], 30);
    EXPECT_EQ(splice.ML[1], 225);
    EXPECT_EQ(splice.ML[2], 275);
    EXPECT_EQ(splice.ML[3], 475);
    // The data end at point 3000 is stored from the offset as 2950.
    EXPECT_EQ(target->keyEvents->events.items[4]->ML[3], 2950); // the end measured against the data end
    EXPECT_EQ(target->keyEvents->ELMP2, 1250);
    ASSERT_EQ(target->ozmEvents->TNE, 3);
    EXPECT_NEAR(target->ozmEvents->events.items[1]->ML[2], 550, 1); // truncated, not rounded
    EXPECT_EQ(Rens(*target), (std::vector<int16_t>{1, 2, 3, 4, 5, 0}));

    // Back onto a trace with the source's own frame: every event where it was.
    auto back = LongSource();
    CopyEventsFromTrace(back.get(), target.get());
    // The source times are even, so halving lost nothing, and 250 comes back as 500.
    EXPECT_EQ(Epts(*back), (std::vector<int32_t>{0, 500, 1000, 2200, 2500}));
}

// On a trace with a user offset the times given are stored ones: an event is refused or measured where
// it stands on the points, an offset further on.
TEST(EventEditing, TimesGivenAreStoredFromTheUserOffset) {
    auto t = MakeLinkWithSideTables(2000, kGi, 300);
    std::unique_ptr<TSorBlockKeyEvents1E> past(NewEvent(1750, "0F9999", 1500, 1600, 1800, 1900));
    EXPECT_EQ(InsertEvent(t.get(), past.get(), 1), -1); // at 2050 on the points
    // The step of the line at point 500 lies at stored time 200.
    auto* step = NewEvent(200, "0F9999", 0, 150, 250, 600);
    ASSERT_GE(InsertEvent(t.get(), step, 1), 0);
    EXPECT_NEAR(step->EL, 200, 2);

    std::unique_ptr<TSorBlockOZMEvents1E> section(new TSorBlockOZMEvents1E());
    section->ML[0] = 1500;
    section->ML[1] = 1800; // at 2100 on the points
    EXPECT_EQ(InsertOZMEvent(t.get(), section.get()), 1);
    // After the refusal the event is still the caller's and can be given again with other markers.
    section->ML[0] = 1200;
    section->ML[1] = 1600;
    ASSERT_EQ(InsertOZMEvent(t.get(), section.get()), 0);
    // Stored 1200 and 1600 are points 1500 and 1900. The trace owns the event after a return of 0,
    // so release() keeps the unique_ptr from freeing it a second time.
    EXPECT_NEAR(section.release()->EL, (LineAt(1500) - LineAt(1900)) * 1000, 1);
}

TEST(CopyEventsFromTrace, OntoItselfChangesNothing) {
    auto t = MakeLinkWithSideTables();
    // Source and target are one object: emptying the target before reading the source would lose
    // every event.
    CopyEventsFromTrace(t.get(), t.get());
    EXPECT_EQ(Epts(*t), (std::vector<int32_t>{0, 500, 1000, 1500}));
    EXPECT_EQ(t->ozmEvents->TNE, 2);
    ExpectConsistent(*t);
}

// Random inserts, deletes and copies; after each the tables are in step, every landmark still refers to
// the event it referred to (or to none once that event is gone), and start and end events survive.
TEST(EventEditing, RandomEditSequencesKeepEveryInvariant) {
    // Fixed seeds make a failing sequence repeatable, and SCOPED_TRACE names the seed.
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        auto t = MakeLinkWithSideTables();
        if (seed % 2 == 0) { // also without monitoring records
            t->rftsEvents->ClearEvents();
            t->rftsEvents->LevelName = "";
        }
        // The model of the expected relations. It is read from the tables only at the start and
        // after a copy; in between only deletions change it, so a wrongly shifted REN shows up.
        std::vector<const TSorBlockKeyEvents1E*> related; // per landmark
        auto relate = [&] {
            related.clear();
            for (int16_t ren : Rens(*t))
                related.push_back(ren > 0 ? t->keyEvents->events.items[ren - 1] : nullptr);
        };
        relate();
        const TSorBlockKeyEvents1E* start = t->keyEvents->events.items[0];
        std::set<const TSorBlockKeyEvents1E*> ends = {t->keyEvents->events.items[3]};

        for (int step = 0; step < 150; ++step) {
            // Of twenty values 8 insert a key event, 7 delete one, 2 insert and 2 delete a vendor
            // event, and 1 copies a whole table.
            const int op = pick(0, 19);
            TSorBlockKeyEvents& k = *t->keyEvents;
            if (op < 8) {
                const int32_t ept = pick(0, 2100);
                const char* code = pick(0, 9) == 0 ? "0E9999" : (pick(0, 1) ? "1F9999" : "0F9999");
                auto* e =
                    NewEvent(ept, code, std::max(0, ept - 300), std::max(0, ept - 20), ept + 20, ept + 300);
                if (InsertEvent(t.get(), e, 1) < 0) {
                    // Times are drawn from 0 to 2100, so a refusal is justified only beyond the
                    // end at 2000.
                    EXPECT_GT(ept, 2000);
                    delete e;
                } else if (IsEndTypeEvent(e)) {
                    ends.insert(e);
                }
            } else if (op < 15) {
                // Covers one index below and one above the rows, which have to change nothing.
                const int index = pick(-1, k.events.count);
                // The model is updated before the call, while the row still holds the event. Start
                // and end events are left out because DeleteEvent refuses them.
                if (index >= 0 && index < k.events.count)
                    for (auto& r : related)
                        if (r == k.events.items[index] && index > 0 && !IsEndTypeEvent(k.events.items[index]))
                            r = nullptr;
                DeleteEvent(t.get(), index, 1);
            } else if (op < 17) {
                auto* v = new TSorBlockOZMEvents1E();
                v->ML[0] = pick(0, 2100);
                v->ML[1] = v->ML[0] + pick(0, 200);
                if (InsertOZMEvent(t.get(), v) != 0)
                    delete v;
            } else if (op < 19) {
                DeleteEvent(t.get(), pick(-1, t->ozmEvents->events.count), 0);
            } else {
                auto source = LongSource();
                CopyEventsFromTrace(t.get(), source.get());
                // A copy replaces the events, so the pointers held by the model are stale and are
                // all read again.
                relate();
                start = t->keyEvents->events.items[0];
                ends.clear();
                for (int32_t i = 0; i < t->keyEvents->events.count; ++i)
                    if (IsEndTypeEvent(t->keyEvents->events.items[i]))
                        ends.insert(t->keyEvents->events.items[i]);
            }
            // Stops on a wrong count, since the lookups below index the tables by these numbers.
            ASSERT_NO_FATAL_FAILURE(ExpectConsistent(*t));
            // An event inserted at time 0 goes behind the start, so row 0 keeps its event.
            EXPECT_EQ(t->keyEvents->events.items[0], start);
            std::vector<const TSorBlockKeyEvents1E*> present(
                t->keyEvents->events.items, t->keyEvents->events.items + t->keyEvents->events.count);
            for (const TSorBlockKeyEvents1E* e : ends)
                EXPECT_NE(std::find(present.begin(), present.end(), e), present.end());
            const std::vector<int16_t> rens = Rens(*t);
            for (size_t l = 0; l < rens.size(); ++l) {
                if (!related[l]) {
                    EXPECT_EQ(rens[l], 0) << "landmark " << l;
                } else {
                    // Has to be fatal: a REN of 0 would make the index below wrap to a huge value.
                    ASSERT_GT(rens[l], 0) << "landmark " << l;
                    EXPECT_EQ(present[static_cast<size_t>(rens[l] - 1)], related[l]) << "landmark " << l;
                }
            }
        }
    }
}

} // namespace
