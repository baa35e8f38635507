#pragma once
// A TKQ5 on the simulated USB instrument, in process and on the settable clock: the simulator's
// transcript shows every byte the module sent.
#include "common/instrument/unit.h"
#include "desktop/measKQ5/kq5.h"
#include "platform/core/clock.h"
#include "sim/kq5/kq5_sim.h"
#include "sim/kq5/lnk_usb/usbport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

struct Kq5Rig {
    std::shared_ptr<sim::kq5::Kq5Driver> driver;
    simusb::TUsbSimPort port;
    TKQ5 device;

    explicit Kq5Rig(sim::kq5::Kq5Profile profile = {}, sim::kq5::Kq5Faults faults = {}) {
        driver = std::make_shared<sim::kq5::Kq5Driver>(std::move(profile));
        driver->SetFaults(faults);
        port.SetPort("sim:test", 1000000, 800);
        int err = 0;
        port.handle = driver->Open(err);
        device.devInfo.modelId = 150;
    }

    sim::kq5::Kq5Sim& Sim() { return driver->Sim(); }
    std::vector<uint8_t> Received() const { return driver->Board().ReceivedBytes(); }
    int32_t Init() { return device.InitDevice(nullptr, &port); }
    // How many of the commands the simulator took were `name`.
    int Count(const std::string& name) const {
        int n = 0;
        for (const std::string& c : driver->Sim().Commands())
            n += c == name;
        return n;
    }
};

// The fixed clock for the length of a test.
class Kq5Test : public ::testing::Test {
protected:
    void SetUp() override { plat::SetFixedNow(1'800'000'000'000); }
    void TearDown() override { plat::SetFixedNow(std::nullopt); }
};
