// The handheld graph's re-render of the largest corpus trace drawn whole at 640 x 480 (curve, grid and
// event labels into an image) and its 128 x 80 overview thumbnail. Aim: under 3 ms and under 1 ms
// (release build, one core).
#include "bench/handheld_scene.h"
#include "common/trace/sordata.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/graph/graphcurve.h"
#include "handheld/graph/graphgrid.h"
#include "handheld/graph/graphlabels.h"
#include "handheld/graph/overview.h"
#include "handheld/view/graphmodel.h"
#include "platform/ui/image_canvas.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

// What both benchmarks draw from, prepared once so that loading and zooming are not timed. The
// model points at the list in the same object, so a Scene must stay where it was built.
struct Scene {
    CTraceList list;
    CGraphModel model;
    CGraphColors colours;
    std::unique_ptr<CGraphPens> pens;
    bool ok = false;

    Scene() {
        // Leaves ok false and pens null, which is why each benchmark checks ok before it touches
        // anything else.
        if (!AddLargestCorpusTrace(list)) return;
        model.m_pTraceList = &list;
        // Matches the 640 x 480 image that BM_GraphRender draws into; the two sizes have to change
        // together.
        model.SetClientSize(640, 480);
        model.ZoomToFit(&list, false);
        colours.Load(false);
        pens = std::make_unique<CGraphPens>(&colours);
        ok = true;
    }
};

// Built on the first call, from inside a benchmark, when main has already created the
// QApplication. A global object would be constructed before it.
Scene& TheScene() {
    static Scene scene;
    return scene;
}

void BM_GraphRender(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.ok) {
        state.SkipWithError("no corpus trace");
        return;
    }
    QImage image(640, 480, QImage::Format_RGB32);
    TImageCanvas canvas(&image);
    CGraphCurve curve;
    CGraphGrid grid(s.pens.get());
    grid.GetHAxis()->SetDotLength(1);
    grid.GetVAxis()->SetDotLength(1);
    CGraphLabels labels;
    labels.m_pPens = s.pens.get();
    CTraceItem* item = s.list.GetItem(0);
    // The labels are built once outside the loop, so only their drawing is timed.
    labels.Build(item);
    const TRect limits(s.model.GetLimitStartX(), s.model.GetLimitStartY(), s.model.GetLimitEndX(), s.model.GetLimitEndY());
    for (auto _ : state) {
        canvas.BeginBatch();
        // Painting the whole image white wipes the previous iteration's picture, so every pass
        // starts from the same background.
        canvas.Brush.Color = clWhite;
        canvas.FillRect(TRect(0, 0, 640, 480));
        curve.Draw(canvas, item, &s.model, 10000.0, 1000.0, 0.0);
        grid.DrawWithLabels(canvas, TRect(0, 0, 640, 480), 0.0, 1.0, 0.0, 1.0, 0, 0);
        labels.Draw(canvas, TRect(0, 0, 640, 480), limits, s.model.GetWindowRect(), static_cast<int>(item->m_dTopLevel));
        canvas.EndBatch();
        // The picture is never read back; this makes the compiler treat the written memory as
        // used.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GraphRender)->Unit(benchmark::kMillisecond);

void BM_OverviewThumbnail(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.ok) {
        state.SkipWithError("no corpus trace");
        return;
    }
    // The dialog is never shown: DrawTraces is called on it directly, at the size set here.
    CTraceOverviewDlg overview(nullptr);
    overview.resize(128, 80);
    const TRect limits(s.model.GetLimitStartX(), s.model.GetLimitStartY(), s.model.GetLimitEndX(), s.model.GetLimitEndY());
    for (auto _ : state) {
        overview.DrawTraces(s.list.GetItem(0), &limits, nullptr, 10000.0, 1000.0, 0.0, 1, true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OverviewThumbnail)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication, which picks its platform plugin when constructed. A
    // value already set by the user is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
