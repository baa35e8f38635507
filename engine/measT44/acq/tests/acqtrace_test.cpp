/*
 * Covers the basic record: three segments that can be read by raster position or by a running
 * sample index, and the calls that copy, clear and snapshot them. Most tests start from one record
 * with a gap between Before and Window, so that the two ways of reading give different answers.
 * Position lookup divides by a segment's step, while the sample index runs on across segments
 * without regard to gaps. BuildLevels derives zero-corrected levels, which do not follow later
 * changes to the samples until it is called again.
 */
#include "engine/measT44/acq/tests/acq_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Before covers 0..11 (step 4), a gap 12..19, Window 20..29 (step 1), After 30..41 (step 4).
TAcqTrace ThreeSegments() {
    return Rec(Seg(0, 4, {10, 11, 12}), Seg(20, 1, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29}),
               Seg(30, 4, {40, 41, 42}));
}

// Steps, phase counts and the scale and gain factors start at 1, so that dividing or multiplying
// by them changes nothing; the other fields checked start at 0.
TEST(AcqTrace, NewRecordHasDefinedFields) {
    const TAcqTrace t;
    for (const TAcqSegment* s : {&t.Before, &t.Window, &t.After}) {
        EXPECT_EQ(s->First, 0);
        EXPECT_EQ(s->Step, 1);
        EXPECT_EQ(s->Count, 0);
        EXPECT_EQ(s->Phases, 1);
        EXPECT_TRUE(s->Data.empty());
    }
    EXPECT_EQ(t.LevelCount, 0);
    EXPECT_EQ(t.NoiseFirst, 0);
    EXPECT_EQ(t.NoiseLength, 0);
    EXPECT_EQ(t.Ceiling, 0u);
    EXPECT_EQ(t.Noise, 0u);
    EXPECT_EQ(t.Range, 0u);
    EXPECT_EQ(t.ReadoutFactor, 0u);
    EXPECT_EQ(t.Scale, 1.0);
    EXPECT_EQ(t.Gain, 1.0);
    EXPECT_EQ(t.NonlinGain, 1.0);
    EXPECT_EQ(t.InvFullScale, 1.0);
    EXPECT_EQ(t.ZeroFraction, 0.0);
    EXPECT_EQ(t.RatioKnown, 0u);
    EXPECT_EQ(t.SampleCount(), 0);
    EXPECT_EQ(t.MaxSample(), 0u);
}

TEST(AcqTrace, ValueAtPositionReadsTheStretchThatHoldsIt) {
    // The sample is the offset from the segment's start divided by its step: position 37 gives (37
    // - 30) / 4 = 1, the second sample of After.
    const TAcqTrace t = ThreeSegments();
    const struct {
        int32_t position;
        uint32_t value;
    } cases[] = {
        {-1, 0},  {0, 10},   {3, 10},  {4, 11},  {11, 12}, // Before, each sample for its 4 positions
        {12, 0},  {19, 0},                                 // gap before the window
        {20, 20}, {29, 29},                                // window
        {30, 40}, {37, 41},  {38, 42}, {41, 42},           // After: its last stretch reads the last sample
        {42, 0},  {1000, 0},                               // past the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(t.ValueAtPosition(c.position), c.value) << c.position;

    // Without a window, the gap between Before and After reads 0.
    const TAcqTrace noWindow = Rec(Seg(0, 2, {5, 6}), Seg(10, 1, {}), Seg(10, 2, {7, 8}));
    // Before ends at 0 + 2 x 2 = 4 and After starts at 10, so 3 still reads the second sample and
    // 5 reads nothing.
    EXPECT_EQ(noWindow.ValueAtPosition(3), 6u);
    EXPECT_EQ(noWindow.ValueAtPosition(5), 0u);
    EXPECT_EQ(noWindow.ValueAtPosition(13), 8u);
}

TEST(AcqTrace, SegmentValueAtClampsToTheLastSample) {
    const TAcqSegment s = Seg(100, 3, {1, 2, 3});
    // The end is exclusive: 100 + 3 x 3 = 109. Past it a segment repeats its last sample, whereas
    // the record's own lookup returns 0 past its end.
    EXPECT_EQ(s.End(), 109);
    EXPECT_EQ(s.ValueAt(99), 0u);
    EXPECT_EQ(s.ValueAt(100), 1u);
    EXPECT_EQ(s.ValueAt(105), 2u);
    EXPECT_EQ(s.ValueAt(108), 3u);
    EXPECT_EQ(s.ValueAt(5000), 3u); // at or past the end: the last sample
    EXPECT_EQ(Seg(100, 1, {}).ValueAt(200), 0u);
    EXPECT_EQ(Seg(0, 0, {4, 5}).ValueAt(1), 5u); // a step of 0 reads as 1
}

TEST(AcqTrace, SampleIndexRunsOverTheThreeSegments) {
    TAcqTrace t = ThreeSegments();
    // 3 + 10 + 3 samples. Index 13 is the first of After, and index 15 lies at 30 + 2 x 4 = 38.
    ASSERT_EQ(t.SampleCount(), 16);
    const struct {
        int32_t i;
        uint32_t value;
        int32_t position;
    } cases[] = {{0, 10, 0},   {2, 12, 8},   {3, 20, 20}, {12, 29, 29},
                 {13, 40, 30}, {15, 42, 38}, {16, 0, 0},  {-1, 0, 0}};
    // An index out of range gives 0 for the position too, which is also a real position, so a
    // caller has to check the index itself.
    for (const auto& c : cases) {
        EXPECT_EQ(t.GetSample(c.i), c.value) << c.i;
        EXPECT_EQ(t.PositionOf(c.i), c.position) << c.i;
    }
    // Index 14 is the second sample of After, 14 - 13 = 1. Writes at 16 and -1 are dropped.
    t.SetSample(14, 99);
    t.SetSample(16, 99);
    t.SetSample(-1, 99);
    EXPECT_EQ(t.After.Data, (std::vector<uint32_t>{40, 99, 42}));
    EXPECT_EQ(t.MaxSample(), 99u);
}

TEST(AcqTrace, FirstAndEndPositionSkipEmptySegments) {
    const TAcqTrace full = ThreeSegments();
    EXPECT_EQ(full.FirstPosition(), 0);
    EXPECT_EQ(full.EndPosition(), 42);
    // The empty Before has first position 0; if it counted, the record would start at 0 and not at
    // 20. The end is 20 + 3 x 2 = 26.
    const TAcqTrace windowOnly = Rec(TAcqSegment{}, Seg(20, 2, {1, 2, 3}));
    EXPECT_EQ(windowOnly.FirstPosition(), 20);
    EXPECT_EQ(windowOnly.EndPosition(), 26);
}

TEST(AcqTrace, AssignCopiesTheProcessingFieldsOnly) {
    // Each field gets a value unlike its default, so a field that is not copied shows up in the
    // target.
    TAcqTrace s = ThreeSegments();
    s.Window.Phases = 2;
    s.NoiseFirst = 5;
    s.NoiseLength = 6;
    s.Ceiling = 1000;
    s.Floor = 7;
    s.Accumulations = 8;
    s.ZeroLevel = 9;
    s.Noise = 10;
    s.Range = 11;
    s.ReadoutFactor = 12;
    s.Reserved = 13;
    s.Scale = 2.0;
    s.Gain = 3.0;
    s.NonlinGain = 1.5;
    s.ZeroFraction = 0.25;
    s.InvFullScale = 0.125;
    s.Reserved2 = 4.0;
    s.NonlinCoef = 0.03;
    s.RatioKnown = s.RatioSet = 1;
    // Gives the source 16 levels, so that a count of 0 in the target proves they were left behind.
    s.BuildLevels();

    TAcqTrace d;
    d.Assign(s);
    EXPECT_EQ(Samples(d), Samples(s));
    EXPECT_EQ(d.Window.First, 20);
    EXPECT_EQ(d.After.Step, 4);
    EXPECT_EQ(d.Window.Phases, 1);
    EXPECT_EQ(d.NoiseFirst, 5);
    EXPECT_EQ(d.NoiseLength, 6);
    EXPECT_EQ(d.Ceiling, 1000u);
    EXPECT_EQ(d.Floor, 7u);
    EXPECT_EQ(d.Accumulations, 8u);
    EXPECT_EQ(d.ZeroLevel, 9u);
    EXPECT_EQ(d.Noise, 10u);
    EXPECT_EQ(d.Range, 11u);
    EXPECT_EQ(d.Scale, 2.0);
    EXPECT_EQ(d.Gain, 3.0);
    EXPECT_EQ(d.NonlinGain, 1.5);
    EXPECT_EQ(d.ZeroFraction, 0.25);
    EXPECT_EQ(d.InvFullScale, 0.125);
    EXPECT_EQ(d.Reserved2, 4.0);
    // Not carried over.
    EXPECT_EQ(d.LevelCount, 0);
    EXPECT_EQ(d.ReadoutFactor, 0u);
    EXPECT_EQ(d.Reserved, 0u);
    EXPECT_EQ(d.NonlinCoef, 0.0);
    EXPECT_EQ(d.RatioKnown, 0u);
    EXPECT_EQ(d.RatioSet, 0u);

    // Onto itself: the samples stay.
    s.Assign(s);
    EXPECT_EQ(Samples(s), Samples(d));
    // Copying onto itself changes nothing, so the phase count is not reset to 1 as it is in
    // another record.
    EXPECT_EQ(s.Window.Phases, 2);
}

TEST(AcqTrace, ClearFreesSamplesAndLevelsAndKeepsTheRest) {
    TAcqTrace t = ThreeSegments();
    t.ZeroLevel = 5;
    t.Noise = 2;
    t.Ceiling = 100;
    t.RatioKnown = t.RatioSet = 1;
    t.BuildLevels();
    // Zero level, noise and the ratio flags go with the samples, while the ceiling stays.
    t.Clear();
    EXPECT_EQ(t.SampleCount(), 0);
    EXPECT_TRUE(t.Window.Data.empty());
    EXPECT_EQ(t.Window.Count, 0);
    EXPECT_EQ(t.Window.First, 20); // positions are kept for the next read-out
    EXPECT_EQ(t.LevelCount, 0);
    EXPECT_FALSE(t.HasLevels());
    EXPECT_EQ(t.ZeroLevel, 0u);
    EXPECT_EQ(t.Noise, 0u);
    EXPECT_EQ(t.RatioKnown, 0u);
    EXPECT_EQ(t.RatioSet, 0u);
    EXPECT_EQ(t.Ceiling, 100u);
}

TEST(AcqTrace, BuildLevelsIsASnapshotReallocatedOnlyOnANewCount) {
    TAcqTrace t = WindowOnly({100, 99, 150, 101});
    // Levels are signed: 99 against a zero level of 100 must give -1, not a wrapped unsigned
    // difference.
    t.ZeroLevel = 100;
    t.BuildLevels();
    ASSERT_EQ(t.LevelCount, 4);
    EXPECT_EQ(t.Levels, (std::vector<float>{0.0f, -1.0f, 50.0f, 1.0f}));
    const float* array = t.Levels.data();

    t.SetSample(2, 300); // the snapshot keeps the old level
    EXPECT_EQ(t.Levels[2], 50.0f);
    t.BuildLevels(); // same count: the array is reused and overwritten
    EXPECT_EQ(t.Levels.data(), array);
    EXPECT_EQ(t.Levels[2], 200.0f);

    // Five samples in place of four need a new array, so a pointer held from before is no longer
    // valid.
    t.Window = Seg(0, 1, {100, 100, 100, 100, 103});
    t.BuildLevels();
    EXPECT_EQ(t.LevelCount, 5);
    EXPECT_NE(t.Levels.data(), array);
    EXPECT_EQ(t.Levels[4], 3.0f);
}

} // namespace
