#pragma once
// The device file manager: one folder of the connected handheld at a time, copies of the selected files
// into a PC folder (on TFileProcess) and the load of one trace into the desktop program through the
// host's callback.
#include "common/lang/strings.h"
#include "desktop/modules/plugin_api.h"
#include "desktop/shell/preferences.h"
#include "desktop/u_devfiles/file_process.h"
#include "desktop/u_devfiles/remote_files.h"

#include <QDialog>

#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TLogFile;
class TStringResource;

// The entry behind a node of the listing.
struct TreeViewEntryObject {
    std::u16string Name;
    int Kind = 0; // 0 a file, 1 a folder, 2 the parent link ".."
};

// The plug-in's log (from `_DllInit`); null: nothing is logged.
TLogFile*& PluginLog();

// The plug-in's own texts (identifiers 41000..41057), after the common table.
const TStringTableEntry* FilesRapiStrings(int32_t* count);

class TfrmFilesRapi : public QDialog {
    Q_OBJECT
public:
    QLabel* lblFiles;
    QTreeWidget* lbxFiles;
    QLabel* lblSaveTo;
    QLineEdit* SaveToPath;
    QToolButton* btnBrowseForFolder;
    QLabel* lblOptions;
    QListWidget* clbOptions;
    QProgressBar* ProgressBar;
    QStatusBar* StatusBar;
    QWidget* panRight;
    QPushButton* btnOk;
    QPushButton* btnRefresh;
    QPushButton* btnSave;
    QPushButton* btnOpen;
    QPushButton* btnDel;
    QPushButton* btnStopCopy;

    std::string SaveFolder; // local 8-bit path
    TPluginHostContext* HostContext = nullptr;
    bool FoldersSkipped = false;
    int Connected = 0;
    std::u16string CurrentPath;
    std::u16string RootPath;
    std::u16string Mask;
    remotefilesystem::RemoteFileSystem FileSystem;
    TRefPreferences Preferences;
    TFileProcess* CopyThread = nullptr;

    TfrmFilesRapi(QWidget* owner, TPluginHostContext* context);
    ~TfrmFilesRapi() override; // FormDestroy

    bool CheckConnection();
    void ApplyStringResources();
    bool Copying() const;
    TStringResource* Strings() const { return strings_.get(); }

public slots:
    void Refresh();
    void lbxFilesDblClick();
    void Save();
    void btnOpenClick();
    void btnOkClick();
    void btnStopCopyClick();
    void BrowseForFolder();

public:
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString Text(int32_t id) const;
    void ErrorBox(int32_t id);
    TreeViewEntryObject* EntryOf(QTreeWidgetItem* item) const;

    std::unique_ptr<TStringResource> strings_;
    bool rapiStarted_ = false;
};
