// Lumetra as a user meets it, seventh round, around its start and what a stop left: whatever lies on the
// card under the names the program reads at start (a folder, a link, a file far too large, random bytes),
// the program starts and says what it set aside; a note of a run rewrites only the files that run wrote and
// never a pair that names each other; a zone changed in the clock panel near midnight keeps the date; a run
// the board stopped leaves a partial measurement that stays one when saved and opened again.
#include "handheld/app/tests/simulated_board.h"
#include "handheld/app/tests/user_round_disk.h"
#include "handheld/app/tests/user_round_saves.h"
#include "handheld/app/tests/user_round_steps.h"
#include "handheld/app/tests/user_seventh_round_fixture.h"

#include "common/trace/sordata.h"
#include "handheld/bars/bars.h"
#include "handheld/filedlg/filetexts.h"
#include "handheld/filedlg/savedlg.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/meas/meassession.h"
#include "handheld_tools/panels/clockpanel.h"
#include "platform/ce/devclock.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "sim/board/profiles.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QLineEdit>

#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace apptest {
namespace startup7 {

namespace fs = std::filesystem;

using disk::DataPath;
using disk::Write;

std::string Md5Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex().toStdString();
}

using disk::Everything;
using disk::GoneProcess;
using disk::NamedOthers;


// Bytes no program writes: the same for every run of the test.
std::string RandomBytes(size_t size) {
    std::mt19937_64 random(135);
    std::string bytes(size, '\0');
    for (size_t k = 0; k + 8 <= size; k += 8) {
        const uint64_t v = random();
        std::memcpy(&bytes[k], &v, 8);
    }
    return bytes;
}

// A note of a run's files in the form a run writes it, one line a file, `lines` lines.
std::string ManyLinesNote(size_t lines) {
    std::string note;
    note.reserve(lines * 64);
    for (size_t k = 0; k < lines; ++k)
        note += "w\t" + Md5Hex(std::to_string(k)) + "\t?\t\\Hard Disk\\Data\\meas_" + std::to_string(k) + ".sor\n";
    return note + ".\n";
}

// The settings file of the autosaves in its own encoding (16-bit units), `lines` lines long.
std::string WideSettings(size_t lines) {
    std::string text = "[tempautosavesect]\n";
    for (size_t k = 0; k < lines; ++k) text += "key" + std::to_string(k) + "=1\n";
    std::string wide;
    for (char c : text) wide += std::string{c, '\0'};
    return wide;
}

// A picture of the program's screen with its box, for the eye (build folder).
void Picture(QWidget* w, const std::string& name) {
    w->grab().save(QString::fromStdString(std::string(HANDHELD_APP_OUTPUT_DIR) + "/seventh_round_" + name + "_" +
                                          std::to_string(hh::ScreenWidth()) + "x480.png"));
}

// The run's slot and its read-out counted as the document shows each; `at` called on each.
class ReadOuts {
public:
    ReadOuts(CLumetraDoc* doc, std::function<void(int slot, int readOut)> at) : at_(std::move(at)) {
        connection_ = QObject::connect(doc, &CLumetraDoc::Updated, [this](int hint) {
            if (hint != 0 || !g_pMeasSession || !g_pMeasSession->IsRunning()) return;
            const int slot = g_pMeasSession->m_nCurrentSlot;
            at_(slot, ++counted_[slot]);
        });
    }
    ~ReadOuts() { QObject::disconnect(connection_); }

private:
    std::function<void(int, int)> at_;
    std::map<int, int> counted_;
    QMetaObject::Connection connection_;
};

// The analysis page's averages text.
constexpr int kAveragesText = 1016;

} // namespace startup7

// Each thing that can lie on the card under a name the program reads at start, alone on the card at one
// start: the program starts on the board, puts back what it can, sets aside what it cannot use (renamed,
// named in its box), and leaves every other file as it was. The next start finds nothing to say.
TEST_P(UserSeventhRound, WhateverLiesOnTheCardTheProgramStartsAndSaysWhatItSetAside) {
    namespace s7 = startup7;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    {
        Told told(scripted);
        MeasureToEnd(frame);
        ASSERT_TRUE(fs::exists(board->data / "meas_02.sor")) << told.Boxes().toStdString();
    }
    const fs::path device = board->root / "device", data = board->data, system = device / "Windows";
    const std::string trace = Slurp(data / "meas_01.sor");
    const std::string settings = Slurp(system / "temp.ini");
    ASSERT_FALSE(settings.empty()) << "the instrument's root has no autosave settings";
    const std::string gone = s7::GoneProcess();
    const std::string note = "linksave-" + gone + ".lst";
    struct Case {
        const char* what;
        std::function<void()> put;
        const char* told; // in the box
        fs::path aside;   // what was set aside, under its new name
    };
    const Case cases[] = {
        {"a trace's temporary beside a folder under its name",
         [&] {
             fs::create_directories(data / "meas_77.sor");
             s7::Write(data / ("meas_77.sor.tmp-" + gone + "-1"), trace);
         },
         "Файл восстановлен под именем \\Hard Disk\\Data\\meas_77_1.sor (имя meas_77.sor занято)", {}},
        {"a temporary holding no trace beside a folder under its name",
         [&] {
             fs::create_directories(data / "meas_78.sor");
             s7::Write(data / ("meas_78.sor.tmp-" + gone + "-2"), trace.substr(0, trace.size() / 3));
         },
         "", data / ("meas_78.sor.tmp-" + gone + "-2.unused")},
        {"a run's note naming a folder",
         [&] {
             s7::Write(system / note, "w\t?\t\\Hard Disk\\Data\\meas_01.sor\nw\t?\t\\Hard Disk\\Data\nw\t?\t\\Hard Disk\\Data\\meas_02.sor\n.\n");
         },
         "", system / (note + ".unused")},
        {"30 MB of random bytes as a run's note", [&] { s7::Write(system / note, s7::RandomBytes(30 << 20)); }, "",
         system / (note + ".unused")},
        {"a run's note of 300,000 lines", [&] { s7::Write(system / note, s7::ManyLinesNote(300000)); }, "",
         system / (note + ".unused")},
        {"a save's note that is a folder", [&] { fs::create_directories(system / ("save-" + gone + ".rec")); }, "",
         system / ("save-" + gone + ".rec.unused")},
        {"the older program's note as a link out of the device",
         [&] { fs::create_symlink("/etc/hostname", system / "linksave.lst"); }, "", system / "linksave.lst.unused"},
        {"the autosave settings as a folder",
         [&] {
             fs::remove(system / "temp.ini");
             fs::create_directories(system / "temp.ini");
         },
         "", system / "temp.ini.unused"},
        {"the autosave settings of 300,000 lines", [&] { s7::Write(system / "temp.ini", s7::WideSettings(300000)); }, "",
         system / "temp.ini.unused"},
        {"the autosave settings as a link out of the device",
         [&] {
             fs::remove(system / "temp.ini");
             fs::create_symlink("/etc/hostname", system / "temp.ini");
         },
         "", system / "temp.ini.unused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.reset();
        const auto before = s7::Everything(device);
        c.put();
        Told told(scripted);
        OnNextDialog([](QDialog&) { return IDOK; });
        ASSERT_TRUE(LaunchProgram({"Lumetra"}));
        frame = app->MainFrame();
        doc = g_pDoc;
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->m_bEngineReady) << "the instrument was not started";
        ASSERT_EQ(told.boxes.size(), 1u) << told.Boxes().toStdString();
        const QString& box = told.boxes[0];
        if (*c.told) {
            EXPECT_TRUE(box.contains(QString::fromUtf8(c.told))) << box.toStdString();
        }
        if (!c.aside.empty()) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(c.aside))) << c.aside;
            const QString devicePath =
                QStringLiteral("\\") + QString::fromStdString(c.aside.lexically_relative(device).string()).replace('/', '\\');
            EXPECT_TRUE(box.contains(QStringLiteral("Файл нельзя использовать, он отложен под именем ") + devicePath)) << box.toStdString();
        }
        // Every other file as it was; only what the start set aside or put back is new.
        auto after = s7::Everything(device);
        for (const auto& [name, what] : before) {
            EXPECT_EQ(after[name], what) << name;
            after.erase(name);
        }
        for (const auto& [name, what] : after)
            EXPECT_TRUE(name.find(".unused") != std::string::npos || name.starts_with("Hard Disk/Data/meas_7")) << name;
        if (c.what == cases[0].what) {
            EXPECT_TRUE(fs::is_directory(data / "meas_77.sor"));
            EXPECT_EQ(Slurp(data / "meas_77_1.sor"), trace);
            s7::Picture(frame, "startup_restored_beside_a_folder");
        }
        if (c.what == cases[3].what) s7::Picture(frame, "startup_random_note");
        if (!c.aside.empty()) fs::remove_all(c.aside); // each case on a card without the others
        if (!fs::exists(system / "temp.ini")) s7::Write(system / "temp.ini", settings);
    }
    // Nothing is read again: the next start says nothing.
    app.reset();
    Told told(scripted);
    OnNextDialog([](QDialog&) { return IDOK; });
    ASSERT_TRUE(LaunchProgram({"Lumetra"}));
    EXPECT_TRUE(told.boxes.empty()) << told.Boxes().toStdString();
    EXPECT_EQ(scripted.unexpected, 0);
}

// A file, or a link leading out of the device, under the name of the data folder: the program starts on
// the board all the same, the thing that held the name set aside (its bytes kept) and named in the box,
// the folder made, and a run saves into it.
TEST_P(UserSeventhRound, AFileUnderTheDataFoldersNameIsSetAsideAndTheProgramStarts) {
    namespace s7 = startup7;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    const fs::path outside = dir / "outside.txt";
    s7::Write(outside, "a file of the host, outside the device");
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link out of the device" : "a file");
        app.reset();
        board.reset();
        fs::remove_all(dir / "sim");
        Told told(scripted);
        ASSERT_NO_FATAL_FAILURE(LaunchOnBoard([&](const fs::path& root) {
            const fs::path data = root / "device" / "Hard Disk" / "Data";
            fs::remove_all(data);
            fs::create_directories(data.parent_path());
            if (link)
                fs::create_symlink(outside, data);
            else
                s7::Write(data, "a file named as the data folder");
        }));
        const fs::path data = board->data, aside = data.parent_path() / "Data.unused";
        EXPECT_TRUE(frame->m_bEngineReady) << "the instrument was not started";
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(data)));
        EXPECT_EQ(link ? fs::read_symlink(aside).string() : Slurp(aside), link ? outside.string() : "a file named as the data folder");
        EXPECT_EQ(Slurp(outside), "a file of the host, outside the device");
        EXPECT_TRUE(told.Boxes().contains(QStringLiteral("Файл нельзя использовать, он отложен под именем \\Hard Disk\\Data.unused")))
            << told.Boxes().toStdString();
        MeasureToEnd(frame);
        EXPECT_TRUE(fs::exists(data / "meas_01.sor"));
        EXPECT_EQ(scripted.unexpected, 0);
    }
}

// Notes of a "run" that did not write the files they name, each with the files' right sums: one naming a
// file outside the folders the program saves into, one naming two files of two finished
// runs, one naming the same two with their true identities as a run would note them. Each pair still names
// each other afterwards, not one byte of any file changed, and no box says files were linked again.
TEST_P(UserSeventhRound, ARunsNoteRewritesNothingTheRunDidNotWrite) {
    namespace s7 = startup7;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    {
        Told told(scripted);
        MeasureToEnd(frame);
        MeasureToEnd(frame);
        ASSERT_TRUE(fs::exists(board->data / "meas_04.sor")) << told.Boxes().toStdString();
    }
    const fs::path device = board->root / "device", data = board->data, system = device / "Windows";
    const fs::path mine = device / "Hard Disk" / "Software" / "mine.sor";
    fs::create_directories(mine.parent_path());
    ASSERT_EQ(Generated()->SaveToFile(mine.c_str(), "wb"), 0);
    const auto sum = [](const fs::path& f) { return Md5(f).toStdString(); };
    const auto identity = [](const fs::path& f) {
        struct stat st {};
        return ::stat(f.c_str(), &st) == 0 ? std::to_string(st.st_ino) : std::string("?");
    };
    struct Case {
        const char* what;
        std::function<std::string()> lines;
        bool setAside;
    };
    const Case cases[] = {
        {"a file outside the folders the program saves into",
         [&] {
             return "w\t" + sum(mine) + "\t\\Hard Disk\\Software\\mine.sor\nw\t" + sum(data / "meas_03.sor") +
                    "\t\\Hard Disk\\Data\\meas_03.sor\n";
         },
         true},
        {"files of two finished runs, not the files a run wrote",
         [&] {
             return "w\t" + sum(data / "meas_01.sor") + "\t77\t\\Hard Disk\\Data\\meas_01.sor\nw\t" + sum(data / "meas_03.sor") +
                    "\t78\t\\Hard Disk\\Data\\meas_03.sor\n";
         },
         false},
        {"files of two finished runs under their own identities",
         [&] {
             return "w\t" + sum(data / "meas_01.sor") + "\t" + identity(data / "meas_01.sor") + "\t\\Hard Disk\\Data\\meas_01.sor\nw\t" +
                    sum(data / "meas_03.sor") + "\t" + identity(data / "meas_03.sor") + "\t\\Hard Disk\\Data\\meas_03.sor\n";
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.reset();
        const auto before = s7::Everything(device);
        const fs::path note = system / ("linksave-" + s7::GoneProcess() + ".lst");
        s7::Write(note, c.lines() + ".\n");
        Told told(scripted);
        OnNextDialog([](QDialog&) { return IDOK; });
        ASSERT_TRUE(LaunchProgram({"Lumetra"}));
        frame = app->MainFrame();
        EXPECT_EQ(s7::Everything(device), before);
        EXPECT_EQ(s7::NamedOthers(data / "meas_01.sor"), std::vector<QString>{s7::DataPath("meas_02.sor")});
        EXPECT_EQ(s7::NamedOthers(data / "meas_02.sor"), std::vector<QString>{s7::DataPath("meas_01.sor")});
        EXPECT_EQ(s7::NamedOthers(data / "meas_03.sor"), std::vector<QString>{s7::DataPath("meas_04.sor")});
        EXPECT_EQ(s7::NamedOthers(data / "meas_04.sor"), std::vector<QString>{s7::DataPath("meas_03.sor")});
        const QString boxes = told.Boxes();
        EXPECT_FALSE(boxes.contains(QStringLiteral("снова ссылаются"))) << boxes.toStdString();
        EXPECT_FALSE(fs::exists(note));
        EXPECT_EQ(fs::exists(note.string() + ".unused"), c.setAside);
        if (c.setAside) {
            EXPECT_TRUE(boxes.contains(QStringLiteral("отложен под именем \\Windows\\") + QString::fromStdString(note.filename().string()) +
                                       QStringLiteral(".unused")))
                << boxes.toStdString();
            s7::Picture(frame, "startup_note_outside");
        }
    }
    EXPECT_EQ(scripted.unexpected, 0);
}

// The instrument in a zone ten hours east of universal time, shortly past its midnight: a trace is
// measured, the clock panel is opened and only the zone is changed, to universal time. The panel shows the
// date of the clock moved back to the day before; after OK the next trace, measured 78 s after the first,
// is stamped 78 s after it (not a day and 78 s).
TEST_P(UserSeventhRound, AZoneChangedNearMidnightKeepsTheDate) {
    namespace s7 = startup7;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    plat::ce::TIME_ZONE_INFORMATION east{};
    east.Bias = -600;
    const std::u16string name = u"E. Australia Standard Time";
    std::copy(name.begin(), name.end(), east.StandardName);
    ASSERT_TRUE(plat::ce::SetTimeZoneInformation(east));
    ASSERT_TRUE(plat::ce::SetLocalTime({2021, 12, 4, 16, 0, 13, 3, 0}));
    Told told(scripted);
    const int64_t started = plat::NowUnixMs(); // the run moves the simulated clock on as it measures
    MeasureToEnd(frame);
    ASSERT_GE(doc->m_pTraceList->GetCount(), 1);
    const int32_t first = doc->m_pTraceList->GetItem(0)->m_pSorData->fxdParams->DTS;
    ASSERT_EQ(QDateTime::fromSecsSinceEpoch(first, Qt::UTC).date(), QDate(2021, 12, 15));

    CClockSettingsDlg panel;
    QDate shown;
    OnNextDialog([&](QDialog& d) {
        panel.m_zones->setFocus();
        for (int i = 0; i < panel.m_zones->count() && panel.m_zones->currentIndex() != 0; ++i)
            QTest::keyClick(panel.m_zones, Qt::Key_Up);
        for (int i = 0; i < panel.m_zones->count() && !panel.m_zones->currentText().startsWith(QStringLiteral("(GMT) ")); ++i)
            QTest::keyClick(panel.m_zones, Qt::Key_Down);
        EXPECT_TRUE(panel.m_zones->currentText().startsWith(QStringLiteral("(GMT) "))) << panel.m_zones->currentText().toStdString();
        timers.Advance(1000); // the zone applies at the next refresh
        shown = panel.m_date->date();
        plat::ce::SYSTEMTIME now;
        plat::ce::GetLocalTime(now);
        EXPECT_EQ(panel.m_time->time(), QTime(now.wHour, now.wMinute, now.wSecond));
        EXPECT_EQ(QDate(now.wYear, now.wMonth, now.wDay), QDate(2021, 12, 15));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &d, Qt::Key_Return);
        return d.result();
    });
    ASSERT_EQ(panel.DoModal(), IDOK);
    EXPECT_EQ(shown, QDate(2021, 12, 15));
    plat::SetFixedNow(started + 78'000);
    MeasureToEnd(frame);
    const int32_t second = doc->m_pTraceList->GetItem(0)->m_pSorData->fxdParams->DTS;
    // The zone moves the clock from the time the panel shows, to its second.
    EXPECT_NEAR(second - first, 78, 1) << QDateTime::fromSecsSinceEpoch(second, Qt::UTC).toString(Qt::ISODate).toStdString();
    EXPECT_EQ(scripted.unexpected, 0);
}

// The board stops answering after a wavelength's first read-out: the box says so, and the trace left in
// the list reads "неполн." by its averages, as a trace of a run the user stopped; saved and opened again
// it still does, in the panel and in the open dialog's text.
TEST_P(UserSeventhRound, ATraceOfARunTheBoardStoppedIsAPartialMeasurement) {
    namespace s7 = startup7;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Told told(scripted);
    bool failed = false;
    {
        s7::ReadOuts readOuts(doc, [&](int slot, int readOut) {
            if (failed || slot != 0 || readOut != 1) return;
            failed = true;
            sim::board::AcquisitionFaults faults;
            faults.silentReads = 1000000;
            board->instrument.acquisition->SetFaults(faults);
        });
        MeasureToEnd(frame);
    }
    board->instrument.acquisition->SetFaults({});
    ASSERT_TRUE(failed);
    ASSERT_EQ(told.boxes.size(), 1u) << "no error box";
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 1);
    CTraceItem* item = doc->m_pTraceList->GetItem(0);
    const TSorData& measured = *item->m_pSorData;
    const int scale = measured.ozmParams && measured.ozmParams->NASF ? measured.ozmParams->NASF : 1;
    const int averages = static_cast<int>(measured.fxdParams->NAV) / scale;
    ASSERT_GE(averages, 1);
    CAnalysisPage& page = frame->m_wndTabBar.m_wndAnalysisPage;
    EXPECT_EQ(page.GetDlgItemText(s7::kAveragesText), QStringLiteral("Nav=%1 неполн.").arg(averages));
    s7::Picture(frame, "board_stopped_partial");

    // Saved under a name of the user's: the file says it is partial.
    told.notices.clear();
    scripted.dialogAnswers.push_back([](QDialog& d) {
        d.show();
        QApplication::setActiveWindow(&d);
        auto* dlg = dynamic_cast<CSaveFileDlg*>(&d);
        EXPECT_NE(dlg, nullptr) << "F2 on a trace without a file asks for a name";
        if (!dlg) return int(IDCANCEL);
        QLineEdit* edit = dlg->Item<QLineEdit>(CSaveFileDlg::kName);
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("boardstop"));
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
    SystemKey(frame, Qt::Key_F2);
    ASSERT_EQ(told.notices.size(), 1u);
    EXPECT_TRUE(told.notices[0].contains(QStringLiteral("Неполное измерение"))) << told.notices[0].toStdString();
    fs::path file;
    for (const auto& e : fs::recursive_directory_iterator(board->root / "device"))
        if (e.path().filename() == "boardstop.sor") file = e.path();
    ASSERT_FALSE(file.empty()) << "no boardstop.sor written";
    TSorData saved;
    ASSERT_EQ(saved.LoadFromFile(file.c_str()), 0);
    EXPECT_TRUE(IsPartialTrace(saved));
    EXPECT_TRUE(hh::TracePreviewText(saved, 4).contains(QStringLiteral("Nav = %1 неполн.").arg(averages)))
        << hh::TracePreviewText(saved, 4).toStdString();

    // Opened again by the program started anew.
    app.reset();
    OnNextDialog([](QDialog&) { return IDOK; });
    ASSERT_TRUE(LaunchProgram({"Lumetra"}));
    frame = app->MainFrame();
    OpenFile(file);
    ASSERT_EQ(g_pDoc->m_pTraceList->GetCount(), 1);
    EXPECT_TRUE(g_pDoc->m_pTraceList->GetItem(0)->m_bPartial);
    EXPECT_EQ(frame->m_wndTabBar.m_wndAnalysisPage.GetDlgItemText(s7::kAveragesText), QStringLiteral("Nav=%1 неполн.").arg(averages));
    EXPECT_EQ(scripted.unexpected, 0);
}

} // namespace apptest
