/*
 * Runs the instrument's connection sequence on a worker thread and shows its outcome in a modal
 * window. The two sides meet in the instrument model: Finish writes the status text and then
 * stores `connState`, while CheckConnectionState polls that state from a timer and reads the text
 * once the state is 1 or 2. State 0 means still running, 1 connected and 2 failed. The progress
 * window at the end is separate: it refreshes its texts whenever it is shown and hides itself
 * after a bad-connection notice.
 */
#include "desktop/instrument/connection.h"

#include "common/ini/ini.h"
#include "desktop/display/progressbar.h"
#include "desktop/instrument/device_log.h"
#include "desktop/instrument/instrument_host.h"
#include "desktop/instrument/otdr.h"
#include "desktop/instrument/port_settings.h"
#include "desktop/modules/modules.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/localize.h"
#include "desktop/shell/tstring_text.h"
#include "desktop/shell/user_settings.h"
#include "platform/core/paths.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <string>

namespace {

// Beside the user's settings file (under the data root when there is one).
std::string ThermoIniPath() {
    return plat::JoinPath(plat::FolderPart(UserSettingsPath()), "Thermo.ini");
}

// The label belongs to `parent`, so nobody deletes it by hand. The fixed 32 by 32 size keeps the
// pictures alike whatever icon the style supplies.
QLabel* Picture(QWidget* parent, const char* name, QStyle::StandardPixmap icon) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFixedSize(32, 32);
    label->setPixmap(parent->style()->standardIcon(icon).pixmap(32, 32));
    return label;
}

} // namespace

// ---- connection thread ----

TDeviceConnectionThread::TDeviceConnectionThread(bool createSuspended, TOTDR* otdr) : otdr_(otdr) {
    (void)createSuspended; // a QThread runs only once started
    setObjectName("DeviceConnectionThread");
}

// The release store pairs with the acquire load in CheckConnectionState: a window that sees state
// 1 or 2 also sees the finished status text. Storing the state before the text would break that.
void TDeviceConnectionThread::Finish(int32_t state, int32_t code) {
    if (Terminated())
        return;
    // A failure to set the text is logged and swallowed here, because the state must still be
    // stored. Without it the window would go on polling state 0.
    try {
        otdr_->SetStatus(code);
    } catch (const std::exception& e) {
        DeviceLogWarning("connection status text failed:", e.what());
    }
    otdr_->connState.store(state, std::memory_order_release);
}

// Each step that may take time is followed by a termination check, so a terminated run stops
// before it touches the model again. The first failing step publishes state 2 with its own code
// and ends the sequence; state 1 is published once the whole chain has succeeded.
void TDeviceConnectionThread::Execute() {
    // Clears the outcome of an earlier attempt; a leftover 1 or 2 would end the new window at its
    // first poll.
    otdr_->connState.store(0, std::memory_order_release);
    if (Terminated())
        return;
    TIni ini(portset::SettingsPath().c_str());
    ini.Load(); // missing: every key takes its default
    if (Terminated())
        return;
    const TString module = portset::LinkModuleName(ini);
    TModules* modules = ProgramModules();
    // A missing module manager or module DLL object counts as a link module that did not load.
    const bool loaded =
        modules && modules->ModuleDll && modules->ModuleDll->LoadLinkModule(module.text, &otdr_->entries);
    if (Terminated())
        return;
    if (!loaded) {
        Finish(2, kLinkModuleNotLoaded);
        return;
    }
    const int32_t speed = ini.ReadInteger(portset::kHardware, "port_speed", 9600);
    const TString port = ini.ReadString(portset::kHardware, "port_name", "COM1");
    // Connect and GetDevInfo return 0 for success, whereas InitDevice, LoadLinkModule and
    // ServiceFunction below return nonzero for it. Keep the tests apart when changing the
    // sequence.
    const int32_t connected = otdr_->Connect(port.text, speed, kConnectTimeoutMs);
    if (Terminated())
        return;
    if (connected != 0) {
        Finish(2, kPortNotOpened);
        return;
    }
    const int32_t identified = otdr_->GetDevInfo();
    if (Terminated())
        return;
    if (identified != 0) {
        Finish(2, kIdentificationFailed);
        return;
    }
    const int ready = otdr_->InitDevice();
    if (Terminated())
        return;
    if (!ready) {
        Finish(2, kInstrumentNotInitialised);
        return;
    }
    int32_t scratch = 0;
    const int32_t model = otdr_->ServiceFunction(1, &scratch, &otdr_->mfidText);
    if (Terminated())
        return;
    // The second text is requested only after the first succeeded; a failed first call leaves
    // `number` at 0 and leads to the same result code.
    const int32_t number = model ? otdr_->ServiceFunction(2, &scratch, &otdr_->deviceNumberText) : 0;
    if (Terminated())
        return;
    if (!model || !number) {
        Finish(2, kNoModelOrNumber);
        return;
    }
    Finish(1, kConnected);
}

// ---- connection window ----

TfrmConnection::TfrmConnection(TInstrumentHost* main, TOTDR* otdr)
    : QDialog(main ? main->HostWindow() : nullptr), Otdr(otdr), Main(main) {
    setObjectName("frmConnection");
    setProperty("HelpContext", kHelpContext);
    // No title-bar buttons: the window closes through its button only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);

    static constexpr QStyle::StandardPixmap kFrames[3] = {QStyle::SP_ArrowRight, QStyle::SP_ArrowDown,
                                                          QStyle::SP_ArrowLeft};
    auto* pictures = new QHBoxLayout;
    // Only the first frame starts visible, matching AnimationFrame's initial 0;
    // CheckConnectionState hides the current frame before it shows the next.
    for (int i = 0; i < 3; ++i) {
        imgAnimation[i] = Picture(this, ("imgAnimation" + std::to_string(i + 1)).c_str(), kFrames[i]);
        pictures->addWidget(imgAnimation[i]);
        imgAnimation[i]->setVisible(i == 0);
    }
    imgSuccess = Picture(this, "imgSuccess", QStyle::SP_DialogApplyButton);
    imgError = Picture(this, "imgError", QStyle::SP_MessageBoxCritical);
    imgSuccess->hide();
    imgError->hide();
    pictures->addWidget(imgSuccess);
    pictures->addWidget(imgError);
    pictures->addStretch(1);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setWordWrap(true);
    lblStatus->setMinimumWidth(320);
    lblPreparing = new QLabel(this);
    lblPreparing->setObjectName("lblPreparing");
    pbWarmUp = new TQProgressBar(this);
    pbWarmUp->setObjectName("pbWarmUp");
    pbWarmUp->setFixedHeight(16);
    pbWarmUp->SetMax(60000); // milliseconds of preparation
    pbWarmUp->SetPosition(0);
    pbWarmUp->SetShowText(false);
    lblEstimate = new QLabel(this);
    lblEstimate->setObjectName("lblEstimate");
    lblResult = new QLabel(this);
    lblResult->setObjectName("lblResult");
    btnClose = new QPushButton(this);
    btnClose->setObjectName("btnClose");
    connect(btnClose, &QPushButton::clicked, this, [this] { CloseWindow(); });

    auto* labels = new QHBoxLayout;
    labels->addWidget(lblEstimate);
    labels->addWidget(lblResult);
    labels->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetMinimumSize); // a longer status text makes the window grow
    layout->addLayout(pictures);
    layout->addWidget(lblStatus);
    layout->addWidget(lblPreparing);
    layout->addWidget(pbWarmUp);
    layout->addLayout(labels);
    layout->addWidget(btnClose, 0, Qt::AlignHCenter);

    TStringResource* strings = &ShellStrings();
    LocalizeControl(this, strings, 2902);
    LocalizeControl(lblStatus, strings, 2904);
    // The note of the instrument's preparation speaks the chosen language as the rest does.
    LocalizeControl(lblPreparing, strings, 2905);
    LocalizeControl(btnClose, strings, 1001);

    // The seconds and result labels appear only when ShowEstim is nonzero; a missing file or key
    // gives 0 and hides them. ShowWarmUp fills them either way.
    TIni thermo(ThermoIniPath().c_str());
    thermo.Load();
    const bool estimates = thermo.ReadInteger("MAIN", "ShowEstim", 0) != 0;
    lblEstimate->setVisible(estimates);
    lblResult->setVisible(estimates);

    Timer = new QTimer(this);
    Timer->setObjectName("Timer");
    Timer->setInterval(kPollMs);
    connect(Timer, &QTimer::timeout, this, [this] { CheckConnectionState(); });
    Timer->start();
}

// One poll. State 0 advances the animation and waits for the next tick; 1 and 2 fall through to
// the common ending, which stops the timer. An unknown state changes no picture and keeps polling.
// After the window has closed, Otdr is null and a late tick does nothing.
void TfrmConnection::CheckConnectionState() {
    if (!Otdr)
        return;
    // Failure is the standing result until state 1 is seen, so closing the window early also
    // reports 2.
    ResultCode = 2;
    const int32_t state = Otdr->connState.load(std::memory_order_acquire);
    switch (state) {
    case 0:
        imgAnimation[AnimationFrame]->hide();
        // Frames run 0, 1, 2 and back to 0, one step per 500 ms poll.
        AnimationFrame = (AnimationFrame + 1) % 3;
        imgAnimation[AnimationFrame]->show();
        return;
    case 1:
        ResultCode = 1;
        if (Main) {
            // Connected is set before the parameters are refreshed and the ready notice is posted,
            // so both find the flag already true.
            Main->Connected = true;
            Main->ShowMeasParameters(1);
        }
        imgSuccess->show();
        QApplication::beep();
        if (Main)
            Main->PostDeviceReady();
        LocalizeControl(btnClose, &ShellStrings(), 1000);
        break;
    case 2:
        QApplication::beep();
        imgError->show();
        break;
    default:
        return;
    }
    lblStatus->setText(FromCp1251(Otdr->statusText));
    adjustSize(); // the outcome may take more lines than the note it replaces
    // Makes the outcome a single event; with the timer running, the beep and the ready notice
    // would repeat at each tick.
    Timer->stop();
    Timer->setInterval(0);
    for (QLabel* picture : imgAnimation)
        picture->hide();
    // An unattended run has nobody to press the button: the outcome closes the window.
    if (Main && Main->AutoModeOn())
        QTimer::singleShot(0, this, [this] { CloseWindow(); });
}

// `progress` is cut to whole seconds: 45999 shows as 45. While `result` is 0 only the bar and the
// two labels change; a nonzero result removes the bar and stores the time taken.
void TfrmConnection::ShowWarmUp(int32_t result, int32_t progress) {
    pbWarmUp->SetPosition(progress);
    lblEstimate->setText(QString::number(progress / 1000));
    lblResult->setText(QString::number(result));
    if (result == 0)
        return;
    LocalizeControl(btnClose, &ShellStrings(), 1000);
    // The height is read while the bar is still shown, then taken off the window once the layout
    // has closed the gap.
    const int barHeight = pbWarmUp->height();
    pbWarmUp->hide();
    lblPreparing->hide();
    if (layout())
        layout()->activate();
    resize(width(), height() - barHeight);
    TIni thermo(ThermoIniPath().c_str());
    // The file is loaded before the write so that its other keys, such as ShowEstim, are kept when
    // it is saved.
    thermo.Load();
    thermo.WriteFloat("MAIN", "WorkingConditionTimeout", static_cast<double>(progress / 1000));
    if (thermo.Save() != 0)
        DeviceLogWarning("error writing file:", ThermoIniPath().c_str());
}

void TfrmConnection::CloseWindow() {
    Timer->stop();
    Otdr = nullptr;
    // Ends through done() because reject() is overridden to do nothing. The result is 1 after a
    // seen success, otherwise 2.
    done(ResultCode);
}

void TfrmConnection::closeEvent(QCloseEvent* event) {
    // A close from outside (the window manager) ends like the button.
    Timer->stop();
    Otdr = nullptr;
    setResult(ResultCode);
    QDialog::closeEvent(event);
}

// ---- progress window ----

TfrmProgress::TfrmProgress(QWidget* owner) : QDialog(owner) {
    setObjectName("frmProgress");
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    lblNote = new QLabel(this);
    lblNote->setObjectName("lblNote");
    lblNote->setAlignment(Qt::AlignCenter);
    ProgressBar = new TQProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->SetMin(0);
    ProgressBar->SetMax(10);
    ProgressBar->setFixedHeight(16);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblNote);
    layout->addWidget(ProgressBar);
    resize(300, 80);
    // The timer is only prepared here; FormActivate starts it, and only for a bad connection.
    CloseTimer = new QTimer(this);
    CloseTimer->setObjectName("CloseTimer");
    CloseTimer->setInterval(kCloseMs);
    connect(CloseTimer, &QTimer::timeout, this, [this] { CloseTimerTimer(); });
    ApplyStringResources();
}

void TfrmProgress::ApplyStringResources() {
    LocalizeControl(this, &ShellStrings(), 2560);
}

void TfrmProgress::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

// Runs at each show, so BadConnection has to be set before the window is shown. Stopping the timer
// first keeps a countdown left from an earlier notice from hiding the new one.
void TfrmProgress::FormActivate() {
    CloseTimer->stop();
    TStringResource* strings = &ShellStrings();
    if (BadConnection) {
        LocalizeControl(this, strings, 3608);
        LocalizeControl(lblNote, strings, 3609);
        CloseTimer->start(kCloseMs);
        // The bar stands full while the notice is up; the normal branch leaves its position alone.
        ProgressBar->SetPosition(ProgressBar->Max());
    } else {
        LocalizeControl(this, strings, 2560);
        lblNote->setText(QString());
    }
}

// Stopping the repeating timer makes it fire once, and hiding keeps the window for a later show.
void TfrmProgress::CloseTimerTimer() {
    CloseTimer->stop();
    hide();
}
