#pragma once
// The handheld's board controller and its two neighbour drivers in simulation: "ATM1:" (contrast, key
// beep, laser of the fault locator, measurement indicator), "PMR1:" (the platform's contrast driver) and
// "RDL1:" (the laser driver of older platforms). One state and one command log serve every handle of
// every device, as the three drivers drive the same hardware; each request is recorded with its time
// whether it succeeded or not.
#include "platform/device/device.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim::atm {

// Control codes of the three drivers.
constexpr uint32_t kIoctlAtmCommand = 0x80130012;
constexpr uint32_t kIoctlAtmQuery = 0x8013000D;
constexpr uint32_t kIoctlPmrGetLevel = 0x8007201F;
constexpr uint32_t kIoctlPmrSetLevel = 0x80072013;
constexpr uint32_t kIoctlRdlContinuous = 0x80082003;
constexpr uint32_t kIoctlRdl1Hz = 0x80082007;
constexpr uint32_t kIoctlRdl2Hz = 0x8008200B;
constexpr uint32_t kIoctlRdlOff = 0x8008200F;

enum class Laser { Off, Continuous, Hz1, Hz2 };

struct AtmState {
    int contrast = 128;     // display contrast level, 0..255
    int tempLevel = 3;      // temperature dependence 1..5, 0 = off
    Laser laser = Laser::Off;
    bool beep = true;       // key beep
    bool indicator = false; // measurement indicator
};

// One request as a driver saw it.
struct AtmRecord {
    int64_t timeMs = 0;     // universal time of the platform clock (virtual in tests)
    std::string device;     // "ATM1:", "PMR1:", "RDL1:"
    uint32_t code = 0;      // the control code
    std::vector<uint8_t> in; // the request bytes ([cmd, arg, 0] for the board controller)
    bool ok = false;        // the driver accepted it
};

// Faults of one device.
struct DeviceKnobs {
    bool absent = false;      // the device does not open (ENODEV)
    bool failQueries = false; // every request that reads something back fails (EIO)
    bool failAll = false;     // every request fails (EIO)
    int silentMs = -1;        // >= 0: every request waits this long, then fails (ETIMEDOUT)
};

class AtmSim : public std::enable_shared_from_this<AtmSim> {
public:
    static constexpr const char* kAtm = "ATM1:";
    static constexpr const char* kPmr = "PMR1:";
    static constexpr const char* kRdl = "RDL1:";

    explicit AtmSim(AtmState initial = {}) : state_(initial) {}

    // The provider of one of the three names (any case).
    std::shared_ptr<plat::DeviceProvider> Provider(const std::string& device);

    AtmState State() const;
    void SetState(const AtmState& s);
    void SetKnobs(const std::string& device, const DeviceKnobs& k);
    DeviceKnobs Knobs(const std::string& device) const;

    std::vector<AtmRecord> Log() const;
    void ClearLog();
    // The board controller's command bytes (request byte 0) in the order they came, e.g. {0xD1, 0xD2}.
    std::vector<uint8_t> AtmCommands() const;
    // Each record as one line: "ATM1: query D1 00 00 ok" / "PMR1: set 00000005 failed".
    static std::string Describe(const AtmRecord& r);
    // Called with every record as it is made (atmsim writes them out); null: none.
    void SetObserver(std::function<void(const AtmRecord&)> observer);

    // What one request does; returns false with `err` as the driver would refuse it. A caller that waits
    // at most `waitLimitMs` (>= 0) for a silent device gives up after that long.
    bool Request(const std::string& device, uint32_t code, const uint8_t* in, size_t inSize, uint8_t* out,
                 size_t outSize, size_t& returned, int& err, int waitLimitMs = -1);

private:
    bool Apply(const std::string& device, uint32_t code, const uint8_t* in, size_t inSize, uint8_t* out,
               size_t outSize, size_t& returned, int& err);
    DeviceKnobs& KnobsOf(const std::string& device);

    mutable std::mutex mutex_;
    AtmState state_;
    DeviceKnobs knobs_[3];
    std::vector<AtmRecord> log_;
    std::function<void(const AtmRecord&)> observer_;
};

// Registers the three devices of a simulator in this process for as long as it lives.
class AtmSimScope {
public:
    explicit AtmSimScope(std::shared_ptr<AtmSim> sim);
    AtmSim& Sim() { return *sim_; }
    std::shared_ptr<AtmSim> Shared() { return sim_; }

private:
    std::shared_ptr<AtmSim> sim_;
    plat::DeviceRegistration atm_, pmr_, rdl_;
};

} // namespace sim::atm
