/*
 * Drives a model's connection thread against the scripted instrument and checks the code and text
 * it publishes, then checks the windows that show them. A test sets the script before it starts
 * the thread, because the thread meets those results as it runs, and reads the outcome after the
 * wait, which also serves the thread's calls into the GUI thread. The connection window learns of
 * the outcome on its own timer, so the tests deliver the ticks by hand instead of waiting.
 * StopConnection comes last, since the thread object outlives the thread's run.
 */
#include "desktop/instrument/connection.h"

#include "common/ini/ini.h"
#include "desktop/display/progressbar.h"
#include "desktop/instrument/tests/device_test.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

class DeviceConnection : public DeviceTest {
protected:
    // Starts the connection thread on a new model and waits for its end.
    std::unique_ptr<TOTDR> Connect() {
        // Needs modules started by Install(). The model is returned with its finished thread still
        // attached, so the caller can inspect connThread and must call StopConnection itself.
        auto otdr = std::make_unique<TOTDR>();
        otdr->StartConnection();
        AwaitConnection(*otdr);
        return otdr;
    }
    // Reads the widget's own hidden flag. isVisible() would be false for each child of a window
    // not yet shown, and some tests check labels before show().
    static bool Shown(QWidget* w) { return !w->isHidden(); }
};

// State 1 stands for success and 2 for each failure, so the text alone tells the failures apart.
TEST_F(DeviceConnection, TheThreadPublishesEachOutcomeWithItsText) {
    struct Case {
        const char* what;
        void (*script)(fixture::TDeviceScript&);
        int state;
        const char* text;
    };
    // Each case bends one step of the sequence. For the connect, identify and init calls a
    // non-zero result is the failure; for the two service calls it is 0.
    const Case cases[] = {
        {"connected", [](fixture::TDeviceScript&) {}, 1,
         "QB-620 #1 (SM/1310/1550 #FX-0001) has been initialized successfully!"},
        {"port not opened", [](fixture::TDeviceScript& s) { s.connectResult = 3; }, 2,
         "Can't initialize this communication port. \nMay be in use by other application."},
        {"port not opened, the link says why",
         [](fixture::TDeviceScript& s) {
             // The link's own error text is appended to the port message on a new line; the case
             // above, without such text, ends after the second line.
             s.connectResult = 1;
             s.linkError = "unknown simulator profile \"x\"";
         },
         2, "Can't initialize this communication port. \nMay be in use by other application.\n"
            "unknown simulator profile \"x\""},
        {"not identified", [](fixture::TDeviceScript& s) { s.getDevInfoResult = 7; }, 2,
         "Can't initialize hardware."},
        {"instrument refused", [](fixture::TDeviceScript& s) { s.initDeviceResult = 11; }, 2,
         "Can't initialize hardware. \nError code: 11."},
        {"no model text", [](fixture::TDeviceScript& s) { s.service1Result = 0; }, 2, "Error!"},
        {"no device number", [](fixture::TDeviceScript& s) { s.service2Result = 0; }, 2, "Error!"},
    };
    for (const Case& c : cases) {
        Install();
        // The script is shared by all cases, so a failure set by the previous one would otherwise
        // carry over into this one.
        script.Reset();
        c.script(script);
        auto otdr = Connect();
        EXPECT_EQ(otdr->connState.load(), c.state) << c.what;
        EXPECT_STREQ(otdr->statusText.text, c.text) << c.what;
        // The thread object stays after its run has ended; StopConnection releases it and leaves
        // the pointer null.
        EXPECT_EQ(otdr->connThread->isFinished(), true);
        otdr->StopConnection();
        EXPECT_EQ(otdr->connThread, nullptr);
    }
    // The connect call got the stored port and speed and the fixed time-out.
    EXPECT_EQ(script.portName, "COM1");
    EXPECT_EQ(script.portSpeed, 115200);
    EXPECT_EQ(script.portTimeout, 800);
    // These failures reach the user through the status text alone, unlike a missing link module,
    // which also raises a box.
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(DeviceConnection, AMissingLinkModuleEndsWithCode2AndTheLoadersBox) {
    // The first pass names a link module that is not there, the second has no port settings at
    // all; both must end alike.
    for (const bool withSettings : {true, false}) {
        fixture::TDeviceRootOptions options;
        options.portSettings = withSettings;
        Install(options);
        if (withSettings)
            WriteFile(root / "etc" / "otdr_lumetra.ini", "[hardware]\nport_type=COM\n[port]\nCOM=lnk_gone.dll\n");
        // The scripted services live for the whole test, so without this the second pass would
        // also count the first one's box.
        ui.calls.clear();
        auto otdr = Connect();
        EXPECT_EQ(otdr->connState.load(), 2);
        EXPECT_STREQ(otdr->statusText.text, "Can't load file. \nSome features are disabled.");
        ASSERT_EQ(Boxes().size(), 1u) << withSettings;
        // rfind with start 0 matches at the beginning only, so this checks how the box text
        // starts.
        EXPECT_EQ(Boxes()[0].text.rfind("Can't load file.", 0), 0u);
        // The sequence ends before the connect call, so the instrument is not touched.
        EXPECT_EQ(script.connects, 0);
    }
}

TEST_F(DeviceConnection, TheCommandLinesPortKindConnectsByThePortName) {
    Install();
    // port_type TCPS has no line under [port], where only COM is listed. The connection must still
    // succeed and pass on the stored COM3 and 57600.
    WriteFile(root / "etc" / "otdr_lumetra.ini",
              "[hardware]\nport_type=TCPS\nport_name=COM3\nport_speed=57600\n[port]\nCOM=lnk_fixture.dll\n");
    auto otdr = Connect();
    EXPECT_EQ(otdr->connState.load(), 1);
    EXPECT_EQ(script.portName, "COM3");
    EXPECT_EQ(script.portSpeed, 57600);
}

TEST_F(DeviceConnection, ATerminateDuringIdentificationPublishesNothing) {
    Install();
    // The closed gate holds the thread inside the identification call, which makes the moment of
    // Terminate certain.
    script.getDevInfoGate.Close();
    TOTDR otdr;
    otdr.StartConnection();
    // Without this wait Terminate could come before the thread reached the call, and the test
    // would check another path.
    ASSERT_TRUE(script.getDevInfoGate.WaitForArrivals(1));
    otdr.connThread->Terminate();
    // The gate has to open before StopConnection, as the thread cannot end while it is held there.
    script.getDevInfoGate.Open();
    otdr.StopConnection();
    // State 0 and the empty text are the values from before the start, and the sequence did not go
    // on to InitDevice.
    EXPECT_EQ(otdr.connState.load(), 0);
    EXPECT_STREQ(otdr.statusText.text, "");
    EXPECT_EQ(script.initDevices, 0);
    EXPECT_EQ(otdr.connThread, nullptr);
}

TEST_F(DeviceConnection, TheWindowFollowsTheThreadAndGives1AfterASuccess) {
    Install();
    TTestHost host;
    TOTDR otdr;
    host.otdr = &otdr;
    TfrmConnection window(&host, &otdr);
    EXPECT_EQ(window.Timer->interval(), 500);
    EXPECT_TRUE(window.Timer->isActive());
    EXPECT_EQ(window.windowTitle(), "Connect");
    EXPECT_EQ(window.btnClose->text(), "&Cancel");
    EXPECT_FALSE(Shown(window.lblEstimate)); // ShowEstim is off without Thermo.ini
    window.show();
    // While the thread has not published, each tick moves the animation on.
    Tick(window.Timer);
    EXPECT_TRUE(Shown(window.imgAnimation[1]));
    EXPECT_FALSE(Shown(window.imgAnimation[0]));
    Tick(window.Timer);
    Tick(window.Timer);
    // Three ticks in all bring the animation round to its first picture.
    EXPECT_TRUE(Shown(window.imgAnimation[0]));

    // Started only now, so that the ticks above found nothing published.
    otdr.StartConnection();
    AwaitConnection(otdr);
    // This one tick takes over the outcome: it stops the timer, sets the result code and tells the
    // host, once each.
    Tick(window.Timer);
    EXPECT_FALSE(window.Timer->isActive());
    EXPECT_EQ(window.ResultCode, 1);
    EXPECT_TRUE(host.Connected);
    EXPECT_EQ(host.measParameters, std::vector<int32_t>{1});
    EXPECT_EQ(host.deviceReady, 1);
    EXPECT_TRUE(Shown(window.imgSuccess));
    EXPECT_FALSE(Shown(window.imgError));
    for (QLabel* picture : window.imgAnimation)
        EXPECT_FALSE(Shown(picture));
    EXPECT_EQ(window.lblStatus->text(), "QB-620 #1 (SM/1310/1550 #FX-0001) has been initialized successfully!");
    EXPECT_EQ(window.btnClose->text(), "&OK");
    // The picture is for viewing only; the test does not check it.
    window.grab().save(QString::fromLocal8Bit(LUMETRA_INSTRUMENT_OUTPUT_DIR "/connection.png"));
    QTest::mouseClick(window.btnClose, Qt::LeftButton);
    EXPECT_EQ(window.result(), 1);
    // Once closed, the window no longer points to the model, which lives on here.
    EXPECT_EQ(window.Otdr, nullptr);
    otdr.StopConnection();
}

TEST_F(DeviceConnection, AFailureShowsTheErrorAndTheButtonGives2) {
    Install();
    script.connectResult = 3;
    TTestHost host;
    TOTDR otdr;
    TfrmConnection window(&host, &otdr);
    window.show();
    otdr.StartConnection();
    AwaitConnection(otdr);
    Tick(window.Timer);
    EXPECT_TRUE(Shown(window.imgError));
    EXPECT_FALSE(Shown(window.imgSuccess));
    EXPECT_FALSE(host.Connected);
    EXPECT_EQ(host.deviceReady, 0);
    // The caption stays as it was during the connection; only success turns it into OK.
    EXPECT_EQ(window.btnClose->text(), "&Cancel");
    // Escape does not close it: only its button does.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());
    QTest::mouseClick(window.btnClose, Qt::LeftButton);
    EXPECT_EQ(window.result(), 2);
    otdr.StopConnection();
}

TEST_F(DeviceConnection, ShowEstimShowsTheProgressLabels) {
    for (const int on : {1, 0}) {
        WriteFile(root / "etc_gui" / "Thermo.ini", "[MAIN]\nShowEstim=" + std::to_string(on) + "\n");
        TOTDR otdr;
        // The setting is read when the window is built, so the file is written first. A null host
        // is enough here.
        TfrmConnection window(nullptr, &otdr);
        EXPECT_EQ(Shown(window.lblEstimate), on == 1);
        EXPECT_EQ(Shown(window.lblResult), on == 1);
    }
}

TEST_F(DeviceConnection, WarmUpReportsProgressAndStoresTheTimeoutAtTheEnd) {
    const auto thermo = root / "etc_gui" / "Thermo.ini";
    WriteFile(thermo, "[MAIN]\nShowEstim=1\n");
    TOTDR otdr;
    TfrmConnection window(nullptr, &otdr);
    window.show();
    // The second argument is in milliseconds: 15000 fills the bar to 15000 and shows as "15". With
    // 0 as the first argument the warm-up goes on and nothing is stored yet.
    window.ShowWarmUp(0, 15000);
    EXPECT_EQ(window.pbWarmUp->Position(), 15000);
    EXPECT_EQ(window.lblEstimate->text(), "15");
    EXPECT_EQ(window.lblResult->text(), "0");
    EXPECT_TRUE(Shown(window.pbWarmUp));
    EXPECT_EQ(ReadFile(thermo).find("WorkingConditionTimeout"), std::string::npos);

    // Taken while the bar is still shown, to prove below that the window shrinks once it is
    // hidden.
    const int height = window.height();
    window.ShowWarmUp(7, 15000);
    EXPECT_EQ(window.lblResult->text(), "7");
    EXPECT_FALSE(Shown(window.pbWarmUp));
    EXPECT_FALSE(Shown(window.lblPreparing));
    EXPECT_EQ(window.btnClose->text(), "&OK");
    EXPECT_LT(window.height(), height);
    // Read back from the disk: 15000 ms are stored as 15.0, and the ShowEstim key already in the
    // file survives the write.
    TIni ini(thermo.string().c_str());
    ASSERT_EQ(ini.Load(), 0);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("MAIN", "WorkingConditionTimeout", -1), 15.0);
    EXPECT_EQ(ini.ReadInteger("MAIN", "ShowEstim", 0), 1);
}

TEST_F(DeviceConnection, TheProgressWindowReportsABadConnectionAndHidesAfter4s) {
    TfrmProgress progress;
    progress.show();
    EXPECT_EQ(progress.windowTitle(), "Automatic setup in progress...");
    EXPECT_EQ(progress.lblNote->text(), "");
    EXPECT_FALSE(progress.CloseTimer->isActive());
    progress.hide();

    // The flag is set while the window is hidden, because title, note and timer follow it at the
    // next show.
    progress.BadConnection = true;
    progress.show();
    EXPECT_EQ(progress.windowTitle(), "W A R N I N G !");
    EXPECT_EQ(progress.lblNote->text(), "Bad connection of fiber");
    // The warning shows a full bar, 10 of 10, and no progress.
    EXPECT_EQ(progress.ProgressBar->Position(), progress.ProgressBar->Max());
    EXPECT_EQ(progress.ProgressBar->Max(), 10);
    ASSERT_TRUE(progress.CloseTimer->isActive());
    EXPECT_EQ(progress.CloseTimer->interval(), 4000);
    // Stands in for the 4 s wait; the tick hides the window and also stops the timer, so it does
    // not fire again.
    Tick(progress.CloseTimer);
    EXPECT_FALSE(progress.isVisible());
    EXPECT_FALSE(progress.CloseTimer->isActive());
}

} // namespace
