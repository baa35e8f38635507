// The unit description stored in the simulated unit, read over a serial link on a pseudo-terminal.
#include "common/instrument/tests/unit_test_util.h"
#include "links/port/unit_board.h"
#include "links/lnk_serial/comport.h"
#include "platform/core/clock.h"
#include "platform/core/tests/fixed_clock.h"
#include "sim/board/pty_peer.h"
#include "sim/board/unit_memory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using sim::board::BoardProfile;
using sim::board::PtyBoardPeer;
using sim::board::UnitMemoryFaults;

// For kind 1 the low eight bits stay and bits 8 to 10 move up by one: 0x7FF gives 0xFF + 0xE00 +
// 0xA000 = 0xAEFF. Kind 2 passes the address through.
TEST(BoardAddress, WordsOfBothAddressings) {
    struct {
        int kind, address;
        uint16_t word;
    } cases[] = {{1, 0, 0xA000},  {1, 64, 0xA040},  {1, 256, 0xA200}, {1, 0x7FF, 0xAEFF},
                 {1, 1984, 0xAEC0}, {2, 0, 0x0000}, {2, 256, 0x0100}, {2, 512, 0x0200}};
    for (const auto& c : cases)
        EXPECT_EQ(BoardAddressWord(c.kind, c.address), c.word) << c.kind << " " << c.address;
}

// Runs a board simulator on a pseudo-terminal and a serial port connected to its slave side. A
// test calls Start, reads through the port, then looks at what the board received. The port is
// closed before the peer goes, so the link does not outlive its other end.
class BoardUnit : public ::testing::Test {
protected:
    // First, so that the clock runs again only once the board and its port are gone.
    ScopedClock clock{1'700'000'000'000};
    std::unique_ptr<PtyBoardPeer> peer;
    std::unique_ptr<TPort> port;
    std::shared_ptr<sim::board::UnitMemory> memory;

    void TearDown() override {
        port.reset();
        peer.reset();
    }

    // A board whose unit holds `text` (null: the simulator's own unit).
    void Start(const char* text, UnitMemoryFaults faults = {}, uint8_t version = 108) {
        BoardProfile profile;
        profile.version = version;
        peer = std::make_unique<PtyBoardPeer>(profile);
        if (text)
            memory = sim::board::InstallUnitMemory(peer->Sim(), text, faults);
        TPort* p = nullptr;
        // A failed assertion here leaves Start only, not the test that called it.
        ASSERT_EQ(links::ConnectSerial(&p, peer->SlavePath().c_str(), 460800, 300), 0);
        port.reset(p);
    }

    // The address words of the 0x28 requests the board received.
    std::vector<uint16_t> Words() const {
        const std::vector<uint8_t> in = peer->Sim().ReceivedBytes();
        std::vector<uint16_t> words;
        // Valid only while the board has been sent nothing but three-byte requests; an incomplete
        // one at the end is ignored.
        for (size_t i = 0; i + 2 < in.size(); i += 3) {
            EXPECT_EQ(in[i], 0x28);
            words.push_back(static_cast<uint16_t>(in[i + 1] << 8 | in[i + 2]));
        }
        return words;
    }
};

// The first block of 64 bytes holds the 4 header bytes and 60 characters. The other 40 characters
// come from address 64 on, and the zero byte after them ends the read, so the result is 64 + 40 =
// 104.
TEST_F(BoardUnit, ShortBlocksContinueUpToTheTextsEnd) {
    const std::string text = "MFID=" + std::string(95, 'x');
    ASSERT_EQ(text.size(), 100u);
    Start(text.c_str());
    auto unit = TUnitOTDR::BoardDefault();
    EXPECT_EQ(unit->ReadFromBoard(port.get(), 1), 104);
    EXPECT_EQ(Words(), (std::vector<uint16_t>{0xA000, 0xA040}));
    EXPECT_EQ(std::string(unit->descriptionText.text), text);
    // No "Unit" section: still read, the board defaults stay.
    EXPECT_EQ(std::string(unit->MFID.text), text.substr(5));
    EXPECT_EQ(std::string(unit->ID.text), "Unit22 ?");
}

TEST_F(BoardUnit, ByteAddressesBeyondTheFirstPageDoubleTheirHighBits) {
    Start("MFID=x");
    uint8_t buffer[64];
    // The short text ends well before address 256, so keepZeros is set: a zero byte there must not
    // cut the read short.
    EXPECT_EQ(ReadBoardBytes(TBoardReader{port.get(), 1}, 256, buffer, 64, true), 64);
    EXPECT_EQ(Words(), (std::vector<uint16_t>{0xA200}));
    // The doubling exists only in the address word; the memory itself is indexed by the plain
    // address.
    EXPECT_EQ(buffer[0], memory->Bytes()[256]);
}

TEST_F(BoardUnit, LevelTwoBoardsReadTwoLongBlocks) {
    Start("[Unit]\nID=SM/1310/1550\nOMSN=7\nTL=2\n", {}, 107);
    TUnitOTDR unit;
    // Kind 2 reads a fixed 512 bytes, so the result does not depend on the length of the text.
    EXPECT_EQ(unit.ReadFromBoard(port.get(), 2), 512);
    EXPECT_EQ(Words(), (std::vector<uint16_t>{0x0000, 0x0100}));
    EXPECT_EQ(std::string(unit.OMSN.text), "7");
    // The text is given with bare newlines and comes back with CR LF pairs.
    EXPECT_EQ(std::string(unit.descriptionText.text), "[Unit]\r\nID=SM/1310/1550\r\nOMSN=7\r\nTL=2\r\n");
}

// No laser sections are given. The names join the fibre part of the identifier with one wavelength
// each, so SM/1310/1550 yields SM1310 and SM1550.
TEST_F(BoardUnit, AnIdentifierAndALaserCountGiveDefaultLasers) {
    Start("[Unit]\nID=SM/1310/1550\nTL=2\n");
    auto unit = TUnitOTDR::BoardDefault();
    ASSERT_GT(unit->ReadFromBoard(port.get(), 1), 0);
    ASSERT_EQ(unit->laserCount, 2);
    EXPECT_EQ(std::string(unit->LaserName(0).text), "SM1310");
    EXPECT_EQ(std::string(unit->LaserName(1).text), "SM1550");
    EXPECT_STREQ(unit->lasers[1].FB, "SM");
    EXPECT_DOUBLE_EQ(unit->lasers[1].dT, 300.0);
    EXPECT_EQ(unit->lasers[1].Tmax, 20000);
}

TEST_F(BoardUnit, TheSimulatedInstrumentsOwnUnit) {
    Start(nullptr);
    auto unit = TUnitOTDR::BoardDefault();
    // More than 64 means that the text went on past the first block.
    ASSERT_GT(unit->ReadFromBoard(port.get(), 1), 64);
    EXPECT_EQ(std::string(unit->ID.text), "SM/1310/1550");
    EXPECT_EQ(std::string(unit->OMSN.text), "SIM-0001");
    EXPECT_EQ(unit->PWMax, 4);
    EXPECT_EQ(unit->VH, 3000);
    ASSERT_EQ(unit->laserCount, 2);
    EXPECT_DOUBLE_EQ(unit->lasers[0].P1, 10.0);
    EXPECT_DOUBLE_EQ(unit->lasers[1].P1, 5.0);
    EXPECT_EQ(unit->lasers[1].Lmax, 240);
    // The same description as the instrument's configuration files hold.
    TUnitOTDR file;
    ASSERT_EQ(file.LoadFromFile((std::string(LUMETRA_SIM_PROFILES_DIR) + "/620/unit620.ini").c_str()), 1);
    EXPECT_EQ(UnitText(*unit), UnitText(file));
}

// A result of 0 stands for a text that fails its CRC, -1 for a missing header or a failed link
// call. The last fault value is the number of blocks answered before the link goes silent, with -1
// for no silence. The overlong text cannot end within the 2048-byte area, so the CRC of what was
// read does not match.
TEST_F(BoardUnit, FailuresLeaveTheObjectUnchanged) {
    const std::string longText = "[Unit]\nID=SM\nCMT=" + std::string(2100, 'c') + "\n";
    struct {
        const char* what;
        std::string text;
        UnitMemoryFaults faults;
        int result;
    } cases[] = {
        {"one CRC bit", "[Unit]\nID=SM\n", {true, false, -1}, 0},
        {"no header", "[Unit]\nID=SM\n", {false, true, -1}, -1},
        {"silent link", "[Unit]\nID=SM\n", {false, false, 0}, -1},
        {"silent after the first block", "[Unit]\nID=SM\nCMT=" + std::string(100, 'c') + "\n", {false, false, 1}, -1},
        {"text beyond the area", longText, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.text.c_str(), c.faults);
        // Filled with values unlike those on the board, so that even a partial update would show.
        TUnitOTDR unit("SMD/1.31/1.55", 1310, 1550);
        unit.descriptionText = "before";
        const std::string before = UnitText(unit);
        EXPECT_EQ(unit.ReadFromBoard(port.get(), 1), c.result);
        EXPECT_EQ(UnitText(unit), before);
        EXPECT_EQ(std::string(unit.descriptionText.text), "before");
        // Start replaces the peer before the port; closing the port here first keeps the old link
        // from outliving its board.
        port.reset();
        peer.reset();
    }
}

} // namespace
