#include "handheld/dialogs/dlgparts.h"

#include "handheld/controls/colorctl.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/kit/msgdialogs.h"

#include <QPalette>
#include <QToolButton>
#include <QVBoxLayout>

namespace hh {

TSpinArrows::TSpinArrows(std::function<void(int)> onStep) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    for (int delta : {1, -1}) {
        auto* b = new QToolButton(this);
        b->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        b->setFocusPolicy(Qt::NoFocus);
        b->setObjectName(delta > 0 ? QStringLiteral("up") : QStringLiteral("down"));
        connect(b, &QToolButton::clicked, this, [onStep, delta] { onStep(delta); });
        box->addWidget(b);
    }
}

void HighlightCheck(CColorButton* box, bool on) {
    if (!box) return;
    box->SetBkColor(on ? RGB(0, 0, 255) : ButtonFaceColor());
    box->SetTextColor(on ? RGB(255, 255, 255) : RGB(0, 0, 0));
    // The box itself stays white with a black tick on either background.
    QPalette pal = box->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(g, QPalette::Base, Qt::white);
        pal.setColor(g, QPalette::Text, Qt::black);
    }
    box->setPalette(pal);
    box->update();
}

void FileNotice(const QString& file, bool reading) {
    const QString text = reading ? QStringLiteral("Не удалось прочитать файл %1. Изменения действуют до выхода из программы.")
                                 : QStringLiteral("Не удалось записать файл %1. Изменения действуют до выхода из программы.");
    ShowNotice(text.arg(file), QStringLiteral("!"), 5, nullptr);
}

} // namespace hh
