// Sample read-out from the simulated board's acquisition memory, and the end of a measurement.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/rig.h"

#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace measT44;
using Bytes = std::vector<uint8_t>;

class BoardReadout : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetFixedNow(1'800'000'000'000);
        SetModuleLog(&log_);
    }
    void TearDown() override {
        SetModuleLog(nullptr);
        plat::SetFixedNow(std::nullopt);
    }
    // A connected board after one cycle of the 20 km record.
    void Acquired(rig::Options o) {
        board_.reset();
        board_ = std::make_unique<rig::Board>(o);
        const auto record = board_->Record();
        ASSERT_EQ(dev_->InitDevice(record.get(), board_->Port()), 0);
        TParametersMF r = rig::Record20km();
        ASSERT_EQ(dev_->PlanAcquisition(&r), 1);
        dev_->CRC_SetCkl(&r);
        ASSERT_TRUE(dev_->WaitCykl(&r));
        board_->TakeSent();
    }
    void Acquired(rig::Link link = {rig::Transport::Device, 108}) { Acquired(rig::Options::TenBit(link)); }

    rig::CapturingLog log_;
    std::unique_ptr<TAcqDevice2> dev_ = std::make_unique<TAcqDevice2>();
    std::unique_ptr<rig::Board> board_;
};

TEST_F(BoardReadout, ReadsTheMemoryBackAtEveryLevel) {
    for (const rig::Link& link : rig::AllLinks()) {
        SCOPED_TRACE(rig::Name(link));
        dev_ = std::make_unique<TAcqDevice2>();
        Acquired(link);
        const std::vector<uint64_t> memory = board_->Acq().Memory();
        const int32_t n = static_cast<int32_t>(memory.size());
        std::vector<uint32_t> out(static_cast<size_t>(n));
        EXPECT_EQ(dev_->ld_block(0, 1, n, 0, out.data(), 0), 1);
        EXPECT_EQ(dev_->error, 0);
        for (int32_t i = 0; i < n; ++i)
            ASSERT_EQ(out[static_cast<size_t>(i)], memory[static_cast<size_t>(i)]) << i;
        // A first sample before the memory repeats the first point read.
        std::vector<uint32_t> early(10);
        EXPECT_EQ(dev_->ld_block(-2, 1, 10, 0, early.data(), 0), 1);
        EXPECT_EQ(early[0], memory[0]);
        EXPECT_EQ(early[1], memory[0]);
        EXPECT_EQ(early[2], memory[0]);
        EXPECT_EQ(early[3], memory[1]);
    }
}

TEST_F(BoardReadout, NothingToReadSendsNothing) {
    Acquired();
    uint32_t out = 7;
    EXPECT_EQ(dev_->TAcqDevice::ld_block(0, 1, 0, 0, &out, 0), 1);
    EXPECT_TRUE(board_->TakeSent().empty());
    EXPECT_EQ(out, 7u);
}

TEST_F(BoardReadout, SummingRequestAndHeadroom) {
    Acquired();
    dev_->flags.sseMode = 1;
    std::vector<uint32_t> out(16);
    const int32_t r = dev_->TAcqDevice::ld_block(0, 4, 16, 8, out.data(), 0);
    EXPECT_GT(r, 0);
    const Bytes sent = board_->TakeSent();
    ASSERT_GE(sent.size(), 10u);
    EXPECT_EQ(sent[0], 'v');
    EXPECT_EQ(sent[1], 6); // shift 8 less the headroom 2 of a step of 4
    EXPECT_EQ(sent[6] << 8 | sent[7], 4);
    EXPECT_EQ(sent[8] << 8 | sent[9], 0xC000 + 16);
    // The board sums four positions and shifts by nothing for a positive shift; the module takes
    // four times the value over the step.
    const std::vector<uint64_t> memory = board_->Acq().Memory();
    for (int i = 0; i < 16; ++i) {
        uint64_t s = 0;
        for (int j = 0; j < 4; ++j)
            s += memory[static_cast<size_t>(4 * i + j)];
        EXPECT_EQ(out[static_cast<size_t>(i)], static_cast<uint32_t>((s & 0xFFFFFF) * 4 / 4)) << i;
    }
}

TEST_F(BoardReadout, ChecksumFaults) {
    struct Case {
        const char* name;
        sim::board::SumFault fault;
        int32_t error;
        bool kept;
    };
    const Case cases[] = {
        {"constant difference", {5, false}, 0, true},
        {"varying difference", {5, true}, kErrSamples, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev_ = std::make_unique<TAcqDevice2>();
        rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
        o.acquisitionFaults.sampleSum = c.fault;
        Acquired(o);
        dev_->flags.crcMode = 1;
        std::vector<uint32_t> out(32);
        const int32_t r = dev_->TAcqDevice::ld_block(0, 1, 32, 0, out.data(), 0);
        EXPECT_EQ(dev_->error, c.error);
        EXPECT_EQ(r != 0, c.kept);
        EXPECT_EQ(dev_->flags.crcMode, 4); // three mismatches counted
        const std::vector<uint64_t> memory = board_->Acq().Memory();
        EXPECT_EQ(out[5], memory[5]);
    }
}

TEST_F(BoardReadout, ShortAnswerIsRetried) {
    rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
    o.acquisitionFaults.shortReads = 1;
    Acquired(o);
    dev_->flags.crcMode = 1;
    std::vector<uint32_t> out(32);
    EXPECT_GT(dev_->TAcqDevice::ld_block(0, 1, 32, 0, out.data(), 0), 0);
    EXPECT_EQ(dev_->error, 0);
    EXPECT_EQ(board_->Acq().Reads().size(), 2u);
    EXPECT_EQ(out[31], board_->Acq().Memory()[31]);
}

TEST_F(BoardReadout, EndMeasurementWritesTheEndWordAndTheModeWordAgain) {
    Acquired();
    const size_t before = board_->Dsp().Registers().size();
    EXPECT_EQ(dev_->EndMeasurement(), 0);
    const auto regs = board_->Dsp().Registers();
    ASSERT_GT(regs.size(), before + 1);
    EXPECT_EQ(regs[before].word, 0x0E00);
    EXPECT_EQ(regs[before + 1].group, "mode");
    EXPECT_EQ(dev_->zeroPending, 0); // a ten-bit board at 20 degrees or below keeps it clear
}

} // namespace
