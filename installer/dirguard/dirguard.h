#pragma once
// The installer's folder check and program termination: is the chosen folder (or its nearest existing
// ancestor) writable, and end a running PC program given by its full path so its files can be
// replaced. Both run at once on the installer's thread; results are pushed as decimal text.
#include "platform/nsis/nsis.h"

#include <string>
#include <vector>
#include <sys/types.h>

namespace dirguard {

namespace exports {
void Load(nsis::Hwnd hwndParent, int stringSize, char* variables, nsis::stack_t** stacktop, void* extra);
void Check(nsis::Hwnd hwndParent, int stringSize, char* variables, nsis::stack_t** stacktop, void* extra);
void TerminateProcessWithoutPrompt(nsis::Hwnd hwndParent, int stringSize, char* variables,
                                   nsis::stack_t** stacktop, void* extra);
} // namespace exports

// The PC's error code (as the installer knows them) for an errno: ENOENT 3, EACCES and EPERM 5, EROFS 19.
uint32_t ErrorFromErrno(int err);

// The nearest part of `path` that exists: cut before its last separator until something is there; a
// relative path none of whose parts exists ends at the current folder ".".
std::string ExistingAncestor(std::string path);

// How a folder is tested for writing: 0 or an errno. access(W_OK) and some free room on its disk (ENOSPC
// when there is none) unless tests put another in place (root may write everywhere, so permission errors
// cannot be made for real).
using AccessProbe = int (*)(const char* path);
void SetAccessProbe(AccessProbe probe);

// The processes of this user (never pid 1 nor this one) whose program is exactly `path`, also one whose
// program file has since been replaced or deleted; FindProcessByImagePath gives the first, 0 for none.
std::vector<pid_t> FindProcessesByImagePath(const std::string& path);
pid_t FindProcessByImagePath(const std::string& path);

} // namespace dirguard
