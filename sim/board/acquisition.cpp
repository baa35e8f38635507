/*
 * Simulates the measuring side of the board: it turns a fibre's computed backscatter into noisy
 * converter codes, adds them up per raster position and hands the sums to the host in the forms it
 * asks for. The host writes a parameter block and clears, which sizes the memory; each cycle start
 * then runs RunCycle, which works out the light, accumulates it and reports the cycle's end; the
 * read commands shift, pack and checksum the result. Block, memories and timing are shared by all
 * these steps, and the public getters copy them under the board's mutex. The functions at the end
 * build ready-made instruments from these parts.
 */
#include "sim/board/acquisition.h"

#include "platform/core/clock.h"
#include "sim/board/apd.h"

#include "sim/board/unit_memory.h"
#include "sim/fibre/random.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace sim::board {
namespace {

constexpr uint8_t kAck = 0x07;
// Two head words, five rows of six words and eleven single words. The word right behind them, the
// shift of the second phase, is left out on purpose: a change of it must not look like a new block
// and restart the accumulation.
constexpr int kBlockWords = 43;
// Up to this many shots a position's codes are drawn shot by shot near the converter's limits.
constexpr int64_t kShotByShot = 64;

// Written with erfc so that far below the mean the small probabilities keep their precision, where
// 1 + erf would cancel to zero.
double NormalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double NormalPdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }

// Mean and rms of clamp(X, 0, C) for X normal with mean mu and rms s.
void ClampedMoments(double mu, double s, double c, double* mean, double* rms) {
    // The limits in units of s, which must therefore not be zero; RunCycle keeps its sigma at 1e-9
    // or more.
    const double a = (0.0 - mu) / s, b = (c - mu) / s;
    const double pa = NormalCdf(a), pb = NormalCdf(b);
    const double da = NormalPdf(a), db = NormalPdf(b);
    const double inside = pb - pa;
    // Values below 0 count as 0 and add nothing, values inside add their partial mean, and the
    // share above c counts as c itself.
    const double m1 = mu * inside + s * (da - db) + c * (1.0 - pb);
    const double m2 = (mu * mu + s * s) * inside + 2.0 * mu * s * (da - db) + s * s * (a * da - b * db) +
                      c * c * (1.0 - pb);
    *mean = m1;
    *rms = std::sqrt(std::max(m2 - m1 * m1, 0.0));
}

} // namespace

// Ten kilometres in all: the connector lies at 1 km, the splice at 4 km and the end at 10 km.
fibre::Link AcquisitionProfile::DefaultLink() {
    return fibre::LinkBuilder().Fibre(1.0).Connector(0.5, -45.0).Fibre(3.0).Splice(0.30).Fibre(6.0).End(-14.0);
}

fibre::Optics AcquisitionProfile::DefaultOptics() {
    fibre::Optics o;
    o.referencePulseNs = 1000;
    o.startLevelDb = -3.0;
    o.launchReflectanceDb = -50.0;
    o.recoveryRateDbPerKm = 3000.0;
    o.ghostOrder = 2;
    return o;
}

// Stops at five rows, the size of the row table, whatever count the host wrote. A count of zero
// gives no positions and so an empty memory.
int32_t ParamBlock::Positions() const {
    int32_t n = 0;
    for (int i = 0; i < std::min<int>(rowCount, 5); ++i)
        n += rows[static_cast<size_t>(i)].length;
    return n;
}

BoardAcquisition::BoardAcquisition(DspBoard& dsp, AcquisitionProfile profile, AcquisitionFaults faults)
    : dsp_(&dsp), profile_(std::move(profile)), faults_(faults), step_(2000.0 / dsp.Board().Profile().clock) {
    // The index into optics_ is the laser number that ReadPath takes from the mode word. A laser
    // beyond this list gives no light in RunCycle.
    for (fibre::Wavelength w : profile_.laserWavelength) {
        fibre::Optics o = profile_.optics;
        o.wavelength = w;
        optics_.emplace_back(profile_.link, o);
    }
}

// This getter and those below return copies made under the lock, so a caller can keep the result
// while cycles go on.
std::vector<uint64_t> BoardAcquisition::Memory() const {
    std::lock_guard lock(dsp_->Board().Mutex());
    return memory_;
}

std::vector<uint64_t> BoardAcquisition::SecondPhase() const {
    std::lock_guard lock(dsp_->Board().Mutex());
    return secondPhase_;
}

int64_t BoardAcquisition::Shots() const {
    std::lock_guard lock(dsp_->Board().Mutex());
    return shots_;
}

ParamBlock BoardAcquisition::Block() const {
    std::lock_guard lock(dsp_->Board().Mutex());
    return block_;
}

// ReadPath itself takes no lock, because the command handlers and RunCycle use it too.
AnaloguePath BoardAcquisition::Path() const {
    std::lock_guard lock(dsp_->Board().Mutex());
    return ReadPath();
}

std::vector<CycleRecord> BoardAcquisition::Cycles() const {
    std::lock_guard lock(dsp_->Board().Mutex());
    return cycles_;
}

size_t BoardAcquisition::Clears() const {
    std::lock_guard lock(dsp_->Board().Mutex());
    return clears_;
}

AcquisitionProfile BoardAcquisition::Profile() const { return profile_; }

// The counters in here share one convention: a positive number is used up one event at a time, a
// negative one never runs out, and zero is no fault. A silentClear of 2 leaves two clears
// unanswered, -1 leaves every clear so.
void BoardAcquisition::SetFaults(const AcquisitionFaults& f) {
    std::lock_guard lock(dsp_->Board().Mutex());
    faults_ = f;
}

// Decodes the block but also keeps the raw words, because RunCycle compares those to notice a
// change, including in words that have no field of their own.
ParamBlock BoardAcquisition::ReadBlock() const {
    ParamBlock b;
    for (int i = 0; i < kBlockWords; ++i)
        b.words.push_back(dsp_->DM(static_cast<uint16_t>(profile_.paramBase + i)));
    const auto& w = b.words;
    b.rowMask = w[0];
    b.rowCount = w[1];
    for (size_t i = 0; i < 5; ++i) {
        // Row 0 starts at word 2 and row 4 at word 26, so the rows end at word 31, just before the
        // number of phases.
        const size_t o = 2 + 6 * i;
        b.rows[i] = {w[o], w[o + 1], w[o + 2], w[o + 3], w[o + 4], w[o + 5]};
    }
    b.phases = w[32];
    b.pulseWord = w[33];
    b.sumsPerReadout = w[34];
    // The two offsets are stored in units of four samples: a word of 3 means 12 samples.
    b.leadOffset = 4 * w[35];
    b.word36 = w[36];
    b.gapOffset = 4 * w[38];
    b.splitPoints = w[39];
    b.segmentSpanHalf = w[40];
    b.sumWord = w[41];
    b.modeZ = w[42];
    return b;
}

// Goes through the register writes in their order, so the last one of each group counts. Without a
// mode write the laser and switch fields keep their defaults.
AnaloguePath BoardAcquisition::ReadPath() const {
    AnaloguePath p;
    bool mode = false;
    for (const RegisterWrite& r : dsp_->Registers()) {
        if (r.group == "mode") {
            p.modeWord = r.value;
            mode = true;
        } else if (r.group == "level") {
            p.levelWord = r.value;
        } else if (r.group == "bias") {
            p.biasWord = r.value;
        } else if (r.group == "gain") {
            p.gainRange = r.value & 3;
        }
    }
    // Below level 3 the gain range comes with command 0x0C, and a register value found above is
    // overridden.
    if (dsp_->Level() < 3)
        p.gainRange = commandGainRange_;
    if (!mode)
        return p;
    // Bits 0, 1 and 3 together choose laser and power; bit 2 is a separate switch and masked out.
    // The word 0x8C leaves 8: laser 1 at low power, with a set and the laser switched off by bit
    // 7.
    const int c = p.modeWord & 0xB;
    switch (c) {
    case 0: case 2: p.laser = 0; break;
    case 8: case 10: p.laser = 1; break;
    case 1: case 3: p.laser = 2; break;
    default: p.laser = 3; break;
    }
    p.lowPower = c == 2 || c == 8 || c == 1 || c == 9;
    p.a = (p.modeWord >> 2) & 1;
    p.filter = (p.modeWord >> 4) & 3;
    p.m = (p.modeWord >> 6) & 1;
    p.laserOff = (p.modeWord >> 7) & 1;
    return p;
}

// Gives the time of raster position 0 before the lead offset is added; TimeNs puts the rest on
// top.
double BoardAcquisition::StartOffsetNs(const ParamBlock& b, int32_t takt, int laser) const {
    // An interleaving pass takes half the phases of the raster.
    const int32_t phases = std::max<int32_t>(b.phases, 1) * (b.modeZ != 0 ? 2 : 1);
    int32_t k = 0;
    // A takt of 10 gives 3 steps with one phase and 5 with several. With several phases and a takt
    // of 2 or less it stays 0.
    if (phases == 1)
        k = ((takt - 2) / 2) - 1;
    else if (takt > 2)
        k = takt / 2;
    const double pointTime = step_ * takt / phases;
    const double laserDelay =
        laser >= 0 && static_cast<size_t>(laser) < profile_.laserDelayNs.size() ? profile_.laserDelayNs[static_cast<size_t>(laser)] : 0.0;
    // The parts come in different units: the first-sample offset counts half steps, the fixed
    // delay tenths of a nanosecond, the others whole nanoseconds.
    return k * step_ + pointTime + profile_.startCorrectionNs -
           (profile_.firstSampleOffset * step_ * 0.5 + profile_.fixedDelay * 0.1) - laserDelay - profile_.delayNs;
}

// The locking way in for callers outside; Light uses TimeNs directly.
double BoardAcquisition::PositionTimeNs(int32_t r) const {
    std::lock_guard lock(dsp_->Board().Mutex());
    return TimeNs(r, 0.0);
}

int32_t BoardAcquisition::LostBefore(int64_t r) const {
    if (profile_.rowSwitchClocks <= 0 || takt_ <= 0)
        return 0;
    // Each switch costs the clocks in raster positions of a pass, rounded the way the module counts
    // the repeats it puts in their place.
    const int32_t perPass = std::max<int32_t>(block_.phases, 1);
    // Only switches at or before position r count, so the first row never loses anything.
    const int rows = std::clamp<int>(block_.rowCount, 1, 5);
    int32_t lost = 0, previous = 0;
    for (int k = 0; k + 1 < rows && r >= RowOffset(k + 1); ++k) {
        // Adding 0.4 before cutting off rounds up from a fraction of 0.6. With 4 phases, 6 clocks
        // per switch and a takt of 10 the first switch costs 2.4 positions, which becomes 2; 2.6
        // would become 3.
        const int32_t upTo = static_cast<int32_t>(
            std::trunc(static_cast<double>(k + 1) * perPass * profile_.rowSwitchClocks / takt_ + 0.4));
        previous = upTo - previous;
        lost += previous;
    }
    return lost;
}

// The argument half moves the point by a fraction of a raster position, 0.5 for the second phase.
// Block, takt and laser must already be those of the cycle.
double BoardAcquisition::TimeNs(int32_t r, double half) const {
    const int32_t perPass = std::max<int32_t>(block_.phases, 1);
    // The last splitPoints positions of each phase lie behind the gap: of 4000 positions with 4
    // phases and 200 split points, those from 3200 on are shifted by it.
    const int32_t firstWindow = block_.Positions() - perPass * block_.splitPoints;
    // Neighbouring positions are takt / phases samples apart. With a lead of 12, takt 10 and 4
    // phases, position 8 lies at 12 + 8 * 2.5 = 32 samples, if no row switch comes before it.
    double samples = block_.leadOffset + (static_cast<double>(r) + LostBefore(r) + half) * takt_ / perPass;
    if (block_.gapOffset != 0 && r >= firstWindow)
        samples += block_.gapOffset;
    return StartOffsetNs(block_, takt_, laser_) + samples * step_;
}

// Power works on evenly spaced points, so the raster is cut wherever its spacing jumps and each
// piece is computed from its own exact start time.
std::vector<double> BoardAcquisition::Light(const fibre::OpticalResponse& optics, int32_t pulseNs, double half) const {
    const int64_t n = static_cast<int64_t>(memory_.size());
    std::vector<double> light(static_cast<size_t>(n), 0.0);
    // Evenly spaced runs: a row switch or the second window starts a new one.
    std::vector<int64_t> cuts = {0, n};
    for (int k = 1; k < std::clamp<int>(block_.rowCount, 1, 5); ++k)
        cuts.push_back(std::min(RowOffset(k), n));
    const int64_t firstWindow = n - std::max<int32_t>(block_.phases, 1) * int64_t{block_.splitPoints};
    cuts.push_back(std::clamp<int64_t>(firstWindow, 0, n));
    std::sort(cuts.begin(), cuts.end());
    // Cuts that fall together, such as a window starting with a row, would otherwise make empty
    // runs.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    const double spacing = 5.0 * step_ * takt_ / std::max<int32_t>(block_.phases, 1); // one-way 100 ps units
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const int64_t a = cuts[i], b = cuts[i + 1];
        // The factor 5 turns nanoseconds there and back into one-way units of 100 ps: 1 ns is 0.5
        // ns one way, or 5 units.
        const std::vector<double> p =
            optics.Power(pulseNs, 5.0 * TimeNs(static_cast<int32_t>(a), half), spacing, static_cast<size_t>(b - a));
        std::copy(p.begin(), p.end(), light.begin() + a);
    }
    return light;
}

void BoardAcquisition::PackSecondPhase() {
    // The host writes the negated shift just behind the block before each cycle.
    const int16_t word = static_cast<int16_t>(dsp_->DM(static_cast<uint16_t>(profile_.paramBase + 43)));
    // A word of -4 shifts right by 4. A positive word gives no shift, and 31 is the most.
    const int shift = std::clamp(-static_cast<int>(word), 0, 31);
    std::vector<uint32_t> raw(secondPhase_.size());
    for (size_t q = 0; q < raw.size(); ++q)
        raw[q] = static_cast<uint32_t>(std::min<uint64_t>(secondPhase_[q] >> shift, 0xFFFFF));
    // The first page takes the first two rows if together they have fewer than 16384 positions,
    // otherwise only the first row; the other page takes the rest. Rows of 10000 and 6000 share a
    // page, rows of 10000 and 7000 do not.
    const int64_t B = block_.rows[0].length, L2 = block_.rows[1].length;
    const size_t b = std::min(static_cast<size_t>(B + L2 < 16384 ? B + L2 : B), raw.size());
    // Pages are found by the selectors of a row of the block, counted from 0: with two overlays,
    // those of rows 1 and 2. The clamp keeps the index inside the table.
    auto key = [&](int row) {
        const ParamBlock::RowEntry& e = block_.rows[static_cast<size_t>(std::clamp(row, 0, 4))];
        return (e.selectorB * 16 + e.selectorA) & 0xFF;
    };
    const std::span<const uint32_t> all(raw);
    dsp_->PlacePairPage(key(profile_.overlays - 1), all.first(b));
    dsp_->PlacePairPage(key(profile_.overlays), all.subspan(b));
}

// The block is taken over and the sums dropped even if the answer is then withheld, so a host that
// misses the answer still finds an empty memory. Like the other handlers it returns the number of
// bytes it used.
size_t BoardAcquisition::Clear(BoardSim& board, std::span<const uint8_t>) {
    block_ = ReadBlock();
    memory_.assign(static_cast<size_t>(std::max(block_.Positions(), 0)), 0);
    secondPhase_.clear();
    memory2_.clear();
    shots_ = 0;
    ++clears_;
    if (faults_.silentClear != 0) {
        if (faults_.silentClear > 0)
            --faults_.silentClear;
        board.Note("acquisition: clear not answered");
        return 1;
    }
    dsp_->Answer(board, {kAck});
    return 1;
}

// Kept apart from the registers, because ReadPath uses this value only below level 3.
size_t BoardAcquisition::GainRange(BoardSim&, std::span<const uint8_t> in) {
    if (in.size() < 2)
        return 0;
    commandGainRange_ = in[1] & 3;
    return 2;
}

// One cycle from start to end word. Block, takt and laser are settled first, since the times of
// all positions depend on them; then each memory gets its share, the second phase is packed, and
// the end is reported.
void BoardAcquisition::RunCycle(BoardSim& board, const CycleStart& c) {
    step_ = 2000.0 / board.Profile().clock;
    const ParamBlock b = ReadBlock();
    if (b.words != block_.words || memory_.size() != static_cast<size_t>(std::max(b.Positions(), 0))) {
        // A block written without a clear: the accumulation starts over.
        block_ = b;
        memory_.assign(static_cast<size_t>(std::max(b.Positions(), 0)), 0);
        secondPhase_.clear();
        memory2_.clear();
        shots_ = 0;
    }
    const AnaloguePath path = ReadPath();
    const std::shared_ptr<const ApdReceiver> apd = apd_.lock();
    // Set before the first call of lightAt, which reaches TimeNs through Light and reads takt_ and
    // laser_ there.
    takt_ = 2 * c.halfTakt;
    laser_ = path.laser;
    const int32_t phases = std::max<int32_t>(block_.phases, 1);
    const bool interleaved = block_.modeZ != 0;
    // Shots per phase. The product is formed in 64 bits, so large counts do not overflow.
    const int64_t shots = static_cast<int64_t>(c.readoutCount) * block_.sumsPerReadout;
    const int32_t pulseNs = static_cast<int32_t>(std::lround(block_.pulseWord * step_));
    const size_t n = memory_.size();

    // Light at each position, `shift` raster positions later than the plan's, times `gain`.
    const bool dark = path.laserOff || pulseNs < 1 || static_cast<size_t>(path.laser) >= optics_.size();
    // The switches of the mode word multiply the gain one after another. An attached receiver that
    // still exists replaces the fixed gain of the M switch by its own multiplication; a power step
    // of 10 dB leaves a tenth of the light.
    auto lightAt = [&](double gain, double shift) {
        std::vector<double> light(n, 0.0);
        if (dark || n == 0)
            return light;
        const fibre::OpticalResponse& optics = optics_[static_cast<size_t>(path.laser)];
        if (path.a)
            gain *= profile_.gGain;
        if (path.m)
            gain *= apd ? apd->Multiplication() : profile_.mGain;
        if (path.lowPower)
            gain *= std::pow(10.0, -0.1 * profile_.powerStepDb);
        light = Light(optics, pulseNs, shift);
        for (double& v : light)
            v *= gain;
        return light;
    };

    // The converter: codes fall as the light rises, clipped at both ends.
    const double C = profile_.fullScale;
    const double noiseCodes = apd ? (path.m ? apd->Sigma() : apd->Sigma0()) / 16.0 : profile_.noiseCodes;
    // A profile without noise would otherwise divide by zero in ClampedMoments.
    const double sigma = std::max(noiseCodes, 1e-9);
    const double zeroCodes = ZeroCodes();
    const double sum = c.sum;
    const int rows = std::clamp<int>(block_.rowCount, 1, 5);
    // Positions before this one get the seam step added to their dark level. With a single row it
    // is 0, and no position gets the step.
    const size_t lastRow =
        rows > 1 ? static_cast<size_t>(std::min<int64_t>(RowOffset(rows - 1), static_cast<int64_t>(n))) : 0;
    // Sum x clamp(C - (dark level + light + noise), 0, C) per position and shot.
    auto accumulate = [&](std::vector<uint64_t>& memory, const std::vector<double>& light, double darkCodes,
                          uint64_t seed) {
        fibre::GaussianSource noise(seed);
        // Gives the second memory and the second phase their size in the first cycle after a
        // clear. In later cycles the size already fits and the sums stay.
        memory.resize(n, 0);
        for (size_t r = 0; r < n && shots > 0; ++r) {
            // More light means a lower code, so the darkest positions collect the largest sums.
            const double mu = C - (darkCodes + (r < lastRow ? profile_.seamStepCodes : 0.0) + light[r]);
            double total = 0.0;
            // Clipping matters only within five sigma of a limit: with a full scale of 1023 and a
            // sigma of 2, below 10 and above 1013. Few shots are drawn there one by one; for more,
            // the moments of the clipped distribution serve.
            const bool nearLimit = mu < 5 * sigma || mu > C - 5 * sigma;
            if (nearLimit && shots <= kShotByShot) {
                for (int64_t s = 0; s < shots; ++s)
                    total += std::clamp(mu - sigma * noise.Next(), 0.0, C);
            } else {
                double mean = mu, rms = sigma;
                if (nearLimit)
                    ClampedMoments(mu, sigma, C, &mean, &rms);
                const double sn = static_cast<double>(shots);
                // The sum of many shots is drawn at once: its mean grows with their number and its
                // spread with the root. 100 shots at 500 codes with a sigma of 2 give 50000 with a
                // spread of 20. The clamp holds it to what the converter could deliver.
                total = std::clamp(sn * mean + std::sqrt(sn) * rms * noise.Next(), 0.0, sn * C);
            }
            memory[r] += static_cast<uint64_t>(std::llround(sum * total));
        }
    };
    // The number of cycles so far changes the seed, so successive cycles have different noise
    // while the same sequence of cycles repeats exactly. The multiplication may wrap, which is
    // harmless for unsigned numbers.
    const uint64_t seed = profile_.seed + cycles_.size() * 0x9E3779B97F4A7C15ull;
    const double mainGain = profile_.signalCodes * profile_.rangeGain[static_cast<size_t>(path.gainRange & 3)];
    accumulate(memory_, lightAt(mainGain, 0.0), zeroCodes, seed);
    // The same shots as seen through the second range, with its own gain, shift and noise. They go
    // to a separate memory, so the host can read both ranges after one cycle.
    if (profile_.second)
        accumulate(memory2_, lightAt(profile_.signalCodes * profile_.second->gain, profile_.second->phaseShift),
                   zeroCodes, seed ^ 0x5DEECE66Dull);
    // The second phase samples halfway between the positions of the first, and its dark level can
    // differ by a fixed offset.
    if (interleaved)
        accumulate(secondPhase_, lightAt(mainGain, 0.5), zeroCodes + profile_.secondPhaseOffsetCodes, ~seed);
    shots_ += shots;
    // Packs the whole sum so far and not only this cycle's share, so it has to follow the
    // accumulation.
    if (interleaved)
        PackSecondPhase();

    CycleRecord rec;
    rec.startMs = c.timeMs;
    rec.takt = takt_;
    rec.sum = c.sum;
    rec.shots = shots;
    rec.path = path;
    rec.pulseNs = dark ? 0 : pulseNs;
    // The light needs the range of the last position for every shot of every phase, in whole milliseconds
    // (the module waits at least the whole milliseconds it expects), at least one.
    const double lastNs = n > 0 ? std::max(PositionTimeNs(static_cast<int32_t>(n) - 1), 0.0) : 0.0;
    // 10000 shots with 4 phases and a last position at 100000 ns take 4000 ms.
    const int64_t durationMs =
        std::max<int64_t>(1, static_cast<int64_t>(std::floor(static_cast<double>(shots) * phases * lastNs * 1e-6)));
    rec.endMs = c.timeMs + durationMs + faults_.lateCycleEndMs;
    if (faults_.missingCycleEnd != 0) {
        if (faults_.missingCycleEnd > 0)
            --faults_.missingCycleEnd;
        // Marks in the record a cycle whose end was never sent.
        rec.endMs = -1;
        board.Note("acquisition: no cycle-end word");
    } else {
        dsp_->SendCycleEnd(board, rec.endMs, c.readoutCount);
    }
    // Added only now: the length of this list chose the noise of this cycle and chooses that of
    // the next.
    cycles_.push_back(rec);
}

// Answers the command 'v' in its plain forms and passes kind 1 on to Overload. It returns 0 and
// changes nothing while the request is incomplete: ten bytes, or twelve for kind 1.
size_t BoardAcquisition::SampleBlock(BoardSim& board, std::span<const uint8_t> in) {
    if (in.size() < 10)
        return 0;
    const uint16_t countWord = static_cast<uint16_t>(in[8] << 8 | in[9]);
    // The two top bits choose the form, the rest is the number of values. Kind 0 takes single
    // positions, kinds 2 and 3 add up a whole step of them, and kind 2 sends four bytes instead of
    // three: 0x8064 asks for 100 summed values of four bytes.
    const int kind = countWord >> 14;
    if (kind == 1)
        return in.size() < 12 ? 0 : Overload(board, in);
    const int8_t shift = static_cast<int8_t>(in[1]);
    const uint16_t b = static_cast<uint16_t>(in[4] << 8 | in[5]);
    const int32_t step = std::max<int32_t>(in[6] << 8 | in[7], 1);
    const int32_t n = countWord & 0x3FFF;
    const bool summing = kind >= 2;
    const bool wide = kind == 2;
    // Recorded before the faults are looked at, so a read that gets no answer is listed as well.
    readouts_.push_back({shift, static_cast<uint16_t>(in[2] << 8 | in[3]), b, static_cast<uint16_t>(step), countWord});
    if (faults_.silentReads != 0) {
        if (faults_.silentReads > 0)
            --faults_.silentReads;
        board.Note("acquisition: sample read not answered");
        return 10;
    }
    // The memory starts at the first row's second base.
    const std::vector<uint64_t>& memory = ReadMemory();
    const int32_t index0 = static_cast<int32_t>(MemoryIndex(b));
    std::vector<uint8_t> out;
    uint16_t sum = 0;
    // From level 3 on the checksum also covers the request, which starts the sum.
    if (dsp_->Level() >= 3) {
        sum = in[1];
        for (int i = 2; i < 10; i += 2)
            sum = static_cast<uint16_t>(sum + (in[i] << 8 | in[i + 1]));
    }
    for (int32_t i = 0; i < n; ++i) {
        uint64_t v = 0;
        const int32_t at = index0 + i * step;
        for (int32_t j = 0; j < (summing ? step : 1); ++j) {
            // Positions outside the memory count as 0, so a read past the end still returns the
            // full number of values.
            const int64_t k = static_cast<int64_t>(at) + j;
            if (k >= 0 && static_cast<size_t>(k) < memory.size())
                v += memory[static_cast<size_t>(k)];
        }
        // The shift follows the summing, so the low bits of the single positions still count. Only
        // negative shifts have an effect.
        if (shift < 0)
            v >>= -shift;
        // A value too large for its bytes stays at the maximum instead of wrapping to a small one.
        v = std::min<uint64_t>(v, wide ? 0xFFFFFFFFull : 0xFFFFFFull);
        const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                                  static_cast<uint8_t>(v >> 24)};
        out.insert(out.end(), bytes, bytes + (wide ? 4 : 3));
        // The checksum adds 16-bit words, and the third byte enters as a word of its own: 0x012345
        // adds 0x2345 and 0x01, that is 0x2346.
        sum = static_cast<uint16_t>(sum + bytes[0] + 256 * bytes[1] + bytes[2] + (wide ? 256 * bytes[3] : 0));
    }
    if (dsp_->Level() > 0 || profile_.level0Checksums) {
        sum = faults_.sampleSum.Apply(sum);
        out.push_back(static_cast<uint8_t>(sum));
        out.push_back(static_cast<uint8_t>(sum >> 8));
    }
    if (faults_.shortReads != 0) {
        if (faults_.shortReads > 0)
            --faults_.shortReads;
        // The byte is taken off behind the finished checksum, so the host sees a short answer and
        // not one with a wrong sum.
        out.pop_back();
    }
    dsp_->Answer(board, out);
    return 10;
}

// Applies the read faults for Overload and Array and returns true if nothing may be sent. A silent
// read comes first and does not use up a short one.
bool BoardAcquisition::Withheld(BoardSim& board, std::vector<uint8_t>& out, const char* what) {
    if (faults_.silentReads != 0) {
        if (faults_.silentReads > 0)
            --faults_.silentReads;
        board.Note(std::string("acquisition: ") + what + " not answered");
        return true;
    }
    if (faults_.shortReads != 0 && !out.empty()) {
        if (faults_.shortReads > 0)
            --faults_.shortReads;
        out.pop_back();
    }
    return false;
}

// Serves two requests of the same length: a map of the selected row, marked by a step of 0xFFFF
// with the count word 0x4003, and otherwise a run-length coded stretch of points.
size_t BoardAcquisition::Overload(BoardSim& board, std::span<const uint8_t> in) {
    const int8_t shift = static_cast<int8_t>(in[1]);
    const uint16_t b = static_cast<uint16_t>(in[4] << 8 | in[5]);
    const uint16_t step = static_cast<uint16_t>(in[6] << 8 | in[7]);
    const uint16_t countWord = static_cast<uint16_t>(in[8] << 8 | in[9]);
    const uint16_t threshold = static_cast<uint16_t>(in[10] << 8 | in[11]);
    readouts_.push_back({shift, static_cast<uint16_t>(in[2] << 8 | in[3]), b, step, countWord});
    const int row = SelectedRow();
    const uint16_t base = block_.rows[static_cast<size_t>(row)].secondBase;
    const int64_t rowBegin = RowOffset(row);
    const std::vector<uint64_t>& memory = ReadMemory();
    // The converter's code falls as the light rises. The threshold is the floor's distance from the
    // 16-bit carry: a point lies under the floor (too little light to be wanted) when its code plus the
    // threshold carries. The map is asked for with one bit of shift more and half the threshold, so
    // its test carries at 15 bits.
    auto code = [&](int64_t k, int8_t sh) -> uint64_t {
        uint64_t v = k >= 0 && static_cast<size_t>(k) < memory.size() ? memory[static_cast<size_t>(k)] : 0;
        return sh < 0 ? v >> -sh : v;
    };
    std::vector<uint16_t> words;
    if (step == 0xFFFF && countWord == 0x4003) {
        // The map of the row: the end of its first stretch above the floor, where the next one starts
        // and its last point above the floor, so that reading the first stretch and everything from the
        // next one to the last point skips only the dark gap behind the front. Dips under the floor of
        // up to kGap points do not end the first stretch, so noise around the floor does not cut it.
        constexpr int32_t kGap = 16;
        overloadMaps_.push_back(threshold);
        // Kept to the positions the memory holds behind the row's start; if there are none, the
        // map comes out as the empty one.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(block_.rows[static_cast<size_t>(row)].length,
                                                                   static_cast<int64_t>(memory.size()) - rowBegin));
        // With a threshold of 0x7000 a point is above the floor while its shifted code is below
        // 0x1000.
        auto above = [&](int32_t i) { return code(rowBegin + i, shift) + threshold < 0x8000u; };
        int32_t firstEnd = -1, nextStart = -1, last = -1, count = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (!above(i))
                continue;
            ++count;
            // The first lit point opens the stretch wherever it lies. After a lit point at 100,
            // one at 117 still belongs to it, with 16 dips between them; one at 118 starts the
            // next stretch.
            if (nextStart < 0 && (firstEnd < 0 || i - firstEnd <= kGap + 1))
                firstEnd = i;
            else if (nextStart < 0)
                nextStart = i;
            last = i;
        }
        if (last < 0) {
            // Nothing above the floor: both regions come out empty.
            words = {static_cast<uint16_t>(base - 1), base, static_cast<uint16_t>(base - 1), 0};
        } else {
            if (nextStart < 0)
                nextStart = last + 1;
            // The words hold addresses in the row, except the count at the end, and the start of
            // the next stretch is sent one higher. With base 0, a first stretch ending at 100, the
            // next from 300 and the last point at 800 they begin 800, 301, 100.
            words = {static_cast<uint16_t>(base + last), static_cast<uint16_t>(base + nextStart + 1),
                     static_cast<uint16_t>(base + firstEnd), static_cast<uint16_t>(count)};
        }
        // The map has a checksum only from level 3 on, and it covers the request with the
        // threshold as well.
        if (dsp_->Level() >= 3) {
            uint16_t sum = static_cast<uint16_t>(words[0] + words[1] + words[2] + words[3] + in[1]);
            for (int i = 2; i < 12; i += 2)
                sum = static_cast<uint16_t>(sum + (in[i] << 8 | in[i + 1]));
            words.push_back(faults_.sampleSum.Apply(sum));
        }
    } else {
        const int32_t n = countWord & 0x3FFF;
        const int64_t index0 = MemoryIndex(b);
        uint16_t sum = 0;
        auto put = [&](uint16_t w) {
            words.push_back(w);
            sum = static_cast<uint16_t>(sum + w);
        };
        // Here the test carries at 16 bits: with a threshold of 0xE000, codes from 0x2000 on are
        // under the floor.
        auto under = [&](int32_t i) { return code(index0 + static_cast<int64_t>(i) * step, shift) + threshold >= 0x10000u; };
        for (int32_t i = 0; i < n;) {
            if (under(i)) {
                int32_t run = 1;
                while (i + run < n && run < 0xFFFF && under(i + run))
                    ++run;
                // 0xFFFF announces a run of points under the floor and the next word gives its
                // length. Two lit points followed by three dark ones go out as two codes, 0xFFFF
                // and 3.
                put(0xFFFF);
                put(static_cast<uint16_t>(run));
                i += run;
            } else {
                // Limited to 0xFFFE, because a code of 0xFFFF would be read as the start of a run.
                put(static_cast<uint16_t>(std::min<uint64_t>(code(index0 + static_cast<int64_t>(i) * step, shift), 0xFFFE)));
                ++i;
            }
        }
        if (dsp_->Level() > 0 || profile_.level0Checksums)
            words.push_back(faults_.sampleSum.Apply(sum));
    }
    std::vector<uint8_t> out;
    for (uint16_t w : words)
        out.insert(out.end(), {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)});
    if (!Withheld(board, out, "overload read"))
        dsp_->Answer(board, out);
    return 12;
}

// Reads consecutive positions by their plain index in the memory, without regard to the selected
// row. The checksum is sent at every level.
size_t BoardAcquisition::Array(BoardSim& board, std::span<const uint8_t> in) {
    if (in.size() < 8)
        return 0;
    const int8_t shift = static_cast<int8_t>(in[1]);
    const int32_t first = in[4] << 8 | in[5];
    const int32_t n = in[6] << 8 | in[7];
    ++arrays_;
    const std::vector<uint64_t>& memory = ReadMemory();
    std::vector<uint8_t> out;
    uint16_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(first + i);
        uint64_t v = k < memory.size() ? memory[k] : 0;
        if (shift < 0)
            v >>= -shift;
        v = std::min<uint64_t>(v, 0xFFFFFF);
        const uint8_t bytes[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
        out.insert(out.end(), bytes, bytes + 3);
        sum = static_cast<uint16_t>(sum + bytes[0] + 256 * bytes[1] + bytes[2]);
    }
    sum = faults_.arraySum.Apply(sum);
    out.push_back(static_cast<uint8_t>(sum));
    out.push_back(static_cast<uint8_t>(sum >> 8));
    if (!Withheld(board, out, "array read"))
        dsp_->Answer(board, out);
    return 8;
}

// The row whose selectors match the last overlay the host chose. Without a choice, or if no row
// matches, it is row 0.
int BoardAcquisition::SelectedRow() const {
    const std::vector<OverlaySelect> selects = dsp_->Overlays();
    if (selects.empty() || selects.back().key < 0)
        return 0;
    const int key = selects.back().key & 0xFF;
    const int rows = std::clamp<int>(block_.rowCount, 1, 5);
    for (int r = 0; r < rows; ++r) {
        const ParamBlock::RowEntry& e = block_.rows[static_cast<size_t>(r)];
        if (((e.selectorB * 16 + e.selectorA) & 0xFF) == key)
            return r;
    }
    return 0;
}

// The rows lie one behind the other in the memory: after rows of 1000 and 500 positions, row 2
// starts at 1500.
int64_t BoardAcquisition::RowOffset(int row) const {
    int64_t offset = 0;
    for (int r = 0; r < row; ++r)
        offset += block_.rows[static_cast<size_t>(r)].length;
    return offset;
}

// Turns an address of the selected row into an index. If row 1 follows 1000 positions and has the
// base 0x2000, the address 0x2010 is index 1016. An address below the base can give a negative
// index, so the readers check the bounds.
int64_t BoardAcquisition::MemoryIndex(uint16_t secondBase) const {
    const int row = SelectedRow();
    return RowOffset(row) + secondBase - block_.rows[static_cast<size_t>(row)].secondBase;
}

// The range selected at the time of the read decides, not the one of the cycle. Until a cycle has
// filled the second memory, the main one is read.
const std::vector<uint64_t>& BoardAcquisition::ReadMemory() const {
    if (profile_.second && !memory2_.empty() && ReadPath().gainRange == profile_.second->range)
        return memory2_;
    return memory_;
}

// The dark level in codes. At level 0, if the profile has a slope, the last value written to
// channel 1 of the converter moves it; the list is copied and reversed to find that write first.
double BoardAcquisition::ZeroCodes() const {
    const std::shared_ptr<const ApdReceiver> apd = apd_.lock();
    const double dark = apd ? apd->DarkCodes(profile_.fullScale) : profile_.zeroCodes;
    if (profile_.dacZeroSlope == 0 || dsp_->Level() != 0)
        return dark;
    for (const auto& w : [&] { auto v = dsp_->DacWrites(); std::reverse(v.begin(), v.end()); return v; }())
        if (w.channel == 1)
            return dark + profile_.dacZeroSlope * (w.value * 16.0 - profile_.dacZeroRef);
    return dark;
}

// Held weakly: the caller keeps the receiver alive, and once it is gone RunCycle and ZeroCodes go
// back to the profile's fixed values.
void BoardAcquisition::AttachApd(std::shared_ptr<const ApdReceiver> apd) {
    std::lock_guard lock(dsp_->Board().Mutex());
    apd_ = apd;
}

// Collects the values for the two zero commands, which have checked the request's length before.
// The count uses all 16 bits here, without the kind that SampleBlock takes from the top two.
std::vector<double> BoardAcquisition::Stretch(std::span<const uint8_t> in) const {
    const int8_t shift = static_cast<int8_t>(in[1]);
    const int64_t b = in[4] << 8 | in[5];
    const int64_t step = std::max(in[6] << 8 | in[7], 1);
    const int64_t n = in[8] << 8 | in[9];
    const std::vector<uint64_t>& memory = ReadMemory();
    std::vector<double> values;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t k = MemoryIndex(static_cast<uint16_t>(b)) + i * step;
        uint64_t v = k >= 0 && static_cast<size_t>(k) < memory.size() ? memory[static_cast<size_t>(k)] : 0;
        if (shift < 0)
            v >>= -shift;
        values.push_back(static_cast<double>(v));
    }
    return values;
}

// Sends 40 bits, lowest byte first, and behind them a checksum unless the seed is negative. The
// bytes 03 00 02 00 01 add up to 3 + 2 + 1 = 6, and the seed is added to that.
void BoardAcquisition::Answer40(BoardSim& board, uint64_t value, int32_t seed) {
    value = std::min<uint64_t>(value, 0xFFFFFFFFFFull);
    std::vector<uint8_t> out;
    for (int i = 0; i < 5; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    if (seed >= 0) {
        const uint32_t s = ((out[0] + 256u * out[1]) + (out[2] + 256u * out[3])) % 65536u;
        const uint16_t check = faults_.zeroCheck.Apply(static_cast<uint16_t>((out[4] + s + static_cast<uint32_t>(seed)) % 65536u));
        out.push_back(static_cast<uint8_t>(check & 0xFF));
        out.push_back(static_cast<uint8_t>(check >> 8));
    }
    dsp_->Answer(board, out);
}

// Answers the sum of a stretch. From level 3 on the exchange has a second half: the host sends a
// mean word and gets the sum of the squared deviations.
size_t BoardAcquisition::ZeroSum(BoardSim& board, std::span<const uint8_t> in) {
    if (in.size() < 10)
        return 0;
    ++zeroExchanges_;
    const std::vector<double> values = Stretch(in);
    double sum = 0;
    for (double v : values)
        sum += v;
    const bool level3 = dsp_->Level() >= 3;
    int32_t seed = -1;
    if (level3) {
        seed = in[1];
        for (int i = 2; i < 10; i += 2)
            seed += in[i] << 8 | in[i + 1];
        seed %= 65536;
    }
    Answer40(board, static_cast<uint64_t>(sum), seed);
    if (level3) {
        // The mean word follows without a command byte; the deviations are taken from the exact mean.
        const double mean = values.empty() ? 0.0 : sum / static_cast<double>(values.size());
        auto self = shared_from_this();
        // The values are captured as copies, so both halves describe the same data even if the
        // memory changes in between. The host's word only starts the checksum, and the captured
        // pointer keeps this object alive until the word arrives.
        dsp_->Claim(board, [self, values, mean](BoardSim& b, std::span<const uint8_t> word) -> size_t {
            if (word.size() < 2)
                return 0;
            double squares = 0;
            for (double v : values)
                squares += (v - mean) * (v - mean);
            self->Answer40(b, static_cast<uint64_t>(std::llround(squares)), word[0] << 8 | word[1]);
            return 2;
        });
    }
    return 10;
}

// Works out mean and squares afresh from the memory in a request of its own, and sends them
// without a checksum.
size_t BoardAcquisition::ZeroSquares(BoardSim& board, std::span<const uint8_t> in) {
    if (in.size() < 12)
        return 0;
    const std::vector<double> values = Stretch(in);
    double sum = 0;
    for (double v : values)
        sum += v;
    const double mean = values.empty() ? 0.0 : sum / static_cast<double>(values.size());
    double squares = 0;
    for (double v : values)
        squares += (v - mean) * (v - mean);
    Answer40(board, static_cast<uint64_t>(std::llround(squares)), -1);
    return 12;
}

size_t BoardAcquisition::ZeroExchanges() const {
    std::lock_guard lock(dsp_->Board().Mutex());
    return zeroExchanges_;
}

// Holds the thresholds of map requests only; run-length reads do not add to it.
std::vector<uint16_t> BoardAcquisition::OverloadMaps() const {
    std::lock_guard lock(dsp_->Board().Mutex());
    return overloadMaps_;
}

size_t BoardAcquisition::Arrays() const {
    std::lock_guard lock(dsp_->Board().Mutex());
    return arrays_;
}

std::vector<SampleRead> BoardAcquisition::Reads() const {
    std::lock_guard lock(dsp_->Board().Mutex());
    return readouts_;
}

// Must run on an object already owned by a shared_ptr, since shared_from_this throws otherwise,
// which is why the constructor cannot do it. The command handlers own the object as long as they
// are set.
void BoardAcquisition::Install() {
    auto self = shared_from_this();
    dsp_->SetCommand(0x91, [self](BoardSim& b, std::span<const uint8_t> in) { return self->Clear(b, in); });
    dsp_->SetCommand(0x0C, [self](BoardSim& b, std::span<const uint8_t> in) { return self->GainRange(b, in); });
    dsp_->SetCommand('v', [self](BoardSim& b, std::span<const uint8_t> in) { return self->SampleBlock(b, in); });
    dsp_->SetCommand('w', [self](BoardSim& b, std::span<const uint8_t> in) { return self->Array(b, in); });
    dsp_->SetCommand('x', [self](BoardSim& b, std::span<const uint8_t> in) { return self->ZeroSum(b, in); });
    dsp_->SetCommand('y', [self](BoardSim& b, std::span<const uint8_t> in) { return self->ZeroSum(b, in); });
    dsp_->SetCommand('z', [self](BoardSim& b, std::span<const uint8_t> in) { return self->ZeroSquares(b, in); });
    // The cycle hook holds only a weak pointer and does nothing once the object is gone.
    std::weak_ptr<BoardAcquisition> weak = self;
    dsp_->SetCycleHook([weak](DspBoard&, BoardSim& b, const CycleStart& c) {
        if (auto a = weak.lock())
            a->RunCycle(b, c);
    });
}

// The unit memory goes in first, because the profile with its text is moved away on the next step.
std::shared_ptr<BoardAcquisition> InstallAcquisition(DspBoard& dsp, AcquisitionProfile profile, AcquisitionFaults faults) {
    if (!profile.unitText.empty())
        InstallUnitMemory(dsp.Board(), profile.unitText);
    auto a = std::make_shared<BoardAcquisition>(dsp, std::move(profile), faults);
    a->Install();
    return a;
}

// The delay stands twice, as Dly in the description that the instrument gives out and as delayNs
// in the simulated timing. A change has to be made in both.
InstrumentProfile TenBitProfile(uint8_t version) {
    InstrumentProfile p;
    p.board.version = version;
    p.board.deviceType = version >= 108 ? 'S' : 'P';
    p.dsp.descriptionText = "MFID=QB-620\r\nSN=SIM0001\r\nZ=0.13\r\nBW0=2000\r\nBW1=1000\r\nBW2=1000\r\nBW3=700\r\n"
                            "Dly=232\r\nTS=1\r\nOVL=2\r\n$";
    p.acquisition.fullScale = 1023;
    p.acquisition.signalCodes = 1023;
    p.acquisition.delayNs = 232.0;
    return p;
}

InstrumentProfile InterleavedProfile(uint8_t version, int overlays) {
    InstrumentProfile p;
    p.board.version = version;
    p.board.deviceType = version >= 108 ? 'S' : 'P';
    p.board.modelId = 650;
    p.dsp.descriptionText = "MFID=QB-650\r\nSN=SIM0650\r\nZ=0.13\r\nBW0=2000\r\nBW1=1000\r\nBW2=1000\r\nBW3=700\r\n"
                            "Dly=232\r\nTS=0\r\nOVL=" +
                            std::to_string(overlays) + "\r\n$";
    AcquisitionProfile& a = p.acquisition;
    a.fullScale = 4095;
    a.signalCodes = 4095;
    // Dark level and noise are four times the unit's defaults, in step with the converter's scale
    // of 4095 instead of 1023.
    a.zeroCodes = 4 * UnitRoleDefault("Z0");
    a.noiseCodes = 4 * UnitRoleDefault("Nrms");
    a.delayNs = 232.0;
    a.seed = 650;
    a.rowSwitchClocks = 6;
    a.seamStepCodes = 2.0;
    a.secondPhaseOffsetCodes = 6.0;
    // The same number as in the description's OVL entry; PackSecondPhase uses it to find the
    // pages.
    a.overlays = overlays;
    return p;
}

namespace {

// The ten-bit instrument whose main range gives, per unit of linear light, `codesPerLight` times the
// converter's full scale, on 12 km of fibre behind a -30 dB launch reflection: at five times full scale
// the backscatter of a 1000 ns pulse (a quarter of that light) starts above the converter's range.
InstrumentProfile SaturatingFront(uint8_t version, double codesPerLight) {
    InstrumentProfile p = TenBitProfile(version);
    AcquisitionProfile& a = p.acquisition;
    a.link = fibre::LinkBuilder().Fibre(12.0).End(-14.0);
    a.optics.launchReflectanceDb = -30.0;
    // At five times full scale, one unit of light is 5 * 1023 = 5115 codes, and a quarter of it is
    // about 1279, above the limit of 1023.
    a.signalCodes = codesPerLight * a.fullScale;
    return p;
}

} // namespace

InstrumentProfile GainRangeProfile(uint8_t version, bool mRange) {
    constexpr double kStepDb = 5.0; // each less sensitive range, 5 log10 of its gain
    // 5 dB give a factor of 10. With mRange the base gain starts at 5 / 10 = 0.5 times full scale
    // and the M switch brings it back to 5; without mRange it is 5 from the start.
    const double step = std::pow(10.0, 0.2 * kStepDb);
    // The mode word's G bit lowers the light, the M bit (on for the main range) raises it.
    InstrumentProfile p = SaturatingFront(version, 5.0 / (mRange ? step : 1.0));
    AcquisitionProfile& a = p.acquisition;
    a.gGain = 1.0 / step;
    a.mGain = mRange ? step : 1.0;
    // The unit's text carries the same steps as the simulated gains, so both have to change
    // together.
    a.unitText = WithUnitKey(UnitMemory::DefaultText(), "Unit", "swG_5dB", std::to_string(kStepDb));
    if (mRange) {
        a.unitText = WithUnitKey(a.unitText, "Unit", "dM", std::to_string(kStepDb));
        a.unitText = WithUnitKey(a.unitText, "Unit", "GR", std::to_string(step));
    }
    return p;
}

InstrumentProfile PowerStepProfile(uint8_t version) {
    InstrumentProfile p = SaturatingFront(version, 5.0);
    AcquisitionProfile& a = p.acquisition;
    a.powerStepDb = 10.0;
    const std::string step = std::to_string(a.powerStepDb);
    std::string text = UnitMemory::DefaultText();
    // Both laser sections get the same step, once as Pstep and once with a minus sign as swP.
    // std::to_string writes six decimals, so the texts are 10.000000 and -10.000000.
    for (const char* laser : {"SM1310", "SM1550"})
        text = WithUnitKey(WithUnitKey(text, laser, "Pstep", step), laser, "swP", "-" + step);
    a.unitText = text;
    return p;
}

} // namespace sim::board
