#pragma once
// The small modal dialogs a trace window opens on its current trace: vertical shift, refractive index,
// backscatter coefficient, the trace's own analysis thresholds and the (inert) monitoring base values.
// Each is made for one use with the trace window as owner and shown through the dialog service.
#include <QDialog>

#include <cstdint>

class QDoubleSpinBox;
class QComboBox;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class TRef;
class TTraceDialogOwner;

// Shifts the current trace up and down on the display; every click applies at once.
class TfrmRefShift : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 1039;

    QLabel* lblDescription;
    QLabel* lblUp;
    QLabel* lblDown;
    QWidget* UpDownShift; // the up-down control: btnShiftUp above btnShiftDown
    QToolButton* btnShiftUp;
    QToolButton* btnShiftDown;
    QPushButton* btnRestore;
    QPushButton* btnOk;

    explicit TfrmRefShift(TTraceDialogOwner& owner);

    // One pixel of the current view plus one level unit (0.001 dB).
    int32_t Step() const;
    void UpDownShiftClick(bool up);
    void ShiftRestore();

private:
    void Replace();
    TTraceDialogOwner& owner_;
};

// Refractive index (group index) of the current trace, with where markers L1 and L2 will stand.
class TfrmRI : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 1027;

    QGroupBox* GroupBox1;
    QLabel* lblLeftMarker;
    QLabel* lblRightMarker;
    QLabel* lblRI;
    QLabel* lblLeftMarkerPos;
    QLabel* lblRightMarkerPos;
    QLabel* lblLeftUnit;
    QLabel* lblRightUnit;
    QDoubleSpinBox* RI;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    explicit TfrmRI(TTraceDialogOwner& owner);

    void RIChange();
    void accept() override;

private:
    TTraceDialogOwner& owner_;
    double t1_ = 0; // marker times from the user offset at the index the dialog started with
    double t2_ = 0;
};

// Backscatter coefficient of the current trace, with the reflectance between the markers it gives.
class TfrmBC : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 1018;

    QGroupBox* GroupBox1;
    QLabel* lblRC;
    QLabel* lblBC;
    QLabel* lblRCvalue;
    QLabel* lblRCUnit;
    QLabel* lblBCUnit;
    QDoubleSpinBox* BC;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    explicit TfrmBC(TTraceDialogOwner& owner);

    // A reflectance between the markers was measured (reflectance regime only).
    bool HasReflectance() const { return hasReflectance_; }
    void BCChange();
    void accept() override;

private:
    TTraceDialogOwner& owner_;
    bool hasReflectance_ = false;
    double t1_ = 0, t2_ = 0;
};

// The trace's own analysis thresholds; Ok stores them (nothing is analysed again).
class TfrmTH : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 1033;

    QGroupBox* GroupBox1;
    QLabel* lblLT;
    QLabel* lblRT;
    QLabel* lblET;
    QLabel* lblCT;
    QLabel* lblLTUnit;
    QLabel* lblRTUnit;
    QLabel* lblETUnit;
    QLabel* lblCTUnit;
    QDoubleSpinBox* EditLT;
    QDoubleSpinBox* EditRT;
    QDoubleSpinBox* EditET;
    QDoubleSpinBox* EditCT;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    explicit TfrmTH(TTraceDialogOwner& owner);

    void accept() override;

private:
    TTraceDialogOwner& owner_;
    double shown_[4] = {}; // the edits' values as they opened
};

// Default values of monitoring levels. Nothing here has an effect: Close only ends the dialog.
class TfrmBase : public QDialog {
    Q_OBJECT
public:
    QComboBox* cbxLevel;
    QLineEdit* edtNewLevelName;
    QPushButton* btnAddLevel;
    QDoubleSpinBox* spnAbsLT;
    QDoubleSpinBox* spnAbsRT;
    QDoubleSpinBox* spnAbsCT;
    QDoubleSpinBox* spnRelLT;
    QDoubleSpinBox* spnRelRT;
    QDoubleSpinBox* spnRelCT;
    QRadioButton* rbAbs[3];
    QRadioButton* rbRel[3];
    QCheckBox* chkEnableLevel;
    QPushButton* btnClose;

    explicit TfrmBase(TTraceDialogOwner& owner);
};
