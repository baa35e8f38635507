#pragma once
// The temperature threshold dialog: three thresholds of etc_gui/Thermo.ini, each with its value, whether
// it is enabled and whether its line is drawn. OK writes them back; Cancel writes nothing.
#include <QDialog>

#include <array>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;

class TfrmThermoTH : public QDialog {
    Q_OBJECT
public:
    QLabel* lblThreshold = nullptr;
    QLabel* lblDrawLine = nullptr;
    std::array<QCheckBox*, 3> cbxEnableTH{};
    std::array<QDoubleSpinBox*, 3> EditThermoTH{};
    std::array<QCheckBox*, 3> cbxDrawTHLine{};
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    explicit TfrmThermoTH(QWidget* owner = nullptr);

    // Fills the controls from the file (absent keys: unchecked, 0.0).
    void FormShow();
    // Writes the controls into the file; a file that cannot be written is reported.
    void btnOkClick();

protected:
    void showEvent(QShowEvent* event) override;
};
