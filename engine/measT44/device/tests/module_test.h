#pragma once
// The ground of the module's test fixtures: virtual time from a fixed instant and the module's log
// captured for the length of each test.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/rig.h"
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace rig {

constexpr int64_t kTestStartMs = 1'800'000'000'000;

template <class Base = ::testing::Test>
class ModuleTest : public Base {
protected:
    void SetUp() override {
        plat::SetFixedNow(kTestStartMs);
        measT44::SetModuleLog(&log_);
    }
    void TearDown() override {
        measT44::SetModuleLog(nullptr);
        plat::SetFixedNow(std::nullopt);
    }
    CapturingLog log_;
};

} // namespace rig
