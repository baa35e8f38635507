#pragma once
// The board controller "ATM1:": the display contrast, the key beep, the fault locator's laser and the
// measurement indicator. Each program opens it with a handle of its own; a request is three bytes
// [command, argument, 0], and a query's answer is byte 1 of the three-byte reply. When the controller
// cannot be opened, nothing is sent and nothing is shown; results of commands are not examined.
#include "platform/device/device.h"

#include <cstdint>
#include <memory>

namespace atm {

constexpr const char* kAtmDevice = "ATM1:";
constexpr uint32_t IOCTL_ATM_COMMAND = 0x80130012;
constexpr uint32_t IOCTL_ATM_QUERY = 0x8013000D;

enum : uint8_t {
    ATM_GET_CONTRAST = 0xD1,
    ATM_SET_CONTRAST = 0xD2,
    ATM_LASER_CONTINUOUS = 0xD5,
    ATM_LASER_1HZ = 0xD6,
    ATM_LASER_OFF = 0xD7,
    ATM_MEASURE_ON = 0xDA,
    ATM_MEASURE_OFF = 0xDB,
    ATM_LASER_2HZ = 0xDC,
    ATM_GET_TEMP_DEPENDENCE = 0xE2,
    ATM_SET_TEMP_DEPENDENCE = 0xE3,
    ATM_KEY_BEEP_ON = 0xF1,
    ATM_KEY_BEEP_OFF = 0xF2,
};

// How each of the twelve codes is sent.
enum class AtmKind { Command, Query };
struct AtmCode {
    uint8_t code;
    const char* name;
    AtmKind kind;
};
extern const AtmCode kAtmCodes[12];

// The platform's contrast driver, used where the board controller has no contrast control.
constexpr const char* kPmrDevice = "PMR1:";
constexpr uint32_t IOCTL_PMR_GET_LEVEL = 0x8007201F; // out: one 32-bit level
constexpr uint32_t IOCTL_PMR_SET_LEVEL = 0x80072013; // in: one 32-bit level

// The laser driver of older platforms; its requests carry no buffers.
constexpr const char* kRdlDevice = "RDL1:";
constexpr uint32_t IOCTL_RDL_CONTINUOUS = 0x80082003;
constexpr uint32_t IOCTL_RDL_1HZ = 0x80082007;
constexpr uint32_t IOCTL_RDL_2HZ = 0x8008200B;
constexpr uint32_t IOCTL_RDL_OFF = 0x8008200F;

using Handle = std::unique_ptr<plat::StreamDevice>;

// Opens a device by name for this caller alone; null when it is not there.
Handle OpenDevice(const char* name);

// Sends [command, argument, 0] as a command; the result is not examined. Nothing without a handle.
void AtmCommand(plat::StreamDevice* h, uint8_t command, uint8_t argument = 0);
// Sends [command, 0, 0] as a query; true and `value` := reply byte 1 when the controller answered.
bool AtmQuery(plat::StreamDevice* h, uint8_t command, uint8_t& value);

// "PMR1:": the level in force, and setting one.
bool PmrGetLevel(plat::StreamDevice* h, int32_t& level);
void PmrSetLevel(plat::StreamDevice* h, int32_t level);
// "RDL1:": one of the four requests without buffers.
void RdlRequest(plat::StreamDevice* h, uint32_t code);

} // namespace atm
