// Lumetra as a user meets it, sixth round, in the splice mode near a trace's start: a figure only from
// lines the trace's points hold, the markers on the trace.
#include "handheld/app/tests/user_round_events.h"
#include "handheld/app/tests/user_round_steps.h"
#include "handheld/app/tests/user_sixth_round_fixture.h"

#include "common/trace/sordata.h"
#include "handheld/bars/bars.h"
#include "handheld/bars/panel.h"

#include <algorithm>
#include <string>

namespace apptest {
namespace {

constexpr int kMarkerButtons = CLumetraDoc::ID_TOGGLE_MARKER, kTwoPoint = 9034, kSplice = 9032;

// The level at atM of the least-squares line through the trace's points from fromM to toM (metres).
double LineLevelAt(const TSorData& trace, double fromM, double toM, double atM) {
    auto point = [&](double m) { return static_cast<int32_t>(trace.fxdParams->TimeToPoint(trace.LocationTime(m * 1e-3))); };
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int32_t k = std::max(point(fromM), 0); k <= point(toM); ++k) {
        const double x = k, y = trace.dataPts->GetPoint(k);
        n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return (sy - slope * sx) / n + slope * point(atM);
}

} // namespace

// Splice mode entered with L where the file opens it, a few metres from the start of an EXFO trace whose
// fibre is flat: the figure is what the trace's levels hold at the middle marker, within 0.2 dB, or "-";
// never the front end's drop read as a splice. The markers stay on the trace. With L and R tapped out
// on the flat fibre first, so that both lines have room, the mode reads a figure.
TEST_P(UserSixthRound, SpliceLossNearTheTracesStartReadsItsLevelsOrNothing) {
    struct Case {
        const char* file;
        int left, right; // 0.1 m, where L and R are tapped on the graph before the mode (0: where they are)
        bool figure;     // a figure must be shown
    };
    const Case cases[] = {
        {"EXFO/otdr-suite-DNN1DNN20005.sor", 0, 0, false},
        {"EXFO/otdr-suite-DNN1DNN20004.sor", 0, 0, false},
        {"EXFO/otdr-suite-DNN1DNN20005.sor", 3500, 6500, true},
        {"EXFO/otdr-suite-DNN1DNN20004.sor", 3500, 6500, true},
    };
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    CLumetraView* view = frame->m_pView;
    CMarkerSet& set = view->m_markerSet;
    auto pos = [&set](int i) { return set.GetMarker(i)->GetPosition(); };
    int opened = 0;
    for (const Case& c : cases) {
        if (!fs::exists(CorpusFile(c.file))) continue;
        OpenFile(CorpusFile(c.file));
        ++opened;
        SCOPED_TRACE(std::string(c.file) + (c.left ? " with room" : " as opened"));
        ASSERT_TRUE(TapPanel(frame, kMarkerButtons));
        ASSERT_TRUE(TapPanel(frame, kTwoPoint));
        // L, then R: each one made active with the active-marker button, then tapped on the graph.
        QWidget* activeButton = frame->m_wndTabBar.m_wndAnalysisPage.GetDlgItem(CBarView::ID_ACTIVE_MARKER);
        ASSERT_NE(activeButton, nullptr);
        for (const auto& [marker, to] : {std::pair{1, c.left}, std::pair{3, c.right}}) {
            if (to == 0) continue;
            for (int k = 0; k < 6 && view->m_nActiveMarker != marker; ++k) Tap(activeButton, activeButton->rect().center());
            ASSERT_EQ(view->m_nActiveMarker, marker);
            Tap(view, QPoint(static_cast<int>(view->m_model.DataToPixelX(to)), view->height() / 2));
            EXPECT_NEAR(pos(marker), to, 100) << "marker " << marker;
        }
        ASSERT_TRUE(TapPanel(frame, kMarkerButtons));
        ASSERT_TRUE(TapPanel(frame, kSplice));
        ASSERT_EQ(view->m_nMarkerMethod, 3);
        const TSorData& trace = *g_pDoc->m_pTraceList->GetActiveSorData();
        const int32_t points = trace.dataPts->GetPointCount();
        const double first = trace.TimeToDistance(trace.fxdParams->PointToTime(0)) * 1e4;
        const double last = trace.TimeToDistance(trace.fxdParams->PointToTime(points - 1)) * 1e4;
        for (int i = 0; i < 5; ++i) {
            EXPECT_GE(pos(i), first - 1) << "marker " << i << " before the trace";
            EXPECT_LE(pos(i), last + 1) << "marker " << i << " past the trace";
        }
        // The flat fibre on both sides of the middle marker.
        const double middle = pos(2) / 10.0;
        const double held = LineLevelAt(trace, middle - 150, middle - 20, middle) - LineLevelAt(trace, middle + 20, middle + 150, middle);
        for (const QString& shown : {frame->m_wndControlPanel.m_strLossValue, frame->m_wndMarkerBar.m_strLossValue}) {
            if (shown == QStringLiteral("-") && !c.figure) continue;
            bool number = false;
            const double figure = shown.toDouble(&number);
            ASSERT_TRUE(number) << shown.toStdString();
            EXPECT_NEAR(figure, held, 0.2) << shown.toStdString() << " dB at " << middle << " m";
        }
    }
    if (opened == 0) GTEST_SKIP() << "the corpus's EXFO/otdr-suite-DNN1DNN2000[45].sor are absent";
}

// The desktop's rule, on the same flat fibre: a figure only from lines that hold the fibre, and then within
// 0.05 dB of it (no splice there, so of 0); lines a few pulses long near the start, or one lying in the
// noise past the fibre's end, give "-".
TEST_P(UserSixthRound, SpliceLossReadsTheFibreOrNothingAsTheDesktopDoes) {
    struct Case {
        const char* file;
        int left, right; // 0.1 m, where L and R are tapped on the graph before the mode
        bool figure;     // a figure must be shown ("-" otherwise)
    };
    const Case cases[] = {
        {"EXFO/otdr-suite-DNN1DNN20005.sor", 35, 100, false},
        {"EXFO/otdr-suite-DNN1DNN20004.sor", 35, 100, false},
        {"EXFO/otdr-suite-DNN1DNN20005.sor", 3500, 6500, true},
        {"EXFO/otdr-suite-DNN1DNN20004.sor", 3500, 6500, true},
        {"EXFO/otdr-suite-DNN1DNN20005.sor", 3500, 30000, false},
        {"EXFO/otdr-suite-DNN1DNN20004.sor", 3500, 30000, false},
    };
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    CLumetraView* view = frame->m_pView;
    CMarkerSet& set = view->m_markerSet;
    auto pos = [&set](int i) { return set.GetMarker(i)->GetPosition(); };
    int opened = 0;
    for (const Case& c : cases) {
        if (!fs::exists(CorpusFile(c.file))) continue;
        OpenFile(CorpusFile(c.file));
        ++opened;
        SCOPED_TRACE(std::string(c.file) + " L at " + std::to_string(c.left / 10.0) + " m, R at " + std::to_string(c.right / 10.0) + " m");
        ASSERT_TRUE(TapPanel(frame, kMarkerButtons));
        ASSERT_TRUE(TapPanel(frame, kTwoPoint));
        QWidget* activeButton = frame->m_wndTabBar.m_wndAnalysisPage.GetDlgItem(CBarView::ID_ACTIVE_MARKER);
        ASSERT_NE(activeButton, nullptr);
        for (const auto& [marker, to] : {std::pair{3, c.right}, std::pair{1, c.left}}) {
            for (int k = 0; k < 6 && view->m_nActiveMarker != marker; ++k) Tap(activeButton, activeButton->rect().center());
            ASSERT_EQ(view->m_nActiveMarker, marker);
            Tap(view, QPoint(static_cast<int>(view->m_model.DataToPixelX(to)), view->height() / 2));
        }
        ASSERT_TRUE(TapPanel(frame, kMarkerButtons));
        ASSERT_TRUE(TapPanel(frame, kSplice));
        ASSERT_EQ(view->m_nMarkerMethod, 3);
        std::string where;
        for (int i = 0; i < 5; ++i) where += " " + std::to_string(pos(i) / 10.0);
        for (const QString& shown : {frame->m_wndControlPanel.m_strLossValue, frame->m_wndMarkerBar.m_strLossValue}) {
            if (!c.figure) {
                EXPECT_EQ(shown.toStdString(), "-") << "markers at" << where << " m";
                continue;
            }
            bool number = false;
            const double figure = shown.toDouble(&number);
            ASSERT_TRUE(number) << shown.toStdString() << ", markers at" << where << " m";
            EXPECT_NEAR(figure, 0.0, 0.05) << "markers at" << where << " m";
        }
    }
    if (opened == 0) GTEST_SKIP() << "the corpus's EXFO/otdr-suite-DNN1DNN2000[45].sor are absent";
}

} // namespace apptest
