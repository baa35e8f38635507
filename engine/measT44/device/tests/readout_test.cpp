// Sample read-out from the simulated board's acquisition memory, and the end of a measurement.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/module_test.h"
#include "engine/measT44/device/tests/rig.h"

#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "engine/measT44/acq/acqtrace.h"
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace measT44;
using Bytes = std::vector<uint8_t>;

class BoardReadout : public rig::ModuleTest<> {
protected:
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

TEST_F(BoardReadout, RowsFollowTheOverlaySelection) {
    for (int version : {101, 108}) {
        SCOPED_TRACE(version);
        dev_ = std::make_unique<TAcqDevice2>();
        rig::Options o = rig::Options::TenBit({rig::Transport::Device, static_cast<uint8_t>(version)});
        o.dsp.descriptionText = "MFID=QB-620\r\nDly=232\r\nTS=1\r\nOVL=3\r\n$";
        board_.reset();
        board_ = std::make_unique<rig::Board>(o);
        const auto record = board_->Record();
        ASSERT_EQ(dev_->InitDevice(record.get(), board_->Port()), 0);
        // 160 km: more positions than one bank holds.
        TParametersMF r = rig::Record20km();
        r.LmaxNs = r.L2 = 1.6e6;
        ASSERT_EQ(dev_->PlanAcquisition(&r), 1);
        dev_->CRC_SetCkl(&r);
        ASSERT_TRUE(dev_->WaitCykl(&r));
        const int rows = dev_->segmentTable[1];
        ASSERT_GE(rows, 2);
        // Each row in turn, its last point repeated over the seam to the next one.
        const std::vector<uint64_t> memory = board_->Acq().Memory();
        std::vector<uint64_t> expected;
        size_t at = 0;
        for (int k = 0; k < rows; ++k) {
            const int32_t length = dev_->segmentTable[2 + 6 * k + 4];
            expected.insert(expected.end(), memory.begin() + static_cast<std::ptrdiff_t>(at),
                            memory.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += static_cast<size_t>(length);
            if (k + 1 < rows)
                expected.insert(expected.end(), static_cast<size_t>(dev_->SegmentPoints(k, 1)), expected.back());
        }
        ASSERT_EQ(at, memory.size());
        const int32_t n = static_cast<int32_t>(expected.size());
        std::vector<uint32_t> out(static_cast<size_t>(n));
        ASSERT_EQ(dev_->ld_block(0, 1, n, 0, out.data(), 0), 1);
        EXPECT_EQ(dev_->error, 0);
        for (int32_t i = 0; i < n; ++i)
            ASSERT_EQ(out[static_cast<size_t>(i)], expected[static_cast<size_t>(i)]) << i;
        EXPECT_FALSE(board_->Dsp().Overlays().empty());
    }
}

// The converted value of a raw sum under a zero reference.
uint32_t Converted(uint64_t v, const TZeroRef& z) {
    uint64_t x = v >= z.fullCeilingPlus ? v - z.fullCeilingPlus : v;
    return x <= z.fullCeiling ? static_cast<uint32_t>((z.fullCeiling - x) << z.scaleShift) : 0u;
}

TEST_F(BoardReadout, OverloadStreamRunsBecomeTheMaximum) {
    Acquired();
    // The board answers 10, an overloaded run of three, 20, and the sum of all five values.
    board_->Dsp().SetCommand('v', [this](sim::board::BoardSim& b, std::span<const uint8_t> in) -> size_t {
        if (in.size() < 12)
            return 0;
        board_->Dsp().Answer(b, {10, 0, 0xFF, 0xFF, 3, 0, 20, 0, static_cast<uint8_t>(10 + 0xFFFF + 3 + 20), 0});
        return 12;
    });
    std::vector<uint32_t> out(5, 7);
    EXPECT_GT(dev_->TAcqDevice::ld_over(0, 1, 5, 0, out.data(), 300, 1000), 0);
    EXPECT_EQ(dev_->error, 0);
    EXPECT_EQ(out, (std::vector<uint32_t>{10, 1000, 1000, 1000, 20}));
    const Bytes sent = board_->TakeSent();
    ASSERT_EQ(sent.size(), 12u);
    EXPECT_EQ(sent[0], 'v');
    EXPECT_EQ(sent[8] << 8 | sent[9], 0x4005);
    EXPECT_EQ(sent[10] << 8 | sent[11], 300);
}

// A sum lies under the floor when its shifted code plus the threshold carries past 16 bits: the code
// falls as the light rises, so these are the points with too little light to be wanted.
// The map's test runs with one bit of shift more and half the threshold, so it carries past 15 bits.
bool UnderFloor(uint64_t sum, int shift, uint64_t threshold, uint64_t carry = 0x10000) {
    return (sum >> shift) + threshold >= carry;
}

TEST_F(BoardReadout, OverloadReadByStreamAndByMap) {
    for (int cmdOver : {0, 1}) {
        SCOPED_TRACE(cmdOver ? "map" : "stream");
        dev_ = std::make_unique<TAcqDevice2>();
        Acquired();
        dev_->CmdOver = static_cast<int16_t>(cmdOver);
        const std::vector<uint64_t> memory = board_->Acq().Memory();
        const int32_t n = static_cast<int32_t>(memory.size());
        // The floor lies at the light a quarter into the trace: the strong start is wanted, the rest not.
        const int32_t threshold = 0x10000 - static_cast<int32_t>(memory[static_cast<size_t>(n / 4)] >> 2);
        const uint32_t maximum = 65536;
        std::vector<uint32_t> out(static_cast<size_t>(n));
        EXPECT_GT(dev_->ld_over(0, 1, n, -2, out.data(), threshold, maximum), 0);
        EXPECT_EQ(dev_->error, 0);
        int32_t under = 0, skipped = 0;
        for (int32_t i = 0; i < n; ++i) {
            const uint64_t m = memory[static_cast<size_t>(i)];
            const uint32_t v = out[static_cast<size_t>(i)];
            const bool below = UnderFloor(m, 2, static_cast<uint64_t>(threshold));
            under += below;
            if (cmdOver == 0) {
                // The stream sends every wanted point, at the request's shift; the others read as the maximum.
                ASSERT_EQ(v, below ? maximum : static_cast<uint32_t>((m >> 2) << 2)) << i;
            } else if (!UnderFloor(m, 3, static_cast<uint64_t>(threshold / 2), 0x8000)) {
                // The map's regions hold every point above its floor (its test runs at half the resolution).
                ASSERT_EQ(v, m) << i;
            } else {
                ASSERT_TRUE(v == maximum || v == m) << i;
                skipped += v == maximum;
            }
        }
        EXPECT_GT(under, n / 8);
        EXPECT_LT(under, n - n / 8);
        if (cmdOver) {
            EXPECT_GT(skipped, n / 2) << "the dark rest of the trace is not read";
        }
        EXPECT_EQ(board_->Acq().OverloadMaps().size(), cmdOver ? 1u : 0u);
    }
}

TEST_F(BoardReadout, ArrayReadConvertsAndChecks) {
    struct Case {
        const char* name;
        sim::board::SumFault fault;
        int32_t error;
    };
    const Case cases[] = {{"good", {}, 0}, {"varying sum", {3, true}, kErrSamples}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev_ = std::make_unique<TAcqDevice2>();
        rig::Options o = rig::Options::TenBit({rig::Transport::Device, 108});
        Acquired(o);
        dev_->zeroRef.fullCeiling = 64 * 1023;
        dev_->zeroRef.fullCeilingPlus = 64 * 1024;
        dev_->arrayOutShift = 2;
        sim::board::AcquisitionFaults f;
        f.arraySum = c.fault;
        board_->Acq().SetFaults(f);
        std::vector<uint32_t> out(40);
        const int32_t r = dev_->ld_array2(20, 40, out.data());
        EXPECT_EQ(dev_->error, c.error);
        EXPECT_EQ(r != 0, c.error == 0);
        EXPECT_EQ(board_->Acq().Arrays(), c.error ? 3u : 1u);
        if (c.error)
            continue;
        const std::vector<uint64_t> memory = board_->Acq().Memory();
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(out[static_cast<size_t>(i)], Converted(memory[static_cast<size_t>(20 + i)], dev_->zeroRef) << 2);
    }
}

TEST_F(BoardReadout, SamplesAreConvertedToLight) {
    Acquired();
    // A ceiling below some sums: those convert to 0, sums past the offset lose it first.
    TZeroRef& z = dev_->zeroRef;
    z.fullCeiling = 30900;
    z.fullCeilingPlus = 30964;
    z.scaleShift = 3;
    z.refScaled = 30900 << 3;
    const std::vector<uint64_t> memory = board_->Acq().Memory();
    TAcqTrace trace;
    trace.Before.First = -3;
    trace.Before.Step = 1;
    trace.Before.Allocate(10);
    trace.Window.First = 100;
    trace.Window.Step = 2;
    trace.Window.Allocate(500);
    // The noise behind the fibre's end.
    trace.After.First = static_cast<int32_t>(memory.size()) - 60;
    trace.After.Step = 1;
    trace.After.Allocate(50);
    ASSERT_TRUE(dev_->ReadTrace(&trace));
    EXPECT_EQ(trace.Ceiling, z.refScaled);
    EXPECT_EQ(trace.Floor, 0u); // main range
    int zeros = 0, reduced = 0, plain = 0;
    for (const TAcqSegment* s : {&trace.Before, &trace.Window, &trace.After})
        for (int32_t i = 0; i < s->Count; ++i) {
            // Positions before the memory take the values that follow them: value i is value 3 + i.
            const int32_t at = s->First + i * s->Step < 0 ? i * s->Step : s->First + i * s->Step;
            const uint64_t m = memory[static_cast<size_t>(at)];
            ASSERT_EQ(s->Data[static_cast<size_t>(i)], Converted(m, z)) << i;
            zeros += Converted(m, z) == 0;
            reduced += m >= z.fullCeilingPlus && Converted(m, z) != 0;
            plain += m < z.fullCeilingPlus;
        }
    EXPECT_GT(zeros, 0);
    EXPECT_GT(reduced, 0);
    EXPECT_GT(plain, 0);
    // The three positions before the memory repeat the first ones read.
    EXPECT_EQ(trace.Before.Data[0], trace.Before.Data[3]);
    EXPECT_EQ(trace.Before.Data[2], trace.Before.Data[5]);
}

TEST_F(BoardReadout, SensitiveRangeReadsThroughTheOverloadPathWithItsFloor) {
    for (int cmdOver : {0, 1}) {
        SCOPED_TRACE(cmdOver ? "map" : "stream");
        dev_ = std::make_unique<TAcqDevice2>();
        Acquired();
        dev_->CmdOver = static_cast<int16_t>(cmdOver);
        dev_->rangeIndex = 1;
        dev_->gainRatio = 10.0;
        dev_->fillRatio[1] = 0.05;
        TZeroRef& z = dev_->zeroRef;
        z.fullCeiling = 64 * 1023;
        z.fullCeilingPlus = z.fullCeiling + 64;
        z.refScaled = z.fullCeiling;
        const std::vector<uint64_t> memory = board_->Acq().Memory();
        std::vector<uint32_t> out(300);
        uint32_t ceiling = 0, floor = 0;
        ASSERT_TRUE(dev_->ReadSamples(10, 1, 300, out.data(), &ceiling, &floor));
        EXPECT_DOUBLE_EQ(dev_->overloadLimit, 14.0);
        EXPECT_EQ(floor, static_cast<uint32_t>(z.fullCeilingPlus * (0.05 + 0.95 / 14.0)));
        EXPECT_EQ(ceiling, z.refScaled);
        // Sums under the floor read as the maximum, that is no light; the map reads every sum above it.
        const uint64_t threshold = floor - z.fullCeilingPlus + 65536;
        int32_t overloaded = 0;
        for (int i = 0; i < 300; ++i) {
            const uint64_t m = memory[static_cast<size_t>(10 + i)];
            const uint32_t v = out[static_cast<size_t>(i)];
            const bool below = UnderFloor(m, 0, threshold);
            if (cmdOver ? !UnderFloor(m, 1, threshold / 2, 0x8000) : !below) {
                ASSERT_EQ(v, Converted(m, z)) << i;
            } else {
                ASSERT_TRUE(v == 0 || (cmdOver && v == Converted(m, z))) << i;
                overloaded += below;
            }
        }
        EXPECT_GT(overloaded, 0);
        const auto reads = board_->Acq().Reads();
        ASSERT_FALSE(reads.empty());
        EXPECT_EQ(reads.back().countWord >> 14, cmdOver ? 0 : 1);
    }
}

TEST(BoardLaserPower, LowPowerSwitchTakesTheStepOff) {
    TUnitOTDR unit("SM/1310/1550", 1310, 1550);
    unit.currentLaser = 1;
    unit.lasers[1].Ph_mW = 20.0;
    unit.lasers[1].swP = 10.0;
    unit.lowPower = 1;
    EXPECT_DOUBLE_EQ(TAcqDevice::LaserPower(&unit), 20.0);
    unit.lowPower = 0;
    EXPECT_DOUBLE_EQ(TAcqDevice::LaserPower(&unit), 2.0);
    unit.currentLaser = 5;
    EXPECT_DOUBLE_EQ(TAcqDevice::LaserPower(&unit), 0.0);
}

} // namespace
