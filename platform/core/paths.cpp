/*
 * Works out the program's folders and takes path strings apart. The folders hang off one root,
 * which is read from the environment or the executable's path on each call; whether they exist is
 * not checked.
 */
#include "platform/core/paths.h"

#include "platform/core/version_resource.h"

#include <cstdlib>

namespace plat {

std::string ExecutableFolder() {
    std::string exe = GetModulePath(nullptr);
    auto slash = exe.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string ProgramRoot() {
    const char* env = std::getenv("LUMETRA_ROOT");
    // A variable set to nothing counts as unset.
    if (env && *env)
        return env;
    return ExecutableFolder();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    // Without this an empty folder would give "/name", at the root of the file system.
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string FolderPath(Folder f) {
    const std::string root = ProgramRoot();
    switch (f) {
    case Folder::Root:
        return root;
    case Folder::Etc:
        return JoinPath(root, "etc");
    case Folder::EtcGui:
        return JoinPath(root, "etc_gui");
    case Folder::Lib:
        return JoinPath(root, "lib");
    case Folder::LibGui:
        return JoinPath(root, "lib_gui");
    case Folder::Plugins:
        return JoinPath(root, "plugins");
    case Folder::Share: {
        // Moves only the share folder; the others stay under the program root.
        const char* data = std::getenv("LUMETRA_DATA_ROOT");
        return JoinPath((data && *data) ? std::string(data) : root, "share");
    }
    }
    return root;
}

bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderPart(const std::string& path) {
    // Cuts by length: "etc/a.ini" has 9 characters, its name 5, so the first 4, "etc/", remain.
    return path.substr(0, path.size() - FileNamePart(path).size());
}

} // namespace plat
