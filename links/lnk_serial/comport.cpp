/*
 * Carries the link contract over a serial line. Open turns the port name into a device path, sets
 * the line to 8 data bits, no parity and one stop bit, and records in status which step failed.
 * The settings it reads and changes stay in lineSettings, and Reset later flips the modem lines
 * there and sends them again, so a reset needs an open port. Reading and block writing go through
 * the helpers shared with the board-driver link, which come back to SystemRead and to the virtual
 * Write and Sleep.
 */
#include "links/lnk_serial/comport.h"

#include "platform/core/clock.h"
#include "platform/core/cp1251.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kInvertedSuffix = "@INVERTED";
// Counted in single bytes; it ends the drain even if the controller never falls silent.
constexpr int32_t kDrainReads = 10000;

// The context must be the TComPort that Read passed in. The read kind is not needed: the waiting
// time was given to the handle when the port was opened.
int32_t SystemRead(void* context, uint8_t* buffer, int32_t max, links::ReadKind) {
    auto* self = static_cast<TComPort*>(context);
    int err = 0;
    const long n = self->handle.Read(buffer, static_cast<size_t>(max), err);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

} // namespace

namespace links {

// "com12:" loses its colon, gives n = 12 and becomes /dev/ttyS11. "COM0" and "COM1:x" come back
// unchanged, the first for its number, the second because the digits stop before the end. The
// limit on n keeps a long row of digits from overflowing; such a name is returned as it is too.
std::string SerialDevicePath(const std::string& name) {
    if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
        (name[2] == 'M' || name[2] == 'm')) {
        size_t end = name.size();
        if (name[end - 1] == ':')
            --end;
        long n = 0;
        size_t i = 3;
        for (; i < end && name[i] >= '0' && name[i] <= '9' && n < 100000; ++i)
            n = n * 10 + (name[i] - '0');
        if (i == end && i > 3 && n >= 1)
            return "/dev/ttyS" + std::to_string(n - 1);
    }
    return name;
}

// The new object goes to the caller through port even when the open fails, and the caller deletes
// it.
int32_t ConnectSerial(TPort** port, const char* name, int32_t speed, int32_t timeout) {
    return ConnectPort(new TComPort(), port, name, speed, timeout);
}

} // namespace links

TComPort::~TComPort() {
    Close();
}

// The modem lines are not touched if the line settings were refused, and lastOsError keeps the
// error of the step that failed.
bool TComPort::WriteLine() {
    int err = 0;
    if (!handle.SetLine(lineSettings, err) ||
        !handle.SetModemLines(lineSettings.rtsOn, lineSettings.dtrOn, err)) {
        lastOsError = static_cast<uint32_t>(err);
        return false;
    }
    return true;
}

int32_t TComPort::Open() {
    if (speed == 0)
        speed = 460800;
    if (!portName) {
        status = links::kSerialNoName;
        return status;
    }
    const uint32_t t = timeout < 0 ? 0u : static_cast<uint32_t>(timeout);
    timeouts = {t, 0, t, 0, 0};
    status = 0;
    lastOsError = 0;

    std::memset(nameBuffer, 0, sizeof nameBuffer);
    // At most 127 bytes are copied into the zeroed buffer, so the text stays terminated. The
    // suffix is cut from this copy only; portName keeps it.
    const size_t len = std::min(std::strlen(portName), sizeof nameBuffer - 1);
    std::memcpy(nameBuffer, portName, len);
    if (char* suffix = std::strstr(nameBuffer, kInvertedSuffix)) {
        inverted = 1;
        *suffix = 0;
    }
    const std::string path = links::SerialDevicePath(plat::Cp1251ToUtf8(nameBuffer));

    int err = 0;
    bool opened = false;
    // Two attempts, each failure followed by 200 ms, so a port that cannot be opened costs 400 ms.
    for (int attempt = 0; attempt < 2 && !opened; ++attempt) {
        opened = handle.Open(path, err);
        if (!opened) {
            lastOsError = static_cast<uint32_t>(err);
            Sleep(200);
        }
    }
    if (!opened) {
        status = links::kSerialCannotOpen;
        return status;
    }
    // Settings not assigned below keep the values the port already had. A device that is no serial
    // line, such as /dev/null, fails here.
    if (!handle.GetSettings(lineSettings, err)) {
        lastOsError = static_cast<uint32_t>(err);
        status = links::kSerialCannotReadLine;
        return status;
    }
    lineSettings.baud = speed;
    lineSettings.dataBits = 8;
    lineSettings.parity = false;
    lineSettings.stopBits = 1;
    lineSettings.rtsOn = !inverted;
    if (!handle.SetLine(lineSettings, err)) {
        lastOsError = static_cast<uint32_t>(err);
        status = links::kSerialCannotWriteLine;
        return status;
    }
    // A port without modem lines (and no peer for them) still carries data.
    handle.SetModemLines(lineSettings.rtsOn, lineSettings.dtrOn, err);
    handle.SetTimeouts(timeouts);
    SetupBuffers(32768, 1024);
    return status;
}

void TComPort::Close() {
    handle.Close();
}

// With normal polarity RTS goes off for 300 ms and on again; an inverted port does the opposite.
// In mode 1 DTR is on during the pulse and drops 25 ms after it.
int32_t TComPort::Reset() {
    lineSettings.dtrOn = resetMode == 1;
    lineSettings.rtsOn = inverted != 0; // the reset level
    WriteLine();
    Sleep(300);
    lineSettings.rtsOn = inverted == 0; // idle again
    if (!WriteLine()) {
        status = links::kSerialCannotWriteLine;
        return 0;
    }
    if (resetMode != 1) {
        // Whatever the controller says while it starts is not an answer to anything.
        Sleep(drainWait);
        uint8_t b = 0;
        // The drain ends at the first read that times out, so even a silent line costs one full
        // time-out here.
        for (int32_t i = 0; i < kDrainReads && ReadByte(&b) != 0; ++i) {
        }
        return 1;
    }
    Sleep(25);
    lineSettings.dtrOn = false;
    WriteLine();
    return 1;
}

int32_t TComPort::Write(const void* buffer, int32_t count) {
    if (count < 0 || (count > 0 && !buffer))
        return 0;
    int err = 0;
    return handle.Write(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count), err) ? 1 : 0;
}

int32_t TComPort::WriteByBlocks(const void* buffer, int32_t count) {
    return links::WriteInBlocks(*this, buffer, count);
}

int32_t TComPort::Read(void* buffer, int32_t count) {
    return links::ContractRead(static_cast<uint8_t*>(buffer), count, SystemRead, this);
}

void TComPort::Sleep(int32_t ms) {
    // Without the clamp, -1 would become 4294967295 ms, a sleep of some 49 days.
    plat::SleepMs(ms < 0 ? 0u : static_cast<uint32_t>(ms));
}

// Queue sizes cannot be set on this system: the call succeeds without effect on an open port.
int32_t TComPort::SetupBuffers(int32_t, int32_t) {
    return handle.IsOpen() ? 1 : 0;
}
