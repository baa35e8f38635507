# Installs the handheld's software from a payload folder onto the connected handheld (handheldsim):
#   build/handheldsim --data-root /tmp/hh &
#   build/nsishost -DPAYLOAD=DIR [-DVERSION=TEXT] installer/scripts/handheld.nsh
# The payload: Quindrel.dll (the install agent), Lumetra.exe (the main program), lumetra.ini (its
# settings), Fonts/LumetraSans.ttf and Fonts/LumetraMono.ttf.
!define VERSION "0.1.0"

Label 1002 ""
ProgressBar 1003 hidden
Button 1004 "Retry" hidden
Timeout 120000

rapibridge::Load
Pop "loaded"
rapibridge::StartWaitForConnectionTimeout 1001 1002 1003 1004 "Handheld connected" "No handheld found: connect it and press Retry" "Waiting for the handheld..."

# The install agent first: the handheld's side of the work.
rapibridge::AddFileToCopyList "${PAYLOAD}/Quindrel.dll" "\Temp"
rapibridge::StartCopyFilesToDevice 1001 1002 1003 "Install agent ready" "Error copying file to device." 1
rapibridge::ShowInstallationScreenAsync
rapibridge::TerminateUserProcessesAsync

rapibridge::ShowProgressBar 1003
rapibridge::SetProgressBarSmooth 1003
rapibridge::SetControlText 1002 "Copying the program..."
rapibridge::AddFileToCopyList "${PAYLOAD}/Lumetra.exe" "\Hard Disk\Lumetra"
rapibridge::AddFileToCopyList "${PAYLOAD}/lumetra.ini" "\Hard Disk\Lumetra\etc_gui"
rapibridge::StartCopyFilesToDevice 1001 1002 1003 "Program copied" "Error copying file to device." 0

rapibridge::DeviceRegCreateKey "SOFTWARE\OZM\Lumetra"
rapibridge::DeviceRegSetValue "SOFTWARE\OZM\Lumetra" "Version" "${VERSION}"
rapibridge::DeviceRegCreateKey "Init"
rapibridge::DeviceRegSetValue "Init" "Launch70" "\Hard Disk\Lumetra\Lumetra.exe"

rapibridge::AddFileToFontsList "${PAYLOAD}/Fonts/LumetraSans.ttf"
rapibridge::AddFileToFontsList "${PAYLOAD}/Fonts/LumetraMono.ttf"
rapibridge::CheckFontsForUpdates 1001 1002 1003 "" "\Hard Disk\Fonts" "${PAYLOAD}/Quindrel.dll" "Restarting the handheld..." "Copying fonts..." "Waiting for the handheld to restart..."

rapibridge::SynchronizeDateTime
rapibridge::HideInstallationScreen
rapibridge::RunDeviceLumetraApp
rapibridge::SetControlText 1002 "Installation complete"
rapibridge::SimulateNextButtonClick
rapibridge::SetActive
Expect posted 1
Expect text 1002 "Installation complete"
rapibridge::Unload
