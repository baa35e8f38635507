// The keypad as the user sees it at both screen widths: every key's caption whole, with room to the key's
// edge, in the font the key paints with; the captions beside the keys whole.
#include "handheld/controls/keypad.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/kit/tests/kit_fixture.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

#include <vector>

namespace {

using HandheldKeypadLayout = KitScreenTest;

TEST_P(HandheldKeypadLayout, EveryCaptionKeepsRoomToItsKeysEdge) {
    CKeypadDlg keypad(nullptr);
    keypad.Setup(QStringLiteral("n"), 1.5, 2, 0, 10, 0, 0);
    OnNextDialog([&](QDialog& d) {
        QApplication::processEvents();
        std::vector<const CKeyButton*> keys;
        for (const QWidget* w : d.findChildren<QWidget*>())
            if (auto* key = dynamic_cast<const CKeyButton*>(w)) keys.push_back(key);
        EXPECT_EQ(keys.size(), 15u); // OK, Cancel and the thirteen keys of the grid
        for (const CKeyButton* key : keys) {
            const QRect area = key->CaptionArea();
            const QRect text = QFontMetrics(key->NormalFont()).boundingRect(area, Qt::AlignCenter, key->text());
            EXPECT_TRUE(hh::CaptionFits(key->NormalFont(), area, key->text()))
                << key->text().toStdString() << ": text " << text.x() << "," << text.y() << " " << text.width() << "x"
                << text.height() << " in " << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
        }
        // Out of the arrow mode the caption before the key picture shows; it and the one over the value are
        // whole on one line.
        QTest::keyClick(&d, Qt::Key_Tab);
        EXPECT_FALSE(keypad.ArrowMode());
        for (int id : {1367, 1300}) {
            const QWidget* caption = keypad.GetDlgItem(id);
            EXPECT_TRUE(caption->isVisible()) << id;
            EXPECT_LE(caption->fontMetrics().horizontalAdvance(keypad.GetDlgItemText(id)), caption->width()) << id;
        }
        EXPECT_TRUE(d.grab().save(QStringLiteral(HANDHELD_CONTROLS_OUTPUT_DIR "/keypad_%1x480.png").arg(GetParam())));
        return IDCANCEL;
    });
    EXPECT_EQ(keypad.DoModal(), IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(Screens, HandheldKeypadLayout, ::testing::Values(640, 800));

} // namespace
