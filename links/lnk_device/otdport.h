#pragma once
// The board-driver link: a TPort on the board's stream driver "OTD1:".
#include "links/port/port.h"
#include "platform/device/device.h"

#include <cstdint>
#include <memory>

class TOtdPort : public TPort {
public:
    std::unique_ptr<plat::StreamDevice> handle;

    TOtdPort() = default;
    ~TOtdPort() override;

    void SetPort(const char* name, int32_t speed, int32_t timeout) override;
    int32_t Open() override;
    void Close() override;
    int32_t Reset() override;
    int32_t Control(uint32_t code) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int32_t WriteByBlocks(const void* buffer, int32_t count) override;
    int32_t Read(void* buffer, int32_t count) override;
    void Sleep(int32_t ms) override;
    int32_t GetBlockSize() override;

    // Sends a driver request without input or output; false when the driver refused it.
    bool Request(uint32_t code);
};

namespace links {

constexpr const char* kOtdDeviceName = "OTD1:";
constexpr int32_t kOtdSpeed = 1500000;
constexpr int32_t kOtdBlockSize = 4096;

// Driver requests.
constexpr uint32_t kOtdOpenSequence[4] = {0x8001201A, 0x80012007, 0x80012003, 0x8001201E};
constexpr uint32_t kOtdReset = 0x8001200B;
constexpr uint32_t kOtdIndicatorOn = 0x8001200F;
constexpr uint32_t kOtdIndicatorOff = 0x80012013;

// The Connect export of the board-driver link.
int32_t ConnectDevice(TPort** port, const char* name, int32_t speed, int32_t timeout);

} // namespace links
