// The view's read-outs in the program's frame with the real bars: marker measurements, captions and
// active-marker buttons, and the analysis page's status texts.
#include "handheld/app/tests/app_fixture.h"
#include "handheld/bars/bars.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"

#include "analysis/numerics/reflectance.h"
#include "common/units/distunit.h"
#include "handheld/util/globals.h"
#include "platform/core/cp1251.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

using apptest::ProgramTest;

// Starts the program at 640x480 and drives it through the document. A test loads a trace, picks a
// method and a unit, places markers, then reads what the view wrote. Load must come first, because
// the other helpers rely on the document and the view having an active trace.
class ReadoutsTest : public ProgramTest {
protected:
    // Belongs to app, so a test that restarts the program has to take it again.
    CMainFrame* frame = nullptr;
    // Points into the document's trace list. It is null until Load and stale once that trace is
    // removed, so a test that empties the list must call Load again before using it.
    TSorData* trace = nullptr;

    // A failed start is fatal here, so the test body is not run with a null frame. TearDown still
    // runs.
    void SetUp() override {
        ProgramTest::SetUp();
        // The size has to stand before the program starts, since the windows are built for the
        // screen they find.
        hh::SetScreenSize(640, 480);
        ASSERT_TRUE(StartProgram());
        frame = app->MainFrame();
    }
    void TearDown() override {
        // Tests leave the unit on feet, miles or kilofeet, so it goes back to kilometres before
        // the program is released. The check covers a start that failed before the unit object
        // existed.
        if (g_pDistanceUnit) g_pDistanceUnit->SetType(TDistanceUnit::kKm);
        app.reset();
        ProgramTest::TearDown();
    }
    CLumetraView& View() { return *frame->m_pView; }
    // A generated trace whose levels are then laid down exactly: 0.2 dB/km from 0 dB, a splice of
    // `splice` dB at 2 km, a 0.5 dB peak on the point nearest 3.5 km.
    void Load(const sim::fibre::Scenario& scenario, bool keyEvents, double splice = 0.0, bool peak = false) {
        sim::fibre::SorOptions options;
        options.keyEvents = keyEvents;
        // The generator supplies the sampling and, if asked for, the events; the levels it made
        // are all overwritten below.
        auto sor = sim::fibre::MakeSorData(scenario.Generate(7), options);
        const int n = sor->dataPts->GetPointCount();
        int peakIndex = -1;
        // Distance goes to time, time to a fractional point number, and that is rounded to the
        // nearest sample. Without a peak the index stays -1, which the loop does not meet.
        if (peak) peakIndex = static_cast<int>(std::lround(sor->fxdParams->TimeToPoint(sor->DistanceToTime(3.5))));
        for (int i = 0; i < n; ++i) {
            const double km = sor->TimeToDistance(sor->fxdParams->PointToTime(i));
            // With a splice of 0.3 the point at 1 km gets -0.2 dB and the point at 3 km gets -0.6
            // - 0.3 = -0.9 dB. The step begins on the first point at or past 2 km.
            double level = -0.2 * km - (km >= 2.0 ? splice : 0.0);
            if (i == peakIndex) level += 0.5;
            sor->dataPts->SetPoint(i, level);
        }
        OpenTrace(*sor, "line_1550.sor");
        // Taken from the document and not from sor, which is destroyed when this method returns.
        trace = g_pDoc->m_pTraceList->GetActiveSorData();
        ASSERT_NE(trace, nullptr);
    }
    // Sets the method on the document, as the program's own windows share it, and lets the view
    // take it over in the update with argument 1. Setting the field alone would leave the view on
    // its old method.
    void Method(int method) {
        g_pDoc->m_nMarkerMethod = method;
        g_pDoc->UpdateAllViews(1);
    }
    // The unit object is global and tells no window of a change; the update with argument 14 makes
    // the view write its texts again.
    void Unit(int type) {
        g_pDistanceUnit->SetType(type);
        g_pDoc->UpdateAllViews(14);
    }
    // Positions count ten-thousandths of a kilometre whatever the display unit, so 35000 is 3.5
    // km. Marker 1 is A and marker 3 is B. Moving a marker is enough to refresh the read-outs; the
    // tests read them straight afterwards.
    void Place(int marker, int pos) { View().m_markerSet.GetMarker(marker)->SetPosition(pos); }
    // Row texts the view wrote into the three windows: traces page, control panel, result bar (a field
    // too narrow for one shows it with fewer decimals).
    struct TRow {
        QString page, panel, bar;
    };
    // Row must be 0 (distance), 1 (loss) or 2 (attenuation), as the index is not checked. The
    // texts come from the windows' members, not from their controls, so a field's width does not
    // shorten them. The result holds copies and stays as it was when a marker moves later.
    TRow Row(int row) {
        CTracesPage& page = frame->m_wndTabBar.m_wndTracesPage;
        CControlPanel& panel = frame->m_wndControlPanel;
        CMarkerResultBar& bar = frame->m_wndMarkerBar;
        const QString* texts[3][3] = {{&page.m_strDistanceValue, &panel.m_strDistanceValue, &bar.m_strDistanceValue},
                                      {&page.m_strLossValue, &panel.m_strLossValue, &bar.m_strLossValue},
                                      {&page.m_strAttenuationValue, &panel.m_strAttenuationValue, &bar.m_strAttenuationValue}};
        return {*texts[row][0], *texts[row][1], *texts[row][2]};
    }
    // Captions are read from the controls themselves. The panel and the result bar share their
    // ids, while the traces page has its own set; 1008 occurs in both sets but names a different
    // row in each.
    TRow Caption(int row) {
        const int pageIds[] = {1007, 1008, 1009}, panelIds[] = {1220, 1008, 1221};
        return {frame->m_wndTabBar.m_wndTracesPage.GetDlgItemText(pageIds[row]),
                frame->m_wndControlPanel.GetDlgItemText(panelIds[row]), frame->m_wndMarkerBar.GetDlgItemText(panelIds[row])};
    }
    // The same text in all three windows.
    QString Same(const TRow& r) {
        // Expectations are used because a fatal assertion cannot stand in a function that returns
        // a value. On a mismatch the panel's text is still returned and the test goes on.
        EXPECT_EQ(r.page, r.panel);
        EXPECT_EQ(r.panel, r.bar);
        return r.panel;
    }
    // Counts the characters after the point: "2.50000" has 7 characters with the point at index 1,
    // giving 5. A text without a point, such as "2500" or an empty one, gives 0.
    static int Decimals(const QString& text) {
        const int dot = text.indexOf('.');
        return dot < 0 ? 0 : static_cast<int>(text.size()) - dot - 1;
    }
};

// ---- marker read-outs ----

class MarkerReadouts : public ReadoutsTest {};

// A at 1 km and B at 3.5 km are 2.5 km apart, which costs 0.2 * 2.5 = 0.5 dB. In kilofeet the
// distance is 2.5 / 0.3048 = 8.2021. The markers stay put while only the unit changes.
TEST_F(MarkerReadouts, TwoPointInEachUnit) {
    Load(sim::fibre::Span25kmScenario(), true);
    Method(1);
    Place(1, 10000);
    Place(3, 35000);
    // In metres the attenuation stays per kilometre, hence 0.2 there as well. Only kilofeet
    // rescale it, to 0.2 * 0.3048 = 0.061.
    const struct {
        int unit;
        const char* distance;
        double perLength; // dB per unit of length as the row shows it
    } cases[] = {{TDistanceUnit::kKm, "2.50000", 0.2}, {TDistanceUnit::kMetres, "2500", 0.2}, {TDistanceUnit::kKilofeet, "8.2021", 0.2 * 0.3048}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        Unit(c.unit);
        EXPECT_EQ(Same(Row(0)), QString(c.distance));
        const QString loss = Same(Row(1));
        EXPECT_EQ(Decimals(loss), 3);
        EXPECT_NEAR(loss.toDouble(), 0.5, 0.002);
        const QString perLength = Same(Row(2));
        EXPECT_EQ(Decimals(perLength), 3);
        // Checks the row against the loss as shown. Rounding the loss to three decimals shifts the
        // quotient by up to 0.0005 / 2.5 = 0.0002, and rounding the quotient adds up to 0.0005, so
        // 0.0011 is enough.
        EXPECT_NEAR(perLength.toDouble(), loss.toDouble() / 2.5 * (c.unit == TDistanceUnit::kKilofeet ? 0.3048 : 1.0), 0.0011);
        EXPECT_NEAR(perLength.toDouble(), c.perLength, 0.002);
    }
    // A and B on one place: no division.
    Unit(TDistanceUnit::kKm);
    Place(3, 10000);
    EXPECT_EQ(Same(Row(0)), QStringLiteral("0.00000"));
    // The attenuation row is emptied, not set to zero, while the distance row keeps its five
    // decimals.
    EXPECT_EQ(Same(Row(2)), QString());
}

// Follows the traces page's position of A first through plain moves, then in method 4, where the
// third row repeats it.
TEST_F(MarkerReadouts, TheAPositionFollowsA) {
    Load(sim::fibre::Span25kmScenario(), true, 0.0, true);
    CTracesPage& page = frame->m_wndTabBar.m_wndTracesPage;
    Method(1);
    Place(1, 20000);
    EXPECT_EQ(page.m_strAPosition, QStringLiteral("2.00000"));
    Place(3, 40000);
    EXPECT_EQ(page.m_strAPosition, QStringLiteral("2.00000"));
    // A marker text makes the rewrite visible: the call with 999 must refresh the field although
    // no marker has moved.
    page.m_strAPosition = "x";
    View().OnMarkerMoved(999, 0);
    EXPECT_EQ(page.m_strAPosition, QStringLiteral("2.00000"));

    // Reflectance: B on the peak, A just before it.
    Method(4);
    // Repeats the rounding Load used to choose the raised point, then converts that point back to
    // a marker position. Placing B at 3.5 km directly could miss the peak, which is only one
    // sample wide.
    const int peak = static_cast<int>(std::lround(trace->TimeToDistance(
                         trace->fxdParams->PointToTime(static_cast<int>(std::lround(trace->fxdParams->TimeToPoint(trace->DistanceToTime(3.5)))))) * 10000));
    // Two samples earlier, so A stands on the plain slope and not on the flank of the peak.
    const int before = static_cast<int>(std::lround(trace->TimeToDistance(trace->fxdParams->PointToTime(
                           static_cast<int>(std::lround(trace->fxdParams->TimeToPoint(trace->DistanceToTime(3.5)))) - 2)) * 10000));
    Place(1, before);
    Place(3, peak);
    const double h = trace->GetValueAtDistance(peak, 10000) - trace->GetValueAtDistance(before, 10000);
    // The height is 0.5 dB less the small drop of the slope over two samples. If either marker
    // missed its point, the comparison below would prove nothing.
    ASSERT_GT(h, 0.4);
    char expected[64];
    // The position is divided by 10000 to get kilometres and then turned into time, which is what
    // the reflectance function takes.
    std::snprintf(expected, sizeof expected, "%.3lf", ReflectanceAtPosition(trace, trace->DistanceToTime(peak / 10000.0), h));
    EXPECT_EQ(Same(Row(1)), QString(expected));
    EXPECT_EQ(Same(Row(2)), page.m_strAPosition);
    // B not above A: row 2 empty, row 3 still A's place.
    Place(1, 10000);
    // On the plain slope B at 2 km lies 0.2 dB below A at 1 km, so there is no height from which
    // to work out a reflectance.
    Place(3, 20000);
    EXPECT_EQ(Same(Row(1)), QString());
    EXPECT_EQ(Same(Row(2)), QStringLiteral("1.00000"));
}

TEST_F(MarkerReadouts, SpliceOrlAndTheMoveMarkerDialog) {
    // No key events are stored, which the ORL check further down depends on.
    Load(sim::fibre::Span25kmScenario(), false, 0.3);
    Method(3);
    // Markers 0 and 1 span the fibre before the splice, 3 and 4 the fibre after it, and 2 stands
    // on the splice at 2 km.
    const int pos[] = {10000, 18000, 20000, 22000, 30000};
    for (int i : {0, 1, 3, 4, 2}) Place(i, pos[i]);
    // The lines refit with the stylus input; here the method is laid out again over the markers.
    Method(1);
    Method(3);
    for (int i : {0, 1, 3, 4, 2}) Place(i, pos[i]);
    // The line before the splice reaches -0.4 dB at 2 km and the line after it, carried back,
    // starts at -0.7 dB, so the step between them is 0.3 dB.
    EXPECT_NEAR(Same(Row(1)).toDouble(), 0.3, 0.01);
    // In this method the third row gives the place of marker 2.
    EXPECT_EQ(Same(Row(2)), QStringLiteral("2.00000"));

    // ORL without key events.
    Method(6);
    EXPECT_EQ(Same(Row(2)), QStringLiteral("0.000"));

    CMoveMarkerDlg& dialog = *View().m_pMoveMarkerDlg;
    dialog.show();
    // The dialog has to be shown and turned to marker 3 before that marker moves, so that its text
    // follows.
    dialog.m_nSelected = 3;
    for (int unit : {TDistanceUnit::kKm, TDistanceUnit::kMetres, TDistanceUnit::kFeet, TDistanceUnit::kMiles}) {
        Unit(unit);
        Place(3, 12345 + unit);
        Place(3, 12345);
        // The dialog keeps kilometres with four decimals under every unit tried, so 12345 reads
        // 1.2345 for feet and miles too.
        EXPECT_EQ(dialog.m_strPosition, QStringLiteral("1.2345")) << unit;
    }
    dialog.hide();
}

TEST_F(MarkerReadouts, ATraceWithoutPointsClearsTheRows) {
    Load(sim::fibre::Span25kmScenario(), true);
    Method(2);
    // Makes sure there was text to clear; otherwise the empty rows below could pass by themselves.
    ASSERT_FALSE(Same(Row(0)).isEmpty());
    // Ownership passes to the list when Add returns true, so nothing deletes the item here.
    auto* empty = new CTraceItem;
    ASSERT_TRUE(g_pDoc->m_pTraceList->Add(empty, false));
    // Writing the index directly tells the view nothing, so the call after it refreshes the
    // read-outs by hand.
    g_pDoc->m_pTraceList->m_nActive = g_pDoc->m_pTraceList->GetCount() - 1;
    View().OnMarkerMoved(999, 0);
    for (int row : {0, 1, 2}) EXPECT_EQ(Same(Row(row)), QString()) << row;
    // The captions stay although the values are gone, and the page's distance caption differs from
    // the other two.
    EXPECT_EQ(Caption(0).page, QStringLiteral("R-L,km"));
    EXPECT_EQ(Caption(0).panel, QStringLiteral("B-A,km"));
    EXPECT_EQ(Caption(0).bar, QStringLiteral("B-A,km"));
    EXPECT_EQ(Same(Caption(1)), QStringLiteral("dB"));
    EXPECT_EQ(Same(Caption(2)), QStringLiteral("dB/km"));
}

// ---- captions and active-marker buttons ----

class ResultCaptions : public ReadoutsTest {};

TEST_F(ResultCaptions, ByMethodAndUnit) {
    Load(sim::fibre::Span25kmScenario(), true);
    // The third caption is a loss per length, a return loss or a position, depending on the
    // method. The position takes the current unit, while dB/km stays the same in metres.
    const struct {
        int method, unit;
        const char *row1, *row2, *row3;
    } cases[] = {
        {2, TDistanceUnit::kMetres, "B-A,m", "dB", "dB/km"},
        {3, TDistanceUnit::kMiles, "B-A,mi", "Spl,dB", "Spl,mi"},
        {6, TDistanceUnit::kKm, "B-A,km", "dB", "ORL,dB"},
        {4, TDistanceUnit::kFeet, "B-A,ft", "Refl,dB", "Refl,ft"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row1);
        Unit(c.unit);
        Method(c.method);
        EXPECT_EQ(Caption(0).panel, QString(c.row1));
        EXPECT_EQ(Caption(0).bar, QString(c.row1));
        // The page's own distance caption follows neither the method nor the unit, so it is
        // checked apart from the panel and the bar.
        EXPECT_EQ(Caption(0).page, QStringLiteral("R-L,km"));
        EXPECT_EQ(Same(Caption(1)), QString(c.row2));
        EXPECT_EQ(Same(Caption(2)), QString(c.row3));
    }
}

TEST_F(ResultCaptions, ActiveMarkerButtons) {
    Load(sim::fibre::Span25kmScenario(), true);
    CLumetraView& view = View();
    CFrameButton* buttons[] = {frame->m_wndTabBar.m_wndAnalysisPage.m_btnActiveMarker, frame->m_wndTabBar.m_wndMarksPage.m_btnActiveMarker};
    view.m_nKeyMode = 0;
    // With no single marker active, in key mode 0, the buttons name both markers and get a green
    // frame. The fields are written directly, so the update has to be called by hand.
    view.m_nActiveMarker = -1;
    view.UpdateActiveMarkerButtons();
    for (CFrameButton* b : buttons) {
        EXPECT_EQ(b->text(), hh::Str(32885) + " - AB");
        EXPECT_EQ(b->FrameColor(), TColor(0x00FF00));
    }
    EXPECT_EQ(view.m_pKeyModeHint->m_strText, hh::Str(32885) + " - AB");

    // In the zoom mode B's activation leaves the buttons; a shown move-marker dialog turns to B.
    CMoveMarkerDlg& dialog = *view.m_pMoveMarkerDlg;
    dialog.show();
    Place(3, 12345);
    view.m_nKeyMode = 1;
    view.m_nActiveMarker = 3;
    view.UpdateActiveMarkerButtons();
    for (CFrameButton* b : buttons) {
        EXPECT_EQ(b->text(), hh::Str(32885) + " - AB");
        EXPECT_EQ(b->FrameColor(), TColor(0x00FF00));
    }
    // The dialog turns to the new marker even in the mode in which the buttons keep their old
    // text.
    EXPECT_EQ(dialog.m_nSelected, 3);
    EXPECT_EQ(dialog.m_strPosition, QStringLiteral("1.2345"));
    dialog.hide();
    view.m_nKeyMode = 0;
    view.UpdateActiveMarkerButtons();
    for (CFrameButton* b : buttons) {
        EXPECT_EQ(b->text(), hh::Str(32885) + " - B");
        // The low byte of a TColor is red, so this is a blue frame for B. The activation made
        // earlier reaches the buttons only now that the key mode is 0 again.
        EXPECT_EQ(b->FrameColor(), TColor(0xFF0000));
    }
}

// ---- the status texts ----

class StatusLine : public ReadoutsTest {
protected:
    CAnalysisPage& Page() { return frame->m_wndTabBar.m_wndAnalysisPage; }
    // Returns the text as the control holds it, so a test must call UpdateStatusLine, or trigger a
    // document update, after changing the trace.
    QString Text(int id) { return Page().GetDlgItemText(id); }
};

TEST_F(StatusLine, FibreRangeAndAveraging) {
    Load(sim::fibre::Span25kmScenario(), true);
    CLumetraView& view = View();
    // A fibre type of 0 falls to the single-mode text like 652; of the three, only 651 reads as
    // multimode.
    const struct {
        int type, wavelength;
        const char* text;
    } fibres[] = {{651, 850, "MM-850 nm"}, {652, 1550, "SM-1550 nm"}, {0, 1550, "SM-1550 nm"}};
    for (const auto& f : fibres) {
        trace->genParams->FT = static_cast<int16_t>(f.type);
        trace->genParams->NW = static_cast<int16_t>(f.wavelength);
        view.UpdateStatusLine();
        EXPECT_EQ(Text(1012), QString(f.text));
    }
    // The range is rounded to two significant digits at every size: 1234.5 gives 1200, 87.6 gives
    // 88 and 0.0456 gives 0.046.
    const struct {
        double km;
        const char* text;
    } ranges[] = {{1234.5, "Lmax=1200 km"}, {123.4, "Lmax=120 km"}, {87.6, "Lmax=88 km"}, {12.3, "Lmax=12 km"},
                  {4.56, "Lmax=4.6 km"},    {0.456, "Lmax=0.46 km"}, {0.0456, "Lmax=0.046 km"}};
    for (const auto& r : ranges) {
        // The trace stores its range as a whole number of time units, so the kilometres are
        // converted and rounded. The error is far below the two digits shown.
        trace->fxdParams->AR = static_cast<int32_t>(std::lround(trace->DistanceToTime(r.km)));
        view.UpdateStatusLine();
        EXPECT_EQ(Text(1014), QString(r.text));
    }
    // The averaging time counts tenths of a second: 754 is 75.4 s, which reads 01:15 with flags
    // 0x8000 and 75.4 with flags 0x0001.
    trace->fxdParams->AT = 754;
    trace->ozmParams->flags = static_cast<uint16_t>(0x8000);
    view.UpdateStatusLine();
    EXPECT_EQ(Text(1016), QStringLiteral("Time=01:15"));
    trace->ozmParams->flags = 0x0001;
    view.UpdateStatusLine();
    EXPECT_EQ(Text(1016), QStringLiteral("Time=75.4"));
    EXPECT_TRUE(Text(1013).startsWith("RI="));
    EXPECT_TRUE(Text(1017).startsWith("BC=") && Text(1017).endsWith(" dB"));
}

TEST_F(StatusLine, UnitsPulseWidthsAndAnEmptyTrace) {
    Load(sim::fibre::Span25kmScenario(), true);
    CLumetraView& view = View();
    view.UpdateStatusLine();
    EXPECT_TRUE(Text(1014).endsWith(" km"));
    EXPECT_TRUE(Text(1018).startsWith("L1=") && Text(1018).endsWith(" km"));
    EXPECT_TRUE(Text(1019).startsWith("L2=") && Text(1019).endsWith(" km"));
    EXPECT_TRUE(Text(1020).endsWith(" m"));
    // Kept for comparison: after the change to feet the four texts must differ in more than their
    // expected ending. The last one is in metres while the unit is kilometres.
    const QString kmTexts[] = {Text(1014), Text(1018), Text(1019), Text(1020)};
    // The document update alone must rewrite the status texts; UpdateStatusLine is not called
    // here.
    Unit(TDistanceUnit::kFeet);
    const QString ftTexts[] = {Text(1014), Text(1018), Text(1019), Text(1020)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(ftTexts[i], kmTexts[i]);
        EXPECT_TRUE(ftTexts[i].endsWith(" ft")) << ftTexts[i].toStdString();
    }
    Unit(TDistanceUnit::kKm);

    // Two pulse widths: "Tp=" follows the window's start.
    while (g_pDoc->m_pTraceList->GetCount() > 0) g_pDoc->m_pTraceList->Remove(0, false, 0);
    // Also renews the trace pointer, whose old target has just been removed from the list.
    Load(sim::fibre::LongHaulScenario(), true);
    const int first = trace->fxdParams->GetPulseWidthAt(trace->DistanceToTime(0.0));
    const int second = trace->fxdParams->GetPulseWidthAt(trace->DistanceToTime(40.0));
    // The check needs two sections with different pulse widths, or the text could stay the same
    // and still pass.
    ASSERT_NE(first, second);
    view.m_model.SetViewStartX(0);
    view.UpdateStatusLine();
    EXPECT_EQ(Text(1015), QString("Tp=%1 ns").arg(first));
    // The view's start uses the markers' scale, so 400000 is 40 km, the place the second width was
    // read from.
    view.m_model.SetViewStartX(400000);
    view.UpdateStatusLine();
    EXPECT_EQ(Text(1015), QString("Tp=%1 ns").arg(second));

    auto* empty = new CTraceItem;
    ASSERT_TRUE(g_pDoc->m_pTraceList->Add(empty, false));
    g_pDoc->m_pTraceList->m_nActive = g_pDoc->m_pTraceList->GetCount() - 1;
    view.UpdateStatusLine();
    // A trace without data leaves this field empty instead of keeping the figures of the previous
    // trace.
    EXPECT_EQ(Text(1019), QString());
}

// ---- the program on a corpus file, to look at ----

TEST_F(ReadoutsTest, ControlPanelRowsOnACorpusFile) {
    // The environment variable takes precedence over the directory built into the test.
    const char* corpus = std::getenv("LUMETRA_CORPUS_DIR") ? std::getenv("LUMETRA_CORPUS_DIR") : LUMETRA_CORPUS_DIR;
    const std::filesystem::path file = std::filesystem::path(corpus) / "EXFO" / "otdr-suite-DNN1DNN20004.sor";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no corpus at " << file;
    // The fixture has already started the program without a file, so that run ends before another
    // begins with the file on its command line.
    app.reset();
    // The program works on a copy, which keeps the corpus file out of its reach.
    const std::filesystem::path copy = dir / "trace.sor";
    std::filesystem::copy_file(file, copy);
    ASSERT_TRUE(StartProgram(QString::fromStdString(copy.string())));
    frame = app->MainFrame();
    CLumetraView& view = View();
    view.repaint();
    // B-A of the default markers, wherever they stand.
    const int a = view.m_markerSet.GetMarker(1)->GetPosition(), b = view.m_markerSet.GetMarker(3)->GetPosition();
    ASSERT_GT(b, a);
    // One marker unit is 1e-4 km, so the tolerance allows the shown distance to be off by a single
    // unit.
    EXPECT_NEAR(frame->m_wndControlPanel.GetDlgItemText(1001).toDouble(), (b - a) / 10000.0, 1e-4);
    EXPECT_FALSE(frame->m_wndControlPanel.GetDlgItemText(1002).isEmpty());
    EXPECT_FALSE(frame->m_wndControlPanel.GetDlgItemText(1003).isEmpty());
    std::filesystem::create_directories(HANDHELD_VIEW_OUTPUT_DIR);
    EXPECT_TRUE(frame->grab().save(QString(HANDHELD_VIEW_OUTPUT_DIR) + "/readouts_640x480.png"));
}

} // namespace
