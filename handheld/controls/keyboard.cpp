/*
 * Lets a line of text be typed by pressing keys of a grid, and holds the rules of that grid: where
 * keys stand, what they show, which are locked and where the arrows lead. The free functions work
 * from column and row; the dialog turns their answers into widgets and captions. A pressed key
 * arrives in OnCommand, and the handlers that edit take text and selection from Selection and give
 * the outcome to Show. A character key types its own caption, so SetLayout has to follow a change
 * of Shift, Caps Lock or language.
 */
#include "handheld/controls/keyboard.h"

#include "common/base/textcase.h"
#include "common/ini/ini.h"
#include "handheld/controls/colorctl.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/kit/look.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "platform/core/cp1251.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

#include <algorithm>

namespace hh {

namespace {

// Not owned: nothing here deletes it, so whoever sets it must keep it alive until another pointer
// or null replaces it.
TKeyboardSettings* gKeyboardSettings = nullptr;

// Control ids of the keys by row and column; 0 where there is none.
constexpr int kKeyIds[kKeyRows][kKeyColumns] = {
    {1314, 1315, 1316, 1313, 1321, 1322, 1323, 1324, 1325, 1326, 1327, 1329, 0},
    {1276, 1280, 1281, 1282, 1283, 1284, 1285, 1286, 1287, 1288, 1328, 1330, 0},
    {1289, 1290, 1291, 1292, 1293, 1294, 1295, 1296, 1297, 1298, 1331, 1332, 1342},
    {1299, 1300, 1301, 1302, 1303, 1305, 1306, 1307, 1308, 1337, 1309, 1338, 0},
    {1310, 1312, 1343, 1320, 1317, 1318, 1319, 0, 0, 0, 0, 0, 0},
};
// These ids also stand in kKeyIds, and the handlers reach the same keys by fixed places, such as
// m_keys[11][0] for Backspace. The table, these constants and those places have to change
// together.
constexpr int kBackspaceKey = 1329;
constexpr int kEnterKey = 1342;
constexpr int kShiftKey = 1338;
constexpr int kCapsKey = 1310;
constexpr int kSpaceKey = 1320;
constexpr int kCaretLeftKey = 1317;
constexpr int kCaretRightKey = 1318;
constexpr int kLanguageKey = 1319;

// The bottom row's keys: left edge and width in dialog units, and caption.
struct TBottomKey {
    int x, cx;
    const char16_t* text;
};
// Indexed by the column in row 4, so each non-zero id of that row needs an entry here. The empty
// caption at index 3 belongs to the space key; OnCharKey supplies the blank itself.
constexpr TBottomKey kBottomRow[] = {{5, 51, u"Caps\nLock"}, {57, 25, u"("},   {83, 25, u")"},      {109, 125, u""},
                                     {235, 25, u"<--"},       {261, 25, u"-->"}, {287, 69, u"EN/RU"}};
constexpr int kRowTop[kKeyRows] = {78, 106, 134, 163, 192};

} // namespace

TKeyboardSettings* KeyboardSettings() { return gKeyboardSettings; }

TKeyboardSettings* SetKeyboardSettings(TKeyboardSettings* settings) {
    TKeyboardSettings* previous = gKeyboardSettings;
    gKeyboardSettings = settings;
    return previous;
}

bool TIniKeyboardSettings::StoreKeybLang(int keybLang) {
    // The new value counts in memory even when the file cannot be loaded or saved and false is
    // returned.
    keybLang_ = keybLang;
    TwIni ini;
    if (ini.Load(file_.c_str()) != 0) return false;
    ini.WriteInteger(u"common", u"keyblang", keybLang);
    return ini.Save(file_.c_str()) == 0;
}

bool KeyboardHasKey(int column, int row) {
    if (column < 0 || column >= kKeyColumns || row < 0 || row >= kKeyRows) return false;
    return kKeyIds[row][column] != 0;
}

bool IsCharacterKey(int column, int row) {
    // Gives 11 keys in rows 0 and 3 and 12 in rows 1 and 2, together 46. Column 11 of rows 0 and 3
    // holds Backspace and Shift, which type nothing.
    if (row < 0 || row > 3 || column < 0) return false;
    return column <= 10 || (column == 11 && (row == 1 || row == 2));
}

QString LowerCase1251(const QString& text) {
    QString out = text;
    // Goes unit by unit, so the length stays the same and each character keeps its place for
    // SetLayout's count.
    for (QChar& c : out) c = QChar(LowerCaseUnit(c.unicode()));
    return out;
}

QString KeyboardCharacters(bool russian, bool shift, bool capsLock) {
    QString chars = Str(russian ? 34968 : 34969);
    // Shift and Caps Lock cancel each other: with both off or both on the text is lower-cased,
    // with just one of them on it stays as the string has it.
    if (shift == capsLock) chars = LowerCase1251(chars);
    // The first 11 characters belong to row 0. The shifted ones go in after the lower-casing, so
    // Caps Lock does not touch them; there must be 11 of them too, or the keys of the later rows
    // would show their neighbours' characters.
    if (shift) chars.replace(0, 11, Str(34970));
    return chars;
}

int FileNameLock(int column, int row, bool russian) {
    const QPoint at(column, row);
    // "-" stays: names of files and folders both may hold it.
    if (at == QPoint(1, 4) || at == QPoint(2, 4)) return -1;
    // Places that depend on the layout need a non-zero answer in both: SetLayout skips a 0, so a
    // key locked in one layout would stay locked in the other. For example, (7, 3) is enabled in
    // Russian and disabled in English.
    if (at == QPoint(7, 3) || at == QPoint(8, 3) || at == QPoint(9, 2) || at == QPoint(10, 2)) return russian ? 1 : -1;
    if (at == QPoint(9, 3) || at == QPoint(10, 3)) return russian ? -1 : 1;
    return 0;
}

QString ForbiddenNameCharacters() { return QStringLiteral("\\/:*?\"<>|"); }

// An empty text passes; OnOK refuses an empty file name separately.
bool IsNameText(const QString& text) {
    const QString forbidden = ForbiddenNameCharacters();
    for (const QChar c : text)
        if (c.unicode() < 0x20 || forbidden.contains(c)) return false;
    return true;
}

namespace {

// The field of a file name: a character no name may hold is not taken, typed or pasted.
class TNameValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Invalid, unlike Intermediate, makes QLineEdit drop the edit at once. A validator does not
    // hold back setText, which is why the dialog filters its initial text itself.
    State validate(QString& input, int&) const override { return IsNameText(input) ? Acceptable : Invalid; }
};

} // namespace

QValidator* NewNameValidator(QObject* parent) { return new TNameValidator(parent); }

QPoint KeyboardMove(QPoint from, int vk) {
    const int c = from.x(), r = from.y();
    // Enter is two rows high: its grid place is (12, 2), but it is drawn from the top of row 1.
    // Its neighbours are therefore chosen by hand, Backspace above and Shift below.
    const bool enter = from == QPoint(12, 2);
    QPoint to;
    switch (vk) {
    case VK_UP:
        if (r == 0) return from;
        if (enter) to = QPoint(11, 0);
        else if (r == 4) {
            // The bottom keys do not line up with the columns above them, so both directions go
            // through tables. This one is indexed by c + 1: from the space key, c = 3, index 4
            // gives column 6, the middle of the keys above it.
            static constexpr int kUp[] = {0, 1, 2, 3, 6, 9, 10, 11, 11};
            to = QPoint(kUp[std::min(c + 1, 8)], 3);
        } else to = QPoint(c, r - 1);
        break;
    case VK_DOWN:
        if (r == 4) return from;
        if (enter) to = QPoint(11, 3);
        else if (r == 3) {
            // Indexed by c - 1, with column 0 limited to index 0. Columns 4 to 8 lead to the space
            // key at 3, column 9 to the left caret key at 4, and Shift in column 11 to the
            // language key at 6.
            static constexpr int kDown[] = {0, 1, 2, 3, 3, 3, 3, 3, 4, 5, 6, 7};
            to = QPoint(kDown[std::clamp(c - 1, 0, 11)], 4);
        } else to = QPoint(c, r + 1);
        break;
    case VK_LEFT:
        if (c == 0) return from;
        to = QPoint(c - 1, r);
        break;
    case VK_RIGHT:
        if (c == kKeyColumns - 1) return from;
        // Column 12 has no entry in row 1, but Enter covers that spot on the screen, so a move
        // right from (11, 1) goes to it.
        to = from == QPoint(11, 1) ? QPoint(12, 2) : QPoint(c + 1, r);
        break;
    default: return from;
    }
    // A place without a key leaves the highlight where it was: right from Backspace at (11, 0)
    // would be the empty (12, 0). MoveHighlight depends on this, as it uses the result without a
    // null check.
    return KeyboardHasKey(to.x(), to.y()) ? to : from;
}

} // namespace hh

CKeyboardDlg::CKeyboardDlg(QWidget* parent, bool russian, const QString& prompt, const QString& initialText,
                           bool fileName)
    : CCenteredDialog(339, parent), m_bFileName(fileName), m_fontEdit(hh::TahomaFont(20, 700)),
      m_fontKeys(hh::TahomaFont(22, 700)), m_bRussian(russian), m_fontLabels(hh::TahomaFont(14, 700)),
      m_strText(initialText), m_strPrompt(prompt) {
    using hh::Ctl;
    SetTemplate(363, 275, hh::Frame::Border);
    AddItem({1367, Ctl::GroupBox, u"ВВОДИМОЕ ЗНАЧЕНИЕ ", 2, 4, 361, 54});
    AddItem({kPrompt, Ctl::StaticCentre, nullptr, 39, 15, 290, 12});
    m_edit = static_cast<QLineEdit*>(AddItem({kEdit, Ctl::Edit, nullptr, 40, 31, 299, 19}));
    // What is typed into the field itself (a keyboard on the host) counts as what the keys typed.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& text) { m_strText = text; });
    // A "/" or "*" in an autosave name would make every later autosave fail: such keys are refused, and a
    // name kept from before comes without them.
    if (m_bFileName) {
        m_edit->setValidator(new hh::TNameValidator(m_edit));
        QString kept;
        for (const QChar c : m_strText)
            if (hh::IsNameText(QString(c))) kept += c;
        m_strText = kept;
    }
    AddItem({-1, Ctl::GroupBox, nullptr, 2, 53, 361, 171});
    for (int r = 0; r < hh::kKeyRows; ++r)
        for (int c = 0; c < hh::kKeyColumns; ++c) {
            const int id = hh::kKeyIds[r][c];
            if (!id) continue;
            auto* key = new CKeyButton();
            // Ordinary keys are 25 units wide and 26 apart: column 3 starts at 5 + 26 * 3 = 83.
            int x = 5 + 26 * c, y = hh::kRowTop[r], cx = 25, cy = 25;
            if (r == 4) {
                x = hh::kBottomRow[c].x;
                cx = hh::kBottomRow[c].cx;
                key->setText(QString::fromStdU16String(hh::kBottomRow[c].text));
            } else if (id == hh::kBackspaceKey || id == hh::kShiftKey) {
                cx = 70;
                key->setText(id == hh::kBackspaceKey ? QStringLiteral("Backspace") : QStringLiteral("Shift"));
            } else if (id == hh::kEnterKey) {
                cx = 43;
                cy = 54;
                // From 106 a height of 54 reaches 160, level with the bottom of row 2 to within a
                // unit (134 + 25 = 159).
                y = hh::kRowTop[1];
                key->setText(QStringLiteral("Enter"));
            }
            AddItem(key, {id, Ctl::Button, nullptr, x, y, cx, cy});
            // Column first, the other way round from kKeyIds. Places without a key keep their
            // null, which the loops over m_keys have to test.
            m_keys[c][r] = key;
        }
    m_capsLabel = static_cast<CColorStatic*>(AddItem(new CColorStatic(), {kCapsLabel, Ctl::Static, nullptr, 3, 228, 98, 12}));
    m_shiftLabel =
        static_cast<CColorStatic*>(AddItem(new CColorStatic(), {kShiftLabel, Ctl::Static, nullptr, 263, 228, 98, 12}));
    m_shiftLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    AddItem({1311, Ctl::Static, u"ВВОД СИМВОЛА  = ", 18, 249, 69, 11});
    auto* icon = new QLabel();
    AddItem(icon, {1398, Ctl::Static, nullptr, 89, 244, 23, 20});
    icon->setPixmap(hh::Bitmap(294, icon->size()));
    AddItem({IDOK, Ctl::DefButton, u"OK = ENTER", 141, 241, 63, 22});
    AddItem({IDCANCEL, Ctl::Button, u"Отмена = ESC", 252, 241, 63, 22});
}

CKeyboardDlg::~CKeyboardDlg() = default;

int CKeyboardDlg::KeyId(int column, int row) {
    return hh::KeyboardHasKey(column, row) ? hh::kKeyIds[row][column] : 0;
}

void CKeyboardDlg::LoadTexts(const char*) {
    SetDlgItemText(1311, hh::Str(35161));
    SetDlgItemText(1367, hh::Str(35083));
    SetDlgItemText(IDOK, hh::Str(34992));
    SetDlgItemText(IDCANCEL, hh::Str(34993));
}

bool CKeyboardDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    LoadTexts("russian");
    for (int r = 0; r < hh::kKeyRows; ++r)
        for (int c = 0; c < hh::kKeyColumns; ++c)
            if (hh::IsCharacterKey(c, r)) {
                m_keys[c][r]->SetFontsFrom(m_fontKeys);
                m_keys[c][r]->SetNoFocusHighlight(true);
            }
    m_edit->setFont(m_fontEdit);
    m_edit->setText(m_strText);
    SetDlgItemText(kPrompt, m_strPrompt);
    for (CColorStatic* label : {m_capsLabel, m_shiftLabel}) {
        label->setFont(m_fontLabels);
        label->SetTextColor(RGB(255, 0, 0));
    }
    // Cleared before SetLayout, which builds the captions from these flags.
    m_bShift = m_bCapsLock = false;
    SetLayout(m_bRussian);
    // One key has to be lit from the start, since the arrows and Tab do nothing while none is.
    HighlightOnly(m_keys[0][0]);
    m_edit->setFocus();
    m_layout.Attach(this);
    m_layout.KeepControlSize(1398);
    m_layout.FitToScreen();
    return true;
}

// Hands out the characters one by one to the character keys in row order, so the strings must
// follow that same order; past the end of a string mid gives an empty caption. It does not store
// the layout: callers set m_bRussian themselves.
void CKeyboardDlg::SetLayout(bool russian) {
    const QString chars = hh::KeyboardCharacters(russian, m_bShift, m_bCapsLock);
    int index = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < hh::kKeyColumns; ++c)
            if (hh::IsCharacterKey(c, r)) m_keys[c][r]->setText(chars.mid(index++, 1));
    if (!m_bFileName) return;
    for (int r = 0; r < hh::kKeyRows; ++r)
        for (int c = 0; c < hh::kKeyColumns; ++c)
            if (const int lock = hh::FileNameLock(c, r, russian)) m_keys[c][r]->setEnabled(lock > 0);
}

QPoint CKeyboardDlg::Highlighted() const {
    for (int r = 0; r < hh::kKeyRows; ++r)
        for (int c = 0; c < hh::kKeyColumns; ++c)
            if (m_keys[c][r] && m_keys[c][r]->GetHighlight()) return QPoint(c, r);
    return QPoint(-1, -1);
}

// `key` must not be null. It is skipped while the others are switched off, so a key that is
// already lit does not go dark in between.
void CKeyboardDlg::HighlightOnly(CKeyButton* key) {
    for (auto& column : m_keys)
        for (CKeyButton* k : column)
            if (k && k != key) k->SetHighlight(false);
    key->SetHighlight(true);
}

void CKeyboardDlg::MoveHighlight(int vk) {
    const QPoint from = Highlighted();
    if (from.x() < 0) return;
    const QPoint to = hh::KeyboardMove(from, vk);
    HighlightOnly(m_keys[to.x()][to.y()]);
}

bool CKeyboardDlg::PreTranslateKey(int vk) {
    switch (vk) {
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT: MoveHighlight(vk); return true;
    case VK_TAB: {
        // Tab is consumed even when no key is lit, so it does not move the focus instead.
        const QPoint at = Highlighted();
        if (at.x() < 0) return true;
        hh::Tap(m_keys[at.x()][at.y()], QPoint(0, 0));
        return true;
    }
    case VK_RETURN: OnOK(); return true;
    case VK_ESCAPE: OnCancel(); return true;
    default: return false;
    }
}

bool CKeyboardDlg::eventFilter(QObject* watched, QEvent* e) {
    // QLineEdit drops its selection when the focus goes to another widget. The filter runs before
    // the field handles the event, so the selection can still be read here and kept for Selection.
    if (watched == m_edit && e->type() == QEvent::FocusOut) {
        const hh::TEditState s = hh::ReadEdit(*m_edit);
        m_nSelStart = s.selStart;
        m_nSelEnd = s.selEnd;
    }
    return CCenteredDialog::eventFilter(watched, e);
}

hh::TEditState CKeyboardDlg::Selection() const {
    // With the focus in the field its live selection counts, otherwise the one saved when the
    // focus left, limited to the present text.
    if (m_edit->hasFocus()) return hh::ReadEdit(*m_edit);
    hh::TEditState e;
    e.text = m_edit->text();
    e.selStart = std::min(m_nSelStart, static_cast<int>(e.text.size()));
    e.selEnd = std::min(m_nSelEnd, static_cast<int>(e.text.size()));
    return e;
}

void CKeyboardDlg::Show(const hh::TEditState& e) {
    // Focus first, selection after, so that taking the focus cannot disturb it. m_strText is
    // updated by hand below because setText does not raise textEdited.
    m_edit->setFocus();
    hh::WriteEdit(*m_edit, e);
    m_nSelStart = e.selStart;
    m_nSelEnd = e.selEnd;
    m_strText = m_edit->text();
}

void CKeyboardDlg::OnCommand(int id) {
    // The special keys are sorted out first because their ids are in the grid as well: the loop
    // below would make Backspace type its own caption.
    switch (id) {
    case hh::kBackspaceKey: OnBackspace(); return;
    case hh::kCapsKey: OnCapsLock(); return;
    case hh::kShiftKey: OnShift(); return;
    case hh::kLanguageKey: OnLanguage(); return;
    case hh::kEnterKey: OnOK(); return;
    case hh::kCaretLeftKey: OnCaret(-1); return;
    case hh::kCaretRightKey: OnCaret(1); return;
    default:
        for (int r = 0; r < hh::kKeyRows; ++r)
            for (int c = 0; c < hh::kKeyColumns; ++c)
                if (hh::kKeyIds[r][c] == id) OnCharKey(m_keys[c][r]);
    }
}

void CKeyboardDlg::OnCharKey(CKeyButton* key) {
    hh::TEditState e = Selection();
    HighlightOnly(key);
    // Read before Shift is dropped, because SetLayout then rewrites the caption.
    const QString ch = hh::ControlId(key) == hh::kSpaceKey ? QStringLiteral(" ") : key->text();
    hh::InsertAtSelection(e, ch);
    Show(e);
    if (m_bShift) {
        // Shift lasts for one character.
        m_bShift = false;
        m_shiftLabel->clear();
        SetLayout(m_bRussian);
    }
}

void CKeyboardDlg::OnBackspace() {
    HighlightOnly(m_keys[11][0]);
    hh::TEditState e = Selection();
    hh::DeleteBack(e);
    Show(e);
}

void CKeyboardDlg::OnCapsLock() {
    HighlightOnly(m_keys[0][4]);
    // Changes nothing in the text; it returns the focus and the selection to the field after the
    // key press.
    Show(Selection());
    m_bCapsLock = !m_bCapsLock;
    SetLayout(m_bRussian);
    m_capsLabel->setText(m_bCapsLock ? QStringLiteral("Caps Lock ") + hh::Str(34972) : QString());
}

void CKeyboardDlg::OnShift() {
    HighlightOnly(m_keys[11][3]);
    Show(Selection());
    m_bShift = !m_bShift;
    SetLayout(m_bRussian);
    m_shiftLabel->setText(m_bShift ? QStringLiteral("Shift ") + hh::Str(34972) : QString());
}

void CKeyboardDlg::OnLanguage() {
    HighlightOnly(m_keys[6][4]);
    // Shift and Caps Lock stay as they are and apply to the new layout.
    m_bRussian = !m_bRussian;
    SetLayout(m_bRussian);
}

void CKeyboardDlg::OnCaret(int direction) {
    HighlightOnly(m_keys[direction < 0 ? 4 : 5][4]);
    hh::TEditState e = Selection();
    const int n = static_cast<int>(e.text.size());
    const int start = std::min(e.selStart, e.selEnd), end = std::max(e.selStart, e.selEnd);
    // With Shift the selection grows by one on the side of the arrow: [1, 3) becomes [0, 3) to the
    // left or [1, 4) to the right, and Shift stays on. Without it the caret steps out of the
    // selection, to 0 or 4, as far as the text allows.
    if (m_bShift) {
        e.selStart = std::clamp(direction < 0 ? start - 1 : start, 0, n);
        e.selEnd = std::clamp(direction < 0 ? end : end + 1, 0, n);
    } else {
        e.SetCaret(direction < 0 ? start - 1 : end + 1);
    }
    Show(e);
}

void CKeyboardDlg::OnOK() {
    // Stored before the check for an empty name, so the layout is kept even when the dialog then
    // stays open. A failed write does not stop the confirmation.
    if (hh::TKeyboardSettings* settings = hh::KeyboardSettings()) settings->StoreKeybLang(m_bRussian ? 1 : 0);
    m_strResult = m_strText;
    if (m_strResult.isEmpty()) {
        // A file name cannot be empty.
        if (m_bFileName) return;
        // Outside file-name mode an empty text is returned as one blank, so m_strResult is not
        // empty after OK.
        m_strResult = QStringLiteral(" ");
    }
    EndDialog(IDOK);
}
