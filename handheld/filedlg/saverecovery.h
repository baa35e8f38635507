#pragma once
// Saves cut short by the program's stop: a trace is written to a temporary file beside its own and renamed
// over it, so a stop at the rename leaves a whole trace under a name the dialogs never show. At the next
// start such a temporary is put in place, and the re-save that makes a run's files name each other, noted
// before it begins, is finished.
#include <QString>

#include <string>
#include <vector>

namespace hh {

struct TRecoveredSaves {
    struct Restored {
        QString file;      // device path it now has
        QString wanted;    // device path it was being saved to
    };
    std::vector<Restored> restored;
    std::vector<QString> linked;   // a run's files, made to name each other as their last save was to
    std::vector<QString> unlinked; // a run's files that could not be made to, as they are not the run's
    bool Empty() const { return restored.empty() && linked.empty() && unlinked.empty(); }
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
void BeginLinkSave(const std::vector<TLinkSaveFile>& files);
void BeginLinkSave(const std::vector<std::u16string>& files);
void EndLinkSave();

// A save about to move its temporary `tempName` (beside its target) into place: the sums of what it
// writes and of the file it decided to replace (empty: it replaces nothing). Noted until ForgetSave.
void NoteSave(const std::string& tempName, const std::string& newSum, const std::string& oldSum);
void ForgetSave();

// Looks through `folders` (device paths) and their subfolders for whole temporaries of stopped saves and
// puts each in place: under its own name where nothing stands or where the save had decided to replace
// the file that stands there (its note, or a noted link re-save of that very file); otherwise beside it
// under a free name. Then finishes the noted link re-saves and the links of runs stopped between their
// autosaves, writing only files that still hold what the run wrote. File times decide nothing.
TRecoveredSaves RecoverStoppedSaves(const std::vector<std::u16string>& folders);
// What the user is told about it; empty when nothing was done.
QString RecoveredSavesText(const TRecoveredSaves& done);

} // namespace hh
