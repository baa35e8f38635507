/*
 * Ties the excess check of a trace to an alert frame and an alert player. A check reloads the
 * thresholds, searches the trace and, when it finds something, fills the frame; showing the frame
 * is a separate call, which also registers it as a requester of the alert. The frame's OK callback
 * withdraws that request.
 */
#include "desktop/thermo/temperature_controller.h"

#include "desktop/thermo/alert_player.h"
#include "desktop/thermo/excess_frame.h"
#include "desktop/thermo/thermo_detail.h"
#include "desktop/thermo/thermo_thresholds.h"

#include <QWidget>

TTemperatureController::TTemperatureController(QWidget* owner, const TSorData* trace, int32_t deadZone,
                                               int32_t deadZone1, TSoundService& sound)
    : Owner(owner), Player(std::make_unique<TAlertPlayer>(sound)) {
    DeadZone = deadZone;
    DeadZone1 = deadZone1;
    Trace = trace;
    Frame = new TTemperatureExcessFrame(owner);
    TAlertPlayer* player = Player.get();
    Frame->OnClosed = [player](TTemperatureExcessFrame* frame) { player->RemoveRequester(frame); };
}

TTemperatureController::~TTemperatureController() {
    Player.reset();
    // The owner may already have deleted its child frame; the QPointer is then null and the delete
    // does nothing.
    delete Frame.data();
}

void TTemperatureController::LoadThresholds() {
    Thresholds = LoadEnabledThresholds(ThermoIniPath().c_str());
}

void TTemperatureController::CheckTemperatureExcess() {
    LoadThresholds();
    const std::vector<TTemperatureExcessInfo> records = FindExcesses();
    // Set before the frame is tested, so the result holds even when the frame is gone.
    Exceeded = !records.empty();
    if (records.empty() || !Frame)
        return;
    const TTemperatureExcessInfo& hottest = Hottest(records);
    const TEventInfo& nearest = Nearest(hottest);
    Frame->SetNearestName(nearest.name);
    Frame->SetMaxTemp(hottest.maxTemp);
    Frame->SetDistance(thermo_detail::Dist(Trace, Trace->fxdParams->PointToTime(hottest.maxIndex)));
    Frame->SetNearestDistance(nearest.distance);
    Frame->SetNearestIndex(nearest.index);
    Frame->SetThreshold(hottest.threshold);
    Frame->FillGrid(records);
    Frame->SetThresholdList(Thresholds);
}

bool TTemperatureController::CheckTemperatureTrace() {
    CheckTemperatureExcess();
    return Exceeded;
}

void TTemperatureController::ShowTemperatureExcessFrame() {
    if (!Frame || !Owner)
        return;
    // A child's position counts from its owner's corner: an 800 x 500 owner puts the 427 x 379
    // frame at (187, 61).
    Frame->move(Owner->width() / 2 - Frame->width() / 2, Owner->height() / 2 - Frame->height() / 2);
    Frame->show();
    Frame->raise();
    Player->AddRequester(Frame.data());
}
