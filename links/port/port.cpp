/*
 * Gives the link object its default behaviour, and the helpers that concrete links share. The byte
 * and word operations go through the virtual Write and Read, so a link that overrides those two
 * gets them working, while the base transfers themselves report -1. ContractRead builds a whole
 * answer out of single system reads supplied as a callback, and a link's Read can delegate to it.
 */
#include "links/port/port.h"

#include <algorithm>
#include <climits>
#include <cstring>

TPort::~TPort() {
    delete[] portName;
    portName = nullptr;
}

// The new name is copied before the old one is freed, so passing the object's own portName works.
// A null name leaves portName null.
void TPort::SetPort(const char* name, int32_t newSpeed, int32_t newTimeout) {
    char* copy = nullptr;
    if (name) {
        const size_t n = std::strlen(name);
        copy = new char[n + 1];
        std::memcpy(copy, name, n + 1);
    }
    delete[] portName;
    portName = copy;
    speed = newSpeed;
    timeout = newTimeout;
}

int32_t TPort::Open() {
    return -1;
}
void TPort::Close() {}
int32_t TPort::Reset() {
    return -1;
}
int32_t TPort::Control(uint32_t) {
    return -1;
}

int32_t TPort::WriteByte(uint8_t value) {
    return Write(&value, 1);
}

int32_t TPort::WriteWordBE(uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
    return Write(bytes, 2);
}

void TPort::ReservedA() {}
int32_t TPort::WriteAlt(const void*, int32_t) {
    return -1;
}
int32_t TPort::Write(const void*, int32_t) {
    return -1;
}
int32_t TPort::WriteByBlocks(const void*, int32_t) {
    return -1;
}

int32_t TPort::ReadByte(uint8_t* value) {
    return Read(value, 1) != 0 ? 1 : 0;
}

int32_t TPort::ReadWordLE(uint16_t* value) {
    uint8_t b[2] = {0, 0};
    // For a link that keeps the read contract this is both bytes or 0, so half a word is not
    // decoded.
    if (Read(b, 2) == 0)
        return 0;
    if (value)
        *value = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return 1;
}

int32_t TPort::ReadWordBE(uint16_t* value) {
    uint8_t b[2] = {0, 0};
    if (Read(b, 2) == 0)
        return 0;
    if (value)
        *value = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return 1;
}

int32_t TPort::ReadAlt(void*, int32_t) {
    return -1;
}
int32_t TPort::Read(void*, int32_t) {
    return -1;
}
int32_t TPort::ReservedB() {
    return 0;
}
void TPort::Sleep(int32_t) {}
int32_t TPort::GetSpeed() {
    return speedOverride != 0 ? speedOverride : speed;
}
int32_t TPort::GetBlockSize() {
    return 0;
}
int32_t TPort::ReservedC() {
    return 0;
}
int32_t TPort::SetupBuffers(int32_t, int32_t) {
    return -1;
}

namespace links {

int32_t ContractRead(uint8_t* buffer, int32_t count, SystemReadFn read, void* context) {
    if (count == 0 || !buffer)
        return 0;
    if (count < 0) {
        // INT32_MIN has no positive counterpart in 32 bits, so it is limited to INT32_MAX.
        const int32_t max = count == INT32_MIN ? INT32_MAX : -count;
        const int32_t r = read(context, buffer, max, ReadKind::Once);
        return r < 0 ? 0 : std::min(r, max);
    }
    int32_t got = 0;
    while (got < count) {
        // With count 5, one byte is read alone, then up to 4; if 2 of them arrive, the last 2 are
        // asked for without another single read.
        if (count - got > 2) {
            if (read(context, buffer + got, 1, ReadKind::Single) <= 0)
                return 0;
            ++got;
        }
        const int32_t want = count - got;
        const int32_t r = read(context, buffer + got, want, ReadKind::Rest);
        if (r <= 0)
            return 0;
        // Clamped so that got cannot pass count.
        got += std::min(r, want);
    }
    return count;
}

int32_t ConnectPort(TPort* port, TPort** out, const char* name, int32_t speed, int32_t timeout) {
    if (!out) {
        delete port;
        return 1;
    }
    *out = port;
    port->SetPort(name, speed, timeout);
    return port->Open();
}

int32_t WriteInBlocks(TPort& port, const void* buffer, int32_t count) {
    if (count < 0 || (count > 0 && !buffer))
        return 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        // 600 bytes go out as 255, 255 and 90, with three pauses asked for, since the last piece
        // is followed by one too.
        const int32_t piece = std::min<int32_t>(255, count - done);
        if (port.Write(p + done, piece) == 0)
            return 0;
        done += piece;
        port.Sleep(300);
    }
    return 1;
}

} // namespace links
