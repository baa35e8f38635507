#pragma once
// What makes a file put in place by a rename survive a power cut: the file's bytes synced first, then the
// rename, then the folder that holds the new entry synced, since a rename lives in the folder, not in the
// file. Every writer that renames into place goes through these.
#include <functional>
#include <string>

namespace plat {

// Flushes the bytes of the open file (`path` names it for the observer); 0 or the system's error.
int SyncFile(int fd, const std::string& path);
// Flushes the folder that holds `path`, so that a rename into it, a new name or a removed one is on the
// storage; 0 or the system's error. A file system that cannot sync a folder at all counts as done.
int SyncFolderOf(const std::string& path);
// Renames `from` over `to` and flushes the folders of both; 0 or the system's error (after a failed
// rename nothing has changed).
int RenameSynced(const std::string& from, const std::string& to);
// The same for a move that never replaces what stands under `to` (EEXIST then); EXDEV where the two lie on
// different volumes, nothing changed.
int MoveSynced(const std::string& from, const std::string& to);
// Removes a name and flushes its folder, so that a removal ordered after a synced rename stays after it.
int UnlinkSynced(const std::string& path);

// For tests: sees every sync and rename made through the calls above, in order ("fsync" with the file,
// "rename" with the new name, "unlink" with the name removed, "fsync folder" with the folder); an errno it returns fails the call as the
// disk would. Process-wide, modules included; an empty function ends it.
using TDurableObserver = std::function<int(const char* op, const std::string& path)>;
void SetDurableObserver(TDurableObserver observer);

} // namespace plat
