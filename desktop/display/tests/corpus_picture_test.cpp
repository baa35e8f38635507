// A real trace drawn offscreen the way a trace window and the overview box show it, written as a PNG
// beside the tests for a person to look at.
#include "platform/ui/image_canvas.h"
#include "desktop/painters/eventinfo.h"
#include "desktop/painters/refdraw.h"
#include "desktop/painters/refoverview.h"
#include "desktop/painters/tests/test_traces.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

// Rows of `color` in columns [x0, x1] above row `bottom`.
std::vector<int> RowsOf(const QImage& image, TColor color, int x0, int x1, int bottom) {
    const QColor want(GetRValue(color), GetGValue(color), GetBValue(color));
    std::vector<int> rows;
    for (int y = 0; y < bottom; ++y)
        for (int x = std::max(x0, 0); x <= x1 && x < image.width(); ++x)
            if (image.pixelColor(x, y) == want) {
                rows.push_back(y);
                break;
            }
    return rows;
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
    TTraceViewport view;
    view.XValueMin = view.XBorderMin = static_cast<int32_t>(trace->LocationKm(trace->GetStartTime()) * 100000);
    view.XValueMax = view.XBorderMax = static_cast<int32_t>(trace->LocationKm(trace->GetEndTime()) * 100000);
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
    const QImage beforeMarkers = strip.copy();
    const int32_t marker1 = view.XValueMin + (view.XValueMax - view.XValueMin) / 6;
    overview.DrawMarkers(marker1, third, true);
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

    // Positions follow the trace: the column of a distance in the window, from the trace's own scale.
    const double span = static_cast<double>(view.XBorderMax) - view.XBorderMin;
    auto column = [&](double km) { return static_cast<int>((km * 100000 - view.XBorderMin) * width / span); };
    // The highest point of the trace is the topmost trace ink.
    const int32_t count = trace->dataPts->GetPointCount();
    int32_t highest = 0;
    for (int32_t i = 1; i < count; ++i)
        if (trace->dataPts->GetPoint(i) > trace->dataPts->GetPoint(highest))
            highest = i;
    const int peakColumn = column(trace->LocationKm(trace->fxdParams->PointToTime(highest)));
    int topRow = height, topColumn = -1;
    for (int x = 0; x < width; ++x) {
        const std::vector<int> rows = RowsOf(image, clNavy, x, x, height);
        if (!rows.empty() && rows.front() < topRow) {
            topRow = rows.front();
            topColumn = x;
        }
    }
    EXPECT_NEAR(topColumn, peakColumn, 2) << name;
    // Each key event's mark (maroon, 21 pixels tall) stands at its location, across the trace.
    const TSorBlockKeyEvents& events = *trace->keyEvents;
    for (int32_t k = 0; k < events.events.count; ++k) {
        const int x = column(trace->LocationKm(trace->EventTimeToTraceTime(events.GetEvent(k)->EPT)));
        if (x < 2 || x > width - 3)
            continue;
        SCOPED_TRACE(k);
        const std::vector<int> mark = RowsOf(image, clMaroon, x - 1, x + 1, height);
        ASSERT_GE(mark.size(), 15u) << name << " column " << x;
        const std::vector<int> line = RowsOf(image, clNavy, x - 1, x + 1, height);
        EXPECT_TRUE(std::any_of(line.begin(), line.end(), [&](int y) {
            return std::find(mark.begin(), mark.end(), y) != mark.end();
        })) << name << " column " << x;
    }
    // The overview's markers change exactly their two columns.
    const double stripScale = width / span;
    const int c1 = static_cast<int>((marker1 - view.XValueMin) * stripScale);
    const int c2 = static_cast<int>((third - view.XValueMin) * stripScale);
    std::vector<int> changed;
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < overviewHeight; ++y)
            if (beforeMarkers.pixel(x, y) != strip.pixel(x, y)) {
                changed.push_back(x);
                break;
            }
    EXPECT_EQ(changed, (std::vector<int>{c1, c2})) << name;
}
