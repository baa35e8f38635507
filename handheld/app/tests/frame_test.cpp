/*
 * Starts the program against a scripted measuring engine and checks what the start-up leaves
 * behind: engine calls, dialogs, settings and window layout. Most tests follow one path: they
 * script the engine and files, queue answers for the dialogs to come, call Start, then compare the
 * recorded calls and the state of the frame and document. The order matters, because the script
 * and the queued answers are used during the launch itself. The frame is reached through the
 * program object and the document through a global pointer, so tests that launch several times
 * reset the program between rounds. The last test needs no program and checks only how an identity
 * string becomes a notice.
 */
#include "handheld/app/tests/app_fixture.h"
#include "handheld/doc/docdialogs.h"

#include "analysis/thresholds/thresholds.h"
#include "common/ini/ini.h"
#include "platform/core/cp1251.h"
#include "handheld/filemgr/foldertree.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/view/tracelist.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <optional>

namespace apptest {
namespace {

// Both records are filled only by the handlers that AnswerDialogs queues. They add up over several
// starts, so a test that launches in a loop clears what it compares before each round.
class FrameTest : public apptest::ProgramTest {
protected:
    std::vector<std::string> notices; // "title|text"
    int warnings = 0;

    // Answers the start-up's dialogs: notices are read and closed, the free-space warning counted.
    void AnswerDialogs(int count) {
        // One handler is queued per expected dialog, so the count must be the notices plus the
        // warnings of the coming start: a successful start with low disk space needs 2, one with
        // enough space needs 1.
        for (int i = 0; i < count; ++i)
            OnNextDialog([this](QDialog& d) {
                if (auto* n = dynamic_cast<CNoticeDlg*>(&d))
                    notices.push_back((n->m_strTitle + "|" + n->m_strText).toStdString());
                else if (dynamic_cast<CMessageDlg*>(&d))
                    ++warnings;
                // A dialog of neither class is closed with IDOK too, but leaves no record here.
                return IDOK;
            });
    }
    // Reads the engine script before the launch to decide whether a failure box needs an answer,
    // so results and throwOnInit must be set first. With results 1 and 802 a box is expected; with
    // 1 and 0 the second attempt succeeds and none is. A file argument makes the list longer than
    // one, and no answer is queued.
    CMainFrame& Start(QStringList args = {"Lumetra"}) {
        // The start-up's box when the instrument does not start.
        if (args.size() == 1 && (engine.throwOnInit || (engine.result109 != 0 && engine.result101 != 0)))
            scripted.messageAnswers.push_back(IDOK);
        // ASSERT_TRUE works only in functions returning void, and this one returns the frame.
        EXPECT_TRUE(LaunchProgram(args));
        return *app->MainFrame();
    }
    // The first line of each box (the advice follows it).
    std::vector<std::string> Messages() const {
        std::vector<std::string> m;
        for (const auto& c : scripted.calls)
            if (c.kind == "message") {
                // The boxes record their text in code page 1251, while the expected strings are
                // UTF-8, so it is converted before comparing.
                const std::string text = plat::Cp1251ToUtf8(c.text);
                // Without a line break find gives npos, and substr then keeps the whole text.
                m.push_back(text.substr(0, text.find('\n')));
            }
        return m;
    }
};

TEST_F(FrameTest, FirstAttemptSucceedsAndTheIdentityIsAnnounced) {
    engine.result109 = 0;
    Registry("ID_DLL", "lnk_device.dll");
    AnswerDialogs(1);
    CMainFrame& frame = Start();
    // The whole list is compared, so an attempt with 101 after a successful 109 would fail here.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"Load ozm_otdr.dll", "InitOTDR 109 lnk_device.dll 230400"}));
    EXPECT_TRUE(frame.m_bEngineReady);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Инициализация|a c # d успешно проинициализирован!");
    EXPECT_EQ(engine.sessionsAlive, 1);
    EXPECT_TRUE(Messages().empty());
    ASSERT_NE(g_pMeasSession, nullptr);
    EXPECT_EQ(g_pMeasSession->m_strSettingsPath, plat::Utf8ToUtf16((program / "etc_gui" / "ref_user_tavek.ini").string()));
}

// Runs the start-up through failure, fallback and exception. The second attempt is expected only
// where the first returns non-zero; an exception in the first ends the start-up without trying
// 101.
TEST_F(FrameTest, StartOutcomes) {
    struct Case {
        const char* name;
        int r109, r101;
        bool throws;
        std::optional<std::string> speed;
        // With three fields all of them reach the notice: x+y+z gives "x y # z". With four, the
        // second is left out.
        std::string identity;
        std::vector<std::string> initCalls;
        std::vector<std::string> messages;
        std::string notice;
        bool ready;
    } cases[] = {
        {"both fail", 1, 802, false, "", "", {"InitOTDR 109 lnk_device.dll 230400", "InitOTDR 101  115200"},
         {"Невозможно инициализировать прибор!"}, "", false},
        {"second succeeds, no speed", 1, 0, false, std::nullopt, "a+b+c+d/e",
         {"InitOTDR 109 lnk_device.dll 230400", "InitOTDR 101 COM1: 0"}, {}, "|d c # e успешно проинициализирован!", true},
        {"speed that is no number", 1, 0, false, "fast", "x+y+z", {"InitOTDR 109 lnk_device.dll 230400", "InitOTDR 101 COM1: 0"},
         {}, "|x y # z успешно проинициализирован!", true},
        {"an exception", 0, 0, true, std::nullopt, "", {"InitOTDR 109 lnk_device.dll 230400"},
         {"Невозможно инициализировать прибор!"}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh script drops the calls and results of the case before; the notices, boxes and
        // registry file below are cleared for the same reason.
        engine = TEngineScript();
        engine.result109 = c.r109;
        engine.result101 = c.r101;
        engine.throwOnInit = c.throws;
        engine.identity = c.identity;
        notices.clear();
        scripted.calls.clear();
        fs::remove(dir / "share" / "registry.ini");
        if (c.speed) Registry("ID_DLL_PARAM", *c.speed);
        // The case name is part of the set-up: the two names containing "speed" also get this
        // entry, so renaming a case can change what it tests.
        if (std::string(c.name).find("speed") != std::string::npos) Registry("ID_DLL_PARAM0", "");
        if (!c.notice.empty()) AnswerDialogs(1);
        CMainFrame& frame = Start();
        std::vector<std::string> inits;
        for (const auto& call : engine.calls)
            if (call.rfind("InitOTDR", 0) == 0) inits.push_back(call);
        EXPECT_EQ(inits, c.initCalls);
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(frame.m_bEngineReady != 0, c.ready);
        if (!c.notice.empty()) {
            ASSERT_EQ(notices.size(), 1u);
            // Cutting at the bar drops the title, which is why the expected notices begin with
            // "|".
            EXPECT_EQ(notices[0].substr(notices[0].find('|')), c.notice);
        }
        // A controller exists after every start-up that got past the binding, except after an exception.
        EXPECT_EQ(engine.sessionsAlive, c.throws ? 0 : 1);
        // Ending the program must release the controller as well, which the count of 0 confirms
        // before the next case launches.
        app.reset();
        EXPECT_EQ(engine.sessionsAlive, 0);
    }
}

TEST_F(FrameTest, LowFreeSpaceWarnsBelow409600Bytes) {
    engine.result109 = 0;
    // The two values sit on either side of the limit: 409599 warns, 409600 no longer does.
    for (uint64_t free : {409599ull, 409600ull}) {
        plat::ce::TestHooks hooks;
        // The value is captured by copy because the hook is handed over and must not depend on the
        // loop variable's lifetime.
        hooks.freeBytes = [free](const std::string&) { return std::optional<uint64_t>(free); };
        plat::ce::SetTestHooks(hooks);
        warnings = 0;
        // The low case shows the warning and the success notice, the other only the notice.
        AnswerDialogs(free < 409600 ? 2 : 1);
        Start();
        EXPECT_EQ(warnings, free < 409600 ? 1 : 0) << free;
        EXPECT_GE(app->m_nDataSpace, free);
        EXPECT_EQ(hh::FileRoots().dataSpace, app->m_nDataSpace); // the file dialogs' disk bar
        EXPECT_EQ(hh::FileRoots().dataFolder, "Hard Disk\\Data");
        app.reset();
    }
    // An unknown free space gives no warning.
    plat::ce::TestHooks unknown;
    unknown.freeBytes = [](const std::string&) { return std::optional<uint64_t>(); };
    plat::ce::SetTestHooks(unknown);
    warnings = 0;
    AnswerDialogs(1);
    Start();
    EXPECT_EQ(warnings, 0);
}

TEST_F(FrameTest, RepeatedStartUpReplacesTheControllerAndKeepsTheBinding) {
    engine.result109 = 1;
    CMainFrame& frame = Start();
    EXPECT_EQ(engine.sessionsAlive, 1);
    // Kept to show by address that the second start-up uses the same binding object.
    CMeasModule* binding = g_pMeasModule;
    engine.result109 = 0;
    AnswerDialogs(1);
    // The checks follow directly, so the whole start-up, including its notice, has to run inside
    // this call.
    SendMessage(&frame, WM_DEVICE_STARTUP);
    EXPECT_TRUE(frame.m_bEngineReady);
    EXPECT_EQ(g_pMeasModule, binding);
    EXPECT_EQ(engine.sessionsAlive, 1);
    // The engine script is not replaced between the two starts, so its call list covers both and a
    // second load would count as 2.
    EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "Load ozm_otdr.dll"), 1);
}

TEST_F(FrameTest, AFileOnTheCommandLineOpensWithoutStartingTheInstrument) {
    const auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(5));
    const std::string path = (dir / "line1_1550.sor").string();
    ASSERT_EQ(sim::fibre::SaveSorFile(*sor, path.c_str()), 0);
    CMainFrame& frame = Start({"Lumetra", QString::fromStdString(path)});
    EXPECT_TRUE(frame.windowFlags() & Qt::WindowStaysOnTopHint);
    // The binding is loaded, but no InitOTDR call follows: a controller exists although the
    // instrument was never started.
    EXPECT_EQ(engine.calls, std::vector<std::string>{"Load ozm_otdr.dll"});
    EXPECT_FALSE(frame.m_bEngineReady);
    EXPECT_EQ(engine.sessionsAlive, 1);
    // Stops the test if the list is empty, since the next line takes item 0. The title expected
    // there is the file name without folder and extension.
    ASSERT_EQ(g_pDoc->m_pTraceList->GetCount(), 1);
    EXPECT_EQ(std::u16string(g_pDoc->m_pTraceList->GetItem(0)->GetTitle().text), u"line1_1550");
    EXPECT_EQ(frame.m_pView->m_hints, std::vector<int>{0});
    EXPECT_TRUE(Messages().empty());
    // The first measurement command finds the engine not ready and starts it through the normal branch.
    engine.result109 = 0;
    AnswerDialogs(1);
    SendMessage(&frame, WM_DEVICE_STARTUP);
    EXPECT_TRUE(frame.m_bEngineReady);
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(FrameTest, UserSettingsAndThresholdSlots) {
    std::ofstream(program / "etc" / "ThresH.ini") << "[1310]\nTHLoss=0.11\n[1550]\nTHLoss=0.22\n[1625]\nTHLoss=0.33\n";
    struct Case {
        std::optional<std::u16string> settings;
        std::string lasers;
        // A stored 2 counts as not inverted, as does a missing file; the stored 1 turns it on.
        uint8_t inverted;
        // Where the key or the whole file is missing, 200 and 0 are expected.
        int zoomCoef, keybLang;
        // Slots follow the order of the lasers string, not the order in the ini file:
        // "/1625/1310/1550/850/1300" starts with 0.33, 0.11, 0.22. The fourth slot gets 0.2, which
        // no section holds, and the fifth laser gets no slot because there are four.
        std::vector<double> losses; // per filled slot
    } cases[] = {
        {u"[common]\ninvertbackground=2\nzoomcoef=150\nkeyblang=1\n", "/1310/1550", 0, 150, 1, {0.11, 0.22}},
        {u"[common]\ninvertbackground=1\n", "/1625/1310/1550/850/1300", 1, 200, 0, {0.33, 0.11, 0.22, 0.2}},
        // Without the user's settings the thresholds are still read.
        {std::nullopt, "/1310/1550", 0, 200, 0, {0.11, 0.22}},
    };
    for (const Case& c : cases) {
        // The file of the previous round would otherwise still be there and hide the case without
        // settings.
        fs::remove(program / "etc_gui" / "ref_user_tavek.ini");
        if (c.settings) Settings(*c.settings);
        engine = TEngineScript();
        engine.lasers = c.lasers;
        Start();
        CLumetraDoc& doc = *g_pDoc;
        EXPECT_EQ(doc.m_bInvertBackground, c.inverted);
        EXPECT_EQ(doc.m_nZoomCoef, c.zoomCoef);
        EXPECT_EQ(doc.m_nKeybLang, c.keybLang);
        EXPECT_EQ(hh::KeyboardSettings()->KeybLang(), c.keybLang);
        for (size_t k = 0; k < 4; ++k) {
            if (k < c.losses.size()) {
                // Guards the dereference below; slots beyond the expected losses must stay null.
                ASSERT_NE(doc.m_autoData[k].thresholds, nullptr) << k;
                EXPECT_DOUBLE_EQ(doc.m_autoData[k].thresholds->THLoss, c.losses[k]) << k;
            } else {
                EXPECT_EQ(doc.m_autoData[k].thresholds, nullptr) << k;
            }
        }
        // The pens follow the inverted set only when the setting is on.
        EXPECT_EQ(app->m_pGraphPens->m_pColors, c.inverted ? &app->m_colorsInverted : &app->m_colorsNormal);
        app.reset();
    }
}

TEST_F(FrameTest, LastPathsAndKeyboardLayoutAreWrittenOnlyIntoALoadedFile) {
    // A missing settings file is made again at the start; one that cannot be read (a folder in its place)
    // is never written.
    Start();
    CLumetraDoc& doc = *g_pDoc;
    const fs::path file = program / "etc_gui" / "ref_user_tavek.ini";
    EXPECT_TRUE(fs::is_regular_file(file));
    // The swap comes after Start, because the start-up makes a missing file again.
    fs::remove(file);
    fs::create_directory(file);
    TwString path;
    // With nothing readable the path falls back to a single backslash.
    EXPECT_EQ(std::u16string(doc.ReadLastOpenPath(path).text), u"\\");
    doc.WriteLastOpenPath(TwString(u"\\Hard Disk\\Data\\a.sor"));
    EXPECT_FALSE(doc.StoreKeybLang(1));
    EXPECT_TRUE(fs::is_directory(file));
    fs::remove(file);
    // The measmode key is unrelated to the writes below and must survive them.
    Settings(u"[common]\nmeasmode=3\n");
    doc.WriteLastSavedPath(TwString(u"\\Hard Disk\\Data\\b.sor"));
    EXPECT_TRUE(doc.StoreKeybLang(1));
    EXPECT_EQ(std::u16string(doc.ReadLastSavedPath(path).text), u"\\Hard Disk\\Data\\b.sor");
    // Reads the file from disk through a separate object, so the checks see what was stored and
    // not what the document holds.
    TwIni ini((program / "etc_gui" / "ref_user_tavek.ini").u16string().c_str());
    ASSERT_EQ(ini.Load(), 0);
    EXPECT_EQ(ini.ReadInteger(u"common", u"measmode", 0), 3);
    EXPECT_EQ(ini.ReadInteger(u"common", u"keyblang", 0), 1);
    // The default comes back because the earlier write to a.sor was dropped, not kept for the time
    // the file became readable.
    EXPECT_EQ(std::u16string(ini.ReadString(u"common", u"lastopenpath", u"none")), u"none");
}

// Commands are first sent straight to the frame, then as keys. OnCmdMsg returns whether the
// command was handled, which is why 4242 must give false.
TEST_F(FrameTest, CommandsRouteThroughViewToDocument) {
    CMainFrame& frame = Start();
    CLumetraDoc& doc = *g_pDoc;
    CControlPanel& panel = frame.m_wndControlPanel;
    // The group toggles: one group open at a time; its own toggle closes it.
    EXPECT_TRUE(frame.OnCmdMsg(1217));
    EXPECT_TRUE(panel.IsGroupExpanded(0));
    frame.OnCmdMsg(1219);
    EXPECT_FALSE(panel.IsGroupExpanded(0));
    EXPECT_TRUE(panel.IsGroupExpanded(2));
    frame.OnCmdMsg(9031); // reflectance
    EXPECT_EQ(doc.m_nMarkerMethod, 4);
    EXPECT_FALSE(panel.IsGroupExpanded(2));
    EXPECT_EQ(frame.m_pView->m_hints, std::vector<int>{1});
    // The list position is not the method number: index 4 selects method 6. With no selection,
    // index -1, the method stays as it was.
    frame.m_wndMarkerBar.m_cmbMethod->setCurrentIndex(4);
    frame.OnCmdMsg(1243);
    EXPECT_EQ(doc.m_nMarkerMethod, 6);
    frame.m_wndMarkerBar.m_cmbMethod->setCurrentIndex(-1);
    frame.OnCmdMsg(1243);
    EXPECT_EQ(doc.m_nMarkerMethod, 6);
    EXPECT_TRUE(frame.OnCmdMsg(32798));
    EXPECT_FALSE(frame.OnCmdMsg(4242));

    // Keys of the accelerator table.
    frame.show();
    // Qt delivers shortcuts only to the active window, so activation and focus are set again after
    // each dialog that takes them.
    QApplication::setActiveWindow(&frame);
    frame.m_pView->setFocus();
    doc.m_reached.clear();
    int paramDialogs = 0;
    // The comma expression counts the call and then answers IDCANCEL, so the set-up dialog is
    // cancelled.
    TraceDialogs().measParams = [&] { return ++paramDialogs, IDCANCEL; };
    scripted.messageAnswers.push_back(IDOK); // MEASURE starts the device again: still no instrument
    QTest::keyClick(&frame, Qt::Key_F12);
    QApplication::setActiveWindow(&frame); // the start-up's wait window took it
    frame.m_pView->setFocus();
    QTest::keyClick(&frame, Qt::Key_F11);
    // The hook refers to a local counter, so it is removed once the keys have been sent.
    TraceDialogs() = {};
    EXPECT_EQ(doc.m_reached, (std::vector<int>{CLumetraDoc::ID_KEY_MEASURE, CLumetraDoc::ID_KEY_SETUP}));
    EXPECT_EQ(paramDialogs, 1);
    // SAVE and Ctrl+S save: a trace without a file asks where, in the save dialog.
    doc.m_pTraceList->Add(new CTraceItem(), false);
    int saveDialogs = 0;
    for (int i = 0; i < 2; ++i)
        OnNextDialog([&](QDialog& d) {
            // Template 379 is the save dialog. Cancelling leaves the trace without a file, so the
            // second key has to ask again and the count reaches 2.
            saveDialogs += static_cast<CDialogBase&>(d).TemplateId() == 379;
            return IDCANCEL;
        });
    // (The dialog took the active window; the frame gets it back after each.)
    QTest::keyClick(&frame, Qt::Key_F2);
    QApplication::setActiveWindow(&frame);
    frame.m_pView->setFocus();
    QTest::keyClick(&frame, Qt::Key_S, Qt::ControlModifier);
    QApplication::setActiveWindow(&frame);
    frame.m_pView->setFocus();
    EXPECT_EQ(saveDialogs, 2);
    // The Tab check below depends on the list being empty.
    doc.m_pTraceList->Remove(0, false, CTraceList::kMaxTraces);
    QTest::keyClick(frame.m_pView, Qt::Key_Tab);
    EXPECT_EQ(frame.m_pView->m_nKeyMode, 0); // no trace: the key mode stays
    QTest::keyClick(frame.m_pView, Qt::Key_Return);
    EXPECT_TRUE(g_bKeyControlMode);
    EXPECT_FALSE(frame.m_wndKeyControlBar.isHidden());
    QTest::keyClick(frame.m_pView, Qt::Key_Escape);
    EXPECT_FALSE(g_bKeyControlMode);
}

// Full screen and key control are two independent switches, and the test walks through their four
// combinations and back to the normal layout.
TEST_F(FrameTest, ArrangementsShowTheRightBars) {
    CMainFrame& frame = Start();
    frame.show();
    QApplication::setActiveWindow(&frame);
    // Names are added in a fixed order, each with a trailing space, so one string compares all
    // four bars. isHidden reports a bar's own state even if its parent is not shown.
    auto shown = [&] {
        std::string s;
        if (!frame.m_wndTabBar.isHidden()) s += "tab ";
        if (!frame.m_wndKeyControlBar.isHidden()) s += "keys ";
        if (!frame.m_wndControlPanel.isHidden()) s += "panel ";
        if (!frame.m_wndMarkerBar.isHidden()) s += "marker ";
        return s;
    };
    const int w = hh::ScreenWidth(), h = hh::ScreenHeight();
    EXPECT_EQ(shown(), "tab panel ");
    // Normal: the tab bar spans the bottom, the panel stands at the right above it, the view fills the rest.
    const QRect tab = frame.m_wndTabBar.geometry();
    const QRect panel = frame.m_wndControlPanel.geometry();
    // As tall as its tab headers and its tallest page.
    const int tabHeight = frame.m_wndTabBar.TemplateSize().height();
    EXPECT_GE(tabHeight, hh::DluToPixelsY(93));
    EXPECT_EQ(tab, QRect(0, h - tabHeight, w, tabHeight));
    // The panel starts at the top, so its height equals the tab bar's top edge; the view below
    // takes the width left of it.
    EXPECT_EQ(panel, QRect(w - hh::DluToPixelsX(73), 0, hh::DluToPixelsX(73), tab.top()));
    EXPECT_EQ(frame.m_pView->geometry(), QRect(0, 0, panel.left(), tab.top()));

    frame.m_pView->ToggleFullScreen(); // full-screen graph
    EXPECT_EQ(shown(), "marker ");
    const int markerHeight = frame.m_wndMarkerBar.TemplateSize().height();
    EXPECT_GE(markerHeight, hh::DluToPixelsY(12));
    EXPECT_EQ(frame.m_wndMarkerBar.geometry(), QRect(0, 0, w, markerHeight));
    EXPECT_EQ(frame.DeviceRect(), QRect(0, 0, w, h)); // the frame keeps the screen
    QTest::keyClick(frame.m_pView, Qt::Key_Return); // keys only, over the full-screen graph
    EXPECT_EQ(shown(), "keys marker ");
    // Leaving full screen does not leave key control: the key bar stays in the place of the tab
    // bar until Escape.
    frame.m_pView->ToggleFullScreen();
    EXPECT_EQ(shown(), "keys panel ");
    EXPECT_EQ(frame.DeviceRect(), QRect(0, 0, w, h));
    QTest::keyClick(frame.m_pView, Qt::Key_Escape);
    EXPECT_EQ(shown(), "tab panel ");
    frame.m_pView->ToggleFullScreen();
    frame.m_pView->ToggleFullScreen();
    EXPECT_EQ(frame.DeviceRect().top(), 0);
    EXPECT_EQ(shown(), "tab panel ");
}

TEST_F(FrameTest, ExitAsksAndOnlyYesEndsTheProgram) {
    CMainFrame& frame = Start();
    frame.show();
    QApplication::setActiveWindow(&frame);
    QString asked;
    // Presses the real button, so the dialog closes by its own code and its result is passed on.
    // The choice is captured by copy because the handler runs after this lambda has returned.
    auto answer = [&](bool yes) {
        OnNextDialog([&asked, yes](QDialog& d) {
            auto& q = dynamic_cast<CQuestionDlg&>(d);
            asked = q.m_strText;
            QTest::mouseClick(q.GetDlgItem(yes ? IDOK : CQuestionDlg::kNo), Qt::LeftButton);
            return q.result();
        });
    };
    answer(false);
    frame.OnCmdMsg(32776);
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(asked, hh::Str(35141));
    answer(true);
    QApplication::setActiveWindow(&frame);
    QTest::keyClick(&frame, Qt::Key_Q, Qt::ControlModifier);
    // The menu command and Ctrl+Q must each ask once; a second question on either path would raise
    // the count.
    EXPECT_EQ(std::count_if(scripted.calls.begin(), scripted.calls.end(), [](const auto& c) { return c.kind == "dialog"; }), 2);
    EXPECT_FALSE(frame.isVisible());
}

TEST(IdentityNotice, Fields) {
    // The expected notices end with a string from this table, so it must be installed before they
    // are built.
    hh::InstallHandheldStrings();
    struct Case {
        const char* identity;
        const char16_t* notice;
    } cases[] = {
        {"a+b+c+d", u"a c # d"},
        {"a+b+c+d/e", u"d c # e"},
        {"OTDR-620+0042+SM/1310/1550+SIM-0001", u"OTDR-620 SM/1310/1550 # SIM-0001"},
        {"bare", u"bare"},
        {"", u""},
    };
    // The ending is added in every case, so an empty identity still gives a notice made of the
    // ending alone.
    for (const Case& c : cases) EXPECT_EQ(IdentityNotice(c.identity), CString(c.notice) + hh::StrW(34962)) << c.identity;
}

} // namespace
} // namespace apptest
