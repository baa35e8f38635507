/*
 * Carries out the file commands of the tree dialogs on the device's disks and keeps the tree in
 * step. OnFileCommand hands the current path to create, delete, rename or paste, then takes the
 * path from the new selection. Copy and cut only remember a path; paste does the work and tells
 * whether the command stays pending. A move that has to copy leaves a note in the system folder
 * while it runs, from which FinishStoppedMoves later settles or reports what a stopped program
 * left. Folder paths taken from the tree end in a backslash and file paths do not, so helpers
 * strip or add it.
 */
#include "handheld/filemgr/fileops.h"

#include "handheld/controls/actionmenu.h"
#include "handheld/controls/keyboard.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/kit/strings.h"
#include "platform/ce/device.h"
#include "platform/core/durable.h"
#include "platform/core/write_all.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTreeWidget>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <utility>
#include <vector>

namespace hh {

namespace {

std::u16string U16(const QString& s) { return s.toStdU16String(); }

// A lone "\" is kept, so the path never becomes empty here.
QString WithoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('\\'))) path.chop(1);
    return path;
}

// "\Data\Jobs\" gives "Jobs". A text without a backslash comes back whole, since lastIndexOf gives
// -1 and the cut then starts at 0.
QString LastComponent(const QString& path) {
    const QString p = WithoutTrailingSlash(path);
    return p.mid(p.lastIndexOf(QLatin1Char('\\')) + 1);
}

void Message(const QString& text) {
    CMessageDlg dlg(nullptr, text);
    dlg.DoModal();
}

void RefusedName() { Message(RefusedNameText()); }

// Why the disk refused, in the user's words, from the layer's last error; empty when it gave none.
QString FailureReason() {
    switch (plat::ce::GetLastError()) {
    case plat::ce::ERROR_ACCESS_DENIED: return QStringLiteral("Диск только для чтения или нет прав на запись");
    case plat::ce::ERROR_DISK_FULL: return QStringLiteral("Недостаточно места на диске");
    case plat::ce::ERROR_FILE_NOT_FOUND:
    case plat::ce::ERROR_PATH_NOT_FOUND: return QStringLiteral("Файл или папка не найдены");
    case plat::ce::ERROR_INVALID_NAME: return QStringLiteral("Недопустимое имя");
    case plat::ce::ERROR_DIR_NOT_EMPTY: return QStringLiteral("Папка не пуста");
    default: return {};
    }
}

// What the user is told when an entry could not be handled for another reason than a full disk: what,
// which and why.
void Failed(const char* what, const QString& item) {
    // The reason is the layer's last error, so this has to be called before another disk call
    // replaces it.
    const QString why = FailureReason();
    Message(QString::fromUtf8(what) + QStringLiteral(" ") + item + (why.isEmpty() ? QString() : QStringLiteral("\n") + why));
}

bool KeyboardRussian() {
    const TKeyboardSettings* settings = KeyboardSettings();
    return settings && settings->KeybLang() != 0;
}

// The name from the on-screen keyboard in file-name mode; false when it was not confirmed.
bool AskName(const QString& prompt, const QString& initial, QString* name) {
    CKeyboardDlg keyboard(nullptr, KeyboardRussian(), prompt, initial, true);
    if (keyboard.DoModal() != IDOK) return false;
    *name = keyboard.m_strResult;
    return true;
}

// The please-wait window for the duration of a long command.
class TWaitWindow {
public:
    TWaitWindow() {
        dlg_.Create();
        dlg_.ShowWindow(true);
        // Painted at once: the command that follows holds the event loop, and no paint event would
        // get through until it ends.
        dlg_.repaint();
    }
    // The destructor closes the window on every way out of the block, early returns included.
    ~TWaitWindow() {
        dlg_.ShowWindow(false);
        dlg_.DestroyWindow();
    }
    TWaitWindow(const TWaitWindow&) = delete;
    TWaitWindow& operator=(const TWaitWindow&) = delete;

private:
    CWaitDlg dlg_{nullptr};
};

// The limit for walks that must see a whole folder: with a shorter list, a delete or a move would
// leave entries behind.
constexpr size_t kAll = std::numeric_limits<size_t>::max();

} // namespace

// Replaces the first "%s" only and inserts the argument as it is, so a file name that itself
// contains "%s" or "%1" is not expanded. A format without "%s" comes back unchanged.
QString FormatWithArg(const QString& format, const QString& arg) {
    QString text = format;
    const qsizetype at = text.indexOf(QStringLiteral("%s"));
    if (at >= 0) text.replace(at, 2, arg);
    return text;
}

QStringList ProtectedRootPaths() { return {DataRootPath(), RemovableRootPath()}; }

// ---- moves to another disk

constexpr const char16_t* kMoveNotes = u"\\Windows\\";
// Stands alone on the note's second line; a note without it there counts as cut short.
constexpr const char* kMoveNoteEnd = ".";

// Empty when the device path has no host path; callers test for that before they touch the disk.
std::string HostOf(const QString& device) {
    const plat::ce::HostPath p = plat::ce::ToHostPath(U16(device));
    return p ? p.path : std::string();
}

// Process 812 gets "move-812.lst" or "movedir-812.lst", so programs do not overwrite each other's
// notes. The kinds are separate because a folder move keeps its note while single files inside it
// may be noted as well.
std::string OwnMoveNote(const char* kind = "move") {
    return HostOf(QString::fromStdU16String(kMoveNotes) + QStringLiteral("%1-%2.lst").arg(QLatin1String(kind)).arg(::getpid()));
}

// Written beside and renamed into place, synced, so that the note is whole or absent.
bool WriteMoveNote(const QString& from, const QString& to, const char* kind = "move") {
    const std::string host = OwnMoveNote(kind);
    if (host.empty()) return false;
    ::mkdir(host.substr(0, host.rfind('/')).c_str(), 0777);
    const std::string temp = host + ".new";
    // Split at the line breaks this gives three parts: the two names with a tab between them, the
    // end mark and an empty rest. FinishStoppedMoves accepts exactly that shape.
    const std::string text = (from + QLatin1Char('\t') + to).toStdString() + "\n" + kMoveNoteEnd + "\n";
    ::unlink(temp.c_str());
    // O_EXCL makes the file a new one: if an entry takes the name again after the unlink above,
    // the open fails and that entry is not written to.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = plat::WriteAll(fd, text.data(), text.size()) == 0 && plat::SyncFile(fd, temp) == 0;
    // close comes first in the expression so that the descriptor is closed even after a failed
    // write; an error it reports spoils the note too.
    ok = ::close(fd) == 0 && ok;
    ok = ok && plat::RenameSynced(temp, host) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

void ForgetMoveNote(const char* kind = "move") {
    const std::string host = OwnMoveNote(kind);
    // After the source's removal, which is synced: a cut leaves the note only while both copies may be there.
    if (!host.empty()) plat::UnlinkSynced(host);
}

// The two names lie on different disks: the move copies, then removes the source.
bool OnOtherDisk(const QString& from, const QString& to) {
    struct stat a {}, b {};
    // The target itself need not exist yet, so the disk is read from its folder. Only a plain file
    // counts as the source: for a folder or a link the answer is false.
    const std::string src = HostOf(from), dst = HostOf(FolderPart(to));
    return !src.empty() && !dst.empty() && ::lstat(src.c_str(), &a) == 0 && S_ISREG(a.st_mode) && ::stat(dst.c_str(), &b) == 0 &&
           (a.st_dev != b.st_dev || plat::ce::HookedFailure("rename", HostOf(to)) == EXDEV);
}

// A move of one file, noted while it may leave the file in two places.
int MoveNoted(const QString& from, const QString& to) {
    // The note is written before the move starts and dropped after it, whatever the result, so
    // only a program stopped in between leaves one. If the note cannot be written, the move goes
    // ahead without it.
    const bool noted = OnOtherDisk(from, to) && WriteMoveNote(from, to);
    const int rc = plat::ce::MoveFile(U16(from), U16(to));
    if (noted) ForgetMoveNote();
    return rc;
}

QByteArray Md5Of(const std::string& host) {
    QFile f(QString::fromStdString(host));
    struct stat st {};
    // Links and anything else but a plain file give an empty result, as does a read error. An
    // empty file still has a 16-byte sum, so an empty result always means that no sum was
    // obtained.
    if (::lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&f)) return {};
    return hash.result();
}

// ---- the disk walks

bool DeleteFolderTree(const QString& folder, QString* failed) {
    // The folder must come with its trailing backslash, as names are appended directly. The walk
    // goes on after a failure and deletes what it can; `failed` keeps the first entry that
    // refused.
    std::vector<plat::ce::Entry> entries;
    bool ok = true;
    auto fail = [&](const QString& item) {
        if (ok && failed) *failed = item;
        ok = false;
    };
    const QString self = WithoutTrailingSlash(folder);
    if (plat::ce::ListFolder(U16(folder), kAll, entries) == plat::ce::ERROR_SUCCESS) {
        for (const plat::ce::Entry& e : entries) {
            const QString path = folder + QString::fromStdU16String(e.name);
            if (e.directory) {
                QString inner;
                if (!DeleteFolderTree(path + QLatin1Char('\\'), &inner)) fail(inner);
            } else if (plat::ce::DeleteFile(U16(path)) != plat::ce::ERROR_SUCCESS) {
                fail(path);
            }
        }
    }
    // A folder that is already gone counts as removed. If something inside could not be deleted,
    // this call fails as well, but the entry named first stays in `failed`.
    if (plat::ce::RemoveDirectory(U16(self)) != plat::ce::ERROR_SUCCESS && plat::ce::Exists(U16(self))) fail(self);
    return ok;
}

// Both paths come without a trailing backslash, unlike in DeleteFolderTree. Files are handled
// first, then each subfolder by recursion. The first failure ends the walk, and what was copied or
// moved until then stays where it is. A move leaves the source folders standing; MoveFolderTree
// deletes them afterwards.
bool CopyMoveFolderTree(const QString& src, const QString& dst, bool move, QString* failed) {
    // The result is not looked at, since the folder may already be there when one folder is merged
    // into another.
    plat::ce::CreateDirectory(U16(dst));
    std::vector<plat::ce::Entry> entries;
    if (const int rc = plat::ce::ListFolder(U16(src), kAll, entries); rc != plat::ce::ERROR_SUCCESS) {
        if (failed) *failed = src;
        return false;
    }
    // A full disk is reported here, at the entry where it happened. The outer levels just pass the
    // false on, so the message comes once, and callers keep quiet about that error.
    auto failure = [&](const QString& item) {
        if (plat::ce::GetLastError() == plat::ce::ERROR_DISK_FULL) Message(Str(35180));
        if (failed) *failed = item;
        return false;
    };
    for (const plat::ce::Entry& e : entries) {
        const QString name = QString::fromStdU16String(e.name);
        const QString from = src + QLatin1Char('\\') + name, to = dst + QLatin1Char('\\') + name;
        if (e.directory) continue;
        if (e.link) {
            // A link is a name, not content: a move takes it along, a copy leaves it.
            if (move && plat::ce::MoveFile(U16(from), U16(to)) != plat::ce::ERROR_SUCCESS) return failure(from);
            continue;
        }
        if (!move) {
            if (plat::ce::CopyFile(U16(from), U16(to), false) != plat::ce::ERROR_SUCCESS) return failure(from);
            continue;
        }
        const int rc = MoveNoted(from, to);
        if (rc == plat::ce::ERROR_SUCCESS) continue;
        // Only a taken name leads on to the copy, which replaces the file there (false: do not
        // fail if it exists). The source is deleted only once that copy has succeeded.
        if (rc != plat::ce::ERROR_ALREADY_EXISTS) return failure(from);
        if (plat::ce::CopyFile(U16(from), U16(to), false) != plat::ce::ERROR_SUCCESS) return failure(from);
        if (plat::ce::DeleteFile(U16(from)) != plat::ce::ERROR_SUCCESS) return failure(from);
    }
    for (const plat::ce::Entry& e : entries) {
        if (!e.directory) continue;
        const QString name = QString::fromStdU16String(e.name);
        if (!CopyMoveFolderTree(src + QLatin1Char('\\') + name, dst + QLatin1Char('\\') + name, move, failed))
            return false;
    }
    return true;
}

// A folder moved file by file (to another disk, or into a folder of its name): noted while it runs, so that
// a start after a stop in between says the move did not end and where the rest stayed.
bool MoveFolderTree(const QString& src, const QString& dst, QString* failed) {
    const bool noted = WriteMoveNote(src, dst, "movedir");
    // The source tree is deleted only when the whole walk succeeded; after a failure the files not
    // yet moved are still in it.
    const bool ok = CopyMoveFolderTree(src, dst, true, failed) && DeleteFolderTree(src + QLatin1Char('\\'), failed);
    if (noted) ForgetMoveNote("movedir");
    return ok;
}

QStringList FinishStoppedMoves() {
    // Matches "move-812.lst", "movedir-812.lst" and the ".new" file that a stopped write leaves.
    // The first group tells a file move from a folder move, the second is the process number.
    static const QRegularExpression kNote(QStringLiteral("^(move|movedir)-(\\d+)\\.lst(\\.new)?$"));
    QStringList lines;
    std::vector<plat::ce::Entry> entries;
    if (plat::ce::ListFolder(kMoveNotes, 1000, entries) != plat::ce::ERROR_SUCCESS) return lines;
    for (const plat::ce::Entry& e : entries) {
        const QString name = QString::fromStdU16String(e.name);
        const QRegularExpressionMatch m = kNote.match(name);
        if (!m.hasMatch() || e.link || e.directory) continue;
        // Signal 0 sends nothing and only asks whether the process exists; EPERM means that it
        // does but belongs to another user. A number too large for a long becomes 0 and is
        // skipped.
        const long pid = m.captured(2).toLong();
        const bool folder = m.captured(1) == QLatin1String("movedir");
        // Read at the start only: a note under this program's own number is an earlier program's.
        if (pid <= 0 || (pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))) continue;
        const std::string host = HostOf(QString::fromStdU16String(kMoveNotes) + name);
        QFile file(QString::fromStdString(host));
        // Read before the note is unlinked below, which happens whatever it says, so a move is
        // reported once. A note over 8192 bytes is treated as empty and fails the shape test.
        const QStringList noted = file.open(QIODevice::ReadOnly) && file.size() <= 8192
                                      ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))
                                      : QStringList();
        file.close();
        ::unlink(host.c_str());
        // "from <tab> to", the end line, nothing after it: anything else says nothing (cut short).
        if (noted.size() != 3 || noted[1] != QLatin1String(kMoveNoteEnd) || !noted[2].isEmpty()) continue;
        const QStringList names = noted[0].split(QLatin1Char('\t'));
        // Both names must lie under a disk root, as one of them may be deleted further down.
        if (names.size() != 2 || !IsUnderDiskRoot(names[0]) || !IsUnderDiskRoot(names[1])) continue;
        if (folder) {
            // What is left in the source is the user's to move again: nothing is moved without the user.
            if (plat::ce::IsDirectory(U16(names[0])))
                lines << QStringLiteral("Перемещение папки не завершено, часть файлов осталась в ") + names[0]
                      << QStringLiteral("Перемещённые файлы: ") + names[1];
            continue;
        }
        const std::string from = HostOf(names[0]), to = HostOf(names[1]);
        struct stat a {}, b {};
        // Only a stop between the copy and the removal of its source leaves both.
        if (from.empty() || to.empty() || ::lstat(from.c_str(), &a) != 0 || ::lstat(to.c_str(), &b) != 0) continue;
        // The source goes only when both files could be read and their sums agree. In any other
        // case both copies stay and the user is told where they are.
        const QByteArray sum = Md5Of(from);
        if (!sum.isEmpty() && sum == Md5Of(to) && plat::ce::DeleteFile(U16(names[0])) == plat::ce::ERROR_SUCCESS) {
            lines << QStringLiteral("Перемещение файла завершено: ") + names[1];
        } else {
            lines << QStringLiteral("Перемещение файла не завершено, файл остался в двух местах:") << names[0] << names[1];
        }
    }
    return lines;
}

QStringList RemoveStoppedCopies(const QStringList& folders) {
    // In ".copy-812-3" the first number is the process that was copying.
    static const QRegularExpression kWorking(QStringLiteral("^\\.copy-(\\d+)-\\d+$"));
    // A card of any shape is walked in bounded time: so many entries, so deep.
    constexpr size_t kMaxEntries = 20000;
    constexpr int kMaxDepth = 8;
    QStringList removed;
    // Folders still to be listed, each with its depth; the given ones start at 0. Taking from the
    // back walks depth first without recursion.
    std::vector<std::pair<QString, int>> open;
    for (const QString& f : folders) open.emplace_back(f, 0);
    size_t seen = 0;
    while (!open.empty() && seen < kMaxEntries) {
        auto [folder, depth] = open.back();
        open.pop_back();
        if (folder.isEmpty()) continue;
        if (!folder.endsWith(QLatin1Char('\\'))) folder += QLatin1Char('\\');
        std::vector<plat::ce::Entry> entries;
        // Each listing may use only what is left of the total: after 19500 entries seen, the next
        // folder is asked for at most 500.
        if (plat::ce::ListFolder(U16(folder), kMaxEntries - seen, entries) != plat::ce::ERROR_SUCCESS) continue;
        seen += entries.size();
        for (const plat::ce::Entry& e : entries) {
            const QString name = QString::fromStdU16String(e.name);
            if (e.link) continue;
            if (e.directory) {
                // Folders at depth 8 are still listed, but their subfolders are not entered.
                if (depth < kMaxDepth) open.emplace_back(folder + name, depth + 1);
                continue;
            }
            const QRegularExpressionMatch m = kWorking.match(name);
            if (!m.hasMatch()) continue;
            // A copy still running in another program keeps its file.
            const long pid = m.captured(1).toLong();
            // This program's own number counts as running too, so copies under way here are kept.
            // The number 0 names no process, and its file goes.
            if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
            if (plat::ce::DeleteFile(U16(folder + name)) == plat::ce::ERROR_SUCCESS) removed << folder + name;
        }
    }
    return removed;
}

// ---- the commands

void CreateTreeFolder(QTreeWidget* tree, const QString& path, const QString& ext) {
    QString name;
    if (!AskName(Str(34979), QString(), &name)) return;
    if (!ValidateEntryName(name)) {
        RefusedName();
        return;
    }
    // With a trace selected the new folder is put beside it: "\Data\a.sor" and the name "Jobs"
    // make "\Data\Jobs".
    const bool isFolder = !IsTraceFile(path, ext);
    const QString folder = isFolder ? path : FolderPart(path);
    const QString created = folder + name;
    if (!IsUnderDiskRoot(created)) return;
    if (const int rc = plat::ce::CreateDirectory(U16(created)); rc != plat::ce::ERROR_SUCCESS) {
        if (rc == plat::ce::ERROR_DISK_FULL) Message(Str(35176));
        if (rc == plat::ce::ERROR_ALREADY_EXISTS) Message(Str(35187));
        return;
    }
    // The tree is changed only now that the folder exists on the disk. Without a selected item
    // there is no place to show it, and the folder simply stays on the disk.
    HTREEITEM selected = tree->currentItem();
    HTREEITEM parent = selected ? (isFolder ? selected : selected->parent()) : nullptr;
    if (!parent) return;
    HTREEITEM item = InsertTreeItem(tree, parent, name, kImageFolder);
    SortTreeChildren(parent);
    tree->scrollToItem(item);
    parent->setExpanded(true);
    SelectTreeItem(tree, item);
}

void DeleteTreeItem(QTreeWidget* tree, const QString& path, const QString& ext, const QStringList& protectedPaths) {
    HTREEITEM item = tree->currentItem();
    // The disk roots cannot be deleted; the command ends before any question.
    if (item && protectedPaths.contains(GetTreeItemPath(item, tree, ext))) return;
    const bool file = IsTraceFile(path, ext);
    // The question names what goes: the file by its name, the folder by its path.
    const QString question = file ? Str(34981) + LastComponent(path) + QStringLiteral("?") : FormatWithArg(Str(34982), path);
    if (!item) return;
    CDeleteConfirmDlg confirm(nullptr, question);
    if (confirm.DoModal() != IDOK) return;
    QString failed;
    bool ok;
    if (file) {
        ok = plat::ce::DeleteFile(U16(path)) == plat::ce::ERROR_SUCCESS;
        if (!ok) failed = path;
    } else {
        ok = DeleteFolderTree(path, &failed);
    }
    HTREEITEM parent = item->parent();
    HTREEITEM next = nullptr;
    if (parent) {
        const int at = parent->indexOfChild(item);
        // The next sibling is selected, else the previous one, else the parent: of A, B, C
        // deleting C selects B, and deleting an only child selects its folder. This is done before
        // the item is deleted, so the selection never rests on it.
        next = at + 1 < parent->childCount() ? parent->child(at + 1) : (at > 0 ? parent->child(at - 1) : parent);
    }
    SelectTreeItem(tree, next);
    delete item;
    if (!ok) {
        Failed("Не удалось удалить", failed);
        // The item was taken out even though the disk refused, so the level is read again and
        // shows what is still there.
        RefillTreeLevel(tree, parent, ext);
    }
}

QString RenameTreeItem(QTreeWidget* tree, const QString& path, const QString& ext, const QStringList& protectedPaths) {
    HTREEITEM selected = tree->currentItem();
    if (selected && protectedPaths.contains(GetTreeItemPath(selected, tree, ext))) return path;
    const bool file = IsTraceFile(path, ext);
    // The returned path is the one the caller goes on with: the old one after a cancel, a refusal
    // or a failure, the new one after success.
    QString oldName, oldFull;
    if (file) {
        oldFull = path;
        oldName = LastComponent(path);
        // The extension is hidden from the user: with ".sor", "Trace1.SOR" is offered as "Trace1".
        const qsizetype at = oldName.lastIndexOf(ext, -1, Qt::CaseInsensitive);
        if (at >= 0) oldName = oldName.left(at);
    } else {
        oldFull = WithoutTrailingSlash(path);
        oldName = LastComponent(oldFull);
    }
    QString entered;
    if (!AskName(Str(file ? 34985 : 34987), oldName, &entered) || entered == oldName) return path;
    if (!ValidateEntryName(entered)) {
        RefusedName();
        return path;
    }
    QString newText = entered;
    // "b" becomes "b.sor", while "b.SOR" is kept as typed.
    if (file && !entered.endsWith(ext, Qt::CaseInsensitive)) newText += ext;
    const QString newFull = FolderPart(oldFull) + newText;
    if (!IsUnderDiskRoot(newFull)) return path;

    // How the new name was reached: by one move, by deleting the file that held it, or by moving a
    // folder's content into the folder that held it. The message and the tree update below depend
    // on it.
    enum class How { Plain, Replaced, Merged } how = How::Plain;
    bool ok;
    QString failed = oldFull;
    if (!plat::ce::Exists(U16(newFull))) {
        ok = plat::ce::MoveFile(U16(oldFull), U16(newFull)) == plat::ce::ERROR_SUCCESS;
    } else {
        if (!AskQuestion(nullptr, Str(file ? 35140 : 35144), false)) return path;
        // A single move is tried first even though the name is taken; only when it fails is the
        // file there deleted or the folder there merged into.
        ok = plat::ce::MoveFile(U16(oldFull), U16(newFull)) == plat::ce::ERROR_SUCCESS;
        if (!ok && file) {
            how = How::Replaced;
            ok = plat::ce::DeleteFile(U16(newFull)) == plat::ce::ERROR_SUCCESS &&
                 plat::ce::MoveFile(U16(oldFull), U16(newFull)) == plat::ce::ERROR_SUCCESS;
        } else if (!ok) {
            how = How::Merged;
            TWaitWindow wait;
            ok = MoveFolderTree(oldFull, newFull, &failed);
        }
    }
    if (!ok) {
        // In a merge a full disk has already been reported by CopyMoveFolderTree.
        if (plat::ce::GetLastError() != plat::ce::ERROR_DISK_FULL || how != How::Merged)
            Failed("Не удалось переименовать", failed);
        // A merge that failed may have moved part of the folder, so the level is read from the
        // disk again.
        if (selected) RefillTreeLevel(tree, selected->parent(), ext);
        return path;
    }
    if (selected) {
        if (how == How::Plain) {
            SelectTreeItem(tree, selected);
            selected->setText(0, newText);
            SortTreeChildren(selected->parent());
            tree->scrollToItem(selected);
        } else if (HTREEITEM parent = selected->parent()) {
            // The name was already in the tree, so its item stays and the renamed one is deleted.
            // It is collapsed because its old children may no longer match the merged folder.
            for (int i = 0; i < parent->childCount(); ++i) {
                HTREEITEM other = parent->child(i);
                if (other == selected || other->text(0) != newText) continue;
                SelectTreeItem(tree, other);
                other->setExpanded(false);
                tree->scrollToItem(other);
                delete selected;
                break;
            }
        }
    }
    return file ? newFull : newFull + QLatin1Char('\\');
}

bool PasteTreeItem(QTreeWidget* tree, const QString& target, bool cut, const QString& source, HTREEITEM* cutItem,
                   const QString& ext) {
    // Returns whether the copy or cut stays pending: true when it was refused, declined or failed,
    // so that the user can paste again elsewhere, false when the disk work is done.
    const bool targetIsFolder = !IsTraceFile(target, ext);
    const QString targetFolder = targetIsFolder ? target : FolderPart(target);
    HTREEITEM selected = tree->currentItem();
    HTREEITEM targetItem = selected ? (targetIsFolder ? selected : selected->parent()) : nullptr;
    const QString sourcePath = WithoutTrailingSlash(source);
    const QString name = LastComponent(sourcePath);
    // The source "\Data\Jobs\" pasted on "\Card\a.sor" goes to "\Card\Jobs": beside the selected
    // trace, under its own last name.
    const QString dest = targetFolder + name;
    const bool sourceIsFile = IsTraceFile(sourcePath, ext);
    if (!ValidateEntryName(name) || !IsUnderDiskRoot(dest)) {
        RefusedName();
        return true;
    }
    // Nothing is tried on a card that is not there.
    if (targetFolder.startsWith(RemovableRootPath()) &&
        !plat::ce::Exists(U16(QStringLiteral("\\") + FileRoots().removableFolder))) {
        Message(Str(35171));
        return true;
    }
    // Each path lying in the other means that they are equal; going through IsSameOrInside keeps
    // this test in line with the one below.
    const bool same = IsSameOrInside(dest, sourcePath) && IsSameOrInside(sourcePath, dest);
    const bool inside = IsSameOrInside(dest, sourcePath);
    const bool exists = plat::ce::Exists(U16(dest));
    bool replaced = false;
    // The question is asked only when something else would be replaced, not when the source meets
    // itself or lies above the target.
    if (exists && !inside) {
        const QString question = FormatWithArg(Str(sourceIsFile ? 35143 : 35169), name);
        if (!AskQuestion(nullptr, question, false)) return true;
        replaced = true;
    }
    if (!cut && same) {
        // A copy onto itself would change nothing: the user is told instead of nothing happening.
        Message(QStringLiteral("«%1» уже находится в этой папке.").arg(name));
        return true;
    }
    // A folder cannot go into itself: "\Data\Jobs" pasted on itself would become
    // "\Data\Jobs\Jobs", and the walk would be writing into the tree it reads.
    if (inside && !same) {
        Message(FormatWithArg(Str(cut ? 35173 : 35174), name));
        return true;
    }
    bool ok = true;
    QString failed = sourcePath;
    {
        TWaitWindow wait;
        // A cut pasted back into its own folder touches no disk; only the tree update below runs.
        if (cut && !same) {
            if ((sourceIsFile ? MoveNoted(sourcePath, dest) : plat::ce::MoveFile(U16(sourcePath), U16(dest))) != plat::ce::ERROR_SUCCESS) {
                if (sourceIsFile) {
                    // The fallback for a file that could not be moved: it is copied over whatever
                    // file is there, and the source is deleted only after the copy succeeded.
                    ok = plat::ce::CopyFile(U16(sourcePath), U16(dest), false) == plat::ce::ERROR_SUCCESS &&
                         plat::ce::DeleteFile(U16(sourcePath)) == plat::ce::ERROR_SUCCESS;
                    if (!ok && plat::ce::GetLastError() == plat::ce::ERROR_DISK_FULL) Message(Str(35180));
                } else {
                    // A folder is first moved as a whole; when that fails it goes file by file,
                    // under a note of its own.
                    ok = MoveFolderTree(sourcePath, dest, &failed);
                }
            }
        } else if (!cut) {
            ok = sourceIsFile ? plat::ce::CopyFile(U16(sourcePath), U16(dest), false) == plat::ce::ERROR_SUCCESS
                              : CopyMoveFolderTree(sourcePath, dest, false, &failed);
            // Only for a file: the folder walk reports a full disk itself.
            if (!ok && sourceIsFile && plat::ce::GetLastError() == plat::ce::ERROR_DISK_FULL) Message(Str(35180));
        }
    }
    if (!ok) {
        if (plat::ce::GetLastError() != plat::ce::ERROR_DISK_FULL)
            Failed(cut ? "Не удалось переместить" : "Не удалось скопировать", failed);
        // Part of it may have gone: the tree shows what the disk holds.
        if (targetItem && targetItem->isExpanded()) RefillTreeLevel(tree, targetItem, ext);
        // The refill above may have replaced the cut item, so it is looked up in the tree before
        // its parent is used.
        if (cut && cutItem && ItemInTree(tree, *cutItem)) RefillTreeLevel(tree, (*cutItem)->parent(), ext);
        return true;
    }
    if (!targetItem) return false;
    const bool collapsed = !targetItem->isExpanded();
    if (cut && cutItem) {
        if (*cutItem && ItemInTree(tree, *cutItem)) {
            // Deleting the cut item also deletes everything below it. If the target item is among
            // that, it is dropped first so that it is not used afterwards.
            if (targetItem == *cutItem || IsSameOrInside(GetTreeItemPath(targetItem, tree, ext), sourcePath))
                targetItem = nullptr;
            delete *cutItem;
        }
        *cutItem = nullptr;
    }
    if (!targetItem) return false;
    if (collapsed) {
        // Listed when it is expanded: a folder with nothing shown gets the placeholder that lets it be.
        if (targetItem->childCount() == 0) AddPlaceholder(targetItem);
        return false;
    }
    // The new item goes right behind the one found: found at index 2, it is inserted at 3; with
    // none found it becomes the first child.
    HTREEITEM after = FindSortedInsertPos(tree, targetItem, name, sourceIsFile);
    auto* item = new TTreeItem(name, sourceIsFile ? kImageTrace : kImageFolder);
    item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
    targetItem->insertChild(after ? targetItem->indexOfChild(after) + 1 : 0, item);
    // The item of the replaced entry can now stand directly behind the new one. It is removed if
    // name and picture agree, so the entry is not listed twice.
    if (replaced) {
        const int at = targetItem->indexOfChild(item);
        if (at + 1 < targetItem->childCount() && targetItem->child(at + 1)->text(0) == name &&
            ItemImage(targetItem->child(at + 1)) == ItemImage(item))
            delete targetItem->child(at + 1);
    }
    // A folder that holds something gets a placeholder child, so that it can be expanded and
    // listed then.
    if (!sourceIsFile && !IsFolderEmpty(dest + QLatin1Char('\\'), ext)) AddPlaceholder(item);
    targetItem->setExpanded(true);
    SelectTreeItem(tree, item);
    return false;
}

// ---- the host's state

HTREEITEM CFileManager::ValidCutItem() {
    // Refilling a level replaces its items, so the stored pointer can be stale. It is checked
    // against the tree and, if gone, found again by its mark; call this before using m_hCutItem.
    if (m_hCutItem && !ItemInTree(m_tree, m_hCutItem)) m_hCutItem = FindCutItem(m_tree);
    return m_hCutItem;
}

void CFileManager::EndPending() {
    m_bCopyPending = m_bCutPending = false;
    // The mark is taken off before the pointer is cleared, as the item could not be reached
    // through it afterwards.
    if (HTREEITEM cut = ValidCutItem()) SetCutMark(cut, false);
    m_hCutItem = nullptr;
}

bool CFileManager::NoDeviceSelected() const { return ItemImage(m_tree->currentItem()) == kImageNoDevice; }

// With nothing selected, or with the no-device item, the last path is kept.
void CFileManager::OnSelectionChanged() {
    if (HTREEITEM item = m_tree->currentItem(); item && !NoDeviceSelected())
        m_strPath = GetTreeItemPath(item, m_tree, SorExt());
}

void CFileManager::OnFileCommand(int id) {
    const QString ext = SorExt();
    const QStringList roots = ProtectedRootPaths();
    switch (id) {
    case ID_FILE_CREATE_FOLDER:
        CreateTreeFolder(m_tree, m_strPath, ext);
        break;
    case ID_FILE_DELETE:
        DeleteTreeItem(m_tree, m_strPath, ext, roots);
        if (m_pFillBar) UpdateDiskFillBar(m_pFillBar, m_pFillLabel);
        break;
    case ID_FILE_RENAME:
        // Renaming the very entry that waits to be pasted ends the copy or cut, because its stored
        // path would no longer lead to it. This happens before the name is asked, so a cancelled
        // rename ends it too.
        if ((m_bCopyPending && m_strPath == m_strCopyPath) || (m_bCutPending && m_strPath == m_strCutPath)) EndPending();
        m_strPath = RenameTreeItem(m_tree, m_strPath, ext, roots);
        if (IsTraceFile(m_strPath, ext) && onRenamedToFile)
            onRenamedToFile(m_strPath.mid(m_strPath.lastIndexOf(QLatin1Char('\\')) + 1));
        break;
    case ID_FILE_COPY:
        if (roots.contains(m_strPath)) break;
        m_strCopyPath = m_strPath;
        // Only one command can be pending: a copy takes back an earlier cut together with its
        // mark.
        if (HTREEITEM cut = ValidCutItem()) SetCutMark(cut, false);
        m_hCutItem = nullptr;
        m_bCopyPending = true;
        m_bCutPending = false;
        break;
    case ID_FILE_CUT:
        if (roots.contains(m_strPath)) break;
        m_strCutPath = m_strPath;
        // The old mark goes before the new item is stored; otherwise two items could be marked.
        if (HTREEITEM cut = ValidCutItem()) SetCutMark(cut, false);
        m_hCutItem = m_tree->currentItem();
        SetCutMark(m_hCutItem, true);
        m_bCutPending = true;
        m_bCopyPending = false;
        break;
    case ID_FILE_PASTE:
        if (!m_bCopyPending && !m_bCutPending) break;
        ValidCutItem();
        // The result becomes the pending flag, so a finished paste, of a copy as well, is not
        // repeated by the next paste, while a refused or failed one can be tried again.
        if (m_bCutPending)
            m_bCutPending = PasteTreeItem(m_tree, m_strPath, true, m_strCutPath, &m_hCutItem, ext);
        else
            m_bCopyPending = PasteTreeItem(m_tree, m_strPath, false, m_strCopyPath, &m_hCutItem, ext);
        if (m_pFillBar) UpdateDiskFillBar(m_pFillBar, m_pFillLabel);
        break;
    default:
        // An unknown command leaves the path as it is.
        return;
    }
    // The commands move the selection; the host's path follows it.
    OnSelectionChanged();
}

bool CFileManager::OpenFileMenu(QPoint at, unsigned flags, QWidget* owner) {
    if (NoDeviceSelected()) return false;
    CActionMenu menu;
    LoadMenuResource(342, menu);
    menu.ConvertToOwnerDraw(&menu);
    // With TPM_RETURNCMD the chosen command comes back as the result, and 0 means that the menu
    // was closed without a choice. The function still returns true then: false only says that no
    // menu was opened.
    const int id = menu.TrackPopupMenu(flags | TPM_RETURNCMD, at, owner);
    if (id) OnFileCommand(id);
    return true;
}

} // namespace hh
