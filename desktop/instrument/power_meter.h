#pragma once
// The optical power meter: a worker thread reads the level on the measurement port through the
// measurement module while no trace is measured; a stay-on-top window shows it, warns of a foreign
// signal on the fibre (and blocks the measurement start meanwhile) and runs the zero-level calibration.
#include "common/base/tstring.h"

#include <QDialog>
#include <QThread>

#include <atomic>
#include <cstdint>

class QLabel;
class QPushButton;
class QTimer;
class TInstrumentHost;
class TOTDR;
class TUnitOTDR;
class TfrmPowerMeas;

class TPowerMeasure : public QThread {
    Q_OBJECT
public:
    // Pause between two readings outside a measurement, and the wait while a measurement runs.
    static constexpr uint32_t kReadingPauseMs = 250;
    static constexpr uint32_t kMeasuringWaitMs = 500;

    TString Key;                      // "oPW_" + OMSN: the zero level's key in etc/ThresH.ini
    TOTDR* Model = nullptr;
    TfrmPowerMeas* Window = nullptr;
    TInstrumentHost* Main = nullptr;
    int32_t Value = 0;   // thousandths of a dBm
    int32_t Channel = 0; // -1 linear reading, else the wavelength channel shown

    // The thread does not run until start().
    TPowerMeasure(bool createSuspended, TfrmPowerMeas* window, TInstrumentHost* main);

    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }

    void Execute();
    // On the GUI thread.
    void ShowPower();

protected:
    void run() override { Execute(); }

private:
    std::atomic<bool> terminated_{false};
    TUnitOTDR* Unit() const;
    int32_t ChannelCount() const;
};

class TfrmPowerMeas : public QDialog {
    Q_OBJECT
public:
    int32_t LastValue = 0;
    // Read by the power-meter thread.
    std::atomic<bool> LinearMode{false};
    std::atomic<bool> CalibrateNow{false};
    bool TwoChannels = true;

    QWidget* panSubFormIndicators = nullptr;
    QLabel* lblMeasStop1 = nullptr;
    QLabel* lblMeasStop = nullptr;
    QLabel* lblMeasStop2 = nullptr;
    QLabel* lblMeasStop3 = nullptr;
    QLabel* lblMeasStop4 = nullptr;
    QWidget* panSingle = nullptr;
    QLabel* stxtPowerSM = nullptr;
    QLabel* lblDBunit = nullptr;
    QWidget* panDouble = nullptr;
    QLabel* lblWL0 = nullptr;
    QLabel* lblWL1 = nullptr;
    QLabel* lblOR = nullptr;
    QLabel* stxtPowerMM0 = nullptr;
    QLabel* stxtPowerMM1 = nullptr;
    QLabel* lbldBm = nullptr;
    QWidget* panLinear = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* stxtPowerLin = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnZeroLevel = nullptr;
    QWidget* panSubFormCalibration = nullptr;
    QLabel* lblCalibrationCap = nullptr;
    QLabel* lblCalibrationHint = nullptr;
    QPushButton* btnDoCalibrZero = nullptr;
    QPushButton* btnCancelCalibration = nullptr;
    QTimer* tmrFormClose = nullptr;

    explicit TfrmPowerMeas(QWidget* owner = nullptr);

    void SetChannelCaptions(const TUnitOTDR& unit);
    void ShowValue(int32_t value, int32_t channel, bool overLimit);
    void HideWarning(bool hide);
    void ResetCloseTimer();
    void ApplyStringResources();

    void FormShow();
    void FormHide();
    void btnOkClick();
    void btnZeroLevelClick();
    void btnDoCalibrZeroClick();
    void btnCancelCalibrationClick();
    void tmrFormCloseTimer();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};
