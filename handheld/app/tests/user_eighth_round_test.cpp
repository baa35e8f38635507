// Lumetra as a user meets it, eighth round, at both screen sizes: a settings file of hundreds of thousands of
// lines (or 16 MB) holds no start; a crafted note of a group save moves no file its save did not make; a run
// stopped between its second autosave and its note leaves its files naming each other, and the newer notes
// of a stopped program are used or removed; every rename into place is followed by a sync of its folder; a
// move to another disk that a stop cut short is finished, or both copies named.
#include "handheld/app/tests/simulated_board.h"
#include "handheld/app/tests/user_round_disk.h"
#include "handheld/app/tests/user_round_saves.h"
#include "handheld/app/tests/user_round_steps.h"
#include "handheld/app/tests/user_seventh_round_fixture.h"

#include "common/trace/sordata.h"
#include "handheld/filedlg/saverecovery.h"
#include "handheld/kit/screen.h"
#include "platform/core/durable.h"

#include <QCryptographicHash>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace apptest {

class UserEighthRound : public UserSeventhRound {};

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UserEighthRound);
INSTANTIATE_TEST_SUITE_P(Screens, UserEighthRound, ::testing::Values(640, 800));

// The helpers live in a namespace of this file's own: the test program compiles as one unit.
namespace eighth {

namespace fs = std::filesystem;

using disk::DataPath;
using disk::DiskAtStop;
using disk::Everything;
using disk::GoneProcess;
using disk::NamedOthers;
using disk::Write;

std::string Sum(const fs::path& file) { return Md5(file).toStdString(); }

// The user settings as the program keeps them (16-bit units), with `lines` more keys, padded with a long
// value up to `bytes` where that is larger.
std::string LongSettings(const fs::path& original, size_t lines, size_t bytes) {
    std::string text;
    const std::string wide = Slurp(original);
    for (size_t k = 0; k + 1 < wide.size(); k += 2) text += wide[k];
    text += "\n[history]\n";
    for (size_t k = 0; k < lines; ++k) text += "entry" + std::to_string(k) + "=1\n";
    if (text.size() * 2 < bytes) text += "pad=" + std::string(bytes / 2 - text.size() - 6, 'x') + "\n";
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) out += std::string{c, '\0'};
    return out;
}

// A run's note records the sum of its file `name`.
bool RecordsSum(const std::string& note, const std::string& name) {
    std::istringstream lines(note);
    for (std::string line; std::getline(lines, line);)
        if (line.ends_with("\\" + name) && line.starts_with("w\t") && !line.starts_with("w\t?")) return true;
    return false;
}

// A picture of the program's screen, for the eye (build folder).
void Picture(QWidget* w, const std::string& name) {
    w->grab().save(QString::fromStdString(std::string(HANDHELD_APP_OUTPUT_DIR) + "/eighth_round_" + name + "_" +
                                          std::to_string(hh::ScreenWidth()) + "x480.png"));
}

// The calls that make files durable, as the program makes them.
struct Recording {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> calls;
    Recording() {
        plat::SetDurableObserver([this](const char* op, const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.emplace_back(op, path);
            return 0;
        });
    }
    ~Recording() { plat::SetDurableObserver(nullptr); }
};

} // namespace eighth

// A settings file of 300,000 lines, and one of just under 16 MB: the program shows its first window within
// seconds (a generous bound against a hang, not a measurement), starts the instrument and measures.
TEST_P(UserEighthRound, ALongSettingsFileHoldsNoStart) {
    namespace e = eighth;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    struct Case {
        const char* what;
        size_t lines, bytes;
    };
    for (const Case c : {Case{"300,000 lines", 300000, 0}, Case{"16 MB", 100000, (16u << 20) - 64}}) {
        SCOPED_TRACE(c.what);
        app.reset();
        board.reset();
        fs::remove_all(dir / "sim");
        std::string settings;
        const auto start = std::chrono::steady_clock::now();
        {
            // Far larger than any settings file: set aside, and the box says so.
            Told told(scripted);
            ASSERT_NO_FATAL_FAILURE(LaunchOnBoard([&](const fs::path& root) {
                const fs::path file = root / "etc_gui" / "ref_user_tavek.ini";
                settings = e::LongSettings(file, c.lines, c.bytes);
                e::Write(file, settings);
            }));
            EXPECT_TRUE(told.Boxes().contains(QStringLiteral("etc_gui\\ref_user_tavek.ini.unreadable-1")))
                << told.Boxes().toStdString();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(90));
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->isVisible());
        EXPECT_TRUE(frame->m_bEngineReady) << "the instrument was not started";
        EXPECT_LE(settings.size(), size_t{16} << 20);
        if (c.lines == 300000) {
            Told told(scripted);
            MeasureToEnd(frame);
            EXPECT_TRUE(fs::exists(board->data / "meas_01.sor"));
            e::Picture(frame, "long_settings");
        }
    }
    EXPECT_EQ(scripted.unexpected, 0);
}

// A note of a group save naming a user's trace (one of a pair naming each other) and a trace outside the
// data folder, each with its right sum and "?" for its identity, beside a file not yet begun: no file moves
// or changes, the pair still names each other, and the box says the note was set aside, not that a group
// was held back.
TEST_P(UserEighthRound, AGroupNoteWithUnknownIdentitiesMovesNothing) {
    namespace e = eighth;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    {
        Told told(scripted);
        MeasureToEnd(frame);
        ASSERT_TRUE(fs::exists(board->data / "meas_02.sor")) << told.Boxes().toStdString();
    }
    const fs::path device = board->root / "device", data = board->data, system = device / "Windows";
    const fs::path other = device / "Hard Disk" / "Other" / "x.sor";
    fs::create_directories(other.parent_path());
    fs::copy_file(data / "meas_01.sor", other);
    struct Case {
        const char* what;
        std::string file, name;
        fs::path host;
    };
    const Case cases[] = {
        {"a user's trace of a pair", "\\Hard Disk\\Data\\meas_01.sor", "meas_01.sor", data / "meas_01.sor"},
        {"a trace outside the data folder", "\\Hard Disk\\Other\\x.sor", "x.sor", other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.reset();
        const auto before = e::Everything(device);
        const std::string gone = e::GoneProcess();
        const fs::path note = system / ("save-" + gone + ".rec");
        e::Write(note, c.name + ".tmp-" + gone + "-1\t" + c.name + "\t" + e::Sum(c.host) + "\t\t?\t" + c.file +
                           "\n-\tmeas_09.sor\t-\t\t?\t\\Hard Disk\\Data\\meas_09.sor\n.\n");
        Told told(scripted);
        OnNextDialog([](QDialog&) { return IDOK; });
        ASSERT_TRUE(LaunchProgram({"Lumetra"}));
        frame = app->MainFrame();
        EXPECT_EQ(e::Everything(device), before);
        EXPECT_EQ(e::NamedOthers(data / "meas_01.sor"), std::vector<QString>{e::DataPath("meas_02.sor")});
        EXPECT_EQ(e::NamedOthers(data / "meas_02.sor"), std::vector<QString>{e::DataPath("meas_01.sor")});
        const QString boxes = told.Boxes();
        EXPECT_FALSE(boxes.contains(QStringLiteral("прежние файлы не изменены"))) << boxes.toStdString();
        EXPECT_TRUE(boxes.contains(QStringLiteral("отложен под именем \\Windows\\save-") + QString::fromStdString(gone) +
                                   QStringLiteral(".rec.unused")))
            << boxes.toStdString();
        EXPECT_FALSE(fs::exists(note));
        if (c.host == other) e::Picture(frame, "group_note_set_aside");
        fs::remove(note.string() + ".unused");
    }
    EXPECT_EQ(scripted.unexpected, 0);
}

// The program stopped once the second trace's autosave is in place and the run's newer note is whole but
// not yet renamed over its note: the next start takes that newer note as the note, and the two files name
// each other; no newer note stays. Newer notes of a stopped program cut short are removed, nothing else
// changing.
TEST_P(UserEighthRound, NewerNotesOfAStoppedProgramAreUsedOrRemoved) {
    namespace e = eighth;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    const fs::path device = board->root / "device", data = board->data, system = device / "Windows";
    const std::string note = "linksave-" + std::to_string(::getpid()) + ".lst";
    e::DiskAtStop stop(device, dir / "at-stop");
    {
        plat::SetDurableObserver([&](const char* op, const std::string& path) {
            // The note that records the second file's sum, about to take its place.
            if (stop.Taken() || std::string(op) != "rename" || !path.ends_with("/" + note)) return 0;
            if (e::RecordsSum(Slurp(path + ".new"), "meas_02.sor")) stop.Take();
            return 0;
        });
        Told told(scripted);
        MeasureToEnd(frame);
        plat::SetDurableObserver(nullptr);
    }
    ASSERT_TRUE(stop.Taken()) << "the run never wrote the note of its second file";
    app.reset();
    ASSERT_NO_FATAL_FAILURE(stop.PutBack());
    ASSERT_TRUE(fs::exists(system / (note + ".new")));
    {
        Told told(scripted);
        OnNextDialog([](QDialog&) { return IDOK; });
        ASSERT_TRUE(LaunchProgram({"Lumetra"}));
        frame = app->MainFrame();
        EXPECT_EQ(e::NamedOthers(data / "meas_01.sor"), std::vector<QString>{e::DataPath("meas_02.sor")}) << told.Boxes().toStdString();
        EXPECT_EQ(e::NamedOthers(data / "meas_02.sor"), std::vector<QString>{e::DataPath("meas_01.sor")}) << told.Boxes().toStdString();
        EXPECT_FALSE(told.Boxes().contains(QStringLiteral("больше не ссылаются"))) << told.Boxes().toStdString();
        EXPECT_FALSE(fs::exists(system / note));
        EXPECT_FALSE(fs::exists(system / (note + ".new")));
        e::Picture(frame, "newer_note_used");
    }

    // Cut short while written: they say nothing and go.
    app.reset();
    const std::string gone = e::GoneProcess();
    const auto before = e::Everything(device);
    e::Write(system / ("linksave-" + gone + ".lst.new"), "w\t" + e::Sum(data / "meas_01.sor") + "\t?\t\\Hard Disk\\Da");
    e::Write(system / ("save-" + gone + ".rec.new"), "meas_05.sor.tmp-" + gone + "-1\tmeas_05.sor\t");
    Told told(scripted);
    OnNextDialog([](QDialog&) { return IDOK; });
    ASSERT_TRUE(LaunchProgram({"Lumetra"}));
    EXPECT_EQ(e::Everything(device), before);
    EXPECT_FALSE(fs::exists(system / ("linksave-" + gone + ".lst.new")));
    EXPECT_FALSE(fs::exists(system / ("save-" + gone + ".rec.new")));
    EXPECT_TRUE(told.boxes.empty()) << told.Boxes().toStdString();
    EXPECT_EQ(scripted.unexpected, 0);
}

// A run's autosaves and its note, recorded: every file put in place in the data folder and every note put
// in place in the system folder is followed by a sync of that folder.
TEST_P(UserEighthRound, EveryRenameIntoPlaceIsFollowedByASyncOfItsFolder) {
    namespace e = eighth;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    const fs::path data = board->data, system = board->root / "device" / "Windows";
    e::Recording recording;
    {
        Told told(scripted);
        MeasureToEnd(frame);
    }
    ASSERT_TRUE(fs::exists(data / "meas_02.sor"));
    std::vector<std::pair<std::string, std::string>> calls;
    {
        std::lock_guard<std::mutex> lock(recording.mutex);
        calls = recording.calls;
    }
    // Each trace's file synced, then the data folder; each note renamed, then the system folder synced.
    size_t traces = 0, notes = 0;
    for (size_t k = 0; k < calls.size(); ++k) {
        const auto& [op, path] = calls[k];
        const auto later = [&](const std::string& folder) {
            for (size_t j = k + 1; j < calls.size(); ++j)
                if (calls[j].first == "fsync folder" && fs::path(calls[j].second) == fs::path(folder)) return true;
            return false;
        };
        if (op == "fsync" && fs::path(path).parent_path() == data && path.find(".sor.tmp-") != std::string::npos) {
            ++traces;
            EXPECT_TRUE(later(data.string())) << path;
        }
        if (op == "rename" && fs::path(path).parent_path() == system) {
            ++notes;
            EXPECT_TRUE(later(system.string())) << path;
        }
    }
    EXPECT_GE(traces, 2u);
    EXPECT_GE(notes, 3u);
    EXPECT_EQ(scripted.unexpected, 0);
}

// A move of a file to another disk stopped after its copy and before the removal of its source, noted as
// the move notes it: the next start finishes it where both hold the same bytes, and names both copies
// where they differ.
TEST_P(UserEighthRound, AMoveToAnotherDiskCutShortIsFinishedOrBothCopiesNamed) {
    namespace e = eighth;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    {
        Told told(scripted);
        MeasureToEnd(frame);
    }
    const fs::path device = board->root / "device", data = board->data, system = device / "Windows";
    const fs::path card = device / "Removable Disk" / "Data";
    fs::create_directories(card);
    const std::string trace = Slurp(data / "meas_01.sor");
    for (const bool same : {true, false}) {
        SCOPED_TRACE(same ? "both copies the same" : "the copies differ");
        app.reset();
        e::Write(data / "meas_01.sor", trace);
        fs::copy_file(data / "meas_01.sor", card / "meas_01.sor", fs::copy_options::overwrite_existing);
        if (!same) e::Write(card / "meas_01.sor", "another file");
        const std::string cardBytes = Slurp(card / "meas_01.sor");
        const std::string gone = e::GoneProcess();
        e::Write(system / ("move-" + gone + ".lst"), "\\Hard Disk\\Data\\meas_01.sor\t\\Removable Disk\\Data\\meas_01.sor\n.\n");
        Told told(scripted);
        OnNextDialog([](QDialog&) { return IDOK; });
        ASSERT_TRUE(LaunchProgram({"Lumetra"}));
        frame = app->MainFrame();
        const QString boxes = told.Boxes();
        EXPECT_EQ(Slurp(card / "meas_01.sor"), cardBytes);
        EXPECT_EQ(fs::exists(data / "meas_01.sor"), !same);
        EXPECT_FALSE(fs::exists(system / ("move-" + gone + ".lst")));
        if (same) {
            EXPECT_TRUE(boxes.contains(QStringLiteral("Перемещение файла завершено: \\Removable Disk\\Data\\meas_01.sor")))
                << boxes.toStdString();
        } else {
            EXPECT_TRUE(boxes.contains(QStringLiteral("файл остался в двух местах:\n\\Hard Disk\\Data\\meas_01.sor\n"
                                                      "\\Removable Disk\\Data\\meas_01.sor")))
                << boxes.toStdString();
            e::Picture(frame, "move_both_copies");
        }
    }
    EXPECT_EQ(scripted.unexpected, 0);
}

} // namespace apptest
