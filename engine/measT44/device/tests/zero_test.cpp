// The receiver's zero level against the simulated board: the zero reference, the board's sum and
// sum-of-squares exchange over the memory rows, and the offset adjustment while connecting.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/module_test.h"
#include "engine/measT44/device/tests/rig.h"

#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "engine/measT44/acq/acqtrace.h"
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace measT44;

// Two kinds of test share this fixture: those on a connected board go through Acquired or build
// their own rig, while the purely arithmetic ones use a bare local TAcqDevice2 and touch neither
// member. Expected values are computed in the test from the settings given to the simulated board,
// or from its memory, and then compared with what the device reports.
class BoardZero : public rig::ModuleTest<> {
protected:
    // A connected board after one cycle of the record; the zero reference of its sums.
    void Acquired(const rig::Options& o, TParametersMF r) {
        // The old board goes before the device that was attached to it, and both are fresh for
        // each call, so a loop over links carries no state from one pass to the next. The helper
        // returns void because the ASSERT macros leave the function with a plain return.
        board_.reset();
        dev_ = std::make_unique<TAcqDevice2>();
        board_ = std::make_unique<rig::Board>(o);
        const auto record = board_->Record();
        ASSERT_EQ(dev_->InitDevice(record.get(), board_->Port()), 0);
        ASSERT_EQ(dev_->PlanAcquisition(&r), 1);
        dev_->CRC_SetCkl(&r);
        ASSERT_TRUE(dev_->WaitCykl(&r));
        TZeroRef& z = dev_->zeroRef;
        // The ceiling is the largest sum the cycle can reach: the converter's full scale in every
        // accumulated shot. It needs accumDone, so it is set after WaitCykl. With a full scale of
        // 1023 and 64 shots it would be 65472, and the second ceiling, one code higher per shot,
        // 65536.
        z.fullCeiling = static_cast<uint32_t>(dev_->boardSettings->adcFullScale) * dev_->accumDone;
        z.fullCeilingPlus = z.fullCeiling + dev_->accumDone;
        dev_->NormalizeZeroRef();
    }
    static TParametersMF Dark() {
        // The standard record with a pulse of zero length, so the sums hold the dark level and
        // noise without a fibre signal.
        TParametersMF r = rig::Record20km();
        r.PulseNs = 0;
        return r;
    }
    // A level-0 board with an APD receiver's description and a 12-bit converter whose dark level the
    // offset DAC moves.
    static rig::Options ApdBoard(uint8_t version, const char* extraKeys) {
        rig::Options o = rig::Options::TenBit({rig::Transport::Device, version});
        // The extra keys are spliced into the middle of the text, so each one must bring its own
        // CRLF.
        o.dsp.descriptionText = std::string("MFID=QB-620\r\n") + extraKeys + "Dly=232\r\nTS=0\r\nOVL=2\r\n$";
        o.acquisition->fullScale = 4095;
        o.acquisition->signalCodes = 4095;
        o.acquisition->zeroCodes = 282;
        o.acquisition->dacZeroSlope = 0.02;
        o.acquisition->dacZeroRef = 22528;
        return o;
    }

    // Members are destroyed in reverse order, so the board goes before the device here too, as in
    // Acquired.
    std::unique_ptr<TAcqDevice2> dev_ = std::make_unique<TAcqDevice2>();
    std::unique_ptr<rig::Board> board_;
};

TEST_F(BoardZero, ReferenceKeepsTheSumsWithinTheirBits) {
    struct Case {
        uint32_t fullCeiling;
        int32_t wide;
        uint32_t ceiling;
        int32_t shiftOut, scaleShift;
    };
    // Without wideSum the ceiling is brought to 24 bits. 1 << 26 has 27 bits and is shifted right
    // by 3 to 1 << 23; 65472 has 16 bits, stays as it is and gets a scaleShift of 24 - 16 = 8.
    // Zero has no bits, hence 24.
    const Case cases[] = {
        {1u << 26, 0, 1u << 23, -3, 0}, // 27 bits: three too many
        {1u << 26, 1, 1u << 26, 0, 0},  // 27 bits allowed
        {65472, 0, 65472, 0, 8},        // 16 bits: scaled up by 8
        {0, 0, 0, 0, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fullCeiling);
        TAcqDevice2 d;
        d.zeroRef.fullCeiling = c.fullCeiling;
        d.zeroRef.fullCeilingPlus = c.fullCeiling + 64;
        d.zeroRef.wideSum = c.wide;
        d.NormalizeZeroRef();
        EXPECT_EQ(d.zeroRef.fullCeiling, c.ceiling);
        // shiftOut is negative for a right shift, so its sign is turned here. In the first case
        // (2^26 + 64) >> 3 gives 8388616.
        EXPECT_EQ(d.zeroRef.fullCeilingPlus, (c.fullCeiling + 64) >> -c.shiftOut);
        EXPECT_EQ(d.zeroRef.shiftOut, c.shiftOut);
        EXPECT_EQ(d.zeroRef.scaleShift, c.scaleShift);
        EXPECT_EQ(d.zeroRef.refScaled, c.ceiling << c.scaleShift);
    }
}

TEST_F(BoardZero, DarkAcquisitionGivesTheProfilesDarkLevelAndNoise) {
    for (const rig::Link& link : rig::AllLinks()) {
        SCOPED_TRACE(rig::Name(link));
        const rig::Options o = rig::Options::TenBit(link);
        Acquired(o, Dark());
        uint32_t zero = 0, noise = 0, full = 0;
        const int32_t r = dev_->ZeroCalibration(200, 1, 1000, &zero, &noise, &full);
        EXPECT_EQ(dev_->error, 0);
        EXPECT_EQ(r, static_cast<int32_t>(zero));
        EXPECT_EQ(full, dev_->zeroRef.refScaled);
        // The results carry the extra scaleShift bits; dividing by this power of two returns them
        // to the units of the raw sums.
        const double scale = std::ldexp(1.0, dev_->zeroRef.scaleShift);
        const double shots = dev_->accumDone;
        EXPECT_NEAR(zero / scale / shots, o.acquisition->zeroCodes, o.acquisition->zeroCodes * 0.005);
        // The dark level grows with the number of shots, but independent noise only with its
        // square root, so the noise is compared with sigma times sqrt(shots) and not divided by
        // the shots.
        const double sigma = o.acquisition->noiseCodes * std::sqrt(shots);
        EXPECT_NEAR(noise / scale, sigma, sigma * 0.1);
        EXPECT_EQ(board_->Acq().ZeroExchanges(), 1u);
    }
}

TEST_F(BoardZero, RowsAreWeightedByTheirCounts) {
    Acquired(rig::Options::TenBit({rig::Transport::Device, 108}), rig::Record20km());
    // Two rows of the same memory, 600 and 1000 positions long.
    uint16_t* t = dev_->segmentTable;
    // Rows start at word 2 of the table and take six words each; word 3 of a row is its start in
    // memory and word 4 its length. The second row continues where the first ends, at base + 600.
    const uint16_t base = t[2 + 3];
    t[1] = 2;
    t[2 + 4] = 600;
    uint16_t* row1 = t + 2 + 6;
    row1[0] = 4, row1[1] = 0, row1[2] = 4, row1[3] = static_cast<uint16_t>(base + 600), row1[4] = 1000;
    uint32_t zero = 0, noise = 0, full = 0;
    ASSERT_GT(dev_->ZeroCalibration(100, 1, 1000, &zero, &noise, &full), 0);
    EXPECT_EQ(board_->Acq().ZeroExchanges(), 2u);

    const std::vector<uint64_t> memory = board_->Acq().Memory();
    const double scale = std::ldexp(1.0, dev_->zeroRef.scaleShift);
    double Z = 0, N = 0;
    // Skipping 100 positions leaves 500 of the first row's 600, so the second row supplies the
    // other 500 of the 1000 requested, from position 600 on.
    for (const auto& [from, n] : {std::pair{100, 500}, std::pair{600, 500}}) {
        double sum = 0, squares = 0;
        for (int i = 0; i < n; ++i)
            sum += static_cast<double>(memory[static_cast<size_t>(from + i)]);
        const double mean = sum / n;
        for (int i = 0; i < n; ++i) {
            const double d = static_cast<double>(memory[static_cast<size_t>(from + i)]) - mean;
            squares += d * d;
        }
        // The device's own conversion is used for the mean, so this part checks the choice of
        // positions and the weighting, not the conversion itself.
        Z += static_cast<double>(dev_->ZeroFromMean(mean)) * n;
        // Each row's noise is rounded to a whole number before weighting, while the final division
        // by 1000 truncates. The same order is needed here for the exact comparison to hold.
        N += std::trunc(scale * std::sqrt(std::llround(squares) / static_cast<double>(n)) + 0.5) * n;
    }
    EXPECT_EQ(zero, static_cast<uint32_t>(Z / 1000));
    EXPECT_EQ(noise, static_cast<uint32_t>(N / 1000));
    // The walk leaves the device's row where it was.
    EXPECT_EQ(dev_->writePos, base);
}

TEST_F(BoardZero, NoNoiseAtAllGivesNoiseZero) {
    rig::Options o = rig::Options::TenBit({rig::Transport::Device, 105});
    o.acquisition->noiseCodes = 0;
    Acquired(o, Dark());
    // Noise starts at 7 so that a zero afterwards proves the call wrote it.
    uint32_t zero = 0, noise = 7, full = 0;
    EXPECT_GT(dev_->ZeroCalibration(0, 1, 500, &zero, &noise, &full), 0);
    EXPECT_EQ(dev_->error, 0);
    EXPECT_EQ(noise, 0u);
    EXPECT_GT(zero, 0u);
}

TEST_F(BoardZero, WrongCheckOfAZeroAnswerFails) {
    rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
    o.acquisitionFaults.zeroCheck = {1, false};
    Acquired(o, Dark());
    uint32_t zero = 0, noise = 0, full = 0;
    // The failure shows in the return value of 0, not in the error field.
    EXPECT_EQ(dev_->ZeroCalibration(0, 1, 500, &zero, &noise, &full), 0);
    EXPECT_EQ(dev_->error, 0); // the board came back after its soft reset
    ASSERT_FALSE(log_.lines.empty());
    // rfind with position 0 tests for a prefix: it yields 0 only if the line starts with this
    // text.
    EXPECT_EQ(log_.lines.back().rfind("O|crcZero|35 ", 0), 0u) << log_.lines.back();
}

TEST_F(BoardZero, OffsetDacBringsTheDarkLevelToItsTarget) {
    struct Case {
        const char* keys;
        double target;
    };
    // Without a Z key the target is 0.13; the key in the description replaces it.
    for (const Case& c : {Case{"", 0.13}, Case{"Z=0.2\r\n", 0.2}}) {
        SCOPED_TRACE(c.target);
        board_.reset();
        dev_ = std::make_unique<TAcqDevice2>();
        board_ = std::make_unique<rig::Board>(ApdBoard(101, c.keys));
        const auto record = board_->Record();
        ASSERT_EQ(dev_->InitDevice(record.get(), board_->Port()), 0);
        EXPECT_FALSE(board_->Dsp().DacWrites().empty());
        EXPECT_LT(dev_->offsetSlope, 0.0);
        double ratio = 0;
        // The tolerance bands, 0.117 to 0.143 and 0.18 to 0.22, do not overlap, so a device that
        // ignored the key would fail the second case.
        EXPECT_NEAR(dev_->MeasureZeroLevel(&ratio), c.target, c.target * 0.1);
        EXPECT_GT(ratio, 1.0);
    }
}

TEST_F(BoardZero, LevelThreeBoardOnlyMeasures) {
    struct Case {
        double darkCodes;
        size_t cycles;
    };
    // A dark level far below the band is measured five times, one inside it once.
    for (const Case& c : {Case{0.0, 5}, Case{282.0, 1}}) {
        SCOPED_TRACE(c.darkCodes);
        board_.reset();
        dev_ = std::make_unique<TAcqDevice2>();
        rig::Options o = ApdBoard(108, "");
        o.acquisition->zeroCodes = c.darkCodes;
        // Almost no noise, so the measured level stays on its side of the band in every cycle.
        o.acquisition->noiseCodes = 0.01;
        board_ = std::make_unique<rig::Board>(o);
        const auto record = board_->Record();
        ASSERT_EQ(dev_->InitDevice(record.get(), board_->Port()), 0);
        // Counted straight after InitDevice, so these are the cycles of connecting alone. Acquired
        // is not used because it would add one of its own.
        EXPECT_EQ(board_->Acq().Cycles().size(), c.cycles);
        EXPECT_TRUE(board_->Dsp().DacWrites().empty());
    }
}

TEST_F(BoardZero, ZeroLevelInTheUnitsOfTheServices) {
    TAcqDevice2 d;
    struct Case {
        double fill;
        int32_t kind;
        double value;
    };
    // The dark level of the description (40 codes) comes off first; below one unit the value is one.
    const Case cases[] = {
        {0.1, 0, (0.1 * 4095.0 - 40.0) * 16.0},
        {0.1, 1, 10.0 * std::log10((0.1 * 4095.0 - 40.0) * 16.0 / 65535.0)},
        {0.0, 1, 10.0 * std::log10(1.0 / 65535.0)},
        {0.0, 0, 1.0},
    };
    for (const Case& c : cases) {
        d.fillRatio[0] = c.fill;
        EXPECT_DOUBLE_EQ(d.ZeroLevelValue(c.kind), c.value) << c.fill << " " << c.kind;
    }
}

TEST_F(BoardZero, ZeroMovesToTheReferencePointOnlyByAThousandth) {
    Acquired(rig::Options::TenBit({rig::Transport::Device, 108}), rig::Record20km());
    dev_->fibreEndNs = 300000;
    dev_->measParams = std::make_unique<TParametersMF>(rig::Record20km());
    dev_->measParams->extraNs = 50000;
    dev_->referencePosNs = 150000;
    dev_->referenceFraction = 0.0;
    struct Case {
        uint32_t zero;
        int32_t moved;
        uint32_t after;
    };
    // Against the Ceiling of 1000000 a thousandth is 1000. A zero of 99500 is 500 away from the
    // trace and moves to it; 95000 is 5000 away and stays.
    for (const Case& c : {Case{99500, 1, 100000}, Case{95000, 0, 95000}}) {
        TAcqTrace rec;
        rec.Window.Allocate(dev_->sampleCount);
        // A flat trace reads 100000 wherever the reference point falls, so the outcome depends on
        // the distance in level alone.
        std::fill(rec.Window.Data.begin(), rec.Window.Data.end(), 100000u);
        rec.Ceiling = 1000000;
        rec.ZeroLevel = c.zero;
        EXPECT_EQ(dev_->CorrectZeroAtReference(rec), c.moved);
        EXPECT_EQ(rec.ZeroLevel, c.after);
    }
    // With no reference position the call returns 0, even though this trace has no window
    // allocated.
    dev_->referencePosNs = 0;
    TAcqTrace rec;
    rec.ZeroLevel = 5;
    EXPECT_EQ(dev_->CorrectZeroAtReference(rec), 0);
}

TEST_F(BoardZero, PowerMeterReadsItsChannel) {
    rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
    // Set before Acquired, since the board is built from these options.
    o.dsp.adc[22] = 4096;
    Acquired(o, Dark());
    TUnitOTDR& u = *dev_->unitDesc;
    // oPW is in the same units as the returned reading, eight per converter code, so 800 takes off
    // 100 codes. (4096 - 100) / 65535 is about -12.15 dB, and kPW adds 3 to give about -9.15.
    u.oPW = 800;
    u.kPW = 3.0;
    u.A25 = 0;
    u.dM = 0;
    dev_->zeroPending = 0;
    double dBm = 0;
    EXPECT_EQ(dev_->ReadPowerMeter(&dBm, 0), 4096 * 8);
    EXPECT_NEAR(dBm, 10.0 * std::log10((4096 - 100) / 65535.0) + 3.0, 1e-9);
    // Channel argument -1 gives the raw reading through the pointer, without offset or logarithm,
    // and returns 0.
    EXPECT_EQ(dev_->ReadPowerMeter(&dBm, -1), 0);
    EXPECT_DOUBLE_EQ(dBm, 4096 * 8);
    u.kPW = 11.0; // no power meter
    EXPECT_EQ(dev_->ReadPowerMeter(&dBm, 0), 0);
}

} // namespace
