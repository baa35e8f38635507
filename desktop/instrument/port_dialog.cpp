/*
 * Lets the user choose how the instrument is reached and keeps that choice in the port settings
 * file. The constructor builds one panel for each kind of link, fills the fields from the file and
 * shows the panel of the stored kind; changing the kind swaps the panel, and the USB one rescans
 * for devices whenever it is selected. OK and Reconnect both write the file before they go on, and
 * Reconnect then asks the host to connect. Free port writes nothing: it drops the connection and
 * scans the USB devices again. The USB list library is loaded at the first scan and stays loaded
 * until the dialog is destroyed.
 */
#include "desktop/instrument/port_dialog.h"

#include "common/ini/ini.h"
#include "desktop/instrument/device_log.h"
#include "desktop/instrument/instrument_host.h"
#include "desktop/instrument/otdr.h"
#include "desktop/instrument/port_settings.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/localize.h"
#include "desktop/shell/tstring_text.h"
#include "platform/core/clock.h"
#include "platform/core/modules.h"
#include "platform/core/paths.h"
#include "platform/ui/services.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstring>
#include <vector>

namespace {

// The constructor looks up a stored speed here by its exact text and falls back on 115200, so that
// entry has to stay in the list.
constexpr const char* kSpeeds[] = {"9600", "14400", "19200", "38400", "56000", "57600", "115200", "460800", "921600"};
constexpr int kComPorts = 15;
// More instruments than any desk holds: a count beyond it comes from a confused library.
constexpr uint32_t kMaxUsbDevices = 64;

using InitDevicesListFn = int32_t (*)();
using GetConnectedDevicesCountFn = uint32_t (*)();
using GetDeviceUniqueIdFn = int32_t (*)(uint32_t index, char* buffer);
using FreeDevicesListFn = int32_t (*)();

// The visible text of the kind box is also its key: panels are chosen by it and it is written as
// port_type. The entries must therefore not be translated.
std::string Kind(const QComboBox* box) {
    return ToCp1251(box->currentText());
}

QLabel* Label(QWidget* parent, const char* name, const char* design) {
    auto* label = new QLabel(QString::fromLatin1(design), parent);
    label->setObjectName(name);
    return label;
}

} // namespace

TfrmPort::TfrmPort(QWidget* owner, TInstrumentHost* main) : QDialog(owner), main_(main) {
    setObjectName("frmPort");
    setProperty("HelpContext", kHelpContext);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    // The captions given here are design texts; ApplyStringResources goes over most of them at the
    // end of the construction.
    lblPortType = Label(this, "lblPortType", "Interface:");
    cbxPort = new QComboBox(this);
    cbxPort->setObjectName("cbxPort");
    for (const char* kind : portset::kKinds)
        cbxPort->addItem(QString::fromLatin1(kind));

    panCOM = new QWidget(this);
    panCOM->setObjectName("panCOM");
    lblComPort = Label(panCOM, "lblComPort", "Port Number:");
    cbxComPort = new QComboBox(panCOM);
    cbxComPort->setObjectName("cbxComPort");
    cbxComPort->setEditable(true); // a device path of this system may be typed in
    // Runs from COM1 to COM15. These entries carry no item data, so ComPortName returns their text
    // as it stands.
    for (int i = 1; i <= kComPorts; ++i)
        cbxComPort->addItem(QStringLiteral("COM%1").arg(i));
    lblSpeed = Label(panCOM, "lblSpeed", "Speed:");
    cbxSpeed = new QComboBox(panCOM);
    cbxSpeed->setObjectName("cbxSpeed");
    for (const char* speed : kSpeeds)
        cbxSpeed->addItem(QString::fromLatin1(speed));
    auto* com = new QGridLayout(panCOM);
    com->addWidget(lblComPort, 0, 0);
    com->addWidget(cbxComPort, 0, 1);
    com->addWidget(lblSpeed, 1, 0);
    com->addWidget(cbxSpeed, 1, 1);

    panTCP = new QWidget(this);
    panTCP->setObjectName("panTCP");
    lblTcpIp = Label(panTCP, "lblTcpIp", "IP address:");
    edtTcpIp = new QLineEdit(panTCP);
    edtTcpIp->setObjectName("edtTcpIp");
    lblTcpPort = Label(panTCP, "lblTcpPort", "TCP port:");
    edtTcpPort = new QLineEdit(panTCP);
    edtTcpPort->setObjectName("edtTcpPort");
    auto* tcp = new QGridLayout(panTCP);
    tcp->addWidget(lblTcpIp, 0, 0);
    tcp->addWidget(edtTcpIp, 0, 1);
    tcp->addWidget(lblTcpPort, 1, 0);
    tcp->addWidget(edtTcpPort, 1, 1);

    panUSB = new QWidget(this);
    panUSB->setObjectName("panUSB");
    rbtnListed = new QRadioButton(QStringLiteral("USB device:"), panUSB);
    rbtnListed->setObjectName("rbtnListed");
    cbxUsbDevice = new QComboBox(panUSB);
    cbxUsbDevice->setObjectName("cbxUsbDevice");
    rbtnFamily = new QRadioButton(QStringLiteral("QB-2-2"), panUSB);
    rbtnFamily->setObjectName("rbtnFamily");
    auto* usb = new QGridLayout(panUSB);
    usb->addWidget(rbtnListed, 0, 0);
    usb->addWidget(cbxUsbDevice, 0, 1);
    usb->addWidget(rbtnFamily, 1, 0, 1, 2);

    panNote = new QWidget(this);
    panNote->setObjectName("panNote");
    lblNote = Label(panNote, "lblNote",
                    "Meant for WinCE based\ndevices like TRV5100A or KQ-5.\nInstall ActiveSync and setup \n"
                    "connection with device first.");
    auto* note = new QVBoxLayout(panNote);
    note->addWidget(lblNote);

    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName("btnCancel");
    btnReconnect = new QPushButton(QStringLiteral("Reconnect"), this);
    btnReconnect->setObjectName("btnReconnect");
    btnFreePort = new QPushButton(QStringLiteral("Free port"), this);
    btnFreePort->setObjectName("btnFreePort");
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnReconnect, &QPushButton::clicked, this, [this] { btnReconnectClick(); });
    connect(btnFreePort, &QPushButton::clicked, this, [this] { btnFreePortClick(); });

    // Mnemonics of the captions lead to their fields.
    lblPortType->setBuddy(cbxPort);
    lblComPort->setBuddy(cbxComPort);
    lblSpeed->setBuddy(cbxSpeed);
    lblTcpIp->setBuddy(edtTcpIp);
    lblTcpPort->setBuddy(edtTcpPort);

    auto* kind = new QHBoxLayout;
    kind->addWidget(lblPortType);
    kind->addWidget(cbxPort, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnReconnect);
    buttons->addWidget(btnFreePort);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(kind);
    for (QWidget* panel : {panCOM, panTCP, panUSB, panNote})
        layout->addWidget(panel);
    layout->addStretch(1);
    layout->addLayout(buttons);
    setMinimumWidth(380);

    // As designed: the serial kind on its first port.
    panTCP->hide();
    panUSB->hide();
    panNote->hide();
    // Comes before the settings are read because the message boxes of this dialog use the window
    // title as their caption, and the title is among the localized texts.
    ApplyStringResources();

    TIni ini(portset::SettingsPath().c_str());
    // Without a settings file the dialog still opens, with the serial panel and the first entries
    // selected; WriteSettings can then create the file.
    if (ini.Load() != 0) {
        const TString caption = ToCp1251(windowTitle()).c_str();
        UiServices().MessageBox("Viewer mode, otdr_lumetra.ini not found", caption.text, MB_ICONERROR);
    } else {
        const TString portName = ini.ReadString(portset::kHardware, "port_name", "COM1");
        const TString stored = ini.ReadString(portset::kHardware, "port_type", "");
        // Turns the command line's kind into one the list offers: TCPS with port COM3 is shown as
        // COM, TCPS with a host address as TCP.
        std::string kindText = portset::EffectiveKind(stored.text, portName.text);
        const TString serial = ini.ReadString(portset::kHardware, "serialNQb23", "00000");
        // A serial number other than 00000 selects USB whatever port_type says. WriteSettings puts
        // 00000 back, so this lasts only until the dialog next saves.
        if (!portset::SameText(serial.text, "00000"))
            kindText = "USB";
        // Entry 1 of portset::kKinds is USB. It remains selected when the stored kind matches no
        // entry, for instance when port_type is empty.
        cbxPort->setCurrentIndex(1);
        const int found = cbxPort->findText(FromCp1251(kindText.c_str()), Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (found >= 0)
            cbxPort->setCurrentIndex(found);
        if (std::strstr(portName.text, "COM")) {
            // On an editable box this sets only the edit text and leaves the current index alone,
            // which is why ComPortName compares the two.
            cbxComPort->setCurrentText(FromCp1251(portName));
        } else if (*portName.text) {
            // Any other port in use (a device path, a simulated instrument) is shown as it is, first.
            const bool simulated = std::strncmp(portName.text, kSimulatedPrefix, std::strlen(kSimulatedPrefix)) == 0;
            // The plain name goes into the item data, because the caption may say more. For
            // sim:620 the list shows "sim:620 (simulated)" and ComPortName gives back sim:620.
            const QString name = FromCp1251(portName);
            cbxComPort->insertItem(0, simulated ? name + QStringLiteral(" (simulated)") : name, name);
            cbxComPort->setCurrentIndex(0);
        } else {
            cbxComPort->setCurrentIndex(0);
        }
        edtTcpPort->setText(FromCp1251(ini.ReadString(portset::kHardware, "tcp_port", "10000")));
        edtTcpIp->setText(FromCp1251(ini.ReadString(portset::kHardware, "tcp_ip", kDefaultTcpAddress)));
        TString speed = ini.ReadString(portset::kHardware, "port_speed", "9600");
        // The command line names the port only: its address and port number are the stored port.
        if (portset::SameText(stored.text, portset::kNamedPortKind) && kindText == "TCP") {
            // Under TCPS the two general keys hold the network values, port_name the address and
            // port_speed the port number, so they replace what tcp_ip and tcp_port gave above.
            edtTcpIp->setText(FromCp1251(portName));
            edtTcpPort->setText(FromCp1251(speed));
        }
        // Selected first, so that a stored value outside the list leaves a usable speed. This
        // happens after a TCP save, where port_speed holds a port number such as 10000.
        cbxSpeed->setCurrentIndex(cbxSpeed->findText(QStringLiteral("115200")));
        const int speedIndex = cbxSpeed->findText(FromCp1251(speed), Qt::MatchExactly);
        if (speedIndex >= 0)
            cbxSpeed->setCurrentIndex(speedIndex);
        // Called by hand because the change signal is not connected yet; it shows the panel of the
        // loaded kind.
        cbxPortChange();
    }
    // Connected last: otherwise the index changes above would already switch panels and could
    // start a USB scan, with its message box, in the middle of loading.
    connect(cbxPort, &QComboBox::currentIndexChanged, this, [this] { cbxPortChange(); });
}

TfrmPort::~TfrmPort() {
    // Loaded once for the dialog, released with it.
    if (usbLibrary_)
        plat::UnloadModule(usbLibrary_);
}

// Pairs each control with the number of its text. lblTcpIp and rbtnListed are not in the table and
// keep their design captions; the dialog itself is in it for the window title.
void TfrmPort::ApplyStringResources() {
    TStringResource* s = &ShellStrings();
    const std::pair<QObject*, int32_t> captions[] = {
        {this, 22001},        {lblPortType, 22006}, {lblSpeed, 22003},     {btnCancel, 1001},
        {btnOk, 1000},        {lblTcpPort, 22002},  {btnReconnect, 22004}, {lblComPort, 22005},
        {lblNote, 22007},     {rbtnFamily, 22008},  {btnFreePort, 22010}};
    for (const auto& [control, id] : captions)
        LocalizeControl(control, s, id);
}

// Shows the one panel that matches the kind, ignoring case, and hides the others; a kind that
// matches none leaves all four hidden. The USB list is scanned anew each time its panel is chosen,
// so newly attached devices appear.
void TfrmPort::ShowPanelFor(const std::string& kind) {
    const bool tcp = portset::SameText(kind.c_str(), "tcp");
    const bool com = portset::SameText(kind.c_str(), "com");
    const bool usb = portset::SameText(kind.c_str(), "usb");
    const bool note = portset::SameText(kind.c_str(), "WMDC/ActiveSync");
    panTCP->setVisible(tcp);
    panCOM->setVisible(com);
    panUSB->setVisible(usb);
    panNote->setVisible(note);
    if (usb)
        RefreshUsbList();
}

void TfrmPort::cbxPortChange() {
    ShowPanelFor(Kind(cbxPort));
}

// Fills the device box from the USB list library and preselects the device the settings file
// names. It works in stages: load the library once, resolve its four entries, let it build its
// list, then copy the ids. It also runs after Free port, whichever panel is showing.
void TfrmPort::RefreshUsbList() {
    TIni ini(portset::SettingsPath().c_str());
    ini.Load();
    const TString portName = ini.ReadString(portset::kHardware, "port_name", "");
    rbtnListed->setEnabled(true);
    cbxUsbDevice->setEnabled(true);
    if (!usbLoadTried_) {
        // Set before the attempt, so a failed load is not repeated during the life of the dialog.
        // Later scans go straight to the message below.
        usbLoadTried_ = true;
        std::string error;
        usbLibrary_ = plat::LoadModule(plat::Folder::Lib, "lnk_usb.dll", error);
        if (!usbLibrary_)
            DeviceLogMessage("USB list library not loaded:", error.c_str());
    }
    if (!usbLibrary_) {
        const TString caption = ToCp1251(windowTitle()).c_str();
        UiServices().MessageBox("Device driver library 'winusb.dll' is missing! Try to reinstall the driver.",
                                caption.text, MB_ICONERROR);
        return;
    }
    auto init = reinterpret_cast<InitDevicesListFn>(plat::ModuleSymbol(usbLibrary_, "_InitDevicesList"));
    auto count =
        reinterpret_cast<GetConnectedDevicesCountFn>(plat::ModuleSymbol(usbLibrary_, "_GetConnectedDevicesCount"));
    auto id = reinterpret_cast<GetDeviceUniqueIdFn>(plat::ModuleSymbol(usbLibrary_, "_GetDeviceUniqueId"));
    auto release = reinterpret_cast<FreeDevicesListFn>(plat::ModuleSymbol(usbLibrary_, "_FreeDevicesList"));
    // All four entries are needed. If one is missing the scan ends without a message and the box
    // keeps its present content.
    if (!init || !count || !id || !release)
        return;
    init();
    // The count comes from outside the program and bounds the loop below, so it is capped: an
    // answer of 1000 would list 64 devices.
    uint32_t n = count();
    if (n > kMaxUsbDevices) {
        DeviceLogWarning("USB instrument count cut to 64:", std::to_string(n).c_str());
        n = kMaxUsbDevices;
    }
    if (n > 0) {
        cbxUsbDevice->clear();
        int remembered = 0;
        // The library is not told the size of the buffer, hence the generous 4096 bytes for ids
        // that are cut to 99 characters.
        std::vector<char> buffer(kIdBufferSize);
        for (uint32_t i = 0; i < n; ++i) {
            // Cleared for each device, so that nothing of a longer previous id remains behind a
            // shorter one.
            std::fill(buffer.begin(), buffer.end(), '\0');
            id(i, buffer.data());
            buffer[kIdMaxLength] = '\0';
            cbxUsbDevice->addItem(FromCp1251(buffer.data()));
            // The index of the device named in the settings, compared without case. Entry 0 is
            // used when none matches, and the last match wins if an id occurs twice.
            if (portset::SameText(buffer.data(), portName.text))
                remembered = static_cast<int>(i);
        }
        cbxUsbDevice->setCurrentIndex(remembered);
        rbtnListed->setChecked(true);
        // A list of one is still the instrument the settings will name: greyed out it reads as unusable.
        cbxUsbDevice->setEnabled(true);
        // The ids have been copied into the box by now, so the library's own list is no longer
        // needed.
        release();
    } else {
        rbtnListed->setEnabled(false);
        rbtnFamily->setChecked(true);
        cbxUsbDevice->setEnabled(false);
        // An empty box matters to WriteSettings, which then leaves the stored port_name alone.
        cbxUsbDevice->clear();
    }
}

// Changes only the keys of the selected kind in the loaded file, so the values of the other kinds
// survive a switch. WMDC/ActiveSync has no fields and stores just the kind. Returns the result of
// the save, 0 for success.
int TfrmPort::WriteSettings() {
    TIni ini(portset::SettingsPath().c_str());
    ini.Load(); // a file that does not load is written anew
    const std::string kind = Kind(cbxPort);
    ini.WriteString(portset::kHardware, "port_type", kind.c_str());
    // Ends the override by which the constructor would otherwise go on selecting USB.
    ini.WriteString(portset::kHardware, "serialNQb23", "00000");
    if (portset::SameText(kind.c_str(), "com")) {
        ini.WriteString(portset::kHardware, "port_name", ToCp1251(ComPortName()).c_str());
        ini.WriteString(portset::kHardware, "port_speed", ToCp1251(cbxSpeed->currentText()).c_str());
    } else if (portset::SameText(kind.c_str(), "tcp")) {
        const TString address = ToCp1251(edtTcpIp->text()).c_str();
        const TString port = ToCp1251(edtTcpPort->text()).c_str();
        // Stored twice on purpose: the tcp_ keys refill the TCP fields even after a serial port
        // was saved, while port_name and port_speed are the general pair that every link kind
        // shares. Port 10000 thus ends up in both tcp_port and port_speed.
        ini.WriteString(portset::kHardware, "tcp_ip", address.text);
        ini.WriteString(portset::kHardware, "tcp_port", port.text);
        ini.WriteString(portset::kHardware, "port_name", address.text);
        ini.WriteString(portset::kHardware, "port_speed", port.text);
    } else if (portset::SameText(kind.c_str(), "usb")) {
        if (cbxUsbDevice->count() > 0)
            ini.WriteString(portset::kHardware, "port_name", ToCp1251(cbxUsbDevice->currentText()).c_str());
    }
    const int saved = ini.Save();
    // A failed save is logged and shown to the user, but it does not stop the callers, which close
    // the dialog in either case.
    if (saved != 0) {
        DeviceLogWarning("error writing file:", portset::SettingsPath().c_str());
        UiServices().MessageBox(ShellString(3103).text, ShellString(3001).text, MB_ICONERROR | MB_TASKMODAL);
    }
    return saved;
}

QString TfrmPort::ComPortName() const {
    // A listed port whose caption says more than its name (" (simulated)") carries the name itself.
    const int at = cbxComPort->currentIndex();
    // The item data counts only while the text still equals the selected entry. If the user types
    // COM7 over "sim:620 (simulated)" the index may still be 0, but the texts differ and COM7 is
    // returned.
    if (at >= 0 && cbxComPort->itemText(at) == cbxComPort->currentText() && cbxComPort->itemData(at).isValid())
        return cbxComPort->itemData(at).toString();
    return cbxComPort->currentText();
}

void TfrmPort::btnOkClick() {
    WriteSettings();
    done(1);
}

void TfrmPort::btnReconnectClick() {
    // Saved first, because the connection takes its port from the settings file and not from this
    // dialog.
    WriteSettings();
    try {
        if (main_)
            main_->ConnectDevice();
    } catch (...) {
        // An exception must not travel on into Qt's event loop, so it ends here as a message. The
        // dialog closes afterwards, as it does after success.
        const TString caption = ToCp1251(windowTitle()).c_str();
        UiServices().MessageBox("Error connecting to device! Please check the device driver.", caption.text,
                                MB_ICONERROR);
    }
    done(1);
}

// Lets go of the instrument in order: the host releases the device, the instrument model
// disconnects its link, then the host's connected flag and device text are reset. Without a host
// only the rescan is done.
void TfrmPort::btnFreePortClick() {
    if (main_) {
        main_->ReleaseDevice();
        if (TOTDR* otdr = main_->Instrument())
            otdr->Disconnect();
        main_->Connected = false;
        main_->SetDeviceText("");
    }
    // Blocks the window for a tenth of a second between freeing the port and looking for devices
    // again.
    plat::SleepMs(100);
    RefreshUsbList();
}
