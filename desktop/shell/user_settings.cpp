#include "desktop/shell/user_settings.h"

#include "common/ini/ini.h"
#include "desktop/shell/builtin_strings.h"
#include "platform/core/paths.h"
#include "platform/ui/services.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

// Paths whose failed write has been reported and not yet written since.
std::set<std::string>& ReportedPaths() {
    static std::set<std::string> paths;
    return paths;
}

// Whether the file's bytes read as settings text: no control characters but tabs and line ends. Random
// bytes or another kind of file are not settings, and writing the settings over them would lose them
// without a word.
bool HoldsSettings(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7F)
            return false;
    }
    return true;
}

} // namespace

std::string UserSettingsPath() {
    const char* data = std::getenv("LUMETRA_DATA_ROOT");
    const std::string folder =
        (data && *data) ? plat::JoinPath(data, "etc_gui") : plat::FolderPath(plat::Folder::EtcGui);
    return plat::JoinPath(folder, "ref_user.ini");
}

TUserSettingsState LoadUserSettings(TIni& ini) {
    const std::string path = UserSettingsPath();
    ini.fileName = path.c_str();
    if (ini.Load() == 0)
        return HoldsSettings(path) ? TUserSettingsState::Loaded : TUserSettingsState::Unreadable;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return TUserSettingsState::Missing;
    return TUserSettingsState::Unreadable;
}

int SaveUserSettings(TIni& ini) {
    const std::string path = ini.fileName.text ? ini.fileName.text : "";
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    errno = 0;
    const int result = ini.Save();
    const int failure = errno;
    if (result == 0) {
        ReportedPaths().erase(path);
        return result;
    }
    if (ReportedPaths().insert(path).second) {
        const TString reason = ShellString(result == TIni::kAccessDenied ? 3103 : 3102);
        // The system's own words too ("No space left on device"): the user has to know what to change.
        std::string text = std::string(reason.c_str()) + "\n" + path;
        if (failure != 0)
            text += "\n" + std::string(std::strerror(failure));
        UiServices().MessageBox(text.c_str(), ShellString(3001).text, MB_ICONERROR | MB_TASKMODAL);
    }
    return result;
}
