/*
 * Builds the arrow pair, colours the check box and words the file notice for the dialogs that
 * share them.
 */
#include "handheld/dialogs/dlgparts.h"

#include "handheld/controls/colorctl.h"
#include "handheld/controls/keypad.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/kit/msgdialogs.h"

#include <QPalette>
#include <QToolButton>

namespace hh {

QWidget* SpinArrows(std::function<void(int)> onStep) {
    auto* spin = new TSpin(std::move(onStep));
    // The focus policy belongs to each button, so it is set on the arrows themselves and not on
    // the spin that holds them.
    for (auto* b : spin->findChildren<QToolButton*>()) b->setFocusPolicy(Qt::NoFocus);
    return spin;
}

void HighlightCheck(CColorButton* box, bool on) {
    if (!box) return;
    box->SetBkColor(on ? RGB(0, 0, 255) : ButtonFaceColor());
    box->SetTextColor(on ? RGB(255, 255, 255) : RGB(0, 0, 0));
    // The box itself stays white with a black tick on either background.
    QPalette pal = box->palette();
    // A palette keeps separate colours for each state, so all three are set; otherwise the tick
    // could change its look when the window goes inactive.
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
