#pragma once
// Saves cut short by the program's stop: a trace is written to a temporary file beside its own and renamed
// over it, so a stop at the rename leaves a whole trace under a name the dialogs never show. At the next
// start such a temporary is put in place, and the re-save that makes a run's files name each other, noted
// before it begins, is finished.
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace hh {

struct TRecoveredSaves {
    struct Restored {
        QString file;      // device path it now has
        QString wanted;    // device path it was being saved to
    };
    // A note or temporary the start could not use (a folder, a link, too large, not whole, naming what no
    // run of the program writes): renamed so that no later start reads it again.
    struct SetAside {
        QString file; // device path it had
        QString now;  // device path it has now, empty where it could not be renamed
    };
    std::vector<Restored> restored;
    std::vector<QString> linked;   // a run's files, made to name each other as their last save was to
    std::vector<QString> unlinked; // a run's files that could not be made to, as they are not the run's
    std::vector<SetAside> setAside;
    // A group stopped before every file was whole: none of its files took its place (`files`, device
    // paths), and what it had written was set aside.
    struct Group {
        std::vector<QString> files;
        std::vector<SetAside> written;
    };
    std::vector<Group> groupsNotWritten;
    bool Empty() const {
        return restored.empty() && linked.empty() && unlinked.empty() && setAside.empty() && groupsNotWritten.empty();
    }
};

// A file of a run (device path) as its link re-save is to leave it: `sum` (MD5 hex) of what the run wrote
// to it, empty while its autosave is under way; `write`: the re-save writes it (else it is only named,
// being no longer the run's).
struct TLinkSaveFile {
    std::u16string path;
    std::string sum;
    bool write = true;
};
// Notes a run's files before they are written (each autosave of a run of several wavelengths, the re-save
// that makes them name each other); EndLinkSave forgets them. The plain list notes each file to be
// written, with the sum of what it holds now.
// 0 when noted, else the system's error (the files are then saved without a note).
int BeginLinkSave(const std::vector<TLinkSaveFile>& files);
int BeginLinkSave(const std::vector<std::u16string>& files);
void EndLinkSave();

// One file of a save: its device path; the name of the temporary written beside it (empty while it is not
// begun); the sums of what it writes and of the file it decided to replace (empty: it replaces nothing);
// the temporary's identity (hostfile.h), which the file keeps once renamed.
struct TSaveNoteFile {
    std::u16string target;
    std::string tempName, newSum, oldSum;
    uint64_t identity = 0;
};
// Notes a save before each of its files is begun: one file, or a group written all or none, every member
// named from the first note on. Noted until ForgetSave; 0, or the system's error where the note could
// not be written.
int NoteSave(const std::vector<TSaveNoteFile>& files);
void ForgetSave();

// Looks through `folders` (device paths) and their subfolders for whole temporaries of stopped saves and
// puts each in place: under its own name where nothing stands or where the save had decided to replace
// the file that stands there (its note, or a noted link re-save of that very file); otherwise beside it
// under a free name. A noted group is put in place whole, or where one of its files was not whole or
// cannot take its name, not at all: the files it had put in place are taken back (the files they
// replaced return) and what it wrote is set aside, so that no file names a member never written. Then finishes the noted link re-saves and the links of runs stopped between their
// autosaves, writing only files directly in `folders` that are still the very files the run wrote (same
// identity, same content) and never a file whose partners name it back. File times decide nothing. Notes
// are read only within bounds; a note or temporary that cannot be used is set aside. Never throws.
TRecoveredSaves RecoverStoppedSaves(const std::vector<std::u16string>& folders);
// A file the program reads at start that it cannot use (a folder, a link, far larger than it writes) is
// set aside as the notes are, and named with them by the next RecoverStoppedSaves.
void SetAsideAtStart(const std::u16string& devicePath);

// What the user is told about it; empty when nothing was done.
QString RecoveredSavesText(const TRecoveredSaves& done);

} // namespace hh
