/*
 * Computes a 16-bit CRC one byte at a time through a table built at compile time.
 */
#include "platform/core/crc16.h"

#include <array>

namespace plat {
namespace {

constexpr std::array<uint16_t, 256> MakeTable() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t r = static_cast<uint16_t>(i << 8);
        // Entry 1 starts as 0x0100; seven shifts make it 0x8000, and the eighth leaves 0x1021.
        for (int k = 0; k < 8; ++k)
            r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x1021 : (r << 1));
        t[i] = r;
    }
    return t;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

} // namespace

uint16_t Crc16CcittFalse(const void* data, size_t size, uint16_t crc) {
    const auto* p = static_cast<const uint8_t*>(data);
    // With size 0 nothing is read and `crc` comes back unchanged.
    for (size_t i = 0; i < size; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ p[i]) & 0xFF]);
    return crc;
}

} // namespace plat
