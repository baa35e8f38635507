/*
 * Reads the unit description through the board and loads it into a TUnitOTDR. ReadFromBoard calls
 * ReadDescriptionText, which fetches blocks through ReadBoardBytes, checks header and CRC, and
 * returns a positive count only for a text that passed. The object is changed after that point, so
 * a failed read leaves it as it was.
 */
#include "links/port/unit_board.h"

#include "common/ini/ini.h"
#include "common/instrument/unit.h"
#include "common/sorfile/sorfile.h"
#include "links/port/port.h"

#include <cstring>

uint16_t BoardAddressWord(int kind, int a) {
    if (kind == 2)
        return static_cast<uint16_t>(a & 0xFFFF);
    return static_cast<uint16_t>((a & 0xFF) + 2 * (a & 0x700) + 0xA000);
}

int ReadBoardBytes(const TBoardReader& r, int address, uint8_t* buffer, int count, bool keepZeros) {
    // A missing link is a failure; a null buffer or an empty count just reads nothing.
    if (!r.link || !buffer || count <= 0)
        return r.link ? 0 : -1;
    const int block = r.kind == 2 ? 256 : 64;
    // Rounded up: 65 bytes in blocks of 64 take 2 requests. Whole blocks are fetched, and the
    // surplus is dropped by the stored < count test.
    const int blocks = (count - 1) / block + 1;
    uint8_t data[256];
    int stored = 0;
    for (int b = 0; b < blocks; ++b, address += block) {
        const uint16_t word = BoardAddressWord(r.kind, address);
        const uint8_t command[3] = {0x28, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF)};
        if (r.link->Write(command, 3) == 0 || r.link->Read(data, block) == 0)
            return -1;
        for (int i = 0; i < block && stored < count; ++i) {
            buffer[stored] = data[i];
            if (!keepZeros && data[i] == 0)
                return stored;
            ++stored;
        }
    }
    return stored;
}

int ReadDescriptionText(const TBoardReader& r, char* text) {
    std::memset(text, 0, kBoardTextSize);
    const int first = r.kind == 2 ? 512 : 64;
    uint8_t head[512];
    int count = ReadBoardBytes(r, 0, head, first, true);
    if (count < 0)
        return -1;
    const uint16_t stored = static_cast<uint16_t>(head[2] * 256 + head[3]);
    const char header[4] = {static_cast<char>(head[0]), static_cast<char>(head[1]), static_cast<char>(head[2]), 0};
    if (!std::strstr(header, "00"))
        return -1;
    std::memcpy(text, head + 4, static_cast<size_t>(first - 4));
    // Only kind 1 gets here with 64; the 512 bytes of kind 2 are taken as the whole text.
    if (count == 64) {
        // The rest follows from address 64 up to the text's zero byte; it lands behind the 60 characters
        // of the first block, and the last bytes of the buffer stay zero.
        const int more = ReadBoardBytes(r, 64, reinterpret_cast<uint8_t*>(text) + 60, kBoardTextSize - 64, false);
        if (more < 0)
            return -1;
        count += more;
    }
    const size_t length = ::strnlen(text, kBoardTextSize - 1);
    // The CRC covers the characters alone, without the header or the closing zero byte.
    return TCRC::Update(0, text, length) == stored ? count : 0;
}

int TUnitOTDR::ReadFromBoard(TPort* link, int kind) {
    char text[kBoardTextSize];
    const int n = ReadDescriptionText(TBoardReader{link, kind}, text);
    if (n <= 0)
        return n;
    descriptionText = text;
    TIni ini;
    ini.LoadFromText(text);
    ReadSections(ini, "");
    return n;
}
