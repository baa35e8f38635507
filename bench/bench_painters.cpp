// Trace painting on every repaint: a 100 000-point trace drawn whole into a 1000-pixel display and into
// a 500-pixel overview, and zoomed in to a tenth. The cost should follow the box width, not the points.
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/painters/refdraw.h"
#include "desktop/painters/refoverview.h"
#include "platform/ui/canvas.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Takes the operations and drops them, so only the painters are measured.
class TNullCanvas : public TCanvas {
public:
    int64_t lines = 0;
    // Counts the segments for lines/paint and keeps the inherited pen position current. Polyline
    // below counts nothing, so points drawn through it do not show in that figure.
    void LineTo(int32_t x, int32_t y) override {
        ++lines;
        penPos_ = TPoint(x, y);
    }
    void Polyline(const TPoint*, int32_t) override {}
    void FillRect(const TRect&) override {}
    void Rectangle(const TRect&) override {}
    void Ellipse(const TRect&) override {}
    void DrawFocusRect(const TRect&) override {}
    void TextOut(int32_t, int32_t, const char*, TTextAlign) override {}
    TPoint TextExtent(const char*) override { return TPoint(); }
    void SetClipRect(const TRect&) override {}
    void ClearClip() override {}
};

constexpr int32_t kPoints = 100000;

// Builds the trace in a fixed order: the parameters first, then the point array at its full size,
// since SetPoint writes by index, and InitLevels last, on finished data.
std::unique_ptr<TRef> MakeRef() {
    auto ref = std::make_unique<TRef>();
    TSorData* t = ref->data;
    t->fxdParams->SetPulseCount(1);
    t->fxdParams->PWU[0] = 100;
    t->fxdParams->GI = 146800;
    t->fxdParams->DS[0] = 100000;
    t->fxdParams->NPPW[0] = kPoints;
    t->dataPts->GetFirstSet()->points.assign(kPoints, 0);
    t->dataPts->RebuildValues();
    // A falling ramp carrying a 13-point sawtooth, so neighbouring points differ: point 12 is
    // -2.6024, point 13 is back at -2.0026 and the last one is -22.1498.
    for (int32_t i = 0; i < kPoints; ++i)
        t->dataPts->SetPoint(i, -2.0 - 0.0002 * i - 0.05 * (i % 13));
    t->InitLevels();
    ref->Color = clNavy;
    return ref;
}

// The divisor shrinks only XBorderMax, not XValueMax: 10 puts a tenth of the length on the same
// 1000 pixels. It must not be zero. The view holds a plain pointer, so the canvas has to outlive
// it.
TTraceViewport View(TCanvas* canvas, const TSorData* t, int32_t divisor) {
    const double kmPerUnit = t->fxdParams->KmPerTime();
    TTraceViewport v;
    v.XValueMax = static_cast<int32_t>(t->GetEndTime() * kmPerUnit * 100000);
    v.XBorderMax = v.XValueMax / divisor;
    v.YValueMin = v.YBorderMin = -60000;
    v.Width = 1000;
    v.Height = 400;
    v.Canvas = canvas;
    return v;
}

void BM_DrawTraces(benchmark::State& state) {
    auto ref = MakeRef();
    TNullCanvas canvas;
    // The benchmark argument is the divisor: 1 for the whole trace, 10 for a tenth.
    const TTraceViewport view = View(&canvas, ref->data, static_cast<int32_t>(state.range(0)));
    double levels[4];
    InitThresholdLevels(levels);
    for (auto _ : state)
        DrawTraces(levels, ref.get(), view, 0, 1000, 100000);
    // The canvas counts over all iterations, so the sum is divided by their number to give one
    // paint.
    state.counters["lines/paint"] = static_cast<double>(canvas.lines) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DrawTraces)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_OverviewDrawRef(benchmark::State& state) {
    auto ref = MakeRef();
    TNullCanvas canvas;
    TRefOverview overview;
    overview.SetCanvas(&canvas, 0, 0, 500, 100);
    for (auto _ : state)
        overview.DrawRef(ref.get(), nullptr, true, false, true, 0, 1000, 100000, nullptr);
    state.counters["lines/paint"] = static_cast<double>(canvas.lines) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OverviewDrawRef)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
