#pragma once
// CRC-16/CCITT-FALSE: polynomial 0x1021, start 0xFFFF, most significant bit first, no final XOR
// ("123456789" gives 0x29B1). Continue a running value by passing it back as `crc`.
#include <cstddef>
#include <cstdint>

namespace plat {

uint16_t Crc16CcittFalse(const void* data, size_t size, uint16_t crc = 0xFFFF);

} // namespace plat
