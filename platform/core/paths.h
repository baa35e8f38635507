#pragma once
// The program's folders. Read-only folders sit beside the executable (or under LUMETRA_ROOT); the
// writable data root (share/) can be moved with LUMETRA_DATA_ROOT.
#include <string>

namespace plat {

enum class Folder { Root, Etc, EtcGui, Lib, LibGui, Plugins, Share };

// Folder of the running executable, without a trailing '/'.
std::string ExecutableFolder();

// The program root: LUMETRA_ROOT when set, else the executable's folder.
std::string ProgramRoot();

// Full path of one of the program's folders, without a trailing '/'.
std::string FolderPath(Folder f);

// Joins a folder and a name with one '/'.
std::string JoinPath(const std::string& folder, const std::string& name);

// True when `name` is a plain file name: not empty, no '/' or '\\', not "." or "..".
bool IsPlainFileName(const std::string& name);

// The file name without its folder; both separators count, as names from other systems keep theirs.
std::string FileNamePart(const std::string& path);
// The folder of a path with its closing separator; empty for a bare name.
std::string FolderPart(const std::string& path);

} // namespace plat
