/*
 * Checks with hand-sized numbers how records are joined. Accumulate adds a running sum to a new
 * acquisition, which itself becomes the new sum once it has the sum's gain per shot. Interleave
 * weaves one segment into another block by block, and MergePhase does this for two records after
 * bringing them to one zero level. A phase table gathers the phases through Store, which takes the
 * phase from Current, so Current must be set before each call; Combine then builds the interleaved
 * window from the stored cells.
 */
#include "engine/measT44/acq/tests/acq_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The noise window is the same in each record made here, because Accumulate refuses a pair whose
// noise windows differ. Zero level and noise are set as given, not measured from the samples.
TAcqTrace Acquisition(std::vector<uint32_t> d, uint32_t ceiling, uint32_t zero, uint32_t noise,
                      uint32_t shots, int32_t step = 1) {
    TAcqTrace t = Rec(TAcqSegment{}, Seg(0, step, std::move(d)));
    t.Ceiling = ceiling;
    t.ZeroLevel = zero;
    t.Noise = noise;
    t.Accumulations = shots;
    t.NoiseFirst = 2;
    t.NoiseLength = 2;
    return t;
}

TEST(AcqAccumulate, EqualGainsAddSampleBySample) {
    TAcqTrace t = Acquisition({10, 20, 30}, 100, 5, 3, 1);
    const TAcqTrace sum = Acquisition({1, 2, 3}, 100, 6, 4, 1);
    ASSERT_EQ(t.Accumulate(sum), 1);
    EXPECT_EQ(Samples(t), (std::vector<uint32_t>{11, 22, 33}));
    EXPECT_EQ(t.Ceiling, 200u);
    EXPECT_EQ(t.ZeroLevel, 11u);
    // Noise adds in squares, sqrt(3 x 3 + 4 x 4) = 5, while ceilings and zero levels simply add.
    EXPECT_EQ(t.Noise, 5u);
    EXPECT_EQ(t.Accumulations, 2u);
}

TEST(AcqAccumulate, NewAcquisitionIsBroughtToTheGainPerShotOfTheSum) {
    // Twice the ceiling per shot: the new samples are halved (truncated) before the sum is added.
    TAcqTrace t = Acquisition({11, 21}, 400, 20, 8, 2, 2);
    // Gain per shot is the ceiling over the shots: 400 / 2 = 200 against 300 / 3 = 100, hence the
    // factor of one half. The sum may have a finer step than the new record.
    const TAcqTrace sum = Acquisition({100, 101, 102, 103}, 300, 30, 0, 3);
    // Halving turns 11 into 5 and 21 into 10, so the sums are 5 + 100 and 10 + 102.
    ASSERT_EQ(t.Accumulate(sum), 1);
    // Positions 0 and 2 of the sum lie under the new (coarser) samples.
    EXPECT_EQ(Samples(t), (std::vector<uint32_t>{105, 112}));
    // The header of the new record is halved as well before it is added: ceiling 200 + 300, zero
    // level 10 + 30, noise sqrt(4 x 4 + 0).
    EXPECT_EQ(t.Ceiling, 500u);
    EXPECT_EQ(t.ZeroLevel, 40u);
    EXPECT_EQ(t.Noise, 4u);
    EXPECT_EQ(t.Accumulations, 5u);
}

// Each case spoils one property of a pair that otherwise matches. A refusal returns 0 and must
// leave the receiver's samples and header as they were, with no half-done scaling.
TEST(AcqAccumulate, MismatchedRecordsAreRefused) {
    const struct {
        const char* what;
        std::function<void(TAcqTrace&, TAcqTrace&)> change;
    } cases[] = {
        {"coarser sum", [](TAcqTrace&, TAcqTrace& s) { s.Window.Step = 4; }},
        {"other first position", [](TAcqTrace& t, TAcqTrace&) { t.Window.First = 1; }},
        {"other noise window start", [](TAcqTrace& t, TAcqTrace&) { t.NoiseFirst = 3; }},
        {"other noise window length", [](TAcqTrace& t, TAcqTrace&) { t.NoiseLength = 3; }},
        {"no accumulations", [](TAcqTrace& t, TAcqTrace&) { t.Accumulations = 0; }},
        {"sum without accumulations", [](TAcqTrace&, TAcqTrace& s) { s.Accumulations = 0; }},
        {"no ceiling", [](TAcqTrace& t, TAcqTrace&) { t.Ceiling = 0; }},
        {"sum without ceiling", [](TAcqTrace&, TAcqTrace& s) { s.Ceiling = 0; }},
    };
    for (const auto& c : cases) {
        TAcqTrace t = Acquisition({10, 20}, 100, 5, 1, 1, 2);
        TAcqTrace s = Acquisition({1, 2, 3, 4}, 100, 5, 1, 1, 2);
        c.change(t, s);
        // Copied after the change, so that the comparison shows only what Accumulate did.
        const TAcqTrace before = t;
        EXPECT_EQ(t.Accumulate(s), 0) << c.what;
        EXPECT_EQ(Samples(t), Samples(before)) << c.what;
        EXPECT_EQ(t.Ceiling, before.Ceiling) << c.what;
        EXPECT_EQ(t.ZeroLevel, before.ZeroLevel) << c.what;
        EXPECT_EQ(t.Accumulations, before.Accumulations) << c.what;
    }
}

TEST(AcqPhases, InterleaveAlternatesBlocks) {
    TAcqSegment a = Seg(10, 2, {1, 2, 3});
    // The argument's own first position and step play no part: the result keeps 10 and 2 from the
    // receiver.
    a.Interleave(Seg(0, 1, {4, 5, 6}), 1);
    EXPECT_EQ(a.Data, (std::vector<uint32_t>{1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(a.Count, 6);
    EXPECT_EQ(a.Phases, 2);
    EXPECT_EQ(a.First, 10);
    EXPECT_EQ(a.Step, 2);

    TAcqSegment b = Seg(0, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    b.Interleave(Seg(0, 1, {11, 12, 13, 14, 15, 16, 17, 18}), 4);
    EXPECT_EQ(b.Data, (std::vector<uint32_t>{1, 2, 3, 4, 11, 12, 13, 14, 5, 6, 7, 8, 15, 16, 17, 18}));

    // Places that neither segment fills take the fill value.
    TAcqSegment c = Seg(0, 1, {1, 2, 3, 4, 5});
    // The result has twice the receiver's count, 10 places. Only whole blocks are placed, so the
    // leftover 5 does not appear and the places after 3, 4 hold the fill value.
    c.Interleave(Seg(0, 1, {6, 7}), 2, 9);
    EXPECT_EQ(c.Data, (std::vector<uint32_t>{1, 2, 6, 7, 3, 4, 9, 9, 9, 9}));

    // A block size of zero or less makes the call do nothing, and the phase count stays at 1.
    for (int block : {0, -2}) {
        TAcqSegment d = Seg(0, 1, {1, 2});
        d.Interleave(Seg(0, 1, {3, 4}), block);
        EXPECT_EQ(d.Data, (std::vector<uint32_t>{1, 2})) << block;
        EXPECT_EQ(d.Phases, 1);
    }
    TAcqSegment e = Seg(0, 1, {1, 2});
    e.Interleave(TAcqSegment{}, 1);
    EXPECT_EQ(e.Count, 2);
}

TEST(AcqPhases, MergePhaseShiftsClampsAndInterleaves) {
    TAcqTrace t = Rec(TAcqSegment{}, Seg(0, 1, {100, 101, 102, 103}));
    t.ZeroLevel = 100;
    t.Ceiling = 1000;
    t.Floor = 90;
    t.NoiseFirst = 0;
    t.NoiseLength = 4;
    TAcqTrace other = Rec(TAcqSegment{}, Seg(0, 1, {85, 990, 70, 60}), Seg(50, 1, {7}));
    other.ZeroLevel = 80;
    other.NoiseFirst = 0;
    other.NoiseLength = 4;
    // The zero levels 100 and 80 give a shift of +20: 85 becomes 105, 990 would be 1010 and stops
    // at the ceiling, 70 lands exactly on the floor and 60 is raised to it.
    t.MergePhase(other, 1);
    EXPECT_EQ(t.Window.Data, (std::vector<uint32_t>{100, 105, 101, 1000, 102, 90, 103, 90}));
    EXPECT_EQ(t.Window.Phases, 2);
    EXPECT_EQ(t.Before.Count, 0); // empty segments stay empty
    EXPECT_EQ(t.After.Count, 0);
    // The noise windows join to 4 + 4 samples. Their mean is 211.4 and their deviation, with n - 1
    // = 7 as the divisor, 318.7, which is truncated.
    EXPECT_EQ(t.NoiseLength, 8);
    // Measured again over the merged window, the capped sample included.
    EXPECT_EQ(t.Noise, 318u);

    // A pass with the higher zero level: samples the shift takes below zero land on the floor.
    TAcqTrace u = Rec(TAcqSegment{}, Seg(0, 1, {100, 100}));
    u.ZeroLevel = 100;
    u.Ceiling = 1000;
    u.Floor = 90;
    TAcqTrace high = Rec(TAcqSegment{}, Seg(0, 1, {50, 400}));
    high.ZeroLevel = 300;
    // The shift is 100 - 300 = -200, so 50 would become -150; it must not wrap round to a huge
    // unsigned count. 400 becomes 200.
    u.MergePhase(high, 2);
    EXPECT_EQ(u.Window.Data, (std::vector<uint32_t>{100, 100, 90, 200}));
}

TEST(AcqPhases, CombineInterleavesThePhaseWindows) {
    TPhaseTable table(1, 2);
    TAcqTrace p0 = Rec(Seg(0, 4, {7, 8}), Seg(10, 2, {100, 110, 5000}));
    p0.ZeroLevel = 100;
    p0.Range = 1000;
    p0.Floor = 95;
    p0.NoiseFirst = 20;
    p0.NoiseLength = 6;
    TAcqTrace p1 = Rec(TAcqSegment{}, Seg(10, 2, {120, 125, 10}));
    p1.ZeroLevel = 120;
    table.Store(p0, 0);
    table.Current = 1;
    table.Store(p1, 0);

    // The old samples and the set flag are there to show that Combine replaces the window and
    // resets RatioKnown.
    TAcqTrace out = WindowOnly({1, 2, 3});
    out.RatioKnown = 1;
    // Phase 1 is shifted by 100 - 120 = -20, so 125 becomes 105. The cap is phase 0's zero level
    // plus its range, 100 + 1000.
    table.Combine(out);
    EXPECT_EQ(out.Window.First, 10);
    EXPECT_EQ(out.Window.Count, 6);
    EXPECT_EQ(out.Window.Phases, 2);
    // Phase 0 at even places (the 5000 capped at zero + range), phase 1 shifted to phase 0's zero level
    // at odd places (its 10 goes below zero and lands on the floor).
    EXPECT_EQ(out.Window.Data, (std::vector<uint32_t>{100, 100, 110, 105, 1100, 95}));
    EXPECT_EQ(out.Before.Data, (std::vector<uint32_t>{7, 8}));
    // Start and length of the noise window are both multiplied by the two phases, 20 x 2 and 6 x
    // 2, since the interleaved window has two samples where phase 0 had one.
    EXPECT_EQ(out.NoiseFirst, 40);
    EXPECT_EQ(out.NoiseLength, 12);
    EXPECT_EQ(out.RatioKnown, 0u);
    EXPECT_EQ(out.ZeroLevel, 100u);

    // A phase behind an empty cell is not filled in: its places keep the floor.
    TPhaseTable three(1, 3);
    three.Store(p0, 0);
    TAcqTrace low = Rec(TAcqSegment{}, Seg(10, 2, {10, 150, 130}));
    low.ZeroLevel = 120;
    three.Current = 2;
    three.Store(low, 0);
    three.Combine(out);
    // With three phases, phase 0 takes places 0 and 3. Cell 1 is empty, so the stored phase 2 is
    // not used either, and places 1, 2, 4 and 5 hold the floor of 95.
    EXPECT_EQ(out.Window.Count, 6);
    EXPECT_EQ(out.Window.Data, (std::vector<uint32_t>{100, 95, 95, 110, 95, 95}));

    TPhaseTable none(1, 0);
    TAcqTrace kept = WindowOnly({1, 2});
    // A table without phases has nothing to combine and leaves the target untouched.
    none.Combine(kept);
    EXPECT_EQ(Samples(kept), (std::vector<uint32_t>{1, 2}));
}

TEST(AcqPhases, StoreCreatesThenOverwritesItsCell) {
    TPhaseTable table(2, 3);
    ASSERT_EQ(table.Cells.size(), 6u);
    // A cell's index is row x phases + Current, so row 1 and phase 1 of a 2 by 3 table give 1 x 3
    // + 1 = 4.
    table.Current = 1;
    TAcqTrace first = WindowOnly({1, 2, 3});
    first.Window.Phases = 3;
    table.Store(first, 1);
    ASSERT_TRUE(table.Cells[4]);
    const TAcqTrace* cell = table.Cells[4].get();
    EXPECT_EQ(Samples(*cell), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(cell->Window.Phases, 1);

    // The second record goes into the existing object, so a pointer to the cell stays valid and
    // sees the new samples.
    table.Store(WindowOnly({9}), 1);
    EXPECT_EQ(table.Cells[4].get(), cell);
    EXPECT_EQ(Samples(*cell), (std::vector<uint32_t>{9}));

    // Rows run from 0 to 1 here; a row outside that is ignored, and no further cell is filled.
    table.Store(first, 2); // outside the table
    table.Store(first, -1);
    int filled = 0;
    for (const auto& c : table.Cells)
        filled += c ? 1 : 0;
    EXPECT_EQ(filled, 1);
}

} // namespace
