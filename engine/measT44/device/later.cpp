// Operations of the device that this build does not carry yet: each logs its name and fails without
// touching the board or the device's error word.
#include "engine/measT44/device/device.h"

using namespace measT44;

namespace {

int32_t NotAvailable(const char* name) {
    LogError(name, "not available");
    return kErrNotAvailable;
}

} // namespace

int32_t TAcqDevice2::pwm(TParametersMF*) {
    NotAvailable("pwm");
    return 0;
}
int32_t TAcqDevice2::ServiceFunction(int32_t, int32_t*, void*) {
    NotAvailable("ServiceFunction");
    return 0;
}
