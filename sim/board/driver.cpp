/*
 * Puts a BoardSim behind the device layer as a byte stream. Open gives out a SimBoardDevice that
 * shares ownership of its driver; Write hands bytes straight to the simulator, and Read waits for
 * answers by their due times. Under a fixed clock nothing sleeps: Read and Wire move the clock
 * forward themselves. The driver's mutex covers its faults and wire counters, and calls into the
 * simulator are made without it.
 */
#include "sim/board/driver.h"

#include "platform/core/clock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace sim::board {

class SimBoardDevice : public plat::StreamDevice {
public:
    explicit SimBoardDevice(std::shared_ptr<SimBoardDriver> driver) : driver_(std::move(driver)) {}

    long Read(uint8_t* buffer, size_t max, uint32_t waitMs, int&) override {
        if (max == 0)
            return 0;
        BoardSim& sim = driver_->sim_;
        const int64_t deadline = plat::NowUnixMs() + waitMs;
        for (;;) {
            if (const size_t n = sim.Take(buffer, max)) {
                driver_->Wire(n);
                return static_cast<long>(n);
            }
            const int64_t now = plat::NowUnixMs();
            const auto due = sim.NextDue();
            // Tested before the deadline, so an answer due exactly at the deadline is still
            // fetched by the next Take.
            if (due && *due <= now)
                continue; // fell due meanwhile
            if (now >= deadline)
                return 0;
            // Waits for the nearer of the two: with waitMs 100 and an answer due in 30 ms it waits
            // 30 ms and then takes the answer.
            const int64_t until = due && *due < deadline ? *due : deadline;
            if (plat::ClockIsFixed())
                plat::AdvanceFixedNow(until - now);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(until - now));
        }
    }

    long Write(const uint8_t* buffer, size_t n, int&) override {
        driver_->Wire(n);
        driver_->sim_.Receive(buffer, n);
        return static_cast<long>(n);
    }

    bool Control(uint32_t code, const void*, size_t, void*, size_t, size_t& returned, int& err) override {
        returned = 0;
        BoardSim& sim = driver_->sim_;
        sim.RecordControl(code, SimBoardDriver::RequestName(code));
        if (driver_->Faults().failControls) {
            err = EIO;
            return false;
        }
        if (code == kOtdReset)
            sim.Reset();
        return true;
    }

private:
    std::shared_ptr<SimBoardDriver> driver_;
};

std::unique_ptr<plat::StreamDevice> SimBoardDriver::Open(int& err) {
    if (Faults().refuseOpen) {
        err = ENODEV;
        return nullptr;
    }
    sim_.Note("driver opened");
    return std::make_unique<SimBoardDevice>(shared_from_this());
}

void SimBoardDriver::SetFaults(const DriverFaults& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = f;
}

DriverFaults SimBoardDriver::Faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

int64_t SimBoardDriver::WireMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wireMs_;
}

void SimBoardDriver::Wire(size_t bytes) {
    if (!plat::ClockIsFixed() || bytes == 0)
        return;
    int64_t ms;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Bits are scaled by 1000 so that the division gives milliseconds. One byte adds 10 000,
        // which is 0 ms and stays as remainder; 150 bytes add 1 500 000, exactly 1 ms. Keeping the
        // remainder lets many short transfers add up correctly.
        wireBits_ += static_cast<int64_t>(bytes) * kOtdBitsPerByte * 1000;
        ms = wireBits_ / kOtdBitsPerSecond;
        wireBits_ %= kOtdBitsPerSecond;
        wireMs_ += ms;
    }
    plat::AdvanceFixedNow(ms);
}

std::string SimBoardDriver::RequestName(uint32_t code) {
    switch (code) {
    case kOtdOpenA:
        return "open 1A";
    case kOtdOpenB:
        return "open 07";
    case kOtdOpenC:
        return "open 03";
    case kOtdOpenD:
        return "open 1E";
    case kOtdReset:
        return "reset";
    case kOtdIndicatorOn:
        return "indicator on";
    case kOtdIndicatorOff:
        return "indicator off";
    default: {
        char t[24];
        std::snprintf(t, sizeof t, "request 0x%08X", code);
        return t;
    }
    }
}

SimBoardDriverScope::SimBoardDriverScope(BoardProfile profile, const std::string& name)
    : driver_(std::make_shared<SimBoardDriver>(std::move(profile))), registration_(name, driver_) {}

} // namespace sim::board
