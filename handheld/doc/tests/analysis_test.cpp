// The analysis of the active trace on the engine built by this project with the real analysis module,
// started on the engine's test instrument.
#include "handheld/doc/tests/commands_fixture.h"

#include "analysis/filter/sorfilter.h"
#include "engine/otdr/tests/engine_root.h"
#include "handheld/bars/bars.h"
#include "handheld/controls/ownerdraw.h"
#include "platform/core/cp1251.h"

#include <QMenu>
#include <QTabBar>
#include <QTimer>

#include <cmath>

namespace cmdtest {
namespace {

class AnalysisTest : public CommandsTest {
protected:
    std::unique_ptr<EngineRoot> root;

    void SetUp() override {
        CommandsTest::SetUp();
        ResetFixture();
        root = std::make_unique<EngineRoot>();
        EngineFixture()->unitText = root->ReadEtc("unit.ini");
        root->WriteEtc("otdr_lumetra.ini", "[hardware]\nport_type=COM\nport_name=COM1\nport_speed=9600\n\n"
                                           "[port]\nCOM=fake_link.so\n\n[modules]\nauto=autoan.so\n\n");
        root->AddModule("ozm_otdr.so", ENGINE_LIB_DIR);
        root->AddModule("autoan.so", ENGINE_LIB_DIR);
        std::filesystem::create_directories(root->root + "etc_gui");
        WriteFile(root->root + "etc_gui/ref_user_tavek.ini", std::string("[\0c\0o\0m\0m\0o\0n\0]\0\n\0", 18));
        setenv("LUMETRA_ROOT", root->root.c_str(), 1);
        g_makeMeasModule = [](const CString& folder) { return new CMeasModule(folder); };
        Registry("ID_DLL", "fake_link.so");
        OnNextDialog([](QDialog&) { return IDOK; }); // the instrument's identity
        app = std::make_unique<CLumetraApp>();
        ASSERT_TRUE(app->InitInstance({"Lumetra"}));
        Pump();
        frame = app->MainFrame();
        doc = g_pDoc;
        ASSERT_TRUE(frame->m_bEngineReady);
        QObject::connect(doc, &CLumetraDoc::Updated, [this](int hint) { hints.push_back(hint); });
    }
    void TearDown() override {
        CommandsTest::TearDown();
        root.reset();
    }
    // A trace as a measurement leaves it, made active.
    TSorData* Measured(const sim::fibre::FibreTrace& truth, bool withEvents) {
        sim::fibre::SorOptions options;
        options.keyEvents = withEvents;
        auto* item = new CTraceItem(TwString(u""));
        item->m_pSorData->Assign(sim::fibre::MakeSorData(truth, options).get());
        EXPECT_TRUE(doc->m_pTraceList->Add(item, false));
        doc->m_pTraceList->m_nActive = doc->m_pTraceList->GetCount() - 1;
        return item->m_pSorData;
    }
    std::unique_ptr<TSorData> Backup(const char* name) {
        auto t = std::make_unique<TSorData>();
        EXPECT_EQ(t->LoadFromFile((device / "Hard Disk" / name).c_str()), 0) << name;
        return t;
    }
    static int KeyEvents(const TSorData* t) { return t->keyEvents->events.count; }
    static double EndKm(const TSorData* t) {
        const TSorBlockKeyEvents1E* last = t->keyEvents->GetEvent(KeyEvents(t) - 1);
        return last ? t->TimeToDistance(last->EPT) : -1.0;
    }
};

TEST_F(AnalysisTest, TheFullAnalysisFromTheMenuKeepsABackupAndTheFilter) {
    const auto truth = sim::fibre::Span25kmScenario().Generate(31);
    TSorData* trace = Measured(truth, false);
    TSorFilter(trace).ProcessTrace(5);
    ASSERT_TRUE(trace->ozmParams->IsFiltered());
    const std::vector<uint8_t> filtered = trace->GetDataFingerprint();
    QString menuItems;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions()) {
            menuItems += a->text() + "|";
            if (a->data().toInt() == 32934) QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        }
    });
    ExpectNotice();
    ClickAnalysisButton(1283);
    EXPECT_EQ(menuItems, "ПАРАМЕТРЫ АНАЛИЗА...|ПРИМЕНИТЬ АВТОМАТ|УДАЛИТЬ ВСЕ ОТМЕТКИ|");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, hh::Str(35122));
    EXPECT_EQ(notices[0].title, "!");
    EXPECT_EQ(notices[0].seconds, 1u);
    EXPECT_EQ(hints, std::vector<int>{10});
    // Events found, the fibre's end among them, on the points filtered again as they were.
    EXPECT_GE(KeyEvents(trace), 4);
    EXPECT_NEAR(EndKm(trace), truth.fibreEndKm, 0.1);
    EXPECT_TRUE(trace->ozmParams->IsFiltered());
    EXPECT_EQ(trace->GetDataFingerprint(), filtered);
    EXPECT_EQ(KeyEvents(Backup("beforAuto2.sor").get()), 0);
}

TEST_F(AnalysisTest, TheAnalysisUsesTheTracesOwnThresholds) {
    const auto truth = sim::fibre::Span25kmScenario().Generate(32);
    int found[2] = {};
    const uint16_t lossThresholds[2] = {50, 3000};
    for (int i = 0; i < 2; ++i) {
        TSorData* trace = Measured(truth, false);
        trace->fxdParams->LT = lossThresholds[i];
        ExpectNotice();
        ClickAnalysisButton(CLumetraDoc::ID_APPLY_AUTO);
        found[i] = KeyEvents(trace);
    }
    EXPECT_GT(found[0], found[1]);
    EXPECT_GE(found[1], 2);
}

TEST_F(AnalysisTest, AfterAMeasurementTheViewsMessageRunsTheAnalysisOfItsKind) {
    const auto truth = sim::fibre::Span25kmScenario().Generate(33);
    // Automatic analysis off: only the fibre's end, on unfiltered points, without a notice.
    TSorData* trace = Measured(truth, true);
    const int truthEvents = KeyEvents(trace);
    ASSERT_GT(truthEvents, 3);
    TSorFilter(trace).ProcessTrace(5);
    // The trace shown, its markers where the view put them, and zoomed into.
    CLumetraView& view = *frame->m_pView;
    doc->UpdateAllViews(0);
    CGraphModel& m = view.m_model;
    m.SetViewStartX(m.GetLimitStartX() + (m.GetLimitEndX() - m.GetLimitStartX()) / 4);
    m.SetViewEndX(m.GetLimitStartX() + (m.GetLimitEndX() - m.GetLimitStartX()) / 2);
    m.ApplyWindowX();
    const TRect window = view.GetViewRect();
    hints.clear();
    PostMessage(frame->m_pView, WM_MEAS_AUTOANALYSIS, 0, 0);
    Pump();
    EXPECT_EQ(KeyEvents(trace), 2);
    EXPECT_TRUE(trace->keyEvents->GetEvent(1)->IsEndEvent());
    EXPECT_NEAR(EndKm(trace), truth.fibreEndKm, 0.1);
    EXPECT_FALSE(trace->ozmParams->IsFiltered());
    EXPECT_EQ(KeyEvents(Backup("beforAuto1.sor").get()), truthEvents);
    // The analysis's hint, then the read-outs' of the markers placed again on the analysed trace, before
    // its end; the user's zoom kept.
    EXPECT_EQ(hints, (std::vector<int>{10, 1}));
    EXPECT_EQ(view.GetViewRect(), window);
    EXPECT_TRUE(view.MarkersUnmoved());
    EXPECT_LT(view.m_markerSet.GetMarker(3)->GetPosition(), EndKm(trace) * 10000.0);

    // Automatic analysis on, the measurement still running: the full analysis, no notice. A moved by the
    // user stays where the user put it, and so does B.
    g_pMeasSession->m_bRunning = 1;
    const int movedA = view.m_markerSet.GetMarker(1)->GetPosition() + 1000;
    const int keptB = view.m_markerSet.GetMarker(3)->GetPosition();
    view.m_markerSet.MoveMarker(1, movedA);
    hints.clear();
    PostMessage(frame->m_pView, WM_MEAS_AUTOANALYSIS, 0, 1);
    Pump();
    EXPECT_GE(KeyEvents(trace), 4);
    EXPECT_EQ(KeyEvents(Backup("beforAuto2.sor").get()), 2);
    EXPECT_EQ(hints, std::vector<int>{10});
    EXPECT_EQ(view.m_markerSet.GetMarker(1)->GetPosition(), movedA);
    EXPECT_EQ(view.m_markerSet.GetMarker(3)->GetPosition(), keptB);
    EXPECT_EQ(view.GetViewRect(), window);
}

} // namespace
} // namespace cmdtest
