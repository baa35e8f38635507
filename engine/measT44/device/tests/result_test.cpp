// The SOR result of a measurement on the simulated board: the header the device gathers, and an
// acquired record assembled into the trace.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/module_test.h"
#include "engine/measT44/device/tests/rig.h"

#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "common/trace/sordata.h"
#include "engine/measT44/acq/acqtrace.h"
#include "platform/core/clock.h"
#include "sim/fibre/link.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace measT44;

class BoardResult : public rig::ModuleTest<> {
protected:
    // Runs one whole measurement cycle before each test: connect, plan, CRC_SetCkl, then WaitCykl,
    // so the board already holds samples when a test body starts. A failed ASSERT here makes gtest
    // skip the body.
    void SetUp() override {
        ModuleTest::SetUp();
        board_ = std::make_unique<rig::Board>(rig::Options::TenBit({rig::Transport::Device, 108}));
        const auto record = board_->Record();
        ASSERT_EQ(dev_.InitDevice(record.get(), board_->Port()), 0);
        dev_.measParams = std::make_unique<TParametersMF>(rig::Record20km());
        ASSERT_EQ(dev_.PlanAcquisition(dev_.measParams.get()), 1);
        dev_.CRC_SetCkl(dev_.measParams.get());
        ASSERT_TRUE(dev_.WaitCykl(dev_.measParams.get()));
    }

    // Declared before the device, so it is destroyed after it and the port stays valid while the
    // device goes.
    std::unique_ptr<rig::Board> board_;
    TAcqDevice2 dev_;
    TSorData trace_;
};

TEST_F(BoardResult, HeaderNamesTheBoardAndTheLaser) {
    dev_.BuildResult(dev_.measParams.get(), &trace_);
    EXPECT_FALSE(trace_.modified);
    EXPECT_STREQ(trace_.supParams->MFID.c_str(), "QB-620");
    EXPECT_STREQ(trace_.supParams->SN.c_str(), "SIM0001");
    const std::string ot = trace_.supParams->OT.c_str();
    // The subtraction needs a text of at least five characters; a shorter one would wrap the
    // position and substr would throw.
    EXPECT_EQ(ot.substr(ot.size() - 5), "[620]");
    EXPECT_EQ(trace_.genParams->NW, 1550);
    EXPECT_EQ(trace_.genParams->FT, 652);
}

TEST_F(BoardResult, AcquiredRecordBecomesTheTrace) {
    dev_.BuildResult(dev_.measParams.get(), &trace_);
    TAcqTrace rec;
    TRangeView view;
    view.WindowEnd = view.RangeEnd = dev_.measParams->LmaxNs;
    view.NoiseStart = dev_.measParams->LmaxNs * 0.9;
    // One point per raster position, so a position can serve directly as an index into the trace
    // below.
    view.Points = dev_.sampleCount;
    view.Mode = kViewWhole;
    dev_.PlanRecord(rec, view);
    ASSERT_TRUE(dev_.AcquireRecord(rec));
    dev_.BuildTrace(&rec, &trace_);
    ASSERT_EQ(trace_.dataPts->GetPointCount(), rec.SampleCount());

    // The backscatter falls by the fibre's attenuation and the 0.30 dB splice between 2 and 8 km.
    const double n = sim::fibre::StandardSingleMode().groupIndex[1];
    // First raster position at or after the round trip to a distance. With an index of 1.468, 2 km
    // is 2 * 2000 * 1.468 / 0.299792458, about 19587 ns.
    auto at = [&](double km) {
        int32_t p = 0;
        while (board_->Acq().PositionTimeNs(p) < km * 2000.0 * n / 0.299792458)
            ++p;
        return p;
    };
    double near = 0, far = 0;
    // Averages 20 points around each place, from -10 to +9, so that noise on a single point does
    // not decide the result.
    for (int k = -10; k < 10; ++k) {
        near += trace_.dataPts->GetPointF(at(2.0) + k) / 20.0;
        far += trace_.dataPts->GetPointF(at(8.0) + k) / 20.0;
    }
    EXPECT_NEAR(near - far, 6.0 * sim::fibre::StandardSingleMode().attenuationDbPerKm[1] + 0.30, 0.15);
}

} // namespace
