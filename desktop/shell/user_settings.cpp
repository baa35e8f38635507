#include "desktop/shell/user_settings.h"

#include "common/ini/ini.h"
#include "platform/core/paths.h"

#include <sys/stat.h>

#include <cerrno>

std::string UserSettingsPath() {
    return plat::JoinPath(plat::FolderPath(plat::Folder::EtcGui), "ref_user.ini");
}

TUserSettingsState LoadUserSettings(TIni& ini) {
    const std::string path = UserSettingsPath();
    ini.fileName = path.c_str();
    if (ini.Load() == 0)
        return TUserSettingsState::Loaded;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return TUserSettingsState::Missing;
    return TUserSettingsState::Unreadable;
}
