// The numbered services on the simulated board: identity, progress and estimates, stored values, the
// APD bias requests, the repetition and level commands and the model file.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/rig.h"

#include "common/base/tests/temp_dir.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

namespace {

using namespace measT44;

class BoardServices : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetFixedNow(1'800'000'000'000);
        SetModuleLog(&log_);
        board_ = std::make_unique<rig::Board>(rig::Options::TenBit({rig::Transport::Device, 108}));
        const auto record = board_->Record();
        ASSERT_EQ(dev_.InitDevice(record.get(), board_->Port()), 0);
        board_->TakeSent();
    }
    void TearDown() override {
        SetModuleLog(nullptr);
        plat::SetFixedNow(std::nullopt);
    }
    int32_t Call(int32_t code, int32_t* value, void* ptr = nullptr) { return dev_.ServiceFunction(code, value, ptr); }

    rig::CapturingLog log_;
    std::unique_ptr<rig::Board> board_;
    TAcqDevice2 dev_;
};

TEST_F(BoardServices, IdentityAddressesAndStoredValues) {
    void* address = nullptr;
    int32_t v = 0;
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
    EXPECT_EQ(Call(kServiceDeviceCode, &v), 0);
    EXPECT_EQ(dev_.devInfo.modelId, 640);

    // Code 6 from 2 on reads back what code 7 stored, whatever code 10 did since.
    v = 1600;
    EXPECT_EQ(Call(kServiceApdOffset, &v), 1);
    v = 320;
    EXPECT_EQ(Call(kServiceOffsetDac, &v), 1);
    v = 2;
    EXPECT_EQ(Call(kServiceApdLevel, &v), 1);
    EXPECT_EQ(v, 1600);

    // The check counter less one: -1 on a board without check retries.
    for (int32_t counter : {0, 1, 4}) {
        dev_.flags.crcMode = counter;
        EXPECT_EQ(Call(kServiceCheckCount, &v), counter - 1);
    }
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
    dev_.accumDone = 128;
    int32_t v = -1;
    EXPECT_EQ(Call(kServiceProgress, &v), 1);
    EXPECT_EQ(v, 50);

    TParametersMF r = rig::Record20km();
    r.ScaleAVR = 64;
    r.AVR = 16;
    EXPECT_EQ(Call(kServiceDuration, &v, &r), 1);
    EXPECT_EQ(v, static_cast<int32_t>(dev_.EstimateMeasTime(&r, 64 * 16) * 1000.0));
    EXPECT_GT(v, 0);
    TParametersMF copy = r;
    v = 30;
    EXPECT_EQ(Call(kServiceCountForTime, &v, &r), 1);
    EXPECT_EQ(v, dev_.CountForTime(&copy, 30));
    EXPECT_EQ(Call(kServiceDuration, &v, nullptr), 0);
}

TEST_F(BoardServices, ApdBiasRequestsByState) {
    TUnitOTDR& u = *dev_.unitDesc;
    u.apdBias = 77;
    u.PWMax = 200;
    u.periodicTuning = 0;
    dev_.measMode = 1;
    dev_.measState = kStatusAcquiring; // a measurement runs
    int32_t v = 512;
    EXPECT_EQ(Call(kServiceApdBias, &v), 77);
    EXPECT_EQ(v, 200);
    EXPECT_EQ(u.periodicTuning, 1);

    u.periodicTuning = 0;
    v = 256;
    EXPECT_EQ(Call(kServiceApdBias, &v), 0);
    EXPECT_EQ(v, 256);
    EXPECT_EQ(u.periodicTuning, 0);

    v = 100;
    EXPECT_EQ(Call(kServiceApdBias, &v), 0);
    EXPECT_EQ(u.apdBias, 100);
    EXPECT_TRUE(board_->TakeSent().empty());

    for (int32_t bad : {-1, 300, 511}) {
        v = bad;
        EXPECT_EQ(Call(kServiceApdBias, &v), 0) << bad;
    }
}

TEST_F(BoardServices, RepetitionAndLevelCommands) {
    int32_t v = 1;
    dev_.devInfo.protocolVersion = 104;
    EXPECT_EQ(Call(kServiceRepeat, &v), 0);
    EXPECT_TRUE(board_->TakeSent().empty());

    dev_.devInfo.protocolVersion = 108;
    v = 2;
    EXPECT_EQ(Call(kServiceRepeat, &v), 1);
    EXPECT_TRUE(board_->TakeSent().empty());
    v = 0;
    EXPECT_EQ(Call(kServiceRepeat, &v), 1);
    EXPECT_EQ(board_->TakeSent(), std::vector<uint8_t>{0x00});

    v = -3;
    EXPECT_EQ(Call(kServiceBoardLevel, &v), 1);
    EXPECT_TRUE(board_->TakeSent().empty());
    v = -2;
    Call(kServiceBoardLevel, &v);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(board_->TakeSent(), (std::vector<uint8_t>{0x07, 0x04, 0x00, 0x00}));
    v = 0x123;
    Call(kServiceBoardLevel, &v);
    EXPECT_EQ(board_->TakeSent(), (std::vector<uint8_t>{0x04, 0x01, 0x30}));

    // The link reset answers the board's version byte.
    v = 0;
    EXPECT_EQ(Call(kServiceLinkReset, &v), 108);
}

TEST_F(BoardServices, ModelFileIsReadFromTheTextGiven) {
    TempFolder dir;
    const std::string path = dir.Path("model.ini");
    std::ofstream(path) << "[Model]\nVf=1\nlsT=9\n";
    TString name(path.c_str());
    int32_t v = 107;
    EXPECT_EQ(Call(kServiceModelFile, &v, &name), 1);
    EXPECT_STREQ(dev_.modelFile.c_str(), path.c_str());
    EXPECT_EQ(dev_.devInfo.protocolVersion, 107);
    EXPECT_EQ(dev_.Vf, 1);
    EXPECT_EQ(dev_.lsT, 9);

    TString absent(dir.Path("absent.ini").c_str());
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
        int32_t v = -5;
        EXPECT_EQ(Call(c.code, &v), 0) << c.code << " " << c.mode << " " << c.state;
        EXPECT_EQ(v, -5);
        EXPECT_TRUE(board_->TakeSent().empty());
    }
    // The level read-out needs a finished measurement.
    dev_.measMode = 1;
    dev_.measState = kStatusAcquiring;
    int32_t v = 1;
    EXPECT_EQ(Call(kServiceLevelReadout, &v), 2);
}

} // namespace
