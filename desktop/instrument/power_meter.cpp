/*
 * Measures the optical power at the instrument's input and shows it in a small window. A thread
 * polls service 15 of the instrument, keeps the reading in Value and Channel and passes it to the
 * window through Synchronize. In normal mode the level also decides whether the fibre counts as
 * free: outside light brings up the warning window and clears the host's FiberFree, and its end
 * hides the window again. In linear mode a single uncorrected value is shown, and the same path
 * serves the zero level calibration. The window steers the thread by two flags, LinearMode and
 * CalibrateNow.
 */
#include "desktop/instrument/power_meter.h"

#include "common/ini/ini.h"
#include "common/instrument/saturate.h"
#include "common/instrument/unit.h"
#include "desktop/instrument/device_log.h"
#include "desktop/instrument/instrument_host.h"
#include "desktop/instrument/otdr.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/localize.h"
#include "desktop/shell/tstring_text.h"
#include "platform/core/clock.h"
#include "platform/ui/sync.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr const char* kThresholdsFile = "ThresH.ini";
constexpr const char* kPowerSection = "Power";

QLabel* Label(QWidget* parent, const char* name, const QString& design, bool red = false) {
    auto* label = new QLabel(design, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    if (red)
        label->setStyleSheet("color: red");
    return label;
}

// The reading displays: recessed, bold, yellow on black.
QLabel* Display(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumWidth(150);
    label->setStyleSheet("background-color: black; color: yellow; font-weight: bold; font-size: 32px;");
    return label;
}

// Readings are in thousandths: -23456 gives "-23.5". A value over the limit gets a leading ">".
QString Reading(int32_t value, bool overLimit) {
    char text[48];
    std::snprintf(text, sizeof text, overLimit ? ">%.1lf" : "%.1lf", value * 0.001);
    return QString::fromLatin1(text);
}

} // namespace

// ---- thread ----

TPowerMeasure::TPowerMeasure(bool createSuspended, TfrmPowerMeas* window, TInstrumentHost* main)
    : Window(window), Main(main) {
    (void)createSuspended; // a QThread runs only once started
    setObjectName("PowerMeasure");
    Value = 0;
    Channel = 0;
    // Without a host there is no model, and Execute then returns at once.
    Model = main ? main->Instrument() : nullptr;
    TUnitOTDR* unit = Unit();
    // The window is used in both branches, so it must exist before the thread object is made.
    // Captions by wavelength are set only for a unit with more than one channel.
    if (unit && unit->tempCount > 1)
        Window->SetChannelCaptions(*unit);
    else
        Window->TwoChannels = false;
    if (!unit)
        return;
    TIni ini(EtcFilePath(kThresholdsFile).text);
    ini.Load(); // unreadable: the unit's zero level stays
    // The unit's OMSN is part of the key, so several units can keep their zero levels side by side
    // in one file.
    Key = TString("oPW_") + unit->OMSN;
    // The unit's present level is the default, so a file without this key keeps it.
    unit->oPW = instrument::Saturate<int32_t>(ini.ReadFloat(kPowerSection, Key.text, unit->oPW), "oPW");
}

// Looked up through the model at each call instead of being kept, so callers test for null every
// time.
TUnitOTDR* TPowerMeasure::Unit() const {
    return Model ? Model->unit : nullptr;
}

int32_t TPowerMeasure::ChannelCount() const {
    const TUnitOTDR* unit = Unit();
    return unit ? unit->tempCount : 0;
}

// Polls until the thread is told to stop, there is no model, or the service call answers 0. Each
// pass takes one reading, in linear or in normal mode, and then pauses.
void TPowerMeasure::Execute() {
    Channel = 0;
    while (!Terminated()) {
        if (!Model)
            return;
        if (Main->Measuring) {
            // The measurement thread alone talks to the instrument now.
            plat::SleepMs(kMeasuringWaitMs);
            continue;
        }
        if (Window->LinearMode) {
            // Channel -1 marks a linear reading for ShowPower and ShowValue, and the same number
            // is handed to the service as the mode.
            Channel = -1;
            int32_t mode = Channel;
            if (!Model->ServiceFunction(15, &Value, &mode))
                return;
            if (Window->CalibrateNow) {
                if (TUnitOTDR* unit = Unit()) {
                    // The reading is in thousandths and oPW in whole units, hence the factor. The
                    // new level takes effect in the unit first and is then written to the file, so
                    // it holds for this session even if saving fails.
                    unit->oPW = instrument::Saturate<int32_t>(Value * 0.001, "oPW");
                    TIni ini(EtcFilePath(kThresholdsFile).text);
                    ini.Load();
                    ini.WriteFloat(kPowerSection, Key.text, unit->oPW);
                    if (ini.Save() != 0)
                        DeviceLogWarning("error writing file:", EtcFilePath(kThresholdsFile).text);
                }
            }
            // ShowPower touches widgets, which Qt allows only in the GUI thread. After a
            // calibration this call also leads to ShowValue, which clears CalibrateNow.
            Synchronize([this] { ShowPower(); });
        } else if (!Main->Measuring) {
            // The host's Measuring flag was tested once more on the way here, since a measurement
            // may have begun after the first test.
            int32_t mode = 1;
            int32_t reading = 0;
            if (!Model->ServiceFunction(15, &reading, &mode))
                return;
            // At least one round, so that a unit without a channel table still gets its reading
            // shown as channel 0.
            const int32_t channels = std::max<int32_t>(ChannelCount(), 1);
            for (int32_t i = 0; i < channels && !Terminated(); ++i) {
                // Set again for each channel because ShowPower adds the channel's K to Value in
                // place. Without this the second channel would carry both corrections.
                Value = reading;
                Channel = i;
                Synchronize([this] { ShowPower(); });
            }
        }
        plat::SleepMs(kReadingPauseMs);
    }
}

void TPowerMeasure::ShowPower() {
    // A reading of exactly 0 is passed over: neither the display nor FiberFree changes.
    if (Value == 0)
        return;
    const TUnitOTDR* unit = Unit();
    // Linear readings and a missing unit take no part in the watch for outside light.
    if (Channel != -1 && unit) {
        // ALV is in whole units and Value in thousandths. With ALV -40 the threshold is -40000, so
        // a reading of -35000 counts as light and one of -45000 does not.
        if (unit->ALV * 1000 < Value) {
            // Light from outside on the fibre: no trace measurement until it is gone.
            Window->HideWarning(false);
            Window->show();
            if (Main->FiberFree) {
                // Only the change from free to occupied gets here; later readings above the
                // threshold just keep the warning visible.
                Main->FiberFree = 0;
                Window->HideWarning(false);
                Window->ResetCloseTimer();
            }
        } else if (!Main->FiberFree) {
            Main->FiberFree = 1;
            Window->ResetCloseTimer();
            // Has to follow ResetCloseTimer, which itself shows the window.
            Window->hide();
        }
    }
    bool overLimit = false;
    if (unit && Channel >= 0 && Channel < unit->tempCount) {
        const double k = unit->tempTable[Channel].K;
        // The light test above used the raw reading; the correction is for display only. A reading
        // of 9950 with K 1.5 becomes 11450.
        Value = instrument::Saturate<int32_t>(Value + k * 1000, nullptr);
        // Compares in whole units with a margin of 0.1. With kPW 10 and K 1.5 the limit is 11.4,
        // so a corrected 11450, or 11.45, is marked as over it.
        overLimit = (unit->kPW + k - 0.1) < Value * 0.001;
    }
    Window->ShowValue(Value, Channel, overLimit);
}

// ---- window ----

TfrmPowerMeas::TfrmPowerMeas(QWidget* owner) : QDialog(owner) {
    setObjectName("frmPowerMeas");
    setWindowTitle(QStringLiteral("Power meter"));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    setFixedSize(445, 368);
    QFont font(QStringLiteral("Tahoma"));
    setFont(font);

    // The window has two sub-forms in the same place: the indicators, and the calibration page
    // built further down. The page starts hidden, and the zero level button swaps them.
    panSubFormIndicators = new QWidget(this);
    panSubFormIndicators->setObjectName("panSubFormIndicators");
    lblMeasStop1 = Label(panSubFormIndicators, "lblMeasStop1", QString::fromUtf8("Внимание!"), true);
    lblMeasStop = Label(panSubFormIndicators, "lblMeasStop",
                        QString::fromUtf8(" Рефлектометр обнаружил внешний сигнал в присоединённом ОВ"), true);
    lblMeasStop2 =
        Label(panSubFormIndicators, "lblMeasStop2", QString::fromUtf8("Примерный средний уровень мощности:"));
    lblMeasStop3 =
        Label(panSubFormIndicators, "lblMeasStop3", QString::fromUtf8("Измерение рефлектометром заблокировано"));
    lblMeasStop4 =
        Label(panSubFormIndicators, "lblMeasStop4", QString::fromUtf8(" Отсоедините ОВ от рефлектометра"), true);

    // Three displays share this spot, for one channel, two channels and linear mode. FormShow
    // leaves one of them visible.
    panSingle = new QWidget(panSubFormIndicators);
    panSingle->setObjectName("panSingle");
    stxtPowerSM = Display(panSingle, "stxtPowerSM");
    lblDBunit = Label(panSingle, "lblDBunit", QString::fromUtf8("дБм"));
    auto* single = new QHBoxLayout(panSingle);
    single->addStretch(1);
    single->addWidget(stxtPowerSM);
    single->addWidget(lblDBunit);
    single->addStretch(1);

    panDouble = new QWidget(panSubFormIndicators);
    panDouble->setObjectName("panDouble");
    lblWL0 = Label(panDouble, "lblWL0", QString::fromUtf8("850нм"));
    lblWL1 = Label(panDouble, "lblWL1", QString::fromUtf8("1300нм"));
    lblOR = Label(panDouble, "lblOR", QString::fromUtf8("или"));
    stxtPowerMM0 = Display(panDouble, "stxtPowerMM0");
    stxtPowerMM1 = Display(panDouble, "stxtPowerMM1");
    lbldBm = Label(panDouble, "lbldBm", QString::fromUtf8("дБм"));
    auto* twin = new QGridLayout(panDouble);
    twin->addWidget(lblWL0, 0, 0, Qt::AlignHCenter);
    twin->addWidget(lblWL1, 0, 2, Qt::AlignHCenter);
    twin->addWidget(stxtPowerMM0, 1, 0);
    twin->addWidget(lblOR, 1, 1);
    twin->addWidget(stxtPowerMM1, 1, 2);
    twin->addWidget(lbldBm, 1, 3);

    panLinear = new QWidget(panSubFormIndicators);
    panLinear->setObjectName("panLinear");
    Label1 = Label(panLinear, "Label1", QString::fromUtf8("Линейный уровень :"));
    stxtPowerLin = Display(panLinear, "stxtPowerLin");
    auto* linear = new QHBoxLayout(panLinear);
    linear->addWidget(Label1);
    linear->addWidget(stxtPowerLin);
    linear->addStretch(1);

    btnOk = new QPushButton(QStringLiteral("OK"), panSubFormIndicators);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    // Only linear mode offers this button; FormShow brings it up there.
    btnOk->hide();
    btnZeroLevel = new QPushButton(panSubFormIndicators);
    btnZeroLevel->setObjectName("btnZeroLevel");
    btnZeroLevel->setText(
        QString::fromUtf8("Калибровка нулевого уровня (защита от ложного срабатывания)"));
    auto* indicators = new QVBoxLayout(panSubFormIndicators);
    indicators->addWidget(lblMeasStop1, 0, Qt::AlignHCenter);
    indicators->addWidget(lblMeasStop);
    indicators->addWidget(lblMeasStop2);
    for (QWidget* panel : {panSingle, panDouble, panLinear})
        indicators->addWidget(panel);
    indicators->addWidget(lblMeasStop3);
    indicators->addWidget(lblMeasStop4);
    indicators->addStretch(1);
    indicators->addWidget(btnZeroLevel);
    indicators->addWidget(btnOk, 0, Qt::AlignHCenter);

    panSubFormCalibration = new QWidget(this);
    panSubFormCalibration->setObjectName("panSubFormCalibration");
    // The page takes its title from the button that opens it, and both are localized with the same
    // text number, 29106.
    lblCalibrationCap = Label(panSubFormCalibration, "lblCalibrationCap", btnZeroLevel->text());
    lblCalibrationHint = Label(
        panSubFormCalibration, "lblCalibrationHint",
        QString::fromUtf8("При калибровке нулевого уровня оптическое волокно должно быть отсоединено от прибора"));
    btnDoCalibrZero = new QPushButton(QString::fromUtf8("Выполнить"), panSubFormCalibration);
    btnDoCalibrZero->setObjectName("btnDoCalibrZero");
    btnCancelCalibration = new QPushButton(QString::fromUtf8("Отмена"), panSubFormCalibration);
    btnCancelCalibration->setObjectName("btnCancelCalibration");
    auto* calibrationButtons = new QHBoxLayout;
    calibrationButtons->addStretch(1);
    calibrationButtons->addWidget(btnDoCalibrZero);
    calibrationButtons->addWidget(btnCancelCalibration);
    auto* calibration = new QVBoxLayout(panSubFormCalibration);
    calibration->addWidget(lblCalibrationCap);
    calibration->addWidget(lblCalibrationHint);
    calibration->addStretch(1);
    calibration->addLayout(calibrationButtons);
    panSubFormCalibration->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panSubFormIndicators);
    layout->addWidget(panSubFormCalibration);

    tmrFormClose = new QTimer(this);
    tmrFormClose->setObjectName("tmrFormClose");
    tmrFormClose->setInterval(0);
    connect(tmrFormClose, &QTimer::timeout, this, [this] { tmrFormCloseTimer(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnZeroLevel, &QPushButton::clicked, this, [this] { btnZeroLevelClick(); });
    connect(btnDoCalibrZero, &QPushButton::clicked, this, [this] { btnDoCalibrZeroClick(); });
    connect(btnCancelCalibration, &QPushButton::clicked, this, [this] { btnCancelCalibrationClick(); });
    // Last, since it needs all the labels and buttons to exist.
    ApplyStringResources();
}

// The wavelength labels are left out because SetChannelCaptions writes them from the unit's data.
// lblDBunit and Label1 also keep their design texts.
void TfrmPowerMeas::ApplyStringResources() {
    TStringResource* s = &ShellStrings();
    const std::pair<QObject*, int32_t> captions[] = {
        {lblMeasStop1, 29101}, {lblMeasStop, 29102},       {lblMeasStop2, 29103},        {lblMeasStop3, 29104},
        {lblMeasStop4, 29105}, {lblOR, 29109},             {lbldBm, 29110},              {btnOk, 1000},
        {btnZeroLevel, 29106}, {lblCalibrationCap, 29106}, {lblCalibrationHint, 29107}, {btnDoCalibrZero, 29108},
        {btnCancelCalibration, 1001}};
    for (const auto& [control, id] : captions)
        LocalizeControl(control, s, id);
}

void TfrmPowerMeas::SetChannelCaptions(const TUnitOTDR& unit) {
    const TString nm = ShellString(2012);
    // There are only two labels, so further channels are ignored. A W of 850 gives 850 followed by
    // the text of string 2012.
    for (int i = 0; i < unit.tempCount && i < 2; ++i) {
        char caption[64];
        std::snprintf(caption, sizeof caption, "%d%s", unit.tempTable[i].W, nm.text);
        (i == 0 ? lblWL0 : lblWL1)->setText(FromCp1251(caption));
    }
}

void TfrmPowerMeas::ShowValue(int32_t value, int32_t channel, bool overLimit) {
    // This reading served the calibration and is not displayed. Going through the cancel handler
    // brings the indicators back and clears the flag, so one request stores one level.
    if (CalibrateNow) {
        // The calibration reading has just been stored.
        btnCancelCalibrationClick();
        return;
    }
    LastValue = value;
    const QString text = Reading(value, overLimit);
    // The linear mark is tested first, then the layout: with a single display the channel number
    // does not matter.
    if (channel == -1)
        stxtPowerLin->setText(text);
    else if (!TwoChannels)
        stxtPowerSM->setText(text);
    else if (channel == 0)
        stxtPowerMM0->setText(text);
    else
        stxtPowerMM1->setText(text);
}

// Takes the sense of its name: true hides the five warning labels, false shows them.
void TfrmPowerMeas::HideWarning(bool hide) {
    for (QLabel* l : {lblMeasStop, lblMeasStop1, lblMeasStop2, lblMeasStop3, lblMeasStop4})
        l->setVisible(!hide);
}

// Besides stopping the timer this shows the window, so a caller that wants it hidden must hide it
// afterwards.
void TfrmPowerMeas::ResetCloseTimer() {
    tmrFormClose->stop();
    tmrFormClose->setInterval(0);
    LocalizeControl(btnOk, &ShellStrings(), 1000);
    show();
}

void TfrmPowerMeas::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Ties the layout to every way of showing the window. LinearMode and TwoChannels must be set
    // before show(), because FormShow reads them here.
    FormShow();
}

void TfrmPowerMeas::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    FormHide();
}

void TfrmPowerMeas::FormShow() {
    if (LinearMode) {
        panDouble->hide();
        panSingle->hide();
        panLinear->show();
        btnOk->show();
        // Linear mode is a plain display, without the texts about outside light and blocked
        // measurement.
        HideWarning(true);
    } else {
        panDouble->setVisible(TwoChannels);
        panSingle->setVisible(!TwoChannels);
        panLinear->hide();
        btnOk->hide();
    }
}

void TfrmPowerMeas::FormHide() {
    btnCancelCalibrationClick();
    // Must come after the cancel handler, which sets LinearMode again from the state of panLinear.
    // In the reverse order a window closed in linear mode would stay in it.
    LinearMode = false;
}

void TfrmPowerMeas::btnOkClick() {
    hide();
}

void TfrmPowerMeas::btnZeroLevelClick() {
    panSubFormIndicators->hide();
    panSubFormCalibration->show();
}

void TfrmPowerMeas::btnDoCalibrZeroClick() {
    // The work itself is done in Execute, which looks at CalibrateNow only in its linear branch;
    // that is why both flags are raised.
    LinearMode = true;
    CalibrateNow = true;
}

void TfrmPowerMeas::btnCancelCalibrationClick() {
    panSubFormIndicators->show();
    panSubFormCalibration->hide();
    CalibrateNow = false;
    // Calibration switches LinearMode on without showing panLinear, so the panel still tells which
    // mode the window was opened in. isHidden reports the panel's own state even while the whole
    // window is hidden, which FormHide relies on.
    LinearMode = !panLinear->isHidden();
}

void TfrmPowerMeas::tmrFormCloseTimer() {
    // Hiding also runs FormHide through the hide event, so a calibration page left open is closed
    // as well.
    hide();
    LocalizeControl(btnOk, &ShellStrings(), 1000);
}
