/*
 * Turns a unit's description text into a 2048-byte memory image and serves that image block by
 * block to requests of command 0x28. The constructor lays out the bytes, so Handle has only to
 * translate the address word, check the fault limit and copy a block out. InstallUnitMemory puts
 * one shared object behind both modes, so the log of reads and the count towards silence are
 * common to them, and the mutex guards that log. WithUnitKey works on plain text, before an image
 * is built from it.
 */
#include "sim/board/unit_memory.h"
#include "sim/board/dsp_board.h"

#include <algorithm>

namespace sim::board {

extern const char* const kUnit620Text; // generated from the instrument's profile

UnitMemory::UnitMemory(const std::string& text, UnitMemoryFaults faults) : faults_(faults) {
    std::string crlf;
    for (char c : text) {
        // Dropping CR and adding it again before each LF gives the same image for LF and CR LF
        // texts.
        if (c == '\r')
            continue;
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    bytes_.assign(kSize, 0xFF);
    uint16_t crc = Crc16(reinterpret_cast<const uint8_t*>(crlf.data()), crlf.size());
    if (faults_.wrongCrc)
        crc ^= 0x0001;
    if (!faults_.noHeader) {
        bytes_[0] = '0';
        bytes_[1] = '0';
    }
    bytes_[2] = static_cast<uint8_t>(crc >> 8);
    bytes_[3] = static_cast<uint8_t>(crc & 0xFF);
    // Five cells are kept back, four for header and CRC and one for the zero, so at most 2043
    // characters fit and the zero then lands in cell 2047.
    const size_t n = std::min(crlf.size(), kSize - 5);
    std::copy_n(crlf.begin(), n, bytes_.begin() + 4);
    bytes_[4 + n] = 0;
}

std::string UnitMemory::DefaultText() { return kUnit620Text; }

std::string WithUnitKey(const std::string& text, std::string_view section, std::string_view key,
                        std::string_view value) {
    const std::string header = "[" + std::string(section) + "]";
    const std::string line = std::string(key) + "=" + std::string(value) + "\n";
    std::string out;
    bool inSection = false, done = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string_view l(text.data() + at, end - at);
        at = end;
        if (!l.empty() && l.front() == '[') {
            inSection = l.substr(0, header.size()) == header;
            out += l;
            if (!out.empty() && out.back() != '\n')
                out += '\n';
            // The key goes into the first section of that name; a later one of the same name gets
            // no copy but still loses its own line of the key.
            if (inSection && !done) {
                out += line;
                done = true;
            }
            continue;
        }
        // The section's own line of the key gives way to the one added at its top.
        if (inSection && l.size() > key.size() && l.substr(0, key.size()) == key && l[key.size()] == '=')
            continue;
        out += l;
    }
    if (!done) {
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        out += header + "\n" + line;
    }
    return out;
}

uint16_t UnitMemory::Crc16(const uint8_t* data, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        // The byte enters at the top of the register because bits are shifted out from the most
        // significant end.
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

int UnitMemory::ProtocolLevel(uint8_t v) {
    if (v <= 101)
        return 0;
    if (v <= 106)
        return 1;
    return v == 107 ? 2 : 3;
}

std::vector<int> UnitMemory::Reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

std::shared_ptr<UnitMemory> InstallUnitMemory(BoardSim& board, const std::string& text, UnitMemoryFaults faults) {
    auto memory = std::make_shared<UnitMemory>(text, faults);
    // The controller reads it for the monitor and the running DSP program alike.
    for (const char* mode : {BoardSim::kMonitor, kProgramMode})
        board.SetCommand(0x28, [memory](BoardSim& b, std::span<const uint8_t> in) { return memory->Handle(b, in); },
                         mode);
    return memory;
}

size_t UnitMemory::Handle(BoardSim& board, std::span<const uint8_t> in) {
    // Returning 0 leaves an incomplete request to be offered again with more bytes; 3 covers the
    // command and its address word, even when no block is sent.
    if (in.size() < 3)
        return 0;
    const int word = in[1] << 8 | in[2];
    const bool plain = ProtocolLevel(board.Profile().version) == 2;
    const size_t block = plain ? 256 : 64;
    int address = word;
    if (!plain) {
        // Only words of the scheme exist: 0xA000 and up, with bit 8 clear.
        if (word < 0xA000 || (word & 0x100)) {
            board.Note("unit memory: address word outside the memory " + std::to_string(word));
            return 3;
        }
        // Undoes the doubled upper bits: word 0xA240 gives w = 0x240, low byte 0x40 and upper part
        // 0x100, so byte address 0x140.
        const int w = word - 0xA000;
        address = (w & 0xFF) | ((w >> 1) & 0x700);
    }
    {
        std::lock_guard lock(mutex_);
        // The limit is tested before the read is logged, so refused requests do not count: with a
        // limit of 1 the first block is answered and the second is not.
        if (faults_.silentAfterBlocks >= 0 && reads_.size() >= static_cast<size_t>(faults_.silentAfterBlocks)) {
            board.Note("unit memory: silent");
            return 3;
        }
        reads_.push_back(address);
    }
    std::vector<uint8_t> out(block, 0xFF);
    for (size_t i = 0; i < block; ++i)
        if (static_cast<size_t>(address) + i < bytes_.size())
            out[i] = bytes_[static_cast<size_t>(address) + i];
    board.Answer(out);
    return 3;
}

} // namespace sim::board
