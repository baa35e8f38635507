// The handheld trace view's paint of the largest corpus trace at 640 x 480: a re-render of the back
// picture (curves, grid, labels) with the fast layer, and a plain paint (the back copied, the fast layer
// over it). Aim: under 5 ms and under 1 ms (release build, one core).
#include "bench/handheld_scene.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/view/view.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Scene {
    CTraceList list;
    CGraphColors colours;
    std::unique_ptr<CGraphPens> pens;
    std::unique_ptr<CLumetraView> view;
    bool ok = false;

    Scene() {
        if (!AddLargestCorpusTrace(list)) return;
        colours.Load(false);
        pens = std::make_unique<CGraphPens>(&colours);
        view = std::make_unique<CLumetraView>();
        view->m_pTraceList = &list;
        view->m_pPens = pens.get();
        view->resize(640, 480);
        view->OnInitialUpdate(false);
        view->OnUpdate(0);
        view->OnDraw();
        ok = true;
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

void BM_ViewRender(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.ok) {
        state.SkipWithError("no corpus trace");
        return;
    }
    for (auto _ : state) {
        s.view->m_bRedrawTraces = 1;
        s.view->OnDraw();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ViewRender)->Unit(benchmark::kMillisecond);

void BM_ViewPaint(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.ok) {
        state.SkipWithError("no corpus trace");
        return;
    }
    for (auto _ : state) {
        s.view->OnDraw();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ViewPaint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
