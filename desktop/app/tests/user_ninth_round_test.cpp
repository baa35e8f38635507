// lumetra_T as a user meets it, ninth round: the start removes only what this program's writers left, an
// edit left unchanged changes nothing, the Markers button's Splice Loss lines give a figure at a plain
// splice, and every figure is shown in its unit.
#include "desktop/app/tests/main_form_fixture.h"
#include "desktop/app/tests/corpus_losses.h"
#include "desktop/app/tests/instrument_form_test.h"

#include "analysis/numerics/linefit.h"
#include "analysis/numerics/spliceloss.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/batch/batch.h"
#include "desktop/batch/batch_form.h"
#include "desktop/child/child.h"
#include "desktop/convert/tests/zip_member.h"
#include "desktop/events/event_move.h"
#include "desktop/events/events_table.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "desktop/refbox/refbox.h"
#include "desktop/tracelist/reflist.h"
#include "platform/core/replace_file.h"
#include "platform/ui/actions.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace ninth_round {

// Above the system's largest process number: never a running process.
constexpr const char* kNoProcess = "999999";

void Put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Md5(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex().toStdString();
}

// The device and inode as the program's writers record them.
std::string IdentityOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// A record as the program's writers write it, naming `file` with its real numbers.
void Record(const fs::path& share, const std::string& name, const fs::path& file) {
    Put(share / name, file.string() + "\n" + IdentityOf(file.parent_path()) + "\n" + IdentityOf(file) + "\n");
}

// A save of this program killed at its rename: a process of its own writes the temporary of `target`,
// recording it as the program does, and dies.
void KilledWhileSaving(const fs::path& share, const fs::path& target) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        plat::KeepTemporaryRecords(share.string());
        auto* file = new plat::TFileReplacement(target.string());
        file->Write("half a document", 15);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    ::waitpid(pid, nullptr, 0);
}

using corpus_losses::Corpus;
using corpus_losses::SortoolLosses;

// How the line between two display positions holds the points, for a failure's message.
std::string LineVerdict(const TSorData& trace, int32_t a, int32_t b, int32_t at) {
    auto time = [&](int32_t p) { return trace.LocationTime(p * 1e-5); };
    TTraceLine line{time(a), time(b), 0, 0, true};
    FitLine(&trace, line.t1, line.t2, line.slope, line.intercept);
    const TLineHold hold = JudgeTraceLine(trace, line, time(at));
    return std::to_string((b - a) * 1e-5) + " km: verdict " + std::to_string(static_cast<int>(hold.verdict)) +
           " error " + std::to_string(hold.error);
}

} // namespace ninth_round

class UserNinthRound : public MainFormTest {
protected:
    TfrmEventsTable* Table() {
        if (!form->EventsTable->isVisible())
            form->Action("actModeTable")->trigger();
        QCoreApplication::processEvents();
        return form->EventsTable;
    }
    void SelectRow(TfrmEventsTable* table, int row) {
        QTableWidget* grid = table->grdEventsSOR;
        grid->scrollToItem(grid->item(row, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, 2)).center());
        QCoreApplication::processEvents();
    }
    std::vector<std::string> Rows(TfrmEventsTable* table) {
        std::vector<std::string> rows;
        QTableWidget* grid = table->grdEventsSOR;
        for (int r = 0; r < grid->rowCount(); ++r) {
            std::string row;
            for (int c = 0; c < grid->columnCount(); ++c)
                row += (grid->item(r, c) ? grid->item(r, c)->text().toStdString() : std::string()) + "|";
            rows.push_back(row);
        }
        return rows;
    }
    void SaveAs(const fs::path& path, int type = 1) {
        ui.dialogAnswers.push_back(dialog_answers::ChooseFile(path.string(), type));
        form->Action("actFileSaveAs")->trigger();
        QCoreApplication::processEvents();
    }
};

// A crafted record naming a user's trace outside share/ with its real numbers, one naming a second name of
// that trace under a temporary's name, and files and a folder named like working files of a writer that is
// gone: the start keeps every one of them. What a save of this program killed at its rename left goes,
// and the log names it.
TEST_F(UserNinthRound, TheStartRemovesOnlyWhatThisProgramsWritersLeft) {
    using namespace ninth_round;
    const fs::path share = root / "share", docs = root / "docs";
    Put(docs / "trace.sor", "the user's trace");
    fs::create_hard_link(docs / "trace.sor", docs / "~trace.sor.Abc123");
    Record(share, std::string("~writing-") + kNoProcess + "-0.lst", docs / "trace.sor");
    Record(share, std::string("~writing-") + kNoProcess + "-1.lst", docs / "~trace.sor.Abc123");
    const std::vector<fs::path> lookalikes = {
        share / (std::string("~") + kNoProcess + "-ABCDEF.pdf"),
        share / (std::string("~") + kNoProcess + "-ABCDEF.txt"),
        share / (std::string("~") + kNoProcess + "-QWERTY") / "inside.sor",
        root / "etc_gui" / (std::string(".ref_user.ini.") + kNoProcess + "-ABCDEFGH"),
    };
    for (const fs::path& f : lookalikes)
        Put(f, "the user's " + f.filename().string());
    // A record naming a look-alike too, as anyone could write one.
    Record(share, std::string("~writing-") + kNoProcess + "-2.lst", lookalikes[0]);
    std::map<fs::path, std::string> before;
    for (const fs::path& f : lookalikes)
        before[f] = Md5(f);
    before[docs / "trace.sor"] = Md5(docs / "trace.sor");

    Put(docs / "route.sor.pdf", "the user's document");
    KilledWhileSaving(share, docs / "route.sor.pdf");
    std::vector<fs::path> leftovers;
    for (const auto& e : fs::directory_iterator(docs))
        if (e.path().filename().string().starts_with("~route.sor.pdf."))
            leftovers.push_back(e.path());
    ASSERT_EQ(leftovers.size(), 1u);

    Start();
    for (const auto& [file, md5] : before) {
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(Md5(file), md5) << file;
    }
    EXPECT_TRUE(fs::exists(docs / "~trace.sor.Abc123"));
    EXPECT_TRUE(fs::is_directory(lookalikes[2].parent_path()));
    EXPECT_FALSE(fs::exists(leftovers[0])) << leftovers[0];
    EXPECT_EQ(Read(docs / "route.sor.pdf"), "the user's document");
    form.reset();
    const std::string log = Read(share / "lumetra.log");
    EXPECT_NE(log.find(leftovers[0].string()), std::string::npos) << log;
    EXPECT_EQ(log.find("trace.sor"), std::string::npos) << log;
}

// Move, then Ok with nothing changed, on every event of five makers' files (two of them store no marker
// places), and the comment edit left as it was: the table reads as before, the window is not modified,
// and a save writes the bytes the save before the edits wrote. The markers a file does not store open at
// places on its trace, never at its start.
TEST_F(UserNinthRound, MoveAndEditOkWithoutAChangeLeaveTheSavedTraceAsItWas) {
    using namespace ninth_round;
    struct Case {
        const char* file;
        bool storesMarkers;
    };
    const Case cases[] = {
        {"Viavi-JDSU/gotdr-2.sor", false},
        {"Grandway/Otdr_v2-File_030.sor", false},
        {"AFL-Noyes/pyOTDR-M200_Sample_005_S13.sor", false},
        {"Yokogawa/js-otdr-yokogawa.sor", true},
        {"Anritsu/otdrparser-1310_0001.sor", true},
    };
    Start();
    form->resize(1400, 900);
    form->show();
    for (const Case& c : cases) {
        if (!fs::exists(Corpus(c.file))) {
            GTEST_SKIP() << "corpus file " << Corpus(c.file) << " is absent";
        }
        SCOPED_TRACE(c.file);
        const fs::path folder = root / "moves" / fs::path(c.file).parent_path();
        fs::create_directories(folder);
        fs::copy_file(Corpus(c.file), folder / "trace.sor", fs::copy_options::overwrite_existing);
        TfrmChild* child = form->OpenTraceFile((folder / "trace.sor").string().c_str());
        ASSERT_NE(child, nullptr);
        SaveAs(folder / "before.sor");
        ASSERT_TRUE(fs::exists(folder / "before.sor"));
        ASSERT_FALSE(child->Modified);
        TfrmEventsTable* table = Table();
        const std::vector<std::string> rows = Rows(table);
        ASSERT_GT(rows.size(), 2u);
        for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
            SCOPED_TRACE("event " + std::to_string(r));
            SelectRow(table, r);
            ASSERT_TRUE(table->btnEventMove->isEnabled());
            QTest::mouseClick(table->btnEventMove, Qt::LeftButton);
            TfrmEventMove& dialog = *table->frmEventMove;
            ASSERT_TRUE(dialog.isVisible());
            if (r > 0 && !c.storesMarkers) {
                EXPECT_GT(dialog.EditLeft->value(), 0.0) << "a marker the file does not store opens at 0";
            }
            for (QDoubleSpinBox* e : {dialog.EditLeft, dialog.EditLeftMain, dialog.EditMain})
                EXPECT_LE(e->value(), dialog.EditMain->value() + 1e-9);
            QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
            QCoreApplication::processEvents();
            EXPECT_FALSE(dialog.isVisible());
            // The comment edit entered and left without a change.
            table = Table();
            SelectRow(table, r);
            if (table->EditComment->isEnabled()) {
                table->EditComment->setFocus();
                QTest::keyClick(table->EditComment, Qt::Key_Return);
            }
            table->grdEventsSOR->setFocus();
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(Rows(Table()), rows);
        EXPECT_FALSE(child->Modified);
        SaveAs(folder / "after.sor");
        EXPECT_EQ(Md5(folder / "after.sor"), Md5(folder / "before.sor"));
        child->Modified = false;
        child->close();
        QCoreApplication::processEvents();
    }
    for (const auto& b : ui.Messages())
        ADD_FAILURE() << b.text;
}

// The trace window's dialogs that edit the trace (refractive index, backscatter coefficient, thresholds,
// trace info), each opened by its command and left with OK as it opened, on five makers' files: a save
// writes the bytes the save before wrote. A value typed inside an edit's range is stored as typed.
TEST_F(UserNinthRound, TheTraceDialogsOkWithoutAChangeLeaveTheSavedTraceAsItWas) {
    using namespace ninth_round;
    const char* files[] = {
        "Viavi-JDSU/gotdr-2.sor",
        "Grandway/Otdr_v2-File_030.sor",
        "AFL-Noyes/pyOTDR-M200_Sample_005_S13.sor",
        "Yokogawa/js-otdr-yokogawa.sor",
        "Anritsu/otdrparser-1310_0001.sor",
    };
    struct Dialog {
        const char* action;
        bool marksModified; // the thresholds and the trace info mark the window modified on every OK
    };
    const Dialog dialogs[] = {{"actModeRI", false}, {"actModeBC", false}, {"actModeTH", true}, {"actModeInfo", true}};
    // A value typed inside the range each edit states, and what the trace then stores.
    struct Typed {
        const char* action;
        const char* edit;
        const char* text;
        std::function<int(const TSorData&)> stored;
        int expected;
    };
    const Typed typed[] = {
        {"actModeRI", "RI", "1.46812", [](const TSorData& t) { return t.fxdParams->GI; }, 146812},
        {"actModeBC", "BC", "-79.4", [](const TSorData& t) { return static_cast<int>(t.fxdParams->BC); }, 794},
        {"actModeTH", "EditLT", "0.123", [](const TSorData& t) { return static_cast<int>(t.fxdParams->LT); }, 123},
        {"actModeTH", "EditRT", "-64.5", [](const TSorData& t) { return static_cast<int>(t.fxdParams->RT); }, 64500},
        {"actModeTH", "EditCT", "0.35", [](const TSorData& t) { return static_cast<int>(t.ozmParams->CT); }, 350},
    };
    fs::create_directories(root / "lib_gui");
    fs::copy_file(SORPEEK_MODULE_PATH, root / "lib_gui" / "sorpeek.so");
    Put(root / "etc_gui" / "lumetra.ini", "[modules]\ninfo=sorpeek.dll\n");
    Start();
    form->resize(1400, 900);
    form->show();
    for (const char* file : files) {
        if (!fs::exists(Corpus(file))) {
            GTEST_SKIP() << "corpus file " << Corpus(file) << " is absent";
        }
        SCOPED_TRACE(file);
        const fs::path folder = root / "dialogs" / fs::path(file).parent_path();
        fs::create_directories(folder);
        fs::copy_file(Corpus(file), folder / "trace.sor", fs::copy_options::overwrite_existing);
        TfrmChild* child = form->OpenTraceFile((folder / "trace.sor").string().c_str());
        ASSERT_NE(child, nullptr);
        SaveAs(folder / "before.sor");
        ASSERT_FALSE(child->Modified);
        for (const auto& [action, marksModified] : dialogs) {
            SCOPED_TRACE(action);
            bool shown = false;
            ui.dialogAnswers.push_back([&](QDialog& d) {
                auto* ok = d.findChild<QPushButton*>("btnOk");
                if (!ok)
                    return -1;
                d.show();
                shown = true;
                QTest::mouseClick(ok, Qt::LeftButton);
                return d.result();
            });
            form->UpdatePump->UpdateAll();
            form->Action(action)->trigger();
            QCoreApplication::processEvents();
            if (!shown)
                ui.dialogAnswers.clear();
            ASSERT_TRUE(shown);
            EXPECT_EQ(child->Modified, marksModified);
            const fs::path after = folder / (std::string("after-") + action + ".sor");
            SaveAs(after);
            EXPECT_EQ(Md5(after), Md5(folder / "before.sor"));
            child->Modified = false;
        }
        const TSorData& trace = *child->RefList.Get(0)->data;
        for (const Typed& t : typed) {
            SCOPED_TRACE(std::string(t.action) + " " + t.edit + " " + t.text);
            ui.dialogAnswers.push_back([&](QDialog& d) {
                d.show();
                auto* edit = d.findChild<QDoubleSpinBox*>(t.edit);
                if (!edit)
                    return -1;
                edit->setFocus();
                edit->selectAll();
                QTest::keyClicks(edit, t.text);
                QTest::mouseClick(d.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
                return d.result();
            });
            form->Action(t.action)->trigger();
            QCoreApplication::processEvents();
            EXPECT_EQ(t.stored(trace), t.expected);
        }
        child->Modified = false;
        child->close();
        QCoreApplication::processEvents();
    }
    for (const auto& b : ui.Messages())
        ADD_FAILURE() << b.text;
}

// A position typed into the Move dialog inside the range it states is taken as typed, also the event's own
// position; a number typed out of range says so until a value is taken again.
TEST_F(UserNinthRound, APositionTypedInsideTheMoveDialogsRangeIsTakenAsTyped) {
    using namespace ninth_round;
    const fs::path file = Corpus("Anritsu/otdrparser-1310_0001.sor");
    if (!fs::exists(file)) {
        GTEST_SKIP() << "corpus file " << file << " is absent";
    }
    Start();
    form->resize(1400, 900);
    form->show();
    TfrmChild* child = form->OpenTraceFile(file.string().c_str());
    ASSERT_NE(child, nullptr);
    TfrmEventsTable* table = Table();
    SelectRow(table, 1);
    QTest::mouseClick(table->btnEventMove, Qt::LeftButton);
    TfrmEventMove& dialog = *table->frmEventMove;
    ASSERT_TRUE(dialog.isVisible());
    auto enter = [&](QDoubleSpinBox* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Tab);
        QCoreApplication::processEvents();
    };
    for (QDoubleSpinBox* edit : {dialog.EditLeft, dialog.EditLeftMain, dialog.EditMain, dialog.EditRightMain, dialog.EditRight}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        const int tag = edit->property("Tag").toInt();
        // The value it holds, and one a few metres inside its range.
        for (const double value : {edit->value(), std::round((edit->minimum() * 0.3 + edit->maximum() * 0.7) * 1e5) / 1e5}) {
            const QString text = QString::number(value, 'f', 5);
            enter(edit, text);
            EXPECT_EQ(edit->text(), text);
            EXPECT_EQ(child->RefBox->GetMarker(tag)->GetPosition(), std::lround(value * 1e5));
        }
    }
    // Out of range on one edit, then a value taken on another: the note goes.
    enter(dialog.EditMain, QString::number(dialog.EditMain->maximum() + 1, 'f', 1));
    EXPECT_FALSE(dialog.lblRange->text().isEmpty());
    enter(dialog.EditRight, QString::number(dialog.EditRight->value(), 'f', 5));
    EXPECT_TRUE(dialog.lblRange->text().isEmpty()) << dialog.lblRange->text().toStdString();
    dialog.close();
    child->Modified = false;
}

// Splice Loss through the events table's Markers button at five events of five makers: each line on the
// fibre between the events, and the figure within a few hundredths of what `sortool events` gives.
TEST_F(UserNinthRound, TheMarkersButtonsSpliceLossLinesGiveTheFigure) {
    using namespace ninth_round;
    struct Case {
        const char* file;
        int event;
        double tolerance; // dB
    };
    const Case cases[] = {
        {"OPWILL/j-otdr-6-17.sor", 4, 0.05},
        {"Grandway/Otdr_v2-File_030.sor", 2, 0.03},
        {"HP-Agilent/pyOTDR-demo_ab.sor", 1, 0.03},
        {"Anritsu/otdrparser-1310_0001.sor", 4, 0.03},
        {"EXFO/otdr-suite-DNN1DNN20005.sor", 1, 0.05},
    };
    Start();
    form->resize(1400, 900);
    form->show();
    for (const Case& c : cases) {
        if (!fs::exists(Corpus(c.file))) {
            GTEST_SKIP() << "corpus file " << Corpus(c.file) << " is absent";
        }
        SCOPED_TRACE(c.file);
        const std::map<int, double> losses = SortoolLosses(Corpus(c.file));
        ASSERT_TRUE(losses.count(c.event));
        TfrmChild* child = form->OpenTraceFile(Corpus(c.file).string().c_str());
        ASSERT_NE(child, nullptr);
        TfrmEventsTable* table = Table();
        SelectRow(table, c.event);
        QTest::mouseClick(table->btnEventMarkers, Qt::LeftButton);
        form->UpdatePump->UpdateAll();
        QCoreApplication::processEvents();
        TRefBox* box = child->RefBox;
        ASSERT_EQ(box->Regime(), rgDamping);
        const double event = box->GetMarker(2)->GetPosition() * 1e-5;
        const double left = (box->GetMarker(1)->GetPosition() - box->GetMarker(0)->GetPosition()) * 1e-5;
        const double right = (box->GetMarker(4)->GetPosition() - box->GetMarker(3)->GetPosition()) * 1e-5;
        const std::string shown = form->lblDBValue->text().toStdString();
        const TSorData& trace = *child->RefList.Get(0)->data;
        auto at = [&](int m) { return box->GetMarker(m)->GetPosition(); };
        ASSERT_NE(shown, "-") << "about " << event << " km, left " << LineVerdict(trace, at(0), at(1), at(2))
                              << ", right " << LineVerdict(trace, at(3), at(4), at(2));
        ASSERT_FALSE(shown.empty());
        EXPECT_NEAR(std::stod(shown), losses.at(c.event), c.tolerance)
            << "lines " << left << " and " << right << " km about " << event << " km";
        child->Modified = false;
        child->close();
        QCoreApplication::processEvents();
    }
}

// The figures in their unit: the point spacing as the file stores it, the spreadsheet's distances in the
// unit its heading names, and the instrument's serial number.
TEST_F(UserNinthRound, EveryFigureIsShownInItsUnit) {
    using namespace ninth_round;
    const fs::path yokogawa = Corpus("Yokogawa/sorViewer-14_1_-_1_4_19.sor"), viavi = Corpus("HP-Agilent/pyOTDR-demo_ab.sor");
    if (!fs::exists(yokogawa) || !fs::exists(viavi)) {
        GTEST_SKIP() << "corpus files are absent";
    }
    Start();
    form->resize(1400, 900);
    form->show();
    TfrmChild* child = form->OpenTraceFile(yokogawa.string().c_str());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->StatusText(8).toStdString(), "S/N: C3UC07069F");

    child = form->OpenTraceFile(viavi.string().c_str());
    ASSERT_NE(child, nullptr);
    const TSorData& trace = *child->RefList.Get(0)->data;
    char spacing[32];
    std::snprintf(spacing, sizeof spacing, "dL=%.2lg m", trace.fxdParams->GetPointSpacingKm() * 1000);
    EXPECT_EQ(child->StatusText(7).toStdString(), spacing);
    EXPECT_EQ(std::string(trace.fxdParams->UD.c_str()), "mt");

    const fs::path folder = root / "sheet";
    fs::create_directories(folder);
    form->Spreadsheet = true;
    SaveAs(folder / "route.sor");
    form->Spreadsheet = false;
    const std::string sheet = ZipMember((folder / "route.xlsx").string(), "xl/worksheets/sheet1.xml");
    const std::string strings = ZipMember((folder / "route.xlsx").string(), "xl/sharedStrings.xml") + sheet;
    ASSERT_FALSE(sheet.empty());
    EXPECT_NE(strings.find(">mt<"), std::string::npos);
    // Row 3 holds point 0, row 1003 point 1000: their distances 1000 points apart in metres.
    std::map<std::string, double> cells;
    const std::regex cell(R"re(<c r="(B[0-9]+)"(?: [a-z]+="[^"]*")*><v>([^<]*)</v></c>)re");
    for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), cell); it != std::sregex_iterator(); ++it)
        cells[(*it)[1]] = std::stod((*it)[2]);
    ASSERT_TRUE(cells.count("B3") && cells.count("B1003"));
    EXPECT_NEAR(cells["B1003"] - cells["B3"], 1000 * trace.fxdParams->GetPointSpacingKm() * 1000, 0.01);
    child->Modified = false;
}

// The USB instrument: the spacing the setup dialog and the parameter strip name for a range and a pulse is
// the spacing of the trace measured with them, and the status bar shows it while the trace averages and
// after.
TEST_F(UserNinthRound, TheSpacingTheSetupDialogNamesIsTheMeasuredTracesOwn) {
    using namespace ninth_round;
    struct Case {
        const char* range; // km
        const char* pulse; // ns
    };
    fs::copy(SIM_KQ5_ROOT, root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    Put(root / "etc_gui" / "ref_user.ini", "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n");
    form = std::make_unique<TfrmMain>();
    Closing closing{form};
    AnswerConnectionWindow(ui, form.get());
    form->FormActivate();
    ASSERT_TRUE(form->Connected);
    form->resize(1400, 900);
    form->show();
    for (const Case& c : {Case{"5", "30"}, Case{"2", "30"}, Case{"20", "300"}, Case{"40", "1000"}, Case{"80", "3000"}}) {
        SCOPED_TRACE(std::string(c.range) + " km, " + c.pulse + " ns");
        double listed = -1;
        int resolutions = 0;
        ui.dialogAnswers.push_back([&](QDialog& dialog) {
            auto* setup = dynamic_cast<TfrmMeasSetupKQ*>(&dialog);
            if (!setup)
                return -1;
            setup->show();
            auto choose = [](QComboBox* list, const char* text) {
                list->setFocus();
                QTest::keyClick(list, Qt::Key_Home);
                for (int i = 0; i < list->count() && list->currentText() != text; ++i)
                    QTest::keyClick(list, Qt::Key_Down);
                return list->currentText() == text;
            };
            if (choose(setup->cbxRange, c.range) && choose(setup->cbxPulse, c.pulse) && choose(setup->cbxAver, "2"))
                listed = setup->cbxLres->currentText().toDouble();
            resolutions = setup->cbxLres->count();
            QTest::mouseClick(setup->btnOk, Qt::LeftButton);
            return setup->result();
        });
        form->Action("actMeasSetup")->trigger();
        ASSERT_GT(listed, 0) << "range, pulse and averaging chosen";
        // The instrument has one sampling for a range: the list offers no other.
        EXPECT_EQ(resolutions, 1);
        // The parameter strip names the same spacing.
        const std::string strip = form->SText3->text().toStdString();
        EXPECT_NEAR(std::stod(strip.substr(strip.find(':') + 1)), listed, listed * 0.03) << strip;
        ui.calls.clear();
        form->UpdatePump->UpdateAll();
        form->Action("actMeasAverStart")->trigger();
        ASSERT_NE(form->MeasChild, nullptr);
        TfrmChild* child = form->MeasChild;
        double live = -1;
        ASSERT_TRUE(ServeUntil(
            [&] {
                const TSorData& averaging = *child->RefList.Get(0)->data;
                if (averaging.workRecord.AcqState != 0 && averaging.dataPts->GetPointCount() > 0)
                    live = std::stod("0" + child->StatusText(7).toStdString().substr(3));
                return !form->MeasurementRunning();
            },
            120000));
        for (const auto& b : ui.Messages())
            ADD_FAILURE() << b.text;
        const TSorData& trace = *child->RefList.Get(0)->data;
        ASSERT_GT(trace.dataPts->GetPointCount(), 0);
        const double stored = trace.fxdParams->GetPointSpacingKm() * 1000;
        EXPECT_NEAR(listed, stored, 0.006) << "the dialog's dL against the measured trace's DS";
        char shown[32];
        std::snprintf(shown, sizeof shown, "dL=%.2lg m", stored);
        EXPECT_EQ(child->StatusText(7).toStdString(), shown);
        EXPECT_NEAR(live, stored, stored * 0.06) << "while it averaged";
        child->Modified = false;
        child->close();
        QCoreApplication::processEvents();
    }
}

// The smaller ones: a batch list of random bytes is refused and the list in memory stays; an entry with a
// folder is found below the list's folder; the names a list leaves out fit a box; a settings file of
// random bytes is kept as it is at the exit, and the user is told.
TEST_F(UserNinthRound, BatchListsAndTheSettingsFileOfRandomBytes) {
    using namespace ninth_round;
    std::string noise(4096, '\0');
    std::mt19937 random(9);
    for (char& c : noise)
        c = static_cast<char>(random());
    Put(root / "etc_gui" / "ref_user.ini", noise);
    const std::string settingsMd5 = Md5(root / "etc_gui" / "ref_user.ini");
    const fs::path lists = root / "lists";
    Sample("lists/sub/b.sor");
    Put(lists / "sub.rfl", "[MAIN]\nCount=1\nAddFieldCount=1\n0=sub\\b.sor\n");
    Put(lists / "noise.rfl", noise);
    std::string many = "[MAIN]\nCount=3000\n";
    for (int i = 0; i < 3000; ++i)
        many += std::to_string(i) + "=missing" + std::to_string(i) + ".sor\n";
    Put(lists / "many.rfl", many);
    Start();

    auto open = [&](const fs::path& list) {
        ui.calls.clear();
        ui.dialogAnswers.push_back([&, list](QDialog& d) {
            auto& dialog = static_cast<TfrmBatch&>(d);
            ui.fileAnswers.push_back(std::vector<std::string>{list.string()});
            QTest::mouseClick(dialog.btnOpen, Qt::LeftButton);
            QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
            return dialog.result();
        });
        form->Action("actBatchFormShow")->trigger();
    };
    open(lists / "sub.rfl");
    ASSERT_EQ(form->BatchList->Count(), 1);
    EXPECT_EQ(std::string(form->BatchList->Get(0)->Ref->FileName.c_str()), (lists / "sub" / "b.sor").string());
    EXPECT_TRUE(ui.Messages().empty());

    open(lists / "noise.rfl");
    EXPECT_EQ(form->BatchList->Count(), 1) << "the list in memory stays";
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_NE(ui.Messages()[0].text.find((lists / "noise.rfl").string()), std::string::npos);

    open(lists / "many.rfl");
    ASSERT_EQ(ui.Messages().size(), 1u);
    const std::string box = ui.Messages()[0].text;
    EXPECT_LE(std::count(box.begin(), box.end(), '\n'), 25) << "a box that fits a screen";
    EXPECT_NE(box.find("missing0.sor"), std::string::npos);
    EXPECT_NE(box.find("2980 more"), std::string::npos) << box;

    ui.calls.clear();
    form.reset();
    EXPECT_EQ(Md5(root / "etc_gui" / "ref_user.ini"), settingsMd5);
    bool told = false;
    for (const auto& b : ui.Messages())
        told = told || b.text.find((root / "etc_gui" / "ref_user.ini").string()) != std::string::npos;
    EXPECT_TRUE(told);
}
