#pragma once
// Requests to the handheld's install agent "\Temp\Quindrel.dll": RunTask with a task code and a text,
// the screens, the clock and the agent's last-error text. The request routines raise DeviceError with
// their message when the agent answers with a nonzero result. A missing reply fails the requests whose
// work would otherwise pass for done (CAB, registry save, fonts, folder delete); power off, reset,
// firmware and termination stay lenient, as the handheld may go before it answers.
#include "installer/rapibridge/bridge.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rapibridge {

constexpr uint32_t kTaskFirmware = 0x10000, kTaskInstallCab = 0x20000, kTaskSaveRegistry = 0x30000,
                   kTaskFreeSpace = 0x40000, kTaskPowerOff = 0x50000, kTaskTerminate = 0x60000,
                   kTaskReset = 0x70000, kTaskAddFonts = 0x80000, kTaskDeleteFolder = 0xA0000,
                   kTaskChecksum = 0xB0000;
constexpr size_t kRequestSize = 1044;
constexpr size_t kTaskTextUnits = 260; // with the terminator

std::u16string AgentPath();

struct TRunTaskRequest {
    uint32_t code = 0;
    std::u16string text; // at most 259 units
};

// The request's bytes: code, 520 zero bytes, the text field (NUL-terminated, the rest zero).
std::array<uint8_t, kRequestSize> EncodeRequest(const TRunTaskRequest& request);

// Sends the request; with a reply its bytes go into `area` (at most `areaSize`, zeroed first by the
// caller) and the result is true. `replyLength` gets the reply's full length.
bool RunAgentTask(uint8_t* area, uint32_t areaSize, const TRunTaskRequest& request, uint32_t* replyLength);

void RequestUpdateFirmware(bool flag, const std::u16string& path);
void RequestInstallCab(const std::u16string& cabPath);
void RequestSaveRegistry();
// True when the handheld has more free bytes than `needed` (signed, as the count comes).
bool RequestFreeSpaceAbove(int32_t needed);
void RequestPowerOff();
void RequestTerminateProcesses();
struct ResetAnswer {
    bool replied = false;
    uint32_t result = 0;
};
ResetAnswer RequestReset();
void RequestAddFonts(const std::u16string& path);
void RequestDeleteFolder(const std::u16string& path);
// The CRC-16 of a handheld file; 0 without a reply.
uint16_t RequestChecksum(const std::u16string& path);

std::u16string QueryDeviceErrorDesc();
// Opens the installation screen; the stream asked for is kept in the module until Unload.
void InvokeShowInstallationScreen();
void InvokeHideInstallationScreen();
void InvokeShowShutdownScreen();
void InvokeHideShutdownScreen();
// The PC's local time and time zone to the handheld.
void SyncDeviceClock();
// The two blocks SyncDeviceClock sends: time zone (172 bytes) and local time (16 bytes).
std::vector<uint8_t> TimeZoneBlock(int64_t unixMs);
std::vector<uint8_t> LocalTimeBlock(int64_t unixMs);

} // namespace rapibridge
