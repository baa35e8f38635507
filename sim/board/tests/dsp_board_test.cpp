// The board's DSP side, byte by byte, against the framings and sums of the protocol tables.
#include "sim/board/dsp_board.h"

#include "platform/core/clock.h"
#include "platform/core/tests/fixed_clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace sim::board;
using Bytes = std::vector<uint8_t>;

Bytes Ask(BoardSim& sim, Bytes request) {
    sim.Receive(request);
    return sim.TakeAll();
}

struct Rig {
    BoardSim sim;
    std::shared_ptr<DspBoard> dsp;
    explicit Rig(uint8_t version, DspProfile profile = {}, DspFaults faults = {}) {
        BoardProfile p;
        p.version = version;
        sim.SetProfile(p);
        dsp = InstallDsp(sim, std::move(profile), faults);
    }
    // Loads the profile's program word by word (as the binary loader does) and starts it.
    void Boot() {
        const auto program = dsp->Profile().program;
        Bytes load = {0x11, static_cast<uint8_t>(program.start >> 8), static_cast<uint8_t>(program.start)};
        for (uint32_t w : program.words)
            load.insert(load.end(), {0x33, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8)});
        load.insert(load.end(), {0x09, static_cast<uint8_t>(program.start >> 8), static_cast<uint8_t>(program.start)});
        sim.Receive(load);
    }
};

TEST(DspMemory, EveryBoardHasOne) {
    BoardSim sim; // version 108: the checked block read of the text's first word at 576
    const uint16_t check = static_cast<uint16_t>(-(0x4000 + 576 + 1));
    const Bytes answer = Ask(sim, {0x23, 0x42, 0x40, 0x00, 0x01, static_cast<uint8_t>(check >> 8), static_cast<uint8_t>(check)});
    EXPECT_EQ(answer, (Bytes{0, 0, 'I', 'F', 'M', static_cast<uint8_t>('M' * 256 + 'I' + 'F'),
                             static_cast<uint8_t>(('M' * 256 + 'I' + 'F') >> 8)}));
}

TEST(DspMemory, Level0WordRequests) {
    Rig r(101);
    // 0x33 low, high, middle; the read answers middle, high, low.
    EXPECT_TRUE(Ask(r.sim, {0x11, 0x01, 0x00, 0x33, 0x56, 0x12, 0x34, 0x33, 0xBC, 0x78, 0x9A}).empty());
    EXPECT_EQ(r.dsp->PM(0x100), 0x123456u);
    EXPECT_EQ(r.dsp->PM(0x101), 0x789ABCu);
    EXPECT_EQ(Ask(r.sim, {0x11, 0x01, 0x01, 0x23}), (Bytes{0x9A, 0x78, 0xBC}));
    // Data words: 0x32 high, low; the read answers low, high.
    EXPECT_TRUE(Ask(r.sim, {0x10, 0x3F, 0x00, 0x32, 0xAB, 0xCD}).empty());
    EXPECT_EQ(r.dsp->DM(0x3F00), 0xABCD);
    EXPECT_EQ(Ask(r.sim, {0x10, 0x3F, 0x00, 0x22}), (Bytes{0xCD, 0xAB}));
    // The text-record loader's address request carries a 0x00 that does nothing.
    EXPECT_TRUE(Ask(r.sim, {0x11, 0x02, 0x00, 0x00, 0x33, 1, 2, 3}).empty());
    EXPECT_EQ(r.dsp->PM(0x200), 0x020301u);
}

TEST(DspMemory, BlocksOfLevels0To2) {
    for (uint8_t version : {101, 105, 107}) {
        Rig r(version);
        // Write two program words (high byte first) and two data words, read them back low byte first.
        EXPECT_TRUE(Ask(r.sim, {0x20, 0x81, 0x01, 0x00, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}).empty());
        EXPECT_EQ(Ask(r.sim, {0x20, 0x01, 0x01, 0x00, 0x00, 0x02}), (Bytes{0x56, 0x34, 0x12, 0xBC, 0x9A, 0x78}));
        EXPECT_TRUE(Ask(r.sim, {0x20, 0x80, 0x3F, 0x00, 0x00, 0x02, 0x00, 0x2B, 0x01, 0x00}).empty());
        EXPECT_EQ(r.dsp->DM(0x3F00), 0x2B);
        EXPECT_EQ(Ask(r.sim, {0x20, 0x00, 0x3F, 0x00, 0x00, 0x02}), (Bytes{0x2B, 0x00, 0x00, 0x01}));
    }
}

TEST(DspMemory, CheckedBlocksOfLevel3) {
    Rig r(108);
    // A write of 10 program words at 0x0100: header 23 C1 00 00 0A 3E F6, status, words, sum.
    EXPECT_EQ(Ask(r.sim, {0x23, 0xC1, 0x00, 0x00, 0x0A, 0x3E, 0xF6}), (Bytes{0, 0}));
    Bytes payload;
    uint16_t sum = 0;
    for (int i = 0; i < 10; ++i) {
        const uint8_t h = static_cast<uint8_t>(0x10 + i), m = static_cast<uint8_t>(0x80 + i), l = static_cast<uint8_t>(0xF0 + i);
        payload.insert(payload.end(), {h, m, 0x00, l});
        sum = static_cast<uint16_t>(sum + h * 256 + l + m);
    }
    // The sum comes only once every word is in.
    EXPECT_TRUE(Ask(r.sim, Bytes(payload.begin(), payload.begin() + 20)).empty());
    EXPECT_EQ(Ask(r.sim, Bytes(payload.begin() + 20, payload.end())), (Bytes{static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8)}));
    EXPECT_EQ(r.dsp->PM(0x100), 0x1080F0u);
    EXPECT_EQ(r.dsp->PM(0x109), 0x1989F9u);
    EXPECT_EQ(r.sim.Mode(), BoardSim::kMonitor); // the claim of the payload has ended

    // Read two of them back: tagged 0x4100, check -(0x4100 + 2).
    const Bytes answer = Ask(r.sim, {0x23, 0x41, 0x00, 0x00, 0x02, 0xBE, 0xFE});
    const uint16_t two = static_cast<uint16_t>(0x10 * 256 + 0xF0 + 0x80 + 0x11 * 256 + 0xF1 + 0x81);
    EXPECT_EQ(answer, (Bytes{0, 0, 0xF0, 0x80, 0x10, 0xF1, 0x81, 0x11, static_cast<uint8_t>(two), static_cast<uint8_t>(two >> 8)}));

    // Data words: the sum is the words themselves.
    r.dsp->SetDM(0x3F00, 0x1234);
    r.dsp->SetDM(0x3F01, 0xF000);
    const uint16_t tagged = 0x3F00, check = static_cast<uint16_t>(-(tagged + 2));
    EXPECT_EQ(Ask(r.sim, {0x23, 0x3F, 0x00, 0x00, 0x02, static_cast<uint8_t>(check >> 8), static_cast<uint8_t>(check)}),
              (Bytes{0, 0, 0x34, 0x12, 0x00, 0xF0, 0x34, 0x02}));

    // A header whose check is wrong: status 1, the answer keeps its length.
    EXPECT_EQ(Ask(r.sim, {0x23, 0x3F, 0x00, 0x00, 0x02, 0x00, 0x00}), (Bytes{0, 1, 0, 0, 0, 0, 0, 0}));
    // A write refused by status: no payload is expected.
    DspFaults f;
    f.blockStatus = 0x0102;
    r.dsp->SetFaults(f);
    EXPECT_EQ(Ask(r.sim, {0x23, 0xC1, 0x00, 0x00, 0x0A, 0x3E, 0xF6, 0x80}), (Bytes{0x01, 0x02, 'S'}));
}

TEST(DspFaultKnobs, SumsStatusEchoAndAnswers) {
    Rig r(108);
    r.Boot();
    ASSERT_TRUE(r.dsp->Running());
    r.dsp->SetDM(0, 5);
    const Bytes read = {0x23, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF};
    DspFaults f;
    f.blockSum = {3, false};
    r.dsp->SetFaults(f);
    EXPECT_EQ(Ask(r.sim, read), (Bytes{0, 0, 5, 0, 8, 0}));
    EXPECT_EQ(Ask(r.sim, read), (Bytes{0, 0, 5, 0, 8, 0})); // fixed
    f.blockSum = {3, true};
    r.dsp->SetFaults(f);
    EXPECT_EQ(Ask(r.sim, read), (Bytes{0, 0, 5, 0, 8, 0}));
    EXPECT_EQ(Ask(r.sim, read), (Bytes{0, 0, 5, 0, 9, 0})); // varying
    f = {};
    f.blockStatus = 4;
    r.dsp->SetFaults(f);
    EXPECT_EQ(Ask(r.sim, read), (Bytes{0, 4, 5, 0, 5, 0})); // data and a right sum still follow

    f = {};
    f.wrongEcho = 1;
    f.noAck = 1;
    f.wrongVersion = 1;
    f.dropAnswers = 0;
    r.dsp->SetFaults(f);
    EXPECT_EQ(Ask(r.sim, {0x13, 0x21}), Bytes{0x22});
    EXPECT_EQ(Ask(r.sim, {0x13, 0x21}), Bytes{0x21});
    EXPECT_EQ(Ask(r.sim, {0x85, 0xF6, 0x00, 0x0A, 0x00}), Bytes{0x05});
    EXPECT_EQ(Ask(r.sim, {0x85, 0xF6, 0x00, 0x0A, 0x00}), Bytes{0x07});
    EXPECT_EQ(Ask(r.sim, {0x08, 0x08}), (Bytes{109, 108}));
    f = {};
    f.dropAnswers = 1;
    f.muteSoftReset = true;
    r.dsp->SetFaults(f);
    EXPECT_EQ(Ask(r.sim, {0x08, 0x08}), Bytes{108});
    const Bytes soft = {'s', 'o', 'f', 't', 'r', 'e', 's', 'e', 't', 0x18, 0x24, 0x0F};
    EXPECT_TRUE(Ask(r.sim, soft).empty());
    r.dsp->SetFaults({});
    EXPECT_EQ(Ask(r.sim, soft), Bytes{0x06});
    EXPECT_EQ(r.dsp->SoftResets(), 2u);
    EXPECT_EQ(r.sim.Mode(), kProgramMode);
    // A soft reset that arrives in pieces, and bytes that only look like one.
    EXPECT_TRUE(Ask(r.sim, Bytes(soft.begin(), soft.begin() + 5)).empty());
    EXPECT_EQ(Ask(r.sim, Bytes(soft.begin() + 5, soft.end())), Bytes{0x06});
    EXPECT_EQ(Ask(r.sim, {'s', 'x', 0x08}), Bytes{108});
}

TEST(DspProgramStart, RunsOnlyTheProfilesProgram) {
    {
        Rig r(108);
        EXPECT_TRUE(Ask(r.sim, {0x85, 0xF6, 0x00, 0x0A, 0x00}).empty()); // no program: the monitor does not know it
        r.Boot();
        EXPECT_EQ(r.sim.Mode(), kProgramMode);
        EXPECT_EQ(r.dsp->ProgramStarts(), 1u);
        EXPECT_EQ(r.dsp->WordsLoaded(), 320u);
        EXPECT_EQ(Ask(r.sim, {0x80, 0x08}), (Bytes{'S', 108}));
        r.sim.Reset();
        EXPECT_FALSE(r.dsp->Running());
        EXPECT_EQ(r.sim.Mode(), BoardSim::kMonitor);
    }
    {
        DspFaults f;
        f.flipLoadedWord = 7;
        Rig r(108, {}, f);
        r.Boot();
        EXPECT_EQ(r.dsp->PM(256 + 7), r.dsp->Profile().program.words[7] ^ 1);
        EXPECT_FALSE(r.dsp->Running());
        EXPECT_EQ(r.sim.Mode(), kHaltedMode);
        EXPECT_TRUE(Ask(r.sim, {0x80, 0x08}).empty()); // halted: nothing answers until a reset
        r.sim.Reset();
        EXPECT_EQ(Ask(r.sim, {0x08}), Bytes{108});
    }
    {
        Rig r(108);
        r.Boot();
        // A start at another address is no start of the program.
        r.sim.Reset();
        EXPECT_TRUE(Ask(r.sim, {0x09, 0x01, 0x01, 0x08}).empty());
        EXPECT_EQ(r.sim.Mode(), kHaltedMode);
    }
}

TEST(DspCommands, RegistersCycleConverterOverlaysDac) {
    ScopedClock clock(1'000'000);
    Rig r(108);
    r.Boot();
    EXPECT_EQ(Ask(r.sim, {0x85, 0xF6, 0x00, 0x0A, 0x00}), Bytes{0x07});
    EXPECT_EQ(Ask(r.sim, {0x85, 0x00, 0x00, 0x0A, 0x00}), Bytes{0x05}); // check wrong: refused
    const uint16_t words[] = {0x0841, 0x0E83, 0x0F02, 0x0E04};
    for (uint16_t w : words) {
        const uint16_t n = static_cast<uint16_t>(-w);
        EXPECT_EQ(Ask(r.sim, {0x85, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), static_cast<uint8_t>(w >> 8),
                              static_cast<uint8_t>(w)}),
                  Bytes{0x07});
    }
    const auto regs = r.dsp->Registers();
    ASSERT_EQ(regs.size(), 5u);
    const std::pair<std::string, uint16_t> decoded[] = {{"mode", 0}, {"bias", 0x41}, {"level", 3}, {"gain", 2}, {"aux", 4}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(regs[i].group, decoded[i].first) << i;
        EXPECT_EQ(regs[i].value, decoded[i].second) << i;
    }

    // The guarded cycle start: acknowledged, then the end word (the read-out count) after the delay.
    EXPECT_EQ(Ask(r.sim, {0x8E, 0x04, 0x03, 0x00, 0x05, 0xFB, 0xF8}), Bytes{0x07});
    ASSERT_EQ(r.dsp->Cycles().size(), 1u);
    EXPECT_EQ(r.dsp->Cycles()[0].halfTakt, 4);
    EXPECT_EQ(r.dsp->Cycles()[0].sum, 3);
    plat::SleepMs(19);
    EXPECT_TRUE(r.sim.TakeAll().empty());
    plat::SleepMs(1);
    EXPECT_EQ(r.sim.TakeAll(), (Bytes{0x05, 0x00}));
    EXPECT_EQ(Ask(r.sim, {0x8E, 0x04, 0x03, 0x00, 0x05, 0x00, 0x00}), Bytes{0x05}); // check wrong: no cycle
    EXPECT_EQ(r.dsp->Cycles().size(), 1u);

    // A cycle hook of another part of the board takes over.
    r.dsp->SetCycleHook([](DspBoard& d, BoardSim& b, const CycleStart& c) { d.SendCycleEnd(b, c.timeMs, 0x1234); });
    EXPECT_EQ(Ask(r.sim, {0x8E, 0x04, 0x03, 0x00, 0x05, 0xFB, 0xF8}), (Bytes{0x07, 0x34, 0x12}));

    // Converter: value and check = value + channel; overlays echo their key; DAC answers one byte.
    EXPECT_EQ(Ask(r.sim, {0xA6, 21}), (Bytes{0x00, 0x40, 0x15, 0x40}));
    DspFaults f;
    f.adcCheck = {1, false};
    r.dsp->SetFaults(f);
    EXPECT_EQ(Ask(r.sim, {0xA6, 21}), (Bytes{0x00, 0x40, 0x16, 0x40}));
    EXPECT_EQ(Ask(r.sim, {0xA5, 23}), (Bytes{0x00, 0x80}));
    EXPECT_EQ(Ask(r.sim, {0x13, 0x35, 0x92}), (Bytes{0x35, 0x07}));
    EXPECT_TRUE(Ask(r.sim, {0x12, 0x05, 0x03}).empty());
    const auto ov = r.dsp->Overlays();
    ASSERT_EQ(ov.size(), 3u);
    EXPECT_EQ(ov[2].key, 0x35);
    EXPECT_EQ(ov[2].page, 3);
    EXPECT_EQ(Ask(r.sim, {0xA3, 0x01, 0x05, 0x80}), Bytes{0x07});
    EXPECT_EQ(r.dsp->DacWrites().at(0).value, 0x0580);
}

TEST(DspCommands, Level0CycleEndAndOlderFramings) {
    ScopedClock clock(2'000'000);
    Rig r(101);
    r.Boot();
    EXPECT_TRUE(Ask(r.sim, {0x85, 0x0A, 0x00}).empty()); // below level 3: no check, no answer
    EXPECT_EQ(r.dsp->Registers().at(0).group, "mode");
    EXPECT_TRUE(Ask(r.sim, {0x8F, 0x04, 0x03, 0x00, 0x09}).empty());
    plat::SleepMs(20);
    EXPECT_EQ(r.sim.TakeAll(), Bytes{0x07}); // one byte; the word follows the host's 0x00
    EXPECT_EQ(Ask(r.sim, {0x00}), (Bytes{0x09, 0x00}));
    EXPECT_TRUE(Ask(r.sim, {0x00}).empty());
}

TEST(DspCommands, AHandlerClaimsTheBytesThatFollow) {
    Rig r(108);
    r.Boot();
    std::weak_ptr<DspBoard> weak = r.dsp;
    // An exchange whose second part has no command byte: the 0x08 that follows is data, not a request.
    r.dsp->SetCommand('y', [weak](BoardSim& b, std::span<const uint8_t>) -> size_t {
        auto d = weak.lock();
        d->Answer(b, {0x01});
        d->Claim(b, [d](BoardSim& bb, std::span<const uint8_t> in) -> size_t {
            if (in.size() < 2)
                return 0;
            d->Answer(bb, {static_cast<uint8_t>(in[0] + in[1])});
            return 2;
        });
        return 1;
    });
    EXPECT_EQ(Ask(r.sim, {'y', 0x08}), Bytes{0x01});
    EXPECT_EQ(Ask(r.sim, {0x08, 0x08}), (Bytes{0x10, 108}));
    EXPECT_EQ(r.sim.Mode(), kProgramMode);
}

TEST(DspText, DescriptionTextInProgramMemory) {
    Rig r(108);
    // Three characters a word, high byte first, at the passport word.
    EXPECT_EQ(r.dsp->PM(576), static_cast<uint32_t>('M' << 16 | 'F' << 8 | 'I'));
    EXPECT_EQ(r.dsp->PM(577), static_cast<uint32_t>('D' << 16 | '=' << 8 | 'Q'));
    DspProfile p;
    p.textAddress = 1000;
    p.descriptionText = "MFID=X$";
    Rig s(108, p);
    EXPECT_EQ(s.dsp->PMRange(1000, 3), (std::vector<uint32_t>{0x4D4649, 0x443D58, 0x240000}));
}

TEST(DspFirmwareFiles, EncodeTheProgramInEachForm) {
    const auto program = DspProgram::Default();
    auto read = [](const std::string& name) {
        std::ifstream f(std::string(SIM_BOARD_FIRMWARE_DIR) + "/" + name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    };
    const auto bin = read("sim620.bin");
    const auto bit = read("sim620.bit");
    const auto exe = read("sim620.exe");
    ASSERT_EQ(bin.size(), 960u);
    ASSERT_EQ(bit.size(), 960u);
    for (size_t i = 0; i < program.words.size(); ++i) {
        const uint32_t w = program.words[i];
        EXPECT_EQ(uint32_t(bin[3 * i]) << 16 | uint32_t(bin[3 * i + 1]) << 8 | bin[3 * i + 2], w);
        // Reverse order; sent first, third, second as low, high, middle; each byte masked.
        const size_t k = 3 * (program.words.size() - 1 - i);
        const uint8_t m = 0x5A;
        EXPECT_EQ(uint32_t(bit[k + 2] ^ m) << 16 | uint32_t(bit[k + 1] ^ m) << 8 | uint32_t(bit[k] ^ m), w);
    }
    const std::string text(exe.begin(), exe.end());
    char first[16] = {};
    unsigned start = 0, word0 = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "%15s %x %x", first, &start, &word0), 3);
    EXPECT_STREQ(first, "@P");
    EXPECT_EQ(start, 256u);
    EXPECT_EQ(word0, program.words[0]);
}

} // namespace
