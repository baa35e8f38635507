// Accumulation of acquisitions and interleaving of sampling phases.
#include "engine/measT44/acq/acqtrace.h"

#include "engine/measT44/acq/acq_detail.h"

#include <algorithm>
#include <cmath>

using acq_detail::ToCount;

// Adds sum into this record, first bringing this record's samples to the sum's gain per shot.
// Returns 0 with nothing changed when the two do not fit together, since every check comes before
// the first write. Samples of sum are looked up by position, not by index, so its step may be
// finer than this one's.
int TAcqTrace::Accumulate(const TAcqTrace& sum) {
    if (FirstPosition() != sum.FirstPosition() || NoiseFirst != sum.NoiseFirst ||
        NoiseLength != sum.NoiseLength || Window.StepOrOne() < sum.Window.StepOrOne() || Accumulations == 0)
        return 0;
    // These are divisors below, and a zero Ceiling here would make the ratio zero.
    if (sum.Accumulations == 0 || Ceiling == 0 || sum.Ceiling == 0)
        return 0;
    // Gain per shot of this acquisition relative to the sum.
    const double ratio = (static_cast<double>(Ceiling) / Accumulations) /
                         (static_cast<double>(sum.Ceiling) / sum.Accumulations);
    // Written as a negation so that NaN is refused too.
    if (!(ratio > 0.0) || !std::isfinite(ratio))
        return 0;

    for (TAcqSegment* s : {&Before, &Window, &After}) {
        const int32_t n = s->Size();
        const int64_t step = s->StepOrOne();
        for (int32_t i = 0; i < n; ++i) {
            uint32_t& u = s->Data[static_cast<size_t>(i)];
            const uint64_t own = ToCount(u / ratio);
            const int64_t position = acq_detail::ToI32(s->First + step * i);
            // Added in 64 bits so that the sum cannot wrap before ToCount narrows it.
            u = ToCount(static_cast<uint64_t>(sum.ValueAtPosition64(position)) + own);
        }
    }
    // Scaled like the samples. With Ceiling 1000 over 10 shots and a sum of 4000 over 20, the
    // ratio is 100 / 200 = 0.5; the new ceiling is 1000 / 0.5 + 4000 = 6000 over 30 shots, again
    // 200 per shot.
    Ceiling = ToCount(Ceiling / ratio + sum.Ceiling);
    ZeroLevel = ToCount(ZeroLevel / ratio + sum.ZeroLevel);
    // Noise adds as the root of the summed squares: 3 and 4 give 5.
    const double own = Noise / ratio, other = sum.Noise;
    Noise = ToCount(std::sqrt(own * own + other * other));
    Accumulations = ToCount(static_cast<uint64_t>(Accumulations) + sum.Accumulations);
    return 1;
}

// Alternates blocks of the two segments: with block 2, a0 a1 a2 a3 and b0 b1 b2 b3 become a0 a1 b0
// b1 a2 a3 b2 b3. Where other is shorter, its places keep fill. The size limit lets the doubled
// Count fit in 32 bits.
void TAcqSegment::Interleave(const TAcqSegment& other, int block, uint32_t fill) {
    const int32_t n = Size();
    if (block < 1 || n == 0 || !other.HasData() || n > INT32_MAX / 2)
        return;
    const int64_t k = block;
    const int64_t blocks = n / k, otherBlocks = other.Size() / k;
    std::vector<uint32_t> joined(2 * static_cast<size_t>(n), fill);
    for (int64_t i = 0; i < blocks; ++i) {
        for (int64_t j = 0; j < k; ++j) {
            joined[static_cast<size_t>(j + 2 * k * i)] = Data[static_cast<size_t>(j + k * i)];
            if (i < otherBlocks)
                joined[static_cast<size_t>(k + j + 2 * k * i)] = other.Data[static_cast<size_t>(j + k * i)];
        }
    }
    Data.swap(joined);
    Count = 2 * n;
    if (Phases < INT32_MAX)
        ++Phases;
}

// Shifts other's window in place but leaves its ZeroLevel, so a second merge of the same pass
// would shift it again.
void TAcqTrace::MergePhase(TAcqTrace& other, int block) {
    // The other pass brought to this record's zero level. Formed in 64 bits: a sample that the shift
    // takes below zero belongs at the floor, not (wrapped around) at the ceiling.
    const int64_t d = static_cast<int64_t>(ZeroLevel) - other.ZeroLevel;
    const int32_t n = other.Window.Size();
    for (int32_t i = 0; i < n; ++i) {
        uint32_t& u = other.Window.Data[static_cast<size_t>(i)];
        const int64_t v = static_cast<int64_t>(u) + d;
        // With zero levels 100 here and 150 in other, d is -50; a sample of 30 becomes -20 and is
        // set to Floor.
        if (v > static_cast<int64_t>(Ceiling))
            u = Ceiling;
        else if (v < static_cast<int64_t>(Floor))
            u = Floor;
        else
            u = static_cast<uint32_t>(v);
    }
    if (Before.Size() != 0)
        Before.Interleave(other.Before, block, Floor);
    if (After.Size() != 0)
        After.Interleave(other.After, block, Floor);
    if (Window.Size() != 0)
        Window.Interleave(other.Window, block, Floor);
    NoiseFirst = acq_detail::ToI32(static_cast<int64_t>(NoiseFirst) + other.NoiseFirst);
    NoiseLength = acq_detail::ToI32(static_cast<int64_t>(NoiseLength) + other.NoiseLength);
    // Comes last, once the samples and the noise range have their merged values.
    Noise = ToCount(EstimateNoise());
}

// Sample i of phase j lands at j + i * n: with four phases, sample 2 of phase 1 goes to place 9.
// Without phase 0 the target is left as it was.
void TPhaseTable::Combine(TAcqTrace& target) const {
    const int32_t n = Stride;
    if (n < 1 || Cells.empty() || !Cells[0])
        return;
    auto phase = [&](int32_t j) -> const TAcqTrace* {
        return j < static_cast<int32_t>(Cells.size()) ? Cells[static_cast<size_t>(j)].get() : nullptr;
    };
    const TAcqTrace& c0 = *Cells[0];

    // Built aside: the target takes every field of phase 0 and may itself be held by the table.
    TAcqTrace out = c0;
    // Counted in steps n times finer, where phase j begins j places later; divided by n again for
    // First.
    int64_t start = static_cast<int64_t>(c0.Window.First) * n;
    int64_t total = c0.Window.Size();
    for (int32_t j = 1; j < n; ++j) {
        if (const TAcqTrace* p = phase(j)) {
            start = std::min(start, static_cast<int64_t>(p->Window.First) * n + j);
            total += p->Window.Size();
        }
    }
    total = std::min<int64_t>(total, INT32_MAX);

    out.NoiseFirst = acq_detail::ToI32(static_cast<int64_t>(out.NoiseFirst) * n);
    out.NoiseLength = acq_detail::ToI32(static_cast<int64_t>(out.NoiseLength) * n);
    TAcqSegment& w = out.Window;
    w.Count = static_cast<int32_t>(total);
    w.Phases = n;
    w.First = acq_detail::ToI32(start / n);
    // Places of phases behind an empty cell are not filled and keep the floor.
    std::vector<uint32_t>(static_cast<size_t>(total), out.Floor).swap(w.Data);

    const uint32_t cap = ToCount(static_cast<uint64_t>(out.ZeroLevel) + out.Range);
    for (int32_t j = 0; j < n; ++j) {
        const TAcqTrace* p = phase(j);
        if (!p)
            break;
        const int32_t m = p->Window.Size();
        for (int32_t i = 0; i < m; ++i) {
            // Phases of unequal length can reach past the end: with two phases of 3 and 1 samples,
            // total is 4 and the third sample of phase 0 would land at 4.
            const int64_t at = j + static_cast<int64_t>(i) * n;
            if (at >= total)
                break;
            const uint32_t sample = p->Window.Data[static_cast<size_t>(i)];
            uint32_t v =
                j == 0 ? sample : ToCount(static_cast<double>(sample) - p->ZeroLevel + out.ZeroLevel);
            // A shift below zero saturated at 0 and lands on the floor.
            if (v > cap)
                v = cap;
            if (v < out.Floor)
                v = out.Floor;
            w.Data[static_cast<size_t>(at)] = v;
        }
    }
    // Last, because c0 and the phases may refer to the target itself.
    target = std::move(out);
}
