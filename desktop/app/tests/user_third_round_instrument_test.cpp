// lumetra_T on the simulated instruments as a user meets them: the range chosen on the USB instrument is
// the range measured, a USB instrument that goes away during a live measurement is named as gone, and
// /AUTO measures, saves and ends by itself, or ends with a status and a logged reason.
#include "desktop/app/tests/user_third_round_fixture.h"

#include "desktop/app/tests/instrument_form_test.h"

#include "common/instrument/array_params.h"
#include "common/ref/ref.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/instrument/meas_setup.h"
#include "desktop/instrument/otdr.h"
#include "platform/core/clock.h"
#include "platform/ui/actions.h"
#include "sim/kq5/tests/kq5sim_process.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char kUserIni[] =
    "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n[preferences]\nDoAuto=1\nDistanceUnit=km\n";

void PutText(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string GetText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The simulated root laid out by the build, copied into the test's root.
void CopyRoot(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The status panel of a trace window that begins with `prefix` ("dL=", "Lmax=").
std::string StatusField(TfrmChild* child, const char* prefix) {
    for (int i = 0; i < 16; ++i) {
        const std::string text = child->StatusText(i).toStdString();
        if (text.rfind(prefix, 0) == 0)
            return text;
    }
    return {};
}

// Events of a saved trace, in km.
std::vector<double> EventsKm(const TSorData& t) {
    std::vector<double> km;
    for (int i = 0; i < t.keyEvents->TNKE; ++i)
        km.push_back(t.LocationKm(t.EventTimeToTraceTime(t.keyEvents->GetEvent(i)->EPT)));
    return km;
}

bool HasEventNear(const std::vector<double>& km, double at, double tolerance) {
    for (double x : km)
        if (std::fabs(x - at) <= tolerance)
            return true;
    return false;
}

// The program on the USB instrument of a copied sim-kq5 root; the clock is settable.
class Kq5Root {
public:
    explicit Kq5Root(const fs::path& root) : root_(root) {
        CopyRoot(SIM_KQ5_ROOT, root);
        PutText(root / "etc_gui" / "ref_user.ini", kUserIni);
    }
    void UsePort(const std::string& port) const {
        PutText(root_ / "etc" / "otdr_lumetra.ini",
                                   "[hardware]\nport_type=USB\nport_name=" + port +
                                       "\nport_speed=1000000\n[port]\nUSB=lnk_usb.dll\n");
    }

private:
    fs::path root_;
};

TEST_F(UserThirdRound, TheRangeChosenOnTheUsbInstrumentIsTheRangeMeasured) {
    Kq5Root kq5(root);
    plat::SetFixedNow(1'800'000'000'000);
    form = std::make_unique<TfrmMain>();
    AnswerConnectionWindow(ui, form.get());
    ASSERT_TRUE(form->ConnectDevice());
    // The instrument's line names its serial, which the trace carries too.
    EXPECT_EQ(form->StatusPanels[0]->text().toStdString(), "QB-150 #150-0042 (SM/1310/1550)");
    for (const char* range : {"20", "40"}) {
        SCOPED_TRACE(range);
        ui.calls.clear();
        bool chosen = false;
        ui.dialogAnswers.push_back([&](QDialog& dialog) {
            auto* setup = dynamic_cast<TfrmMeasSetupKQ*>(&dialog);
            if (!setup)
                return -1;
            // The range list, by keys as a user goes through it.
            QComboBox* list = setup->cbxRange;
            setup->show();
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Home);
            // The list shows the ranges of the model's table in the distance unit of the preferences.
            const double wanted = std::stod(range);
            int index = -1;
            for (size_t i = 0; i < setup->Params->ranges.size(); ++i)
                if (setup->Params->ranges[i].Label == wanted)
                    index = static_cast<int>(i);
            for (int i = 0; i < list->count() && list->currentIndex() != index; ++i)
                QTest::keyClick(list, Qt::Key_Down);
            chosen = index >= 0 && list->currentIndex() == index && setup->Params->iRange == index;
            // The averaging time of the count chosen is shown beside its label.
            EXPECT_FALSE(setup->cbxTime->isHidden());
            EXPECT_NE(setup->cbxTime->currentText().toStdString().find(':'), std::string::npos);
            Picture(*setup, "third_round_kq5_setup.png");
            QTest::mouseClick(setup->btnOk, Qt::LeftButton);
            return setup->result();
        });
        form->Action("actMeasSetup")->trigger();
        ASSERT_TRUE(chosen);
        form->UpdatePump->UpdateAll();
        TAction* start = form->Action("actMeasAverStart");
        ASSERT_TRUE(start->isEnabled());
        start->trigger();
        ASSERT_TRUE(ServeUntil([&] { return !form->MeasurementRunning(); }, 240000));
        ASSERT_TRUE(Boxes().empty()) << Boxes().front().text;
        TfrmChild* child = form->MeasChild;
        ASSERT_NE(child, nullptr);
        const TSorData& t = *child->RefList.Get(0)->data;
        const double km = t.LocationKm(t.fxdParams->AR);
        const double wanted = std::stod(range);
        EXPECT_GE(km, wanted) << km;
        EXPECT_LT(km, wanted * 1.05) << km;
        // The status bar says the same, rounded.
        const std::string shown = StatusField(child, "Lmax=");
        ASSERT_EQ(shown.rfind(" km"), shown.size() - 3) << shown;
        const double shownKm = std::stod(shown.substr(5));
        EXPECT_GE(shownKm, wanted) << shown;
        EXPECT_LE(shownKm, wanted * 1.05) << shown;
        // The root analyses new traces, and the Analysis command finds the same connector and splice.
        for (bool command : {false, true}) {
            if (command) {
                form->MdiArea->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(child->parentWidget()));
                form->UpdatePump->UpdateAll();
                TAction* analysis = form->Action("actModeAuto");
                ASSERT_TRUE(analysis->isEnabled());
                analysis->trigger();
            }
            const std::vector<double> events = EventsKm(t);
            EXPECT_TRUE(HasEventNear(events, 1.0, 0.1)) << command;
            EXPECT_TRUE(HasEventNear(events, 4.0, 0.1)) << command;
        }
    }
    CloseForm(form);
    plat::SetFixedNow(std::nullopt);
}

TEST_F(UserThirdRound, AUsbInstrumentLostDuringLiveIsNamedAndTheValuesStay) {
    Kq5Root kq5(root);
    TEnvOverride kq5Dir{"LUMETRA_KQ5_DIR"};
    TempFolder sockets;
    kq5Dir.Set(sockets.path);
    auto sim = std::make_unique<Kq5simProcess>(KQ5SIM_PATH, sockets.path, "dev1",
                                               std::vector<std::string>{"--cycle-scale", "0.02"});
    ASSERT_TRUE(sim->Ready());
    kq5.UsePort("sock:dev1");
    form = std::make_unique<TfrmMain>();
    AnswerConnectionWindow(ui, form.get());
    ASSERT_TRUE(form->ConnectDevice());
    ui.calls.clear();
    form->UpdatePump->UpdateAll();
    TAction* live = form->Action("actMeasFastStart");
    ASSERT_TRUE(live->isEnabled());
    live->trigger();
    ASSERT_TRUE(ServeUntil([&] { return form->MeasChild && !StatusField(form->MeasChild, "dL=").empty(); }, 60000));
    // A few refreshes, then the instrument goes away.
    QTest::qWait(500);
    EXPECT_EQ(sim->Stop(), 0);
    ASSERT_TRUE(ServeUntil([&] { return !form->MeasurementRunning(); }, 60000));
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error!");
    EXPECT_EQ(boxes[0].text, "Connection to the instrument lost (port sock:dev1).");
    // The status bar keeps its values: those of the trace the window kept, read for the view.
    const TSorData& kept = *form->MeasChild->RefList.Get(0)->data;
    ASSERT_GT(kept.dataPts->GetPointCount(), 0);
    const std::string dl = StatusField(form->MeasChild, "dL=");
    ASSERT_FALSE(dl.empty());
    const double spacingM = kept.fxdParams->GetPointSpacingKm() * 1000.0;
    EXPECT_NEAR(std::stod(dl.substr(3)), spacingM, spacingM * 0.06) << dl;
    form->resize(1000, 700);
    Picture(*form, "third_round_kq5_lost.png");
    EXPECT_FALSE(form->MeasChild->RefList.Get(0)->data->workRecord.AcqState != 0);
    CloseForm(form);
}

// lumetra_T /AUTO as a process of its own on a copy of the simulated instrument's root.
class AutoRun {
public:
    explicit AutoRun(const fs::path& root) : root_(root) {
        CopyRoot(SIM_INSTRUMENT_ROOT, root);
        // One laser of the two, as a user ticks it in the setup dialog.
        const fs::path lasers = root / "etc" / "laser620.ini";
        std::string text = GetText(lasers);
        const size_t at = text.find("WLFlag=0");
        if (at != std::string::npos)
            text.replace(at, 8, "WLFlag=1");
        PutText(lasers, text);
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    }
    // Runs it; false when it did not end within the bound (it is then killed).
    bool Run(int ms) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LUMETRA_ROOT", QString::fromStdString(root_.string()));
        env.remove("LUMETRA_DATA_ROOT");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Its single-instance socket is its own: no running program takes the command line.
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((root_ / "run").string()));
        process.setProcessEnvironment(env);
        process.start(LUMETRA_T_PATH, {"/AUTO"});
        if (!process.waitForStarted(10000))
            return false;
        if (process.waitForFinished(ms))
            return true;
        process.kill();
        process.waitForFinished(10000);
        return false;
    }
    std::string Log() const { return GetText(root_ / "share" / "lumetra.log"); }

    QProcess process;

private:
    fs::path root_;
};

TEST_F(UserThirdRound, AutoMeasuresSavesAndEndsByItself) {
    AutoRun run(root);
    ASSERT_TRUE(run.Run(240000)) << run.Log();
    EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process.exitCode(), 0) << run.process.readAllStandardError().toStdString() << run.Log();
    ASSERT_TRUE(fs::exists(root / "share" / "damp.txt"));
    TSorData saved;
    ASSERT_EQ(saved.LoadFromFile((root / "share" / "meas.sor").string().c_str()), 0);
    // Analysed in full: the connector at 1 km, the splice at 4 km and the end at 10 km.
    const std::vector<double> km = EventsKm(saved);
    std::string seen;
    for (double x : km)
        seen += std::to_string(x) + " ";
    EXPECT_TRUE(HasEventNear(km, 1.0, 0.1)) << seen;
    EXPECT_TRUE(HasEventNear(km, 4.0, 0.1)) << seen;
    ASSERT_FALSE(km.empty());
    EXPECT_NEAR(km.back(), 10.0, 0.2) << seen;
    // Nothing was asked: no question stands in the log.
    EXPECT_EQ(run.Log().find("not asked"), std::string::npos) << run.Log();
}

TEST_F(UserThirdRound, AutoWithoutItsInstrumentEndsWithAStatusAndTheReason) {
    AutoRun run(root);
    WriteFile(root / "etc" / "otdr_lumetra.ini",
              "[hardware]\nport_type=COM\nport_name=sim:nowhere\nport_speed=115200\n[port]\nCOM=lnk_simboard.dll\n");
    ASSERT_TRUE(run.Run(120000)) << run.Log();
    EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process.exitCode(), 3);
    const std::string log = run.Log();
    EXPECT_NE(log.find("unattended measurement ended:"), std::string::npos) << log;
    EXPECT_NE(log.find("nowhere"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(root / "share" / "meas.sor"));
}

} // namespace
