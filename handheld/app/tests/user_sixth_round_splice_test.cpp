// Lumetra as a user meets it, sixth round, in the splice mode near a trace's start: a figure only from
// lines the trace's points hold, the markers on the trace.
#include "handheld/app/tests/user_round_events.h"
#include "handheld/app/tests/user_round_steps.h"
#include "handheld/app/tests/user_sixth_round_fixture.h"

#include "common/trace/sordata.h"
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
// never the front end's drop read as a splice. The markers stay on the trace.
TEST_P(UserSixthRound, SpliceLossNearTheTracesStartReadsItsLevelsOrNothing) {
    struct Case {
        const char* file;
        bool figure; // a figure must be shown
    };
    const Case cases[] = {
        {"EXFO/otdr-suite-DNN1DNN20005.sor", false},
        {"EXFO/otdr-suite-DNN1DNN20004.sor", false},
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
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(TapPanel(frame, kMarkerButtons));
        ASSERT_TRUE(TapPanel(frame, kTwoPoint));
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
    EXPECT_GT(opened, 0);
}

} // namespace apptest
