/*
 * Lets the user choose measurement parameters in two dialogs built on one shared panel: one lists
 * the lasers in a box, the other gives each wavelength its own tab and parameter set. Controls
 * hold no state of their own: handlers write into the set returned by Shown(), and the Show
 * methods refill the lists from it, correcting indices that no longer fit. The order matters,
 * because a range limits the section and the pulses, and the pulse decides the resolutions and the
 * averaging time. Ok writes the laser file, the measurement file and the thresholds; either
 * dialog's edits reach those files only there, apart from the thresholds' working sections.
 */
#include "desktop/instrument/meas_setup.h"

#include "analysis/thresholds/thresholds.h"
#include "common/instrument/array_params.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "common/sor/sorfxdparams.h"
#include "common/units/lenunit.h"
#include "desktop/instrument/instrument_host.h"
#include "desktop/instrument/otdr.h"
#include "desktop/shell/builtin_strings.h"
#include "platform/core/paths.h"
#include "platform/ui/services.h"
#include "desktop/shell/tstring_text.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_types.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

QString Text(int32_t id) {
    return FromCp1251(ShellString(id));
}

// Serial and X of 0 count as 1, as the parameter tables compute.
double Divisor(int16_t d) {
    return d == 0 ? 1.0 : d;
}

// Names the working section that holds one laser's thresholds while the per-wavelength dialog is
// open: a laser called 1310 gives 1310temp. Ok copies it to the laser's real section, Cancel
// overwrites it from there.
TString TempSection(const TString& laser) {
    return TString((std::string(laser.text) + "temp").c_str());
}

// NoInsert keeps a typed value from becoming a list item; the section lists are filled from the
// range's grid alone.
QComboBox* List(QWidget* parent, const char* name, bool editable = false) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->setEditable(editable);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setMinimumWidth(110);
    return c;
}

QDoubleSpinBox* Spin(QWidget* parent, const char* name, double lo, double hi, int decimals, double step) {
    auto* s = new QDoubleSpinBox(parent);
    s->setObjectName(name);
    s->setRange(lo, hi);
    s->setDecimals(decimals);
    s->setSingleStep(step);
    return s;
}

// Writes without the dialog's own change handlers running.
void SetItems(QComboBox* c, const QStringList& items, int selected) {
    // The index is clamped into the list: with 3 items a wanted 7 selects row 2, and an empty list
    // selects -1. Only the control is corrected, so callers that need a valid stored index fix it
    // themselves.
    const QSignalBlocker block(c);
    c->clear();
    c->addItems(items);
    c->setCurrentIndex(items.isEmpty() ? -1 : std::clamp(selected, 0, static_cast<int>(items.size()) - 1));
}

} // namespace

// ---- the shared parameter panel ----

TMeasSetupBase::TMeasSetupBase(QWidget* owner, TInstrumentHost* host) : QDialog(owner) {
    setWindowTitle(Text(26001));
    setProperty("HelpContext", kHelpContext);
    // Without a host the model, thresholds and distance unit stay null. Later code tests for that
    // and falls back to an empty path, to kilometres, or to skipping the thresholds.
    Model = host ? host->Instrument() : nullptr;
    Thresholds = host ? host->AnalysisThresholds() : nullptr;
    lenUnit_ = host ? host->DistanceUnit() : nullptr;
    if (Model)
        LaserFile = Model->laserFilePath;
}

TMeasSetupBase::~TMeasSetupBase() = default;

// Creates and wires the controls but fills none of them. The derived constructors call it first,
// then load their parameter sets, and only then call the Show methods, which need Shown() to
// return a real set.
void TMeasSetupBase::BuildPanel(QWidget* parent) {
    panParams = new QWidget(parent);
    panParams->setObjectName("panParams");
    auto* grid = new QGridLayout(panParams);
    const QString unitName = lenUnit_ ? FromCp1251(lenUnit_->GetUnitName()) : QString("km");
    int row = 0;
    // Adds one captioned row and moves `row` on, so the order of the calls is the order on screen.
    // The unit column stays empty when no unit is given.
    auto add = [&](int caption, QWidget* field, const QString& unit = QString()) {
        auto* label = new QLabel(Text(caption), panParams);
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
        if (!unit.isEmpty())
            grid->addWidget(new QLabel(unit, panParams), row, 2);
        ++row;
    };
    edtGI = Spin(panParams, "edtGI", 1.0, 2.0, 5, 0.00001);
    edtBC = Spin(panParams, "edtBC", -90.0, -40.0, 1, 0.1);
    cbxRange = List(panParams, "cbxRange");
    cbxLbeg = List(panParams, "cbxLbeg", true);
    cbxLend = List(panParams, "cbxLend", true);
    cbxLres = List(panParams, "cbxLres");
    cbxPulse = List(panParams, "cbxPulse");
    add(26003, edtGI);
    add(26009, edtBC, "dB");
    add(26004, cbxRange, unitName);
    add(26005, cbxLbeg, unitName);
    add(26006, cbxLend, unitName);
    add(26007, cbxLres, lenUnit_ ? FromCp1251(lenUnit_->GetFineUnitName()) : QString("m"));
    add(26008, cbxPulse, "ns");

    chkUseTime = new QCheckBox(Text(26204), panParams);
    chkUseTime->setObjectName("chkUseTime");
    grid->addWidget(chkUseTime, row++, 0, 1, 3);
    cbxAver = List(panParams, "cbxAver");
    cbxTime = List(panParams, "cbxTime");
    add(26101, cbxAver);
    add(26102, cbxTime);

    grpRefresh = new QWidget(panParams);
    grpRefresh->setObjectName("grpRefresh");
    auto* refresh = new QHBoxLayout(grpRefresh);
    refresh->setContentsMargins(0, 0, 0, 0);
    cbxRefresh = List(grpRefresh, "cbxRefresh");
    refresh->addWidget(new QLabel(Text(26111), grpRefresh));
    refresh->addWidget(cbxRefresh);
    refresh->addWidget(new QLabel(Text(2011), grpRefresh));
    grid->addWidget(grpRefresh, row++, 0, 1, 3);

    auto* thGroup = new QGroupBox(Text(29001), panParams);
    auto* thGrid = new QGridLayout(thGroup);
    const struct {
        int caption;
        const char* name;
        double lo, hi;
        const char* unit;
        const char* unitLabel;
    } th[] = {{29002, "edtTHLoss", 0, 65, "dB", "lblLTUnit"},
              {29003, "edtTHRef", -65, 0, "dB", "lblRTUnit"},
              {29004, "edtTHEnd", 0, 65, "dB", "lblETUnit"},
              {29005, "edtdBkm", 0, 65, nullptr, "lblCTUnit"}};
    // The attenuation threshold is held and edited per kilometre whatever the distance unit.
    const QString kmName = lenUnit_ ? FromCp1251(lenUnit_->GetUnitNameAt(TLenUnit::kKm)) : QString("km");
    // The table's order is a contract: row i is tag i + 1 in THValueChange and element i in
    // ShowThresholds, that is loss, reflection, end, then attenuation.
    for (int i = 0; i < 4; ++i) {
        edtTH[static_cast<size_t>(i)] = Spin(thGroup, th[i].name, th[i].lo, th[i].hi, 3, 0.01);
        thGrid->addWidget(new QLabel(Text(th[i].caption), thGroup), i, 0);
        thGrid->addWidget(edtTH[static_cast<size_t>(i)], i, 1);
        auto* unit = new QLabel(th[i].unit ? QString(th[i].unit) : "dB/" + kmName, thGroup);
        unit->setObjectName(th[i].unitLabel);
        thGrid->addWidget(unit, i, 2);
    }
    grid->addWidget(thGroup, row++, 0, 1, 3);

    auto* modes = new QGroupBox(Text(26200), panParams);
    auto* modeRow = new QHBoxLayout(modes);
    chkHiRes = new QCheckBox(Text(26201), modes);
    chkHiRes->setObjectName("chkHiRes");
    chkLowPower = new QCheckBox(Text(26202), modes);
    chkLowPower->setObjectName("chkLowPower");
    modeRow->addWidget(chkHiRes);
    modeRow->addWidget(chkLowPower);
    grid->addWidget(modes, row++, 0, 1, 3);

    connect(edtGI, &QDoubleSpinBox::valueChanged, this, [this] { GIChange(); });
    connect(edtBC, &QDoubleSpinBox::valueChanged, this, [this] { BCChange(); });
    // `activated` comes from the user's choice only, so refilling a list from code does not run
    // these handlers.
    connect(cbxRange, &QComboBox::activated, this, [this] { LenChange(0); });
    connect(cbxLbeg, &QComboBox::activated, this, [this] { LenChange(1); });
    connect(cbxLend, &QComboBox::activated, this, [this] { LenChange(2); });
    // editingFinished also comes when the field merely loses focus. The modified flag tells a
    // typed value from an untouched one, and ShowSections clears it after taking the value in.
    connect(cbxLbeg->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (cbxLbeg->lineEdit()->isModified())
            LenChange(1);
    });
    connect(cbxLend->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (cbxLend->lineEdit()->isModified())
            LenChange(2);
    });
    connect(cbxLres, &QComboBox::activated, this, [this] { cbxLresChange(); });
    connect(cbxPulse, &QComboBox::activated, this, [this] { cbxPulseChange(); });
    connect(cbxRefresh, &QComboBox::activated, this, [this] { RefreshTimeChange(); });
    for (int i = 0; i < 4; ++i)
        connect(edtTH[static_cast<size_t>(i)], &QDoubleSpinBox::valueChanged, this,
                [this, i] { THValueChange(i + 1); });

    btnOk = new QPushButton(Text(1000), this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton(Text(1001), this);
    btnCancel->setObjectName("btnCancel");
}

// Prints a distance in the chosen unit without trailing zeros: 12.5 becomes 12.5000 and then 12.5,
// while 10 becomes 10.0000, then "10." and finally 10. The zeros of a whole number survive because
// the loop stops at the decimal point.
TString TMeasSetupBase::KmText(double km) const {
    const double x = lenUnit_ ? lenUnit_->FromKmCurrent(km) : km;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", x);
    std::string s = buffer;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return TString(s.c_str());
}

// Reads the leading number in the current distance unit and returns kilometres. Text with no
// finite number clears `ok`, and the return value must then not be used.
double TMeasSetupBase::TextToKm(const QString& text, bool* ok) const {
    double x = 0;
    const std::string s = text.trimmed().toStdString();
    *ok = std::sscanf(s.c_str(), "%lf", &x) == 1 && std::isfinite(x);
    return lenUnit_ ? lenUnit_->ToKmCurrent(x) : x;
}

TString TMeasSetupBase::ResolutionText(int cycle) const {
    const TArrayParameters& p = const_cast<TMeasSetupBase*>(this)->Shown();
    // Index is stored as an integer in steps of 0.00001, so 146820 means 1.4682. A zero or
    // negative index gives a resolution of 0 instead of a division by zero.
    const double index = p.Index * 0.00001;
    // The raster the trace will have: a short pulse is sampled with more phases than the cycle's own.
    const double km = index > 0 ? MeasuredSamplingNs(p, cycle) * 1e-9 * kLightKmPerSecond * 0.5 / index : 0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", lenUnit_ ? lenUnit_->KmToFineUnit(km) : km * 1000);
    return TString(buffer);
}

// Drops fractions of a second: 125.7 gives 02:05. Minutes are not folded into hours, so 3600 gives
// 60:00.
TString TMeasSetupBase::MinutesSeconds(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld", static_cast<long>(seconds / 60),
                  static_cast<long>(seconds) % 60);
    return TString(buffer);
}

// Asks the instrument model how long the shown parameters take to measure. The record is built
// afresh from Shown(), so changes must be stored there before the call. Returns -1 without a model
// or when the call fails, and each Averaging has its own fallback for that.
int32_t TMeasSetupBase::EstimateMs() {
    TParametersMF record;
    record.SetFrom(Shown(), ShownUnit());
    int32_t ms = 0;
    if (!Model || !Model->ServiceFunction(8, &ms, &record))
        return -1;
    return ms;
}

void TMeasSetupBase::ShowGIBC() {
    // Filling the boxes must not run GIChange and BCChange: they would store the rounded display
    // values again, and GIChange would rebuild the resolution list in the middle of loading.
    const QSignalBlocker a(edtGI), b(edtBC);
    edtGI->setValue(Shown().Index * 0.00001);
    edtBC->setValue(Shown().BC * -0.001);
}

// Gives the last row of the range table to offer; an empty table gives -1. The per-wavelength
// dialog overrides it to stop near the laser's reach.
int TMeasSetupBase::LastListedRange() const {
    return static_cast<int>(const_cast<TMeasSetupBase*>(this)->Shown().ranges.size()) - 1;
}

void TMeasSetupBase::ShowRanges() {
    TArrayParameters& p = Shown();
    const int last = LastListedRange();
    QStringList items;
    for (int i = 0; i <= last && i < static_cast<int>(p.ranges.size()); ++i)
        items << FromCp1251(KmText(p.ranges[static_cast<size_t>(i)].Label));
    // A stored range beyond the offered ones moves to the last offered, or to 0 when there is
    // none. This happens in the parameter set itself, so the section, pulses and resolutions shown
    // next use the corrected range.
    if (p.iRange > last)
        p.iRange = static_cast<int16_t>(std::max(last, 0));
    SetItems(cbxRange, items, p.iRange);
}

// `edited` is 0 for a new range or a reload, 1 when the start was entered and 2 when the end was.
// The list being edited keeps its items while the other is rebuilt to offer only points on its own
// side. Both limits are first held within the range.
void TMeasSetupBase::ShowSections(int edited) {
    TArrayParameters& p = Shown();
    const TRangeEntry* range = p.CurrentRange();
    if (!range)
        return;
    if (p.Lbeg < 0)
        p.Lbeg = 0;
    if (p.Lend > range->Label)
        p.Lend = range->Label;
    const QSignalBlocker a(cbxLbeg), b(cbxLend);
    // If the ends have crossed, the end goes back to the range's full length. With a range of 20,
    // a start of 5 and an entered end of 3, the end becomes 20.
    if (edited != 1) {
        if (p.Lbeg >= p.Lend)
            p.Lend = range->Label;
        cbxLend->setEditText(FromCp1251(KmText(p.Lend)));
        cbxLbeg->clear();
        cbxLbeg->setEditText(FromCp1251(KmText(p.Lbeg)));
    }
    // For an entered start the start itself gives way: with an end of 10, an entered 15 becomes 0.
    // On a reload this runs after the end was reset, so it acts only when the start lies beyond
    // the whole range.
    if (edited != 2) {
        if (p.Lbeg >= p.Lend)
            p.Lbeg = 0;
        cbxLbeg->setEditText(FromCp1251(KmText(p.Lbeg)));
        cbxLend->clear();
        cbxLend->setEditText(FromCp1251(KmText(p.Lend)));
    }
    // The grid has Diskret + 1 points, counting both 0 and the last one. The strict comparisons
    // keep a start from being offered at or beyond the end, and an end at or before the start.
    for (int i = 0; i <= range->Diskret; ++i) {
        const double x = p.GridDistance(i, p.iRange);
        if (edited != 1 && x < p.Lend)
            cbxLbeg->addItem(FromCp1251(KmText(x)));
        if (edited != 2 && x > p.Lbeg)
            cbxLend->addItem(FromCp1251(KmText(x)));
    }
    // Adding items does not change the shown text of an editable list; keep the values in view.
    cbxLbeg->setEditText(FromCp1251(KmText(p.Lbeg)));
    cbxLend->setEditText(FromCp1251(KmText(p.Lend)));
    // The texts now equal the stored values, so a later loss of focus or Ok does not take them for
    // new input.
    cbxLbeg->lineEdit()->setModified(false);
    cbxLend->lineEdit()->setModified(false);
}

// Lists the sampling cycles that suit the range and section, and keeps CycleOfItem parallel to the
// rows, since skipped cycles make row and cycle numbers differ. `firstItem` selects the first row;
// otherwise the stored cycle stays if it is still listed, with row 0 as the fallback. The choice
// is written back to `iCikl`.
void TMeasSetupBase::ShowResolutions(bool firstItem) {
    TArrayParameters& p = Shown();
    CycleOfItem.clear();
    QStringList items;
    const TRangeEntry* range = p.CurrentRange();
    const double v = range ? range->Value : 0;
    const bool withOffset = ResolutionMargin() < 0.06; // the single-laser rule adds the start offset
    for (size_t j = 0; j < p.cikls.size() && CycleOfItem.size() < kMaxListedCycles; ++j) {
        const TCiklEntry& c = p.cikls[j];
        if (v < c.Lmin)
            continue;
        // The part cut off at either end of the range may stretch a cycle's limit, but by no more
        // than the cycle's own allowance for that end.
        const double ob = std::min(p.GetSectionValue(0), c.OffsBeg);
        const double oe = std::min(v - p.GetSectionValue(1), c.OffsEnd);
        // Either limit is enough. With the offset rule, Lmax 100 and a usable start offset of 3, a
        // range value of 102 passes since it is within 103; without the offset the first test
        // would refuse it.
        if (v <= c.Lmax + (withOffset ? ob : 0) || v <= (c.Lmax - ResolutionMargin() * v) + ob + oe) {
            // Cycles the pulse samples alike give one resolution: it is listed once, for the cycle chosen
            // when that is one of them, else for the first.
            const QString text = FromCp1251(ResolutionText(static_cast<int>(j)));
            if (const qsizetype same = items.indexOf(text); same >= 0) {
                if (static_cast<int16_t>(j) == p.iCikl)
                    CycleOfItem[static_cast<size_t>(same)] = static_cast<int16_t>(j);
                continue;
            }
            CycleOfItem.push_back(static_cast<int16_t>(j));
            items << text;
        }
    }
    int selected = 0;
    if (!firstItem) {
        const auto it = std::find(CycleOfItem.begin(), CycleOfItem.end(), p.iCikl);
        selected = it == CycleOfItem.end() ? 0 : static_cast<int>(it - CycleOfItem.begin());
    }
    // With no suitable cycle the stored one is left as it was, since there is nothing to replace
    // it with.
    if (!CycleOfItem.empty())
        p.iCikl = CycleOfItem[static_cast<size_t>(selected)];
    SetItems(cbxLres, items, selected);
}

// Returns the table index of the first pulse whose word at the board's clock is at least 1. It
// scans from the start and stops at the first fit, so it relies on the pulses being stored in
// ascending order. If none fits, the result is the table's size.
int TMeasSetupBase::FirstListedPulse() const {
    const TArrayParameters& p = const_cast<TMeasSetupBase*>(this)->Shown();
    // The board's clock, as the measurement module reads it to refuse a pulse; unknown (0) before the
    // instrument has told it, and then every pulse is listed.
    const double clock = Model && Model->devInfo ? Model->devInfo->clock : 0.0;
    if (!(clock > 0))
        return 0;
    int first = 0;
    while (static_cast<size_t>(first) < p.pulses.size() && PulseWord(p.pulses[static_cast<size_t>(first)].Value, clock) < 1)
        ++first;
    return first;
}

// Rows are table indices shifted by `first`. With first 2 and n 6 the list holds entries 2 to 5,
// so a stored index 4 is row 2. cbxPulseChange adds the same shift back; the two must change
// together.
void TMeasSetupBase::ShowPulses() {
    TArrayParameters& p = Shown();
    const TLaserOTDR* laser = ShownUnit().CurrentLaser();
    const int first = FirstListedPulse();
    // Pulses shorter than the board's shortest are not offered; the shortest it fires stays on offer
    // even where the range would take only shorter ones.
    const int n = std::max(laser ? p.PulseCount(laser->Tmax, laser->Qmin, false) : static_cast<int>(p.pulses.size()),
                           std::min(first + 1, static_cast<int>(p.pulses.size())));
    QStringList items;
    for (int i = first; i < n; ++i) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", p.pulses[static_cast<size_t>(i)].Label);
        items << buffer;
    }
    // The upper limit is applied before the lower one, so an index is first brought below n and
    // then raised to the first usable pulse.
    if (p.iPulse > n - 1)
        p.iPulse = static_cast<int16_t>(std::max(n - 1, 0));
    // A stored pulse the board cannot fire (an older file's) moves up to the shortest it fires.
    if (p.iPulse >= 0 && p.iPulse < first && n > first)
        p.iPulse = static_cast<int16_t>(first);
    // A negative stored index shows the last row without being changed itself.
    SetItems(cbxPulse, items, p.iPulse < 0 ? n - 1 - first : p.iPulse - first);
}

void TMeasSetupBase::ShowRefresh() {
    TArrayParameters& p = Shown();
    QStringList items;
    for (uint16_t ms : p.fasts) {
        char buffer[32];
        // The table holds milliseconds and the list shows seconds, so 500 is listed as 0.5.
        std::snprintf(buffer, sizeof buffer, "%3.1lf", ms * 0.001);
        items << buffer;
    }
    if (!items.isEmpty() && p.iFast > items.size() - 1)
        p.iFast = static_cast<int16_t>(items.size() - 1);
    SetItems(cbxRefresh, items, p.iFast);
}

void TMeasSetupBase::ShowThresholds() {
    if (!Thresholds)
        return;
    const double values[4] = {Thresholds->THLoss, Thresholds->THRef, Thresholds->THEnd, Thresholds->dBkm};
    for (size_t i = 0; i < 4; ++i) {
        // Without the block setValue would run THValueChange and store the value as rounded to the
        // box's three decimals.
        const QSignalBlocker block(edtTH[i]);
        edtTH[i]->setValue(values[i]);
    }
}

void TMeasSetupBase::GIChange() {
    // The small addition keeps the cast from losing a unit when the division lands just under a
    // whole number: 1.4682 must give 146820, not 146819. The resolutions are relisted because
    // their distances depend on the index.
    Shown().Index = static_cast<int32_t>(edtGI->value() / 0.00001 + 1e-8);
    ShowResolutions(false);
}

void TMeasSetupBase::BCChange() {
    // The divisor is slightly smaller than 0.001 so that the cast cannot fall one short: -80.0
    // gives about 80000.8 and is stored as 80000. Over the box's range of -90 to -40 the excess
    // stays below 1.
    Shown().BC = static_cast<int32_t>(edtBC->value() / -0.00099999);
}

// Takes a typed or picked limit into the parameters. Unreadable text leaves the old value, and
// ShowSections then prints that value back into the field.
void TMeasSetupBase::ReadTypedSection(int which) {
    QComboBox* list = which == 1 ? cbxLbeg : cbxLend;
    bool ok = false;
    const double km = TextToKm(list->currentText(), &ok);
    if (ok) {
        if (which == 1)
            Shown().Lbeg = km;
        else
            Shown().Lend = km;
    }
    ShowSections(which);
}

// `which` is 0 for the range, 1 for the section's start and 2 for its end. The lists that depend
// on it are rebuilt in order: pulses before resolutions, as the pulse affects the sampling, and
// the averaging last, as its time depends on both. Ignored while a dialog is being filled.
void TMeasSetupBase::LenChange(int which) {
    if (loading_)
        return;
    TArrayParameters& p = Shown();
    if (which == 0) {
        p.iRange = static_cast<int16_t>(std::max(cbxRange->currentIndex(), 0));
        // A new range starts with the whole of it as the section, since the old limits may lie
        // outside.
        p.Lbeg = 0;
        if (const TRangeEntry* r = p.CurrentRange())
            p.Lend = r->Label;
        ShowSections(0);
    } else {
        ReadTypedSection(which);
    }
    ShowPulses();
    // A dialog whose margin is above 0.06 goes back to the first resolution after a length change;
    // otherwise the chosen cycle is kept while it is still listed.
    ShowResolutions(ResolutionMargin() > 0.06);
    Averaging();
    SelectionChanged();
}

void TMeasSetupBase::cbxLresChange() {
    const int k = cbxLres->currentIndex();
    if (k < 0 || static_cast<size_t>(k) >= CycleOfItem.size())
        return;
    // The row has to go through CycleOfItem: unsuitable and duplicate cycles are left out of the
    // list, so the row number is not the cycle number.
    Shown().iCikl = CycleOfItem[static_cast<size_t>(k)];
    Averaging();
    SelectionChanged();
}

void TMeasSetupBase::cbxPulseChange() {
    if (cbxPulse->currentIndex() < 0)
        return;
    Shown().iPulse = static_cast<int16_t>(FirstListedPulse() + std::max(cbxPulse->currentIndex(), 0));
    // The pulse decides how finely each cycle is sampled.
    ShowResolutions(false);
    Averaging();
}

void TMeasSetupBase::RefreshTimeChange() {
    Shown().iFast = static_cast<int16_t>(std::max(cbxRefresh->currentIndex(), 0));
}

void TMeasSetupBase::THValueChange(int tag) {
    // Tags run from 1 to 4 in the order of the boxes. The value goes straight into the shared
    // thresholds object; writing it to a section is left to the dialogs.
    if (!Thresholds || tag < 1 || tag > 4)
        return;
    const double v = edtTH[static_cast<size_t>(tag - 1)]->value();
    switch (tag) {
    case 1:
        Thresholds->THLoss = v;
        break;
    case 2:
        Thresholds->THRef = v;
        break;
    case 3:
        Thresholds->THEnd = v;
        break;
    default:
        Thresholds->dBkm = v;
        break;
    }
}

namespace {

void ReportSaveFailure() {
    UiServices().MessageBox(ShellString(3103).text, ShellString(3001).text, MB_ICONERROR | MB_TASKMODAL);
}

// An extra button stands at the left edge, and the stretch pushes OK and Cancel to the right. The
// row has no parent yet; the layout it is added to takes it over.
QHBoxLayout* ButtonRow(QPushButton* ok, QPushButton* cancel, QPushButton* extra = nullptr) {
    auto* row = new QHBoxLayout();
    if (extra)
        row->addWidget(extra);
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

} // namespace

// ---- single-laser dialog ----

TfrmMeasSetupKQ::TfrmMeasSetupKQ(QWidget* owner, TInstrumentHost* host) : TMeasSetupBase(owner, host) {
    setObjectName("frmMeasSetupKQ");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    cbxUnit = List(this, "cbxUnit");
    auto* unitLabel = new QLabel(Text(26002), this);
    unitLabel->setBuddy(cbxUnit);
    top->addWidget(unitLabel);
    top->addWidget(cbxUnit);
    layout->addLayout(top);
    BuildPanel(this);
    layout->addWidget(panParams);
    layout->addLayout(ButtonRow(btnOk, btnCancel));
    connect(btnOk, &QPushButton::clicked, this, [this] { Ok(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(cbxUnit, &QComboBox::activated, this, [this] { UnitChange(); });
    connect(cbxAver, &QComboBox::activated, this, [this] { AverChange(); });

    // The parameter set must exist before ShowAll, because the panel's methods reach it through
    // Shown(). Empty defaults stand in when there is no model.
    Params = std::make_unique<TArrayParameters>(Model ? Model->model : 0, Model ? Model->filePath.text : "");
    TUnitOTDR& unit = ShownUnit();
    // After a model error the default laser's parameters are loaded. Otherwise the file is read
    // for the current laser, and the laser named in `section` after the call is the one selected.
    if (Model && Model->lastError != 0) {
        Params->LoadDefaultLaser(LaserFile.text);
    } else {
        TString section = unit.GetLaserName();
        Params->LoadLaserFile(LaserFile.text, unit.ID.text, section);
        unit.SelectLaser(section.text);
    }
    // Averaging is by count here; the time and refresh controls stay out of the way. The time list
    // stays in sight, disabled, beside its label: it shows how long the count chosen takes.
    chkUseTime->hide();
    chkUseTime->setEnabled(false);
    cbxTime->setEnabled(false);
    grpRefresh->hide();
    grpRefresh->setEnabled(false);
    ShowAll();
    if (Thresholds)
        Thresholds->ReadWrite(unit.GetLaserName().text, "r");
    ShowThresholds();
}

TfrmMeasSetupKQ::~TfrmMeasSetupKQ() = default;

// Returns the model's own unit, not a copy, so picking a laser in this dialog changes the model at
// once. The static empty unit lets the rest of the code take a reference even without a model; it
// is shared by all windows of this class.
TUnitOTDR& TfrmMeasSetupKQ::ShownUnit() {
    static TUnitOTDR none;
    return Model && Model->unit ? *Model->unit : none;
}

// Refills the panel after a laser's parameters were loaded. `loading_` holds LenChange off
// meanwhile, and the order follows the dependencies: range, section, pulse, resolution, averaging.
void TfrmMeasSetupKQ::ShowAll() {
    loading_ = true;
    TUnitOTDR& unit = ShownUnit();
    QStringList lasers;
    for (int k = 0; k < unit.laserCount; ++k)
        lasers << FromCp1251(unit.LaserName(k));
    SetItems(cbxUnit, lasers, unit.currentLaser);
    cbxUnit->setEnabled(unit.laserCount > 1);
    ShowGIBC();
    ShowRanges();
    ShowSections(0);
    ShowPulses();
    ShowResolutions(false);
    Averaging();
    ShowRefresh();
    loading_ = false;
}

void TfrmMeasSetupKQ::Averaging() {
    TArrayParameters& p = *Params;
    p.flTime = 0;
    {
        const QSignalBlocker block(chkUseTime);
        chkUseTime->setChecked(false);
    }
    QStringList counts;
    for (uint16_t n : p.avrs)
        counts << QString::number(n);
    SetItems(cbxAver, counts, p.iAVR);
    // The count is stored before EstimateMs builds its record from the parameters. The clamp
    // covers a stored index beyond the table.
    if (!p.avrs.empty())
        p.avrMultiplier = p.avrs[static_cast<size_t>(std::clamp<int>(p.iAVR, 0, static_cast<int>(p.avrs.size()) - 1))];
    const int32_t ms = EstimateMs();
    const TString text = ms < 0 ? TString("--:--") : MinutesSeconds(ms * 0.001);
    // The disabled time list holds a single row that is created once and then rewritten; it reads
    // --:-- when the instrument gives no estimate.
    if (cbxTime->count() == 0)
        cbxTime->addItem(FromCp1251(text));
    else
        cbxTime->setItemText(0, FromCp1251(text));
    cbxAver->setEnabled(true);
    cbxTime->setEnabled(false);
}

void TfrmMeasSetupKQ::AverChange() {
    Params->iAVR = static_cast<int16_t>(std::max(cbxAver->currentIndex(), 0));
    Averaging();
}

// Loads the picked laser's section into the same parameter set, which drops unsaved edits of the
// previous laser, then reads that laser's thresholds before showing them.
void TfrmMeasSetupKQ::UnitChange() {
    TUnitOTDR& unit = ShownUnit();
    unit.currentLaser = static_cast<int16_t>(std::max(cbxUnit->currentIndex(), 0));
    const TString name = unit.GetLaserName();
    Params->LoadLaserSection(LaserFile.text, name.text);
    ShowAll();
    if (Thresholds)
        Thresholds->ReadWrite(name.text, "r");
    ShowThresholds();
}

// Saves and closes. The dialog closes with 1 even when saving failed, after a message; the laser
// file is written only when the measurement file could be.
void TfrmMeasSetupKQ::Ok() {
    // Moving the focus makes an edit field finish its input first. The loop then takes in any
    // section text still marked as modified, so the record below is built from what the user sees.
    btnOk->setFocus();
    for (int which : {1, 2}) {
        QComboBox* list = which == 1 ? cbxLbeg : cbxLend;
        if (list->lineEdit()->isModified())
            LenChange(which);
    }
    TUnitOTDR& unit = ShownUnit();
    const TString laser = unit.GetLaserName();
    TParametersMF record;
    record.SetFrom(*Params, unit);
    // The test for a model must stay first, as the file name is reached through it.
    bool failed = !Model || record.SaveToFile(Model->devInfo->measFile) != 0;
    // The laser shown is the one measured: a run, the series' end and a new connection all start from
    // laser 1 of the file's series.
    if (!failed)
        failed = Params->SaveLaserFileFirst(LaserFile.text, unit.ID.text, laser.text) != 0;
    if (failed)
        ReportSaveFailure();
    if (Thresholds)
        Thresholds->ReadWrite(laser.text, "w");
    done(1);
}

// ---- per-wavelength dialog ----

TfrmMeasSetupKel::TfrmMeasSetupKel(QWidget* owner, TInstrumentHost* host) : TMeasSetupBase(owner, host) {
    setObjectName("frmMeasSetupKel");
    Constructing = true;
    // The dialog works on a copy of the unit, so changing tabs leaves the model's selected laser
    // alone until Ok.
    Unit = std::make_unique<TUnitOTDR>();
    if (Model && Model->unit)
        Unit->Assign(*Model->unit);

    auto* layout = new QVBoxLayout(this);
    panWL = new QWidget(this);
    panWL->setObjectName("panWL");
    auto* wlRow = new QHBoxLayout(panWL);
    wlRow->setContentsMargins(0, 5, 0, 0);
    wlRow->addStretch(1);
    Tabs = new QTabBar(this);
    Tabs->setObjectName("Tabs");
    auto* modeRow = new QHBoxLayout();
    rbManual = new QRadioButton(Text(26011), this);
    rbManual->setObjectName("rbManual");
    rbAuto = new QRadioButton(Text(26010), this);
    rbAuto->setObjectName("rbAuto");
    rbManual->setChecked(true);
    modeRow->addWidget(rbManual);
    modeRow->addWidget(rbAuto);
    modeRow->addStretch(1);
    frmCommon = new QFrame(this);
    frmCommon->setObjectName("frmCommon");
    frmCommon->setFrameShape(QFrame::Box);
    auto* common = new QVBoxLayout(frmCommon);
    BuildPanel(frmCommon);
    common->addWidget(panParams);
    cbxMMode = new QComboBox(panParams);
    cbxMMode->setObjectName("cbxMMode");
    cbxMMode->addItems({"S+AS", "R+AS"});
    cbxMMode->hide();
    btnApplyAll = new QPushButton(Text(26205), this);
    btnApplyAll->setObjectName("btnApplyAll");
    layout->addWidget(panWL);
    layout->addWidget(Tabs);
    layout->addLayout(modeRow);
    layout->addWidget(frmCommon);
    layout->addLayout(ButtonRow(btnOk, btnCancel, btnApplyAll));

    const TString autoFile = Model ? Model->autoMeasFilePath : TString();
    // Automatic mode can be chosen only when the model's automatic measurement path contains a
    // file name.
    rbAuto->setEnabled(!plat::FileNamePart(autoFile.text).empty());

    const bool modelError = !Model || Model->lastError != 0;
    // Laser i owns box i, tab i and Params[i]. The rest of the dialog relies on this shared index,
    // so all three have to be added together.
    for (int i = 0; i < Unit->laserCount; ++i) {
        const QString name = FromCp1251(Unit->LaserName(i));
        auto* box = new QCheckBox(name, panWL);
        box->setObjectName(QString("chkWL%1").arg(i));
        box->setFixedSize(70, 17);
        wlRow->addWidget(box);
        chkWL.push_back(box);
        Tabs->addTab(name);
        auto choices =
            std::make_unique<TArrayParameters>(Model ? Model->model : 0, Model ? Model->filePath.text : "");
        if (modelError)
            choices->LoadDefaultLaser(LaserFile.text);
        else
            choices->LoadLaserSection(LaserFile.text, Unit->LaserName(i).text);
        Params.push_back(std::move(choices));
        connect(box, &QCheckBox::clicked, this, [this, i] { WLEnabled(i); });
    }
    // With a single laser there is nothing to copy to and nothing to deselect: its flag is forced
    // on and its box locked, so Ok finds a wavelength to measure.
    if (Unit->laserCount == 1) {
        btnApplyAll->hide();
        Params[0]->WLFlag = 1;
        chkWL[0]->setEnabled(false);
    }
    if (!modelError) {
        // The probe's parameters are thrown away; it is read only for the name left in `section`,
        // which decides the tab opened first.
        TArrayParameters probe(Model->model, Model->filePath.text);
        TString section = Unit->GetLaserName();
        probe.LoadLaserFile(LaserFile.text, Unit->ID.text, section);
        Unit->SelectLaser(section.text);
    }
    // The section lists are locked only when the first laser has the L1L2 flag and it is 0; an
    // absent flag leaves them editable.
    const bool sectionsLocked =
        !Params.empty() && Params[0]->HasFlag("L1L2") && Params[0]->GetFlag("L1L2", 1) == 0;

    connect(btnOk, &QPushButton::clicked, this, [this] { Ok(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnApplyAll, &QPushButton::clicked, this, [this] { ApplyAllToAll(); });
    connect(Tabs, &QTabBar::tabBarClicked, this, [this](int i) {
        // A click beside the tabs comes with a negative index and is ignored.
        if (i >= 0)
            UnitChange(i);
    });
    connect(rbManual, &QRadioButton::clicked, this, [this] { OnAutoParameters(); });
    connect(rbAuto, &QRadioButton::clicked, this, [this] { OnAutoParameters(); });
    connect(chkUseTime, &QCheckBox::clicked, this, [this] { AverChange(0); });
    connect(cbxAver, &QComboBox::activated, this, [this] { AverChange(1); });
    connect(cbxTime, &QComboBox::activated, this, [this] { AverChange(2); });
    connect(chkHiRes, &QCheckBox::clicked, this, [this] { MModeChanged(); });
    connect(chkLowPower, &QCheckBox::clicked, this, [this] { MModeChanged(); });
    connect(cbxMMode, &QComboBox::activated, this, [this] { MModeChanged(); });

    if (!Params.empty()) {
        ShowWavelength(Current());
        if (sectionsLocked) {
            cbxLbeg->setEnabled(false);
            cbxLend->setEnabled(false);
        }
        if (Thresholds)
            Thresholds->ReadWrite(TempSection(Unit->GetLaserName()).text, "r");
        ShowThresholds();
    }
    Constructing = false;
}

TfrmMeasSetupKel::~TfrmMeasSetupKel() = default;

// Keeps the selected laser within the parameter sets. With no sets it still returns 0, so Shown()
// may be used only when there is at least one wavelength.
int TfrmMeasSetupKel::Current() const {
    if (Params.empty())
        return 0;
    return std::clamp<int>(Unit->currentLaser, 0, static_cast<int>(Params.size()) - 1);
}

TArrayParameters& TfrmMeasSetupKel::Shown() {
    return *Params[static_cast<size_t>(Current())];
}

// Offers ranges up to and including the first one longer than the laser's reach. With ranges 10,
// 20, 40 and 80 and a reach of 30 the last index is 2, so 40 is offered and 80 is not. This
// expects the table in ascending order.
int TfrmMeasSetupKel::LastListedRange() const {
    const TArrayParameters& p = *Params[static_cast<size_t>(Current())];
    const TLaserOTDR* laser = Unit->CurrentLaser();
    const int n = static_cast<int>(p.ranges.size());
    if (!laser)
        return n - 1;
    // Up to the first range beyond the laser's reach, not past it.
    for (int i = 0; i < n; ++i)
        if (p.ranges[static_cast<size_t>(i)].Label > laser->Lmax)
            return i;
    return n - 1;
}

// Estimates how long one averaging block takes and refreshes `curScaleAVR` on the way. The range
// value is in nanoseconds: 200000 with 4 phases and a scale of 1000 is 0.0002 * 4 * 1000 * 1.1, or
// 0.88 s. A missing range gives 0, which callers must not divide by.
double TfrmMeasSetupKel::BlockSeconds() const {
    TArrayParameters& p = *Params[static_cast<size_t>(Current())];
    p.curScaleAVR = p.CalcScaleAVR();
    const TRangeEntry* r = p.CurrentRange();
    // One block takes the range once for every phase the measurement samples with: more than the cycle's
    // own for a short pulse.
    const TCiklEntry* c = p.CurrentCikl();
    return (r ? r->Value : 0) * 1e-9 * (c ? Divisor(static_cast<int16_t>(MeasuredSerial(p, p.iCikl))) : 1.0) * p.curScaleAVR * 1.1;
}

// Fills the whole dialog for wavelength i. The Show methods work on Shown(), so Unit->currentLaser
// must already be i; UnitChange sets it first and the other callers pass Current().
void TfrmMeasSetupKel::ShowWavelength(int i) {
    loading_ = true;
    TArrayParameters& p = *Params[static_cast<size_t>(i)];
    {
        const QSignalBlocker a(chkUseTime), b(rbAuto), c(rbManual);
        chkUseTime->setChecked(p.flTime != 0);
        (p.flAuto ? rbAuto : rbManual)->setChecked(true);
    }
    for (size_t k = 0; k < chkWL.size(); ++k) {
        const QString name = FromCp1251(Unit->LaserName(static_cast<int>(k)));
        chkWL[k]->setText(name);
        Tabs->setTabText(static_cast<int>(k), name);
        const bool on = Params[k]->WLFlag != 0;
        // EnabledCount follows only real changes of a box. Boxes start unchecked and the count
        // starts from there, so counting a box that is already right would throw it off.
        // setChecked does not emit `clicked`, so WLEnabled does not count it twice.
        if (chkWL[k]->isChecked() != on) {
            chkWL[k]->setChecked(on);
            EnabledCount += on ? 1 : -1;
        }
    }
    UpdateCommonFrame();
    {
        const QSignalBlocker block(Tabs);
        Tabs->setCurrentIndex(i);
    }
    ShowGIBC();
    ShowRanges();
    ShowSections(0);
    ShowPulses();
    ShowResolutions(false);
    // Time and count exclude each other: the one that drives the averaging is enabled and the
    // other shows the derived value.
    cbxTime->setEnabled(p.flTime != 0);
    cbxAver->setEnabled(p.flTime == 0);
    Averaging();
    ShowRefresh();
    ShowModeBoxes();
    // Comes last because it replaces the texts just filled in with AUTO and disables the lists.
    if (p.flAuto)
        AutoLook(true);
    loading_ = false;
}

void TfrmMeasSetupKel::UpdateCommonFrame() {
    // No parameters are shared between the wavelengths any more: nothing to mark.
    frmCommon->setFrameShape(QFrame::NoFrame);
}

void TfrmMeasSetupKel::ShowModeBoxes() {
    TArrayParameters& p = Shown();
    const QSignalBlocker a(chkHiRes), b(chkLowPower), c(cbxMMode);
    const bool hasHw = p.HasFlag("HW_Filter") || p.HasFlag("HW_Filter2");
    chkHiRes->setEnabled(hasHw);
    // The box is the inverse of the filter flags: it is checked when both are 0. MModeChanged
    // writes them back with the same inversion.
    if (hasHw)
        chkHiRes->setChecked(p.GetFlag("HW_Filter", 0) == 0 && p.GetFlag("HW_Filter2", 0) == 0);
    cbxMMode->setCurrentIndex(std::clamp(p.GetFlag("lowG", 0), 0, 1));
    chkLowPower->setEnabled(p.HasFlag("lowPower"));
    chkLowPower->setChecked(p.HasFlag("lowPower") && p.GetFlag("lowPower", 0) != 0);
}

void TfrmMeasSetupKel::MModeChanged() {
    if (loading_)
        return;
    TArrayParameters& p = Shown();
    const int hw = chkHiRes->isChecked() ? 0 : 1;
    p.SetFlag("HW_Filter", hw);
    p.SetFlag("HW_Filter2", hw);
    p.SetFlag("lowG", cbxMMode->currentIndex());
    // A disabled box means the laser has no lowPower flag, so none is written for it.
    if (chkLowPower->isEnabled())
        p.SetFlag("lowPower", chkLowPower->isChecked() ? 1 : 0);
}

// Brings the count and time lists into step. With flTime set the time is chosen and the count
// derived from it; otherwise the count is chosen and the time estimated. The derived value is
// shown in row 0 of the disabled list.
void TfrmMeasSetupKel::Averaging() {
    TArrayParameters& p = Shown();
    const double a = BlockSeconds();
    const uint16_t largest = p.avrs.empty() ? 1 : *std::max_element(p.avrs.begin(), p.avrs.end());
    QStringList times;
    for (uint16_t t : p.times)
        if (t <= largest * a + 8)
            times << FromCp1251(MinutesSeconds(t));
    if (!times.isEmpty() && p.iTime > times.size() - 1)
        p.iTime = static_cast<int16_t>(times.size() - 1);
    QStringList counts;
    for (uint16_t n : p.avrs)
        counts << QString::number(n);
    if (p.flTime) {
        SetItems(cbxAver, counts, 0);
        // Live mode has no count to derive: both the row and the stored time text say LIVE, until
        // the user picks a time and AverChange clears flFast.
        if (p.flFast) {
            SetItems(cbxTime, times, static_cast<int>(times.size()) - 1);
            if (cbxAver->count() > 0)
                cbxAver->setItemText(0, "LIVE");
            p.TimeA = "LIVE";
        } else {
            SetItems(cbxTime, times, p.iTime);
            p.TimeA = ToCp1251(cbxTime->currentText()).c_str();
            // The time is read back from the shown text: 02:30 gives 150 seconds. Text that cannot
            // be read leaves 0, which the clamp below turns into a count of 1.
            int minutes = 0, seconds = 0;
            std::sscanf(p.TimeA.text, "%d:%d", &minutes, &seconds);
            const int32_t t = minutes * 60 + seconds;
            TParametersMF record;
            record.SetFrom(p, *Unit);
            // `n` goes in as seconds and comes back as a count. If the model cannot answer, the
            // block time decides: 60 s at 2.5 s a block is 24. With a block time of 0 the largest
            // count is used, which avoids the division.
            int32_t n = t;
            if (!Model || !Model->ServiceFunction(16, &n, &record))
                n = a > 0 ? static_cast<int32_t>(t / a + 0.5) : largest;
            // The clamp also makes the casts below fit, since `largest` itself comes from a 16-bit
            // table.
            n = std::clamp<int32_t>(n, 1, largest);
            p.avrMultiplier = static_cast<uint16_t>(n);
            p.NAVRifTime = static_cast<uint16_t>(n);
            if (cbxAver->count() > 0)
                cbxAver->setItemText(0, QString::number(n));
        }
        cbxAver->setEnabled(false);
        cbxTime->setEnabled(true);
        return;
    }
    SetItems(cbxAver, counts, p.iAVR);
    if (!p.avrs.empty())
        p.avrMultiplier = p.avrs[static_cast<size_t>(std::clamp<int>(p.iAVR, 0, static_cast<int>(p.avrs.size()) - 1))];
    int32_t ms = EstimateMs();
    // Without the instrument's estimate the time is the block time multiplied by the chosen count.
    if (ms < 0)
        ms = static_cast<int32_t>(a * 1000 * p.avrMultiplier);
    const TString text = MinutesSeconds(ms * 0.001);
    SetItems(cbxTime, times, 0);
    if (cbxTime->count() != 1) {
        if (cbxTime->count() == 0)
            cbxTime->addItem(FromCp1251(text));
        else
            cbxTime->setItemText(0, FromCp1251(text));
    }
    p.TimeA = text;
    cbxAver->setEnabled(true);
    cbxTime->setEnabled(false);
}

// Tag 0 is the time switch, 1 the count list and 2 the time list. Each stores only its own choice;
// Averaging then derives the rest.
void TfrmMeasSetupKel::AverChange(int tag) {
    TArrayParameters& p = Shown();
    if (tag == 0) {
        p.flTime = chkUseTime->isChecked() ? 1 : 0;
        cbxAver->setEnabled(!p.flTime);
        cbxTime->setEnabled(p.flTime != 0);
    } else if (tag == 1) {
        if (p.flTime)
            return; // the first item shows the derived count
        p.iAVR = static_cast<int16_t>(std::max(cbxAver->currentIndex(), 0));
    } else {
        p.flFast = 0;
        p.iTime = static_cast<int16_t>(std::max(cbxTime->currentIndex(), 0));
    }
    Averaging();
}

// Brings a copied range within laser k's reach: the last range not longer than Lmax, or the first
// one if all are longer. With ranges 10, 20, 40 and 80 and a reach of 30, index 3 becomes 1. This
// is stricter than the list, which still offers 40. A range that already fits is left alone.
void TfrmMeasSetupKel::BoundRange(int k) {
    TArrayParameters& p = *Params[static_cast<size_t>(k)];
    const TLaserOTDR* laser = k < Unit->laserCount ? &Unit->lasers[static_cast<size_t>(k)] : nullptr;
    const TRangeEntry* r = p.CurrentRange();
    if (!laser || !r || laser->Lmax >= r->Label)
        return;
    int16_t chosen = 0;
    for (size_t i = 0; i < p.ranges.size(); ++i)
        if (p.ranges[i].Label <= laser->Lmax)
            chosen = static_cast<int16_t>(i);
    p.iRange = chosen;
}

void TfrmMeasSetupKel::SelectionChanged() {
    // Each wavelength keeps its own choices: a change on one tab never reaches another (Apply to
    // all copies on request).
}

// Stores the wavelength's flag and keeps the count of enabled ones. When a single one remains, its
// tab is brought up; otherwise the current tab is shown again.
void TfrmMeasSetupKel::WLEnabled(int index) {
    if (index < 0 || static_cast<size_t>(index) >= Params.size())
        return;
    const bool on = chkWL[static_cast<size_t>(index)]->isChecked();
    Params[static_cast<size_t>(index)]->WLFlag = on ? 1 : 0;
    EnabledCount += on ? 1 : -1;
    UpdateCommonFrame();
    int target = Tabs->currentIndex();
    if (EnabledCount == 1)
        for (size_t j = 0; j < Params.size(); ++j)
            if (Params[j]->WLFlag)
                target = static_cast<int>(j);
    UnitChange(target);
}

// The thresholds object is shared by all tabs, so the order matters. The old laser's values are
// written to its working section before the selection moves, and the new laser's are read after
// it. Going from 1310 to 1550 writes 1310temp and reads 1550temp.
void TfrmMeasSetupKel::UnitChange(int index) {
    if (index < 0 || static_cast<size_t>(index) >= Params.size())
        return;
    if (Thresholds)
        Thresholds->ReadWrite(TempSection(Unit->GetLaserName()).text, "w");
    Unit->currentLaser = static_cast<int16_t>(index);
    ShowWavelength(index);
    if (Thresholds)
        Thresholds->ReadWrite(TempSection(Unit->GetLaserName()).text, "r");
    ShowThresholds();
}

// Copies the shown choices to the other wavelengths, each then bounded by its own laser, whose
// reach may be shorter. The copies are seen when their tabs are opened.
void TfrmMeasSetupKel::ApplyAllToAll() {
    const int shown = Current();
    for (size_t k = 0; k < Params.size(); ++k) {
        if (static_cast<int>(k) == shown)
            continue;
        Params[k]->AssignSelection(*Params[static_cast<size_t>(shown)]);
        BoundRange(static_cast<int>(k));
    }
}

// Changes only how the controls look; the stored choices stay, so returning to manual mode can
// show them again. The lists are made editable for a while because AUTO is not one of their items.
void TfrmMeasSetupKel::AutoLook(bool on) {
    QComboBox* lists[] = {cbxRange, cbxLbeg, cbxLend, cbxLres, cbxPulse, cbxTime, cbxAver};
    if (on) {
        const QSignalBlocker block(chkUseTime);
        // This unticks the box but leaves flTime as it was, since only a user's click reaches
        // AverChange.
        chkUseTime->setChecked(false);
        for (QComboBox* c : lists) {
            const QSignalBlocker b(c);
            c->setEditable(true);
            c->clear();
            c->setEditText("AUTO");
            c->setEnabled(false);
        }
    } else {
        for (QComboBox* c : lists) {
            // Only the two section limits may be typed; the other lists become plain again.
            c->setEditable(c == cbxLbeg || c == cbxLend);
            c->setEnabled(true);
        }
        if (cbxLbeg->lineEdit())
            connect(cbxLbeg->lineEdit(), &QLineEdit::editingFinished, this, [this] {
                if (cbxLbeg->lineEdit() && cbxLbeg->lineEdit()->isModified())
                    LenChange(1);
            }, Qt::UniqueConnection);
    }
    chkUseTime->setEnabled(!on);
    chkHiRes->setEnabled(!on);
    chkLowPower->setEnabled(!on);
}

void TfrmMeasSetupKel::OnAutoParameters() {
    const bool on = rbAuto->isChecked();
    // The mode applies to every wavelength, not just the one shown.
    for (auto& p : Params)
        p->flAuto = on ? 1 : 0;
    if (on) {
        AutoLook(true);
    } else {
        // The lists must be plain and enabled again before ShowWavelength fills them; it then
        // disables whichever of count and time is derived.
        AutoLook(false);
        ShowWavelength(Current());
    }
}

// Checks first, then saves. A failed check shows a message and leaves the dialog open with nothing
// written to the laser or measurement file. A failed save is reported, but the dialog still closes
// with 1.
void TfrmMeasSetupKel::Ok() {
    btnOk->setFocus();
    if (!Shown().flAuto)
        for (int which : {1, 2}) {
            QComboBox* list = which == 1 ? cbxLbeg : cbxLend;
            if (list->lineEdit() && list->lineEdit()->isModified())
                LenChange(which);
        }
    // The shown thresholds go to their working section first, because the saving loop reads each
    // laser's values from there.
    if (Thresholds)
        Thresholds->ReadWrite(TempSection(Unit->GetLaserName()).text, "w");
    // Each wavelength must have a section of at least 0.1 km, including those not selected, since
    // their parameters are saved too.
    for (const auto& p : Params)
        if (p->Lend - p->Lbeg < 0.1) {
            UiServices().MessageBox(ShellString(3115).text, "!", MB_TASKMODAL);
            return;
        }
    int first = -1;
    for (size_t j = 0; j < Params.size(); ++j)
        if (Params[j]->WLFlag) {
            first = static_cast<int>(j);
            break;
        }
    if (first < 0) {
        UiServices().MessageBox(ShellString(3114).text, "!", MB_TASKMODAL);
        return;
    }
    bool failed = false;
    int n = 0;
    // Selected wavelengths are numbered from 1 in tab order, and the others are saved without a
    // number. With 1310 off and 1490 and 1550 on, 1490 gets 1 and 1550 gets 2. The loop ends at
    // the first failure.
    for (size_t j = 0; j < Params.size() && !failed; ++j) {
        const TString name = Unit->LaserName(static_cast<int>(j));
        const int result = Params[j]->WLFlag ? Params[j]->SaveLaserFileAt(LaserFile.text, Unit->ID.text, name.text, ++n)
                                             : Params[j]->SaveLaserFile(LaserFile.text, Unit->ID.text, name.text);
        if (result != 0) {
            failed = true;
            break;
        }
        if (Thresholds) {
            // Moves the laser's thresholds from the working section to the real one, passing them
            // through the shared object.
            Thresholds->ReadWrite(TempSection(name).text, "r");
            Thresholds->ReadWrite(name.text, "w");
        }
    }
    // The first selected wavelength becomes the current laser in both the dialog's copy and the
    // model's unit, and the measurement file is written from its parameters.
    const TString firstName = Unit->LaserName(first);
    Unit->SelectLaser(firstName.text);
    if (Model && Model->unit)
        Model->unit->SelectLaser(firstName.text);
    TParametersMF record;
    record.SetFrom(*Params[static_cast<size_t>(first)], *Unit);
    if (!Model || record.SaveToFile(Model->devInfo->measFile) != 0)
        failed = true;
    if (Params[static_cast<size_t>(first)]->SaveLaserFile(LaserFile.text, Unit->ID.text, firstName.text) != 0)
        failed = true;
    if (failed)
        ReportSaveFailure();
    done(1);
}

// Restores the working threshold sections from the saved ones, so the next opening does not begin
// with discarded edits. The unit copy and the parameter sets belong to the dialog and need no
// undoing.
void TfrmMeasSetupKel::btnCancelClick() {
    if (Thresholds)
        for (int k = 0; k < Unit->laserCount; ++k) {
            const TString name = Unit->LaserName(k);
            Thresholds->ReadWrite(name.text, "r");
            Thresholds->ReadWrite(TempSection(name).text, "w");
        }
    reject();
}
