// A real trace drawn offscreen the way a trace window and the overview box show it, written as a PNG
// beside the tests for a person to look at.
#include "desktop/display/image_canvas.h"
#include "desktop/painters/eventinfo.h"
#include "desktop/painters/refdraw.h"
#include "desktop/painters/refoverview.h"
#include "desktop/painters/tests/test_traces.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <filesystem>
#include <string>

namespace {

const char* const kCandidates[] = {
    "AFL-Noyes/otdrs-example1-noyes-ofl280.sor",
    "EXFO/otdrs-example2-exfo-maxtester730c.sor",
    "Viavi-JDSU/otdr-parser-F1_TT07_FO_004_1310_OE-2.sor",
    "FiberCloud/test_data-ofl100_1.sor",
};

// The first candidate that loads and has key events.
std::unique_ptr<TRef> LoadCorpusTrace(std::string& name) {
    for (const char* rel : kCandidates) {
        const std::string path = std::string(LUMETRA_CORPUS_DIR) + "/" + rel;
        if (!std::filesystem::exists(path))
            continue;
        auto ref = std::make_unique<TRef>();
        if (ref->data->LoadFromFile(path.c_str()) != 0 || ref->data->dataPts->GetPointCount() == 0)
            continue;
        if (ref->data->keyEvents->events.count == 0)
            continue;
        name = rel;
        return ref;
    }
    return nullptr;
}

int CountPixels(const QImage& image, TColor color, const TRect& area) {
    const QColor want(GetRValue(color), GetGValue(color), GetBValue(color));
    int n = 0;
    for (int y = area.Top; y < area.Bottom; ++y)
        for (int x = area.Left; x < area.Right; ++x)
            n += image.pixelColor(x, y) == want;
    return n;
}

} // namespace

TEST(CorpusPicture, ARealTraceWithInfoBoxesAndItsOverview) {
    if (!std::filesystem::is_directory(LUMETRA_CORPUS_DIR))
        GTEST_SKIP() << "corpus folder " << LUMETRA_CORPUS_DIR << " is absent";
    std::string name;
    auto ref = LoadCorpusTrace(name);
    if (!ref)
        GTEST_SKIP() << "no corpus trace with key events loads";
    TSorData* trace = ref->data;
    ref->Color = clNavy;

    const int width = 900, height = 420, overviewHeight = 120;
    QImage image(width, height + overviewHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    TImageCanvas canvas(&image);
    canvas.BeginBatch();

    // The window's ranges: x over the trace, y over its levels, the trace placed by its offset.
    const double kmPerUnit = 299792.5 / (trace->fxdParams->GI * 1e-5) * 1e-10;
    auto km = [&](double t) { return (t - trace->genParams->UO) * kmPerUnit; };
    TTraceViewport view;
    view.XValueMin = view.XBorderMin = static_cast<int32_t>(km(trace->GetStartTime()) * 100000);
    view.XValueMax = view.XBorderMax = static_cast<int32_t>(km(trace->GetEndTime()) * 100000);
    view.YValueMin = view.YBorderMin =
        static_cast<int32_t>(1000 * trace->levelMin) - static_cast<int32_t>(1000 * trace->levelMax);
    view.YValueMax = view.YBorderMax = 0;
    ref->LevelOffset = 1000 * trace->levelMax;
    view.Width = width;
    view.Height = height;
    view.Canvas = &canvas;

    TRefEventInfoDraw info;
    canvas.Font.Height = 12;
    info.SetCanvas(&canvas, clMaroon, clPurple);
    info.BuildEventList(ref.get(), 1000);
    double levels[4];
    InitThresholdLevels(levels);
    TRef* refs[1] = {ref.get()};
    PaintRefList(levels, refs, 1, 0, view, true, &info);

    // The overview strip under it, with a view frame over the first third and two markers.
    canvas.EndBatch();
    QImage strip(width, overviewHeight, QImage::Format_RGB32);
    strip.fill(Qt::white);
    TImageCanvas stripCanvas(&strip);
    TRefOverview overview;
    overview.SetCanvas(&stripCanvas, 0, 0, width, overviewHeight);
    stripCanvas.Brush.Color = RGB(240, 240, 232);
    const TRect valueRect(view.XValueMin, view.YValueMin, view.XValueMax, view.YValueMax);
    const int32_t third = view.XValueMin + (view.XValueMax - view.XValueMin) / 3;
    const TRect frame(view.XValueMin, view.YValueMin, third, view.YValueMax);
    overview.DrawRef(ref.get(), &valueRect, true, true, true, 0, 1000, 100000, &frame);
    overview.DrawGrid(3, 9, clSilver);
    overview.DrawEventMarks(ref.get(), true, true);
    overview.DrawMarkers(third / 2, third, true);
    for (int y = 0; y < overviewHeight; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, height + y, strip.pixelColor(x, y));

    const std::string out = std::string(DISPLAY_OUTPUT_DIR) + "/painters_corpus_trace.png";
    ASSERT_TRUE(image.save(QString::fromStdString(out))) << out;
    std::printf("%s drawn to %s\n", name.c_str(), out.c_str());

    // The trace and the info boxes are there, and the overview shows the trace too.
    EXPECT_GT(CountPixels(image, clNavy, TRect(0, 0, width, height)), width / 2) << name;
    EXPECT_GT(CountPixels(image, clMaroon, TRect(0, 0, width, height)), 20) << name;
    EXPECT_GT(CountPixels(image, clNavy, TRect(0, height, width, height + overviewHeight)), width / 2)
        << name;
    EXPECT_FALSE(info.Items().empty());
}
