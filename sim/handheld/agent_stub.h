#pragma once
// The install agent of the handheld ("\Temp\Quindrel.dll") as far as the PC sees it: it takes the
// RunTask request (a task code and a text) and the screen, clock and error-text calls, answers as a
// test scripts it, and records what it was asked. It runs nothing: a CAB, a firmware file or a font
// request is only recorded. It answers only while its file lies in "\Temp". Power off and reset drop the
// connection and leave the handheld deaf for a while.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim::handheld {

class HandheldServer;

// Task codes of RunTask.
constexpr uint32_t kAgentFirmware = 0x10000, kAgentInstallCab = 0x20000, kAgentSaveRegistry = 0x30000,
                   kAgentFreeSpace = 0x40000, kAgentPowerOff = 0x50000, kAgentTerminate = 0x60000,
                   kAgentReset = 0x70000, kAgentAddFonts = 0x80000, kAgentDeleteFolder = 0xA0000,
                   kAgentChecksum = 0xB0000;
constexpr size_t kRunTaskSize = 1044;

struct AgentScript {
    std::map<uint32_t, uint32_t> results; // result code per task code (else 0); the checksum's whole reply word
    std::set<uint32_t> noReply;           // task codes answered without a reply block
    int resetBusy = 0;                    // a reset answers 32 this many times before it goes
    std::optional<uint64_t> freeSpace;    // else the free bytes of the device root's file system
    std::u16string errorText;             // the agent's last error, as GetDeviceErrorDesc tells it
    int offlineMs = 300;                  // how long power off and reset leave the handheld away
};

struct AgentRequest {
    uint32_t code = 0;
    std::u16string text;
    std::vector<uint8_t> raw; // the request's bytes as they came
};

class AgentStub {
public:
    explicit AgentStub(HandheldServer& server);
    ~AgentStub();

    void SetScript(const AgentScript& script);
    AgentScript Script() const;

    std::vector<AgentRequest> Requests() const;
    // Every function called, in order ("RunTask", "ShowInstallationScreen", ...).
    std::vector<std::string> Calls() const;
    bool InstallationScreen() const;
    bool ShutdownScreen() const;
    // Input blocks of SynchronizeTimeZone and SynchronizeLocalTime, in the order they came.
    std::vector<std::vector<uint8_t>> ClockBlocks() const;
    void Clear();

    // Told of every call (handheldsim prints it).
    void SetObserver(std::function<void(const std::string&)> observer);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace sim::handheld
