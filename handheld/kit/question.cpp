/*
 * Asks the user yes-or-no questions in two dialogs that fit themselves to their text. The delete
 * confirmation starts from its template and only grows, while the general question is sized
 * entirely from the measured text. In the latter, Yes and No both end through the base class's
 * OnOK and differ in m_bYes, so the dialog's result alone does not tell them apart; AskQuestion
 * reads both.
 */
#include "handheld/kit/question.h"

#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"

#include <QLabel>

#include <algorithm>

namespace {
constexpr int kStatic = 1192;
}

// ---- CDeleteConfirmDlg

CDeleteConfirmDlg::CDeleteConfirmDlg(QWidget* parent, const QString& text)
    : CCenteredDialog(343, parent), m_strText(text) {
    SetTemplate(186, 90, hh::Frame::Caption);
    AddItem({IDOK, hh::Ctl::DefButton, nullptr, 30, 62, 50, 14});
    AddItem({IDCANCEL, hh::Ctl::Button, nullptr, 107, 62, 50, 14});
    // Four lines: a folder's question names its path ("... удалить папку \Hard Disk\Data\Line 5\ и все ее
    // содержимое?"), which needs one more than the 38 units under the caption gave.
    AddItem({kStatic, hh::Ctl::StaticCentre, nullptr, 19, 5, 146, 54});
}

bool CDeleteConfirmDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    LoadTexts("russian");
    // The question names a file: its name is broken where it can be, never cut, and the window grows by
    // the lines the text needs beyond the template's.
    auto* label = Item<QLabel>(kStatic);
    if (!label) return true;
    const TRect r = ChildRect(label);
    const QStringList lines = hh::BreakLines(m_strText, Measurer(), r.Width());
    // The lines are already broken to the label's width; wrapping by the label as well could break
    // them a second time at other places.
    label->setWordWrap(false);
    label->setText(lines.join(QLatin1Char('\n')));
    // With a measurer override in force the height is counted from its line height; otherwise the
    // label's own size hint is used, which includes its line spacing.
    const int need = hh::TextMeasurerOverride() ? Measurer().Extent(m_strText).height() * static_cast<int>(lines.size())
                                                : label->sizeHint().height();
    // With 80 available and 112 needed the growth is 32: the label's bottom and both buttons go
    // down by 32, and the window gets 32 taller while its top rises by 16, which keeps its centre
    // in place.
    const int grow = std::max(0, need - r.Height());
    if (grow == 0) return true;
    MoveChild(label, TRect(r.Left, r.Top, r.Right, r.Bottom + grow));
    for (int id : {IDOK, IDCANCEL}) {
        QWidget* button = GetDlgItem(id);
        const TRect b = ChildRect(button);
        MoveChild(button, TRect(b.Left, b.Top + grow, b.Right, b.Bottom + grow));
    }
    const TRect w = GetWindowRect();
    // The top does not go above the screen's edge, so the caption stays visible.
    MoveWindow(w.Left, std::max(0, w.Top - grow / 2), w.Width(), w.Height() + grow);
    return true;
}

void CDeleteConfirmDlg::LoadTexts(const char*) {
    SetDlgItemText(IDOK, hh::Str(35086));
    SetDlgItemText(IDCANCEL, hh::Str(35087));
    setWindowTitle(hh::Str(35167));
}

// ---- CQuestionDlg

CQuestionDlg::CQuestionDlg(QWidget* parent, const QString& text, bool showCancel, const QString& title)
    : CCenteredDialog(341, parent), m_bShowCancel(showCancel), m_strText(text),
      m_strTitle(title.isEmpty() ? QStringLiteral("Вопрос") : title) {
    SetTemplate(244, 137, hh::Frame::Caption);
    AddItem({IDOK, hh::Ctl::DefButton, nullptr, 61, 103, 50, 14});
    AddItem({kNo, hh::Ctl::Button, nullptr, 132, 103, 50, 14});
    AddItem({kStatic, hh::Ctl::StaticCentre, nullptr, 19, 8, 206, 91});
    // Cancel is created in either case and only hidden in OnInitDialog, so Layout can place it
    // without a check.
    AddItem({IDCANCEL, hh::Ctl::Button, nullptr, 96, 121, 50, 14});
}

bool CQuestionDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    // The label needs its text before Layout, which asks it for its height at the chosen width.
    SetDlgItemText(kStatic, m_strText);
    setWindowTitle(m_strTitle);
    LoadTexts("russian");
    Layout();
    GetDlgItem(IDCANCEL)->setVisible(m_bShowCancel);
    return true;
}

void CQuestionDlg::LoadTexts(const char*) {
    SetDlgItemText(IDOK, hh::Str(35086));
    SetDlgItemText(kNo, hh::Str(35087));
    SetDlgItemText(IDCANCEL, hh::Str(35017));
}

void CQuestionDlg::OnOK() {
    m_bYes = true;
    CCenteredDialog::OnOK();
}

// Only No is handled here; other command numbers are ignored.
void CQuestionDlg::OnCommand(int id) {
    if (id != kNo) return;
    m_bYes = false;
    CCenteredDialog::OnOK();
}

QSize CQuestionDlg::MeasureText() const {
    return hh::WrappedTextSize(m_strText, Measurer(), hh::ScreenWidth());
}

void CQuestionDlg::Layout() {
    const QSize text = MeasureText();
    const int cx = text.width();
    // The label spaces its lines wider than the font's height: measured so, the last line stays whole.
    auto* label = qobject_cast<QLabel*>(GetDlgItem(kStatic));
    // With a measurer override the label is not asked, so the height then follows from the
    // override alone.
    const int cy = label && !hh::TextMeasurerOverride() ? std::max(text.height(), label->heightForWidth(cx)) : text.height();
    QWidget* yes = GetDlgItem(IDOK);
    const int h = ChildRect(yes).Height();
    // (0, 0, cx, cy + h) grown by 30 on every side, its centre on the screen's.
    const int W = cx + 60, H = cy + h + 60;
    const int left = -30 + hh::ScreenWidth() / 2 - cx / 2;
    const int top = -30 + hh::ScreenHeight() / 2 - (cy + h) / 2;
    MoveWindow(left, top, W, H);
    auto place = [&](QWidget* button, int centre) {
        const TRect r = ChildRect(button);
        MoveChild(button, TRect(centre - r.Width() / 2, cy + 20, centre - r.Width() / 2 + r.Width(), cy + 20 + r.Height()));
    };
    place(yes, W / 4);
    // With Cancel shown, the three buttons centre on the quarters, 75, 150 and 225 of a width of
    // 300; without it, No takes the last quarter and the pair stays symmetrical.
    place(GetDlgItem(kNo), m_bShowCancel ? W / 2 : 3 * W / 4);
    place(GetDlgItem(IDCANCEL), 3 * W / 4);
    MoveChild(GetDlgItem(kStatic), TRect(W / 2 - cx / 2, 10, W / 2 + cx / 2, cy + 10));
}

// False stands for No as well as for a dialog that was cancelled; a caller that must tell them
// apart has to run CQuestionDlg itself.
bool AskQuestion(QWidget* parent, const QString& text, bool showCancel, const QString& title) {
    CQuestionDlg dlg(parent, text, showCancel, title);
    return dlg.DoModal() == IDOK && dlg.m_bYes;
}
