// The simulated USB instrument: identification, its command set and replies, the traces it encodes and
// the faults it can be given.
#include "platform/core/clock.h"
#include "sim/kq5/kq5_sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using sim::kq5::Kq5Driver;
using sim::kq5::Kq5Faults;
using sim::kq5::Kq5Profile;

// GoogleTest builds a new fixture for each test, so every test starts with its own instrument,
// without the faults or cycles of another.
class Kq5Sim : public ::testing::Test {
protected:
    // Timing tests need a clock that moves only with the simulated waits; TearDown gives the real
    // one back to whatever runs next in the process.
    void SetUp() override { plat::SetFixedNow(1'800'000'000'000); }
    void TearDown() override { plat::SetFixedNow(std::nullopt); }

    std::shared_ptr<Kq5Driver> driver = std::make_shared<Kq5Driver>();
    // Must stay declared after driver: members are initialised in declaration order, and this
    // initialiser calls driver.
    std::unique_ptr<plat::StreamDevice> device = [this] {
        int err = 0;
        return driver->Open(err);
    }();

    // ASSERT_EQ leaves only this helper when it fails; the calling test goes on.
    void Send(std::vector<uint8_t> bytes) {
        int err = 0;
        ASSERT_EQ(device->Write(bytes.data(), bytes.size(), err), static_cast<long>(bytes.size()));
    }
    // One read: one reply at most.
    std::vector<uint8_t> Packet(size_t max = 70000, uint32_t waitMs = 800) {
        // A timeout and a read error both come back as an empty vector, because err is dropped.
        std::vector<uint8_t> b(max);
        int err = 0;
        const long n = device->Read(b.data(), max, waitMs, err);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
    // The words go high byte first: a range of 4000 (0x0FA0) is sent as 0x0F, 0xA0.
    static std::vector<uint8_t> Setp(uint8_t channel, uint8_t mode, uint16_t range, uint16_t pulse, uint16_t acc) {
        return {'S', 'E', 'T', 'P', channel, mode, static_cast<uint8_t>(range >> 8), static_cast<uint8_t>(range),
                static_cast<uint8_t>(pulse >> 8), static_cast<uint8_t>(pulse), static_cast<uint8_t>(acc >> 8),
                static_cast<uint8_t>(acc)};
    }
    static std::vector<uint8_t> Data(uint8_t type, uint16_t start, uint16_t step, uint16_t count) {
        return {'D', 'A', 'T', 'A', type, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
                static_cast<uint8_t>(step >> 8), static_cast<uint8_t>(step), static_cast<uint8_t>(count >> 8),
                static_cast<uint8_t>(count)};
    }
    // The first byte is widened before its shift, since a value of 0x80 or more moved up 24 bits
    // does not fit a signed int; the other shifts do fit.
    static uint32_t Be32(const uint8_t* p) {
        return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    }
};

TEST_F(Kq5Sim, IdentifiesInItsMonitorUntilTheFirstCommandWord) {
    Send({0x80});
    EXPECT_EQ(Packet(), std::vector<uint8_t>{'K'});
    Send({0x08});
    EXPECT_EQ(Packet(), std::vector<uint8_t>{107});
    Send({'P'});
    const auto passport = Packet();
    ASSERT_EQ(passport.size(), 11u);
    // Unlike the command words, this one has its low byte first: 150 arrives as 0x96, 0x00.
    EXPECT_EQ(passport[0] | (passport[1] << 8), 150);
    Send({'I', 'N', 'F', 'O'});
    const auto info = Packet(256);
    ASSERT_FALSE(info.empty());
    EXPECT_LE(info.size(), 256u);
    // The closing zero also ends the string built from info.data() below.
    EXPECT_EQ(info.back(), 0);
    EXPECT_EQ(driver->Board().Mode(), "kq5");
    EXPECT_NE(std::string(reinterpret_cast<const char*>(info.data())).find("OMID=SM/1310/1550"), std::string::npos);
    // A reset brings the monitor back.
    size_t returned = 0;
    int err = 0;
    ASSERT_TRUE(device->Control(sim::kq5::kKq5ResetRequest, nullptr, 0, nullptr, 0, returned, err));
    EXPECT_EQ(driver->Board().Mode(), "monitor");
}

TEST_F(Kq5Sim, ACycleReportsAfterItsTimeAndDataComeInPackets) {
    Send(Setp(1, 0, 4000, 1000, 4096));
    EXPECT_EQ(Packet(), (std::vector<uint8_t>{0x1F, 0x40, 1, 1, 6})); // 8000 samples cover 20 km
    // 8000 samples of 25 ns make 0.2 ms, and 4096 times that is 819.2 ms.
    EXPECT_DOUBLE_EQ(driver->Sim().CycleMs(), 819.2);
    Send({'M', 'E', 'A', 'S'});
    EXPECT_EQ(Packet().size(), 2u);
    const int64_t start = plat::NowUnixMs();
    EXPECT_TRUE(Packet(3, 500).empty()); // not yet
    EXPECT_EQ(Packet(3, 800), (std::vector<uint8_t>{0, 1, 6}));
    // The empty read used up its 500 ms and the next one returned after 320 more, not its full
    // 800: 819.2 is reached at the first whole millisecond, 820.
    EXPECT_EQ(plat::NowUnixMs() - start, 820);
    // Type 0: the count announces one more value than the reply holds, then two words and the ack.
    Send(Data(0, 0, 1, 1001));
    const auto data = Packet();
    // Asking for 1001 gives 1000 values of 4 bytes, 4 bytes for the two words and 1 for the ack:
    // 4005.
    ASSERT_EQ(data.size(), 1000u * 4 + 4 + 1);
    EXPECT_EQ(data.back(), 6);
    // One reply per read: a short read leaves the rest of that reply for the next.
    Send({'C', 'A', 'L', 'C'});
    // Both commands are sent before anything is read, so the two replies must queue in order and
    // stay apart.
    Send(Data(1, 0, 10, 5));
    EXPECT_EQ(Packet(), std::vector<uint8_t>{6});
    EXPECT_EQ(Packet(4).size(), 4u);
    // The reply has 11 bytes; 4 are already taken, so 7 remain.
    EXPECT_EQ(Packet().size(), 5u * 2 + 1 - 4);
}

// The samples answered cover the range asked for; a range beyond the memory is sampled more coarsely.
TEST_F(Kq5Sim, TheSamplesFollowTheRangeAskedFor) {
    const struct {
        uint16_t rangeCode;
        uint16_t points;
        uint8_t multiplier;
    } cases[] = {{1000, 2000, 1},   {4000, 8000, 1},    {8000, 16000, 1},
                 {16000, 16000, 2}, {24000, 24000, 2}, {0, 24000, 1}};
    for (const auto& c : cases) {
        Send(Setp(1, 0, c.rangeCode, 100, 4096));
        EXPECT_EQ(Packet(), (std::vector<uint8_t>{static_cast<uint8_t>(c.points >> 8),
                                                  static_cast<uint8_t>(c.points & 0xFF), 1, c.multiplier, 6}))
            << c.rangeCode;
        // One range unit is 50 ns. Code 16000 asks for 800000 ns, which 16000 samples of 25 ns
        // cover only with multiplier 2. Code 0 makes this check trivial; its points are checked
        // above.
        const double rangeNs = c.rangeCode * 12.5 / 0.25;
        EXPECT_GE(c.points * 25.0 * c.multiplier, rangeNs) << c.rangeCode;
    }
}

// Decoded as the measurement module decodes them, the samples give the link's levels back.
TEST_F(Kq5Sim, SamplesCarryTheLinksLevels) {
    const auto& sim = driver->Sim();
    Send(Setp(1, 0, 4000, 1000, 4096));
    Packet();
    // Sums build up over the cycles, hence the 3 in shots. Each round reads twice, for the answer
    // to MEAS and for the end report, or later replies would be out of step.
    for (int i = 0; i < 3; ++i) {
        Send({'M', 'E', 'A', 'S'});
        Packet();
        Packet(3, 2000);
    }
    ASSERT_EQ(sim.Cycles(), 3);
    const int laser = sim.LaserOfChannel(1);
    EXPECT_EQ(laser, 0);
    const double shots = 4096.0 * 3;
    // Backscatter at 2 km (position 800), before the fibre end.
    const int p = 800;
    // Type 0 returns one value fewer than its count, so 2 asks for a single sample.
    Send(Data(0, p, 1, 2));
    const auto raw = Packet();
    // The sum holds a dark level of 40 codes for each of 12288 shots, 491520 in all, which is
    // removed before averaging.
    const double f0 = (Be32(raw.data()) - shots * 40.0) / shots; // codes of one shot, dark level removed
    // 5 rather than 10 times the logarithm, because light passes the fibre twice; a tenth of 4095
    // gives -5 dB.
    const double level0 = 5 * std::log10(f0 / 4095.0);
    EXPECT_NEAR(level0, sim.CleanLevelDb(laser, 1000, p), 0.05);
    for (uint8_t type : {1, 2}) {
        Send(Data(type, p, 1, 1));
        const auto r = Packet();
        double above = 0;
        // Type 1 is a 16-bit count of thousandths of a dB, type 2 a float sent high byte first.
        // Both lie 36.028 above the level, so a raw 30000 means 30 - 36.028 = -6.028 dB.
        if (type == 1) {
            above = ((r[0] << 8) | r[1]) / 1000.0;
        } else {
            const uint32_t bits = Be32(r.data());
            float x;
            std::memcpy(&x, &bits, 4);
            above = x;
        }
        EXPECT_NEAR(above - 36.028, sim.CleanLevelDb(laser, 1000, p), 0.05) << int(type);
    }
    // Far past the end only noise is left: the level lies deep.
    Send(Data(2, 14000, 1, 1));
    const auto far = Packet();
    float x;
    const uint32_t bits = Be32(far.data());
    std::memcpy(&x, &bits, 4);
    // x still carries the 36.028 offset, so this asks for a level below -15 dB.
    EXPECT_LT(x, 36.028 - 15);
}

TEST_F(Kq5Sim, Faults) {
    Kq5Faults f;
    // One command is answered and the next is not, yet both count as exchanges.
    f.silentAfter = 1;
    f.divisorZero = true;
    driver->SetFaults(f);
    Send(Setp(0, 2, 4000, 100, 4096));
    EXPECT_EQ(Packet()[2], 0);
    Send({'I', 'N', 'F', 'O'});
    EXPECT_TRUE(Packet().empty());
    EXPECT_EQ(driver->Sim().Exchanges(), 2);

    // Starting from an empty set keeps the earlier faults from mixing with the new ones.
    f = {};
    f.noInfo = true;
    f.noReset = true;
    driver->SetFaults(f);
    Send({'I', 'N', 'F', 'O'});
    EXPECT_TRUE(Packet().empty());
    size_t returned = 0;
    int err = 0;
    EXPECT_FALSE(device->Control(sim::kq5::kKq5ResetRequest, nullptr, 0, nullptr, 0, returned, err));

    f = {};
    f.silent = true;
    driver->SetFaults(f);
    Send({0x80});
    EXPECT_TRUE(Packet().empty());
}

TEST_F(Kq5Sim, TheDefaultInfoFitsItsReply) {
    // 255 characters and the closing zero fill the 256 bytes read for INFO above.
    EXPECT_LE(Kq5Profile::DefaultInfoText().size(), 255u);
    EXPECT_TRUE(sim::kq5::FindKq5Profile("SM1310"));
    EXPECT_FALSE(sim::kq5::FindKq5Profile("nope"));
    // The link module's test expects this same text, so a new profile changes both.
    EXPECT_EQ(sim::kq5::UnknownKq5ProfileText("nope"), "unknown simulator profile \"nope\"; known profiles: default, SM1310");
}

} // namespace
