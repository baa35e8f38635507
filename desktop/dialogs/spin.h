#pragma once
// Number edits of the dialogs: range, step and decimals fixed, '.' as the decimal separator whatever
// the user's locale.
class QDoubleSpinBox;
class QWidget;

QDoubleSpinBox* MakeSpin(QWidget* parent, const char* name, double min, double max, double step, int decimals);
// The same settings on an edit made elsewhere.
void ConfigureSpin(QDoubleSpinBox* spin, const char* name, double min, double max, double step, int decimals);
