/*
 * Copies a list of device files one after another on a worker thread and shows the progress in
 * widgets of the GUI thread. run() first adds up the sizes, then has CopyStarted build the tracker
 * from that total, and passes the tracker to each file's copy as its callback. It ends in either
 * CopyFinished or CopyAborted, and both go through EndCopy. The worker reads tracker_ without a
 * lock, so it relies on CopyStarted being complete before the copy loop begins and on EndCopy
 * running after the last copy call.
 */
#include "desktop/u_devfiles/file_process.h"

#include "common/lang/strings.h"
#include "platform/core/cp1251.h"
#include "platform/ui/services.h"
#include "platform/ui/sync.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_types.h"

#include <QProgressBar>
#include <QStatusBar>
#include <QWidget>

#include <cstdio>

namespace {

// Also the yardstick for translations: two integers are passed to snprintf, so a text with other
// placeholders must not be used.
constexpr const char* kCopyingFormat = "Copying file %d from %d";

// Sets the bar from any thread: at once on its own thread, else as a queued call.
void SetBar(const QPointer<QProgressBar>& bar, int position, bool hide) {
    // The pointer is captured as a QPointer copy and tested again inside, because the bar may be
    // destroyed between queuing the call and running it.
    auto apply = [bar, position, hide] {
        if (!bar)
            return;
        bar->setValue(position);
        if (hide)
            bar->setVisible(false);
    };
    if (!bar)
        return;
    // When a copy runs on the GUI thread itself, a queued call would wait until the event loop
    // turns again, so the bar is moved directly.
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

// Covers a copy that stops short of Total, where OnProgress has not asked for the bar to be
// hidden.
DownloadTracker::~DownloadTracker() {
    if (ProgressBar)
        ProgressBar->setVisible(false);
}

int DownloadTracker::PercentOf(int64_t current, int64_t total) {
    // A total of 0 occurs when all the files are empty; it must not reach the division.
    if (total <= 0)
        return 100;
    const float ratio = static_cast<float>(static_cast<double>(current) / static_cast<double>(total));
    const float percent = ratio * 100.0f;
    // The fraction is cut off, not rounded: 999 of 1000 bytes is 99.9 and gives 99.
    return static_cast<int>(percent);
}

void DownloadTracker::OnProgress(int bytesSoFar) {
    // bytesSoFar counts within the current file, and Base holds the bytes of the files before it.
    // With files of 300 and 100 bytes, 50 bytes into the second give 350 of 400, which is 87.5 and
    // shows as 87.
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
    // The worker may be inside Synchronize and need this thread to finish, so a plain wait() here
    // could deadlock.
    if (isRunning())
        WaitServingGui(*this);
    delete tracker_;
}

// Works as a switch only: run() emits Progress while a window is set, and EndCopy clears it. The
// window itself is not called.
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
    // The box names the file and the cause; the status line keeps them after the box is closed.
    auto fail = [this](const remotefilesystem::RemoteFileSystem::Failure& failure) {
        Synchronize([this, failure] {
            std::string text = strings_ ? strings_->GetString(3116).c_str() : "";
            text += "\n\n" + ToCp1251(QString::fromUtf8(failure.Path) + '\n' + QString::fromUtf8(failure.Cause));
            UiServices().MessageBox(text.c_str(), strings_ ? strings_->GetString(3001).c_str() : "",
                                    MB_ICONERROR | MB_TASKMODAL);
            CopyAborted(failure);
        });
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
            fail({plat::Utf16ToUtf8(params_.Source + file.Name), remotefilesystem::DeviceErrorText()});
            return;
        }
        // The sizes are 32-bit but the sum is 64-bit, so a selection beyond 4 GB does not wrap.
        totalBytes_ += size;
    }
    Synchronize([this] { CopyStarted(); });
    const int count = static_cast<int>(params_.Files.size());
    for (const auto& file : params_.Files) {
        if (isInterruptionRequested()) {
            Synchronize([this] { CopyAborted(); });
            return;
        }
        // The new file continues from the last reported position, which keeps the bar from falling
        // back to zero at each file.
        if (tracker_)
            tracker_->Base = tracker_->Current;
        const int started = ++filesStarted_;
        if (notifyWindow_)
            emit Progress(started, count);
        if (!params_.FileSystem) {
            fail({plat::Utf16ToUtf8(params_.Source + file.Name), "The device is not connected."});
            return;
        }
        if (params_.FileSystem->CopyFromDevice(params_.Source + file.Name, params_.Destination + file.Name,
                                               tracker_) != 0) {
            fail(params_.FileSystem->LastFailure());
            return;
        }
    }
    Synchronize([this] { CopyFinished(); });
}

void TFileProcess::CopyStarted() {
    // Made here and not in run(), because the tracker's constructor touches the bar directly.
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
    // A stop is looked at only before a file begins, so once the last one has started the button
    // could achieve nothing.
    if (params_.StopControl && filesStarted_ == static_cast<int>(params_.Files.size()))
        params_.StopControl->setVisible(false);
}

void TFileProcess::EndCopy() {
    // Deleting the tracker also hides the bar.
    delete tracker_;
    tracker_ = nullptr;
    if (params_.StopControl)
        params_.StopControl->setVisible(false);
    notifyWindow_ = nullptr;
}

void TFileProcess::CopyFinished() {
    EndCopy();
    if (params_.StatusBar)
        params_.StatusBar->showMessage(Text(3611));
}

void TFileProcess::CopyAborted(const remotefilesystem::RemoteFileSystem::Failure& failure) {
    // Never through the success text: a status line watched while the copy ends must not claim it.
    EndCopy();
    if (!params_.StatusBar)
        return;
    QString text = Text(3612);
    // A stop by the user comes with an empty cause and shows the plain text. A failure adds the
    // bare file name, so "/Hard Disk/a.sor" appears as "a.sor".
    if (!failure.Cause.empty()) {
        const size_t slash = failure.Path.find_last_of('/');
        const std::string name = slash == std::string::npos ? failure.Path : failure.Path.substr(slash + 1);
        text += QStringLiteral(" ") + QString::fromUtf8(name) + QStringLiteral(": ") + QString::fromUtf8(failure.Cause);
    }
    params_.StatusBar->showMessage(text);
}
