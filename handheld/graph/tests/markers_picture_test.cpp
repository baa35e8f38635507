// The graph's exclusive-or objects over a real instrument's trace: a picture to look at.
#include "handheld/graph/eventbar.h"
#include "handheld/graph/graphcurve.h"
#include "handheld/graph/graphgrid.h"
#include "handheld/graph/graphlabels.h"
#include "handheld/graph/marker.h"
#include "handheld/graph/tests/graphtest_util.h"
#include "handheld/kit/messages.h"
#include "platform/ui/image_canvas.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// The owner lays markers out on request: for WM_MARKER_LAYOUT it hands the set a new DC on the
// shared image, with w as the marker's index. Until the test fills in `set`, the message is only
// answered with 1.
struct Owner : CMessageTarget {
    CMarkerSet* set = nullptr;
    QImage* image = nullptr;
    intptr_t OnMessage(int m, intptr_t w, intptr_t) override {
        if (m == WM_MARKER_LAYOUT && set) set->LayoutMarker(static_cast<int>(w), std::make_unique<CImageDC>(image));
        return 1;
    }
};

TEST(GraphCorpus, MarkersFrameAndEventBar) {
    // The environment variable wins over the built-in directory, and a missing file skips the test
    // instead of failing it.
    const char* corpus = std::getenv("LUMETRA_CORPUS_DIR") ? std::getenv("LUMETRA_CORPUS_DIR") : LUMETRA_CORPUS_DIR;
    const std::filesystem::path file = std::filesystem::path(corpus) / "EXFO" / "otdr-suite-DNN1DNN20004.sor";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no corpus at " << file;
    const std::string path = file.string();
    auto* item = new CTraceItem(TwString(std::u16string(path.begin(), path.end()).c_str()));
    ASSERT_TRUE(item->Load());
    CTraceList list;
    list.Add(item, false);
    const CGraphColors colours = graphtest::DefaultColors(false);
    CGraphPens pens(&colours);
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::white);
    Owner owner;
    CMarkerSet set(5, &owner, &pens);
    // The set takes the owner in its constructor, so the owner can learn of the set only
    // afterwards.
    owner.set = &set;
    owner.image = &image;
    CGraphModel model;
    model.m_pTraceList = &list;
    model.m_pMarkers = &set;
    model.SetClientSize(640, 480);
    set.m_pModel = &model;
    model.ZoomToFit(&list, false);

    TImageCanvas canvas(&image);
    CGraphCurve curve;
    // 10000 and 1000 are the trace's horizontal and vertical scales. The grid divides the model's
    // positions by the same numbers, so a view start of 25000 is labelled 2.5.
    curve.Draw(canvas, item, &model, 10000.0, 1000.0, 0.0);
    CGraphGrid grid(&pens);
    for (CGraphAxis* a : {grid.GetHAxis(), grid.GetVAxis()}) a->SetDotLength(1);
    grid.DrawWithLabels(canvas, TRect(0, 0, 640, 480), model.GetViewStartX() / 10000.0, model.GetViewEndX() / 10000.0,
                        0.0, (model.GetLimitStartY() - model.GetViewEndY()) / 1000.0, 0, 0);
    CEventBar bar(nullptr);
    CGraphLabels labels;
    labels.m_pPens = &pens;
    BuildEventMarks(bar, &labels, item);
    const TRect limits(model.GetLimitStartX(), model.GetLimitStartY(), model.GetLimitEndX(), model.GetLimitEndY());
    labels.Draw(canvas, TRect(0, 0, 640, 480), limits, model.GetWindowRect(), static_cast<int>(item->m_dTopLevel));
    // Mark 1 is made active further down, which needs two marks.
    ASSERT_GE(bar.GetCount(), 2);

    // Markers A and B at a quarter and a half of the trace, A active.
    const int sum = model.GetLimitStartX() + model.GetLimitEndX();
    set.GetMarker(1)->m_bActive = 1;
    // With limits 0 and 40000 the markers stand at 10000 and 20000. The quarter is exact only when
    // the limits start at 0.
    set.GetMarker(1)->SetPosition(sum / 4);
    set.GetMarker(3)->SetPosition(sum / 2);
    set.GetMarker(1)->SetVisible(true);
    set.GetMarker(3)->SetVisible(true);
    // A rubber-band frame being dragged.
    CImageDC dc(&image);
    CRubberBand band(&owner);
    band.m_pDC = &dc;
    band.m_pModel = &model;
    // The drag is begun and moved but not ended, so that the frame is still on the image when it
    // is saved.
    band.Begin(380, 120);
    band.Track(520, 300);
    // The strip, its second mark active.
    bar.m_pModel = &model;
    bar.m_pPens = &pens;
    bar.m_pWindowDC = &dc;
    bar.Enable(true);
    bar.SetAlignment(2);
    bar.SetRange(model.GetViewStartX(), model.GetViewEndX());
    bar.Draw(&dc);
    // The active mark changes after the strip is drawn, so the picture includes that change.
    bar.SetActiveMark(1);
    EXPECT_EQ(bar.GetActiveMark(), 1);

    // Saving fails if the directory is missing; an existing one is left alone.
    std::filesystem::create_directories(HANDHELD_GRAPH_OUTPUT_DIR);
    EXPECT_TRUE(image.save(QString(HANDHELD_GRAPH_OUTPUT_DIR) + "/markers.png"));
}

} // namespace
