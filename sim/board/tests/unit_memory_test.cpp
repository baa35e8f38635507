#include "sim/board/unit_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sim::board::BoardProfile;
using sim::board::BoardSim;
using sim::board::UnitMemory;
using sim::board::UnitMemoryFaults;
using Bytes = std::vector<uint8_t>;

Bytes Ask(BoardSim& sim, Bytes request) {
    sim.Receive(request);
    return sim.TakeAll();
}

TEST(UnitMemory, ImageHoldsHeaderCrcTextAndZero) {
    // The CRC-16 check value of the standard test text.
    const std::string digits = "123456789";
    EXPECT_EQ(UnitMemory::Crc16(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0x31C3);

    const UnitMemory m("[Unit]\nID=SM\n");
    const std::string stored = "[Unit]\r\nID=SM\r\n";
    const uint16_t crc = UnitMemory::Crc16(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    const Bytes& b = m.Bytes();
    ASSERT_EQ(b.size(), UnitMemory::kSize);
    EXPECT_EQ(b[0], '0');
    EXPECT_EQ(b[1], '0');
    EXPECT_EQ(b[2], crc >> 8);
    EXPECT_EQ(b[3], crc & 0xFF);
    EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 4 + static_cast<long>(stored.size())), stored);
    EXPECT_EQ(b[4 + stored.size()], 0);
    EXPECT_EQ(b[5 + stored.size()], 0xFF);

    const UnitMemory bad("[Unit]\nID=SM\n", {true, true, -1});
    EXPECT_EQ(bad.Bytes()[0], 0xFF);
    EXPECT_EQ(bad.Bytes()[2] << 8 | bad.Bytes()[3], crc ^ 1);

    // A text beyond the memory is cut, its zero in the last cell.
    const UnitMemory full(std::string(3000, 'x'));
    EXPECT_EQ(full.Bytes()[UnitMemory::kSize - 2], 'x');
    EXPECT_EQ(full.Bytes()[UnitMemory::kSize - 1], 0);
}

TEST(UnitMemory, BlocksByTheBoardsAddressing) {
    BoardSim sim; // version 108: 64-byte blocks at the doubled word
    auto m = sim::board::InstallUnitMemory(sim, std::string(400, 'a'));
    const Bytes first = Ask(sim, {0x28, 0xA0, 0x00});
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 5), (Bytes{'0', '0', m->Bytes()[2], m->Bytes()[3], 'a'}));
    EXPECT_EQ(Ask(sim, {0x28, 0xA2, 0x00}), Bytes(m->Bytes().begin() + 256, m->Bytes().begin() + 320));
    // Words outside the scheme are not answered.
    EXPECT_TRUE(Ask(sim, {0x28, 0x01, 0x00}).empty());
    EXPECT_TRUE(Ask(sim, {0x28, 0xA1, 0x00}).empty());
    EXPECT_EQ(m->Reads(), (std::vector<int>{0, 256}));

    BoardProfile older;
    older.version = 107;
    BoardSim level2(older);
    auto m2 = sim::board::InstallUnitMemory(level2, "x");
    EXPECT_EQ(Ask(level2, {0x28, 0x01, 0x00}), Bytes(m2->Bytes().begin() + 256, m2->Bytes().begin() + 512));
    // Beyond the memory reads as erased cells.
    EXPECT_EQ(Ask(level2, {0x28, 0x08, 0x00}), Bytes(256, 0xFF));

    // A request arrives in pieces.
    BoardSim pieces;
    sim::board::InstallUnitMemory(pieces, "x");
    EXPECT_TRUE(Ask(pieces, {0x28, 0xA0}).empty());
    EXPECT_EQ(Ask(pieces, {0x40}).size(), 64u);
}

TEST(UnitMemory, FallsSilentAfterSomeBlocks) {
    BoardSim sim;
    sim::board::InstallUnitMemory(sim, "x", {false, false, 1});
    EXPECT_EQ(Ask(sim, {0x28, 0xA0, 0x00}).size(), 64u);
    EXPECT_TRUE(Ask(sim, {0x28, 0xA0, 0x40}).empty());
    // The monitor goes on answering.
    EXPECT_EQ(Ask(sim, {0x80}), Bytes{'S'});
}

TEST(UnitMemory, TheBoardCarriesTheInstrumentsUnit) {
    BoardSim sim;
    const Bytes block = Ask(sim, {0x28, 0xA0, 0x00});
    ASSERT_EQ(block.size(), 64u);
    const UnitMemory own;
    EXPECT_EQ(block, Bytes(own.Bytes().begin(), own.Bytes().begin() + 64));
    EXPECT_NE(UnitMemory::DefaultText().find("OMSN=SIM-0001\n"), std::string::npos);
}

TEST(UnitMemory, KeyIsSetInItsOwnSectionOnly) {
    const std::string text = "MN=620\n[Unit]\nSN=OZM\nkVcc=0\n[SM1310]\nkVcc=3\nNW=1310\n";
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        // The section's line goes, another section's same key stays.
        {"Unit", "kVcc", "MN=620\n[Unit]\nkVcc=8\nSN=OZM\n[SM1310]\nkVcc=3\nNW=1310\n"},
        // A key only another section has, and a key that merely starts like the new one.
        {"Unit", "NW", "MN=620\n[Unit]\nNW=8\nSN=OZM\nkVcc=0\n[SM1310]\nkVcc=3\nNW=1310\n"},
        {"SM1310", "kV", "MN=620\n[Unit]\nSN=OZM\nkVcc=0\n[SM1310]\nkV=8\nkVcc=3\nNW=1310\n"},
        {"SM1550", "kVcc", "MN=620\n[Unit]\nSN=OZM\nkVcc=0\n[SM1310]\nkVcc=3\nNW=1310\n[SM1550]\nkVcc=8\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + c.key);
        EXPECT_EQ(sim::board::WithUnitKey(text, c.section, c.key, "8"), c.expected);
    }
    // A text without its last line end, and with CR LF lines.
    EXPECT_EQ(sim::board::WithUnitKey("[Unit]\nSN=OZM", "PhD", "Rt", "10"), "[Unit]\nSN=OZM\n[PhD]\nRt=10\n");
    EXPECT_EQ(sim::board::WithUnitKey("[Unit]\r\nkVcc=0\r\n", "Unit", "kVcc", "8"), "[Unit]\r\nkVcc=8\n");
}

} // namespace
