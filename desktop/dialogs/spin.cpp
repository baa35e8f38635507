/*
 * Gives number edits a fixed range, step and precision, and the C locale without group separators;
 * MakeSpin creates an edit owned by its parent and passes it through ConfigureSpin.
 */
#include "desktop/dialogs/spin.h"

#include <QDoubleSpinBox>
#include <QLocale>

void ConfigureSpin(QDoubleSpinBox* spin, const char* name, double min, double max, double step, int decimals) {
    spin->setObjectName(name);
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::OmitGroupSeparator);
    spin->setLocale(c);
    // Decimals come before the range, because QDoubleSpinBox rounds the limits to the decimals it
    // has at that moment.
    spin->setDecimals(decimals);
    spin->setRange(min, max);
    spin->setSingleStep(step);
}

QDoubleSpinBox* MakeSpin(QWidget* parent, const char* name, double min, double max, double step, int decimals) {
    auto* spin = new QDoubleSpinBox(parent);
    ConfigureSpin(spin, name, min, max, step, decimals);
    return spin;
}
