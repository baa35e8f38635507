#pragma once
// A device root of its own for each test: an internal disk with its data folder, no card.
#include "common/base/tests/temp_dir.h"
#include "platform/ce/device.h"

#include <filesystem>

class DeviceRootTest : public TempDirTest {
protected:
    std::string root;

    void SetUp() override {
        TempDirTest::SetUp();
        root = Path("device");
        std::filesystem::create_directories(root + "/Hard Disk/Data");
        ::setenv("LUMETRA_DEVICE_ROOT", root.c_str(), 1);
    }
    void TearDown() override {
        plat::ce::SetTestHooks({});
        ::unsetenv("LUMETRA_DEVICE_ROOT");
        TempDirTest::TearDown();
    }
    std::string Host(const std::string& relative) const { return root + "/" + relative; }
};
