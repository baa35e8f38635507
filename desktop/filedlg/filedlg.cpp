#include "desktop/filedlg/filedlg.h"

#include "desktop/filedlg/folder_watch.h"

#include "platform/ui/services.h"
#include "platform/ui/text.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QFileInfo>
#include <QFile>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <climits>
#include <unistd.h>

namespace {

// The toolkit's name filter of a file type: "SOR files (*.sor)", "All (*.sor *.sor.pdf)".
QString NameFilter(const TCustomFileTypeItem& type) {
    QString patterns = "*" + FromLocal8(type.Extension);
    patterns.replace(';', ' ');
    return FromCp1251(type.DisplayName.c_str()) + " (" + patterns + ")";
}

// The detail list shows its columns whole: each as wide as its widest entry once the folder is read,
// the dialog wide enough for the names, sizes, types and dates side by side.
void ShowWholeColumns(QFileDialog& dialog) {
    dialog.resize(std::max(dialog.width(), 900), std::max(dialog.height(), 520));
    auto* tree = dialog.findChild<QTreeView*>("treeView");
    if (!tree)
        return;
    tree->header()->setStretchLastSection(false);
    tree->header()->setMinimumSectionSize(40);
    auto fit = [tree] {
        for (int c = 0; c < tree->header()->count(); ++c)
            tree->resizeColumnToContents(c);
        // Wider than the list: the dialog grows as far as the screen allows, the rest scrolls.
        QWidget* window = tree->window();
        const int need = tree->header()->length() - tree->viewport()->width();
        const int room = window->screen() ? window->screen()->availableGeometry().width() : window->width();
        if (need > 0 && window->width() < room)
            window->resize(std::min(window->width() + need + 4, room), window->height());
    };
    // A folder read before it is entered (the name box's completion reads the folders typed into it)
    // fills the list with no load of its own afterwards: the columns follow every change of the rows
    // shown, once the changes have settled.
    auto* later = new QTimer(tree);
    later->setSingleShot(true);
    later->setInterval(0);
    QObject::connect(later, &QTimer::timeout, tree, fit);
    auto refit = [later] { later->start(); };
    QObject::connect(&dialog, &QFileDialog::directoryEntered, later, refit);
    if (auto* model = qobject_cast<QFileSystemModel*>(tree->model())) {
        QObject::connect(model, &QFileSystemModel::directoryLoaded, later, refit);
        QObject::connect(model, &QFileSystemModel::layoutChanged, later, refit);
        QObject::connect(model, &QFileSystemModel::rowsInserted, later,
                         [tree, refit](const QModelIndex& parent) {
                             if (parent == tree->rootIndex())
                                 refit();
                         });
    }
}

} // namespace

void TFileTypeNames::Add(const std::string& extension, const QString& name) {
    // Types of several patterns or of any file name no type of their own.
    if (extension.size() < 2 || extension[0] != '.' || extension.find_first_of(";*?") != std::string::npos)
        return;
    QString shown = name;
    if (const qsizetype open = shown.lastIndexOf(" ("); open > 0 && shown.endsWith(')'))
        shown.truncate(open);
    const std::lock_guard<std::mutex> hold(lock_);
    names_.emplace_back(FromLocal8(extension).toLower(), shown);
}

QString TFileTypeNames::type(const QFileInfo& info) const {
    if (info.isFile()) {
        const QString name = info.fileName().toLower();
        const std::lock_guard<std::mutex> hold(lock_);
        const std::pair<QString, QString>* best = nullptr;
        for (const auto& entry : names_)
            if (name.endsWith(entry.first) && (!best || entry.first.size() > best->first.size()))
                best = &entry;
        if (best)
            return best->second;
    }
    return QFileIconProvider::type(info);
}

std::string FileNameForType(const std::string& shown, const std::string& oldExtension,
                            const std::string& newExtension) {
    const size_t at = oldExtension.empty() ? std::string::npos : shown.rfind(oldExtension);
    return at == std::string::npos ? shown : shown.substr(0, at) + newExtension;
}

TSaveDialog::TSaveDialog(QWidget* parent) : QFileDialog(parent) {
    setObjectName("TSaveDialog");
    // Controls are added to and read from the dialog, which a native one does not allow.
    setOption(QFileDialog::DontUseNativeDialog, true);
    // The toolkit's save mode renames the typed file its own way when the type changes; in this mode
    // the name follows the type as this program's dialogs do, and the overwrite question is ours.
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::AnyFile);
    setLabelText(QFileDialog::Accept, "&Save");
    setWindowTitle("Save As");
    // The toolkit greys the Save button out for a name longer than the folder takes and says nothing:
    // the reason stands under the name box.
    nameNote_ = new QLabel(this);
    nameNote_->setObjectName("lblNameNote");
    nameNote_->setWordWrap(true);
    nameNote_->setStyleSheet("color: #b00000");
    nameNote_->hide();
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(nameNote_, grid->rowCount(), 0, 1, grid->columnCount());
    if (auto* box = findChild<QLineEdit*>("fileNameEdit"))
        connect(box, &QLineEdit::textChanged, this, [this] { UpdateNameNote(); });
    connect(this, &QFileDialog::directoryEntered, this, [this] { UpdateNameNote(); });
}

QString TSaveDialog::NameProblem() const {
    const auto* box = findChild<QLineEdit*>("fileNameEdit");
    const QString typed = box ? box->text() : QString();
    if (typed.isEmpty())
        return {};
    const QString path = QFileInfo(typed).isAbsolute() ? typed : directory().absolutePath() + '/' + typed;
    const qsizetype slash = path.lastIndexOf('/');
    const QString folder = path.left(std::max<qsizetype>(slash, 1));
    const qsizetype bytes = QFile::encodeName(path.mid(slash + 1)).size();
    long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = NAME_MAX;
    if (bytes <= limit)
        return {};
    return QString("The name is %1 bytes long: a file name in this folder may have at most %2 bytes.")
        .arg(bytes)
        .arg(limit);
}

void TSaveDialog::UpdateNameNote() {
    const QString problem = NameProblem();
    nameNote_->setText(problem);
    nameNote_->setVisible(!problem.isEmpty());
}

void TSaveDialog::accept() {
    if (const QString problem = NameProblem(); !problem.isEmpty()) {
        UpdateNameNote();
        UiServices().MessageBox(ToCp1251(problem).c_str(), ToCp1251(windowTitle()).c_str(), MB_OK | MB_ICONWARNING);
        return;
    }
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty() && !testOption(QFileDialog::DontConfirmOverwrite)) {
        const QFileInfo info(chosen.front());
        if (info.exists() && !info.isDir()) {
            const std::string text = ToCp1251(info.fileName() + " already exists.\nDo you want to replace it?");
            const std::string caption = ToCp1251(windowTitle());
            if (UiServices().MessageBox(text.c_str(), caption.c_str(), MB_YESNO | MB_ICONWARNING) != IDYES)
                return;
        }
    }
    QFileDialog::accept();
}

template <class Classic>
TFileDialogUniversal<Classic>::TFileDialogUniversal(QWidget* owner) : classic_(new Classic(owner)) {
    // The display names carry their own pattern text, so the toolkit's is not repeated.
    classic_->setOption(QFileDialog::HideNameFilterDetails, true);
    classic_->setOption(QFileDialog::DontConfirmOverwrite, false);
    classic_->setOption(QFileDialog::ReadOnly, false);
    classic_->setSizeGripEnabled(true);
    classic_->setViewMode(QFileDialog::Detail);
    classic_->setIconProvider(&typeNames_);
    ShowWholeColumns(*classic_);
    WatchFoldersOnlyWhileShown(*classic_);
}

template <class Classic>
void TFileDialogUniversal<Classic>::AddFilter(const std::string& extension, const std::string& displayName) {
    const int selected = types_.empty() ? 1 : FilterIndex();
    types_.push_back({displayName, extension});
    typeNames_.Add(extension, FromCp1251(displayName.c_str()));
    filter_ += (filter_.empty() ? "" : "|") + displayName + "|*" + extension;
    QStringList filters;
    for (const TCustomFileTypeItem& t : types_)
        filters << NameFilter(t);
    classic_->setNameFilters(filters);
    SetFilterIndex(selected);
}

template <class Classic> void TFileDialogUniversal<Classic>::SetInitialDir(const std::string& folder) {
    initialDir_ = folder;
    if (!folder.empty())
        classic_->setDirectory(FromLocal8(folder));
}

template <class Classic> void TFileDialogUniversal<Classic>::SetFileName(const std::string& name) {
    fileName_ = name;
    classic_->selectFile(FromLocal8(name));
}

template <class Classic> std::string TFileDialogUniversal<Classic>::GetFileName() const {
    return fileName_;
}

template <class Classic> int TFileDialogUniversal<Classic>::FilterIndex() const {
    // The type box lists the types in their order (their names shortened, so compared by place).
    if (const auto* box = classic_->template findChild<QComboBox*>("fileTypeCombo");
        box && box->currentIndex() >= 0)
        return box->currentIndex() + 1;
    const qsizetype at = classic_->nameFilters().indexOf(classic_->selectedNameFilter());
    return at < 0 ? 1 : static_cast<int>(at) + 1;
}

template <class Classic> void TFileDialogUniversal<Classic>::SetFilterIndex(int index) {
    const QStringList filters = classic_->nameFilters();
    if (index >= 1 && index <= filters.size())
        classic_->selectNameFilter(filters[index - 1]);
}

template <class Classic> bool TFileDialogUniversal<Classic>::Execute() {
    FirstTypeChange = true;
    const int result = UiServices().ExecDialog(*classic_);
    // The name box's completion list completes again once a folder typed into it has been read, which
    // may be after the dialog closed: detached from the box, it stays hidden until the box has the
    // keyboard again in the next run.
    if (auto* box = classic_->template findChild<QLineEdit*>("fileNameEdit"); box && box->completer()) {
        box->completer()->popup()->hide();
        box->completer()->setWidget(nullptr);
    }
    if (result != QDialog::Accepted)
        return false;
    // The file-name box says what was chosen; an entry still selected in the list from an earlier
    // run must not win over it.
    QString chosen;
    if (const auto* box = classic_->template findChild<QLineEdit*>("fileNameEdit");
        box && !box->text().isEmpty())
        chosen = QFileInfo(box->text()).isAbsolute() ? box->text()
                                                     : classic_->directory().absoluteFilePath(box->text());
    else if (!classic_->selectedFiles().isEmpty())
        chosen = classic_->selectedFiles().front();
    if (chosen.isEmpty())
        return false;
    fileName_ = ToLocal8(chosen);
    return true;
}

template class TFileDialogUniversal<TSaveDialog>;
template class TFileDialogUniversal<TOpenPreviewDialog>;

TFileSaveDlgAllWinOS::TFileSaveDlgAllWinOS(QWidget* owner) : TFileDialogUniversal<TSaveDialog>(owner) {
    if (auto* box = classic_->findChild<QComboBox*>("fileTypeCombo"))
        QObject::connect(box, &QComboBox::activated, classic_.data(), [this](int at) { TypeChange(at + 1); });
}

QLineEdit* TFileSaveDlgAllWinOS::FileNameBox() const {
    return classic_->findChild<QLineEdit*>("fileNameEdit");
}

void TFileSaveDlgAllWinOS::TypeChange(int index) {
    if (index < 1 || index > static_cast<int>(types_.size()))
        return;
    QLineEdit* box = FileNameBox();
    if (box && PreviousTypeIndex >= 0 && PreviousTypeIndex < static_cast<int>(types_.size())) {
        const std::string shown = ToLocal8(box->text());
        const std::string renamed =
            FileNameForType(shown, types_[static_cast<size_t>(PreviousTypeIndex)].Extension,
                            types_[static_cast<size_t>(index - 1)].Extension);
        box->setText(FromLocal8(renamed));
    }
    PreviousTypeIndex = index - 1;
}

TFileOpenDlgAllWinOS::TFileOpenDlgAllWinOS(QWidget* owner)
    : TFileDialogUniversal<TOpenPreviewDialog>(owner) {}

void TFileOpenDlgAllWinOS::SetOnButtonClick(TNotifyEvent handler) {
    classic_->OnButtonClick = std::move(handler);
}
void TFileOpenDlgAllWinOS::SetOnPaintBoxPaint(TNotifyEvent handler) {
    classic_->OnPaintBoxPaint = std::move(handler);
}
void TFileOpenDlgAllWinOS::SetOnSelectionChange(TNotifyEvent handler) {
    classic_->OnSelectionChange = std::move(handler);
}
void TFileOpenDlgAllWinOS::SetPreviewRef(TRef* ref) {
    classic_->PreviewRef = ref;
}
TRef* TFileOpenDlgAllWinOS::GetPreviewRef() const {
    return classic_->PreviewRef;
}
void TFileOpenDlgAllWinOS::SetPreviewLoaded(bool loaded) {
    classic_->PreviewLoaded = loaded;
}
bool TFileOpenDlgAllWinOS::GetPreviewLoaded() const {
    return classic_->PreviewLoaded;
}
void TFileOpenDlgAllWinOS::SetFileDescription(const std::string& text) {
    classic_->SetFileDescription(text);
}
TPaintBox* TFileOpenDlgAllWinOS::GetPaintBox() const {
    return classic_->FPaintBox;
}
QToolButton* TFileOpenDlgAllWinOS::GetButton() const {
    return classic_->FButton;
}
