// The measurement thread on the scripted engine with the recording view: slots, cycles, messages, stamps,
// autosave, user stop, mode switch, error ends and the recovery of a failed preparation.
#include "handheld/meas/tests/meas_fixture.h"

#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/kit/strings.h"
#include "platform/core/cp1251.h"
#include "platform/core/version_resource.h"

#include <algorithm>

namespace meastest {
namespace {

class MeasThreadTest : public MeasTest {
protected:
    void SetUp() override {
        MeasTest::SetUp();
        EngineTrace(0, 1310, 11);
        EngineTrace(1, 1550, 12);
    }
    int Count(const std::string& call) {
        int n = 0;
        for (const std::string& c : engine.measCalls) n += c == call;
        return n;
    }
    std::string LastSelect() {
        for (auto it = engine.measCalls.rbegin(); it != engine.measCalls.rend(); ++it)
            if (it->starts_with("select ")) return *it;
        return "";
    }
    static std::string Path(const CTraceItem* item) {
        return plat::Utf16ToUtf8(std::u16string(item->m_strPath.text, static_cast<size_t>(item->m_strPath.length)));
    }
    std::string DefaultName(int nm) const {
        char b[32];
        std::snprintf(b, sizeof b, "Изм%02u_%d", g_nMeasRunCounter, nm);
        return b;
    }
};

constexpr int P = WM_MEAS_PROGRESS;

TEST_F(MeasThreadTest, TwoWavelengthsAreMeasuredStampedAndReportedInOrder) {
    engine.initialIndex = 3;
    engine.stepResults = {0, 0, 10001, 0, 10001};
    Run();
    EXPECT_EQ(Messages(), (std::vector<int>{WM_MEAS_STARTED, P, P, P, P, P, WM_MEAS_AUTOANALYSIS, WM_MEAS_SAVED, P, P, P,
                                            WM_MEAS_AUTOANALYSIS, WM_MEAS_SAVED, WM_MEAS_FINISHED}));
    const auto& m = view->m_messages;
    EXPECT_EQ(m[1].lParam, 0);
    EXPECT_EQ(m[2].lParam, 1);
    EXPECT_EQ(m[6].wParam, 0);
    EXPECT_EQ(m[6].lParam, 1); // the analysis flag travels in lParam
    EXPECT_EQ(m[7].wParam, 0);
    EXPECT_EQ(m[7].lParam, 0); // no autosave: not saved
    EXPECT_EQ(session->m_nMeasuredCount, 2);
    EXPECT_EQ(session->m_anMeasured, (std::array<int32_t, 4>{1, 1, 0, 0}));
    EXPECT_TRUE(session->IsIdle());
    EXPECT_EQ(session->GetTrace(), nullptr);
    EXPECT_EQ(LastSelect(), "select 3"); // the initial selection again
    EXPECT_EQ(Count("window"), 3);       // from the second cycle of a slot on

    ASSERT_EQ(list.GetCount(), 2);
    const CTraceItem* newest = list.GetItem(0);
    EXPECT_EQ(Path(newest), DefaultName(1550));
    EXPECT_EQ(Path(list.GetItem(1)), DefaultName(1310));
    EXPECT_EQ(newest->m_nGroup, static_cast<int>(5000 + g_nMeasRunCounter));
    EXPECT_EQ(list.GetItem(1)->m_nGroup, newest->m_nGroup);
    EXPECT_EQ(newest->m_bMeasured, 1);
    const TSorData& t = *newest->m_pSorData;
    EXPECT_EQ(t.ozmParams->KQFL, 7);
    EXPECT_EQ(plat::Cp1251ToUtf8(t.supParams->MFID.text), "Рефлектометр");
    EXPECT_STREQ(t.supParams->OTDR.text, "SN-77");
    EXPECT_STREQ(t.supParams->OMID.text, "OZM-5100 SM/1310/1550");
    EXPECT_STREQ(t.supParams->OMSN.text, "SIM-0001");
    EXPECT_EQ(t.fxdParams->LT, 100); // slot 1's set: 0.10 dB
    EXPECT_EQ(t.fxdParams->RT, 60000);
    EXPECT_EQ(t.fxdParams->ET, 3000);
    EXPECT_EQ(t.ozmParams->CT, 250);
    EXPECT_EQ(std::string(t.supParams->SR.text), plat::GetVersionStrings(nullptr).fileVersion);
    EXPECT_EQ(list.GetItem(1)->m_pSorData->fxdParams->LT, 50);
    EXPECT_EQ(listChanged, 1);
    EXPECT_EQ(view->m_measBuffer.size(), 2u);
    EXPECT_EQ(view->m_nCallsOffGuiThread, 0);
    EXPECT_EQ(view->m_bFirstTrace, 1);
}

TEST_F(MeasThreadTest, SlotsThatDoNotExistOrAreSwitchedOffAreSkipped) {
    engine.measureFlags[0] = "0";
    engine.stepResults = {0, 10001, 0, 10001};
    Run();
    // Two wavelengths listed: slot 0 switched off, slot 1 measured into position 0, 2 and 3 skipped.
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(Path(list.GetItem(0)), DefaultName(1550));
    EXPECT_EQ(session->m_nMeasuredCount, 1);
    EXPECT_EQ(Count("prepare 601"), 1);
}

// A run of two wavelengths with one place left in the list is refused before it measures anything (no
// wavelength's trace without its partner); with one wavelength switched off it fits.
TEST_F(MeasThreadTest, AFullListRefusesTheRunBeforeItMeasures) {
    for (int i = 0; i < 8; ++i) {
        auto* old = new CTraceItem(TwString(u"old.sor"));
        old->m_pSorData->Assign(engineTraces[1].get());
        list.Add(old, false);
    }
    engine.initialIndex = 1;
    engine.stepResults = {0, 10001, 0, 10001};
    Run();
    EXPECT_EQ(list.GetCount(), 8);
    EXPECT_EQ(Messages().back(), WM_MEAS_FINISHED);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), hh::Str(34964));
    EXPECT_EQ(LastSelect(), "select 1"); // given back as found
    EXPECT_EQ(Count("prepare 601"), 0);

    engine.measureFlags[0] = "0";
    Run();
    EXPECT_EQ(list.GetCount(), 9);
    EXPECT_EQ(Count("prepare 601"), 1);
}

TEST_F(MeasThreadTest, AUserStopKeepsTheTraceUnsavedAndEndsTheRun) {
    fs::remove_all(data);
    fs::create_directories(data);
    session->m_abAutosave = {1, 1, 0, 0};
    engine.stepResults = {0, 0, 0, 0};
    engine.onStep = [this](int step) {
        if (step == 2) session->Stop();
    };
    Run();
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(Path(list.GetItem(0)), DefaultName(1310));
    EXPECT_EQ(Count("stop 0"), 1);
    EXPECT_EQ(Count("prepare 601"), 1); // slot 1 never prepared
    EXPECT_EQ(LastSelect(), "select 0");
    const auto& m = view->m_messages;
    ASSERT_GE(m.size(), 3u);
    EXPECT_EQ(m[m.size() - 2].message, WM_MEAS_SAVED);
    EXPECT_EQ(m[m.size() - 2].lParam, 0);
    EXPECT_EQ(m.back().message, WM_MEAS_FINISHED);
    EXPECT_TRUE(fs::is_empty(data));
}

TEST_F(MeasThreadTest, AModeSwitchContinuesInTheSameItem) {
    engine.lasers = "/1310";
    session->m_bLive = 1;
    engine.stepResults = {0, 0, 0, 10001};
    engine.onStep = [this](int step) {
        if (step == 2) session->RequestModeSwitch();
    };
    Run();
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(session->m_bLive, 0);
    EXPECT_EQ(Count("prepare 600"), 1);
    EXPECT_EQ(Count("stop 1"), 1);
    EXPECT_EQ(Count("prepare 601"), 1);
}

TEST_F(MeasThreadTest, AutosaveWritesIntoTheFolderOrReportsAMissingOne) {
    engine.lasers = "/1310";
    session->m_abAutosave[0] = 1;
    engine.stepResults = {0, 10001};
    Run();
    ASSERT_TRUE(fs::exists(data / "meas_01.sor"));
    EXPECT_EQ(Path(list.GetItem(0)), "\\Hard Disk\\Data\\meas_01.sor");
    EXPECT_EQ(session->m_astrLastAutosaveName[0], u"\\Hard Disk\\Data\\meas_01");
    const auto saved = view->m_messages[view->m_messages.size() - 2];
    EXPECT_EQ(saved.message, WM_MEAS_SAVED);
    EXPECT_EQ(saved.wParam, 0);
    EXPECT_EQ(saved.lParam, 1);

    // A folder that is gone: the default name, the session in wParam.
    view->m_messages.clear();
    session->m_astrAutosavePath[0] = u"\\Hard Disk\\Gone\\";
    engine.stepResults = {0, 10001};
    Run();
    const auto missing = view->m_messages[view->m_messages.size() - 2];
    EXPECT_EQ(missing.wParam, reinterpret_cast<intptr_t>(session.get()));
    EXPECT_EQ(missing.lParam, 0);
    EXPECT_EQ(Path(list.GetItem(0)), DefaultName(1310));
    // Runs are numbered one after another: their groups differ by one.
    EXPECT_EQ(list.GetItem(0)->m_nGroup, list.GetItem(1)->m_nGroup + 1);
}

TEST_F(MeasThreadTest, AnEngineErrorResumesAtItsSlotWithTheSameRunNumber) {
    engine.stepResults = {0, 10001, 0, 833};
    Run();
    EXPECT_EQ(Messages().back(), WM_MEAS_ERROR);
    EXPECT_EQ(view->m_messages.back().lParam, 833);
    EXPECT_EQ(session->m_nCurrentSlot, 1);
    EXPECT_FALSE(session->IsRunning());
    ASSERT_EQ(list.GetCount(), 2); // the items stay
    // The failed slot's trace was never saved: it names no file and is no member of the run.
    EXPECT_EQ(Path(list.GetItem(0)), DefaultName(1550));
    EXPECT_EQ(list.GetItem(0)->m_nGroup, -1);
    const uint32_t run = g_nMeasRunCounter;
    const int group = list.GetItem(1)->m_nGroup;

    engine.stepResults = {0, 10001};
    view->m_messages.clear();
    Run();
    EXPECT_EQ(g_nMeasRunCounter, run);
    EXPECT_EQ(Messages().back(), WM_MEAS_FINISHED);
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetItem(0)->m_nGroup, group);
    EXPECT_EQ(session->m_anMeasured, (std::array<int32_t, 4>{1, 1, 0, 0}));
    EXPECT_TRUE(session->IsIdle());
}

TEST_F(MeasThreadTest, ASlotThatEndsBeforeAnyTraceMakesNoItem) {
    engine.stepResults = {10001, 0, 10001};
    Run();
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(Path(list.GetItem(0)), DefaultName(1550));
    int analysed = 0, saved = 0;
    for (int m : Messages()) {
        analysed += m == WM_MEAS_AUTOANALYSIS;
        saved += m == WM_MEAS_SAVED;
    }
    EXPECT_EQ(analysed, 1);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(session->m_anMeasured, (std::array<int32_t, 4>{0, 1, 0, 0}));

    // A stop before the first trace, with an engine that delivers none: nothing kept either.
    list.m_pItems.clear();
    view->m_messages.clear();
    engine.stopDelivers = false;
    engine.traces[0] = nullptr;
    engine.stepResults = {10001};
    engine.onStep = [this](int) { session->Stop(); };
    engine.steps = 0;
    Run();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(Messages().back(), WM_MEAS_FINISHED);
}

TEST_F(MeasThreadTest, AFailedPreparationStartsTheInstrumentAgainOnce) {
    struct Case {
        std::deque<int> prepare;
        int lastMessage;
        int items;
        int restarts;
    } cases[] = {
        {{833}, WM_MEAS_FINISHED, 1, 1},
        {{833, 833}, WM_MEAS_ERROR, 0, 1},
        {{872}, WM_MEAS_ERROR, 0, 0}, // not a device error: no new start
    };
    engine.lasers = "/1310";
    engine.result109 = 0;
    for (const Case& c : cases) {
        list.m_pItems.clear();
        view->m_messages.clear();
        engine.measCalls.clear();
        engine.prepareResults = c.prepare;
        engine.stepResults = {0, 10001};
        session->Start();
        session->WaitForThread();
        EXPECT_EQ(Messages().back(), c.lastMessage);
        EXPECT_EQ(list.GetCount(), c.items);
        EXPECT_EQ(Count("InitOTDR 109"), c.restarts);
        if (c.lastMessage == WM_MEAS_ERROR) {
            EXPECT_EQ(view->m_messages.back().lParam, c.prepare.back());
            session->m_nCurrentSlot = CMeasSession::kIdle;
        }
    }
}

// A board started again while the program was idle does not answer the run's first request: the slot's
// first step fails with "no answer". The instrument is started again on its link once, the slot's laser
// chosen again, and the slot measured; a board that is really gone, a second failure, a failure after the
// slot's first trace or another error still end the run with the error.
TEST_F(MeasThreadTest, ABoardThatWentAwayWhileIdleIsStartedAgainAtTheFirstStep) {
    struct Case {
        const char* name;
        std::deque<int> steps;
        int startResult;
        int lastMessage;
        int error;
        int restarts;
    } cases[] = {
        {"board back", {815, 0, 10001}, 0, WM_MEAS_FINISHED, 0, 1},
        {"board gone", {815}, 1, WM_MEAS_ERROR, 815, 1},
        {"no answer twice", {815, 815}, 0, WM_MEAS_ERROR, 815, 1},
        {"after the first trace", {0, 815}, 0, WM_MEAS_ERROR, 815, 0},
        {"another device error", {833}, 0, WM_MEAS_ERROR, 833, 0},
    };
    engine.lasers = "1310/1550";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.m_pItems.clear();
        view->m_messages.clear();
        engine.measCalls.clear();
        session->m_nCurrentSlot = 1; // the 1550 slot: its laser must be chosen again after the new start
        engine.result109 = c.startResult;
        engine.stepResults = c.steps;
        session->Start();
        session->WaitForThread();
        EXPECT_EQ(Messages().back(), c.lastMessage);
        EXPECT_EQ(Count("InitOTDR 109"), c.restarts);
        if (c.lastMessage == WM_MEAS_ERROR) {
            EXPECT_EQ(view->m_messages.back().lParam, c.error);
            session->m_nCurrentSlot = CMeasSession::kIdle;
        } else {
            ASSERT_EQ(list.GetCount(), 1);
            EXPECT_EQ(list.GetItem(0)->m_pSorData->genParams->NW, 1550);
        }
        if (c.restarts == 1 && c.startResult == 0) {
            const auto& calls = engine.measCalls;
            const auto start = std::find(calls.begin(), calls.end(), "InitOTDR 109");
            ASSERT_NE(start, calls.end());
            const std::vector<std::string> after(start + 1, std::min(start + 5, calls.end()));
            EXPECT_EQ(after, (std::vector<std::string>{"select 1", "apply", "prepare 601", "step"}));
        }
    }
}

TEST_F(MeasThreadTest, TheStoredStepSequenceAsksOrFails) {
    session->m_nMeasMode = 1;
    engine.result723 = -1;
    Run();
    EXPECT_EQ(Messages(), (std::vector<int>{WM_MEAS_STARTED, WM_MEAS_ERROR}));
    EXPECT_EQ(view->m_messages.back().lParam, -1);

    // The sequence found nothing: the question; "No" ends the run before any slot.
    session->m_nCurrentSlot = CMeasSession::kIdle;
    view->m_messages.clear();
    engine.result723 = 0;
    QString asked;
    OnNextDialog([&](QDialog& d) {
        if (auto* q = dynamic_cast<CQuestionDlg*>(&d)) asked = q->m_strText;
        return IDCANCEL;
    });
    Run();
    EXPECT_EQ(asked, hh::Str(35181));
    EXPECT_EQ(Messages(), (std::vector<int>{WM_MEAS_STARTED, WM_MEAS_FINISHED}));
    EXPECT_EQ(Count("prepare 601"), 0);
}

TEST_F(MeasThreadTest, AFailedStopEndsTheRunWithItsCode) {
    engine.lasers = "/1310";
    engine.stepResults = {0, 0, 0};
    engine.stopResult = 875;
    engine.onStep = [this](int step) {
        if (step == 2) session->Stop();
    };
    Run();
    EXPECT_EQ(Messages().back(), WM_MEAS_ERROR);
    EXPECT_EQ(view->m_messages.back().lParam, 875);
    EXPECT_EQ(list.GetCount(), 1);
}

} // namespace
} // namespace meastest
