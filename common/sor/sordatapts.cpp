#include "common/sor/sordatapts.h"

#include "common/sor/sortable.h"

#include <algorithm>
#include <cmath>

namespace {
const char kDashes[] = "//-------------------------------------------\n";
const char kRule[] = "//===========================================\n";

inline uint16_t Rotl16(uint16_t v, int c) {
    return static_cast<uint16_t>((v << c) | (v >> (16 - c)));
}
} // namespace

// ---- one scale-factor set

void TSorBlockDataPoints1SF::ReadBody(TSorFile& f) {
    int32_t tps = 0;
    f.ReadI32(tps);
    f.ReadI16(SF);
    points.clear();
    if (f.status != SOR_OK)
        return;
    if (tps < 0 || tps > SOR_MAX_SET_POINTS)
        ThrowSorBadData();
    if (static_cast<int64_t>(tps) * 2 > f.Remaining()) {
        f.status = SOR_END_OF_DATA;
        return;
    }
    points.resize(static_cast<size_t>(tps));
    f.ReadU16Array(points.data(), tps);
}

void TSorBlockDataPoints1SF::WriteBody(TSorFile& f) {
    f.WriteI32(GetCount());
    f.WriteI16(SF);
    f.WriteU16Array(points.data(), GetCount());
}

void TSorBlockDataPoints1SF::Print(FILE* out) {
    if (!out)
        return;
    std::fputs(kDashes, out);
    std::fprintf(out, "TPS = %ld\n", static_cast<long>(GetCount()));
    std::fprintf(out, "SF  = %hd\n", SF);
    for (size_t i = 0; i < points.size(); ++i)
        std::fprintf(out, i % 10 == 0 ? "\n%hu\t" : "%hu\t", points[i]);
    std::fputs("\n", out);
}

void TSorBlockDataPoints1SF::Assign(const TSorBlockDataPoints1SF& src) {
    if (&src == this)
        return;
    SF = src.SF;
    points = src.points;
}

void TSorBlockDataPoints1SF::AssignRange(const TSorBlockDataPoints1SF& src, int32_t first, int32_t last) {
    SF = src.SF;
    const int32_t n = src.GetCount();
    points.resize(static_cast<size_t>(n), 0);
    first = first < 0 ? 0 : (first > n ? n : first);
    last = last < 0 ? 0 : (last > n ? n : last);
    for (int32_t i = first < last ? first : last; i < last; ++i)
        points[static_cast<size_t>(i)] = src.points[static_cast<size_t>(i)];
}

// The data fingerprint, one algorithm for every program of the system (files carry it, and any
// program must reproduce it to prove the points untouched). Never change it:
//   n = min(point count, 1024): the run of the first n raw points p[0..n-1];
//   v[i] = p[i] XOR rotl16(p[(i + n - 1) mod n], 4) XOR rotl16(p[(i + 1) mod n], 12)
//          (each point with its two neighbours, taken cyclically within the run; rotl16 rotates a
//          16-bit value left; for n = 1 both neighbours are p[0] itself, and the map stays one-to-one);
//   bytes: v[0] low, v[0] high, v[1] low, v[1] high, ... (2n bytes, little-endian);
//   fingerprint = MD5 (RFC 1321) of those bytes; a set without points gives 16 zero bytes.
// It depends on the raw points alone: not on SF, the data mode or the decoded levels.
TSorFingerprint TSorBlockDataPoints1SF::GetFingerprint() const {
    constexpr size_t kRun = 1024;
    const size_t n = points.size() < kRun ? points.size() : kRun;
    if (n == 0)
        return TSorFingerprint{};
    uint8_t bytes[2 * kRun];
    for (size_t i = 0; i < n; ++i) {
        const uint16_t prev = points[(i + n - 1) % n];
        const uint16_t next = points[(i + 1) % n];
        const uint16_t v = static_cast<uint16_t>(points[i] ^ Rotl16(prev, 4) ^ Rotl16(next, 12));
        bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return TMd5::Of(bytes, 2 * n);
}

// ---- the block

TSorBlockDataPoints::TSorBlockDataPoints() {
    revision = SOR_BLOCK_REVISION;
    id = "DataPts";
    sets.Add(new TSorBlockDataPoints1SF());
}

void TSorBlockDataPoints::ReadBody(TSorFile& f) {
    if (!ReadHeader(f))
        return;
    int32_t tndp = 0;
    int16_t tsf = 1;
    f.ReadI32(tndp);
    f.ReadI16(tsf);
    if (f.status != SOR_OK)
        return;
    const int64_t wanted = tsf > 1 ? tsf : 1;
    // The first set is kept even when the data ends inside it, so the block always has one.
    TOxArray<TSorBlockDataPoints1SF> fresh;
    ReadSorTable(f, fresh, wanted, 6, [&](TSorBlockDataPoints1SF& set) { set.ReadBody(f); });
    if (fresh.count == 0)
        fresh.Add(new TSorBlockDataPoints1SF());
    SwapTables(sets, fresh);
    RebuildValues();
}

void TSorBlockDataPoints::WriteBody(TSorFile& f) {
    WriteHeader(f);
    TSorBlockDataPoints1SF* first = GetFirstSet();
    f.WriteI32(first->GetCount());
    f.WriteI16(1);
    first->WriteBody(f);
}

void TSorBlockDataPoints::Print(FILE* out) {
    if (!out)
        return;
    std::fputs(kRule, out);
    std::fputs("// DataPoints \n", out);
    std::fputs(kRule, out);
    std::fprintf(out, "BID  = '%s'\n", id.c_str());
    std::fprintf(out, "TNDP = %ld\n", static_cast<long>(GetPointCount()));
    std::fprintf(out, "TSF  = %hd\n", static_cast<short>(sets.count));
    if (GetPointCount() == 0)
        return;
    for (int k = 0; k < sets.count; ++k) {
        std::fputs(kDashes, out);
        std::fprintf(out, "// data block #%d \n", k + 1);
        sets.items[k]->Print(out);
    }
}

void TSorBlockDataPoints::Assign(const TSorBlockDataPoints& src) {
    if (&src == this)
        return;
    revision = src.revision;
    dataMode = src.dataMode;
    auto* set = new TSorBlockDataPoints1SF();
    set->Assign(*src.GetFirstSet());
    sets.Clear();
    sets.Add(set);
    values = src.values;
}

void TSorBlockDataPoints::AssignRange(const TSorBlockDataPoints& src, int32_t first, int32_t last) {
    revision = src.revision;
    dataMode = src.dataMode;
    auto* set = new TSorBlockDataPoints1SF();
    set->AssignRange(*src.GetFirstSet(), first, last);
    sets.Clear();
    sets.Add(set);
    RebuildValues();
}

void TSorBlockDataPoints::SetDataMode(int32_t mode) {
    if (mode == dataMode)
        return;
    dataMode = mode;
    RebuildValues();
}

float TSorBlockDataPoints::Decode(uint16_t raw, int16_t sf) const {
    if (dataMode == 2)
        return static_cast<float>(static_cast<double>(static_cast<int16_t>(raw)) * sf * 1e-6);
    return static_cast<float>(-(static_cast<double>(raw) * sf * 1e-6));
}

// The coding inverts Decode exactly: q is rounded to the nearest count, so every stored raw value
// decodes and encodes back to itself (truncation lost one count for about half of them). Levels
// beyond the range saturate: above 0 dB to raw 0 (not a wrap to the bottom of the scale), below it
// to 65535. Data-mode-2 values are signed counts and keep their sign.
uint16_t TSorBlockDataPoints::Encode(double level, int16_t sf) const {
    if (sf == 0)
        return 0; // every raw value decodes to 0 then
    double q = (dataMode == 2 ? level : -level) / sf * 1000000.0;
    if (std::isnan(q))
        q = 0;
    // std::round, within the range saturated below (the detector stores every point it smooths, and a call
    // of round was a third of the cost): the part a whole count cut off is exact. Without branches: noisy
    // levels' parts fall either side of a half at random, and a branch mispredicted half the time cost more
    // than the call.
    q = std::clamp(q, -65536.0, 65536.0);
    const int32_t whole = static_cast<int32_t>(q);
    const double part = q - static_cast<double>(whole);
    q = static_cast<double>(whole + static_cast<int32_t>(part >= 0.5) - static_cast<int32_t>(part <= -0.5));
    if (dataMode == 2) {
        if (q < -32768)
            q = -32768;
        if (q > 32767)
            q = 32767;
        return static_cast<uint16_t>(static_cast<int16_t>(q));
    }
    if (q < 0)
        q = 0;
    if (q > 65535)
        q = 65535;
    return static_cast<uint16_t>(q);
}

void TSorBlockDataPoints::RebuildValues() {
    const TSorBlockDataPoints1SF* set = GetFirstSet();
    const size_t n = set->points.size();
    values.resize(n);
    const uint16_t* raw = set->points.data();
    const double sf = set->SF;
    float* out = values.data();
    if (dataMode == 2) {
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(static_cast<int16_t>(raw[i]) * sf * 1e-6);
    } else {
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(-(raw[i] * sf * 1e-6));
    }
}

void TSorBlockDataPoints::SetRawPoint(int32_t i, double level) {
    TSorBlockDataPoints1SF* set = GetFirstSet();
    if (i < 0 || i >= set->GetCount())
        return;
    set->points[static_cast<size_t>(i)] = Encode(level, set->SF);
}

void TSorBlockDataPoints::SetPoint(int32_t i, double level) {
    SetRawPoint(i, level);
    if (i >= 0 && static_cast<size_t>(i) < values.size())
        values[static_cast<size_t>(i)] = static_cast<float>(level);
}

void TSorBlockDataPoints::SetPointF(int32_t i, float level) {
    SetRawPointF(i, level);
    if (i >= 0 && static_cast<size_t>(i) < values.size())
        values[static_cast<size_t>(i)] = level;
}

void TSorBlockDataPoints::GetMinMax(int32_t first, int32_t last, double& minimum, double& maximum,
                                    int32_t& minIndex, int32_t& maxIndex) const {
    minimum = maximum = GetPoint(first);
    minIndex = maxIndex = first;
    for (int64_t i = static_cast<int64_t>(first) + 1; i < last; ++i) {
        const double v = GetPoint(static_cast<int32_t>(i));
        if (v < minimum) {
            minimum = v;
            minIndex = static_cast<int32_t>(i);
        }
        if (v > maximum) {
            maximum = v;
            maxIndex = static_cast<int32_t>(i);
        }
    }
}

float TSorBlockDataPoints::GetMinMaxMean(int32_t first, int32_t last, float& minimum, float& maximum,
                                         int32_t& minIndex, int32_t& maxIndex) const {
    minimum = maximum = GetPointF(first);
    minIndex = maxIndex = first;
    float sum = minimum;
    for (int64_t i = static_cast<int64_t>(first) + 1; i < last; ++i) {
        const float v = GetPointF(static_cast<int32_t>(i));
        sum += v;
        if (v < minimum) {
            minimum = v;
            minIndex = static_cast<int32_t>(i);
        }
        if (v > maximum) {
            maximum = v;
            maxIndex = static_cast<int32_t>(i);
        }
    }
    if (last > first)
        return sum / static_cast<float>(static_cast<int64_t>(last) - first);
    return minimum;
}

double TSorBlockDataPoints::GetMinValue() const {
    double lo, hi;
    int32_t ilo, ihi;
    GetMinMax(0, GetPointCount(), lo, hi, ilo, ihi);
    return lo;
}
