// Lumetra as a user meets it, second round, around a measurement: the progress strip and the info panel
// while a run goes on the simulated board, the name a stopped run leaves in the tree, the box an engine
// error brings (its caption, its whole text, its advice and its log line), the start-up's words on a
// silent board, the device line while "Инициализация" stands, trace information, the captions of the
// program's questions, the empty graph under a question, one spelling of the data folder and the file
// dialogs without a card. Pictures of a run, of the error box and of trace information stay in the build
// folder.
#include "handheld/app/tests/layoutcheck.h"
#include "handheld/app/tests/simulated_board.h"
#include "handheld/app/tests/user_second_round_fixture.h"

#include "common/trace/sordata.h"
#include "handheld/bars/bars.h"
#include "handheld/dialogs/measparamsdlg.h"
#include "handheld/dialogs/traceinfodlg.h"
#include "handheld/filedlg/opendlg.h"
#include "handheld/filedlg/savedlg.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/meas/meassession.h"
#include "handheld/settings/keyhelp.h"
#include "handheld/view/view.h"
#include "platform/core/clock.h"
#include "platform/device/device.h"
#include "sim/board/driver.h"
#include "sim/board/profiles.h"
#include "sim/fibre/scenarios.h"

#include <QComboBox>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

#include <optional>

namespace apptest {
namespace {

// The analysis page's figures of the trace shown: wavelength, Lmax, Tp, dL, averages, L1, L2.
constexpr int kInfoIds[] = {1012, 1014, 1015, 1020, 1016, 1018, 1019};
constexpr int kProgressText = 1192;

QRect Screen() { return QRect(hh::ScreenOrigin(), QSize(hh::ScreenWidth(), hh::ScreenHeight())); }

// What the screen shows: the frame with the windows over it drawn where they stand.
QImage ScreenImage(QWidget* frame, std::initializer_list<QWidget*> over = {}) {
    QImage shot = frame->grab().toImage();
    QPainter p(&shot);
    for (QWidget* w : over)
        if (w) p.drawPixmap(w->geometry().topLeft() - frame->geometry().topLeft(), w->grab());
    return shot;
}

void SaveShot(const QImage& shot, const std::string& name) {
    const std::string path = std::string(HANDHELD_APP_OUTPUT_DIR) + "/second_round_" + name + "_" +
                             std::to_string(hh::ScreenWidth()) + "x480.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(path))) << path;
}

// A box as the user meets it: a caption, wholly on the screen, nothing in it cut or over another.
void ExpectWholeBox(const QDialog& d, const std::string& what) {
    EXPECT_FALSE(d.windowTitle().trimmed().isEmpty()) << what << ": no caption";
    const auto faults = layoutcheck::Faults(&d, Screen());
    EXPECT_TRUE(faults.empty()) << what << ":\n" << layoutcheck::Lines(faults);
}

// Every line of a label whole, the last one's descent (an underscore) included.
void ExpectLinesWhole(const QDialog& d, int id, const std::string& what) {
    auto* label = qobject_cast<const QLabel*>(static_cast<const CDialogBase&>(d).GetDlgItem(id));
    ASSERT_NE(label, nullptr) << what;
    const QSize need = layoutcheck::TextSize(label->font(), label->text(), label->contentsRect().width());
    EXPECT_LE(need.height(), label->contentsRect().height()) << what << ": \"" << label->text().toStdString() << "\"";
}

struct Sample {
    QString progress;
    std::vector<QString> info;
};

} // namespace

// While the run goes on: the strip reads the averages done of the averages asked for, and the panel the
// running trace's own figures (or none yet), never the trace shown before the run.
TEST_P(UserSecondRound, ARunShowsItsOwnProgressAndFigures) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    ASSERT_TRUE(frame->m_bEngineReady);
    // A trace of another length shown before the run.
    const auto before = sim::fibre::MakeSorData(sim::fibre::PatchCordScenario().Generate(5));
    OpenTrace(*before, "patch.sor");
    CAnalysisPage& page = frame->m_wndTabBar.m_wndAnalysisPage;
    const QString lmaxBefore = page.GetDlgItemText(1014);
    ASSERT_TRUE(lmaxBefore.startsWith(QStringLiteral("Lmax=")));

    std::vector<Sample> samples;
    bool pictured = false;
    QObject::connect(doc, &CLumetraDoc::Updated, [&](int hint) {
        if (hint != 0 || !g_pMeasSession || !g_pMeasSession->IsRunning()) return;
        Sample s{frame->m_wndTabBar.m_wndProgress.GetDlgItemText(kProgressText), {}};
        for (int id : kInfoIds) s.info.push_back(page.GetDlgItemText(id));
        samples.push_back(s);
        if (!pictured && samples.size() >= 3) {
            pictured = true;
            frame->repaint();
            SaveShot(ScreenImage(frame), "run_in_progress");
        }
    });
    // The saved notices: the file's name whole, its underscore too.
    std::vector<QString> saved;
    scripted.otherDialogs = [&](QDialog& d) {
        if (auto* n = dynamic_cast<CNoticeDlg*>(&d)) {
            saved.push_back(n->m_strText);
            d.show();
            QCoreApplication::processEvents();
            ExpectWholeBox(d, "the saved notice");
            ExpectLinesWhole(d, 1192, "the saved notice");
            return int(IDOK);
        }
        ++scripted.unexpected;
        return int(IDCANCEL);
    };
    QApplication::setActiveWindow(frame);
    frame->m_pView->setFocus();
    MeasureToEnd(frame);

    ASSERT_GE(doc->m_pTraceList->GetCount(), 3);
    const int requested = doc->m_pTraceList->GetItem(0)->m_pSorData->workRecord.PlannedSteps;
    EXPECT_GT(requested, 0) << "the engine plans its steps";
    const QRegularExpression fraction(QStringLiteral("^(\\d+)/(\\d+)$"));
    int withFigures = 0;
    ASSERT_FALSE(samples.empty());
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.progress.toStdString());
        // Each slot's first step has no trace yet: no fraction, and the panel names nothing of before.
        EXPECT_NE(s.info[1], lmaxBefore);
        if (s.progress.isEmpty()) continue;
        const auto m = fraction.match(s.progress);
        ASSERT_TRUE(m.hasMatch());
        EXPECT_EQ(m.captured(2).toInt(), requested);
        EXPECT_LE(m.captured(1).toInt(), requested);
        // The panel counts the same averages as the strip, from the same trace.
        if (s.info[4].isEmpty()) continue;
        ++withFigures;
        EXPECT_EQ(s.info[4], QStringLiteral("Nav=") + m.captured(1));
    }
    EXPECT_GT(withFigures, 0) << "the panel showed no figures of the run";
    // Two autosaved traces, each notice naming its file whole.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_TRUE(saved[0].endsWith(QStringLiteral("\\Hard Disk\\Data\\meas_01.sor"))) << saved[0].toStdString();
}

// A stopped run leaves its trace under the default name, read whole in the tree.
TEST_P(UserSecondRound, AStoppedRunsTraceReadsWholeInTheTree) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    AnswerNotices();
    // MEASURE again once the run has delivered its first traces stops it.
    int progress = 0;
    QObject::connect(doc, &CLumetraDoc::Updated, [&](int hint) {
        if (hint == 0 && g_pMeasSession && g_pMeasSession->IsRunning() && ++progress == 2)
            QTest::keyClick(frame, Qt::Key_F12);
    });
    MeasureToEnd(frame);
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 1);
    QTreeWidget* tree = frame->m_wndControlPanel.m_tree;
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    const QString name = tree->topLevelItem(0)->text(0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Изм\\d\\d_1310$")).match(name).hasMatch()) << name.toStdString();
    // In the tree's focus and out of it (the selected name bold).
    for (bool focused : {false, true}) {
        if (focused) tree->setFocus();
        else frame->m_pView->setFocus();
        Pump();
        const auto faults = layoutcheck::Faults(frame, Screen(), {frame->m_pView});
        EXPECT_TRUE(faults.empty()) << (focused ? "focused" : "unfocused") << ":\n" << layoutcheck::Lines(faults);
    }
}

// The board falls silent during a run: a box with a caption and all of its text says what happened and
// what helps, the log keeps it with the engine's code, and MEASURE then measures again.
TEST_P(UserSecondRound, TheMeasurementErrorBoxIsWholeAndItsAdviceHolds) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    sim::board::AcquisitionFaults faults;
    faults.missingCycleEnd = 1000000;
    board->instrument.acquisition->SetFaults(faults);
    int boxes = 0;
    scripted.otherDialogs = [&](QDialog& d) {
        if (auto* m = dynamic_cast<CMessageDlg*>(&d)) {
            ++boxes;
            d.show();
            QCoreApplication::processEvents();
            EXPECT_EQ(d.windowTitle(), QStringLiteral("Ошибка измерения"));
            EXPECT_EQ(m->m_strText, hh::Str(35145));
            EXPECT_TRUE(m->m_strText.contains(QStringLiteral("MEASURE")));
            EXPECT_FALSE(m->m_strText.contains(QStringLiteral("выйдите")));
            ExpectWholeBox(d, "the error box");
            ExpectLinesWhole(d, 1192, "the error box");
            frame->repaint();
            SaveShot(ScreenImage(frame, {&d}), "error_box");
            return int(IDOK);
        }
        if (dynamic_cast<CNoticeDlg*>(&d)) return int(IDOK);
        ++scripted.unexpected;
        return int(IDCANCEL);
    };
    MeasureToEnd(frame);
    EXPECT_EQ(boxes, 1);
    ASSERT_FALSE(frame->m_pView->m_messages.empty());
    const auto& last = frame->m_pView->m_messages.back();
    ASSERT_EQ(last.message, WM_MEAS_ERROR);
    const std::string log = Slurp(board->root / "device" / "lumetra.log");
    EXPECT_NE(log.find("measurement error"), std::string::npos);
    EXPECT_NE(log.find(std::to_string(last.lParam)), std::string::npos);
    // The board answers again: MEASURE measures.
    board->instrument.acquisition->SetFaults({});
    frame->m_pView->m_messages.clear();
    MeasureToEnd(frame);
    EXPECT_EQ(boxes, 1);
    ASSERT_FALSE(frame->m_pView->m_messages.empty());
    EXPECT_EQ(frame->m_pView->m_messages.back().message, WM_MEAS_FINISHED);
}

// Trace information of a measured trace names its actual wavelength, in Russian throughout, whole.
TEST_P(UserSecondRound, TraceInformationShowsTheActualWavelength) {
    hh::SetTextMeasurerOverride(nullptr);
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    doc = g_pDoc;
    auto trace = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(5));
    const int nominal = trace->genParams->NW;
    trace->fxdParams->AW = static_cast<int16_t>(nominal * 10 + 3);
    OpenTrace(*trace, "meas_07.sor");
    const QString actual = QString::asprintf("%.1f", nominal + 0.3);
    bool shown = false;
    OnNextDialog([&](QDialog& d) {
        shown = true;
        auto& info = dynamic_cast<CTraceInfoDlg&>(d);
        QCoreApplication::processEvents();
        for (int page = 0; page < 4; ++page) {
            info.SelectTab(page);
            QCoreApplication::processEvents();
            ExpectWholeBox(d, "trace information, page " + std::to_string(page));
            if (page == 2) {
                EXPECT_EQ(hh::WindowText(info.Field(1174)), actual);
                frame->repaint();
                SaveShot(ScreenImage(frame, {&d}), "trace_information");
            }
        }
        info.SelectTab(0);
        auto* types = qobject_cast<QComboBox*>(info.Field(CTraceInfoDlg::kTraceType));
        EXPECT_NE(types, nullptr);
        for (int i = 0; types && i < types->count(); ++i)
            EXPECT_FALSE(types->itemText(i).contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << types->itemText(i).toStdString();
        EXPECT_EQ(hh::WindowText(info.Field(1130)), QStringLiteral("Комментарии:"));
        return IDCANCEL;
    });
    frame->OnCmdMsg(CLumetraDoc::ID_TRACE_INFO);
    Pump();
    EXPECT_TRUE(shown);
}

// The start-up: while "Инициализация" stands the device line already reads as the notice names the
// instrument; a board that does not answer is named so, not as missing.
TEST_P(UserSecondRound, TheStartUpNamesTheInstrumentAndASilentBoardAsSuch) {
    engine.identity = "QB-620+000+SM/1310/1550+SIM-0001";
    engine.result109 = 0;
    QString during;
    OnNextDialog([&](QDialog& d) {
        ExpectWholeBox(d, "the start-up notice");
        auto* main = dynamic_cast<CMainFrame*>(hh::MainWindow());
        if (CLumetraView* v = main ? main->m_pView : nullptr) {
            v->repaint();
            if (v->m_pKeyHelpDlg) during = v->m_pKeyHelpDlg->GetDlgItemText(CKeyHelpDlg::kText);
        }
        return IDOK;
    });
    ASSERT_TRUE(LaunchProgram({"Lumetra"}));
    EXPECT_EQ(during, QStringLiteral("QB-620 SM/1310/1550 # SIM-0001"));
    app->MainFrame()->m_pView->repaint();
    EXPECT_EQ(app->MainFrame()->m_pView->m_pKeyHelpDlg->GetDlgItemText(CKeyHelpDlg::kText), during);
    app.reset();

    // The link opens, the board gives no identity.
    engine.result109 = 812;
    engine.result101 = 812;
    scripted.messageAnswers.push_back(IDOK);
    ASSERT_TRUE(LaunchProgram({"Lumetra"}));
    const auto boxes = scripted.Messages();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(plat::Cp1251ToUtf8(boxes.back().caption), "Прибор не отвечает");
    const QString text = QString::fromStdString(plat::Cp1251ToUtf8(boxes.back().text));
    EXPECT_TRUE(text.contains(QStringLiteral("не отвечает"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("запустите симулятор"))) << text.toStdString();
}

// The questions: the group question over a graph without numbers, the exit question; each with its
// caption, whole, on the screen.
TEST_P(UserSecondRound, EveryQuestionHasItsCaptionOnTheScreen) {
    hh::SetTextMeasurerOverride(nullptr);
    // A two-wavelength group saved together.
    auto a = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(5));
    auto b = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(6));
    b->genParams->NW = 1550;
    fs::create_directories(device / "Hard Disk" / "Data");
    const fs::path first = device / "Hard Disk" / "Data" / "meas_01.sor", second = device / "Hard Disk" / "Data" / "meas_02.sor";
    a->ozmParams->SetWavelengthNameCount(1);
    a->ozmParams->WLNamesW[0] = TwString(u"\\Hard Disk\\Data\\meas_02.sor");
    ASSERT_EQ(sim::fibre::SaveSorFile(*a, first.c_str()), 0);
    ASSERT_EQ(sim::fibre::SaveSorFile(*b, second.c_str()), 0);
    bool asked = false;
    OnNextDialog([&](QDialog& d) {
        asked = true;
        QCoreApplication::processEvents();
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Группа рефлектограмм"));
        ExpectWholeBox(d, "the group question");
        // The graph behind it: no scale numbers before a trace is laid out.
        auto* main = dynamic_cast<CMainFrame*>(hh::MainWindow());
        if (CLumetraView* view = main ? main->m_pView : nullptr) {
            view->repaint();
            EXPECT_TRUE(view->m_axes.Numbers().empty());
        }
        return IDCANCEL;
    });
    ASSERT_TRUE(StartProgram(QString::fromStdString(first.string())));
    EXPECT_TRUE(asked);
    frame = app->MainFrame();
    frame->m_pView->repaint();
    EXPECT_FALSE(frame->m_pView->m_axes.Numbers().empty()) << "the trace's scale has its numbers";

    bool exitAsked = false;
    OnNextDialog([&](QDialog& d) {
        exitAsked = true;
        QCoreApplication::processEvents();
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Выход из программы"));
        ExpectWholeBox(d, "the exit question");
        return IDCANCEL;
    });
    frame->OnCmdMsg(CMainFrame::ID_APP_EXIT);
    EXPECT_TRUE(exitAsked);
    EXPECT_TRUE(frame->isVisible());
}

// One spelling of the data folder: the measurement parameters read "\Hard Disk\Data" as the file
// dialogs do; the open and save-as dialogs without a card list no removable disk.
TEST_P(UserSecondRound, OneDataFolderAndNoCardWithoutACard) {
    hh::SetTextMeasurerOverride(nullptr);
    engine.result109 = 0;
    OnNextDialog([](QDialog&) { return IDOK; });
    ASSERT_TRUE(LaunchProgram({"Lumetra"}));
    frame = app->MainFrame();
    doc = g_pDoc;
    ASSERT_NE(g_pMeasSession, nullptr);
    fs::create_directories(device / "Hard Disk" / "Data");
    g_pMeasSession->m_astrAutosavePath[0] = u"\\Hard Disk\\Data\\";
    bool paramsShown = false;
    OnNextDialog([&](QDialog& d) {
        paramsShown = true;
        QCoreApplication::processEvents();
        QStringList paths;
        for (const QLabel* l : d.findChildren<QLabel*>())
            if (l->text().contains(QStringLiteral("Disk"))) paths << l->text();
        EXPECT_FALSE(paths.isEmpty());
        for (const QString& p : paths) {
            EXPECT_FALSE(p.contains(QStringLiteral("Hard_Disk"))) << p.toStdString();
            EXPECT_TRUE(p.contains(QStringLiteral("\\Hard") + QChar(0x00A0) + QStringLiteral("Disk"))) << p.toStdString();
        }
        return IDCANCEL;
    });
    QApplication::setActiveWindow(frame);
    frame->m_pView->setFocus();
    QTest::keyClick(frame, Qt::Key_F11);
    EXPECT_TRUE(paramsShown);

    doc->m_pTraceList->Add(new CTraceItem(TwString(u"\\Hard Disk\\Data\\a.sor")), false);
    doc->m_pTraceList->GetItem(0)->m_pSorData->Assign(sim::fibre::MakeSorData(sim::fibre::PatchCordScenario().Generate(5)).get());
    for (int command : {CLumetraDoc::ID_FILE_OPEN_TRACE, CLumetraDoc::ID_FILE_SAVE_AS}) {
        bool shown = false;
        OnNextDialog([&](QDialog& d) {
            shown = true;
            QCoreApplication::processEvents();
            auto* tree = d.findChild<QTreeWidget*>();
            EXPECT_NE(tree, nullptr);
            if (!tree) return IDCANCEL;
            EXPECT_EQ(tree->topLevelItemCount(), 1) << command;
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                EXPECT_FALSE(tree->topLevelItem(i)->text(0).contains(QStringLiteral("Removable"))) << command;
            return IDCANCEL;
        });
        frame->OnCmdMsg(command);
        Pump();
        EXPECT_TRUE(shown) << command;
    }
}

} // namespace apptest
