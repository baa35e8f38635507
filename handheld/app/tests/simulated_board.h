#pragma once
// The simulated instrument's program root with a simulated board behind the "OTD1:" driver, and a MEASURE
// run to its end: the ground of the user rounds' measuring tests.
#include "handheld/app/mainframe.h"
#include "handheld/meas/measmodule.h"
#include "handheld/meas/meassession.h"
#include "platform/core/clock.h"
#include "platform/device/device.h"
#include "sim/board/driver.h"
#include "sim/board/profiles.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace apptest {

class SimulatedBoard {
public:
    explicit SimulatedBoard(const std::filesystem::path& dir)
        : root(dir / "sim"), data(root / "device" / "Hard Disk" / "Data") {
        std::filesystem::copy(SIM_HANDHELD_ROOT, root, std::filesystem::copy_options::recursive);
        setenv("LUMETRA_ROOT", root.c_str(), 1);
        setenv("LUMETRA_DATA_ROOT", root.c_str(), 1);
        setenv("LUMETRA_DEVICE_ROOT", (root / "device").c_str(), 1);
        unsetenv(plat::kOtdSocketVariable);
        g_makeMeasModule = [](const CString& folder) { return new CMeasModule(folder); };
        g_makeMeasSession = [] { return new CMeasSession; };
        plat::SetFixedNow(1'700'000'000'000);
    }
    ~SimulatedBoard() { plat::SetFixedNow(std::nullopt); }

    std::filesystem::path root, data;
    sim::board::SimProfile profile = sim::board::SimProfileByName("620");
    sim::board::SimBoardDriverScope board{profile.instrument.board};
    sim::board::InstalledInstrument instrument = sim::board::InstallInstrument(board.Sim(), profile.instrument);
};

// MEASURE, and the run to its end (the thread's calls served here).
inline void MeasureToEnd(CMainFrame* frame) {
    QApplication::setActiveWindow(frame);
    frame->m_pView->setFocus();
    QTest::keyClick(frame, Qt::Key_F12);
    ASSERT_NE(g_pMeasSession, nullptr);
    g_pMeasSession->WaitForThread();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

} // namespace apptest
