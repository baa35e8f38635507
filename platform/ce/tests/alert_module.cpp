// A module that shows a box through its own copy of the alert layer.
#include "platform/ce/alerts.h"

extern "C" __attribute__((visibility("default"))) void ce_test_alert() {
    plat::ce::Alert(plat::ce::kAlertWarning, u"from the module", u"Module");
}
