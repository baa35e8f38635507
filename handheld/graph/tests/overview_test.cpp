#include "handheld/graph/overview.h"
#include "handheld/graph/tests/graphtest_util.h"
#include "handheld/kit/messages.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Owner : CMessageTarget {
    struct Call {
        int message;
        intptr_t w, l;
    };
    std::vector<Call> calls;
    intptr_t OnMessage(int m, intptr_t w, intptr_t l) override {
        calls.push_back({m, w, l});
        return 0;
    }
};

class TraceOverview : public ::testing::Test {
protected:
    CGraphColors colours = graphtest::DefaultColors(false);
    CGraphPens pens{&colours};
    CTraceList list;
    CGraphModel model;
    Owner owner;
    CTraceOverviewDlg dlg{nullptr, &owner};
    TRect limits;

    void SetUp() override {
        list.Add(graphtest::SpanItem(false).release(), false);
        model.m_pTraceList = &list;
        model.SetClientSize(640, 480);
        model.ZoomToFit(&list, false);
        limits = TRect(model.GetLimitStartX(), model.GetLimitStartY(), model.GetLimitEndX(), model.GetLimitEndY());
        dlg.m_pPens = &pens;
        dlg.resize(128, 80);
        dlg.show();
    }
    void Full(const TRect& window) {
        dlg.DrawTraces(list.GetItem(0), &limits, &window, 10000.0, 1000.0, 0.0, 1, true);
    }
    TRect Part(int x0, int x1) const { return TRect(x0, limits.Top, x1, limits.Bottom); }
};

TEST_F(TraceOverview, ThumbnailFrameAndMarkerLines) {
    const QImage blank = [&] {
        dlg.Redraw();
        return dlg.Picture().copy();
    }();
    Full(limits);
    EXPECT_NE(dlg.Picture(), blank);
    EXPECT_EQ(dlg.m_rcFrame, TRect(0, 0, 128, 80));

    // A narrow window still gets a frame 8 pixels wide around it.
    Full(Part(limits.Right / 2, limits.Right / 2 + 10));
    EXPECT_EQ(dlg.m_rcFrame.Width(), 8);

    // Markers on one column are drawn one pixel apart; a line under the texts starts 25 px down.
    const int x = limits.Right / 4;
    dlg.SetMarkers(x, x, 1);
    EXPECT_EQ(dlg.m_nMarkerBX, dlg.m_nMarkerAX + 1);
    const QImage before = dlg.Picture().copy();
    const int right = limits.Right - limits.Right / 64; // in the rightmost 80 px
    dlg.SetMarkers(right, right + 1000, 1);
    const int column = dlg.m_nMarkerAX;
    ASSERT_GE(column, 128 - 80);
    bool above = false, below = false;
    for (int y = 0; y < 80; ++y) {
        const bool changed = dlg.Picture().pixel(column, y) != before.pixel(column, y);
        if (y < 25) above = above || changed;
        else below = below || changed;
    }
    EXPECT_FALSE(above);
    EXPECT_TRUE(below);
}

TEST_F(TraceOverview, ScaleTextsStayWholeAndMarkerLinesKeepClearOfThem) {
    Full(limits);
    const QImage before = dlg.Picture().copy();
    // A text longer than the 80 pixels of its place starts further left and ends before the edge.
    dlg.SetScaleTexts("X: 0.50 km/div", "Y: 12.68 dB/div");
    const QImage& drawn = dlg.Picture();
    int leftmost = drawn.width(), rightmost = -1;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (drawn.pixel(x, y) == qRgb(0, 0, 0) && before.pixel(x, y) != qRgb(0, 0, 0)) {
                leftmost = std::min(leftmost, x);
                rightmost = std::max(rightmost, x);
            }
    ASSERT_GE(rightmost, 0) << "no text drawn";
    EXPECT_LT(leftmost, 128 - 80);
    EXPECT_LT(rightmost, 127) << "the text runs to the edge";
    EXPECT_LE(dlg.m_nTextLeft, leftmost);
    // A marker line in the texts' columns starts under them.
    const int x = dlg.m_nTextLeft + 2;
    const int pos = limits.Left + static_cast<int>((x + 0.5) / dlg.m_dScaleX);
    const QImage withTexts = dlg.Picture().copy();
    dlg.SetMarkers(pos, pos + 1000, 1);
    ASSERT_GE(dlg.m_nMarkerAX, dlg.m_nTextLeft);
    for (int y = 0; y < 25; ++y) EXPECT_EQ(dlg.Picture().pixel(dlg.m_nMarkerAX, y), withTexts.pixel(dlg.m_nMarkerAX, y)) << y;
}

TEST_F(TraceOverview, XorFiguresDrawnTwiceLeaveNoTrace) {
    const TRect w1 = Part(limits.Right / 8, limits.Right / 4), w2 = Part(limits.Right / 2, limits.Right * 3 / 4);
    Full(w2);
    dlg.SetMarkers(limits.Right / 3, limits.Right / 2, 1);
    const QImage expected = dlg.Picture().copy();

    Full(w1);
    dlg.SetMarkers(limits.Right / 10, limits.Right / 5, 1);
    dlg.SetFrame(w2.Left, w2.Top, w2.Right, w2.Bottom, true);   // the old frame goes
    dlg.SetMarkers(limits.Right / 3, limits.Right / 2, 1);      // the old lines go
    EXPECT_EQ(dlg.Picture(), expected);
}

TEST_F(TraceOverview, PenReportsToTheView) {
    Full(Part(limits.Right / 4, limits.Right / 2));
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(10, 20));
    QTest::mouseMove(&dlg, QPoint(30, 40));
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(50, 60));
    ASSERT_EQ(owner.calls.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(owner.calls[static_cast<size_t>(i)].message, WM_OVERVIEW_CLICK);
    EXPECT_EQ(owner.calls[0].w, 0);
    EXPECT_EQ(owner.calls[1].l, 0);
    EXPECT_EQ(owner.calls[2].w, 1);
    EXPECT_EQ(owner.calls[2].l, 1);
    EXPECT_EQ(dlg.m_ptPen, TPoint(50, 60));
    EXPECT_EQ(dlg.m_bDragging, 0);

    // The whole trace in view: no final request.
    owner.calls.clear();
    Full(limits);
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(10, 20));
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(10, 20));
    ASSERT_EQ(owner.calls.size(), 1u);
    EXPECT_EQ(owner.calls[0].w, 0);
}

TEST_F(TraceOverview, PreviewOfATraceWithoutPointsKeepsThePicture) {
    CTraceOverviewDlg preview(nullptr);
    preview.resize(163, 100);
    preview.Redraw();
    preview.ShowTrace(list.GetItem(0)->m_pSorData, 0x800000);
    const QImage drawn = preview.Picture().copy();
    int navy = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) navy += drawn.pixel(x, y) == qRgb(0, 0, 128);
    EXPECT_GT(navy, 100);
    TSorData empty;
    preview.ShowTrace(&empty, 0x800000);
    EXPECT_EQ(preview.Picture(), drawn);
    // Texts of the view form stay with the picture.
    dlg.SetScaleTexts("X: 0.50 km/div", "Y: 1.00 dB/div");
    EXPECT_STREQ(dlg.m_szTextX, ""); // no picture yet: nothing
    Full(limits);
    dlg.SetScaleTexts("X: 0.50 km/div", "Y: 1.00 dB/div");
    Full(limits);
    EXPECT_STREQ(dlg.m_szTextY, "Y: 1.00 dB/div");
}

// A scale text wider than the 80 pixels the texts are given moves left: its last letters stay on the picture.
TEST_F(TraceOverview, ScaleTextsStayWhole) {
    Full(limits);
    const QImage before = dlg.Picture().copy();
    dlg.SetScaleTexts("X: 0.25 km/div", "Y: 38.88 dB/div");
    const QImage& after = dlg.Picture();
    int left = after.width(), right = -1;
    for (int y = 0; y < 26; ++y)
        for (int x = 0; x < after.width(); ++x)
            if (after.pixel(x, y) != before.pixel(x, y)) left = std::min(left, x), right = std::max(right, x);
    ASSERT_GE(right, 0);
    // The text box ends 2 pixels inside the edge (a cut text would run to the last column).
    EXPECT_LT(right, after.width() - 1);
    EXPECT_LT(left, after.width() - 80);
}

// A shorter scale text after a longer one (a zoom, another file) leaves no letter of the longer one behind.
TEST_F(TraceOverview, AShorterScaleTextLeavesNoLetterOfALongerOne) {
    for (bool newPicture : {false, true}) {
        Full(limits);
        const QImage bare = dlg.Picture().copy();
        dlg.SetScaleTexts("X: 100.00 km/div", "Y: 38.88 dB/div");
        const TRect wide = dlg.TextBox();
        if (newPicture) Full(limits);
        dlg.SetScaleTexts("X: 0.50 km/div", "Y: 1.00 dB/div");
        // Left of the new texts every pixel of the old box is the picture's own or the box's background.
        const QImage& after = dlg.Picture();
        const QRgb background = after.pixel(dlg.TextBox().Left, wide.Bottom - 1);
        const int textLeft = dlg.TextBox().Left + 2;
        for (int y = wide.Top; y < wide.Bottom; ++y)
            for (int x = wide.Left; x < textLeft; ++x)
                ASSERT_TRUE(after.pixel(x, y) == bare.pixel(x, y) || after.pixel(x, y) == background)
                    << (newPicture ? "new picture " : "") << x << "," << y;
    }
}

// The frame of the shown window keeps off the scale texts, wherever it runs (the whole trace along the
// edges, a band zoomed in on the levels across the texts' rows), and its removal leaves the rest as it was.
TEST_F(TraceOverview, FrameKeepsOffTheScaleTexts) {
    dlg.SetScaleTexts("X: 0.48 km/div", "Y: 3.71 dB/div");
    Full(limits);
    const TRect texts = dlg.TextBox();
    ASSERT_FALSE(texts.IsEmpty());
    ASSERT_LE(texts.Right, dlg.width());
    const QImage whole = dlg.Picture().copy();
    const int band = limits.Top + (limits.Bottom - limits.Top) / 20;
    for (const TRect& window : {TRect(limits.Left, limits.Top, limits.Right, band), Part(limits.Right / 2, limits.Right)}) {
        dlg.SetFrame(window.Left, window.Top, window.Right, window.Bottom, true);
        const QImage& framed = dlg.Picture();
        for (int y = texts.Top; y < texts.Bottom; ++y)
            for (int x = texts.Left; x < texts.Right; ++x)
                ASSERT_EQ(framed.pixel(x, y), whole.pixel(x, y)) << x << "," << y;
        dlg.SetFrame(limits.Left, limits.Top, limits.Right, limits.Bottom, true);
        EXPECT_EQ(dlg.Picture(), whole);
    }
    // New texts with the frame on: the frame stays off them and comes off whole later.
    dlg.SetFrame(limits.Left, limits.Top, limits.Right / 2, band, true);
    dlg.SetScaleTexts("X: 0.05 km/div", "Y: 0.06 dB/div");
    const TRect moved = dlg.TextBox();
    const QImage withTexts = dlg.Picture().copy();
    dlg.SetFrame(limits.Left, limits.Top, limits.Right, limits.Bottom, true);
    for (int y = moved.Top; y < moved.Bottom; ++y)
        for (int x = moved.Left; x < moved.Right; ++x) ASSERT_EQ(dlg.Picture().pixel(x, y), withTexts.pixel(x, y)) << x << "," << y;
}

} // namespace
