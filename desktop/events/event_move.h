#pragma once
// The event edit dialog: the positions of one event, each tied to a marker of the trace window's
// display, in the current length unit. Editing a value moves its marker; moving the marker in the
// window changes the value. Ok hands the values to the events table.
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLineEdit>

#include <array>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TLenUnit;
class TRefBox;
class TSorBlockKeyEvents1E;
class TSorBlockOZMEvents1E;
class TSorData;

// A position edit whose spin steps (buttons, arrow keys, wheel) are reported as they happen, and so is a
// number typed outside its range, which the edit refuses or puts back.
class TMarkerSpin : public QDoubleSpinBox {
public:
    using QDoubleSpinBox::QDoubleSpinBox;
    std::function<void()> OnStep;
    std::function<void(const QString& typed)> OnOutOfRange;
    void stepBy(int steps) override;
    QValidator::State validate(QString& text, int& pos) const override;
    QLineEdit* Edit() const { return lineEdit(); }
};

class TfrmEventMove : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 1034;
    static constexpr double kNoLimit = 1e20;

    QWidget *panTop = nullptr, *panBottom = nullptr;
    QGroupBox* grbMarkers = nullptr;
    TMarkerSpin *EditLeft = nullptr, *EditLeftMain = nullptr, *EditMain = nullptr, *EditRightMain = nullptr,
                *EditRight = nullptr;
    QLabel *lblLeft = nullptr, *lblLeftMain = nullptr, *lblMain = nullptr, *lblRightMain = nullptr,
           *lblRight = nullptr;
    QLabel *lblLeftUnit = nullptr, *lblLeftMainUnit = nullptr, *lblMainUnit = nullptr, *lblRightMainUnit = nullptr,
           *lblRightUnit = nullptr;
    QCheckBox* cbxChangeReflection = nullptr;
    QRadioButton *rbtnREvent = nullptr, *rbtnSEvent = nullptr;
    QPushButton *btnOk = nullptr, *btnCancel = nullptr;
    // Why a typed position was not taken: the range the edit allows.
    QLabel* lblRange = nullptr;

    // Set by the events table before each show.
    TRefBox* Display = nullptr;
    TSorBlockKeyEvents1E* KeyEvent = nullptr;
    TSorBlockOZMEvents1E* VendorEvent = nullptr;
    bool KeyKind = true;
    TSorData* Trace = nullptr;
    bool EndType = false;
    double Start = -kNoLimit; // km
    double End = kNoLimit;    // km

    // Ok and Cancel (or closing) as the events table answers them.
    std::function<void()> OnOk;
    std::function<void()> OnCancel;

    TfrmEventMove(QWidget* owner, TLenUnit& unit);

    void ResetLimits();
    void MarkerMoved(int marker);
    // The edit driving display marker `tag` (0..4), or null.
    TMarkerSpin* EditOfTag(int tag) const;
    // A position of the dialog in km.
    double ValueKm(int tag) const;
    // Whether the user changed position `tag` since the dialog opened, or any position or the type.
    bool Changed(int tag) const;
    bool AnythingChanged() const;
    void LocalizeCaptions();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    void UpdateStep();
    void MarkerPosExit(int tag);
    void Rechain(int tag);
    void ApplyTypeRule();
    void SetKm(int tag, double km);
    void SayRange(int tag, const QString& typed);
    // Where the window's marker `tag` stands, in km.
    double ShownKm(int tag) const;

    TLenUnit& unit_;
    std::array<TMarkerSpin*, 5> edits_{};
    // What the user last typed into an edit, until the edit is left.
    QString typed_;
    // The positions the dialog opened with, as shown; the edit the range note is about.
    std::array<double, 5> shown_{};
    int noteTag_ = -1;
    bool closingByButton_ = false;
};
