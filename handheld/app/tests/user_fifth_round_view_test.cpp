// Lumetra as a user meets it, fifth round, at both screen sizes: failures that say why (a save onto a
// read-only disk, an autosave name typed with what no file name holds, a stopped run's partial trace) and
// figures (the default markers' dB/km of a new trace, figures a file does not store, round grid numbers),
// through the kit's key and tap handling on the simulated board. Pictures stay in the build folder.
#include "handheld/app/tests/simulated_board.h"
#include "handheld/app/tests/user_fifth_round_fixture.h"
#include "handheld/app/tests/user_round_saves.h"
#include "handheld/app/tests/user_round_steps.h"

#include "common/trace/sordata.h"
#include "handheld/bars/bars.h"
#include "handheld/controls/keyboard.h"
#include "handheld/dialogs/measparamsdlg.h"
#include "handheld/filedlg/savedlg.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/screen.h"
#include "handheld/meas/meassession.h"
#include "handheld/view/view.h"
#include "platform/ce/device.h"
#include "platform/core/cp1251.h"

#include <QLineEdit>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

namespace apptest {
namespace {

namespace fs = std::filesystem;

// The analysis page's point spacing, averages, range and backscatter texts.
constexpr int kSpacingText = 1020, kAveragesText = 1016, kRangeText = 1014, kBackscatterText = 1017;
// The first wavelength column's autosave name in the settings window.
constexpr int kNameField = 1001;

std::string Picture(const std::string& name) {
    return std::string(HANDHELD_APP_OUTPUT_DIR) + "/fifth_round_" + name + "_" + std::to_string(hh::ScreenWidth()) + "x480.png";
}

// Every laser's stored pulse set to row `row` of the model's pulse list (2: 100 ns).
void StorePulseRow(const fs::path& root, int row) {
    const fs::path file = root / "etc" / "laser620.ini";
    std::ifstream in(file, std::ios::binary);
    std::stringstream out;
    for (std::string line; std::getline(in, line);)
        out << (line.rfind("IniTP=", 0) == 0 ? "IniTP=" + std::to_string(row) : line) << '\n';
    in.close();
    std::ofstream(file, std::ios::binary) << out.str();
}

// The disk under `folder` refuses every write as a read-only disk does.
void ReadOnly(const fs::path& folder) {
    plat::ce::TestHooks hooks;
    hooks.failWith = [root = folder.string()](const char* op, const std::string& path) {
        return std::string(op) == "write" && path.rfind(root, 0) == 0 ? EROFS : 0;
    };
    plat::ce::SetTestHooks(hooks);
}

// The next dialog is the save dialog: `name` typed into its name field and confirmed.
void SaveAsNamed(TScriptedUiServices& scripted, const QString& name) {
    scripted.dialogAnswers.push_back([=](QDialog& d) {
        d.show();
        QApplication::setActiveWindow(&d);
        auto* dlg = dynamic_cast<CSaveFileDlg*>(&d);
        EXPECT_NE(dlg, nullptr) << "F2 on a trace without a file asks for a name";
        if (!dlg) return int(IDCANCEL);
        QLineEdit* edit = dlg->Item<QLineEdit>(CSaveFileDlg::kName);
        edit->selectAll();
        QTest::keyClicks(edit, name);
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
}

// The dB/km the panel reads for the default markers of the run's trace of each wavelength, as each
// trace is complete (its analysis done).
std::map<int, double> MeasuredAttenuations(CMainFrame* frame, CLumetraDoc* doc) {
    std::map<int, double> measured;
    const auto connection = QObject::connect(doc, &CLumetraDoc::Updated, [&](int hint) {
        CTraceItem* active = doc->m_pTraceList->GetActiveItem();
        if (hint == 1 && g_pMeasSession && g_pMeasSession->IsRunning() && active && active->m_pSorData->genParams)
            measured[active->m_pSorData->genParams->NW] = frame->m_wndControlPanel.m_strAttenuationValue.toDouble();
    });
    MeasureToEnd(frame);
    QObject::disconnect(connection);
    return measured;
}

// The round step (1, 2 or 5 x 10^n) a scale's numbers stand apart, 0 where they do not; every number a
// multiple of it.
double RoundSpacing(const std::vector<double>& values) {
    if (values.size() < 2) return 0;
    const double step = std::fabs(values[1] - values[0]);
    const double decade = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double mantissa = step / decade;
    if (std::fabs(mantissa - 1) > 1e-6 && std::fabs(mantissa - 2) > 1e-6 && std::fabs(mantissa - 5) > 1e-6) return 0;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0 && std::fabs(std::fabs(values[i] - values[i - 1]) - step) > step * 1e-6) return 0;
        if (std::fabs(values[i] / step - std::round(values[i] / step)) > 1e-6) return 0;
    }
    return step;
}

} // namespace

// Item: F2 onto a read-only disk says why the file was not saved, as the autosave does; the file stays
// as it was. The same for a trace without a file, saved by name.
TEST_P(UserFifthRound, ASaveOntoAReadOnlyDiskNamesTheReason) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    AnswerNotices();
    MeasureToEnd(frame);
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 2);
    const auto before = Sums(board->data);
    ASSERT_EQ(before.size(), 2u);
    ReadOnly(board->root / "device");
    notices.clear();
    SystemKey(frame, Qt::Key_F2);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("Невозможно сохранить файл:\n"))) << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains(QStringLiteral("meas_02.sor"))) << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains(QStringLiteral("Диск только для чтения"))) << notices[0].toStdString();
    EXPECT_EQ(Sums(board->data), before);

    // A stopped run's trace has no file: F2 asks its name, and the write refused says why too.
    int progress = 0;
    const auto stop = QObject::connect(doc, &CLumetraDoc::Updated, [&](int hint) {
        if (hint == 0 && g_pMeasSession && g_pMeasSession->IsRunning() && ++progress == 2) QTest::keyClick(frame, Qt::Key_F12);
    });
    MeasureToEnd(frame);
    QObject::disconnect(stop);
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 3);
    notices.clear();
    SaveAsNamed(scripted, QStringLiteral("stopped"));
    SystemKey(frame, Qt::Key_F2);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("stopped.sor"))) << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains(QStringLiteral("Диск только для чтения"))) << notices[0].toStdString();
    EXPECT_EQ(Sums(board->data), before);
    EXPECT_EQ(scripted.unexpected, 0);
}

// Item: a stopped run's trace is saved as what it is, a partial measurement, and the panel names its own
// point spacing and averages, those its file stores, not the run's.
TEST_P(UserFifthRound, AStoppedRunsTraceIsSavedAsAPartialMeasurement) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    // 100 ns: the run samples finer than the trace the screen is sent while it averages, and a stop keeps
    // the latter.
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard([](const fs::path& root) { StorePulseRow(root, 2); }));
    AnswerNotices();
    int progress = 0;
    QObject::connect(doc, &CLumetraDoc::Updated, [&](int hint) {
        if (hint == 0 && g_pMeasSession && g_pMeasSession->IsRunning() && ++progress == 2) QTest::keyClick(frame, Qt::Key_F12);
    });
    MeasureToEnd(frame);
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 1);
    notices.clear();
    SaveAsNamed(scripted, QStringLiteral("stopped"));
    SystemKey(frame, Qt::Key_F2);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("ФАЙЛ СОХРАНЕН!"))) << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains(QStringLiteral("Неполное измерение"))) << notices[0].toStdString();
    // Where the save dialog put it.
    fs::path file;
    for (const auto& e : fs::recursive_directory_iterator(board->root / "device"))
        if (e.path().filename() == "stopped.sor") file = e.path();
    ASSERT_FALSE(file.empty()) << "no stopped.sor written";
    TSorData saved;
    ASSERT_EQ(saved.LoadFromFile(plat::Utf8ToUtf16(file.string()).c_str()), 0);
    const double metres = saved.fxdParams->GetPointSpacingKm() * 1000.0;
    CAnalysisPage& page = frame->m_wndTabBar.m_wndAnalysisPage;
    EXPECT_EQ(page.GetDlgItemText(kSpacingText), QString::asprintf("dL=%.2lg m", metres));
    const int scale = saved.ozmParams && saved.ozmParams->NASF ? saved.ozmParams->NASF : 1;
    EXPECT_EQ(page.GetDlgItemText(kAveragesText), QStringLiteral("Nav=%1 неполн.").arg(saved.fxdParams->NAV / scale));
    frame->grab().save(QString::fromStdString(Picture("partial_saved")));

    // A run to its end is no partial measurement.
    notices.clear();
    MeasureToEnd(frame);
    notices.clear();
    SystemKey(frame, Qt::Key_F2);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], QStringLiteral("ФАЙЛ СОХРАНЕН!"));
    EXPECT_EQ(scripted.unexpected, 0);
}

// Item: the autosave name takes no "/", "\", "*", "?" or '"' from the keys of the device: typed into the
// name's keyboard they are refused, and the run's first file is saved under the name that was taken.
TEST_P(UserFifthRound, AnAutosaveNameRefusesWhatNoFileNameHolds) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    AnswerNotices();
    QString typed, shown;
    OnNextDialog([&](QDialog& d) {
        auto& settings = dynamic_cast<CMeasParamsDlg&>(d);
        QWidget* name = settings.GetDlgItem(kNameField);
        QTest::mouseClick(name, Qt::LeftButton, {}, name->rect().center());
        Pump();
        EXPECT_TRUE(settings.GetDlgItem(CMeasParamsDlg::kKeyboard)->isEnabled()) << "the name field takes the keyboard";
        OnNextDialog([&](QDialog& k) {
            auto& keyboard = dynamic_cast<CKeyboardDlg&>(k);
            auto* edit = static_cast<QLineEdit*>(keyboard.GetDlgItem(CKeyboardDlg::kEdit));
            edit->setFocus();
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("a/b\\c*d?e\"f_"));
            typed = edit->text();
            k.grab().save(QString::fromStdString(Picture("name_typed")));
            QTest::keyClick(&k, Qt::Key_Return);
            return k.result();
        });
        QTest::mouseClick(settings.GetDlgItem(CMeasParamsDlg::kKeyboard), Qt::LeftButton);
        shown = settings.GetDlgItemText(kNameField);
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
    QApplication::setActiveWindow(frame);
    frame->m_pView->setFocus();
    QTest::keyClick(frame, Qt::Key_F11);
    Pump();
    EXPECT_EQ(typed, QStringLiteral("abcdef_"));
    EXPECT_FALSE(shown.contains(QLatin1Char('/'))) << shown.toStdString();
    notices.clear();
    MeasureToEnd(frame);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(board->data)) files.push_back(e.path().filename().string());
    ASSERT_FALSE(notices.empty());
    for (const QString& n : notices) EXPECT_FALSE(n.contains(QStringLiteral("Папка не найдена"))) << n.toStdString();
    int named = 0;
    for (const std::string& f : files) named += f.rfind("abcdef_", 0) == 0 ? 1 : 0;
    EXPECT_EQ(named, 1) << "the first wavelength's file under the name taken";
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(scripted.unexpected, 0);
}

// Item: the default markers of a new trace start a pulse past the splice before them, off its fall: a
// new 1550 trace reads the fibre's 0.20 dB/km, a 1310 one its 0.35.
TEST_P(UserFifthRound, TheMarkersOfANewTraceReadTheFibresAttenuation) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    AnswerNotices();
    const std::map<int, double> measured = MeasuredAttenuations(frame, doc);
    const struct {
        int wavelength;
        double low, high;
    } cases[] = {{1550, 0.19, 0.21}, {1310, 0.335, 0.365}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wavelength);
        ASSERT_TRUE(measured.count(c.wavelength)) << "no read-out after the wavelength's run";
        EXPECT_GE(measured.at(c.wavelength), c.low);
        EXPECT_LE(measured.at(c.wavelength), c.high);
    }
    frame->grab().save(QString::fromStdString(Picture("markers_new_1550")));
}

// Item: the panel of a file that stores no acquisition range nor backscatter coefficient reads them as
// absent, not as 0 km and -0.00 dB; a file that stores them shows them. The grid's numbers of every file
// are round: multiples of a step of 1, 2 or 5 x 10^n on both scales.
TEST_P(UserFifthRound, AbsentFiguresReadAsAbsentAndGridNumbersAreRound) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    doc = g_pDoc;
    CLumetraView* view = frame->m_pView;
    CAnalysisPage& page = frame->m_wndTabBar.m_wndAnalysisPage;
    const struct {
        const char* file;
        bool storesRange, storesBackscatter;
    } cases[] = {{"Grandway/Otdr_v2-File_0001.sor", false, false},
                 {"Viavi-JDSU/Sor-Viewer-JDSU_MTS6000_1550_G.sor", true, true},
                 {"OPWILL/j-otdr-6-17.sor", true, true}};
    const auto check = [&](const auto& c, int) {
        // The file alone in the list, its scale laid out anew, as the menu's "remove the others" leaves it.
        doc->OnCmdMsg(CLumetraDoc::ID_REMOVE_OTHERS);
        view->m_bFirstUpdateDone = 0;
        doc->UpdateAllViews(0);
        view->repaint();
        Pump();
        const QString range = page.GetDlgItemText(kRangeText), backscatter = page.GetDlgItemText(kBackscatterText);
        EXPECT_EQ(range == QStringLiteral("Lmax=н/д"), !c.storesRange) << c.file << ": " << range.toStdString();
        EXPECT_EQ(backscatter == QStringLiteral("BC=н/д"), !c.storesBackscatter) << c.file << ": " << backscatter.toStdString();
        EXPECT_FALSE(range.contains(QStringLiteral("0.000"))) << c.file;
        EXPECT_FALSE(backscatter.contains(QStringLiteral("-0.00"))) << c.file;
        // The numbers as the view laid them out: the distance row, then the level column.
        // The level column stands at the graph's left edge, 5 pixels in; the distance row right of it.
        std::vector<double> distances, levels;
        for (const CScaleNumber& n : view->m_axes.Numbers()) (n.box.Left == 5 ? levels : distances).push_back(std::stod(n.text));
        ASSERT_GE(distances.size(), 3u) << c.file;
        ASSERT_GE(levels.size(), 3u) << c.file;
        EXPECT_GT(RoundSpacing(distances), 0) << c.file << ": distances " << ::testing::PrintToString(distances);
        EXPECT_GT(RoundSpacing(levels), 0) << c.file << ": levels " << ::testing::PrintToString(levels);
        frame->grab().save(QString::fromStdString(Picture(std::string("panel_grid_") + fs::path(c.file).stem().string())));
    };
    int opened = 0;
    ASSERT_NO_FATAL_FAILURE(opened = OpenEachCorpusFile(cases, check));
    if (opened == 0) GTEST_SKIP() << "the corpus of instrument files is absent";
}

} // namespace apptest
