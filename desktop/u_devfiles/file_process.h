#pragma once
// The copy of the selected handheld files into a PC folder, on a thread of its own: a sizing pass over
// all files, then one file after the other, with one progress bar over the whole copy. The thread never
// touches a widget: start and end run on the GUI thread through Synchronize, progress texts and bar
// positions reach it as queued calls.
#include "desktop/u_devfiles/remote_files.h"

#include <QPointer>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <string>

class QProgressBar;
class QStatusBar;
class QWidget;
class TFileProcess;
class TStringResource;

struct TFileProcessParams {
    QWidget* StopControl = nullptr;     // shown while the copy runs; may be null
    QStatusBar* StatusBar = nullptr;    // progress and end texts; may be null
    QProgressBar* ProgressBar = nullptr; // may be null
    remotefilesystem::RemoteFileSystem* FileSystem = nullptr;
    std::u16string Destination; // PC folder, with its closing separator
    std::u16string Source;      // handheld folder, with its closing separator
    remotefilesystem::RemoteFileSystem::Entries Files;
};

// Turns bytes copied into the bar's position (0..100). Made on the GUI thread; OnProgress may run on
// the copy thread, and then reaches the bar as a queued call.
class DownloadTracker : public remotefilesystem::RemoteFileSystemCallback {
public:
    int Percent = 0;
    TFileProcess* Owner = nullptr;
    int64_t Total = 0;
    QPointer<QProgressBar> ProgressBar;
    int64_t Current = 0;
    int64_t Base = 0;

    // Shows the bar at 1 of 0..100.
    DownloadTracker(int64_t total, QProgressBar* bar, TFileProcess* owner);
    ~DownloadTracker() override; // hides the bar
    void OnProgress(int bytesSoFar) override;

    // The bar's position for `current` of `total` bytes; a total of 0 counts as done.
    static int PercentOf(int64_t current, int64_t total);
};

class TFileProcess : public QThread {
    Q_OBJECT
public:
    TFileProcess(const TFileProcessParams& params, TStringResource* strings, QObject* parent = nullptr);
    ~TFileProcess() override;

    void SetNotifyWindow(QObject* window);
    void SetFoldersSkipped(bool skipped);
    // Asks the copy to stop before its next file.
    void Terminate() { requestInterruption(); }

    int FilesStarted() const { return filesStarted_; }

signals:
    // A file's copy begins (1-based number, number of files).
    void Progress(int file, int files);

protected:
    void run() override;

private:
    void CopyStarted();
    void EndCopy();
    void CopyFinished();
    // A stop, or a failure with its file and cause.
    void CopyAborted(const remotefilesystem::RemoteFileSystem::Failure& failure = {});
    void AppMessage(int file, int files); // GUI thread
    QString Text(int32_t id) const;

    TFileProcessParams params_;
    TStringResource* strings_;
    DownloadTracker* tracker_ = nullptr;
    int64_t totalBytes_ = 0;
    std::atomic<int> filesStarted_{0};
    QPointer<QObject> notifyWindow_;
    bool foldersSkipped_ = false;
};
