// The interleaved read-out over the simulated board: the second sampling phase as packed pairs in
// program and data memory, the phase merge, the spike check and the seam repair.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/module_test.h"
#include "engine/measT44/device/tests/rig.h"

#include "common/base/tests/temp_dir.h"
#include "common/instrument/meas_params.h"
#include "common/sor/sordatapts.h"
#include "common/trace/sordata.h"
#include "common/instrument/unit.h"
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>
#include <string>
#include <vector>

namespace {

using namespace measT44;

class ModeZRead : public rig::ModuleTest<> {
protected:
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

// A board that interleaves by itself: the second phase and the seam come from its cycles over the fibre.
class InterleavedBoard : public ::testing::Test {
protected:
    struct Acquired {
        std::unique_ptr<rig::Board> board;
        std::unique_ptr<TAcqDevice2> dev;
    };
    void SetUp() override { plat::SetFixedNow(1'800'000'000'000); }
    void TearDown() override { plat::SetFixedNow(std::nullopt); }

    // 25 km in 16 phases, Takt 2: in interleave mode two memory rows with their seam near 5 km.
    static TParametersMF Record25km(int16_t modeZ) {
        TParametersMF r = rig::Record20km();
        r.Model = 650;
        r.LmaxNs = 244837;
        r.L2 = r.LmaxNs;
        r.Serial = 16;
        r.Takt = 2;
        r.Flags.ModeZ = modeZ;
        return r;
    }
    // Plans, runs two cycles and sets the zero reference as the record read-out does.
    static void Acquire(Acquired& a, const rig::Options& o, int16_t modeZ) {
        a.board = std::make_unique<rig::Board>(o);
        a.dev = std::make_unique<TAcqDevice2>();
        const auto info = a.board->Record();
        ASSERT_EQ(a.dev->InitDevice(info.get(), a.board->Port()), 0);
        TParametersMF r = Record25km(modeZ);
        ASSERT_EQ(a.dev->PlanAcquisition(&r), 1);
        for (int k = 0; k < 2; ++k) {
            a.dev->CRC_SetCkl(&r);
            ASSERT_TRUE(a.dev->WaitCykl(&r));
        }
        TAcqDevice2& d = *a.dev;
        d.zeroRef.fullCeiling = static_cast<uint32_t>(d.boardSettings->adcFullScale * d.accumDone * r.Sum);
        d.zeroRef.fullCeilingPlus = d.zeroRef.fullCeiling + static_cast<uint32_t>(d.accumDone * r.Sum);
        d.NormalizeZeroRef();
        if (TLaserOTDR* l = d.unitDesc ? d.unitDesc->CurrentLaser() : nullptr)
            l->Src = 0;
    }
    static std::vector<uint32_t> Read(TAcqDevice2& d, int32_t count) {
        std::vector<uint32_t> out(static_cast<size_t>(count));
        uint32_t level = 0;
        EXPECT_EQ(d.ModeZ(0, 1, count, out.data(), &level, nullptr), 1);
        EXPECT_EQ(d.error, 0);
        return out;
    }
};

TEST_F(InterleavedBoard, ReadOutMatchesAPlainBoardOfTheSameFibre) {
    // A 3 km link: the seam near 5 km lies on the noise floor, where a step is plain to see.
    const sim::fibre::Link link =
        sim::fibre::LinkBuilder().Fibre(1.0).Connector(0.5, -45.0).Fibre(2.0).End(-14.0);
    rig::Options interleaving = rig::Options::Interleaved({rig::Transport::Device, 108});
    interleaving.acquisition->link = link;
    // One simulated board driver at a time: the interleaving board is read before the plain one exists.
    Acquired z;
    Acquire(z, interleaving, 2);
    ASSERT_NE(z.dev->flags.ModeZ, 0);
    ASSERT_EQ(z.dev->segmentTable[1], 2);
    const int32_t count = z.dev->sampleCount;
    const int32_t B = z.dev->RowLength(0), s0 = z.dev->SegmentPoints(0, 1);
    ASSERT_GT(s0, 0);
    const std::vector<uint32_t> a = Read(*z.dev, count);
    // The first phase as the board keeps it, without any repair.
    std::vector<uint32_t> first(static_cast<size_t>(count / 2));
    ASSERT_TRUE(z.dev->ReadSamples(0, 1, count / 2, first.data(), nullptr, nullptr));
    const int32_t shots = z.dev->accumDone;
    z = {};

    // The same fibre on a plain board: every raster position in the acquisition memory, no step.
    rig::Options plainOptions = rig::Options::Interleaved({rig::Transport::Device, 108}, 5);
    plainOptions.acquisition->link = link;
    plainOptions.acquisition->seamStepCodes = 0;
    Acquired p;
    Acquire(p, plainOptions, 0);
    ASSERT_EQ(p.dev->flags.ModeZ, 0);
    ASSERT_EQ(p.dev->sampleCount, count);
    ASSERT_EQ(p.dev->accumDone, shots);
    const std::vector<uint32_t> plain = Read(*p.dev, count);
    // Where the plain board repeats and smooths behind its own seams the comparison does not look.
    std::vector<std::pair<int32_t, int32_t>> skip;
    for (int32_t seam = 0, k = 0; k + 1 < p.dev->segmentTable[1]; ++k) {
        seam += p.dev->RowLength(k) + p.dev->SegmentPoints(k, 1);
        skip.emplace_back(seam - p.dev->SegmentPoints(k, 1) - 4, seam + 30);
    }
    // Nor where the interleaving board repeats and smooths.
    const int32_t pos = 2 * (B + s0);
    skip.emplace_back(2 * B - 4, pos + 60);
    auto skipped = [&](int32_t k) {
        return std::any_of(skip.begin(), skip.end(), [&](auto r) { return k >= r.first && k <= r.second; });
    };

    // The noise of one sample on the floor beyond the fibre.
    double m = 0, v = 0;
    const int32_t f0 = count - 4000, f1 = count - 100;
    for (int32_t k = f0; k < f1; ++k)
        m += plain[k];
    m /= f1 - f0;
    for (int32_t k = f0; k < f1; ++k)
        v += (plain[k] - m) * (plain[k] - m);
    const double sigma = std::sqrt(v / (f1 - f0));
    ASSERT_GT(sigma, 0);

    // Near the converter's limit the two phases clip at different light, which no offset aligns.
    const int64_t code = int64_t{shots} << p.dev->zeroRef.scaleShift;
    const int64_t clipping = int64_t{p.dev->zeroRef.refScaled} - 60 * code;
    for (int32_t k = 1; k + 1 < count; ++k) {
        if (skipped(k) || plain[k - 1] > clipping || plain[k] > clipping || plain[k + 1] > clipping)
            continue;
        const int64_t edge = std::max(std::llabs(int64_t{plain[k]} - plain[k - 1]), std::llabs(int64_t{plain[k + 1]} - plain[k]));
        ASSERT_LE(std::llabs(int64_t{a[k]} - plain[k]), edge + 6 * sigma) << k;
    }

    // The board's first phase steps at the seam by far more than the noise; the read-out does not.
    auto meanDiff = [&](const std::vector<uint32_t>& x, int32_t from, int32_t to, int32_t stride) {
        double d = 0;
        for (int32_t k = from; k < to; ++k)
            d += static_cast<double>(x[k]) - plain[static_cast<size_t>(k) * stride];
        return d / (to - from);
    };
    const double rawStep = meanDiff(first, B - 500, B - 10, 2) - meanDiff(first, B + s0 + 10, B + s0 + 500, 2);
    EXPECT_GT(rawStep, 2 * sigma);
    const double step = meanDiff(a, pos - 1000, pos - 20, 1) - meanDiff(a, pos + 60, pos + 1040, 1);
    EXPECT_LT(std::fabs(step), sigma / 4) << "raw step " << rawStep;
}

TEST_F(InterleavedBoard, WholeMeasurementShowsTheFibre) {
    // The measurement start presets the interleave mode from the device code; the rest is the usual
    // chain: plan, zero level, cycles, both phases read, the trace built.
    TempFolder dir;
    rig::Board board(rig::Options::Interleaved({rig::Transport::Device, 108}));
    TAcqDevice2 dev;
    const auto info = board.Record();
    ASSERT_EQ(dev.InitDevice(info.get(), board.Port()), 0);
    TParametersMF r = Record25km(0);
    r.ScaleAVR = r.InitialScaleAVR = 64;
    r.AVR = 2;
    const std::string path = dir.Path("meas.ini");
    ASSERT_EQ(r.SaveToFile(path.c_str()), 0);
    std::snprintf(dev.devInfo.measFile, sizeof dev.devInfo.measFile, "%s", path.c_str());
    TSorData trace;
    dev.measMode = 1;
    dev.measState = kStatusStart;
    ASSERT_EQ(dev.InitMeasure(&trace, 0, path.c_str()), 0);
    ASSERT_EQ(dev.MeasFull(&trace, 1, nullptr), 0);
    EXPECT_NE(dev.flags.ModeZ, 0);
    EXPECT_EQ(dev.segmentTable[1], 2);
    ASSERT_GT(trace.dataPts->GetPointCount(), 30000);
    // The default link: its connector 1 km out is the highest point between 0.5 and 1.5 km (on the top
    // of its 100 ns, 10 m reflection), and its end at 10 km drops the trace to the noise floor.
    int peak = 0;
    trace.GetMaxInRange(static_cast<int>(trace.LocationTime(0.5)), static_cast<int>(trace.LocationTime(1.5)), peak);
    EXPECT_NEAR(trace.LocationKm(peak), 1.0, 0.005);
    const double before = trace.GetValueAtTime(trace.LocationTime(9.0), 0);
    const double after = trace.GetValueAtTime(trace.LocationTime(12.0), 0);
    EXPECT_GT(before - after, 5.0);
}

} // namespace
