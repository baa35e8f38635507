#include "desktop/dialogs/spin.h"

#include <QDoubleSpinBox>
#include <QLocale>

QDoubleSpinBox* MakeSpin(QWidget* parent, const char* name, double min, double max, double step, int decimals) {
    auto* spin = new QDoubleSpinBox(parent);
    spin->setObjectName(name);
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::OmitGroupSeparator);
    spin->setLocale(c);
    spin->setDecimals(decimals);
    spin->setRange(min, max);
    spin->setSingleStep(step);
    return spin;
}
