#pragma once
// "DataPts": the trace as 16-bit raw samples in scale-factor sets, and the same points decoded to
// levels in dB for every consumer.
#include "common/sor/md5.h"
#include "common/sor/sorblock.h"

#include <vector>

// Largest point count a set may declare.
constexpr int32_t SOR_MAX_SET_POINTS = 1000000;

// A level that GetPoint answers outside the points.
constexpr double SOR_NO_POINT_LEVEL = -65.5;

using TSorFingerprint = std::array<uint8_t, 16>;

// One scale-factor set.
class TSorBlockDataPoints1SF : public TSorBlock {
public:
    std::vector<uint16_t> points; // raw samples; their count is TPS
    int16_t SF = 1000;            // scale factor, 1000 stands for 1.0

    bool IsEmpty() const override { return points.empty(); }
    int32_t GetType() const override { return SOR_BLOCK_DATA_PTS_SET; }
    // TPS above SOR_MAX_SET_POINTS or negative raises ESorData; one the remaining bytes cannot
    // hold sets status 3 and leaves the set empty.
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    int32_t GetCount() const { return static_cast<int32_t>(points.size()); }
    void Assign(const TSorBlockDataPoints1SF& src);
    // Takes the source's SF and point count; copies points min(first, last) .. last-1 (clipped),
    // the others keep their values (zero when new).
    void AssignRange(const TSorBlockDataPoints1SF& src, int32_t first, int32_t last);
    TSorFingerprint GetFingerprint() const;
};

class TSorBlockDataPoints : public TSorBlock {
public:
    std::vector<float> values;             // decoded level of each point of the first set, dB
    int32_t dataMode = 0;                  // 2: signed raw values; else the standard unsigned coding
    TOxArray<TSorBlockDataPoints1SF> sets; // never empty; only the first is decoded and written

    TSorBlockDataPoints();

    // Base answer (true): the trace object tests the point count instead.
    int32_t GetType() const override { return SOR_BLOCK_DATA_PTS; }
    uint16_t GetRevision() const override { return SOR_BLOCK_REVISION; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    TSorBlockDataPoints1SF* GetFirstSet() const { return sets.Get(0); }
    int32_t GetPointCount() const { return GetFirstSet()->GetCount(); }
    void Assign(const TSorBlockDataPoints& src);
    void AssignRange(const TSorBlockDataPoints& src, int32_t first, int32_t last);
    // Sets the data mode and decodes again when it changed.
    void SetDataMode(int32_t mode);
    void RebuildValues();

    // An index of any width: the analysis walks with 64-bit sums and relies on -65.5 past the ends.
    double GetPoint(int64_t i) const {
        return i >= 0 && static_cast<uint64_t>(i) < values.size() ? values[static_cast<size_t>(i)]
                                                                  : SOR_NO_POINT_LEVEL;
    }
    float GetPointF(int64_t i) const {
        return i >= 0 && static_cast<uint64_t>(i) < values.size() ? values[static_cast<size_t>(i)]
                                                                  : static_cast<float>(SOR_NO_POINT_LEVEL);
    }
    // Store a level in point i (raw and decoded). An index outside the points is ignored.
    void SetPoint(int32_t i, double level);
    void SetPointF(int32_t i, float level);
    // Store only the raw coding of a level in point i of the first set.
    void SetRawPoint(int32_t i, double level);
    void SetRawPointF(int32_t i, float level) { SetRawPoint(i, level); }

    // Level of a raw value, and raw value of a level, for a scale factor in this block's data mode.
    float Decode(uint16_t raw, int16_t sf) const;
    uint16_t Encode(double level, int16_t sf) const;

    void GetMinMax(int32_t first, int32_t last, double& minimum, double& maximum, int32_t& minIndex,
                   int32_t& maxIndex) const;
    float GetMinMaxMean(int32_t first, int32_t last, float& minimum, float& maximum, int32_t& minIndex,
                        int32_t& maxIndex) const;
    double GetMinValue() const;
    TSorFingerprint GetFingerprint() const { return GetFirstSet()->GetFingerprint(); }
};
