// The font update check and the tasks it inserts.
#include "installer/rapibridge/handlers.h"

namespace rapibridge {
namespace {

int NotAvailable(CInstallTask& task, size_t) {
    task.failureMessage = u"not available";
    return 0;
}

} // namespace

int OnAddFont(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}
int OnCheckFontsForUpdates(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}
int OnMoveFolder(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}
int OnDeleteListedFiles(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}
int OnRegisterFonts(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}
void ClearFontLists() {}

} // namespace rapibridge
