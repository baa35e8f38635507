#pragma once
// The task handlers: device operations (device_ops.cpp), connection waits and page tasks
// (connection.cpp), the font check (fonts.cpp).
#include "installer/rapibridge/bridge.h"

namespace rapibridge {

// Device operations.
int OnAddCopyItem(CInstallTask& task, size_t index);
int OnCopyFiles(CInstallTask& task, size_t index);
int OnDeleteFile(CInstallTask& task, size_t index);
int OnRemoveDirectory(CInstallTask& task, size_t index);
int OnRunMainProgram(CInstallTask& task, size_t index);
int OnInstallCab(CInstallTask& task, size_t index);
int OnUpdateFirmware(CInstallTask& task, size_t index);
int OnUpdateSplashScreen(CInstallTask& task, size_t index);
int OnCreateRegKey(CInstallTask& task, size_t index);
int OnDeleteRegKey(CInstallTask& task, size_t index);
int OnSetRegValue(CInstallTask& task, size_t index);
int OnTerminateProcesses(CInstallTask& task, size_t index);
int OnWaitForPowerOff(CInstallTask& task, size_t index);
int OnShowInstallationScreen(CInstallTask& task, size_t index);
int OnHideInstallationScreen(CInstallTask& task, size_t index);
int OnShowShutdownScreen(CInstallTask& task, size_t index);
int OnHideShutdownScreen(CInstallTask& task, size_t index);
int OnSynchronizeDateTime(CInstallTask& task, size_t index);
// Immediate: pushes 1 when the handheld has more free bytes than needed (a box and 0 on error).
int CheckFreeSpaceNow(int32_t needed);
// Immediate: the power-off request when connected (an error box on failure).
void DevicePowerOffNow();

// Connection waits and page tasks.
int OnWaitForConnection(CInstallTask& task, size_t index);
int OnWaitForConnectionTimeout(CInstallTask& task, size_t index);
int OnSetMarquee(CInstallTask& task, size_t index);
int OnSetSmooth(CInstallTask& task, size_t index);
int OnShowProgressBar(CInstallTask& task, size_t index);
int OnShutDownProgressBar(CInstallTask& task, size_t index);
int OnEnableControl(CInstallTask& task, size_t index);
int OnDisableControl(CInstallTask& task, size_t index);
int OnSetControlText(CInstallTask& task, size_t index);
int OnNextButton(CInstallTask& task, size_t index);
// One connection attempt (up to 2000 ms for the handheld's answer); sets `connected` on success. A handheld
// that another install holds is let go again, with the reason in `refused`.
bool ConnectionAttempt(std::string* refused = nullptr);

// Font update.
int OnAddFont(CInstallTask& task, size_t index);
int OnCheckFontsForUpdates(CInstallTask& task, size_t index);
int OnMoveFolder(CInstallTask& task, size_t index);
int OnDeleteListedFiles(CInstallTask& task, size_t index);
int OnRegisterFonts(CInstallTask& task, size_t index);
void ClearFontLists();

} // namespace rapibridge
