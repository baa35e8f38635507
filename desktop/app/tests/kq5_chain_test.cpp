// The desktop program on the simulated USB instrument, as a user runs it from the sim-kq5 root: the port
// dialog listing the kq5sim instruments, the connection through the USB link module and measKQ5 loaded
// from lib/, the setup dialog, an averaged measurement and its analysed trace.
#include "desktop/app/main_form.h"
#include "desktop/app/tests/sim_root_chain.h"

#include "common/base/tests/program_root_test.h"
#include "common/ini/ini.h"
#include "common/ref/ref.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/instrument/connection.h"
#include "desktop/instrument/meas_setup.h"
#include "desktop/instrument/otdr.h"
#include "desktop/instrument/port_dialog.h"
#include "desktop/modules/module_dll.h"
#include "desktop/modules/modules.h"
#include "platform/core/clock.h"
#include "platform/sound/sound.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"
#include "platform/ui/sync.h"
#include "sim/kq5/tests/kq5sim_process.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>
#include <QWindow>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Null when no popup is open or when the popup is not a menu, so comparing the result with a menu
// fails cleanly in both cases.
QMenu* OpenPopup() {
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

class Kq5DesktopChain : public SimRootChainTest {
protected:
    TEnvOverride kq5Dir{"LUMETRA_KQ5_DIR"};
    TempFolder sockets;

    // The base SetUp is called by name because this fixture chooses its own root. A failed ASSERT
    // inside a called function only leaves that function, hence the check after each step.
    void SetUp() override {
        ProgramRootTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        UseRoot(SIM_KQ5_ROOT, "lnk_usb.so",
                "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n[preferences]\nDoAuto=1\n");
        ASSERT_FALSE(HasFatalFailure());
        kq5Dir.Set(sockets.path);
    }

    // Writes the port settings the program connects with, so it has to come before Connect or
    // Show. In these tests "sock:" is followed by the name of a kq5sim process and "sim:" by a
    // profile name.
    void UsePort(const std::string& port) {
        WriteFile(root / "etc" / "otdr_lumetra.ini",
                  "[hardware]\nport_type=USB\nport_name=" + port + "\nport_speed=1000000\n[port]\nUSB=lnk_usb.dll\n");
    }

    // The program's window as a user sees it; a first showing connects to the instrument of the settings.
    std::string Show(bool connects) {
        form = std::make_unique<TfrmMain>();
        std::string status;
        // The answer is queued before the form is shown, because the showing itself brings up the
        // connection window.
        if (connects)
            AnswerConnectionWindow(ui, form.get(), &status);
        form->resize(1000, 700);
        form->show();
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QDeadlineTimer deadline(60000);
        // An emptied answer queue is the sign that the connection window has come up. After 60 s
        // the wait gives up, and the caller sees the failure in form->Connected.
        while (connects && !deadline.hasExpired() && !ui.dialogAnswers.empty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        form->UpdatePump->UpdateAll();
        return status;
    }

    // The setup dialog's OK, answered when it opens.
    void AnswerSetupWithOk(bool& shown) {
        // The flag is held by reference and must live until the dialog has run. If another dialog
        // takes this answer, the cast gives null, shown stays false and the caller's ASSERT
        // reports it.
        ui.dialogAnswers.push_back([&shown](QDialog& dialog) {
            auto* setup = dynamic_cast<TfrmMeasSetupKQ*>(&dialog);
            shown = setup != nullptr;
            if (!setup)
                return -1;
            // A real click on OK runs the dialog's own handling, which returning a result code
            // alone would skip.
            QTest::mouseClick(setup->btnOk, Qt::LeftButton);
            return setup->result();
        });
    }

    // Takes the form from nothing to ready for measuring: connected, both the link and the
    // measuring module loaded, and the setup accepted.
    void ConnectAndSetUp() {
        const std::string status = Connect();
        ASSERT_TRUE(form->Connected) << status;
        EXPECT_EQ(form->OTDR->model, 150);
        ASSERT_NE(form->Modules, nullptr);
        EXPECT_NE(form->Modules->ModuleDll->LinkModule, nullptr);
        EXPECT_NE(form->Modules->ModuleDll->MeasModule, nullptr);
        bool shown = false;
        AnswerSetupWithOk(shown);
        form->Action("actMeasSetup")->trigger();
        ASSERT_TRUE(shown);
        EXPECT_TRUE(Boxes().empty());
        // Read afresh from disk, so this proves that the setup was saved and not merely held in
        // memory.
        TIni meas((root / "etc" / "meas150.ini").string().c_str());
        ASSERT_EQ(meas.Load(), 0);
        EXPECT_EQ(meas.ReadInteger("MEAS", "Model", 0), 150);
        EXPECT_STREQ(meas.ReadString("MEAS", "Unit", "").text, "SM/1310/1550");
    }

    // The trace left in share/: the connector at 1 km, the 0.30 dB splice at 4 km, the end at 10 km.
    void ExpectTheLinksEvents() {
        TSorData saved;
        ASSERT_EQ(saved.LoadFromFile((root / "share" / "meas.sor").string().c_str()), 0);
        EXPECT_EQ(saved.genParams->NW, 1310);
        EXPECT_STREQ(saved.supParams->MFID.text, "QB-150");
        const double spacing = saved.fxdParams->GetPointSpacingKm();
        ASSERT_GT(spacing, 0);
        ASSERT_FALSE(saved.fxdParams->PWU.empty());
        // SOR files keep pulse widths in nanoseconds and times in units of 0.1 ns, hence the
        // factor: a 100 ns pulse becomes 1000. The resulting length is the tolerance for the
        // splice and the end.
        const double pulseKm = TSorBlockFixedParameters::LightTimeToKmAt(saved.fxdParams->GroupIndexOrVacuum(),
                                                                         saved.fxdParams->PWU[0] * 10.0);
        bool connector = false;
        // Stays -1 when no event lies near 4 km, which is 301 away from the expected 300 and so
        // fails the check below.
        int spliceLoss = -1;
        double lastKm = 0;
        // Collects every event as text, so that a failed check shows the whole table.
        std::string events;
        for (int i = 0; i < saved.keyEvents->TNKE; ++i) {
            const TSorBlockKeyEvents1E& e = *saved.keyEvents->GetEvent(i);
            const double km = saved.LocationKm(saved.EventTimeToTraceTime(e.EPT));
            events += std::to_string(km) + " km " + std::to_string(e.EL) + " mdB; ";
            // A sharp reflection has to be placed within one sample. The 1e-9 keeps rounding from
            // rejecting an event exactly one sample away.
            connector |= std::fabs(km - 1.0) <= spacing + 1e-9;
            if (std::fabs(km - 4.0) <= pulseKm)
                spliceLoss = e.EL;
            // Ends as the position of the last entry in the table, which is expected to be the
            // fibre end.
            lastKm = km;
        }
        EXPECT_TRUE(connector) << events;
        // Losses are in thousandths of a dB, so 0.25 to 0.35 dB passes.
        EXPECT_NEAR(spliceLoss, 300, 50) << events;
        EXPECT_NEAR(lastKm, 10.0, pulseKm) << events;
    }

    void MeasureAveraged() {
        // Brings the actions' enabled state up to date with the connection before the start action
        // is tested.
        form->UpdatePump->UpdateAll();
        TAction* start = form->Action("actMeasAverStart");
        ASSERT_TRUE(start->isEnabled());
        start->trigger();
        ASSERT_TRUE(WaitMeasurementsEnd());
        // The message is built only when the check fails, and then there is a first box to quote.
        ASSERT_TRUE(Boxes().empty()) << Boxes().front().text;
        ASSERT_NE(form->MeasChild, nullptr);
    }
};

// Calls no UsePort: the instrument is the one the root's own settings name.
TEST_F(Kq5DesktopChain, MeasuresTheSimulatedUsbInstrument) {
    ConnectAndSetUp();
    MeasureAveraged();
    TfrmChild* child = form->MeasChild;
    ASSERT_EQ(child->RefList.Items.size(), 1u);
    TRef* ref = child->RefList.Items.front();
    EXPECT_STREQ(ref->FileName.text, "meas01.sor");
    // 8000 points over 20 km are 2.5 m apart, and that spacing is the tolerance for the connector.
    EXPECT_EQ(ref->data->dataPts->GetPointCount(), 8000); // the samples of the 20 km range
    EXPECT_EQ(ref->data->workRecord.AcqState, 0);
    EXPECT_EQ(sound.Tones().size(), 1u);
    ExpectTheLinksEvents();
}

TEST_F(Kq5DesktopChain, MeasuresThroughAKq5simChild) {
    Kq5simProcess child(KQ5SIM_PATH, sockets.path, "kq5-a", {"--cycle-scale", "0.02"});
    // The settings name the child's socket, so the child must be ready before the program
    // connects.
    ASSERT_TRUE(child.Ready());
    UsePort("sock:kq5-a");
    ConnectAndSetUp();
    MeasureAveraged();
    ExpectTheLinksEvents();
    // The form goes first, while the instrument is still there to talk to. Only then is the child
    // stopped, and it must end with 0.
    form.reset();
    EXPECT_EQ(child.Stop(), 0);
}

// The refusal must leave the form disconnected and name the bad profile in the window's status
// text.
TEST_F(Kq5DesktopChain, AnUnknownProfileIsRefusedInTheConnectionWindow) {
    UsePort("sim:nope");
    const std::string status = Connect();
    EXPECT_FALSE(form->Connected);
    EXPECT_NE(status.find("unknown simulator profile \"nope\""), std::string::npos) << status;
}

// As a user: Measurement > Parameters by menu-bar clicks, OK, the averaged start; the measured window.
TEST_F(Kq5DesktopChain, AUserSetsUpAndMeasures) {
    const std::string status = Show(true);
    ASSERT_TRUE(form->Connected) << status;
    QMenuBar* bar = form->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(form->mnMeas->menuAction()).center());
    ASSERT_EQ(OpenPopup(), form->mnMeas);
    // The rectangle is invalid if the action is not shown in this menu, so the check stops the
    // test before it clicks on nothing.
    const QRect item = form->mnMeas->actionGeometry(form->Action("actMeasSetup"));
    ASSERT_TRUE(item.isValid());
    bool shown = false;
    // Queued before the click, since the dialog may open and be answered while the click is still
    // being handled.
    AnswerSetupWithOk(shown);
    QTest::mouseClick(form->mnMeas, Qt::LeftButton, Qt::NoModifier, item.center());
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown);
    // An open popup takes the keyboard, and Ctrl+M would go to it instead of the form. The loop
    // also closes nested menus.
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    QCoreApplication::processEvents();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->UpdatePump->UpdateAll();
    // Enter would start the live measurement; Ctrl+M, as the menu shows, the averaged one.
    EXPECT_EQ(form->Action("actMeasAverStart")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_M));
    // The key goes to the window handle, so it passes through Qt's shortcut handling like a real
    // key press.
    QTest::keyClick(form->windowHandle(), Qt::Key_M, Qt::ControlModifier);
    QCoreApplication::processEvents();
    // A quick measurement may already be over here, so a finished trace window counts as well as a
    // running measurement.
    ASSERT_TRUE(form->MeasurementRunning() || form->MeasChild);
    ASSERT_TRUE(WaitMeasurementsEnd());
    ASSERT_TRUE(Boxes().empty()) << Boxes().front().text;
    TfrmChild* child = form->MeasChild;
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(child->RefList.Items.size(), 1u);
    EXPECT_STREQ(child->RefList.Items.front()->FileName.text, "meas01.sor");
    // At least three events: the connector, the splice and the end.
    EXPECT_GT(child->RefList.Items.front()->data->keyEvents->TNKE, 2);
    child->resize(1000, 600);
    QCoreApplication::processEvents();
    EXPECT_TRUE(child->grab().save(LUMETRA_APP_OUTPUT_DIR "/kq5_chain_window.png"));
}

// The port dialog of the USB kind lists the kq5sim instruments of LUMETRA_KQ5_DIR.
class Kq5PortDialog : public Kq5DesktopChain {};

TEST_F(Kq5PortDialog, ListsTheKq5simInstrumentsByClicks) {
    Kq5simProcess a(KQ5SIM_PATH, sockets.path, "kq5-a");
    Kq5simProcess b(KQ5SIM_PATH, sockets.path, "kq5-b", {"--profile", "SM1310"});
    ASSERT_TRUE(a.Ready());
    ASSERT_TRUE(b.Ready());
    // The settings start on COM, so the USB kind and the socket name found at the end can only
    // come from the dialog.
    WriteFile(root / "etc" / "otdr_lumetra.ini",
              "[hardware]\nport_type=COM\nport_name=COM1\nport_speed=115200\n[port]\nUSB=lnk_usb.dll\n");
    Show(false);
    bool shown = false;
    std::vector<std::string> listed;
    bool listedChecked = false;
    bool usbShown = false;
    // Runs as the dialog's answer and only gathers what it sees; most checks follow after the
    // dialog has closed. EXPECT is used inside because ASSERT returns without a value, which a
    // lambda returning int does not allow.
    ui.dialogAnswers.push_back([&](QDialog& dialog) {
        auto* port = dynamic_cast<TfrmPort*>(&dialog);
        shown = port != nullptr;
        if (!port)
            return -1;
        port->show();
        QCoreApplication::processEvents();
        // The kind, chosen from the list by clicks.
        QTest::mouseClick(port->cbxPort, Qt::LeftButton);
        QAbstractItemView* view = port->cbxPort->view();
        const int usb = port->cbxPort->findText("USB");
        EXPECT_GE(usb, 0);
        EXPECT_TRUE(QTest::qWaitFor([view] { return view->isVisible(); }, 2000));
        // Leaves early if USB is missing (findText gives -1) or the list did not open, as there
        // would be nothing to click.
        if (usb < 0 || !view->isVisible())
            return -1;
        // The list takes no click that comes within a double-click time of its opening.
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        // visualRect is in viewport coordinates, so the click must go to the viewport and not to
        // the view.
        const QRect r = view->visualRect(port->cbxPort->model()->index(usb, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        QCoreApplication::processEvents();
        usbShown = port->panUSB->isVisible();
        listedChecked = port->rbtnListed->isChecked();
        // Read before OK is clicked, while the dialog still shows its list.
        for (int i = 0; i < port->cbxUsbDevice->count(); ++i)
            listed.push_back(port->cbxUsbDevice->itemText(i).toStdString());
        port->grab().save(LUMETRA_APP_OUTPUT_DIR "/kq5_port_usb.png");
        QTest::mouseClick(port->btnOk, Qt::LeftButton);
        return port->result();
    });
    QTest::keyClick(form->windowHandle(), Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
    QCoreApplication::processEvents();
    // False if the shortcut opened no dialog or a different one.
    ASSERT_TRUE(shown);
    EXPECT_TRUE(usbShown);
    EXPECT_TRUE(listedChecked);
    // The order counts too: kq5-a has to come before kq5-b.
    EXPECT_EQ(listed, (std::vector<std::string>{"sock:kq5-a", "sock:kq5-b"}));
    TIni settings((root / "etc" / "otdr_lumetra.ini").string().c_str());
    ASSERT_EQ(settings.Load(), 0);
    EXPECT_STREQ(settings.ReadString("hardware", "port_type", "").text, "USB");
    // The test picks no device itself, so OK must have stored the first one listed.
    EXPECT_STREQ(settings.ReadString("hardware", "port_name", "").text, "sock:kq5-a");
}

} // namespace
