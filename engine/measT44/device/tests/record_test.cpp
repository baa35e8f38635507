// Trace records and the quick acquisition against the simulated board: the read-out plan, one record
// read with its zero level, and the fibre-end estimate.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/module_test.h"
#include "engine/measT44/device/tests/rig.h"

#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "engine/measT44/acq/acqtrace.h"
#include "platform/core/clock.h"
#include "sim/fibre/link.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace measT44;

constexpr double kMetresPerNs = 0.299792458;

class RecordFixture : public rig::ModuleTest<> {
protected:
    void Connect(const rig::Options& o) {
        board_.reset();
        dev_ = std::make_unique<TAcqDevice2>();
        board_ = std::make_unique<rig::Board>(o);
        const auto record = board_->Record();
        ASSERT_EQ(dev_->InitDevice(record.get(), board_->Port()), 0);
    }
    // A connected board after one cycle of the record.
    void Acquired(const rig::Options& o, TParametersMF r = rig::Record20km()) {
        Connect(o);
        record_ = r;
        ASSERT_EQ(dev_->PlanAcquisition(&record_), 1);
        dev_->CRC_SetCkl(&record_);
        ASSERT_TRUE(dev_->WaitCykl(&record_));
        board_->TakeSent();
    }
    void Acquired() { Acquired(rig::Options::TenBit({rig::Transport::Device, 108})); }
    // The whole range at full resolution.
    TRangeView Whole(int32_t points, int32_t mode = kViewWhole) const {
        TRangeView v;
        v.WindowStart = v.RangeStart = 0;
        v.WindowEnd = v.RangeEnd = record_.LmaxNs;
        v.NoiseStart = record_.LmaxNs * 0.9;
        v.Points = points;
        v.Mode = mode;
        return v;
    }
    // The raster position of a round-trip time on the simulated board.
    int32_t PositionAt(double ns) const {
        int32_t p = 0;
        while (board_->Acq().PositionTimeNs(p) < ns)
            ++p;
        return p;
    }

    std::unique_ptr<TAcqDevice2> dev_ = std::make_unique<TAcqDevice2>();
    std::unique_ptr<rig::Board> board_;
    TParametersMF record_;
};

class BoardRecord : public RecordFixture {};

TEST_F(BoardRecord, PlanOfTheWindowAndItsCoarseRest) {
    Acquired();
    const int32_t N = dev_->sampleCount;
    TAcqTrace rec;
    dev_->PlanRecord(rec, Whole(0));
    // No points: nothing to read, and the window reaches the end of the buffer.
    EXPECT_EQ(rec.Window.Count, 0);
    EXPECT_TRUE(rec.Window.Data.empty());
    EXPECT_EQ(rec.Window.First + rec.Window.Step, N);
    EXPECT_EQ(rec.NoiseFirst + rec.NoiseLength, N - 1 + dev_->splitPoints);
    const int32_t span = rec.Window.Step;

    // An end time a few positions before the buffer's end is moved to it.
    TRangeView near = Whole(0);
    near.WindowEnd = near.RangeEnd =
        dev_->StartOffset() + (dev_->leadOffset + (N - 4.0) * dev_->pointSpacing) * dev_->SampleStep() + 1.0;
    dev_->PlanRecord(rec, near);
    EXPECT_EQ(rec.Window.First + rec.Window.Step, N);

    struct Case {
        int32_t points, mode, modeZ, step;
    };
    const Case cases[] = {
        {span, kViewWhole, 0, 1},          // a step of 1 stays 1
        {span, kViewZoom, 1, 2},           // except with interleaving in the zoom layout
        {(span - 1) / 2, kViewWhole, 0, 4}, // a step of 3 is rounded up to 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        dev_->flags.ModeZ = c.modeZ;
        dev_->PlanRecord(rec, Whole(c.points, c.mode));
        EXPECT_EQ(rec.Window.Step, c.step);
        EXPECT_EQ(rec.Window.Count, rec.Window.Data.size());
    }
    dev_->flags.ModeZ = 0;

    // A zoom window in the middle: the coarse parts share one step and the window starts on their grid.
    TRangeView zoom = Whole(200, kViewZoom);
    zoom.WindowStart = record_.LmaxNs * 0.4;
    zoom.WindowEnd = record_.LmaxNs * 0.5;
    dev_->PlanRecord(rec, zoom);
    const int32_t c = rec.Before.Step;
    EXPECT_EQ(rec.After.Step, c);
    EXPECT_EQ(c % 2, 0);
    EXPECT_GT(rec.Before.Count, 0);
    EXPECT_GT(rec.After.Count, 0);
    EXPECT_LT(rec.Window.Step, c);
    EXPECT_EQ(rec.Window.First, rec.Before.First + rec.Before.Count * c);
    EXPECT_GE(rec.After.First, rec.Window.First + rec.Window.Count * rec.Window.Step);
    EXPECT_LE(rec.After.First + rec.After.Count * c, N);
    EXPECT_GT(rec.After.First + rec.After.Count * c, N - c);
}

TEST_F(BoardRecord, WholeTraceFollowsTheSimulatedLink) {
    rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
    Acquired(o);
    TAcqTrace rec;
    dev_->PlanRecord(rec, Whole(dev_->sampleCount));
    ASSERT_EQ(rec.Window.Step, 1);
    ASSERT_TRUE(dev_->AcquireRecord(rec));
    EXPECT_GT(rec.ZeroLevel, 0u);
    EXPECT_GT(rec.Noise, 0u);
    EXPECT_EQ(rec.Ceiling, dev_->zeroRef.refScaled);
    EXPECT_EQ(rec.Accumulations, static_cast<uint32_t>(dev_->accumDone));

    const sim::fibre::FibreType fibre = o.acquisition->link.sections[0].fibre;
    const double n = fibre.groupIndex[1];
    auto km = [&](int32_t p) { return board_->Acq().PositionTimeNs(p) * kMetresPerNs / (2 * n) / 1000.0; };
    auto db = [&](int32_t p) {
        const double v = static_cast<double>(rec.GetSample(p)) - rec.ZeroLevel;
        return 5.0 * std::log10(std::max(v, 1.0));
    };
    // Attenuation: the least-squares slope from 4.5 to 9.5 km (behind the splice at 4 km).
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int m = 0;
    for (int32_t p = PositionAt(4500 * 2 * n / kMetresPerNs); km(p) < 9.5; ++p, ++m) {
        sx += km(p), sy += db(p), sxx += km(p) * km(p), sxy += km(p) * db(p);
    }
    const double slope = (m * sxy - sx * sy) / (m * sxx - sx * sx);
    EXPECT_NEAR(-slope, fibre.attenuationDbPerKm[1], 0.02);

    // The connector at 1 km: the largest sample near it.
    const int32_t at = PositionAt(1000 * 2 * n / kMetresPerNs);
    int32_t peak = at - 20;
    for (int32_t p = at - 20; p <= at + 20; ++p)
        if (rec.GetSample(p) > rec.GetSample(peak))
            peak = p;
    EXPECT_NEAR(peak, at, 1);
}

TEST_F(BoardRecord, NoPointsStillTakesTheZeroLevel) {
    Acquired();
    TAcqTrace rec;
    dev_->PlanRecord(rec, Whole(0));
    ASSERT_TRUE(dev_->AcquireRecord(rec));
    EXPECT_TRUE(board_->Acq().Reads().empty());
    EXPECT_EQ(board_->Acq().ZeroExchanges(), 1u);
    EXPECT_GT(rec.ZeroLevel, 0u);
    EXPECT_NEAR(dev_->fillRatio[0], 40.0 / 1023.0, 0.002); // the profile's dark level
}

TEST_F(BoardRecord, ChecksumFaultsAreRetriedAndCounted) {
    rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
    o.acquisitionFaults.sampleSum = {2, false};
    Acquired(o);
    dev_->flags.crcMode = 1;
    TAcqTrace rec;
    dev_->PlanRecord(rec, Whole(500));
    ASSERT_TRUE(dev_->AcquireRecord(rec));
    const size_t reads = board_->Acq().Reads().size();
    EXPECT_EQ(reads % 3, 0u); // every block asked three times
    EXPECT_EQ(dev_->flags.crcMode, 1 + static_cast<int32_t>(reads));

    sim::board::AcquisitionFaults varying;
    varying.sampleSum = {2, true};
    board_->Acq().SetFaults(varying);
    EXPECT_FALSE(dev_->AcquireRecord(rec));
    EXPECT_EQ(dev_->error, kErrSamples);
}

TEST_F(BoardRecord, LongAverageIsReadWithANegativeShift) {
    Acquired();
    // As if the board had summed 20000 shots: the full scale passes 24 bits by one.
    dev_->accumDone = 20000;
    TAcqTrace rec;
    dev_->PlanRecord(rec, Whole(400));
    ASSERT_TRUE(dev_->AcquireRecord(rec));
    EXPECT_EQ(dev_->zeroRef.shiftOut, -1);
    EXPECT_EQ(dev_->zeroRef.fullCeiling, 1023u * 20000 / 2);
    const auto reads = board_->Acq().Reads();
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back().shift, -1);
    const std::vector<uint64_t> memory = board_->Acq().Memory();
    const int32_t i = 10;
    EXPECT_EQ(rec.Window.Data[i], dev_->zeroRef.fullCeiling -
                                      (memory[static_cast<size_t>(rec.Window.First + i * rec.Window.Step)] >> 1));
}

class FibreEndEstimate : public RecordFixture {
protected:
    // The simulated instrument on a link, the measurement a 20 km record with "aGost".
    void Start(const sim::fibre::Link& link, double lmaxNs = 195869) {
        rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
        o.acquisition->link = link;
        Connect(o);
        TParametersMF r = rig::Record20km();
        r.LmaxNs = r.L2 = lmaxNs;
        r.Flags.aGost = 1;
        dev_->measParams = std::make_unique<TParametersMF>(r);
    }
    static double EndNs(const sim::fibre::Link& link) {
        return 2000.0 * link.LengthKm() * link.sections[0].fibre.groupIndex[1] / kMetresPerNs;
    }
};

TEST_F(FibreEndEstimate, FibreLongerThanTheRange) {
    const sim::fibre::Link links[] = {
        sim::fibre::LinkBuilder().Fibre(60).End(-14.0),
        sim::fibre::LinkBuilder().Fibre(10).End(-14.0), // saturating end with its ghost at twice the length
    };
    for (const sim::fibre::Link& link : links) {
        SCOPED_TRACE(link.LengthKm());
        Start(link);
        const int32_t ns = dev_->EstimateFibreEnd(0);
        EXPECT_EQ(dev_->error, 0);
        EXPECT_EQ(ns, dev_->fibreEndNs);
        EXPECT_GE(ns, EndNs(link));
        EXPECT_LE(ns, EndNs(link) * 1.2);
        EXPECT_EQ(dev_->unitDesc->currentLaser, 1);
    }
}

TEST_F(FibreEndEstimate, NoiseOnlyGivesASmallEnd) {
    Start(sim::fibre::LinkBuilder().Fibre(0.2).End(std::nullopt));
    const int32_t ns = dev_->EstimateFibreEnd(0);
    EXPECT_GT(ns, 0);
    EXPECT_LT(ns, 20000);
}

TEST_F(FibreEndEstimate, RangeAndModes) {
    const sim::fibre::Link link = sim::fibre::LinkBuilder().Fibre(60).End(-14.0);
    // The range covers the estimate's 800 us: nothing is shot.
    Start(link, 800000);
    EXPECT_EQ(dev_->EstimateFibreEnd(0), 0);
    EXPECT_TRUE(board_->Acq().Cycles().empty());
    Start(link, 190000);
    EXPECT_GT(dev_->EstimateFibreEnd(0), 0);
    // Without "aGost" no estimate is needed.
    Start(link);
    dev_->measParams->Flags.aGost = 0;
    EXPECT_EQ(dev_->EstimateFibreEnd(0), 0);
    EXPECT_TRUE(board_->Acq().Cycles().empty());
    // Mode 1 takes laser 0, mode 2 laser 1, and each leaves it current.
    for (int mode : {1, 2}) {
        Start(link);
        EXPECT_GT(dev_->EstimateFibreEnd(mode), 0);
        EXPECT_EQ(dev_->unitDesc->currentLaser, mode - 1);
    }
}

TEST_F(FibreEndEstimate, DeviceErrorLeavesNoEstimate) {
    Start(sim::fibre::LinkBuilder().Fibre(60).End(-14.0));
    sim::board::AcquisitionFaults f;
    f.sampleSum = {3, true};
    board_->Acq().SetFaults(f);
    EXPECT_EQ(dev_->EstimateFibreEnd(0), 0);
    EXPECT_EQ(dev_->fibreEndNs, 0);
    EXPECT_EQ(dev_->error, kErrSamples);
}

TEST_F(FibreEndEstimate, QuickAcquisitionEndsTheMeasurement) {
    Start(sim::fibre::LinkBuilder().Fibre(10).End(-14.0));
    dev_->EstimateFibreEnd(0);
    EXPECT_EQ(dev_->quickState, 1);
    const auto regs = board_->Dsp().Registers();
    ASSERT_GE(regs.size(), 2u);
    const auto end = std::find_if(regs.rbegin(), regs.rend(), [](const auto& r) { return r.word == 0x0E00; });
    ASSERT_NE(end, regs.rend());
    EXPECT_EQ(dev_->lastModeWord, regs.back().value);
}

} // namespace
