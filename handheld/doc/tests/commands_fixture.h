#pragma once
// The program started as a user starts it, with a scripted measurement controller and the document's
// trace dialogs scripted; commands go in through the frame's keys and command ids.
#include "handheld/app/tests/app_fixture.h"
#include "handheld/bars/bars.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/doc/docdialogs.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/view/tracelist.h"

#include "common/trace/sordata.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QApplication>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace cmdtest {

// What the controller was asked, across the controllers the start-ups make.
struct TSessionLog {
    std::vector<std::string> calls;
    std::vector<int> listAtStart; // the document's trace count when a measurement was started
};

// Starts and stops only on record; its thread would set the running flag, the test does.
class ScriptedSession : public CMeasSession {
public:
    explicit ScriptedSession(TSessionLog& log) : log_(log) {}
    void Start() override {
        log_.calls.push_back(m_bLive ? "Start live" : "Start");
        log_.listAtStart.push_back(g_pDoc ? g_pDoc->m_pTraceList->GetCount() : -1);
    }
    void Stop() override { log_.calls.push_back("Stop"); }
    void RequestModeSwitch() override { log_.calls.push_back("Switch"); }

private:
    TSessionLog& log_;
};

struct TNotice {
    QString text, title;
    unsigned seconds;
};

class CommandsTest : public apptest::ProgramTest {
protected:
    CMainFrame* frame = nullptr;
    CLumetraDoc* doc = nullptr;
    TSessionLog session;
    std::vector<int> hints;
    std::vector<TNotice> notices;

    void SetUp() override {
        ProgramTest::SetUp();
        hh::SetScreenSize(800, 480);
        g_makeMeasSession = [this] { return new ScriptedSession(session); };
    }
    void TearDown() override {
        TraceDialogs() = {};
        app.reset();
        ProgramTest::TearDown();
    }
    // The program started; with `ready` the instrument answers (its identity notice is shown).
    void Start(bool ready) {
        if (ready) {
            engine.result109 = 0;
            OnNextDialog([](QDialog&) { return IDOK; });
        }
        ASSERT_TRUE(ready ? LaunchProgram({"Lumetra"}) : StartProgram());
        frame = app->MainFrame();
        doc = g_pDoc;
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->m_bEngineReady, ready ? 1 : 0);
        QApplication::setActiveWindow(frame);
        frame->m_pView->setFocus();
        QObject::connect(doc, &CLumetraDoc::Updated, [this](int hint) { hints.push_back(hint); });
    }
    static std::unique_ptr<TSorData> Generated(uint64_t seed, bool withEvents,
                                               const sim::fibre::Scenario& scenario = sim::fibre::Span25kmScenario()) {
        sim::fibre::SorOptions options;
        options.keyEvents = withEvents;
        return sim::fibre::MakeSorData(scenario.Generate(seed), options);
    }
    // Measured traces in the list (no files).
    void AddTraces(int n, bool withEvents = false) {
        for (int i = 0; i < n; ++i) {
            auto* item = new CTraceItem(TwString(u""));
            item->m_pSorData->Assign(Generated(20 + static_cast<uint64_t>(i), withEvents).get());
            ASSERT_TRUE(doc->m_pTraceList->Add(item, false));
        }
        doc->m_pTraceList->m_nActive = 0;
    }
    TSorData* Active() const { return doc->m_pTraceList->GetActiveSorData(); }
    // A hardware key on the frame (a dialog shown before may have taken the activation).
    void Key(Qt::Key key) {
        QApplication::setActiveWindow(frame);
        frame->m_pView->setFocus();
        QTest::keyClick(frame, key);
    }
    void Command(int id) { EXPECT_TRUE(frame->OnCmdMsg(id)) << id; }
    // The analysis page's button, its page shown first.
    void ClickAnalysisButton(int id) {
        CMainTabBar& bar = frame->m_wndTabBar;
        for (int i = 0; i < bar.m_tabCtrl->count() && !bar.m_wndAnalysisPage.isVisible(); ++i)
            QTest::mouseClick(bar.m_tabCtrl, Qt::LeftButton, {}, bar.m_tabCtrl->tabRect(i).center());
        ASSERT_TRUE(bar.m_wndAnalysisPage.isVisible());
        QTest::mouseClick(bar.m_wndAnalysisPage.GetDlgItem(id), Qt::LeftButton);
    }
    // The next modal dialog is a notice: it is kept and closed.
    void ExpectNotice() {
        OnNextDialog([this](QDialog& d) {
            auto* n = dynamic_cast<CNoticeDlg*>(&d);
            EXPECT_NE(n, nullptr);
            if (n) notices.push_back({n->m_strText, n->m_strTitle, n->m_nSeconds});
            return IDOK;
        });
    }
};

} // namespace cmdtest
