/*
 * Runs the start screen of a handheld instrument: it shows a row of programs, runs the chosen one
 * and waits until it ends, and opens pages for settings, touch calibration, platform parameters
 * and control from a PC. InitInstance writes the link settings to the registry and then shows the
 * main window until it closes. The main window builds its program list in the constructor and
 * turns each entry into a button in OnInitDialog; clicks, focus changes and arrow keys all end in
 * SelectProgram, and Enter or the run button in RunSelectedProgram. Calibration talks to the touch
 * driver through named events, first to find out whether the driver answers and then from a page
 * that polls them. Work this system cannot do is reported through SayInert.
 */
#include "handheld_tools/unitdesk/unitdesk.h"

#include "common/base/logfile.h"
#include "handheld/kit/look.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/screen.h"
#include "handheld/util/globals.h"
#include "platform/ce/device.h"
#include "platform/ce/power.h"
#include "platform/ce/process.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/events.h"
#include "platform/core/paths.h"
#include "platform/core/registry.h"
#include "platform/core/version_section.h"
#include "platform/device/device.h"
#include "platform/ui/services.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ifaddrs.h>
#include <iterator>
#include <mutex>
#include <net/if.h>
#include <set>
#include <signal.h>

namespace unitdesk {
namespace {

// Guards the test overrides below. Values worked out from the environment or the executable's
// folder are not stored here, so without an override they are determined anew on every call.
std::mutex g_mutex;
bool g_versionSet = false;
PlatformVersion g_version;
std::u16string g_folder;

std::u16string Wide(const std::string& utf8) {
    return QString::fromStdString(utf8).toStdU16String();
}

} // namespace

// An override set for tests wins, then LUMETRA_PLATFORM_VERSION, then the default of
// PlatformVersion. An unset or empty variable gives the default silently; a malformed one gives it
// with a message on stderr.
PlatformVersion GetPlatformVersion() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_versionSet)
            return g_version;
    }
    PlatformVersion v;
    if (const char* env = std::getenv("LUMETRA_PLATFORM_VERSION"); env && *env) {
        int major = 0, minor = 0;
        char tail = 0;
        // The %c catches anything after the second number: "4.20" fills two fields and is
        // accepted, "4.20b" fills three and "4" only one, so both are refused. Negative numbers
        // scan well and are therefore checked separately.
        if (std::sscanf(env, "%d.%d%c", &major, &minor, &tail) == 2 && major >= 0 && minor >= 0)
            v = {major, minor};
        else
            std::fprintf(stderr, "unitdesk: LUMETRA_PLATFORM_VERSION \"%s\" is not MAJOR.MINOR; 5.0 taken\n", env);
    }
    return v;
}

// Null takes the override away again; g_version then keeps its old value, but the flag stops it
// from being read.
void SetPlatformVersionForTests(const PlatformVersion* v) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_versionSet = v != nullptr;
    if (v)
        g_version = *v;
}

// Gives the folder as a device path that ends in a backslash, which callers rely on when they
// append a name directly. With a device root of /dev-root, an executable in /dev-root/Hard
// Disk/Software gives \Hard Disk\Software\. An executable outside the root gets the fixed folder
// at the end.
std::u16string GetProgramFolder() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_folder.empty())
            return g_folder;
    }
    // The slash added to both sides makes the comparison stop at a folder boundary: without it a
    // root /dev-root would also match /dev-root2/bin.
    const std::string root = plat::ce::DeviceRoot() + "/";
    const std::string exe = plat::ExecutableFolder() + "/";
    if (exe.compare(0, root.size(), root) == 0) {
        std::u16string device = u"\\" + Wide(exe.substr(root.size()));
        for (char16_t& c : device)
            if (c == u'/')
                c = u'\\';
        return device;
    }
    return u"\\Hard Disk\\Software\\";
}

// An empty string removes the override, because GetProgramFolder takes empty to mean not set.
void SetProgramFolderForTests(const std::u16string& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_folder = folder;
}

// Prints each distinct text once per run, so code on a repeated path, such as a key press, can
// call it freely. The set has its own mutex, which keeps it independent of the test overrides.
void SayInert(const char* what) {
    static std::mutex m;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(m);
    if (said.insert(what).second)
        std::fprintf(stderr, "unitdesk: %s does not exist on this system; nothing done\n", what);
}

CalibrationEvents CalibrationEvents::Open() {
    // Automatic reset, not set at first: the driver creates them the same way.
    auto named = [](const char* name) { return plat::CreateNamedEvent(name, false, false); };
    // The members are filled by position, so this order has to follow their declaration. The
    // driver knows the events by these exact names, spelling included.
    return {named("onePointCalibrate"), named("onePointCalibrateAbort"), named("onePointCalibrateCompeteOK"),
            named("onePointCalibrateCompeteFail"), named("onePointCalibrateCompeteAborted")};
}

// Returns the index of the event found set, or -1 when the time is up or the list is empty.
// Callers switch on the index, so the order of the list is part of the call. The lowest index wins
// when several are set, and since the calibration events reset automatically, a hit also uses the
// event up.
int WaitAnyEvent(const std::vector<plat::Event*>& events, int64_t timeoutMs) {
    const int64_t until = plat::NowUnixMs() + timeoutMs;
    for (;;) {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i]->Wait(0))
                return static_cast<int>(i);
        // The limit is tested after the events, so a timeout of 0 still looks at each of them once
        // and an event set during the last pause is still found. The test for an empty list also
        // protects the access to events[0] below.
        if (plat::NowUnixMs() >= until || events.empty())
            return -1;
        // A short real wait on the first event gives the other side time to answer; the rest of the slice
        // passes on the platform clock, which measures the limit.
        if (events[0]->Wait(1))
            return 0;
        plat::SleepMs(10);
    }
}

// Stands in for the full calibration: it reports that there is none and flushes the registry, the
// part that can be done here.
void FullTouchCalibration() {
    SayInert("the full touch calibration TouchCalibrate");
    plat::ce::FlushRegistry();
}

// Chooses the link library and the wallpaper by whether the device OTD1: can be opened. False
// means that one of the two keys could not be created, which the user has then been told; if it
// was the second, the link values are already written.
bool WriteLinkSettings() {
    int err = 0;
    const bool otd = plat::OpenDevice("OTD1:", err) != nullptr; // closed again at once
    const char* box = "Can't update registry. Contact application provider...";
    const std::string ozm = "HKEY_LOCAL_MACHINE\\SOFTWARE\\OZM";
    if (!plat::CreateRegistryKey(ozm)) {
        UiServices().MessageBox(box, "", MB_OK);
        return false;
    }
    plat::WriteRegistryString(ozm, "ID_DLL", otd ? "lnk_device.dll" : "lnk_serial.dll");
    plat::WriteRegistryString(ozm, "ID_DLL_PARAM", "115200");
    // Major and minor are each compared on their own, as the instrument does.
    const PlatformVersion v = GetPlatformVersion();
    // Both parts must be within their limits: 4.20 gives COM2:@INVERTED, while 4.21 and 5.0 give
    // COM1:. So does 3.50, although it is the older version, because its minor number is above 20.
    plat::WriteRegistryString(ozm, "ID_DLL_PARAM0", v.major <= 4 && v.minor <= 20 ? "COM2:@INVERTED" : "COM1:");
    const std::string desktop = "HKEY_CURRENT_USER\\ControlPanel\\Desktop";
    if (!plat::CreateRegistryKey(desktop)) {
        UiServices().MessageBox(box, "", MB_OK);
        return false;
    }
    plat::WriteRegistryString(desktop, "wallpaper", otd ? "\\Windows\\white_screen.jpg" : "\\Hard Disk\\white_screen.bmp");
    SayInert("the wallpaper (its value is written)");
    return true;
}

void CopyRuntimeLibraries() {
    for (const char16_t* name : {u"msvcr90.dll", u"mfc90u.dll", u"wininet.dll"}) {
        const std::u16string target = std::u16string(u"\\Windows\\") + name;
        auto attributes = plat::ce::GetAttributes(target);
        // Only a file counts as present; a folder of that name does not stop the attempt to copy.
        if (attributes && !attributes->directory)
            continue;
        // Inside the device root only; the libraries do not exist here, so the copy normally fails.
        plat::ce::CopyFile(GetProgramFolder() + name, target, false);
    }
}

// Describes one program for the launcher row from the version section of its file. If the section
// cannot be read, the item keeps its path and empty texts, so it stays in the row and can still be
// started.
ProgramItem MakeProgramItem(const std::string& hostPath) {
    ProgramItem item;
    item.path = hostPath;
    plat::VersionSection section;
    std::string error;
    if (!plat::ReadVersionSection(hostPath, section, error))
        return item;
    item.ProductName = section.String(plat::kVersionProductName);
    item.ProductDescription = section.String(plat::kVersionProductDescription);
    item.Comments = section.String(plat::kVersionComments);
    item.ProductVersion = section.String(plat::kVersionProductVersion);
    item.FirmwareVersion = section.String(plat::kVersionFirmwareVersion);
    item.BuildTime = section.String(plat::kVersionBuildTime);
    // A picture that is absent or cannot be decoded leaves the pixmap null, and the button then
    // draws the product name instead.
    auto picture = [&](uint32_t id, QPixmap& out) {
        auto it = section.pictures.find(id);
        if (it != section.pictures.end())
            out.loadFromData(it->second.data(), static_cast<unsigned>(it->second.size()), "PNG");
    };
    picture(plat::kVersionPictureNormal, item.normal);
    picture(plat::kVersionPictureFocused, item.focused);
    return item;
}

} // namespace unitdesk

using unitdesk::ProgramItem;

// ---- launcher button

CLauncherButton::CLauncherButton(const ProgramItem& item, bool* selected)
    : QPushButton(QString::fromStdString(item.ProductName)), item_(item), selected_(selected) {
    // In a Qt dialog an auto-default button takes over Enter when it gets the focus. The launchers
    // take the focus in order to be selected, and Enter has to stay with the run button.
    setAutoDefault(false);
}

// Draws bevel, picture, selection frame and focus frame on top of each other in that order. The
// selection is read through a pointer to the window's flag, so a change needs no call into the
// button except update(), and the flag has to live as long as the button.
void CLauncherButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionButton frame;
    frame.initFrom(this);
    frame.state |= *selected_ ? QStyle::State_Sunken : QStyle::State_Raised;
    style()->drawControl(QStyle::CE_PushButtonBevel, &frame, &p, this);
    // The selected entry shows as such wherever the focus is: after a program has run, or while a page
    // of the device manager is open, the focus may be elsewhere.
    const QPixmap& picture = *selected_ || hasFocus() ? item_.focused : item_.normal;
    if (!picture.isNull())
        p.drawPixmap(rect(), picture);
    else
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, text());
    if (*selected_) {
        p.setPen(QPen(QColor(0, 90, 200), 4));
        // The inset of 2 is half the pen's width of 4; without it the outer half of the frame
        // would be cut off at the button's edge.
        p.drawRect(rect().adjusted(2, 2, -2, -2));
    }
    if (hasFocus()) {
        p.setPen(QPen(QColor(0, 0, 0), 1, Qt::DotLine));
        // Lies inside the selection frame, so both can be seen at once. The right and bottom
        // insets are one larger because a one-pixel pen draws a pixel beyond the rectangle's size;
        // that leaves six pixels free on all sides.
        p.drawRect(rect().adjusted(6, 6, -7, -7));
    }
}

// ---- main window

int64_t CUnitdeskDlg::s_lastEnd = 0;

namespace {

QPixmap BatteryPicture(int id) {
    // Bitmaps 141 (full) to 146 (empty): five bars less one per number.
    QPixmap pm(60, 25);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setPen(QColor(0, 0, 0));
    p.drawRect(0, 2, 54, 20);
    p.fillRect(55, 8, 4, 9, QColor(0, 0, 0));
    // 141 gives five bars and 146 none. At 145 a single bar is left and it is drawn red. The fifth
    // bar starts at 43 and ends at 51, within the outline of 54.
    const int bars = 146 - id;
    for (int i = 0; i < bars; ++i)
        p.fillRect(3 + i * 10, 5, 8, 15, bars <= 1 ? QColor(200, 30, 30) : QColor(30, 150, 40));
    return pm;
}

// Makes a picture for an entry that has no program file to take one from. The number only chooses
// the background: 151 is blue, any other is green.
QPixmap Placeholder(int id, const char* text) {
    QPixmap pm(188, 132);
    pm.fill(id == 151 ? QColor(210, 225, 245) : QColor(225, 240, 215));
    QPainter p(&pm);
    p.setPen(QColor(60, 60, 60));
    p.drawRect(pm.rect().adjusted(0, 0, -1, -1));
    QFont f = hh::TahomaFont(14, QFont::Bold);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter | Qt::TextWordWrap, QString::fromUtf8(text));
    return pm;
}

// The device manager's own pictures: its logo (139), the calibration key (155) and the PC-control
// picture (147), drawn at the size they are shown.
QPixmap OwnPicture(int id, QSize size) {
    // Numbers other than 155 and 147 fall through to the logo at the end. The rectangle is one
    // pixel smaller on each side so that the outlines stay within the pixmap.
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(pm.rect()).adjusted(1, 1, -1, -1);
    if (id == 155) {
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(QColor(235, 235, 235));
        p.drawRoundedRect(r, 3, 3);
        // The letters follow the height of the key: a height of 16 gives size 11, and the lower
        // bound of 8 keeps them readable on a very flat one.
        p.setFont(hh::TahomaFont(std::max(8, size.height() - 5), QFont::Bold));
        p.setPen(QColor(0, 0, 0));
        p.drawText(r, Qt::AlignCenter, QStringLiteral("Tab"));
        return pm;
    }
    if (id == 147) {
        // A computer linked to the instrument.
        const double w = r.width(), h = r.height();
        // All positions are fractions of the area, so the drawing follows the requested size. The
        // dashed line runs from 0.45, the right edge of the computer's screen (0.05 + 0.4), to
        // 0.65, where the instrument begins.
        p.setPen(QPen(QColor(40, 40, 40), 2));
        p.setBrush(QColor(210, 225, 245));
        p.drawRect(QRectF(r.left() + w * 0.05, r.top() + h * 0.1, w * 0.4, h * 0.5));
        p.drawRect(QRectF(r.left() + w * 0.15, r.top() + h * 0.7, w * 0.2, h * 0.08));
        p.setBrush(QColor(225, 240, 215));
        p.drawRoundedRect(QRectF(r.left() + w * 0.65, r.top() + h * 0.15, w * 0.3, h * 0.7), 4, 4);
        p.setPen(QPen(QColor(0, 90, 200), 2, Qt::DashLine));
        p.drawLine(QPointF(r.left() + w * 0.45, r.top() + h * 0.35), QPointF(r.left() + w * 0.65, r.top() + h * 0.35));
        return pm;
    }
    // The logo: the device manager's name over a trace.
    p.fillRect(r, QColor(255, 255, 255));
    p.setPen(QPen(QColor(0, 0, 128), 2));
    p.drawRect(r);
    QPainterPath trace;
    const double w = r.width(), h = r.height();
    // Heights count downwards, so the growing fractions make a falling line with two peaks, at
    // 0.32 and 0.72 of the width.
    trace.moveTo(r.left() + 4, r.top() + h * 0.55);
    trace.lineTo(r.left() + w * 0.3, r.top() + h * 0.65);
    trace.lineTo(r.left() + w * 0.32, r.top() + h * 0.6);
    trace.lineTo(r.left() + w * 0.34, r.top() + h * 0.72);
    trace.lineTo(r.left() + w * 0.7, r.top() + h * 0.82);
    trace.lineTo(r.left() + w * 0.72, r.top() + h * 0.62);
    trace.lineTo(r.left() + w * 0.74, r.top() + h * 0.95);
    trace.lineTo(r.right() - 4, r.top() + h * 0.95);
    p.setPen(QPen(QColor(0, 120, 60), 2));
    p.drawPath(trace);
    p.setPen(QColor(0, 0, 128));
    p.setFont(hh::TahomaFont(std::max(10, size.height() / 6), QFont::Bold));
    p.drawText(r.adjusted(4, 4, -4, -h * 0.5), Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("Менеджер устройств"));
    return pm;
}

// With no window manager nothing gives the keys back when a window of the program closes (a box over
// the settings page, the page over the main window): the window that is left on top takes them.
class KeysBack : public QObject {
public:
    // The filter sits on the application because windows opened later, by any page, must be
    // noticed too. Being a child of the main window, the object is deleted with it, and Qt then
    // drops the filter.
    explicit KeysBack(QWidget* main) : QObject(main), main_(main) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        // Controls that hide inside a window do not matter, nor do popups and tooltips. The main
        // window is left out, since nothing has to be handed back when it hides itself.
        if (e->type() == QEvent::Hide && watched != main_ && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            // Queued, because at the time of the Hide event the window is still closing and may
            // still count as the active modal one; Take must see the state after that.
            if (w->isWindow() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip)
                QMetaObject::invokeMethod(this, [this] { Take(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void Take() {
        // An open popup needs the keys itself and is left alone.
        if (QApplication::activePopupWidget())
            return;
        // The innermost modal window that is still open comes before the main window, so closing a
        // message box returns the keys to the page beneath it.
        QWidget* top = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : main_;
        if (!top->isVisible() || QApplication::activeWindow() == top)
            return;
        top->activateWindow();
        // The window remembers which of its controls had the focus last; setting it again makes
        // the keys arrive there and not merely at the window.
        if (QWidget* focus = top->focusWidget())
            focus->setFocus();
    }
    QWidget* main_;
};

} // namespace

// Creates the fixed controls, in the template's own units, and the program list. The launcher
// buttons are not made here but in OnInitDialog, which needs the list to be complete by then.
CUnitdeskDlg::CUnitdeskDlg() : CCenteredDialog(102, nullptr) {
    using hh::Ctl;
    SetTemplate(348, 245, hh::Frame::None, QStringLiteral("unitdesk"));
    setFont(hh::TahomaFont(12, QFont::Normal));
    AddItem({kSettings, Ctl::Button, u"Настройки прибора", 8, 6, 110, 30});
    AddItem({kPcControl, Ctl::Button, u"Управление измерительным модулем \nс персонального компьютера", 124, 6, 150, 30});
    AddItem({kRun, Ctl::DefButton, u"Запустить программу", 250, 42, 90, 28});
    auto* logo = new QLabel();
    logo->setPixmap(OwnPicture(139, QSize(160, 86)));
    AddItem(logo, {kLogo, Ctl::Static, nullptr, 8, 42, 130, 63});
    AddItem({kVersionLabel, Ctl::Static, u"Версия программного обеспечения:", 145, 44, 95, 20});
    AddItem({kVersion, Ctl::Static, u"SW Version", 145, 66, 90, 10});
    AddItem({kComment, Ctl::StaticCentre, u"Комментарий", 145, 80, 195, 28});
    AddItem({kBatteryLabel, Ctl::Static, u"Батарея:", 280, 10, 30, 10});
    m_battery = new QLabel();
    AddItem(m_battery, {kBattery, Ctl::Static, nullptr, 290, 22, 48, 18});
    auto* row = new QFrame();
    row->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    AddItem(row, {kRow, Ctl::Static, nullptr, 8, 112, 332, 110});
    AddItem({kCalibrationHint, Ctl::Static, u"Для калибровки сенсорного экрана нажмите", 8, 228, 200, 10});
    auto* key = new QLabel();
    key->setPixmap(OwnPicture(155, QSize(30, 16)));
    AddItem(key, {kCalibrationKey, Ctl::Static, nullptr, 210, 227, 25, 12});
    // Leaves the run button as the only one that answers Enter. The launchers do not exist yet at
    // this point, so they switch this off in their own constructor.
    for (QPushButton* b : Client()->findChildren<QPushButton*>())
        b->setAutoDefault(false);
    BuildProgramList();
    m_calibration = unitdesk::CalibrationEvents::Open();
    // Not stored anywhere: the parent owns it.
    new KeysBack(this);
}

// The position in this list is the position in the row, the offset of the button's command number
// and the index of its selection flag. SelectProgram sets exactly four flags, so a change in the
// number of entries has to be made there and in the flags as well.
void CUnitdeskDlg::BuildProgramList() {
    const std::string folder = [] {
        const plat::ce::HostPath h = plat::ce::ToHostPath(unitdesk::GetProgramFolder());
        return h ? h.path + "/" : std::string();
    }();
    m_items.clear();
    m_items.push_back(unitdesk::MakeProgramItem(folder + "Lumetra/Lumetra"));
    // This entry and the next have no program behind them. Being unavailable, they disable the run
    // button when selected, and their empty path makes RunSelectedProgram return early if it is
    // reached by another way.
    ProgramItem tester;
    tester.Comments = "Программа оптического тестера \n(источник излучения и измеритель мощности)";
    tester.ProductVersion = "1.2";
    tester.unavailable = true;
    tester.normal = tester.focused = Placeholder(152, "Оптический тестер");
    m_items.push_back(tester);
    ProgramItem dispersion;
    dispersion.Comments = "Программа измерителя хроматической дисперсии";
    dispersion.ProductVersion = "1.3";
    dispersion.unavailable = true;
    dispersion.normal = dispersion.focused = Placeholder(151, "Измеритель дисперсии");
    m_items.push_back(dispersion);
    m_items.push_back(unitdesk::MakeProgramItem(folder + "RDL/rdl"));
}

// The language argument is ignored and the Russian texts are set in any case. The PC-control
// button gets a shorter text here than in the constructor, so this one is what is seen.
void CUnitdeskDlg::LoadTexts(const char*) {
    SetDlgItemText(kSettings, QStringLiteral("Настройки прибора"));
    SetDlgItemText(kPcControl, QStringLiteral("Управление измерительным модулем\nс ПК"));
    SetDlgItemText(kVersionLabel, QStringLiteral("Версия программного обеспечения:"));
    SetDlgItemText(kRun, QStringLiteral("Запустить программу"));
    SetDlgItemText(kBatteryLabel, QStringLiteral("Батарея:"));
}

// The order matters: the layout is fitted to the screen first, because the launchers take their
// places from the fitted row; they must exist before one can be selected and focused; and the
// calibration probe comes last, when the window is ready for the key it may post.
bool CUnitdeskDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    m_layout.Attach(this);
    m_layout.KeepControlSize(kLogo);
    m_layout.KeepControlSize(kCalibrationKey);
    m_layout.FitToScreen();
    LoadTexts("russian");
    setWindowTitle(QStringLiteral("unitdesk"));
    // Removes the buttons of an earlier opening, so showing the dialog again does not leave two
    // sets.
    for (CLauncherButton* b : m_launchers)
        delete b;
    m_launchers.clear();
    for (size_t i = 0; i < m_items.size(); ++i) {
        // The button keeps the address of its flag, so the flags must not move while the button
        // exists.
        auto* b = new CLauncherButton(m_items[i], &m_selectedFlags[i]);
        // The size is only a filler; PlaceLauncherButtons gives the real one.
        AddItem(b, {kLauncherBase + static_cast<int>(i), hh::Ctl::Button, nullptr, 0, 0, 10, 10});
        m_launchers.push_back(b);
    }
    MoveWindow(0, 0, hh::ScreenWidth(), hh::ScreenHeight());
    PlaceLauncherButtons();
    setFocus();
    UpdateBatteryGauge();
    unitdesk::CopyRuntimeLibraries();
    SelectProgram(0);
    if (!m_launchers.empty())
        m_launchers[0]->setFocus();
    ProbeOnePointCalibration();
    return true;
}

void CUnitdeskDlg::ProbeOnePointCalibration() {
    // A driver with one-point calibration answers an abort at once; then the page opens right after the
    // window, as by the calibration key.
    m_calibration.abort->Set();
    // Without such a driver this costs up to about 100 ms at the start, and the calibration key
    // keeps its other meaning.
    if (unitdesk::WaitAnyEvent({m_calibration.aborted.get()}, 100) < 0)
        return;
    // From here on Tab opens the one-point page in PreTranslateKey instead of asking for the full
    // calibration.
    m_onePoint = true;
    // Posted rather than handled at once, so the modal page opens from the running event loop and
    // not in the middle of OnInitDialog. Qt takes over the event object.
    QCoreApplication::postEvent(this, new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
}

void CUnitdeskDlg::OnSize(int, int, int) {
    PlaceLauncherButtons();
}

void CUnitdeskDlg::PlaceLauncherButtons() {
    QWidget* row = GetDlgItem(kRow);
    // A resize can come before the launchers have been created.
    if (!row || m_launchers.empty())
        return;
    const QRect r = row->geometry();
    const int n = static_cast<int>(m_launchers.size());
    const int W = r.width(), H = r.height();
    for (int i = n - 1; i >= 0; --i) {
        CLauncherButton* b = m_launchers[static_cast<size_t>(i)];
        // For a row 640 wide and 100 high with four buttons, each is 150 wide and 90 high, at
        // offsets 10, 167, 325 and 482; the last ends at 632. Multiplying by i before dividing
        // keeps the rounding from adding up along the row.
        b->setGeometry(r.left() + 10 + ((W - 10) * i) / n, r.top() + 5, static_cast<int>(W / static_cast<double>(n) - 10.0),
                       H - 10);
        b->show();
        b->raise();
    }
}

// Shows the entry's texts, marks it and allows or forbids running it. Calls come from commands,
// focus changes and arrow keys, at times twice for one action, which does no harm as the same
// state is set again. An index outside the list is ignored.
void CUnitdeskDlg::SelectProgram(int index) {
    if (index < 0 || index >= static_cast<int>(m_items.size()))
        return;
    const ProgramItem& item = m_items[static_cast<size_t>(index)];
    if (QWidget* run = GetDlgItem(kRun))
        run->setEnabled(!item.unavailable);
    SetDlgItemText(kVersion, QString::fromStdString(item.ProductVersion));
    SetDlgItemText(kComment, QString::fromStdString(item.Comments));
    m_selected = index;
    // Sets one flag and clears the others in the same pass, so exactly one entry is marked.
    for (size_t i = 0; i < 4; ++i)
        m_selectedFlags[i] = static_cast<int>(i) == index;
    // All are redrawn, since the entry that lost the selection changes its look as well as the new
    // one.
    for (CLauncherButton* b : m_launchers)
        b->update();
}

void CUnitdeskDlg::RunSelectedProgram() {
    const int64_t now = plat::NowUnixMs() / 1000;
    // Presses made while the window was blocked are delivered once the program has ended; this gap
    // keeps them from starting it again. If it ended in second 100, presses in 101 and 102 only
    // restore the focus, and 103 runs it. The first run passes because s_lastEnd starts at 0.
    if (now >= s_lastEnd + 3) {
        const ProgramItem& item = m_items[static_cast<size_t>(m_selected)];
        if (item.path.empty())
            return;
        int pid = 0;
        // The window waits for the program, as the instrument's does: it does not react meanwhile.
        if (plat::ce::StartHostProcess(item.path, {}, &pid) == 0)
            plat::ce::WaitProcess(pid);
        // Taken after the wait, so the gap counts from the end of the program and not from its
        // start. A failed start sets it too.
        s_lastEnd = plat::NowUnixMs() / 1000;
        MoveWindow(0, 0, hh::ScreenWidth(), hh::ScreenHeight());
        show();
    }
    RestoreSelectionFocus();
}

void CUnitdeskDlg::RestoreSelectionFocus() {
    // With no window manager nothing gives the window back its keys after another program's window.
    activateWindow();
    setFocus();
    // The launcher gets the focus last, so the arrow keys carry on from the selected entry.
    if (m_selected < static_cast<int>(m_launchers.size()))
        m_launchers[static_cast<size_t>(m_selected)]->setFocus();
}

void CUnitdeskDlg::UpdateBatteryGauge() {
    const int p = plat::ce::GetPowerStatus().batteryLifePercent;
    // Full charge would give 6 and is capped at 5, picture 141. 50 percent gives 3 and picture
    // 143; 17 percent gives 1 and the red bar of 145; 16 percent rounds down to 0, the empty 146.
    const int b = std::min((6 * p) / 100, 5);
    m_batteryBitmap = 146 - b;
    m_battery->setPixmap(BatteryPicture(m_batteryBitmap));
    // Each update sets the timer for the next one, a minute later, so the first call from
    // OnInitDialog is enough to keep the gauge going.
    SetTimer(kBatteryTimer, 60000);
}

void CUnitdeskDlg::OnTimer(unsigned id) {
    if (id == kBatteryTimer)
        UpdateBatteryGauge();
}

// Enter runs the program. The base version is not called, so confirming does not close the window.
void CUnitdeskDlg::OnOK() {
    RunSelectedProgram();
}

void CUnitdeskDlg::FlushRegistry() {
    plat::ce::FlushRegistry();
}

void CUnitdeskDlg::OnCommand(int id) {
    // The launchers have consecutive numbers from kLauncherBase, so the difference is the index in
    // m_items.
    if (id >= kLauncherBase && id < kLauncherBase + static_cast<int>(m_items.size())) {
        SelectProgram(id - kLauncherBase);
        return;
    }
    switch (id) {
    case kRun: RunSelectedProgram(); break;
    case kSettings: {
        CUnitdeskSettingsDlg page(this);
        page.DoModal();
        RestoreSelectionFocus();
        break;
    }
    case kPcControl: {
        raise();
        const plat::ce::HostPath server =
            plat::ce::ToHostPath(unitdesk::GetProgramFolder() + u"lumetra\\lib\\pingdock");
        int pid = 0;
        const bool started = server && plat::ce::StartHostProcess(server.path, {"1500"}, &pid) == 0;
        // The page opens even without the server, so the address can still be read.
        if (!started)
            unitdesk::SayInert("the PC-control server pingdock");
        CPcControlDlg page(this);
        page.DoModal();
        // Only for a server that was started: otherwise pid is still 0, and kill with 0 would
        // signal this program's whole process group. The wait afterwards makes sure the server has
        // gone before the window carries on.
        if (started) {
            ::kill(pid, SIGTERM);
            plat::ce::WaitProcess(pid);
        }
        break;
    }
    default: break;
    }
}

bool CUnitdeskDlg::eventFilter(QObject* watched, QEvent* e) {
    // A launcher that gets the focus selects its entry.
    if (e->type() == QEvent::FocusIn)
        for (size_t i = 0; i < m_launchers.size(); ++i)
            if (watched == m_launchers[i])
                SelectProgram(static_cast<int>(i));
    // The event is only observed and still takes its normal course.
    return CCenteredDialog::eventFilter(watched, e);
}

// Second and third step of the service sequence: Esc sets step 0, then kServiceKey1 sets step 1,
// then kServiceKey2 sets step 2. A code key out of turn changes nothing and does not clear what
// has been reached. The result is false on all paths; the progress is kept in m_steps.
bool CUnitdeskDlg::ServiceKey(int qtKey) {
    if (qtKey == kServiceKey1 && m_steps[0]) {
        m_steps[1] = true;
        return false;
    }
    if (qtKey == kServiceKey2 && m_steps[1]) {
        m_steps[2] = true;
        return false;
    }
    return false;
}

void CUnitdeskDlg::keyPressEvent(QKeyEvent* e) {
    // The code keys are no keys of the instrument's program: they arrive here unhandled.
    if (e->key() == kServiceKey1 || e->key() == kServiceKey2) {
        // The return value is not needed; accepting the event keeps the key from travelling on.
        ServiceKey(e->key());
        e->accept();
        return;
    }
    CCenteredDialog::keyPressEvent(e);
}

// Returns true when the key is used up. Esc alone does not close the window: Esc, both code keys
// in order and Esc again do. With both code keys entered, Left opens the platform parameters and
// Right starts a control program instead of moving the selection.
bool CUnitdeskDlg::PreTranslateKey(int vk) {
    if (vk == VK_ESCAPE) {
        if (!m_steps[0]) {
            m_steps[0] = true;
            return true;
        }
        if (!(m_steps[1] && m_steps[2]))
            return true;
        EndDialog(IDCANCEL);
        return true;
    }
    bool swallow = false;
    // Copied before the steps are cleared below, because the arrow handling afterwards still has
    // to know whether the key was used for a service function.
    const bool unlocked = m_steps[2];
    if (vk == VK_TAB) {
        if (m_onePoint) {
            CTouchCalibrateCustom page(this);
            page.DoModal();
            return true; // the service steps stay
        }
        unitdesk::FullTouchCalibration();
    } else if (vk == VK_LEFT && unlocked) {
        CPlatformParamsDlg params(this);
        params.DoModal();
        unitdesk::SayInert("the input panel");
        FlushRegistry();
    } else if (vk == VK_RIGHT && unlocked) {
        plat::ce::StartProcess(unitdesk::GetProgramFolder() + u"ControlPanel\\tonepanel.exe", {});
        FlushRegistry();
    }
    // Any key that gets this far ends the sequence, so each service function needs the whole
    // sequence again.
    m_steps[0] = m_steps[1] = m_steps[2] = false;
    // The launchers select on focus; arrows move between them.
    if (vk == VK_LEFT || vk == VK_RIGHT) {
        const int n = static_cast<int>(m_launchers.size());
        if (n && !unlocked) {
            // Wraps at both ends. With four launchers, Left from 0 gives (0 + 3) % 4 = 3 and Right
            // from 3 gives 4 % 4 = 0; adding n - 1 instead of subtracting 1 keeps the value from
            // going negative.
            const int next = (m_selected + (vk == VK_RIGHT ? 1 : n - 1)) % n;
            m_launchers[static_cast<size_t>(next)]->setFocus();
            SelectProgram(next);
        }
        // Arrows are kept from Qt even when nothing moved, as it would otherwise shift the focus
        // by its own rules.
        swallow = true;
    }
    return swallow;
}

bool CUnitdeskApp::InitInstance(const std::vector<std::string>& commandLine) {
    // Any argument at all delays the start by five seconds; its text is not looked at.
    if (!commandLine.empty())
        plat::SleepMs(5000);
    // Comes before the window so that the values are in place when a program is started. The
    // window opens even if this fails.
    unitdesk::WriteLinkSettings();
    CUnitdeskDlg dialog;
    hh::SetMainWindow(&dialog);
    dialog.DoModal();
    // The dialog lives on this stack frame, so the pointer has to be withdrawn before the function
    // returns.
    hh::SetMainWindow(nullptr);
    return false;
}

// ---- touch calibration

namespace {

const QString& CalibrationInstruction() {
    static const QString text = QStringLiteral("Для калибровки экрана нажмите и удерживайте\nстилус в центре перекрестия:");
    return text;
}

// Sets the text in `font`, made smaller where the text would not fit the control (the host's fonts are
// wider than the instrument's).
void SetFittedText(QWidget* control, const QString& text, QFont font) {
    auto* label = qobject_cast<QLabel*>(control);
    if (!label)
        return;
    label->setText(text);
    const int flags = static_cast<int>(label->alignment()) | Qt::TextWordWrap;
    // Takes one pixel off at a time until the wrapped text is no higher than the control, or the
    // size is down to 8. The font is passed by value, so the caller's stays as it was and the next
    // text starts from full size again.
    while (font.pixelSize() > 8 &&
           QFontMetrics(font).boundingRect(label->contentsRect(), flags, text).height() > label->contentsRect().height())
        font.setPixelSize(font.pixelSize() - 1);
    label->setFont(font);
}

} // namespace

CTouchCalibrateCustom::CTouchCalibrateCustom(QWidget* parent)
    : CCenteredDialog(154, parent), m_bold(hh::TahomaFont(20, QFont::Bold)) {
    using hh::Ctl;
    SetTemplate(319, 182, hh::Frame::None);
    setFont(hh::TahomaFont(12, QFont::Normal));
    AddItem({kFullHint, Ctl::Static, u"Для полной калибровки экрана нажмите аппаратную кнопку", 10, 8, 220, 12});
    auto* key = new QLabel();
    key->setPixmap(OwnPicture(155, QSize(30, 16)));
    AddItem(key, {kKey, Ctl::Static, nullptr, 235, 7, 25, 12});
    AddItem({kStatus, Ctl::StaticCentre, u"", 10, 150, 299, 12});
    AddItem({kSkip, Ctl::DefButton, u"Пропустить", 120, 164, 80, 14})->hide();
    AddItem({kInstruction, Ctl::StaticCentre, u"", 10, 28, 299, 40});
    AddItem({-1, Ctl::Static, u"ESC - отмена", 250, 168, 60, 10});
    // Opens the same names as the main window, so this page reaches the same driver without being
    // handed anything by its parent.
    m_events = unitdesk::CalibrationEvents::Open();
}

bool CTouchCalibrateCustom::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    raise();
    // Cleared before the first poll, because both flags still carry the outcome of an earlier
    // showing.
    m_done = m_closing = false;
    // Asks the driver to begin measuring; its answer is picked up in Poll.
    m_events.start->Set();
    SetFittedText(GetDlgItem(kFullHint), GetDlgItemText(kFullHint), font());
    SetFittedText(GetDlgItem(kInstruction), CalibrationInstruction(), m_bold);
    QCursor::setPos(hh::ScreenOrigin());
    // Starts the polling chain that OnMessage keeps going. As it is posted, the first poll runs
    // after this function has returned.
    PostMessage(this, kCalibrationPoll);
    return true;
}

void CTouchCalibrateCustom::paintEvent(QPaintEvent* e) {
    CCenteredDialog::paintEvent(e);
    // The driver measures at a fixed point of the screen, wherever the page lies; the page covers it on
    // both screen sizes.
    QPainter p(this);
    p.setPen(QPen(QColor(0, 0, 0), 2));
    // kCrossHair counts from the screen's origin, so it is converted to the page's coordinates at
    // each painting; a page that lies elsewhere still draws the cross at the same spot of the
    // glass.
    const QPoint c = mapFromGlobal(hh::ScreenOrigin() + kCrossHair);
    p.drawLine(c.x() - 20, c.y(), c.x() + 20, c.y());
    p.drawLine(c.x(), c.y() - 20, c.x(), c.y() + 20);
}

intptr_t CTouchCalibrateCustom::OnMessage(int message, intptr_t, intptr_t) {
    // Each message does one poll and posts the next, so painting and keys get their turn in
    // between. A message still in the queue when the page closes is dropped here.
    if (message != kCalibrationPoll || m_closing)
        return 0;
    Poll();
    // Tested again, because a successful poll closes the page and must end the chain.
    if (!m_closing)
        PostMessage(this, kCalibrationPoll);
    return 0;
}

void CTouchCalibrateCustom::Poll() {
    // The case numbers are the positions in this list. If both events are set, success is seen
    // first. A timeout changes nothing and leaves it to the next poll.
    switch (unitdesk::WaitAnyEvent({m_events.ok.get(), m_events.fail.get()}, 100)) {
    case 0:
        // Must be set before Close, which would otherwise send an abort to a driver that has
        // already finished and wait for its answer.
        m_done = true;
        SetDlgItemText(kStatus, QString());
        SetFittedText(GetDlgItem(kInstruction), QStringLiteral("Калибровка выполнена успешно"), m_bold);
        SetDlgItemText(kSkip, QStringLiteral("Завершить (Esc)"));
        Close(IDOK);
        break;
    case 1:
        m_events.start->Set(); // the driver starts over
        SetDlgItemText(kStatus, QStringLiteral("Повторите попытку"));
        SetFittedText(GetDlgItem(kInstruction), CalibrationInstruction(), m_bold);
        break;
    default: break;
    }
}

bool CTouchCalibrateCustom::PreTranslateKey(int vk) {
    if (vk != VK_TAB)
        return false;
    // The one-point calibration is given up first, so the driver is released before the full one
    // is asked for.
    Close(IDCANCEL);
    unitdesk::FullTouchCalibration();
    return true;
}

// Ends the page once, whatever asks for it; later calls return at once. While a calibration is
// still running it is aborted first, which blocks the page until the driver answers or the limit
// has passed.
void CTouchCalibrateCustom::Close(int result) {
    if (m_closing)
        return;
    m_closing = true;
    if (!m_done) {
        // The driver must have let go before the page closes, but a driver that never answers must not
        // hold the device manager for ever.
        m_events.abort->Set();
        // Success and failure count as an answer too, since the measurement may end at the very
        // moment of the abort. They do not alter the result, which stays the one the caller gave.
        if (unitdesk::WaitAnyEvent({m_events.aborted.get(), m_events.ok.get(), m_events.fail.get()},
                                   unitdesk::kCalibrationCloseWaitMs) < 0)
            std::fprintf(stderr, "unitdesk: the touch driver did not answer the abort within %lld ms; the page closes\n",
                         static_cast<long long>(unitdesk::kCalibrationCloseWaitMs));
    }
    EndDialog(result);
}

// ---- settings page

const CUnitdeskSettingsDlg::Entry CUnitdeskSettingsDlg::kEntries[6] = {
    {35095, u"Клавиатура", 354, u"kbdpanel.exe", u"CPLMAIN.CPL 2", false},
    {35099, u"Экран", 356, u"dsppanel.exe", u"CPLMAIN.CPL 7", false},
    {35097, u"Сенсорный экран", 357, u"penpanel.exe", u"CPLMAIN.CPL 9", false},
    {35098, u"Дата/Время", 353, u"clockpanel.exe", u"CPLMAIN.CPL 13", false},
    {35100, u"Яркость/Контрастность", 359, u"tonepanel.exe", nullptr, false},
    {35110, u"Сетевые настройки", 150, u"netpanel.exe", nullptr, true},
};

CUnitdeskSettingsDlg::CUnitdeskSettingsDlg(QWidget* parent) : CCenteredDialog(351, parent) {
    using hh::Ctl;
    // Wider than the instrument's 221 units: this system's font needs the room for "Яркость/Контрастность".
    SetTemplate(390, 156, hh::Frame::Caption, QStringLiteral("Настройки прибора"));
    // The page holds all six entries: no scroll bar takes the third column's room.
    m_list = hh::NewSettingsList();
    AddItem(m_list, {kList, Ctl::ListBox, nullptr, 5, 5, 380, 120});
    AddItem({IDCANCEL, Ctl::Button, u"Выход = ESC", 144, 132, 101, 19});
    // The row is used as the index into kEntries, so the list must be filled in the table's order
    // and not be sorted.
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { LaunchSetting(m_list->row(item)); });
}

// Does not check the index; LaunchSetting does so before it calls.
std::u16string CUnitdeskSettingsDlg::ProgramPath(int index) {
    return unitdesk::GetProgramFolder() + u"ControlPanel\\" + kEntries[index].program;
}

bool CUnitdeskSettingsDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    setWindowTitle(QStringLiteral("Настройки прибора"));
    // Three entries to a row, two rows.
    const int cell = (m_list->contentsRect().width() - 4) / 3;
    // Room for the 32-pixel picture, a gap, two lines of title and a margin, so a title that wraps
    // is not cut.
    m_list->setGridSize(QSize(cell, 32 + 4 + 2 * QFontMetrics(m_list->font()).height() + 6));
    m_list->clear();
    for (const Entry& e : kEntries) {
        auto* item = new QListWidgetItem(QIcon(hh::Bitmap(e.picture, QSize(32, 32))), QString::fromStdU16String(e.title));
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_list->addItem(item);
    }
    m_list->setFocus();
    m_list->setCurrentRow(0);
    return false;
}

// Tab starts the selected entry just as Enter does. With nothing selected the key is passed on.
bool CUnitdeskSettingsDlg::PreTranslateKey(int vk) {
    if (vk != VK_RETURN && vk != VK_TAB)
        return false;
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return false;
    LaunchSetting(m_list->row(selected.front()));
    return true;
}

// Flushes the registry before the page closes, whether it is left by Esc or by the button.
void CUnitdeskSettingsDlg::OnCancel() {
    plat::ce::FlushRegistry();
    CCenteredDialog::OnCancel();
}

// Starts the program without waiting for it, so the page stays usable. A failure goes to the log,
// to stderr and to the user; an index outside the table, such as -1 for no row, is ignored.
void CUnitdeskSettingsDlg::LaunchSetting(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kEntries)))
        return;
    const Entry& e = kEntries[index];
    if (e.inputPanel)
        unitdesk::SayInert("the input panel");
    const std::u16string path = ProgramPath(index);
    const int err = plat::ce::StartProcess(path, {});
    if (err == plat::ce::ERROR_SUCCESS)
        return;
    const std::string program = plat::Utf16ToCp1251(path);
    // There may be no log file; the message on stderr below is written in either case.
    if (g_pLogFile) {
        g_pLogFile->Error('S', "settings program not started:", (program + " (error " + std::to_string(err) + ")").c_str());
        // Two entries of the table have no control panel text, and the pointer is null for them.
        if (e.controlPanel)
            g_pLogFile->Warning('S', "no control panel on this system, not started: CTLPNL.EXE",
                                plat::Utf16ToCp1251(e.controlPanel).c_str());
    }
    std::fprintf(stderr, "unitdesk: settings program %s not started (error %d)\n", program.c_str(), err);
    // A tap that starts nothing would otherwise look like a tap that missed.
    const QString file = QString::fromStdU16String(e.program);
    const QString why = err == plat::ce::ERROR_FILE_NOT_FOUND
                            ? QStringLiteral("программа %1 не найдена").arg(file)
                            : QStringLiteral("программа %1 не запускается (ошибка %2)").arg(file).arg(err);
    // With both strings given in one call Qt replaces %1 and %2 in a single pass, so a percent
    // sign in the first text cannot be taken for a placeholder.
    ShowNotice(QStringLiteral("Не удалось запустить «%1»: %2.").arg(QString::fromStdU16String(e.title), why),
               windowTitle(), 5, this);
}

// ---- platform parameters

CPlatformParamsDlg::CPlatformParamsDlg(QWidget* parent) : CCenteredDialog(156, parent) {
    using hh::Ctl;
    SetTemplate(244, 69, hh::Frame::Caption, QStringLiteral("Введите параметры платформы"));
    AddItem({-1, Ctl::Static, u"Device Type", 7, 9, 60, 10});
    AddItem({-1, Ctl::Static, u"Serial Number", 7, 29, 60, 10});
    m_type = new QLineEdit();
    m_serial = new QLineEdit();
    AddItem(m_type, {kDeviceType, Ctl::Edit, nullptr, 70, 7, 110, 14});
    AddItem(m_serial, {kSerial, Ctl::Edit, nullptr, 70, 27, 110, 14});
    AddItem({IDOK, Ctl::DefButton, u"OK", 187, 7, 50, 14});
    AddItem({IDCANCEL, Ctl::Button, u"Cancel", 187, 27, 50, 14});
}

bool CPlatformParamsDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    // At most 128 bytes of each value, as the instrument reads them.
    auto read = [](const char* name) {
        // A value that is missing or cannot be read gives an empty field, not an error.
        std::string v;
        if (plat::ReadRegistryString("HKEY_LOCAL_MACHINE\\Software\\OZM", name, v) != plat::RegistryRead::Ok)
            return QString();
        // 127 bytes and a closing zero make up the 128. In CP1251 a character is one byte, so the
        // cut cannot split one.
        if (v.size() > 127)
            v.resize(127);
        return QString::fromStdU16String(plat::Cp1251ToUtf16(v));
    };
    m_serial->setText(read("Serial Number"));
    m_type->setText(read("Device Type"));
    unitdesk::SayInert("the input panel");
    m_type->setFocus();
    return true;
}

void CPlatformParamsDlg::OnOK() {
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\OZM";
    // Stops at the first step that fails, so the device type may be stored while the serial number
    // is not. The texts are stored as CP1251, the form OnInitDialog reads back.
    if (!plat::CreateRegistryKey(key) ||
        !plat::WriteRegistryString(key, "Device Type", plat::Utf16ToCp1251(m_type->text().toStdU16String())) ||
        !plat::WriteRegistryString(key, "Serial Number", plat::Utf16ToCp1251(m_serial->text().toStdU16String()))) {
        UiServices().MessageBox("Error to save key", "", MB_OK);
        // The dialog stays open with what was typed, so the user can try again or cancel.
        return;
    }
    EndDialog(IDOK);
}

// ---- PC control

bool FirstNetworkAddress(std::string& address, std::string& mask) {
    // Gives the first IPv4 address that is not a loopback one, with its mask, in the order the
    // system lists them. When it returns false, both strings are as the caller passed them.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        // getifaddrs also lists interfaces without an address, whose pointer is null, so that has
        // to be tested before the family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) || !a->ifa_netmask)
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        address = text;
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr, text, sizeof text);
        mask = text;
        // Ends the loop through its condition rather than by a return, so the list is freed in one
        // place.
        found = true;
    }
    freeifaddrs(list);
    return found;
}

CPcControlDlg::CPcControlDlg(QWidget* parent) : CCenteredDialog(146, parent) {
    using hh::Ctl;
    SetTemplate(304, 203, hh::Frame::None);
    setFont(hh::TahomaFont(12, QFont::Normal));
    auto* picture = new QLabel();
    picture->setPixmap(OwnPicture(147, QSize(150, 90)));
    AddItem(picture, {kPicture, Ctl::Static, nullptr, 77, 8, 150, 90});
    AddItem({-1, Ctl::StaticCentre,
             u"Прибор находится в режиме управления с ПК. \n\nДля выхода их этого режима нажмите Выход.", 20, 80, 264, 40});
    AddItem({-1, Ctl::Static, u"IP адрес*:", 40, 126, 80, 12});
    m_address = new QLineEdit();
    // This field and the mask only show what the system reports; they can be selected but not
    // edited.
    m_address->setReadOnly(true);
    AddItem(m_address, {kAddress, Ctl::Edit, nullptr, 130, 124, 120, 14});
    AddItem({-1, Ctl::Static, u"Маска подсети*:", 40, 144, 80, 12});
    m_mask = new QLineEdit();
    m_mask->setReadOnly(true);
    AddItem(m_mask, {kMask, Ctl::Edit, nullptr, 130, 142, 120, 14});
    AddItem({-1, Ctl::Static, u"* - Информация для  TCP/IP соединения", 40, 162, 220, 12});
    AddItem({IDOK, Ctl::DefButton, u"Выход", 117, 178, 70, 18});
}

bool CPcControlDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    m_layout.Attach(this);
    m_layout.KeepControlSize(kPicture);
    m_layout.FitToScreen();
    std::string address, mask;
    // Read once when the page opens. Without a network both fields stay empty, and a change while
    // the page is open is not followed.
    if (FirstNetworkAddress(address, mask)) {
        m_address->setText(QString::fromStdString(address));
        m_mask->setText(QString::fromStdString(mask));
    }
    return true;
}
