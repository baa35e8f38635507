// Lumetra as a user meets it, ninth round, at both screen sizes: a settings file the start cannot read is
// set aside byte for byte and named in a box, never written over; a missing one is named (the user's
// settings made again); the analysis thresholds a measured trace stores are those of ThresH.ini whatever
// became of the user's settings or the laser file.
#include "handheld/app/tests/user_ninth_round_fixture.h"
#include "handheld/app/tests/user_round_saves.h"

#include "common/ini/ini.h"
#include "common/trace/sordata.h"
#include "handheld/app/settingscheck.h"
#include "handheld/dialogs/analysisdlg.h"
#include "handheld/dialogs/thresholds.h"
#include "handheld/kit/screen.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

namespace apptest {

// The helpers live in a namespace of this file's own: the test program compiles as one unit.
namespace ninth_settings {

namespace fs = std::filesystem;

std::string Sum(const fs::path& file) { return Md5(file).toStdString(); }

void Write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The file as the program keeps it, grown by keys of a section of its own to exactly `bytes` bytes, in its
// own encoding (16-bit units where `wide`).
std::string Grown(const fs::path& original, size_t bytes, bool wide) {
    const std::string kept = Slurp(original);
    std::string text;
    if (wide)
        for (size_t k = 0; k + 1 < kept.size(); k += 2) text += kept[k];
    else
        text = kept;
    text += "\n[history]\n";
    const size_t unit = wide ? 2 : 1, room = bytes / unit;
    for (size_t k = 0; text.size() + 40 < room; ++k) text += "entry" + std::to_string(k) + "=1\n";
    text += "pad=" + std::string(room - text.size() - 5, 'x') + "\n";
    if (!wide) return text;
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) out += std::string{c, '\0'};
    return out;
}

// The box of the start that names the settings files, pictured for the eye (build folder).
struct SettingsBox {
    TScriptedUiServices& scripted;
    QString text;
    int others = 0;
    SettingsBox(TScriptedUiServices& s, const std::string& picture) : scripted(s) {
        scripted.otherDialogs = [this, picture](QDialog& d) {
            auto* m = dynamic_cast<CMessageDlg*>(&d);
            if (m && m->m_strTitle == QStringLiteral("Файлы настроек")) {
                text += m->m_strText;
                m->grab().save(QString::fromStdString(std::string(HANDHELD_APP_OUTPUT_DIR) + "/ninth_round_" + picture +
                                                      "_" + std::to_string(hh::ScreenWidth()) + "x480.png"));
            } else if (!m && !dynamic_cast<CNoticeDlg*>(&d)) {
                ++others;
            }
            return int(IDOK);
        };
    }
    ~SettingsBox() { scripted.otherDialogs = nullptr; }
    SettingsBox(const SettingsBox&) = delete;
    SettingsBox& operator=(const SettingsBox&) = delete;
};

} // namespace ninth_settings

// The laser file and the user's settings, each 16 MiB and each missing: the start names the file in a box
// (and where it was put), the file set aside is byte for byte what it was, nothing of the program's takes
// its name but defaults (the user's settings made again, readable), F12 measures, and the measured trace
// stores the thresholds of ThresH.ini's 1310 nm section (0.05 dB loss, -65 dB reflectance, 5 dB end).
TEST_P(UserNinthRound, AnUnreadableOrMissingSettingsFileIsNamedAndNeverWrittenOver) {
    namespace n = ninth_settings;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    struct Case {
        const char* what;
        const char* file; // from the program's root
        bool wide;        // the program's 16-bit settings form
        bool missing;     // else 16 MiB
    };
    const Case cases[] = {
        {"laser file of 16 MiB", "etc/laser620.ini", false, false},
        {"user settings of 16 MiB", "etc_gui/ref_user_tavek.ini", true, false},
        {"laser file missing", "etc/laser620.ini", false, true},
        {"user settings missing", "etc_gui/ref_user_tavek.ini", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.reset();
        board.reset();
        fs::remove_all(dir / "sim");
        std::string before;
        fs::path file;
        QString box;
        {
            n::SettingsBox told(scripted, std::string(c.missing ? "missing_" : "large_") + fs::path(c.file).stem().string());
            ASSERT_NO_FATAL_FAILURE(LaunchOnBoard([&](const fs::path& root) {
                file = root / c.file;
                if (c.missing) {
                    fs::remove(file);
                    return;
                }
                n::Write(file, n::Grown(file, size_t{16} << 20, c.wide));
                before = n::Sum(file);
            }));
            box = told.text;
            EXPECT_EQ(told.others, 0);
        }
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->m_bEngineReady) << "the instrument was not started";
        const QString shown = QString::fromStdString(c.file).replace('/', '\\');
        EXPECT_TRUE(box.contains(shown)) << box.toStdString();
        if (c.missing) {
            EXPECT_TRUE(box.contains(QStringLiteral("не найден"))) << box.toStdString();
        } else {
            const fs::path kept = fs::path(file) += ".unreadable-1";
            ASSERT_TRUE(fs::exists(kept)) << box.toStdString();
            EXPECT_EQ(n::Sum(kept), before) << "the file set aside changed";
            EXPECT_EQ(fs::file_size(kept), size_t{16} << 20);
            EXPECT_TRUE(box.contains(shown + QStringLiteral(".unreadable-1"))) << box.toStdString();
        }
        // What the program put in its place is small and read: never the user's file written over.
        if (c.wide) {
            ASSERT_TRUE(fs::exists(file)) << "the user's settings were not made again";
            TwIni made(plat::Utf8ToUtf16(file.string()).c_str());
            EXPECT_EQ(made.Load(), 0);
            EXPECT_EQ(made.ReadInteger(u"common", u"zoomcoef", -1), 200);
        }
        if (fs::exists(file)) {
            EXPECT_LT(fs::file_size(file), 64u << 10);
        }
        if (c.wide) {
            // The OK of "Параметры анализа" writes the settings made again.
            bool opened = false;
            NextDialog(scripted, [&](QDialog& d) {
                opened = dynamic_cast<CAnalysisParamsDlg*>(&d) != nullptr;
                Pump();
                QTest::keyClick(&d, Qt::Key_Return);
                return d.result();
            });
            Told told(scripted);
            doc->OnCmdMsg(CLumetraDoc::ID_ANALYSIS_PARAMS);
            Pump();
            EXPECT_TRUE(opened);
            EXPECT_FALSE(told.All().contains(QStringLiteral("Не удалось"))) << told.All().toStdString();
        }

        {
            Told told(scripted);
            MeasureToEnd(frame);
            ASSERT_TRUE(fs::exists(board->data / "meas_01.sor")) << told.All().toStdString();
        }
        TSorData trace;
        ASSERT_EQ(trace.LoadFromFile((board->data / "meas_01.sor").c_str()), 0);
        std::array<double, hh::kThresholdCount> stored{};
        ASSERT_TRUE(hh::ReadTraceThresholds(trace, stored));
        EXPECT_NEAR(stored[0], 0.05, 1e-9);
        EXPECT_NEAR(stored[1], -65.0, 1e-9);
        EXPECT_NEAR(stored[2], 5.0, 1e-9);
        if (!c.missing) {
            EXPECT_EQ(n::Sum(fs::path(file) += ".unreadable-1"), before) << "changed by the run";
        }
    }
    EXPECT_EQ(scripted.unexpected, 0);
}

// A file no larger than the bound is read, one a byte larger is set aside, whatever the medium's speed:
// the start's outcome depends on the file alone.
TEST_P(UserNinthRound, WhetherASettingsFileIsReadDependsOnItsSizeAlone) {
    namespace n = ninth_settings;
    const fs::path root = dir / "bound", etc = root / "etc";
    fs::create_directories(etc);
    const std::string small(hh::kMaxSettingsBytes, ';'), large(hh::kMaxSettingsBytes + 1, ';');
    n::Write(etc / "ThresH.ini", small);
    n::Write(etc / "otdr_lumetra.ini", large);
    for (int run = 0; run < 2; ++run) {
        const std::vector<hh::TSettingsFileState> states = hh::CheckSettingsFiles(root.string(), "");
        ASSERT_EQ(states.size(), run == 0 ? 1u : 0u);
        if (run == 0) {
            EXPECT_EQ(states[0].file, QStringLiteral("etc\\otdr_lumetra.ini"));
            EXPECT_EQ(states[0].keptAs, QStringLiteral("etc\\otdr_lumetra.ini.unreadable-1"));
            EXPECT_EQ(states[0].bytes, hh::kMaxSettingsBytes + 1);
        }
    }
    EXPECT_EQ(Slurp(etc / "ThresH.ini"), small);
    EXPECT_EQ(Slurp(etc / "otdr_lumetra.ini.unreadable-1"), large);
    // A second one of the same name takes the next free number; the first stays as it was.
    n::Write(etc / "otdr_lumetra.ini", large + "x");
    const std::vector<hh::TSettingsFileState> again = hh::CheckSettingsFiles(root.string(), "");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].keptAs, QStringLiteral("etc\\otdr_lumetra.ini.unreadable-2"));
    EXPECT_EQ(Slurp(etc / "otdr_lumetra.ini.unreadable-1"), large);
}

} // namespace apptest
