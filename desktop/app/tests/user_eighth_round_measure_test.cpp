// lumetra_T as a user meets it, eighth round, measuring and reading: every run measures what the
// Parameters dialog shows, also after a reconnection.
#include "desktop/app/tests/user_eighth_round_fixture.h"
#include "desktop/app/tests/instrument_form_test.h"

#include "common/ini/ini.h"
#include "common/ref/ref.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/instrument/meas_setup.h"
#include "desktop/instrument/port_dialog.h"
#include "platform/ui/actions.h"
#include "sim/kq5/tests/kq5sim_process.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>

namespace eighth_measure {

namespace fs = std::filesystem;

// Moves a list by keys, as a user does, to the first item whose number is `value`; false when none is.
bool ChooseNumber(QComboBox* list, double value) {
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < list->count(); ++i) {
        bool ok = false;
        if (list->currentText().trimmed().toDouble(&ok) == value && ok)
            return true;
        QTest::keyClick(list, Qt::Key_Down);
    }
    return false;
}

bool ChooseText(QComboBox* list, const QString& text) {
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < list->count() && list->currentText() != text; ++i)
        QTest::keyClick(list, Qt::Key_Down);
    return list->currentText() == text;
}

// What a measured trace was measured with: wavelength, range (km), pulse (ns) and averaging blocks.
struct Measured {
    int wavelength = 0;
    double rangeKm = 0;
    int pulse = 0;
    int blocks = 0;
};

Measured Of(const TSorData& t) {
    Measured m;
    m.wavelength = t.genParams->NW;
    m.rangeKm = t.LocationKm(t.fxdParams->AR);
    m.pulse = t.fxdParams->PWU.empty() ? 0 : t.fxdParams->PWU[0];
    m.blocks = t.ozmParams->NASF > 0 ? t.fxdParams->NAV / t.ozmParams->NASF : 0;
    return m;
}

} // namespace eighth_measure

// SM1550, 80 km, 1000 ns and 1 average chosen in the Parameters dialog: the run measures them, the next
// run with nothing changed measures them again, and so does a run after Setup > Port > Reconnect. The
// measurement file, the dialog and the parameter strip keep them all along.
TEST_F(UserEighthRound, EveryRunMeasuresWhatTheParametersDialogShows) {
    using namespace eighth_measure;
    fs::copy(SIM_KQ5_ROOT, root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    WriteFile(root / "etc_gui" / "ref_user.ini", "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n");
    WriteFile(root / "etc" / "otdr_lumetra.ini",
              "[hardware]\nport_type=USB\nport_name=sock:dev1\nport_speed=1000000\n[port]\nUSB=lnk_usb.dll\n");
    TEnvOverride kq5Dir{"LUMETRA_KQ5_DIR"};
    TempFolder sockets;
    kq5Dir.Set(sockets.path);
    Kq5simProcess sim(KQ5SIM_PATH, sockets.path, "dev1", {"--cycle-scale", "0.02"});
    ASSERT_TRUE(sim.Ready());
    form = std::make_unique<TfrmMain>();
    Closing closing{form};
    AnswerConnectionWindow(ui, form.get());
    form->FormActivate();
    ASSERT_TRUE(form->Connected);
    form->resize(1600, 1000);
    form->show();

    bool chosen = false;
    ui.dialogAnswers.push_back([&](QDialog& dialog) {
        auto* setup = dynamic_cast<TfrmMeasSetupKQ*>(&dialog);
        if (!setup)
            return -1;
        setup->show();
        chosen = ChooseText(setup->cbxUnit, "SM1550") && ChooseNumber(setup->cbxRange, 80) &&
                 ChooseNumber(setup->cbxPulse, 1000) && ChooseNumber(setup->cbxAver, 1);
        QTest::mouseClick(setup->btnOk, Qt::LeftButton);
        return setup->result();
    });
    form->Action("actMeasSetup")->trigger();
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(Boxes().empty());

    const fs::path measFile = root / "etc" / "meas150.ini";
    auto expectAsSet = [&](const char* when) {
        SCOPED_TRACE(when);
        TIni meas(measFile.string().c_str());
        ASSERT_EQ(meas.Load(), 0);
        EXPECT_EQ(meas.ReadInteger("MEAS", "WL", 0), 1550);
        EXPECT_EQ(meas.ReadFloat("MEAS", "Lmax", 0), 80.0);
        EXPECT_EQ(meas.ReadFloat("MEAS", "Pulse", 0), 1000.0);
        EXPECT_EQ(meas.ReadInteger("MEAS", "AVR", 0), 1);
        // The strip under the menu shows the same.
        EXPECT_NE(form->SText1->text().indexOf("1550"), -1) << form->SText1->text().toStdString();
        EXPECT_EQ(form->SText1->text().indexOf("1310"), -1) << form->SText1->text().toStdString();
        EXPECT_NE(form->SText4->text().indexOf("1000"), -1) << form->SText4->text().toStdString();
        // The dialog opened again shows what was chosen; Cancel leaves it.
        QString shown;
        ui.dialogAnswers.push_back([&](QDialog& dialog) {
            auto* setup = dynamic_cast<TfrmMeasSetupKQ*>(&dialog);
            if (!setup)
                return -1;
            shown = setup->cbxUnit->currentText() + " " + setup->cbxRange->currentText().trimmed() + " " +
                    setup->cbxPulse->currentText().trimmed() + " " + setup->cbxAver->currentText();
            QTest::mouseClick(setup->btnCancel, Qt::LeftButton);
            return setup->result();
        });
        form->Action("actMeasSetup")->trigger();
        EXPECT_EQ(shown.toStdString(), "SM1550 80 1000 1");
    };
    auto run = [&](const char* which) {
        SCOPED_TRACE(which);
        ui.calls.clear();
        form->UpdatePump->UpdateAll();
        TAction* start = form->Action("actMeasAverStart");
        ASSERT_TRUE(start->isEnabled());
        start->trigger();
        ASSERT_NE(form->MeasChild, nullptr);
        TfrmChild* child = form->MeasChild;
        ASSERT_TRUE(ServeUntil([&] { return !form->MeasurementRunning(); }, 120000));
        ServeUntil([] { return false; }, 50);
        for (const auto& b : Boxes())
            ADD_FAILURE() << b.text;
        ASSERT_EQ(child->RefList.Count(), 1);
        const Measured m = Of(*child->RefList.Get(0)->data);
        EXPECT_EQ(m.wavelength, 1550);
        EXPECT_GE(m.rangeKm, 80.0);
        EXPECT_LT(m.rangeKm, 100.0);
        EXPECT_EQ(m.pulse, 1000);
        EXPECT_EQ(m.blocks, 1);
    };

    expectAsSet("after OK");
    run("first run");
    expectAsSet("after the first run");
    run("second run, nothing changed");
    expectAsSet("after the second run");

    // Setup > Port > Reconnect: the port dialog, then the connection window.
    bool reconnected = false;
    ui.dialogAnswers.push_back([&](QDialog& dialog) {
        auto* port = dynamic_cast<TfrmPort*>(&dialog);
        if (!port)
            return -1;
        reconnected = true;
        QTest::mouseClick(port->btnReconnect, Qt::LeftButton);
        return port->result();
    });
    AnswerConnectionWindow(ui, form.get());
    form->Action("actSetupPort")->trigger();
    ASSERT_TRUE(reconnected);
    ASSERT_TRUE(form->Connected);
    expectAsSet("after the reconnection");
    run("run after the reconnection");
    expectAsSet("after the last run");
}
