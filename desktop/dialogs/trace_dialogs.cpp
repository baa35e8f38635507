/*
 * Builds five dialogs with fixed pixel layouts that show or change the trace of the owning window.
 * The vertical shift acts on the trace with each click, while the refractive index, backscatter
 * and threshold dialogs hold their values in the edits and write them in accept, so Cancel leaves
 * the trace alone. Handlers ask the owner for the current trace again each time instead of keeping
 * a pointer. The index and backscatter dialogs turn the marker positions into times when they open
 * and compute their previews from those times. After a change these two have the owner refresh
 * itself and mark the trace as modified.
 */
#include "desktop/dialogs/trace_dialogs.h"

#include "analysis/events/measure.h"
#include "analysis/numerics/reflectance.h"
#include "common/ref/ref.h"
#include "common/trace/sorfigures.h"
#include "common/trace/sordata.h"
#include "common/units/lenunit.h"
#include "desktop/dialogs/dialog_owner.h"
#include "desktop/dialogs/spin.h"
#include "desktop/display/markers.h"
#include "desktop/refbox/refbox.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/localize.h"
#include "platform/core/paths.h"
#include "platform/ui/text.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QToolButton>

#include <cmath>
#include <string>

namespace {

// This and the next two helpers give a child its object name and its place in the parent's
// coordinates. The parent owns and deletes the child; the caller sets the text.
QLabel* Label(QWidget* parent, const char* name, int x, int y, int w, int h = 16,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(x, y, w, h);
    label->setAlignment(align);
    return label;
}

QPushButton* Button(QWidget* parent, const char* name, int x, int y, int w = 75, int h = 25) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setGeometry(x, y, w, h);
    return button;
}

QGroupBox* Group(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* group = new QGroupBox(parent);
    group->setObjectName(name);
    group->setGeometry(x, y, w, h);
    return group;
}

// The trace dialogs' frame: fixed client size, caption = the trace's file name without its folder.
void SetUpDialog(QDialog* dialog, const char* name, int w, int h, const TRef* trace) {
    dialog->setObjectName(name);
    dialog->setFixedSize(w, h);
    // Replaces all window flags. Qt hides a visible window when its flags change, so this belongs
    // in the constructor, before the dialog is shown.
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Without a trace the dialog keeps an empty caption; everything else is still built.
    if (trace && trace->FileName.c_str())
        dialog->setWindowTitle(FromLocal8(plat::FileNamePart(trace->FileName.c_str())));
}

void Localize(QObject* control, int32_t id) {
    LocalizeControl(control, &ShellStrings(), id);
}

// Unit captions are shown in the form's own font.
void SetUnit(QLabel* label, const std::string& text) {
    label->setText(FromCp1251(text.c_str()));
}

// Times of markers L1 (marker 1) and L2 (marker 3) from the user offset.
void MarkerTimes(TRefBox* box, const TSorData* trace, double& t1, double& t2) {
    // Marker positions are whole numbers of 1e-5 km: 500000 is 5 km. The conversion uses the index
    // stored in the trace, so the times must be taken before that index is changed.
    t1 = trace->fxdParams->LightKmToTime(box->GetMarker(1)->GetPosition() * 1e-5);
    t2 = trace->fxdParams->LightKmToTime(box->GetMarker(3)->GetPosition() * 1e-5);
}

// Truncates toward zero and saturates at the ends of the range; NaN gives 0. A plain cast of such
// values would be undefined.
int32_t TruncToInt32(double v) {
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

// ---- vertical shift

TfrmRefShift::TfrmRefShift(TTraceDialogOwner& owner) : QDialog(owner.OwnerWindow()), owner_(owner) {
    // The trace serves only for the caption here; the handlers fetch it anew.
    SetUpDialog(this, "frmRefShift", 259, 115, owner.CurrentTrace());
    lblDescription = Label(this, "lblDescription", 8, 4, 243);
    lblUp = Label(this, "lblUp", 8, 33, 156, 16, Qt::AlignRight | Qt::AlignVCenter);
    lblDown = Label(this, "lblDown", 8, 58, 156, 16, Qt::AlignRight | Qt::AlignVCenter);
    UpDownShift = new QWidget(this);
    UpDownShift->setObjectName("UpDownShift");
    UpDownShift->setGeometry(170, 27, 32, 48);
    btnShiftUp = new QToolButton(UpDownShift);
    btnShiftUp->setObjectName("btnShiftUp");
    btnShiftUp->setArrowType(Qt::UpArrow);
    btnShiftUp->setGeometry(0, 0, 32, 24);
    btnShiftDown = new QToolButton(UpDownShift);
    btnShiftDown->setObjectName("btnShiftDown");
    btnShiftDown->setArrowType(Qt::DownArrow);
    btnShiftDown->setGeometry(0, 24, 32, 24);
    // A button held down keeps sending clicked, and each repeat shifts the trace by another step.
    for (QToolButton* b : {btnShiftUp, btnShiftDown})
        b->setAutoRepeat(true);
    btnRestore = Button(this, "btnRestore", 8, 84, 150);
    btnOk = Button(this, "btnOk", 176, 84);
    btnOk->setDefault(true);

    Localize(lblDescription, 21004);
    Localize(lblUp, 21001);
    Localize(lblDown, 21003);
    Localize(btnRestore, 21002);
    Localize(btnOk, 1000);

    // The arrow keys work the up-down control wherever the focus is in the dialog.
    auto* up = new QShortcut(QKeySequence(Qt::Key_Up), this);
    auto* down = new QShortcut(QKeySequence(Qt::Key_Down), this);
    // This context covers the dialog and its children, so the keys also work while a button has
    // the focus.
    up->setContext(Qt::WidgetWithChildrenShortcut);
    down->setContext(Qt::WidgetWithChildrenShortcut);
    connect(up, &QShortcut::activated, this, [this] { UpDownShiftClick(true); });
    connect(down, &QShortcut::activated, this, [this] { UpDownShiftClick(false); });
    connect(btnShiftUp, &QToolButton::clicked, this, [this] { UpDownShiftClick(true); });
    connect(btnShiftDown, &QToolButton::clicked, this, [this] { UpDownShiftClick(false); });
    connect(btnRestore, &QPushButton::clicked, this, [this] { ShiftRestore(); });
    // Ok has nothing left to apply, as each click has already changed the trace.
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
}

// The display units that one pixel of the marker area covers, plus one, truncated: a range of
// 18000 over 300 pixels gives 61. The added one keeps the step from becoming 0 when zoomed in
// closely. It is worked out anew at each click and so follows the current zoom; without a display,
// or with one of no height, it is 1.
int32_t TfrmRefShift::Step() const {
    TRefBox* box = owner_.Display();
    const TMarkersBox* markers = box ? box->MarkersBox() : nullptr;
    if (!markers || markers->height() == 0)
        return 1;
    // One border is widened to double first, so the difference cannot overflow an integer.
    return TruncToInt32((static_cast<double>(markers->YBorderMax) - markers->YBorderMin) / markers->height() + 1);
}

// Moves the trace by one step at once; the buttons and the arrow keys all end here.
void TfrmRefShift::UpDownShiftClick(bool up) {
    TRef* trace = owner_.CurrentTrace();
    if (!trace)
        return;
    // Larger display values lie lower on the screen.
    trace->LevelOffset += up ? -Step() : Step();
    Replace();
}

void TfrmRefShift::ShiftRestore() {
    TRef* trace = owner_.CurrentTrace();
    if (!trace)
        return;
    // Sets the offset that follows from the data's levelMax, in thousandths, and not the one the
    // dialog opened with. Shifts made before opening are undone as well.
    trace->LevelOffset = trace->data->levelMax * 1000;
    Replace();
}

// Brings the display up to date after LevelOffset has changed, so both callers set the offset
// first. Without a display the new offset stays but nothing is redrawn.
void TfrmRefShift::Replace() {
    TRefBox* box = owner_.Display();
    if (!box)
        return;
    // The markers sit on the trace: they follow it to its new height.
    box->MarkersBox()->ShiftMarkers(0);
    // Comes last so that the trace and its moved markers are painted together.
    box->Repaint();
}

// ---- refractive index

TfrmRI::TfrmRI(TTraceDialogOwner& owner) : QDialog(owner.OwnerWindow()), owner_(owner) {
    TRef* trace = owner.CurrentTrace();
    SetUpDialog(this, "frmRI", 320, 130, trace);
    GroupBox1 = Group(this, "GroupBox1", 8, 4, 304, 88);
    lblLeftMarker = Label(GroupBox1, "lblLeftMarker", 8, 18, 160);
    lblRightMarker = Label(GroupBox1, "lblRightMarker", 8, 40, 160);
    lblRI = Label(GroupBox1, "lblRI", 8, 62, 160);
    lblLeftMarkerPos = Label(GroupBox1, "lblLeftMarkerPos", 172, 18, 84, 16, Qt::AlignRight | Qt::AlignVCenter);
    lblRightMarkerPos = Label(GroupBox1, "lblRightMarkerPos", 172, 40, 84, 16, Qt::AlignRight | Qt::AlignVCenter);
    lblLeftUnit = Label(GroupBox1, "lblLeftUnit", 262, 18, 36);
    lblRightUnit = Label(GroupBox1, "lblRightUnit", 262, 40, 36);
    // Five decimals match the stored index, a whole number of 1e-5: GI 146800 is shown as 1.46800.
    RI = MakeSpin(GroupBox1, "RI", 1.0, 2.0, 0.00001, 5);
    RI->setGeometry(172, 59, 84, 22);
    lblRI->setBuddy(RI); // its '&' marks the edit's access key
    btnOk = Button(this, "btnOk", 156, 99);
    btnCancel = Button(this, "btnCancel", 237, 99);
    btnOk->setDefault(true);

    Localize(GroupBox1, 24001);
    Localize(lblLeftMarker, 24002);
    Localize(lblRightMarker, 24003);
    Localize(lblRI, 24004);
    Localize(btnOk, 1000);
    Localize(btnCancel, 1001);
    const std::string unit = owner.LengthUnit().GetUnitName();
    SetUnit(lblLeftUnit, unit);
    SetUnit(lblRightUnit, unit);

    // Without a positive index no marker times can be derived, so both the edit and the times are
    // left as they are.
    if (trace && owner.Display() && trace->data->fxdParams->GI > 0) {
        RI->setValue(trace->data->fxdParams->GI * 1e-5);
        // The times stay fixed while the dialog is open. A marker marks the same moment of the
        // trace at any index; only its distance changes.
        MarkerTimes(owner.Display(), trace->data, t1_, t2_);
    }
    // The edit's signal is not connected yet, so the first read-out needs a direct call.
    RIChange();
    connect(RI, &QDoubleSpinBox::valueChanged, this, [this] { RIChange(); });
    connect(btnOk, &QPushButton::clicked, this, &TfrmRI::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Shows where the markers would stand at the index in the edit, without touching the trace.
// Distance is inversely proportional to the index: 5 km at 1.46800 becomes 4.89333 km at 1.50000.
void TfrmRI::RIChange() {
    TLenUnit& unit = owner_.LengthUnit();
    const double k = TSorBlockFixedParameters::LightKmPerTimeAt(RI->value());
    // One buffer serves both calls, as each text is converted into its label before the next
    // overwrites it.
    char text[64];
    lblLeftMarkerPos->setText(FromCp1251(unit.FormatCurrent(text, k * t1_, false)));
    lblRightMarkerPos->setText(FromCp1251(unit.FormatCurrent(text, k * t2_, false)));
}

// Writes the index if it has changed, then closes. With GI 146800, an edit at 1.46800 rounds back
// to 146800, and the trace, its markers and its modified state stay untouched.
void TfrmRI::accept() {
    TRef* trace = owner_.CurrentTrace();
    TRefBox* box = owner_.Display();
    const double n = RI->value();
    // The edit holds five decimals: the index counts as unchanged when it is the stored one at that
    // precision, whatever the last bit of the double says.
    if (trace && box && std::lround(n * 100000) != trace->data->fxdParams->GI) {
        SetRefractiveIndex(trace->data, n);
        // Ranges and events are recomputed for the new index first, with the view kept; only then
        // are the markers placed on the new length scale.
        owner_.RefreshTraces(false);
        // The factor 100000 turns km into marker units, the reverse of the 1e-5 in MarkerTimes.
        // The times kept since opening bring each marker back to the same point of the trace.
        const double k = TSorBlockFixedParameters::LightKmPerTimeAt(n) * 100000;
        box->GetMarker(1)->SetPosition(TruncToInt32(k * t1_));
        box->GetMarker(3)->SetPosition(TruncToInt32(k * t2_));
        // Follows the marker moves, so the window's marker read-outs show the new positions.
        owner_.Reactivate();
        owner_.SetTraceModified();
    }
    QDialog::accept();
}

// ---- backscatter coefficient

TfrmBC::TfrmBC(TTraceDialogOwner& owner) : QDialog(owner.OwnerWindow()), owner_(owner) {
    TRef* trace = owner.CurrentTrace();
    SetUpDialog(this, "frmBC", 320, 108, trace);
    GroupBox1 = Group(this, "GroupBox1", 8, 4, 304, 66);
    lblRC = Label(GroupBox1, "lblRC", 8, 18, 160);
    lblBC = Label(GroupBox1, "lblBC", 8, 41, 160);
    lblRCvalue = Label(GroupBox1, "lblRCvalue", 172, 18, 84, 16, Qt::AlignRight | Qt::AlignVCenter);
    lblRCUnit = Label(GroupBox1, "lblRCUnit", 262, 18, 36);
    lblBCUnit = Label(GroupBox1, "lblBCUnit", 262, 41, 36);
    // One decimal matches the stored value, which is in tenths of a dB with the sign dropped: 817
    // stands for -81.7.
    BC = MakeSpin(GroupBox1, "BC", -90.0, -40.0, 0.1, 1);
    BC->setGeometry(172, 38, 84, 22);
    lblBC->setBuddy(BC); // the captions' '&' mark access keys
    lblRC->setBuddy(BC);
    btnOk = Button(this, "btnOk", 156, 77);
    btnCancel = Button(this, "btnCancel", 237, 77);
    btnOk->setDefault(true);

    Localize(GroupBox1, 24501);
    Localize(lblRC, 24503);
    Localize(lblBC, 24502);
    Localize(btnOk, 1000);
    Localize(btnCancel, 1001);
    const std::string db = owner.LengthUnit().GetLevelUnitName();
    SetUnit(lblRCUnit, db);
    SetUnit(lblBCUnit, db);

    TRefBox* box = owner.Display();
    if (trace && box) {
        TSorData* data = trace->data;
        // This is the coefficient in use, which exists even when the file stores 0, so the edit
        // opens with a meaningful value.
        BC->setValue(GetBackscatterCoefficient(*data));
        if (data->fxdParams->GI > 0) {
            MarkerTimes(box, data, t1_, t2_);
            // MarkerTimes counts from the user offset, but ReflectanceBetween is given times of
            // the trace itself; both ends are converted once and kept.
            t1_ = data->EventTimeToTraceTime(t1_);
            t2_ = data->EventTimeToTraceTime(t2_);
            // A difference of nothing comes back as the floor value 0.001: no reflectance to show.
            hasReflectance_ =
                box->Regime() == rgReflection && ReflectanceBetween(data, t1_, t2_) != 0.001;
        }
    }
    // Called directly because the signal is connected only afterwards; it also clears the read-out
    // when there is no reflectance.
    BCChange();
    connect(BC, &QDoubleSpinBox::valueChanged, this, [this] { BCChange(); });
    connect(btnOk, &QPushButton::clicked, this, &TfrmBC::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Previews the reflectance for the coefficient in the edit while the trace still holds the old
// one.
void TfrmBC::BCChange() {
    TRef* trace = owner_.CurrentTrace();
    // hasReflectance_ is settled when the dialog opens; if it is false, typing never brings up a
    // value.
    if (!hasReflectance_ || !trace) {
        lblRCvalue->clear();
        return;
    }
    // Takes out the coefficient in use, which the computed reflectance contains, and puts in the
    // edit's. Going from -81.7 to -70.0 raises the reading by 11.7 dB.
    const double r = ReflectanceBetween(trace->data, t1_, t2_) - GetBackscatterCoefficient(*trace->data) + BC->value();
    char text[64];
    lblRCvalue->setText(FromCp1251(owner_.LengthUnit().FormatLevel(text, r, false)));
}

// Both coefficients are compared as whole tenths, so -81.7 in the edit and in use both give 817
// and nothing is written. This also holds when -81.7 is merely the typical value for a trace that
// stores 0.
void TfrmBC::accept() {
    TRef* trace = owner_.CurrentTrace();
    // One decimal in the edit: unchanged when it gives the coefficient in use back (a file that stores
    // none keeps storing none).
    if (trace && std::lround(BC->value() * -10) != std::lround(GetBackscatterCoefficient(*trace->data) * -10)) {
        SetBackscatterCoefficient(trace->data, BC->value());
        // Times and lengths do not depend on this coefficient, so the markers stay put and the
        // window only refreshes its read-outs.
        owner_.Reactivate();
        owner_.SetTraceModified();
    }
    QDialog::accept();
}

// ---- analysis thresholds of the trace

TfrmTH::TfrmTH(TTraceDialogOwner& owner) : QDialog(owner.OwnerWindow()), owner_(owner) {
    TRef* trace = owner.CurrentTrace();
    SetUpDialog(this, "frmTH", 320, 151, trace);
    GroupBox1 = Group(this, "GroupBox1", 8, 4, 304, 110);
    // The arrays hold the addresses of the members, so one loop can build the four rows. Their
    // order LT, RT, ET, CT also indexes ranges, shown_ and the checks in accept, and must be the
    // same in all of them.
    QLabel** labels[] = {&lblLT, &lblRT, &lblET, &lblCT};
    QLabel** units[] = {&lblLTUnit, &lblRTUnit, &lblETUnit, &lblCTUnit};
    QDoubleSpinBox** edits[] = {&EditLT, &EditRT, &EditET, &EditCT};
    const char* labelNames[] = {"lblLT", "lblRT", "lblET", "lblCT"};
    const char* unitNames[] = {"lblLTUnit", "lblRTUnit", "lblETUnit", "lblCTUnit"};
    const char* editNames[] = {"EditLT", "EditRT", "EditET", "EditCT"};
    // The SOR keeps thousandths: three decimals show a stored value unchanged.
    struct Range {
        double min, max, step;
    };
    // The reflectance threshold is the only negative one. Its limits of -65 to 0 keep a positive
    // entry out, since its sign is dropped when it is stored.
    const Range ranges[] = {{0, 65, 0.01}, {-65, 0, 0.1}, {0, 65, 0.01}, {0, 65, 0.01}};
    for (int i = 0; i < 4; ++i) {
        const int y = 18 + 22 * i;
        *labels[i] = Label(GroupBox1, labelNames[i], 8, y, 160);
        *edits[i] = MakeSpin(GroupBox1, editNames[i], ranges[i].min, ranges[i].max, ranges[i].step, 3);
        (*edits[i])->setGeometry(172, y - 2, 84, 21);
        *units[i] = Label(GroupBox1, unitNames[i], 262, y, 40);
    }
    btnOk = Button(this, "btnOk", 156, 120);
    btnCancel = Button(this, "btnCancel", 237, 120);
    btnOk->setDefault(true);

    Localize(GroupBox1, 29001);
    Localize(lblLT, 29002);
    Localize(lblRT, 29003);
    Localize(lblET, 29004);
    Localize(lblCT, 29005);
    Localize(btnOk, 1000);
    Localize(btnCancel, 1001);
    TLenUnit& unit = owner.LengthUnit();
    const std::string db = unit.GetLevelUnitName();
    SetUnit(lblLTUnit, db);
    SetUnit(lblRTUnit, db);
    SetUnit(lblETUnit, db);
    // The fourth threshold is always per km, whatever length unit the window uses.
    SetUnit(lblCTUnit, db + "/" + unit.GetUnitNameAt(TLenUnit::kKm));

    if (trace) {
        const TSorData* data = trace->data;
        EditLT->setValue(data->fxdParams->LT * 0.001);
        // Stored without its sign: RT 40000 opens as -40.000.
        EditRT->setValue(-(data->fxdParams->RT * 0.001));
        EditET->setValue(data->fxdParams->ET * 0.001);
        EditCT->setValue(data->ozmParams->CT * 0.001);
    }
    // Read back from the edits, not from the trace, so that these are the values after clamping:
    // RT 65535 would be -65.535 but is shown, and remembered, as -65.
    for (int i = 0; i < 4; ++i)
        shown_[i] = (*edits[i])->value();
    connect(btnOk, &QPushButton::clicked, this, &TfrmTH::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Stores only the thresholds whose edits differ from what they showed at opening. An exact
// comparison of doubles is enough, because both values come from the same edit.
void TfrmTH::accept() {
    if (TRef* trace = owner_.CurrentTrace()) {
        TSorData* data = trace->data;
        // An edit left as it opened keeps the stored value: one beyond the edit's range (RT 65535, "none")
        // would otherwise come back clamped.
        auto changed = [this](int i, QDoubleSpinBox* edit) { return edit->value() != shown_[i]; };
        // Adding 0.5 before truncating rounds to the nearest thousandth, as the limits allow no
        // negative product. A product that falls just short of 250 is thus still stored as 250.
        if (changed(0, EditLT))
            data->fxdParams->LT = static_cast<decltype(data->fxdParams->LT)>(std::trunc(EditLT->value() * 1000 + 0.5));
        // The factor -1000 drops the sign again: -14.5 gives 14500.5, stored as 14500.
        if (changed(1, EditRT))
            data->fxdParams->RT = static_cast<decltype(data->fxdParams->RT)>(std::trunc(EditRT->value() * -1000 + 0.5));
        if (changed(2, EditET))
            data->fxdParams->ET = static_cast<decltype(data->fxdParams->ET)>(std::trunc(EditET->value() * 1000 + 0.5));
        if (changed(3, EditCT))
            data->ozmParams->CT = static_cast<decltype(data->ozmParams->CT)>(std::trunc(EditCT->value() * 1000 + 0.5));
    }
    QDialog::accept();
}

// ---- monitoring base values

TfrmBase::TfrmBase(TTraceDialogOwner& owner) : QDialog(owner.OwnerWindow()) {
    // The caption comes from the window's first trace, not from the current one as in the other
    // dialogs.
    SetUpDialog(this, "frmBase", 526, 438, owner.FirstTrace());
    cbxLevel = new QComboBox(this);
    cbxLevel->setObjectName("cbxLevel");
    cbxLevel->setGeometry(16, 16, 200, 22);
    cbxLevel->clear();
    edtNewLevelName = new QLineEdit(this);
    edtNewLevelName->setObjectName("edtNewLevelName");
    edtNewLevelName->setGeometry(360, 16, 150, 22);
    btnAddLevel = Button(this, "btnAddLevel", 228, 15, 120);
    btnAddLevel->setText("<< Add Level <<");

    // As in TfrmTH, arrays of member addresses let one loop build the rows; the row names must
    // keep the same order.
    QDoubleSpinBox** absolute[] = {&spnAbsLT, &spnAbsRT, &spnAbsCT};
    QDoubleSpinBox** relative[] = {&spnRelLT, &spnRelRT, &spnRelCT};
    const char* absNames[] = {"spnAbsLT", "spnAbsRT", "spnAbsCT"};
    const char* relNames[] = {"spnRelLT", "spnRelRT", "spnRelCT"};
    const char* rows[] = {"Loss, dB", "Reflectance, dB", "dB/km"};
    auto* values = Group(this, "gbxValues", 16, 56, 494, 150);
    Label(values, "lblAbsolute", 160, 18, 150)->setText("Absolute");
    Label(values, "lblRelative", 330, 18, 150)->setText("Relative");
    // Each row gets a radio button and an edit for the absolute and for the relative value. The
    // Tag property numbers the edits, 1 to 3 for the absolute ones and 4 to 6 for the relative
    // ones, from the top down.
    for (int i = 0; i < 3; ++i) {
        const int y = 44 + 32 * i;
        Label(values, "lblRow", 12, y, 140)->setText(rows[i]);
        rbAbs[i] = new QRadioButton(values);
        rbRel[i] = new QRadioButton(values);
        rbAbs[i]->setGeometry(160, y, 20, 20);
        rbRel[i]->setGeometry(330, y, 20, 20);
        rbAbs[i]->setChecked(true);
        // Each row's pair is a choice of its own.
        auto* rowGroup = new QButtonGroup(this);
        // Radio buttons with the same parent exclude one another by default, so without the group
        // the whole box would allow a single choice.
        rowGroup->addButton(rbAbs[i]);
        rowGroup->addButton(rbRel[i]);
        *absolute[i] = MakeSpin(values, absNames[i], -100, 100, 0.01, 3);
        *relative[i] = MakeSpin(values, relNames[i], -100, 100, 0.01, 3);
        (*absolute[i])->setGeometry(184, y - 1, 100, 22);
        (*relative[i])->setGeometry(354, y - 1, 100, 22);
        (*absolute[i])->setProperty("Tag", i + 1);
        (*relative[i])->setProperty("Tag", i + 4);
    }
    chkEnableLevel = new QCheckBox(this);
    chkEnableLevel->setObjectName("chkEnableLevel");
    chkEnableLevel->setGeometry(16, 220, 200, 20);
    chkEnableLevel->setText("Enable Level");
    btnClose = Button(this, "btnClose", 435, 400);
    Localize(btnClose, 1001);
    // Close ends the dialog as rejected, so a caller sees no Accepted result from this button.
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}
