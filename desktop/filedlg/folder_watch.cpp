#include "desktop/filedlg/folder_watch.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSignalBlocker>

namespace {

QFileSystemModel* ModelOf(QFileDialog& dialog) {
    return dialog.findChild<QFileSystemModel*>("qt_filesystem_model");
}

void SetWatching(QFileSystemModel& model, bool on) {
    model.setOption(QFileSystemModel::DontWatchForChanges, !on);
}

// The model re-reads a folder it has read once only when it becomes the root again: leaving the root for
// a moment makes the next read a fresh one (and watches the folder again). The views keep their root,
// as the folder's entry in the model stays the same; nothing else hears of the detour.
void ReadAfresh(QFileSystemModel& model) {
    const QString folder = model.rootPath();
    if (folder.isEmpty() || folder == ".")
        return;
    const QSignalBlocker quiet(&model);
    model.setRootPath(QString());
    model.setRootPath(folder);
}

class TWatchWhileShown : public QObject {
public:
    explicit TWatchWhileShown(QFileDialog& dialog) : QObject(&dialog) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide)
            return false;
        auto* dialog = qobject_cast<QFileDialog*>(watched);
        QFileSystemModel* model = dialog ? ModelOf(*dialog) : nullptr;
        if (!model)
            return false;
        const bool shown = event->type() == QEvent::Show;
        SetWatching(*model, shown);
        if (shown)
            ReadAfresh(*model);
        return false;
    }
};

} // namespace

void WatchFoldersOnlyWhileShown(QFileDialog& dialog) {
    if (QFileSystemModel* model = ModelOf(dialog); model && !dialog.isVisible())
        SetWatching(*model, false);
    dialog.installEventFilter(new TWatchWhileShown(dialog));
}
