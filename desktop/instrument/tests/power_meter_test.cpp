/*
 * These tests drive the power meter window and its reading thread against a scripted instrument
 * while the clock stands still. A test connects a device with a chosen unit description, queues
 * raw readings in thousandths of a dBm and runs the thread until the queue is used up. It then
 * checks the labels and panels of the window, the host's FiberFree flag and, for calibration, the
 * stored ini file. Connect has to come before Run, because it creates both the device and the
 * window the thread works on.
 */
#include "desktop/instrument/power_meter.h"

#include "common/ini/ini.h"
#include "common/instrument/unit.h"
#include "desktop/instrument/tests/device_test.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/tstring_text.h"
#include "platform/core/clock.h"
#include "platform/core/tests/fixed_clock.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <thread>

namespace {

class PowerMeter : public DeviceTest {
protected:
    ScopedClock clock;
    TTestHost host;
    std::unique_ptr<TOTDR> otdr;
    std::unique_ptr<TfrmPowerMeas> window;

    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        clock.Stop(1700000000000); // the pauses between readings pass at once
        Install();
    }
    void TearDown() override {
        // Teardown goes in reverse: the window first, then the device, and the clock runs again
        // once both are gone.
        window.reset();
        otdr.reset();
        clock.Run();
        DeviceTest::TearDown();
    }

    // Connects the scripted instrument with this unit description (its default when empty).
    void Connect(const std::string& unit = "") {
        if (!unit.empty())
            script.unitText = unit;
        otdr = std::make_unique<TOTDR>();
        // A connection that fails returns from Connect here, before the host gets the device and
        // before a window exists.
        ASSERT_EQ(ConnectInline(*otdr), 1);
        host.otdr = otdr.get();
        window = std::make_unique<TfrmPowerMeas>();
    }

    // Runs the power meter over these readings; it ends when the module has no more.
    void Run(std::deque<int32_t> readings) {
        {
            // The script is shared with the code that answers the thread, so it is filled under
            // its lock, which is released before the thread starts.
            std::lock_guard<std::mutex> l(script.lock);
            script.powerReadings = std::move(readings);
        }
        TPowerMeasure thread(true, window.get(), &host);
        thread.start(QThread::NormalPriority);
        // GUI events keep being served until the thread finishes, so its updates can reach the
        // window; wait() then joins it before the object is destroyed.
        WaitServingGui(thread);
        thread.wait();
    }

    // isHidden() looks at the widget's own flag, so a panel can count as shown while its window is
    // not on screen; isVisible() would be false there.
    static bool Shown(QWidget* w) { return !w->isHidden(); }
    bool WarningShown() const { return Shown(window->lblMeasStop) && Shown(window->lblMeasStop4); }
};

TEST_F(PowerMeter, LightAboveTheLimitBlocksMeasuringUntilItDrops) {
    Connect(); // ALV -20 dBm
    struct Case {
        std::deque<int32_t> readings;
        int fiberFree;
        bool visible;
        const char* shown;
    };
    // The limit is -20000 in raw units and the test is strict: -19999 is over it although the
    // label rounds to the same "-20.0". In the two-reading cases the last reading decides.
    const Case cases[] = {
        {{-19999}, 0, true, "-20.0"},
        {{-20000}, 1, false, "-20.0"}, // exactly the limit is no foreign signal
        {{-15000, -25000}, 1, false, "-25.0"},
        {{-25000, -15000}, 0, true, "-15.0"},
    };
    for (const Case& c : cases) {
        // Flag and window are put back before each case, so a result can't be left over from the
        // case before.
        host.FiberFree = 1;
        window->hide();
        Run(c.readings);
        EXPECT_EQ(host.FiberFree.load(), c.fiberFree) << c.shown;
        EXPECT_EQ(window->isVisible(), c.visible) << c.shown;
        if (c.visible) {
            EXPECT_TRUE(WarningShown());
            EXPECT_TRUE(Shown(window->panSingle));
            EXPECT_FALSE(Shown(window->btnOk));
        }
        EXPECT_EQ(window->stxtPowerSM->text().toStdString(), c.shown);
    }
    // Every reading was a normal one.
    for (int32_t mode : script.powerModes)
        EXPECT_EQ(mode, 1);
}

// A raw 0 is numerically above the -20 dBm limit, yet it counts as no reading: the label stays
// empty, the fibre stays free and no warning appears.
TEST_F(PowerMeter, AZeroReadingShowsNothing) {
    Connect();
    Run({0});
    EXPECT_EQ(window->stxtPowerSM->text(), "");
    EXPECT_EQ(window->LastValue, 0);
    EXPECT_EQ(host.FiberFree.load(), 1);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(PowerMeter, ChannelsGetTheirCaptionsOffsetsAndTheOverLimitMark) {
    Connect("[Unit]\nID=MM/850/1300\nOMSN=MM-7\nkPW=-30\nTL=2\n[PhD]\nALV=10\nTW=2\nW0=850\nW1=1300\nK0=0.5\nK1=-1\n"
            "[MM850]\nNW=850\n[MM1300]\nNW=1300\n");
    // kPW -30: the offsets move value and limit alike, so a reading above -30.1 dBm is over on both.
    Run({-30000});
    EXPECT_TRUE(window->TwoChannels);
    const QString nm = FromCp1251(ShellString(2012));
    EXPECT_EQ(window->lblWL0->text(), "850" + nm);
    EXPECT_EQ(window->lblWL1->text(), "1300" + nm);
    // The raw -30.0 dBm plus K0 of 0.5 gives -29.5, and plus K1 of -1 gives -31.0; the ">" marks a
    // value over the limit.
    EXPECT_EQ(window->stxtPowerMM0->text(), ">-29.5");
    EXPECT_EQ(window->stxtPowerMM1->text(), ">-31.0");
    EXPECT_EQ(window->stxtPowerSM->text(), "");
    EXPECT_EQ(script.powerModes.size(), 2u); // one reading shown on both channels, then the failing call
    // With ALV at 10 dBm this reading raises no warning, so the test has to show the window
    // itself.
    window->show();
    EXPECT_TRUE(Shown(window->panDouble));
    EXPECT_FALSE(Shown(window->panSingle));
}

TEST_F(PowerMeter, OneChannelUsesTheSingleDisplay) {
    Connect("[Unit]\nID=SM/1310\nOMSN=S\nTL=1\n[PhD]\nALV=10\nTW=0\n[SM1310]\nNW=1310\n");
    Run({-31234});
    EXPECT_FALSE(window->TwoChannels);
    EXPECT_EQ(window->stxtPowerSM->text(), "-31.2"); // TW 0: no channel offset, no limit mark
    window->show();
    EXPECT_TRUE(Shown(window->panSingle));
    EXPECT_FALSE(Shown(window->panDouble));
}

// The first click only opens the calibration page; the second one arms linear mode and
// CalibrateNow, which the next reading then uses up.
TEST_F(PowerMeter, ZeroLevelCalibrationStoresTheTruncatedLevel) {
    Connect();
    // THLoss is there to prove that storing the level leaves other sections of the file intact.
    WriteFile(root / "etc" / "ThresH.ini", "[NON]\nTHLoss=0.2\n[Power]\noPW_FX-0001=-7\n");
    window->show();
    QTest::mouseClick(window->btnZeroLevel, Qt::LeftButton);
    EXPECT_TRUE(Shown(window->panSubFormCalibration));
    EXPECT_FALSE(Shown(window->panSubFormIndicators));
    QTest::mouseClick(window->btnDoCalibrZero, Qt::LeftButton);
    EXPECT_TRUE(window->LinearMode);
    EXPECT_TRUE(window->CalibrateNow);
    // The thread takes the stored level first, then the calibration reading replaces it.
    Run({-12345});
    // -12.345 dBm is cut toward zero to -12; rounding down would have given -13.
    EXPECT_EQ(otdr->unit->oPW, -12);
    // The calibration reading is requested with mode -1, where a normal reading uses 1.
    EXPECT_EQ(script.powerModes.front(), -1);
    TIni ini((root / "etc" / "ThresH.ini").string().c_str());
    ASSERT_EQ(ini.Load(), 0);
    EXPECT_STREQ(ini.ReadString("Power", "oPW_FX-0001", "").text, "-12");
    EXPECT_STREQ(ini.ReadString("NON", "THLoss", "").text, "0.2");
    // The reading ended the calibration: back on the readings page, nothing shown.
    EXPECT_FALSE(window->CalibrateNow);
    EXPECT_FALSE(window->LinearMode);
    EXPECT_TRUE(Shown(window->panSubFormIndicators));
    EXPECT_FALSE(Shown(window->panSubFormCalibration));
    EXPECT_EQ(window->stxtPowerLin->text(), "");
}

TEST_F(PowerMeter, TheStoredZeroLevelIsTakenAtStartAndLinearReadingsShowRaw) {
    Connect();
    WriteFile(root / "etc" / "ThresH.ini", "[Power]\noPW_FX-0001=-7.9\n");
    window->LinearMode = true;
    window->show();
    EXPECT_TRUE(Shown(window->panLinear));
    EXPECT_TRUE(Shown(window->btnOk));
    EXPECT_FALSE(WarningShown());
    Run({-5000}); // above the limit, but a linear reading never warns
    // -7.9 is cut toward zero to -7. The label below still reads "-5.0", so the stored level is
    // not applied to a linear reading.
    EXPECT_EQ(otdr->unit->oPW, -7);
    EXPECT_EQ(window->stxtPowerLin->text(), "-5.0");
    EXPECT_EQ(host.FiberFree.load(), 1);
    EXPECT_FALSE(WarningShown());
    QTest::mouseClick(window->btnOk, Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->LinearMode); // hiding leaves the linear mode
}

TEST_F(PowerMeter, NoReadingIsAskedWhileMeasuring) {
    Connect();
    {
        std::lock_guard<std::mutex> l(script.lock);
        script.powerReadings = {-30000};
    }
    // Measuring is set before the thread starts, so even its first pass finds the instrument busy.
    host.Measuring = true;
    TPowerMeasure thread(true, window.get(), &host);
    // This loop doesn't move the stopped clock; the thread's own waits do. Reaching 5000 ms in ten
    // waits means 500 ms each.
    const int64_t start = plat::NowUnixMs();
    thread.start();
    // Ten waits of the thread pass in virtual time.
    while (plat::NowUnixMs() - start < 5000)
        std::this_thread::yield();
    // The queued reading is never fetched, so the thread would not end by running out of readings
    // and must be told to stop.
    thread.Terminate();
    WaitServingGui(thread);
    thread.wait();
    EXPECT_TRUE(script.powerModes.empty());
    EXPECT_EQ(window->stxtPowerSM->text(), "");
}

TEST_F(PowerMeter, TheWindowPictures) {
    Connect("[Unit]\nID=MM/850/1300\nOMSN=MM-7\nTL=2\n[PhD]\nALV=-20\nTW=2\nW0=850\nW1=1300\n"
            "[MM850]\nNW=850\n[MM1300]\nNW=1300\n");
    // -12.3 dBm is above the limit of -20, so the reading itself brings up the window with its
    // warning.
    Run({-12300});
    EXPECT_TRUE(window->isVisible());
    window->grab().save(QString::fromLocal8Bit(LUMETRA_INSTRUMENT_OUTPUT_DIR "/power_meter.png"));
    EXPECT_EQ(window->size(), QSize(445, 368));
    // Hiding leaves linear mode, so the mode can be set only after this and before the next
    // show().
    window->hide();
    window->LinearMode = true;
    window->show();
    window->grab().save(QString::fromLocal8Bit(LUMETRA_INSTRUMENT_OUTPUT_DIR "/power_meter_linear.png"));
}

} // namespace
