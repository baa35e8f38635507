// The measurement run in the program's view: the run's messages on the bars, the progress strip, the
// run-time text, errors, the board controller's running signal (in process and through an atmsim child),
// the battery picture and the measurement buffer; a whole run on the scripted engine through the
// session's thread.
#include "handheld/app/tests/app_fixture.h"
#include "handheld/bars/bars.h"
#include "handheld/controls/actionmenu.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/controls/repeat.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/meas/meassession.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"
#include "platform/ce/power.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "sim/atm/atm_sim.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QProgressBar>
#include <QTest>
#include <QTreeWidget>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

// Plays the part of the measurement session towards the view and checks what the operator would
// then see. One fixture puts a simulated board controller in the process and records the text of
// each notice as it is answered; the groups of tests below derive from it. Most tests start the
// program and send the run's messages by hand, with a session's address in wParam, while two let
// the document start a real run on its worker thread. The simulator has to be in place before a
// view is made and to stay until the view is gone, since a view talks to the controller from its
// constructor to its destructor.
extern char** environ;

namespace {

using apptest::ProgramTest;
namespace fs = std::filesystem;

// The first of the three bytes in a board controller request. DA goes out when a run starts or
// resumes; DB goes out at the first update, at a pause, a finish or an error, and when the view is
// destroyed.
constexpr uint8_t DA = 0xDA, DB = 0xDB;

class MeasViewTest : public ProgramTest {
protected:
    // Shared with the scope below, so the log of requests can still be read after the program has
    // been closed.
    std::shared_ptr<sim::atm::AtmSim> atm = std::make_shared<sim::atm::AtmSim>();
    // While this lives, the simulator answers for the controller inside the process. A test that
    // wants the controller reached by socket resets it first.
    std::unique_ptr<sim::atm::AtmSimScope> atmScope;
    // Owns the traces that the scripted engine holds as plain pointers, so they have to stay here
    // for as long as a run may use them.
    std::array<std::unique_ptr<TSorData>, 2> engineTraces;
    // Notices and message boxes as they came, answered at once.
    std::vector<QString> shown;
    // Called while the notice is still being answered, after its text has been stored. A test can
    // use it to see the state of the controls at that very moment, which would be lost once the
    // message returns.
    std::function<void(const QString&)> onShown;

    void SetUp() override {
        ProgramTest::SetUp();
        // The program gets a real session here, so a run started through the document goes through
        // the session's own thread.
        g_makeMeasSession = [] { return new CMeasSession; };
        // Comes before any view exists, because the view opens the controller in its constructor.
        atmScope = std::make_unique<sim::atm::AtmSimScope>(atm);
        AnswerNotices();
        // Wraps the handler that is already installed: the old one, captured as notice, answers
        // the dialog first and leaves its text in notices. The new handler then moves that text to
        // shown.
        scripted.otherDialogs = [this, notice = scripted.otherDialogs](QDialog& d) {
            const int result = notice(d);
            // A dialog that left no text is not recorded. Clearing notices afterwards keeps one
            // text from being counted again at the next dialog.
            if (!notices.empty()) {
                shown.push_back(notices.back());
                notices.clear();
                if (onShown) onShown(shown.back());
            }
            return result;
        };
    }
    void TearDown() override {
        // The program goes first, because its view sends a last DB from its destructor and the
        // simulator must still be there to take it.
        app.reset();
        atmScope.reset();
        // The folder is a setting of the whole process, so it would otherwise carry over into the
        // next test.
        plat::ce::SetPowerSupplyFolder("");
        ProgramTest::TearDown();
    }
    // The program started with the scripted instrument.
    CMainFrame& Start() {
        engine.result109 = 0;
        EXPECT_TRUE(LaunchProgram({"Lumetra"}));
        return *app->MainFrame();
    }
    // This and the accessors below go through the running frame, so they may be used only after
    // Start and before app is reset.
    CLumetraView& View() { return *app->MainFrame()->m_pView; }
    CControlPanel& Panel() { return app->MainFrame()->m_wndControlPanel; }
    CMainTabBar& Tabs() { return app->MainFrame()->m_wndTabBar; }
    QProgressBar* Bar() { return dynamic_cast<QProgressBar*>(Tabs().m_wndProgress.GetDlgItem(1197)); }
    // Hands the message to the view and returns the view's own answer, so the effects can be
    // checked on the next line.
    intptr_t Send(int message, intptr_t wParam = 0, intptr_t lParam = 0) {
        return SendMessage(&View(), message, wParam, lParam);
    }
    // The wavelength is written over the generated one and does not change the curve: the points
    // depend on the scenario and the seed, so different seeds are what make two traces differ.
    std::unique_ptr<TSorData> Trace(int nm, uint64_t seed) {
        auto t = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(seed));
        t->genParams->NW = static_cast<uint16_t>(nm);
        return t;
    }
    // To be called before the run starts. Slot 0 gets 1310 nm and slot 1 gets 1550 nm, which the
    // order of the buffer is later checked against.
    void EngineTraces() {
        engineTraces[0] = Trace(1310, 11);
        engineTraces[1] = Trace(1550, 12);
        engine.traces[0] = engineTraces[0].get();
        engine.traces[1] = engineTraces[1].get();
    }
    // The view reads the last trace and the live flag through this address, so the session must
    // outlive the message.
    static intptr_t Of(CMeasSession& s) { return reinterpret_cast<intptr_t>(&s); }
    // A generated trace with key events opened as the open command opens it, titled NAME.
    void OpenTrace(const std::string& name, uint64_t seed) {
        sim::fibre::SorOptions options;
        // The template and event table tests work on the key events, so the saved file has to
        // contain them.
        options.keyEvents = true;
        const auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(seed), options);
        const std::string path = (dir / (name + ".sor")).string();
        ASSERT_EQ(sim::fibre::SaveSorFile(*sor, path.c_str()), 0);
        // With a trace already in the list the new one is added beside it; an empty list is opened
        // into directly. Two calls in a row therefore leave two traces.
        g_pDoc->m_bAddMode = g_pDoc->m_pTraceList->GetCount() > 0;
        ASSERT_TRUE(g_pDoc->OnOpenDocument(plat::Utf8ToUtf16(path)));
        g_pDoc->UpdateAllViews(0);
        Pump();
    }
};

// ---- progress ----

class MeasProgress : public MeasViewTest {};

TEST_F(MeasProgress, AStartShiftsTheGroupOnlyWhenTheStartButtonShowed) {
    Start();
    CControlPanel& panel = Panel();
    QWidget* start = panel.GetDlgItem(1044);
    QWidget* abort = panel.GetDlgItem(1046);
    // The controls that move up when the start button disappears. Their positions are compared
    // with those read before the run, so the test depends on the shift of 35 pixels and not on the
    // layout itself.
    const int ids[] = {1045, 1290, 1048, 1049};
    std::vector<int> y0;
    for (int id : ids) y0.push_back(panel.GetDlgItem(id)->y());
    auto ys = [&] {
        std::vector<int> y;
        for (int id : ids) y.push_back(panel.GetDlgItem(id)->y());
        return y;
    };
    auto shifted = [&](int dy) {
        std::vector<int> y = y0;
        for (int& v : y) v += dy;
        return y;
    };

    // The start button is hidden and the group moves up by 35. The analysis and marks buttons are
    // disabled and the remove button is hidden for as long as the run lasts.
    EXPECT_EQ(Send(WM_MEAS_STARTED, 0), 1);
    EXPECT_EQ(panel.GetDlgItemText(1044), "Meas Pause");
    EXPECT_EQ(panel.GetDlgItemText(1046), "Meas Abort");
    EXPECT_TRUE(start->isHidden());
    EXPECT_FALSE(abort->isHidden());
    EXPECT_EQ(ys(), shifted(-35));
    EXPECT_FALSE(Tabs().m_wndProgress.isHidden());
    EXPECT_FALSE(Tabs().m_wndAnalysisPage.GetDlgItem(1132)->isEnabled());
    EXPECT_FALSE(Tabs().m_wndMarksPage.GetDlgItem(1250)->isEnabled());
    EXPECT_TRUE(panel.GetDlgItem(CControlPanel::kRemove)->isHidden());

    // A pause leaves the group where it is and offers to resume.
    EXPECT_EQ(Send(WM_MEAS_PAUSED, 0), 1);
    // The start button is back under another caption, yet the group stays 35 pixels up: the shift
    // belongs to the whole run and is undone at its end, not at a pause.
    EXPECT_EQ(panel.GetDlgItemText(1044), "Meas Resume");
    EXPECT_FALSE(start->isHidden());
    EXPECT_TRUE(abort->isHidden());
    EXPECT_EQ(ys(), shifted(-35));

    // Finishing from a pause has to move the group down by 35 exactly once, although the start
    // button was already showing again.
    EXPECT_EQ(Send(WM_MEAS_FINISHED, 0), 1);
    EXPECT_EQ(panel.GetDlgItemText(1044), "Meas Start");
    EXPECT_EQ(ys(), y0);
    EXPECT_TRUE(Tabs().m_wndProgress.isHidden());
    EXPECT_TRUE(Tabs().m_wndAnalysisPage.GetDlgItem(1132)->isEnabled());
    EXPECT_FALSE(panel.GetDlgItem(CControlPanel::kRemove)->isHidden());

    // Started while the start button was hidden: nothing moves, at the start nor at the end.
    start->hide();
    // The view has to remember whether it moved the group at the start. Moving it down at every
    // finish would leave it 35 pixels too low here.
    Send(WM_MEAS_STARTED, 0);
    EXPECT_EQ(ys(), y0);
    Send(WM_MEAS_FINISHED, 0);
    EXPECT_EQ(ys(), y0);
}

TEST_F(MeasProgress, AveragedProgressFillsTheBarAndLiveCyclesOneToFour) {
    Start();
    CMeasSession session;
    auto trace = Trace(1550, 3);
    trace->workRecord.PlannedSteps = 10;
    session.m_pLastTrace = trace.get();
    // The steps done are NAV / NASF, and the bar shows them in thousandths of the planned 10. So
    // 40 / 4 = 10 steps fill it to 1000 and 20 / 4 = 5 steps give 500. An NASF of 0 counts as 1,
    // so NAV 7 gives 7 steps and 700 with no division by zero.
    const struct {
        int nav, nasf, max, pos;
        const char* text;
    } cases[] = {{40, 4, 1000, 1000, "10/10"}, {20, 4, 1000, 500, "5/10"}, {7, 0, 1000, 700, "7/10"}};
    for (const auto& c : cases) {
        trace->fxdParams->NAV = static_cast<uint32_t>(c.nav);
        trace->ozmParams->NASF = static_cast<uint16_t>(c.nasf);
        Send(WM_MEAS_PROGRESS, Of(session), 0);
        EXPECT_EQ(Bar()->maximum(), c.max) << c.nav;
        EXPECT_EQ(Bar()->value(), c.pos) << c.nav;
        EXPECT_EQ(Tabs().m_wndProgress.GetDlgItemText(1192), c.text);
    }
    // A live run has no planned end, so the bar changes to a range of 4 and moves one step per
    // message, going from 4 back to 1. The text is left as the last averaged progress wrote it.
    session.m_bLive = 1;
    std::vector<int> steps;
    for (int i = 0; i < 5; ++i) {
        Send(WM_MEAS_PROGRESS, Of(session), 0);
        steps.push_back(Bar()->value());
    }
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 1}));
    EXPECT_EQ(Bar()->maximum(), 4);
    EXPECT_EQ(Tabs().m_wndProgress.GetDlgItemText(1192), "7/10");
    // Without a trace: an empty bar and no text.
    session.m_bLive = 0;
    // The view must cope with a session that has no trace yet, and must also wipe the text left
    // over from the earlier messages.
    session.m_pLastTrace = nullptr;
    Send(WM_MEAS_PROGRESS, Of(session), 0);
    EXPECT_EQ(Bar()->value(), Bar()->minimum());
    EXPECT_EQ(Tabs().m_wndProgress.GetDlgItemText(1192), "");
    session.m_pLastTrace = nullptr;
}

TEST_F(MeasProgress, TheFirstTraceSetsTheLimitsAndRestoresTheZoom) {
    Start();
    CLumetraView& view = View();
    CTraceList& list = *g_pDoc->m_pTraceList;
    auto* item = new CTraceItem(TwString(u"\\Hard Disk\\Data\\m_01.sor"));
    item->m_pSorData->Assign(Trace(1310, 5).get());
    list.Insert(item, 0);
    // Works out the extent of the listed traces, which the view's limits are compared with below.
    list.UpdateScale(true);
    // The window the user had before the run, kept by the run's start.
    view.m_model.SetLimitsAndWindow(0, 400000, 0, 30000);
    view.m_model.SetViewStartX(100000);
    view.m_model.SetViewEndX(200000);
    view.SaveZoom();
    // Drops the calls recorded during the setup, so that what is left afterwards was caused by the
    // progress message.
    view.m_measCalls.clear();
    view.m_bFirstMeasTrace = 1;
    CMeasSession session;
    // An lParam of 1 announces a new trace in the list, whereas 0 reports progress alone. The
    // first one of a run takes its limits from the list, brings back the saved window, clears the
    // first-trace flag and fills the tree.
    Send(WM_MEAS_PROGRESS, Of(session), 1);
    EXPECT_EQ(view.GetLimitRect(), TRect(list.m_nStartX, list.m_nMinY, list.m_nEndX, list.m_nMaxY));
    EXPECT_EQ(view.m_measCalls, (std::vector<std::string>{"RestoreZoom"}));
    EXPECT_EQ(view.m_bFirstMeasTrace, 0);
    EXPECT_EQ(Panel().m_tree->topLevelItemCount(), 1);
    // Later traces of the run leave the window to the user; the second wavelength's trace joins the tree.
    view.m_model.SetViewStartX(150000);
    auto* second = new CTraceItem(TwString(u"\\Hard Disk\\Data\\m_02.sor"));
    second->m_pSorData->Assign(Trace(1550, 5).get());
    list.Insert(second, 1);
    Send(WM_MEAS_PROGRESS, Of(session), 1);
    EXPECT_EQ(view.GetViewStartX(), 150000);
    ASSERT_EQ(Panel().m_tree->topLevelItemCount(), 2);
    // The tree shows the file name without its folder and extension.
    EXPECT_EQ(Panel().m_tree->topLevelItem(1)->text(0), QStringLiteral("m_02"));
}

TEST_F(MeasProgress, TheRunTimeTextFollowsTheTraceKind) {
    Start();
    CMeasSession session;
    auto trace = Trace(1310, 4);
    session.m_pLastTrace = trace.get();
    // One set of numbers gives three texts, chosen by the flags. AT is in tenths of a second: 1234
    // reads as 123.4, or as 123 whole seconds, which is 02:03. With neither flag set the text is
    // the averaging count, 4096 / 16 = 256.
    trace->fxdParams->AT = 1234;
    trace->fxdParams->NAV = 4096;
    trace->ozmParams->NASF = 16;
    const struct {
        uint16_t flags;
        const char* text;
    } cases[] = {{0x0001, "Time=123.4"}, {0x8000, "Time=02:03"}, {0x0000, "Nav=256"}};
    for (const auto& c : cases) {
        trace->ozmParams->flags = c.flags;
        Send(WM_MEAS_FINISHED, Of(session));
        EXPECT_EQ(Tabs().m_wndAnalysisPage.GetDlgItemText(1016), c.text);
    }
    // The trace was declared after the session and is destroyed before it, so the session lets go
    // of the pointer first.
    session.m_pLastTrace = nullptr;
}

TEST_F(MeasProgress, AnErrorShowsItsTextAfterTheControlsAreBack) {
    Start();
    // Each pair is an error code and the string expected for it: 833 has a text of its own, and -1
    // gets a different one.
    for (const auto& [code, text] : {std::pair{833, 35145}, std::pair{-1, 35182}}) {
        Send(WM_MEAS_STARTED, 0);
        g_pDoc->m_bMeasuring = 1;
        QString startText;
        bool abortHidden = false;
        // Captures the controls while the error box is up. Checking them after the message
        // returned would not tell whether they were put back before the box or after it.
        onShown = [&](const QString&) {
            startText = Panel().GetDlgItemText(1044);
            abortHidden = Panel().GetDlgItem(1046)->isHidden();
        };
        shown.clear();
        // An error is answered with 0, where start, pause and finish are answered with 1.
        EXPECT_EQ(Send(WM_MEAS_ERROR, 0, code), 0);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], hh::Str(text));
        EXPECT_EQ(startText, "Meas Start");
        EXPECT_TRUE(abortHidden);
        EXPECT_EQ(g_pDoc->m_bMeasuring, 0);
        // The flag is set again, so the first trace of the next run sets the limits and restores
        // the zoom anew.
        EXPECT_EQ(View().m_bFirstMeasTrace, 1);
    }
    // Guards the comparisons above: if both lookups gave the same text or none, they would pass
    // without proving anything.
    EXPECT_NE(hh::Str(35182), hh::Str(35145));
    EXPECT_FALSE(hh::Str(35182).isEmpty());
}

TEST_F(MeasProgress, SavedNoticesNameTheFileOrWhyItWasNotSaved) {
    Start();
    shown.clear();
    auto* item = new CTraceItem(TwString(u"\\Hard Disk\\Data\\meas_07.sor"));
    g_pDoc->m_pTraceList->Insert(item, 0);
    CMeasSession session;
    // An lParam of 1 means the trace was saved, and the notice ends with the path of the trace in
    // the list. With 0 it was not saved, and wParam picks the reason: null gives one text, a
    // session the other.
    Send(WM_MEAS_SAVED, 0, 1);
    Send(WM_MEAS_SAVED, 0, 0);
    Send(WM_MEAS_SAVED, Of(session), 0);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], hh::Str(34965) + "\\Hard Disk\\Data\\meas_07.sor");
    EXPECT_EQ(shown[1], hh::Str(34966));
    EXPECT_EQ(shown[2], hh::Str(34967));
}

TEST_F(MeasProgress, AWholeRunReportsOnTheGuiThreadInTheRunsOrder) {
    EngineTraces();
    // A 0 lets the current wavelength go on and 10001 ends it, so the first slot takes three steps
    // and the second two.
    engine.stepResults = {0, 0, 10001, 0, 10001};
    CMainFrame& frame = Start();
    ASSERT_TRUE(frame.m_bEngineReady);
    CLumetraView& view = View();
    g_pDoc->OnMeasStart();
    // The worker has to be finished before the results are read; Pump then handles whatever is
    // still queued for the GUI thread.
    g_pMeasSession->WaitForThread();
    Pump();
    EXPECT_EQ(view.m_nCallsOffGuiThread, 0);
    std::vector<int> m;
    // Keeps the run's own messages out of everything the view received. The range relies on
    // progress having the lowest number of the group and error the highest.
    for (const auto& x : view.m_messages)
        if (x.message >= WM_MEAS_PROGRESS && x.message <= WM_MEAS_ERROR) m.push_back(x.message);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.front(), WM_MEAS_STARTED);
    EXPECT_EQ(m.back(), WM_MEAS_FINISHED);
    // Two slots, neither saved: one notice each.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), hh::Str(34966)), 2);
    ASSERT_EQ(g_pDoc->m_pTraceList->GetCount(), 2);
    ASSERT_EQ(view.m_measBuffer.size(), 2u);
    EXPECT_EQ(view.m_measBuffer[0]->m_pSorData->genParams->NW, 1550); // newest first
    EXPECT_EQ(g_pDoc->m_bMeasuring, 0);
    EXPECT_EQ(Panel().GetDlgItemText(1044), "Meas Start");
    EXPECT_TRUE(Tabs().m_wndProgress.isHidden());
    // DB comes from the first update, DA from the start and DB from the end. The change from one
    // wavelength to the other sends nothing.
    EXPECT_EQ(atm->AtmCommands(), (std::vector<uint8_t>{DB, DA, DB}));
}

TEST_F(MeasProgress, ClosingTheProgramWhileTheWorkerWaitsEndsTheRun) {
    EngineTraces();
    // Far more steps than can be used up here, so the run cannot end by itself and closing the
    // program has to stop it.
    engine.stepResults = std::deque<int>(100000, 0);
    Start();
    g_pDoc->OnMeasStart();
    // The run is under way: its first trace is in the list.
    for (int i = 0; i < 2000 && g_pDoc->m_pTraceList->GetCount() == 0; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(g_pDoc->m_pTraceList->GetCount(), 1);
    app.reset(); // aborts and waits, serving the worker's calls
    EXPECT_LT(engine.steps, 100000);
    const std::vector<uint8_t> sent = atm->AtmCommands();
    // The first three requests are certain: first update, start and stop. The number of stops
    // after the start is left open, so only the second and the last request are compared.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[1], DA);
    EXPECT_EQ(sent.back(), DB);
}

// ---- board controller ----

class BoardController : public MeasViewTest {};

TEST_F(BoardController, SeesStoppedAtTheFirstUpdateRunningAtStartAndStoppedAtEveryEnd) {
    Start();
    Send(WM_MEAS_STARTED, 0);
    Send(WM_MEAS_PAUSED, 0);
    Send(WM_MEAS_STARTED, 0);
    Send(WM_MEAS_FINISHED, 0);
    Send(WM_MEAS_STARTED, 0);
    Send(WM_MEAS_ERROR, 0, 833);
    app.reset();
    // In order: first update, start, pause, resume, finish, start, error. The last DB comes from
    // the view's destructor, which sends it even though the error has already stopped the
    // controller.
    EXPECT_EQ(atm->AtmCommands(), (std::vector<uint8_t>{DB, DA, DB, DA, DB, DA, DB, DB}));
    for (const auto& r : atm->Log()) {
        EXPECT_EQ(r.code, CLumetraView::kBoardCommandCode);
        EXPECT_EQ(r.in.size(), 3u);
    }
}

TEST_F(BoardController, AnAbsentOrSilentControllerLetsTheViewCarryOn) {
    // With no device to open the handle stays null, and neither the command nor the destructor may
    // try to send. The empty log covers both.
    atm->SetKnobs("ATM1:", {.absent = true});
    {
        CLumetraView view;
        EXPECT_EQ(view.m_hBoardController, nullptr);
        view.SendBoardCommand(true);
    }
    EXPECT_TRUE(atm->Log().empty());

    // Silent for 10 s: each request gives up after 200 ms (on the stopped clock).
    atm->SetKnobs("ATM1:", {.silentMs = 10000});
    // With the clock fixed, time passes only as the waiting itself moves it on, so the limit can
    // be checked as exactly 200 ms and the test does not really wait.
    plat::SetFixedNow(1'700'000'000'000);
    {
        CLumetraView view;
        ASSERT_NE(view.m_hBoardController, nullptr);
        const int64_t before = plat::NowUnixMs();
        view.SendBoardCommand(true);
        EXPECT_EQ(plat::NowUnixMs() - before, 200);
    }
    plat::SetFixedNow(std::nullopt);
    // A request is logged even when its answer never comes. No DB leads here because
    // OnInitialUpdate was not called; the one at the end is the destructor's.
    EXPECT_EQ(atm->AtmCommands(), (std::vector<uint8_t>{DA, DB}));
}

// atmsim as its own process, reached through LUMETRA_ATM1_SOCKET.
class AtmsimChild {
public:
    // Starts the child and returns when its socket exists or the wait is over. The environment
    // variable is set last, so a view made after this object finds the socket ready.
    AtmsimChild(const fs::path& folder, std::vector<std::string> extra) : socket_((folder / "atm1.sock").string()), log_(folder / "atm.log") {
        std::vector<std::string> args = {ATMSIM_PATH, "--socket", socket_, "--log", log_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        // A killed child leaves its socket behind: the new one is waited for, not the old.
        fs::remove(socket_);
        // The pointers lead into the strings of args, which therefore must not change from here to
        // the spawn. The list has to end with a null.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, ATMSIM_PATH, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        // Waits up to 1000 times 10 ms, about ten seconds, and not at all when the spawn failed.
        for (int i = 0; i < 1000 && pid_ > 0; ++i) {
            struct stat st {};
            if (stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        setenv("LUMETRA_ATM1_SOCKET", socket_.c_str(), 1);
    }
    ~AtmsimChild() {
        // Comes before the early return, so the variable is removed even if no child was started.
        unsetenv("LUMETRA_ATM1_SOCKET");
        if (pid_ <= 0) return;
        // A silent child may sit in a request: it is killed, not asked.
        kill(pid_, SIGKILL);
        int st = 0;
        // Collects the killed child, which would otherwise remain as a zombie until the test
        // program ends.
        waitpid(pid_, &st, 0);
    }
    // Reads the whole file anew at each call. What the view sends from its destructor is included
    // only if the view is already gone.
    std::vector<std::string> Lines() const {
        std::ifstream in(log_);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // Tells that the spawn succeeded, not that the child is still alive.
    bool Running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    std::string socket_;
    fs::path log_;
};

TEST_F(BoardController, AnAtmsimChildSeesTheRunAndASilentOneHoldsNothing) {
    atmScope.reset(); // no provider in the process: the socket serves the name
    {
        AtmsimChild child(dir, {});
        ASSERT_TRUE(child.Running());
        {
            // The inner block ends the view's life before the log is read, so the fourth line, the
            // destructor's DB, is in it.
            CLumetraView view;
            ASSERT_NE(view.m_hBoardController, nullptr);
            view.OnInitialUpdate(false);
            view.OnMessage(WM_MEAS_STARTED, 0, 0);
            view.OnMessage(WM_MEAS_FINISHED, 0, 0);
        }
        EXPECT_EQ(child.Lines(), (std::vector<std::string>{"ATM1: query DB 00 00 ok", "ATM1: query DA 00 00 ok",
                                                           "ATM1: query DB 00 00 ok", "ATM1: query DB 00 00 ok"}));
    }
    fs::remove(dir / "atm.log");
    AtmsimChild silent(dir, {"--silent", "ATM1:", "3000"});
    ASSERT_TRUE(silent.Running());
    // Declared after the child and so destroyed before it: the last DB from the destructor still
    // goes to a running process.
    CLumetraView view;
    ASSERT_NE(view.m_hBoardController, nullptr);
    // Two requests in a row: each gives up at its limit, the late answer of the first is not taken for
    // the second's. (A bound far from the child's 3 s shows the view was not held.)
    const auto t0 = std::chrono::steady_clock::now();
    view.SendBoardCommand(true);
    view.SendBoardCommand(false);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 2000);
}

// ---- battery ----

class Battery : public MeasViewTest {
protected:
    fs::path supplies;
    // Writes one small file per attribute, in the layout of the Linux power_supply folder. Calling
    // it again for the same supply replaces the values given and leaves its other files as they
    // are.
    void Supply(const std::string& name, const std::map<std::string, std::string>& files) {
        const fs::path p = supplies / name;
        fs::create_directories(p);
        for (const auto& [f, v] : files) std::ofstream(p / f) << v << "\n";
    }
};

TEST_F(Battery, TheLevelChoosesThePictureAndTheTimerReadsItAgain) {
    // The first argument tells whether mains is connected, the second is the level in percent. On
    // battery, 16 is the last level with the lowest picture and 17 already gets the next one; on
    // mains the level makes no difference.
    EXPECT_EQ(CLumetraView::BatteryBitmapOf(0, 16), 366);
    EXPECT_EQ(CLumetraView::BatteryBitmapOf(0, 17), 365);
    EXPECT_EQ(CLumetraView::BatteryBitmapOf(0, 100), 361);
    EXPECT_EQ(CLumetraView::BatteryBitmapOf(0, 0), 366);
    EXPECT_EQ(CLumetraView::BatteryBitmapOf(1, 16), 367);
    EXPECT_EQ(CLumetraView::BatteryBitmapOf(1, 100), 367);

    // From the host's power-supply folder: on battery at 16 %, then on mains after a minute.
    supplies = dir / "power_supply";
    Supply("BAT0", {{"type", "Battery"}, {"capacity", "16"}, {"status", "Discharging"}});
    Supply("AC", {{"type", "Mains"}, {"online", "0"}});
    plat::ce::SetPowerSupplyFolder(supplies.string());
    Start();
    EXPECT_EQ(View().m_nBatteryBitmap, 366);
    const QImage empty = Tabs().m_bmpBattery.toImage();
    Supply("AC", {{"type", "Mains"}, {"online", "1"}});
    // The folder has already changed, but the picture is read again only when the minute is up:
    // nothing at 59999 ms, the new picture at 60000.
    timers.Advance(59999);
    EXPECT_EQ(View().m_nBatteryBitmap, 366);
    timers.Advance(1);
    EXPECT_EQ(View().m_nBatteryBitmap, 367);
    EXPECT_NE(Tabs().m_bmpBattery.toImage(), empty);
    // No supply at all counts as mains.
    fs::remove_all(supplies);
    View().UpdateBatteryIndicator();
    EXPECT_EQ(View().m_nBatteryBitmap, 367);
}

// ---- measurement buffer ----

class MeasBuffer : public MeasViewTest {
protected:
    // Buffer entries as the run makes them: a title and a group.
    CTraceItem* Entry(const std::u16string& title, int group, int nm = 1550) {
        // The path gives the entry its title, which is the file name without folder and extension.
        auto* item = new CTraceItem(TwString((u"\\Hard Disk\\Data\\" + title + u".sor").c_str()));
        item->m_pSorData->Assign(Trace(nm, static_cast<uint64_t>(group + nm)).get());
        // Entries with the same group number come from one run; that is how the view finds the
        // partner of a chosen entry.
        item->m_nGroup = group;
        return item;
    }
    // The buffer window answers with a pick; the questions with the answers given, in turn.
    void Pick(int index) {
        // An index beyond the buffer stands for a cancelled window. The selection is written in
        // that case too, so the view has to go by the returned button and not by the selection.
        g_runMeasBufferDlg = [index](QWidget*, const std::vector<CTraceItem*>& buffer, int& selection) {
            selection = index;
            return index < static_cast<int>(buffer.size()) ? IDOK : IDCANCEL;
        };
    }
    enum Answer { kYes, kNo, kCancel };
    void Answers(std::vector<Answer> answers) {
        // Queues one answer per expected question, used in the order given.
        for (Answer a : answers)
            OnNextDialog([a](QDialog& d) {
                auto& q = dynamic_cast<CQuestionDlg&>(d);
                EXPECT_EQ(q.m_strText, hh::Str(35184));
                // Yes and no both close the question with OK and differ in this flag, while cancel
                // is a result of its own.
                q.m_bYes = a == kYes;
                return a == kCancel ? IDCANCEL : IDOK;
            });
    }
    std::vector<std::string> Titles() {
        std::vector<std::string> t;
        for (int i = 0; i < g_pDoc->m_pTraceList->GetCount(); ++i) {
            const TwString title = g_pDoc->m_pTraceList->GetItem(i)->GetTitle();
            t.push_back(plat::Utf16ToUtf8(std::u16string(title.text, static_cast<size_t>(title.length))));
        }
        return t;
    }
    void TearDown() override {
        // The hook is global, so it must not outlive the test that set it.
        g_runMeasBufferDlg = nullptr;
        MeasViewTest::TearDown();
    }
};

TEST_F(MeasBuffer, TheEleventhTraceDropsTheOldest) {
    CLumetraView view;
    // The group doubles as a serial number. New entries go to the front and the buffer holds ten,
    // so after eleven the front is 11, the back is 2 and entry 1 is gone.
    for (int i = 1; i <= 11; ++i) view.AddToMeasBuffer(Entry(u"m" + std::u16string(1, static_cast<char16_t>(u'a' + i)), i));
    ASSERT_EQ(view.m_measBuffer.size(), 10u);
    EXPECT_EQ(view.m_measBuffer.front()->m_nGroup, 11);
    EXPECT_EQ(view.m_measBuffer.back()->m_nGroup, 2);
}

TEST_F(MeasBuffer, AnEntryOfATwoWavelengthRunBringsItsPartnerWhenAsked) {
    Start();
    CLumetraView& view = View();
    // Newest first: run 7's 1550 and 1310, then run 6's.
    view.AddToMeasBuffer(Entry(u"r6_1310", 6, 1310));
    view.AddToMeasBuffer(Entry(u"r7_1310", 7, 1310));
    view.AddToMeasBuffer(Entry(u"r7_1550", 7, 1550));
    Pick(0);
    // Entry 0 is r7_1550, and r7_1310 shares its group, so there is one question; r6_1310 belongs
    // to another run and is not offered. Taking an entry leaves it in the buffer, which is why the
    // same pick works in all three cases.
    const struct {
        std::vector<Answer> answers;
        std::vector<std::string> titles;
    } cases[] = {{{kYes}, {"r7_1550", "r7_1310"}}, {{kNo}, {"r7_1550"}}, {{kCancel}, {"r7_1550"}}};
    for (const auto& c : cases) {
        g_pDoc->m_pTraceList->m_pItems.clear();
        Answers(c.answers);
        EXPECT_TRUE(view.OnCmdMsg(CBarView::ID_MEAS_BUFFER));
        EXPECT_EQ(Titles(), c.titles);
        EXPECT_EQ(g_pDoc->m_pTraceList->m_nActive, 0); // the chosen one
        EXPECT_EQ(Panel().m_tree->topLevelItemCount(), static_cast<int>(c.titles.size()));
    }
    // Cancel asks again at the next entry of the run.
    view.AddToMeasBuffer(Entry(u"r7_1625", 7, 1625));
    g_pDoc->m_pTraceList->m_pItems.clear();
    Pick(0);
    // The buffer now begins r7_1625, r7_1550, r7_1310. Cancel passes over r7_1550 and yes takes
    // r7_1310.
    Answers({kCancel, kYes});
    view.OnMeasBuffer();
    EXPECT_EQ(Titles(), (std::vector<std::string>{"r7_1625", "r7_1310"}));
    // Both answers were used, so the question was really asked twice.
    EXPECT_EQ(scripted.dialogAnswers.size(), 0u);
}

TEST_F(MeasBuffer, AFullListOrACancelledWindowTakesNothing) {
    Start();
    shown.clear();
    CLumetraView& view = View();
    view.AddToMeasBuffer(Entry(u"r1", 1));
    // Fills the list to its limit, so the next trace has no place. The pick itself is valid, and
    // the refusal comes with a notice.
    for (int i = 0; i < CTraceList::kMaxTraces; ++i) g_pDoc->m_pTraceList->Add(Entry(u"x", 100 + i), false);
    Pick(0);
    view.OnMeasBuffer();
    EXPECT_EQ(g_pDoc->m_pTraceList->GetCount(), CTraceList::kMaxTraces);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], hh::Str(34964));
    // A cancelled window takes nothing either.
    g_pDoc->m_pTraceList->m_pItems.clear();
    // The buffer holds one entry, so index 5 makes the window answer with cancel.
    Pick(5);
    view.OnMeasBuffer();
    EXPECT_EQ(g_pDoc->m_pTraceList->GetCount(), 0);
}

// ---- view commands ----

class ViewCommands : public MeasViewTest {
protected:
    // Reads every slot, filled or not; an unused slot gives an empty name.
    std::vector<QString> Names() {
        std::vector<QString> n;
        for (int s = 0; s < CLumetraView::kTemplateSlots; ++s) n.push_back(View().TemplateName(s));
        return n;
    }
};

TEST_F(ViewCommands, SixTemplatesKeepTheFiveNewestAndOneAppliesWithoutAMenu) {
    Start();
    CLumetraView& view = View();
    shown.clear();
    // No trace, no template: nothing made; the button says there is none.
    view.OnCreateTemplate();
    EXPECT_EQ(view.m_nTemplateCount, 0);
    EXPECT_TRUE(view.OnCmdMsg(CBarView::ID_TEMPLATE_MENU));
    EXPECT_EQ(shown, (std::vector<QString>{hh::Str(35146)}));

    OpenTrace("source_1550", 21);
    OpenTrace("target_1550", 22);
    CTraceList& list = *g_pDoc->m_pTraceList;
    list.m_nActive = 0;
    view.OnCreateTemplate();
    EXPECT_EQ(view.m_nTemplateCount, 1);
    EXPECT_EQ(Names()[0], "source_1550"); // without ".sor"

    // One template: the button applies it at once, no menu.
    list.m_nActive = 1;
    TSorData& target = *list.GetItem(1)->m_pSorData;
    // Emptied so that the count compared below can only come from the applied template.
    target.keyEvents->events.Clear();
    int menus = 0;
    // Stands in for the popup menu: it counts the calls and returns 0, meaning nothing was chosen.
    view.m_trackMenu = [&](CActionMenu&) { return ++menus, 0; };
    shown.clear();
    view.OnCmdMsg(CBarView::ID_TEMPLATE_MENU);
    EXPECT_EQ(menus, 0);
    EXPECT_EQ(target.keyEvents->events.count, list.GetItem(0)->m_pSorData->keyEvents->events.count);
    EXPECT_EQ(shown, (std::vector<QString>{hh::Str(35123)}));

    // Five more: the first one made is gone, the newest first.
    for (int i = 0; i < 5; ++i) {
        // A template takes its name from the path of the active trace, so renaming the trace gives
        // five distinct templates, t1 to t5. They push source_1550 out of the five slots.
        list.GetItem(1)->m_strPath = TwString((u"t" + std::u16string(1, static_cast<char16_t>(u'1' + i)) + u".sor").c_str());
        view.OnCreateTemplate();
    }
    EXPECT_EQ(view.m_nTemplateCount, 5);
    EXPECT_EQ(Names(), (std::vector<QString>{"t5", "t4", "t3", "t2", "t1"}));

    // The menu lists them newest first; the third applies slot 2.
    std::vector<QString> items;
    view.m_trackMenu = [&](CActionMenu& m) {
        for (QAction* a : m.actions()) items.push_back(a->text());
        // Template entries are numbered from 22222 by slot, so 22222 + 2 is the third entry, t3.
        return 22222 + 2;
    };
    view.m_templateActions.clear();
    view.OnCmdMsg(CBarView::ID_TEMPLATE_MENU);
    EXPECT_EQ(items, (std::vector<QString>{"t5", "t4", "t3", "t2", "t1"}));
    EXPECT_EQ(view.m_templateActions, std::vector<int>{2});

    // The "..." menu clears them; with every trace gone a template applies to nothing.
    view.m_trackMenu = [](CActionMenu&) { return 32938; };
    view.OnCmdMsg(CBarView::ID_TEMPLATE_MENU2);
    EXPECT_EQ(view.m_nTemplateCount, 0);
    EXPECT_EQ(Names(), std::vector<QString>(5));
    view.m_trackMenu = [](CActionMenu&) { return 32935; };
    view.OnCmdMsg(CBarView::ID_TEMPLATE_MENU2);
    EXPECT_EQ(view.m_nTemplateCount, 1);
    list.m_pItems.clear();
    shown.clear();
    // There is a template but no trace to put it on: the call has to return without a notice.
    view.ApplyTemplate(0);
    EXPECT_TRUE(shown.empty());
}

TEST_F(ViewCommands, FilterTwiceRestoresThePointsAndTheButtonText) {
    Start();
    OpenTrace("line_1550", 23);
    CLumetraView& view = View();
    TSorData& trace = *g_pDoc->m_pTraceList->GetActiveSorData();
    auto values = [&] {
        std::vector<double> v;
        for (int32_t k = 0; k < trace.dataPts->sets.items[0]->GetCount(); ++k) v.push_back(trace.dataPts->GetPoint(k));
        return v;
    };
    // Compared as exact values, so turning the filter off has to bring back the very same points
    // and not an approximation.
    const std::vector<double> points = values();
    shown.clear();
    view.OnCmdMsg(CBarView::ID_FILTER);
    EXPECT_TRUE(trace.ozmParams->IsFiltered());
    EXPECT_NE(values(), points);
    // The caption follows the state of the trace: one text while it is filtered, the other once
    // the points are back.
    EXPECT_EQ(Tabs().m_wndAnalysisPage.GetDlgItemText(CBarView::ID_FILTER), hh::Str(32904));
    view.OnCmdMsg(CBarView::ID_FILTER);
    EXPECT_FALSE(trace.ozmParams->IsFiltered());
    EXPECT_EQ(values(), points);
    EXPECT_EQ(Tabs().m_wndAnalysisPage.GetDlgItemText(CBarView::ID_FILTER), hh::Str(32903));
    EXPECT_EQ(shown, (std::vector<QString>{hh::Str(35120), hh::Str(35121)}));
}

TEST_F(ViewCommands, ArrowPadZonesHaveStrictBounds) {
    // The points test the edges: x 40 lies outside the up zone and 41 inside, while y 1 and x 111
    // fall outside their zones. The middle of the pad belongs to no direction.
    const struct {
        int x, y, zone;
    } cases[] = {{40, 20, kPadNone}, {41, 20, kPadUp},    {75, 40, kPadUp},    {60, 45, kPadNone},
                 {60, 60, kPadDown}, {20, 40, kPadLeft},  {49, 45, kPadNone},  {90, 40, kPadRight},
                 {111, 40, kPadNone}, {41, 1, kPadNone}};
    for (const auto& c : cases) EXPECT_EQ(ArrowPadZone(c.x, c.y), c.zone) << c.x << "," << c.y;

    Start();
    CLumetraView& view = View();
    CRepeatStatic* pad = view.m_pArrows;
    ASSERT_NE(pad, nullptr);
    // The zones are those of a 112 x 90 picture, scaled to the pad's size.
    auto at = [pad](int x, int y) { return QPoint(x * pad->width() / 112, y * pad->height() / 90); };
    std::vector<int> zones;
    for (QPoint p : {at(58, 20), at(58, 45)}) {
        // The press stores the point that OnArrowPad then judges, so the handler is called between
        // press and release.
        QTest::mousePress(pad, Qt::LeftButton, {}, p);
        zones.push_back(view.OnArrowPad());
        QTest::mouseRelease(pad, Qt::LeftButton, {}, p);
    }
    // Held: each repeat acts; dragged off the pad it repeats the last point.
    QTest::mousePress(pad, Qt::LeftButton, {}, at(90, 46));
    zones.push_back(view.OnArrowPad());
    // The move leaves the pad, and this point must not replace the stored one: the second repeat
    // still gives right.
    QTest::mouseMove(pad, QPoint(-5, 40));
    zones.push_back(view.OnArrowPad());
    QTest::mouseRelease(pad, Qt::LeftButton, {}, QPoint(-5, 40));
    EXPECT_EQ(zones, (std::vector<int>{kPadUp, kPadNone, kPadRight, kPadRight}));
    // A tap on the pad is its command.
    view.m_commands.clear();
    QTest::mouseClick(pad, Qt::LeftButton, {}, at(58, 20));
    EXPECT_EQ(view.m_commands, std::vector<int>{CBarView::ID_ARROWS});
}

TEST_F(ViewCommands, FullScreenFromTheEventTableModeGivesMarkerMode) {
    Start();
    OpenTrace("line_1550", 24);
    CLumetraView& view = View();
    // Mode 3, the event table, has no place in full screen, so the view changes to mode 0, and the
    // marker bar appears.
    view.m_nKeyMode = 3;
    view.ToggleFullScreen();
    EXPECT_EQ(view.m_bFullScreen, 1);
    EXPECT_EQ(view.m_nKeyMode, 0);
    EXPECT_EQ(view.m_pFullScreenBtn->m_nNormalBitmap, 291);
    EXPECT_EQ(view.m_pFullScreenBtn->geometry().topLeft().x(), hh::ScreenWidth() - 54);
    EXPECT_FALSE(app->MainFrame()->m_wndMarkerBar.isHidden());
    view.ToggleFullScreen();
    // Leaving full screen puts the normal button picture back and hides the marker bar.
    EXPECT_EQ(view.m_bFullScreen, 0);
    EXPECT_EQ(view.m_pFullScreenBtn->m_nNormalBitmap, 290);
    EXPECT_EQ(view.m_pFullScreenBtn->m_nPressedBitmap, 7003);
    EXPECT_TRUE(app->MainFrame()->m_wndMarkerBar.isHidden());
}

TEST_F(ViewCommands, TraceSwitchingIsRefusedWhileMeasuring) {
    Start();
    OpenTrace("a_1550", 25);
    OpenTrace("b_1550", 26);
    CLumetraView& view = View();
    const int active = g_pDoc->m_pTraceList->m_nActive;
    // Set by hand, with no thread behind it: the flag alone has to block the switch. Once it is
    // cleared, the same command moves on to the other trace.
    g_pMeasSession->m_bRunning = 1;
    view.OnCmdMsg(CBarView::ID_NEXT_TRACE);
    EXPECT_EQ(g_pDoc->m_pTraceList->m_nActive, active);
    g_pMeasSession->m_bRunning = 0;
    view.OnCmdMsg(CBarView::ID_NEXT_TRACE);
    EXPECT_NE(g_pDoc->m_pTraceList->m_nActive, active);
}

TEST_F(ViewCommands, TheMarksMenuSendsTheChosenCommand) {
    Start();
    CLumetraView& view = View();
    std::vector<QString> items;
    // Notes the texts of the offered entries, then returns the id of the chosen one.
    view.m_trackMenu = [&](CActionMenu& m) {
        for (QAction* a : m.actions()) items.push_back(a->text());
        return 32946;
    };
    view.m_commands.clear();
    view.OnCmdMsg(CBarView::ID_MARKS_MENU);
    EXPECT_EQ(items.size(), 5u);
    // The choice is sent on as a command of its own, so the record holds the button's command
    // followed by the chosen one.
    EXPECT_EQ(view.m_commands, (std::vector<int>{CBarView::ID_MARKS_MENU, CBarView::ID_EVENT_MARKERS_MENU}));
}

// ---- the frame during a run, at both screen widths ----

class MeasScreen : public MeasViewTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        MeasViewTest::SetUp();
        // Has to be set before Start, as the frame lays itself out for the screen size when the
        // program is launched.
        hh::SetScreenSize(GetParam(), 480);
    }
};

TEST_P(MeasScreen, TheProgressStripAndTheBatteryShowWhole) {
    CMainFrame& frame = Start();
    OpenTrace("line_1550", 31);
    CMeasSession session;
    auto trace = Trace(1550, 32);
    // With NAV 3 and NASF 1 three of the eight planned steps are done, which gives the text 3/8
    // below.
    trace->workRecord.PlannedSteps = 8;
    trace->fxdParams->NAV = 3;
    trace->ozmParams->NASF = 1;
    session.m_pLastTrace = trace.get();
    Send(WM_MEAS_STARTED, Of(session));
    Send(WM_MEAS_PROGRESS, Of(session), 0);
    Pump();
    const QRect screen(0, 0, GetParam(), 480);
    // Turns a control's place into frame coordinates, so controls with different parents can be
    // compared with the screen and with each other.
    auto inFrame = [&](QWidget* w) { return QRect(w->mapTo(&frame, QPoint(0, 0)), w->size()); };
    const QRect strip = inFrame(&Tabs().m_wndProgress);
    const QRect battery = inFrame(Tabs().m_staticBattery);
    EXPECT_TRUE(screen.contains(strip)) << strip.x() << "," << strip.y() << " " << strip.width() << "x" << strip.height();
    EXPECT_TRUE(screen.contains(battery));
    EXPECT_FALSE(strip.intersects(battery));
    EXPECT_EQ(Tabs().m_wndProgress.GetDlgItemText(1192), "3/8");
    // Each width writes a picture of its own, for example meas_progress_640x480.png, for looking
    // at the layout by eye.
    const QString out = QStringLiteral(HANDHELD_VIEW_OUTPUT_DIR "/meas_progress_%1x480.png").arg(GetParam());
    EXPECT_TRUE(frame.grab().save(out));
    session.m_pLastTrace = nullptr;
}

// Runs the test at both widths; the suffix makes the names end in 640px and 800px.
INSTANTIATE_TEST_SUITE_P(Screens, MeasScreen, ::testing::Values(640, 800),
                         [](const auto& info) { return std::to_string(info.param) + "px"; });

} // namespace
