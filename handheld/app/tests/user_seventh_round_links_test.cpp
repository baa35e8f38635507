// Lumetra as a user meets it, seventh round, around links put on its storage from outside: under any name
// the program writes (a note's working file, the analysis's copy of a trace, the autosave and user
// settings, the log), a link leading out of the device or to a stored trace is never written through.
#include "handheld/app/tests/simulated_board.h"
#include "handheld/app/tests/user_round_saves.h"
#include "handheld/app/tests/user_round_steps.h"
#include "handheld/app/tests/user_seventh_round_fixture.h"

#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/strings.h"

#include <fstream>
#include <string>
#include <vector>

// The helpers live in a namespace of this file's own: the test program compiles as one unit.
namespace apptest::links7 {

namespace fs = std::filesystem;

// The notices and boxes the user reads, each OK'd.
struct Read {
    TScriptedUiServices& scripted;
    std::vector<QString> texts;
    explicit Read(TScriptedUiServices& s) : scripted(s) {
        scripted.otherDialogs = [this](QDialog& d) {
            if (auto* n = dynamic_cast<CNoticeDlg*>(&d)) texts.push_back(n->m_strText);
            else if (auto* m = dynamic_cast<CMessageDlg*>(&d)) texts.push_back(m->m_strText);
            else ++scripted.unexpected;
            return int(IDOK);
        };
    }
    ~Read() { scripted.otherDialogs = nullptr; }
    int Count(const QString& part) const {
        return static_cast<int>(std::count_if(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(part); }));
    }
    std::string All() const { return QStringList(texts.begin(), texts.end()).join(QStringLiteral(" | ")).toStdString(); }
};

} // namespace apptest::links7

namespace apptest {

// A link under a name the program is about to write, put there from outside while it runs: the working
// file of the note a save or a run keeps, the copy of a trace the automatic analysis keeps (a link out of
// the device, and one to a stored trace), the autosave settings and the user settings. The user's step
// that writes it (SAVE, MEASURE, the settings' OK) goes on as before; the file the link leads to keeps
// every byte, and no stored trace changes.
TEST_P(UserSeventhRound, NothingIsWrittenThroughALinkPutUnderANameTheProgramWrites) {
    namespace l = links7;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    {
        l::Read read(scripted);
        MeasureToEnd(frame);
    }
    const fs::path device = board->root / "device", data = board->data, system = device / "Windows";
    ASSERT_TRUE(fs::exists(data / "meas_02.sor"));
    const fs::path outside = dir / "outside.txt";
    const std::string outsideBytes = "a file of the host, outside the device";
    std::ofstream(outside, std::ios::binary) << outsideBytes;
    const std::string pid = std::to_string(::getpid());

    enum class Step { Save, Measure, Settings };
    struct Case {
        const char* what;
        fs::path at;     // the name the link is put under
        fs::path leadsTo;
        Step step;
        const char* told; // what the user reads after the step
    };
    const Case cases[] = {
        {"the working file of a save's note", system / ("save-" + pid + ".rec.new"), outside, Step::Save, "ФАЙЛ СОХРАНЕН"},
        {"the working file of a run's note", system / ("linksave-" + pid + ".lst.new"), outside, Step::Measure, "ИЗМЕРЕНИЕ СОХРАНЕНО"},
        {"the analysis's copy of a trace, leading out of the device", device / "Hard Disk" / "beforAuto2.sor", outside, Step::Measure,
         "ИЗМЕРЕНИЕ СОХРАНЕНО"},
        {"the analysis's copy of a trace, leading to a stored trace", device / "Hard Disk" / "beforAuto2.sor", "Data/meas_01.sor",
         Step::Measure, "ИЗМЕРЕНИЕ СОХРАНЕНО"},
        {"the autosave settings", system / "temp.ini", outside, Step::Settings, ""},
        {"the user settings", board->root / "etc_gui" / "ref_user_tavek.ini", outside, Step::Settings,
         "Не удалось записать файл"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stored = Sums(data);
        const fs::path target = c.leadsTo.is_absolute() ? c.leadsTo : c.at.parent_path() / c.leadsTo;
        const std::string targetBytes = Slurp(target);
        fs::path kept;
        if (fs::exists(fs::symlink_status(c.at))) {
            kept = c.at.string() + ".kept";
            fs::rename(c.at, kept);
        }
        fs::create_symlink(c.leadsTo, c.at);
        l::Read read(scripted);
        switch (c.step) {
        case Step::Save:
            TapTrace(frame, 0);
            SystemKey(frame, Qt::Key_F2);
            break;
        case Step::Measure: MeasureToEnd(frame); break;
        case Step::Settings:
            NextDialog(scripted, [](QDialog& d) {
                QTest::keyClick(&d, Qt::Key_Return);
                return d.result();
            });
            QApplication::setActiveWindow(frame);
            frame->m_pView->setFocus();
            QTest::keyClick(frame, Qt::Key_F11);
            Pump();
            scripted.dialogAnswers.clear();
            break;
        }
        EXPECT_EQ(Slurp(target), targetBytes) << "written through the link";
        EXPECT_EQ(Slurp(outside), outsideBytes);
        for (const auto& [name, sum] : stored) EXPECT_EQ(Md5(data / name), sum) << name;
        if (*c.told) {
            EXPECT_EQ(read.Count(QString::fromUtf8(c.told)), c.step == Step::Measure ? 2 : 1) << read.All();
        }
        EXPECT_EQ(read.Count(QStringLiteral("НЕ СОХРАНЕНО")), 0) << read.All();
        if (fs::is_symlink(fs::symlink_status(c.at))) fs::remove(c.at);
        if (!kept.empty()) fs::rename(kept, c.at);
    }
    // The log, a link out of the device when the program starts: the program starts and measures, and
    // writes no line through the link.
    app.reset();
    fs::remove(device / "lumetra.log");
    fs::create_symlink(outside, device / "lumetra.log");
    {
        l::Read read(scripted);
        OnNextDialog([](QDialog&) { return IDOK; });
        ASSERT_TRUE(LaunchProgram({"Lumetra"}));
        frame = app->MainFrame();
        doc = g_pDoc;
        EXPECT_TRUE(frame->m_bEngineReady) << "the instrument was not started";
        MeasureToEnd(frame);
        EXPECT_EQ(read.Count(QStringLiteral("ИЗМЕРЕНИЕ СОХРАНЕНО")), 2) << read.All();
    }
    EXPECT_EQ(Slurp(outside), outsideBytes);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(device / "lumetra.log")));
    EXPECT_EQ(scripted.unexpected, 0);
}

} // namespace apptest
