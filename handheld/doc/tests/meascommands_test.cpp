// The document's measurement commands and trace dialogs, reached through the frame's keys and command
// ids, with a scripted controller and scripted dialogs.
#include "handheld/doc/tests/commands_fixture.h"
#include "handheld/filedlg/traceinfo.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/util/globals.h"

#include "common/units/distunit.h"

#include <QTreeWidget>

namespace cmdtest {
namespace {

using Calls = std::vector<std::string>;

// Starts nothing in SetUp: each test calls Start itself, so that it can first write settings or
// leave the instrument silent.
class MeasCommandsTest : public CommandsTest {
protected:
    // The cast gives null when the id has no control or one of another class. The tests use the
    // result unchecked, so pass only ids of multi-state buttons.
    CMultiStateButton* Button(int id) const {
        return dynamic_cast<CMultiStateButton*>(frame->m_wndControlPanel.GetDlgItem(id));
    }
    // Empties the list before adding, because AddTraces adds to what is there. It also leaves
    // trace 0 active, so a test that needs another active trace sets it afterwards.
    void SetTraceCount(int n) {
        while (doc->m_pTraceList->GetCount() > 0) doc->m_pTraceList->Remove(0, false, CTraceList::kMaxTraces);
        AddTraces(n);
    }
};

// The running flag is looked at before the list: 9 traces while running give a stop or a switch,
// and only 9 traces at rest are refused. 8 traces still start, so the notice begins at 9.
TEST_F(MeasCommandsTest, StartAndLiveByStateOfTheMeasurementAndTheList) {
    Start(true);
    ASSERT_NE(g_pMeasSession, nullptr);
    CControlPanel& panel = frame->m_wndControlPanel;
    enum Route { kMeasureKey, kStartButton, kLive };
    // One row holds the state before the command, the way it is given and what must follow. The
    // calls are the whole expected log of the row, so an empty list means the controller was not
    // touched.
    const struct Case {
        int traces;
        bool running, live;
        Route route;
        Calls calls;
        bool refused;      // the full-list notice
        int liveNormal;    // the live button's pictures afterwards (0: left alone)
        int livePressed;
        bool measuring;
    } cases[] = {
        {9, false, false, kMeasureKey, {}, true, 0, 0, false},
        {9, false, true, kLive, {}, true, 0, 0, false},
        {9, true, false, kMeasureKey, {"Stop"}, false, 0, 0, false},
        {9, true, true, kStartButton, {"Stop"}, false, 0, 0, false},
        {9, true, true, kLive, {"Switch"}, false, 273, 272, false},
        {2, true, false, kLive, {"Switch"}, false, 279, 278, false},
        {8, false, true, kMeasureKey, {"Start"}, false, 0, 0, true},
        {3, false, false, kLive, {"Start live"}, false, 279, 278, true},
    };
    // The program is started once for all rows, so each row sets again whatever an earlier one may
    // have left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.traces << " traces, running " << c.running << ", route " << c.route);
        SetTraceCount(c.traces);
        session.calls.clear();
        notices.clear();
        // A started row leaves this set. Without the reset, the next starting row would pass even
        // if its command did not set it.
        doc->m_bMeasuring = 0;
        g_pMeasSession->m_bRunning = c.running;
        // The starting rows give the flag the opposite of what their route needs: the F12 row
        // begins with live on, the live row with it off. The check after the command therefore
        // shows that the command set it.
        g_pMeasSession->m_bLive = c.live;
        // Pictures 1 and 2 are markers for "left alone": a row with 0 in its picture fields
        // expects them back, while a row with 279 and 278 expects the command to have replaced
        // them.
        Button(CLumetraDoc::ID_MEAS_LIVE)->SetBitmaps({1, 2});
        Button(CLumetraDoc::ID_MEAS_LIVE)->SetState(0, false);
        const int zoomSaved = frame->m_pView->m_nZoomSaved;
        // Opened beforehand so that finding it closed is the command's doing; refused starts,
        // stops and switches have to close it as well.
        panel.ExpandGroup(1, true);
        // Set up before the command, since the notice is modal and has to be answered while the
        // command is still running.
        if (c.refused) ExpectNotice();
        switch (c.route) {
        case kMeasureKey: Key(Qt::Key_F12); break;
        case kStartButton: Command(CLumetraDoc::ID_MEAS_START); break;
        case kLive: Command(CLumetraDoc::ID_MEAS_LIVE); break;
        }
        EXPECT_EQ(session.calls, c.calls);
        EXPECT_FALSE(panel.IsGroupExpanded(1));
        ASSERT_EQ(notices.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(notices[0].text, hh::Str(34964));
            EXPECT_EQ(notices[0].title, "!");
            EXPECT_EQ(notices[0].seconds, 5u);
        }
        const int normal = c.liveNormal ? c.liveNormal : 1, pressed = c.livePressed ? c.livePressed : 2;
        // Of the live rows that are not refused, the one with the live flag already set ends with
        // 273 and 272; the two with it clear end with 279 and 278.
        EXPECT_EQ(Button(CLumetraDoc::ID_MEAS_LIVE)->NormalBitmap(), normal);
        EXPECT_EQ(Button(CLumetraDoc::ID_MEAS_LIVE)->PressedBitmap(), pressed);
        EXPECT_EQ(doc->m_bMeasuring, c.measuring);
        // The counter is compared with its value before the command, as it goes up by one with
        // each start and keeps its value through the rows that refuse, stop or switch.
        EXPECT_EQ(frame->m_pView->m_nZoomSaved, zoomSaved + (c.measuring ? 1 : 0));
        if (c.measuring) {
            EXPECT_EQ(g_pMeasSession->m_bLive, c.route == kLive);
            // The list log is not cleared between rows, so the last entry is this row's. It is
            // read only after a start, as the log is empty until the first one. The count equals
            // the row's traces: starting drops none of them here.
            EXPECT_EQ(session.listAtStart.back(), c.traces);
        }
    }
}

TEST_F(MeasCommandsTest, TheClearListSettingEmptiesTheListBeforeTheStart) {
    // The settings go in before Start, because the document has taken the flag over by the time
    // the program is up.
    Settings(u"[common]\r\nclearreflist=1\r\n");
    Start(true);
    ASSERT_TRUE(doc->m_bClearRefList);
    AddTraces(4);
    Key(Qt::Key_F12);
    EXPECT_EQ(session.calls, Calls{"Start"});
    // The count is logged inside the controller's Start, so 0 instead of 4 shows that the list was
    // emptied before the measurement began, not after it.
    EXPECT_EQ(session.listAtStart, std::vector<int>{0});
    EXPECT_EQ(hints, std::vector<int>{13});
}

TEST_F(MeasCommandsTest, AStartWithoutTheEngineStartsTheDeviceOnceMore) {
    Start(false);
    // Counts log entries equal to this whole text; a start-up with other arguments would not be
    // counted.
    auto initCalls = [&] { return std::count(engine.calls.begin(), engine.calls.end(), "InitOTDR 109 lnk_device.dll 230400"); };
    EXPECT_EQ(initCalls(), 1);
    scripted.messageAnswers.push_back(IDOK); // the instrument still does not answer
    Key(Qt::Key_F12);
    EXPECT_EQ(initCalls(), 2);
    EXPECT_TRUE(session.calls.empty());
    EXPECT_FALSE(doc->m_bMeasuring);

    // The live command takes the same way as F12: one more attempt, one more message to answer,
    // and no call to the controller.
    scripted.messageAnswers.push_back(IDOK);
    Command(CLumetraDoc::ID_MEAS_LIVE);
    EXPECT_EQ(initCalls(), 3);
    EXPECT_TRUE(session.calls.empty());

    // Now it answers: the start-up's notice, then the measurement.
    engine.result109 = 0;
    ExpectNotice();
    Key(Qt::Key_F12);
    EXPECT_EQ(initCalls(), 4);
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(session.calls, Calls{"Start"});
    Key(Qt::Key_F12); // ready now: no further start-up
    EXPECT_EQ(initCalls(), 4);
}

// Unlike the start commands, stop looks neither at the running flag nor at the full list: the
// controller gets exactly one Stop in both rounds.
TEST_F(MeasCommandsTest, StopAlwaysStopsAndGreysTheAbortButton) {
    Start(true);
    for (bool running : {true, false}) {
        SetTraceCount(9);
        session.calls.clear();
        QWidget* abort = frame->m_wndControlPanel.GetDlgItem(CLumetraDoc::ID_MEAS_STOP);
        // The round before leaves the button grey, so it is enabled again to make the check below
        // mean something.
        abort->setEnabled(true);
        g_pMeasSession->m_bRunning = running;
        Command(CLumetraDoc::ID_MEAS_STOP);
        EXPECT_EQ(session.calls, Calls{"Stop"}) << running;
        EXPECT_FALSE(abort->isEnabled());
        EXPECT_EQ(Button(CLumetraDoc::ID_MEAS_STOP)->NormalBitmap(), 349);
        EXPECT_EQ(Button(CLumetraDoc::ID_MEAS_STOP)->PressedBitmap(), 349);
    }
}

TEST_F(MeasCommandsTest, TheParameterDialogByKeyAndButton) {
    Start(true);
    int runs = 0;
    TraceDialogs().measParams = [&] {
        ++runs;
        EXPECT_FALSE(frame->m_wndControlPanel.IsGroupExpanded(1));
        frame->m_wndControlPanel.ExpandGroup(1, true); // a tap on the panel meanwhile
        return IDOK;
    };
    Key(Qt::Key_F11);
    Command(CLumetraDoc::ID_MEAS_PARAMS);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(frame->m_wndControlPanel.IsGroupExpanded(1));
}

// Windows the program does not have are named in a notice by their titles, not by internal names.
TEST_F(MeasCommandsTest, AMissingDialogIsNamed) {
    Start(true);
    TraceDialogs() = {}; // none put in, whatever the program's start put in
    // The refractive index and backscatter commands do nothing on an empty list, so without a
    // trace their notices would not come.
    AddTraces(1);
    const struct {
        int command;
        const char* dialog;
    } cases[] = {
        {CLumetraDoc::ID_KEY_SETUP, "Параметры измерения"},      {CLumetraDoc::ID_REF_INDEX, "Показатель преломления"},
        {CLumetraDoc::ID_BACKSCATTER_BUTTON, "Коэффициент обратного рассеяния"}, {CLumetraDoc::ID_ANALYSIS_PARAMS, "Параметры анализа"},
    };
    for (const auto& c : cases) {
        notices.clear();
        ExpectNotice();
        Command(c.command);
        ASSERT_EQ(notices.size(), 1u) << c.dialog;
        EXPECT_TRUE(notices[0].text.contains(QString::fromUtf8(c.dialog))) << notices[0].text.toStdString();
        EXPECT_FALSE(notices[0].text.contains(QLatin1String("Dlg"))) << notices[0].text.toStdString();
    }
    // A missing dialog counts as not confirmed, so none of the four commands refreshes the views.
    EXPECT_TRUE(hints.empty());
}

// Both dialogs need a trace and no running measurement, and only OK has an effect. The index then
// sends hint 9 and marks the traces changed; backscatter sends hint 11 and leaves the mark alone.
TEST_F(MeasCommandsTest, RefractiveIndexAndBackscatterDialogs) {
    Start(true);
    int answer = IDOK;
    std::vector<std::string> runs;
    TraceDialogs().refIndex = [&](CLumetraView* view) {
        EXPECT_EQ(view, frame->m_pView);
        runs.push_back("index");
        return answer;
    };
    TraceDialogs().backscatter = [&](CLumetraView*) {
        runs.push_back("backscatter");
        return answer;
    };
    const struct {
        int command;
        int traces;
        bool running;
        int answer;
        const char* run;  // the dialog run, or nullptr
        std::vector<int> hints;
        bool changed;
    } cases[] = {
        {CLumetraDoc::ID_REF_INDEX, 1, false, IDOK, "index", {9}, true},
        {CLumetraDoc::ID_REF_INDEX_BUTTON, 1, false, IDCANCEL, "index", {}, false},
        {CLumetraDoc::ID_REF_INDEX, 0, false, IDOK, nullptr, {}, false},
        {CLumetraDoc::ID_REF_INDEX, 1, true, IDOK, nullptr, {}, false},
        {CLumetraDoc::ID_BACKSCATTER, 1, false, IDOK, "backscatter", {11}, false},
        {CLumetraDoc::ID_BACKSCATTER_BUTTON, 1, false, IDCANCEL, "backscatter", {}, false},
        {CLumetraDoc::ID_BACKSCATTER, 0, false, IDOK, nullptr, {}, false},
        {CLumetraDoc::ID_BACKSCATTER_BUTTON, 2, true, IDOK, nullptr, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        SetTraceCount(c.traces);
        g_pMeasSession->m_bRunning = c.running;
        answer = c.answer;
        runs.clear();
        // Cleared after the list is refilled, so that only hints from the command itself are
        // compared.
        hints.clear();
        doc->m_bTracesChanged = 0;
        Command(c.command);
        // A null name must not reach the string constructor, so rows without a dialog compare with
        // an empty list.
        EXPECT_EQ(runs, c.run ? Calls{c.run} : Calls{});
        EXPECT_EQ(hints, c.hints);
        EXPECT_EQ(doc->m_bTracesChanged, c.changed);
    }
}

// Four commands give three pages: page 1 twice for the empty list, page 0 with a trace at rest,
// and no dialog at all while a measurement runs.
TEST_F(MeasCommandsTest, AnalysisParametersOpenOnThePageForTheList) {
    Start(true);
    std::vector<int> pages;
    TraceDialogs().analysisParams = [&](CLumetraView* view, int page) {
        EXPECT_EQ(view, frame->m_pView);
        pages.push_back(page);
        return IDOK;
    };
    Command(CLumetraDoc::ID_ANALYSIS_PARAMS);
    Command(CLumetraDoc::ID_APPLY_AUTO); // nothing to analyse: the parameters for new measurements
    AddTraces(1);
    Command(CLumetraDoc::ID_ANALYSIS_PARAMS);
    g_pMeasSession->m_bRunning = 1;
    Command(CLumetraDoc::ID_ANALYSIS_PARAMS);
    EXPECT_EQ(pages, (std::vector<int>{1, 1, 0}));
}

TEST_F(MeasCommandsTest, TraceInformationShowsTheActiveTraceAndItsGroup) {
    Start(true);
    AddTraces(4);
    const int groups[] = {5, 7, 5, 5};
    for (int i = 0; i < 4; ++i) doc->m_pTraceList->GetItem(i)->m_nGroup = groups[i];
    doc->m_pTraceList->m_nActive = 2;
    std::vector<std::pair<int, std::vector<CTraceItem*>>> runs;
    TraceDialogs().traceInfo = [&](int viewOnly, int count, CTraceItem** items) {
        // The pointers are copied during the call, so the comparison below does not depend on how
        // long the caller's array lives.
        runs.push_back({viewOnly, std::vector<CTraceItem*>(items, items + count)});
        return IDOK;
    };
    Command(CLumetraDoc::ID_TRACE_INFO);
    g_pMeasSession->m_bRunning = 1;
    Command(CLumetraDoc::ID_TRACE_INFO);
    // The active trace comes first, then the others of its group in list order: with groups 5, 7,
    // 5, 5 and trace 2 active that is 2, 0, 3, and trace 1 is left out. A running measurement
    // changes only the view-only flag, from 0 to 1.
    const std::vector<CTraceItem*> expected{doc->m_pTraceList->GetItem(2), doc->m_pTraceList->GetItem(0),
                                            doc->m_pTraceList->GetItem(3)};
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], std::make_pair(0, expected));
    EXPECT_EQ(runs[1], std::make_pair(1, expected));

    // Without the measurement unit's dialog the user is told it is missing.
    TraceDialogs().traceInfo = nullptr;
    ExpectNotice();
    Command(CLumetraDoc::ID_TRACE_INFO);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].text.contains(QStringLiteral("Информация о рефлектограмме")));
}

TEST_F(MeasCommandsTest, SettingsThatChangeTheLookOrTheUnitRefreshTheViews) {
    Start(true);
    AddTraces(2);
    std::function<void()> user;
    TraceDialogs().settingsMenu = [&] {
        // Plays the user's part in the open dialog: each row puts its change into this function
        // before the command runs.
        user();
        return IDOK;
    };
    QTreeWidget* tree = frame->m_wndControlPanel.m_tree;
    const int unit = g_pDistanceUnit->GetType();
    // The rows build on each other and must keep their order: the last one undoes the background
    // of the second and the unit of the third, which is itself a change of both.
    const struct {
        const char* what;
        // The new type always differs from the present one: 1 becomes 2, and anything else becomes
        // 1.
        std::function<void()> change;
        std::vector<int> hints;
        bool changed, refilled;
    } cases[] = {
        {"nothing", [] {}, {}, false, false},
        // The trace settings' own OK redraws with the new background; the command only refills the tree.
        {"inverted", [&] { doc->m_bInvertBackground = 1; }, {}, false, true},
        {"unit", [&] { g_pDistanceUnit->SetType(unit == 1 ? 2 : 1); }, {14}, false, false},
        {"both", [&] {
             doc->m_bInvertBackground = 0;
             g_pDistanceUnit->SetType(unit);
         }, {14}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hints.clear();
        // Emptied by hand, so any item found afterwards proves that the command filled the tree
        // again.
        tree->clear();
        doc->m_bTracesChanged = 0;
        user = c.change;
        Command(CLumetraDoc::ID_CHANGE_SETTINGS);
        EXPECT_EQ(hints, c.hints);
        EXPECT_EQ(doc->m_bTracesChanged, c.changed);
        EXPECT_EQ(tree->topLevelItemCount() > 0, c.refilled);
    }
}

// The view's filter command on the analysis page: the trace's points, the button's text and the key-control
// bar's filter action follow it.
TEST_F(MeasCommandsTest, TheFilterButtonFiltersTheActiveTraceAndTheBarsShowIt) {
    Start(true);
    AnswerNotices();
    AddTraces(1);
    auto points = [&] {
        // Copies the values of the first point set, so the unfiltered list stays comparable after
        // the trace has been changed.
        std::vector<double> v;
        const TSorBlockDataPoints& pts = *Active()->dataPts;
        for (int32_t k = 0; k < pts.sets.items[0]->GetCount(); ++k) v.push_back(pts.GetPoint(k));
        return v;
    };
    const std::vector<double> raw = points();
    CKeyControlBar& keys = frame->m_wndKeyControlBar;
    // The same button switches both ways, so on has to come before off. Switching off must bring
    // back exactly the raw values, as the lists are compared without tolerance.
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        ClickAnalysisButton(CLumetraView::ID_FILTER);
        EXPECT_EQ(Active()->ozmParams->IsFiltered(), on);
        EXPECT_EQ(points() == raw, !on);
        EXPECT_EQ(frame->m_wndTabBar.m_wndAnalysisPage.GetDlgItemText(CLumetraView::ID_FILTER), hh::Str(on ? 32904 : 32903));
        EXPECT_EQ(keys.m_bFilterOn, on);
    }
    // Without traces it does nothing.
    doc->m_pTraceList->Remove(0, false, CTraceList::kMaxTraces);
    // The loop ends with the bar's flag off, which would look the same if the command had cleared
    // it. Set to on by hand, it shows that the command leaves the bar alone.
    frame->m_wndKeyControlBar.m_bFilterOn = 1;
    Command(CLumetraView::ID_FILTER);
    EXPECT_TRUE(keys.m_bFilterOn);
}

} // namespace
} // namespace cmdtest
