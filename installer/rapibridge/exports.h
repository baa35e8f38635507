#pragma once
// The plug-in's exports, each with the installer's plug-in signature. The module (module.cpp) gives them
// their C names; tests call them here.
#include "platform/nsis/nsis.h"

#define RAPIBRIDGE_EXPORTS(X)                                                                                   \
    X(AddFileToCopyList) X(AddFileToFontsList) X(CanInstallToDevice) X(CheckFontsForUpdates) X(CheckFreeSpace)  \
    X(DeleteFileFromDevice) X(DevicePowerOff) X(DeviceRegCreateKey) X(DeviceRegDeleteKey) X(DeviceRegSetValue) \
    X(DisableNsisDialogControl) X(EnableNsisDialogControl) X(HideInstallationScreen) X(HideShutdownScreen)      \
    X(Load) X(Reconnect) X(RegisterFontResources) X(RemoveDirectoryFromDevice) X(RunDeviceLumetraApp)          \
    X(SetActive) X(SetControlText) X(SetProgressBarMarquee) X(SetProgressBarSmooth) X(ShowInstallationScreen)  \
    X(ShowInstallationScreenAsync) X(ShowProgressBar) X(ShowShutdownScreen) X(ShutDownProgressBar)             \
    X(SimulateNextButtonClick) X(StartCopyFilesToDevice) X(StartInstallCabToDevice) X(StartUpdateFirmware)     \
    X(StartWaitForConnection) X(StartWaitForConnectionTimeout) X(StartWaitForDevicePowerOff)                   \
    X(SynchronizeDateTime) X(TerminateUserProcesses) X(TerminateUserProcessesAsync) X(Unload)                  \
    X(UpdateSplashScreen)

namespace rapibridge::exports {

#define RAPIBRIDGE_DECLARE(name)                                                                                \
    void name(nsis::Hwnd hwndParent, int stringSize, char* variables, nsis::stack_t** stacktop, void* extra);
RAPIBRIDGE_EXPORTS(RAPIBRIDGE_DECLARE)
#undef RAPIBRIDGE_DECLARE

// What the library's unloading does: stops the running work, waits for it and releases the state.
void Detach();

} // namespace rapibridge::exports
