// The texts painted on the graph in the program's view (scale numbers, event labels, the markers'
// labels) stand wholly on the graph, clear of each other, of the windows over it (overview, full-screen
// button) and of the event strip with the active marker's arrows, on a real trace's crowded screens at
// both screen widths.
#include "handheld/graph/overview.h"
#include "handheld/graph/textplaces.h"
#include "handheld/view/tests/view_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using viewtest::CorpusFile;

class GraphTexts : public viewtest::ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        if (!std::filesystem::exists(CorpusFile())) GTEST_SKIP() << "no corpus file " << CorpusFile();
        Start(QString::fromStdString(CorpusFile().string()));
        ASSERT_GT(View().m_pTraceList->GetCount(), 0);
    }
    // Every text box of the last paint, named for the messages.
    std::vector<std::pair<std::string, TRect>> Boxes() {
        CLumetraView& v = View();
        std::vector<std::pair<std::string, TRect>> out;
        for (const CScaleNumber& n : v.m_axes.Numbers())
            if (n.claim >= 0 && !v.m_textPlaces.IsDropped(n.claim)) out.emplace_back("number " + n.text, n.box);
        for (const auto& l : v.m_labels.m_pRecords)
            for (int i : {0, 1})
                if (!l->m_rcText[i].IsEmpty())
                    out.emplace_back("label " + std::to_string(l->m_nKind) + " at " + std::to_string(l->m_nX) + ":" + std::to_string(i),
                                     l->m_rcText[i]);
        for (int i : {1, 3})
            if (const CMarker* m = v.m_markerSet.GetMarker(i); m->IsVisible() && m->m_nStyle != 2)
                out.emplace_back("marker " + std::to_string(i), m->m_rcLastLabel);
        return out;
    }
    // The windows over the graph, in its coordinates, and the strip's rows with the arrows above them.
    std::vector<TRect> Covered() {
        CLumetraView& v = View();
        std::vector<TRect> out;
        for (const QWidget* w : {static_cast<const QWidget*>(v.m_pOverview.data()), static_cast<const QWidget*>(v.m_pFullScreenBtn.data())})
            if (w && w->isVisible()) {
                const QPoint at = v.mapFromGlobal(w->mapToGlobal(QPoint(0, 0)));
                out.emplace_back(at.x(), at.y(), at.x() + w->width(), at.y() + w->height());
            }
        const int h = v.m_model.GetClientHeight();
        out.emplace_back(0, h - 24, v.m_model.GetClientWidth(), h); // the arrows reach 24 rows up
        return out;
    }
    void ExpectApart(const std::string& where) {
        const auto boxes = Boxes();
        const int w = View().m_model.GetClientWidth(), h = View().m_model.GetClientHeight();
        const auto covered = Covered();
        for (size_t i = 0; i < boxes.size(); ++i) {
            const auto& [name, r] = boxes[i];
            EXPECT_TRUE(r.Left >= 0 && r.Top >= 0 && r.Right <= w && r.Bottom <= h) << where << ": " << name << " is cut";
            for (const TRect& c : covered) EXPECT_FALSE(BoxesMeet(r, c)) << where << ": " << name << " is covered";
            for (size_t j = 0; j < i; ++j)
                EXPECT_FALSE(BoxesMeet(r, boxes[j].second)) << where << ": " << name << " over " << boxes[j].first;
        }
    }
    int32_t AtColumn(int px) { return static_cast<int32_t>(View().m_model.PixelToDataX(px)); }
};

TEST_P(GraphTexts, StandApartOnTheCrowdedScreens) {
    CLumetraView& view = View();
    Paint();
    ExpectApart("start");
    // The first events' texts all found a place (the fit line's text beside the first event's loss).
    int shown = 0;
    for (const auto& l : view.m_labels.m_pRecords) shown += l->m_bShown;
    EXPECT_GE(shown, 4);

    // The active marker A walked over the start, where the level numbers and the first labels are.
    CMarkerSet& set = view.m_markerSet;
    for (int px = 0; px < view.m_model.GetClientWidth() / 3; px += 9) {
        set.MoveMarker(1, AtColumn(px));
        Paint();
        ExpectApart("A at " + std::to_string(px));
    }

    // Five markers with A at the start and B close after it, as after moving a marker in splice mode.
    view.SetMarkerMethod(3);
    set.MoveMarker(3, 7161);
    set.MoveMarker(1, 0);
    Paint();
    ExpectApart("five markers");

    // Full screen: the graph under the marker bar, the overview at the screen's edge.
    view.ToggleFullScreen();
    Pump();
    Paint();
    ExpectApart("full screen");
    view.ToggleFullScreen();
    Pump();
}

INSTANTIATE_TEST_SUITE_P(Screens, GraphTexts, ::testing::Values(640, 800));

} // namespace
