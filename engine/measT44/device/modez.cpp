// The interleaved read-out: boards that sample a stretch in two phases keep the second phase either in
// the acquisition memory (sensitive gain ranges) or as packed 20-bit pairs in program and data memory
// (main range). Both phases are merged, aligned to each other, and the steps the board leaves at its
// buffer seams are repaired.
#include "engine/measT44/device/device.h"

#include "common/instrument/unit.h"
#include "engine/measT44/acq/acqtrace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

using namespace measT44;

namespace {

// Writes only inside [0, count): the index arithmetic of the interleaved forms can point outside.
struct Bounded {
    uint32_t* out;
    int32_t count;
    bool In(int64_t i) const { return i >= 0 && i < count; }
    void Put(int64_t i, uint32_t v) const {
        if (In(i))
            out[i] = v;
    }
    // Outside the stretch this reads as 0, so a caller comparing two positions has to test In as
    // well, as the edge check in FixSeamStep does.
    int64_t At(int64_t i) const { return In(i) ? out[i] : 0; }
};

// (v + W/2) / W rounded away from zero, as integers.
int64_t RoundedShare(int64_t v, int64_t w) { return v > 0 ? (v + w / 2) / w : (v - w / 2) / w; }

// Word address of pair 0 in program memory. ReadSecondPhase adds the pair index to it, while the
// data-memory half of the same pair lies at the bare index.
constexpr int32_t kProgramPairBase = 0x2000;

} // namespace

// The length is word 4 of a six-word row behind two header words, so row 1 reads segmentTable[12].
// A row outside 0 to 6 counts as empty.
int32_t TAcqDevice2::RowLength(int32_t row) const {
    if (row < 0 || row > 6)
        return 0;
    return segmentTable[2 + 6 * row + 4];
}

int32_t TAcqDevice2::RefreshZeroLevel(TAcqTrace* t) {
    if (!t)
        return 1;
    ZeroCalibration(t->NoiseFirst, 1, t->NoiseLength, &t->ZeroLevel, &t->Noise, &t->Ceiling);
    // A ceiling of 0 would divide by zero, so the ratio stored earlier for this gain range stays
    // in place.
    if (t->Ceiling != 0)
        fillRatio[std::clamp(rangeIndex, 0, 2)] = static_cast<double>(t->ZeroLevel) / t->Ceiling;
    return 1;
}

// Smooths the samples behind a seam at pos, with f samples per raster position. It returns 0 only
// when pos lies before the stretch; a null buffer or a pos past the end gives 1 with nothing
// changed.
int32_t TAcqDevice2::ClampSpikes(uint32_t* out, int32_t pos, int32_t count, int32_t f) {
    if (pos < 0)
        return 0;
    if (!out || pos >= count)
        return 1;
    // The limits come from the seam sample and a later stretch that skips the disturbed samples.
    // With f = 1 and pos = 100, samples 100 and 106 to 109 set the limits and 102 to 105 are
    // forced into them.
    uint32_t hi = out[pos], lo = out[pos];
    for (int32_t i = pos + 6 * f; i < std::min(pos + 10 * f, count); ++i) {
        hi = std::max(hi, out[i]);
        lo = std::min(lo, out[i]);
    }
    for (int32_t i = pos + 2 * f; i < std::min(pos + 6 * f, count); ++i)
        out[i] = std::clamp(out[i], lo, hi);
    const int32_t w = 4 * f;
    // A running mean written in place at the end of its window, so later windows include values
    // already averaged. With f = 1 and pos = 100, sample 103 becomes the mean of 100 to 103, then
    // 104 the mean of 101 to 104 using the new 103.
    for (int32_t i = pos; i < pos + 20 * f && i < count - w; ++i) {
        uint64_t sum = 0;
        for (int32_t k = 0; k < w; ++k)
            sum += out[i + k];
        out[i + w - 1] = static_cast<uint32_t>(sum / static_cast<uint64_t>(w));
    }
    return 1;
}

// Works on a finished stretch: start is the raster position of its beginning and f the samples per
// position, 1 for a plain read and 2 for a merged one. It smooths both seams, then measures the
// step at one of them and shifts everything before it.
void TAcqDevice2::FixSeamStep(uint32_t* out, int32_t start, int32_t count, int32_t f) {
    if (!out || count <= 0 || f <= 0)
        return;
    const Bounded o{out, count};
    const int32_t B = RowLength(0), L2 = RowLength(1);
    const int32_t s0 = SegmentPoints(0, 1), s1 = SegmentPoints(1, 1);
    // The seam repeats s0 positions, so the first new sample follows the repeats: B = 8192, start
    // = 0, s0 = 3 and f = 2 give 16390. The second seam is pushed back by s0 only if the first one
    // lies inside the stretch.
    const int32_t p1 = (B - start + s0) * f;
    const int32_t p2 = (B + L2 - start + s1 + (p1 >= 0 ? s0 : 0)) * f;
    // Pulse length in points plus a margin of 5: pulseWord 40, four phases and pointSpacing 2 give
    // 85. An event that has passed after this distance is an edge, while a step is still there.
    const int32_t gap = (pointSpacing != 0 ? pulseWord * phases / pointSpacing : 0) + 5;
    int32_t pos = p1;
    if (count > p1 + 10 * f)
        ClampSpikes(out, p1, count, f);
    // ClampSpikes stands before the test of B, so the second seam is smoothed even when B exceeds
    // 8192 and the step is still measured at the first.
    if (count > p2 + 10 * f && ClampSpikes(out, p2, count, f) && B <= 8192)
        pos = p2;
    // A table with a single row has no further row to step to, so only the smoothing applies.
    if (segmentTable[1] == 1)
        return;

    // The noise of the far end decides what counts as a step.
    const int32_t n0 = static_cast<int32_t>(count * 0.98);
    // The last two samples are left out. For count = 1000 the noise comes from 980 to 997, 18
    // samples; a very short stretch leaves none and ends here.
    const int32_t n = count - 2 - n0;
    if (n <= 0)
        return;
    double mean = 0;
    for (int32_t i = n0; i < count - 2; ++i)
        mean += out[i];
    mean /= n;
    double dev = 0;
    for (int32_t i = n0; i < count - 2; ++i)
        dev += (out[i] - mean) * (out[i] - mean);
    const double rms = std::sqrt(dev / n);
    const int64_t thr = static_cast<int64_t>(rms * 10);

    const int32_t W = 512 * f;
    // Four overlapping windows of W samples: a and b before the seam, c and d behind it. For f = 1
    // and pos = 8192 they begin at 7416, 7672, 8192 and 8448. Pairs a-b and c-d show the slope on
    // either side, b-c shows slope plus step.
    const int32_t a = pos - 8 * f - W / 2 - W, b = pos - 8 * f - W, c = pos, d = pos + W / 2;
    if (a < start || a < 0 || pos + W / 2 + W >= count)
        return;
    const int32_t x[3] = {a, b, c}, y[3] = {b, c, d};
    int64_t S[3] = {0, 0, 0};
    for (int32_t k = 0; k < W; ++k)
        for (int j = 0; j < 3; ++j) {
            const int64_t diff = o.At(x[j] + k) - o.At(y[j] + k);
            // An edge differs by more than thr at two neighbouring samples and has fallen below it
            // one gap later. Such a place would falsify the sums, so the whole levelling is given
            // up.
            const bool edge = o.In(x[j] + k + gap) && o.In(y[j] + k + gap) && diff > thr &&
                              o.At(x[j] + k + 1) - o.At(y[j] + k + 1) > thr &&
                              o.At(x[j] + k + gap) - o.At(y[j] + k + gap) < thr;
            if (edge)
                return; // a moving edge, not a step
            S[j] += diff;
            if (std::llabs(S[j]) > (int64_t{1} << 30))
                return;
        }
    // The outer pairs give the mean slope over half a window, and the middle pair spans about
    // twice that, hence 2 * m. With W = 512, S = {5120, 15360, 5120} gives m = -5120, e0 = e2 = 0
    // and a step e1 of 10.
    const int64_t m = -((S[0] + S[2]) / 2);
    const int64_t e0 = RoundedShare(S[0] + m, W), e1 = RoundedShare(S[1] + 2 * m, W), e2 = RoundedShare(S[2] + m, W);
    // The step is accepted only if the slopes on both sides agree within the noise and it clearly
    // exceeds their difference.
    if (static_cast<double>(std::llabs(e0) + std::llabs(e2)) > 3 * rms || std::llabs(e1) <= 3 * std::llabs(e0 - e2))
        return;
    // A positive e1 means the side before the seam is too high, so it is lowered. The clamp keeps
    // a small sample from wrapping round to a huge unsigned value.
    for (int32_t i = std::max(start, 0); i < std::min(pos, count); ++i) {
        const int64_t v = static_cast<int64_t>(out[i]) - e1;
        out[i] = static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 0xFFFFFFFF));
    }
}

// Reads count samples from raster position start at the given step and returns 1 on success. An
// empty request succeeds even without a buffer, while a pending error fails before anything else
// is looked at.
int32_t TAcqDevice2::ModeZ(int32_t start, int32_t step, int32_t count, uint32_t* out, uint32_t* level, uint32_t* extra) {
    if (error)
        return 0;
    if (count <= 0)
        return 1;
    if (!out)
        return 0;
    if (flags.ModeZ == 0) {
        const int32_t r = ReadSamples(start, step, count, out, level, extra) ? 1 : 0;
        if (step <= 1 && rangeIndex == 0)
            FixSeamStep(out, start, count, 1);
        return r;
    }
    const Bounded o{out, count};
    if (step >= 2) {
        // An even step stays on one phase, so one read at half the step is enough: start 100 and
        // step 4 become start 50 and step 2.
        if (step % 2 == 0)
            return ReadSamples(start / 2, step / 2, count, out, level, extra) ? 1 : 0;
        // An odd step alternates between the phases, so two reads are interleaved. Start 10 and
        // step 3 want 10, 13, 16, 19: the first read takes 5 and 8, the second 6 and 9. With an
        // odd count the first read gets the extra sample, so tmp is large enough for both.
        const int32_t h = count / 2;
        std::vector<uint32_t> tmp(static_cast<size_t>(count - h));
        int32_t r = ReadSamples(start / 2, step, count - h, tmp.data(), level, extra) ? 1 : 0;
        for (int32_t i = 0; i < count - h; ++i)
            o.Put(2 * int64_t{i}, tmp[i]);
        if (r && h > 0) {
            r = ReadSamples(step / 2 + start / 2, step, h, tmp.data(), level, extra) ? 1 : 0;
            for (int32_t i = 0; i < h; ++i)
                o.Put(2 * int64_t{i} + 1, tmp[i]);
        }
        return r;
    }

    const int32_t half = start / 2, odd = start % 2, off = DelayPoints();
    const int32_t nA = (count - odd + 1) / 2, nB = count - nA;
    std::vector<uint32_t> tmp(static_cast<size_t>(std::max(nA, 0)));
    int32_t r = nA <= 0 || ReadSamples(start - half, step, nA, tmp.data(), level, extra) ? 1 : 0;
    if (r)
        for (int32_t i = 0; i < nA; ++i) {
            // Each value also fills the neighbouring slot, so a slot the second phase skips holds
            // a plausible sample instead of old buffer contents.
            o.Put(2 * int64_t{i}, tmp[i]);
            o.Put(2 * int64_t{i} + 1, tmp[i]);
        }
    if (r && rangeIndex != 0 && nB > 0) {
        ResetOverlay();
        int64_t delta = 0;
        if (rangeIndex == 1 && accumDone < 200 && highTrace) {
            TAcqTrace& t = *highTrace;
            const uint32_t z = t.ZeroLevel, n = t.Noise;
            RefreshZeroLevel(&t);
            t.Noise = static_cast<uint32_t>((uint64_t{n} + t.Noise) / 2);
            // The second phase is shifted by the change of the zero level, and the trace then gets
            // its old level back. An old level of 1000 and a new one of 990 add 10 to each sample;
            // a sample of 0 stays 0.
            delta = static_cast<int64_t>(z) - t.ZeroLevel;
            t.ZeroLevel = z;
        }
        r = ReadSamples(half - off, step, nB, tmp.data(), level, extra) ? 1 : 0;
        if (r)
            for (int32_t i = 0; i < std::min(nA, nB); ++i) {
                int64_t v = tmp[i];
                if (v != 0 && delta != 0)
                    v = std::clamp<int64_t>(v + delta, 0, 0xFFFFFFFF);
                // With an odd start the first output sample already belongs to the second phase,
                // so its samples go to the even slots.
                o.Put(2 * int64_t{i} + 1 - odd, static_cast<uint32_t>(v));
            }
        ResetOverlay();
    } else if (r && nB > 0) {
        r = ReadSecondPhase(out, count, half - off, nB, odd, off, level);
        if (r) {
            // Align the second phase to the first over the far end, where both see only noise.
            const int32_t i0 = static_cast<int32_t>(nA * 0.95);
            double even = 0, oddSum = 0;
            int32_t n = 0;
            for (int32_t i = i0; i <= nA - 3 && 2 * i + 1 < count; ++i, ++n) {
                even += out[2 * i];
                oddSum += out[2 * i + 1];
            }
            if (n > 0) {
                // The difference of the two means is added to the odd slots with saturation at
                // both ends. Means of 500 and 520 give d = -20, which turns 100 into 80 and 15
                // into 0.
                const int64_t d = static_cast<int64_t>(even / n - oddSum / n);
                for (int32_t i = 0; i < nB && 2 * i + 1 < count; ++i) {
                    const int64_t v = out[2 * i + 1];
                    out[2 * i + 1] = d > 0 ? static_cast<uint32_t>(std::min<int64_t>(v + d, 0xFFFFFFFF))
                                           : (v < -d ? 0u : static_cast<uint32_t>(v + d));
                }
            }
            // Set only now, because the spike check in ReadSecondPhase takes its threshold from
            // the level passed in.
            if (level)
                *level = zeroRef.refScaled;
            FixSeamStep(out, half, count, 2);
        }
    }
    // Averages each sample with its predecessor, running backwards so that the predecessor is
    // still unaveraged. A pair containing a 0 is left alone, which keeps zeros from pulling down
    // their neighbours.
    if (step == 1 && count >= 2)
        for (int32_t i = count - 1; i >= 1; --i)
            if (out[i] != 0 && out[i - 1] != 0)
                out[i] = static_cast<uint32_t>((uint64_t{out[i]} + out[i - 1]) >> 1);
    return r;
}

// Expects the first phase to be in out already, since repeats and the spike check read it. Returns
// 0 if a page cannot be selected or read, or if an error remains after spikes.
int32_t TAcqDevice2::ReadSecondPhase(uint32_t* out, int32_t count, int32_t first, int32_t nB, int32_t odd, int32_t off,
                                     uint32_t* level) {
    const Bounded o{out, count};
    const int32_t B = RowLength(0), L2 = RowLength(1);
    const int32_t b = B + L2 < 16384 ? B + L2 : B;
    const int32_t s0 = SegmentPoints(0, 1), s1 = SegmentPoints(1, 1);
    const uint32_t fc = zeroRef.fullCeiling, fcp = zeroRef.fullCeilingPlus;
    // The factor is 1 / 0xFFF00, so shift is the number of bits that raises a 20-bit raw value to
    // the full ceiling: a ceiling of three times 0xFFF00 gives 2.
    const int32_t shift =
        fc >= 0xFFF00 ? static_cast<int32_t>(std::ceil(std::log(fc * 9.53907203907204e-7) / std::log(2.0))) : 0;
    const TLaserOTDR* laser = unitDesc ? unitDesc->CurrentLaser() : nullptr;
    const bool checkSpikes = (!laser || laser->Src == 0) && nB - 1 >= 2;
    // Raster positions only move back with the repeats, so the stretch's pairs cover every position read.
    // Positions below the page seam b sit in one overlay page at pair q / 2, the others in the next page
    // at pair (q - b) / 2: a page holds 8192 pairs.
    const int32_t q0 = std::max(first, 0);
    const int32_t qEnd = std::max(first + nB, 0);
    struct Part {
        int32_t row = 0, firstPair = 0, pairs = 0;
        std::vector<uint8_t> pm, dm;
    };
    Part parts[2];
    parts[0].row = overlayLevel - 1;
    parts[0].firstPair = q0 / 2;
    // Both ends are inclusive. With q0 = 100, qEnd = 10000 and b = 8192 the first page supplies
    // pairs 50 to 4095 and the second pairs 0 to 904.
    parts[0].pairs = q0 < b ? std::min(qEnd, b - 1) / 2 - q0 / 2 + 1 : 0;
    parts[1].row = overlayLevel;
    parts[1].firstPair = (std::max(q0, b) - b) / 2;
    parts[1].pairs = qEnd >= b ? (qEnd - b) / 2 - parts[1].firstPair + 1 : 0;
    for (Part& part : parts) {
        part.pm.resize(static_cast<size_t>(std::max(part.pairs, 0)) * 3);
        part.dm.resize(static_cast<size_t>(std::max(part.pairs, 0)) * 2);
    }

    for (int attempt = 0; attempt < 2; ++attempt) {
        for (Part& part : parts) {
            if (part.pairs <= 0)
                continue;
            const uint16_t* row = segmentTable + 2 + 6 * std::clamp(part.row, 0, 6);
            // The page must be selected before the transfers, because both pages use the same pair
            // addresses.
            if (!SelectOverlay(row[2], row[0]))
                return 0;
            if (TransferMemBlock(part.pm.data(), kProgramMemory, static_cast<uint16_t>(kProgramPairBase + part.firstPair),
                                 0, part.pairs) == 0 ||
                TransferMemBlock(part.dm.data(), kDataMemory, static_cast<uint16_t>(part.firstPair), 0, part.pairs) == 0)
                return 0;
        }
        auto raw = [&](int32_t q) -> int64_t {
            if (q < 0)
                return -1;
            const Part& part = parts[q < b ? 0 : 1];
            const int32_t at = q < b ? q : q - b;
            const int32_t k = at / 2 - part.firstPair;
            if (k < 0 || k >= part.pairs)
                return -1;
            const uint8_t* p = part.pm.data() + 3 * k;
            const uint8_t* d = part.dm.data() + 2 * k;
            // Byte p[2] holds the top four bits of both values. Program bytes 12 34 5A with data
            // bytes 56 78 (hex) give 0x55678 for the even position and 0xA1234 for the odd one.
            if (at % 2 == 0)
                return (int64_t{p[2] >> 4} << 16) | (d[0] << 8) | d[1];
            return (int64_t{p[2] & 0x0F} << 16) | (p[0] << 8) | p[1];
        };
        int32_t rep0 = 0, rep1 = 0;
        for (int32_t i = 0; i < nB; ++i) {
            // Each repeat holds the raster position back by one. With first = 0, B = 8192 and s0 =
            // 3, samples 8192 to 8194 are repeats and sample 8195 reads position 8192, the place
            // where FixSeamStep expects the seam.
            const int32_t q = first + i - rep0 - rep1;
            const bool seam0 = q == B && rep0 < s0;
            const bool seam1 = L2 != 0 && q == B + L2 && rep1 < s1;
            if (seam0 || seam1) {
                if (i > 0) {
                    const int64_t dst = dDL0 != 0 ? 2 * int64_t{i} - odd - 2 * off : 2 * int64_t{i} + 1 - odd;
                    const int64_t src = dDL0 != 0 ? dst - 1 : 2 * int64_t{i} - 1 - odd;
                    if (o.In(src))
                        o.Put(dst, out[src]);
                }
                (seam0 ? rep0 : rep1)++;
                continue;
            }
            const int64_t r = raw(q);
            if (r < 0)
                continue;
            // Raw values run down from the ceiling. After the shift, one overrun of fcp is removed
            // and the distance to fc is scaled: fc = 1000, v = 300 and scaleShift 2 give 2800. A
            // value still above fc becomes 0.
            uint64_t v = static_cast<uint64_t>(r) << std::clamp(shift, 0, 31);
            if (v >= fcp)
                v -= fcp;
            o.Put(2 * int64_t{i} + 1 - odd,
                  v > fc ? 0u : static_cast<uint32_t>((fc - v) << std::clamp<int32_t>(zeroRef.scaleShift, 0, 31)));
        }
        if (!checkSpikes)
            break;
        const int64_t thr = (level ? *level : zeroRef.refScaled) >> 4;
        int32_t spikes = 0;
        for (int32_t i = 1; i <= nB - 2 && 2 * i + 2 < count; ++i) {
            const int64_t a = out[2 * i], m = out[2 * i + 1], c = out[2 * i + 2];
            // A spike is a second-phase sample far from both first-phase neighbours while these
            // agree: 500, 700, 510 counts at a threshold of 100.
            spikes += std::llabs(m - a) > thr && std::llabs(c - m) > thr && std::llabs(c - a) < thr;
        }
        if (spikes < 2 || protocolLevel != 0) {
            error = 0;
            break;
        }
        // The error is set before SendChecked and tested after it. Only if it has been cleared
        // does the loop go on to its second and last read, whose data is then kept even with
        // spikes.
        error = kErrSpikes;
        SendChecked("ModeZ err", spikes);
        if (error)
            return 0;
    }
    return 1;
}
