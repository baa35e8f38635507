#pragma once
// The board's stream driver "OTD1:" in simulation: a BoardSim behind the device layer. The reset request
// brings the board back to its monitor; every request is recorded with its time. Under a fixed clock,
// transfers take their wire time and a read with nothing due takes its whole wait, so loops bounded by
// time end as they would on the instrument.
#include "platform/device/device.h"
#include "sim/board/board_sim.h"

#include <cstdint>
#include <memory>
#include <string>

namespace sim::board {

// The driver's private requests.
constexpr uint32_t kOtdOpenA = 0x8001201A;
constexpr uint32_t kOtdOpenB = 0x80012007;
constexpr uint32_t kOtdOpenC = 0x80012003;
constexpr uint32_t kOtdOpenD = 0x8001201E;
constexpr uint32_t kOtdReset = 0x8001200B;
constexpr uint32_t kOtdIndicatorOn = 0x8001200F;
constexpr uint32_t kOtdIndicatorOff = 0x80012013;

// The driver's line: 1 500 000 bit/s, ten bits a byte.
constexpr int64_t kOtdBitsPerSecond = 1500000;
constexpr int64_t kOtdBitsPerByte = 10;

struct DriverFaults {
    bool refuseOpen = false;   // the driver cannot be opened (ENODEV)
    bool failControls = false; // every request fails (EIO), after the board saw it
};

class SimBoardDriver : public plat::DeviceProvider, public std::enable_shared_from_this<SimBoardDriver> {
public:
    explicit SimBoardDriver(BoardProfile profile = {}) : sim_(std::move(profile)) {}

    std::unique_ptr<plat::StreamDevice> Open(int& err) override;

    BoardSim& Sim() { return sim_; }
    void SetFaults(const DriverFaults& f);
    DriverFaults Faults() const;
    // Milliseconds of wire time the clock was moved by so far.
    int64_t WireMs() const;

    // The name of a request for the transcript ("reset", "indicator on", ...).
    static std::string RequestName(uint32_t code);

private:
    friend class SimBoardDevice;
    void Wire(size_t bytes);

    BoardSim sim_;
    mutable std::mutex mutex_;
    DriverFaults faults_;
    int64_t wireBits_ = 0; // not yet a whole millisecond
    int64_t wireMs_ = 0;
};

// Makes a simulated driver the device `name` ("OTD1:") for as long as it lives.
class SimBoardDriverScope {
public:
    explicit SimBoardDriverScope(BoardProfile profile = {}, const std::string& name = "OTD1:");
    SimBoardDriver& Driver() { return *driver_; }
    BoardSim& Sim() { return driver_->Sim(); }

private:
    std::shared_ptr<SimBoardDriver> driver_;
    plat::DeviceRegistration registration_;
};

} // namespace sim::board
