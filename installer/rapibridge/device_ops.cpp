// The task handlers and immediate exports that act on the handheld.
#include "installer/rapibridge/agent.h"
#include "installer/rapibridge/handlers.h"

#include "platform/nsis/page.h"

namespace rapibridge {
namespace {

// File, registry and program work on the handheld comes with its own change; until then such a task
// fails the run.
int NotAvailable(CInstallTask& task, size_t) {
    task.failureMessage = u"not available";
    return 0;
}

} // namespace

int OnAddCopyItem(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}
int OnCopyFiles(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}
int OnDeleteFile(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}
int OnRemoveDirectory(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}
int OnRunMainProgram(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}
int OnInstallCab(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}
int OnUpdateFirmware(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}
int OnUpdateSplashScreen(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}
int OnCreateRegKey(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}
int OnDeleteRegKey(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}
int OnSetRegValue(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}
int OnWaitForPowerOff(CInstallTask& task, size_t index) {
    return NotAvailable(task, index);
}

int OnTerminateProcesses(CInstallTask& task, size_t) {
    if (!M().connected)
        return 1;
    try {
        RequestTerminateProcesses();
    } catch (const DeviceError& e) {
        CaptureTaskError(task, e);
        return 0;
    }
    return 1;
}

int OnShowInstallationScreen(CInstallTask&, size_t) {
    if (M().connected)
        InvokeShowInstallationScreen();
    return 1;
}

int OnHideInstallationScreen(CInstallTask&, size_t) {
    if (M().connected)
        InvokeHideInstallationScreen();
    return 1;
}

int OnShowShutdownScreen(CInstallTask&, size_t) {
    if (M().connected)
        InvokeShowShutdownScreen();
    return 1;
}

int OnHideShutdownScreen(CInstallTask&, size_t) {
    if (M().connected)
        InvokeHideShutdownScreen();
    return 1;
}

int OnSynchronizeDateTime(CInstallTask&, size_t) {
    if (M().connected)
        SyncDeviceClock();
    return 1;
}

int CheckFreeSpaceNow(int32_t needed) {
    try {
        return RequestFreeSpaceAbove(needed) ? 1 : 0;
    } catch (const DeviceError&) {
        nsis::ThePage().MessageBox(0, "Error checking available space on 'Hard Disk'", nullptr, nsis::MB_ICONWARNING);
        return 0;
    }
}

void DevicePowerOffNow() {
    if (!M().connected)
        return;
    try {
        RequestPowerOff();
    } catch (const DeviceError&) {
        nsis::ThePage().MessageBox(0, "Error reseting device.", "Quindrel", nsis::MB_ICONERROR);
    }
}

} // namespace rapibridge
