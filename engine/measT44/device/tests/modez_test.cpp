// The interleaved read-out over the simulated board: the second sampling phase as packed pairs in
// program and data memory, the phase merge, the spike check and the seam repair.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/rig.h"

#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace measT44;

class ModeZRead : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetFixedNow(1'800'000'000'000);
        SetModuleLog(&log_);
    }
    void TearDown() override {
        SetModuleLog(nullptr);
        plat::SetFixedNow(std::nullopt);
    }
    // A connected interleaving board after one cycle of the 20 km record.
    void Acquired(rig::Link link = {rig::Transport::Device, 108}) {
        dev_ = std::make_unique<TAcqDevice2>();
        board_.reset();
        board_ = std::make_unique<rig::Board>(rig::Options::TenBit(link));
        const auto record = board_->Record();
        ASSERT_EQ(dev_->InitDevice(record.get(), board_->Port()), 0);
        TParametersMF r = rig::Record20km();
        ASSERT_EQ(dev_->PlanAcquisition(&r), 1);
        dev_->CRC_SetCkl(&r);
        ASSERT_TRUE(dev_->WaitCykl(&r));
        dev_->flags.ModeZ = 1;
        // The zero reference the record read-out sets up.
        TZeroRef& z = dev_->zeroRef;
        z.fullCeiling = static_cast<uint32_t>(dev_->boardSettings->adcFullScale * dev_->accumDone);
        z.fullCeilingPlus = z.fullCeiling + static_cast<uint32_t>(dev_->accumDone);
        dev_->NormalizeZeroRef();
        ASSERT_GT(z.refScaled, 0u);
        if (TLaserOTDR* l = dev_->unitDesc ? dev_->unitDesc->CurrentLaser() : nullptr)
            l->Src = 0;
        board_->TakeSent();
    }
    // The second phase as the board keeps it: the acquisition memory's sums cut to 20 bits.
    int32_t PairShift() const {
        int32_t s = 0;
        while ((dev_->zeroRef.fullCeiling >> s) >= 0xFFF00)
            ++s;
        return s;
    }
    std::vector<uint32_t> PackedMemory() const {
        std::vector<uint32_t> raw;
        for (uint64_t m : board_->Acq().Memory())
            raw.push_back(static_cast<uint32_t>(std::min<uint64_t>(m >> PairShift(), 0xFFFFF)));
        return raw;
    }
    // The light-positive values of the same memory read without interleave.
    std::vector<uint32_t> Plain(int32_t first, int32_t count) {
        std::vector<uint32_t> p(static_cast<size_t>(count));
        EXPECT_TRUE(dev_->ReadSamples(first, 1, count, p.data(), nullptr, nullptr));
        return p;
    }

    rig::CapturingLog log_;
    std::unique_ptr<TAcqDevice2> dev_;
    std::unique_ptr<rig::Board> board_;
};

TEST_F(ModeZRead, NothingToReadAndEvenStep) {
    Acquired();
    uint32_t one = 7;
    EXPECT_EQ(dev_->ModeZ(10, 1, 0, &one, nullptr, nullptr), 1);
    EXPECT_TRUE(board_->TakeSent().empty());
    EXPECT_EQ(one, 7u);

    // An even step is one read with halved start and step.
    std::vector<uint32_t> z(40), p(40);
    ASSERT_EQ(dev_->ModeZ(200, 4, 40, z.data(), nullptr, nullptr), 1);
    const std::vector<uint8_t> interleaved = board_->TakeSent();
    ASSERT_TRUE(dev_->ReadSamples(100, 2, 40, p.data(), nullptr, nullptr));
    EXPECT_EQ(interleaved, board_->TakeSent());
    EXPECT_EQ(z, p);

    // An odd step reads the even places from start / 2 and the odd ones from step / 2 on.
    std::vector<uint32_t> s(9);
    ASSERT_EQ(dev_->ModeZ(100, 3, 9, s.data(), nullptr, nullptr), 1);
    std::vector<uint32_t> a(5), b(4);
    ASSERT_TRUE(dev_->ReadSamples(50, 3, 5, a.data(), nullptr, nullptr));
    ASSERT_TRUE(dev_->ReadSamples(51, 3, 4, b.data(), nullptr, nullptr));
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(s[i], i % 2 ? b[i / 2] : a[i / 2]) << i;
}

TEST_F(ModeZRead, MainRangeMatchesThePlainReadWithinTheNoise) {
    Acquired();
    dev_->overlayLevel = 3;
    board_->Dsp().PlacePairs(0, PackedMemory());
    const int32_t start = 400, count = 3000;
    std::vector<uint32_t> out(count);
    uint32_t level = 0;
    ASSERT_EQ(dev_->ModeZ(start, 1, count, out.data(), &level, nullptr), 1);
    EXPECT_EQ(dev_->error, 0);
    EXPECT_EQ(level, dev_->zeroRef.refScaled);
    const std::vector<uint32_t> plain = Plain(0, start / 2 + count);
    const int64_t quantum = int64_t{1} << (PairShift() + dev_->zeroRef.scaleShift);
    for (int32_t k = 1; k < count; ++k) {
        const int32_t j = start / 2 + k / 2;
        const int64_t neighbour = std::llabs(int64_t{plain[j]} - plain[j - 1]);
        ASSERT_LE(std::llabs(int64_t{out[k]} - plain[j]), neighbour / 2 + 2 * quantum + 2) << k;
    }
    // Both memories were read, and the pairs in program memory from their base on.
    bool programPairs = false;
    for (const auto& r : board_->Dsp().BlockRequests())
        programPairs |= r.program && r.address >= sim::board::DspBoard::kPairProgramBase;
    EXPECT_TRUE(programPairs);
}

TEST_F(ModeZRead, OddAndTinyCountsStayInside) {
    Acquired();
    board_->Dsp().PlacePairs(0, PackedMemory());
    for (int32_t start : {0, 1, 3, 101})
        for (int32_t step : {1, 3})
            for (int32_t count : {1, 2, 3, 5, 8, 61}) {
                SCOPED_TRACE(std::to_string(start) + "/" + std::to_string(step) + "/" + std::to_string(count));
                std::vector<uint32_t> out(static_cast<size_t>(count)); // the sanitizers see any write past it
                EXPECT_EQ(dev_->ModeZ(start, step, count, out.data(), nullptr, nullptr), 1);
                EXPECT_EQ(dev_->error, 0);
            }
}

TEST_F(ModeZRead, SpikesResetOnlyTheOldestBoards) {
    for (uint8_t version : {101, 105, 108}) {
        SCOPED_TRACE(int(version));
        Acquired({rig::Transport::Device, version});
        log_.lines.clear();
        std::vector<uint32_t> raw = PackedMemory();
        // Every fifth sample of the second phase far brighter than its neighbours.
        const uint32_t jump = (dev_->zeroRef.fullCeiling >> PairShift()) / 4;
        for (size_t i = 0; i < raw.size(); i += 5)
            raw[i] = raw[i] > jump ? raw[i] - jump : 0;
        board_->Dsp().PlacePairs(0, raw);
        const size_t resets = board_->Dsp().SoftResets();
        std::vector<uint32_t> out(400);
        EXPECT_EQ(dev_->ModeZ(0, 1, 400, out.data(), nullptr, nullptr), 1);
        EXPECT_EQ(dev_->error, 0);
        const bool oldest = version == 101;
        EXPECT_EQ(board_->Dsp().SoftResets() - resets, oldest ? 2u : 0u);
        const bool logged = std::any_of(log_.lines.begin(), log_.lines.end(),
                                        [](const std::string& l) { return l.find("|ModeZ err|") != std::string::npos; });
        EXPECT_EQ(logged, oldest);
    }
}

// A board table of two rows with its second seam at 5000 and plain noise around a level.
struct SeamCase {
    const char* name;
    int32_t count;
    uint16_t rows;
    bool repaired;
};

TEST_F(ModeZRead, SeamStepRepair) {
    const SeamCase cases[] = {
        {"step removed", 8000, 2, true},
        {"window reaches the end", 5600, 2, false},
        {"one row only", 8000, 1, false},
    };
    for (const SeamCase& c : cases) {
        SCOPED_TRACE(c.name);
        TAcqDevice2 dev;
        dev.segmentTable[1] = c.rows;
        dev.segmentTable[2 + 4] = 2000;     // B
        dev.segmentTable[2 + 6 + 4] = 3000; // L2
        std::mt19937 gen(7);
        std::uniform_int_distribution<int> noise(-20, 20);
        std::vector<uint32_t> out(static_cast<size_t>(c.count));
        for (int32_t i = 0; i < c.count; ++i)
            out[i] = static_cast<uint32_t>(100000 + noise(gen) + (i < 5000 ? 300 : 0));
        const std::vector<uint32_t> before = out;
        dev.FixSeamStep(out.data(), 0, c.count, 1);
        double mean = 0;
        for (int32_t i = 0; i < 4900; ++i)
            mean += out[i];
        mean /= 4900;
        if (c.repaired) {
            EXPECT_NEAR(mean, 100000, 6);
        } else {
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + 1990, out.begin()));
        }
    }
}

} // namespace
