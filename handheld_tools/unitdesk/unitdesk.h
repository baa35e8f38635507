#pragma once
// unitdesk: the handheld's device manager. Before its window it writes how the measuring program
// reaches the board (the link library by whether "OTD1:" opens, the port by the platform version) and
// the wallpaper; its full-screen window starts the handheld's programs from a row of picture buttons,
// shows the battery, opens the settings page, the PC-control mode and, after a hidden key sequence, the
// platform parameters. Only the service sequence closes it.
#include "handheld/kit/dialog.h"
#include "handheld/kit/layout.h"

#include <QFont>
#include <QPixmap>
#include <QPoint>
#include <QPushButton>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;

namespace plat {
class Event;
}

namespace unitdesk {

// The platform's version (major, minor): LUMETRA_PLATFORM_VERSION ("4.20"), else 5.0.
struct PlatformVersion {
    int major = 5;
    int minor = 0;
};
PlatformVersion GetPlatformVersion();
void SetPlatformVersionForTests(const PlatformVersion* v); // null: back to the environment

// The device manager's folder as a device path with its closing "\" ("\Hard Disk\Software\"): the
// executable's folder inside the device root, else "\Hard Disk\Software\".
std::u16string GetProgramFolder();
void SetProgramFolderForTests(const std::u16string& folder); // empty: back to the executable's

// The registry step before the window: true when both keys were written; a key that cannot be made
// shows "Can't update registry. Contact application provider..." and stops there.
bool WriteLinkSettings();
// Copies the run-time libraries from the program folder into "\Windows\" where they are missing.
void CopyRuntimeLibraries();

// One launcher entry.
struct ProgramItem {
    std::string ProductName, path, BuildTime, ProductVersion, FirmwareVersion, ProductDescription, Comments;
    bool unavailable = false;
    QPixmap normal, focused;
};
// The entry of a program file (host path), its strings and pictures from the file's version section.
ProgramItem MakeProgramItem(const std::string& hostPath);

// Things of the platform that do not exist here; each says so once on the standard error stream.
void SayInert(const char* what);

// The five named events through which the device manager and the touch driver run a one-point
// calibration. Both sides open them by name, so each holder reaches the same events.
struct CalibrationEvents {
    std::shared_ptr<plat::Event> start;   // "onePointCalibrate", set by the device manager
    std::shared_ptr<plat::Event> abort;   // "onePointCalibrateAbort", set by the device manager
    std::shared_ptr<plat::Event> ok;      // "onePointCalibrateCompeteOK", set by the driver
    std::shared_ptr<plat::Event> fail;    // "onePointCalibrateCompeteFail", set by the driver
    std::shared_ptr<plat::Event> aborted; // "onePointCalibrateCompeteAborted", set by the driver
    static CalibrationEvents Open();
};
// Waits at most `timeoutMs` on the platform clock for any of `events`; the index of the one that came
// (it is then reset), or -1.
int WaitAnyEvent(const std::vector<plat::Event*>& events, int64_t timeoutMs);
// How long closing the calibration page waits for the driver's answer (ms).
constexpr int64_t kCalibrationCloseWaitMs = 5000;
// The platform's full touch calibration (inert here), then the registry flushed.
void FullTouchCalibration();

} // namespace unitdesk

// A launcher button: the entry's picture stretched over it, the focused one while it has the focus.
class CLauncherButton : public QPushButton {
public:
    CLauncherButton(const unitdesk::ProgramItem& item, bool* selected);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    const unitdesk::ProgramItem& item_;
    bool* selected_;
};

class CUnitdeskDlg : public CCenteredDialog {
public:
    enum : int {
        kSettings = 1018, kPcControl = 1017, kRun = 1004, kLogo = 1013, kVersionLabel = 1014, kVersion = 1006,
        kComment = 1008, kBatteryLabel = 1020, kBattery = 1015, kRow = 1011, kCalibrationHint = 1021,
        kCalibrationKey = 155, kLauncherBase = 7770
    };
    static constexpr unsigned kBatteryTimer = 778;
    static constexpr int kServiceKey1 = Qt::Key_F9;
    static constexpr int kServiceKey2 = Qt::Key_F10;

    CUnitdeskDlg();
    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    void OnCommand(int id) override;
    void OnOK() override;
    void OnCancel() override {}
    bool PreTranslateKey(int vk) override;
    void OnTimer(unsigned id) override;
    void OnSize(int type, int cx, int cy) override;

    void BuildProgramList();
    void SelectProgram(int index);
    void RunSelectedProgram();
    void UpdateBatteryGauge();
    void PlaceLauncherButtons();

    int Selected() const { return m_selected; }
    int BatteryBitmap() const { return m_batteryBitmap; }
    const std::vector<unitdesk::ProgramItem>& Items() const { return m_items; }
    CLauncherButton* Launcher(int i) const { return m_launchers[static_cast<size_t>(i)]; }
    bool ServiceStep(int i) const { return m_steps[i]; }
    // Whether the touch driver answered the start-up probe: Tab then opens the calibration page.
    bool OnePointCalibration() const { return m_onePoint; }
    // The time of the last program end (seconds), shared by every window as the device keeps one.
    static int64_t s_lastEnd;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    bool ServiceKey(int qtKey);
    // The window's keys back, on the selected launcher.
    void RestoreSelectionFocus();
    void FlushRegistry();
    void ProbeOnePointCalibration();
    std::vector<unitdesk::ProgramItem> m_items;
    std::vector<CLauncherButton*> m_launchers;
    int m_selected = 0;
    int m_batteryBitmap = 146;
    bool m_steps[3] = {false, false, false};
    bool m_selectedFlags[4] = {false, false, false, false};
    unitdesk::CalibrationEvents m_calibration;
    bool m_onePoint = false; // decided once, at start-up
    QLabel* m_battery;
    CDialogLayout m_layout;
};

// The application object: a command line delays the start by 5 s (on the platform clock), then the link
// values, then the window, modally; false, so that the program ends with it.
class CUnitdeskApp {
public:
    bool InitInstance(const std::vector<std::string>& commandLine);
};

// The one-point calibration page: the user holds the stylus on a cross-hair at (400, 300) of the screen
// while the touch driver measures; the page starts the driver, restarts it after a failure and closes on
// its success. Closing before that aborts the driver and waits (at most kCalibrationCloseWaitMs) for its
// answer. Tab, the hardware calibration key, leaves for the full calibration.
class CTouchCalibrateCustom : public CCenteredDialog {
public:
    enum : int { kFullHint = 1027, kKey = 155, kStatus = 1028, kSkip = 1029, kInstruction = 1030 };
    // The page's own message: poll the driver. It is posted again after each poll, so that the input
    // that arrived meanwhile is handled first.
    static constexpr int kCalibrationPoll = 0x40B;
    static constexpr QPoint kCrossHair{400, 300};

    explicit CTouchCalibrateCustom(QWidget* parent);
    bool OnInitDialog() override;
    bool PreTranslateKey(int vk) override;
    void OnOK() override { Close(IDOK); }
    void OnCancel() override { Close(IDCANCEL); }
    intptr_t OnMessage(int message, intptr_t wParam, intptr_t lParam) override;
    bool Done() const { return m_done; }
    // One poll: at most 100 ms for the driver's verdict.
    void Poll();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void Close(int result);
    unitdesk::CalibrationEvents m_events;
    QFont m_bold;
    bool m_done = false;
    bool m_closing = false;
};

// The settings page: an icon list of the settings programs in the device manager's ControlPanel folder.
// Enter, Tab or a double tap starts the selected one; nobody waits for it. A program that does not start
// is said in a box and in the log. Leaving the page writes the registry through to storage.
class CUnitdeskSettingsDlg : public CCenteredDialog {
public:
    enum : int { kList = 1036 };
    struct Entry {
        int text;                   // the string's number
        const char16_t* title;      // its text
        int picture;
        const char16_t* program;    // in the ControlPanel folder
        const char16_t* controlPanel; // the platform's control-panel applet that stands in; none: null
        bool inputPanel;            // the input panel is shown first
    };
    static const Entry kEntries[6];

    explicit CUnitdeskSettingsDlg(QWidget* parent);
    bool OnInitDialog() override;
    bool PreTranslateKey(int vk) override;
    void OnCancel() override;
    void LaunchSetting(int index);
    // Where entry `index` is started from, as a device path.
    static std::u16string ProgramPath(int index);

    QListWidget* m_list;
};

// The platform parameters: device type and serial number in HKLM Software\OZM.
class CPlatformParamsDlg : public CCenteredDialog {
public:
    enum : int { kDeviceType = 1031, kSerial = 1032 };
    explicit CPlatformParamsDlg(QWidget* parent);
    bool OnInitDialog() override;
    void OnOK() override;
    QLineEdit* m_type;
    QLineEdit* m_serial;
};

// The PC-control page: the first network address of the instrument while a PC drives it.
class CPcControlDlg : public CCenteredDialog {
public:
    enum : int { kPicture = 1026, kAddress = 1023, kMask = 1024 };
    explicit CPcControlDlg(QWidget* parent);
    bool OnInitDialog() override;
    QLineEdit* m_address;
    QLineEdit* m_mask;

private:
    CDialogLayout m_layout;
};

// The instrument's first IPv4 address that is not a loopback one, with its mask; false when none.
bool FirstNetworkAddress(std::string& address, std::string& mask);
