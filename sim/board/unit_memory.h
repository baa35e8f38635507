#pragma once
// The optical unit's memory as the board's controller reads it out (command 0x28 and a 16-bit address
// word): "00", the CRC-16 of the description text (high byte first), the text with CR LF line ends
// and a zero byte; erased cells read 0xFF. Boards of protocol level 2 address it in 256-byte blocks by
// byte address; all others in 64-byte blocks at the word (a & 0xFF) + 2 (a & 0x700) + 0xA000.
#include "sim/board/board_sim.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::board {

struct UnitMemoryFaults {
    bool wrongCrc = false;      // one bit of the stored CRC flipped
    bool noHeader = false;      // the "00" is missing
    int silentAfterBlocks = -1; // answers this many blocks, then nothing (-1: always answers)
};

class UnitMemory {
public:
    static constexpr size_t kSize = 2048;

    // The text as a unit description file holds it; line ends become CR LF.
    explicit UnitMemory(const std::string& text = DefaultText(), UnitMemoryFaults faults = {});

    // The description of the simulated instrument 620.
    static std::string DefaultText();
    // CRC-16 with polynomial 0x1021, most significant bit first, register from 0.
    static uint16_t Crc16(const uint8_t* data, size_t n);
    // Protocol level from the board's version byte.
    static int ProtocolLevel(uint8_t version);

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    // The byte addresses of the blocks answered so far, in order.
    std::vector<int> Reads() const;

    // Answers one request of command 0x28; the board's protocol level decides the addressing.
    size_t Handle(BoardSim& board, std::span<const uint8_t> input);

private:
    std::vector<uint8_t> bytes_;
    UnitMemoryFaults faults_;
    mutable std::mutex mutex_;
    std::vector<int> reads_;
};

// The description text with `key` of [section] set to `value`: its line replaced, or the key added at the
// top of the section (the section added at the end when the text has none).
std::string WithUnitKey(const std::string& text, std::string_view section, std::string_view key,
                        std::string_view value);

// Puts a unit memory behind command 0x28 of the board's monitor and running program, replacing the one
// there.
std::shared_ptr<UnitMemory> InstallUnitMemory(BoardSim& board, const std::string& text = UnitMemory::DefaultText(),
                                              UnitMemoryFaults faults = {});

} // namespace sim::board
