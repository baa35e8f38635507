/*
 * Lets a number be entered within limits, by a grid of keys or by stepping it up and down.
 * TKeypadValue does the arithmetic and the checks on text; the dialog feeds it the field's
 * contents and shows the outcome. The dialog is in one of two modes: in arrow mode the arrow keys
 * step the value, otherwise they move the highlight over the grid and Tab presses the lit key. Key
 * handlers take the text and selection from Saved and return them through Show, and OnOK applies
 * the limits. Setup has to run before OnInitDialog, which formats the value it stored.
 */
#include "handheld/controls/keypad.h"

#include "handheld/controls/colorctl.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/kit/look.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>

namespace hh {

// ---- TKeypadValue

void TKeypadValue::Setup(double min, double max, int decimals, int gapMode, double gap) {
    min_ = min;
    max_ = max;
    decimals_ = decimals;
    gapMode_ = gapMode;
    gap_ = gap;
}

// from_chars takes neither leading blanks nor a "+", so both are skipped by hand; its decimal sign
// is the point whatever the locale. What follows the number is ignored, so "12abc" reads as 12,
// while an empty text, a lone "-" or a number out of double's range gives 0.
double TKeypadValue::Read(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    if (p < end && *p == '+') ++p;
    double value = 0;
    if (std::from_chars(p, end, value).ec != std::errc()) return 0;
    return value;
}

QString TKeypadValue::Format(double value) const { return QString::asprintf("%.*f", decimals_, value); }

QString TKeypadValue::Step(const QString& text, int direction) const {
    // One unit of the last decimal shown: 0.1 for one decimal, 1 for none. With a maximum of 10,
    // "9.95" stepped up becomes 10.05, is limited to 10 and shown as "10.0".
    const double step = 1.0 / std::pow(10.0, decimals_);
    double x = Read(text) + (direction > 0 ? step : -step);
    if (x > max_) x = max_;
    if (x < min_) x = min_;
    return Format(x);
}

// Returns the message for a refused value and an empty string for an accepted one. The gap keeps
// the value away from one limit, the minimum in mode 1 and the maximum in mode 2; other modes
// check the range alone.
QString TKeypadValue::Check(double x) const {
    if (x < min_ || x > max_)
        return QStringLiteral("%1 %2 - %3.").arg(Str(34959), Format(min_), Format(max_));
    const bool below = gapMode_ == 1 && x - min_ < gap_;
    // The edge itself is accepted: with a maximum of 100 and a gap of 5, 97 is refused with 95
    // named as the limit, while 95 passes because 5 < 5 is false.
    const bool above = gapMode_ == 2 && max_ - x < gap_;
    if (!below && !above) return {};
    const double limit = below ? min_ + gap_ : max_ - gap_;
    return QStringLiteral("%1 %2 %3 km\n%4 %5 km.")
        .arg(Str(35079), Str(below ? 35188 : 35189), Format(limit), Str(35170), QString::asprintf("%.1f", gap_));
}

void TKeypadValue::Point(TEditState& e) {
    // Keeps the text to a single point: in "12.5" with the caret at 2 the key just steps over the
    // point to 3. Without one the point replaces the selection, so "1234" with [1, 3) selected
    // becomes "1.4".
    if (e.text.contains(QLatin1Char('.'))) e.SetCaret(e.selStart + 1);
    else InsertAtSelection(e, QStringLiteral("."));
}

// Toggles the minus: "5" becomes "-5" and the next press gives "5" again. An empty text becomes
// "-", which Read takes as 0 until digits follow.
void TKeypadValue::Sign(TEditState& e) {
    if (e.text.startsWith(QLatin1Char('-'))) e.text.remove(0, 1);
    else e.text.prepend(QLatin1Char('-'));
    e.SetCaret(static_cast<int>(e.text.size()));
}

bool KeypadHasKey(int column, int row) {
    if (column < 0 || column > 2 || row < 0 || row > 4) return false;
    // Row 0 is one wide key, held at column 0.
    return row > 0 || column == 0;
}

QPoint KeypadMove(QPoint from, int vk) {
    QPoint to = from;
    switch (vk) {
    case VK_LEFT: to.rx() -= 1; break;
    case VK_RIGHT: to.rx() += 1; break;
    case VK_UP: to.ry() -= 1; break;
    case VK_DOWN: to.ry() += 1; break;
    default: return from;
    }
    if (to.x() < 0 || to.x() > 2 || to.y() < 0 || to.y() > 4) return from;
    // Up from any column of row 1 reaches the wide key, so (2, 1) goes to (0, 0); without this (2,
    // 0) would count as a place without a key.
    if (vk == VK_UP && to.y() == 0) to.setX(0);
    return KeypadHasKey(to.x(), to.y()) ? to : from;
}

namespace {

struct TGridKey {
    int id, column, row;
    const char16_t* text;
};
// For the digits the caption is also the text OnDigit inserts. The sign, point and erase keys are
// picked out by id in OnCommand before their captions could be typed.
constexpr TGridKey kGrid[] = {
    {1082, 0, 0, u"Стереть символ"}, {1036, 0, 1, u"7"}, {1037, 1, 1, u"8"}, {1038, 2, 1, u"9"},
    {1033, 0, 2, u"4"}, {1034, 1, 2, u"5"}, {1035, 2, 2, u"6"}, {1030, 0, 3, u"1"}, {1031, 1, 3, u"2"},
    {1032, 2, 3, u"3"}, {1040, 0, 4, u"+/-"}, {1029, 1, 4, u"0"}, {1039, 2, 4, u"."},
};

} // namespace

TSpin::TSpin(std::function<void(int)> onChange) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    for (int delta : {1, -1}) {
        auto* b = new QToolButton(this);
        b->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        b->setObjectName(delta > 0 ? QStringLiteral("up") : QStringLiteral("down"));
        // The callback is copied into the connection, so it does not depend on the constructor's
        // argument living on.
        connect(b, &QToolButton::clicked, this, [onChange, delta] { onChange(delta); });
        box->addWidget(b);
    }
}

} // namespace hh

CKeypadDlg::CKeypadDlg(QWidget* parent) : CCenteredDialog(176, parent), m_font(hh::TahomaFont(14, 700)) {
    using hh::Ctl;
    SetTemplate(118, 276, hh::Frame::Caption, QStringLiteral("Клавиатура"));
    m_edit = static_cast<QLineEdit*>(AddItem({kEdit, Ctl::Edit, nullptr, 42, 15, 53, 14}));
    m_spin = AddItem(new hh::TSpin([this](int delta) {
                         // The mode goes first: it brings the focus to the field before the value
                         // is stepped.
                         SetArrowMode(true);
                         StepValue(delta);
                     }),
                     {kSpin, Ctl::Static, nullptr, 100, 11, 13, 21});
    // OK and Cancel one above the other, as wide as the grid: side by side (55 units each) "Отмена = ESC"
    // stays whole only in a font too small to read.
    m_ok = static_cast<CKeyButton*>(AddItem(new CKeyButton(), {IDOK, Ctl::Button, nullptr, 4, 200, 110, 23}));
    m_ok->setText(QStringLiteral("OK = ENTER"));
    m_cancel = static_cast<CKeyButton*>(AddItem(new CKeyButton(), {IDCANCEL, Ctl::Button, nullptr, 4, 226, 110, 23}));
    m_cancel->setText(QStringLiteral("Отмена = ESC"));
    for (const hh::TGridKey& k : hh::kGrid) {
        auto* key = new CKeyButton();
        key->setText(QString::fromStdU16String(k.text));
        if (k.row == 0) AddItem(key, {k.id, Ctl::Button, nullptr, 4, 73, 110, 20});
        else AddItem(key, {k.id, Ctl::Button, nullptr, 4 + 38 * k.column, 95 + 26 * (k.row - 1), 34, 22});
        m_keys[k.column][k.row] = key;
    }
    AddItem({1083, Ctl::Static, u"... =", 1, 17, 37, 11});
    AddItem({1300, Ctl::Static, u"ВВОД СИМВОЛА  = ", 4, 255, 78, 11});
    AddItem({1367, Ctl::Static, u"ВВОДИМОЕ ЗНАЧЕНИЕ", 1, 2, 94, 10}); // up to the indicator
    m_indicator = static_cast<CColorStatic*>(AddItem(new CColorStatic(), {1396, Ctl::Static, nullptr, 96, 6, 17, 26}));
    m_hint = static_cast<CColorStatic*>(
        AddItem(new CColorStatic(QStringLiteral("Для выхода в клавиатуру нажмите"), nullptr),
                {1397, Ctl::Static, nullptr, 11, 52, 79, 20}));
    m_hint->setWordWrap(true);
    // The same picture twice, beside each of the two captions; SetArrowMode shows one pair at a
    // time.
    for (int id : {1398, 1399}) {
        auto* icon = new QLabel();
        AddItem(icon, id == 1398 ? hh::TDlgItem{id, Ctl::Static, nullptr, 84, 251, 23, 20}
                                 : hh::TDlgItem{id, Ctl::Static, nullptr, 91, 52, 23, 20});
        icon->setPixmap(hh::Bitmap(294, icon->size()));
    }
    AddItem({kCaretLeft, Ctl::Button, u"<<<", 20, 31, 40, 20});
    AddItem({kCaretRight, Ctl::Button, u">>>", 60, 31, 40, 20});
}

CKeypadDlg::~CKeypadDlg() = default;

void CKeypadDlg::Setup(const QString& title, double value, int decimals, double min, double max, int gapMode,
                       double gap) {
    m_strTitle = title;
    m_dValue = value;
    m_nDecimals = decimals;
    m_dMin = min;
    m_dMax = max;
    m_nGapMode = gapMode;
    m_dGap = gap;
    m_rules.Setup(min, max, decimals, gapMode, gap);
}

void CKeypadDlg::LoadTexts(const char*) {
    setWindowTitle(hh::Str(35057));
    SetDlgItemText(1397, hh::Str(35139));
    SetDlgItemText(1367, hh::Str(35083));
    SetDlgItemText(1300, hh::Str(35161));
    SetDlgItemText(IDOK, hh::Str(34992));
    SetDlgItemText(IDCANCEL, hh::Str(34993));
    SetDlgItemText(kBackspace, hh::Str(35162));
}

bool CKeypadDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    // Comes before the fonts are fitted, since the fitting below measures the final captions.
    LoadTexts("russian");
    m_edit->setFont(m_font);
    // The largest bold font (up to the keys') in which these two captions keep room to the key's edge.
    for (CKeyButton* key : {m_ok, m_cancel}) {
        QFont f = m_font;
        while (f.pixelSize() > 9 && !hh::CaptionFits(f, key->CaptionArea(), key->text())) f.setPixelSize(f.pixelSize() - 1);
        key->SetFontsFrom(f);
    }
    // So too the caption over the value, the one before the key picture and the two-line hint, in their own
    // boxes.
    for (int id : {1367, 1300}) {
        QWidget* caption = GetDlgItem(id);
        if (!caption) continue;
        QFont f = caption->font();
        while (f.pixelSize() > 9 && QFontMetrics(f).horizontalAdvance(GetDlgItemText(id)) > caption->width())
            f.setPixelSize(f.pixelSize() - 1);
        caption->setFont(f);
    }
    QFont hint = m_hint->font();
    // Takes `hint` by reference, so each call measures the font as the loop has shrunk it so far.
    // The width is tested too because a long word cannot be wrapped.
    auto hintFits = [&] {
        const QRect need = QFontMetrics(hint).boundingRect(m_hint->contentsRect(), Qt::TextWordWrap, m_hint->text());
        return need.height() <= m_hint->contentsRect().height() && need.width() <= m_hint->contentsRect().width();
    };
    while (hint.pixelSize() > 9 && !hintFits()) hint.setPixelSize(hint.pixelSize() - 1);
    m_hint->setFont(hint);
    m_strValue = m_rules.Format(m_dValue);
    m_edit->setText(m_strValue);
    SetDlgItemText(1083, m_strTitle);
    SetArrowMode(true);
    for (auto& column : m_keys)
        for (CKeyButton* key : column)
            if (key) key->SetNoFocusHighlight(true);
    HighlightOnly(m_keys[0][0]);
    m_edit->setFocus();
    // With the whole value selected, the first digit pressed replaces it; the selection survives
    // the loss of focus through SaveSelection.
    m_edit->selectAll();
    return false;
}

// The spin's buttons are its children, so the focus may rest on one of them rather than on the
// spin itself.
bool CKeypadDlg::FocusInValue() const {
    const QWidget* f = focusWidget();
    return f && (f == m_edit || f == m_spin || m_spin->isAncestorOf(f));
}

void CKeypadDlg::SetArrowMode(bool on) {
    m_bArrowMode = on;
    m_indicator->SetBkColor(on ? hh::kHighlightBlue : hh::ButtonFaceColor());
    if (on) m_edit->setFocus();
    else if (FocusInValue()) m_keys[0][0]->setFocus();
    GetDlgItem(1300)->setVisible(!on);
    GetDlgItem(1398)->setVisible(!on);
    GetDlgItem(1399)->setVisible(on);
    GetDlgItem(1397)->setVisible(on);
}

// Step keeps to the minimum and maximum but not to the gap, so a stepped value can still be
// refused in OnOK.
void CKeypadDlg::StepValue(int direction) {
    m_edit->setText(m_rules.Step(m_edit->text(), direction));
    m_strValue = m_edit->text();
    m_edit->setFocus();
    m_edit->selectAll();
}

QPoint CKeypadDlg::Highlighted() const {
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
            if (m_keys[c][r] && m_keys[c][r]->GetHighlight()) return QPoint(c, r);
    return QPoint(-1, -1);
}

void CKeypadDlg::HighlightOnly(CKeyButton* key) {
    for (auto& column : m_keys)
        for (CKeyButton* k : column)
            if (k && k != key) k->SetHighlight(false);
    key->SetHighlight(true);
}

void CKeypadDlg::MoveHighlight(int vk) {
    const QPoint from = Highlighted();
    // Without a lit key there is no starting place, and (-1, -1) must not be used as an index.
    if (from.x() < 0) return;
    const QPoint to = hh::KeypadMove(from, vk);
    HighlightOnly(m_keys[to.x()][to.y()]);
}

bool CKeypadDlg::PreTranslateKey(int vk) {
    switch (vk) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
        if (!focusWidget()) return true;
        // The focus alone does not decide: after a grid key Show returns it to the field with
        // arrow mode off, and the arrows must go on moving the highlight.
        if (FocusInValue() && m_bArrowMode) StepValue(vk == VK_RIGHT || vk == VK_UP ? 1 : -1);
        else MoveHighlight(vk);
        return true;
    case VK_TAB: {
        // The first Tab just switches from stepping to the grid; the next ones press the lit key.
        if (m_bArrowMode) {
            SetArrowMode(false);
            return true;
        }
        const QPoint at = Highlighted();
        if (at.x() >= 0) hh::Tap(m_keys[at.x()][at.y()], QPoint(0, 0));
        return true;
    }
    case VK_RETURN: OnOK(); return true;
    case VK_ESCAPE: OnCancel(); return true;
    default: return false;
    }
}

bool CKeypadDlg::eventFilter(QObject* watched, QEvent* e) {
    // Saved before the field itself handles the event, because QLineEdit then drops its selection.
    if (watched == m_edit && e->type() == QEvent::FocusOut) SaveSelection();
    return CCenteredDialog::eventFilter(watched, e);
}

void CKeypadDlg::SaveSelection() {
    const hh::TEditState e = hh::ReadEdit(*m_edit);
    m_nSelStart = e.selStart;
    m_nSelEnd = e.selEnd;
}

hh::TEditState CKeypadDlg::Saved() const {
    // Without the focus the field no longer has the selection the user made, so the saved one is
    // joined to the present text.
    if (m_edit->hasFocus()) return hh::ReadEdit(*m_edit);
    hh::TEditState e;
    e.text = m_edit->text();
    e.selStart = m_nSelStart;
    e.selEnd = m_nSelEnd;
    return e;
}

void CKeypadDlg::Show(const hh::TEditState& e) {
    // The focus comes first so that the selection set after it is the one that stays. The saved
    // ends are renewed as well, ready for the next key.
    m_edit->setFocus();
    hh::WriteEdit(*m_edit, e);
    m_nSelStart = e.selStart;
    m_nSelEnd = e.selEnd;
    m_strValue = m_edit->text();
}

void CKeypadDlg::OnCommand(int id) {
    // The spin has its own callback, which turns arrow mode on; going on from here would turn it
    // off again.
    if (id == kSpin) return;
    SetArrowMode(false);
    switch (id) {
    case kSign: OnSign(); return;
    case kPoint: OnPoint(); return;
    case kBackspace: OnBackspace(); return;
    case kCaretLeft: OnCaret(-1); return;
    case kCaretRight: OnCaret(1); return;
    default:
        for (auto& column : m_keys)
            for (CKeyButton* key : column)
                if (key && hh::ControlId(key) == id) OnDigit(key);
    }
}

void CKeypadDlg::OnDigit(CKeyButton* key) {
    const hh::TEditState before = Saved();
    HighlightOnly(key);
    hh::TEditState e = before;
    hh::InsertAtSelection(e, key->text());
    Show(e);
}

void CKeypadDlg::OnPoint() {
    hh::TEditState e = Saved();
    HighlightOnly(m_keys[2][4]);
    hh::TKeypadValue::Point(e);
    Show(e);
}

void CKeypadDlg::OnSign() {
    hh::TEditState e = Saved();
    HighlightOnly(m_keys[0][4]);
    hh::TKeypadValue::Sign(e);
    Show(e);
}

void CKeypadDlg::OnBackspace() {
    hh::TEditState e = Saved();
    HighlightOnly(m_keys[0][0]);
    hh::DeleteBack(e);
    Show(e);
}

void CKeypadDlg::OnCaret(int direction) {
    hh::TEditState e = Saved();
    // A selection collapses to one place beyond its edge: from [1, 3) the caret goes to 0 or 4,
    // limited to the text by SetCaret. These two buttons are outside the grid, so the highlight
    // stays put.
    e.SetCaret(direction < 0 ? std::min(e.selStart, e.selEnd) - 1 : std::max(e.selStart, e.selEnd) + 1);
    Show(e);
}

void CKeypadDlg::OnOK() {
    // Reads the field itself, so a value typed directly into it counts as well.
    const double x = hh::TKeypadValue::Read(m_edit->text());
    const QString message = m_rules.Check(x);
    if (!message.isEmpty()) {
        CMessageDlg box(this, message);
        box.DoModal();
        // A refused value leaves the dialog open and m_dValue at its former number, with the text
        // still there to correct.
        return;
    }
    m_dValue = x;
    m_strValue = m_edit->text();
    EndDialog(IDOK);
}
