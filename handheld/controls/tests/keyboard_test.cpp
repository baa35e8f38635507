/*
 * Checks the on-screen keyboard on two levels: the free layout functions first, then the dialog
 * driven by taps and key clicks. A dialog test builds a CKeyboardDlg, registers a handler with
 * OnNextDialog and calls DoModal; the handler presses keys, compares captions and text, ends the
 * dialog and returns its result, after which the test reads m_strResult. Keys are addressed as
 * (column, row), with "1" at (0, 0) and the space bar's row at 4. The last test puts a counting
 * settings object in front of an ini file to see when the chosen layout is saved.
 */
#include "handheld/controls/keyboard.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/kit/tests/kit_fixture.h"

#include "common/ini/ini.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reads a row back as the user sees it, left to right. Cells without a character key are skipped,
// so row 0 gives the eleven characters "1234567890-" and leaves out Backspace at column 11.
QString Row(const CKeyboardDlg& k, int row) {
    QString s;
    for (int c = 0; c < hh::kKeyColumns; ++c)
        if (hh::IsCharacterKey(c, row)) s += k.Key(c, row)->text();
    return s;
}

// ---- the layout rules

TEST(HandheldKeyboardLayout, CharactersByLayoutAndModifiers) {
    struct Case {
        bool russian, shift, caps;
        const char* rows01; // rows 0 and 1
    };
    // Caps Lock acts on letters alone: digits stay digits under it, and together with Shift it
    // turns the letters back to lower case while row 0 still shows the shifted signs. The brackets
    // ignore both modifiers.
    const Case cases[] = {
        {false, false, false, "1234567890-qwertyuiop[]"}, {false, true, false, "!@#$%^=()_+QWERTYUIOP[]"},
        {false, false, true, "1234567890-QWERTYUIOP[]"},  {false, true, true, "!@#$%^=()_+qwertyuiop[]"},
        {true, false, false, "1234567890-йцукенгшщзхъ"},  {true, true, false, "!@#$%^=()_+ЙЦУКЕНГШЩЗХЪ"},
    };
    for (const Case& c : cases) {
        // The string runs row by row: 11 characters of row 0, 12 of row 1, 12 of row 2 and 11 of
        // row 3 make 46. The first 23 are therefore rows 0 and 1, and mid(23) below starts at row
        // 2.
        const QString chars = hh::KeyboardCharacters(c.russian, c.shift, c.caps);
        EXPECT_EQ(chars.size(), 46);
        EXPECT_EQ(chars.left(23), QString::fromUtf8(c.rows01)) << c.russian << c.shift << c.caps;
    }
    EXPECT_EQ(hh::KeyboardCharacters(true, false, false).mid(23), QStringLiteral("фывапролджэ_ячсмитьбю.,"));
    // These Cyrillic letters lie outside the plain А-Я run, so lowering by a fixed offset for that
    // run would miss them.
    EXPECT_EQ(hh::LowerCase1251(QStringLiteral("ЁЎІЇЄҐ Abc")), QStringLiteral("ёўіїєґ abc"));
}

TEST(HandheldKeyboardLayout, HighlightMoves) {
    struct Case {
        int c, r, vk, toC, toR;
    };
    // Row 4 has seven wide keys under the twelve of row 3, so Up does not undo Down: "B" at (4, 3)
    // goes down to the space bar at (3, 4), and Up from there lands on (6, 3). A move with no key
    // in its direction returns the starting cell.
    const Case cases[] = {
        {4, 3, VK_DOWN, 3, 4},   // "B" to the space bar
        {3, 4, VK_UP, 6, 3},     // the space bar to "M"
        {11, 0, VK_RIGHT, 11, 0}, // no key right of Backspace
        {11, 1, VK_RIGHT, 12, 2}, // "]" to Enter
        {12, 2, VK_UP, 11, 0},   {12, 2, VK_DOWN, 11, 3}, {12, 2, VK_LEFT, 11, 2}, {12, 2, VK_RIGHT, 12, 2},
        {0, 3, VK_DOWN, 0, 4},   {1, 3, VK_DOWN, 0, 4},   {2, 3, VK_DOWN, 1, 4},   {8, 3, VK_DOWN, 3, 4},
        {9, 3, VK_DOWN, 4, 4},   {10, 3, VK_DOWN, 5, 4},  {11, 3, VK_DOWN, 6, 4},  {0, 4, VK_UP, 1, 3},
        {4, 4, VK_UP, 9, 3},     {5, 4, VK_UP, 10, 3},    {6, 4, VK_UP, 11, 3},    {6, 4, VK_RIGHT, 6, 4},
        {0, 0, VK_UP, 0, 0},     {0, 0, VK_LEFT, 0, 0},   {5, 4, VK_DOWN, 5, 4},   {11, 1, VK_UP, 11, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hh::KeyboardMove(QPoint(c.c, c.r), c.vk), QPoint(c.toC, c.toR)) << c.c << ',' << c.r << ' ' << c.vk;
}

// ---- the dialog

class HandheldKeyboard : public KitTest {
protected:
    // The cast holds because the dialogs opened in these tests are keyboards; a handler that
    // received a message box must not use these helpers.
    static CKeyboardDlg& K(QDialog& d) { return static_cast<CKeyboardDlg&>(d); }
    static QLineEdit& Edit(QDialog& d) { return *K(d).Item<QLineEdit>(CKeyboardDlg::kEdit); }
    static void Tap(QDialog& d, int c, int r) { QTest::mouseClick(K(d).Key(c, r), Qt::LeftButton); }
};

TEST_F(HandheldKeyboard, ShiftIsOneShotAndCapsLockInvertsIt) {
    CKeyboardDlg keyboard(nullptr, false, QStringLiteral("Имя"), QString(), false);
    // The handler has to be registered before DoModal, which does not return until the dialog has
    // ended.
    OnNextDialog([&](QDialog& d) {
        EXPECT_EQ(Row(keyboard, 0), QStringLiteral("1234567890-"));
        EXPECT_EQ(Row(keyboard, 1), QStringLiteral("qwertyuiop[]"));
        EXPECT_EQ(keyboard.Highlighted(), QPoint(0, 0));
        Tap(d, 11, 3); // Shift
        EXPECT_EQ(Row(keyboard, 0), QStringLiteral("!@#$%^=()_+"));
        EXPECT_EQ(keyboard.GetDlgItemText(CKeyboardDlg::kShiftLabel), QStringLiteral("Shift включен"));
        Tap(d, 0, 0); // "!"
        // The "!" used up the one-shot Shift, so this key types a lower-case "q" and the label
        // under test is empty again.
        Tap(d, 0, 1); // "q": Shift has gone
        EXPECT_EQ(Edit(d).text(), QStringLiteral("!q"));
        EXPECT_FALSE(keyboard.Shift());
        EXPECT_EQ(keyboard.GetDlgItemText(CKeyboardDlg::kShiftLabel), QString());
        Tap(d, 0, 4); // Caps Lock
        Tap(d, 1, 1); // "W"
        // Shift inverts Caps Lock for one character: "e" comes out lower case, then Caps Lock
        // alone applies again and the next letter is "R".
        Tap(d, 11, 3); // Shift with Caps Lock: lower case
        EXPECT_EQ(Row(keyboard, 1), QStringLiteral("qwertyuiop[]"));
        Tap(d, 2, 1); // "e"
        Tap(d, 3, 1); // "R"
        Tap(d, 3, 4); // the space bar
        EXPECT_EQ(Edit(d).text(), QStringLiteral("!qWeR "));
        EXPECT_EQ(keyboard.Highlighted(), QPoint(3, 4));
        // Return confirms the dialog instead of pressing the highlighted key: the highlight is on
        // the space bar, yet the result ends with a single space.
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
    EXPECT_EQ(keyboard.DoModal(), IDOK);
    EXPECT_EQ(keyboard.m_strResult, QStringLiteral("!qWeR "));
}

TEST_F(HandheldKeyboard, FileNameModeLocksKeysByLayoutAndNeedsAName) {
    CKeyboardDlg keyboard(nullptr, false, QString(), QString(), true);
    OnNextDialog([&](QDialog& d) {
        auto enabled = [&](int c, int r) { return keyboard.Key(c, r)->isEnabled(); };
        // English: , . ; ' ( ) locked, = + - not.
        for (auto [c, r] : {std::pair{7, 3}, {8, 3}, {9, 2}, {10, 2}, {1, 4}, {2, 4}})
            EXPECT_FALSE(enabled(c, r)) << c << ',' << r;
        EXPECT_TRUE(enabled(10, 0));
        EXPECT_TRUE(enabled(9, 3));
        EXPECT_TRUE(enabled(10, 3));
        EXPECT_TRUE(enabled(0, 3));
        // EN/RU with Tab: Б Ю Ж Э enabled, . and , locked.
        for (int i = 0; i < 11; ++i) QTest::keyClick(&d, Qt::Key_Right); // to Backspace
        // From Backspace at (11, 0) the four steps go through (11, 1), (11, 2) and (11, 3) to (6,
        // 4).
        for (int i = 0; i < 4; ++i) QTest::keyClick(&d, Qt::Key_Down);   // Shift, then EN/RU
        EXPECT_EQ(keyboard.Highlighted(), QPoint(6, 4));
        QTest::keyClick(&d, Qt::Key_Tab);
        EXPECT_TRUE(keyboard.Russian());
        for (auto [c, r] : {std::pair{7, 3}, {8, 3}, {9, 2}, {10, 2}}) EXPECT_TRUE(enabled(c, r)) << c << ',' << r;
        EXPECT_EQ(keyboard.Key(7, 3)->text() + keyboard.Key(8, 3)->text() + keyboard.Key(9, 2)->text() +
                      keyboard.Key(10, 2)->text(),
                  QStringLiteral("бюжэ"));
        // The lock follows the character and not the cell: (9, 3) and (10, 3) were free in the
        // English layout, but in the Russian one they carry "." and ",".
        EXPECT_FALSE(enabled(9, 3));
        EXPECT_FALSE(enabled(10, 3));
        EXPECT_TRUE(enabled(10, 0));
        // An empty name is not confirmed, without a word.
        QTest::keyClick(&d, Qt::Key_Return);
        // Return left the dialog open because the field is still empty; one typed letter is enough
        // for the next Return to close it.
        EXPECT_TRUE(d.isVisible());
        Tap(d, 1, 2); // "ы"
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
    EXPECT_EQ(keyboard.DoModal(), IDOK);
    EXPECT_EQ(keyboard.m_strResult, QStringLiteral("ы"));
}

// What no file name may hold, typed on the device's own keys or pasted, is refused in file-name mode and
// taken otherwise; a name kept from before comes without it.
TEST_F(HandheldKeyboard, FileNameModeRefusesWhatNoFileNameHolds) {
    // The first case drops the nine forbidden characters from typed text and keeps the underscore.
    // The second starts with a bad name, which is cleaned to "oldname" before "-1" is added. The
    // third shows that the filter is off outside file-name mode.
    const struct {
        bool fileName;
        const char* initial;
        const char* typed;
        const char* result;
    } cases[] = {{true, "", "a/b\\c*d?e\"f<g>h|i:j_", "abcdefghij_"},
                 {true, "old/na*me", "-1", "oldname-1"},
                 {false, "", "a/b*c", "a/b*c"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        CKeyboardDlg keyboard(nullptr, false, QString(), QString::fromUtf8(c.initial), c.fileName);
        OnNextDialog([&](QDialog& d) {
            Edit(d).setFocus();
            // Drops any selection and puts the caret behind the initial text, so that the typed
            // characters are appended and do not replace it.
            Edit(d).end(false);
            QTest::keyClicks(&Edit(d), QString::fromUtf8(c.typed));
            QTest::keyClick(&d, Qt::Key_Return);
            return d.result();
        });
        EXPECT_EQ(keyboard.DoModal(), IDOK);
        EXPECT_EQ(keyboard.m_strResult, QString::fromUtf8(c.result));
    }
    // Spaces, dots, hyphens and Cyrillic pass here, so the text rule is wider than the grid, where
    // the "." key is locked in file-name mode. A control character such as the tab is refused
    // along with the reserved signs.
    for (const char* name : {"meas_01", "Изм 02-1310", "a.b"}) EXPECT_TRUE(hh::IsNameText(QString::fromUtf8(name))) << name;
    for (const char* name : {"a/b", "a\\b", "a*", "?", "\"", "a\tb"}) EXPECT_FALSE(hh::IsNameText(QString::fromUtf8(name))) << name;
}

TEST_F(HandheldKeyboard, EditingAtTheSelection) {
    CKeyboardDlg keyboard(nullptr, false, QString(), QStringLiteral("abcd"), false);
    OnNextDialog([&](QDialog& d) {
        QLineEdit& edit = Edit(d);
        edit.setCursorPosition(0);
        Tap(d, 11, 0); // Backspace at the start: nothing
        EXPECT_EQ(edit.text(), QStringLiteral("abcd"));
        EXPECT_EQ(keyboard.Highlighted(), QPoint(11, 0));
        // The arguments are start and length, so this covers positions 1 and 2.
        edit.setSelection(1, 2); // "bc"
        Tap(d, 0, 0);            // "1" replaces it
        EXPECT_EQ(edit.text(), QStringLiteral("a1d"));
        EXPECT_EQ(edit.cursorPosition(), 2);
        // The caret stood at 2 in "a1d"; one step left puts it at 1, so Backspace removes the "a"
        // and leaves it at 0.
        Tap(d, 4, 4); // "<--"
        Tap(d, 11, 0);
        EXPECT_EQ(edit.text(), QStringLiteral("1d"));
        Tap(d, 11, 3); // Shift: the caret keys select
        Tap(d, 5, 4);  // "-->"
        EXPECT_EQ(edit.selectedText(), QStringLiteral("1"));
        // Shift ends with a typed character. Caret keys and Backspace leave it on, which lets a
        // selection be extended over several presses.
        EXPECT_TRUE(keyboard.Shift());
        Tap(d, 11, 0); // Backspace keeps Shift
        EXPECT_EQ(edit.text(), QStringLiteral("d"));
        EXPECT_TRUE(keyboard.Shift());
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    EXPECT_EQ(keyboard.DoModal(), IDCANCEL);
    // Cancel hands back neither the edited text nor the initial "abcd".
    EXPECT_EQ(keyboard.m_strResult, QString());
}

TEST_F(HandheldKeyboard, ArrowsAndTabTypeWithoutTheStylus) {
    CKeyboardDlg keyboard(nullptr, false, QString(), QString(), false);
    OnNextDialog([&](QDialog& d) {
        // Three steps down and four right lead from (0, 0) to (4, 3), the "b". Tab then presses
        // the highlighted key instead of moving the focus.
        for (int i = 0; i < 3; ++i) QTest::keyClick(&d, Qt::Key_Down);
        for (int i = 0; i < 4; ++i) QTest::keyClick(&d, Qt::Key_Right);
        EXPECT_EQ(keyboard.Key(4, 3)->text(), QStringLiteral("b"));
        QTest::keyClick(&d, Qt::Key_Tab);
        QTest::keyClick(&d, Qt::Key_Down);
        EXPECT_EQ(keyboard.Highlighted(), QPoint(3, 4));
        QTest::keyClick(&d, Qt::Key_Tab);
        QTest::keyClick(&d, Qt::Key_Up);
        EXPECT_EQ(keyboard.Highlighted(), QPoint(6, 3));
        QTest::keyClick(&d, Qt::Key_Tab);
        EXPECT_EQ(Edit(d).text(), QStringLiteral("b m"));
        // The highlight is the only blue key; Enter of the grid confirms.
        const QImage image = d.grab().toImage();
        int blue = 0;
        // Key returns null for cells without a key, so the whole grid can be scanned. The pixel at
        // (3, 3) is near a key's corner, away from its centred caption.
        for (int r = 0; r < hh::kKeyRows; ++r)
            for (int c = 0; c < hh::kKeyColumns; ++c)
                if (CKeyButton* key = keyboard.Key(c, r))
                    blue += image.pixelColor(key->mapTo(&d, QPoint(3, 3))) == QColor(0, 0, 255);
        EXPECT_EQ(blue, 1);
        Tap(d, 12, 2);
        return d.result();
    });
    EXPECT_EQ(keyboard.DoModal(), IDOK);
    EXPECT_EQ(keyboard.m_strResult, QStringLiteral("b m"));
}

// Outside file-name mode an empty field can be confirmed and yields one space, whereas file-name
// mode keeps the dialog open.
TEST_F(HandheldKeyboard, OkWithNothingTypedGivesABlank) {
    CKeyboardDlg keyboard(nullptr, true, QString(), QString(), false);
    OnNextDialog([&](QDialog& d) {
        Tap(d, 11, 0);
        QTest::mouseClick(keyboard.GetDlgItem(IDOK), Qt::LeftButton);
        return d.result();
    });
    EXPECT_EQ(keyboard.DoModal(), IDOK);
    EXPECT_EQ(keyboard.m_strResult, QStringLiteral(" "));
}

// Passes calls on to another settings object and counts the stores. It installs itself for its
// lifetime and puts the previous object back at the end, so instances must be destroyed in reverse
// order, and the wrapped object must outlive it.
class Settings : public hh::TKeyboardSettings {
public:
    explicit Settings(hh::TKeyboardSettings& inner) : inner_(inner), previous_(hh::SetKeyboardSettings(this)) {}
    ~Settings() override { hh::SetKeyboardSettings(previous_); }
    int KeybLang() const override { return inner_.KeybLang(); }
    bool StoreKeybLang(int lang) override {
        ++stores;
        return inner_.StoreKeybLang(lang);
    }
    int stores = 0;

private:
    hh::TKeyboardSettings& inner_;
    hh::TKeyboardSettings* previous_;
};

TEST_F(HandheldKeyboard, TheLayoutIsKeptOnOkOnlyAndWrittenWhereTheFileLoads) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ref_user_tavek.ini"));
    {
        // The unrelated zoomcoef entry is there to show later that storing the layout keeps the
        // rest of the file.
        TwIni ini;
        ini.WriteInteger(u"common", u"zoomcoef", 200);
        ASSERT_EQ(ini.Save(path.toStdU16String().c_str()), 0);
    }
    hh::TIniKeyboardSettings file(path.toStdU16String(), 0);
    Settings settings(file);
    // Opens a keyboard in the stored layout, switches it once and ends it with the given key, so a
    // confirmed call flips the stored value: 0 to 1 the first time, 1 to 0 the next.
    auto switchAnd = [&](Qt::Key end) {
        CKeyboardDlg keyboard(nullptr, settings.KeybLang() != 0, QString(), QStringLiteral("x"), false);
        OnNextDialog([&](QDialog& d) {
            Tap(d, 6, 4); // EN/RU
            QTest::keyClick(&d, end);
            return d.result();
        });
        keyboard.DoModal();
    };
    switchAnd(Qt::Key_Escape);
    EXPECT_EQ(settings.stores, 0);
    switchAnd(Qt::Key_Return);
    EXPECT_EQ(settings.KeybLang(), 1);
    // A fresh object loaded from disk proves the value was written and not just remembered. The
    // default of -1 differs from both expected values, so a missing entry fails the test.
    TwIni ini;
    ASSERT_EQ(ini.Load(path.toStdU16String().c_str()), 0);
    EXPECT_EQ(ini.ReadInteger(u"common", u"keyblang", -1), 1);
    EXPECT_EQ(ini.ReadInteger(u"common", u"zoomcoef", -1), 200);
    switchAnd(Qt::Key_Return);
    EXPECT_EQ(settings.KeybLang(), 0);

    // Without a file the layout lives on in memory only, and no file is made.
    hh::TIniKeyboardSettings nowhere(dir.filePath(QStringLiteral("none.ini")).toStdU16String());
    EXPECT_FALSE(nowhere.StoreKeybLang(1));
    EXPECT_EQ(nowhere.KeybLang(), 1);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("none.ini"))));
}

} // namespace
