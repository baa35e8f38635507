// Lumetra as a user meets it, third round, around what is kept: a run that fails leaves a trace that names
// no file, so SAVE asks for a name and no saved file is written over; the figures a file does not store
// read as absent; the device line after a start on a silent board.
#include "handheld/app/tests/layoutcheck.h"
#include "handheld/app/tests/user_round_saves.h"
#include "handheld/app/tests/user_round_steps.h"
#include "handheld/app/tests/simulated_board.h"
#include "handheld/app/tests/user_third_round_fixture.h"

#include "common/trace/sordata.h"
#include "handheld/bars/bars.h"
#include "handheld/filedlg/savedlg.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/meas/meassession.h"
#include "handheld/settings/keyhelp.h"
#include "handheld/view/view.h"
#include "platform/core/clock.h"
#include "platform/device/device.h"
#include "sim/board/driver.h"
#include "sim/board/profiles.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <map>
#include <optional>

namespace apptest {
namespace {

constexpr int kLossLabel = 1246;
constexpr int kOrlLabel = 1247;

QString Picture(const std::string& name) {
    return QString::fromStdString(std::string(HANDHELD_APP_OUTPUT_DIR) + "/third_round_" + name + "_" +
                                  std::to_string(hh::ScreenWidth()) + "x480.png");
}

} // namespace

// The board falls silent after the run's first read-out; the box is OK'd, the board answers again and
// MEASURE measures both wavelengths, autosaved. The failed run's partial trace names no file: SAVE on it
// asks for a name, with the good traces in the list and without them, and no saved file changes.
TEST_P(UserThirdRound, AFailedRunsTraceNeverGoesOverASavedFile) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    int boxes = 0, nameAsked = 0;
    std::vector<QString> saved;
    scripted.otherDialogs = [&](QDialog& d) {
        if (dynamic_cast<CMessageDlg*>(&d)) {
            ++boxes;
            return int(IDOK);
        }
        if (auto* n = dynamic_cast<CNoticeDlg*>(&d)) {
            saved.push_back(n->m_strText);
            return int(IDOK);
        }
        if (dynamic_cast<CSaveFileDlg*>(&d)) {
            ++nameAsked;
            return int(IDCANCEL);
        }
        ++scripted.unexpected;
        return int(IDCANCEL);
    };
    // The board stops answering once the run has shown its first trace.
    int progress = 0;
    auto connection = QObject::connect(doc, &CLumetraDoc::Updated, [&](int hint) {
        if (hint != 0 || !g_pMeasSession || !g_pMeasSession->IsRunning() || ++progress != 2) return;
        sim::board::AcquisitionFaults faults;
        faults.missingCycleEnd = 1000000;
        board->instrument.acquisition->SetFaults(faults);
    });
    MeasureToEnd(frame);
    QObject::disconnect(connection);
    ASSERT_EQ(boxes, 1);
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 1);
    const QRegularExpression defaultName(QStringLiteral("^Изм\\d\\d_1310$"));
    QTreeWidget* tree = frame->m_wndControlPanel.m_tree;
    EXPECT_TRUE(defaultName.match(tree->topLevelItem(0)->text(0)).hasMatch()) << tree->topLevelItem(0)->text(0).toStdString();
    frame->repaint();
    EXPECT_TRUE(frame->grab().save(Picture("failed_run")));

    board->instrument.acquisition->SetFaults({});
    saved.clear();
    MeasureToEnd(frame);
    EXPECT_EQ(boxes, 1);
    ASSERT_EQ(saved.size(), 2u);
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 3);
    const auto before = Sums(board->data);
    ASSERT_EQ(before.size(), 2u);
    // The tree: the good run's two files, then the partial trace under its default name.
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("meas_02"));
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("meas_01"));
    EXPECT_TRUE(defaultName.match(tree->topLevelItem(2)->text(0)).hasMatch()) << tree->topLevelItem(2)->text(0).toStdString();

    TapTrace(frame, 2);
    SystemKey(frame, Qt::Key_F2);
    EXPECT_EQ(nameAsked, 1) << "SAVE on the failed run's trace did not ask for a name";
    EXPECT_EQ(Sums(board->data), before);
    // The good traces' SAVE writes each its own file back, the partial trace none.
    TapTrace(frame, 1);
    SystemKey(frame, Qt::Key_F2);
    EXPECT_EQ(nameAsked, 1);
    EXPECT_EQ(Sums(board->data).size(), 2u);
    std::unique_ptr<TSorData> kept(new TSorData);
    ASSERT_EQ(kept->LoadFromFile(plat::Utf8ToUtf16((board->data / "meas_01.sor").string()).c_str()), 0);
    EXPECT_EQ(kept->fxdParams->NAV, doc->m_pTraceList->GetItem(1)->m_pSorData->fxdParams->NAV);
    EXPECT_NE(kept->fxdParams->NAV, doc->m_pTraceList->GetItem(2)->m_pSorData->fxdParams->NAV);

    // The good traces removed: the partial one still has no file to go to.
    const auto after = Sums(board->data);
    TapTrace(frame, 0);
    doc->OnCmdMsg(CLumetraDoc::ID_REMOVE_ACTIVE);
    Pump();
    TapTrace(frame, 0);
    doc->OnCmdMsg(CLumetraDoc::ID_REMOVE_ACTIVE);
    Pump();
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 1);
    SystemKey(frame, Qt::Key_F2);
    EXPECT_EQ(nameAsked, 2);
    EXPECT_EQ(Sums(board->data), after);
    EXPECT_EQ(scripted.unexpected, 0);
}

// Two traces of the list naming one file (the file opened twice): SAVE on either asks for a name and
// leaves the file as it was.
TEST_P(UserThirdRound, SaveNeverWritesAFileAnotherTraceNames) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    doc = g_pDoc;
    const fs::path folder = device / "Hard Disk" / "Data";
    fs::create_directories(folder);
    const auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(5));
    ASSERT_EQ(sim::fibre::SaveSorFile(*sor, (folder / "line.sor").c_str()), 0);
    for (int i = 0; i < 2; ++i) {
        doc->m_bAddMode = i > 0;
        ASSERT_TRUE(doc->OnOpenDocument(u"\\Hard Disk\\Data\\line.sor"));
        doc->UpdateAllViews(0);
        Pump();
    }
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 2);
    doc->m_pTraceList->GetItem(1)->m_pSorData->fxdParams->GI += 100;
    const QByteArray sum = Md5(folder / "line.sor");
    int nameAsked = 0;
    scripted.otherDialogs = [&](QDialog& d) {
        if (dynamic_cast<CSaveFileDlg*>(&d)) {
            ++nameAsked;
            return int(IDCANCEL);
        }
        ++scripted.unexpected;
        return int(IDCANCEL);
    };
    for (int row : {1, 0}) {
        TapTrace(frame, row);
        SystemKey(frame, Qt::Key_F2);
    }
    EXPECT_EQ(nameAsked, 2);
    EXPECT_EQ(Md5(folder / "line.sor"), sum);
    EXPECT_EQ(scripted.unexpected, 0);
}

// The end-to-end loss and the ORL a file stores are shown; one it does not store (it holds 0 in its
// place) reads as absent, as the panels say it, whole on the events page.
TEST_P(UserThirdRound, FiguresAFileDoesNotStoreReadAsAbsent) {
    hh::SetTextMeasurerOverride(nullptr);
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    doc = g_pDoc;
    CEventMarksPage& marks = frame->m_wndTabBar.m_wndMarksPage;
    CMainTabBar& bar = frame->m_wndTabBar;
    auto showMarks = [&] {
        for (int i = 0; i < bar.m_tabCtrl->count() && !marks.isVisible(); ++i) {
            QTest::mouseClick(bar.m_tabCtrl, Qt::LeftButton, {}, bar.m_tabCtrl->tabRect(i).center());
            Pump();
        }
        return marks.isVisible();
    };
    const QRect screen(hh::ScreenOrigin(), QSize(hh::ScreenWidth(), hh::ScreenHeight()));
    struct Case {
        const char* what;
        int32_t loss, orl; // 0.001 dB; 0: not stored
        QString lossText, orlText;
    };
    const Case cases[] = {
        {"neither stored", 0, 0, QStringLiteral("Затухание в линии: нет данных"), QStringLiteral("ORL: нет данных")},
        {"both stored", 4400, 35250, QStringLiteral("Затухание в линии: 4.400 dB"), QStringLiteral("ORL: 35.250 dB")},
        {"the loss alone", 4400, 0, QStringLiteral("Затухание в линии: 4.400 dB"), QStringLiteral("ORL: нет данных")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::fibre::SorOptions options;
        options.keyEvents = true;
        auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(3), options);
        sor->keyEvents->EEL = c.loss;
        sor->keyEvents->ORL = static_cast<uint16_t>(c.orl);
        doc->m_bAddMode = 0;
        OpenTrace(*sor, std::string("figures_") + std::to_string(&c - cases) + ".sor");
        ASSERT_TRUE(showMarks());
        EXPECT_EQ(marks.GetDlgItemText(kLossLabel), c.lossText);
        EXPECT_EQ(marks.GetDlgItemText(kOrlLabel), c.orlText);
        const auto faults = layoutcheck::Faults(&marks, screen);
        EXPECT_TRUE(faults.empty()) << layoutcheck::Lines(faults);
    }
    // A real file without either figure.
    const fs::path file = CorpusFile("Viavi-JDSU/otdr-parser-F1_TT07_FO_004_1310_OE-2.sor");
    if (!fs::exists(file)) GTEST_SKIP() << file << " is not there (no corpus)";
    doc->m_bAddMode = 0;
    ASSERT_TRUE(doc->OnOpenDocument(plat::Utf8ToUtf16(file.string())));
    doc->UpdateAllViews(0);
    Pump();
    ASSERT_TRUE(showMarks());
    EXPECT_EQ(marks.GetDlgItemText(kLossLabel), cases[0].lossText);
    EXPECT_EQ(marks.GetDlgItemText(kOrlLabel), cases[0].orlText);
    frame->repaint();
    EXPECT_TRUE(frame->grab().save(Picture("figures_not_stored")));
}


// A start on a board that does not answer: the device line names the instrument's type alone, no number
// that is not the instrument's; once the board answers (MEASURE starts it again), the line names it with its
// own number, the one the notice gives. The line never carries two numbers.
TEST_P(UserThirdRound, TheDeviceLineCarriesTheInstrumentsNumberOnly) {
    Registry("Device Type", "QB-620");
    Registry("Serial Number", "HH-0620");
    engine.result109 = 812;
    engine.result101 = 812;
    engine.identity = "";
    scripted.messageAnswers.push_back(IDOK);
    ASSERT_TRUE(LaunchProgram({"Lumetra"}));
    frame = app->MainFrame();
    CLumetraView* view = frame->m_pView;
    view->repaint();
    ASSERT_NE(view->m_pKeyHelpDlg, nullptr);
    auto line = [&] { return view->m_pKeyHelpDlg->GetDlgItemText(CKeyHelpDlg::kText); };
    EXPECT_EQ(line(), QStringLiteral("QB-620"));
    frame->repaint();
    EXPECT_TRUE(frame->grab().save(Picture("device_line_silent")));

    engine.result109 = 0;
    engine.identity = "QB-620+000+SM/1310/1550+SIM-0001";
    QString during;
    scripted.otherDialogs = [&](QDialog& d) {
        if (dynamic_cast<CNoticeDlg*>(&d)) {
            during = line();
            return int(IDOK);
        }
        ++scripted.unexpected;
        return int(IDCANCEL);
    };
    SystemKey(frame, Qt::Key_F12);
    ASSERT_TRUE(frame->m_bEngineReady);
    EXPECT_EQ(during, QStringLiteral("QB-620 SM/1310/1550 # SIM-0001"));
    view->repaint();
    EXPECT_EQ(line(), during);
    EXPECT_FALSE(line().contains(QStringLiteral("HH-0620")));
    EXPECT_EQ(scripted.unexpected, 0);
}

} // namespace apptest
