// The graph drawn as the view re-renders it, on a real instrument's trace: a picture to look at.
#include "handheld/graph/graphcurve.h"
#include "handheld/graph/graphgrid.h"
#include "handheld/graph/graphlabels.h"
#include "handheld/graph/tests/graphtest_util.h"
#include "platform/ui/image_canvas.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// The level a y value reads back as on the scale, dB.
double LevelOf(const CGraphModel& m, int y) { return (m.GetLimitStartY() + m.GetLimitEndY() - y) / 1000.0; }

// Checks only that a curve and some events are there; grid, labels and placement are left to the
// eye in the saved picture.
TEST(GraphCorpus, WholeTraceAt640x480) {
    // The environment variable takes precedence over the directory built in at compile time.
    const std::filesystem::path file = std::filesystem::path(std::getenv("LUMETRA_CORPUS_DIR") ? std::getenv("LUMETRA_CORPUS_DIR") : LUMETRA_CORPUS_DIR) / "EXFO" / "otdr-suite-DNN1DNN20004.sor";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no corpus at " << file;
    const std::string path = file.string();
    // Each byte of the path becomes one UTF-16 unit, which keeps an ASCII path intact.
    auto* item = new CTraceItem(TwString(std::u16string(path.begin(), path.end()).c_str()));
    ASSERT_TRUE(item->Load());
    CTraceList list;
    list.Add(item, false);
    CGraphModel model;
    model.m_pTraceList = &list;
    model.SetClientSize(640, 480);
    model.ZoomToFit(&list, false);
    const CGraphColors colours = graphtest::DefaultColors(false);
    CGraphPens pens(&colours);
    CGraphGrid grid(&pens);
    for (CGraphAxis* a : {grid.GetHAxis(), grid.GetVAxis()}) a->SetDotLength(1);
    CGraphCurve curve;
    CGraphLabels labels;
    labels.m_pPens = &pens;
    labels.Build(item);

    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::white);
    TImageCanvas canvas(&image);
    canvas.BeginBatch();
    curve.Draw(canvas, item, &model, 10000.0, 1000.0, 0.0);
    // The model's x values are distances times 10000, so they are divided back. LevelOf() also
    // undoes the vertical flip: with limits 0 to 40000, y 10000 reads as 30 dB.
    grid.DrawWithLabels(canvas, TRect(0, 0, 640, 480), model.GetViewStartX() / 10000.0, model.GetViewEndX() / 10000.0,
                        LevelOf(model, model.GetViewStartY()), LevelOf(model, model.GetViewEndY()), 0, 0);
    const TRect limits(model.GetLimitStartX(), model.GetLimitStartY(), model.GetLimitEndX(), model.GetLimitEndY());
    labels.Draw(canvas, TRect(0, 0, 640, 480), limits, model.GetWindowRect(), static_cast<int>(item->m_dTopLevel));
    canvas.EndBatch();

    const QRgb traceColour = qRgb(0, 0, 128);
    int columns = 0;
    // Counts the columns with at least one pixel in exactly the trace's colour. More than 480 of
    // 640, three quarters of the width, must have one.
    for (int x = 0; x < 640; ++x) {
        bool hit = false;
        for (int y = 0; y < 480 && !hit; ++y) hit = image.pixel(x, y) == traceColour;
        columns += hit;
    }
    EXPECT_GT(columns, 480);
    EXPECT_GT(item->m_pSorData->keyEvents->events.count, 1);
    std::filesystem::create_directories(HANDHELD_GRAPH_OUTPUT_DIR);
    // The checks above use EXPECT, so the picture is still written when one fails and can show
    // why.
    EXPECT_TRUE(image.save(QString(HANDHELD_GRAPH_OUTPUT_DIR) + "/graph_640x480.png"));
}

} // namespace
