/*
 * Tests the launcher window and its pages by running them modally with scripted answers, in a
 * temporary folder that stands for the device's disk. Programs are copies of a stub that records
 * each start, so a launch is proved by reading that record back. Registry, battery, platform
 * version and clock are set by the fixture or the test. A page opened from the window takes the
 * next queued answer, so a test queues it before the key or click that opens the page. The
 * calibration tests add a fake touch driver that talks to the page through shared events.
 */
#include "handheld_tools/unitdesk/unitdesk.h"

#include "handheld/app/tests/layoutcheck.h"

#include "common/base/logfile.h"
#include "common/base/tests/temp_dir.h"
#include "handheld/util/globals.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/kit/timers.h"
#include "platform/ce/device.h"
#include "platform/ce/power.h"
#include "platform/core/events.h"
#include "platform/core/registry.h"
#include "platform/core/tests/fixed_clock.h"
#include "platform/core/version_section.h"
#include "platform/device/device.h"
#include "platform/ui/services.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
constexpr const char* kOzm = "HKEY_LOCAL_MACHINE\\Software\\OZM";

std::string Reg(const char* key, const char* name) {
    std::string v;
    return plat::ReadRegistryString(key, name, v) == plat::RegistryRead::Ok ? v : "<none>";
}

// A board driver that opens.
class Present : public plat::DeviceProvider {
public:
    std::unique_ptr<plat::StreamDevice> Open(int& err) override {
        err = ENOSYS;
        // The device does as little as an open driver can: reads give nothing, writes claim all n
        // bytes, and controls succeed with zero bytes returned.
        struct Device : plat::StreamDevice {
            long Read(uint8_t*, size_t, uint32_t, int&) override { return 0; }
            long Write(const uint8_t*, size_t n, int&) override { return static_cast<long>(n); }
            bool Control(uint32_t, const void*, size_t, void*, size_t, size_t& r, int&) override {
                r = 0;
                return true;
            }
        };
        return std::make_unique<Device>();
    }
};

// Gives each test its own data root and device root under the temporary folder. Process-wide
// settings made in SetUp are undone in TearDown, since they would otherwise carry over into the
// next test.
class Unitdesk : public TempDirTest {
protected:
    hh::TManualTimersScope timers;
    // The scripted services are declared before the scope that refers to them, so they are
    // destroyed after it.
    TScriptedUiServices scripted;
    TUiServicesScope services{scripted};
    ScopedClock clock{1'750'000'000'000};

    void SetUp() override {
        // The base goes first here and last in TearDown, so that the temporary folder is there for
        // all the steps between.
        TempDirTest::SetUp();
        fs::create_directories(Path("data/share"));
        fs::create_directories(Software("ControlPanel"));
        fs::create_directories(Software("Lumetra"));
        fs::create_directories(Software("RDL"));
        fs::create_directories(Software("lumetra/lib"));
        ::setenv("LUMETRA_DATA_ROOT", Path("data").c_str(), 1);
        ::setenv("LUMETRA_DEVICE_ROOT", Path("device").c_str(), 1);
        ::unsetenv(plat::kOtdSocketVariable);
        // Names in device form the same folder that Software() gives as a host path under the
        // device root.
        unitdesk::SetProgramFolderForTests(u"\\Hard Disk\\Software\\");
        plat::ce::SetPowerSupplyFolder(Path("power"));
        hh::SetScreenSize(800, 480);
        hh::InstallHandheldStrings();
        // This static outlives the dialog. The clock starts at the same instant in every test, so
        // an end time left by an earlier test would fall within the three-second guard and swallow
        // the first Enter.
        CUnitdeskDlg::s_lastEnd = 0;
    }
    void TearDown() override {
        unitdesk::SetProgramFolderForTests(u"");
        unitdesk::SetPlatformVersionForTests(nullptr);
        plat::ce::SetPowerSupplyFolder("");
        hh::SetScreenSize(640, 480);
        ::unsetenv("LUMETRA_DATA_ROOT");
        ::unsetenv("LUMETRA_DEVICE_ROOT");
        TempDirTest::TearDown();
    }
    std::string Software(const std::string& rel) const { return Path("device/Hard Disk/Software/" + rel); }
    // Each copy is a separate executable that writes its record beside itself, so starts of
    // different programs never mix. The name has no extension, although the launcher's own paths
    // end in ".exe".
    void Install(const std::string& rel, const char* stub = UNITDESK_STUB) const {
        fs::copy_file(stub, Software(rel), fs::copy_options::overwrite_existing);
    }
    // The lines the stub at `rel` recorded, waiting up to 10 s for `count` of them.
    std::vector<std::string> Ran(const std::string& rel, size_t count = 1) const {
        std::vector<std::string> lines;
        // The stub is a real process, so the limit runs on the steady clock and not on the test's
        // fixed one.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            // The file is read from its start each round, so the lines of the previous round have
            // to go first.
            lines.clear();
            std::ifstream in(Software(rel) + ".ran");
            for (std::string l; std::getline(in, l);)
                lines.push_back(l);
            if (lines.size() >= count)
                break;
            QThread::msleep(10);
        } while (std::chrono::steady_clock::now() < until);
        // After the time limit the lines found so far are returned, possibly none, and the
        // caller's comparison then fails.
        return lines;
    }
    // Writes the type and capacity files in the layout Linux uses for power supplies. Calling it
    // again overwrites the reading, which lets a test change the charge while the window is open.
    void Battery(int percent) {
        fs::create_directories(Path("power/BAT0"));
        std::ofstream(Path("power/BAT0/type")) << "Battery\n";
        std::ofstream(Path("power/BAT0/capacity")) << percent << "\n";
    }
    int Run(CDialogBase& d, std::function<void()> act) {
        // The actions run inside DoModal, once the dialog is shown and active, which key presses
        // sent to the focus widget depend on. The modal run ends when this answer returns, so
        // actions need not close the dialog; BatteryGauge never does.
        scripted.dialogAnswers.push_back([act = std::move(act)](QDialog& dialog) {
            dialog.show();
            QApplication::setActiveWindow(&dialog);
            act();
            return dialog.result();
        });
        return d.DoModal();
    }
    static void Keys(std::initializer_list<Qt::Key> keys) {
        // The focus widget is looked up anew for each key, because the key before may have moved
        // the focus or opened and closed a page.
        for (Qt::Key k : keys)
            QTest::keyClick(QApplication::focusWidget(), k);
    }
};

TEST_F(Unitdesk, LinkValuesByTheBoardDriverAndThePlatform) {
    // The library and the wallpaper follow the OTD1: driver in every row, whatever the version.
    // The port differs in one row only: 4.20 with the driver expects COM2:@INVERTED, while 6.0
    // with the driver expects COM1:.
    struct Case {
        bool otd;
        unitdesk::PlatformVersion v;
        const char* dll;
        const char* port;
        const char* wallpaper;
    } cases[] = {{true, {4, 20}, "lnk_device.dll", "COM2:@INVERTED", "\\Windows\\white_screen.jpg"},
                 {false, {4, 21}, "lnk_serial.dll", "COM1:", "\\Hard Disk\\white_screen.bmp"},
                 {false, {5, 0}, "lnk_serial.dll", "COM1:", "\\Hard Disk\\white_screen.bmp"},
                 {true, {6, 0}, "lnk_device.dll", "COM1:", "\\Windows\\white_screen.jpg"},
                 {false, {3, 50}, "lnk_serial.dll", "COM1:", "\\Hard Disk\\white_screen.bmp"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v.major << "." << c.v.minor);
        // The registration lives for one round, so a row without the driver doesn't see the one
        // from the row before.
        std::unique_ptr<plat::DeviceRegistration> board;
        if (c.otd)
            board = std::make_unique<plat::DeviceRegistration>("OTD1:", std::make_shared<Present>());
        // Takes the address of the row, which outlives the call; TearDown puts the pointer back to
        // null.
        unitdesk::SetPlatformVersionForTests(&c.v);
        EXPECT_TRUE(unitdesk::WriteLinkSettings());
        EXPECT_EQ(Reg(kOzm, "ID_DLL"), c.dll);
        EXPECT_EQ(Reg(kOzm, "ID_DLL_PARAM"), "115200");
        EXPECT_EQ(Reg(kOzm, "ID_DLL_PARAM0"), c.port);
        EXPECT_EQ(Reg("HKEY_CURRENT_USER\\ControlPanel\\Desktop", "wallpaper"), c.wallpaper);
    }
    EXPECT_TRUE(scripted.Messages().empty());
}

TEST_F(Unitdesk, ARegistryThatCannotBeWrittenShowsTheBox) {
    fs::create_directories(Path("data/share/registry.ini")); // a folder where the file should be
    // The answer is queued first because the box opens inside WriteLinkSettings, before it returns
    // false.
    scripted.messageAnswers.push_back(IDOK);
    EXPECT_FALSE(unitdesk::WriteLinkSettings());
    ASSERT_EQ(scripted.Messages().size(), 1u);
    EXPECT_EQ(scripted.Messages()[0].text, "Can't update registry. Contact application provider...");
}

TEST_F(Unitdesk, ACommandLineDelaysTheWindowFiveSeconds) {
    for (bool withArgs : {false, true}) {
        // Both times come from the test's fixed clock, so the difference is exact: 100 ms without
        // arguments and 5000 + 100 = 5100 ms with one.
        const int64_t start = plat::NowUnixMs();
        int64_t shownAt = 0;
        scripted.dialogAnswers.push_back([&](QDialog&) {
            shownAt = plat::NowUnixMs();
            return IDCANCEL;
        });
        CUnitdeskApp app;
        // The window has been run and closed by the time this returns, hence false and no message
        // loop to follow.
        EXPECT_FALSE(app.InitInstance(withArgs ? std::vector<std::string>{"x"} : std::vector<std::string>{}));
        // The window shows after the 100 ms the calibration probe waits for a touch driver.
        EXPECT_EQ(shownAt - start, (withArgs ? 5000 : 0) + 100);
    }
}

TEST_F(Unitdesk, LauncherEntriesAndTheirPlaces) {
    Install("Lumetra/Lumetra");
    Install("RDL/rdl");
    CUnitdeskDlg d;
    Run(d, [&] {
        const auto& items = d.Items();
        // Four entries are expected although two programs are installed, as 1 and 2 are
        // placeholders. A failed ASSERT leaves only this lambda, and Run still ends the dialog in
        // the normal way.
        ASSERT_EQ(items.size(), 4u);
        EXPECT_EQ(items[0].ProductName, "Stub");
        EXPECT_EQ(items[0].ProductVersion, "7.7");
        EXPECT_FALSE(items[0].normal.isNull());
        EXPECT_EQ(items[0].normal.size(), QSize(188, 132));
        EXPECT_EQ(d.GetDlgItemText(CUnitdeskDlg::kVersion), "7.7");
        EXPECT_EQ(d.GetDlgItemText(CUnitdeskDlg::kComment), "stub comment");
        EXPECT_TRUE(d.GetDlgItem(CUnitdeskDlg::kRun)->isEnabled());
        // The placeholders: comment and version, and no run.
        Keys({Qt::Key_Right});
        EXPECT_EQ(d.Selected(), 1);
        EXPECT_EQ(d.GetDlgItemText(CUnitdeskDlg::kVersion), "1.2");
        EXPECT_TRUE(d.GetDlgItemText(CUnitdeskDlg::kComment).startsWith("Программа оптического тестера"));
        EXPECT_FALSE(d.GetDlgItem(CUnitdeskDlg::kRun)->isEnabled());
        Keys({Qt::Key_Right});
        EXPECT_EQ(d.GetDlgItemText(CUnitdeskDlg::kVersion), "1.3");
        EXPECT_FALSE(d.GetDlgItem(CUnitdeskDlg::kRun)->isEnabled());
        Keys({Qt::Key_Right});
        EXPECT_TRUE(d.GetDlgItem(CUnitdeskDlg::kRun)->isEnabled());
        // A row 760 wide holds four buttons 180 wide at 10, 197, 385 and 572.
        QWidget* row = d.GetDlgItem(CUnitdeskDlg::kRow);
        row->setGeometry(row->x(), row->y(), 760, row->height());
        // The buttons are laid out again by hand after the row's width was changed. The steps are
        // 187, 188 and 187, and the last button ends at 572 + 180 = 752, inside the 760.
        d.PlaceLauncherButtons();
        const int xs[] = {10, 197, 385, 572};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(d.Launcher(i)->x() - row->x(), xs[i]);
            EXPECT_EQ(d.Launcher(i)->width(), 180);
        }
        QTest::keyClick(&d, Qt::Key_Escape);
    });
}

// The built data root's programs, as a user sees them at 800x480.
TEST_F(Unitdesk, ScreenOfTheBuiltRoot) {
    ::setenv("LUMETRA_DEVICE_ROOT", HANDHELD_ROOT_DEVICE, 1);
    // A fixed charge keeps the gauge in the saved picture independent of the machine's own
    // battery.
    Battery(50);
    CUnitdeskDlg d;
    Run(d, [&] {
        ASSERT_EQ(d.Items().size(), 4u);
        EXPECT_EQ(d.Items()[0].ProductName, "Lumetra");
        EXPECT_EQ(d.Items()[3].ProductName, "RDL");
        EXPECT_EQ(d.Items()[0].Comments, "Программа оптического рефлектометра");
        EXPECT_EQ(d.Items()[3].Comments, "Программа источника видимого излучения");
        EXPECT_FALSE(d.Items()[0].normal.isNull());
        EXPECT_FALSE(d.Items()[3].focused.isNull());
        Keys({Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}); // to the fault locator
        EXPECT_EQ(d.Selected(), 3);
        QApplication::processEvents();
        d.grab().save(QString::fromUtf8(UNITDESK_OUTPUT_DIR) + "/unitdesk.png");
    });
}

TEST_F(Unitdesk, RunAndWaitWithTheThreeSecondGuard) {
    Install("Lumetra/Lumetra");
    CUnitdeskDlg d;
    Run(d, [&] {
        Keys({Qt::Key_Return});
        EXPECT_EQ(Ran("Lumetra/Lumetra").size(), 1u); // waited for: it has run when Enter returns
        // The clock stands still unless moved, so the first run ended at the starting instant. At
        // +2000 the guard still holds and at +3000 it no longer does, so exactly three seconds is
        // enough.
        clock.Stop(1'750'000'000'000 + 2000);
        Keys({Qt::Key_Return}); // within 3 s of its end: nothing
        clock.Stop(1'750'000'000'000 + 3000);
        Keys({Qt::Key_Return});
        // Two lines and not three also prove that the Enter at +2000 started nothing.
        EXPECT_EQ(Ran("Lumetra/Lumetra", 2).size(), 2u);
    });
}

TEST_F(Unitdesk, BatteryGauge) {
    // The pairs 16 and 17 pin the edge between the last two pictures: 16 still shows 146, as 0
    // does, and 17 shows 145.
    const std::pair<int, int> cases[] = {{50, 143}, {16, 146}, {17, 145}, {100, 141}, {0, 146}};
    for (auto [percent, bitmap] : cases) {
        Battery(percent);
        CUnitdeskDlg d;
        Run(d, [&] { EXPECT_EQ(d.BatteryBitmap(), bitmap) << percent; });
    }
    fs::remove_all(Path("power")); // no reading: 255
    CUnitdeskDlg d;
    Run(d, [&] {
        // Without a reading the gauge shows the same picture as at 100 percent.
        EXPECT_EQ(d.BatteryBitmap(), 141);
        Battery(17);
        // The new charge is seen only when the gauge's timer fires; the manual timers make that
        // minute pass at once.
        timers.Advance(60000);
        EXPECT_EQ(d.BatteryBitmap(), 145);
    });
}

TEST_F(Unitdesk, ServiceSequence) {
    Install("ControlPanel/tonepanel");
    CUnitdeskDlg d;
    Run(d, [&] {
        Keys({Qt::Key_Escape});
        EXPECT_TRUE(d.isVisible()); // a lone Esc never closes
        // Down breaks the sequence after its second key, so the F10 that follows doesn't complete
        // it and the last Esc has no effect.
        Keys({Qt::Key_Escape, Qt::Key_F9, Qt::Key_Down, Qt::Key_F10, Qt::Key_Escape});
        EXPECT_TRUE(d.isVisible()); // broken by another key
        Keys({Qt::Key_Escape, Qt::Key_F9, Qt::Key_F10});
        EXPECT_TRUE(d.ServiceStep(2));
        Keys({Qt::Key_Right}); // starts the contrast settings, and ends the sequence
        // One empty line means one start without arguments; an empty list would mean no start at
        // all.
        EXPECT_EQ(Ran("ControlPanel/tonepanel"), (std::vector<std::string>{""}));
        EXPECT_FALSE(d.ServiceStep(0));
        // Left after the sequence: the platform parameters, typed and read back.
        scripted.dialogAnswers.push_back([](QDialog& p) {
            p.show();
            auto* params = static_cast<CPlatformParamsDlg*>(&p);
            params->m_type->setText("RF-620");
            params->m_serial->setText("00417");
            // Return in the field accepts the page, and only then are the typed values looked for
            // in the registry.
            QTest::keyClick(params->m_serial, Qt::Key_Return);
            return p.result();
        });
        Keys({Qt::Key_Escape, Qt::Key_F9, Qt::Key_F10, Qt::Key_Left});
        EXPECT_EQ(Reg(kOzm, "Device Type"), "RF-620");
        EXPECT_EQ(Reg(kOzm, "Serial Number"), "00417");
        // A second page is opened to show that the values are loaded from the registry; it is
        // cancelled so that it changes nothing.
        scripted.dialogAnswers.push_back([](QDialog& p) {
            auto* params = static_cast<CPlatformParamsDlg*>(&p);
            EXPECT_EQ(params->m_type->text(), "RF-620");
            EXPECT_EQ(params->m_serial->text(), "00417");
            return IDCANCEL;
        });
        Keys({Qt::Key_Escape, Qt::Key_F9, Qt::Key_F10, Qt::Key_Left});
        // After the complete sequence Esc does close the window, unlike the lone Esc at the start.
        Keys({Qt::Key_Escape, Qt::Key_F9, Qt::Key_F10, Qt::Key_Escape});
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(d.result(), IDCANCEL);
}

TEST_F(Unitdesk, PcControlStartsAndEndsTheServer) {
    Install("lumetra/lib/pingdock");
    CUnitdeskDlg d;
    Run(d, [&] {
        // The record is read while the page is still open, so the server must have been started
        // with its argument by then. IDOK closes the page, after which the server has to be ended.
        scripted.dialogAnswers.push_back([&](QDialog&) {
            EXPECT_EQ(Ran("lumetra/lib/pingdock"), (std::vector<std::string>{"1500"}));
            return IDOK;
        });
        QTest::mouseClick(static_cast<QPushButton*>(d.GetDlgItem(CUnitdeskDlg::kPcControl)), Qt::LeftButton);
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    // Ended: the stub would otherwise still be running and its wait would hold the test.
    EXPECT_EQ(scripted.unexpected, 0);
}

TEST_F(Unitdesk, SettingsPageLogsAMissingProgram) {
    TLogFile log(Path("unitdesk.log").c_str(), 1, 0);
    // The global points at a local, so it is set back to null before the test returns and the log
    // is destroyed.
    g_pLogFile = &log;
    CUnitdeskDlg d;
    Run(d, [&] {
        scripted.dialogAnswers.push_back([](QDialog& page) {
            page.show();
            QApplication::setActiveWindow(&page);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // entry 0, the keyboard
            return IDCANCEL;
        });
        QTest::mouseClick(static_cast<QPushButton*>(d.GetDlgItem(CUnitdeskDlg::kSettings)), Qt::LeftButton);
    });
    g_pLogFile = nullptr;
    // Lines may still sit in the stream's buffer; without the flush the separate reader below
    // could miss them.
    std::fflush(log.file);
    std::ifstream in(Path("unitdesk.log"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("kbdpanel.exe"), std::string::npos) << text.str();
    // The same start must also leave this text in the log, beside the name of the program that was
    // not found.
    EXPECT_NE(text.str().find("CPLMAIN.CPL 2"), std::string::npos) << text.str();
}

// Whether a picture is one colour only: nothing drawn on it.
bool Blank(const QPixmap& pm) {
    // A null picture gives an image of height 0, so the loops don't run and it counts as blank,
    // which is what the callers want for a picture that failed to load.
    const QImage img = pm.toImage();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != img.pixel(0, 0))
                return false;
    return true;
}

// Whether a launcher shows the selection frame.
bool Highlighted(QWidget* launcher) {
    const QImage img = launcher->grab().toImage();
    // One pixel is enough: the fourth from the left edge, halfway down, lies on the frame and must
    // have exactly its colour.
    return img.pixelColor(3, img.height() / 2) == QColor(0, 90, 200);
}

// What the layout check finds on the device's screen; `backgrounds` lie under other controls by design.
std::vector<std::string> ScreenFaults(const QWidget& w, std::vector<const QWidget*> backgrounds = {}) {
    // The allowed area is the configured screen at its origin, so a control partly off that screen
    // counts as a fault.
    return layoutcheck::Faults(&w, QRect(hh::ScreenOrigin(), QSize(hh::ScreenWidth(), hh::ScreenHeight())),
                               std::move(backgrounds));
}

constexpr QSize kScreens[] = {{640, 480}, {800, 480}};

// The main window at both screen sizes: every control whole on the screen, every picture drawn, the
// selected launcher marked after Enter (on a program that runs and on one that cannot) and after a
// program has ended.
TEST_F(Unitdesk, SelectionStaysMarkedAndEveryControlShows) {
    Install("Lumetra/Lumetra");
    Install("RDL/rdl");
    for (const QSize screen : kScreens) {
        SCOPED_TRACE(screen.width());
        hh::SetScreenSize(screen.width(), screen.height());
        // The pass at the first size ran a program at this same stopped time, so its end would
        // block the run in the second pass.
        CUnitdeskDlg::s_lastEnd = 0;
        CUnitdeskDlg d;
        Run(d, [&] {
            QApplication::processEvents();
            // The row's frame lies under the launchers, so it is passed as a background and not
            // reported as overlapping them.
            EXPECT_EQ(layoutcheck::Lines(ScreenFaults(d, {d.GetDlgItem(CUnitdeskDlg::kRow)})), ""); // the row's frame
            for (int id : {int(CUnitdeskDlg::kLogo), int(CUnitdeskDlg::kCalibrationKey)}) {
                auto* picture = qobject_cast<QLabel*>(d.GetDlgItem(id));
                ASSERT_NE(picture, nullptr);
                EXPECT_FALSE(Blank(picture->pixmap())) << id;
            }
            EXPECT_TRUE(Highlighted(d.Launcher(0)));
            Keys({Qt::Key_Right}); // the tester: nothing to run
            // Run is disabled for this entry, so Enter starts nothing; selection, frame and focus
            // must all stay where they were.
            Keys({Qt::Key_Return});
            EXPECT_EQ(d.Selected(), 1);
            EXPECT_TRUE(Highlighted(d.Launcher(1)));
            EXPECT_FALSE(Highlighted(d.Launcher(0)));
            EXPECT_EQ(QApplication::focusWidget(), d.Launcher(1));
            Keys({Qt::Key_Right, Qt::Key_Right}); // the fault locator, run and back
            Keys({Qt::Key_Return});
            EXPECT_EQ(Ran("RDL/rdl").size(), 1u);
            QApplication::processEvents();
            EXPECT_EQ(d.Selected(), 3);
            EXPECT_TRUE(Highlighted(d.Launcher(3)));
            EXPECT_FALSE(Highlighted(d.Launcher(1)));
            EXPECT_EQ(QApplication::focusWidget(), d.Launcher(3));
            EXPECT_EQ(d.GetDlgItemText(CUnitdeskDlg::kComment), "stub comment");
            QTest::keyClick(&d, Qt::Key_Escape);
        });
        // The stub appends, so the second pass would find two lines and fail the count of one if
        // the record stayed.
        std::filesystem::remove(Software("RDL/rdl.ran"));
    }
}

// The settings page at both screen sizes: its six entries whole, the network settings among them; a
// program that is not there is said in a box with a caption, on the screen.
TEST_F(Unitdesk, SettingsPageEntriesAndAMissingProgram) {
    Install("ControlPanel/netpanel");
    for (const QSize screen : kScreens) {
        SCOPED_TRACE(screen.width());
        hh::SetScreenSize(screen.width(), screen.height());
        CUnitdeskDlg d;
        Run(d, [&] {
            scripted.dialogAnswers.push_back([&](QDialog& dialog) -> int {
                auto& page = static_cast<CUnitdeskSettingsDlg&>(dialog);
                page.show();
                QApplication::setActiveWindow(&page);
                QApplication::processEvents();
                EXPECT_EQ(page.windowTitle(), "Настройки прибора");
                EXPECT_EQ(layoutcheck::Lines(ScreenFaults(page)), "");
                const QStringList texts = {"Клавиатура", "Экран", "Сенсорный экран", "Дата/Время",
                                           "Яркость/Контрастность", "Сетевые настройки"};
                EXPECT_EQ(page.m_list->count(), texts.size());
                // The count check above doesn't stop the test, so the smaller count bounds the
                // loop and keeps both indexes valid.
                for (int i = 0; i < std::min<int>(texts.size(), page.m_list->count()); ++i) {
                    QListWidgetItem* item = page.m_list->item(i);
                    EXPECT_EQ(item->text(), texts[i]);
                    EXPECT_FALSE(Blank(item->icon().pixmap(32, 32))) << i;
                    // The entry's text whole in its cell, wrapped at most once.
                    const QRect cell = page.m_list->visualRect(page.m_list->model()->index(i, 0));
                    EXPECT_TRUE(page.m_list->viewport()->rect().contains(cell)) << i;
                    const QFontMetrics fm(page.m_list->font());
                    // Text wraps at spaces only, so each word must fit the cell by itself.
                    // "Яркость/Контрастность" has no space and is measured as one word.
                    for (const QString& word : texts[i].split(' '))
                        EXPECT_LE(fm.horizontalAdvance(word), cell.width()) << word.toStdString();
                }
                // The path ends in ".exe" while the stub was installed without it, so the start
                // below also covers finding the host's file for a device path.
                EXPECT_EQ(CUnitdeskSettingsDlg::ProgramPath(5), u"\\Hard Disk\\Software\\ControlPanel\\netpanel.exe");
                // The network settings: started.
                page.m_list->setCurrentRow(5);
                Keys({Qt::Key_Return});
                EXPECT_EQ(Ran("ControlPanel/netpanel"), (std::vector<std::string>{""}));
                std::filesystem::remove(Software("ControlPanel/netpanel.ran"));
                // The touch screen's program is not there: a box says so.
                scripted.dialogAnswers.push_back([&](QDialog& box) -> int {
                    box.show();
                    QApplication::processEvents();
                    EXPECT_EQ(box.windowTitle(), "Настройки прибора");
                    EXPECT_EQ(layoutcheck::Lines(ScreenFaults(box)), "");
                    const QString text = static_cast<CDialogBase&>(box).GetDlgItemText(1192);
                    EXPECT_TRUE(text.contains("penpanel.exe не найдена")) << text.toStdString();
                    box.grab().save(QStringLiteral("%1/unitdesk-missing-%2x%3.png")
                                        .arg(QString::fromUtf8(UNITDESK_OUTPUT_DIR))
                                        .arg(screen.width())
                                        .arg(screen.height()));
                    return IDOK;
                });
                page.m_list->setCurrentRow(2);
                Keys({Qt::Key_Return});
                // The box gone, the page has the keys again.
                QApplication::processEvents();
                // The box was made the active window on top of the page, so activation and focus
                // are both checked; without them the next key would go nowhere.
                EXPECT_EQ(QApplication::activeWindow(), &page);
                EXPECT_EQ(QApplication::focusWidget(), page.m_list);
                page.grab().save(QStringLiteral("%1/unitdesk-settings-%2x%3.png")
                                     .arg(QString::fromUtf8(UNITDESK_OUTPUT_DIR))
                                     .arg(screen.width())
                                     .arg(screen.height()));
                return IDCANCEL;
            });
            QTest::mouseClick(static_cast<QPushButton*>(d.GetDlgItem(CUnitdeskDlg::kSettings)), Qt::LeftButton);
            QTest::keyClick(&d, Qt::Key_Escape);
        });
    }
    EXPECT_EQ(scripted.unexpected, 0);
}

// The PC-control page at both screen sizes: its picture drawn, every text whole on the screen.
TEST_F(Unitdesk, PcControlPageShowsWhole) {
    for (const QSize screen : kScreens) {
        SCOPED_TRACE(screen.width());
        hh::SetScreenSize(screen.width(), screen.height());
        CUnitdeskDlg d;
        Run(d, [&] {
            // No server program is installed in this test, so the page has to open and draw
            // without one.
            scripted.dialogAnswers.push_back([&](QDialog& page) {
                page.show();
                QApplication::processEvents();
                EXPECT_EQ(layoutcheck::Lines(ScreenFaults(page)), "");
                auto* picture = qobject_cast<QLabel*>(static_cast<CDialogBase&>(page).GetDlgItem(CPcControlDlg::kPicture));
                // The null test comes first, so a missing control fails the check instead of
                // crashing it.
                EXPECT_TRUE(picture && !Blank(picture->pixmap()));
                page.grab().save(QStringLiteral("%1/unitdesk-pccontrol-%2x%3.png")
                                     .arg(QString::fromUtf8(UNITDESK_OUTPUT_DIR))
                                     .arg(screen.width())
                                     .arg(screen.height()));
                return IDOK;
            });
            QTest::mouseClick(static_cast<QPushButton*>(d.GetDlgItem(CUnitdeskDlg::kPcControl)), Qt::LeftButton);
            QTest::keyClick(&d, Qt::Key_Escape);
        });
    }
    EXPECT_EQ(scripted.unexpected, 0);
}

// The touch driver's side of the five events, driven step by step by the test.
struct FakeTouchDriver {
    // The events are opened before the test creates the window, so an answer can be set ahead of
    // the window's probe.
    unitdesk::CalibrationEvents e = unitdesk::CalibrationEvents::Open();
    // Written by the answering thread and read by the test's thread, hence atomic.
    std::atomic<bool> answered{false};
    std::thread answer;
    ~FakeTouchDriver() {
        // Destroying a thread that is still joinable ends the program, so it is joined here. A
        // driver that never started one has nothing to join.
        if (answer.joinable())
            answer.join();
    }
    // Answers the next abort on its own thread, `delayMs` of real time after it arrived.
    void AnswerAbortLater(int delayMs) {
        // Call this at most once for each driver: assigning over a thread that is still joinable
        // ends the program.
        answer = std::thread([this, delayMs] {
            // The wait is limited, so the join in the destructor can't hang when the page never
            // sends an abort.
            if (!e.abort->Wait(5000))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            // Set before the event, so that whoever the event wakes already finds it true.
            answered = true;
            e.aborted->Set();
        });
    }
};

// Counts registry flushes, seen as fsync calls, as the visible sign that the full calibration was
// run: one flush for one run, none when only the page was used.
class Calibration : public Unitdesk {
protected:
    int flushes = 0;
    void SetUp() override {
        Unitdesk::SetUp();
        // Written before the hook is installed, so that syncing done by this write isn't counted.
        plat::WriteRegistryString(kOzm, "x", "1"); // a registry file to flush
        plat::ce::TestHooks hooks;
        hooks.failWith = [this](const char* op, const std::string&) {
            flushes += std::string(op) == "fsync";
            // Zero lets the operation go on; the hook only counts and makes nothing fail.
            return 0;
        };
        plat::ce::SetTestHooks(hooks);
    }
    void TearDown() override {
        // The hook holds a pointer to this fixture, so it is removed before the fixture goes away.
        plat::ce::SetTestHooks({});
        Unitdesk::TearDown();
    }
    // Handles events until `done` holds, at most 200 rounds.
    static bool Until(const std::function<bool()>& done) {
        // The condition is tested before each round and once more at the end, so it must be safe
        // to evaluate repeatedly. The bound turns an event that never comes into a failed check
        // instead of a hang.
        for (int i = 0; i < 200 && !done(); ++i)
            QApplication::processEvents();
        return done();
    }
};

TEST_F(Calibration, WithoutOnePointSupportTabRunsTheFullCalibration) {
    CUnitdeskDlg d;
    Run(d, [&] {
        QApplication::processEvents();
        // Nothing has answered the probe here, so the window takes the driver as lacking one-point
        // support.
        EXPECT_FALSE(d.OnePointCalibration());
        Keys({Qt::Key_Tab});
        EXPECT_EQ(flushes, 1);
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    // The single call is the window itself; Tab went straight to the full calibration.
    EXPECT_EQ(scripted.calls.size(), 1u); // no page
}

TEST_F(Calibration, PageWithADriverThatFailsOnceAndIsAborted) {
    FakeTouchDriver driver;
    driver.e.aborted->Set(); // the driver answers the probe at once
    CUnitdeskDlg d;
    bool pageSeen = false;
    Run(d, [&] {
        EXPECT_TRUE(d.OnePointCalibration());
        // Waiting takes the signal, so the probe's abort can't later be mistaken for the one the
        // page sends on Esc.
        EXPECT_TRUE(driver.e.abort->Wait(0)); // the probe
        scripted.dialogAnswers.push_back([&](QDialog& dialog) {
            auto& page = static_cast<CTouchCalibrateCustom&>(dialog);
            pageSeen = true;
            page.show();
            // This takes the first start signal, so the start seen after the failure has to be a
            // new one.
            EXPECT_TRUE(driver.e.start->Wait(0));
            EXPECT_EQ(page.GetDlgItemText(CTouchCalibrateCustom::kInstruction),
                      "Для калибровки экрана нажмите и удерживайте\nстилус в центре перекрестия:");
            EXPECT_TRUE(page.GetDlgItemText(CTouchCalibrateCustom::kStatus).isEmpty());
            driver.e.fail->Set();
            EXPECT_TRUE(Until([&] { return !page.GetDlgItemText(CTouchCalibrateCustom::kStatus).isEmpty(); }));
            EXPECT_EQ(page.GetDlgItemText(CTouchCalibrateCustom::kStatus), "Повторите попытку");
            EXPECT_TRUE(driver.e.start->Wait(0)); // restarted without the user
            // Esc: the page stays until the driver has answered the abort.
            driver.AnswerAbortLater(30);
            const int64_t before = plat::NowUnixMs();
            // The key press returns only after the page has finished waiting for the driver, so
            // the checks below see the final state.
            QTest::keyClick(&page, Qt::Key_Escape);
            // Shows that the page did not close ahead of the answer, which comes 30 ms of real
            // time after the abort.
            EXPECT_TRUE(driver.answered);
            EXPECT_LT(plat::NowUnixMs() - before, unitdesk::kCalibrationCloseWaitMs);
            EXPECT_FALSE(page.isVisible());
            EXPECT_FALSE(page.Done());
            return page.result();
        });
        // The page is opened from the event loop and not from the window's constructor, so its
        // answer had to be queued before this call.
        QApplication::processEvents(); // the page opens right after the window
        EXPECT_TRUE(pageSeen);
        EXPECT_TRUE(d.isVisible());
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    ASSERT_EQ(scripted.calls.size(), 2u);
    EXPECT_EQ(scripted.calls[1].text, "dialog154");
    // Leaving by Esc must not start the full calibration.
    EXPECT_EQ(flushes, 0);
}

TEST_F(Calibration, SuccessClosesThePageAndTabOpensItAgain) {
    FakeTouchDriver driver;
    driver.e.aborted->Set();
    CUnitdeskDlg d;
    int results[2] = {0, 0};
    Run(d, [&] {
        // Takes the probe's abort off the event; otherwise the check after the success would find
        // it still set.
        driver.e.abort->Wait(0);
        scripted.dialogAnswers.push_back([&](QDialog& dialog) {
            auto& page = static_cast<CTouchCalibrateCustom&>(dialog);
            page.show();
            driver.e.ok->Set();
            // Nobody presses a key here: the success event alone has to close the page.
            EXPECT_TRUE(Until([&] { return !page.isVisible(); }));
            EXPECT_TRUE(page.Done());
            EXPECT_EQ(page.GetDlgItemText(CTouchCalibrateCustom::kInstruction), "Калибровка выполнена успешно");
            EXPECT_FALSE(driver.e.abort->Wait(0)); // nothing to abort after a success
            return results[0] = page.result();
        });
        QApplication::processEvents();
        EXPECT_EQ(flushes, 0);
        // The calibration key opens the page again; on the page it leaves for the full calibration.
        scripted.dialogAnswers.push_back([&](QDialog& dialog) {
            dialog.show();
            // Set before the key, because the page waits for this answer while it closes and no
            // thread is there to give it.
            driver.e.aborted->Set(); // answers the abort at once
            QTest::keyClick(&dialog, Qt::Key_Tab);
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_TRUE(driver.e.abort->Wait(0));
            return results[1] = dialog.result();
        });
        // The probe was answered, so Tab in the window opens the page; it takes the Tab pressed on
        // the page to run the full calibration, which gives the one flush.
        QTest::keyClick(&d, Qt::Key_Tab);
        EXPECT_EQ(flushes, 1);
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    // The window and the page shown twice make three.
    EXPECT_EQ(scripted.calls.size(), 3u);
    EXPECT_EQ(results[0], IDOK);
    EXPECT_EQ(results[1], IDCANCEL);
}

// The page over the window after a failed attempt, as a user sees it on both screens.
TEST_F(Calibration, ScreensOfThePage) {
    for (QSize screen : {QSize(800, 480), QSize(640, 480)}) {
        hh::SetScreenSize(screen.width(), screen.height());
        // Each size gets fresh events and a fresh answer to the probe, which the new window sends
        // again.
        FakeTouchDriver driver;
        driver.e.aborted->Set();
        CUnitdeskDlg d;
        Run(d, [&] {
            scripted.dialogAnswers.push_back([&](QDialog& dialog) -> int {
                auto& page = static_cast<CTouchCalibrateCustom&>(dialog);
                page.show();
                // The failure makes the status line appear, so the saved picture shows the page
                // with all its texts.
                driver.e.fail->Set();
                EXPECT_TRUE(Until([&] { return !page.GetDlgItemText(CTouchCalibrateCustom::kStatus).isEmpty(); }));
                QApplication::processEvents();
                // The cross-hair lies on the page at the screen's (400, 300).
                const QPoint c = page.mapFromGlobal(hh::ScreenOrigin() + CTouchCalibrateCustom::kCrossHair);
                EXPECT_TRUE(page.rect().contains(c)) << screen.width();
                QPixmap shot = d.grab();
                QPainter p(&shot);
                // The page is a window of its own and isn't part of the grab of the main window,
                // so it is painted in at its offset from it.
                p.drawPixmap(page.mapToGlobal(QPoint(0, 0)) - d.mapToGlobal(QPoint(0, 0)), page.grab());
                // Painting has to end before the picture is saved, as the painter still holds it.
                p.end();
                shot.save(QStringLiteral("%1/calibration-%2x%3.png")
                              .arg(QString::fromUtf8(UNITDESK_OUTPUT_DIR))
                              .arg(screen.width())
                              .arg(screen.height()));
                // Set in advance, so an abort sent while the page goes away finds its answer
                // waiting.
                driver.e.aborted->Set();
                return IDCANCEL;
            });
            QApplication::processEvents();
            QTest::keyClick(&d, Qt::Key_Escape);
        });
    }
}

TEST_F(Calibration, ASilentDriverReleasesThePageAfterFiveSeconds) {
    FakeTouchDriver driver;
    driver.e.aborted->Set(); // answers the probe, then never again
    CUnitdeskDlg d;
    Run(d, [&] {
        scripted.dialogAnswers.push_back([&](QDialog& page) {
            page.show();
            const int64_t before = plat::NowUnixMs();
            QTest::keyClick(&page, Qt::Key_Escape);
            EXPECT_FALSE(page.isVisible());
            // Measured on the test's clock: with the limit of 5000 ms the wait must be at least
            // 5000 and less than 5200.
            const int64_t waited = plat::NowUnixMs() - before;
            EXPECT_GE(waited, unitdesk::kCalibrationCloseWaitMs);
            EXPECT_LT(waited, unitdesk::kCalibrationCloseWaitMs + 200);
            return page.result();
        });
        QApplication::processEvents();
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_EQ(scripted.calls.size(), 2u);
    // The bounds above are relative to the constant, so its value is pinned separately.
    EXPECT_EQ(unitdesk::kCalibrationCloseWaitMs, 5000);
}

TEST(VersionSection, MalformedSectionsAreRefused) {
    const std::vector<uint8_t> good = {'L', 'U', 'M', 'V', 'E', 'R', '1', 0, 1, 0, 0, 0, 2, 0, 0, 0, 'h', 'i', 0, 0, 0, 0};
    plat::VersionSection v;
    std::string error;
    // The undamaged section has to parse first, or the refusals of its damaged copies below would
    // prove nothing.
    ASSERT_TRUE(plat::ParseVersionSection(good.data(), good.size(), v, error)) << error;
    EXPECT_EQ(v.String(plat::kVersionProductName), "hi");
    std::vector<uint8_t> big = good;
    big[12] = 0xFF; // a record larger than the section
    EXPECT_FALSE(plat::ParseVersionSection(big.data(), big.size(), v, error));
    std::vector<uint8_t> cut(good.begin(), good.end() - 4); // no closing record
    EXPECT_FALSE(plat::ParseVersionSection(cut.data(), cut.size(), v, error));
    EXPECT_FALSE(plat::ReadVersionSection("/nonexistent", v, error));
    EXPECT_FALSE(plat::ReadVersionSection("/proc/self/exe", v, error)); // a file without one
    // The text belongs to the last call: a readable file without a section must be told apart by
    // its message.
    EXPECT_EQ(error, "no version section");
}

} // namespace
