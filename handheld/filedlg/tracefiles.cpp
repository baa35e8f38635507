#include "handheld/filedlg/tracefiles.h"

#include "handheld/view/tracelist.h"
#include "platform/ce/device.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace hh {

namespace {

std::function<bool()>& Query() {
    static std::function<bool()> running;
    return running;
}

std::u16string Units(const TwString& s) { return std::u16string(s.text, static_cast<size_t>(s.length)); }

// Runs `act` with the item's path as the host sees it, then gives the item its device path back.
// A file named on the program's command line is a path of this system; everything else is the device's.
template <class Act> bool OnHostPath(CTraceItem& item, bool load, Act act) {
    const TwString device = item.m_strPath;
    const plat::ce::HostPath host = plat::ce::ToHostPath(Units(device));
    std::string path = host ? host.path : std::string();
    const std::string raw = QString::fromStdU16String(Units(device)).toStdString();
    std::error_code ec;
    if (load && raw.starts_with('/') && !std::filesystem::is_regular_file(path, ec) &&
        std::filesystem::is_regular_file(raw, ec))
        path = raw;
    if (path.empty()) return false;
    const std::u16string wide = QString::fromStdString(path).toStdU16String();
    item.m_strPath = wide.c_str();
    const bool ok = act();
    item.m_strPath = device;
    return ok;
}

} // namespace

QString ItemTitle(CTraceItem& item) {
    const TwString t = item.GetTitle();
    return QString::fromStdU16String(Units(t));
}

bool LoadTraceItem(CTraceItem& item) {
    return OnHostPath(item, true, [&] { return item.Load(); });
}

bool SaveTraceItem(CTraceItem& item, int* reason) {
    int error = ENOENT; // a path outside the device's storage
    const bool ok = OnHostPath(item, false, [&] {
        errno = 0;
        if (const int refused = plat::ce::HookedFailure("write", QString::fromStdU16String(Units(item.m_strPath)).toStdString())) {
            error = refused;
            return false;
        }
        const bool written = item.Save();
        error = errno;
        return written;
    });
    if (reason) *reason = ok ? 0 : (error ? error : EIO);
    return ok;
}

QString WriteFailureText(int reason) {
    switch (reason) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return QStringLiteral("Недостаточно места на диске");
    case EROFS: return QStringLiteral("Диск только для чтения");
    case EACCES:
    case EPERM: return QStringLiteral("Нет прав на запись (только для чтения)");
    case ENOENT:
    case ENOTDIR: return QStringLiteral("Папка не найдена");
    default: return QString::fromLocal8Bit(std::strerror(reason));
    }
}

QString PartialMeasurementText() { return QStringLiteral("Неполное измерение: остановлено до конца усреднения"); }

bool MeasurementRunning() { return Query() && Query()(); }
void SetMeasurementQuery(std::function<bool()> running) { Query() = std::move(running); }

} // namespace hh
