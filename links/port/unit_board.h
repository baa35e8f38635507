#pragma once
// The unit description as the optical unit stores it: "00", the CRC-16 of the text (high byte first),
// the ini text and a zero byte, read through the acquisition board with command 0x28. Boards of
// protocol level 2 read it in 256-byte blocks at plain addresses (kind 2); all others in 64-byte
// blocks whose address bits 8..10 are doubled (kind 1).
#include <cstdint>

class TPort;

struct TBoardReader {
    TPort* link = nullptr;
    int kind = 1;
};

constexpr int kBoardTextSize = 2048;

// The address word of command 0x28 for a byte address.
uint16_t BoardAddressWord(int kind, int address);

// Reads `count` bytes from `address` on. With keepZeros clear the read ends at the first zero byte,
// which is stored; the result then counts the bytes before it. -1 when a link call failed.
int ReadBoardBytes(const TBoardReader& reader, int address, uint8_t* buffer, int count, bool keepZeros);

// Reads and checks the stored text into `text` (kBoardTextSize bytes, zero-terminated): the bytes
// read, 0 when the CRC does not match, -1 without the "00" header or when a link call failed.
int ReadDescriptionText(const TBoardReader& reader, char* text);
