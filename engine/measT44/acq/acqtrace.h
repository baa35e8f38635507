#pragma once
// The acquired-trace record of the board module and its numeric processing: sample access, level
// statistics, receiver corrections, accumulation and sampling phases. No link, no board: everything
// here works on records in memory.
//
// Samples are unsigned counts, larger meaning more light. A raster position is the board's sample clock
// index along the fibre; a segment holds every Step-th raster position from First on. The sample index
// runs over Before, Window, After in that order.
//
// Hostile fields are tolerated: a Step below 1 reads as 1, a Count that disagrees with the data reads
// as the smaller of the two, positions are formed in 64 bits, and every conversion of a computed value
// to a count saturates at 0 and 2^32 - 1.
#include <cstdint>
#include <memory>
#include <vector>

class TAcqSegment {
public:
    std::vector<uint32_t> Data; // empty when the segment has no samples
    int32_t First = 0;          // raster position of the first sample
    int32_t Count = 0;          // number of samples
    int32_t Step = 1;           // raster positions per sample
    int32_t Phases = 1;         // interleaved sampling phases folded into Data

    // Samples actually held: Count, limited to the data present.
    int32_t Size() const;
    bool HasData() const { return Size() > 0; }
    int32_t StepOrOne() const { return Step < 1 ? 1 : Step; }
    // First position behind the segment: First + Step x Count.
    int64_t End() const;

    // A fresh zeroed array of n samples (Count = n; none for n <= 0).
    void Allocate(int32_t n);
    void Free();

    // Copies First, Count, Step and the samples (not Phases); nothing when source is this segment.
    void Assign(const TAcqSegment& source);
    // The sample whose stretch holds the position; a position at or past the end reads the last sample,
    // one before First reads 0.
    uint32_t ValueAt(int32_t position) const;
    uint32_t ValueAt64(int64_t position) const;
    // Alternates blocks of `block` samples of this segment and of other, this segment's first; the
    // result holds twice the samples and one more phase. Places that neither fills take `fill`.
    void Interleave(const TAcqSegment& other, int block, uint32_t fill = 0);
};

struct TailRecord {
    double Amplitude;    // relative size of the slow component, per mille
    double TimeConstant; // in the time unit of the unit description
};

class TAcqTrace {
public:
    TAcqSegment Before;
    TAcqSegment Window;
    TAcqSegment After;
    std::vector<float> Levels; // sample - ZeroLevel, a snapshot made by BuildLevels
    int32_t LevelCount = 0;
    int32_t NoiseFirst = 0;  // raster position where the noise window starts
    int32_t NoiseLength = 0; // its length in raster positions
    uint32_t Reserved = 0;
    uint32_t Ceiling = 0; // the largest value a sample can take
    uint32_t Floor = 0;   // the lowest value a sample may keep after merging
    uint32_t Accumulations = 0;
    uint32_t ZeroLevel = 0; // sample value of no light
    uint32_t Noise = 0;     // rms of the noise around ZeroLevel
    uint32_t Range = 0;     // usable range above ZeroLevel after the nonlinearity correction
    uint32_t ReadoutFactor = 0;
    double Scale = 1.0; // this record's counts to the common scale of a joined trace
    double Gain = 1.0;
    double NonlinGain = 1.0;
    double ZeroFraction = 0.0;
    double InvFullScale = 1.0; // 1 / (Ceiling x Scale)
    double Reserved2 = 0.0;
    double NonlinCoef = 0.0;
    uint32_t RatioKnown = 0; // the gain ratio to the companion record has been measured
    uint32_t RatioSet = 0;

    // --- record and sample access ---
    // Frees samples and levels, clears ZeroLevel, Noise and both ratio flags.
    void Clear();
    // The copy the processing makes: segments, noise window, level fields and scales; not the phases,
    // levels, ReadoutFactor, NonlinCoef or the ratio flags.
    void Assign(const TAcqTrace& source);
    int32_t SampleCount() const;
    uint32_t GetSample(int32_t i) const;
    void SetSample(int32_t i, uint32_t value);
    int32_t PositionOf(int32_t i) const;
    uint32_t ValueAtPosition(int32_t position) const;
    uint32_t ValueAtPosition64(int64_t position) const;
    int32_t FirstPosition() const;
    int32_t EndPosition() const;
    int64_t EndPosition64() const;
    uint32_t MaxSample() const;
    bool HasLevels() const { return LevelCount > 0 && !Levels.empty(); }
    void BuildLevels();

    // --- level statistics ---
    double EstimateZeroLevel();
    double EstimateNoise();
    double GetSnr();
    double GetPeakFill() const;
    double MeanLevel(int32_t from, int32_t to) const;
    void RefineZeroLevel();

    // --- receiver corrections ---
    void CorrectNonlinearity(float a, float b, int mode);
    void CorrectTail(const TailRecord* records, double spacing, int count);

    // --- accumulation and phases ---
    int Accumulate(const TAcqTrace& sum);
    void MergePhase(TAcqTrace& other, int block);

    // --- joining this sensitive record with a coarse record b of the same fibre ---
    // Both return the gain ratio used, negative when it is only the nominal one. mode is the tolerance
    // mode of EstimateGainRatio.
    double JoinGain(TAcqTrace& b);
    double JoinGainEx(TAcqTrace& b, int mode);
    // Sample i = (v w + u) / (w + 1) + ZeroLevel, w below 0 taken as 0; nothing when v is 0.
    void SetBlended(int32_t i, uint32_t v, uint32_t u, float w);

private:
    double Join(TAcqTrace& b, int mode, bool extended);
    TAcqSegment* SegmentOf(int32_t& i);
    const TAcqSegment* SegmentOf(int32_t& i) const;
    void CorrectTailOnce(const TailRecord& record, double spacing);
};

// --- gain ratio of a sensitive record a and a coarse record b (levels are samples minus ZeroLevel) ---

// Nominal ratio of a's levels to b's: b.InvFullScale / a.InvFullScale.
float NominalRatio(const TAcqTrace& a, const TAcqTrace& b);
// 2: measured on many points, 1: accepted, 0: not measured or not accepted (ratio then nominal). b null: 1,
// nothing written. mode 0 no measurement, 1 tight, 2 medium, 3 wide, above 3 never accepted.
int EstimateGainRatio(const TAcqTrace& a, const TAcqTrace* b, int mode, float* ratio, float* level);
// Weighted number of points behind the ratio written to *ratio; 0 when none was measured.
int MeasureGainRatio(const TAcqTrace& a, const TAcqTrace& b, float level, float spread, float* ratio);
// Level fraction between x and 1 from which on the records stay proportional; x when no stretch is found,
// 0 when b has no signal there.
double FindProportionalLevel(const TAcqTrace& a, const TAcqTrace& b, double x);
// Amplitude of a's recovery after a saturated stretch, from b around it and the deficits of a; *length its
// half-decay length in samples (0 when too small to matter).
float EstimateRecovery(const TAcqTrace& b, int32_t start, int32_t ref, int32_t end, const float* deficits,
                       int32_t* length);

// --- nonlinearity of a against b ---

// The coefficient a; 0 when the evidence is too weak. On strong evidence corrects a again from its snapshot,
// fixes b's scale and marks the ratio as known.
double EstimateNonlinearity(TAcqTrace& a, TAcqTrace& b);
// counts: points behind the high and low level; *ratio: the plateau method's gain ratio, -1 from the band
// method, untouched when a is too weak.
double MeasureNonlinearity(const TAcqTrace& a, const TAcqTrace& b, double hiLevel, double loLevel,
                           int32_t counts[2], double* ratio);
// First index and *length of the longest closed run of a's snapshot levels inside the band.
int32_t FindPlateau(const TAcqTrace& a, const TAcqTrace& b, double upper, double lower, int32_t* length);
double NonlinFromLevels(double lowNorm, double highNorm, double refRatio);

// One record per sampling phase and gain range; cell index = Stride x row + Current.
class TPhaseTable {
public:
    std::vector<std::unique_ptr<TAcqTrace>> Cells;
    int32_t Rows = 0;
    int32_t Stride = 0; // sampling phases (cells per row)
    int32_t Current = 0;

    TPhaseTable() = default;
    // rows x stride empty cells (none when either is below 1).
    TPhaseTable(int32_t rows, int32_t stride);

    void Store(const TAcqTrace& acquired, int row);
    void Combine(TAcqTrace& target) const;
};
