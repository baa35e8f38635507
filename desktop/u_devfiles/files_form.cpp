/*
 * Lets the user browse the files of a connected handheld, copy selected ones into a PC folder, or
 * open one trace in the host program. The constructor builds the widgets, loads preferences and
 * texts and then connects; Refresh fills the tree from CurrentPath, and a double-click on a folder
 * changes that path and lists again. Save gives the selected names to a TFileProcess, which works
 * with the dialog's own FileSystem, strings and widgets. For that reason listing, navigation,
 * opening, a second copy and closing are all refused while Copying() is true. Opening a trace
 * copies it on the calling thread to a temporary file and then calls the host.
 */
#include "desktop/u_devfiles/files_form.h"

#include "common/base/logfile.h"
#include "common/lang/strings.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/localize.h"
#include "platform/core/cp1251.h"
#include "platform/core/events.h"
#include "platform/core/paths.h"
#include "platform/rapi/rapi.h"
#include "platform/ui/services.h"
#include "platform/ui/sync.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_types.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The table ends with an entry of id 0 that is not part of the count. A translation of 41054 must
// keep both %d, or the copy falls back to its built-in text.
const TStringTableEntry kOwnStrings[] = {
    {41000, "Device files"},
    {41001, "&Refresh"},
    {41002, "&Copy"},
    {41003, "Files:"},
    {41004, "Options:"},
    {41005, "Select folder for files store:"},
    {41006, "Device folder:"},
    {41007, "Copy to:"},
    {41008, "Browse"},
    {41009, "Files copied:"},
    {41010, "Folder"},
    {41011, "File"},
    {41012, "Size"},
    {41013, "Date"},
    {41050, "Files in device memory"},
    {41051, "Delete traces from device memory during coping"},
    {41052, "Connection to device is not established. Sync with device firstly."},
    {41053, "Device is not connected"},
    {41054, "Copying file %d from %d"},
    {41055, "        ...selected folders are skipped!"},
    {41056, "No selected files"},
    {41057, "Aborting in progress..."},
    {0, ""},
};

constexpr int kNameRole = Qt::UserRole + 1;

// A node of the listing; it owns its entry.
class EntryItem : public QTreeWidgetItem {
public:
    // The entry lives and dies with its node, so pointers from EntryOf are invalid once the tree
    // is cleared.
    explicit EntryItem(TreeViewEntryObject entry) : Entry(std::move(entry)) {}
    TreeViewEntryObject Entry;
};

// A name from the handheld that could reach outside the folder it is copied into, or is no name at all.
bool SafeDeviceName(const std::u16string& name) {
    // Returns true for a name that may be used. These three are refused because, joined to a
    // folder path, they stand for the folder itself or its parent.
    if (name.empty() || name == u"." || name == u"..")
        return false;
    // Separators, the drive colon and control characters are refused anywhere in the name: "a..b"
    // passes, "..\b" does not.
    for (char16_t c : name)
        if (c == u'/' || c == u'\\' || c == u':' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

QString FromWide(const std::u16string& s) {
    // The length is passed explicitly, so the conversion does not depend on a terminator.
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

// Hands out the pointer by reference so that it can be set from outside. It is null until then, so
// users have to test it.
TLogFile*& PluginLog() {
    static TLogFile* log = nullptr;
    return log;
}

const TStringTableEntry* FilesRapiStrings(int32_t* count) {
    // count may be null. The closing entry is subtracted, which leaves 22 texts.
    if (count)
        *count = static_cast<int32_t>(sizeof kOwnStrings / sizeof kOwnStrings[0]) - 1;
    return kOwnStrings;
}

TfrmFilesRapi::TfrmFilesRapi(QWidget* owner, TPluginHostContext* context)
    : QDialog(owner), HostContext(context), strings_(std::make_unique<TStringResource>()) {
    setObjectName("frmFilesRapi");
    // All geometry below is in fixed pixels for this size, and the font is set in pixels too so
    // that the texts keep fitting.
    setFixedSize(612, 280);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    setFont(f);

    lblFiles = new QLabel(this);
    lblFiles->setObjectName("lblFiles");
    lblFiles->move(10, 4);
    lbxFiles = new QTreeWidget(this);
    lbxFiles->setObjectName("lbxFiles");
    lbxFiles->setGeometry(8, 23, 458, 172);
    lbxFiles->setHeaderHidden(true);
    lbxFiles->setRootIsDecorated(false);
    lbxFiles->setIndentation(19);
    lbxFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lbxFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lblSaveTo = new QLabel(this);
    lblSaveTo->setObjectName("lblSaveTo");
    lblSaveTo->setGeometry(10, 207, 114, 13);
    lblSaveTo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SaveToPath = new QLineEdit(this);
    SaveToPath->setObjectName("SaveToPath");
    SaveToPath->setGeometry(130, 204, 256, 21);
    btnBrowseForFolder = new QToolButton(this);
    btnBrowseForFolder->setObjectName("btnBrowseForFolder");
    btnBrowseForFolder->setGeometry(387, 201, 23, 23);
    btnBrowseForFolder->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    lblOptions = new QLabel(this);
    lblOptions->setObjectName("lblOptions");
    lblOptions->move(10, 235);
    lblOptions->hide();
    // The options stay hidden, yet ApplyStringResources still fills and translates them, so the
    // widgets must exist before it runs.
    clbOptions = new QListWidget(this);
    clbOptions->setObjectName("clbOptions");
    clbOptions->setGeometry(19, 237, 447, 43);
    clbOptions->hide();
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setGeometry(416, 230, 188, 16);
    ProgressBar->setTextVisible(false);
    ProgressBar->hide();
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName("StatusBar");
    StatusBar->setGeometry(0, 280 - 19, 612, 19);
    StatusBar->setSizeGripEnabled(false);

    panRight = new QWidget(this);
    panRight->setObjectName("panRight");
    panRight->setGeometry(612 - 140, 0, 140, 280 - 19);
    // The coordinates are relative to panRight, not to the dialog.
    auto button = [this](const char* name, int x, int y, int w, int h) {
        auto* b = new QPushButton(panRight);
        b->setObjectName(name);
        b->setGeometry(x, y, w, h);
        // Buttons in a QDialog are auto-default unless told otherwise, and Enter in the path field
        // would then press one of them.
        b->setAutoDefault(false);
        return b;
    };
    btnOk = button("btnOk", 0, 9, 120, 25);
    btnOk->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    btnRefresh = button("btnRefresh", 0, 40, 120, 25);
    btnRefresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    btnSave = button("btnSave", 0, 71, 120, 25);
    btnSave->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    btnOpen = button("btnOpen", 0, 115, 120, 34);
    btnDel = button("btnDel", 0, 170, 120, 25);
    btnDel->hide();
    btnStopCopy = button("btnStopCopy", 44, 202, 88, 25);
    btnStopCopy->hide();

    connect(btnOk, &QPushButton::clicked, this, &TfrmFilesRapi::btnOkClick);
    connect(btnRefresh, &QPushButton::clicked, this, &TfrmFilesRapi::Refresh);
    connect(btnSave, &QPushButton::clicked, this, &TfrmFilesRapi::Save);
    connect(btnOpen, &QPushButton::clicked, this, &TfrmFilesRapi::btnOpenClick);
    connect(btnStopCopy, &QPushButton::clicked, this, &TfrmFilesRapi::btnStopCopyClick);
    connect(btnBrowseForFolder, &QToolButton::clicked, this, &TfrmFilesRapi::BrowseForFolder);
    // The signal's item and column are dropped; the handler works on the tree's current item.
    connect(lbxFiles, &QTreeWidget::itemDoubleClicked, this, [this] { lbxFilesDblClick(); });

    // The desktop program's preferences and language.
    Preferences.Load();
    // The file name must be set before ApplyStringResources, which loads from it. Without a chosen
    // language the built-in texts stay.
    if (Preferences.LanguageFile.c_str()[0])
        strings_->fileName = TString(plat::JoinPath(plat::FolderPath(plat::Folder::EtcGui),
                                                    std::string(Preferences.LanguageFile.c_str()) + ".lng")
                                         .c_str());
    ApplyStringResources();

    if (Preferences.UtilWorkDir.c_str()[0]) {
        SaveFolder = Preferences.UtilWorkDir.c_str();
    } else {
        char cwd[4096];
        // getcwd returns null when it fails, for example on a path too long for the buffer; the
        // folder field then starts empty.
        SaveFolder = getcwd(cwd, sizeof cwd) ? cwd : "";
    }
    SaveToPath->setText(FromLocal8(SaveFolder));
    StatusBar->clearMessage();
    lbxFiles->clear();
    // Folder paths keep their closing slash everywhere, because file names are appended to them
    // directly.
    RootPath = u"/Hard Disk/";
    CurrentPath = RootPath;
    Mask = u"*";

    // The file system is initialised only after the connection stands, and the first listing needs
    // both.
    if (!CheckConnection()) {
        Connected = 0;
        ErrorBox(41052);
    } else if (FileSystem.Initialize() != 0) {
        Connected = 0;
    } else {
        // Set before Refresh, which puts it back to 0 if the listing fails.
        Connected = 1;
        Refresh();
    }
}

TfrmFilesRapi::~TfrmFilesRapi() {
    // The copy has ended before the connection goes.
    delete CopyThread;
    CopyThread = nullptr;
    // Takes the field's text, so a typed folder is remembered as well as a chosen one; the next
    // constructor run starts from it.
    Preferences.UtilWorkDir = TString(ToLocal8(SaveToPath->text()).c_str());
    Preferences.Save();
    // Balances the one successful start; CheckConnection has already undone a failed one and
    // cleared the flag.
    if (rapiStarted_)
        rapi::CeRapiUninit();
}

bool TfrmFilesRapi::CheckConnection() {
    rapi::RapiInit init;
    // A success here means only that the attempt has begun. The outcome arrives through the event,
    // and hrRapiInit is valid once that is signalled.
    if (rapi::CeRapiInitEx(&init) != rapi::kOk)
        return false;
    rapiStarted_ = true;
    // Waits at most one second, so a missing device holds up the dialog only briefly.
    if (init.heRapiInit && init.heRapiInit->Wait(1000) && init.hrRapiInit == rapi::kOk)
        return true;
    // A timeout or a failed result still has to give back the start made above.
    rapi::CeRapiUninit();
    rapiStarted_ = false;
    return false;
}

void TfrmFilesRapi::ApplyStringResources() {
    TStringResource& s = *strings_;
    // The name is held aside across Clear and put back, since LoadFromFile needs it below.
    const TString fileName = s.fileName;
    s.Clear();
    s.fileName = fileName;
    const TStringTable& common = BuiltInStringTables()[0];
    // The texts go in by layers: the common table, this dialog's own, then the language file. If
    // the file cannot be read, that is only logged and the built-in texts remain.
    s.LoadFromArray(common.entries, common.count);
    int32_t own = 0;
    const TStringTableEntry* table = FilesRapiStrings(&own);
    s.LoadFromArray(table, own);
    if (s.fileName.c_str()[0] && s.LoadFromFile() != 0 && PluginLog())
        PluginLog()->Error('R', "Error loading resource file:", s.fileName.c_str());
    LocalizeControl(this, &s, 41050);
    // Ids below 41000 are not in this dialog's own table and come from the other layers.
    const std::pair<QObject*, int32_t> controls[] = {
        {btnOk, 1013},   {btnRefresh, 41001}, {btnDel, 1011},       {btnSave, 41002},    {btnOpen, 1014},
        {lblFiles, 41003}, {lblOptions, 41004}, {lblSaveTo, 41007}, {btnStopCopy, 1001},
    };
    for (const auto& [control, id] : controls)
        LocalizeControl(control, &s, id);
    // These labels were only moved and never given a size, so they must be fitted to each new
    // text.
    lblFiles->adjustSize();
    lblOptions->adjustSize();
    if (s.GetFontName().c_str()[0]) {
        QFont font = clbOptions->font();
        font.setFamily(FromCp1251(s.GetFontName().c_str()));
        clbOptions->setFont(font);
    }
    // Emptied first, so that applying the texts again does not add a second copy of the option.
    clbOptions->clear();
    auto* item = new QListWidgetItem(Text(41051), clbOptions);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
}

QString TfrmFilesRapi::Text(int32_t id) const {
    return FromCp1251(strings_->GetString(id).c_str());
}

void TfrmFilesRapi::ErrorBox(int32_t id) {
    UiServices().MessageBox(strings_->GetString(id).c_str(), strings_->GetString(3001).c_str(),
                            MB_ICONERROR | MB_TASKMODAL);
}

bool TfrmFilesRapi::Copying() const {
    // A finished thread object is kept until the next Save or the destructor, so the pointer alone
    // does not tell whether a copy runs.
    return CopyThread && !CopyThread->isFinished();
}

TreeViewEntryObject* TfrmFilesRapi::EntryOf(QTreeWidgetItem* item) const {
    // The cast gives null both for no item and for a node of another type, so callers need a
    // single test.
    auto* e = dynamic_cast<EntryItem*>(item);
    return e ? &e->Entry : nullptr;
}

void TfrmFilesRapi::Refresh() {
    if (Copying())
        return;
    StatusBar->clearMessage();
    lblFiles->setText(FromWide(CurrentPath));
    lblFiles->adjustSize();
    lbxFiles->clear(); // the nodes own their entries
    remotefilesystem::RemoteFileSystem::EntriesMask mask;
    mask.Mask = Mask;
    mask.IncludeDirectories = true;
    mask.ExcludedNames = {u"Software", u"Desktop", u"Documents and Settings"};
    remotefilesystem::RemoteFileSystem::Entries entries;
    // The tree is already empty here, so a failed listing leaves no stale entries that could be
    // opened or copied.
    if (FileSystem.ListEntries(CurrentPath, entries, mask) != 0) {
        Connected = 0;
        ErrorBox(3116);
        return;
    }
    const QIcon folder = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon document = style()->standardIcon(QStyle::SP_FileIcon);
    // The way up is offered only below RootPath, which keeps navigation from leaving it. Kind 2
    // marks this node; 1 is a folder and 0 a file.
    if (CurrentPath != RootPath) {
        auto* up = new EntryItem({u"..", 2});
        up->setText(0, QStringLiteral(".."));
        up->setIcon(0, folder);
        lbxFiles->addTopLevelItem(up);
    }
    for (const auto& e : entries) {
        // Names that are no plain names never reach the PC's folders.
        if (!SafeDeviceName(e.Name))
            continue;
        auto* item = new EntryItem({e.Name, e.IsDirectory ? 1 : 0});
        item->setText(0, FromWide(e.Name));
        item->setIcon(0, e.IsDirectory ? folder : document);
        lbxFiles->addTopLevelItem(item);
    }
}

void TfrmFilesRapi::lbxFilesDblClick() {
    TreeViewEntryObject* e = EntryOf(lbxFiles->currentItem());
    if (!e)
        return;
    // Files go first because btnOpenClick has its own test for a running copy.
    if (e->Kind == 0) {
        btnOpenClick();
        return;
    }
    // Navigation waits for the copy, so that the listing always shows CurrentPath.
    if (Copying())
        return;
    if (e->Kind == 1) {
        // "/Hard Disk/" and "Data" become "/Hard Disk/Data/".
        CurrentPath += e->Name + u"/";
        Refresh();
    } else if (e->Kind == 2) {
        // The closing slash is cut off first, or the search would find that one. "/Hard
        // Disk/Data/" becomes "/Hard Disk/Data", its last slash is at index 10, and the first 11
        // characters give "/Hard Disk/".
        std::u16string p = CurrentPath.substr(0, CurrentPath.size() - 1);
        const size_t slash = p.rfind(u'/');
        CurrentPath = slash == std::u16string::npos ? RootPath : p.substr(0, slash + 1);
        Refresh();
    }
}

void TfrmFilesRapi::Save() {
    if (Copying())
        return;
    const QString folder = SaveToPath->text();
    // mkpath creates missing parent folders and also succeeds when the folder already exists.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        ErrorBox(3117);
        return;
    }
    std::u16string target = folder.toStdU16String();
    // back() needs a non-empty string, which the test above ensures.
    if (target.back() != u'/')
        target += u'/';
    FoldersSkipped = false;
    remotefilesystem::RemoteFileSystem::Entries files;
    for (QTreeWidgetItem* item : lbxFiles->selectedItems()) {
        TreeViewEntryObject* e = EntryOf(item);
        if (!e)
            continue;
        if (e->Kind != 0) {
            StatusBar->showMessage(Text(41055));
            // The first progress text replaces this message, so the flag goes along to the copy,
            // which repeats the remark. With only folders selected, the text for an empty
            // selection is shown instead.
            FoldersSkipped = true;
            continue;
        }
        files.push_back({e->Name, false});
    }
    if (files.empty()) {
        StatusBar->showMessage(Text(41056));
        return;
    }
    // Copying() was false on entry, so this removes a finished thread or does nothing on null.
    delete CopyThread;
    TFileProcessParams params;
    params.StopControl = btnStopCopy;
    params.StatusBar = StatusBar;
    params.ProgressBar = ProgressBar;
    params.FileSystem = &FileSystem;
    params.Destination = target;
    params.Source = CurrentPath;
    params.Files = files;
    CopyThread = new TFileProcess(params, strings_.get());
    // Both setters come before start(), because the running copy reads what they set.
    CopyThread->SetNotifyWindow(this);
    CopyThread->SetFoldersSkipped(FoldersSkipped);
    CopyThread->start(QThread::NormalPriority);
}

void TfrmFilesRapi::btnOpenClick() {
    if (Copying())
        return;
    TreeViewEntryObject* e = EntryOf(lbxFiles->currentItem());
    // With extended selection the current item can be deselected, so being current is not enough.
    if (!e || e->Kind != 0 || !lbxFiles->currentItem()->isSelected()) {
        StatusBar->showMessage(Text(41056));
        return;
    }
    if (e->Name.find(u".sor") == std::u16string::npos)
        return;
    const std::u16string device = CurrentPath + e->Name;
    // The size is fetched first because the tracker needs a total to work out percentages.
    uint32_t size = 0;
    {
        remotefilesystem::RemoteFile f;
        if (f.Open(device, 1) != 0 || f.GetSize(&size) != 0) {
            StatusBar->showMessage(Text(3116) + QStringLiteral(" ") + FromWide(e->Name) + QStringLiteral(": ") +
                                   QString::fromUtf8(remotefilesystem::DeviceErrorText()));
            return;
        }
        // Closed before the copy below opens the same path.
        f.Close();
    }
    StatusBar->showMessage(QStringLiteral("..."));
    const std::string share = plat::FolderPath(plat::Folder::Share);
    // The result is ignored since the folder usually exists already; if it could not be made, the
    // copy fails and reports that.
    mkdir(share.c_str(), 0755);
    const std::string temporary = plat::JoinPath(share, "~tempsor.sor");
    int result = 1;
    {
        // The inner block ends the tracker's life right after the copy. It has no owner, as no
        // TFileProcess takes part here.
        DownloadTracker tracker(size, ProgressBar, nullptr);
        result = FileSystem.CopyFromDevice(device, plat::Utf8ToUtf16(temporary), &tracker);
    }
    ProgressBar->hide();
    if (result != 0) {
        const auto& failure = FileSystem.LastFailure();
        StatusBar->showMessage(Text(3116) + QStringLiteral(" ") + QString::fromUtf8(failure.Path) +
                               QStringLiteral(": ") + QString::fromUtf8(failure.Cause));
        return;
    }
    if (HostContext && HostContext->CallbackCode) {
        // The name buffer is ours for the call and freed after it.
        std::string name = plat::Utf16ToCp1251(e->Name);
        char* text = name.data();
        int32_t value = 55;
        HostContext->CallbackCode(HostContext->CallbackObject, 5, &value, &text);
    }
    StatusBar->showMessage(Text(3611));
}

void TfrmFilesRapi::btnOkClick() {
    if (Copying())
        return;
    accept();
}

void TfrmFilesRapi::btnStopCopyClick() {
    if (!Copying())
        return;
    StatusBar->showMessage(Text(41057));
    // The request takes effect before the next file, so the wait lasts until the current one is
    // done.
    CopyThread->Terminate();
    // The GUI must stay served meanwhile, since the ending thread calls CopyAborted on it through
    // Synchronize.
    WaitServingGui(*CopyThread);
}

void TfrmFilesRapi::BrowseForFolder() {
    std::string chosen;
    // The chosen folder replaces SaveFolder only when the dialog reports success.
    if (UiServices().ChooseFolder(strings_->GetString(41005).c_str(), SaveFolder, &chosen))
        SaveFolder = chosen;
    SaveToPath->setText(FromLocal8(SaveFolder));
}

// accept(), reject() and the Escape key all end here, so this test also covers the ways out that
// pass by btnOkClick.
void TfrmFilesRapi::done(int result) {
    // The window stays while a copy runs: the copy thread reports into it.
    if (Copying())
        return;
    QDialog::done(result);
}

void TfrmFilesRapi::closeEvent(QCloseEvent* event) {
    if (Copying()) {
        // Ignoring the event keeps the window open; the user can close it once the copy has ended.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
