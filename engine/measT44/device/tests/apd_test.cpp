// The APD receiver's noise reads and bias control over the simulated board, in virtual time.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/module_test.h"
#include "engine/measT44/device/tests/rig.h"

#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "platform/core/clock.h"
#include "sim/board/apd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace measT44;

// Drives a TAcqDevice2 through its noise reads, bias search, tuning, stabilisation and dM
// measurement on a simulated board, and compares what the device stored with the noise and gain
// the simulated APD really has. Connect builds a fresh device and board and then overwrites the
// unit description, so a test starts from one known bias state and changes just the fields it is
// about. Each test calls Connect before it touches dev_ or board_, and calls it again to start
// over with other faults or another fibre.
class ApdControl : public rig::ModuleTest<> {
protected:
    // A connected board with an APD receiver whose bias steps give 4 words each (PWMax 63).
    void Connect(uint8_t version = 109, sim::board::ApdFaults faults = {}, double signalCodes = -1,
                 std::optional<sim::fibre::Link> link = std::nullopt) {
        // The old device goes first, while the board it was attached to still exists; the board is
        // released after it.
        dev_ = std::make_unique<TAcqDevice2>();
        board_.reset();
        rig::Options o = rig::Options::TenBit({rig::Transport::Device, version});
        o.apd = sim::board::ApdProfile{};
        o.apdFaults = faults;
        // A negative value keeps the profile's own signal level. 0 is a real setting and means no
        // light, so it must not be taken for unset.
        if (signalCodes >= 0)
            o.acquisition->signalCodes = signalCodes;
        if (link)
            o.acquisition->link = *link;
        board_ = std::make_unique<rig::Board>(o);
        const auto record = board_->Record();
        ASSERT_EQ(dev_->InitDevice(record.get(), board_->Port()), 0);
        TUnitOTDR& U = *dev_->unitDesc;
        // The description comes from InitDevice, so these settings have to follow the connection;
        // set earlier, they would have nothing to go to.
        U.PWMax = 63;
        U.PWMin = 0;
        U.PWFix = -1;
        // Target() repeats this factor 1.2; the two must change together.
        U.kAPD = 1.2;
        U.sqo0 = -1.0;
        U.apdM = 0;
        U.apdBias = U.apdBiasSent = 16;
        U.apdBiasAtDm = -1;
        U.dM = 0;
        U.coolerReading = 0;
        U.U25 = 320; // board temperature 25 degrees from the default channel 21
        U.Rt = 0;
        dev_->sensorKind = 2;
    }
    // The true noise of the simulated APD, not the device's reading of it, so a wrong noise read
    // cannot confirm itself.
    double Sigma() const { return board_->Apd().Sigma(); }
    static double Target() { return 1.2 * sim::board::ApdProfile{}.sigma0; }

    std::unique_ptr<TAcqDevice2> dev_;
    std::unique_ptr<rig::Board> board_;
};

TEST_F(ApdControl, SearchEndsInTheBandFromAnyStart) {
    struct Start {
        const char* name;
        int32_t bias;
        bool tuned; // apdM above 0: not the first adjustment
    };
    for (const Start& s : {Start{"first", 16, false}, Start{"low", 2, true}, Start{"middle", 30, true},
                           Start{"high", 60, true}}) {
        for (uint8_t version : {108, 109}) {
            SCOPED_TRACE(std::string(s.name) + " " + std::to_string(version));
            Connect(version);
            TUnitOTDR& U = *dev_->unitDesc;
            // An untuned unit gets reference 0 and must measure it through AdjustApdBias(1) below;
            // a tuned one is handed the true value.
            U.apdSigma0 = s.tuned ? sim::board::ApdProfile{}.sigma0 : 0;
            U.apdM = s.tuned ? 1.0 : 0;
            int32_t b = s.bias;
            dev_->SetApdBias(&b);
            if (!s.tuned) { // the reference noise at low gain comes first, as when connecting
                EXPECT_EQ(dev_->AdjustApdBias(1), 0);
            }
            const int32_t r = dev_->AdjustApdBias(0);
            EXPECT_EQ(dev_->error, 0);
            EXPECT_EQ(r, U.apdBias);
            EXPECT_NEAR(Sigma(), Target(), Target() * 0.025);
            // apdM is compared with the target noise itself, not with a ratio, although the tuned
            // starts seed it with 1.0.
            EXPECT_NEAR(U.apdM, Target(), Target() * 0.03);
            // The word on the board must match the stored bias, so the search may not end on a
            // step it did not send.
            EXPECT_EQ(board_->Apd().BiasWord(), dev_->ApdBiasWord(0));
        }
    }
}

TEST_F(ApdControl, ConnectingSearchesTheBias) {
    Connect();
    TUnitOTDR& U = *dev_->unitDesc;
    U.apdSigma0 = 0;
    ASSERT_GT(U.laserCount, 0);
    EXPECT_EQ(dev_->NoiseAPD(), 1);
    EXPECT_EQ(dev_->error, 0);
    EXPECT_NEAR(U.apdSigma0, sim::board::ApdProfile{}.sigma0, 0.5);
    EXPECT_NEAR(Sigma(), Target(), Target() * 0.03);
    // rfind from position 0 can match just the start of the text, which makes this a prefix test;
    // the figures after it are free.
    EXPECT_TRUE(std::any_of(log_.values.begin(), log_.values.end(),
                            [](const std::string& v) { return v.rfind("NoiseAPD=", 0) == 0; }));
}

TEST_F(ApdControl, FixedBiasAndNoRangeMeasureNothing) {
    Connect();
    TUnitOTDR& U = *dev_->unitDesc;
    U.PWFix = 20;
    EXPECT_EQ(dev_->AdjustApdBias(0), 20);
    EXPECT_EQ(U.apdBias, 20);
    EXPECT_EQ(U.apdBiasSent, 20);
    // Fixed bias 0 counts as fixed too and is stored like 20. It takes a negative value such as -1
    // to free the search.
    U.PWFix = 0;
    EXPECT_EQ(dev_->AdjustApdBias(0), 0);
    EXPECT_EQ(U.apdBias, 0);
    EXPECT_EQ(board_->Apd().NoiseRequests(), 0u);
    // The bias has to be free again here, or PWFix would answer before the range is looked at. A
    // PWMax of 4 over PWMin 0 then leaves too little to search, and both calls return -1 without a
    // noise request.
    U.PWFix = -1;
    U.PWMax = 4;
    EXPECT_EQ(dev_->AdjustApdBias(0), -1);
    EXPECT_EQ(dev_->TuneApd(16), -1);
    EXPECT_EQ(board_->Apd().NoiseRequests(), 0u);
}

TEST_F(ApdControl, TuningEndsInItsBandAndLeavesAGoodBias) {
    Connect();
    TUnitOTDR& U = *dev_->unitDesc;
    U.apdSigma0 = sim::board::ApdProfile{}.sigma0;
    U.apdM = 1.0;
    // Already in the band: the bias stays.
    int32_t b = 32;
    dev_->SetApdBias(&b);
    EXPECT_EQ(dev_->TuneApd(16), 32);
    EXPECT_EQ(U.apdBias, 32);
    // From below: the tuning walks up and ends inside its band (2 %) with that bias set on the board.
    b = 26;
    dev_->SetApdBias(&b);
    const int32_t r = dev_->TuneApd(16);
    EXPECT_EQ(r, U.apdBiasSent);
    EXPECT_EQ(board_->Apd().BiasWord(), dev_->ApdBiasWord(0));
    // The tuning keeps its 2 % on the noise it reads; the true noise is allowed 1 % more.
    EXPECT_NEAR(Sigma(), Target(), Target() * 0.03);
}

TEST_F(ApdControl, NoiseReadFaults) {
    {
        SCOPED_TRACE("variance 0");
        sim::board::ApdFaults f;
        f.zeroVariance = true;
        Connect(108, f);
        double level = 0, sigma = 0;
        EXPECT_EQ(dev_->NoiseSample(&level, &sigma), -1);
    }
    struct Case {
        int wrong;
        bool muteReset;
        int32_t result;
        size_t requests;
    };
    // One wrong check is cured by a second request. Two wrong checks give 0 after that second
    // request, with no third. If the board cannot be brought back after the first, the result is
    // -1 and no repeat is sent.
    for (const Case& c : {Case{1, false, 22, 2}, Case{2, false, 0, 2}, Case{1, true, -1, 1}}) {
        SCOPED_TRACE(std::to_string(c.wrong) + (c.muteReset ? " mute" : ""));
        sim::board::ApdFaults f;
        f.wrongCheck = c.wrong;
        Connect(109, f);
        if (c.muteReset) {
            // The link check fails and the soft reset does not bring the board back.
            auto faults = board_->Dsp().Faults();
            faults.muteSoftReset = true;
            faults.wrongVersion = sim::board::kAlways;
            board_->Dsp().SetFaults(faults);
        }
        double level = 0, sigma = 0, spread = 0;
        const int32_t r = dev_->NoiseSamplesChecked(&level, &sigma, &spread, 3);
        if (c.result > 0) {
            // For 3 samples a good read returns 6 x 3 + 4 = 22.
            EXPECT_EQ(r, 6 * 3 + 4);
            EXPECT_NEAR(sigma, Sigma(), Sigma() * 0.01);
            EXPECT_NEAR(level, sim::board::ApdProfile{}.darkLevel, 0.001);
        } else {
            EXPECT_EQ(r, c.result);
        }
        EXPECT_EQ(board_->Apd().NoiseRequests(), c.requests);
        // Two failed checks on a live board leave error at 0, so the caller learns of them from
        // the result alone.
        EXPECT_EQ(dev_->error, c.muteReset ? kErrNoAnswer : 0);
        const bool logged = std::any_of(log_.lines.begin(), log_.lines.end(),
                                        [](const std::string& l) { return l.find("|NoiseCRC|") != std::string::npos; });
        EXPECT_TRUE(logged);
    }
}

TEST_F(ApdControl, StabilisationSettlesOrSwitchesPeriodicTuningOn) {
    Connect();
    TUnitOTDR& U = *dev_->unitDesc;
    ASSERT_EQ(dev_->AdjustApdBias(1), 0); // the reference noise, as when connecting
    int32_t limit = 10; // through the service, as the engine asks for it
    const int32_t r = dev_->ServiceFunction(measT44::kServiceStabiliseApd, &limit, nullptr);
    EXPECT_EQ(dev_->error, 0);
    // The result is the cooler reading in thousandths plus 1, cut to a whole number: 2.5 gives
    // 2501. The 1 keeps a reading of 0 apart from the 0 returned when the cooler does not settle.
    EXPECT_EQ(r, static_cast<int32_t>(U.coolerReading * 1000 + 1.0));
    EXPECT_LT(U.coolerReading, 3.5);
    EXPECT_EQ(dev_->apdStabilised, 1);
    EXPECT_EQ(U.periodicTuning, 1);
    EXPECT_NEAR(Sigma(), Target(), Target() * 0.03);

    // A retune asked for while idle searches the bias again.
    dev_->measMode = 2;
    // 256 lies above PWMax 63, so it cannot be meant as a bias. The service writes PWMax back
    // through the same pointer.
    int32_t retune = 256;
    EXPECT_EQ(dev_->ServiceFunction(measT44::kServiceApdBias, &retune, nullptr), U.apdBias);
    EXPECT_GT(U.apdBias, 0);
    EXPECT_EQ(retune, U.PWMax);

    sim::board::ApdFaults drifting;
    drifting.coolerDrifts = true;
    Connect(109, drifting);
    EXPECT_EQ(dev_->StabiliseApd(1), 0);
    // Periodic tuning is on after a good settling as well; apdStabilised is what tells the two
    // outcomes apart.
    EXPECT_EQ(dev_->unitDesc->periodicTuning, 1);
    EXPECT_EQ(dev_->apdStabilised, 0);
}

TEST_F(ApdControl, DmNeedsLightInItsFirstWindow) {
    // Without light the first window stays at the zero level: nothing is stored and the second
    // acquisition is not made. With light both are.
    size_t cycles[2] = {};
    for (int lit = 0; lit < 2; ++lit) {
        SCOPED_TRACE(lit);
        Connect(109, {}, lit ? -1.0 : 0.0);
        TUnitOTDR& U = *dev_->unitDesc;
        // 1.5 is a marker that must survive the dark run unchanged.
        U.dM = 1.5;
        U.apdBiasSent = 30;
        const int32_t r = dev_->MeasureDm();
        EXPECT_EQ(dev_->error, 0);
        cycles[lit] = board_->Dsp().Cycles().size();
        if (!lit) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(U.dM, 1.5);
            EXPECT_EQ(U.apdBiasAtDm, -1);
        }
    }
    EXPECT_GT(cycles[0], 0u);
    // The ratio is exactly 2 only while connecting starts no cycles of its own, since those would
    // be counted in both runs.
    EXPECT_EQ(cycles[1], 2 * cycles[0]);
}

TEST_F(ApdControl, DmIsTheGainOfTheMRangeAtTheBias) {
    // A fibre without events in the windows: its backscatter stays far below the converter's limit.
    const sim::fibre::Link fibre = sim::fibre::LinkBuilder().Fibre(10.0).End(-14.0);
    for (int32_t bias : {12, 20, 32, 44}) {
        SCOPED_TRACE(bias);
        Connect(109, {}, -1, fibre);
        TUnitOTDR& U = *dev_->unitDesc;
        dev_->SetApdBias(&bias);
        U.dM = -1;
        const int32_t r = dev_->MeasureDm();
        EXPECT_EQ(dev_->error, 0);
        EXPECT_GT(r, 0);
        EXPECT_NEAR(U.dM, board_->Apd().DmDb(), 0.3);
        EXPECT_EQ(U.apdBiasAtDm, bias);
        EXPECT_EQ(U.lowM, 0); // the range flag as it was
    }
}

TEST_F(ApdControl, PeriodicAdjustmentEveryTwentySeconds) {
    Connect();
    TUnitOTDR& U = *dev_->unitDesc;
    U.apdSigma0 = sim::board::ApdProfile{}.sigma0;
    U.apdM = 1.0;
    U.periodicTuning = 1;
    U.lastTuneTick = static_cast<int32_t>(plat::TickMs());
    TParametersMF r = rig::Record20km();
    // 19 s after the last tuning nothing is due; the further second below makes it exactly 20 s,
    // which is enough.
    plat::AdvanceFixedNow(19'000);
    EXPECT_EQ(dev_->pwm(&r), 0);
    EXPECT_EQ(board_->Apd().NoiseRequests(), 0u);
    plat::AdvanceFixedNow(1'000);
    // Taken before the call, because the tuning may itself move the clock on; the new tick may be
    // later but not earlier.
    const uint32_t due = plat::TickMs();
    EXPECT_GT(dev_->pwm(&r), 0);
    EXPECT_GT(board_->Apd().NoiseRequests(), 0u);
    EXPECT_GE(static_cast<uint32_t>(U.lastTuneTick), due);
    // Not in a sensitive gain range.
    const size_t before = board_->Apd().NoiseRequests();
    // 30 s is well past the period, so the gain range alone can hold the tuning back.
    plat::AdvanceFixedNow(30'000);
    dev_->gainRangeWord = 1;
    EXPECT_EQ(dev_->pwm(&r), 0);
    EXPECT_EQ(board_->Apd().NoiseRequests(), before);
}

} // namespace
