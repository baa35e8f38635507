/*
 * Checks the identification against a simulated board instead of a real link. SimPort hands
 * written bytes straight to the simulator and serves reads from it through ContractRead, so the
 * production request order and read rounds are exercised. The tests compare the filled record and
 * also the exact bytes the board received, which shows at which step a failed identification
 * stopped. The decoders, the date conversion and the framing levels are tested on plain values
 * without a board.
 */
#include "links/port/devinfo.h"

#include "sim/board/board_sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using sim::board::BoardFaults;
using sim::board::BoardProfile;
using sim::board::BoardSim;

// A link straight into a board simulator: whatever the board has queued is what a read gets.
class SimPort : public TPort {
public:
    // Keeps a reference only, so the simulator must outlive the port; the tests declare it first
    // for that reason.
    explicit SimPort(BoardSim& sim) : sim_(sim) {}
    bool resetWorks = true;

    int32_t Reset() override {
        // 0 is the result Identify takes as a failed reset; the simulator is not touched, so its
        // reset count stays as it was.
        if (!resetWorks)
            return 0;
        sim_.Reset();
        return 1;
    }
    int32_t Write(const void* buffer, int32_t count) override {
        sim_.Receive(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count));
        return 1;
    }
    int32_t Read(void* buffer, int32_t count) override {
        return links::ContractRead(static_cast<uint8_t*>(buffer), count, &SimPort::System, this);
    }

private:
    // Static because SystemReadFn is a plain function pointer; the port itself travels in the
    // context argument. The read kind is ignored, as there is no time-out to choose here.
    static int32_t System(void* context, uint8_t* buffer, int32_t max, links::ReadKind) {
        return static_cast<int32_t>(
            static_cast<SimPort*>(context)->sim_.Take(buffer, static_cast<size_t>(max)));
    }
    BoardSim& sim_;
};

TEST(DevInfo, ConstructionOfBothLayouts) {
    // On the heap because this layout takes 64032 bytes, against 552 for the desktop one.
    auto hand = std::make_unique<TOZMDevInfo>();
    TOZMDevInfoDesktop desk;
    EXPECT_EQ(hand->modelId, 0);
    EXPECT_EQ(hand->deviceNumber, 0);
    EXPECT_EQ(hand->dspFile[0], 0);
    EXPECT_EQ(hand->dspStart, 256);
    EXPECT_EQ(hand->passportWord, 1024);
    EXPECT_EQ(hand->boardVersion, 0);
    EXPECT_EQ(desk.dspStart, 256);
    EXPECT_EQ(desk.passportWord, 1024);
    EXPECT_EQ(desk.boardVersion, 0);
}

TEST(Identify, DefaultBoardAnswersAnSPassport) {
    BoardSim sim;
    SimPort port(sim);
    auto info = std::make_unique<TOZMDevInfo>();
    // A marker that shows whether the field is written at all.
    info->passportDate = 77;
    ASSERT_EQ(links::Identify(&port, info.get()), links::kIdentified);
    EXPECT_EQ(info->deviceType, 'S');
    EXPECT_EQ(info->protocolVersion, 108);
    EXPECT_EQ(info->modelId, 620);
    EXPECT_EQ(info->deviceNumber, 0);
    EXPECT_DOUBLE_EQ(info->clock, 40.20);
    EXPECT_EQ(info->passportWord, 576);
    EXPECT_EQ(info->passportDate, 77); // the handheld libraries do not store the date
    EXPECT_EQ(sim.ResetCount(), 1u);
    // One byte for each request, in order; version 108 is the first that leads to 'S'.
    EXPECT_EQ(sim.ReceivedBytes(), (std::vector<uint8_t>{0x80, 0x08, 'S'}));
}

TEST(Identify, VersionSelectsThePassportAndTheDesktopLayoutFillsAlike) {
    BoardProfile p;
    // The highest version that still uses the 'P' passport, which carries a device number; an 'S'
    // passport would give 0 instead of 42.
    p.version = 107;
    p.deviceNumber = 42;
    BoardSim sim(p);
    SimPort port(sim);
    TOZMDevInfoDesktop info;
    ASSERT_EQ(links::Identify(&port, &info, {.reset = true, .storeDate = true}), links::kIdentified);
    EXPECT_EQ(sim.ReceivedBytes().back(), 'P');
    EXPECT_EQ(info.modelId, 620);
    EXPECT_EQ(info.deviceNumber, 42);
    EXPECT_DOUBLE_EQ(info.clock, 40.0 + 10000 * 0.00002);
    EXPECT_EQ(info.passportWord, 576);
    // 7674 days after 1 January 1970, times 86400.
    EXPECT_EQ(info.passportDate, 663033600); // 5 January 1991, 00:00 UTC
    EXPECT_EQ(links::FramingLevel(info.protocolVersion), 2);
}

TEST(Identify, PassportDecoding) {
    // 'P': clock bytes 40, 0x10, 0x27 -> 40.2; month counter 13, day 5 -> 5 January 1991.
    const uint8_t p[11] = {0x6C, 0x02, 0x03, 0x00, 40, 0x10, 0x27, 13, 5, 0x04, 0x00};
    const links::Passport a = links::DecodePassportP(p);
    EXPECT_DOUBLE_EQ(a.clock, 40.2);
    EXPECT_EQ(a.year, 1991);
    EXPECT_EQ(a.month, 1);
    EXPECT_EQ(a.day, 5);
    EXPECT_EQ(a.passportWord, 1024); // high byte first
    EXPECT_EQ(a.deviceNumber, 3);

    // 'S': w2 = 4096 -> 40.96; w3 = 0 -> January 2000; w3 = 13 -> February 2001.
    uint8_t s[14] = {0x6C, 0x02, 0, 0, 0x00, 0x10, 0, 0, 7, 0, 0x40, 0x02, 0, 0};
    // The sum of the six data words, the zero ones left out: 5299, stored low byte first as 179
    // and 20.
    const uint16_t sum = 620 + 4096 + 7 + 576;
    s[12] = sum & 0xFF;
    s[13] = sum >> 8;
    links::Passport b = links::DecodePassportS(s);
    EXPECT_TRUE(b.valid);
    EXPECT_DOUBLE_EQ(b.clock, 40.96);
    EXPECT_EQ(b.year, 2000);
    EXPECT_EQ(b.month, 1);
    EXPECT_EQ(b.secondDeviceWord, 7);
    int32_t t = 0;
    ASSERT_TRUE(links::PassportDateUnix(b, t));
    // 10957 days times 86400, the first of January 2000, as an 'S' passport has no day of its own.
    EXPECT_EQ(t, 946684800);
    s[6] = 13;
    EXPECT_FALSE(links::DecodePassportS(s).valid); // the check word no longer matches
    // 179 + 13 = 192 still fits the low byte, so the high byte of the check word needs no change.
    s[12] = static_cast<uint8_t>(s[12] + 13);
    b = links::DecodePassportS(s);
    EXPECT_TRUE(b.valid);
    EXPECT_EQ(b.year, 2001);
    EXPECT_EQ(b.month, 2);
    // Far dates do not fit the 32-bit field.
    b.year = 2100;
    // The signed 32-bit count of seconds ends in January 2038, so February 2100 is refused.
    EXPECT_FALSE(links::PassportDateUnix(b, t));
}

TEST(Identify, FailuresAndWhatTheyLeave) {
    // One failing identification: how the board or port misbehaves, the expected result, and the
    // requests that must have gone out before it stopped.
    struct Case {
        const char* name;
        BoardFaults faults;
        uint8_t version;
        bool resetWorks;
        int32_t result;
        std::vector<uint8_t> sent;
    };
    BoardFaults none, silent, noVersion, shortPassport, wrongCheck;
    silent.silent = true;
    noVersion.noVersion = true;
    shortPassport.shortPassport = true;
    wrongCheck.wrongCheckWord = true;
    const Case cases[] = {
        {"reset fails: nothing sent", none, 108, false, 3, {}},
        {"silent board", silent, 108, true, 3, {0x80}},
        {"no version", noVersion, 108, true, 4, {0x80, 0x08}},
        {"short S passport", shortPassport, 108, true, 7, {0x80, 0x08, 'S'}},
        {"short P passport", shortPassport, 107, true, 7, {0x80, 0x08, 'P'}},
        {"wrong check word", wrongCheck, 108, true, 7, {0x80, 0x08, 'S'}},
    };
    for (const auto& c : cases) {
        BoardProfile p;
        p.version = c.version;
        BoardSim sim(p);
        sim.SetFaults(c.faults);
        SimPort port(sim);
        port.resetWorks = c.resetWorks;
        auto info = std::make_unique<TOZMDevInfo>();
        // Markers that differ both from the layout's defaults and from what the board reports, so
        // a stray write of either kind would show.
        info->modelId = 1;
        info->clock = 2.0;
        info->passportWord = 3;
        EXPECT_EQ(links::Identify(&port, info.get()), c.result) << c.name;
        EXPECT_EQ(sim.ReceivedBytes(), c.sent) << c.name;
        // The passport fields are written only from a whole, checked passport.
        EXPECT_EQ(info->modelId, 1) << c.name;
        EXPECT_EQ(info->clock, 2.0) << c.name;
        EXPECT_EQ(info->passportWord, 3) << c.name;
        // The version byte is stored as soon as it arrives, before the passport exchange, so it
        // remains after a passport failure.
        if (c.result == 7) {
            EXPECT_EQ(info->protocolVersion, c.version) << c.name;
        }
    }
    // A typed null pointer, because the template cannot deduce the layout from a bare nullptr.
    TOZMDevInfo* none_info = nullptr;
    BoardSim sim;
    SimPort port(sim);
    EXPECT_EQ(links::Identify(&port, none_info), links::kIdentifyNoArguments);
    EXPECT_EQ(links::Identify(static_cast<TPort*>(nullptr), std::make_unique<TOZMDevInfo>().get()),
              links::kIdentifyNoArguments);
}

TEST(Identify, WithoutResetForTheBoardModule) {
    BoardSim sim;
    SimPort port(sim);
    // With this set, a call to Reset would end the identification with kIdentifyNoType. The reset
    // count alone would not reveal such a call, since a failing Reset never reaches the simulator.
    port.resetWorks = false;
    auto info = std::make_unique<TOZMDevInfo>();
    EXPECT_EQ(links::Identify(&port, info.get(), {.reset = false}), links::kIdentified);
    EXPECT_EQ(sim.ResetCount(), 0u);
}

TEST(Identify, FramingLevels) {
    // Both sides of each threshold (101 and 102, 106 and 107, 107 and 108) and the two ends of the
    // byte range.
    const std::pair<int, int> cases[] = {{0, 0}, {101, 0}, {102, 1}, {106, 1}, {107, 2}, {108, 3}, {255, 3}};
    for (const auto& [version, level] : cases)
        EXPECT_EQ(links::FramingLevel(static_cast<uint8_t>(version)), level) << version;
}

} // namespace
