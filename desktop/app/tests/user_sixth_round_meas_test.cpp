// lumetra_T as a user meets it, sixth round, measuring: an averaging that loses its instrument half way
// keeps what it measured with the figures it was measured with, and a window that got no trace saves
// nothing; the Analysis command and the command-line tool give one answer for one file; a new
// measurement's window places its own markers, whatever window was active when it started.
#include "desktop/app/tests/user_sixth_round_fixture.h"
#include "desktop/app/tests/instrument_form_test.h"
#include "desktop/app/tests/two_laser_usb_root.h"

#include "common/ref/ref.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/instrument/meas_setup.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "desktop/refbox/refbox.h"
#include "platform/ui/actions.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"
#include "sim/kq5/tests/kq5sim_process.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The status panel of a trace window that begins with `prefix` ("dL=", "Nav=").
std::string StatusField(TfrmChild* child, const char* prefix) {
    for (int i = 0; i < 16; ++i) {
        const std::string text = child->StatusText(i).toStdString();
        if (text.rfind(prefix, 0) == 0)
            return text;
    }
    return {};
}

// The number a status field shows after its prefix ("dL=20 m" gives 20).
double StatusNumber(TfrmChild* child, const char* prefix) {
    const std::string text = StatusField(child, prefix);
    return text.empty() ? -1.0 : std::stod(text.substr(std::string(prefix).size()));
}

// A picture of a window in the build folder, to be looked at.
void Picture(QWidget& w, const char* name) {
    EXPECT_TRUE(w.grab().save(QStringLiteral(LUMETRA_APP_OUTPUT_DIR "/") + QString::fromLatin1(name)));
}

double Number(const QLabel* label) {
    return label ? label->text().section(' ', 0, 0).toDouble() : 0.0;
}

} // namespace

// The USB instrument goes away (its simulator stopped) during an averaging: after some cycles, or before
// the first trace was read. A partial trace is kept with the figures it was measured with: the status bar
// and its file give its own averages, the share of the time it took and the spacing of its points, not
// the measurement's plan. A window that never got a trace asks nothing on closing and saves nothing,
// saying why.
TEST_F(UserSixthRound, AnAveragingLostHalfWayKeepsWhatItMeasuredAndAnEmptyWindowSavesNothing) {
    struct Case {
        const char* name;
        int cyclesBeforeLoss; // 0: lost before the first trace was read
        const char* cycleScale;
    };
    for (const Case& c : {Case{"lost after some cycles", 3, "0.1"}, Case{"lost before the first trace", 0, "1"}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        fs::copy(SIM_KQ5_ROOT, root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        Put(root / "etc_gui" / "ref_user.ini",
            "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n[preferences]\nDoAuto=1\n");
        Put(root / "etc" / "otdr_lumetra.ini",
            "[hardware]\nport_type=USB\nport_name=sock:dev1\nport_speed=1000000\n[port]\nUSB=lnk_usb.dll\n");
        TEnvOverride kq5Dir{"LUMETRA_KQ5_DIR"};
        TempFolder sockets;
        kq5Dir.Set(sockets.path);
        // The simulator's cycles run at a fraction of their time, so that the run is short.
        Kq5simProcess sim(KQ5SIM_PATH, sockets.path, "dev1", {"--cycle-scale", c.cycleScale});
        ASSERT_TRUE(sim.Ready());
        ui.calls.clear();
        form = std::make_unique<TfrmMain>();
        Closing closing{form};
        // The program connects as it starts.
        AnswerConnectionWindow(ui, form.get());
        form->FormActivate();
        ASSERT_TRUE(form->Connected);
        form->resize(1600, 1000);
        form->show();
        // Averaging 32 blocks, chosen in the setup dialog by keys: a plan of some 26 s.
        bool chosen = false;
        ui.dialogAnswers.push_back([&](QDialog& dialog) {
            auto* setup = dynamic_cast<TfrmMeasSetupKQ*>(&dialog);
            if (!setup)
                return -1;
            setup->show();
            QComboBox* list = setup->cbxAver;
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Home);
            for (int i = 0; i < list->count() && list->currentText() != "32"; ++i)
                QTest::keyClick(list, Qt::Key_Down);
            chosen = list->currentText() == "32";
            QTest::mouseClick(setup->btnOk, Qt::LeftButton);
            return setup->result();
        });
        form->Action("actMeasSetup")->trigger();
        ASSERT_TRUE(chosen);
        ui.calls.clear();
        form->UpdatePump->UpdateAll();
        TAction* start = form->Action("actMeasAverStart");
        ASSERT_TRUE(start->isEnabled());
        start->trigger();
        ASSERT_NE(form->MeasChild, nullptr);
        TfrmChild* child = form->MeasChild;
        const TSorData& trace = *child->RefList.Get(0)->data;
        auto cycles = [&] {
            const int points = trace.dataPts->GetPointCount();
            const int nasf = trace.ozmParams->NASF;
            return points > 0 && nasf > 0 ? trace.fxdParams->NAV / nasf : 0;
        };
        // The plan, as the status bar shows it while the trace averages.
        double plannedCycles = 0, plannedSpacingM = 0;
        if (c.cyclesBeforeLoss > 0) {
            ASSERT_TRUE(ServeUntil([&] { return cycles() >= c.cyclesBeforeLoss || !form->MeasurementRunning(); },
                                   120000));
            ASSERT_TRUE(form->MeasurementRunning()) << "the run ended before the instrument went";
            plannedCycles = StatusNumber(child, "Nav=");
            plannedSpacingM = StatusNumber(child, "dL=");
        } else {
            ServeUntil([] { return false; }, 150);
            ASSERT_EQ(trace.dataPts->GetPointCount(), 0) << "a trace was read already";
        }
        const int planned = trace.workRecord.Averages;
        const int plannedTime = trace.workRecord.AvgTime;
        EXPECT_EQ(sim.Stop(), 0);
        ASSERT_TRUE(ServeUntil([&] { return !form->MeasurementRunning(); }, 60000));
        QCoreApplication::processEvents();
        {
            const auto boxes = Boxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "Connection to the instrument lost (port sock:dev1).");
        }
        ui.calls.clear();
        Picture(*form, c.cyclesBeforeLoss ? "sixth_round_lost_half_way.png" : "sixth_round_lost_at_once.png");
        const fs::path saved = root / "partial.sor";
        if (c.cyclesBeforeLoss > 0) {
            const int measured = cycles();
            ASSERT_GE(measured, c.cyclesBeforeLoss);
            ASSERT_LT(measured, planned) << "the whole plan was measured";
            EXPECT_EQ(plannedCycles, planned);
            // The status bar: the trace's own count and spacing.
            EXPECT_EQ(StatusNumber(child, "Nav="), measured);
            const double spacingM = trace.fxdParams->GetPointSpacingKm() * 1000.0;
            const double shownM = StatusNumber(child, "dL=");
            EXPECT_NEAR(shownM, spacingM, spacingM * 0.06);
            EXPECT_GT(shownM, plannedSpacingM * 2) << "the plan's spacing, not the kept points'";
            EXPECT_TRUE(child->Modified);
            // Its file: the averages and the share of the planned time it measured.
            ui.dialogAnswers.push_back(dialog_answers::ChooseFile(saved.string(), 1));
            form->Action("actFileSaveAs")->trigger();
            for (const auto& b : Boxes())
                ADD_FAILURE() << b.text;
            TSorData file;
            ASSERT_EQ(file.LoadFromFile(saved.string().c_str()), 0);
            EXPECT_EQ(file.fxdParams->NAV, trace.fxdParams->NAV);
            EXPECT_EQ(file.dataPts->GetPointCount(), trace.dataPts->GetPointCount());
            // The time it took, never less than its averages' round trips: less than the plan's.
            EXPECT_GE(file.fxdParams->AT * 0.1 + 1e-9,
                      file.fxdParams->NAV * 2.0 * file.fxdParams->AR * 1e-10);
            EXPECT_LT(file.fxdParams->AT, plannedTime);
            EXPECT_NEAR(file.fxdParams->GetPointSpacingKm() * 1000.0, spacingM, 1e-6);
        } else {
            EXPECT_EQ(trace.dataPts->GetPointCount(), 0);
            EXPECT_FALSE(child->Modified) << "closing would ask to save a window with nothing to save";
            for (const char* command : {"actFileSave", "actFileSaveAs"}) {
                SCOPED_TRACE(command);
                ui.calls.clear();
                form->UpdatePump->UpdateAll();
                form->Action(command)->trigger();
                const auto boxes = Boxes();
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_NE(boxes[0].text.find("holds no points"), std::string::npos) << boxes[0].text;
                EXPECT_NE(boxes[0].text.find("Nothing was saved"), std::string::npos) << boxes[0].text;
                for (const auto& call : ui.calls)
                    EXPECT_NE(call.kind, "dialog") << "a file was asked for: " << call.text;
            }
            EXPECT_FALSE(fs::exists(root / "share" / "meas01.sor"));
            for (const auto& e : fs::directory_iterator(root))
                EXPECT_NE(e.path().extension(), ".sor") << e.path();
        }
    }
}

// Two wavelengths into one window, the instrument gone during the second before it read a trace: the
// 1310 trace measured stays and saves as its own file, with its points and figures; the 1550 slot that
// got nothing leaves the window, so no empty file is written beside it, and a later run opens its own
// window.
TEST_F(UserSixthRound, ASeriesLostInItsSecondWavelengthSavesTheFirst) {
    MakeTwoLaserUsbRoot(root);
    if (HasFatalFailure()) return;
    TEnvOverride kq5Dir{"LUMETRA_KQ5_DIR"};
    TempFolder sockets;
    kq5Dir.Set(sockets.path);
    Kq5simProcess sim(KQ5SIM_PATH, sockets.path, "dev1", {"--cycle-scale", "0.2"});
    ASSERT_TRUE(sim.Ready());
    form = std::make_unique<TfrmMain>();
    Closing closing{form};
    AnswerConnectionWindow(ui, form.get());
    form->FormActivate();
    ASSERT_TRUE(form->Connected);
    form->resize(1600, 1000);
    form->show();
    ui.calls.clear();
    form->UpdatePump->UpdateAll();
    TAction* start = form->Action("actMeasAverStart");
    ASSERT_TRUE(start->isEnabled());
    start->trigger();
    ASSERT_NE(form->MeasChild, nullptr);
    TfrmChild* child = form->MeasChild;
    // The instrument goes the moment the second wavelength's slot opens.
    int secondPoints = -1, secondWavelength = 0;
    ASSERT_TRUE(ServeUntil(
        [&] {
            if (child->RefList.Count() >= 2 && secondPoints < 0) {
                EXPECT_EQ(sim.Stop(), 0);
                secondPoints = child->RefList.Get(1)->data->dataPts->GetPointCount();
                secondWavelength = child->RefList.Get(1)->data->genParams->NW;
            }
            return !form->MeasurementRunning() && form->MeasChild == child;
        },
        180000));
    ServeUntil([] { return false; }, 100);
    ASSERT_EQ(secondWavelength, 1550) << "the series did not reach its second wavelength";
    ASSERT_EQ(secondPoints, 0) << "the second wavelength read a trace before the instrument went";
    {
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Connection to the instrument lost (port sock:dev1).");
    }
    Picture(*form, "sixth_round_lost_second_wavelength.png");
    ASSERT_EQ(child->RefList.Count(), 1) << "the empty 1550 slot stayed";
    const TSorData& kept = *child->RefList.Get(0)->data;
    ASSERT_EQ(kept.genParams->NW, 1310);
    ASSERT_GT(kept.dataPts->GetPointCount(), 0);
    EXPECT_TRUE(child->Modified);
    EXPECT_EQ(form->MeasSeriesIndex(), 0) << "a later run would go into this window";

    ui.calls.clear();
    const fs::path saved = root / "route.sor";
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile(saved.string(), 1));
    form->UpdatePump->UpdateAll();
    form->Action("actFileSave")->trigger();
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
    EXPECT_FALSE(child->Modified);
    TSorData file;
    ASSERT_EQ(file.LoadFromFile(saved.string().c_str()), 0);
    EXPECT_EQ(file.genParams->NW, 1310);
    EXPECT_EQ(file.dataPts->GetPointCount(), kept.dataPts->GetPointCount());
    EXPECT_EQ(file.fxdParams->NAV, kept.fxdParams->NAV);
    EXPECT_EQ(file.fxdParams->AT, kept.fxdParams->AT);
    EXPECT_EQ(file.ozmParams->WLNames.size(), 0u) << "a link to a file never written";
    std::vector<std::string> sors;
    for (const auto& e : fs::directory_iterator(root))
        if (e.path().extension() == ".sor")
            sors.push_back(e.path().filename().string());
    EXPECT_EQ(sors, std::vector<std::string>{"route.sor"});
}

// One file, one set of thresholds, one answer: Mode > Analysis on a file that stores no thresholds of its
// own (all 0) finds the events `sortool analyse` finds, with the same losses and reflectances.
TEST_F(UserSixthRound, TheAnalysisCommandAndTheToolGiveOneTable) {
    const fs::path file = fs::path(LUMETRA_CORPUS_DIR) / "Grandway" / "Otdr_v2-11.sor";
    if (!fs::exists(file))
        GTEST_SKIP() << "corpus file " << file << " is absent";
    fs::create_directories(root / "lib");
    fs::copy_file(AUTOAN_MODULE_PATH, root / "lib" / "autoan.so", fs::copy_options::overwrite_existing);
    WriteFile(root / "etc_gui" / "lumetra.ini", "[modules]\nauto=autoan.dll\n");

    const fs::path byTool = root / "tool.sor";
    QProcess tool;
    tool.start(SORTOOL_PATH, {"analyse", QString::fromStdString(file.string()), QString::fromStdString(byTool.string())});
    ASSERT_TRUE(tool.waitForFinished(120000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    TSorData fromTool;
    ASSERT_EQ(fromTool.LoadFromFile(byTool.string().c_str()), 0);

    Start();
    form->resize(1600, 1000);
    form->show();
    TfrmChild* child = form->OpenTraceFile(file.string().c_str());
    ASSERT_NE(child, nullptr);
    TSorData& shown = *child->RefList.Get(0)->data;
    // The file's own thresholds: none stored.
    ASSERT_EQ(std::make_tuple(shown.fxdParams->LT, shown.fxdParams->RT, shown.fxdParams->ET),
              std::make_tuple(0, 0, 0));
    form->UpdatePump->UpdateAll();
    ASSERT_TRUE(form->Action("actModeAuto")->isEnabled());
    form->Action("actModeAuto")->trigger();
    // Saved and read back, as the user's file holds it.
    const fs::path byProgram = root / "program.sor";
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile(byProgram.string(), 1));
    form->Action("actFileSaveAs")->trigger();
    TSorData fromProgram;
    ASSERT_EQ(fromProgram.LoadFromFile(byProgram.string().c_str()), 0);

    auto table = [](const TSorData& t) {
        std::vector<std::tuple<uint32_t, std::string, int, int>> r;
        for (int i = 0; i < t.keyEvents->events.count; ++i) {
            const TSorBlockKeyEvents1E& e = *t.keyEvents->events.items[i];
            r.emplace_back(e.EPT, std::string(e.EC.c_str() ? e.EC.c_str() : ""), e.EL, e.ER);
        }
        return r;
    };
    auto thresholds = [](const TSorData& t) {
        return std::make_tuple(t.fxdParams->LT, t.fxdParams->RT, t.fxdParams->ET, t.ozmParams->CT);
    };
    EXPECT_EQ(thresholds(fromProgram), thresholds(fromTool));
    EXPECT_GT(table(fromTool).size(), 3u);
    EXPECT_EQ(table(fromProgram), table(fromTool));
    EXPECT_EQ(table(shown), table(fromTool));
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
}

// A measurement started from a window whose markers stand at 3 and 503 m in Splice Loss mode: its own
// window is in the normal mode with its markers on its own backscatter, reading the simulated fibre's
// attenuation (0.35 dB/km at 1310 nm) while it averages and when it is done. The window the user set up
// keeps its mode and markers.
TEST_F(UserSixthRound, ANewMeasurementsMarkersAreItsOwnWhateverWindowWasActive) {
    fs::copy(SIM_INSTRUMENT_ROOT, root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    {
        const fs::path lasers = root / "etc" / "laser620.ini";
        std::string text = Slurp(lasers);
        if (const size_t at = text.find("WLFlag=0"); at != std::string::npos)
            text.replace(at, 8, "WLFlag=1");
        Put(lasers, text);
        Put(root / "etc_gui" / "ref_user.ini", "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n");
    }
    FixedClock clock;
    form = std::make_unique<TfrmMain>();
    Closing closing{form};
    form->FormActivate();
    form->resize(1600, 1000);
    form->show();

    // The user's window: another fibre, Splice Loss mode, L and R at 3 and 503 m.
    auto other = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(3));
    const fs::path path = root / "other.sor";
    ASSERT_EQ(sim::fibre::SaveSorFile(*other, path.string().c_str()), 0);
    TfrmChild* users = form->OpenTraceFile(path.string().c_str());
    ASSERT_NE(users, nullptr);
    form->UpdatePump->UpdateAll();
    form->Action("actModeS")->trigger();
    TRefBox* box = users->RefBox;
    ASSERT_EQ(box->Regime(), rgDamping);
    box->GetMarker(1)->SetPosition(300);
    box->GetMarker(3)->SetPosition(50300);
    std::vector<int32_t> usersMarkers;
    for (int i = 0; i < 5; ++i)
        usersMarkers.push_back(box->GetMarker(i) ? box->GetMarker(i)->GetPosition() : -1);

    struct Reading {
        double l = 0, r = 0, attenuation = 0;
        TRefRegime regime = rgNone;
    };
    auto read = [&](TfrmChild* w) {
        return Reading{w->RefBox->GetMarker(1)->GetPosition() * 1e-5, w->RefBox->GetMarker(3)->GetPosition() * 1e-5,
                       Number(form->lblDBLValue), w->RefBox->Regime()};
    };
    // The first picture the new window paints of its trace, still averaging.
    struct FirstPicture : QObject {
        std::function<void()> take;
        bool taken = false;
        TfrmMain* main = nullptr;
        TfrmChild* before = nullptr;
        bool eventFilter(QObject* to, QEvent* event) override {
            TfrmChild* w = main->MeasChild;
            if (!taken && event->type() == QEvent::Paint && w && w != before && w->RefBox &&
                to == w->RefBox->MarkersBox()) {
                const TRef* ref = w->RefList.Get(0);
                if (ref && ref->data->dataPts->GetPointCount() > 1 && ref->data->workRecord.AcqState == 1) {
                    taken = true;
                    take();
                }
            }
            return false;
        }
    } first;
    Reading averaging;
    first.main = form.get();
    first.take = [&] { averaging = read(form->MeasChild); };
    QCoreApplication::instance()->installEventFilter(&first);
    std::string status;
    AnswerConnectionWindow(ui, form.get(), &status);
    ASSERT_TRUE(form->ConnectDevice()) << status;
    form->UpdatePump->UpdateAll();
    TAction* start = form->Action("actMeasAverStart");
    ASSERT_TRUE(start->isEnabled());
    start->trigger();
    const bool done = ServeUntil([&] { return form->MeasChild && !form->MeasurementRunning(); }, 240000);
    QCoreApplication::instance()->removeEventFilter(&first);
    ASSERT_TRUE(done);
    QCoreApplication::processEvents();
    TfrmChild* measured = form->MeasChild;
    ASSERT_NE(measured, users);
    ASSERT_EQ(measured->RefList.Get(0)->data->genParams->NW, 1310);
    auto check = [](const Reading& m) {
        const std::string where = std::to_string(m.attenuation) + " dB/km, L " + std::to_string(m.l) + " km, R " +
                                  std::to_string(m.r) + " km";
        EXPECT_EQ(m.regime, rgLength) << "the normal mode";
        EXPECT_GT(m.l, 0.05) << "L stands on the launch; " << where;
        EXPECT_GT(m.r - m.l, 1.0) << where;
        EXPECT_GE(std::abs(m.attenuation), 0.30) << where;
        EXPECT_LE(std::abs(m.attenuation), 0.40) << where;
    };
    {
        SCOPED_TRACE("while averaging");
        ASSERT_TRUE(first.taken);
        check(averaging);
    }
    {
        SCOPED_TRACE("done");
        check(read(measured));
    }
    Picture(*form, "sixth_round_new_measurement_markers.png");
    // The user's window is as the user left it.
    EXPECT_EQ(box->Regime(), rgDamping);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(box->GetMarker(i) ? box->GetMarker(i)->GetPosition() : -1, usersMarkers[static_cast<size_t>(i)])
            << "marker " << i;
    measured->Modified = false;
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
}
