/*
 * Checks the numeric keypad, first its value rules without a window, then the dialog. The rules
 * step and clamp a number, test it against a range and an optional gap, edit text around a
 * selection and move the highlight. Dialog tests call Setup, register a handler and run DoModal;
 * the handler clicks keys by control id or sends hardware keys. Arrow keys have two meanings: in
 * arrow mode, where the dialog starts, they step the value, and after Tab or a digit key they move
 * the highlight.
 */
#include "handheld/controls/ownerdraw.h"
#include "handheld/controls/keypad.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/strings.h"
#include "handheld/kit/tests/kit_fixture.h"

#include <QLineEdit>
#include <QTest>

namespace {

// ---- the value rules

TEST(HandheldKeypadValue, StepsStayWithinTheRange) {
    hh::TKeypadValue v;
    // The arguments are minimum, maximum, decimals, gap kind and gap. CKeypadDlg::Setup below
    // takes them in another order: name, value, decimals, minimum, maximum, gap kind, gap.
    v.Setup(0, 10, 2, 0, 0);
    // Two decimals make a step of 0.01. A step that would leave the range stops at its end, and
    // unreadable text counts as 0, so "abc" steps up to 0.01.
    EXPECT_EQ(v.Step(QStringLiteral("9.99"), 1), QStringLiteral("10.00"));
    EXPECT_EQ(v.Step(QStringLiteral("10.00"), 1), QStringLiteral("10.00"));
    EXPECT_EQ(v.Step(QStringLiteral("0.00"), -1), QStringLiteral("0.00"));
    EXPECT_EQ(v.Step(QStringLiteral("abc"), 1), QStringLiteral("0.01"));
    // Reading skips the leading space and plus sign and stops at the unit; a lone sign gives 0.
    EXPECT_EQ(hh::TKeypadValue::Read(QStringLiteral(" +1.5km")), 1.5);
    EXPECT_EQ(hh::TKeypadValue::Read(QStringLiteral("-")), 0);
}

TEST(HandheldKeypadValue, RangeAndGapMessages) {
    hh::TKeypadValue v;
    v.Setup(1, 10, 2, 1, 0.5);
    // Gap kind 1 measures from the minimum: 1 + 0.5 = 1.50 is the least value allowed, so 1.2 is
    // inside the range but too close to its start.
    EXPECT_EQ(v.Check(1.2), hh::Str(35079) + " " + hh::Str(35188) + " 1.50 km\n" + hh::Str(35170) + " 0.5 km.");
    EXPECT_TRUE(v.Check(1.2).contains(QStringLiteral("больше  1.50 km")));
    // The limit itself is accepted, here and at 9.5 below.
    EXPECT_EQ(v.Check(1.5), QString());
    EXPECT_EQ(v.Check(10.01), hh::Str(34959) + " 1.00 - 10.00.");
    // Gap kind 2 measures from the maximum: 10 - 0.5 = 9.50, so 9.6 is refused.
    v.Setup(1, 10, 2, 2, 0.5);
    EXPECT_TRUE(v.Check(9.6).contains(hh::Str(35189) + " 9.50 km"));
    EXPECT_EQ(v.Check(9.5), QString());
    v.Setup(1, 10, 2, 7, 0.5); // no gap check
    EXPECT_EQ(v.Check(1.0), QString());
}

TEST(HandheldKeypadValue, EditsOfTheKeys) {
    struct Case {
        const char* text;
        int start, end;
        char op; // p point, s sign, b backspace, digit: inserted
        const char* after;
        int caret;
    };
    // A point typed before an existing point just carries the caret over it, from 1 to 2. Changing
    // the sign shifts the caret with the text: "-5" with the caret at 2 becomes "5" with the caret
    // at 1.
    const Case cases[] = {
        {"1.5", 1, 1, 'p', "1.5", 2},   // a second point inserts nothing
        {"15", 1, 1, 'p', "1.5", 2},    //
        {"-5", 2, 2, 's', "5", 1},      //
        {"5", 0, 0, 's', "-5", 2},      //
        {"12", 0, 0, 'b', "12", 0},     // backspace at the start
        {"1234", 1, 3, 'b', "14", 1},   // exactly the selection
        {"1234", 4, 4, 'b', "123", 3},  //
        {"1234", 1, 3, '7', "174", 2},  // the selection replaced
        {"12", 1, 1, '9', "192", 2},    //
    };
    for (const Case& c : cases) {
        hh::TEditState e{QString::fromLatin1(c.text), c.start, c.end};
        if (c.op == 'p') hh::TKeypadValue::Point(e);
        else if (c.op == 's') hh::TKeypadValue::Sign(e);
        else if (c.op == 'b') hh::DeleteBack(e);
        else hh::InsertAtSelection(e, QString(QLatin1Char(c.op)));
        EXPECT_EQ(e.text, QString::fromLatin1(c.after)) << c.text << ' ' << c.op;
        // Both ends of the selection must equal the caret, since an edit leaves nothing selected.
        EXPECT_EQ(e.selStart, c.caret) << c.text << ' ' << c.op;
        EXPECT_EQ(e.selEnd, c.caret) << c.text << ' ' << c.op;
    }
}

TEST(HandheldKeypadValue, HighlightMoves) {
    // Row 0 holds just the backspace key, so the three columns of row 1 lead up to the same cell.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(hh::KeypadMove(QPoint(c, 1), VK_UP), QPoint(0, 0));
    EXPECT_EQ(hh::KeypadMove(QPoint(0, 0), VK_RIGHT), QPoint(0, 0));
    EXPECT_EQ(hh::KeypadMove(QPoint(0, 0), VK_UP), QPoint(0, 0));
    EXPECT_EQ(hh::KeypadMove(QPoint(0, 0), VK_DOWN), QPoint(0, 1));
    EXPECT_EQ(hh::KeypadMove(QPoint(2, 4), VK_DOWN), QPoint(2, 4));
    EXPECT_EQ(hh::KeypadMove(QPoint(2, 4), VK_LEFT), QPoint(1, 4));
    EXPECT_EQ(hh::KeypadMove(QPoint(2, 3), VK_RIGHT), QPoint(2, 3));
}

// ---- the dialog, as the user reaches it

class HandheldKeypad : public KitTest {
protected:
    static QLineEdit& Edit(QDialog& d) { return *static_cast<CKeypadDlg&>(d).Item<QLineEdit>(CKeypadDlg::kEdit); }
    static void Click(QDialog& d, int id) {
        QTest::mouseClick(static_cast<CKeypadDlg&>(d).GetDlgItem(id), Qt::LeftButton);
    }
};

TEST_F(HandheldKeypad, ArrowsStepTheValueAtOnce) {
    CKeypadDlg keypad(nullptr);
    keypad.Setup(QStringLiteral("L1"), 9.99, 2, 0, 10, 0, 0);
    OnNextDialog([&](QDialog& d) {
        EXPECT_TRUE(keypad.ArrowMode());
        EXPECT_EQ(Edit(d).text(), QStringLiteral("9.99"));
        EXPECT_EQ(Edit(d).selectedText(), QStringLiteral("9.99"));
        EXPECT_EQ(keypad.GetDlgItemText(1083), QStringLiteral("L1"));
        EXPECT_EQ(keypad.Highlighted(), QPoint(0, 0));
        QTest::keyClick(&d, Qt::Key_Up);
        EXPECT_EQ(Edit(d).text(), QStringLiteral("10.00"));
        QTest::keyClick(&d, Qt::Key_Right);
        EXPECT_EQ(Edit(d).text(), QStringLiteral("10.00"));
        // From 10.00 it takes 1000 steps of 0.01 to reach 0.00; the five extra presses must change
        // nothing.
        for (int i = 0; i < 1005; ++i) QTest::keyClick(&d, Qt::Key_Down);
        EXPECT_EQ(Edit(d).text(), QStringLiteral("0.00"));
        QTest::keyClick(&d, Qt::Key_Left);
        EXPECT_EQ(Edit(d).text(), QStringLiteral("0.00"));
        // Typing replaces the selected value.
        Click(d, 1031);
        // The digit key ends arrow mode. It could replace the whole value because stepping leaves
        // the text selected.
        EXPECT_FALSE(keypad.ArrowMode());
        EXPECT_EQ(Edit(d).text(), QStringLiteral("2"));
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
    EXPECT_EQ(keypad.DoModal(), IDOK);
    EXPECT_EQ(keypad.GetValue(), 2.0);
}

TEST_F(HandheldKeypad, KeysEditTheTextAndTabPressesTheHighlightedKey) {
    CKeypadDlg keypad(nullptr);
    keypad.Setup(QStringLiteral("n"), 5, 0, -100, 100, 0, 0);
    OnNextDialog([&](QDialog& d) {
        // In arrow mode this Tab merely leaves the mode. The highlighted backspace key is not
        // pressed, so the "5" stays until the next Tab.
        QTest::keyClick(&d, Qt::Key_Tab); // arrow mode off
        EXPECT_FALSE(keypad.ArrowMode());
        EXPECT_EQ(keypad.Highlighted(), QPoint(0, 0));
        QTest::keyClick(&d, Qt::Key_Down);
        QTest::keyClick(&d, Qt::Key_Right);
        EXPECT_EQ(keypad.Highlighted(), QPoint(1, 1));
        QTest::keyClick(&d, Qt::Key_Up);
        EXPECT_EQ(keypad.Highlighted(), QPoint(0, 0)); // row 1 goes up to the backspace key
        QTest::keyClick(&d, Qt::Key_Right);
        EXPECT_EQ(keypad.Highlighted(), QPoint(0, 0));
        // The whole "5" was selected: backspace deletes it; at the start it deletes nothing.
        QTest::keyClick(&d, Qt::Key_Tab);
        EXPECT_EQ(Edit(d).text(), QString());
        QTest::keyClick(&d, Qt::Key_Tab);
        EXPECT_EQ(Edit(d).text(), QString());
        // Decimals do not limit typing: Setup asked for 0, yet "7.6" can be entered. A click also
        // moves the highlight to the clicked key, here (2, 2) for the 6.
        Click(d, 1036); // 7
        Click(d, 1039); // point
        Click(d, 1039); // once only
        Click(d, 1035); // 6
        EXPECT_EQ(Edit(d).text(), QStringLiteral("7.6"));
        EXPECT_EQ(keypad.Highlighted(), QPoint(2, 2));
        Click(d, 1040);
        EXPECT_EQ(Edit(d).text(), QStringLiteral("-7.6"));
        EXPECT_EQ(keypad.Highlighted(), QPoint(0, 4));
        Click(d, 1040);
        EXPECT_EQ(Edit(d).text(), QStringLiteral("7.6"));
        // Two steps left take the caret from 3 to 1, between the 7 and the point. The 0 goes in
        // there, and Backspace then removes that same 0.
        Click(d, CKeypadDlg::kCaretLeft);
        Click(d, CKeypadDlg::kCaretLeft);
        Click(d, 1029); // 0 inserted before the point
        EXPECT_EQ(Edit(d).text(), QStringLiteral("70.6"));
        Click(d, CKeypadDlg::kBackspace);
        EXPECT_EQ(Edit(d).text(), QStringLiteral("7.6"));
        // The spin steps and turns arrow mode back on.
        QTest::mouseClick(keypad.GetDlgItem(CKeypadDlg::kSpin)->findChild<QWidget*>(QStringLiteral("up")), Qt::LeftButton);
        EXPECT_TRUE(keypad.ArrowMode());
        EXPECT_EQ(Edit(d).text(), QStringLiteral("9")); // 0 decimals: 7.6 + 1 shown as 9
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    EXPECT_EQ(keypad.DoModal(), IDCANCEL);
    // Cancel leaves the value given to Setup, whatever the field showed.
    EXPECT_EQ(keypad.GetValue(), 5.0);
}

TEST_F(HandheldKeypad, OkChecksTheGapAndKeepsTheKeypadOpen) {
    CKeypadDlg keypad(nullptr);
    keypad.Setup(QStringLiteral("L2"), 1.2, 2, 1, 10, 1, 0.5);
    std::vector<QString> messages;
    OnNextDialog([&](QDialog& d) {
        // The message box opens while the keypad is still running, so its handler is registered
        // from inside, before the Return that brings it up.
        OnNextDialog([&](QDialog& box) {
            messages.push_back(static_cast<CMessageDlg&>(box).m_strText);
            return IDOK;
        });
        QTest::keyClick(&d, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible());
        // The refused value stays in the field, so this press gives 1.21 and the 29 after it reach
        // 1.50, the smallest value the gap allows.
        QTest::keyClick(&d, Qt::Key_Up); // 1.21 ... up to 1.50
        for (int i = 0; i < 29; ++i) QTest::keyClick(&d, Qt::Key_Up);
        EXPECT_EQ(Edit(d).text(), QStringLiteral("1.50"));
        Click(d, IDOK);
        return d.result();
    });
    EXPECT_EQ(keypad.DoModal(), IDOK);
    EXPECT_EQ(keypad.GetValue(), 1.5);
    // One message in total: the second confirmation, at exactly 1.50, passed without a box.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("больше  1.50 km\n")));
    EXPECT_TRUE(messages[0].endsWith(QStringLiteral(" 0.5 km.")));
}

TEST_F(HandheldKeypad, OnlyTheHighlightedKeyIsBlue) {
    CKeypadDlg keypad(nullptr);
    keypad.Setup(QStringLiteral("x"), 1, 1, 0, 5, 0, 0);
    OnNextDialog([&](QDialog& d) {
        // Without leaving arrow mode first, the Down below would step the value and not move the
        // highlight to (0, 1).
        QTest::keyClick(&d, Qt::Key_Tab);
        QTest::keyClick(&d, Qt::Key_Down);
        const QImage image = d.grab().toImage();
        auto blue = [&](int id) {
            QWidget* key = keypad.GetDlgItem(id);
            // The picture is of the whole dialog, so the point inside the key is mapped to dialog
            // coordinates.
            const QPoint at = key->mapTo(&d, QPoint(3, 3));
            return image.pixelColor(at) == QColor(0, 0, 255);
        };
        EXPECT_TRUE(blue(1036));
        EXPECT_FALSE(blue(1082)); // has the focus, but focus alone does not paint a key
        EXPECT_FALSE(blue(1037));
        return IDCANCEL;
    });
    keypad.DoModal();
}

} // namespace
