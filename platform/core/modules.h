#pragma once
// Loading of the system's modules: only from the program's own module folders, by full path.
#include <string>

namespace plat {

enum class Folder;

// Maps an ini-file module name ("autoan.dll") to the file name on this system ("autoan.so").
std::string ModuleFileName(const std::string& iniName);

// Loads module `iniName` from `folder`. Names with separators or ".." are refused. On failure returns
// null and puts the reason (dlerror() text where the loader gave one) into `error`.
void* LoadModule(Folder folder, const std::string& iniName, std::string& error);

// Loads from an explicit folder (tests, build trees).
void* LoadModuleFrom(const std::string& folder, const std::string& iniName, std::string& error);

void* ModuleSymbol(void* module, const char* name);
// 1 when the module was unloaded, 0 for none or when the loader refused.
int UnloadModule(void* module);

} // namespace plat
