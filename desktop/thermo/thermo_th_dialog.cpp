/*
 * Builds the three-row threshold form in code and carries its values between the controls and the
 * ini file by way of TThermoThresholds. Each time the dialog is shown, showEvent runs FormShow,
 * which reloads the file, so edits dropped with Cancel do not reappear. OK runs btnOkClick, which
 * loads the file again, changes the threshold keys in it and saves the whole document.
 */
#include "desktop/thermo/thermo_th_dialog.h"

#include "common/ini/ini.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/thermo/thermo_thresholds.h"
#include "platform/ui/services.h"
#include "platform/ui/ui_types.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <string>

// The controls are children of the dialog, so Qt deletes them with it; the pointers kept in the
// class do not own them.
TfrmThermoTH::TfrmThermoTH(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmThermoTH"));
    setWindowTitle(QString::fromUtf8("Порог для температуры"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(258, 159);

    lblThreshold = new QLabel(QString::fromUtf8("Порог"), this);
    lblThreshold->setObjectName(QStringLiteral("lblThreshold"));
    lblThreshold->setGeometry(12, 6, 150, 16);
    lblThreshold->setAlignment(Qt::AlignCenter);
    lblDrawLine = new QLabel(QString::fromUtf8("Линия"), this);
    lblDrawLine->setObjectName(QStringLiteral("lblDrawLine"));
    lblDrawLine->setGeometry(176, 6, 60, 16);
    lblDrawLine->setAlignment(Qt::AlignCenter);

    // Placeholders only: FormShow replaces them with the file's values before the dialog appears.
    const double designValues[3] = {20.0, 30.0, 40.0};
    for (int i = 0; i < 3; ++i) {
        // Rows sit 28 pixels apart, at y = 28, 56 and 84.
        const int y = 28 + 28 * i;
        cbxEnableTH[static_cast<size_t>(i)] = new QCheckBox(QString::fromUtf8("№ %1").arg(i + 1), this);
        cbxEnableTH[static_cast<size_t>(i)]->setObjectName(QStringLiteral("cbxEnableTH%1").arg(i + 1));
        cbxEnableTH[static_cast<size_t>(i)]->setGeometry(12, y, 60, 21);

        auto* edit = new QDoubleSpinBox(this);
        edit->setObjectName(QStringLiteral("EditThermoTH%1").arg(i + 1));
        edit->setGeometry(76, y, 90, 21);
        // The box rounds what it is given: a stored 32340 (32.34 degrees) shows as 32.3, and OK
        // then writes 32300.
        edit->setDecimals(1);
        edit->setSingleStep(0.1);
        // Values outside the range are clamped by setValue, so a stored 1200 degrees would show as
        // 999.9 and be saved as that.
        edit->setRange(-999.9, 999.9);
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        edit->setValue(designValues[i]);
        EditThermoTH[static_cast<size_t>(i)] = edit;

        cbxDrawTHLine[static_cast<size_t>(i)] = new QCheckBox(this);
        cbxDrawTHLine[static_cast<size_t>(i)]->setObjectName(QStringLiteral("cbxDrawTHLine%1").arg(i + 1));
        cbxDrawTHLine[static_cast<size_t>(i)]->setGeometry(198, y, 21, 21);
    }

    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(44, 124, 75, 25);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(139, 124, 75, 25);
    connect(btnOk, &QPushButton::clicked, this, [this] {
        btnOkClick();
        accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmThermoTH::showEvent(QShowEvent* event) {
    // Runs before the base handler, so the controls are filled by the time the dialog is visible.
    FormShow();
    QDialog::showEvent(event);
}

void TfrmThermoTH::FormShow() {
    TIni ini(ThermoIniPath().c_str());
    ini.Load();
    TThermoThresholds th;
    th.Read(ini);
    for (size_t i = 0; i < 3; ++i) {
        cbxEnableTH[i]->setChecked(th.Enabled[i]);
        cbxDrawTHLine[i]->setChecked(th.Visible[i]);
        EditThermoTH[i]->setValue(th.Value[i]);
    }
}

void TfrmThermoTH::btnOkClick() {
    const std::string path = ThermoIniPath();
    TIni ini(path.c_str());
    // Only a file that exists but fails to load stops the save; a missing one goes on with an
    // empty document, as on first use.
    if (ini.Load() != 0 && std::filesystem::exists(path)) {
        // Writing now would replace the file's other sections with nothing.
        UiServices().MessageBox(ShellString(3101).text, ShellString(3001).text, MB_ICONERROR | MB_TASKMODAL);
        return;
    }
    TThermoThresholds th;
    for (size_t i = 0; i < 3; ++i) {
        th.Value[i] = EditThermoTH[i]->value();
        th.Enabled[i] = cbxEnableTH[i]->isChecked();
        th.Visible[i] = cbxDrawTHLine[i]->isChecked();
    }
    // Changes just the threshold keys in the loaded document, so the other sections go back out
    // with Save.
    th.Write(ini);
    const int result = ini.Save();
    // Refused access gets its own message, 3103; other failures to save share 3102.
    if (result != TIni::kSaved)
        UiServices().MessageBox(ShellString(result == TIni::kAccessDenied ? 3103 : 3102).text,
                                ShellString(3001).text, MB_ICONERROR | MB_TASKMODAL);
}
