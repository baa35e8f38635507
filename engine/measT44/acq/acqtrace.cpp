/*
 * Stores acquired samples in three segments, Before, Window and After, and gives access by a
 * running sample index or by raster position. Index access goes through SegmentOf, which finds the
 * segment and makes the index local to it; position access divides the distance from First by the
 * step. Bounds come from Size(), so a Count larger than the data does no harm here. BuildLevels
 * takes a float snapshot that does not follow later changes of the samples. TPhaseTable keeps
 * copies of records, made with TAcqTrace::Assign.
 */
#include "engine/measT44/acq/acqtrace.h"

#include "engine/measT44/acq/acq_detail.h"

#include <algorithm>

using acq_detail::ToI32;

// --- TAcqSegment ---

int32_t TAcqSegment::Size() const {
    if (Count <= 0)
        return 0;
    return static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(Count), Data.size()));
}

int64_t TAcqSegment::End() const {
    // Uses the samples held, so an empty segment ends at First. With First 100, Step 4 and 3
    // samples the end is 112.
    return static_cast<int64_t>(First) + static_cast<int64_t>(StepOrOne()) * Size();
}

void TAcqSegment::Allocate(int32_t n) {
    Data.clear();
    Data.shrink_to_fit();
    Count = n > 0 ? n : 0;
    if (Count > 0)
        Data.assign(static_cast<size_t>(Count), 0u);
}

void TAcqSegment::Free() {
    Data.clear();
    Data.shrink_to_fit();
    Count = 0;
}

void TAcqSegment::Assign(const TAcqSegment& source) {
    // Free() below would discard the samples before they could be copied.
    if (&source == this)
        return;
    Free();
    First = source.First;
    Count = source.Count;
    Step = source.Step;
    if (source.HasData())
        Data.assign(source.Data.begin(), source.Data.begin() + source.Size());
    else
        Count = 0;
}

uint32_t TAcqSegment::ValueAt(int32_t position) const {
    return ValueAt64(position);
}

uint32_t TAcqSegment::ValueAt64(int64_t position) const {
    // In an empty segment end equals First, so a position at or past it drops to First - 1 and
    // reads 0 without touching Data. With First 100, Step 4 and 3 samples, position 107 reads
    // index 1, and 500 becomes 111, index 2.
    const int64_t end = End();
    if (position >= end)
        position = end - 1;
    if (position < First)
        return 0;
    return Data[static_cast<size_t>((position - First) / StepOrOne())];
}

// --- TAcqTrace: record and sample access ---

void TAcqTrace::Clear() {
    Before.Free();
    Window.Free();
    After.Free();
    ZeroLevel = 0;
    Noise = 0;
    Levels.clear();
    Levels.shrink_to_fit();
    LevelCount = 0;
    RatioKnown = 0;
    RatioSet = 0;
}

// A reused target keeps its own earlier Levels and ratio flags, so its snapshot belongs to the old
// samples until BuildLevels runs.
void TAcqTrace::Assign(const TAcqTrace& s) {
    Window.Assign(s.Window);
    Before.Assign(s.Before);
    After.Assign(s.After);
    NoiseLength = s.NoiseLength;
    NoiseFirst = s.NoiseFirst;
    Ceiling = s.Ceiling;
    Floor = s.Floor;
    Accumulations = s.Accumulations;
    ZeroLevel = s.ZeroLevel;
    Noise = s.Noise;
    Scale = s.Scale;
    Gain = s.Gain;
    NonlinGain = s.NonlinGain;
    Range = s.Range;
    ZeroFraction = s.ZeroFraction;
    InvFullScale = s.InvFullScale;
    Reserved2 = s.Reserved2;
}

int32_t TAcqTrace::SampleCount() const {
    return ToI32(static_cast<int64_t>(Before.Size()) + Window.Size() + After.Size());
}

// Lowers i by the size of each segment passed: with 10 samples in Before, index 25 becomes 15 in
// Window. i is changed even when the result is null, so callers pass a copy they own.
const TAcqSegment* TAcqTrace::SegmentOf(int32_t& i) const {
    if (i < 0)
        return nullptr;
    for (const TAcqSegment* s : {&Before, &Window, &After}) {
        if (i < s->Size())
            return s;
        i -= s->Size();
    }
    return nullptr;
}

TAcqSegment* TAcqTrace::SegmentOf(int32_t& i) {
    return const_cast<TAcqSegment*>(static_cast<const TAcqTrace*>(this)->SegmentOf(i));
}

uint32_t TAcqTrace::GetSample(int32_t i) const {
    const TAcqSegment* s = SegmentOf(i);
    return s ? s->Data[static_cast<size_t>(i)] : 0;
}

void TAcqTrace::SetSample(int32_t i, uint32_t value) {
    if (TAcqSegment* s = SegmentOf(i))
        s->Data[static_cast<size_t>(i)] = value;
}

int32_t TAcqTrace::PositionOf(int32_t i) const {
    const TAcqSegment* s = SegmentOf(i);
    return s ? ToI32(s->First + static_cast<int64_t>(s->StepOrOne()) * i) : 0;
}

uint32_t TAcqTrace::ValueAtPosition(int32_t position) const {
    return ValueAtPosition64(position);
}

uint32_t TAcqTrace::ValueAtPosition64(int64_t p) const {
    if (Before.Size() != 0 && p < Before.End())
        return p < Before.First ? 0
                                : Before.Data[static_cast<size_t>((p - Before.First) / Before.StepOrOne())];
    // No size test is needed: an empty Window ends at its First, so a position below the end is
    // also below First and reads 0. A gap between Before and Window reads 0 the same way.
    if (p < Window.End())
        return p < Window.First ? 0
                                : Window.Data[static_cast<size_t>((p - Window.First) / Window.StepOrOne())];
    if (After.Size() != 0 && p < After.End())
        return After.ValueAt64(p);
    return 0;
}

int32_t TAcqTrace::FirstPosition() const {
    return Before.HasData() ? Before.First : Window.First;
}

int64_t TAcqTrace::EndPosition64() const {
    return After.HasData() ? After.End() : Window.End();
}

int32_t TAcqTrace::EndPosition() const {
    return ToI32(EndPosition64());
}

uint32_t TAcqTrace::MaxSample() const {
    uint32_t m = 0;
    for (const TAcqSegment* s : {&Before, &Window, &After}) {
        const auto n = static_cast<size_t>(s->Size());
        if (n != 0)
            m = std::max(m, *std::max_element(s->Data.begin(), s->Data.begin() + static_cast<ptrdiff_t>(n)));
    }
    return m;
}

void TAcqTrace::BuildLevels() {
    const int32_t n = SampleCount();
    if (LevelCount != n || static_cast<int32_t>(Levels.size()) != n) {
        std::vector<float> fresh(static_cast<size_t>(n));
        Levels.swap(fresh);
        LevelCount = n;
    }
    size_t k = 0;
    // Subtracting in double keeps 32-bit counts exact and lets a sample below ZeroLevel give a
    // negative level.
    const double z = ZeroLevel;
    for (const TAcqSegment* s : {&Before, &Window, &After}) {
        const int32_t m = s->Size();
        for (int32_t i = 0; i < m; ++i)
            Levels[k++] = static_cast<float>(static_cast<double>(s->Data[static_cast<size_t>(i)]) - z);
    }
}

// --- TPhaseTable ---

TPhaseTable::TPhaseTable(int32_t rows, int32_t stride) {
    if (rows < 1 || stride < 1)
        return;
    Rows = rows;
    Stride = stride;
    Cells.resize(static_cast<size_t>(static_cast<int64_t>(rows) * stride));
}

void TPhaseTable::Store(const TAcqTrace& acquired, int row) {
    // With Stride 4, row 1 and Current 2 this is cell 6. An index outside the table stores
    // nothing.
    const int64_t cell = static_cast<int64_t>(Stride) * row + Current;
    if (cell < 0 || cell >= static_cast<int64_t>(Cells.size()))
        return;
    std::unique_ptr<TAcqTrace>& c = Cells[static_cast<size_t>(cell)];
    if (!c)
        c = std::make_unique<TAcqTrace>();
    c->Assign(acquired);
}
