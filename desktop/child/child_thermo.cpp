// The temperature-excess command of temperature windows.
#include "common/ref/ref.h"
#include "desktop/child/child.h"
#include "desktop/refbox/refbox.h"
#include "desktop/thermo/temperature_controller.h"
#include "platform/sound/sound.h"

// Works on the first trace of the list and gives null when there is none or the window is no
// temperature window. The controller is made on first use and then kept.
TTemperatureController* TfrmChild::AttachTemperatureController() {
    const TRef* ref = RefList.Get(0);
    if (!IsThermoTrace() || !ref)
        return nullptr;
    // Dead zones of one pulse behind every event, two behind event 1.
    const int32_t pulse = TTemperatureExcessCheck::PulsePoints(ref->data);
    if (!TemperatureController)
        TemperatureController = std::make_shared<TTemperatureController>(RefBox, ref->data, pulse, 2 * pulse,
                                                                         SoundService());
    // A kept controller may still hold an earlier trace and pulse, so all three are renewed on
    // every call: a pulse of 20 points gives zones of 20 and 40.
    TemperatureController->Trace = ref->data;
    TemperatureController->DeadZone = pulse;
    TemperatureController->DeadZone1 = 2 * pulse;
    return TemperatureController.get();
}

// False also covers the case of no controller.
bool TfrmChild::CheckTemperatureExcess() {
    TTemperatureController* controller = AttachTemperatureController();
    return controller && controller->CheckTemperatureTrace();
}

void TfrmChild::ShowTemperatureExcess() {
    if (TTemperatureController* controller = AttachTemperatureController())
        controller->ShowTemperatureExcessFrame();
}
