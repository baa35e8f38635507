/*
 * Lets the user move the markers of one trace event by typing or stepping their positions, and
 * choose another event type. Five edits, tagged 0 to 4, stand for the window's markers of the same
 * index. FormShow fills them from the event, and each edit's range then ends at its neighbours'
 * values, which keeps the positions in order. An edit goes through MarkerPosExit to its marker, a
 * moved marker comes back through MarkerMoved, and both end in Rechain to renew the neighbours'
 * limits. Edits hold the displayed unit, Start and End hold km, and markers hold units of 1e-5 km.
 */
#include "desktop/events/event_move.h"

#include "common/sor/sorevents.h"
#include "common/trace/sordata.h"
#include "common/units/lenunit.h"
#include "desktop/dialogs/spin.h"
#include "desktop/display/markers.h"
#include "desktop/refbox/refbox.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/localize.h"
#include "desktop/tracelist/reflist.h"
#include "platform/ui/text.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cmath>

namespace {

// A typed position stands as typed: rounded to the display's unit, never cut below it.
int32_t ToDisplayUnits(double km) {
    // One unit is 1e-5 km, so 1.5 km becomes 150000.
    const double v = std::round(km * 100000.0);
    // Only NaN differs from itself. It has to be caught here, since clamp would pass it on and its
    // conversion to an integer is undefined.
    if (!(v == v))
        return 0;
    // The limits are the ends of int32_t; converting a double beyond them would be undefined.
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Location in km of an event time, which instruments store from the user offset.
double EventKm(const TSorData* trace, int32_t t) {
    return trace->LocationKm(trace->EventTimeToTraceTime(t));
}

QLabel* Label(QWidget* parent, const char* name, int x, int y, int w) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(x, y, w, 20);
    return label;
}

} // namespace

// The base class changes the value first, so that the OnStep handler reads the new one.
void TMarkerSpin::stepBy(int steps) {
    QDoubleSpinBox::stepBy(steps);
    if (OnStep)
        OnStep();
}

QValidator::State TMarkerSpin::validate(QString& text, int& pos) const {
    const QValidator::State state = QDoubleSpinBox::validate(text, pos);
    // A keystroke that would leave the range is dropped without a sound: the user is told why.
    if (OnOutOfRange && state == QValidator::Invalid) {
        // Text that is no number at all is refused without a note; the base class's verdict is
        // returned as it is.
        bool number = false;
        const double typed = locale().toDouble(text.trimmed(), &number);
        if (number && (typed < minimum() || typed > maximum()))
            OnOutOfRange(text.trimmed());
    }
    return state;
}

TfrmEventMove::TfrmEventMove(QWidget* owner, TLenUnit& unit) : QDialog(owner), unit_(unit) {
    setObjectName("frmEventMove");
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(320, 216);
    setModal(false);

    grbMarkers = new QGroupBox(this);
    grbMarkers->setObjectName("grbMarkers");
    grbMarkers->setGeometry(4, 2, 312, 136);
    panTop = new QWidget(grbMarkers);
    panTop->setObjectName("panTop");
    panTop->setGeometry(2, 16, 308, 68);
    panBottom = new QWidget(grbMarkers);
    panBottom->setObjectName("panBottom");
    panBottom->setGeometry(2, 84, 308, 46);

    const char* editNames[] = {"EditLeft", "EditLeftMain", "EditMain", "EditRightMain", "EditRight"};
    const char* labelNames[] = {"lblLeft", "lblLeftMain", "lblMain", "lblRightMain", "lblRight"};
    const char* unitNames[] = {"lblLeftUnit", "lblLeftMainUnit", "lblMainUnit", "lblRightMainUnit", "lblRightUnit"};
    QLabel** labels[] = {&lblLeft, &lblLeftMain, &lblMain, &lblRightMain, &lblRight};
    QLabel** units[] = {&lblLeftUnit, &lblLeftMainUnit, &lblMainUnit, &lblRightMainUnit, &lblRightUnit};
    TMarkerSpin** edits[] = {&EditLeft, &EditLeftMain, &EditMain, &EditRightMain, &EditRight};
    // Tags 0 to 2 stand in the upper panel at rows 0, 23 and 46, tags 3 and 4 in the lower one at
    // rows 0 and 23. An end event can thus lose both right-hand edits by hiding one panel.
    for (int tag = 0; tag < 5; ++tag) {
        QWidget* panel = tag < 3 ? panTop : panBottom;
        const int y = (tag < 3 ? tag : tag - 3) * 23;
        *labels[tag] = Label(panel, labelNames[tag], 6, y, 118);
        auto* spin = new TMarkerSpin(panel);
        ConfigureSpin(spin, editNames[tag], -kNoLimit, kNoLimit, 0.001, 5);
        spin->setGeometry(128, y, 120, 21);
        spin->setProperty("Tag", tag);
        *edits[tag] = spin;
        edits_[static_cast<size_t>(tag)] = spin;
        *units[tag] = Label(panel, unitNames[tag], 254, y, 50);
        spin->OnStep = [this, tag] { MarkerPosExit(tag); };
        spin->OnOutOfRange = [this, tag](const QString& typed) { SayRange(tag, typed); };
        connect(spin, &QDoubleSpinBox::editingFinished, this, [this, tag] {
            // A number left outside the range is put back by the edit: the user is told why, unless a
            // dropped keystroke has been told already.
            bool number = false;
            // Judged by the text last typed, because by now the edit itself may hold a corrected
            // value.
            const double typed = edits_[static_cast<size_t>(tag)]->locale().toDouble(typed_.trimmed(), &number);
            const bool outside = number && (typed < edits_[static_cast<size_t>(tag)]->minimum() ||
                                             typed > edits_[static_cast<size_t>(tag)]->maximum());
            if (lblRange->text().isEmpty() && outside)
                SayRange(tag, typed_.trimmed());
            else if (!outside && !typed_.isEmpty())
                lblRange->clear();
            // Emptied so that leaving the edit again without typing neither repeats nor clears a
            // note.
            typed_.clear();
            MarkerPosExit(tag);
        });
        // A number typed inside the range again clears the note.
        connect(spin->Edit(), &QLineEdit::textEdited, this, [this, spin](const QString& text) {
            // textEdited comes from the user's typing only, so values set by SetKm never end up in
            // typed_.
            typed_ = text;
            bool number = false;
            const double typed = spin->locale().toDouble(text.trimmed(), &number);
            if (number && typed >= spin->minimum() && typed <= spin->maximum())
                lblRange->clear();
        });
    }

    cbxChangeReflection = new QCheckBox(this);
    cbxChangeReflection->setObjectName("cbxChangeReflection");
    cbxChangeReflection->setGeometry(8, 142, 300, 18);
    cbxChangeReflection->setText(QString::fromUtf8("Изменить тип неоднородности"));
    rbtnREvent = new QRadioButton(this);
    rbtnREvent->setObjectName("rbtnREvent");
    rbtnREvent->setGeometry(24, 162, 140, 18);
    rbtnREvent->setText(QString::fromUtf8("R (с отражением)"));
    rbtnSEvent = new QRadioButton(this);
    rbtnSEvent->setObjectName("rbtnSEvent");
    rbtnSEvent->setGeometry(168, 162, 146, 18);
    rbtnSEvent->setText(QString::fromUtf8("S (без отражения)"));
    connect(cbxChangeReflection, &QCheckBox::clicked, this, [this] { ApplyTypeRule(); });

    btnOk = new QPushButton(this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(156, 186, 75, 25);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(238, 186, 75, 25);
    connect(btnOk, &QPushButton::clicked, this, [this] {
        // A value typed and not yet left still moves its marker first.
        if (auto* spin = dynamic_cast<TMarkerSpin*>(focusWidget()))
            MarkerPosExit(spin->property("Tag").toInt());
        // Called after the pending value has moved its marker, so the owner finds the final
        // positions. MarkerPosExit does nothing in a hidden dialog, so hiding has to wait until
        // the end.
        if (OnOk)
            OnOk();
        // Not close(): that would run closeEvent and so report a cancel after the OK.
        hide();
    });
    // Goes through closeEvent, as the title bar's close button does, so both ways of giving up
    // call OnCancel.
    connect(btnCancel, &QPushButton::clicked, this, [this] { close(); });
    lblRange = new QLabel(this);
    lblRange->setObjectName("lblRange");
    lblRange->setGeometry(8, 182, 144, 32);
    lblRange->setWordWrap(true);
    QFont small = lblRange->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    lblRange->setFont(small);

    // Both calls reach into the controls, so they have to come after all of them are created.
    LocalizeCaptions();
    ResetLimits();
}

void TfrmEventMove::LocalizeCaptions() {
    TStringResource* strings = &ShellStrings();
    LocalizeControl(this, strings, 30000);
    LocalizeControl(grbMarkers, strings, 30001);
    LocalizeControl(lblLeft, strings, 30002);
    LocalizeControl(lblLeftMain, strings, 30003);
    LocalizeControl(lblMain, strings, 30004);
    LocalizeControl(lblRightMain, strings, 30005);
    LocalizeControl(lblRight, strings, 30006);
    LocalizeControl(cbxChangeReflection, strings, 30007);
    LocalizeControl(rbtnREvent, strings, 30008);
    LocalizeControl(rbtnSEvent, strings, 30009);
    LocalizeControl(btnCancel, strings, 1001);
    LocalizeControl(btnOk, strings, 1000);
}

// Start and End are in km, while the spin ranges are in the displayed unit; here both are simply
// opened as wide as they go.
void TfrmEventMove::ResetLimits() {
    Start = -kNoLimit;
    End = kNoLimit;
    for (TMarkerSpin* spin : edits_)
        spin->setRange(-kNoLimit, kNoLimit);
}

// Gives null for a tag outside 0 to 4; the callers use this as their range check.
TMarkerSpin* TfrmEventMove::EditOfTag(int tag) const {
    return tag >= 0 && tag < 5 ? edits_[static_cast<size_t>(tag)] : nullptr;
}

double TfrmEventMove::ValueKm(int tag) const {
    const TMarkerSpin* spin = EditOfTag(tag);
    return spin ? unit_.ToKmCurrent(spin->value()) : 0.0;
}

// The spin box still rounds the value to its decimals and cuts it to its current range, so the
// range has to be wide enough before the call.
void TfrmEventMove::SetKm(int tag, double km) {
    if (TMarkerSpin* spin = EditOfTag(tag)) {
        const QSignalBlocker block(spin);
        spin->setValue(unit_.FromKmCurrent(km));
    }
}

void TfrmEventMove::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TfrmEventMove::SayRange(int tag, const QString& typed) {
    const TMarkerSpin* spin = EditOfTag(tag);
    if (!spin)
        return;
    const QString unitName = FromCp1251(unit_.GetUnitName());
    // MarkerPosExit compares this tag, so that leaving the very edit the note is about does not
    // wipe it.
    noteTag_ = tag;
    lblRange->setText(QString("%1 %2 is out of range: %3 to %4 %2")
                          .arg(typed, unitName, spin->textFromValue(spin->minimum()),
                               spin->textFromValue(spin->maximum())));
}

// Refills the dialog for the current event. The order matters: decimals first, as they round the
// values, then open ranges, then the values, and only then the narrow ranges built from them.
void TfrmEventMove::FormShow() {
    LocalizeCaptions();
    lblRange->clear();
    const int decimals = unit_.GetDecimals();
    for (TMarkerSpin* spin : edits_)
        spin->setDecimals(decimals);
    const QString unitName = FromCp1251(unit_.GetUnitName());
    for (QLabel* l : {lblLeftUnit, lblLeftMainUnit, lblMainUnit, lblRightMainUnit, lblRightUnit})
        l->setText(unitName);
    if (!Display || !Trace)
        return;
    // An earlier end event may have left the lower panel hidden.
    panTop->show();
    panBottom->show();
    // Limits left from the previous event would cut the new positions as they are set.
    for (TMarkerSpin* spin : edits_)
        spin->setRange(-kNoLimit, kNoLimit);
    const double start = unit_.FromKmCurrent(Start);
    const double end = unit_.FromKmCurrent(End);
    if (KeyKind && KeyEvent) {
        for (int tag = 0; tag < 5; ++tag) {
            EditOfTag(tag)->show();
        }
        for (QLabel* l : {lblLeft, lblLeftMain, lblMain, lblRightMain, lblRight, lblLeftUnit, lblMainUnit,
                          lblRightUnit})
            l->show();
        cbxChangeReflection->show();
        rbtnREvent->show();
        rbtnSEvent->show();
        // Setting the box from code does not emit clicked, so the type rule is applied by hand.
        cbxChangeReflection->setChecked(false);
        ApplyTypeRule();
        panBottom->setVisible(!EndType);
        // Matched by DoEnter in hideEvent.
        Display->DoExit();
        // Markers the file does not store stand where the window placed them for this event.
        const bool none = KeyEvent->ML[0] == 0 && KeyEvent->ML[1] == 0 && KeyEvent->ML[2] == 0 &&
                          KeyEvent->ML[3] == 0;
        // Catches an event that has the first positions but no later ones: with ML[2] and ML[3]
        // both 0, the test 0 <= 0 holds and the right-hand edits take the markers' present places.
        const bool noneAfter = none || KeyEvent->ML[3] <= KeyEvent->ML[2];
        SetKm(0, none ? ShownKm(0) : EventKm(Trace, KeyEvent->ML[0]));
        SetKm(1, none ? ShownKm(1) : EventKm(Trace, KeyEvent->ML[1]));
        SetKm(2, EventKm(Trace, KeyEvent->EPT));
        if (!EndType) {
            SetKm(3, noneAfter ? ShownKm(3) : EventKm(Trace, KeyEvent->ML[2]));
            SetKm(4, noneAfter ? ShownKm(4) : EventKm(Trace, KeyEvent->ML[3]));
        }
        UpdateStep();
        // Each range reaches from one neighbour to the other. With 1, 2 and 3 in the first three
        // edits, EditLeftMain gets 1 to 3. The outermost edits end at start and end; for an end
        // event EditMain is the last one.
        EditLeft->setRange(start, EditLeftMain->value());
        EditLeftMain->setRange(EditLeft->value(), EditMain->value());
        EditMain->setRange(EditLeftMain->value(), EndType ? end : EditRightMain->value());
        if (!EndType) {
            EditRightMain->setRange(EditMain->value(), EditRight->value());
            EditRight->setRange(EditRightMain->value(), end);
        }
    } else if (VendorEvent) {
        // Such an event has two positions only, kept in tags 1 and 3. They stand in different
        // panels, so both panels stay shown and the other controls are hidden one by one.
        for (QWidget* w : std::initializer_list<QWidget*>{EditLeft, EditMain, EditRight, lblLeft, lblMain, lblRight,
                                                          lblLeftUnit, lblMainUnit, lblRightUnit,
                                                          cbxChangeReflection, rbtnREvent, rbtnSEvent})
            w->hide();
        Display->DoExit();
        SetKm(1, EventKm(Trace, VendorEvent->ML[0]));
        SetKm(3, EventKm(Trace, VendorEvent->ML[1]));
        UpdateStep();
        // With EditMain unused, the two remaining edits limit each other directly.
        EditLeftMain->setRange(start, EditRightMain->value());
        EditRightMain->setRange(EditLeftMain->value(), end);
    }
    // The window's markers stand where the dialog's positions say, each value as it is shown.
    for (int tag = 0; tag < 5; ++tag) {
        // Read back from the edit, after rounding to its decimals, so that Changed sees a
        // difference only when the value really moves. Hidden edits are recorded too, and so do
        // not count as changed.
        shown_[static_cast<size_t>(tag)] = EditOfTag(tag)->value();
        TMarker* marker = Display->GetMarker(tag);
        // SetPosition reports a move even when the position stays the same, so equal positions are
        // skipped.
        if (marker && EditOfTag(tag)->isVisible() && marker->GetPosition() != ToDisplayUnits(ValueKm(tag)))
            marker->SetPosition(ToDisplayUnits(ValueKm(tag)));
    }
}

// Reads the marker, not the edit; without a display or marker the result is 0.
double TfrmEventMove::ShownKm(int tag) const {
    const TMarker* marker = Display ? Display->GetMarker(tag) : nullptr;
    return marker ? marker->GetPosition() * 1e-5 : 0.0;
}

bool TfrmEventMove::Changed(int tag) const {
    const TMarkerSpin* spin = EditOfTag(tag);
    // An exact comparison will do, as both numbers come from value() of the same edit.
    return spin && spin->value() != shown_[static_cast<size_t>(tag)];
}

bool TfrmEventMove::AnythingChanged() const {
    // A type chosen that the event's code does not hold (S on a saturated event too) is a change.
    const char* code = KeyEvent && KeyEvent->EC.c_str() ? KeyEvent->EC.c_str() : "";
    // A code starting with '0' and R chosen gives '1' against '0', a change. An empty code starts
    // with the terminator, which equals neither digit, so ticking the box is then a change in
    // itself.
    if (KeyKind && cbxChangeReflection->isChecked() && (rbtnREvent->isChecked() ? '1' : '0') != code[0])
        return true;
    for (int tag = 0; tag < 5; ++tag)
        if (Changed(tag))
            return true;
    return false;
}

void TfrmEventMove::UpdateStep() {
    if (!Display)
        return;
    // A view 500 pixels wide over 1000 units gives 1000 / 500 + 1 = 3 units, or 0.00003 km. With
    // km shown to three decimals the lower bound 0.001 wins. A width of 0 falls back to one unit
    // instead of dividing by it.
    const int width = Display->MarkersBox() ? Display->MarkersBox()->width() : 0;
    const double units =
        width > 0 ? std::trunc(static_cast<double>(Display->XBorderMax() - Display->XBorderMin()) / width + 1.0)
                  : 1.0;
    // One pixel of the view; never below the last shown digit, which a step could not move.
    const double step = std::max(unit_.FromKmCurrent(units * 1e-5), std::pow(10.0, -unit_.GetDecimals()));
    for (TMarkerSpin* spin : edits_)
        spin->setSingleStep(step);
}

// The dialog is not modal, so the view may have been zoomed or resized while another window was
// active.
void TfrmEventMove::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        UpdateStep();
}

// Both OK, which hides, and cancel, which closes, pass through here, so the display is entered
// again either way.
void TfrmEventMove::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (Display)
        Display->DoEnter();
}

void TfrmEventMove::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    if (OnCancel)
        OnCancel();
}

// Carries an edit's value to its marker. It is reached by stepping, by finishing an edit and by
// the OK button, and does nothing while the dialog is hidden.
void TfrmEventMove::MarkerPosExit(int tag) {
    TMarkerSpin* spin = EditOfTag(tag);
    if (!Display || !spin || !isVisible())
        return;
    double km = ValueKm(tag);
    // The bounds are sorted first, because clamp is undefined when the lower one exceeds the
    // upper.
    if (tag == 2)
        km = std::clamp(km, std::min(Start, End), std::max(Start, End));
    // A note about another edit no longer concerns the user; one about this edit stays.
    if (noteTag_ != tag)
        lblRange->clear();
    if (TMarkersBox* box = Display->MarkersBox()) {
        TMarker* marker = box->GetMarker(tag);
        if (box->IsLocked() || !marker) {
            box->SetMarkerPosition(tag, ToDisplayUnits(km), true);
            // The box may place the marker elsewhere than asked, so the edit takes over the
            // position really reached.
            if (marker)
                SetKm(tag, marker->GetPosition() * 1e-5);
        } else if (marker->GetPosition() != ToDisplayUnits(km)) {
            // Inside the range the edit states the value stands as typed: the window's spacing of markers
            // on the screen does not move it.
            marker->SetPosition(ToDisplayUnits(km));
        }
    }
    Rechain(tag);
}

// The way back from the window: a marker moved there updates its edit and the limits around it.
void TfrmEventMove::MarkerMoved(int marker) {
    if (marker < 0 || marker > 4 || !Display)
        return;
    if (TMarker* m = Display->GetMarker(marker)) {
        // The edit already holds what the marker stands on: a typed value is not rounded again.
        if (ToDisplayUnits(ValueKm(marker)) != m->GetPosition()) {
            SetKm(marker, m->GetPosition() * 1e-5);
            lblRange->clear();
        }
    }
    Rechain(marker);
}

// Renews only the limits that depend on the changed edit. When EditMain goes to 3.5, EditLeftMain
// may rise to 3.5 at most and EditRightMain may fall no lower; the outer limits stay as FormShow
// set them.
void TfrmEventMove::Rechain(int tag) {
    switch (tag) {
    case 0:
        EditLeftMain->setMinimum(EditLeft->value());
        break;
    case 1:
        // For a vendor event the neighbour of tag 1 is tag 3, as tags 0, 2 and 4 are not in use.
        if (KeyKind) {
            EditLeft->setMaximum(EditLeftMain->value());
            EditMain->setMinimum(EditLeftMain->value());
        } else {
            EditRightMain->setMinimum(EditLeftMain->value());
        }
        break;
    case 2:
        EditLeftMain->setMaximum(EditMain->value());
        // An end event has nothing to the right, so no limit follows from EditMain there.
        if (!EndType)
            EditRightMain->setMinimum(EditMain->value());
        break;
    case 3:
        if (KeyKind) {
            EditMain->setMaximum(EditRightMain->value());
            EditRight->setMinimum(EditRightMain->value());
        } else {
            EditLeftMain->setMaximum(EditRightMain->value());
        }
        break;
    case 4:
        EditRightMain->setMaximum(EditRight->value());
        break;
    default:
        break;
    }
}

void TfrmEventMove::ApplyTypeRule() {
    // The choice starts from the event's own type each time the box is clicked.
    const bool ticked = cbxChangeReflection->isChecked();
    // A missing event or a null code is read as an empty string, which selects S below.
    const char* code = KeyEvent && KeyEvent->EC.c_str() ? KeyEvent->EC.c_str() : "";
    // The radio buttons share a parent and exclude each other, and Qt ignores unchecking the one
    // that is checked. Checking the other is what switches, so both calls are needed.
    rbtnREvent->setChecked(code[0] == '1');
    rbtnSEvent->setChecked(code[0] != '1');
    rbtnREvent->setEnabled(ticked);
    rbtnSEvent->setEnabled(ticked);
}
