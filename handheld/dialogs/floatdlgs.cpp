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

CFullScreenBtnWindow::CFullScreenBtnWindow(QWidget* parent) : CCenteredDialog(289, parent) {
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
    MoveWindow(r.Left, r.Top, kSize, kSize);
    m_button->setGeometry(0, 0, kSize, kSize);
    const QSize size(kSize, kSize);
    m_button->setIconSize(size);
    m_button->setIcon(QIcon(hh::Bitmap(290, size)));
    connect(m_button, &QPushButton::pressed, this, [this, size] { m_button->setIcon(QIcon(hh::Bitmap(7003, size))); });
    connect(m_button, &QPushButton::released, this, [this, size] { m_button->setIcon(QIcon(hh::Bitmap(290, size))); });
    return true;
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
    const bool result = CCenteredDialog::eventFilter(watched, e);
    if (e->type() == QEvent::FocusOut || (e->type() == QEvent::FocusIn && watched != this)) GiveFocusToView();
    return result;
}

CKeyModeHintWindow::CKeyModeHintWindow(QWidget* parent) : CCenteredDialog(304, parent) {
    SetTemplate(74, 45, hh::Frame::Border);
    AddItem({kText, hh::Ctl::StaticCentre, u"Режим маркеров", 2, 2, 70, 41});
    setAttribute(Qt::WA_ShowWithoutActivating);
}

bool CKeyModeHintWindow::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    if (auto* label = Item<QLabel>(kText)) label->setAlignment(Qt::AlignCenter);
    return true;
}
