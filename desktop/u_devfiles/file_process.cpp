#include "desktop/u_devfiles/file_process.h"

#include "common/lang/strings.h"
#include "platform/ui/services.h"
#include "platform/ui/sync.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_types.h"

#include <QProgressBar>
#include <QStatusBar>
#include <QWidget>

#include <cstdio>

namespace {

constexpr const char* kCopyingFormat = "Copying file %d from %d";

// Sets the bar from any thread: at once on its own thread, else as a queued call.
void SetBar(const QPointer<QProgressBar>& bar, int position, bool hide) {
    auto apply = [bar, position, hide] {
        if (!bar)
            return;
        bar->setValue(position);
        if (hide)
            bar->setVisible(false);
    };
    if (!bar)
        return;
    if (QThread::currentThread() == bar->thread())
        apply();
    else
        QMetaObject::invokeMethod(bar.data(), apply, Qt::QueuedConnection);
}

} // namespace

DownloadTracker::DownloadTracker(int64_t total, QProgressBar* bar, TFileProcess* owner)
    : Owner(owner), Total(total), ProgressBar(bar) {
    if (ProgressBar) {
        ProgressBar->setRange(0, 100);
        ProgressBar->setValue(1);
        ProgressBar->setVisible(true);
    }
}

DownloadTracker::~DownloadTracker() {
    if (ProgressBar)
        ProgressBar->setVisible(false);
}

int DownloadTracker::PercentOf(int64_t current, int64_t total) {
    if (total <= 0)
        return 100;
    const float ratio = static_cast<float>(static_cast<double>(current) / static_cast<double>(total));
    const float percent = ratio * 100.0f;
    return static_cast<int>(percent);
}

void DownloadTracker::OnProgress(int bytesSoFar) {
    Current = Base + bytesSoFar;
    Percent = PercentOf(Current, Total);
    SetBar(ProgressBar, Percent, Current >= Total);
}

TFileProcess::TFileProcess(const TFileProcessParams& params, TStringResource* strings, QObject* parent)
    : QThread(parent), params_(params), strings_(strings) {
    // The progress message is handled on the GUI thread, where this object lives.
    connect(this, &TFileProcess::Progress, this, &TFileProcess::AppMessage, Qt::QueuedConnection);
}

TFileProcess::~TFileProcess() {
    requestInterruption();
    if (isRunning())
        WaitServingGui(*this);
    delete tracker_;
}

void TFileProcess::SetNotifyWindow(QObject* window) {
    notifyWindow_ = window;
}

void TFileProcess::SetFoldersSkipped(bool skipped) {
    foldersSkipped_ = skipped;
}

QString TFileProcess::Text(int32_t id) const {
    return strings_ ? FromCp1251(strings_->GetString(id).c_str()) : QString();
}

void TFileProcess::run() {
    filesStarted_ = 0;
    totalBytes_ = 0;
    auto showError = [this] {
        UiServices().MessageBox(strings_ ? strings_->GetString(3116).c_str() : "",
                                strings_ ? strings_->GetString(3001).c_str() : "", MB_ICONERROR | MB_TASKMODAL);
    };
    for (const auto& file : params_.Files) {
        if (isInterruptionRequested()) {
            Synchronize([this] { CopyAborted(); });
            return;
        }
        remotefilesystem::RemoteFile f;
        uint32_t size = 0;
        if (f.Open(params_.Source + file.Name, 1) != 0 || f.GetSize(&size) != 0) {
            // A file that cannot be sized ends the copy, and the user is told.
            Synchronize([this, showError] {
                showError();
                CopyAborted();
            });
            return;
        }
        totalBytes_ += size;
    }
    Synchronize([this] { CopyStarted(); });
    const int count = static_cast<int>(params_.Files.size());
    for (const auto& file : params_.Files) {
        if (isInterruptionRequested()) {
            Synchronize([this] { CopyAborted(); });
            return;
        }
        if (tracker_)
            tracker_->Base = tracker_->Current;
        const int started = ++filesStarted_;
        if (notifyWindow_)
            emit Progress(started, count);
        const int r = params_.FileSystem
                          ? params_.FileSystem->CopyFromDevice(params_.Source + file.Name,
                                                               params_.Destination + file.Name, tracker_)
                          : 1;
        if (r != 0) {
            Synchronize([this, showError] {
                showError();
                CopyAborted();
            });
            return;
        }
    }
    Synchronize([this] { CopyFinished(); });
}

void TFileProcess::CopyStarted() {
    tracker_ = new DownloadTracker(totalBytes_, params_.ProgressBar, this);
    if (params_.StopControl)
        params_.StopControl->setVisible(true);
}

void TFileProcess::AppMessage(int file, int files) {
    QString text;
    const TString format = strings_ ? strings_->GetString(41054) : TString(kCopyingFormat);
    // A language's text must take the same numbers, else the built-in one is used.
    const bool fits =
        TStringResource::FormatSignature(format.c_str()) == TStringResource::FormatSignature(kCopyingFormat);
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, fits ? format.c_str() : kCopyingFormat, file, files);
    text = FromCp1251(buffer);
    if (params_.StatusBar) {
        if (foldersSkipped_)
            text += Text(41055);
        params_.StatusBar->showMessage(text);
    }
    if (params_.StopControl && filesStarted_ == static_cast<int>(params_.Files.size()))
        params_.StopControl->setVisible(false);
}

void TFileProcess::CopyFinished() {
    delete tracker_;
    tracker_ = nullptr;
    if (params_.StopControl)
        params_.StopControl->setVisible(false);
    if (params_.StatusBar)
        params_.StatusBar->showMessage(Text(3611));
    notifyWindow_ = nullptr;
}

void TFileProcess::CopyAborted() {
    CopyFinished();
    if (params_.StatusBar)
        params_.StatusBar->showMessage(Text(3612));
}
