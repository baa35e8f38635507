#pragma once
// Connecting runs on a worker thread (link module, port, identification, measurement module, unit
// description) while the modal connection window animates and polls its outcome. The progress window
// reports the automatic setup and a bad fibre connection.
#include <QDialog>
#include <QThread>

#include <atomic>
#include <cstdint>

class QLabel;
class QPushButton;
class QTimer;
class TInstrumentHost;
class TOTDR;
class TQProgressBar;

class TDeviceConnectionThread : public QThread {
    Q_OBJECT
public:
    // Result codes handed to TOTDR::SetStatus.
    enum : int32_t {
        kConnected = 0,
        kIdentificationFailed = 1,
        kLinkModuleNotLoaded = 2,
        kPortNotOpened = 3,
        kInstrumentNotInitialised = 6,
        kNoModelOrNumber = 7,
    };
    static constexpr int32_t kConnectTimeoutMs = 800;

    // The thread does not run until start(); `createSuspended` is kept for the callers' reading.
    TDeviceConnectionThread(bool createSuspended, TOTDR* otdr);

    // The terminate request: the sequence ends at its next check without publishing anything.
    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }

    void Execute();
    // Publishes the outcome unless termination was requested: the status text first, then the state.
    void Finish(int32_t state, int32_t code);

protected:
    void run() override { Execute(); }

private:
    TOTDR* otdr_;
    std::atomic<bool> terminated_{false};
};

class TfrmConnection : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 1004;
    static constexpr int kPollMs = 500;

    TOTDR* Otdr = nullptr;           // forgotten when the window closes
    TInstrumentHost* Main = nullptr;
    int32_t ResultCode = 2;
    int32_t AnimationFrame = 0;

    QLabel* imgAnimation[3] = {};
    QLabel* imgSuccess = nullptr;
    QLabel* imgError = nullptr;
    QLabel* lblPreparing = nullptr;
    QLabel* lblStatus = nullptr;
    QLabel* lblEstimate = nullptr; // seconds of the instrument's preparation
    QLabel* lblResult = nullptr;   // its result code
    TQProgressBar* pbWarmUp = nullptr;
    QPushButton* btnClose = nullptr;
    QTimer* Timer = nullptr;

    TfrmConnection(TInstrumentHost* main, TOTDR* otdr);

    void CheckConnectionState();
    // The instrument's preparation progress: `result` 0 while it is still being prepared, `progress`
    // a count in milliseconds.
    void ShowWarmUp(int32_t result, int32_t progress);
    // Closes with the result code.
    void CloseWindow();

    // The window closes only through its button: Escape does nothing.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override;
};

class TfrmProgress : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCloseMs = 4000;

    bool BadConnection = false;
    TQProgressBar* ProgressBar = nullptr;
    QLabel* lblNote = nullptr;
    QTimer* CloseTimer = nullptr;

    explicit TfrmProgress(QWidget* owner = nullptr);

    void FormActivate();
    void CloseTimerTimer();
    void ApplyStringResources();

protected:
    void showEvent(QShowEvent* event) override;
};
