// lumetra_T as a user meets it, eighth round, measuring and reading: every run measures what the
// Parameters dialog shows, also after a reconnection; Splice Loss gives a figure only where its lines
// can carry one; names, comments and the event table's first row show what the file holds.
#include "desktop/app/tests/user_eighth_round_fixture.h"
#include "desktop/app/tests/instrument_form_test.h"

#include "common/ini/ini.h"
#include "common/ref/ref.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/events/events_table.h"
#include "desktop/instrument/meas_setup.h"
#include "desktop/instrument/port_dialog.h"
#include "desktop/refbox/refbox.h"
#include "platform/ui/actions.h"
#include "platform/ui/text.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"
#include "sim/kq5/tests/kq5sim_process.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Ctrl+Up on the trace display: all markers one step on.
void AllMarkersOn(TRefBox* box) {
    QTest::keyClick(box, Qt::Key_Up, Qt::ControlModifier);
    QCoreApplication::processEvents();
}

// The Right key held down (with `mods`) until marker `index` stops.
void HoldUntilStill(TRefBox* box, Qt::KeyboardModifiers mods, int index) {
    for (int press = 0; press < 3000; ++press) {
        const int32_t before = box->GetMarker(index)->GetPosition();
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Right, mods, QString(), press > 0);
        QApplication::sendEvent(box, &held);
        if (box->GetMarker(index)->GetPosition() == before)
            break;
    }
    QTest::keyRelease(box, Qt::Key_Right, mods);
    QCoreApplication::processEvents();
}

// Back from the event table to the trace display, which takes the arrow keys again.
void BackToTheTrace(TfrmMain& form, TRefBox* box) {
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    box->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(box->HasKeyboard());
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


// Splice Loss on the flat fibre near the start of two EXFO traces, the markers put on event 0 with the
// event table's Markers button and all moved on with Ctrl+Up: every figure shown is within 0.05 dB of the
// fibre's (no splice there), lines a few pulses long give "-". With R dragged to the trace's end its line
// lies in the noise and Ctrl+Up, moving L only, never gives a figure. The markers of the real splice at
// 1 km read its stored loss.
TEST_F(UserEighthRound, SpliceLossReadsTheFibreOrNothing) {
    using namespace eighth_measure;
    Start();
    form->resize(1600, 1000);
    form->show();
    for (const char* name : {"EXFO/otdr-suite-DNN1DNN20005.sor", "EXFO/otdr-suite-DNN1DNN20004.sor"}) {
        const fs::path file = fs::path(LUMETRA_CORPUS_DIR) / name;
        if (!fs::exists(file))
            GTEST_SKIP() << "corpus file " << file << " is absent";
        SCOPED_TRACE(name);
        TfrmChild* child = form->OpenTraceFile(file.string().c_str());
        ASSERT_NE(child, nullptr);
        TRefBox* box = child->RefBox;
        const TSorData& trace = *child->RefList.Get(0)->data;
        form->UpdatePump->UpdateAll();
        form->Action("actModeTable")->trigger();
        TfrmEventsTable* table = form->EventsTable;
        ASSERT_NE(table, nullptr);
        auto markersOn = [&](int row) {
            table->grdEventsSOR->setCurrentCell(row, 2);
            QTest::mouseClick(table->btnEventMarkers, Qt::LeftButton);
            if (box->Regime() != rgDamping)
                form->Action("actModeS")->trigger();
            ASSERT_EQ(box->Regime(), rgDamping);
            BackToTheTrace(*form, box);
        };
        auto shown = [&] { return form->lblDBValue->text().toStdString(); };
        auto where = [&] {
            std::string m;
            for (int i = 0; i < 5; ++i)
                m += " " + std::to_string(box->GetMarker(i)->GetPosition() / 100.0);
            return "markers at" + m + " m";
        };

        markersOn(0);
        if (HasFatalFailure())
            return;
        const int32_t start = box->GetMarker(2)->GetPosition();
        for (int step = 0; step < 30; ++step) {
            const std::string figure = shown();
            if (figure != "-") {
                ASSERT_FALSE(figure.empty()) << where();
                EXPECT_NEAR(std::stod(figure), 0.0, 0.05) << where();
            }
            AllMarkersOn(box);
        }
        EXPECT_GT(box->GetMarker(2)->GetPosition(), start + 5000) << "Ctrl+Up moved no marker";

        // R to the end of the trace, into the noise past the fibre.
        markersOn(0);
        for (int step = 0; step < 5; ++step)
            AllMarkersOn(box);
        // Shift+Right held down until the outer right marker stands at the end, then Right until R does.
        HoldUntilStill(box, Qt::ShiftModifier, 4);
        HoldUntilStill(box, Qt::NoModifier, 3);
        const double lastM = trace.LocationKm(trace.GetEndTime()) * 1000;
        ASSERT_GT(box->GetMarker(3)->GetPosition() / 100.0, lastM - 50) << where();
        const int32_t left = box->GetMarker(1)->GetPosition();
        for (int step = 0; step < 10; ++step) {
            EXPECT_EQ(shown(), "-") << where();
            AllMarkersOn(box);
        }
        EXPECT_GT(box->GetMarker(1)->GetPosition(), left) << "Ctrl+Up did not move L";

        // The splice at 1 km, its lines as the file stores them: the stored loss.
        markersOn(1);
        const std::string figure = shown();
        ASSERT_NE(figure, "-") << where();
        EXPECT_NEAR(std::stod(figure), trace.keyEvents->GetEvent(1)->EL * 0.001, 0.05) << where();
    }
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
}

namespace eighth_measure {

// A generated trace saved under `name` below `folder`, its comment and its second event's comment the
// bytes given.
std::string TraceWithTexts(const fs::path& folder, const std::string& name, const std::string& comment,
                           const std::string& eventComment) {
    sim::fibre::SorOptions options;
    options.keyEvents = true;
    auto trace = sim::fibre::MakeSorData(sim::fibre::PatchCordScenario().Generate(5), options);
    trace->genParams->CMT = comment.c_str();
    if (trace->keyEvents->events.count > 1)
        trace->keyEvents->GetEvent(1)->CMT = eventComment.c_str();
    const fs::path path = folder / name;
    EXPECT_EQ(sim::fibre::SaveSorFile(*trace, path.c_str()), 0);
    return path.string();
}

} // namespace eighth_measure

// UTF-8 file names show in the trace list and the event table's caption as the system gives them; a
// trace's comments show as their writer stored them, UTF-8 or code page 1251, and keep their bytes when
// Trace Info closes with OK or the event comment is left unchanged; an edited one keeps its encoding.
TEST_F(UserEighthRound, NamesAndCommentsShowAsTheirWritersMeantThem) {
    using namespace eighth_measure;
    fs::create_directories(root / "lib_gui");
    fs::copy_file(SORPEEK_MODULE_PATH, root / "lib_gui" / "sorpeek.so");
    WriteFile(root / "etc_gui" / "lumetra.ini", "[modules]\ninfo=sorpeek.dll\n");
    struct Case {
        const char* name;         // UTF-8, as the system gives it
        const char* comment;      // bytes stored
        const char* eventComment; // bytes stored
        const char* shown;        // the comment, UTF-8
        const char* eventShown;
        const char* edited; // the comment's bytes after " 2" is typed at its end
    };
    const Case cases[] = {
        {"^\xC3\xA8\xC3\xA9 \xD1\x82\xD1\x80\xD0\xB0\xD1\x81\xD1\x81\xD0\xB0.sor",
         "\xD0\xA2\xD1\x80\xD0\xB0\xD1\x81\xD1\x81\xD0\xB0 \xE2\x84\x96" "5 \xE2\x80\x94 \xC3\xA9lan", "\xC3\xA9pissure",
         "Трасса №5 — élan", "épissure",
         "\xD0\xA2\xD1\x80\xD0\xB0\xD1\x81\xD1\x81\xD0\xB0 \xE2\x84\x96" "5 \xE2\x80\x94 \xC3\xA9lan 2"},
        {"\xD0\xBA\xD0\xB0\xD0\xB1\xD0\xB5\xD0\xBB\xD1\x8C.sor", "\xCA\xE0\xE1\xE5\xEB\xFC \xB9" "7",
         "\xF1\xE2\xE0\xF0\xEA\xE0", "Кабель №7", "сварка", "\xCA\xE0\xE1\xE5\xEB\xFC \xB9" "7 2"},
    };
    Start();
    form->resize(1400, 900);
    form->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TraceWithTexts(root, c.name, c.comment, c.eventComment);
        TfrmChild* child = form->OpenTraceFile(path.c_str());
        ASSERT_NE(child, nullptr);
        TSorData& trace = *child->RefList.Get(0)->data;
        ASSERT_EQ(form->lbxRefList->count(), 1);
        EXPECT_EQ(form->lbxRefList->item(0)->text(), QString::fromUtf8(c.name));

        // Trace Info: shown as stored, OK keeps the bytes; typed on, the comment keeps its encoding.
        for (const char* typed : {"", " 2"}) {
            QString shown;
            ui.dialogAnswers.push_back([&](QDialog& d) {
                auto* comment = d.findChild<QLineEdit*>("EditCMT");
                auto* ok = d.findChild<QPushButton*>("btnOk");
                if (!comment || !ok)
                    return 0;
                shown = comment->text();
                comment->setFocus();
                comment->end(false);
                QTest::keyClicks(comment, QString::fromUtf8(typed));
                QTest::mouseClick(ok, Qt::LeftButton);
                return d.result();
            });
            form->Action("actModeInfo")->trigger();
            EXPECT_EQ(shown, QString::fromUtf8(c.shown));
            EXPECT_EQ(std::string(trace.genParams->CMT.text), *typed ? c.edited : c.comment);
        }

        // The event table: its caption names the file, the event's comment reads as stored and stays so.
        form->UpdatePump->UpdateAll();
        form->Action("actModeTable")->trigger();
        TfrmEventsTable* table = form->EventsTable;
        ASSERT_NE(table, nullptr);
        EXPECT_TRUE(table->windowTitle().contains(QString::fromUtf8(c.name))) << table->windowTitle().toStdString();
        ASSERT_GE(table->grdEventsSOR->rowCount(), 2);
        ASSERT_TRUE(table->isVisible());
        table->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(table));
        for (const char* typed : {"", " 2"}) {
            table->grdEventsSOR->setCurrentCell(1, 2);
            EXPECT_EQ(table->EditComment->text(), QString::fromUtf8(c.eventShown)) << "before typing \"" << typed << "\"";
            table->EditComment->setFocus();
            table->EditComment->end(false);
            QTest::keyClicks(table->EditComment, QString::fromUtf8(typed));
            table->grdEventsSOR->setFocus();
            QCoreApplication::processEvents();
            // Typed on, the comment keeps its encoding: the bytes typed are ASCII in either.
            EXPECT_EQ(std::string(trace.keyEvents->GetEvent(1)->CMT.text), c.eventComment + std::string(typed));
            EXPECT_EQ(FromStoredText(trace.keyEvents->GetEvent(1)->CMT.text),
                      QString::fromUtf8(c.eventShown) + QString::fromUtf8(typed));
            table->grdEventsSOR->setCurrentCell(0, 2);
        }
        table->close();
        for (QMdiSubWindow* w : form->MdiArea->subWindowList())
            delete w;
        QCoreApplication::processEvents();
    }
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
}

// The first row of the event table shows the attenuation a file stores for it, as `sortool events` does.
TEST_F(UserEighthRound, TheFirstRowShowsTheAttenuationTheFileStores) {
    namespace fs = std::filesystem;
    struct Case {
        const char* file;
        const char* attenuation;
    };
    const Case cases[] = {
        {"Anritsu/otdr-parser-example3-anritsu-accessmastermt9085.sor", "0.324"},
        {"Anritsu/otdrs-example3-anritsu-accessmastermt9085.sor", "0.321"},
        {"Yokogawa/sorViewer-14_1_-_1_4_19.sor", "0.182"},
    };
    Start();
    form->resize(1400, 900);
    form->show();
    for (const Case& c : cases) {
        const fs::path file = fs::path(LUMETRA_CORPUS_DIR) / c.file;
        if (!fs::exists(file))
            GTEST_SKIP() << "corpus file " << file << " is absent";
        SCOPED_TRACE(c.file);
        ASSERT_NE(form->OpenTraceFile(file.string().c_str()), nullptr);
        form->UpdatePump->UpdateAll();
        form->Action("actModeTable")->trigger();
        QTableWidget* grid = form->EventsTable->grdEventsSOR;
        ASSERT_GT(grid->rowCount(), 1);
        ASSERT_NE(grid->item(0, 5), nullptr);
        EXPECT_EQ(grid->item(0, 5)->text().remove('*').toStdString(), c.attenuation);
    }
}

// F1's page says what Insert Mark adds: a mark.
TEST_F(UserEighthRound, HelpSaysInsertMarkAddsAMark) {
    namespace fs = std::filesystem;
    const fs::path page = fs::path("share") / "help" / "lumetra_help.md";
    fs::create_directories(root / "share" / "help");
    fs::copy_file(fs::path(LUMETRA_T_PATH).parent_path() / page, root / page);
    Start();
    form->resize(1000, 700);
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QString help;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        if (auto* browser = d.findChild<QTextBrowser*>("HelpBrowser"))
            help = browser->toPlainText();
        return 0;
    });
    QTest::keyClick(form.get(), Qt::Key_F1);
    EXPECT_TRUE(help.contains("Insert Mark (Ctrl+Enter) adds a mark where the markers stand")) << help.toStdString();
    EXPECT_FALSE(help.contains("adds an event"));
}
