#include "handheld/app/settingscheck.h"

#include "analysis/thresholds/thresholds.h"
#include "common/ini/ini.h"
#include "platform/core/durable.h"

#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace hh {

namespace {

namespace fs = std::filesystem;

QString Lower(const std::string& name) { return QString::fromStdString(name).toLower(); }

// What the program uses where a file of that name could not be read.
QString ValuesInPlace(const std::string& name) {
    const QString n = Lower(name);
    if (n == QLatin1String("thresh.ini")) {
        const TTH defaults(nullptr);
        return QStringLiteral("пороги анализа по умолчанию: потери %1 дБ, отражение %2 дБ, конец %3 дБ")
            .arg(defaults.THLoss, 0, 'f', 3)
            .arg(defaults.THRef, 0, 'f', 1)
            .arg(defaults.THEnd, 0, 'f', 3);
    }
    if (n == QLatin1String("ref_user_tavek.ini"))
        return QStringLiteral("настройки пользователя по умолчанию (файл создан заново), пороги анализа из etc\\ThresH.ini");
    if (n == QLatin1String("otdr_lumetra.ini"))
        return QStringLiteral("настройки связи по умолчанию; модуль анализа не подключён, рефлектограммы без таблицы событий");
    if (n == QLatin1String("registry.ini"))
        return QStringLiteral("тип и серийный номер прибора не известны, папки по умолчанию");
    if (n.startsWith(QLatin1String("laser")))
        return QStringLiteral("параметры лазеров по умолчанию (измеряется выбранная длина волны), файл создан программой заново");
    return QStringLiteral("значения по умолчанию");
}

// The name the box shows: from the root, with the device's separators.
QString Shown(const fs::path& file, const fs::path& root) {
    std::error_code ec;
    fs::path rel = fs::relative(file, root, ec);
    if (ec || rel.empty() || *rel.begin() == "..") rel = file;
    return QString::fromStdString(rel.generic_string()).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// A file the start would not read: far too large, or not to be opened.
bool Unreadable(const fs::path& file, uint64_t& bytes) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    bytes = static_cast<uint64_t>(st.st_size);
    if (bytes > kMaxSettingsBytes) return true;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM;
    ::close(fd);
    return false;
}

// Moves the file to the first free NAME.unreadable-N beside it; the new name, or empty where it stays.
fs::path SetAside(const fs::path& file) {
    for (int n = 1; n < 1000; ++n) {
        fs::path kept = file;
        kept += ".unreadable-" + std::to_string(n);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(kept, ec))) continue;
        return plat::RenameSynced(file.string(), kept.string()) == 0 ? kept : fs::path();
    }
    return {};
}

void Look(const fs::path& file, const fs::path& root, std::vector<TSettingsFileState>& states) {
    uint64_t bytes = 0;
    if (!Unreadable(file, bytes)) return;
    TSettingsFileState s;
    s.file = Shown(file, root);
    s.bytes = bytes;
    const fs::path kept = SetAside(file);
    // A file that could not be moved stays where it is; the programs' writers leave a file they could
    // not read as it is.
    s.keptAs = kept.empty() ? s.file : Shown(kept, root);
    s.values = ValuesInPlace(file.filename().string());
    states.push_back(s);
}

// The files of an instrument's root whose absence changes what is measured or kept: the laser file that
// Model.ini names (made anew, it measures one laser) and the user's settings (made anew with defaults).
std::vector<fs::path> Expected(const fs::path& root) {
    const fs::path etc = root / "etc";
    TIni model((etc / "Model.ini").c_str());
    if (model.Load() != 0) return {};
    std::vector<fs::path> files{root / "etc_gui" / "ref_user_tavek.ini"};
    const TString actual = model.ReadString("ACTUAL", "MODEL", "");
    if (actual.length > 0 && model.FindSection(actual.text)) {
        const TString laser = model.ReadString(actual.text, "FINILAS", "");
        // Only a plain name in etc/ is the program's own to report.
        if (laser.length > 0 && fs::path(laser.text).filename() == fs::path(laser.text)) files.push_back(etc / laser.text);
    }
    return files;
}

} // namespace

std::vector<TSettingsFileState> CheckSettingsFiles(const std::string& rootText, const std::string& registryFile) {
    std::vector<TSettingsFileState> states;
    const fs::path root(rootText);
    for (const char* folder : {"etc", "etc_gui"}) {
        std::error_code ec;
        std::vector<fs::path> files;
        for (fs::directory_iterator it(root / folder, ec), end; !ec && it != end; it.increment(ec))
            if (Lower(it->path().extension().string()) == QLatin1String(".ini")) files.push_back(it->path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) Look(file, root, states);
    }
    if (!registryFile.empty()) Look(registryFile, root, states);
    // Once set aside a file is missing too: it is told once.
    for (const fs::path& file : Expected(root)) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(file, ec))) continue;
        const QString shown = Shown(file, root);
        bool told = false;
        for (const TSettingsFileState& s : states) told = told || s.file == shown;
        if (told) continue;
        TSettingsFileState s;
        s.file = shown;
        s.values = ValuesInPlace(file.filename().string());
        states.push_back(s);
    }
    return states;
}

QString SettingsFilesText(const std::vector<TSettingsFileState>& states) {
    QStringList parts;
    for (const TSettingsFileState& s : states) {
        if (s.keptAs.isEmpty())
            parts << QStringLiteral("Файл %1 не найден.\nИспользуются %2.").arg(s.file, s.values);
        else if (s.keptAs == s.file)
            parts << QStringLiteral("Файл %1 не прочитан (%2 байт) и оставлен как есть.\nИспользуются %3.")
                         .arg(s.file)
                         .arg(s.bytes)
                         .arg(s.values);
        else
            parts << QStringLiteral("Файл %1 не прочитан (%2 байт). Он сохранён без изменений как %3.\nИспользуются %4.")
                         .arg(s.file)
                         .arg(s.bytes)
                         .arg(s.keptAs, s.values);
    }
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace hh
