/*
 * Gives the bars a shared base that is sized from dialog units and then works in pixels. Item ids
 * without a control are tolerated: ItemRect answers an empty rectangle, and ShiftItem and
 * PlaceItem do nothing.
 */
#include "handheld/bars/dialogbar.h"

#include "handheld/kit/screen.h"

CDialogBar::CDialogBar(int templateId, int cx, int cy, QWidget* parent)
    : CDialogBase(templateId, parent), templateSize_(hh::DluToPixelsX(cx), hh::DluToPixelsY(cy)) {
    // Plain widget flags embed the bar in its parent; a dialog is otherwise a window of its own.
    setWindowFlags(Qt::Widget);
    setModal(false);
    SetTemplate(cx, cy, hh::Frame::None);
    setObjectName(QStringLiteral("bar%1").arg(templateId));
    resize(templateSize_);
}

void CDialogBar::OnCommand(int id) { RouteCommand(parent(), id); }

QRect CDialogBar::ItemRect(int id) const {
    const QWidget* w = GetDlgItem(id);
    return w ? w->geometry() : QRect();
}

void CDialogBar::ShiftItem(int id, int dx, int dWidth, int dy, int dHeight) {
    if (QWidget* w = GetDlgItem(id)) {
        const QRect g = w->geometry();
        w->setGeometry(g.x() + dx, g.y() + dy, g.width() + dWidth, g.height() + dHeight);
    }
}

void CDialogBar::PlaceItem(int id, const QRect& r) {
    if (QWidget* w = GetDlgItem(id)) w->setGeometry(r);
}

// Replaces the stored size too, so TemplateSize() answers the new one from here on.
void CDialogBar::SetBarSize(QSize size) {
    templateSize_ = size;
    resize(size);
}

bool IsWideScreen() { return hh::ScreenWidth() == 800; }
