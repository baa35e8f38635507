/*
 * Runs the main form against a scripted instrument: files in the program root make the form build
 * its instrument model, and a shared script supplies results and readings and records what was
 * asked of the instrument. Connecting, measuring and power readings run in threads, so the tests
 * wait with helpers that keep serving the GUI. Gates in the script hold a thread at a known step.
 * Files and script values must be set before the form or the connection that uses them.
 */
#include "desktop/app/main_form.h"

#include "common/base/tests/program_root_test.h"
#include "common/ini/ini.h"
#include "common/instrument/array_params.h"
#include "desktop/instrument/connection.h"
#include "desktop/instrument/otdr.h"
#include "desktop/instrument/port_dialog.h"
#include "desktop/instrument/power_meter.h"
#include "desktop/instrument/tests/fixtures/device_root.h"
#include "desktop/instrument/tests/fixtures/device_script.h"
#include "platform/core/tests/fixed_clock.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"
#include "platform/ui/sync.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>

namespace {

class MainFormInstrument : public ProgramRootTest {
protected:
    TScriptedUiServices ui;
    std::unique_ptr<TUiServicesScope> scope;
    // A reference to one script shared by all tests, not a copy, so SetUp and TearDown both reset
    // it.
    fixture::TDeviceScript& script = fixture::DeviceScript();

    void SetUp() override {
        ProgramRootTest::SetUp();
        // A failed ASSERT in the base set-up returns only from that function; this check stops the
        // set-up here as well.
        ASSERT_FALSE(HasFatalFailure());
        script.Reset();
        scope = std::make_unique<TUiServicesScope>(ui);
        WriteFile(root / "etc_gui" / "ref_user.ini", "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n");
        WriteFile(root / "etc_gui" / "lumetra.ini", "[common]\nloglevel=7\n");
    }
    void TearDown() override {
        scope.reset();
        script.Reset();
        ProgramRootTest::TearDown();
    }

    // The connection window as a user meets it: it follows the thread, then its button closes it.
    static std::function<int(QDialog&)> AnswerConnection(TfrmMain& form) {
        // The answer keeps a reference to the form, so it must be used while the form is alive. A
        // dialog of another type gets -1.
        return [&form](QDialog& dialog) {
            auto* window = dynamic_cast<TfrmConnection*>(&dialog);
            if (!window)
                return -1;
            // The thread may be gone already, hence the test for null. While it runs, the wait
            // keeps the GUI served.
            if (form.OTDR && form.OTDR->connThread)
                WaitServingGui(*form.OTDR->connThread);
            // Sends the window its timer event directly, so it notices the end of the thread now
            // and not at its next tick.
            QTimerEvent tick(window->Timer->timerId());
            QCoreApplication::sendEvent(window->Timer, &tick);
            QTest::mouseClick(window->btnClose, Qt::LeftButton);
            return window->result();
        };
    }
};

// The whole way as a user takes it: port dialog, reconnect, connection window, then the state of
// the form, the settings file and the power meter, and at last the release on close.
TEST_F(MainFormInstrument, ThePortDialogsReconnectConnectsTheInstrument) {
    fixture::InstallDeviceRoot(root);
    script.powerReadings = {-30000, -30100};
    TfrmMain form;
    ASSERT_NE(form.OTDR, nullptr);
    ASSERT_NE(form.Thresholds, nullptr);
    ASSERT_NE(form.Params, nullptr);
    EXPECT_EQ(form.Params->model, 620);
    // The model points to the thresholds owned by the form; the model that replaces it must point
    // to the same ones, as checked again after the reconnect.
    EXPECT_EQ(form.OTDR->thresholds, form.Thresholds.get());
    EXPECT_FALSE(form.Connected);
    // The standing windows take their texts with the language.
    EXPECT_EQ(form.frmPowerMeas->btnOk->text(), "&OK");
    EXPECT_EQ(form.frmProgress->windowTitle(), "Automatic setup in progress...");
    TOTDR* before = form.OTDR.get();

    // Two answers in the order of the dialogs: the port dialog picks COM2 and reconnects, which
    // opens the connection window.
    ui.dialogAnswers.push_back([](QDialog& dialog) {
        auto* port = dynamic_cast<TfrmPort*>(&dialog);
        if (!port)
            return -1;
        port->cbxComPort->setCurrentIndex(port->cbxComPort->findText("COM2"));
        QTest::mouseClick(port->btnReconnect, Qt::LeftButton);
        return port->result();
    });
    ui.dialogAnswers.push_back(AnswerConnection(form));
    form.Action("actSetupPort")->trigger();
    EXPECT_EQ(ui.unexpected, 0);
    ASSERT_EQ(ui.calls.size(), 2u);
    EXPECT_EQ(ui.calls[0].text, "frmPort");
    EXPECT_EQ(ui.calls[1].text, "frmConnection");

    EXPECT_TRUE(form.Connected);
    EXPECT_NE(form.OTDR.get(), before); // a new model for the new connection
    EXPECT_EQ(script.portName, "COM2");
    EXPECT_EQ(form.StatusPanels[0]->text(), "QB-620 #1 (SM/1310/1550 #FX-0001)");
    EXPECT_EQ(form.OTDR->thresholds, form.Thresholds.get());
    // The first laser's parameters went to the module's MEAS file.
    TIni meas((root / "etc" / "meas620.ini").string().c_str());
    ASSERT_EQ(meas.Load(), 0);
    EXPECT_EQ(meas.ReadInteger("MEAS", "Model", 0), 620);
    EXPECT_EQ(meas.ReadInteger("MEAS", "WL", 0), 1310);
    // The power meter runs on the module's readings.
    ASSERT_NE(form.PowerThread, nullptr);
    WaitServingGui(*form.PowerThread);
    // The second and last scripted reading, -30100, is shown as -30.1, so readings are in
    // thousandths of the displayed unit.
    EXPECT_EQ(form.frmPowerMeas->stxtPowerSM->text(), "-30.1");
    // The queued notice of the connection window refreshes the commands.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.Action("actMeasFastStart")->isEnabled());
    // Closing must end the power meter thread, drop the model and leave no link open.
    form.FormClose();
    EXPECT_EQ(form.PowerThread, nullptr);
    EXPECT_EQ(form.OTDR, nullptr);
    EXPECT_EQ(script.linksAlive, 0);
}

TEST_F(MainFormInstrument, AFailedConnectionIsStoppedAndReleased) {
    fixture::InstallDeviceRoot(root);
    script.initDeviceResult = 11;
    TfrmMain form;
    // A text that cannot come from the form itself, so the check below proves that the failure
    // replaced it.
    form.StatusPanels[0]->setText("old instrument");
    ui.dialogAnswers.push_back(AnswerConnection(form));
    EXPECT_FALSE(form.ConnectDevice());
    EXPECT_FALSE(form.Connected);
    EXPECT_EQ(form.StatusPanels[0]->text(), "No instrument connected");
    // The model object stays after the failure, ready for another try, but its thread is gone, its
    // link closed exactly once and its initialised state back at 0.
    EXPECT_EQ(form.OTDR->connThread, nullptr);
    EXPECT_EQ(script.linkCloses, 1);
    EXPECT_EQ(form.OTDR->initialised, 0);
    EXPECT_EQ(form.PowerThread, nullptr);
}

TEST_F(MainFormInstrument, WithoutAPowerMeterTheModuleIsAskedTwice) {
    fixture::InstallDeviceRoot(root);
    TfrmMain form;
    // A second connection replaces the model whose modules the first one loaded.
    ui.dialogAnswers.push_back(AnswerConnection(form));
    ASSERT_TRUE(form.ConnectDevice());
    // Drops what the first connection asked, so the list below holds the second one's requests
    // alone.
    script.powerModes.clear();
    ui.dialogAnswers.push_back(AnswerConnection(form));
    ASSERT_TRUE(form.ConnectDevice());
    // With no readings scripted, mode 1 is asked for twice, and then no power meter thread is
    // left.
    EXPECT_EQ(script.powerModes, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(form.PowerThread, nullptr);

    // The power-meter command shows the window in its linear mode.
    form.Action("actPowerFrm")->trigger();
    EXPECT_TRUE(form.frmPowerMeas->isVisible());
    EXPECT_TRUE(form.frmPowerMeas->LinearMode);
    EXPECT_FALSE(form.frmPowerMeas->panLinear->isHidden());
}

// Releases the instrument while a measurement is held at a gate and the power meter thread is
// running; both must end before ReleaseDevice returns.
TEST_F(MainFormInstrument, ReleasingStopsThePowerMeterAndAMeasurement) {
    fixture::TDeviceRootOptions options;
    options.coolingModule = true;
    fixture::InstallDeviceRoot(root, options);
    ScopedClock clock(1700000000000);
    script.powerReadings = {-30000};
    TfrmMain form;
    ui.dialogAnswers.push_back(AnswerConnection(form));
    ASSERT_TRUE(form.ConnectDevice());
    ASSERT_NE(form.PowerThread, nullptr);
    // A measurement holds the instrument (the power meter waits meanwhile).
    script.measStepGate.Close();
    form.UpdatePump->UpdateAll();
    form.Action("actMeasAverStart")->trigger();
    ASSERT_TRUE(fixture::WaitServingGui(script.measStepGate, 1));
    EXPECT_EQ(form.PowerThread, nullptr); // a start stops the power meter
    // Set by hand so that the power meter started next finds a measurement under way and keeps
    // waiting.
    form.Measuring = true;
    {
        // The measurement thread is alive now and uses the script too, so the readings are changed
        // under its lock; at the start of the test no thread existed.
        std::lock_guard<std::mutex> l(script.lock);
        script.powerReadings = {-30000};
    }
    form.StartPowerMeter();
    ASSERT_NE(form.PowerThread, nullptr);
    EXPECT_TRUE(form.PowerThread->isRunning());
    QTimer opener;
    // Opens the gate only once the stop request is set, so the measurement sees the request when
    // it moves on. ReleaseDevice waits for that thread, so the gate has to be opened from a timer
    // that fires during the wait.
    QObject::connect(&opener, &QTimer::timeout, [this, &form] {
        if (form.OTDR->stopRequest.load() != 0)
            script.measStepGate.Open();
    });
    opener.start(1);
    EXPECT_EQ(form.ReleaseDevice(), 1);
    EXPECT_EQ(form.PowerThread, nullptr);
    EXPECT_FALSE(form.MeasurementRunning());
    EXPECT_EQ(script.stepStatusesSeen, (std::vector<int32_t>{1, 6})); // aborted
    for (QMdiSubWindow* w : form.MdiArea->subWindowList())
        delete w;
    form.FormClose();
    // Checked first because back() on an empty list is undefined. The last cooling value sent must
    // be 0 after the close.
    ASSERT_FALSE(script.coolings.empty());
    EXPECT_EQ(script.coolings.back(), 0);
}

} // namespace
