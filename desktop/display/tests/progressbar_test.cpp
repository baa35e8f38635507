#include "desktop/display/progressbar.h"

#include <gtest/gtest.h>

namespace {

QColor Q(TColor c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

TEST(ProgressBar, HalfFilledWithTheValueCentred) {
    TQProgressBar bar;
    bar.resize(202, 22); // one pixel of frame on each side: a 200 x 20 client
    bar.SetPosition(50);
    ASSERT_EQ(bar.contentsRect().width(), 200);
    EXPECT_EQ(bar.FillWidth(200), 100);
    EXPECT_EQ(bar.FormatText(), "50");

    QImage img = bar.Render();
    ASSERT_EQ(img.size(), QSize(200, 20));
    // Corners keep the plain fill; the text turns pixels into fill XOR text colour.
    EXPECT_EQ(img.pixelColor(0, 0), Q(0xFF0000));
    EXPECT_EQ(img.pixelColor(99, 19), Q(0xFF0000));
    EXPECT_EQ(img.pixelColor(100, 0), Q(clBtnFace));
    EXPECT_EQ(img.pixelColor(199, 19), Q(clBtnFace));
    int minX = 200, maxX = -1, xored = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 200; ++x) {
            QColor plain = Q(x < 100 ? 0xFF0000 : clBtnFace);
            QColor c = img.pixelColor(x, y);
            if (c == plain)
                continue;
            ++xored;
            EXPECT_EQ(c.rgb() & 0xFFFFFF, (plain.rgb() & 0xFFFFFF) ^ 0xFFFFFFu) << x << "," << y;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
        }
    ASSERT_GT(xored, 0);
    EXPECT_LE(std::abs((minX + maxX) / 2 - 100), 3) << minX << ".." << maxX;

    bar.SetShowText(false);
    img = bar.Render();
    EXPECT_EQ(img.pixelColor(100, 10), Q(clBtnFace));
    EXPECT_EQ(img.pixelColor(98, 10), Q(0xFF0000));
}

TEST(ProgressBar, MasksRangesAndDegenerateInput) {
    TQProgressBar bar;
    bar.SetPosition(7);
    struct Case {
        const char* mask;
        const char* text;
    } cases[] = {
        {"", "7"},         {"%d %%", "7 %"}, {"Step %03d", "Step 007"},
        {"%s", "7"},       // would read a string that is not there
        {"%d of %d", "7"}, // a second argument does not exist
        {"100%", "7"},     // a dangling conversion
    };
    for (const Case& c : cases) {
        bar.SetTextMask(c.mask);
        EXPECT_EQ(bar.FormatText(), c.text) << c.mask;
    }
    bar.SetTextMask(std::string(400, 'x') + "%d");
    EXPECT_EQ(bar.FormatText().size(), 255u);

    bar.SetMin(20);
    bar.SetMax(20);
    EXPECT_EQ(bar.FillWidth(300), 0); // an empty range fills nothing instead of dividing by zero
    bar.SetMin(0);
    bar.SetMax(50);
    bar.SetPosition(80);
    bar.resize(102, 12);
    EXPECT_EQ(bar.FillWidth(100), 160);
    EXPECT_EQ(bar.Render().pixelColor(99, 0), Q(0xFF0000)); // overfull: drawn full, not beyond
}

} // namespace
