/*
 * Checks the owner-drawn action menu: conversion of items, their size and painting, and the popup
 * that returns a command. Menus are filled by hand or from a resource, and ConvertToOwnerDraw must
 * run before sizes, states or pixels are compared. Painting is judged from grabbed images by exact
 * colours and by the length of white runs, which tells an underline from letters. The modal popup
 * is driven by a timer that fires inside its event loop.
 */
#include "handheld/controls/actionmenu.h"
#include "handheld/kit/tests/kit_fixture.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace {

using HandheldActionMenu = KitTest;

// Searches one level and passes over submenu entries. An action without data reads as 0, so look
// up nonzero ids; the result is null when nothing matches.
QAction* ActionWithId(const QMenu& menu, unsigned id) {
    for (QAction* a : menu.actions())
        if (!a->menu() && a->data().toUInt() == id) return a;
    return nullptr;
}

// The longest run of white pixels along a row of `area`.
int LongestWhiteRun(const QImage& image, const QRect& area) {
    int best = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int run = 0;
        for (int x = area.left(); x <= area.right(); ++x) {
            // A pixel of another colour resets the run, so broken strokes do not add up.
            run = image.pixelColor(x, y) == QColor(255, 255, 255) ? run + 1 : 0;
            best = std::max(best, run);
        }
    }
    return best;
}

TEST_F(HandheldActionMenu, ItemsAreKeysOfTenPixelsPerCharacter) {
    CActionMenu menu;
    QAction* a = menu.addAction(QStringLiteral("ПЕРЕИМЕНОВАТ"));
    a->setData(32954);
    menu.ConvertToOwnerDraw(&menu);
    // Twelve characters at 10 pixels make the width of 120; the height is fixed at 35.
    EXPECT_EQ(menu.actionGeometry(a).size(), QSize(120, 35));
    EXPECT_EQ(CActionMenu::GetItemState(&menu, 32954, 0), hh::MF_OWNERDRAW);
    EXPECT_EQ(menu.ItemTexts(), std::vector<QString>{QStringLiteral("ПЕРЕИМЕНОВАТ")});
}

TEST_F(HandheldActionMenu, SubmenusAreConvertedButTheirEntryStaysPlain) {
    CActionMenu menu;
    ASSERT_TRUE(hh::LoadMenuResource(326, menu));
    // An unknown resource must fail without changing the menu already loaded, which still has one
    // submenu below.
    EXPECT_FALSE(hh::LoadMenuResource(1, menu));
    menu.ConvertToOwnerDraw(&menu);
    ASSERT_EQ(menu.SubMenus().size(), 1u);
    QMenu* sub = menu.SubMenus().front();
    // With MF_BYPOSITION the number is an index, so 1 is the second entry. A submenu entry has no
    // command of its own and reports ~0u as its id.
    EXPECT_EQ(CActionMenu::GetItemState(&menu, 1, hh::MF_BYPOSITION), hh::MF_POPUP);
    EXPECT_EQ(CActionMenu::GetItemID(&menu, 1), ~0u);
    EXPECT_EQ(CActionMenu::GetItemText(1, &menu), QStringLiteral("ПРИМЕНИТЬ"));
    EXPECT_EQ(CActionMenu::GetItemState(sub, 32959, 0), hh::MF_OWNERDRAW | hh::MF_GRAYED);
    EXPECT_EQ(menu.ItemTexts().size(), 3u);
    EXPECT_EQ(CActionMenu::GetItemCount(nullptr), -1);

    // The entry keeps the base style's height; the greyed item is faded.
    EXPECT_NE(menu.actionGeometry(menu.actions().at(1)).height(), 35);
    sub->popup(QPoint(10, 10));
    const QImage image = sub->grab().toImage();
    const QRect item = sub->actionGeometry(sub->actions().at(0));
    int faded = 0, black = 0;
    // The margins keep the key's border out of the count. Text counts as faded in one exact grey,
    // and a dark pixel would mean it was drawn as enabled.
    for (int y = item.top() + 4; y < item.bottom() - 3; ++y)
        for (int x = item.left() + 4; x < item.right() - 3; ++x) {
            const QColor c = image.pixelColor(x, y);
            faded += c == QColor(170, 170, 170);
            black += qGray(c.rgb()) < 100;
        }
    EXPECT_GT(faded, 10);
    EXPECT_EQ(black, 0);
    sub->hide();
}

TEST_F(HandheldActionMenu, TheItemUnderTheStylusIsBlueWithWhiteUnderlinedText) {
    CActionMenu menu;
    hh::LoadMenuResource(342, menu);
    menu.ConvertToOwnerDraw(&menu);
    menu.popup(QPoint(50, 50));
    QAction* rename = ActionWithId(menu, 32954);
    const QRect item = menu.actionGeometry(rename);
    // The move is sent straight to the menu with no button held, so the highlight does not depend
    // on the real pointer.
    QMouseEvent move(QEvent::MouseMove, QPointF(item.center()), menu.mapToGlobal(QPointF(item.center())), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&menu, &move);
    ASSERT_EQ(menu.activeAction(), rename);
    const QImage image = menu.grab().toImage();
    EXPECT_EQ(image.pixelColor(item.left() + 3, item.top() + 3), QColor(0, 0, 255));
    // The underline is a white line much longer than any letter.
    EXPECT_GT(LongestWhiteRun(image, item.adjusted(3, 3, -3, -3)), 60);
    const QRect other = menu.actionGeometry(ActionWithId(menu, 32953));
    EXPECT_NE(image.pixelColor(other.left() + 3, other.top() + 3), QColor(0, 0, 255));
    EXPECT_LT(LongestWhiteRun(image, other.adjusted(3, 3, -3, -3)), 20);
    menu.hide();
}

TEST_F(HandheldActionMenu, ASeparatorStopsTheConversion) {
    CActionMenu menu;
    menu.addAction(QStringLiteral("A"))->setData(1);
    menu.addSeparator();
    menu.addAction(QStringLiteral("B"))->setData(2);
    // Conversion goes in order and is not undone by the exception: "A" before the separator is
    // already owner-drawn, "B" behind it is untouched.
    EXPECT_THROW(menu.ConvertToOwnerDraw(&menu), std::invalid_argument);
    EXPECT_EQ(CActionMenu::GetItemState(&menu, 1, 0), hh::MF_OWNERDRAW);
    EXPECT_EQ(CActionMenu::GetItemState(&menu, 2, 0), 0u);
}

TEST_F(HandheldActionMenu, ShownAboveTheTapPointAndReturnsTheChosenCommand) {
    CActionMenu menu;
    hh::LoadMenuResource(342, menu);
    menu.ConvertToOwnerDraw(&menu);
    EXPECT_EQ(menu.PopupPosition(hh::TPM_BOTTOMALIGN, QPoint(200, 400)),
              QPoint(200, 400 - menu.sizeHint().height()));
    EXPECT_EQ(menu.PopupPosition(hh::TPM_TOPALIGN, QPoint(200, 100)), QPoint(200, 100));
    // A menu that would run past the screen's bottom or right edge, or above its top, stays on the screen.
    const QSize size = menu.sizeHint();
    // The menu is 6 * 35 + 2 = 212 high, so from 300 it would reach 512 on a 480-pixel screen and
    // is moved up to 268. Bottom-aligned at 20 it would start at -192 and is moved to 0.
    EXPECT_EQ(menu.PopupPosition(hh::TPM_TOPALIGN, QPoint(77, 300)), QPoint(77, 480 - size.height()));
    EXPECT_EQ(menu.PopupPosition(hh::TPM_TOPALIGN, QPoint(630, 10)), QPoint(640 - size.width(), 10));
    EXPECT_EQ(menu.PopupPosition(hh::TPM_BOTTOMALIGN, QPoint(10, 20)), QPoint(10, 0));
    EXPECT_EQ(menu.sizeHint().height(), 6 * 35 + 2);

    // TrackPopupMenu blocks until the menu closes, so the click is queued beforehand and runs once
    // the popup's event loop is turning.
    QTimer::singleShot(0, [&] {
        const QRect item = menu.actionGeometry(ActionWithId(menu, 32955));
        QTest::mouseClick(&menu, Qt::LeftButton, Qt::NoModifier, item.center());
    });
    EXPECT_EQ(menu.TrackPopupMenu(hh::TPM_BOTTOMALIGN | hh::TPM_RETURNCMD, QPoint(200, 400), nullptr), 32955);
    QTimer::singleShot(0, [&] { QTest::keyClick(&menu, Qt::Key_Escape); });
    // Zero means that nothing was chosen, so a command with id 0 could not be told from Escape.
    EXPECT_EQ(menu.TrackPopupMenu(hh::TPM_RETURNCMD, QPoint(200, 100), nullptr), 0);
}

} // namespace
