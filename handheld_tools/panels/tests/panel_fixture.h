#pragma once
// What every settings-program test runs under: private data and device roots (the shipped registry),
// the board controller in simulation, manual timers, a stopped clock, a device screen of a chosen size
// and scripted dialogs.
#include "common/base/tests/temp_dir.h"
#include "handheld/kit/dialog.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/timers.h"
#include "platform/core/registry.h"
#include "platform/core/tests/fixed_clock.h"
#include "platform/ui/services.h"
#include "sim/atm/atm_sim.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>

class PanelTest : public TempDirTest {
protected:
    hh::TManualTimersScope timers;
    TScriptedUiServices scripted;
    TUiServicesScope services{scripted};
    ScopedClock clock{1'750'000'000'000}; // 2025-06-15 15:06:40 UTC
    std::shared_ptr<sim::atm::AtmSim> atmSim = std::make_shared<sim::atm::AtmSim>();
    std::unique_ptr<sim::atm::AtmSimScope> atmScope;

    void SetUp() override {
        TempDirTest::SetUp();
        namespace fs = std::filesystem;
        fs::create_directories(Path("data/share"));
        fs::create_directories(Path("device/Hard Disk"));
        fs::copy_file(std::string(HANDHELD_PANELS_SOURCE_DIR) + "/root/registry.ini", Path("data/share/registry.ini"));
        ::setenv("LUMETRA_DATA_ROOT", Path("data").c_str(), 1);
        ::setenv("LUMETRA_DEVICE_ROOT", Path("device").c_str(), 1);
        for (const char* v : {"LUMETRA_ATM1_SOCKET", "LUMETRA_PMR1_SOCKET", "LUMETRA_RDL1_SOCKET"})
            ::unsetenv(v);
        atmScope = std::make_unique<sim::atm::AtmSimScope>(atmSim);
        hh::SetScreenSize(640, 480);
    }
    void TearDown() override {
        atmScope.reset();
        hh::SetScreenSize(640, 480);
        ::unsetenv("LUMETRA_DATA_ROOT");
        ::unsetenv("LUMETRA_DEVICE_ROOT");
        EXPECT_EQ(scripted.unexpected, 0);
        TempDirTest::TearDown();
    }

    // Runs the dialog as its program does; `act` works it as a user would and ends it.
    int Run(CDialogBase& dialog, std::function<void()> act) {
        scripted.dialogAnswers.push_back([act = std::move(act)](QDialog& d) {
            d.show();
            QApplication::setActiveWindow(&d);
            act();
            return d.result();
        });
        return dialog.DoModal();
    }
    // Keys as the hardware sends them, to whatever has the focus.
    static void Keys(QWidget& d, std::initializer_list<Qt::Key> keys) {
        for (Qt::Key k : keys)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &d, k);
    }
    static uint32_t Dword(const char* key, const char* name, uint32_t missing = 0xDEADBEEF) {
        plat::RegistryValue v;
        if (plat::ReadRegistryValue(key, name, v) != plat::RegistryRead::Ok || v.type != plat::RegistryType::Dword)
            return missing;
        return v.dword;
    }
    // Saves what the dialog shows as the picture of its program.
    static void Snapshot(QWidget& d, const char* program) {
        QApplication::processEvents();
        d.grab().save(QString::fromUtf8(HANDHELD_PANELS_OUTPUT_DIR) + "/" + program + ".png");
    }
};
