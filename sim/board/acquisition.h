#pragma once
// The board's acquisition: what a cycle puts into the acquisition memory. The register words set the
// analogue path (mode word: laser, G range, filter, zero, M range, laser off; level word; bias word;
// gain range by command 0x0C or register 0xF00); the parameter block in data memory gives the rows,
// phases, pulse, shots per read-out and the window offsets; 0x91 clears the accumulation; a cycle start
// runs shots x read-outs shots over the profile's fibre and sends its end word after the time the
// light needs for them.
//
// Per raster position r and shot the memory gains Sum x clamp(C - (z0 + g P(t_r) + noise), 0, C): the
// converter's code falls as light rises. P is the fibre's linear power for the selected laser and a
// pulse of pulse word x step (none with the laser off), g the gain of the selected ranges, the noise
// seeded Gaussian. Position r lies at round-trip time StartOffset + (lead + r Takt / Serial) step, the
// positions after the first window a gap later; the board rebuilds StartOffset from its own constants
// (step 2000 / F, the description's delay, the laser's delay, the sampling offsets).
//
// Mode word bits: c (laser, 0..3 and 8..11) + 4 a + 16 h + 32 z + 64 m + 128 nop. Bit 5 carries both
// the filter's high bit and the zero flag (the sender adds them); the board reads it as the filter bit.
#include "common/instrument/unit_roles.h"
#include "sim/board/apd.h"
#include "sim/board/board_sim.h"
#include "sim/board/dsp_board.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/link.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim::board {

struct AcquisitionProfile {
    // Timing constants of the board, as the module knows them too.
    double startCorrectionNs = 94.0;
    int32_t firstSampleOffset = 12; // samples
    int32_t fixedDelay = 100;       // tenths of a nanosecond
    double delayNs = 232.0;         // the description text's "Dly"
    uint16_t paramBase = 16128;     // data address of the parameter block ("AdrPrm")

    // The optical unit: per laser position its wavelength and its delay (the unit's "dT").
    std::vector<fibre::Wavelength> laserWavelength = {fibre::Wavelength::Nm1310, fibre::Wavelength::Nm1550};
    std::vector<double> laserDelayNs = {300.0, 300.0}; // the description's "dT_m" 30
    // The description in the unit's memory; empty: the instrument's default one.
    std::string unitText;

    // The receiver, in converter codes.
    uint16_t fullScale = 1023;  // C
    double zeroCodes = UnitRoleDefault("Z0");   // z0: the dark level
    double noiseCodes = UnitRoleDefault("Nrms"); // rms of one shot
    double signalCodes = 1023;  // codes of linear power 1
    double gGain = 1.0;         // mode word bit a
    double mGain = 1.0;         // mode word bit m
    std::array<double, 4> rangeGain = {1.0, 1.0, 1.0, 1.0}; // per gain range word
    // The lasers' power step (dB, optical): with the mode word's low-power choice the laser sends this
    // much less light, so backscatter and reflections alike fall by 10^(-0.1 x step). The unit text's
    // laser "Pstep" (and its "swP", the same step negative) tells the module the same figure.
    double powerStepDb = 0.0;
    bool level0Checksums = false; // sample blocks of level-0 boards end with their sum
    // The receiver offset DAC (channel 1, level-0 boards) moves the dark level: z0 + slope x (value - ref),
    // value as the module counts it (16 times the word sent). A slope of 0: the DAC does nothing.
    double dacZeroSlope = 0.0;
    double dacZeroRef = 22528.0;

    // Memory rows and interleaving. At each switch to the next memory row the board loses this many
    // sample clocks (the model file's "lsT"); 0: rows follow each other without a loss.
    int32_t rowSwitchClocks = 0;
    // The rows before the last row of the table sit this many codes above its dark level: the step the
    // board leaves at its buffer seam.
    double seamStepCodes = 0.0;
    // With the block's ModeZ word set the converter samples twice per raster position: the first phase
    // goes to the acquisition memory (word 32 phases a pass), the second, half a position later, is
    // packed as 20-bit pairs into program and data memory (DspBoard::PlacePairs), cut by the shift word
    // the host writes just behind the block. This dark-level offset is the second converter's own.
    double secondPhaseOffsetCodes = 0.0;
    // Memory pages (the description's "OVL"). The pairs of raster positions below the page seam b (the
    // first two rows' lengths when they fit into one page of 16384, else the first row's) go to the page
    // of row overlays - 1's selectors, the rest from pair 0 on to the page of row `overlays`.
    int overlays = 2;
    // A second converter channel: cycles accumulate it beside the main memory, at its own gain (in place
    // of the gain range's) and sampling `phaseShift` raster positions later; reads made while the gain
    // range word is `range` answer from it.
    struct SecondChannel {
        int range = 0;
        double gain = 1.0;
        double phaseShift = 0.0;
    };
    std::optional<SecondChannel> second;

    // The fibre.
    fibre::Link link = DefaultLink();
    fibre::Optics optics = DefaultOptics();
    uint64_t seed = 620;

    // 10 km of fibre: a connector (-45 dB) at 1 km, a 0.30 dB splice at 4 km and a reflective end.
    static fibre::Link DefaultLink();
    // Reference pulse 1000 ns, backscatter 3 dB below the top there.
    static fibre::Optics DefaultOptics();
};

struct AcquisitionFaults {
    int64_t lateCycleEndMs = 0; // the cycle-end word comes this much later
    int missingCycleEnd = 0;    // cycles that send no end word
    int silentClear = 0;        // 0x91 not answered
    SumFault sampleSum;         // sums of the sample blocks and overload answers
    SumFault arraySum;          // sums of the array answers
    SumFault zeroCheck;         // check words of the level-3 zero answers
    int shortReads = 0;         // sample blocks, overload and array answers one byte short
    int silentReads = 0;        // sample blocks, overload and array requests not answered
};

// A sample-block request as the board took it.
struct SampleRead {
    int8_t shift = 0;
    uint16_t addressA = 0;
    uint16_t addressB = 0;
    uint16_t step = 0;
    uint16_t countWord = 0;
};

// The parameter block as the board reads it from data memory (the written order).
struct ParamBlock {
    struct RowEntry {
        uint16_t selectorA = 0, ringStart = 0, selectorB = 0, secondBase = 0, length = 0, count = 0;
    };
    uint16_t rowMask = 0;
    uint16_t rowCount = 0;
    std::array<RowEntry, 5> rows{};
    uint16_t phases = 0;
    uint16_t pulseWord = 0;
    uint16_t sumsPerReadout = 0;
    int32_t leadOffset = 0; // samples
    uint16_t word36 = 0;
    int32_t gapOffset = 0; // samples
    uint16_t splitPoints = 0;
    uint16_t segmentSpanHalf = 0;
    uint16_t sumWord = 0;
    uint16_t modeZ = 0;
    std::vector<uint16_t> words; // the 43 words as written

    int32_t Positions() const; // the samples of the used rows
};

// The analogue path as the last register words set it.
struct AnaloguePath {
    int laser = 0;
    bool lowPower = false;
    bool a = false; // G range (or zero pending)
    int filter = 0;
    bool m = false;
    bool laserOff = false;
    uint16_t modeWord = 0;
    uint16_t levelWord = 0;
    uint16_t biasWord = 0;
    int gainRange = 0;
};

struct CycleRecord {
    int64_t startMs = 0;
    int64_t endMs = 0; // when the end word is due (-1: none sent)
    int32_t takt = 0;
    int32_t sum = 0;
    int64_t shots = 0;
    AnaloguePath path;
    int32_t pulseNs = 0;
};

class BoardAcquisition : public std::enable_shared_from_this<BoardAcquisition> {
public:
    BoardAcquisition(DspBoard& dsp, AcquisitionProfile profile, AcquisitionFaults faults);

    // The accumulated sums by raster position, and the shots they hold.
    std::vector<uint64_t> Memory() const;
    // The second sampling phase's sums by raster position (interleaving cycles only; else zeros).
    std::vector<uint64_t> SecondPhase() const;
    int64_t Shots() const;
    // Round-trip time of a raster position under the last cycle's plan, ns.
    double PositionTimeNs(int32_t r) const;
    ParamBlock Block() const;  // as read at the last clear or cycle
    AnaloguePath Path() const; // as the registers stand now
    std::vector<CycleRecord> Cycles() const;
    size_t Clears() const;
    std::vector<SampleRead> Reads() const; // sample-block and overload requests
    std::vector<uint16_t> OverloadMaps() const; // thresholds of the overload-map requests
    size_t Arrays() const;                      // 'w' array requests
    size_t ZeroExchanges() const;               // zero-level sums asked for
    AcquisitionProfile Profile() const;
    void SetFaults(const AcquisitionFaults& f);
    // With an APD receiver its dark mean, its noise and, in the M range, its multiplication replace
    // the profile's dark level, "Nrms" and M gain.
    void AttachApd(std::shared_ptr<const ApdReceiver> apd);

    void Install();

private:
    ParamBlock ReadBlock() const;
    AnaloguePath ReadPath() const;
    double StartOffsetNs(const ParamBlock& b, int32_t takt, int laser) const;
    // Raster positions the row switches before memory index r cost (the module repeats as many).
    int32_t LostBefore(int64_t r) const;
    // Round-trip time of memory index r, `half` positions later for the second phase.
    double TimeNs(int32_t r, double half) const;
    // Light at each memory index for the path, the pulse and the phase.
    std::vector<double> Light(const fibre::OpticalResponse& optics, int32_t pulseNs, double half) const;
    void PackSecondPhase();
    void RunCycle(BoardSim& board, const CycleStart& c);
    size_t Clear(BoardSim& board, std::span<const uint8_t> in);
    size_t GainRange(BoardSim& board, std::span<const uint8_t> in);
    // 'v': sums of the memory from the second base on, `step` positions a point (or every step-th
    // position), shifted right by a negative shift byte, 3 or 4 bytes each, and their sum.
    size_t SampleBlock(BoardSim& board, std::span<const uint8_t> in);
    // Overload stream: a point under the floor (its shifted sum plus the threshold carries past 16 bits)
    // carries too little light to be wanted; runs of them go as 0xFFFF and the run length, other points
    // as their value, then the sum of all values. The map request (step 0xFFFF, count word 0x4003)
    // answers the end of the row's first stretch above the floor, where the next one starts and its
    // last point above the floor.
    size_t Overload(BoardSim& board, std::span<const uint8_t> in);
    // 'x' (and 'y' at level 3): the 40-bit sum over a stretch of the memory; 'z' (at level 3 the mean
    // word that follows 'y', without a command byte): the 40-bit sum of the squared deviations.
    size_t ZeroSum(BoardSim& board, std::span<const uint8_t> in);
    size_t ZeroSquares(BoardSim& board, std::span<const uint8_t> in);
    std::vector<double> Stretch(std::span<const uint8_t> request) const;
    void Answer40(BoardSim& board, uint64_t value, int32_t seed);
    double ZeroCodes() const; // the dark level with the offset DAC
    std::weak_ptr<const ApdReceiver> apd_;
    // The memory reads answer from: the second channel's while the gain range word selects it.
    const std::vector<uint64_t>& ReadMemory() const;
    // The memory holds the rows one after the other in the order of the table; reads go to the row the
    // last overlay selection chose (row 0 when none or after a reset), from its second base on.
    int SelectedRow() const;
    int64_t RowOffset(int row) const;
    int64_t MemoryIndex(uint16_t secondBase) const;
    // 'w': 3-byte sums of the memory from a point on, and their sum.
    size_t Array(BoardSim& board, std::span<const uint8_t> in);
    // The silence and short-answer knobs; true when the answer is withheld.
    bool Withheld(BoardSim& board, std::vector<uint8_t>& out, const char* what);

    DspBoard* dsp_;
    AcquisitionProfile profile_;
    AcquisitionFaults faults_;
    std::vector<fibre::OpticalResponse> optics_; // per laser
    std::vector<uint64_t> memory_;
    std::vector<uint64_t> secondPhase_;
    std::vector<uint64_t> memory2_; // the second channel's
    int64_t shots_ = 0;
    ParamBlock block_;
    int32_t takt_ = 0;
    int laser_ = 0;
    int commandGainRange_ = 0;
    std::vector<CycleRecord> cycles_;
    std::vector<SampleRead> readouts_;
    std::vector<uint16_t> overloadMaps_;
    size_t zeroExchanges_ = 0;
    size_t arrays_ = 0;
    size_t clears_ = 0;
    double step_ = 0;
};

// Puts an acquisition on a board's DSP: commands 0x91, 0x0C and 'v' and the cycle hook; with a unit
// text, the unit memory holding it.
std::shared_ptr<BoardAcquisition> InstallAcquisition(DspBoard& dsp, AcquisitionProfile profile = {},
                                                     AcquisitionFaults faults = {});

// A whole simulated instrument of one framing level with a ten-bit converter ("TS=1"): the board, its
// DSP with the description text, and the acquisition.
struct InstrumentProfile {
    BoardProfile board;
    DspProfile dsp;
    AcquisitionProfile acquisition;
    std::optional<ApdProfile> apd; // the receiver is an APD: its noise, gain and cooler come from it
};
InstrumentProfile TenBitProfile(uint8_t version);
// An interleaving instrument (device code 650) with a twelve-bit converter, `overlays` memory pages,
// row switches that cost the model file's 6 clocks, a step at its buffer seam and a second converter
// whose dark level differs from the first's.
InstrumentProfile InterleavedProfile(uint8_t version, int overlays = 3);

// The ten-bit instrument with a receiver whose main range saturates on the reflection at the front and
// on the first kilometres of backscatter of its 12 km fibre (1000 ns pulses). Its unit description
// declares the less sensitive gain ranges the board has: the G range 5 dB below the main range
// ("swG_5dB"), and with mRange the M range ("dM", gain ratio "GR" 10) 5 dB below it as well.
InstrumentProfile GainRangeProfile(uint8_t version, bool mRange);
// The same saturating instrument without the gain ranges: its lasers have a low-power setting 10 dB
// below full power ("Pstep" 10, "swP" -10 in each laser's section).
InstrumentProfile PowerStepProfile(uint8_t version);

} // namespace sim::board
