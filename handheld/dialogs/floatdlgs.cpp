/*
 * Keeps two floating windows from getting in the way of the graph. The button window passes a
 * click to the first view as a full-screen toggle and then hands the keyboard focus back to it;
 * its event filter does the same whenever focus strays here. The hint window only shows a text
 * that is stretched over its client area.
 */
#include "handheld/dialogs/floatdlgs.h"

#include "handheld/doc/doc.h"
#include "handheld/kit/look.h"
#include "handheld/kit/screen.h"
#include "handheld/util/globals.h"
#include "handheld/view/view.h"

#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace {

CLumetraView* FirstView() { return g_pDoc ? g_pDoc->m_pFirstView : nullptr; }

} // namespace

CFullScreenBtnWindow::CFullScreenBtnWindow(QWidget* parent) : CFullScreenBtnDlg(parent) {
    m_nNormalBitmap = 290;
    m_nPressedBitmap = 7003;
    SetTemplate(20, 21, hh::Frame::None);
    m_button = new QPushButton();
    m_button->setFlat(true);
    // A tap must not take the focus from the graph.
    m_button->setFocusPolicy(Qt::NoFocus);
    AddItem(m_button, {kButton, hh::Ctl::Button, nullptr, 0, 0, 20, 21});
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
}

bool CFullScreenBtnWindow::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    const TRect r = GetWindowRect();
    // The template size is in dialog units; this keeps the top left corner but makes the window a
    // square of kSize pixels.
    MoveWindow(r.Left, r.Top, kSize, kSize);
    m_button->setGeometry(0, 0, kSize, kSize);
    m_button->setIconSize(QSize(kSize, kSize));
    ShowBitmap(false);
    connect(m_button, &QPushButton::pressed, this, [this] { ShowBitmap(true); });
    connect(m_button, &QPushButton::released, this, [this] { ShowBitmap(false); });
    return true;
}

void CFullScreenBtnWindow::ShowBitmap(bool pressed) {
    m_button->setIcon(QIcon(hh::Bitmap(pressed ? m_nPressedBitmap : m_nNormalBitmap, QSize(kSize, kSize))));
}

void CFullScreenBtnWindow::SetBitmaps(int normal, int pressed) {
    CFullScreenBtnDlg::SetBitmaps(normal, pressed);
    // The base call comes first so that the new pair is in place before it is drawn. A button held
    // down at that moment gets the pressed picture.
    ShowBitmap(m_button->isDown());
}

void CFullScreenBtnWindow::GiveFocusToView() {
    if (CLumetraView* view = FirstView()) view->setFocus();
}

void CFullScreenBtnWindow::OnCommand(int id) {
    if (id != kButton) return;
    if (CLumetraView* view = FirstView()) view->ToggleFullScreen();
    GiveFocusToView();
}

bool CFullScreenBtnWindow::eventFilter(QObject* watched, QEvent* e) {
    const bool result = CFullScreenBtnDlg::eventFilter(watched, e);
    // The base class handles the event first. Focus goes to the view on any focus-out seen here,
    // and on a focus-in of anything but the window itself.
    if (e->type() == QEvent::FocusOut || (e->type() == QEvent::FocusIn && watched != this)) GiveFocusToView();
    return result;
}

CKeyModeHintWindow::CKeyModeHintWindow(QWidget* parent) : CKeyModeHintDlg(parent) {
    SetTemplate(74, 45, hh::Frame::Border);
    AddItem({kText, hh::Ctl::StaticCentre, u"Режим маркеров", 2, 2, 70, 41});
    setAttribute(Qt::WA_ShowWithoutActivating);
}

bool CKeyModeHintWindow::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    if (auto* label = Item<QLabel>(kText)) label->setAlignment(Qt::AlignCenter);
    return true;
}

void CKeyModeHintWindow::SetText(const QString& text) {
    CKeyModeHintDlg::SetText(text);
    SetDlgItemText(kText, text);
}

void CKeyModeHintWindow::OnSize(int, int, int) {
    // Takes the client's current rectangle rather than the arguments and leaves 2 pixels on each
    // side: 100 by 40 gives a text of 96 by 36.
    if (QWidget* label = GetDlgItem(kText)) label->setGeometry(Client()->rect().adjusted(2, 2, -2, -2));
}
