// The board's acquisition, byte by byte: register decoding, the parameter block, the clear, cycles and
// their end words, and what the memory holds afterwards.
#include "sim/board/acquisition.h"
#include "sim/board/apd.h"

#include "platform/core/clock.h"
#include "platform/core/tests/fixed_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace sim::board;
using Bytes = std::vector<uint8_t>;

// Every end time in these tests is checked as a difference from this value, so a loop that builds
// several rigs puts the clock back here after each one.
constexpr int64_t kStart = 1'800'000'000'000;

// Fills the three faults the tests use by position: the delay of an end word in milliseconds, then
// how many end words and how many clear answers are left out. The other fields keep their
// defaults.
AcquisitionFaults Faults(int64_t lateMs, int missing, int silentClear) {
    AcquisitionFaults f;
    f.lateCycleEndMs = lateMs;
    f.missingCycleEnd = missing;
    f.silentClear = silentClear;
    return f;
}

// A simulated board with its DSP program loaded and the acquisition on top. Its helpers choose the
// request framing from the level the DSP reports, so one test body can drive old and new program
// versions.
struct Rig {
    BoardSim sim;
    std::shared_ptr<DspBoard> dsp;
    std::shared_ptr<BoardAcquisition> acq;
    explicit Rig(uint8_t version, AcquisitionFaults faults = {}, double powerStepDb = 0.0) {
        InstrumentProfile p = TenBitProfile(version);
        p.acquisition.powerStepDb = powerStepDb;
        sim.SetProfile(p.board);
        dsp = InstallDsp(sim, p.dsp);
        const auto program = dsp->Profile().program;
        // The program has to be in program memory before the 0x09 request below, which carries
        // only its start address, high byte first.
        for (size_t i = 0; i < program.words.size(); ++i)
            dsp->SetPM(static_cast<uint16_t>(program.start + i), program.words[i]);
        sim.Receive(Bytes{0x09, static_cast<uint8_t>(program.start >> 8), static_cast<uint8_t>(program.start)});
        acq = InstallAcquisition(*dsp, p.acquisition, faults);
    }
    // Returns only what is due at the present clock time. A cycle's end word falls due later, so
    // it stays queued until the test advances the clock and takes it.
    Bytes Ask(Bytes request) {
        sim.Receive(request);
        return sim.TakeAll();
    }
    // Below level 3 the word goes out bare and whatever is answered is dropped. From level 3 on
    // its two's complement goes first, so that both words add up to zero: 0x0A0A is sent as 85 F5
    // F6 0A 0A and has to be acknowledged with 0x07.
    void Register(uint16_t word) {
        if (dsp->Level() < 3) {
            Ask({0x85, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)});
        } else {
            const uint16_t n = static_cast<uint16_t>(-word);
            EXPECT_EQ(Ask({0x85, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), static_cast<uint8_t>(word >> 8),
                           static_cast<uint8_t>(word)}),
                      Bytes{0x07});
        }
    }
    // A one-row block: `positions` samples of one phase, the pulse word, shots per read-out.
    void Block(uint16_t positions, uint16_t pulseWord, uint16_t sums) {
        // The 43 words go to data memory from 16128 to 16170. Writing them changes nothing in the
        // acquisition yet: the clear request 0x91 reads them, so each test sends it after this
        // call and before a cycle.
        std::vector<uint16_t> w(43, 0);
        w[0] = 0;
        w[1] = 1;
        const uint16_t selectors[5] = {0, 4, 5, 6, 7};
        for (int i = 0; i < 5; ++i) {
            const int o = 2 + 6 * i;
            w[o] = w[o + 2] = selectors[i];
            w[o + 3] = 8192;
            w[o + 4] = 1;
            w[o + 5] = 1;
        }
        // The first of the five six-word groups is the row in use. These three lines have to
        // follow the loop, which gives every group the base 8192 and counts of one.
        w[2 + 3] = 576;
        w[2 + 4] = positions;
        w[2 + 5] = positions;
        w[32] = 1;
        w[33] = pulseWord;
        w[34] = sums;
        w[40] = 210;
        for (int i = 0; i < 43; ++i)
            dsp->SetDM(static_cast<uint16_t>(16128 + i), w[static_cast<size_t>(i)]);
    }
    // The shots of a cycle are the block's sums per read-out times `readouts`. From level 3 on a
    // check word follows that brings the sum to zero: for (1, 1, 4) the words 0x0101 and 4 add up
    // to 0x0105, so the check is 0xFEFB. Expecting exactly 0x07 also shows that the end word is
    // not due yet.
    void Cycle(uint8_t halfTakt, uint8_t sum, uint16_t readouts) {
        if (dsp->Level() < 3) {
            Ask({0x8F, halfTakt, sum, static_cast<uint8_t>(readouts >> 8), static_cast<uint8_t>(readouts)});
            return;
        }
        const uint16_t check = static_cast<uint16_t>(-((halfTakt << 8 | sum) + readouts));
        EXPECT_EQ(Ask({0x8E, halfTakt, sum, static_cast<uint8_t>(readouts >> 8), static_cast<uint8_t>(readouts),
                       static_cast<uint8_t>(check >> 8), static_cast<uint8_t>(check)}),
                  Bytes{0x07});
    }
};

class Acquisition : public ::testing::Test {
protected:
    ScopedClock clock{kStart};
};

TEST_F(Acquisition, ModeWordDecodes) {
    struct Case {
        uint16_t mode;
        int laser;
        bool lowPower, a;
        int filter;
        bool m, off;
    };
    // The low four bits choose laser, power and `a` together. Above them the filter counts in
    // steps of 16, 64 sets `m` and 128 switches the laser off. 0x0A + 48 + 64, for example, gives
    // laser 1 at full power with filter 3 and `m`.
    const Case cases[] = {
        {0x00, 0, false, false, 0, false, false}, {0x02, 0, true, false, 0, false, false},
        {0x0A, 1, false, false, 0, false, false}, {0x08 + 4, 1, true, true, 0, false, false},
        {0x03, 2, false, false, 0, false, false}, {0x09, 3, true, false, 0, false, false},
        {0x0A + 16 * 3 + 64, 1, false, false, 3, true, false}, {0x0A + 128, 1, false, false, 0, false, true},
    };
    Rig r(108);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        r.Register(static_cast<uint16_t>(0x0A00 + c.mode));
        const AnaloguePath p = r.acq->Path();
        EXPECT_EQ(p.laser, c.laser);
        EXPECT_EQ(p.lowPower, c.lowPower);
        EXPECT_EQ(p.a, c.a);
        EXPECT_EQ(p.filter, c.filter);
        EXPECT_EQ(p.m, c.m);
        EXPECT_EQ(p.laserOff, c.off);
    }
    // All three registers are written before the first is checked, so a write that disturbed
    // another field would show.
    r.Register(0x0E80 + 5);
    r.Register(0x0800 + 64);
    r.Register(0x0F00 + 2);
    EXPECT_EQ(r.acq->Path().levelWord, 5);
    EXPECT_EQ(r.acq->Path().biasWord, 64);
    EXPECT_EQ(r.acq->Path().gainRange, 2);
    // Version 105 takes the gain range through a request of its own, which is not answered.
    Rig old(105);
    EXPECT_TRUE(old.Ask({0x0C, 3}).empty());
    EXPECT_EQ(old.acq->Path().gainRange, 3);
}

TEST_F(Acquisition, ClearReadsTheBlockAndEmptiesTheMemory) {
    Rig r(108);
    r.Block(1000, 2, 15);
    EXPECT_EQ(r.Ask({0x91}), Bytes{0x07});
    const ParamBlock b = r.acq->Block();
    EXPECT_EQ(b.rowCount, 1);
    EXPECT_EQ(b.rows[0].secondBase, 576);
    EXPECT_EQ(b.Positions(), 1000);
    EXPECT_EQ(b.pulseWord, 2);
    EXPECT_EQ(b.sumsPerReadout, 15);
    EXPECT_EQ(r.acq->Memory(), std::vector<uint64_t>(1000, 0));

    // The fault is a count: it swallows one answer, and the second clear is acknowledged again.
    Rig silent(108, Faults(0, 0, 1));
    silent.Block(100, 2, 1);
    EXPECT_TRUE(silent.Ask({0x91}).empty());
    EXPECT_EQ(silent.Ask({0x91}), Bytes{0x07});
}

TEST_F(Acquisition, CycleEndsAfterTheLightsTimeAndAddsTheShots) {
    for (uint8_t version : {101, 108}) {
        SCOPED_TRACE(static_cast<int>(version));
        Rig r(version);
        r.Block(2000, 0, 15); // laser off: only the dark level
        r.Ask({0x91});
        r.Register(0x0A00 + 0x0A + 128);
        r.Cycle(1, 1, 4);
        // Four read-outs of 15 sums make the 60 shots, and a half takt of 1 is recorded as takt 2.
        const auto cycles = r.acq->Cycles();
        ASSERT_EQ(cycles.size(), 1u);
        EXPECT_EQ(cycles[0].shots, 60);
        EXPECT_EQ(cycles[0].takt, 2);
        EXPECT_EQ(cycles[0].pulseNs, 0);
        // 60 shots over the 2000 positions of 99.5 ns (minus the start offset).
        const double lastNs = r.acq->PositionTimeNs(1999);
        // Without the start offset the light needs 1999 x 99.5 ns, about 0.199 ms, per shot and
        // about 11.9 ms for all 60. The end is rounded down to whole milliseconds but is at least
        // one.
        EXPECT_EQ(cycles[0].endMs - kStart, std::max<int64_t>(1, static_cast<int64_t>(std::floor(60 * lastNs * 1e-6))));
        EXPECT_TRUE(r.sim.TakeAll().empty());
        plat::AdvanceFixedNow(cycles[0].endMs - kStart);
        // Before version 108 the board sends a single byte at the end and gives the read-out count
        // only when asked with 0x00. Version 108 sends the count itself, low byte first.
        if (version < 108) {
            EXPECT_EQ(r.sim.TakeAll().size(), 1u);
            EXPECT_EQ(r.Ask({0x00}), (Bytes{4, 0}));
        } else {
            EXPECT_EQ(r.sim.TakeAll(), (Bytes{4, 0}));
        }
        const auto memory = r.acq->Memory();
        double mean = 0;
        for (uint64_t v : memory)
            mean += static_cast<double>(v) / memory.size();
        // The memory holds sums over all shots, so the mean is divided by 60 to compare it with
        // the dark level of one shot, 1023 - 40 = 983.
        EXPECT_NEAR(mean / 60.0, 1023 - 40, 0.05);
        clock.Stop(kStart);
    }
}

TEST_F(Acquisition, LowPowerLowersTheLightByThePowerStep) {
    // The backscatter between the connector (1 km) and the splice (4 km), once at full power and once with
    // the mode word's low-power choice: the light falls by the power step in optical dB.
    for (const double stepDb : {0.0, 10.0}) {
        SCOPED_TRACE(stepDb);
        double light[2] = {0, 0};
        for (const bool low : {false, true}) {
            Rig r(108, {}, stepDb);
            r.Block(1000, 10, 16);
            r.Ask({0x91});
            r.Register(static_cast<uint16_t>(0x0A00 + (low ? 0x02 : 0x00)));
            ASSERT_EQ(r.acq->Path().lowPower, low);
            r.Cycle(1, 1, 4);
            // The clock has not moved since the cycle was started: the memory already holds all 64
            // shots before the end word is due.
            const auto memory = r.acq->Memory();
            const double shots = static_cast<double>(r.acq->Shots());
            // Light pulls the reading down from the dark level 983, so the light is what is
            // missing from it. Summing 200 positions evens out the noise.
            for (size_t i = 150; i < 350; ++i)
                light[low ? 1 : 0] += 1023 - 40 - static_cast<double>(memory[i]) / shots;
            clock.Stop(kStart);
        }
        ASSERT_GT(light[1], 0.0);
        // A step of 10 dB has to give a ratio of 10 and a step of 0 a ratio of 1, each within two
        // percent.
        EXPECT_NEAR(light[0] / light[1], std::pow(10.0, 0.1 * stepDb), 0.02 * std::pow(10.0, 0.1 * stepDb));
    }
}

TEST_F(Acquisition, AnApdSetsTheDarkLevelAndTheNoiseByItsBias) {
    // Dark cycles of one shot each: the memory's spread over its positions is the noise of one shot.
    struct Case {
        uint16_t bias;
        bool mRange;
    };
    for (const Case c : {Case{0, true}, Case{128, true}, Case{200, true}, Case{200, false}}) {
        SCOPED_TRACE(std::to_string(c.bias) + (c.mRange ? " M" : ""));
        Rig r(108);
        const auto apd = InstallApd(*r.dsp);
        // The diode has to be attached before the cycle runs, because the shots are added while
        // the cycle request is handled.
        r.acq->AttachApd(apd);
        r.Block(4000, 0, 1);
        r.Ask({0x91});
        r.Register(static_cast<uint16_t>(0x0800 + c.bias));
        r.Register(static_cast<uint16_t>(0x0A00 + 0x0A + 128 + (c.mRange ? 64 : 0)));
        r.Cycle(1, 1, 1);
        const auto memory = r.acq->Memory();
        double mean = 0, squares = 0;
        for (uint64_t v : memory)
            mean += static_cast<double>(v) / memory.size();
        for (uint64_t v : memory)
            squares += (v - mean) * (v - mean) / memory.size();
        EXPECT_NEAR(mean, 1023 - apd->DarkCodes(1023), 0.2);
        // The `m` bit decides which of the diode's two noise figures applies. With 4000 positions
        // the measured spread is itself uncertain by roughly one percent, well inside the five
        // percent allowed.
        const double sigma = (c.mRange ? apd->Sigma() : apd->Sigma0()) / 16.0;
        EXPECT_NEAR(std::sqrt(squares), sigma, sigma * 0.05);
        EXPECT_EQ(apd->Multiplication() > 1.0, c.bias > 0);
        clock.Stop(kStart);
    }
}

TEST_F(Acquisition, LateAndMissingEndWords) {
    Rig late(108, Faults(700, 0, 0));
    late.Block(100, 2, 1);
    late.Ask({0x91});
    late.Cycle(1, 1, 1);
    // One shot over 100 positions takes about 10 microseconds, which counts as the minimum of 1
    // ms; the fault adds its 700 ms to that. The two steps below check both sides of the due time,
    // 700 and 701 ms.
    EXPECT_EQ(late.acq->Cycles()[0].endMs - kStart, 1 + 700);
    plat::AdvanceFixedNow(700);
    EXPECT_TRUE(late.sim.TakeAll().empty());
    plat::AdvanceFixedNow(1);
    EXPECT_EQ(late.sim.TakeAll().size(), 2u);

    clock.Stop(kStart);
    // One end word is left out, so of two cycles only the second reports. The first is still
    // listed, with -1 as its end time.
    Rig missing(108, Faults(0, 1, 0));
    missing.Block(100, 2, 1);
    missing.Ask({0x91});
    missing.Cycle(1, 1, 1);
    missing.Cycle(1, 1, 1);
    plat::AdvanceFixedNow(1000);
    EXPECT_EQ(missing.sim.TakeAll(), (Bytes{1, 0})); // only the second one
    EXPECT_EQ(missing.acq->Cycles()[0].endMs, -1);
}

} // namespace
