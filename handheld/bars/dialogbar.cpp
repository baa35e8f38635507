#include "handheld/bars/dialogbar.h"

#include "handheld/kit/screen.h"

CDialogBar::CDialogBar(int templateId, int cx, int cy, QWidget* parent)
    : CDialogBase(templateId, parent),
      templateSize_(hh::DluToPixelsX(cx), hh::DluToPixelsY(cy)) {
    setWindowFlags(Qt::Widget);
    setModal(false);
    SetTemplate(cx, cy, hh::Frame::None);
    setObjectName(QStringLiteral("bar%1").arg(templateId));
}
