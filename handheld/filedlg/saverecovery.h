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
    std::vector<QString> linked; // a run's files, made to name each other as their last save was to
    bool Empty() const { return restored.empty() && linked.empty(); }
};

// Notes the files (device paths) a run's link re-save is about to write; EndLinkSave forgets them.
void BeginLinkSave(const std::vector<std::u16string>& files);
void EndLinkSave();

// Looks through `folders` (device paths) and their subfolders for whole temporaries of stopped saves and
// puts each in place: under its own name when that file is missing or holds an older save of the same
// measurement, otherwise under a free name beside it. Then finishes a noted link re-save.
TRecoveredSaves RecoverStoppedSaves(const std::vector<std::u16string>& folders);
// What the user is told about it; empty when nothing was done.
QString RecoveredSavesText(const TRecoveredSaves& done);

} // namespace hh
