// A measurement driven through the status word on the simulated board: preparation from the parameter
// file, the state table with the host's stop and abort, and the final trace.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/module_test.h"
#include "engine/measT44/device/tests/rig.h"

#include "common/base/tests/temp_dir.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "common/sor/sordatapts.h"
#include "common/trace/sordata.h"
#include "common/trace/sorozmparams.h"
#include "engine/measT44/acq/acqtrace.h"
#include "platform/core/clock.h"
#include "sim/fibre/link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace measT44;

class BoardChain : public rig::ModuleTest<> {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        board_ = std::make_unique<rig::Board>(rig::Options::TenBit({rig::Transport::Device, 108}));
        const auto record = board_->Record();
        ASSERT_EQ(dev_.InitDevice(record.get(), board_->Port()), 0);
    }

    // Writes the record as the measurement's parameter file and prepares the measurement as the export
    // does (flag 1 averaging, 0 continuous).
    int32_t Prepare(const TParametersMF& r, int32_t flag = 1) {
        const std::string path = dir_.Path("meas.ini");
        EXPECT_EQ(r.SaveToFile(path.c_str()), 0);
        std::snprintf(dev_.devInfo.measFile, sizeof dev_.devInfo.measFile, "%s", path.c_str());
        return PrepareFile(path.c_str(), flag);
    }
    int32_t PrepareFile(const char* path, int32_t flag = 1) {
        dev_.measMode = flag;
        dev_.measState = kStatusStart;
        dev_.stopRequest = 0;
        return dev_.InitMeasure(&trace_, flag == 0 ? 1 : 0, path);
    }
    static TParametersMF Averaging(uint16_t scale, uint16_t avr) {
        TParametersMF r = rig::Record20km();
        r.ScaleAVR = r.InitialScaleAVR = scale;
        r.AVR = avr;
        return r;
    }
    // One step with the host's word as given; the word the module leaves.
    int32_t Step(int32_t status) {
        EXPECT_EQ(dev_.MeasStep(&trace_, &view_, &status), 0) << "device error";
        return status;
    }
    // Steps with the word unchanged until 7 (or a bound); the words the module left.
    std::vector<int32_t> RunToEnd(int32_t status = kStatusStart, int bound = 400) {
        std::vector<int32_t> seen;
        for (int i = 0; i < bound && status != kStatusDone; ++i) {
            status = Step(status);
            seen.push_back(status);
            if (status == kStatusTraceReady)
                points_.push_back(trace_.dataPts->GetPointCount());
        }
        return seen;
    }
    void Display() {
        view_ = TRangeView();
        view_.Mode = kViewWhole;
        view_.Points = 800;
    }
    // The board of another instrument in place of the default one, connected.
    void Reconnect(const sim::board::InstrumentProfile& p) {
        board_.reset();
        board_ = std::make_unique<rig::Board>(rig::Options::Of({rig::Transport::Device, p.board.version}, p));
        // The device outlives its board here: the register words it remembers were sent to the old one.
        dev_.lastModeWord = dev_.lastRangeWord = 0;
        dev_.lastBiasWord = -1;
        const auto record = board_->Record();
        ASSERT_EQ(dev_.InitDevice(record.get(), board_->Port()), 0);
    }
    // An averaging measurement with 1000 ns pulses and the calibration ranges asked for.
    static TParametersMF GainRanges(int32_t vG, int32_t vM) {
        TParametersMF r = Averaging(64, 8);
        r.Pulse = r.PulseNs = 1000;
        r.Flags.vG = vG;
        r.Flags.vM = vM;
        return r;
    }

    TempFolder dir_;
    std::unique_ptr<rig::Board> board_;
    TAcqDevice2 dev_;
    TSorData trace_;
    TRangeView view_;
    std::vector<int32_t> points_; // points of the trace at each status 3
};

TEST(ContinuousScale, FillsTheRoundTimeInWholeSums) {
    struct Case {
        uint16_t fastMs;
        double roundS;
        int32_t sumCount;
        int32_t scale;
    };
    const Case cases[] = {
        {100, 0.0001, 64, 1024},  // n = 1000: 15.6 sums round to 16
        {100, 0.0, 64, 1},        // no round time: nothing to fill
        {0, 0.001, 64, 1},        // no time given
        {60000, 1e-9, 64, 65472}, // at most 65536 - sumCount
        {100, 0.0001, 0, 1000},   // no sum count: single accumulations
        {100, -1.0, 64, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContinuousScale(c.fastMs, c.roundS, c.sumCount), c.scale)
            << c.fastMs << " ms, " << c.roundS << " s, " << c.sumCount;
}

TEST_F(BoardChain, ParameterFileOfAnotherBoardOrMissingGivesSetupCode) {
    TParametersMF other = rig::Record20km();
    other.Model = 621;
    TParametersMF otherUnit = rig::Record20km();
    otherUnit.Unit = "SM/1310";
    for (const TParametersMF* r : {&other, &otherUnit}) {
        EXPECT_EQ(Prepare(*r), kErrOtherBoard);
        int32_t status = kStatusStart;
        EXPECT_EQ(dev_.MeasStep(&trace_, &view_, &status), kErrOtherBoard);
        EXPECT_EQ(status, kStatusStart);
    }
    EXPECT_EQ(PrepareFile(dir_.Path("absent.ini").c_str()), kErrOtherBoard);
    int32_t status = kStatusStart;
    EXPECT_EQ(dev_.MeasStep(&trace_, &view_, &status), kErrOtherBoard);
    EXPECT_EQ(status, kStatusStart);
    EXPECT_FALSE(dev_.phaseTable);

    // The right file prepares the measurement again.
    EXPECT_EQ(Prepare(rig::Record20km()), 0);
    EXPECT_EQ(Step(kStatusStart), kStatusAcquiring);
}

TEST_F(BoardChain, PreparationAdaptsTheRecordAndBuildsTheHeader) {
    TParametersMF r = Averaging(1000, 10);
    r.X = 2;
    ASSERT_EQ(Prepare(r), 0);
    EXPECT_EQ(dev_.measParams->ScaleAVR, 500);
    EXPECT_EQ(dev_.measParams->AVR, 20);
    EXPECT_EQ(dev_.measParams->Flags.crcMode, 1);
    EXPECT_EQ(dev_.measParams->fastMode, 0);
    EXPECT_STREQ(trace_.supParams->MFID.c_str(), "QB-620");

    r.FastMs = 100;
    dev_.sumCount = 64;
    ASSERT_EQ(Prepare(r, 0), 0);
    const TParametersMF& p = *dev_.measParams;
    EXPECT_EQ(p.fastMode, 1);
    EXPECT_EQ(p.AVR, 1);
    TParametersMF one = p;
    one.ScaleAVR = 1;
    EXPECT_EQ(p.ScaleAVR, ContinuousScale(100, RoundTime(one), 64));
    EXPECT_EQ(p.InitialScaleAVR, p.ScaleAVR);
}

TEST_F(BoardChain, PhaseTableBeyondItsLimitIsRefused) {
    TParametersMF r = Averaging(64, 8);
    r.X = 4097;
    ASSERT_EQ(Prepare(r), 0);
    int32_t status = kStatusStart;
    EXPECT_EQ(dev_.MeasStep(&trace_, &view_, &status), kErrPlan);
    EXPECT_EQ(status, kStatusDone);
    EXPECT_FALSE(dev_.phaseTable);
}

TEST_F(BoardChain, AveragingRunsThroughTheTableToAFinalTrace) {
    ASSERT_EQ(Prepare(Averaging(64, 8)), 0);
    Display();
    const std::vector<int32_t> seen = RunToEnd();
    std::vector<int32_t> expected;
    for (int k = 0; k < 8; ++k)
        expected.insert(expected.end(), {kStatusAcquiring, kStatusCycleOver, kStatusTraceReady});
    expected.push_back(kStatusDone);
    EXPECT_EQ(seen, expected);

    // Display traces only at the counts the averaging accepts (5 and 7 rounds are not), the host's
    // layout each time; the last read is the full-resolution trace.
    ASSERT_EQ(points_.size(), 8u);
    const int64_t scale = dev_.measParams->ScaleAVR;
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(points_[k] > 0, IsAveragingAllowed(*dev_.measParams, scale * (k + 1))) << "round " << k + 1;
    EXPECT_GT(points_[7], 2 * points_[0]);
    EXPECT_EQ(view_.Mode, kViewWhole);
    EXPECT_EQ(view_.Points, 800);
    EXPECT_EQ(trace_.workRecord.AcqState, 0);
    EXPECT_FALSE(dev_.phaseTable);
    EXPECT_FALSE(dev_.sumTrace);
}

// The progress service counts the whole measurement: through the board accumulations that restart its
// shot count (every 64 cycles) and through sampling phases, it only rises and ends at 100 %.
TEST_F(BoardChain, ProgressOnlyRisesAndEndsAtTheWhole) {
    struct Case {
        uint16_t avr;
        int32_t x;
    } cases[] = {{150, 1}, {40, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.avr);
        TParametersMF r = Averaging(16, c.avr);
        r.X = c.x;
        ASSERT_EQ(Prepare(r), 0);
        Display();
        std::vector<int32_t> shares;
        int32_t status = kStatusStart;
        for (int i = 0; i < 4000 && status != kStatusDone; ++i) {
            status = Step(status);
            int32_t v = -1;
            ASSERT_EQ(dev_.ServiceFunction(kServiceProgress, &v, nullptr), 1);
            shares.push_back(v);
        }
        ASSERT_EQ(status, kStatusDone);
        for (size_t i = 1; i < shares.size(); ++i)
            ASSERT_GE(shares[i], shares[i - 1]) << "step " << i << ": " << ::testing::PrintToString(shares);
        EXPECT_EQ(shares.back(), 100);
        EXPECT_LT(shares[shares.size() / 2], 100);
    }
    // A measurement stopped by the host is not called complete.
    ASSERT_EQ(Prepare(Averaging(16, 150)), 0);
    Display();
    int32_t status = kStatusStart;
    for (int i = 0; i < 30 || status != kStatusTraceReady; ++i)
        status = Step(status);
    status = Step(kStatusStop);
    for (int i = 0; i < 4 && status != kStatusDone; ++i)
        status = Step(status);
    EXPECT_EQ(status, kStatusDone);
    int32_t v = -1;
    dev_.ServiceFunction(kServiceProgress, &v, nullptr);
    EXPECT_LT(v, 100);
}

TEST_F(BoardChain, HostStopAndAbortFollowTheTable) {
    enum Left { DisplayTrace, FullTrace, NoPoints };
    struct Case {
        const char* name;
        int32_t warmup;                   // steps with the word unchanged after the start
        std::vector<int32_t> words, left; // the host's word at each further step, and what the module leaves
        Left trace;                       // what the trace holds at the end
    };
    const Case cases[] = {
        {"stop when a trace is ready: one finishing read", 3, {5, 2, 3}, {2, 3, 7}, FullTrace},
        {"abort when a trace is ready: no read", 3, {6}, {7}, DisplayTrace},
        {"stop while acquiring is remembered", 4, {5, 2, 3}, {2, 3, 7}, FullTrace},
        {"abort while acquiring: a read without samples", 4, {6, 2, 3}, {2, 3, 7}, NoPoints},
        {"start after the end: a new round", 3, {6, 1, 1}, {7, 1, 4}, DisplayTrace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Prepare(Averaging(64, 8)), 0);
        Display();
        int32_t status = kStatusStart;
        for (int i = 0; i < c.warmup; ++i)
            status = Step(status);
        const int32_t display = trace_.dataPts->GetPointCount();
        ASSERT_GT(display, 0);
        for (size_t i = 0; i < c.words.size(); ++i)
            EXPECT_EQ(Step(c.words[i]), c.left[i]) << "step " << i;
        const int32_t n = trace_.dataPts->GetPointCount();
        switch (c.trace) {
        case DisplayTrace:
            EXPECT_EQ(n, display);
            break;
        case FullTrace:
            EXPECT_GT(n, 2 * display);
            break;
        case NoPoints:
            EXPECT_EQ(n, 0);
            break;
        }
    }
}

TEST_F(BoardChain, StopFinishesWithTheFullTrace) {
    ASSERT_EQ(Prepare(Averaging(64, 8)), 0);
    Display();
    RunToEnd(kStatusStart, 3);
    const int32_t display = trace_.dataPts->GetPointCount();
    EXPECT_EQ(Step(kStatusStop), kStatusCycleOver);
    EXPECT_EQ(Step(kStatusCycleOver), kStatusTraceReady);
    EXPECT_GT(trace_.dataPts->GetPointCount(), 2 * display);
    EXPECT_EQ(trace_.workRecord.AcqState, 0);
    EXPECT_EQ(Step(kStatusTraceReady), kStatusDone);
}

TEST_F(BoardChain, AveragingByTimeEndsOnTime) {
    TParametersMF r = Averaging(64, 60000);
    r.flTime = 1;
    r.TimeS = 10;
    ASSERT_EQ(Prepare(r), 0);
    Display();
    const uint32_t start = plat::TickMs();
    const std::vector<int32_t> seen = RunToEnd(kStatusStart, 100000);
    ASSERT_EQ(seen.back(), kStatusDone);
    // Young measurements end 700 round times early.
    const double limit = 10000.0 - RoundTime(*dev_.measParams) * 700.0;
    const uint32_t took = plat::TickMs() - start;
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + 100.0);
}

TEST_F(BoardChain, SilentBoardEndsWithItsErrorAndAFinalisedTrace) {
    ASSERT_EQ(Prepare(Averaging(64, 8)), 0);
    Display();
    RunToEnd(kStatusStart, 6);
    sim::board::AcquisitionFaults f;
    f.missingCycleEnd = 1000;
    board_->Acq().SetFaults(f);
    int32_t status = kStatusTraceReady;
    std::vector<int32_t> left, codes;
    for (int i = 0; i < 6 && status != kStatusDone; ++i) {
        codes.push_back(dev_.MeasStep(&trace_, &view_, &status));
        left.push_back(status);
    }
    EXPECT_EQ(left, (std::vector<int32_t>{kStatusAcquiring, kStatusCycleOver, kStatusTraceReady, kStatusDone}));
    EXPECT_EQ(codes, (std::vector<int32_t>{0, kErrCycleTimeout, kErrCycleTimeout, kErrCycleTimeout}));
    EXPECT_EQ(trace_.workRecord.AcqState, 0);
    EXPECT_FALSE(dev_.phaseTable);
    EXPECT_GT(trace_.dataPts->GetPointCount(), 0);
}

// The trace's level (dB) over a stretch of plain fibre: the slope of a straight line through it, and the
// largest jump between the means of the `w` points before and after any point of the stretch beyond what
// that line explains.
struct Backscatter {
    double slopeDbPerKm = 0;
    double stepDb = 0;
};
Backscatter Fit(const TSorData& t, double fromKm, double toKm, int w) {
    const auto point = [&](double km) { return static_cast<int>(t.fxdParams->TimeToPoint(t.LocationTime(km))); };
    const int a = point(fromKm), b = point(toKm);
    std::vector<double> x, y;
    for (int i = a; i < b; ++i) {
        x.push_back(t.LocationKm(t.fxdParams->PointToTime(i)));
        y.push_back(t.dataPts->GetPoint(i));
    }
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    Backscatter f;
    f.slopeDbPerKm = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double c = (sy - f.slopeDbPerKm * sx) / n;
    std::vector<double> r(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        r[i] = y[i] - (c + f.slopeDbPerKm * x[i]);
    for (size_t i = static_cast<size_t>(w); i + static_cast<size_t>(w) <= r.size(); ++i) {
        double before = 0, after = 0;
        for (size_t k = 0; k < static_cast<size_t>(w); ++k) {
            before += r[i - 1 - k];
            after += r[i + k];
        }
        f.stepDb = std::max(f.stepDb, std::fabs(after - before) / w);
    }
    return f;
}

// Cycles the board ran at a less sensitive gain range than the main one (G bit on or M bit off).
size_t CalibrationCycles(const std::vector<sim::board::CycleRecord>& cycles) {
    return static_cast<size_t>(std::count_if(cycles.begin(), cycles.end(), [](const sim::board::CycleRecord& c) {
        return !c.path.laserOff && (c.path.a || !c.path.m);
    }));
}

TEST_F(BoardChain, SaturatedFrontJoinsTheCalibrationWithoutAStep) {
    using sim::board::CycleRecord;
    struct Case {
        const char* name;
        sim::board::InstrumentProfile profile;
        int32_t vG, vP;
        bool (*calibration)(const CycleRecord&); // a cycle at the calibration's setting
    };
    const Case cases[] = {
        {"G range, 10 times less gain", sim::board::GainRangeProfile(108, false), 1, 0,
         [](const CycleRecord& c) { return !c.path.laserOff && c.path.a; }},
        {"laser's low power, 10 dB less light", sim::board::PowerStepProfile(108), 0, 1,
         [](const CycleRecord& c) { return !c.path.laserOff && c.path.lowPower; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto calibrations = [&](const std::vector<CycleRecord>& cycles) {
            return std::count_if(cycles.begin(), cycles.end(), c.calibration);
        };
        // The main range alone is clipped over the first kilometres.
        Reconnect(c.profile);
        ASSERT_EQ(Prepare(GainRanges(0, 0)), 0);
        Display();
        ASSERT_EQ(RunToEnd().back(), kStatusDone);
        EXPECT_EQ(calibrations(board_->Acq().Cycles()), 0);
        EXPECT_EQ(CalibrationCycles(board_->Acq().Cycles()), 0u);
        EXPECT_NEAR(Fit(trace_, 0.5, 2.5, 20).slopeDbPerKm, 0.0, 0.02);

        // With the calibration the whole backscatter keeps the fibre's slope, without a step where the main
        // range takes over (near 3 km), whether the calibration trace comes by the overload stream or by the
        // overload map (what the model file chooses for boards from version 108 on).
        for (int16_t cmdOver : {0, 1}) {
            SCOPED_TRACE(cmdOver ? "overload map" : "overload stream");
            Reconnect(c.profile);
            dev_.CmdOver = cmdOver;
            TParametersMF r = GainRanges(c.vG, 0);
            r.Flags.vP = c.vP;
            ASSERT_EQ(Prepare(r), 0);
            Display();
            ASSERT_EQ(RunToEnd().back(), kStatusDone);
            const std::vector<CycleRecord> cycles = board_->Acq().Cycles();
            ASSERT_GE(cycles.size(), 2u);
            EXPECT_TRUE(c.calibration(cycles[0])) << "the calibration comes first";
            EXPECT_EQ(calibrations(cycles), 1);
            EXPECT_EQ(CalibrationCycles(cycles), static_cast<size_t>(c.vG));
            EXPECT_EQ(board_->Acq().OverloadMaps().size(), cmdOver ? 1u : 0u);
            EXPECT_DOUBLE_EQ(dev_.gainRatio, 10.0);
            EXPECT_EQ(dev_.measParams->Flags.lowG, 0) << "the main range measures at full gain and power";
            EXPECT_EQ(dev_.measParams->Flags.lowPower, 0);
            const Backscatter near = Fit(trace_, 0.5, 2.5, 20), far = Fit(trace_, 4.0, 9.0, 20),
                              across = Fit(trace_, 0.5, 9.0, 20);
            EXPECT_NEAR(near.slopeDbPerKm, far.slopeDbPerKm, 0.02);
            EXPECT_NEAR(far.slopeDbPerKm, -0.2, 0.01);
            EXPECT_LT(across.stepDb, 0.1);
            EXPECT_EQ(trace_.workRecord.AcqState, 0);
            EXPECT_FALSE(dev_.highTrace) << "freed with the measurement";
        }
    }
}

TEST_F(BoardChain, GAndMRangesReadOneOrTwoCalibrationTraces) {
    struct Case {
        const char* name;
        double pulseNs;
        bool launch;    // the connector's -30 dB reflection at the start
        bool twoTraces; // the M-range record fills more than a tenth (1 / the G ratio) of its range
    };
    const Case cases[] = {
        {"1000 ns: the M range saturates, the G range is read as well", 1000, true, true},
        {"300 ns: the launch reflection fills the M range, the G range is read as well", 300, true, true},
        {"300 ns without a launch reflection and with a weak end: the M range alone, rescaled by the G ratio", 300, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::board::InstrumentProfile profile = sim::board::GainRangeProfile(108, true);
        if (!c.launch) {
            profile.acquisition.optics.launchReflectanceDb.reset();
            profile.acquisition.link = sim::fibre::LinkBuilder().Fibre(12.0).End(-60.0);
        }
        Reconnect(profile);
        TParametersMF r = GainRanges(1, 1);
        r.Pulse = r.PulseNs = c.pulseNs;
        ASSERT_EQ(Prepare(r), 0);
        Display();
        ASSERT_EQ(Step(kStatusStart), kStatusAcquiring);

        // The M range first (G bit and M bit off), then the G range on top of it; the main range last.
        std::vector<std::pair<bool, bool>> paths; // (a, m) of each cycle
        for (const sim::board::CycleRecord& k : board_->Acq().Cycles())
            paths.emplace_back(k.path.a, k.path.m);
        std::vector<std::pair<bool, bool>> expected = {{false, false}};
        if (c.twoTraces)
            expected.emplace_back(true, false);
        expected.emplace_back(false, true);
        EXPECT_EQ(paths, expected);
        ASSERT_TRUE(dev_.highTrace);
        EXPECT_EQ(static_cast<bool>(dev_.midTrace), c.twoTraces);
        EXPECT_DOUBLE_EQ(dev_.highTrace->Gain, c.twoTraces ? 1.0 : 10.0);
        EXPECT_DOUBLE_EQ(dev_.gainRatio, 10.0);
        ASSERT_TRUE(dev_.phaseTable);
        EXPECT_TRUE(dev_.phaseTable->Cells[1]);
        EXPECT_EQ(static_cast<bool>(dev_.phaseTable->Cells[2]), c.twoTraces);
        EXPECT_EQ(dev_.measParams->Flags.lowG, 0) << "the main range measures without the G stage";
        EXPECT_EQ(dev_.measParams->Flags.lowM, 0);

        ASSERT_EQ(RunToEnd(kStatusAcquiring).back(), kStatusDone);
        const Backscatter across = Fit(trace_, 0.5, 9.0, 20);
        EXPECT_NEAR(across.slopeDbPerKm, -0.2, 0.01);
        EXPECT_LT(across.stepDb, 0.1);
    }
}

TEST_F(BoardChain, GainRangeFaultsLeaveAFinishedMeasurement) {
    const std::string unitText = sim::board::GainRangeProfile(108, true).acquisition.unitText;
    const auto withKey = [&](const std::string& from, const std::string& to) {
        std::string t = unitText;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        std::string unitText;
        int32_t vG, vM;
        sim::board::AcquisitionFaults faults;
        int32_t error;      // the steps' code at the end
        size_t calibration; // cycles at a calibration range
        bool refused;       // logged as a ratio out of bounds
    };
    sim::board::AcquisitionFaults noEnd;
    noEnd.missingCycleEnd = 1;
    sim::board::AcquisitionFaults silent;
    silent.silentReads = -1;
    const Case cases[] = {
        {"calibration cycle never ends", unitText, 1, 0, noEnd, kErrCycleTimeout, 1, false},
        {"calibration samples not answered", unitText, 1, 0, silent, kErrSamples, 1, false},
        {"M ratio not a number", withKey("GR=10.000000", "GR=nan"), 0, 1, {}, kErrNone, 0, true},
        {"M ratio infinite, G ratio usable", withKey("GR=10.000000", "GR=inf"), 1, 1, {}, kErrNone, 0, true},
        {"G gain beyond any ratio", withKey("swG_5dB=5.000000", "swG_5dB=1e300"), 1, 0, {}, kErrNone, 0, true},
        {"M ratio 1: nothing to calibrate", withKey("GR=10.000000", "GR=1"), 0, 1, {}, kErrNone, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::board::InstrumentProfile p = sim::board::GainRangeProfile(108, true);
        p.acquisition.unitText = c.unitText;
        Reconnect(p);
        log_.lines.clear();
        ASSERT_EQ(Prepare(GainRanges(c.vG, c.vM)), 0);
        board_->Acq().SetFaults(c.faults);
        Display();
        int32_t status = kStatusStart, code = 0;
        for (int i = 0; i < 100 && status != kStatusDone; ++i)
            code = dev_.MeasStep(&trace_, &view_, &status);
        EXPECT_EQ(status, kStatusDone);
        EXPECT_EQ(code, c.error);
        EXPECT_EQ(CalibrationCycles(board_->Acq().Cycles()), c.calibration);
        const bool refused =
            std::find(log_.lines.begin(), log_.lines.end(), "O|RoundStart|gain ratio out of bounds") != log_.lines.end();
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(trace_.workRecord.AcqState, 0);
        EXPECT_FALSE(dev_.highTrace);
        EXPECT_FALSE(dev_.midTrace);
        if (c.error == kErrNone) {
            EXPECT_EQ(dev_.gainRatio, 1.0);
            EXPECT_GT(trace_.dataPts->GetPointCount(), 1000);
        }
    }
}

TEST_F(BoardChain, WholeMeasurementInOneCall) {
    ASSERT_EQ(Prepare(Averaging(64, 4)), 0);
    ASSERT_EQ(dev_.MeasFull(&trace_, 1, nullptr), 0);
    EXPECT_EQ(dev_.measMode, 2);
    EXPECT_EQ(dev_.measState, kStatusDone);
    const int32_t n = trace_.dataPts->GetPointCount();
    ASSERT_GT(n, 1000);
    // The default link: its connector 1 km out is the highest point between 0.5 and 1.5 km.
    int peak = 0;
    trace_.GetMaxInRange(static_cast<int>(trace_.LocationTime(0.5)), static_cast<int>(trace_.LocationTime(1.5)), peak);
    const double km = trace_.workRecord.PointSpacingKm;
    EXPECT_NEAR(trace_.LocationKm(peak), 1.0, 2 * km);
}

} // namespace
