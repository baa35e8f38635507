#pragma once
// The small file manager the file dialogs offer on their folder tree (menu 342): create folder, delete,
// rename, copy, cut and paste. The commands work on the tree and the disk and hold nothing themselves;
// the dialog keeps the pending copy or cut (CFileManager). Names come from the on-screen keyboard and
// questions from the question dialogs, all run without a parent.
#include "handheld/filemgr/foldertree.h"

#include <QPoint>
#include <QPoint>
#include <QStringList>

#include <functional>

class QProgressBar;
class QWidget;

namespace hh {

// Commands of the file menu.
enum FileMenuCommand : int {
    ID_FILE_CREATE_FOLDER = 32771,
    ID_FILE_DELETE = 32953,
    ID_FILE_RENAME = 32954,
    ID_FILE_COPY = 32955,
    ID_FILE_CUT = 32956,
    ID_FILE_PASTE = 32957,
};

// The extension every tree passes.
inline QString SorExt() { return QStringLiteral(".sor"); }
// A printf text with one "%s" filled in.
QString FormatWithArg(const QString& format, const QString& arg);
// The paths the delete and rename commands never touch: the two roots.
QStringList ProtectedRootPaths();

void CreateTreeFolder(QTreeWidget* tree, const QString& path, const QString& ext);
void DeleteTreeItem(QTreeWidget* tree, const QString& path, const QString& ext, const QStringList& protectedPaths);
// The path of the item after the command.
QString RenameTreeItem(QTreeWidget* tree, const QString& path, const QString& ext, const QStringList& protectedPaths);
// True keeps the copy or cut pending.
bool PasteTreeItem(QTreeWidget* tree, const QString& target, bool cut, const QString& source, HTREEITEM* cutItem,
                   const QString& ext);

// Copies (or moves) every entry of `src` into `dst`, making `dst` first; both without a trailing "\".
// False at the first entry that fails (a full disk reported here); `failed` names it. Symbolic links are
// neither followed nor copied (a move takes the link itself).
bool CopyMoveFolderTree(const QString& src, const QString& dst, bool move, QString* failed = nullptr);
// Moves a folder entry by entry into `dst` and removes what is left of `src`; noted while it runs
// ("\Windows\movedir-PID.lst"), so that a start after a stop in between says where the rest stayed.
bool MoveFolderTree(const QString& src, const QString& dst, QString* failed = nullptr);
// Removes a folder ("...\") with everything in it; links are removed, never followed. False when
// something stayed; `failed` names the first entry that did.
bool DeleteFolderTree(const QString& folder, QString* failed = nullptr);

// A copy the program's stop cut short leaves its working file (".copy-PID-N", hidden) beside the target:
// those of `folders` (device paths) and their subfolders whose program is gone are removed. The paths
// removed; links are not followed.
QStringList RemoveStoppedCopies(const QStringList& folders);

// A file moved to another disk is copied, then its source removed: a stop between the two would leave it
// in both places. While such a move runs its two names are noted ("\Windows\move-PID.lst"); the next
// start finishes the move of a program that is gone where both hold the same bytes, and names both copies
// where they differ. A folder move a stop cut short is named with the folder that kept the rest. The lines
// for the start's box (none where nothing was found).
QStringList FinishStoppedMoves();

// What a host dialog keeps for the file manager, and its handling of the menu's commands.
class CFileManager {
public:
    explicit CFileManager(QTreeWidget* tree) : m_tree(tree) {}

    // Handles one command of menu 342.
    void OnFileCommand(int id);
    // Opens menu 342 at `at` (device screen coordinates) and handles the chosen command; false when the
    // menu does not open (the no-device item is selected).
    bool OpenFileMenu(QPoint at, unsigned flags, QWidget* owner);
    // The selected item is the no-device item.
    bool NoDeviceSelected() const;
    // Follows the selection: m_strPath = the selected item's path.
    void OnSelectionChanged();

    QTreeWidget* m_tree;
    QString m_strPath;
    QString m_strCopyPath;
    bool m_bCopyPending = false;
    QString m_strCutPath;
    bool m_bCutPending = false;
    HTREEITEM m_hCutItem = nullptr;
    HTREEITEM m_hNoDeviceItem = nullptr;
    // The disk-fill bar and its label of the dialogs that have one.
    QProgressBar* m_pFillBar = nullptr;
    QWidget* m_pFillLabel = nullptr;
    // Called after a rename that left a trace file selected, with its file name.
    std::function<void(const QString&)> onRenamedToFile;

private:
    // The cut item when it is still in the tree (a refilled level may have replaced it).
    HTREEITEM ValidCutItem();
    void EndPending();
};

} // namespace hh
