/*
 * Checks repeat timing against a clock moved by hand, and looks by reading pixels from grabbed
 * widgets. The repeat fixture notes the clock at each click of its button, so a list of times
 * shows both how many commands came and when. Mouse sends its events straight to a widget, which
 * has handled them by the time it returns. For the looks, Pixel probes fixed places in the edge,
 * frame or highlight, while DarkBox finds the extent of a caption.
 */
#include "handheld/controls/colorctl.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/controls/repeat.h"
#include "handheld/kit/look.h"
#include "handheld/kit/tests/kit_fixture.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <vector>

namespace {

void Mouse(QWidget& w, QEvent::Type type, QPoint at) {
    // As Qt reports them: a move names no button but has the left one held, a release names the
    // left one with none held any more.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), w.mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

// ---- auto-repeat

class HandheldRepeat : public KitTest {
protected:
    QWidget window;
    CRepeatButton* button = new CRepeatButton(QStringLiteral(">>"), &window);
    std::vector<int64_t> commands; // the time of every command the parent got

    void SetUp() override {
        KitTest::SetUp();
        button->setGeometry(10, 10, 40, 30);
        QObject::connect(button, &QPushButton::clicked, [this] { commands.push_back(timers.Now()); });
        window.resize(200, 100);
        window.show();
    }
    void Press() { Mouse(*button, QEvent::MouseButtonPress, QPoint(20, 15)); }
    void Release(QPoint at = QPoint(20, 15)) { Mouse(*button, QEvent::MouseButtonRelease, at); }
};

TEST_F(HandheldRepeat, ATapGivesOnlyItsClick) {
    Press();
    // One millisecond short of the default first delay of 500, so no repeat has come and the
    // single command is the click at release.
    timers.Advance(499);
    Release();
    EXPECT_EQ(commands, std::vector<int64_t>{499});
    EXPECT_EQ(timers.Running(), 0u);
}

TEST_F(HandheldRepeat, AHoldRepeatsAfterTheFirstDelayThenEveryInterval) {
    Press();
    // Repeats fall at 500, 550 and so on to 1000: one after the first delay and (1000 - 500) / 50
    // = 10 more.
    timers.Advance(1000);
    ASSERT_EQ(commands.size(), 11u);
    EXPECT_EQ(commands.front(), 500);
    EXPECT_EQ(commands[1], 550);
    EXPECT_EQ(commands.back(), 1000);
    EXPECT_EQ(button->GetRepeatCount(), 11u);
    Release();
    EXPECT_EQ(commands.size(), 12u); // the click at release
    EXPECT_EQ(button->GetRepeatCount(), 0u);
    timers.Advance(1000);
    EXPECT_EQ(commands.size(), 12u);
}

TEST_F(HandheldRepeat, IntervalZeroRepeatsOnceAndNegativeDelaysAreZero) {
    button->SetInterval(0);
    Press();
    timers.Advance(5000);
    EXPECT_EQ(commands, std::vector<int64_t>{500});
    Release();
    EXPECT_EQ(commands.size(), 2u);

    commands.clear();
    button->SetDelays(-5, 50);
    EXPECT_EQ(button->GetFirstDelay(), 0);
    Press();
    // At the next tick of the clock.
    timers.Advance(1);
    EXPECT_EQ(commands, std::vector<int64_t>{timers.Now()});
    Release();
}

TEST_F(HandheldRepeat, DraggingOffStopsWithinOneDelayAndAReleaseOutsideIsNoClick) {
    Press();
    timers.Advance(560);
    ASSERT_EQ(commands.size(), 2u);
    // The third repeat is due at 600. It finds the pointer at x 100, off the 40-pixel button, and
    // ends the hold without a command, so the clock at 610 still shows two.
    Mouse(*button, QEvent::MouseMove, QPoint(100, 15));
    timers.Advance(50);
    EXPECT_EQ(commands.size(), 2u);
    EXPECT_EQ(timers.Running(), 0u);
    Release(QPoint(100, 15));
    EXPECT_EQ(commands.size(), 2u);
}

TEST_F(HandheldRepeat, TheCountStopsAt65535WhileCommandsGoOn) {
    Press();
    // One repeat at 500 and 65540 at the intervals make 65541 commands, six more than the count
    // can show.
    timers.Advance(500 + 50 * 65540);
    EXPECT_EQ(button->GetRepeatCount(), 65535u);
    EXPECT_EQ(commands.size(), 65541u);
    Release();
}

TEST_F(HandheldRepeat, AStaticWithALongFirstDelay) {
    auto* zoom = new CRepeatStatic(&window);
    zoom->setGeometry(60, 10, 30, 30);
    zoom->SetFirstDelay(1500);
    std::vector<int64_t> got;
    QObject::connect(zoom, &CRepeatStatic::clicked, [&] { got.push_back(timers.Now()); });
    Mouse(*zoom, QEvent::MouseButtonPress, QPoint(5, 5));
    timers.Advance(1499);
    EXPECT_TRUE(got.empty());
    // Brings the clock to 1550: the long first delay leaves the interval at its default of 50.
    timers.Advance(51);
    EXPECT_EQ(got, (std::vector<int64_t>{1500, 1550}));
    Mouse(*zoom, QEvent::MouseButtonRelease, QPoint(200, 5));
    EXPECT_EQ(got.size(), 2u);
    // A tap on it is one click.
    Mouse(*zoom, QEvent::MouseButtonPress, QPoint(5, 5));
    Mouse(*zoom, QEvent::MouseButtonRelease, QPoint(5, 5));
    EXPECT_EQ(got.size(), 3u);
}

// ---- looks

QColor Pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// The box of the pixels darker than `threshold` (the caption on a face).
QRect DarkBox(const QImage& image, const QRect& area, int threshold = 100) {
    // A null box united with the first dark pixel becomes that pixel, so a null result means none
    // was found.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < threshold) box |= QRect(x, y, 1, 1);
    return box;
}

TEST(HandheldLookMath, FadeTowardTheBackground) {
    EXPECT_EQ(hh::FadeColor(RGB(0, 0, 0), RGB(255, 255, 255)), RGB(170, 170, 170));
    EXPECT_EQ(hh::FadeColor(RGB(255, 0, 10), RGB(255, 255, 255)), RGB(255, 170, 173));
    // Integer division cuts the fraction: 100 / 3 gives 33, 50 / 3 gives 16 and 1 / 3 gives 0.
    EXPECT_EQ(hh::FadeColor(RGB(100, 50, 1), RGB(0, 0, 0)), RGB(33, 16, 0));
}

TEST(HandheldKeyButton, DisabledKeysFadeButAHighlightIsWhiteOnBlue) {
    CKeyButton key(RGB(255, 0, 0));
    key.setText(QStringLiteral("A"));
    key.resize(60, 40);
    key.setEnabled(false);
    QImage image = key.grab().toImage();
    EXPECT_EQ(Pixel(image, 2, 20), QColor(255, 170, 170)); // the two-pixel frame, faded
    EXPECT_EQ(Pixel(image, 3, 20), QColor(255, 170, 170));
    // The area begins past the edge and the frame, so dark edge lines can't be taken for text.
    // Black text faded to grey 170 lies between the thresholds 100 and 200.
    EXPECT_TRUE(DarkBox(image, QRect(5, 5, 50, 30)).isNull()); // no black text
    EXPECT_FALSE(DarkBox(image, QRect(5, 5, 50, 30), 200).isNull()); // but grey text

    key.SetHighlight(true);
    image = key.grab().toImage();
    EXPECT_EQ(Pixel(image, 4, 20), QColor(0, 0, 255));
    // The last pixel inside the two-pixel edge of a 60 by 40 key, where the frame ran before: the
    // highlight covers it.
    EXPECT_EQ(Pixel(image, 57, 37), QColor(0, 0, 255));
    int white = 0;
    for (int y = 5; y < 35; ++y)
        for (int x = 5; x < 55; ++x) white += Pixel(image, x, y) == QColor(255, 255, 255);
    EXPECT_GT(white, 10);
}

TEST(HandheldKeyButton, FocusHighlightsUnlessSwitchedOff) {
    QWidget window;
    auto* key = new CKeyButton(false, &window);
    key->resize(60, 40);
    window.show();
    // A widget has focus only in the active window, so without this hasFocus() could stay false
    // and no highlight would show.
    QApplication::setActiveWindow(&window);
    key->setFocus();
    EXPECT_EQ(Pixel(key->grab().toImage(), 4, 20), QColor(0, 0, 255));
    key->SetNoFocusHighlight(true);
    EXPECT_NE(Pixel(key->grab().toImage(), 4, 20), QColor(0, 0, 255));
}

TEST(HandheldKeyButton, FontsFromAnotherFont) {
    auto image = [](CKeyButton& key) {
        key.setText(QStringLiteral("KEY"));
        key.resize(60, 40);
        return key.grab().toImage();
    };
    // The default key font but for the underline, so that alone tells the two images apart.
    QFont underlined = hh::TahomaFont(14, 900);
    underlined.setUnderline(true);
    CKeyButton u, plain;
    u.SetFontsFrom(underlined);
    plain.SetFontsFrom(hh::TahomaFont(14, 900));
    EXPECT_TRUE(u.NormalFont().underline());
    EXPECT_TRUE(u.UnderlineFont().underline());
    EXPECT_NE(image(u), image(plain));
    // The pushed look of a key made plain loses its underline.
    CKeyButton original;
    original.SetPushedLook(true);
    plain.SetPushedLook(true);
    EXPECT_FALSE(plain.UnderlineFont().underline());
    const QImage withUnderline = image(original), without = image(plain);
    // The letters of KEY have no descenders, so the underline lies below them and makes the dark
    // box taller.
    EXPECT_GT(DarkBox(withUnderline, QRect(4, 4, 52, 32)).height(), DarkBox(without, QRect(4, 4, 52, 32)).height());
}

TEST(HandheldKeyButton, ATwoLineCaptionIsCentredLineByLine) {
    CKeyButton key;
    key.setText(QStringLiteral("WWWW\ni"));
    key.resize(80, 60);
    const QImage image = key.grab().toImage();
    const QRect all = DarkBox(image, QRect(4, 4, 72, 52));
    ASSERT_FALSE(all.isNull());
    EXPECT_NEAR(all.center().y(), 30, 2);
    const QRect top = DarkBox(image, QRect(4, 4, 72, all.center().y() - 4));
    const QRect bottom = DarkBox(image, QRect(4, all.center().y() + 1, 72, 52 - all.center().y()));
    EXPECT_NEAR(top.center().x(), 40, 2);
    // Centring the block only as a whole would leave the i at its left end, far from 40.
    EXPECT_NEAR(bottom.center().x(), 40, 2);
    // Four Ws against one i: the widths confirm that the split caught one line in each half.
    EXPECT_GT(top.width(), 3 * bottom.width());
}

TEST(HandheldFrameButton, ThreeNestedFrameLines) {
    CFrameButton button(RGB(0, 128, 0));
    button.resize(60, 40);
    const QImage image = button.grab().toImage();
    for (int x : {2, 4, 6}) EXPECT_EQ(Pixel(image, x, 20), QColor(0, 128, 0)) << x;
    EXPECT_NE(Pixel(image, 3, 20), QColor(0, 128, 0));
    EXPECT_NE(Pixel(image, 7, 20), QColor(0, 128, 0));
}

TEST(HandheldOwnerTabs, TheSelectedTabIsBlue) {
    COwnerTabCtrl tabs;
    tabs.addTab(QStringLiteral("АНАЛИЗ"));
    tabs.addTab(QStringLiteral("ТРАССЫ"));
    tabs.setCurrentIndex(1);
    tabs.resize(tabs.sizeHint());
    const QImage image = tabs.grab().toImage();
    // Three pixels in lies past the two-pixel edge but before the caption, which has about 7
    // pixels free on each side.
    EXPECT_EQ(Pixel(image, tabs.tabRect(1).left() + 3, tabs.tabRect(1).center().y()), QColor(0, 0, 255));
    EXPECT_NE(Pixel(image, tabs.tabRect(0).left() + 3, tabs.tabRect(0).center().y()), QColor(0, 0, 255));
}

TEST(HandheldMultiState, StatesAreClampedAndNeedBitmaps) {
    CMultiStateButton button;
    button.SetState(1, false);
    EXPECT_EQ(button.GetState(), -1);
    button.SetBitmaps({301, 302});
    button.SetState(7, false);
    EXPECT_EQ(button.GetState(), 1);
    EXPECT_EQ(button.NormalBitmap(), 302);
    // -3 is raised to 0, the one state that can have a pressed bitmap of its own: the second id.
    button.SetState(-3, false);
    EXPECT_EQ(button.GetState(), 0);
    EXPECT_EQ(button.NormalBitmap(), 301);
    EXPECT_EQ(button.PressedBitmap(), 302);
    button.SetState(0, true);
    EXPECT_EQ(button.PressedBitmap(), 0);
    button.SetBitmaps({});
    EXPECT_EQ(button.StateCount(), 2);
    // Going from two ids to three resets the state to -1, so SetState is needed before a bitmap
    // shows.
    button.SetBitmaps({401, 402, 403});
    EXPECT_EQ(button.GetState(), -1);
    button.resize(20, 20);
    button.SetState(2, true);
    EXPECT_EQ(button.grab().toImage(), hh::Bitmap(403, QSize(20, 20)).toImage());
}

TEST(HandheldColorControls, DefaultsAndTheReadOnlyLook) {
    const QColor face = hh::ToQColor(hh::ButtonFaceColor());
    CColorStatic label(QStringLiteral(""), nullptr);
    label.resize(40, 20);
    EXPECT_EQ(Pixel(label.grab().toImage(), 20, 10), face);
    label.SetBkColor(RGB(0, 0, 255));
    EXPECT_EQ(Pixel(label.grab().toImage(), 20, 10), QColor(0, 0, 255));

    CColorComboBox combo;
    EXPECT_EQ(combo.BkColor(), RGB(255, 255, 255));
    EXPECT_EQ(combo.TextColor(), RGB(0, 0, 0));
    combo.setEditable(true);
    combo.resize(80, 22);
    EXPECT_EQ(Pixel(combo.grab().toImage(), 10, 11), QColor(255, 255, 255));

    CColorEdit edit;
    edit.resize(80, 22);
    edit.SetBkColor(RGB(200, 255, 200));
    edit.SetReadOnly(false);
    edit.SetReadOnly(true);
    EXPECT_TRUE(edit.isReadOnly());
    // The light green set before gives way to white once the edit is read-only.
    EXPECT_EQ(edit.BkColor(), RGB(255, 255, 255));
    EXPECT_EQ(Pixel(edit.grab().toImage(), 40, 11), QColor(255, 255, 255));
}

} // namespace
