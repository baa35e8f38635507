/*
 * Builds the message box, the countdown notice, the wait window and the pop-up list. Each
 * constructor keeps its arguments and adds the template's controls; OnInitDialog then runs the
 * base class's part, fills in the texts and sets the final size or place. The texts have to come
 * before the sizing, because the labels are measured with the text they hold.
 */
#include "handheld/kit/msgdialogs.h"

#include "handheld/kit/look.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>

namespace {

constexpr int kStatic = 1192;

} // namespace

// ---- CMessageDlg

CMessageDlg::CMessageDlg(QWidget* parent, const QString& text, const QString& title)
    : CCenteredDialog(348, parent), m_strText(text), m_strTitle(title) {
    SetTemplate(186, 90, hh::Frame::Caption, title);
    AddItem({IDOK, hh::Ctl::DefButton, u"OK", 69, 69, 50, 14});
    AddItem({kStatic, hh::Ctl::StaticCentre, u"", 15, 10, 154, 48});
}

bool CMessageDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    SetDlgItemText(kStatic, m_strText);
    setWindowTitle(m_strTitle);
    Layout();
    return true;
}

// The width is that of the wrapped text, but not below the template's and otherwise capped so that
// the margins and borders fit on the screen. With the label 20 from the left and 200 wide, borders
// of 3 and a screen of 480, the cap is 480 - 40 - 6 = 434: a text of 300 gives 300, one of 150
// stays at 200.
void CMessageDlg::Layout() {
    auto* text = static_cast<QLabel*>(GetDlgItem(kStatic));
    QWidget* ok = GetDlgItem(IDOK);
    const TRect place = ChildRect(text), button = ChildRect(ok);
    // The lines as the label breaks them, at the template's width or, for a longer text, at up to two
    // thirds of the screen.
    const int width = std::max(place.Width(), std::min(hh::WrappedTextSize(m_strText, Measurer(), hh::ScreenWidth()).width(),
                                                       hh::ScreenWidth() - 2 * place.Left - 2 * hh::kBorderWidth));
    const int height = text->heightForWidth(width);
    // A text that fits leaves the template's arrangement and the window's position alone.
    if (width == place.Width() && height <= place.Height()) return;
    // Both distances are read before the window is resized, as the client height changes with it.
    // They keep the button as far from the text and from the bottom as the template has it.
    const int gap = button.Top - place.Bottom, below = GetClientRect().Height() - button.Bottom;
    const int cx = width + 2 * place.Left;
    // With the label at 10, a text 100 high, a gap of 15, a button of 20 and 8 below it, the
    // client height is 153, and the button's top comes to 125.
    const int cy = place.Top + std::max(height, place.Height()) + gap + button.Height() + below;
    const int W = cx + 2 * hh::kBorderWidth, H = cy + 2 * hh::kBorderWidth + hh::kCaptionHeight;
    // The top is held at 0 so that a box taller than the screen still shows its caption.
    MoveWindow((hh::ScreenWidth() - W) / 2, std::max(0, (hh::ScreenHeight() - H) / 2), W, H);
    MoveChild(text, TRect(place.Left, place.Top, place.Left + width, place.Top + std::max(height, place.Height())));
    const int top = cy - below - button.Height();
    MoveChild(ok, TRect((cx - button.Width()) / 2, top, (cx - button.Width()) / 2 + button.Width(), top + button.Height()));
}

// ---- CNoticeDlg

CNoticeDlg::CNoticeDlg(const QString& text, const QString& title, unsigned seconds, QWidget* parent)
    : CCenteredDialog(258, parent), m_strTitle(title), m_strText(text), m_nSeconds(seconds) {
    SetTemplate(186, 57, hh::Frame::Caption);
    AddItem({IDOK, hh::Ctl::DefButton, u"OK", 68, 36, 50, 14});
    AddItem({kStatic, hh::Ctl::StaticCentre, u"", 7, 7, 172, 24});
}

bool CNoticeDlg::OnInitDialog() {
    // Remembered before the dialog is set up, so that OnDestroy can return the focus. The QPointer
    // becomes null if that widget is deleted meanwhile.
    m_pPrevFocus = QApplication::focusWidget();
    CCenteredDialog::OnInitDialog();
    SetDlgItemText(kStatic, m_strText);
    setWindowTitle(m_strTitle);
    UpdateButton();
    Layout();
    // Zero seconds means no countdown: the notice stays until it is answered.
    if (m_nSeconds != 0) SetTimer(kTimerId, 1000);
    return true;
}

void CNoticeDlg::UpdateButton() {
    SetDlgItemText(IDOK, m_nSeconds != 0 ? QStringLiteral("OK(%1)").arg(m_nSeconds) : QStringLiteral("OK"));
}

void CNoticeDlg::Layout() {
    QWidget* ok = GetDlgItem(IDOK);
    const TRect button = ChildRect(ok);
    QSize text = hh::WrappedTextSize(m_strText, Measurer(), hh::ScreenWidth());
    // The label's lines are spaced wider than the font's height: measured so, the last line's descent (an
    // underscore) is not cut off.
    if (auto* label = qobject_cast<QLabel*>(GetDlgItem(kStatic)); label && !hh::TextMeasurerOverride())
        text.setHeight(std::max(text.height(), label->heightForWidth(text.width())));
    const int w = std::max(text.width(), button.Width());
    const int h = text.height() + button.Height();
    // Centred on the parent's client area (as if it began at the screen's corner), else on the screen.
    QWidget* parent = parentWidget();
    const int cx = parent ? parent->width() / 2 : hh::ScreenWidth() / 2;
    const int cy = parent ? parent->height() / 2 : hh::ScreenHeight() / 2;
    // A text of 200 x 40 over a button of 60 x 20 gives a window of 260 x 120: the label spans 30
    // to 230 across and 10 to 50 down, and the button 100 to 160 across and 60 to 80 down.
    const int W = w + 60, H = h + 60;
    // A small parent would put a wide box past the screen's edge, its caption with it.
    const int left = std::clamp(-30 + cx - w / 2, 0, std::max(0, hh::ScreenWidth() - W));
    // The inner maximum keeps the upper bound from going below 0 when the box is larger than the
    // screen; std::clamp requires its bounds in order.
    const int top = std::clamp(-30 + cy - h / 2, 0, std::max(0, hh::ScreenHeight() - H));
    MoveWindow(left, top, W, H);
    MoveChild(ok, TRect(W / 2 - button.Width() / 2, text.height() + 20, W / 2 - button.Width() / 2 + button.Width(),
                        text.height() + 20 + button.Height()));
    MoveChild(GetDlgItem(kStatic),
              TRect(W / 2 - text.width() / 2, 10, W / 2 + text.width() / 2, text.height() + 10));
}

// Started with 3, the button reads OK(3), OK(2), OK(1), and the third tick closes the dialog.
void CNoticeDlg::OnTimer(unsigned id) {
    if (id != kTimerId) return;
    // The count is unsigned, so a decrement at zero would wrap to a huge number.
    if (m_nSeconds > 0) --m_nSeconds;
    UpdateButton();
    if (m_nSeconds == 0) {
        KillTimer(kTimerId);
        EndDialog(IDOK);
    }
}

// The timer must be stopped along with the zeroing, because a further tick at zero would make
// OnTimer close the dialog. The button then reads plain OK.
void CNoticeDlg::OnLButtonDown(QPoint) {
    KillTimer(kTimerId);
    m_nSeconds = 0;
    UpdateButton();
}

void CNoticeDlg::OnDestroy() {
    KillTimer(kTimerId);
    if (m_pPrevFocus) m_pPrevFocus->setFocus();
}

int ShowNotice(const QString& text, const QString& title, unsigned seconds, QWidget* parent) {
    CNoticeDlg dlg(text, title, seconds, parent);
    return dlg.DoModal();
}

// ---- CWaitDlg

CWaitDlg::CWaitDlg(QWidget* parent) : CCenteredDialog(236, parent) {
    hh::MarkWorkingWindow(this);
    // Taller than the device's 84 x 24: both lines of the text whole at this system's font.
    SetTemplate(100, 36, hh::Frame::Border);
    QWidget* text = AddItem({1094, hh::Ctl::StaticCentre, u"", 0, 0, 100, 36});
    text->setFont(hh::TahomaFont(16, QFont::Normal)); // 12 points
    static_cast<QLabel*>(text)->setAlignment(Qt::AlignCenter);
}

bool CWaitDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    // The template centres it on the screen, owner or not.
    const TRect r = GetWindowRect();
    MoveWindow((hh::ScreenWidth() - r.Width()) / 2, (hh::ScreenHeight() - r.Height()) / 2, r.Width(), r.Height());
    LoadTexts("russian");
    return true;
}

// The text set's name is ignored; the text comes from the string table by number.
void CWaitDlg::LoadTexts(const char*) { SetDlgItemText(1094, hh::Str(35093)); }

// ---- CSelectDlg

CSelectDlg::CSelectDlg(QWidget* parent, QComboBox* source, int x, int y, int curSel, bool other)
    : CCenteredDialog(338, parent), m_x(x), m_y(y), m_pSource(source), m_nCurSel(curSel), m_bOther(other) {
    SetTemplate(60, 60, hh::Frame::None);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    m_list = static_cast<QListWidget*>(AddItem({1036, hh::Ctl::ListBox, nullptr, 1, 2, 58, 56}));
}

bool CSelectDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    m_list->setFont(hh::TahomaFont(18, 700));
    // The items are read here and not in the constructor, so the combo box must still exist when
    // the dialog opens. Without one the list has no items of its own.
    const int n = m_pSource ? m_pSource->count() : 0;
    const TRect templ = hh::DluRect(0, 0, 60, 60);
    const TRect list = ChildRect(m_list);
    if (n == 1) {
        MoveWindow(m_x, m_y, templ.Width(), 35);
        MoveChild(m_list, TRect(list.Left, list.Top, list.Right, list.Top + 21));
    } else if (n < 5) {
        // Two to four items take 28 pixels of window each: three give a window of 84 and a list of
        // 71. Longer lists keep the template's height.
        MoveWindow(m_x, m_y, templ.Width(), n * 28);
        MoveChild(m_list, TRect(list.Left, list.Top, list.Right, list.Top + n * 28 - 13));
    } else {
        MoveWindow(m_x, m_y, templ.Width(), templ.Height());
    }
    m_list->clear();
    for (int i = 0; i < n; ++i) m_list->addItem(m_pSource->itemText(i));
    // The row can be selected only once the items are in the list.
    m_list->setCurrentRow(m_nCurSel);
    if (m_bOther) m_list->addItem(hh::Str(35166));
    return true;
}

// Tab and Enter are consumed by returning true; other keys go on to their usual handling. The row
// is stored before OnOK ends the dialog, and is -1 when no line is current.
bool CSelectDlg::PreTranslateKey(int vk) {
    if (vk != VK_TAB && vk != VK_RETURN) return false;
    m_nResult = m_list->currentRow();
    OnOK();
    return true;
}
