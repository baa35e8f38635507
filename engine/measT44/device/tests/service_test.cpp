// The numbered services on the simulated board: identity, progress and estimates, stored values, the
// APD bias requests, the repetition and level commands and the model file.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/module_test.h"
#include "engine/measT44/device/tests/rig.h"

#include "common/base/tests/temp_dir.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "common/trace/sordata.h"
#include "platform/core/clock.h"
#include "sim/board/driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace measT44;

// The text with its first `from` replaced by `to`; the text must hold `from`.
std::string Edited(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // EXPECT does not stop the function, so a missing text is handled here: the failure is
    // recorded and the text goes back unchanged.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The ten-bit instrument whose unit description carries `unitKeys` in its [Unit] section and `more`
// after it.
rig::Options UnitWith(const std::string& unitKeys, const std::string& more = "") {
    rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
    // The keys go directly behind the section's heading, so they belong to [Unit]; the extra text
    // goes to the very end and can open sections of its own.
    o.unitText = Edited(sim::board::UnitMemory::DefaultText(), "[Unit]\n", "[Unit]\n" + unitKeys) + more;
    return o;
}

// A board of its own with the device connected to it, for cases that need another board.
struct OwnBoard {
    // Uses EXPECT because gtest's ASSERT cannot be used in a constructor; after a failed
    // connection the test therefore goes on with the failure recorded. The bytes of the connection
    // are dropped, so a later TakeSent shows only what the test caused. Mode and state are set to
    // a measurement that has not begun acquiring, from which the tests request their readings.
    explicit OwnBoard(const rig::Options& options) : board(options) {
        const auto record = board.Record();
        EXPECT_EQ(dev.InitDevice(record.get(), board.Port()), 0);
        board.TakeSent();
        dev.measMode = 1;
        dev.measState = kStatusStart;
    }
    // Must stay ahead of the device: members are destroyed in reverse order, so the device goes
    // while the board's port still exists.
    rig::Board board;
    TAcqDevice2 dev;
};

class BoardServices : public rig::ModuleTest<> {
protected:
    // Connects only and acquires nothing. The bytes of the connection are taken away, because many
    // tests compare the exact bytes a single service sends.
    void SetUp() override {
        ModuleTest::SetUp();
        board_ = std::make_unique<rig::Board>(rig::Options::TenBit({rig::Transport::Device, 108}));
        const auto record = board_->Record();
        ASSERT_EQ(dev_.InitDevice(record.get(), board_->Port()), 0);
        board_->TakeSent();
    }
    // The value is input and output at once, and the result is separate. Tests therefore set it
    // before a call and check afterwards whether it was changed.
    int32_t Call(int32_t code, int32_t* value, void* ptr = nullptr) { return dev_.ServiceFunction(code, value, ptr); }
    // Another board in place of the fixture's (one simulated driver at a time), with its own device.
    std::unique_ptr<OwnBoard> Own(const rig::Options& options) {
        // The old board owns the port, so the device's pointer is cleared before the board goes.
        // After this call board_ is null, and a test must work through the returned object
        // instead.
        dev_.link = nullptr;
        board_.reset();
        return std::make_unique<OwnBoard>(options);
    }

    std::unique_ptr<rig::Board> board_;
    TAcqDevice2 dev_;
};

TEST_F(BoardServices, IdentityAddressesAndStoredValues) {
    void* address = nullptr;
    int32_t v = 0;
    // These codes hand out the address of the device's own field, not a copy, so the test compares
    // pointers rather than texts.
    EXPECT_EQ(Call(kServiceModelName, &v, &address), 1);
    EXPECT_EQ(address, &dev_.modelName);
    EXPECT_EQ(Call(kServiceDeviceNumber, &v, &address), 1);
    EXPECT_EQ(address, &dev_.deviceNumberText);
    EXPECT_EQ(Call(kServiceUnit, &v, &address), 1);
    EXPECT_EQ(address, dev_.unitDesc.get());
    EXPECT_EQ(Call(kServiceModelName, &v, nullptr), 0); // nowhere to put it

    v = 1;
    EXPECT_EQ(Call(kServiceLevelFlag, &v), 1);
    EXPECT_EQ(dev_.levelFlagOnce, 1);
    v = 123456;
    EXPECT_EQ(Call(kServiceSetFibreEnd, &v), 1);
    EXPECT_EQ(dev_.fibreEndNs, 123456);
    v = 640;
    // The code is stored although the result is 0, so the result alone does not tell whether this
    // service did anything.
    EXPECT_EQ(Call(kServiceDeviceCode, &v), 0);
    EXPECT_EQ(dev_.devInfo.modelId, 640);

    // Code 6 from 2 on reads back what code 7 stored, whatever code 10 did since.
    v = 1600;
    EXPECT_EQ(Call(kServiceApdOffset, &v), 1);
    v = 320;
    EXPECT_EQ(Call(kServiceOffsetDac, &v), 1);
    // The 2 goes in as the request and the stored 1600 comes back through the same variable.
    v = 2;
    EXPECT_EQ(Call(kServiceApdLevel, &v), 1);
    EXPECT_EQ(v, 1600);

    // The check counter less one: -1 on a board without check retries.
    for (int32_t counter : {0, 1, 4}) {
        dev_.flags.crcMode = counter;
        EXPECT_EQ(Call(kServiceCheckCount, &v), counter - 1);
    }
    // For these codes the result is 0 and the value stays as it was; the 7 is a marker that would
    // show a write.
    for (int32_t code : {4, 14, 30, -1}) {
        v = 7;
        EXPECT_EQ(Call(code, &v), 0) << code;
        EXPECT_EQ(v, 7);
    }
}

TEST_F(BoardServices, ProgressAndEstimates) {
    dev_.measParams = std::make_unique<TParametersMF>(rig::Record20km());
    dev_.measParams->ScaleAVR = 64;
    dev_.measParams->AVR = 4;
    // The plan is 64 * 4 = 256 accumulations, so 128 done are 50 percent.
    dev_.accumDone = 128;
    int32_t v = -1;
    EXPECT_EQ(Call(kServiceProgress, &v), 1);
    EXPECT_EQ(v, 50);

    TParametersMF r = rig::Record20km();
    r.ScaleAVR = 64;
    r.AVR = 16;
    EXPECT_EQ(Call(kServiceDuration, &v, &r), 1);
    // The service gives the estimate for 64 * 16 = 1024 accumulations times 1000, with the
    // fraction cut off.
    EXPECT_EQ(v, static_cast<int32_t>(dev_.EstimateMeasTime(&r, 64 * 16) * 1000.0));
    EXPECT_GT(v, 0);
    // Taken before the service runs, so the direct call below starts from the same parameters even
    // if the service changes its record.
    TParametersMF copy = r;
    v = 30;
    EXPECT_EQ(Call(kServiceCountForTime, &v, &r), 1);
    EXPECT_EQ(v, dev_.CountForTime(&copy, 30));
    EXPECT_EQ(Call(kServiceDuration, &v, nullptr), 0);
}

// Covers what one request code does depending on its value and on the measurement state. During a
// measurement 512 is a query, an ordinary value is only stored, and nothing is sent. After the
// measurement a value goes to the board, unless it is the one sent last.
TEST_F(BoardServices, ApdBiasRequestsByState) {
    TUnitOTDR& u = *dev_.unitDesc;
    u.apdBias = 77;
    u.PWMax = 200;
    u.periodicTuning = 0;
    dev_.measMode = 1;
    dev_.measState = kStatusAcquiring; // a measurement runs
    // 512 asks for the current bias: the result is the bias, 77, and the value comes back as
    // PWMax, 200. The request also turns periodic tuning on.
    int32_t v = 512;
    EXPECT_EQ(Call(kServiceApdBias, &v), 77);
    EXPECT_EQ(v, 200);
    EXPECT_EQ(u.periodicTuning, 1);

    u.periodicTuning = 0;
    // 256 changes neither the value nor the tuning flag.
    v = 256;
    EXPECT_EQ(Call(kServiceApdBias, &v), 0);
    EXPECT_EQ(v, 256);
    EXPECT_EQ(u.periodicTuning, 0);

    // While the measurement runs the new bias is kept in the unit description, but no byte goes
    // out and the result is 0.
    v = 100;
    EXPECT_EQ(Call(kServiceApdBias, &v), 0);
    EXPECT_EQ(u.apdBias, 100);
    EXPECT_TRUE(board_->TakeSent().empty());

    // One value below the range and two between the special values 256 and 512; each gives 0.
    for (int32_t bad : {-1, 300, 511}) {
        v = bad;
        EXPECT_EQ(Call(kServiceApdBias, &v), 0) << bad;
    }

    // Once the measurement is over a value goes to the board's bias register; only a new value ends
    // the periodic tuning.
    auto biasWrites = [this] {
        // Counts the writes to the bias register so far. The test compares the count before and
        // after a call, which also shows when a call wrote nothing.
        size_t n = 0;
        for (const auto& r : board_->Dsp().Registers())
            n += r.group == "bias" ? 1 : 0;
        return n;
    };
    dev_.measState = kStatusDone;
    u.PWMax = 255;
    // The second 150 repeats the value already sent: it still succeeds, but writes no register and
    // leaves the tuning on. The 40 is new again, so it is written and ends the tuning.
    for (int32_t value : {150, 150, 40}) {
        SCOPED_TRACE(value);
        // Must be worked out before the call, because the call updates apdBiasSent.
        const bool fresh = value != u.apdBiasSent;
        const size_t before = biasWrites();
        u.periodicTuning = 1;
        v = value;
        EXPECT_EQ(Call(kServiceApdBias, &v), 1);
        EXPECT_EQ(u.apdBias, value);
        EXPECT_EQ(u.apdBiasSent, value);
        EXPECT_EQ(u.periodicTuning, fresh ? 0 : 1);
        EXPECT_EQ(biasWrites(), before + (fresh ? 1 : 0));
    }
}

TEST_F(BoardServices, RepetitionAndLevelCommands) {
    int32_t v = 1;
    // With protocol version 104 the request is refused before any byte is sent; with 108 below it
    // is accepted.
    dev_.devInfo.protocolVersion = 104;
    EXPECT_EQ(Call(kServiceRepeat, &v), 0);
    EXPECT_TRUE(board_->TakeSent().empty());

    dev_.devInfo.protocolVersion = 108;
    // The value 2 is accepted without a word to the board, while 0 sends the single byte 0x00.
    v = 2;
    EXPECT_EQ(Call(kServiceRepeat, &v), 1);
    EXPECT_TRUE(board_->TakeSent().empty());
    v = 0;
    EXPECT_EQ(Call(kServiceRepeat, &v), 1);
    EXPECT_EQ(board_->TakeSent(), std::vector<uint8_t>{0x00});

    // -3 reports success and sends nothing.
    v = -3;
    EXPECT_EQ(Call(kServiceBoardLevel, &v), 1);
    EXPECT_TRUE(board_->TakeSent().empty());
    // -2 sends the byte 0x07 and then the level command with level 0; the value comes back as 0,
    // the level that was set.
    v = -2;
    EXPECT_EQ(Call(kServiceBoardLevel, &v), 0x07); // the board's acknowledgement
    EXPECT_EQ(v, 0);
    EXPECT_EQ(board_->TakeSent(), (std::vector<uint8_t>{0x07, 0x04, 0x00, 0x00}));
    EXPECT_FALSE(board_->Services().Level().on);
    v = 0x123;
    EXPECT_EQ(Call(kServiceBoardLevel, &v), 0x07);
    // The level command is 0x04 followed by the level word, high byte first: 0x0130 goes out as 01
    // 30.
    EXPECT_EQ(board_->TakeSent(), (std::vector<uint8_t>{0x04, 0x01, 0x30}));
    EXPECT_EQ(board_->Services().Level().word, 0x0130);
    sim::board::ServiceFaults unanswered;
    // The board now leaves the level command unanswered, and the missing acknowledgement turns the
    // result into 0.
    unanswered.silentLevel = 1;
    board_->Services().SetFaults(unanswered);
    EXPECT_EQ(Call(kServiceBoardLevel, &v), 0);

    // The link reset answers the board's version byte.
    v = 0;
    EXPECT_EQ(Call(kServiceLinkReset, &v), 108);
    board_->TakeSent();

    // -1 resets the board, switches its output on from the monitor and ends in the level-0 command;
    // codes 700..799 skip the type query.
    for (int32_t code : {620, 750}) {
        SCOPED_TRACE(code);
        dev_.devInfo.modelId = static_cast<uint16_t>(code);
        // Remembered for each code, since the board's count goes on from one pass to the next.
        const size_t resets = board_->Sim().ResetCount();
        v = -1;
        EXPECT_EQ(Call(kServiceBoardLevel, &v), 0x07);
        EXPECT_EQ(v, 0);
        EXPECT_EQ(board_->Sim().ResetCount(), resets + 1);
        const std::vector<uint8_t> query = {0x80, 0x01, 0x04, 0x00, 0x00};
        // Code 620 sends all five bytes, from 0x80 on. Code 750 leaves out the first one, the type
        // query, so its comparison starts at 0x01.
        EXPECT_EQ(board_->TakeSent(), std::vector<uint8_t>(query.begin() + (code == 750 ? 1 : 0), query.end()));
        const sim::board::LevelOutput out = board_->Services().Level();
        EXPECT_TRUE(out.on);
        EXPECT_EQ(out.word, 0);
    }
}

TEST_F(BoardServices, ModelFileIsReadFromTheTextGiven) {
    TempFolder dir;
    const std::string path = dir.Path("model.ini");
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the service opens it.
    std::ofstream(path) << "[Model]\nVf=1\nlsT=9\n";
    TString name(path.c_str());
    // The value carries the protocol version, which the service stores in the device record
    // alongside reading the file.
    int32_t v = 107;
    EXPECT_EQ(Call(kServiceModelFile, &v, &name), 1);
    EXPECT_STREQ(dev_.modelFile.c_str(), path.c_str());
    EXPECT_EQ(dev_.devInfo.protocolVersion, 107);
    EXPECT_EQ(dev_.Vf, 1);
    EXPECT_EQ(dev_.lsT, 9);

    TString absent(dir.Path("absent.ini").c_str());
    // A missing file still answers 1, so only the unchanged fields show that nothing was read.
    EXPECT_EQ(Call(kServiceModelFile, &v, &absent), 1);
    EXPECT_EQ(dev_.Vf, 1); // nothing read
}

TEST_F(BoardServices, MeasurementStateGatesTheReadings) {
    struct Case {
        int32_t code, mode, state;
    };
    // Outside their states these answer 0 without a word to the board.
    const Case cases[] = {
        {kServiceTemperature, 0, kStatusStart},     {kServiceTemperature, 1, kStatusAcquiring},
        {kServiceBoardTemperature, 0, kStatusStart}, {kServiceBoardTemperature, 1, kStatusTraceReady},
        {kServiceSupply, 1, kStatusCycleOver},       {kServiceCooler, 1, kStatusStart},
    };
    for (const Case& c : cases) {
        dev_.measMode = c.mode;
        dev_.measState = c.state;
        // A marker no case returns; it must survive, since a refused reading may not touch the
        // caller's value.
        int32_t v = -5;
        EXPECT_EQ(Call(c.code, &v), 0) << c.code << " " << c.mode << " " << c.state;
        EXPECT_EQ(v, -5);
        EXPECT_TRUE(board_->TakeSent().empty());
    }
    // The level read-out needs a finished measurement.
    dev_.measMode = 1;
    dev_.measState = kStatusAcquiring;
    int32_t v = 1;
    // The refusal here is 2, not the 0 of the readings above.
    EXPECT_EQ(Call(kServiceLevelReadout, &v), 2);
}

// Each case pairs the sensor the board carries with the kind the device believes in. The result is
// in tenths of a degree, and the same number is written to the value. Where no reading succeeds,
// the value and the stored temperature must both stay at their markers.
TEST_F(BoardServices, TemperatureFromEachSensorKind) {
    constexpr double kUnchanged = -1000.0;
    struct Case {
        const char* name;
        int boardSensor;  // what the board carries
        int moduleKind;   // what its description says ("TS")
        int16_t u25, u25a; // the unit's analogue sensors, calibrated as the board's
        double degrees;
        int silentSensor, shortReading; // fault knobs
        int32_t expected;  // result and value
        double stored;     // the current temperature afterwards
    };
    // The board's reading is rounded to the sensor's step and then cut to tenths. In half degrees
    // 23.4 becomes 23.5, so 235. In sixteenths it becomes 374/16 = 23.375, so 233, and -5.3
    // becomes -85/16 = -5.3125, so -53. The analogue sensor's 31.05 gives 310, but is stored with
    // its hundredths.
    const Case cases[] = {
        {"half degrees", 1, 1, 0, 0, 23.4, 0, 0, 235, kUnchanged},
        {"sixteenths", 2, 2, 0, 0, 23.4, 0, 0, 233, 23.3},
        {"sixteenths below zero", 2, 2, 0, 0, -5.3, 0, 0, -53, -5.3},
        {"nothing on the sensor bus", 0, 1, 0, 0, 23.4, 0, 0, 10, kUnchanged},
        {"silent sensor", 2, 2, 0, 0, 23.4, 1, 0, 0, kUnchanged},
        {"reading a byte short", 2, 2, 0, 0, 23.4, 0, 1, 0, kUnchanged},
        {"second analogue sensor", 0, 0, 600, 0, 31.05, 0, 0, 310, 31.05},
        {"first analogue sensor only", 0, 0, 0, 600, 31.05, 0, 0, 0, kUnchanged},
        {"no sensor at all", 0, 0, 0, 0, 31.05, 0, 0, 0, kUnchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
        o.services.sensorKind = c.boardSensor;
        o.services.temperature = c.degrees;
        o.services.u25 = c.u25;
        o.services.u25a = c.u25a;
        o.serviceFaults.silentSensor = c.silentSensor;
        o.serviceFaults.shortReading = c.shortReading;
        // The board of the previous case is already gone here, because its owner ends with each
        // pass of the loop; only one simulated driver may exist at a time.
        auto own = Own(o);
        OwnBoard& r = *own;
        r.dev.sensorKind = c.moduleKind;
        r.dev.unitDesc->U25 = c.u25;
        r.dev.unitDesc->U25A = c.u25a;
        r.dev.lastBoardTemperature = kUnchanged;
        int32_t v = -7;
        EXPECT_EQ(r.dev.ServiceFunction(kServiceTemperature, &v, nullptr), c.expected);
        // A result of 0 means failure, and then the value keeps its marker -7.
        EXPECT_EQ(v, c.expected == 0 ? -7 : c.expected);
        EXPECT_NEAR(r.dev.lastBoardTemperature, c.stored, 0.02);
    }

    // A later request converts again: the reading follows the board, it is not the first one kept.
    rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
    o.services.sensorKind = 2;
    auto own = Own(o);
    OwnBoard& r = *own;
    r.dev.sensorKind = 2;
    int32_t v = 0;
    for (double degrees : {25.0, 41.0, 18.5}) {
        r.board.Services().SetTemperature(degrees);
        // All three temperatures are whole numbers of sixteenths (18.5 is 296/16), so the sensor's
        // step costs nothing and exact comparison is possible.
        EXPECT_EQ(r.dev.ServiceFunction(kServiceTemperature, &v, nullptr), static_cast<int32_t>(degrees * 10));
        EXPECT_DOUBLE_EQ(r.dev.lastBoardTemperature, degrees);
    }
}

// Starting the repetition takes its range, pulse and laser from the parameter file named in the
// device record, not from the caller. The test writes such a file and checks what the board then
// runs.
TEST_F(BoardServices, RepetitionFollowsTheParameterFile) {
    TempFolder dir;
    TParametersMF record = rig::Record20km();
    record.Lmax = 20;
    const std::string path = dir.Path("meas.ini");
    ASSERT_EQ(record.SaveToFile(path.c_str()), 0);
    std::snprintf(dev_.devInfo.measFile, sizeof dev_.devInfo.measFile, "%s", path.c_str());

    int32_t v = 1;
    EXPECT_NE(Call(kServiceRepeat, &v), 0);
    const sim::board::Repetition rep = board_->Services().Repeat();
    EXPECT_TRUE(rep.running);
    // The tolerance depends on the clock value: a clock of 80, for instance, would allow 8000 / 80
    // = 100 ns.
    const double tick = 4 * 2000.0 / dev_.devInfo.clock;
    // 10000 ns for each kilometre, so 20 km give 200000 ns, a little more than the 195869 ns of
    // the record's LmaxNs.
    EXPECT_NEAR(rep.periodNs, 20 * 10000.0, tick); // the round trip of the range
    EXPECT_EQ(rep.pulseWord, PulseWord(&record, dev_.devInfo.clock));
    EXPECT_EQ(board_->Acq().Path().laser, record.NumLaser);
    // The service also leaves the parameters it read in the device.
    ASSERT_TRUE(dev_.measParams);
    EXPECT_EQ(dev_.measParams->Lmax, 20);

    v = 0;
    EXPECT_EQ(Call(kServiceRepeat, &v), 1);
    EXPECT_FALSE(board_->Services().Repeat().running);

    // A board that does not confirm the start, and a parameter file that cannot be read.
    sim::board::ServiceFaults unconfirmed;
    unconfirmed.silentRepeat = 1;
    board_->Services().SetFaults(unconfirmed);
    v = 1;
    EXPECT_EQ(Call(kServiceRepeat, &v), 0);
    board_->TakeSent();
    std::snprintf(dev_.devInfo.measFile, sizeof dev_.devInfo.measFile, "%s", dir.Path("absent.ini").c_str());
    // The file is read before the board is addressed, so a missing one fails without a byte sent.
    EXPECT_EQ(Call(kServiceRepeat, &v), 0);
    EXPECT_TRUE(board_->TakeSent().empty());
}

TEST_F(BoardServices, LevelOutputOfTheRegisterBoard) {
    rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
    // Only the board and its DSP come from the 670 profile; the acquisition stays that of the
    // ten-bit instrument.
    const sim::board::InstrumentProfile p670 = sim::board::Board670Profile(108);
    o.board = p670.board;
    o.dsp = p670.dsp;
    auto own = Own(o);
    OwnBoard& r = *own;
    ASSERT_EQ(r.dev.devInfo.modelId, 670);
    struct Case {
        int32_t value;
        uint16_t level;
        bool high, on;
        uint32_t indicator;
    };
    // From 256 on the output is switched to high and the rest is the level: 256 + 7 gives 7. 300
    // leaves 44, which arrives as 12, so the bit worth 32 is not carried over. Zero and -1 both
    // switch the output and the indicator off.
    const Case cases[] = {
        {5, 5, false, true, sim::board::kOtdIndicatorOn},
        {300, 12, true, true, sim::board::kOtdIndicatorOn},
        {256 + 7, 7, true, true, sim::board::kOtdIndicatorOn},
        {0, 0, false, false, sim::board::kOtdIndicatorOff},
        {-1, 0, false, false, sim::board::kOtdIndicatorOff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Emptied for each case, so an indicator command left from the case before cannot pass for
        // this one.
        r.board.Sim().ClearTranscript();
        int32_t v = c.value;
        EXPECT_EQ(r.dev.ServiceFunction(kServiceBoardLevel, &v, nullptr), 1);
        // On this board the value is left as given and success is 1, unlike the acknowledgement
        // byte 0x07 of the board in the fixture.
        EXPECT_EQ(v, c.value);
        const sim::board::LevelOutput out = r.board.Services().Level();
        EXPECT_EQ(out.word, c.level);
        EXPECT_EQ(out.high, c.high);
        EXPECT_EQ(out.on, c.on);
        uint32_t control = 0;
        // Keeps the last control entry, which is the state the indicator ends in; 0 remains if
        // there was none.
        for (const auto& e : r.board.Sim().Transcript())
            if (e.kind == sim::board::TranscriptEntry::Kind::Control)
                control = e.code;
        EXPECT_EQ(control, c.indicator);
    }
    // Without an answer to the type query the command reports failure.
    sim::board::BoardFaults silent;
    silent.silent = true;
    r.board.Sim().SetFaults(silent);
    int32_t v = 3;
    EXPECT_EQ(r.dev.ServiceFunction(kServiceBoardLevel, &v, nullptr), 0);
}

TEST_F(BoardServices, CheckCounterFollowsTheReadOut) {
    // A placeholder for the table, since the number of reads is known only after the measurement.
    // It is negative and far from -1, so it cannot be mistaken for a real expectation.
    constexpr int32_t kEveryRead = -100; // one mismatch counted for each sample read
    struct Case {
        const char* name;
        uint8_t version;
        int32_t sumOffset; // the board's sample sums are off by this much
        int32_t expected;
    };
    const Case cases[] = {
        {"board without checks", 101, 0, -1},
        {"checked, every sum right", 108, 0, 0},
        {"checked, every sum off", 108, 2, kEveryRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::Options o = rig::Options::TenBit({rig::Transport::Device, c.version});
        // The false keeps the error the same on each repeat. The device then accepts the samples
        // after its retries, so the measurement still completes and only the counter shows the
        // mismatches.
        o.acquisitionFaults.sampleSum = {c.sumOffset, false};
        auto own = Own(o);
        OwnBoard& r = *own;
        TempFolder dir;
        const std::string path = dir.Path("meas.ini");
        ASSERT_EQ(rig::Record20km().SaveToFile(path.c_str()), 0);
        TSorData trace;
        ASSERT_EQ(r.dev.InitMeasure(&trace, 0, path.c_str()), 0);
        TRangeView view;
        view.Mode = kViewWhole;
        view.Points = 800;
        int32_t status = kStatusStart;
        // Limits the steps, so a measurement that never gets its trace ready fails the check below
        // instead of hanging the test.
        for (int i = 0; i < 8 && status != kStatusTraceReady; ++i)
            ASSERT_EQ(r.dev.MeasStep(&trace, &view, &status), 0);
        ASSERT_EQ(status, kStatusTraceReady);
        const int32_t reads = static_cast<int32_t>(r.board.Acq().Reads().size());
        ASSERT_GT(reads, 0);
        int32_t v = 0;
        // The service answers the counter less one. With checks the counter starts at 1, so n
        // mismatches give n and a faultless read-out gives 0; without checks it stays 0 and the
        // answer is -1.
        EXPECT_EQ(r.dev.ServiceFunction(kServiceCheckCount, &v, nullptr), c.expected == kEveryRead ? reads : c.expected);
    }
}

TEST_F(BoardServices, BoardTemperatureFromTheFirstAnalogueSensor) {
    constexpr double kUnchanged = -1000.0;
    struct Case {
        const char* name;
        int16_t u25a; // the first sensor's calibration in the unit description, 0: no such sensor
        int32_t state;
        double degrees;
        bool silentChannel;
        int32_t expected; // result and value
        double stored;    // the current temperature afterwards
        int32_t error;
    };
    // Results are tenths cut towards zero, so 31.05 gives 310 and -4.55 gives -45, while the
    // stored temperature keeps the hundredths. A silent channel sets the device's error; a unit
    // without the sensor answers 0 and sets none.
    const Case cases[] = {
        {"before the start", 600, kStatusStart, 31.05, false, 310, 31.05, 0},
        {"between reads", 600, kStatusCycleOver, 31.05, false, 310, 31.05, 0},
        {"below zero", 900, kStatusStart, -4.55, false, -45, -4.55, 0},
        {"channel silent", 600, kStatusStart, 31.05, true, 0, kUnchanged, kErrTemperature},
        {"no first sensor", 0, kStatusStart, 31.05, false, 0, kUnchanged, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The calibration goes into the unit memory for the device and into the simulated sensor.
        // Both must agree, or the device would turn the board's reading into another temperature.
        rig::Options o = UnitWith("U25A=" + std::to_string(c.u25a) + "\n");
        o.services.u25a = c.u25a;
        o.services.temperature = c.degrees;
        if (c.silentChannel)
            o.faults.silentAdc = {16};
        auto own = Own(o);
        OwnBoard& r = *own;
        ASSERT_EQ(r.dev.unitDesc->U25A, c.u25a); // as the board's unit memory keeps it
        r.dev.measState = c.state;
        r.dev.lastBoardTemperature = kUnchanged;
        int32_t v = -7;
        EXPECT_EQ(r.dev.ServiceFunction(kServiceBoardTemperature, &v, nullptr), c.expected);
        EXPECT_EQ(v, c.expected == 0 ? -7 : c.expected);
        EXPECT_NEAR(r.dev.lastBoardTemperature, c.stored, 0.02);
        // A successful reading also goes to the unit description, as sensorTemp.
        if (c.stored != kUnchanged) {
            EXPECT_NEAR(r.dev.unitDesc->sensorTemp, c.degrees, 0.02);
        }
        EXPECT_EQ(r.dev.error, c.error);
        // Without a calibration the service gives up before asking the board, so no byte may have
        // been sent.
        if (c.u25a <= 0) {
            EXPECT_TRUE(r.board.TakeSent().empty());
        }
    }
}

TEST_F(BoardServices, SupplyVoltageThroughTheUnitsDivider) {
    struct Case {
        const char* name;
        const char* kVcc; // the unit description's divider
        double volts;     // on the board
        bool silentChannel;
        int32_t expected; // result
        int32_t mV;       // value, -7 when untouched
    };
    const Case cases[] = {
        {"full battery", "4.0", 7.4, false, 1, 7400},
        {"other divider", "2.5", 5.05, false, 1, 5050},
        {"channel silent", "4.0", 7.4, true, 0, -7},
        {"no divider", "0", 7.4, false, 0, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
        // The unit memory's default text holds a divider of 0, which means no supply reading; each
        // case puts its own in its place.
        o.unitText = Edited(sim::board::UnitMemory::DefaultText(), "kVcc=0\n", std::string("kVcc=") + c.kVcc + "\n");
        // The simulated board divides by the same factor the device multiplies with, so the result
        // is the supply itself in millivolts: 7.4 V gives 7400.
        o.services.kVcc = std::atof(c.kVcc);
        o.services.supplyVolts = c.volts;
        if (c.silentChannel)
            o.faults.silentAdc = {23};
        auto own = Own(o);
        OwnBoard& r = *own;
        int32_t v = -7;
        EXPECT_EQ(r.dev.ServiceFunction(kServiceSupply, &v, nullptr), c.expected);
        // A reading may be off by 1 mV from rounding, but an untouched value must still be exactly
        // -7.
        EXPECT_NEAR(v, c.mV, c.mV > 0 ? 1 : 0);
        // With no divider the request ends before the board is asked. A silent channel was asked,
        // so its bytes are not checked.
        if (c.expected == 0 && !c.silentChannel) {
            EXPECT_TRUE(r.board.TakeSent().empty());
        }
    }

    // Each request reads the board again: a sagging supply shows.
    rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
    o.unitText = Edited(sim::board::UnitMemory::DefaultText(), "kVcc=0\n", "kVcc=4\n");
    o.services.kVcc = 4;
    o.services.supplyVolts = 7.4;
    auto own = Own(o);
    OwnBoard& r = *own;
    for (double volts : {7.2, 6.1}) {
        r.board.Services().SetSupply(volts);
        int32_t v = 0;
        EXPECT_EQ(r.dev.ServiceFunction(kServiceSupply, &v, nullptr), 1);
        EXPECT_NEAR(v, volts * 1000, 1);
    }
    // A silent board.
    sim::board::BoardFaults silent;
    silent.silent = true;
    r.board.Sim().SetFaults(silent);
    int32_t v = -7;
    EXPECT_EQ(r.dev.ServiceFunction(kServiceSupply, &v, nullptr), 0);
    EXPECT_EQ(v, -7);
}

// A reading needs both a cooler in the unit memory's [PhD] section and a board description with
// TS=2; lacking either, the service answers 0 without asking the board.
TEST_F(BoardServices, CoolerOfTheApdBoard) {
    constexpr double kUnchanged = -1.0;
    struct Case {
        const char* name;
        const char* sensors; // the board description's "TS"
        const char* phd;     // the unit's photodiode section
        uint16_t code;       // channel 22 on the board
        bool silentChannel;
        int32_t expected; // result
        int32_t value;    // value, -7 when untouched
    };
    // A larger code gives a smaller reading: 2600 gives 4197 and 20000 gives 3000. At 65000 the
    // result stops at 10 and still counts as a success.
    const Case cases[] = {
        {"settled cooler", "TS=2", "[PhD]\nRt=10\n", 20000, false, 1, 3000},
        {"warm cooler", "TS=2", "[PhD]\nRt=10\n", 2600, false, 1, 4197},
        {"beyond the scale", "TS=2", "[PhD]\nRt=10\n", 65000, false, 1, 10},
        {"channel silent", "TS=2", "[PhD]\nRt=10\n", 20000, true, 0, -7},
        {"no cooler in the unit", "TS=2", "", 20000, false, 0, -7},
        {"board without sensors", "TS=1", "[PhD]\nRt=10\n", 20000, false, 0, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::Options o = UnitWith("", c.phd);
        // TS belongs to the board's own description, whereas the [PhD] section above goes into the
        // unit memory, so the two are changed in different places.
        o.dsp.descriptionText = Edited(o.dsp.descriptionText, "TS=1", c.sensors);
        o.services.sensorKind = 2;
        sim::board::ApdProfile apd;
        // Start and settled code are the same, so the channel does not drift and the reading does
        // not depend on when it is taken.
        apd.coolerStart = apd.coolerSettled = c.code;
        o.apd = apd;
        if (c.silentChannel)
            o.faults.silentAdc = {22};
        auto own = Own(o);
        OwnBoard& r = *own;
        r.dev.unitDesc->coolerReading = kUnchanged;
        r.board.TakeSent();
        int32_t v = -7;
        EXPECT_EQ(r.dev.ServiceFunction(kServiceCooler, &v, nullptr), c.expected);
        EXPECT_EQ(v, c.value);
        // The unit description keeps the reading as the value divided by 1000, so 4197 is stored
        // as 4.197; after a failure it keeps its marker.
        EXPECT_NEAR(r.dev.unitDesc->coolerReading, c.value > 0 ? c.value / 1000.0 : kUnchanged, 0.001);
        if (c.expected == 0 && !c.silentChannel) {
            EXPECT_TRUE(r.board.TakeSent().empty());
        }
    }
}

} // namespace
