#pragma once
// The universal file dialogs: one object a caller configures (file types, folder, file name, preview
// callbacks) without knowing which dialog shows. This system has one kind, the toolkit's own
// non-native dialog (the "classic" path), so the open dialog always has its trace preview. The save
// dialog renames the shown file name when the user picks another file type.
#include "desktop/display/openpreview.h"

#include <QFileDialog>
#include <QLabel>
#include <QFileIconProvider>
#include <QPixmap>
#include <QPointer>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QLineEdit;
class TRef;

struct TCustomFileTypeItem {
    std::string DisplayName; // code page 1251
    std::string Extension;   // with its point: ".sor", ".sor.pdf", ".sor;*.sor.pdf"
};

// The name a save dialog shows after its file type changed from `oldExtension` to `newExtension`:
// from the last occurrence of the old extension on, the name gives way to the new one; a name
// without it stays as it is.
std::string FileNameForType(const std::string& shown, const std::string& oldExtension,
                            const std::string& newExtension);

// The classic save dialog: the toolkit's own dialog in save mode.
class TSaveDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit TSaveDialog(QWidget* parent = nullptr);
    // Asks before an existing file is replaced (through the dialog service); a name the folder cannot
    // take is refused with the reason.
    void accept() override;
    // Why the name typed cannot be saved under (a name longer than the folder takes), or empty.
    QString NameProblem() const;

private:
    void UpdateNameNote();
    QLabel* nameNote_ = nullptr;
};

// The Type column of the dialogs' file list: a file of one of the dialog's types is named by that type
// ("Standard OTDR Records" for ".sor"), any other as the system names it. Read by the list's own thread.
class TFileTypeNames : public QFileIconProvider {
public:
    void Add(const std::string& extension, const QString& name);
    QString type(const QFileInfo& info) const override;

private:
    mutable std::mutex lock_;
    std::vector<std::pair<QString, QString>> names_; // lower-case extension with its point, type name
};

template <class Classic> class TFileDialogUniversal {
public:
    // The system dialogs of the original platform do not exist here.
    static constexpr bool kUseSystemDialog = false;

    explicit TFileDialogUniversal(QWidget* owner);
    // The dialog goes with the universal one, or with its owner form when that goes first.
    virtual ~TFileDialogUniversal() { delete classic_.data(); }
    TFileDialogUniversal(const TFileDialogUniversal&) = delete;
    TFileDialogUniversal& operator=(const TFileDialogUniversal&) = delete;

    void AddFilter(const std::string& extension, const std::string& displayName);
    void SetInitialDir(const std::string& folder);
    void SetFileName(const std::string& name);
    // The dialog's file name (UTF-8): after a run, the chosen file.
    std::string GetFileName() const;
    Classic* ClassicDialog() const { return classic_.data(); }

    // The classic dialog's filter text, "name|*ext|name|*ext".
    const std::string& Filter() const { return filter_; }
    // Selected file type, 1-based in the order the types were added.
    int FilterIndex() const;
    void SetFilterIndex(int index);
    const std::vector<TCustomFileTypeItem>& FileTypes() const { return types_; }

    // Runs the dialog through the dialog service; true when a file was chosen.
    bool Execute();

    int PreviousTypeIndex = 0;   // 0-based type selected when the type last changed
    bool FirstTypeChange = true; // set before every run; only a system dialog would use it

protected:
    QPointer<Classic> classic_;
    std::string initialDir_;
    std::string fileName_;
    std::string filter_;
    std::vector<TCustomFileTypeItem> types_;
    // Outlives the dialog, which only refers to it.
    TFileTypeNames typeNames_;
};

class TFileSaveDlgAllWinOS : public TFileDialogUniversal<TSaveDialog> {
public:
    explicit TFileSaveDlgAllWinOS(QWidget* owner);
    // The file-name box of the dialog (the control 1148 of the classic dialog).
    QLineEdit* FileNameBox() const;
    // The user picked type `index` (1-based): the shown name follows it.
    void TypeChange(int index);
};

class TFileOpenDlgAllWinOS : public TFileDialogUniversal<TOpenPreviewDialog> {
public:
    explicit TFileOpenDlgAllWinOS(QWidget* owner);

    void SetOnButtonClick(TNotifyEvent handler);
    void SetOnPaintBoxPaint(TNotifyEvent handler);
    void SetOnSelectionChange(TNotifyEvent handler);
    void SetPreviewRef(TRef* ref);
    TRef* GetPreviewRef() const;
    void SetPreviewLoaded(bool loaded);
    bool GetPreviewLoaded() const;
    void SetFileDescription(const std::string& text); // code page 1251
    TPaintBox* GetPaintBox() const;
    // The preview button; its glyph is set through it.
    QToolButton* GetButton() const;
};

extern template class TFileDialogUniversal<TSaveDialog>;
extern template class TFileDialogUniversal<TOpenPreviewDialog>;
