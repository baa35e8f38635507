#pragma once
// The port dialog: which kind of link, port and speed the connection uses (etc/otdr_lumetra.ini), with
// the instruments the USB list library sees, and buttons to reconnect at once or to free the port.
#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TInstrumentHost;

class TfrmPort : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 1005;
    static constexpr int kIdBufferSize = 4096; // the USB library writes without knowing the size
    static constexpr int kIdMaxLength = 99;

    QLabel* lblPortType = nullptr;
    QComboBox* cbxPort = nullptr; // the port kinds
    QWidget* panCOM = nullptr;
    QLabel* lblComPort = nullptr;
    QComboBox* cbxComPort = nullptr;
    QLabel* lblSpeed = nullptr;
    QComboBox* cbxSpeed = nullptr;
    QWidget* panTCP = nullptr;
    QLabel* lblTcpIp = nullptr;
    QLineEdit* edtTcpIp = nullptr;
    QLabel* lblTcpPort = nullptr;
    QLineEdit* edtTcpPort = nullptr;
    QWidget* panUSB = nullptr;
    QRadioButton* rbtnListed = nullptr; // the listed instruments
    QComboBox* cbxUsbDevice = nullptr;
    QRadioButton* rbtnFamily = nullptr; // the first USB family
    QWidget* panNote = nullptr;
    QLabel* lblNote = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnReconnect = nullptr;
    QPushButton* btnFreePort = nullptr;

    // The default device address of the TCP kind, when the settings name none.
    static constexpr const char* kDefaultTcpAddress = "192.168.1.10";

    // `main` receives Reconnect and Free port; null: those buttons only write the settings.
    TfrmPort(QWidget* owner, TInstrumentHost* main);
    ~TfrmPort() override;

    void btnOkClick();
    void btnReconnectClick();
    void btnFreePortClick();
    void cbxPortChange();
    void RefreshUsbList();
    void ApplyStringResources();

    // Writes the settings of the dialog; the ini save result.
    int WriteSettings();
    // The serial port's name as the settings keep it.
    QString ComPortName() const;
    // Ports of simulated instruments begin so ("sim:620").
    static constexpr const char* kSimulatedPrefix = "sim:";

private:
    TInstrumentHost* main_;
    void* usbLibrary_ = nullptr; // loaded once for the dialog's lifetime
    bool usbLoadTried_ = false;
    void ShowPanelFor(const std::string& kind);
};
