// The built Lumetra on a virtual X server of the instrument's screen, worked as a user works it: keys and
// stylus as X input only, the screen read back as pictures and judged by its pixels. Once at 640x480 and
// once at 800x480; the pictures stay in the build folder to be looked at.
#include "handheld/app/tests/screenimage.h"
#include "handheld/app/tests/xsession.h"
#include "handheld/view/sorview.h"

#include "common/trace/sordata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

namespace fs = std::filesystem;

const fs::path kTraceFile = fs::path(LUMETRA_CORPUS_DIR) / "EXFO" / "otdr-suite-DNN1DNN20004.sor";

fs::path MakeWorkFolder() {
    std::string tmpl = (fs::temp_directory_path() / "lumetra_xvfb_XXXXXX").string();
    return ::mkdtemp(tmpl.data());
}

// The overview at the top of the graph, found at the start by its dotted frame, which then runs round it.
QRect FindOverview(const QImage& im, const shot::Graph& g) {
    return shot::DottedFrame(im, QRect(0, 0, g.right, std::min(g.bottom, 120)));
}

// Columns of the graph (the overview's place `ov` left out) where the trace's colour shows.
int TraceColumns(const QImage& im, const shot::Graph& g, const QRect& ov) {
    int n = 0;
    for (int x = 0; x < g.right; ++x) {
        bool seen = false;
        for (int y = 0; y < g.bottom && !seen; ++y)
            seen = !ov.contains(x, y) && shot::At(im, x, y) == shot::kTrace;
        n += seen;
    }
    return n;
}

QRect GraphRect(const shot::Graph& g) { return QRect(0, 0, g.right, g.bottom); }

// The overview's frame as a share of the limits (0 = the left end of the trace, 1 = its right end).
std::pair<double, double> FrameShare(const QRect& frame, const QRect& ov) {
    const double w = ov.width() - 1;
    return {(frame.left() - ov.left()) / w, (frame.right() - ov.left()) / w};
}

class LumetraUnderXvfb : public ::testing::TestWithParam<const char*> {
protected:
    fs::path work;
    std::string size;
    fs::path out;

    void SetUp() override {
        if (!fs::exists(kTraceFile)) GTEST_SKIP() << "the trace corpus is absent: " << kTraceFile;
        size = GetParam();
        work = MakeWorkFolder();
        out = HANDHELD_APP_OUTPUT_DIR;
    }
    void TearDown() override {
        std::error_code ec;
        if (!work.empty() && !HasFailure()) fs::remove_all(work, ec);
    }
    fs::path Png(const std::string& name) const { return out / ("lumetra_" + name + "_" + size + ".png"); }
};

TEST_P(LumetraUnderXvfb, GraphZoomsAndTakesTaps) {
    xvfb::XSession x(work / "x", size);
    ASSERT_TRUE(x.Ready()) << "Xvfb did not start: " << x.ServerLog();

    const fs::path atmSocket = work / "atm1.sock", atmLog = work / "atm1.log";
    xvfb::Child atmsim;
    ASSERT_TRUE(atmsim.Start({ATMSIM_PATH, "--socket", atmSocket.string(), "--log", atmLog.string()}, {}, work / "atmsim.out"));
    ASSERT_TRUE(xvfb::WaitForPath(atmSocket, 20000)) << xvfb::Slurp(work / "atmsim.out");

    fs::create_directories(work / "data");
    fs::create_directories(work / "device");
    xvfb::Child lumetra;
    const xvfb::EnvChanges env = x.Environment({{"LUMETRA_DATA_ROOT", (work / "data").string()},
                                                {"LUMETRA_DEVICE_ROOT", (work / "device").string()},
                                                {"LUMETRA_ROOT", std::nullopt},
                                                {"LUMETRA_OTD1_SOCKET", std::nullopt},
                                                {"LUMETRA_ATM1_SOCKET", atmSocket.string()}});
    ASSERT_TRUE(lumetra.Start({LUMETRA_PATH, "--screen", size, kTraceFile.string()}, env, work / "lumetra.out"));
    ASSERT_NE(x.WaitForWindow(lumetra, 120000), 0u) << "no window: " << xvfb::Slurp(work / "lumetra.out")
                                 << "\nX server: " << x.ServerLog();

    // ---- at the start: the whole trace ----
    TSorData trace;
    ASSERT_EQ(trace.LoadFromFile(kTraceFile.c_str()), 0);
    const QImage start = x.ShotSettled(Png("start"), [](const QImage& im) {
        const shot::Graph g = shot::FindGraph(im);
        return g.Valid() && TraceColumns(im, g, QRect()) > g.right / 2 && shot::LineColumn(im, GraphRect(g), shot::kMarkerB) >= 0;
    }, 90000);
    ASSERT_FALSE(start.isNull()) << "no screenshot";
    ASSERT_EQ(start.size(), QSize(std::stoi(size), std::stoi(size.substr(size.find('x') + 1))));
    const shot::Graph g = shot::FindGraph(start);
    ASSERT_TRUE(g.Valid()) << "no graph beside a panel and above a tab bar";
    EXPECT_GT(g.right, start.width() * 3 / 4);
    EXPECT_GT(g.bottom, start.height() / 2);
    const QRect ov = FindOverview(start, g);
    ASSERT_FALSE(ov.isNull()) << "no overview with its frame";
    EXPECT_GE(TraceColumns(start, g, ov), g.right * 8 / 10) << "the trace does not run across the graph";

    // The grid: dotted lines down and across.
    const int gridColumns = int(shot::ColumnsOf(start, GraphRect(g), shot::kGrid, 0.2).size());
    int gridRows = 0;
    for (int y = 0; y < g.bottom; ++y) gridRows += shot::CountIn(start, QRect(0, y, g.right, 1), shot::kGrid) >= g.right / 10;
    EXPECT_GE(gridColumns, 4);
    EXPECT_GE(gridRows, 4);
    EXPECT_LT(shot::CountIn(start, QRect(0, 0, g.right, g.bottom), shot::kGrid), g.right * g.bottom / 4) << "a grid of lines, not dots";

    // An icon on the event strip at each event, and each icon at an event (close events share one).
    const double km0 = hh::GetStartDistance(trace), km1 = hh::GetEndDistance(trace);
    const auto icons = shot::Icons(start, g);
    ASSERT_TRUE(trace.keyEvents);
    std::vector<int> eventColumns;
    for (int i = 1; i < trace.keyEvents->events.count; ++i) {
        const double km = trace.LocationKm(trace.EventTimeToTraceTime(trace.keyEvents->GetEvent(i)->EPT));
        if (km >= km0 && km <= km1) eventColumns.push_back(int(std::lround(g.right * (km - km0) / (km1 - km0))));
    }
    ASSERT_FALSE(eventColumns.empty());

    // Markers A and B on the fibre's backscatter: B right of A, both before the fibre's last event and
    // no event between them. A on the fibre's first metres stands on the graph's left edge, where its
    // line is not told from the edge.
    const int tolerance = g.right / 50 + 2;
    const int a0 = std::max(0, shot::LineColumn(start, GraphRect(g), shot::kMarkerA));
    const int b0 = shot::LineColumn(start, GraphRect(g), shot::kMarkerB);
    EXPECT_GT(b0, a0 + tolerance);
    EXPECT_LT(b0, eventColumns.back());
    for (int px : eventColumns)
        EXPECT_FALSE(px > a0 + 2 && px < b0 - 2) << "an event in column " << px << " between A " << a0 << " and B " << b0;
    auto iconAt = [](std::pair<int, int> icon, int px) { return icon.first <= px + 8 && icon.second >= px; };
    for (int px : eventColumns)
        EXPECT_TRUE(std::any_of(icons.begin(), icons.end(), [&](auto icon) { return iconAt(icon, px); }))
            << "no icon at the event in column " << px;
    for (auto icon : icons)
        EXPECT_TRUE(std::any_of(eventColumns.begin(), eventColumns.end(), [&](int px) { return iconAt(icon, px); }))
            << "an icon in columns " << icon.first << ".." << icon.second << " stands at no event";

    // The overview (128 x 80) framed whole, wholly on the graph.
    EXPECT_NEAR(ov.width(), 128, 1);
    EXPECT_NEAR(ov.height(), 80, 1);
    EXPECT_EQ(ov.top(), 0);
    EXPECT_LE(ov.right(), g.right - 1);
    EXPECT_LE(ov.bottom(), g.bottom - 1);
    const QRect frame0 = ov;
    // Its scale texts end inside it.
    EXPECT_EQ(shot::CountIn(start, QRect(ov.right() - 1, 1, 1, 25), 0x000000), 0) << "the overview's scale texts run to its edge";

    // The board controller was told the state at the start.
    const auto logUntil = xvfb::Clock::now() + std::chrono::seconds(20);
    while (xvfb::Slurp(atmLog).find("DB") == std::string::npos && xvfb::Clock::now() < logUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(xvfb::Slurp(atmLog).find("query DB"), std::string::npos) << "atmsim saw: " << xvfb::Slurp(atmLog);

    // ---- Tab, then Right: zoomed in around the active marker ----
    ASSERT_TRUE(x.Key("Tab"));
    ASSERT_TRUE(x.Key("Right"));
    auto narrower = [&](const QRect& than) {
        return [&, than](const QImage& im) {
            const QRect f = shot::DottedFrame(im, ov);
            return !f.isNull() && f.width() < than.width() * 9 / 10;
        };
    };
    const QImage zoom = x.ShotSettled(Png("zoom"), narrower(frame0), 30000);
    const QRect frame1 = shot::DottedFrame(zoom, ov);
    ASSERT_FALSE(frame1.isNull());
    EXPECT_LT(frame1.width(), frame0.width() * 3 / 4) << "the overview's frame did not narrow";
    // The markers stay where they are on the trace, so they are where the new window puts them.
    const auto [l1, r1] = FrameShare(frame1, ov);
    const int a1 = shot::LineColumn(zoom, GraphRect(g), shot::kMarkerA);
    const int b1 = shot::LineColumn(zoom, GraphRect(g), shot::kMarkerB);
    const int w1 = shot::FindGraph(zoom).clientRight;
    const int zoomTolerance = int(w1 / (ov.width() * (r1 - l1))) + tolerance;
    const double shareA = double(a0) / g.right, shareB = double(b0) / g.right;
    for (const auto& [name, share, column] : {std::tuple{"A", shareA, a1}, std::tuple{"B", shareB, b1}}) {
        const double expected = w1 * (share - l1) / (r1 - l1);
        if (expected < 5 || expected > w1 - 5) continue;
        EXPECT_NEAR(column, expected, zoomTolerance) << "marker " << name << " after the zoom";
    }
    EXPECT_TRUE(std::abs(a1 - a0) > g.right / 20 || std::abs(b1 - b0) > g.right / 20) << "the markers did not move with the window";

    // ---- a frame dragged around the trace's left part zooms to it ----
    int traceRow = -1;
    for (int y = ov.bottom() + 5; y < g.bottom - 20 && traceRow < 0; ++y)
        if (shot::At(zoom, g.right / 10, y) == shot::kTrace) traceRow = y;
    ASSERT_GE(traceRow, 0) << "no trace in the zoomed graph's left part";
    ASSERT_TRUE(x.Drag(g.right / 20, traceRow - 25, g.right * 45 / 100, std::min(traceRow + 40, g.bottom - 20)));
    const QImage framed = x.ShotSettled(Png("frame"), narrower(frame1), 30000);
    const QRect frame2 = shot::DottedFrame(framed, ov);
    ASSERT_FALSE(frame2.isNull());
    EXPECT_LT(frame2.width(), frame1.width() * 3 / 4) << "the dragged frame did not zoom";
    EXPECT_LT(frame2.height(), ov.height() * 3 / 4) << "the dragged frame did not zoom the levels";
    EXPECT_GE(TraceColumns(framed, g, ov), g.right / 2) << "the trace left the zoomed window";

    // ---- a tap left of B moves A there ----
    const int b2 = shot::LineColumn(framed, GraphRect(g), shot::kMarkerB);
    int tapX = g.right * 6 / 10;
    if (b2 >= 0 && b2 < tapX + 20) tapX = b2 - g.right / 6;
    const int tapY = (ov.bottom() + g.bottom) / 2;
    ASSERT_TRUE(x.Tap(tapX, tapY));
    const QImage tapped = x.ShotSettled(Png("tap"), [&](const QImage& im) {
        return std::abs(shot::LineColumn(im, GraphRect(g), shot::kMarkerA) - tapX) <= 2;
    }, 30000);
    EXPECT_NEAR(shot::LineColumn(tapped, GraphRect(g), shot::kMarkerA), tapX, 2) << "A did not come to the tapped column";

    // ---- a tap on an event's icon frames it ----
    const shot::Graph gt = shot::FindGraph(tapped);
    const auto shown = shot::Icons(tapped, gt);
    ASSERT_FALSE(shown.empty()) << "no event icon in the zoomed window";
    const auto icon = shown.front();
    const int iconX = (icon.first + icon.second) / 2;
    ASSERT_TRUE(x.Tap(iconX, gt.clientBottom - 8));
    // Its frame (the inverse of blue, over the white or the trace beside the picture), wherever the
    // window that centres on the chosen event puts it.
    const QRect strip(0, gt.clientBottom - 19, gt.clientRight, 19);
    auto frameColours = [&](const QImage& im) {
        return shot::CountIn(im, strip, shot::kEventFrame) + shot::CountIn(im, strip, shot::kEventFrameOnTrace);
    };
    const QImage picked = x.ShotSettled(Png("tap"), [&](const QImage& im) { return frameColours(im) >= 20; }, 30000);
    EXPECT_GE(frameColours(picked), 20) << "the tapped event is not framed";

    EXPECT_TRUE(lumetra.Running()) << "the program ended: " << xvfb::Slurp(work / "lumetra.out");
    lumetra.Stop();
    atmsim.Stop();
}

INSTANTIATE_TEST_SUITE_P(Screens, LumetraUnderXvfb, ::testing::Values("640x480", "800x480"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
