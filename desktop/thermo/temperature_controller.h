#pragma once
// The temperature controller of a trace window that shows a temperature trace: it checks the trace
// against the enabled thresholds of etc_gui/Thermo.ini (read afresh on every check), fills the alert
// frame and, when asked to show it, centres the frame over its owner and sounds the alert.
#include "desktop/thermo/thermo_excess.h"

#include <QPointer>

#include <memory>

class QWidget;
class TAlertPlayer;
class TSoundService;
class TTemperatureExcessFrame;

class TTemperatureController : public TTemperatureExcessCheck {
public:
    QWidget* Owner = nullptr;
    QPointer<TTemperatureExcessFrame> Frame; // a child of the owner
    std::unique_ptr<TAlertPlayer> Player;
    bool Exceeded = false;

    // The frame is created hidden over the owner; OK on it hides it and ends its alert.
    TTemperatureController(QWidget* owner, const TSorData* trace, int32_t deadZone, int32_t deadZone1,
                           TSoundService& sound);
    ~TTemperatureController();
    TTemperatureController(const TTemperatureController&) = delete;
    TTemperatureController& operator=(const TTemperatureController&) = delete;

    void LoadThresholds();
    // Runs the check; with excesses it fills the frame (without, the frame keeps what it showed).
    void CheckTemperatureExcess();
    // CheckTemperatureExcess, then whether a threshold is exceeded.
    bool CheckTemperatureTrace();
    // Centres the frame over the owner, shows it and asks for the alert.
    void ShowTemperatureExcessFrame();
};
