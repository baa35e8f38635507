#pragma once
// The serial link: a TPort on a serial port. A pulse on RTS resets the instrument's controller.
#include "links/port/port.h"
#include "platform/serial/serial.h"

#include <cstdint>
#include <string>

class TComPort : public TPort {
public:
    plat::SerialPort handle;
    plat::SerialTimeouts timeouts;
    int32_t drainWait = 800; // ms before the drain that follows a reset
    plat::SerialSettings lineSettings;
    char nameBuffer[128] = {};
    uint8_t inverted = 0; // the port name carried "@INVERTED": RTS idles off, the reset pulses it on

    TComPort() = default;
    ~TComPort() override;

    int32_t Open() override;
    void Close() override;
    int32_t Reset() override;
    int32_t Write(const void* buffer, int32_t count) override;
    int32_t WriteByBlocks(const void* buffer, int32_t count) override;
    int32_t Read(void* buffer, int32_t count) override;
    void Sleep(int32_t ms) override;
    int32_t SetupBuffers(int32_t inQueue, int32_t outQueue) override;

private:
    bool WriteLine(); // writes the line settings and the modem lines they name
};

namespace links {

// Open statuses of the serial link.
enum SerialOpenStatus : int32_t {
    kSerialOpen = 0,
    kSerialCannotOpen = 1,
    kSerialCannotReadLine = 2,
    kSerialCannotWriteLine = 3,
    kSerialNoName = 4,
};

// The device path of a port name (local encoding): "COMn" or "COMn:" is /dev/ttyS(n-1); anything
// else is taken as a path.
std::string SerialDevicePath(const std::string& name);

// The Connect export of the serial link.
int32_t ConnectSerial(TPort** port, const char* name, int32_t speed, int32_t timeout);

} // namespace links
