/*
 * Exercises the port settings dialog through its widgets and compares the result with the settings
 * file on disk. A typical case writes a [hardware] section, constructs the dialog, which reads
 * that file as it opens, changes or clicks something, then reads the stored keys back. The device
 * script counts library and link calls, Boxes() gives the messages shown, and a test host stands
 * in where reconnecting or releasing is involved. Settings and scripted devices must therefore be
 * in place before the dialog is constructed.
 */
#include "desktop/instrument/port_dialog.h"

#include "common/ini/ini.h"
#include "desktop/instrument/port_settings.h"
#include "desktop/instrument/tests/device_test.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

class PortDialog : public DeviceTest {
protected:
    std::filesystem::path Settings() const { return root / "etc" / "otdr_lumetra.ini"; }
    // The argument may hold several key lines joined by newlines. The [port] section is added
    // after them so that a test can check that saving leaves other sections alone.
    void WriteSettings(const std::string& hardware) {
        WriteFile(Settings(), "[hardware]\n" + hardware + "\n[port]\nCOM=lnk_fixture.dll\n");
    }
    std::string Stored(const char* key) {
        TIni ini(Settings().string().c_str());
        ini.Load();
        return ini.ReadString("hardware", key, "<none>").text;
    }
    // Most tests never show the dialog, and isVisible() is false for children of an unshown
    // window. isHidden() reports the panel's own state and works either way.
    static bool Shown(QWidget* w) { return !w->isHidden(); }
    static void Click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
};

TEST_F(PortDialog, OpensOnTheStoredKindWithItsValues) {
    struct Case {
        const char* settings;
        const char* kind;
        const char* comPort;
        const char* speed;
    };
    // A missing speed and an unlisted one end differently: with no port_speed the list shows 9600,
    // while 12345 gives 115200. An identifier such as AB12 overrides port_type=COM and opens USB,
    // but 00000 counts as none. TCPS takes its kind from the port name, so COM3 opens as COM.
    const Case cases[] = {
        {"port_type=COM\nport_name=COM4\nport_speed=38400", "COM", "COM4", "38400"},
        {"port_type=COM\nport_name=COM2\nport_speed=12345", "COM", "COM2", "115200"}, // not offered
        {"port_type=COM\nport_name=/dev/ttyUSB0\nport_speed=9600", "COM", "/dev/ttyUSB0", "9600"}, // a device path
        {"port_type=COM\nport_name=sim:620\nport_speed=115200", "COM", "sim:620 (simulated)", "115200"},
        {"port_type=COM\nport_speed=9600", "COM", "COM1", "9600"},                   // none named
        {"port_type=COM\nserialNQb23=AB12", "USB", "COM1", "9600"},                   // a stored identifier
        {"port_type=COM\nserialNQb23=00000", "COM", "COM1", "9600"},
        {"port_type=Bluetooth", "USB", "COM1", "9600"},                               // unknown kind
        {"port_type=TCPS\nport_name=COM3\nport_speed=57600", "COM", "COM3", "57600"},  // command line
    };
    for (const Case& c : cases) {
        WriteSettings(c.settings);
        TfrmPort dialog(nullptr, nullptr);
        EXPECT_EQ(dialog.cbxPort->currentText().toStdString(), c.kind) << c.settings;
        EXPECT_EQ(dialog.cbxComPort->currentText().toStdString(), c.comPort) << c.settings;
        EXPECT_EQ(dialog.cbxSpeed->currentText().toStdString(), c.speed) << c.settings;
        // The kind is a plain character pointer; wrapping it in std::string compares the text
        // instead of the addresses.
        EXPECT_EQ(Shown(dialog.panCOM), std::string(c.kind) == "COM") << c.settings;
        EXPECT_EQ(Shown(dialog.panUSB), std::string(c.kind) == "USB") << c.settings;
    }
}

// The port in use stays the port: OK (and Reconnect) write the simulated instrument's name back.
TEST_F(PortDialog, ASimulatedPortIsWrittenBackAsItIs) {
    WriteSettings("port_type=COM\nport_name=sim:620\nport_speed=115200");
    TfrmPort dialog(nullptr, nullptr);
    Click(dialog.btnOk);
    // The list displays this port as "sim:620 (simulated)", so the name has to be stored without
    // the display suffix.
    EXPECT_EQ(Stored("port_name"), "sim:620");
    EXPECT_EQ(Stored("port_speed"), "115200");
}

TEST_F(PortDialog, TheTcpKindIsWrittenTwice) {
    WriteSettings("port_type=TCP\ntcp_ip=10.1.2.3\ntcp_port=4001\nport_name=COM1\nport_speed=9600");
    TfrmPort dialog(nullptr, nullptr);
    EXPECT_TRUE(Shown(dialog.panTCP));
    EXPECT_FALSE(Shown(dialog.panCOM));
    EXPECT_EQ(dialog.edtTcpIp->text(), "10.1.2.3");
    EXPECT_EQ(dialog.edtTcpPort->text(), "4001");
    // Typed keys are inserted into the existing text, so without clearing, 4002 would be added to
    // 4001.
    dialog.edtTcpPort->clear();
    QTest::keyClicks(dialog.edtTcpPort, "4002");
    Click(dialog.btnOk);
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_EQ(Stored("port_type"), "TCP");
    EXPECT_EQ(Stored("tcp_ip"), "10.1.2.3");
    EXPECT_EQ(Stored("tcp_port"), "4002");
    EXPECT_EQ(Stored("port_name"), "10.1.2.3");
    EXPECT_EQ(Stored("port_speed"), "4002");
    EXPECT_EQ(Stored("serialNQb23"), "00000");
    // The installed module names stay.
    EXPECT_NE(ReadFile(Settings()).find("COM=lnk_fixture.dll"), std::string::npos);
}

TEST_F(PortDialog, TheCommandLinesNamedPortOpensAsTcpWithItsAddress) {
    WriteSettings("port_type=TCPS\nport_name=10.0.0.5\nport_speed=115200\ntcp_ip=1.1.1.1");
    TfrmPort dialog(nullptr, nullptr);
    EXPECT_EQ(dialog.cbxPort->currentText(), "TCP");
    EXPECT_EQ(dialog.edtTcpIp->text(), "10.0.0.5");
    EXPECT_EQ(dialog.edtTcpPort->text(), "115200");
    // The kind and the name are matched without regard to case. With USB, a COM name does not
    // change the kind.
    EXPECT_EQ(portset::EffectiveKind("tcps", "com7"), "COM");
    EXPECT_EQ(portset::EffectiveKind("USB", "COM7"), "USB");
}

TEST_F(PortDialog, ComSettingsAndAStoredIdentifierAreWrittenBack) {
    WriteSettings("port_type=COM\nport_name=COM2\nport_speed=9600\nserialNQb23=AB12");
    TfrmPort dialog(nullptr, nullptr);
    ASSERT_EQ(dialog.cbxPort->currentText(), "USB");
    // setCurrentIndex() emits currentIndexChanged but not activated, so the panels must follow the
    // index itself, not just a user's pick.
    dialog.cbxPort->setCurrentIndex(dialog.cbxPort->findText("COM"));
    EXPECT_TRUE(Shown(dialog.panCOM));
    dialog.cbxSpeed->setCurrentIndex(dialog.cbxSpeed->findText("460800"));
    dialog.cbxComPort->setCurrentIndex(dialog.cbxComPort->findText("COM9"));
    Click(dialog.btnOk);
    EXPECT_EQ(Stored("port_type"), "COM");
    EXPECT_EQ(Stored("port_name"), "COM9");
    EXPECT_EQ(Stored("port_speed"), "460800");
    // The identifier has to be reset along with the kind: if AB12 stayed, the next opening would
    // show USB again despite port_type=COM.
    EXPECT_EQ(Stored("serialNQb23"), "00000");
}

TEST_F(PortDialog, TheUsbListShowsWhatTheLibrarySees) {
    fixture::TDeviceRootOptions options;
    options.usbLibrary = true;
    Install(options);
    struct Case {
        std::vector<std::string> ids;
        int selected;
        bool listEnabled;
        bool listedChecked;
    };
    const std::string longId(150, 'L');
    const Case cases[] = {
        {{}, -1, false, false},
        {{"QB5-0001"}, 0, true, true},             // one instrument is listed as plainly as two
        {{"QB5-0001", "qb5-0002"}, 1, true, true}, // the stored name, without regard to case
        {{longId}, 0, true, true},
    };
    for (const Case& c : cases) {
        // The counts checked below are per pass, so they must start from zero for each case.
        script.Reset();
        script.usbIds = c.ids;
        WriteSettings("port_type=USB\nport_name=QB5-0002");
        TfrmPort dialog(nullptr, nullptr);
        ASSERT_TRUE(Shown(dialog.panUSB));
        EXPECT_EQ(dialog.cbxUsbDevice->count(), static_cast<int>(c.ids.size()));
        // With only QB5-0001 present the stored QB5-0002 matches nothing and the first entry is
        // selected; with both present the match gives index 1.
        EXPECT_EQ(dialog.cbxUsbDevice->currentIndex(), c.selected);
        EXPECT_EQ(dialog.cbxUsbDevice->isEnabled(), c.listEnabled);
        EXPECT_EQ(dialog.rbtnListed->isChecked(), c.listedChecked);
        EXPECT_EQ(dialog.rbtnListed->isEnabled(), !c.ids.empty());
        EXPECT_EQ(dialog.rbtnFamily->isChecked(), c.ids.empty());
        EXPECT_EQ(script.usbListInits, 1);
        // An enumeration that finds no device leaves no list to free; otherwise one free pairs
        // with the one init.
        EXPECT_EQ(script.usbListFrees, c.ids.empty() ? 0 : 1);
        if (!c.ids.empty() && c.ids[0].size() > 99) {
            // An identifier of 150 characters is cut to its first 99 in the list.
            EXPECT_EQ(dialog.cbxUsbDevice->itemText(0).toStdString(), std::string(99, 'L'));
        }
        if (c.ids.size() == 2) {
            Click(dialog.btnOk);
            // The library's spelling is saved, replacing the upper-case name that was stored.
            EXPECT_EQ(Stored("port_name"), "qb5-0002");
        }
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PortDialog, MissingFilesAreReportedAndOkWritesANewOne) {
    // No settings file and no USB library.
    TfrmPort dialog(nullptr, nullptr);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Viewer mode, otdr_lumetra.ini not found");
    EXPECT_EQ(Boxes()[0].caption, "OTDR Interface Setup");
    EXPECT_TRUE(Shown(dialog.panCOM));
    dialog.cbxPort->setCurrentIndex(dialog.cbxPort->findText("USB"));
    // Boxes() accumulates, so this is the second message: the missing library is reported on
    // switching to USB, not on opening as COM.
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].text, "Device driver library 'winusb.dll' is missing! Try to reinstall the driver.");
    Click(dialog.btnOk);
    EXPECT_EQ(Stored("port_type"), "USB");
    EXPECT_EQ(Stored("serialNQb23"), "00000");
    // No instrument is listed, so no port name is written at all.
    EXPECT_EQ(Stored("port_name"), "<none>");
}

TEST_F(PortDialog, AFailedSaveIsReported) {
    std::filesystem::create_directories(Settings()); // the file's name is taken by a folder
    TfrmPort dialog(nullptr, nullptr);
    // Discards what was recorded during construction, leaving just the message from the failed
    // save to be counted.
    ui.calls.clear();
    Click(dialog.btnOk);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Error writing file: no write permissions.");
    EXPECT_EQ(Boxes()[0].caption, "Error!");
}

TEST_F(PortDialog, ReconnectWritesThenConnectsAndReportsAFault) {
    WriteSettings("port_type=COM\nport_name=COM1\nport_speed=9600");
    TTestHost host;
    {
        TfrmPort dialog(nullptr, &host);
        dialog.cbxComPort->setCurrentIndex(dialog.cbxComPort->findText("COM5"));
        Click(dialog.btnReconnect);
        EXPECT_EQ(host.connects, 1);
        EXPECT_EQ(Stored("port_name"), "COM5");
        EXPECT_TRUE(Boxes().empty());
    }
    // The host's connect now throws. The dialog has to catch that within the click and turn it
    // into a message, as Qt does not support exceptions leaving an event handler.
    host.connectThrows = true;
    TfrmPort dialog(nullptr, &host);
    Click(dialog.btnReconnect);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Error connecting to device! Please check the device driver.");
}

TEST_F(PortDialog, FreePortReleasesTheInstrumentAndRefreshesTheList) {
    fixture::TDeviceRootOptions options;
    options.usbLibrary = true;
    Install(options);
    script.usbIds = {"QB5-0001"};
    TTestHost host;
    TOTDR otdr;
    // A real connection is needed first, so that the release has a link to close and an
    // initialised instrument to reset.
    ASSERT_EQ(ConnectInline(otdr), 1);
    host.otdr = &otdr;
    host.Connected = true;
    TfrmPort dialog(nullptr, &host);
    Click(dialog.btnFreePort);
    EXPECT_EQ(host.releases, 1);
    EXPECT_FALSE(host.Connected);
    EXPECT_EQ(host.deviceText, "");
    EXPECT_EQ(script.linkCloses, 1);
    EXPECT_EQ(otdr.initialised, 0);
    // Construction and the click together enumerate the devices once, and the scripted instrument
    // ends up in the list.
    EXPECT_EQ(script.usbListInits, 1);
    EXPECT_EQ(dialog.cbxUsbDevice->count(), 1);
    EXPECT_EQ(dialog.result(), 0); // the dialog stays open
}

TEST_F(PortDialog, CaptionsComeFromTheLanguage) {
    WriteSettings("port_type=COM");
    TfrmPort dialog(nullptr, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "OTDR Interface Setup");
    EXPECT_EQ(dialog.btnReconnect->text(), "&Reconnect");
    EXPECT_EQ(dialog.btnFreePort->text(), "Release a port");
    EXPECT_EQ(dialog.btnOk->text(), "&OK");
    EXPECT_EQ(dialog.rbtnFamily->text(), "USB KQ5, QB-2-3");
    EXPECT_EQ(dialog.property("HelpContext").toInt(), 1005);
    dialog.resize(dialog.sizeHint());
    dialog.show();
    // The directory macro must be a string literal, as it is joined to the file name at compile
    // time. The result of save() is not checked, so a picture that cannot be written does not fail
    // the test.
    dialog.grab().save(QString::fromLocal8Bit(LUMETRA_INSTRUMENT_OUTPUT_DIR "/port_dialog.png"));
}

} // namespace
