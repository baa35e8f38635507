/*
 * Runs the kit's ready-made dialogs through scripted answers and checks their layout, keys,
 * countdown and results. A test first queues a script with OnNextDialog, then makes the modal
 * call; the script acts on the shown dialog and returns its result, which that call hands back.
 * Time moves only through the manual timers, and text is measured at 8 x 16 pixels a character, so
 * the expected rectangles can be worked out by hand. Layout tests call OnInitDialog directly and
 * need no modal run. One test swaps in Qt's real loop instead.
 */
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/kit/strings.h"
#include "handheld/kit/tests/kit_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// The cast is unchecked, so the scripted dialog must derive from CDialogBase.
QString ButtonText(QDialog& d, int id) { return static_cast<CDialogBase&>(d).GetDlgItemText(id); }

// ---- notices

using HandheldNotice = KitTest;

TEST_F(HandheldNotice, WithoutSecondsOnlyOkOrEnterCloseIt) {
    OnNextDialog([&](QDialog& d) {
        EXPECT_EQ(ButtonText(d, IDOK), "OK");
        EXPECT_EQ(d.windowTitle(), "!");
        // Zero seconds means no countdown: a minute passes, and neither Escape nor a tap on the
        // client area closes the notice.
        timers.Advance(60000);
        QTest::keyClick(&d, Qt::Key_Escape);
        QTest::mouseClick(static_cast<CDialogBase&>(d).Client(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        EXPECT_TRUE(d.isVisible());
        // Enter ends the dialog while the script is still running, so its visibility and result
        // can be read straight afterwards.
        QTest::keyClick(&d, Qt::Key_Return);
        EXPECT_FALSE(d.isVisible());
        return d.result();
    });
    EXPECT_EQ(ShowNotice("Файл сохранен!", "!", 0, nullptr), IDOK);
    OnNextDialog([&](QDialog& d) {
        QTest::mouseClick(static_cast<CDialogBase&>(d).GetDlgItem(IDOK), Qt::LeftButton);
        return d.result();
    });
    EXPECT_EQ(ShowNotice("x", "!", 0, nullptr), IDOK);
}

TEST_F(HandheldNotice, CountsDownAndEndsItself) {
    OnNextDialog([&](QDialog& d) {
        // The button carries the seconds left, starting at the full count.
        EXPECT_EQ(ButtonText(d, IDOK), "OK(5)");
        timers.Advance(1000);
        EXPECT_EQ(ButtonText(d, IDOK), "OK(4)");
        // That makes 4999 ms in all, one short of the five seconds: the label shows 1 and the
        // notice is still up. The next millisecond closes it with the same result as a press on
        // OK.
        timers.Advance(3999);
        EXPECT_EQ(ButtonText(d, IDOK), "OK(1)");
        EXPECT_TRUE(d.isVisible());
        timers.Advance(1);
        EXPECT_FALSE(d.isVisible());
        return d.result();
    });
    EXPECT_EQ(ShowNotice("Прибор успешно проинициализирован!", "Инициализация", 5, nullptr), IDOK);
    // The countdown's timer must be gone once the call returns, or it would fire for a dialog that
    // no longer exists.
    EXPECT_EQ(timers.Running(), 0u);
}

TEST_F(HandheldNotice, ATapStopsTheCountdownForGood) {
    OnNextDialog([&](QDialog& d) {
        timers.Advance(1000);
        // On the text, which leaves the press to the notice.
        QTest::mouseClick(static_cast<CDialogBase&>(d).GetDlgItem(1192), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        // The tap takes the count off the label as well as stopping it, so a minute later the
        // notice still waits for an answer.
        EXPECT_EQ(ButtonText(d, IDOK), "OK");
        timers.Advance(60000);
        EXPECT_TRUE(d.isVisible());
        QTest::keyClick(&d, Qt::Key_Enter);
        return d.result();
    });
    EXPECT_EQ(ShowNotice("text", "!", 5, nullptr), IDOK);
}

TEST_F(HandheldNotice, FocusReturnsToWhereItWas) {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* other = new QLineEdit(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    edit->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), edit);
    OnNextDialog([&](QDialog& d) {
        // Without this move the edit would still have the focus at the end, and the test could not
        // tell a restored focus from an untouched one.
        other->setFocus(); // the focus wanders while the notice is up
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
    ShowNotice("text", "!", 0, &window);
    // A window remembers its focus child even while it is inactive, so this is checked first; real
    // keyboard focus can be asked for only after the window is activated again.
    EXPECT_EQ(window.focusWidget(), edit);
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(edit->hasFocus());
}

using HandheldNoticeLayout = KitScreenTest;

TEST_P(HandheldNoticeLayout, WrapsToTwoThirdsOfTheScreen) {
    const int screen = GetParam();
    const TRect button = hh::DluRect(0, 0, 50, 14);
    // Takes the text's expected size, padding included in its width, and derives the window,
    // button and text rectangles from it.
    auto check = [&](const QString& text, int textW, int textH) {
        CNoticeDlg d(text, "!", 0, nullptr);
        d.OnInitDialog();
        // For "Hi" on 640 pixels the text is 26 wide and the button 62 x 19, so w is 62 and h is
        // 16 + 19 = 35. The window then starts at -30 + 320 - 31 = 259 and -30 + 240 - 17 = 193
        // and ends at 381 and 288.
        const int w = std::max(textW, button.Width()), h = textH + button.Height();
        const int left = -30 + screen / 2 - w / 2, top = -30 + 480 / 2 - h / 2;
        EXPECT_EQ(d.GetWindowRect(), TRect(left, top, left + w + 60, top + h + 60)) << text.toStdString();
        const int W = w + 60;
        // Button and text are each centred on the window's width; the button's top lies 20 below
        // the text's height, which leaves 10 under the text because that starts at 10.
        EXPECT_EQ(CDialogBase::ChildRect(d.GetDlgItem(IDOK)),
                  TRect(W / 2 - button.Width() / 2, textH + 20, W / 2 - button.Width() / 2 + button.Width(),
                        textH + 20 + button.Height()));
        EXPECT_EQ(CDialogBase::ChildRect(d.GetDlgItem(1192)), TRect(W / 2 - textW / 2, 10, W / 2 + textW / 2, textH + 10));
    };
    // One short line: its own extent; narrower than the button, the window takes the button's width.
    check("Hi", 2 * 8 + 10, 16);
    // 14 characters make 112 + 10 = 122 pixels, wider than the button, so here the text sets the
    // width.
    check("ФАЙЛ СОХРАНЕН!", 14 * 8 + 10, 16);
    // Words of 9 characters (72 px) wrap at two thirds of the screen: three lines.
    const int limit = 2 * screen / 3;
    // On 640 pixels the limit is 426 and (426 + 8) / 80 gives 5 words a line: five take 392
    // pixels, six would take 472. On 800 the limit is 533 and 6 words fit.
    const int perLine = (limit + 8) / (10 * 8); // "word " per word, the last without the blank
    QString words;
    // Two full lines and one word over, which forces the third line: 11 words on 640 pixels, 13 on
    // 800.
    const int count = 2 * perLine + 1;
    for (int i = 0; i < count; ++i) words += (i ? " " : "") + QString("w%1").arg(i, 8, 10, QChar('0'));
    check(words, limit + 10, 3 * 16);
    // One word wider than two thirds of the screen makes the notice that wide.
    const QString wide(limit / 8 + 5, QChar('x'));
    // On 640 pixels the word has 53 + 5 = 58 characters, or 464 pixels against a limit of 426. It
    // is not broken, and the "a" goes to a second line.
    check(wide + " a", static_cast<int>(wide.size()) * 8 + 10, 2 * 16);
    // A line feed is a line of its own, also in a text too short to wrap.
    check("Да\nНет", limit + 10, 2 * 16);
}

INSTANTIATE_TEST_SUITE_P(Screens, HandheldNoticeLayout, ::testing::Values(640, 800));

// ---- message, wait

using HandheldMessageDlg = KitTest;

TEST_F(HandheldMessageDlg, ShowsItsTextAndEndsWithOk) {
    QWidget owner;
    CMessageDlg d(&owner, "ВНИМАНИЕ!!! ОСТАЛОСЬ МАЛО СВОБОДНОГО МЕСТА НА ДИСКЕ!!!");
    OnNextDialog([&](QDialog& dlg) {
        EXPECT_EQ(dlg.windowTitle(), "!");
        EXPECT_EQ(static_cast<CDialogBase&>(dlg).GetDlgItemText(1192), d.m_strText);
        QTest::keyClick(&dlg, Qt::Key_Return);
        return dlg.result();
    });
    EXPECT_EQ(d.DoModal(), IDOK);
    const TRect r = d.GetWindowRect();
    EXPECT_EQ(r.Left, (640 - r.Width()) / 2); // owned and placed at (0, 0) by its template: centred

    CWaitDlg wait(nullptr);
    EXPECT_TRUE(wait.Create());
    EXPECT_TRUE(wait.isVisible());
    EXPECT_EQ(wait.GetDlgItemText(1094), hh::Str(35093));
    EXPECT_EQ(wait.GetWindowRect().Left, (640 - wait.GetWindowRect().Width()) / 2);
    // Both lines of its text are whole.
    auto* text = static_cast<QLabel*>(wait.GetDlgItem(1094));
    // The label's needed height at its present width must not exceed the height it was given.
    EXPECT_LE(text->heightForWidth(text->width()), text->height());
    wait.ShowWindow(false);
    EXPECT_FALSE(wait.isVisible());
}

// ---- pop-up list

using HandheldSelect = KitTest;

TEST_F(HandheldSelect, HeightFollowsTheItemCount) {
    const TRect templ = hh::DluRect(0, 0, 60, 60);
    struct Case {
        int items, height, listHeight;
    };
    // Item count, window height and list height in pixels. An empty source collapses the window to
    // nothing, seven items leave it at the template's height, and -1 skips the list check.
    const Case cases[] = {{1, 35, 21}, {3, 84, 71}, {0, 0, 0}, {7, templ.Height(), -1}};
    for (const Case& c : cases) {
        QComboBox source;
        for (int i = 0; i < c.items; ++i) source.addItem(QString::number(i * 10));
        CSelectDlg d(nullptr, &source, 100, 50, 0, false);
        d.OnInitDialog();
        EXPECT_EQ(d.GetWindowRect(), TRect(100, 50, 100 + templ.Width(), 50 + c.height)) << c.items;
        if (c.listHeight >= 0) {
            EXPECT_EQ(d.m_list->height(), c.listHeight) << c.items;
        }
        EXPECT_EQ(d.m_list->count(), c.items);
    }
}

TEST_F(HandheldSelect, TabOrEnterChoosesAndOtherIsTheItemCount) {
    QComboBox source;
    source.addItems({"1310", "1550", "1625"});
    {
        CSelectDlg d(nullptr, &source, 0, 0, 1, false);
        OnNextDialog([&](QDialog&) {
            // The start index passed to the constructor is the selected row. Down moves it to 2,
            // and Tab takes that row as Enter would.
            EXPECT_EQ(d.m_list->currentRow(), 1);
            d.m_list->setFocus();
            QTest::keyClick(d.m_list, Qt::Key_Down);
            QTest::keyClick(d.m_list, Qt::Key_Tab);
            return d.result();
        });
        EXPECT_EQ(d.DoModal(), IDOK);
        EXPECT_EQ(d.m_nResult, 2);
    }
    CSelectDlg d(nullptr, &source, 0, 0, 0, true);
    OnNextDialog([&](QDialog&) {
        // The last constructor argument adds a row after the three source items, so it has index
        // 3.
        EXPECT_EQ(d.m_list->item(3)->text(), hh::Str(35166));
        d.m_list->setFocus();
        d.m_list->setCurrentRow(3);
        QTest::keyClick(d.m_list, Qt::Key_Return);
        return d.result();
    });
    EXPECT_EQ(d.DoModal(), IDOK);
    // The result equals the item count, an index no source item has, so a caller can tell the
    // extra row from a real choice.
    EXPECT_EQ(d.m_nResult, source.count());
}

// ---- questions

using HandheldQuestion = KitScreenTest;

int CentreX(QWidget* w) { return w->x() + w->width() / 2; }

TEST_P(HandheldQuestion, ButtonsAtQuartersOfTheWidth) {
    const int screen = GetParam();
    for (bool cancel : {false, true}) {
        CQuestionDlg d(nullptr, "Заменить?", cancel);
        d.OnInitDialog();
        const int W = d.GetWindowRect().Width();
        // Nine characters make 72 pixels, plus 10 for the text and 60 for the window: 142. The
        // quarter points used below are then 35, 71 and 106.
        EXPECT_EQ(W, 9 * 8 + 10 + 60);
        const int bw = d.GetDlgItem(IDOK)->width();
        EXPECT_EQ(d.GetDlgItem(IDOK)->x(), W / 4 - bw / 2);
        // "Нет" stands in the middle when there are three buttons and takes the right quarter when
        // there are two.
        EXPECT_EQ(d.GetDlgItem(CQuestionDlg::kNo)->x(), (cancel ? W / 2 : 3 * W / 4) - bw / 2);
        EXPECT_EQ(d.GetDlgItem(IDCANCEL)->x(), 3 * W / 4 - bw / 2);
        // The dialog itself is not shown here, so isVisible would be false either way; isVisibleTo
        // tells whether the button was hidden on its own. The button is placed even when hidden.
        EXPECT_EQ(d.GetDlgItem(IDCANCEL)->isVisibleTo(&d), cancel);
        EXPECT_EQ(d.GetDlgItem(IDOK)->y(), 16 + 20);
        EXPECT_EQ(d.GetWindowRect().Left, -30 + screen / 2 - (9 * 8 + 10) / 2);
        (void)CentreX;
    }
    // A long question: two thirds of the screen plus 70, as tall as its lines and line feeds.
    const QString longText = hh::Str(35141);
    CQuestionDlg d(nullptr, longText + "\n" + "Да?", false);
    d.OnInitDialog();
    EXPECT_EQ(d.GetWindowRect().Width(), 2 * screen / 3 + 70);
    const QSize text = d.MeasureText();
    // On 640 pixels the text is 426 + 10 = 436 wide and the window 60 more, 496.
    EXPECT_EQ(text.width(), 2 * screen / 3 + 10);
    // Whole lines only: the fixed measurer makes each 16 high.
    EXPECT_EQ(text.height() % 16, 0);
    EXPECT_GE(text.height() / 16, 3); // at least two lines and the line feed
}

TEST_P(HandheldQuestion, AnswersAsTheCallersReadThem) {
    struct Case {
        std::function<void(CQuestionDlg&)> act;
        int result;
        bool yes;
    };
    // Each row is an action, the expected modal result and the expected flag. The first two rows
    // share IDOK, so the result alone would not tell yes from no.
    const Case cases[] = {
        {[](CQuestionDlg& d) { QTest::mouseClick(d.GetDlgItem(IDOK), Qt::LeftButton); }, IDOK, true},
        {[](CQuestionDlg& d) { QTest::mouseClick(d.GetDlgItem(CQuestionDlg::kNo), Qt::LeftButton); }, IDOK, false},
        {[](CQuestionDlg& d) { QTest::mouseClick(d.GetDlgItem(IDCANCEL), Qt::LeftButton); }, IDCANCEL, false},
        {[](CQuestionDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, IDCANCEL, false},
        {[](CQuestionDlg& d) { QTest::keyClick(&d, Qt::Key_Return); }, IDOK, true},
    };
    for (const Case& c : cases) {
        // A new dialog for each row, so a flag set by one answer cannot carry over into the next.
        CQuestionDlg d(nullptr, "Сохранить?", true);
        OnNextDialog([&](QDialog&) {
            EXPECT_EQ(d.GetDlgItemText(IDOK), "Да");
            EXPECT_EQ(d.GetDlgItemText(CQuestionDlg::kNo), "Нет");
            EXPECT_EQ(d.GetDlgItemText(IDCANCEL), "Отмена");
            c.act(d);
            return d.result();
        });
        EXPECT_EQ(d.DoModal(), c.result);
        EXPECT_EQ(d.m_bYes, c.yes);
    }
    // Escape also ends a question without the Cancel button: "no".
    OnNextDialog([&](QDialog& d) {
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    EXPECT_FALSE(AskQuestion(nullptr, "Выйти?", false));
}

INSTANTIATE_TEST_SUITE_P(Screens, HandheldQuestion, ::testing::Values(640, 800));

// The same dialogs in Qt's own modal loop, as the program runs them.
using HandheldModalLoop = KitTest;

TEST_F(HandheldModalLoop, EndsWithTheAnswer) {
    TQtUiServices qt;
    // The inner scope replaces the fixture's scripted services until the test ends, so DoModal
    // enters Qt's event loop.
    TUiServicesScope real(qt);
    CQuestionDlg d(nullptr, "Заменить?", false);
    TRect shownAt;
    // Queued before DoModal blocks; it runs once the loop is turning and clicks the button that
    // ends it. Without it the test would hang.
    QTimer::singleShot(0, &d, [&] {
        shownAt = d.GetWindowRect();
        QTest::mouseClick(d.GetDlgItem(CQuestionDlg::kNo), Qt::LeftButton);
    });
    EXPECT_EQ(d.DoModal(), IDOK);
    // Where its layout put it, not where Qt would place a dialog over its parent.
    EXPECT_EQ(shownAt.Left, -30 + 640 / 2 - (9 * 8 + 10) / 2);
    EXPECT_FALSE(d.m_bYes);
    EXPECT_FALSE(d.isVisible());
}

// A long file name in a question is broken where it can be and keeps every character: at blanks, after a
// '-', '_', '.' or '\\' that fits, else after the last character that fits.
TEST(HandheldBreakLines, LongNamesStayWhole) {
    // One pixel a character, so the widths below are character counts.
    const hh::TFixedMeasurer m(1, 1);
    // At width 12 "otdr-parser-" fits exactly and ends on its dash. "1_TT07_FO_" stops at 10, as
    // adding "004." would make 14. At width 6 a break after "a-" would fill just 2 of 6, so the
    // line is cut at the sixth character instead.
    const struct {
        QString text;
        int width;
        QStringList lines;
    } cases[] = {
        {"delete file a.sor?", 12, {"delete file", "a.sor?"}},
        {"file otdr-parser-1_TT07_FO_004.sor?", 12, {"file", "otdr-parser-", "1_TT07_FO_", "004.sor?"}},
        {"abcdefghijklmnop", 5, {"abcde", "fghij", "klmno", "p"}},
        {"a-bcdefghij", 6, {"a-bcde", "fghij"}}, // a break that leaves a line mostly empty is not taken
        {"one\ntwo three", 20, {"one", "two three"}},
        {"", 10, {""}},
    };
    for (const auto& c : cases) {
        const QStringList lines = hh::BreakLines(c.text, m, c.width);
        EXPECT_EQ(lines, c.lines) << c.text.toStdString();
        // Blanks and line feeds may vanish at a break, so they are removed from both sides; any
        // other lost or doubled character shows up as a difference.
        EXPECT_EQ(lines.join(QString()).remove(' '), QString(c.text).remove(' ').remove('\n')) << c.text.toStdString();
        for (const QString& l : lines) EXPECT_LE(l.size(), c.width) << c.text.toStdString();
    }
}

using HandheldDeleteConfirm = KitTest;

TEST_F(HandheldDeleteConfirm, EnterConfirmsEscapeDeclines) {
    for (auto [key, result] : {std::pair{Qt::Key_Return, IDOK}, std::pair{Qt::Key_Escape, IDCANCEL}}) {
        CDeleteConfirmDlg d(nullptr, "Вы действительно хотите удалить файл a.sor");
        // Before C++20 a lambda cannot capture a structured binding by name, hence the copy under
        // the same name.
        OnNextDialog([&, key = key](QDialog& dlg) {
            EXPECT_EQ(dlg.windowTitle(), "Удаление!");
            EXPECT_EQ(d.GetDlgItemText(IDOK), "Да");
            EXPECT_EQ(d.GetDlgItemText(IDCANCEL), "Нет");
            QTest::keyClick(&dlg, key);
            return dlg.result();
        });
        EXPECT_EQ(d.DoModal(), result);
    }
    CDeleteConfirmDlg d(nullptr, "x");
    OnNextDialog([&](QDialog& dlg) {
        // A tap on "Нет" must give the same result as Escape.
        QTest::mouseClick(d.GetDlgItem(IDCANCEL), Qt::LeftButton);
        return dlg.result();
    });
    EXPECT_EQ(d.DoModal(), IDCANCEL);
}

} // namespace
