/*
 * Turns a module name from an ini file into a path inside a given folder and hands it to the
 * dynamic loader.
 */
#include "platform/core/modules.h"

#include "platform/core/paths.h"

#include <dlfcn.h>

namespace plat {

std::string ModuleFileName(const std::string& iniName) {
    std::string n = iniName;
    // Only the name is lowered, so `suf` must be given in lower case.
    auto endsWithNoCase = [&](const char* suf, size_t len) {
        if (n.size() < len)
            return false;
        for (size_t i = 0; i < len; ++i) {
            char a = n[n.size() - len + i];
            if (a >= 'A' && a <= 'Z')
                a = static_cast<char>(a - 'A' + 'a');
            if (a != suf[i])
                return false;
        }
        return true;
    };
    // "Autoan.DLL" becomes "Autoan" and then "Autoan.so"; "x.so" stays as it is.
    if (endsWithNoCase(".dll", 4))
        n.resize(n.size() - 4);
    if (!endsWithNoCase(".so", 3))
        n += ".so";
    return n;
}

void* LoadModuleFrom(const std::string& folder, const std::string& iniName, std::string& error) {
    if (!IsPlainFileName(iniName) || iniName.find("..") != std::string::npos) {
        error = "refused module name: " + iniName;
        return nullptr;
    }
    std::string path = JoinPath(folder, ModuleFileName(iniName));
    // Happens with an empty folder; dlopen would look for a name without a slash in the library
    // search path.
    if (path.find('/') == std::string::npos)
        path = "./" + path; // never a bare name
    // Clears an older error, so the text read below belongs to this load.
    dlerror();
    // RTLD_NOW makes a missing function fail here, not at its first call.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        error = e ? e : ("cannot load " + path);
    }
    return h;
}

void* LoadModule(Folder folder, const std::string& iniName, std::string& error) {
    return LoadModuleFrom(FolderPath(folder), iniName, error);
}

void* ModuleSymbol(void* module, const char* name) {
    return module ? dlsym(module, name) : nullptr;
}

int UnloadModule(void* module) {
    return module && dlclose(module) == 0 ? 1 : 0;
}

} // namespace plat
