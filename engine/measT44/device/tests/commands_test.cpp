// Board commands against the simulated board's running program, at every framing level.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/module_test.h"
#include "engine/measT44/device/tests/rig.h"

#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "engine/measT44/acq/acqtrace.h"
#include "links/port/port.h"
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace measT44;
using rig::Transport;
using Bytes = std::vector<uint8_t>;

// Sends commands through the device to a simulated board and compares the exact bytes that went
// out, the registers and memory the board then holds, and the error or log line that remains. The
// tests run for each link and branch where the framing level changes the bytes. Running starts the
// board's program and attaches the device without a connection, so a test sets by hand the device
// fields its command needs. TakeSent empties the list it returns, so a comparison covers what was
// sent since the last one.
const Bytes kSoftReset1024 = {'s', 'o', 'f', 't', 'r', 'e', 's', 'e', 't', 0x18, 0x40, 0x0F};

class Commands : public rig::ModuleTest<::testing::TestWithParam<rig::Link>> {
protected:
    // A board running its program, a device on it.
    std::unique_ptr<rig::Board> Running(sim::board::DspFaults faults = {}) {
        rig::Options o;
        o.link = GetParam();
        o.board.passportWord = 1024;
        o.dsp.textAddress = 576;
        o.faults = faults;
        // Made on the heap, so the device stays attached to the same object when the board is
        // handed to the test.
        auto board = std::make_unique<rig::Board>(o);
        board->RunProgram();
        board->Attach(device_);
        return board;
    }
    int Level() const { return links::FramingLevel(GetParam().version); }
    bool Serial() const { return GetParam().transport == Transport::Serial; }

    TAcqDevice2 device_;
};

TEST_P(Commands, RegisterWords) {
    auto board = Running();
    EXPECT_TRUE(device_.CRC_FlexReg(0x0A00));
    // Level 3 puts a check word before the register word, and the two add up to 0x10000: 0xF600 +
    // 0x0A00. Lower levels send the bare word.
    if (Level() == 3)
        EXPECT_EQ(board->TakeSent(), (Bytes{0x85, 0xF6, 0x00, 0x0A, 0x00}));
    else
        EXPECT_EQ(board->TakeSent(), (Bytes{0x85, 0x0A, 0x00}));
    EXPECT_TRUE(device_.CRC_FlexReg(0x0841));
    const auto regs = board->Dsp().Registers();
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_EQ(regs[0].group, "mode");
    EXPECT_EQ(regs[1].group, "bias");
    // The high byte of 0x0841 picks the register group and the low byte 0x41 is its value.
    EXPECT_EQ(regs[1].value, 0x41);
    EXPECT_EQ(device_.error, 0);
}

TEST_P(Commands, RegisterNotAcknowledgedBringsTheBoardBack) {
    if (Level() < 3)
        GTEST_SKIP() << "only level-3 boards acknowledge registers";
    sim::board::DspFaults f;
    f.noAck = 1;
    f.nakByte = 5;
    auto board = Running(f);
    // The write counts as failed even though the recovery leaves error at 0, so the caller has to
    // repeat it, as the end of this test does.
    EXPECT_FALSE(device_.CRC_FlexReg(0x0A00));
    EXPECT_EQ(device_.error, 0);
    EXPECT_EQ(board->Dsp().SoftResets(), 1u);
    Bytes expected = {0x85, 0xF6, 0x00, 0x0A, 0x00};
    expected.insert(expected.end(), kSoftReset1024.begin(), kSoftReset1024.end());
    // The version request after the soft reset shows whether the board is back.
    expected.push_back(0x08);
    EXPECT_EQ(board->TakeSent(), expected);
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0], "O|CRC_FlexReg|5 SftR+");
    // The board is back: the next write goes through.
    EXPECT_TRUE(device_.CRC_FlexReg(0x0A00));
}

TEST_P(Commands, CycleStart) {
    auto board = Running();
    TParametersMF params;
    params.Takt = 8;
    params.Sum = 3;
    device_.readoutCount = 5;
    device_.flags.vA = 1;
    device_.startWord = 510;
    device_.sumMask = 511;
    device_.lastOverlay = 7;
    device_.CRC_SetCkl(&params);
    EXPECT_EQ(device_.error, 0);
    // Takt 8 goes out halved as 4, then Sum 3 and the readout count 5 in two bytes. The level 3
    // check word follows the data here: 0x0403 + 0x0005 + 0xFBF8 = 0x10000.
    if (Level() == 3)
        EXPECT_EQ(board->TakeSent(), (Bytes{0x8E, 0x04, 0x03, 0x00, 0x05, 0xFB, 0xF8}));
    else
        EXPECT_EQ(board->TakeSent(), (Bytes{0x8F, 0x04, 0x03, 0x00, 0x05}));
    ASSERT_EQ(board->Dsp().Cycles().size(), 1u);
    EXPECT_EQ(board->Dsp().Cycles()[0].readoutCount, 5);
    // The start word moves on by the readout count and wraps at the mask: 510 + 5 = 515, which
    // leaves 3.
    EXPECT_EQ(device_.startWord, (510 + 5) & 511);
    // Starting a cycle forgets the selected overlay, so the next selection is sent even if it
    // names the same one.
    EXPECT_EQ(device_.lastOverlay, -1);
}

TEST_P(Commands, CycleStartInInterleaveModeWritesItsWordsBelowTheBlockEnd) {
    auto board = Running();
    board->Dsp().SetCycleHook(nullptr); // no cycle-end word to wait for between the two cycles
    TParametersMF params;
    params.Takt = 4;
    params.Sum = 1;
    device_.flags.ModeZ = 2;
    device_.sumsPerReadout = 16;
    device_.readoutCount = 64; // 1024 shots: 2^10, two bits beyond a byte
    device_.CRC_SetCkl(&params);
    // 16 x 64 = 1024 shots need a shift of 10 - 8 = 2, stored negative: -2 is 0xFFFE in 16 bits.
    // The word lies right behind words 0 to 42 of the parameter block.
    EXPECT_EQ(board->Dsp().DM(16128 + 43), 0xFFFE);
    EXPECT_EQ(device_.error, 0);
    // With a phase table that has moved on: the phase step and the mode word come first.
    device_.phaseTable = std::make_unique<TPhaseTable>(1, 2);
    device_.phaseTable->Current = 1;
    device_.pointSpacing = 4;
    device_.phases = 2;
    device_.CRC_SetCkl(&params);
    EXPECT_EQ(board->Dsp().DM(16128 + 41), 16);
    EXPECT_EQ(board->Dsp().DM(16128 + 42), 2);
    EXPECT_EQ(board->Dsp().DM(16128 + 43), 0xFFFE);
    // The phase step is kept in the device's table as well as on the board, so both must show the
    // same 16.
    EXPECT_EQ(device_.segmentTable[36], 16);
    EXPECT_EQ(board->Dsp().Cycles().size(), 2u);
}

TEST_P(Commands, LaserBoostBeforeTheFirstCalibrationCycle) {
    auto board = Running();
    device_.unitDesc = std::make_unique<TUnitOTDR>("SM", 1310, 1550);
    device_.unitDesc->currentLaser = 1;
    device_.unitDesc->dM = 100.0; // any expected level lies below it
    device_.unitDesc->CurrentLaser()->FPl = 2;
    device_.measParams = std::make_unique<TParametersMF>();
    device_.measParams->LmaxNs = 100000;
    device_.measParams->ScaleAVR = 1000;
    // 100000 ns x 1000 averages make the round of 0.1 s, and the boost takes half of it.
    device_.measParams->Serial = 1; // a round of 0.1 s: the boost lasts 50 ms
    device_.rangeIndex = 1;
    device_.pulseWord = 10;
    TParametersMF params;
    params.Takt = 4;
    params.Sum = 1;
    const int64_t before = plat::NowUnixMs();
    device_.CRC_SetCkl(&params);
    const auto regs = board->Dsp().Registers();
    ASSERT_EQ(regs.size(), 2u);
    // The boost is switched on with the value of FPl, 2, and off again with 0 before the cycle
    // starts.
    EXPECT_EQ(regs[0].word, 0x0E02);
    EXPECT_EQ(regs[1].word, 0x0E00);
    EXPECT_GE(plat::NowUnixMs() - before, 50);
    EXPECT_EQ(device_.boostTick, 0u);
    EXPECT_EQ(board->Dsp().Cycles().size(), 1u);
}

TEST_P(Commands, OverlaysAreSelectedOnce) {
    auto board = Running();
    device_.overlayLevel = 3;
    EXPECT_TRUE(device_.SelectOverlay(2, 5));
    // The repeated selection succeeds without sending, as the single command below shows.
    EXPECT_TRUE(device_.SelectOverlay(2, 5));
    // Level 3 packs both numbers into one key, 2 x 16 + 5 = 0x25; lower levels send 5 and then 2
    // as separate bytes.
    if (Level() == 3)
        EXPECT_EQ(board->TakeSent(), (Bytes{0x13, 0x25}));
    else
        EXPECT_EQ(board->TakeSent(), (Bytes{0x12, 0x05, 0x02}));
    EXPECT_TRUE(device_.ResetOverlay());
    EXPECT_EQ(device_.lastOverlay, -1);
    EXPECT_TRUE(device_.SelectOverlay(2, 5));
    // The reset is one byte. After it the same overlay must be sent in full again, 2 bytes at
    // level 3 or 3 below it.
    EXPECT_EQ(board->TakeSent().size(), Level() == 3 ? 3u : 4u);
    // Boards without overlay pages are never asked.
    device_.overlayLevel = 2;
    EXPECT_TRUE(device_.SelectOverlay(1, 1));
    EXPECT_TRUE(board->TakeSent().empty());
}

TEST_P(Commands, WrongOverlayEcho) {
    if (Level() < 3)
        GTEST_SKIP() << "only level-3 boards echo the key";
    sim::board::DspFaults f;
    f.wrongEcho = 1;
    auto board = Running(f);
    device_.overlayLevel = 3;
    EXPECT_FALSE(device_.SelectOverlay(2, 5));
    EXPECT_EQ(device_.error, 0); // the soft reset brought the board back
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0], "O|crcOVL|1 SftR+");
    EXPECT_EQ(device_.lastOverlay, 0x25);
}

TEST_P(Commands, LinkCheck) {
    auto board = Running();
    // A healthy board: only the version request, logged without a suffix.
    EXPECT_EQ(device_.SendChecked("set_meas", 0), 0);
    EXPECT_EQ(board->TakeSent(), Bytes{0x08});
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0], "O|set_meas|0 ");

    // A wrong version answer: soft reset, the board comes back.
    sim::board::DspFaults f;
    // One wrong answer fails the quick check; the request after the soft reset is already answered
    // correctly.
    f.wrongVersion = 1;
    board->Dsp().SetFaults(f);
    EXPECT_EQ(device_.SendChecked("ld_block", 22), 0);
    Bytes expected = {0x08};
    expected.insert(expected.end(), kSoftReset1024.begin(), kSoftReset1024.end());
    expected.push_back(0x08);
    EXPECT_EQ(board->TakeSent(), expected);
    EXPECT_EQ(log_.lines.back(), "O|ld_block|22 SftR+");

    // A recorded error skips the quick check; a board that stays mute after the soft reset gives 1.
    f = {};
    f.muteSoftReset = true;
    board->Dsp().SetFaults(f);
    device_.error = kErrNotAcknowledged;
    EXPECT_EQ(device_.SendChecked("CRC_SetCkl", 9), kErrNoAnswer);
    // A mute board gets the reset and nothing more: no version request comes before it or after
    // it.
    EXPECT_EQ(board->TakeSent(), kSoftReset1024);
    EXPECT_EQ(log_.lines.back(), "O|CRC_SetCkl|9 errSftR");
}

TEST_P(Commands, Converter) {
    auto board = Running();
    uint16_t v = 0;
    EXPECT_TRUE(device_.ReadAdc(&v, 21));
    EXPECT_EQ(v, 0x4000);
    // The command is followed by the channel number; level 3 uses a command code of its own, whose
    // answer carries a check.
    EXPECT_EQ(board->TakeSent(), (Bytes{static_cast<uint8_t>(Level() == 3 ? 0xA6 : 0xA5), 21}));
    if (Level() < 3)
        return;
    sim::board::DspFaults f;
    f.adcCheck = {1, false};
    board->Dsp().SetFaults(f);
    v = 0;
    // The value came with a wrong check: it is not trusted.
    EXPECT_FALSE(device_.ReadAdc(&v, 21));
    // The value is stored even when the call fails, so callers must go by the result and not by v.
    EXPECT_EQ(v, 0x4000);
    EXPECT_EQ(device_.error, 0);
    EXPECT_EQ(log_.lines.back(), "O|CRC_ADC|21 SftR+");
}

TEST_P(Commands, Dac) {
    auto board = Running();
    EXPECT_TRUE(device_.SetDac(0x5800, 1));
    if (Level() == 0) {
        // The value goes out without its lowest four bits: 0x5800 becomes 0x0580, after the
        // channel number 1.
        EXPECT_EQ(board->TakeSent(), (Bytes{0xA3, 0x01, 0x05, 0x80}));
        EXPECT_EQ(board->Dsp().DacWrites().size(), 1u);
        sim::board::DspFaults f;
        f.dropAnswers = 1;
        board->Dsp().SetFaults(f);
        EXPECT_FALSE(device_.SetDac(0x5800, 1));
        EXPECT_EQ(device_.error, kErrDac);
    } else {
        // Levels without the DAC report success and send nothing, so callers need not ask for the
        // level.
        EXPECT_TRUE(board->TakeSent().empty());
    }
}

TEST_P(Commands, NothingGoesOutWhileAnErrorIsSet) {
    auto board = Running();
    device_.error = kErrSamples;
    uint16_t v = 0;
    TParametersMF params;
    EXPECT_FALSE(device_.CRC_FlexReg(0x0A00));
    EXPECT_FALSE(device_.ReadAdc(&v, 21));
    EXPECT_FALSE(device_.SelectOverlay(1, 2));
    EXPECT_FALSE(device_.ResetOverlay());
    device_.CRC_SetCkl(&params);
    EXPECT_TRUE(board->TakeSent().empty());
    // The first error stays as it was; the refused calls do not replace it with one of their own.
    EXPECT_EQ(device_.error, kErrSamples);
}

TEST_P(Commands, AGuardedCommandTheBoardDoesNotAnswer) {
    if (Level() < 3 || Serial())
        GTEST_SKIP() << "level-3 answer awaited on the board driver";
    rig::Options o;
    o.link = GetParam();
    rig::Board board(o); // the program is not running: the monitor ignores registers
    board.Attach(device_);
    EXPECT_FALSE(device_.CRC_FlexReg(0x0A00));
    // Here the error remains set, unlike after a wrong acknowledgement from a running program,
    // where the recovery ends with 0.
    EXPECT_EQ(device_.error, kErrNoAnswer);
}

INSTANTIATE_TEST_SUITE_P(Links, Commands, ::testing::ValuesIn(rig::AllLinks()),
                         [](const auto& info) { return rig::Name(info.param); });

} // namespace
