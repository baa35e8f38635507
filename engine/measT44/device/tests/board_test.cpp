// Connection, acquisition planning and cycles against the simulated instrument acquiring its fibre.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/module_test.h"
#include "engine/measT44/device/tests/rig.h"

#include "common/ini/ini.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "links/port/port.h"
#include "platform/core/clock.h"
#include "sim/fibre/generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace measT44;
using Bytes = std::vector<uint8_t>;

// Connects a device to a simulated board and checks it in three stages: the connection with its
// failure codes, the acquisition plan as it lands in the board's data memory, and the cycle up to
// its end word and stored samples. BoardFixture holds one device and searches the log, BoardPlan
// adds a connected board through Ready, and BoardCycle builds on that. Tests that loop over the
// links make a device and a board of their own for each link. A full run needs the order
// InitDevice, PlanAcquisition, CRC_SetCkl, WaitCykl, since each step works on what the one before
// it left in the device.
class BoardFixture : public rig::ModuleTest<> {
protected:
    bool Logged(const std::string& line) const {
        return std::find(log_.lines.begin(), log_.lines.end(), line) != log_.lines.end();
    }
    // Compares the start of the value alone, because what follows the equals sign is a figure that
    // differs from run to run.
    bool ValueLogged(const std::string& prefix) const {
        return std::any_of(log_.values.begin(), log_.values.end(),
                           [&](const std::string& v) { return v.rfind(prefix, 0) == 0; });
    }
    // Connects through the board's record as the identification left it.
    int32_t Connect(rig::Board& board) {
        // InitDevice gets a bare pointer, so the record is held here until the call has returned.
        const auto record = board.Record();
        return device_.InitDevice(record.get(), board.Port());
    }

    TAcqDevice2 device_;
};

// ---- connection ----

class BoardConnect : public BoardFixture, public ::testing::WithParamInterface<rig::Link> {};

TEST_P(BoardConnect, TenBitBoardConnectsAndLoadsItsProgramOnce) {
    rig::Board board(rig::Options::TenBit(GetParam()));
    EXPECT_EQ(Connect(board), 0);
    EXPECT_EQ(device_.error, 0);
    // Exactly one start: the program is neither missing nor loaded a second time later in the
    // connection.
    EXPECT_EQ(board.Dsp().ProgramStarts(), 1u);
    EXPECT_TRUE(board.Dsp().Running());
    EXPECT_EQ(device_.protocolLevel, board.Level());
    EXPECT_TRUE(ValueLogged("\nConnect="));
    EXPECT_TRUE(ValueLogged("EndInit="));
    EXPECT_DOUBLE_EQ(device_.delayNs, 232.0);
    EXPECT_EQ(device_.sensorKind, 1);
    // Agrees with 65280 / 1023 in whole numbers, 63, the count ReadModelKeys gives for this
    // converter scale.
    EXPECT_EQ(device_.sumCount, 63);
    EXPECT_EQ(device_.boardSettings->adcFullScale, 1023);
    ASSERT_TRUE(device_.unitDesc);
    EXPECT_STREQ(device_.unitDesc->ID.c_str(), "SM/1310/1550");
    EXPECT_STREQ(device_.deviceNumberText.c_str(), "000"); // the record carries no device number
    // The mode register 0x0A00 went ahead of the unit memory read.
    const auto regs = board.Dsp().Registers();
    ASSERT_FALSE(regs.empty());
    // The registers are listed in the order they were written, so the front one is the first the
    // board received.
    EXPECT_EQ(regs.front().word, 0x0A00);
}

TEST_P(BoardConnect, ApdBoardMeasuresItsDarkLevelWhileConnecting) {
    rig::Options o = rig::Options::TenBit(GetParam());
    // This replaces the board's own description text. Its Dly=250 must show up as the delay, where
    // the unchanged ten-bit board above gives 232.
    o.dsp.descriptionText = "MFID=QB-620\r\nDly=250\r\nTS=0\r\n$";
    rig::Board board(o);
    EXPECT_EQ(Connect(board), 0);
    EXPECT_DOUBLE_EQ(device_.delayNs, 250.0);
    EXPECT_TRUE(ValueLogged("EndInit="));
    EXPECT_GT(board.Acq().ZeroExchanges(), 0u);
    // Only level-0 boards have an offset DAC.
    EXPECT_EQ(board.Dsp().DacWrites().empty(), board.Level() != 0);
}

INSTANTIATE_TEST_SUITE_P(Links, BoardConnect, ::testing::ValuesIn(rig::AllLinks()),
                         [](const auto& info) { return rig::Name(info.param); });

class BoardConnectFaults : public BoardFixture {};

TEST_F(BoardConnectFaults, FailuresGiveTheirCodes) {
    struct Case {
        const char* name;
        int32_t expected;
        void (*setup)(rig::Options&);
    };
    // Each setup changes the options before the board is built. The lambdas capture nothing, which
    // is what lets them be stored as plain function pointers.
    const Case cases[] = {
        {"silent board", kErrNoAnswer, [](rig::Options& o) { o.board.modelId = 620, o.link.version = 108; }},
        {"device code 610", kErrDeviceCode, [](rig::Options& o) { o.board.modelId = 610; }},
        {"flipped unit CRC", kErrNoUnit, [](rig::Options& o) { o.unitFaults.wrongCrc = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
        c.setup(o);
        rig::Board board(o);
        // Silence is a fault of the simulated board itself and can be set only once that board
        // exists, so this case cannot be finished in its setup function.
        if (std::string(c.name) == "silent board") {
            sim::board::BoardFaults f;
            f.silent = true;
            board.Sim().SetFaults(f);
        }
        // A new device for each case, so that the error left by one cannot stop or colour the
        // next.
        TAcqDevice2 device;
        const auto record = board.Record();
        EXPECT_EQ(device.InitDevice(record.get(), board.Port()), c.expected);
    }
}

TEST_F(BoardConnectFaults, NoLinkAndAFailedOpen) {
    // No record and no port is not a failure: the result is 0.
    EXPECT_EQ(device_.InitDevice(nullptr, nullptr), 0);
    rig::Board board(rig::Options::TenBit({rig::Transport::Device, 108}));
    // A port with a status other than 0 counts as not opened. The device reports kErrNoType and
    // keeps no pointer to the link.
    board.Port()->status = 2;
    EXPECT_EQ(Connect(board), kErrNoType);
    EXPECT_EQ(device_.link, nullptr);
    board.Port()->status = 0;
}

TEST_F(BoardConnectFaults, TemperatureSensorsAndTheirSilence) {
    rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
    // 80 degrees is 55 above 25; at 2 units per degree that is 110 units, and 110 / (1280 / 65535)
    // is 5631 after the cut to a whole code.
    o.dsp.adc[21] = static_cast<uint16_t>((80.0 - 25.0) * 2.0 / (1280.0 / 65535.0)); // 80 degrees with U25 0.5
    rig::Board board(o);
    ASSERT_EQ(Connect(board), 0);
    double t = 0;
    device_.unitDesc->U25 = 1;
    EXPECT_TRUE(device_.ReadTemperature(&t, 1));
    EXPECT_NEAR(t, 79.75, 0.1); // out of range three times: the last reading stays
    EXPECT_NEAR(device_.unitDesc->boardTemp, t, 1e-9);
    EXPECT_TRUE(device_.ReadTemperature(&t, 2)); // no first sensor: the mode itself
    // A U25 of 0 stands for no board sensor. The call returns false but records no error, unlike a
    // sensor that is there and stays silent.
    device_.unitDesc->U25 = 0;
    EXPECT_FALSE(device_.ReadTemperature(&t, 0));
    EXPECT_EQ(device_.error, 0);

    // With U25A set, mode 2 really reads a sensor, on channel 16. Silencing that channel therefore
    // turns the call that succeeded above into kErrTemperature.
    device_.unitDesc->U25A = 10;
    sim::board::DspFaults f;
    f.silentAdc = {16};
    board.Dsp().SetFaults(f);
    EXPECT_FALSE(device_.ReadTemperature(&t, 2));
    EXPECT_EQ(device_.error, kErrTemperature);
}

TEST_F(BoardConnectFaults, ModelKeysAndTheirDefaults) {
    EXPECT_EQ(device_.lsT, 6);
    struct Case {
        const char* text;
        int32_t sumCount;
        uint16_t adc;
    };
    // Without Lckl the sum count is 65280 divided by the converter scale in whole numbers: 1023
    // gives 63 and 4095 gives 15. Lckl=40 overrides the quotient. A scale of 0 is refused, as it
    // could not be divided by, and 4095 stays.
    const Case cases[] = {
        {"[Model]\nADC=1023\n", 63, 1023},
        {"[Model]\nADC=1023\nLckl=40\n", 40, 1023},
        {"[Model]\nADC=0\n", 65280 / 4095, 4095},
        {"[Model]\n", 65280 / 4095, 4095},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TAcqDevice2 d;
        TIni ini;
        ini.LoadText(c.text);
        d.ReadModelKeys(&ini);
        EXPECT_EQ(d.sumCount, c.sumCount);
        EXPECT_EQ(d.boardSettings->adcFullScale, c.adc);
        EXPECT_EQ(d.lsT, 6);
        // 16128 is 0x3F00, the address where the planning test below finds the parameter block.
        EXPECT_EQ(d.paramBase, 16128);
    }
    // The log is shared by the devices of the loop, so the line written for ADC=0 can still be
    // found after the later case.
    EXPECT_TRUE(Logged("O|ADC|0 kept 4095"));
}

// ---- planning ----

class BoardPlan : public BoardFixture {
protected:
    void Ready(rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108})) {
        board_ = std::make_unique<rig::Board>(o);
        ASSERT_EQ(Connect(*board_), 0);
        // Drops the bytes of the connection, so a later TakeSent returns what the test itself
        // caused.
        board_->TakeSent();
    }
    std::unique_ptr<rig::Board> board_;
};

TEST_F(BoardPlan, BufferAndAveragingSplit) {
    Ready();
    // These fields are set after the connection, which would otherwise overwrite them with the
    // board's own values.
    device_.devInfo.passportWord = 1025;
    device_.sumCount = 15;
    device_.boardSettings->adcFullScale = 4095;
    device_.sensorKind = 0;
    TParametersMF r = rig::Record20km();
    r.ScaleAVR = 100;
    // The buffer starts one past the passport word, at 1026, and runs to 16384: 16384 - 1026 =
    // 15358. With 15 sums per readout, 100 averages allow 100 / 15 = 6 whole readouts, and the
    // record is corrected to the 6 x 15 = 90 that will really be made.
    EXPECT_EQ(device_.PlanAcquisition(&r), 1);
    EXPECT_EQ(device_.bufferStart, 1026);
    EXPECT_EQ(device_.bufferSpan, 15358);
    EXPECT_EQ(device_.sumsPerReadout, 15);
    EXPECT_EQ(device_.readoutCount, 6);
    EXPECT_EQ(r.ScaleAVR, 90);
    EXPECT_EQ(device_.accumDone, 0);
    // One bank: one row, no gap.
    EXPECT_EQ(device_.segmentTable[0], 0);
    EXPECT_EQ(device_.segmentTable[1], 1);
    EXPECT_EQ(device_.gapOffset, 0);
    EXPECT_EQ(device_.leadOffset, 0);
    EXPECT_EQ(device_.segmentTable[2 + 3], 1026); // row 0's second base
    EXPECT_EQ(device_.segmentTable[2 + 4], device_.lastPoint); // its length: every point of the one window
}

TEST_F(BoardPlan, BlockLandsInDataMemoryInWrittenOrder) {
    for (const rig::Link& link : rig::AllLinks()) {
        SCOPED_TRACE(rig::Name(link));
        TAcqDevice2 device;
        rig::Board board(rig::Options::TenBit(link));
        const auto record = board.Record();
        ASSERT_EQ(device.InitDevice(record.get(), board.Port()), 0);
        TParametersMF r = rig::Record20km();
        r.Flags.ModeZ = 1; // Serial 1 clears it
        ASSERT_EQ(device.PlanAcquisition(&r), 1);
        EXPECT_EQ(device.flags.ModeZ, 0);
        uint16_t words[43];
        // The expected words come from the device's own formatting, so the loop below proves
        // transport and order. The contents are checked against the planned fields after it.
        device.FormatParamBlock(words);
        for (int i = 0; i < 43; ++i)
            EXPECT_EQ(board.Dsp().DM(static_cast<uint16_t>(0x3F00 + i)), words[i]) << i;
        // Words 32 to 35, then word 37, a zero, words 40 to 42, word 36 and the ModeZ word.
        EXPECT_EQ(words[32], 1);
        EXPECT_EQ(words[33], device.pulseWord);
        EXPECT_EQ(words[34], device.sumsPerReadout);
        EXPECT_EQ(words[37], 0);
        EXPECT_EQ(words[40], device.segmentSpan / 2);
        EXPECT_EQ(board.Acq().Clears(), 1u);
        // The board works out the number of positions from the block it received, so this compares
        // two separate calculations.
        EXPECT_EQ(board.Acq().Block().Positions(), device.lastPoint);
        EXPECT_EQ(device.error, 0);
    }
}

TEST_F(BoardPlan, LongRangeFillsMoreRows) {
    Ready();
    device_.overlayLevel = 4;
    TParametersMF r = rig::Record20km();
    r.LmaxNs = r.L2 = 2'400'000;
    ASSERT_EQ(device_.PlanAcquisition(&r), 1);
    const uint16_t* t = device_.segmentTable;
    EXPECT_GT(t[1], 1);
    // Word 1 counts the rows, and word 0 has one low bit set for each row after the first: 1 row
    // gives 0, 3 rows give binary 11, which is 3.
    EXPECT_EQ(t[0], (1 << (t[1] - 1)) - 1);
    int32_t total = 0;
    // A row takes 6 words from index 2 on, with its length in word 4 of the row. Together the
    // lengths must give every planned point, without a gap or an overlap in the count.
    for (int i = 0; i < t[1]; ++i)
        total += t[2 + 6 * i + 4];
    EXPECT_EQ(total, device_.lastPoint);
    // The longest row went to the end; the short one leads.
    EXPECT_LE(t[2 + 4], 511);
    EXPECT_EQ(board_->Acq().Block().Positions(), device_.lastPoint);
}

TEST_F(BoardPlan, ParametersThatCannotBePlannedFail) {
    struct Case {
        const char* name;
        void (*spoil)(TParametersMF&);
    };
    // Each entry spoils one field of a record that can otherwise be planned. For the widest
    // period, 256 / 2 = 128 is one more than a signed byte holds.
    const Case cases[] = {
        {"Serial 0", [](TParametersMF& r) { r.Serial = 0; }}, {"Takt 0", [](TParametersMF& r) { r.Takt = 0; }},
        {"X 0", [](TParametersMF& r) { r.X = 0; }},           {"Sum 0", [](TParametersMF& r) { r.Sum = 0; }},
        {"range 0", [](TParametersMF& r) { r.LmaxNs = 0; }},
        // The cycle command carries Takt / 2 in a signed byte: odd and wider periods cannot run.
        {"Takt 1", [](TParametersMF& r) { r.Takt = 1; }},     {"Takt 3", [](TParametersMF& r) { r.Takt = 3; }},
        {"Takt 256", [](TParametersMF& r) { r.Takt = 256; }},
    };
    Ready();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The error of the previous case must go, or it and not the spoilt field could be what
        // makes the plan fail.
        device_.error = 0;
        TParametersMF r = rig::Record20km();
        c.spoil(r);
        EXPECT_EQ(device_.PlanAcquisition(&r), 0);
        EXPECT_EQ(device_.error, kErrPlan);
    }
    // Checked once after the loop: a plan is refused before anything goes to the board, in all of
    // the cases.
    EXPECT_TRUE(board_->TakeSent().empty());
}

TEST_F(BoardPlan, DelayIncrementStopsAtAQuarterOfTheSpacing) {
    Ready();
    device_.dDL0 = 1;
    TParametersMF r = rig::Record20km();
    r.Takt = 8;
    ASSERT_EQ(device_.PlanAcquisition(&r), 1);
    // The limit is Takt / 4 = 8 / 4 = 2. The first plan raises the increment from 1 to 2, and the
    // second leaves it there.
    EXPECT_EQ(device_.dDL0, 2);
    uint16_t words[43];
    device_.FormatParamBlock(words);
    EXPECT_EQ(words[36], device_.segmentTable[35] + 2);
    ASSERT_EQ(device_.PlanAcquisition(&r), 1);
    EXPECT_EQ(device_.dDL0, 2);
    // The sum is 0.5 + 0.4 = 0.9, and cutting it to a whole number gives 0.
    EXPECT_EQ(device_.DelayPoints(), 0); // 1 x 2 x 2 / 8 + 0.4
}

TEST_F(BoardPlan, UnansweredClearGives18) {
    rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
    // The fault can be armed before connecting because the one clear a board sees comes from
    // PlanAcquisition, so Ready still succeeds.
    o.acquisitionFaults.silentClear = 1;
    Ready(o);
    TParametersMF r = rig::Record20km();
    EXPECT_EQ(device_.PlanAcquisition(&r), 0);
    EXPECT_EQ(device_.error, kErrSetMeas);
    // The log line ends without a soft reset suffix: the link check that followed found the board
    // healthy, yet the plan still fails with kErrSetMeas.
    EXPECT_TRUE(Logged("O|clr_ovl|0 ")) << testing::PrintToString(log_.lines);
}

// ---- registers, cycle and wait ----

class BoardCycle : public BoardPlan {};

TEST_F(BoardCycle, ModeRegistersAreSentOnlyWhenTheyChange) {
    Ready();
    device_.pulseWord = 2;
    device_.unitDesc->currentLaser = 1;
    EXPECT_EQ(device_.ApplyModeRegisters(), 1);
    // Also empties the list of sent bytes, so the silence of the second call can be seen below.
    const auto first = board_->TakeSent();
    EXPECT_FALSE(first.empty());
    const sim::board::AnaloguePath path = board_->Acq().Path();
    EXPECT_EQ(path.laser, 1);
    EXPECT_FALSE(path.laserOff);
    EXPECT_TRUE(path.a); // the zero level is still pending after the connection
    EXPECT_EQ(device_.ApplyModeRegisters(), 1);
    EXPECT_TRUE(board_->TakeSent().empty());
    // A pulse word of 0 switches the laser off in the analogue path; the selected laser number is
    // left alone here.
    device_.pulseWord = 0;
    EXPECT_EQ(device_.ApplyModeRegisters(), 1);
    EXPECT_TRUE(board_->Acq().Path().laserOff);
}

TEST_F(BoardCycle, GainRangeByCommandOrRegister) {
    for (const rig::Link& link : rig::AllLinks()) {
        SCOPED_TRACE(rig::Name(link));
        TAcqDevice2 device;
        rig::Board board(rig::Options::TenBit(link));
        const auto record = board.Record();
        ASSERT_EQ(device.InitDevice(record.get(), board.Port()), 0);
        board.TakeSent();
        EXPECT_EQ(device.SetGainRange(2), 1);
        EXPECT_EQ(board.Acq().Path().gainRange, 2);
        if (board.Level() < 3) {
            // Below level 3 the range travels as a command of its own, followed by the range
            // number.
            EXPECT_EQ(board.TakeSent(), (Bytes{12, 2}));
        } else {
            // Level 3 writes register word 0x0F02 behind its check word 0xF0FE; the two add up to
            // 0x10000. As a register it is not sent again while its value stays the same.
            EXPECT_EQ(board.TakeSent(), (Bytes{0x85, 0xF0, 0xFE, 0x0F, 0x02}));
            EXPECT_EQ(device.SetGainRange(2), 1);
            EXPECT_TRUE(board.TakeSent().empty());
        }
        EXPECT_EQ(device.gainRangeWord, 2);
    }
}

TEST_F(BoardCycle, ApdBiasWord) {
    struct Case {
        int32_t pwMax, bias;
        double temperature, cooler;
        int32_t second, word, biasAfter;
    };
    // With PWMax 2 the temperature and the cooler reading move the word in steps of 32 from 0 to
    // 128 and may rewrite apdBias. The other ranges leave apdBias alone: PWMax 0 gives word 0,
    // PWMax 64 gives 4 words a step, so 10 becomes 40, and PWMax 255 splits bias 7 into 6 and a
    // second word of 128.
    const Case cases[] = {
        {2, 1, 20.0, 2.0, 0, 64, 1},    {2, 1, 40.0, 4.0, 0, 128, 2},   {2, 1, 3.0, 0.01, 0, 0, 0},
        {2, 1, 8.0, 0.01, 0, 32, 0},    {2, 1, 33.0, 4.0, 0, 96, 1},    {0, 5, 20.0, 2.0, 0, 0, 5},
        {64, 10, 20.0, 2.0, 0, 40, 10}, {255, 7, 20.0, 2.0, 0, 6, 7},  {255, 7, 20.0, 2.0, 1, 128, 7},
    };
    // This device is never connected; the word is pure calculation on a unit description made by
    // hand.
    TAcqDevice2 d;
    d.unitDesc = std::make_unique<TUnitOTDR>("SMD/1.31/1.55", 1310, 1550);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pwMax << " " << c.bias << " " << c.temperature << " " << c.cooler);
        d.unitDesc->PWMax = c.pwMax;
        d.unitDesc->apdBias = c.bias;
        d.unitDesc->boardTemp = c.temperature;
        d.unitDesc->coolerReading = c.cooler;
        EXPECT_EQ(d.ApdBiasWord(c.second), c.word);
        EXPECT_EQ(d.unitDesc->apdBias, c.biasAfter);
    }
}

TEST_F(BoardCycle, WaitLimits) {
    TAcqDevice2 d;
    TParametersMF r = rig::Record20km();
    r.ScaleAVR = 1;
    // One average over 1e8 ns is 100 ms, which is the expected time below. Setting sensorKind to 1
    // doubles the rounds and raises the limit for the same record from 280 to 700 ms.
    r.LmaxNs = 1e8; // one round of 0.1 s
    d.readoutCount = 1;
    d.sumsPerReadout = 1;
    d.sensorKind = 0;
    auto l = d.WaitLimits(r);
    EXPECT_FLOAT_EQ(l.expectedMs, 100.0f);
    EXPECT_DOUBLE_EQ(l.limitMs, 280.0);
    EXPECT_EQ(l.rounds, 1);
    d.sensorKind = 1;
    l = d.WaitLimits(r);
    EXPECT_DOUBLE_EQ(l.limitMs, 700.0);
    EXPECT_EQ(l.rounds, 2);
}

TEST_F(BoardCycle, CycleEndWordAtEveryLevel) {
    for (const rig::Link& link : rig::AllLinks()) {
        SCOPED_TRACE(rig::Name(link));
        TAcqDevice2 device;
        rig::Board board(rig::Options::TenBit(link));
        const auto record = board.Record();
        ASSERT_EQ(device.InitDevice(record.get(), board.Port()), 0);
        TParametersMF r = rig::Record20km();
        ASSERT_EQ(device.PlanAcquisition(&r), 1);
        device.CRC_SetCkl(&r);
        // CRC_SetCkl returns nothing, so a failed start shows only in error.
        ASSERT_EQ(device.error, 0);
        EXPECT_TRUE(device.WaitCykl(&r));
        EXPECT_EQ(device.accumDone, device.readoutCount * device.sumsPerReadout);
        EXPECT_EQ(device.lastCycleAnswer, device.readoutCount);
        EXPECT_EQ(board.Acq().Shots(), device.accumDone);
        uint8_t v = 0;
        // A correct version answer shows that no byte of the cycle's end word was left in the
        // stream to be read in its place.
        EXPECT_EQ(device.QueryVersion(&v), 1);
        EXPECT_EQ(v, link.version);
    }
}

TEST_F(BoardCycle, LateEndWordGives19AndTheLinkStaysInStep) {
    rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
    o.acquisitionFaults.lateCycleEndMs = 5000;
    Ready(o);
    TParametersMF r = rig::Record20km();
    ASSERT_EQ(device_.PlanAcquisition(&r), 1);
    device_.CRC_SetCkl(&r);
    const uint32_t start = plat::TickMs();
    EXPECT_FALSE(device_.WaitCykl(&r));
    EXPECT_EQ(device_.error, kErrCycleTimeout);
    // WaitCykl holds out for more than twice limitMs before it gives up, so a caller must reckon
    // with that and not with the limit alone.
    EXPECT_GT(plat::TickMs() - start, 2.0 * device_.WaitLimits(r).limitMs);
    // Commands send nothing while an error is set, so it has to be cleared before the link can be
    // tried again.
    device_.error = 0;
    // Moves the clock well past the 5 s delay, so the late end word has arrived before the next
    // command. QueryVersion must not take it for its own answer.
    plat::AdvanceFixedNow(10000);
    uint8_t v = 0;
    EXPECT_EQ(device_.QueryVersion(&v), 1);
    EXPECT_EQ(v, 108);
    EXPECT_TRUE(device_.CRC_FlexReg(0x0A00));
    EXPECT_EQ(device_.error, 0);
}

TEST_F(BoardCycle, MissingEndWordGives19) {
    rig::Options o = rig::Options::TenBit({rig::Transport::Device, 101});
    o.acquisitionFaults.missingCycleEnd = 1;
    Ready(o);
    TParametersMF r = rig::Record20km();
    ASSERT_EQ(device_.PlanAcquisition(&r), 1);
    device_.CRC_SetCkl(&r);
    EXPECT_FALSE(device_.WaitCykl(&r));
    EXPECT_EQ(device_.error, kErrCycleTimeout);
    // Shots of a cycle without its end word are not counted as accumulated.
    EXPECT_EQ(device_.accumDone, 0);
}

TEST_F(BoardCycle, OneCyclePutsTheConnectorWherePositionOfPutsIt) {
    Ready();
    TParametersMF r = rig::Record20km();
    ASSERT_EQ(device_.PlanAcquisition(&r), 1);
    device_.CRC_SetCkl(&r);
    ASSERT_TRUE(device_.WaitCykl(&r));

    const auto profile = board_->Acq().Profile();
    sim::fibre::Optics optics = profile.optics;
    optics.wavelength = sim::fibre::Wavelength::Nm1550;
    const sim::fibre::OpticalResponse response(profile.link, optics);
    const auto events = response.Events();
    const auto connector = std::find_if(events.begin(), events.end(), [](const sim::fibre::TruthEvent& e) {
        return e.kind == sim::fibre::EventKind::Connector;
    });
    ASSERT_NE(connector, events.end());
    // Five units of the event time make one nanosecond.
    const double roundTripNs = connector->time / 5.0;
    const int32_t expected = device_.PositionOf(roundTripNs);

    // The connector's front: the first position past the backscatter before it where the codes fall by
    // half of the reflection's depth (codes fall as the light rises).
    const std::vector<uint64_t> memory = board_->Acq().Memory();
    // Both bounds protect the indexing below: a position under 10 would turn negative and wrap to
    // a huge index in the cast to size_t.
    ASSERT_GT(memory.size(), static_cast<size_t>(expected + 20));
    ASSERT_GT(expected, 20);
    const double before = static_cast<double>(memory[static_cast<size_t>(expected - 10)]);
    uint64_t deepest = memory[static_cast<size_t>(expected)];
    for (int32_t i = expected - 5; i < expected + 10; ++i)
        deepest = std::min(deepest, memory[static_cast<size_t>(i)]);
    // The reflection must take at least 20 % off the backscatter; otherwise the half level below
    // would lie within noise and mean nothing.
    ASSERT_LT(static_cast<double>(deepest), before * 0.8) << "no reflection near the expected point";
    // With 1000 before the connector and 600 at its deepest, the front is where the codes fall to
    // 800.
    const double half = (before + static_cast<double>(deepest)) / 2.0;
    int32_t front = expected - 5;
    // The loop needs no end test: the deepest code lies within the window searched above and is
    // below half, so the walk stops there at the latest.
    while (static_cast<double>(memory[static_cast<size_t>(front)]) > half)
        ++front;
    EXPECT_NEAR(front, expected, 1);
    // Far past the fibre's end the codes hold the dark level.
    const uint64_t shots = static_cast<uint64_t>(board_->Acq().Shots());
    // The memory holds sums over the shots, so one shot's level is the sum divided by their
    // number.
    const double dark = static_cast<double>(memory[memory.size() - 5]) / static_cast<double>(shots);
    // Codes fall as light rises, so darkness reads as full scale less the zero level.
    EXPECT_NEAR(dark, profile.fullScale - profile.zeroCodes, 1.0);
}

} // namespace
